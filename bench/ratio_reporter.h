// The benchmark library's console table, then ratios of two benchmarks' CPU times from the same
// run (the medians when the run has repetitions). CPU time: the machines this runs on are shared.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter();

    void ReportRuns(const std::vector<Run>& runs) override;

    // numerator's time over denominator's; 0 when either did not run.
    double Ratio(const std::string& numerator, const std::string& denominator) const;
    // Text after the table, on the reporter's stream.
    void Print(const std::string& text);

  private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};
