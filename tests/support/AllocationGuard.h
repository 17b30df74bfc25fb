#pragma once

#include <cstddef>

// Counts heap allocations made by one thread while armed. The test executables replace malloc,
// calloc, realloc, free and the global operator new/delete; symbol interposition (the executables
// export their symbols) makes the loaded plug-in's allocations go through them too.
namespace allocguard
{
    // Arms counting for the calling thread only, from zero.
    void arm() noexcept;
    // Stops counting for the calling thread and returns what it allocated while armed.
    std::size_t disarm() noexcept;
    std::size_t count() noexcept;
    // The bytes those allocations asked for, from the last arm.
    std::size_t bytes() noexcept;
    // False in builds that leave the allocator alone (the thread-sanitizer build).
    bool available() noexcept;

    // Arms for the life of a scope on the calling thread.
    class Scope
    {
    public:
        Scope() noexcept { arm(); }
        ~Scope() { if (armedHere) disarm(); }
        std::size_t finish() noexcept { armedHere = false; return disarm(); }

    private:
        bool armedHere = true;
    };
}
