#pragma once
// Console output plus each run's time per iteration, so a benchmark program
// can print the ratios its goals are stated in.

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    enum class Clock { Real, Cpu };

    explicit RatioReporter(Clock clock = Clock::Real) : clock_(clock) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // The median when repetitions were asked for, else the run itself;
        // runs that stopped on an error give no time.
        for (const Run& r : runs) {
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred &&
                !medians_.count(name))
                ns_[name] = timeOf(r);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians_.insert(name);
                ns_[name] = timeOf(r);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // a's time over b's, or a negative value when either did not run.
    double Ratio(const std::string& a, const std::string& b) const {
        const auto x = ns_.find(a), y = ns_.find(b);
        return x != ns_.end() && y != ns_.end() && y->second > 0 ? x->second / y->second : -1;
    }
    // Time per iteration of every run, by name, in each run's own unit.
    const std::map<std::string, double>& Times() const { return ns_; }

private:
    double timeOf(const Run& r) const {
        return clock_ == Clock::Cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    }

    Clock clock_;
    std::map<std::string, double> ns_;
    std::set<std::string> medians_;
};
