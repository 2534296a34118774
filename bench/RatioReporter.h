#pragma once

// The console report, and at its end each ratio of two benchmarks' median
// times, so that both sides of a ratio come from the same run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void PrintRatio(const std::string& measured, const std::string& floor, const char* note) const {
        auto top = medians.find(measured);
        auto bottom = medians.find(floor);
        if (top == medians.end() || bottom == medians.end()) {
            std::printf("%s / %s  not measured here\n", measured.c_str(), floor.c_str());
            return;
        }
        std::printf("%-15s / %-13s = %6.3f  (%s)\n", measured.c_str(), floor.c_str(),
                    top->second / bottom->second, note);
    }

private:
    std::map<std::string, double> medians;
};
