#pragma once

#include <cstddef>
#include <vector>

// Mean of the last `length` pushed values from a running sum, which is summed again exactly every
// 4096 pushes so that rounding cannot build up.
class MovingAverage
{
public:
    // Fills the window with `value`. Storage grows only when the length exceeds every length
    // prepared before.
    void prepare (int newLength, double value)
    {
        length = newLength < 1 ? 1 : newLength;
        buffer.assign ((std::size_t) length, value);
        sum = length * value;
        position = 0;
        pushesSinceResum = 0;
    }

    double push (double value) noexcept
    {
        Run run (*this);
        return run.push (value);
    }

    // Pushes in a run of samples with the running sum and position in registers; they are stored
    // back when the run ends. Nothing else may use the average meanwhile.
    class Run
    {
    public:
        explicit Run (MovingAverage& average) noexcept
            : owner (average), entries (average.buffer.data()), length (average.length),
              total (average.sum), next (average.position), pushes (average.pushesSinceResum)
        {
        }

        ~Run()
        {
            owner.sum = total;
            owner.position = next;
            owner.pushesSinceResum = pushes;
        }

        double push (double value) noexcept
        {
            total += value - entries[next];
            entries[next] = value;
            if (++next == length)
                next = 0;

            if (++pushes == resumInterval)
            {
                pushes = 0;
                total = 0.0;
                for (int i = 0; i < length; ++i)
                    total += entries[i];
            }
            return total / length;
        }

        Run (const Run&) = delete;
        Run& operator= (const Run&) = delete;

    private:
        MovingAverage& owner;
        double* const entries;
        const int length;
        double total;
        int next, pushes;
    };

    int getLength() const noexcept { return length; }

private:
    static constexpr int resumInterval = 4096;


    std::vector<double> buffer;
    double sum = 0.0;
    int position = 0;
    int length = 1;
    int pushesSinceResum = 0;
};
