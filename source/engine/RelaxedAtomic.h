#pragma once

#include <atomic>

namespace quorvane
{

/** A setting written on the message thread and read on the audio thread.

    Each value stands alone, so relaxed ordering is enough; the wrapper keeps plain
    assignment and reading at the call sites while making every access atomic.
*/
template <typename Type>
class RelaxedAtomic final
{
public:
    constexpr RelaxedAtomic (Type initial) noexcept : value (initial) {}

    RelaxedAtomic (const RelaxedAtomic&) = delete;
    RelaxedAtomic& operator= (const RelaxedAtomic&) = delete;

    Type load() const noexcept                 { return value.load (std::memory_order_relaxed); }
    void store (Type newValue) noexcept        { value.store (newValue, std::memory_order_relaxed); }

    operator Type() const noexcept             { return load(); }
    RelaxedAtomic& operator= (Type newValue) noexcept { store (newValue); return *this; }

private:
    std::atomic<Type> value;
    static_assert (std::atomic<Type>::is_always_lock_free, "the audio thread must never block on a setting");
};

} // namespace quorvane
