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
    /** One place for a path, which an export takes and a signal handler reads at any moment.
        Everything in it is atomic, the characters too, so a read beside a write is no data
        race. Its one word holds what the slot is doing and how many paths it has held: a
        handler keeps what it read only if the word is the same after the read as before, so
        never a mix of two paths. */
    struct Slot
    {
        enum : unsigned { free = 0, writing = 1, kept = 2, stateBits = 3 };

        static unsigned wordOf (unsigned generation, unsigned state) noexcept  { return (generation << 2) | state; }

        std::atomic<unsigned> word { free };
        std::atomic<char> path[PATH_MAX] {};
    };

    static_assert (std::atomic<unsigned>::is_always_lock_free && std::atomic<char>::is_always_lock_free,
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
        auto& s = slots[i];
        auto expected = s.word.load (std::memory_order_relaxed);

        if ((expected & Slot::stateBits) != Slot::free)
            continue;

        const auto next = (expected >> 2) + 1;

        if (! s.word.compare_exchange_strong (expected, Slot::wordOf (next, Slot::writing), std::memory_order_acquire))
            continue;

        // The new word is seen before any character of the new path: a handler that read one
        // of them finds the word it started from gone.
        std::atomic_thread_fence (std::memory_order_release);

        for (size_t c = 0; c <= path.size(); ++c)
            s.path[c].store (path[c], std::memory_order_relaxed);

        s.word.store (Slot::wordOf (next, Slot::kept), std::memory_order_release);
        slot = (int) i;
        generation = next;
        return;
    }
}

PendingFiles::Entry::~Entry()
{
    if (slot >= 0)
        slots[(size_t) slot].word.store (Slot::wordOf (generation, Slot::free), std::memory_order_release);
}

void PendingFiles::removeAll() noexcept
{
    for (auto& s : slots)
    {
        // Kept: the whole path it was kept with is seen.
        const auto before = s.word.load (std::memory_order_acquire);

        if ((before & Slot::stateBits) != Slot::kept)
            continue;

        char path[PATH_MAX]; // on the stack: two signals at once may each run this
        size_t length = 0;

        while (length < sizeof (path) - 1 && (path[length] = s.path[length].load (std::memory_order_relaxed)) != 0)
            ++length;

        path[length] = 0;

        // Any character of a later path read above makes its claim seen here.
        std::atomic_thread_fence (std::memory_order_acquire);

        if (s.word.load (std::memory_order_relaxed) == before)
            ::unlink (path);
    }
}

ClaimedFile claimTemporarySibling (const juce::File& destination, std::optional<PendingFiles::Entry>* keep)
{
    // One generator per thread: a shared one, read by several exports at once, hands some of
    // them the same number.
    thread_local std::mt19937_64 generator { std::random_device{}() };

    const auto folder = destination.getParentDirectory();

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = folder.getChildFile (".quorvane_export_" + juce::String::toHexString ((juce::int64) generator()) + ".tmp");

        // Kept before it exists: kept only after, a signal in between would leave it behind.
        // (Should another hold the name, 64 random bits the same, a signal before the reset
        // below would delete that one: another export's temporary file, and vanishingly rare.)
        if (keep != nullptr)
            keep->emplace (candidate);

        const auto claim = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (claim >= 0)
        {
            if (const auto hook = afterTemporaryClaimedForTesting.load(); hook != nullptr)
                hook (candidate);

            return { candidate, claim };
        }

        const auto error = errno;

        if (keep != nullptr)
            keep->reset();

        if (error != EEXIST)
            return { candidate, -1 };
    }

    // Every name tried was taken: no file to hand out, rather than one that is another's.
    return {};
}

} // namespace quorvane
