// The full-text index against SQLite's FTS5, side by side in one run: appending records whose
// text field is indexed word by word, and searching single words through the index.
//
// Cases (each side's settings named in the output):
//   words_append   N records of ten words (from a vocabulary of 20,000 lower-case words) appended
//                  by an exclusive cursor through AppendRecord, then the cursor closed
//                  vs the same texts inserted into an FTS5 table, one transaction,
//                  synchronous=OFF
//   words_append_2mb  the same with 2 MB of record buffers and 2 MB of index pages for the
//                  table (the engine's defaults: 32 KB and 64 KB; SQLite's page cache: 2 MB)
//   words_search   500 words of the vocabulary, each searched once: the records holding it
//                  marked in a bitmap through the text index (TextSearchIntoBitmap)
//                  vs SELECT rowid ... MATCH, every row stepped
// Both sides split the texts the same way (lower-case letters separated by blanks) and must find
// the same number of records. Times are wall-clock for the whole batch; the ratio is
// ours / SQLite (below 1: we are faster).
//
//   bench_textindex [--records=N]   (default: 100,000 and 1,000,000)
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/SideBySide.h"
#include "bench/common/TextWords.h"
#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/RecordsBitmap.h"

namespace {

namespace fs = std::filesystem;
using namespace engine::storage;
using engine::cursor::TDataCursor;

constexpr std::string_view kTable = "Textos";
constexpr std::int64_t kVocabulary = 20000;
constexpr int kWordsPerText = 10;
constexpr int kSearches = 500;

// The text of record i: ten words of the vocabulary.
std::string TextOf(std::int64_t i) { return bench::TextOf(i, kWordsPerText, kVocabulary); }

std::vector<std::string> SearchWords() {
    std::vector<std::string> words;
    for (int s = 0; s < kSearches; ++s) words.push_back(bench::Word((s * 7919LL) % kVocabulary));
    return words;
}

void Run(benchmark::State& state, bool search, std::uint32_t cacheBytes) {
    const std::int64_t n = state.range(0);
    const std::vector<std::string> words = SearchWords();
    for (auto _ : state) {
        const std::string folder = bench::Settings().root + "/ours";
        fs::remove_all(folder);
        fs::create_directories(folder);
        double mine = 0;
        std::int64_t ourRows = 0;
        {
            TDataEngine engine;
            if (cacheBytes != 0) {
                engine.MaxTableDataBufferSize = cacheBytes;
                engine.MaxTableIndexBufferSize = cacheBytes;
            }
            auto session = std::make_unique<TDataSession>(&engine);
            engine.BuildLocaleList();
            TDataDirectory* directory = session->OpenDataDirectory("Bench", folder + "/", {});
            TTableDefinition definition;
            TFieldDescriptor code;
            code.Number = 1;
            code.Name.assign("Codigo");
            code.DataType = TFieldDataType::Integer;
            TFieldDescriptor text;
            text.Number = 2;
            text.Name.assign("Texto");
            text.DataType = TFieldDataType::String;
            text.Size = 120;
            definition.Fields = {code, text};
            definition.TextIndex.FieldNumbers[0] = 2;
            definition.TextIndex.FieldCount = 1;
            auto cursor = std::make_unique<TDataCursor>(directory);
            cursor->SetTableName(kTable);
            cursor->ValidateTableDefinition(definition, false);
            directory->CloseTable(directory->CreateTable(kTable, definition, false), {});
            cursor->Modes().Exclusive = true;
            cursor->OpenCursor();
            std::vector<std::uint8_t> record(cursor->GetRecordSize() + 1);
            const double appending = bench::Seconds([&] {
                for (std::int64_t i = 1; i <= n; ++i) {
                    cursor->InitRecord(record.data());
                    const auto value = static_cast<std::int32_t>(i);
                    const std::string body = TextOf(i);
                    cursor->SetFieldValue(1, record.data(),
                                          reinterpret_cast<const std::uint8_t*>(&value));
                    cursor->SetFieldValue(2, record.data(),
                                          reinterpret_cast<const std::uint8_t*>(body.c_str()));
                    cursor->AppendRecord(record.data(), {});
                }
                if (!search) cursor->CloseCursor(false);
            });
            mine = appending;
            if (search) {
                TRecordsBitmap bitmap;
                bitmap.SetSize(static_cast<std::int32_t>(cursor->GetPhysicalRecordCount()));
                mine = bench::Seconds([&] {
                    for (const std::string& word : words) {
                        cursor->TextSearchIntoBitmap(bitmap, 2, word, "Texto");
                        ourRows += bitmap.CountBits();
                    }
                });
            }
            cursor.reset();
            session.reset();
        }
        fs::remove_all(folder);

        bench::TSqliteFile peer(bench::Settings().root + "/peer.sqlite");
        peer.Exec("PRAGMA synchronous=OFF");
        peer.Exec("CREATE VIRTUAL TABLE textos USING fts5(texto)");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(peer.db, "INSERT INTO textos (rowid, texto) VALUES (?, ?)", -1, &insert,
                           nullptr);
        std::string scratch;
        double theirs = bench::Seconds([&] {
            peer.Exec("BEGIN");
            for (std::int64_t i = 1; i <= n; ++i) {
                scratch = TextOf(i);
                sqlite3_bind_int64(insert, 1, i);
                sqlite3_bind_text(insert, 2, scratch.data(), static_cast<int>(scratch.size()),
                                  SQLITE_STATIC);
                if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
                sqlite3_reset(insert);
            }
            peer.Exec("COMMIT");
        });
        sqlite3_finalize(insert);
        if (search) {
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(peer.db, "SELECT rowid FROM textos WHERE textos MATCH ?", -1,
                               &select, nullptr);
            std::int64_t theirRows = 0;
            theirs = bench::Seconds([&] {
                for (const std::string& word : words) {
                    sqlite3_bind_text(select, 1, word.data(), static_cast<int>(word.size()),
                                      SQLITE_STATIC);
                    while (sqlite3_step(select) == SQLITE_ROW) ++theirRows;
                    sqlite3_reset(select);
                }
            });
            sqlite3_finalize(select);
            if (ourRows != theirRows) std::abort();
            state.counters["rows"] = static_cast<double>(ourRows);
        }
        bench::Report(state, mine, theirs,
                      search ? "sqlite: FTS5 MATCH, prepared"
                             : "sqlite: FTS5 table, one transaction, synchronous=OFF");
    }
}

void Register() {
    bench::RegisterSized("words_append", [](benchmark::State& state) { Run(state, false, 0); });
    bench::RegisterSized("words_append_2mb",
                         [](benchmark::State& state) { Run(state, false, 2u << 20); });
    bench::RegisterSized("words_search", [](benchmark::State& state) { Run(state, true, 0); });
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunMain(argc, argv, "--records=", "bench_textindex", Register);
}
