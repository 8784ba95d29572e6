// Packs one generated data folder with the archiver and with Info-ZIP's "zip -1 -r -q" and
// reports the time ratio and the size ratio (ours / peer).
//
// The folder holds table-like files (text rows mixed with binary fields, as .dat, .idx and .blb)
// and JPG-like files (a JPEG header followed by incompressible bytes) in piece folders, about
// --size-mb megabytes in all (default 200). The archiver is driven as the application drives it:
// one AddFiles per mask, with its default options (fastest level, buffers flushed after each
// batch). Times are wall-clock, since the peer runs as a child process; each side runs once
// untimed first so that both read from a warm page cache.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zip/Tolvarek.h"

namespace {

namespace fs = std::filesystem;

// Run settings shared by the data generator, both packers and the final report; main sets all
// three fields before any of them is used.
struct Setup {
    std::size_t sizeMb = 200;
    std::string folder;  // the data folder, ending in "/"
    std::string work;    // where the archives go
} g;

// The best time of each side is the minimum over its timed iterations, which starts at 1e100 so
// the first run always replaces it; the sizes are the ones from the last run, since every run
// overwrites them.
double g_bestOurs = 1e100, g_bestPeer = 1e100;
std::uintmax_t g_sizeOurs = 0, g_sizePeer = 0;

// One xorshift step: it mutates the caller's state in place and returns it, so each generator
// keeps its own stream and the output depends only on the seed.
std::uint64_t Next(std::uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// Rows of a table: numbers, names from a small vocabulary, dates, and some binary fields.
std::string TableLike(std::size_t bytes, std::uint64_t seed) {
    static const char* const kWords[] = {
        "Agencia",         "Empresa",   "Trabalho",   "Campanha",  "Cliente",
        "Produto",         "Categoria", "Regional",   "Sao Paulo", "Rio de Janeiro",
        "Diretor de Arte", "Redator",   "Fotografia", "Producao",  "Atendimento",
        "Midia",           "Premio",    "Filme",      "Radio",     "Design"};
    // The extra 256 bytes cover the last row, which may run past the requested size before the
    // resize cuts it back.
    std::string out;
    out.reserve(bytes + 256);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    std::uint32_t id = 0;
    // Each row is 180 bytes: an 8-digit id, six 24-byte words, an 8-character date, 8 random bytes
    // and 12 zero bytes.
    while (out.size() < bytes) {
        ++id;
        char head[32];
        std::snprintf(head, sizeof head, "%08u", id);
        out += head;
        for (int f = 0; f < 6; ++f) {
            const std::uint64_t r = Next(x);
            std::string word = kWords[r % 20];
            word.resize(24, ' ');  // fixed-width character fields
            out += word;
        }
        const std::uint64_t r = Next(x);
        char date[16];
        std::snprintf(date, sizeof date, "2022%02u%02u", static_cast<unsigned>(r % 12 + 1),
                      static_cast<unsigned>((r >> 8) % 28 + 1));
        out += date;
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(Next(x) >> 56));  // binary
        out.append(12, '\0');
    }
    out.resize(bytes);
    return out;
}

// Starts from the fixed 20-byte header, then fills with random bytes eight per generator step,
// stopping mid-step at the exact size.
std::string JpgLike(std::size_t bytes, std::uint64_t seed) {
    std::string out =
        std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    std::uint64_t x = seed * 0xD1B54A32D192ED03ull + 7;
    while (out.size() < bytes) {
        const std::uint64_t r = Next(x);
        for (int k = 0; k < 8 && out.size() < bytes; ++k)
            out.push_back(static_cast<char>(r >> (8 * k)));
    }
    // The last two bytes are overwritten with the end marker, so the file keeps the requested
    // length.
    out.replace(out.size() - 2, 2, "\xFF\xD9");
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// About 60% table-like data, 40% pictures.
void MakeFolder() {
    // With the default 200 MB, total is 209,715,200 bytes and the table share is 125,829,120.
    const std::size_t total = g.sizeMb * 1024 * 1024;
    const std::size_t tables = total * 6 / 10;
    std::size_t made = 0;
    std::uint64_t seed = 1;
    static const char* const kExt[] = {".dat", ".idx", ".blb"};
    while (made < tables) {
        // Sizes cycle with the seed; for seed 1 the file is 2 × 2 MiB + 12,345 = 4,206,649 bytes,
        // and the last file is cut to whatever remains.
        const std::size_t size =
            std::min<std::size_t>(tables - made, (seed % 5 + 1) * 2 * 1024 * 1024 + 12345);
        WriteFile(g.folder + "TABELA" + std::to_string(seed) + kExt[seed % 3],
                  TableLike(size, seed));
        made += size;
        ++seed;
    }
    static const char* const kPieces[] = {"design", "exterior", "impressas", "promo"};
    for (const char* piece : kPieces) fs::create_directories(g.folder + piece);
    std::size_t pictures = 0;
    while (made < total) {
        // The picture loop continues with the seed left by the table loop, so names and contents
        // do not repeat the tables'; seed 7 gives one 350 KiB step (358,400 bytes).
        const std::size_t size = std::min<std::size_t>(total - made, (seed % 7 + 1) * 350 * 1024);
        // Pictures go round-robin into the four piece folders created just above.
        WriteFile(g.folder + kPieces[pictures % 4] + "/P" + std::to_string(seed) + ".jpg",
                  JpgLike(size, seed));
        made += size;
        ++seed;
        ++pictures;
    }
}

std::uintmax_t PackOurs(const std::string& archive) {
    zipwriter::TTolvarek archiver;
    archiver.SetName("Archiver");
    archiver.FileName = archive;
    archiver.BaseDir = g.folder;
    archiver.OpenArchive(zipwriter::kCreateMode);
    // One AddFiles call per mask, in this order: the three table extensions at the top level, then
    // each piece folder's pictures.
    for (const char* mask : {"*.dat", "*.idx", "*.blb", "\\design\\*.jpg", "\\exterior\\*.jpg",
                             "\\impressas\\*.jpg", "\\promo\\*.jpg"}) {
        archiver.AddFiles(mask, zipwriter::kDefaultSearchAttr, "");
    }
    archiver.CloseArchiveFile();
    // The size is read only after CloseArchiveFile.
    return fs::file_size(archive);
}

std::uintmax_t PackPeer(const std::string& archive) {
    // The old archive is deleted first so that zip writes a fresh one instead of adding into the
    // archive from the previous run.
    fs::remove(archive);
    // Packing "." from inside the folder stores paths relative to it, as BaseDir does for our
    // side.
    const std::string command = "cd '" + g.folder + "' && zip -1 -r -q '" + archive + "' .";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "zip failed: %s\n", command.c_str());
        std::exit(2);
    }
    return fs::file_size(archive);
}

// The timed span covers the packing and the file-size query; the archive size is returned through
// the reference argument.
double Seconds(std::uintmax_t (*pack)(const std::string&), const std::string& archive,
               std::uintmax_t& size) {
    const auto start = std::chrono::steady_clock::now();
    size = pack(archive);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Tolvarek(benchmark::State& state) {
    for (auto _ : state) {
        const double s = Seconds(PackOurs, g.work + "ours.zip", g_sizeOurs);
        g_bestOurs = std::min(g_bestOurs, s);
        // With UseManualTime, this value rather than the framework's own clock is the reported
        // iteration time.
        state.SetIterationTime(s);
    }
    state.counters["MB"] = static_cast<double>(g.sizeMb);
}

void BM_InfoZip(benchmark::State& state) {
    for (auto _ : state) {
        const double s = Seconds(PackPeer, g.work + "peer.zip", g_sizePeer);
        g_bestPeer = std::min(g_bestPeer, s);
        state.SetIterationTime(s);
    }
    state.counters["MB"] = static_cast<double>(g.sizeMb);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    int iterations = 3;
    // The loop starts at index 0 so the program name stays first in rest, where
    // benchmark::Initialize expects it.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--size-mb=", 10) == 0) {
            // Text that does not parse gives 0, which is raised to 1 MB.
            g.sizeMb = std::max<std::size_t>(1, std::strtoul(argv[i] + 10, nullptr, 10));
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            iterations = std::max(1, std::atoi(argv[i] + 9));
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (std::system("command -v zip >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "The peer 'zip' (Debian package zip) is not installed.\n");
        return 2;
    }
    // mkdtemp rewrites the trailing X characters in place, so the pattern has to be a writable
    // array, not a string literal.
    char pattern[] = "/tmp/zipbench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return 2;
    const std::string root = made;
    g.folder = root + "/data/";
    g.work = root + "/out/";
    fs::create_directories(g.folder);
    fs::create_directories(g.work);
    MakeFolder();

    // Warm the page cache for both sides.
    std::uintmax_t ignored = 0;
    // These untimed runs write the same archive names as the timed ones but record their sizes
    // into a throwaway variable.
    Seconds(PackOurs, g.work + "ours.zip", ignored);
    Seconds(PackPeer, g.work + "peer.zip", ignored);

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RegisterBenchmark("PackFolder/Tolvarek", BM_Tolvarek)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PackFolder/zip-1", BM_InfoZip)
        ->Iterations(iterations)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("folder: %zu MB\n", g.sizeMb);
    // The ratio uses the best time of each side, so one slow iteration does not count against it.
    std::printf("time: ours %.3f s, zip -1 %.3f s, ratio %.3f (target at most 1.1)\n", g_bestOurs,
                g_bestPeer, g_bestOurs / g_bestPeer);
    std::printf("size: ours %ju bytes, zip -1 %ju bytes, ratio %.4f (target within 1%%)\n",
                g_sizeOurs, g_sizePeer,
                static_cast<double>(g_sizeOurs) / static_cast<double>(g_sizePeer));
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing at exit.
    fs::remove_all(root, ec);
    return 0;
}
