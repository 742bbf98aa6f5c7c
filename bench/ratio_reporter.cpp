/*
 * Passes each batch of runs to the console table, then keeps one CPU time per benchmark name, from
 * which ratios are taken once the benchmarks have run.
 */
#include "ratio_reporter.h"

#include <unistd.h>

#include <ostream>

// Colours only on a terminal, as the library's own reporter does.
RatioReporter::RatioReporter()
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const std::string name = run.run_name.str();
        if (run.error_occurred) {
            continue;
        }
        // Repetitions overwrite one another until the median arrives; from then on the name is
        // closed to single runs.
        if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
            times_[name] = run.GetAdjustedCPUTime();
        } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            medians_.insert(name);
            times_[name] = run.GetAdjustedCPUTime();
        }
    }
}

// The stored times are per iteration in each benchmark's own time unit, so both benchmarks must
// use the same unit.
double RatioReporter::Ratio(const std::string& numerator, const std::string& denominator) const {
    const auto above = times_.find(numerator);
    const auto below = times_.find(denominator);
    if (above == times_.end() || below == times_.end() || below->second <= 0) {
        return 0;
    }
    return above->second / below->second;
}

void RatioReporter::Print(const std::string& text) {
    // The table went to the reporter's stream; this follows it there.
    GetOutputStream() << text << std::flush;
}
