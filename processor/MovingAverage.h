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
        sum += value - buffer[(std::size_t) position];
        buffer[(std::size_t) position] = value;
        if (++position == length)
            position = 0;

        if (++pushesSinceResum == resumInterval)
        {
            pushesSinceResum = 0;
            sum = 0.0;
            for (double entry : buffer)
                sum += entry;
        }
        return sum / length;
    }

    int getLength() const noexcept { return length; }

private:
    static constexpr int resumInterval = 4096;

    std::vector<double> buffer;
    double sum = 0.0;
    int position = 0;
    int length = 1;
    int pushesSinceResum = 0;
};
