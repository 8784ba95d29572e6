// What the side-by-side benchmarks against SQLite share: timing a batch, the SQLite file each case
// works on, reporting both times with their ratio, and registering every case once per size given
// on the command line.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// Wall-clock seconds one batch of work takes.
inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The numbers 1..count in a random order fixed by the seed.
inline std::vector<std::int64_t> Shuffled(std::int64_t count, std::uint64_t seed) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(seed));
    return order;
}

// A fresh SQLite database file, removed (with its journal) when done. Any failure aborts the run.
struct TSqliteFile {
    std::string path;
    sqlite3* db = nullptr;

    explicit TSqliteFile(std::string file) : path(std::move(file)) {
        std::filesystem::remove(path);
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    }
    ~TSqliteFile() {
        sqlite3_close(db);
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
    }
    TSqliteFile(const TSqliteFile&) = delete;
    TSqliteFile& operator=(const TSqliteFile&) = delete;

    void Exec(const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
};

// Both times of one case; the iteration time is ours, the ratio is ours / SQLite (below 1: we are
// faster). The label names SQLite's settings.
inline void Report(benchmark::State& state, double ours, double peer, const char* peerSettings) {
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["sqlite_s"] = peer;
    state.counters["ratio"] = ours / peer;
    state.SetLabel(peerSettings);
}

// The sizes every case runs at and the scratch folder of this run.
struct TRunSettings {
    std::vector<std::int64_t> sizes = {100000, 1000000};
    std::string root;
};

inline TRunSettings& Settings() {
    static TRunSettings settings;
    return settings;
}

// One case, run once per size, timed by hand.
template <typename TRun>
void RegisterSized(const char* name, TRun&& run) {
    auto* b = benchmark::RegisterBenchmark(name, std::forward<TRun>(run));
    for (const std::int64_t n : Settings().sizes) b->Arg(n);
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

// The whole program: `sizeFlag` (e.g. "--keys=") replaces the sizes with one, a scratch folder
// named after the program holds the files, and `registerCases` adds the cases.
inline int RunMain(int argc, char** argv, std::string_view sizeFlag, std::string_view program,
                   void (*registerCases)()) {
    TRunSettings& settings = Settings();
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], sizeFlag.data(), sizeFlag.size()) == 0) {
            settings.sizes = {std::max<std::int64_t>(1, std::atoll(argv[i] + sizeFlag.size()))};
        } else {
            rest.push_back(argv[i]);
        }
    }
    settings.root = (std::filesystem::temp_directory_path() /
                     (std::string(program) + "_" + std::to_string(::getpid())))
                        .string();
    std::filesystem::create_directories(settings.root);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    registerCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(settings.root);
    return 0;
}

}  // namespace bench
