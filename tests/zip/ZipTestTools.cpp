// Shared fixtures of the zip writer's tests (see ZipTestTools.h).
#include "ZipTestTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ziptest {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zipwriter-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buf.data()) + "/";
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Make everything writable again so that read-only test files go too.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (std::size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

std::string TableLike(std::size_t rows, unsigned seed) {
    static const char* const kWords[] = {"Agencia", "Empresa",   "Trabalho", "Campanha",  "Cliente",
                                         "Produto", "Categoria", "Regional", "Sao Paulo", "Rio"};
    std::string out;
    std::uint32_t x = 2463534242u + seed;
    for (std::size_t r = 0; r < rows; ++r) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        out += std::to_string(r + 1) + ";" + kWords[x % 10] + " " + std::to_string(x % 9973) + ";" +
               kWords[(x >> 8) % 10] + ";" + std::to_string((x >> 4) % 100000) + "\n";
    }
    return out;
}

void MakeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
}

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

ToolResult RunCommand(const std::string& command) {
    ToolResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool ToolAvailable(const std::string& program) {
    return RunCommand("command -v " + Quote(program) + " >/dev/null").exitCode == 0;
}

namespace {

bool Require(const std::string& program, const std::string& package) {
    if (ToolAvailable(program)) return true;
    ADD_FAILURE() << "The archive checker '" << program << "' is not installed (Debian package "
                  << package << "; ./build.sh installs it).";
    return false;
}

constexpr const char* kReadProgram = R"PY(
import sys, zipfile
path = sys.argv[1]
try:
    z = zipfile.ZipFile(path)
    bad = z.testzip()
    if bad is not None:
        print("BAD\t" + bad.encode("utf-8", "surrogateescape").hex())
        sys.exit(0)
    print("OK")
    for i in z.infolist():
        raw = i.filename.encode("utf-8") if i.flag_bits & 0x800 else i.filename.encode("cp437")
        name = i.filename if i.flag_bits & 0x800 else raw.decode("cp850")
        print("\t".join(["E", name.encode("utf-8").hex(), raw.hex(), str(i.flag_bits),
                         str(i.compress_type), str(i.CRC), str(i.compress_size),
                         str(i.file_size), str(i.external_attr), str(i.header_offset),
                         str(i.extract_version), str(len(i.extra))]))
except Exception as e:
    print("ERR\t" + repr(e))
)PY";

constexpr const char* kExtractProgram = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[2])
print("DONE")
)PY";

std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace

ToolResult UnzipTest(const std::string& archive) {
    if (!Require("unzip", "unzip")) return {};
    return RunCommand("unzip -t -q " + Quote(archive));
}

ToolResult ZipInfo(const std::string& archive) {
    if (!Require("zipinfo", "unzip")) return {};
    return RunCommand("zipinfo -v " + Quote(archive));
}

ToolResult Python(const std::string& program, const std::string& archive) {
    if (!Require("python3", "python3")) return {};
    return RunCommand("python3 -c " + Quote(program) + " " + Quote(archive));
}

PyArchive PyReadArchive(const std::string& archive) {
    PyArchive result;
    const ToolResult run = Python(kReadProgram, archive);
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (f.empty()) continue;
        if (f[0] == "OK") {
            result.ok = true;
        } else if (f[0] == "BAD" || f[0] == "ERR") {
            result.message = line;
        } else if (f[0] == "E" && f.size() == 12) {
            PyEntry e;
            e.name = FromHex(f[1]);
            e.rawHex = f[2];
            e.flags = std::stoi(f[3]);
            e.method = std::stoi(f[4]);
            e.crc = static_cast<std::uint32_t>(std::stoul(f[5]));
            e.compressedSize = std::stoull(f[6]);
            e.size = std::stoull(f[7]);
            e.externalAttr = static_cast<std::uint32_t>(std::stoul(f[8]));
            e.headerOffset = std::stoull(f[9]);
            e.versionNeeded = std::stoi(f[10]);
            e.extraLength = std::stoi(f[11]);
            result.entries.push_back(e);
        }
    }
    if (!result.ok && result.message.empty()) result.message = run.output;
    return result;
}

std::string PyExtract(const std::string& archive, const std::string& folder) {
    if (!Require("python3", "python3")) return "python3 missing";
    const ToolResult run = RunCommand("python3 -c " + Quote(kExtractProgram) + " " +
                                      Quote(archive) + " " + Quote(folder));
    return run.output.find("DONE") != std::string::npos ? std::string() : run.output;
}

}  // namespace ziptest
