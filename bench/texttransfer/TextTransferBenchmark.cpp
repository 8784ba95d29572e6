// Delimited text import and export of a table against SQLite, side by side in one run.
//
// Cases (each side's settings named in the output):
//   import   N lines "code;"name";amount;date" appended by ImportTable into an exclusive
//            cursor's table (default RecordID index), the file read in its chunks
//            vs the same file read whole, each line split at the delimiter and inserted with a
//            prepared INSERT, one transaction, synchronous=OFF
//   export   the N records written by ExportTable in the same form
//            vs SELECT of every row, each line formatted and written through a stdio stream
// Times are wall-clock for the whole batch; the ratio is ours / SQLite (below 1: we are faster).
//
//   bench_texttransfer [--records=N]   (default: 100,000 and 1,000,000)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/OurTable.h"
#include "bench/common/SideBySide.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::storage;
using bench::Report;
using bench::Seconds;
using engine::cursor::TDataCursor;

constexpr std::string_view kTable = "Linhas";
constexpr std::size_t kTextLength = 40;
const TDataCursor::TTextTransferFormat kFormat{
    .Delimiter = ';', .DateFormat = "dd/mm/yyyy", .DecimalSeparator = ','};

// Line i of the file: code, quoted name, amount, date.
std::string LineOf(std::int64_t i) {
    std::string name = "Nome " + std::to_string(i) + " ";
    name.resize(kTextLength, 'x');
    char tail[64];
    std::snprintf(tail, sizeof tail, ";%lld,%02lld;%02lld/%02lld/20%02lld\r\n",
                  static_cast<long long>(i % 100000), static_cast<long long>(i % 100),
                  static_cast<long long>(1 + i % 28), static_cast<long long>(1 + i % 12),
                  static_cast<long long>(i % 30));
    return std::to_string(i) + ";\"" + name + "\"" + tail;
}

using bench::Field;

// The benchmark's table.
TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Codigo", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, kTextLength),
                         Field(3, "Valor", TFieldDataType::Float),
                         Field(4, "Data", TFieldDataType::Date)};
    return definition;
}

// Our side: a fresh folder with an empty table, an exclusive cursor open on it.
struct TOurs : bench::TOurTable {
    explicit TOurs(std::string path) : TOurTable(std::move(path), kTable, Definition()) {}
    std::vector<TFieldDescriptor> Fields() const {
        std::vector<TFieldDescriptor> fields;
        for (const auto& field : cursor->Fields()) fields.push_back(field.Descriptor);
        return fields;
    }
};

struct TPeer : bench::TSqliteFile {
    explicit TPeer(std::string file) : TSqliteFile(std::move(file)) {
        Exec("PRAGMA synchronous=OFF");
        Exec("CREATE TABLE linhas (codigo INTEGER, nome TEXT, valor REAL, data TEXT)");
    }
};

// The peer's import: the file read whole, lines split at ';' (the name unquoted), one INSERT
// each.
void PeerImport(TPeer& peer, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(peer.db, "INSERT INTO linhas VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    peer.Exec("BEGIN");
    std::size_t at = 0;
    std::string amount;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        const std::string_view line(text.data() + at, end - at);
        std::string_view parts[4];
        std::size_t from = 0;
        for (int p = 0; p < 4; ++p) {
            const std::size_t cut = p < 3 ? line.find(';', from) : line.size();
            parts[p] = line.substr(from, cut - from);
            from = cut + 1;
        }
        sqlite3_bind_int64(insert, 1, std::atoll(std::string(parts[0]).c_str()));
        sqlite3_bind_text(insert, 2, parts[1].data() + 1, static_cast<int>(parts[1].size() - 2),
                          SQLITE_STATIC);
        amount.assign(parts[2]);
        amount[amount.find(',')] = '.';
        sqlite3_bind_double(insert, 3, std::atof(amount.c_str()));
        sqlite3_bind_text(insert, 4, parts[3].data(), static_cast<int>(parts[3].size()),
                          SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
        at = end + 2;
    }
    peer.Exec("COMMIT");
    sqlite3_finalize(insert);
}

void PeerExport(TPeer& peer, const std::string& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(peer.db, "SELECT codigo, nome, valor, data FROM linhas", -1, &select,
                       nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        std::fprintf(out, "%lld;\"%s\";%.15g;%s\r\n",
                     static_cast<long long>(sqlite3_column_int64(select, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                     sqlite3_column_double(select, 2),
                     reinterpret_cast<const char*>(sqlite3_column_text(select, 3)));
    }
    sqlite3_finalize(select);
    std::fclose(out);
}

void Run(benchmark::State& state, bool exporting) {
    const std::int64_t n = state.range(0);
    const std::string source = bench::Settings().root + "/linhas.txt";
    {
        std::ofstream out(source, std::ios::binary);
        for (std::int64_t i = 1; i <= n; ++i) out << LineOf(i);
    }
    const std::string written = bench::Settings().root + "/saida.txt";
    for (auto _ : state) {
        double mine = 0;
        {
            TOurs ours(bench::Settings().root + "/ours");
            const std::vector<TFieldDescriptor> fields = ours.Fields();
            std::int32_t count = 0;
            mine = Seconds([&] { count = ours.cursor->ImportTable(source, fields, kFormat); });
            if (count != n) std::abort();
            if (exporting) {
                mine = Seconds([&] { count = ours.cursor->ExportTable(written, fields, kFormat); });
                if (count != n) std::abort();
            }
        }
        TPeer peer(bench::Settings().root + "/peer.sqlite");
        double theirs = Seconds([&] { PeerImport(peer, source); });
        if (exporting) theirs = Seconds([&] { PeerExport(peer, written); });
        Report(state, mine, theirs,
               exporting ? "sqlite: SELECT of every row, lines through stdio"
                         : "sqlite: lines split by hand, prepared INSERT, one transaction, "
                           "synchronous=OFF");
    }
    fs::remove(source);
    fs::remove(written);
}

void Register() {
    bench::RegisterSized("import", [](benchmark::State& state) { Run(state, false); });
    bench::RegisterSized("export", [](benchmark::State& state) { Run(state, true); });
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunMain(argc, argv, "--records=", "bench_texttransfer", Register);
}
