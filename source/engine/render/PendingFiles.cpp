#include "engine/render/PendingFiles.h"

#include <array>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane
{

namespace
{
    struct Slot
    {
        enum : int { free, writing, kept };

        std::atomic<int> state { free };

        // Counts the paths the slot has held: a handler that read one while the slot was let go
        // of and taken again sees it changed, and leaves the mix of two paths it may have read.
        std::atomic<unsigned> generation { 0 };
        char path[PATH_MAX];
    };

    static_assert (std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
                   "a signal handler reads the slots");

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
            slots[i].generation.fetch_add (1, std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_release);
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
    {
        char path[PATH_MAX]; // on the stack: two signals at once may each run this
        const auto generation = s.generation.load (std::memory_order_acquire);

        if (s.state.load (std::memory_order_acquire) != Slot::kept)
            continue;

        std::memcpy (path, s.path, sizeof (path));
        std::atomic_thread_fence (std::memory_order_acquire);

        if (s.state.load (std::memory_order_relaxed) == Slot::kept && s.generation.load (std::memory_order_relaxed) == generation)
            ::unlink (path);
    }
}

ClaimedFile claimTemporarySibling (const juce::File& destination)
{
    // One generator per thread: a shared one, read by several exports at once, hands some of
    // them the same number.
    thread_local std::mt19937_64 generator { std::random_device{}() };

    const auto folder = destination.getParentDirectory();

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = folder.getChildFile (".quorvane_export_" + juce::String::toHexString ((juce::int64) generator()) + ".tmp");
        const auto claim = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (claim >= 0)
        {
            if (const auto hook = afterTemporaryClaimedForTesting.load(); hook != nullptr)
                hook (candidate);

            return { candidate, claim };
        }

        if (errno != EEXIST)
            return { candidate, -1 };
    }

    // Every name tried was taken: no file to hand out, rather than one that is another's.
    return {};
}

} // namespace quorvane
