// The pieces the engine benchmark's cases share: what one side did and its measuring (time,
// bytes written, disk waits, peak memory), the printed records, the scratch folder, the filled
// pair of databases the read cases share, and the list of cases in the order they are
// registered.

#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/engine/EngineTables.h"

namespace bench::engine {

// ---- What one side did ---------------------------------------------------------------------

struct TFigures {
    bool ran = false;
    double seconds = 0;
    std::uint64_t written = 0;
    std::uint64_t fileBytes = 0;
    std::uint64_t peakRss = 0;
    // The fsync and fdatasync calls the side made (FlushCount.cpp).
    std::uint64_t flushes = 0;
};

// The fsync and fdatasync calls of this process so far (FlushCount.cpp).
std::uint64_t FlushCalls();

struct TResult {
    std::string name;
    std::int64_t rows = 0;
    // The rows (or operations) the case's time covers.
    std::int64_t work = 0;
    TFigures ours;
    TFigures peer;
    std::string oursMode;
    std::string peerSettings;
};

inline TResult NewResult(std::string name, std::int64_t rows, std::int64_t work) {
    TResult result;
    result.name = std::move(name);
    result.rows = rows;
    result.work = work;
    return result;
}

inline std::vector<TResult>& Results() {
    static std::vector<TResult> results;
    return results;
}

// Bytes this process has handed to write calls so far.
inline std::uint64_t WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

// Starts a new peak of the resident memory (from what is resident now).
inline void ResetPeakRss() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline std::uint64_t PeakRss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

inline TFigures Measure(const std::function<void()>& work) {
    ResetPeakRss();
    TFigures figures;
    figures.ran = true;
    const std::uint64_t before = WrittenBytes();
    const std::uint64_t flushesBefore = FlushCalls();
    figures.seconds = Seconds(work);
    figures.flushes = FlushCalls() - flushesBefore;
    figures.written = WrittenBytes() - before;
    figures.peakRss = PeakRss();
    return figures;
}

// The runs each figure is the median of (--runs=N; CI's smoke run takes one).
inline int& Runs() {
    static int runs = 3;
    return runs;
}

// The figures of the run of middle time; the peak resident memory is the highest of them.
inline TFigures Median(std::vector<TFigures> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const TFigures& a, const TFigures& b) { return a.seconds < b.seconds; });
    TFigures middle = runs[runs.size() / 2];
    for (const TFigures& run : runs) middle.peakRss = std::max(middle.peakRss, run.peakRss);
    return middle;
}

// Runs() timed runs of work that leaves its data as it found it; the median.
inline TFigures MeasureMedian(const std::function<void()>& work) {
    std::vector<TFigures> runs;
    for (int r = 0; r < Runs(); ++r) runs.push_back(Measure(work));
    return Median(std::move(runs));
}

// The same after one untimed run of the work (when there is more than one run), so that each
// side starts with its caches (and the system's) holding what the work reads.
inline TFigures MeasureWarm(const std::function<void()>& work) {
    if (Runs() > 1) work();
    return MeasureMedian(work);
}

// The times MeasureWarm runs the work.
inline int Passes() {
    return Runs() > 1 ? Runs() + 1 : 1;
}

// Reports the case to Google Benchmark and keeps it for the closing table.
inline void Record(benchmark::State& state, TResult result) {
    if (result.ours.ran) {
        Report(state, result.ours.seconds, result.peer.seconds, result.peerSettings.c_str());
    } else {
        state.SetIterationTime(result.peer.seconds);
        state.counters["sqlite_s"] = result.peer.seconds;
        state.SetLabel("ours: not in the engine yet; " + result.peerSettings);
    }
    Results().push_back(std::move(result));
}

// A case whose run changes its data (appends into new tables, changes, index builds) run whole
// Runs() times; each side's median is reported.
inline void RecordMedian(benchmark::State& state, const std::function<TResult()>& once) {
    std::vector<TFigures> ours;
    std::vector<TFigures> peer;
    std::optional<TResult> result;
    for (int r = 0; r < Runs(); ++r) {
        result = once();
        ours.push_back(result->ours);
        peer.push_back(result->peer);
    }
    if (result->ours.ran) result->ours = Median(std::move(ours));
    result->peer = Median(std::move(peer));
    Record(state, std::move(*result));
}

inline std::string Scratch(std::string_view name) {
    return bench::Settings().root + "/" + std::string(name);
}

// ---- The filled pair of databases the read cases share ---------------------------------------

struct TFilled {
    std::int64_t rows = 0;
    std::unique_ptr<TOurDatabase> ours;
    std::unique_ptr<TPeerDatabase> peer;
};

inline TFilled& Filled(std::int64_t n) {
    static TFilled filled;
    if (filled.rows != n) {
        filled.ours.reset();
        filled.peer.reset();
        filled.rows = n;
        filled.ours = std::make_unique<TOurDatabase>(Scratch("filled"));
        filled.ours->Create(kEntries, EntriesDefinition());
        filled.ours->Create(kPieces, PiecesDefinition());
        FillEntries(*filled.ours, n);
        FillPieces(*filled.ours, n);
        FillListingTables(*filled.ours, n);
        filled.peer = std::make_unique<TPeerDatabase>(Scratch("filled.sqlite"), "OFF");
        filled.peer->Exec("BEGIN");
        filled.peer->InsertEntries(1, n, n);
        filled.peer->InsertPieces(1, n, n);
        filled.peer->InsertListingTables(n);
        filled.peer->Exec("COMMIT");
    }
    return filled;
}
// ---- Filters ---------------------------------------------------------------------------------

inline std::string FilterText(const char* condition, std::int32_t companies) {
    std::string text = condition;
    const std::int32_t low = companies / 2;
    const std::int32_t high = low + companies / 100;
    for (const auto& [mark, value] : {std::pair{"{lo}", low}, std::pair{"{hi}", high}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, 4, std::to_string(value));
        }
    }
    return text;
}

// ---- The cases -------------------------------------------------------------------------------

// One case: its name and its run, registered in this order for every size.
using TRun = std::function<void(benchmark::State&)>;
using TCases = std::vector<std::pair<const char*, TRun>>;

// The full-text index and picture cases (TextsPicturesBenchmark.cpp), in their order.
TCases TextAndPictureCases();

// The SQL cases (SqlBenchmark.cpp), in their order.
TCases SqlCases();

}  // namespace bench::engine
