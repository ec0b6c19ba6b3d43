// A console reporter that also keeps the counters of the runs it prints, for a benchmark's closing verdicts
// (a figure such as a ratio to the reference is computed inside the benchmark and passed on as a counter).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

class CounterReporter : public benchmark::ConsoleReporter {
  public:
    // Keeps only the runs whose names start with `prefix` (all of them when it is empty).
    explicit CounterReporter(std::string prefix = "") : prefix_(std::move(prefix)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.benchmark_name().rfind(prefix_, 0) != 0) continue;
            for (const auto& [name, value] : run.counters) counters_[name] = value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The counter `name` of the last kept run that had it; 0 when none did (a run that failed or was left out).
    double counter(const std::string& name) const {
        const auto it = counters_.find(name);
        return it == counters_.end() ? 0 : it->second.value;
    }

  private:
    std::string prefix_;
    std::map<std::string, benchmark::Counter> counters_;
};
