// Shared fixtures of the zip writer's tests (see ZipTestTools.h).
#include "ZipTestTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "zip/ui/ArchiverDialogs.h"

namespace ziptest {

// Runs the action and returns the native error code of the EQXException it throws, copying that
// exception's message into message when message is non-null; returns -1 when the action finishes
// without throwing, and lets any other exception type propagate to the test.
int NativeOf(const std::function<void()>& action, std::string* message) {
    try {
        action();
    } catch (const zipwriter::EQXException& e) {
        if (message != nullptr) *message = e.Message();
        return e.NativeError();
    }
    return -1;
}

// Sets the spanning mode first, then switches the volume size to vsCustom, and only then gives the
// custom size in bytes.
void SetVolumes(zipwriter::TQXBaseArchiver& archiver, zipwriter::TQXSpanningMode mode,
                std::int64_t volumeSize) {
    archiver.SetSpanningMode(mode);
    archiver.SpanningOptions.VolumeSize = zipwriter::TQXVolumeSize::vsCustom;
    archiver.SpanningOptions.SetCustomVolumeSize(volumeSize);
}

// Installs the archiver dialogs for the lifetime of this object; the destructor removes them, so a
// test that fails or throws inside the scope still removes them.
ArchiverDialogsScope::ArchiverDialogsScope() {
    zipwriter::ui::InstallArchiverDialogs();
}
ArchiverDialogsScope::~ArchiverDialogsScope() {
    zipwriter::ui::RemoveArchiverDialogs();
}

// Truncates any existing file. The single stream check after the write also catches a failed open,
// because writing to an unopened stream leaves it in a failed state.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// There is no error check here: a missing or unreadable file yields an empty string, which
// VerifyRecords then reports as shorter than an end record.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Deterministic xorshift bytes: the same size and seed always give the same string. Each step
// updates the 64-bit state, and bits 24 to 31 of the state become the next byte.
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

// Builds semicolon-separated text with one line per row, numbered from 1, so the first line starts
// with "1;". Fields are taken from a 32-bit xorshift state: x % 10 and (x >> 8) % 10 pick words, x
// % 9973 gives a number up to 9972, and (x >> 4) % 100000 gives one below 100000.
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

// Creates any missing parent folders as well; a folder that already exists is not an error.
void MakeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
}

// Wraps text in single quotes for a POSIX shell. Each embedded quote closes the quoting, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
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

// stderr is merged into output through 2>&1. If popen fails, the default-constructed result is
// returned; a child that did not exit normally gets exitCode -1.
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
    // command -v exits with 0 only when the shell can resolve the program.
    return RunCommand("command -v " + Quote(program) + " >/dev/null").exitCode == 0;
}

namespace {

// Records a non-fatal gtest failure and returns false; callers then return an empty result, so the
// test goes on running and reports the missing tool.
bool Require(const std::string& program, const std::string& package) {
    if (ToolAvailable(program)) return true;
    ADD_FAILURE() << "The archive checker '" << program << "' is not installed (Debian package "
                  << package << "; ./build.sh installs it).";
    return false;
}

// The script prints "OK" followed by one tab-separated E line of 12 fields per entry; "BAD" with
// the hex name of the first member that testzip finds corrupt; or "ERR" with the exception. Names
// are hex-encoded so that tabs or newlines in names cannot split fields. Without flag bit 0x800,
// the name is encoded back to cp437 to recover the stored bytes, which are then read as cp850.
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

// DONE is printed only after extractall returns; on failure the traceback reaches the output
// through RunCommand's 2>&1.
constexpr const char* kExtractProgram = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
z.extractall(sys.argv[2])
print("DONE")
)PY";

// Decodes pairs of hex digits, so "4142" gives "AB"; a trailing odd digit is ignored, and a
// non-hex pair makes std::stoi throw.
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
    // -t tests every member and -q keeps only the summary and any errors.
    return RunCommand("unzip -t -q " + Quote(archive));
}

ToolResult ZipInfo(const std::string& archive) {
    if (!Require("zipinfo", "unzip")) return {};
    return RunCommand("zipinfo -v " + Quote(archive));
}

const std::string& PythonCommand() {
    // Where python3 on PATH is a version manager's wrapper script, starting the wrapper costs
    // about ten times what the interpreter costs, and the checks start Python hundreds of times:
    // the interpreter the wrapper picks is asked for once and started directly after that.
    static const std::string command = [] {
        const ToolResult run =
            RunCommand("python3 -c 'import sys; sys.stdout.write(sys.executable)'");
        // Only an absolute, executable interpreter path is kept; otherwise plain python3 is used
        // and resolved through PATH on every run. The lambda runs once, on the first call.
        if (run.exitCode == 0 && !run.output.empty() && run.output.front() == '/' &&
            access(run.output.c_str(), X_OK) == 0) {
            return Quote(run.output);
        }
        return std::string("python3");
    }();
    return command;
}

ToolResult Python(const std::string& program, const std::string& archive) {
    if (!Require("python3", "python3")) return {};
    // The script is passed with -c, so the archive path reaches it as sys.argv[1].
    return RunCommand(PythonCommand() + " -c " + Quote(program) + " " + Quote(archive));
}

// Parses kReadProgram's output line by line. E lines count only when they have exactly 12 fields,
// and lines with other tags are skipped. ok is true only if "OK" appeared, and a malformed number
// in an E line makes std::stoi or std::stoul throw.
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
    // With neither OK nor a BAD or ERR line, the raw output becomes the message. That output is
    // empty when python3 was missing.
    if (!result.ok && result.message.empty()) result.message = run.output;
    return result;
}

namespace {

// Reads bytes little-endian from the highest byte down, so 50 4B 05 06 gives 0x06054B50. Callers
// must keep at + bytes within b.
std::uint64_t Le(const std::string& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Accepts ASCII and sequences whose lead byte is C2 to DF, E0 to EF or F0 to F4, followed by that
// many bytes of the form 10xxxxxx. Stray continuation bytes, C0, C1 and F5 and above are rejected.
bool WellFormedUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
        } else if (c >= 0x80) {
            return false;
        }
        // A sequence whose continuation bytes would run past the end fails. For example, a lone C3
        // at the end has i + 1 equal to the size.
        if (i + more >= s.size() && more > 0) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

}  // namespace

// Returns an empty string when the archive passes every check, or a short reason for the first
// check that fails. Only a single-disk layout is accepted.
std::string VerifyRecords(const std::string& archive) {
    const std::string b = ReadFile(archive);
    if (b.size() < 22) return "shorter than an end record";
    std::size_t end = std::string::npos;
    // Scans backwards from the last position where a 22-byte end record fits, and accepts the
    // signature only where the record's comment length makes it end exactly at the end of the
    // file. In a 100-byte file with no comment, the first position tried is 78.
    for (std::size_t p = b.size() - 22 + 1; p-- > 0;) {
        if (Le(b, p, 4) == 0x06054B50u && p + 22 + Le(b, p + 20, 2) == b.size()) {
            end = p;
            break;
        }
    }
    if (end == std::string::npos) return "no end record";
    if (Le(b, end + 4, 2) != 0 || Le(b, end + 6, 2) != 0) return "end record: disk numbers";
    std::uint64_t entries = Le(b, end + 10, 2);
    std::uint64_t dirSize = Le(b, end + 12, 4);
    std::uint64_t dirAt = Le(b, end + 16, 4);
    if (Le(b, end + 8, 2) != entries) return "end record: entry counts differ";
    std::uint64_t dirEnd = end;
    // A count or field at its maximum value means that the real value is in the Zip64 end record.
    const bool zip64 = entries == 0xFFFF || dirSize == 0xFFFFFFFFu || dirAt == 0xFFFFFFFFu;
    // The locator is the 20 bytes right before the end record. The Zip64 record must end exactly
    // at the locator: 56 bytes, that is the 12-byte head plus the 44 counted in its size field.
    if (end >= 20 && Le(b, end - 20, 4) == 0x07064B50u) {
        const std::size_t loc = end - 20;
        const std::uint64_t recAt = Le(b, loc + 8, 8);
        if (Le(b, loc + 4, 4) != 0 || Le(b, loc + 16, 4) != 1) return "locator: disks";
        if (recAt + 56 != loc) return "locator: the Zip64 end record is not right before it";
        if (Le(b, recAt, 4) != 0x06064B50u) return "Zip64 end record: signature";
        if (Le(b, recAt + 4, 8) != 44 || Le(b, recAt + 12, 2) != 45 || Le(b, recAt + 14, 2) != 45)
            return "Zip64 end record: size or versions";
        if (Le(b, recAt + 16, 4) != 0 || Le(b, recAt + 20, 4) != 0) return "Zip64 end: disks";
        if (Le(b, recAt + 24, 8) != Le(b, recAt + 32, 8)) return "Zip64 end record: counts";
        if (entries != 0xFFFF && entries != Le(b, recAt + 32, 8)) return "Zip64 end: count";
        entries = Le(b, recAt + 32, 8);
        dirSize = Le(b, recAt + 40, 8);
        dirAt = Le(b, recAt + 48, 8);
        // With Zip64, the central directory must end where the Zip64 record starts.
        dirEnd = recAt;
    } else if (zip64) {
        return "end record defers to a Zip64 end record that is missing";
    }
    if (dirAt + dirSize != dirEnd) return "the central directory does not end at the end record";
    struct Span {
        std::uint64_t from, to;
        std::string name;
    };
    std::vector<Span> spans;
    std::size_t p = static_cast<std::size_t>(dirAt);
    for (std::uint64_t n = 0; n < entries; ++n) {
        // 46 is the fixed size of a central entry before its name.
        if (p + 46 > dirEnd || Le(b, p, 4) != 0x02014B50u) return "central entry signature";
        const std::size_t nameLen = Le(b, p + 28, 2), extraLen = Le(b, p + 30, 2);
        const std::size_t commentLen = Le(b, p + 32, 2);
        const std::string name = b.substr(p + 46, nameLen);
        const std::string what = "item '" + name + "': ";
        const std::uint64_t flags = Le(b, p + 8, 2);
        if (Le(b, p + 4, 2) != Le(b, p + 6, 2)) return what + "version made by != needed";
        // Data descriptors are rejected, so the sizes and CRC must be in the headers themselves.
        if ((flags & 0x0008) != 0) return what + "data descriptor flagged";
        if ((flags & 0x0800) != 0 && !WellFormedUtf8(name)) return what + "bad UTF-8 name";
        if (Le(b, p + 34, 2) != 0 || Le(b, p + 36, 2) != 0) return what + "disk or internal attr";
        std::uint64_t usize = Le(b, p + 24, 4), csize = Le(b, p + 20, 4), at = Le(b, p + 42, 4);
        // The Zip64 field, first among the extra fields when present.
        std::size_t e = p + 46 + nameLen;
        const std::size_t extraEnd = e + extraLen;
        bool sawZip64 = false;
        // Walks the extra data as id, size, data records. In the Zip64 field, an 8-byte value
        // appears only for each header field set to 0xFFFFFFFF, in the order size, compressed
        // size, offset. If only the size is saturated, the field size must therefore be 8.
        while (e + 4 <= extraEnd) {
            const std::uint64_t id = Le(b, e, 2), size = Le(b, e + 2, 2);
            if (e + 4 + size > extraEnd) return what + "extra field overruns";
            if (id == 1) {
                if (e != p + 46 + nameLen) return what + "Zip64 field is not first";
                std::size_t k = e + 4;
                std::size_t want = 0;
                if (usize == 0xFFFFFFFFu) usize = Le(b, k + want, 8), want += 8;
                if (csize == 0xFFFFFFFFu) csize = Le(b, k + want, 8), want += 8;
                if (at == 0xFFFFFFFFu) at = Le(b, k + want, 8), want += 8;
                if (want != size) return what + "Zip64 field size";
                sawZip64 = true;
            }
            e += 4 + size;
        }
        // Leftover bytes too short for a record header stop the loop early and fail here.
        if (e != extraEnd) return what + "extra fields do not fill their length";
        if (!sawZip64 && (usize == 0xFFFFFFFFu || csize == 0xFFFFFFFFu || at == 0xFFFFFFFFu))
            return what + "missing Zip64 field";
        // The local header.
        const std::size_t l = static_cast<std::size_t>(at);
        // The local header, with its fixed 30 bytes, must lie before the central directory.
        if (l + 30 > dirAt || Le(b, l, 4) != 0x04034B50u) return what + "local header signature";
        if (Le(b, l + 4, 2) != Le(b, p + 6, 2)) return what + "local version needed";
        if (Le(b, l + 6, 2) != flags) return what + "local flags";
        // Each row pairs an offset in the local header with the matching offset in the central
        // entry and a width; for example, the method sits at offset 8 locally and at offset 10
        // centrally.
        for (const auto& [lo, co, bytes, field] :
             std::vector<std::tuple<int, int, int, const char*>>{{8, 10, 2, "method"},
                                                                 {10, 12, 2, "time"},
                                                                 {12, 14, 2, "date"},
                                                                 {14, 16, 4, "CRC"},
                                                                 {18, 20, 4, "compressed size"},
                                                                 {22, 24, 4, "size"},
                                                                 {26, 28, 2, "name length"}}) {
            if (Le(b, l + static_cast<std::size_t>(lo), bytes) !=
                Le(b, p + static_cast<std::size_t>(co), bytes))
                return what + "local " + field + " differs from the central entry";
        }
        if (b.compare(l + 30, nameLen, name) != 0) return what + "local name bytes";
        const std::size_t localExtra = Le(b, l + 28, 2);
        // A saturated local size requires the local extra data to start with a 16-byte Zip64 field
        // (4 + 16 = 20 bytes) holding the size and compressed size, both matching the central
        // values.
        if (Le(b, l + 22, 4) == 0xFFFFFFFFu) {
            if (localExtra < 20 || Le(b, l + 30 + nameLen, 2) != 1 ||
                Le(b, l + 32 + nameLen, 2) != 16)
                return what + "local Zip64 field";
            if (Le(b, l + 34 + nameLen, 8) != usize || Le(b, l + 42 + nameLen, 8) != csize)
                return what + "local Zip64 sizes differ from the central entry";
        }
        // Method 0 stores the data as it is, so both sizes must be equal.
        if ((Le(b, p + 10, 2) == 0) && csize != usize) return what + "stored sizes differ";
        // Without data descriptors, an item ends right after its compressed data: 30 bytes of
        // header, plus the name, the local extra data and csize.
        spans.push_back({at, at + 30 + nameLen + localExtra + csize, name});
        p = extraEnd + commentLen;
    }
    // The entries must fill the central directory exactly.
    if (p != dirEnd) return "central directory size does not match its entries";
    std::sort(spans.begin(), spans.end(),
              [](const Span& x, const Span& y) { return x.from < y.from; });
    // After sorting by start, each item must end where the next one starts, and the last must end
    // at the central directory. Items spanning 0 to 120 and 120 to 300 with the directory at 300
    // pass; any gap or overlap fails.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].from : dirAt;
        if (spans[i].to != next) {
            return "item '" + spans[i].name + "' does not end where the next record begins";
        }
    }
    return {};
}

// Returns an empty string once the script prints DONE; otherwise it returns the combined output,
// such as a traceback, or "python3 missing".
std::string PyExtract(const std::string& archive, const std::string& folder) {
    if (!Require("python3", "python3")) return "python3 missing";
    const ToolResult run = RunCommand(PythonCommand() + " -c " + Quote(kExtractProgram) + " " +
                                      Quote(archive) + " " + Quote(folder));
    return run.output.find("DONE") != std::string::npos ? std::string() : run.output;
}

}  // namespace ziptest
