// A console reporter that also keeps every counter of every reported run, so a
// benchmark program can end with the median of each figure over its
// repetitions (--benchmark_repetitions=N) and with ratios between figures.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The q-quantile (0..1) of `values`, 0 when there are none.
inline double quantileOf(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5));
    return values[at];
}


class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : benchmark::ConsoleReporter(OO_None) {}

    // Debian compiles the benchmark library without NDEBUG, so its context
    // warns of a debug build. That concerns the library's own bookkeeping
    // between measurements; the loops measured here are compiled with this
    // build's flags. The warning gives way to a line saying so.
    bool ReportContext(const Context& context) override {
        std::ostream& errors = GetErrorStream();
        std::ostringstream captured;
        SetErrorStream(&captured);
        const bool ok = benchmark::ConsoleReporter::ReportContext(context);
        SetErrorStream(&errors);
        std::istringstream lines(captured.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Library was built as DEBUG") != std::string::npos)
                line = "note: the benchmark library itself is a debug build (Debian's); the code measured is not";
            errors << line << '\n';
        }
        return ok;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = baseName(run);
            if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
            for (const auto& [key, counter] : run.counters) values_[name][key].push_back(counter.value);
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }

    // The median of one counter over the repetitions; -1 when it was never reported.
    double median(const std::string& name, const std::string& key) const {
        const auto byName = values_.find(name);
        if (byName == values_.end()) return -1.0;
        const auto byKey = byName->second.find(key);
        if (byKey == byName->second.end() || byKey->second.empty()) return -1.0;
        std::vector<double> sorted = byKey->second;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    }

    size_t runs(const std::string& name) const {
        const auto byName = values_.find(name);
        if (byName == values_.end() || byName->second.empty()) return 0;
        return byName->second.begin()->second.size();
    }

    void printMedians(FILE* out) const {
        std::fprintf(out, "\nMedians over the repetitions of each benchmark:\n");
        for (const std::string& name : order_) {
            std::fprintf(out, "  %s (%zu runs)\n", name.c_str(), runs(name));
            for (const auto& [key, series] : values_.at(name)) {
                (void)series;
                std::fprintf(out, "    %-40s %14.6g\n", key.c_str(), median(name, key));
            }
        }
    }

private:
    // "BM_X/512/iterations:1/repeats:5/manual_time" -> "BM_X/512"
    static std::string baseName(const Run& run) {
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        return name;
    }

    std::vector<std::string> order_;
    std::map<std::string, std::map<std::string, std::vector<double>>> values_;
};

// main() of a benchmark program that needs nothing beyond the summary.
inline int runWithSummary(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printMedians(stdout);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
