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
        // The newest entry sits just before head + count in the ring of window + 1 slots.
        int newest = head + count - 1;
        if (newest > window)
            newest -= window + 1;
        while (count > 0 && values[(std::size_t) newest] >= value)
        {
            --count;
            newest = newest == 0 ? window : newest - 1;
        }

        const int slot = newest == window ? 0 : newest + 1;
        values[(std::size_t) slot] = value;
        stamps[(std::size_t) slot] = pushCount;
        ++count;

        while (stamps[(std::size_t) head] <= pushCount - window)
        {
            head = head == window ? 0 : head + 1;
            --count;
        }

        ++pushCount;
        return values[(std::size_t) head];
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
