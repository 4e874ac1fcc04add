#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace quorvane::test
{

/** What a child process made of its work: its report, or how it died. */
struct ChildOutcome
{
    bool exited = false;    // exited by itself with status 0
    int exitCode = -1;
    int signal = 0;
    std::string report;

    std::string describe() const
    {
        if (exited)
            return "report: " + report;

        if (signal != 0)
            return "killed by signal " + std::to_string (signal) + " (" + strsignal (signal) + ")"
                   + (report.empty() ? "" : ": " + report);

        if (exitCode >= 0)
            return "exited with status " + std::to_string (exitCode) + (report.empty() ? "" : ": " + report);

        return report.empty() ? "the child did not run" : report;
    }
};

/** Names of the threads of this process other than the calling one. */
inline juce::StringArray otherThreads()
{
    juce::StringArray names;
    const auto self = juce::String ((int) gettid());

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getFileName() != self)
            names.add (task.getChildFile ("comm").loadFileAsString().trim());

    return names;
}

/** A forked child holds only the forking thread: a lock another thread held at that moment (the
    allocator's, JUCE's message queue's) stays held in the child for good, and the child hangs on
    it. Tests that fork and then run our code in the child do so only from a process with no
    other thread. Run in one process with tests that leave threads behind (JUCE's timer thread)
    they are skipped, unless QUORVANE_FORKING_TESTS_ALONE is set, as where they are run on their
    own: there a thread that should not be there fails them. */
#define QUORVANE_FORK_ONLY_WHEN_ALONE()                                                                       \
    if (const auto others = ::quorvane::test::otherThreads(); ! others.isEmpty())                            \
    {                                                                                                         \
        if (std::getenv ("QUORVANE_FORKING_TESTS_ALONE") != nullptr)                                         \
            GTEST_FAIL() << "other threads are running: " << others.joinIntoString (", ");                   \
        else                                                                                                  \
            GTEST_SKIP() << "other threads are running (" << others.joinIntoString (", ")                    \
                         << "), beside which a forked child can deadlock: run this test in a process of its own"; \
    }

/** Runs the work in a forked child and brings back what it returns. The child gets the given
    seconds of wall time (its own alarm, and the parent kills it should that not come); it must
    not outlive its work, so an exception ends it too. Refuses to fork beside other threads. */
inline ChildOutcome runInChild (const std::function<std::string()>& work, int wallSeconds)
{
    if (const auto others = otherThreads(); ! others.isEmpty())
        return { false, -1, 0, "not forked beside other threads: " + others.joinIntoString (", ").toStdString() };

    int fds[2];

    if (pipe2 (fds, O_CLOEXEC) != 0)
        return { false, -1, 0, "no pipe" };

    const auto pid = fork();

    if (pid < 0)
    {
        close (fds[0]);
        close (fds[1]);
        return { false, -1, 0, "no fork" };
    }

    if (pid == 0)
    {
        close (fds[0]);

        // What the forking thread had blocked or ignored must not keep the alarm away.
        signal (SIGALRM, SIG_DFL);
        sigset_t all;
        sigfillset (&all);
        sigprocmask (SIG_UNBLOCK, &all, nullptr);
        alarm ((unsigned) wallSeconds);

        // Nothing may leave the child but its report: an exception would run the rest of the
        // test suite inside it.
        try
        {
            const auto report = work();
            [[maybe_unused]] const auto written = write (fds[1], report.data(), report.size());
        }
        catch (...)
        {
            _exit (125);
        }

        _exit (0);
    }

    close (fds[1]);
    ChildOutcome outcome;
    char chunk[256];
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) (wallSeconds + 5) * 1000;
    bool killed = false;

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
        {
            kill (pid, SIGKILL);
            killed = true;
            break;
        }

        pollfd ready { fds[0], POLLIN, 0 };

        if (poll (&ready, 1, (int) (deadline - now)) <= 0)
            continue;

        const auto n = read (fds[0], chunk, sizeof (chunk));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        outcome.report.append (chunk, (size_t) n);
    }

    close (fds[0]);
    int status = 0;

    while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    outcome.exited = ! killed && outcome.exitCode == 0;

    if (killed)
        outcome.report = "still running past its alarm; killed";

    return outcome;
}

} // namespace quorvane::test
