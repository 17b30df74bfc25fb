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
        return step (buffer.data(), sum, position, pushesSinceResum, value);
    }

    // Pushes each value in turn and gives each mean rounded to single precision.
    void pushRun (const float* values, float* means, int runLength) noexcept
    {
        // the running sum and positions in registers for the run
        double* entries = buffer.data();
        double total = sum;
        int next = position, pushes = pushesSinceResum;
        for (int i = 0; i < runLength; ++i)
            means[i] = (float) step (entries, total, next, pushes, values[i]);
        sum = total;
        position = next;
        pushesSinceResum = pushes;
    }

    int getLength() const noexcept { return length; }

private:
    static constexpr int resumInterval = 4096;

    double step (double* entries, double& total, int& next, int& pushes, double value) const noexcept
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

    std::vector<double> buffer;
    double sum = 0.0;
    int position = 0;
    int length = 1;
    int pushesSinceResum = 0;
};
