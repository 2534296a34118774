/*
 * Times a full report of one path, of 100 paths at once and of mtr's one path, each run as a child
 * process. TracePaths runs the three in turn, collects wall and CPU seconds a side, then prints
 * medians and two ratios. Only the first ratio is held to a goal; the one against mtr is for the
 * record.
 */
#include "bench/PathBench.h"

#include "bench/Goal.h"
#include "bench/Process.h"
#include "bench/Statistics.h"

#include <cstdio>
#include <string>
#include <vector>

namespace bench {
namespace {

// Goes into both commands and the heading, so the two sides trace the same number of rounds.
constexpr int kRounds = 10;

// bench/run's chain ends in 10.81.0.0/16, five hops away.
std::vector<std::string> Destinations(int count) {
    std::vector<std::string> hosts;
    for (int i = 1; i <= count; ++i)
        hosts.push_back("10.81." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    return hosts;
}

// Ten rounds 100 ms apart, no rate cap: the time is the rounds' and the
// answers', not the cap's.
ProcessRun Ours(int paths) {
    std::vector<std::string> argv{
        TARNWICK_PROBE,          "--path", "-n",  "-o", "json", "-r", "0", "-c",
        std::to_string(kRounds), "-i",     "100", "-t", "500"};
    for (const std::string& host : Destinations(paths))
        argv.push_back(host);
    return RunProcess(argv);
}

ProcessRun Mtr() {
    // mtr takes its interval in seconds, so 0.1 here matches the 100 in Ours; the heading's text
    // repeats it too. The target is the one Ours(1) traces.
    return RunProcess(
        {"mtr", "-n", "-j", "-c", std::to_string(kRounds), "-i", "0.1", Destinations(1).front()});
}

void Line(const char* what, const std::vector<double>& wall, const std::vector<double>& cpu) {
    std::printf("  %-40s wall %7.3f s   CPU %7.3f s\n", what, Median(wall), Median(cpu));
}

} // namespace

void TracePaths(bool brief) {
    const int repetitions = brief ? 3 : 5;
    std::vector<double> oneWall, oneCpu, manyWall, manyCpu, mtrWall, mtrCpu;
    bool complete = true;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        // In turn, so that no side has the quieter moments.
        ProcessRun one = Ours(1);
        ProcessRun many = Ours(100);
        ProcessRun mtr = Mtr();
        // Once false it stays false. A failed run's times still enter the medians, so the
        // heading's mark is the only sign of it.
        complete = complete && one.status == 0 && many.status == 0 && mtr.status == 0;
        oneWall.push_back(one.wallSeconds);
        oneCpu.push_back(one.cpuSeconds);
        manyWall.push_back(many.wallSeconds);
        manyCpu.push_back(many.cpuSeconds);
        mtrWall.push_back(mtr.wallSeconds);
        mtrCpu.push_back(mtr.cpuSeconds);
    }
    std::printf("\ntraced paths of five hops, %d rounds 100 ms apart, %d runs each (medians)%s\n",
                kRounds, repetitions, complete ? "" : " -- A RUN FAILED");
    Line("tarnwick-probe --path, one path", oneWall, oneCpu);
    Line("tarnwick-probe --path, 100 paths", manyWall, manyCpu);
    Line("mtr -j, one path", mtrWall, mtrCpu);
    // The rounds are paced alike for any number of paths: if one path takes 1.0 s, a hundred may
    // take 1.2 s.
    double ratio = Median(manyWall) / Median(oneWall);
    PrintFigure("100 paths / one path, wall", ratio, "", Goal::AtMost(1.2));
    PrintFigure("one path / mtr's, wall", Median(oneWall) / Median(mtrWall), "", Goal::Record());
}

} // namespace bench
