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
        Run run (*this);
        return run.push (value);
    }

    // Pushes in a run of samples with the queue's position and length in registers (its entries stay
    // in memory); they are stored back when the run ends. Nothing else may use the queue meanwhile.
    class Run
    {
    public:
        explicit Run (SlidingMinimum& minimum) noexcept
            : owner (minimum), queued (minimum.values.data()), stamped (minimum.stamps.data()),
              window (minimum.window), first (minimum.head), length (minimum.count), pushes (minimum.pushCount)
        {
        }

        ~Run()
        {
            owner.head = first;
            owner.count = length;
            owner.pushCount = pushes;
        }

        float push (float value) noexcept
        {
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
            return queued[first];
        }

        Run (const Run&) = delete;
        Run& operator= (const Run&) = delete;

    private:
        SlidingMinimum& owner;
        float* const queued;
        std::int64_t* const stamped;
        const int window;
        int first, length;
        std::int64_t pushes;
    };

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
