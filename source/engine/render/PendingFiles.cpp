#include "engine/render/PendingFiles.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstring>

#include <unistd.h>

namespace quorvane
{

namespace
{
    struct Slot
    {
        enum : int { free, writing, kept };

        std::atomic<int> state { free };
        char path[PATH_MAX];
    };

    static_assert (std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

    // Zero pages until used: the app and the plug-ins pay nothing for them.
    std::array<Slot, 256> slots;
}

PendingFiles::Entry::Entry (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();

    if (path.size() >= PATH_MAX)
        return;

    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto expected = (int) Slot::free;

        if (slots[i].state.compare_exchange_strong (expected, Slot::writing, std::memory_order_acquire))
        {
            std::memcpy (slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store (Slot::kept, std::memory_order_release);
            slot = (int) i;
            return;
        }
    }
}

PendingFiles::Entry::~Entry()
{
    if (slot >= 0)
        slots[(size_t) slot].state.store (Slot::free, std::memory_order_release);
}

void PendingFiles::removeAll() noexcept
{
    for (auto& s : slots)
        if (s.state.load (std::memory_order_acquire) == Slot::kept)
            ::unlink (s.path);
}

} // namespace quorvane
