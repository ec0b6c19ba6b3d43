// The closing lines every benchmark prints, one per target: "met: WHAT FIGURE (target TARGET; DETAIL)" or
// "missed: ...". scripts/bench gathers the lines that start with "met:" or "missed:" from every benchmark,
// and a benchmark's exit status is non-zero when any of its targets was missed or could not be measured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class Verdicts {
  public:
    void add(const std::string& what, double figure, const std::string& target, bool met,
             const std::string& detail = "") {
        char number[64];
        std::snprintf(number, sizeof number, "%.3f", figure);
        lines_.push_back(std::string(met ? "met: " : "missed: ") + what + " " + number + " (target " +
                         target + (detail.empty() ? "" : "; " + detail) + ")");
        missed_ = missed_ || !met;
    }
    // A target whose figure could not be taken counts as missed.
    void unmeasured(const std::string& what, const std::string& target, const std::string& why) {
        lines_.push_back("missed: " + what + " not measured (target " + target + "; " + why + ")");
        missed_ = true;
    }
    bool anyMissed() const { return missed_; }
    // Prints the lines; the process's exit status: 0 when every target was met, 1 otherwise.
    int finish() const {
        std::printf("\n");
        for (const auto& line : lines_) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return missed_ || lines_.empty() ? 1 : 0;
    }

  private:
    std::vector<std::string> lines_;
    bool missed_ = false;
};
