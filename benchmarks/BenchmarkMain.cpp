/*
 * Runs every registered benchmark with JUCE's GUI runtime alive and, after the usual console
 * table, prints how fast each benchmark registered through compareWithBaseline ran against its
 * baseline from the same run. RatioReporter records each benchmark's CPU time per iteration as
 * results arrive, and Finalize reads those times when the run ends. Pairs are kept in a
 * process-wide list, so they must be registered before Finalize reads it.
 */
#include "BenchmarkSupport.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <map>
#include <vector>

namespace
{
std::vector<std::pair<std::string, std::string>>& comparisons()
{
    // A function-local static is built on first use, so registrations made during other files'
    // static initialisation still find the list constructed.
    static std::vector<std::pair<std::string, std::string>> pairs;
    return pairs;
}

/** Console output as usual, then each benchmark's speed relative to its baseline from the same run. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        // Aggregate rows such as mean and median are skipped; a name seen again overwrites its
        // earlier time, so the last iteration run of a name wins.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                cpuSecondsPerIteration[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\n%-48s %-40s %s\n", "benchmark", "baseline", "speed vs baseline");
        for (const auto& [name, baseline] : comparisons())
        {
            const auto a = cpuSecondsPerIteration.find (name);
            const auto b = cpuSecondsPerIteration.find (baseline);
            // A pair whose benchmark or baseline never ran, or whose time is zero, is skipped
            // silently rather than dividing by zero.
            if (a == cpuSecondsPerIteration.end() || b == cpuSecondsPerIteration.end() || a->second <= 0.0)
                continue;
            // Baseline time over benchmark time, so a 2 ms baseline against a 1 ms benchmark
            // prints 2.00x, meaning the benchmark ran twice as fast.
            std::printf ("%-48s %-40s %.2fx\n", name.c_str(), baseline.c_str(), b->second / a->second);
        }
    }

private:
    std::map<std::string, double> cpuSecondsPerIteration;
};
} // namespace

void benchsupport::compareWithBaseline (const std::string& benchmarkName, const std::string& baselineName)
{
    comparisons().emplace_back (benchmarkName, baselineName);
}

int main (int argc, char** argv)
{
    // The editor benchmarks create components and timers, which need JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    benchmark::Initialize (&argc, argv);
    // Initialize removes the flags it knows, so anything left in argv is unrecognised and ends the
    // program with status 1.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
