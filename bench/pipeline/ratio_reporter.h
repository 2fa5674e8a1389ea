#pragma once
// Console output plus each run's time per iteration, so a benchmark program
// can print the ratios its goals are stated in.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // a's time over b's, or a negative value when either did not run.
    double Ratio(const std::string& a, const std::string& b) const {
        const auto x = ns_.find(a), y = ns_.find(b);
        return x != ns_.end() && y != ns_.end() && y->second > 0 ? x->second / y->second : -1;
    }

private:
    std::map<std::string, double> ns_;
};
