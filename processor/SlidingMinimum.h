#pragma once

#include <cstdint>
#include <cstddef>
#include <vector>

// Minimum of the last `window` pushed values: a queue of rising values in a ring of window + 1
// slots, each with the push count at which it came. Every value enters and leaves once.
class SlidingMinimum
{
public:
    // Storage grows only when the window exceeds every window prepared before.
    void prepare (int newWindow)
    {
        window = newWindow < 1 ? 1 : newWindow;
        values.resize ((std::size_t) window + 1, 1.0f);
        stamps.resize ((std::size_t) window + 1, 0);
        clear();
    }

    // Forgets the queued values; the window stays.
    void clear() noexcept
    {
        head = 0;
        count = 0;
        pushCount = 0;
    }

    // Returns the minimum of `value` and the window - 1 values pushed before it.
    float push (float value) noexcept
    {
        float minimum;
        pushRun (&value, &minimum, 1);
        return minimum;
    }

    // Pushes values[0] to values[count - 1] in turn; minima[i] is what push (values[i]) returns.
    void pushRun (const float* in, float* minima, int runLength) noexcept
    {
        // the queue's position and length in registers; its entries stay in memory
        float* queued = values.data();
        std::int64_t* stamped = stamps.data();
        int first = head, length = count;
        std::int64_t pushes = pushCount;

        for (int i = 0; i < runLength; ++i)
        {
            const float value = in[i];

            // The newest entry sits just before first + length in the ring of window + 1 slots.
            int newest = first + length - 1;
            if (newest > window)
                newest -= window + 1;
            while (length > 0 && queued[newest] >= value)
            {
                --length;
                newest = newest == 0 ? window : newest - 1;
            }

            const int slot = newest == window ? 0 : newest + 1;
            queued[slot] = value;
            stamped[slot] = pushes;
            ++length;

            while (stamped[first] <= pushes - window)
            {
                first = first == window ? 0 : first + 1;
                --length;
            }

            ++pushes;
            minima[i] = queued[first];
        }

        head = first;
        count = length;
        pushCount = pushes;
    }

    bool hasStorage() const noexcept { return ! values.empty(); }
    int getWindow() const noexcept { return window; }

private:
    std::vector<float> values;
    std::vector<std::int64_t> stamps;
    int head = 0;
    int count = 0;
    int window = 1;
    std::int64_t pushCount = 0;
};
