#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quorvane::bench
{

/** Prints each run as the console reporter does and keeps, by the run's name, its nanoseconds
    per item processed (a sample, a stereo frame: what SetItemsProcessed counted), for the summary
    a benchmark prints after all its runs. */
class NanosecondsPerItem final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto items = run.counters.find ("items_per_second");

            if (items != run.counters.end() && items->second.value > 0.0)
                ns[run.benchmark_name()] = 1.0e9 / items->second.value;
        }
    }

    /** The run's figure, or 0 when it did not run (filtered out) or counted nothing. */
    double operator[] (const std::string& name) const
    {
        const auto found = ns.find (name);
        return found != ns.end() ? found->second : 0.0;
    }

private:
    std::map<std::string, double> ns;
};

} // namespace quorvane::bench
