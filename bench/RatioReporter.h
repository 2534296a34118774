#pragma once

// The console report, and at its end each ratio of two benchmarks' times,
// taken by one aggregate of their repetitions (the median unless told
// otherwise), so that both sides of a ratio come from the same run.

#include "bench/Goal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::string aggregate = "median")
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
        , aggregate_(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == aggregate_)
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void PrintRatio(const std::string& measured, const std::string& floor, const Goal& goal) const {
        auto top = times_.find(measured);
        auto bottom = times_.find(floor);
        if (top == times_.end() || bottom == times_.end()) {
            std::printf("%s / %s  not measured here\n", measured.c_str(), floor.c_str());
            return;
        }
        double ratio = top->second / bottom->second;
        std::printf("%-15s / %-13s = %6.3f  %s\n", measured.c_str(), floor.c_str(), ratio,
                    goal.Verdict(top->second, ratio, "").c_str());
    }

private:
    std::string aggregate_;
    std::map<std::string, double> times_;
};

// Google Benchmark runs one benchmark's repetitions back to back unless told
// otherwise: asked to interleave them at random, it lets both sides of a
// ratio see the same load on a shared machine. A flag on the command line
// still wins.
inline void InitializeInterleaved(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> arguments;
    arguments.assign(argv, argv + argc);
    arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), interleave);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
}
