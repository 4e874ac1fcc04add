#pragma once

#include <mutex>

namespace quorvane
{

/** FFTW's planner is not thread-safe (only executing a plan is), and engines and analyses are
    prepared on several threads at once: every plan is made and destroyed under this lock. */
inline std::mutex& fftwPlannerLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace quorvane
