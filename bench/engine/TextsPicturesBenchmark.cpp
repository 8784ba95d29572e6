// The full-text index and picture cases of the engine benchmark: memo texts appended and
// searched, pictures written and read, on their own pair of databases kept per size.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/TextWords.h"
#include "bench/engine/BenchCases.h"
#include "platform/data/Fields.h"

namespace bench::engine {
namespace {

// ---- The full-text index ---------------------------------------------------------------------

inline constexpr std::string_view kTexts = "Textos";
inline constexpr int kTextWords = 10;
inline constexpr std::int64_t kTextVocabulary = 20000;

// The texts' table: Codigo and a Texto of ten words in the text index (no other index), as
// FTS5's table holds its texts under their rowid.
TTableDefinition TextsDefinition() {
    TTableDefinition definition;
    definition.LocaleId = 0;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    definition.Fields = {Field(1, "Codigo", TFieldDataType::Integer),
                         Field(2, "Texto", TFieldDataType::String, 120)};
    definition.TextIndex.FieldNumbers[0] = 2;
    definition.TextIndex.FieldCount = 1;
    return definition;
}

// The records of the text cases: the size, at most 100,000.
std::int64_t TextCount(std::int64_t n) {
    return std::min<std::int64_t>(n, 100000);
}

// A fresh SQLite file with the settings of the other cases and no table.
std::unique_ptr<bench::TSqliteFile> PeerFile(const std::string& path, const char* synchronous) {
    auto peer = std::make_unique<bench::TSqliteFile>(path);
    peer->Exec("PRAGMA page_size=4096");
    peer->Exec("PRAGMA journal_mode=DELETE");
    peer->Exec(std::string("PRAGMA synchronous=") + synchronous);
    peer->Exec(PeerCachePragma());
    return peer;
}

// The last pair a writing case filled (the texts or the pictures), kept for the reading case
// after it.
struct TKeptPair {
    std::int64_t rows = 0;
    std::unique_ptr<TOurDatabase> ours;
    std::unique_ptr<bench::TSqliteFile> peer;
    void Reset(std::int64_t n) {
        ours.reset();
        peer.reset();
        rows = n;
    }
};

// Appends the texts into a new pair (the kept one replaced), timing each side.
void FillTexts(TKeptPair& kept, std::int64_t n, TResult& result) {
    const std::int64_t count = TextCount(n);
    kept.Reset(n);
    kept.ours = std::make_unique<TOurDatabase>(Scratch("texts"));
    kept.ours->Create(kTexts, TextsDefinition());
    result.ours = Measure([&] {
        auto cursor = kept.ours->Cursor(kTexts, true);
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (std::int64_t i = 1; i <= count; ++i) {
            cursor->InitRecord(record.data());
            const auto code = static_cast<std::int32_t>(i);
            const std::string text = bench::TextOf(i, kTextWords, kTextVocabulary);
            cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
            cursor->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(text.c_str()));
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        cursor->CloseCursor(false);
    });
    result.ours.fileBytes = kept.ours->FileBytes();
    kept.peer = PeerFile(Scratch("texts.sqlite"), "FULL");
    kept.peer->Exec("CREATE VIRTUAL TABLE textos USING fts5(texto)");
    TStatement insert(kept.peer->db, "INSERT INTO textos (rowid, texto) VALUES (?, ?)");
    result.peer = Measure([&] {
        kept.peer->Exec("BEGIN");
        for (std::int64_t i = 1; i <= count; ++i) {
            const std::string text = bench::TextOf(i, kTextWords, kTextVocabulary);
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            insert.Run();
        }
        kept.peer->Exec("COMMIT");
    });
    result.peer.fileBytes = fs::file_size(kept.peer->path);
}

TKeptPair& KeptTexts() {
    static TKeptPair kept;
    return kept;
}

// Up to 100,000 records of ten words appended into a new table with a text index on them by an
// exclusive cursor, closed (flushed); SQLite: the same texts into an FTS5 table, one transaction,
// synchronous=FULL.
void TextAppend(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TResult result = NewResult("text_append", n, TextCount(n));
            result.oursMode = "exclusive cursor, AppendRecord into a text-indexed table, closed";
            result.peerSettings = "sqlite: FTS5 table, one transaction, synchronous=FULL";
            FillTexts(KeptTexts(), n, result);
            return result;
        });
    }
}

// 500 words of the vocabulary, each searched once through the text index of the texts the
// append case left (every record holding it marked in a bitmap); SQLite: MATCH, prepared once,
// every row stepped. Both must find the same rows.
void TextSearch(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::vector<std::string> words;
    for (int s = 0; s < 500; ++s) words.push_back(bench::Word((s * 7919LL) % kTextVocabulary));
    for (auto _ : state) {
        TKeptPair& kept = KeptTexts();
        if (kept.rows != n) {
            TResult filling;
            FillTexts(kept, n, filling);
        }
        TResult result = NewResult("text_search", n, static_cast<std::int64_t>(words.size()));
        result.oursMode = "shared cursor, TextSearchIntoBitmap per word, bits counted";
        std::int64_t rows = 0;
        {
            auto cursor = kept.ours->Cursor(kTexts, false);
            ::engine::storage::TRecordsBitmap bitmap;
            bitmap.SetSize(static_cast<std::int32_t>(cursor->GetPhysicalRecordCount()));
            result.ours = MeasureWarm([&] {
                for (const std::string& word : words) {
                    cursor->TextSearchIntoBitmap(bitmap, 2, word, "Texto");
                    rows += bitmap.CountBits();
                }
            });
        }
        result.ours.fileBytes = kept.ours->FileBytes();
        result.peerSettings = "sqlite: FTS5 MATCH, prepared once, every row stepped";
        TStatement select(kept.peer->db, "SELECT rowid FROM textos WHERE textos MATCH ?");
        result.peer = MeasureWarm([&] {
            for (const std::string& word : words) {
                sqlite3_bind_text(select, 1, word.data(), static_cast<int>(word.size()),
                                  SQLITE_STATIC);
                while (sqlite3_step(select) == SQLITE_ROW) --rows;
                sqlite3_reset(select);
            }
        });
        result.peer.fileBytes = fs::file_size(kept.peer->path);
        if (rows != 0) std::abort();
        Record(state, std::move(result));
    }
}

// ---- Pictures --------------------------------------------------------------------------------

inline constexpr std::string_view kPictures = "Fotos";
inline constexpr std::uint32_t kPictureBytes = 100 * 1024;

// The pictures' table: Codigo (primary index) and Foto, a picture BLOB in 512-byte blocks.
TTableDefinition PicturesDefinition() {
    TTableDefinition definition;
    definition.LocaleId = 0;
    definition.IndexPageSize = 4096;
    definition.BlobBlockSize = 512;
    definition.Fields = {Field(1, "Codigo", TFieldDataType::Integer),
                         Field(2, "Foto", TFieldDataType::Blob, 0, TFieldSubType::Graphic)};
    definition.Indexes = {Index("", {1}, true)};
    return definition;
}

// The pictures of a size: one per 500 rows, 20 to 200.
std::int64_t PictureCount(std::int64_t n) {
    return std::clamp<std::int64_t>(n / 500, 20, 200);
}

// Eight pictures of 100 KB of bytes that do not compress, as a JPEG's; picture i is number
// i % 8.
const std::vector<std::vector<std::uint8_t>>& Pictures() {
    static const std::vector<std::vector<std::uint8_t>> pictures = [] {
        std::vector<std::vector<std::uint8_t>> made(8, std::vector<std::uint8_t>(kPictureBytes));
        std::mt19937 random(100);
        for (auto& picture : made) {
            for (std::uint8_t& byte : picture) byte = static_cast<std::uint8_t>(random());
        }
        return made;
    }();
    return pictures;
}

TKeptPair& KeptPictures() {
    static TKeptPair kept;
    return kept;
}

// Writes the pictures into a new pair (the kept one replaced), timing each side.
void FillPictures(TKeptPair& kept, std::int64_t n, TResult& result) {
    const std::int64_t count = PictureCount(n);
    const auto& pictures = Pictures();
    kept.Reset(n);
    kept.ours = std::make_unique<TOurDatabase>(Scratch("pictures"));
    kept.ours->Create(kPictures, PicturesDefinition());
    result.ours = Measure([&] {
        auto cursor = kept.ours->Cursor(kPictures, true);
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (std::int64_t i = 1; i <= count; ++i) {
            cursor->InitRecord(record.data());
            const auto code = static_cast<std::int32_t>(i);
            cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&code));
            std::uint32_t size = 0;
            cursor->OpenBlob(2, record.data(), size, true, false, TBlobOpenMode::ReadWrite);
            cursor->PutBlob(2, record.data(), false, kPictureBytes,
                            pictures[static_cast<std::size_t>(i % 8)].data(), 0);
            cursor->AppendRecord(record.data(), {.ComputeHash = true});
        }
        cursor->CloseCursor(false);
    });
    result.ours.fileBytes = kept.ours->FileBytes();
    kept.peer = PeerFile(Scratch("pictures.sqlite"), "FULL");
    kept.peer->Exec("CREATE TABLE fotos (codigo INTEGER PRIMARY KEY, foto BLOB)");
    TStatement insert(kept.peer->db, "INSERT INTO fotos VALUES (?, ?)");
    result.peer = Measure([&] {
        kept.peer->Exec("BEGIN");
        for (std::int64_t i = 1; i <= count; ++i) {
            sqlite3_bind_int64(insert, 1, i);
            sqlite3_bind_blob(insert, 2, pictures[static_cast<std::size_t>(i % 8)].data(),
                              static_cast<int>(kPictureBytes), SQLITE_STATIC);
            insert.Run();
        }
        kept.peer->Exec("COMMIT");
    });
    result.peer.fileBytes = fs::file_size(kept.peer->path);
}

// 20 to 200 pictures of 100 KB written into a new table by an exclusive cursor (each value
// opened, put whole, the record appended), closed (flushed); SQLite: one transaction,
// synchronous=FULL.
void PictureWrite(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        RecordMedian(state, [&] {
            TResult result = NewResult("picture_write", n, PictureCount(n));
            result.oursMode = "exclusive cursor, OpenBlob, PutBlob, AppendRecord, closed";
            result.peerSettings = "sqlite: INSERT of the BLOB, one transaction, synchronous=FULL";
            FillPictures(KeptPictures(), n, result);
            return result;
        });
    }
}

// Every picture the write case left read whole, in key order, into one buffer: a shared cursor's
// GetNextRecord, OpenBlob, GetBlob, FreeBlob; SQLite: SELECT foto ORDER BY codigo, the BLOB copied.
void PictureRead(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        TKeptPair& kept = KeptPictures();
        if (kept.rows != n) {
            TResult filling;
            FillPictures(kept, n, filling);
        }
        TResult result = NewResult("picture_read", n, PictureCount(n));
        result.oursMode = "shared cursor, GetNextRecord, OpenBlob, GetBlob whole, FreeBlob";
        std::vector<std::uint8_t> buffer(kPictureBytes);
        std::int64_t sum = 0;
        {
            auto cursor = kept.ours->Cursor(kPictures, false);
            std::vector<std::uint8_t> record(cursor->GetRecordSize());
            result.ours = MeasureWarm([&] {
                cursor->SetToBegin();
                while (cursor->GetNextRecord(record.data()) == 0) {
                    std::uint32_t size = 0;
                    cursor->OpenBlob(2, record.data(), size, true, false, TBlobOpenMode::Read);
                    if (cursor->GetBlob(2, record.data(), false, size, buffer.data(), 0) != size) {
                        std::abort();
                    }
                    cursor->FreeBlob(2, record.data(), false);
                    sum += size + buffer[size / 2];
                }
            });
        }
        result.ours.fileBytes = kept.ours->FileBytes();
        result.peerSettings = "sqlite: SELECT foto ORDER BY codigo, prepared, the BLOB copied";
        TStatement select(kept.peer->db, "SELECT foto FROM fotos ORDER BY codigo");
        result.peer = MeasureWarm([&] {
            while (sqlite3_step(select) == SQLITE_ROW) {
                const int size = sqlite3_column_bytes(select, 0);
                std::memcpy(buffer.data(), sqlite3_column_blob(select, 0),
                            static_cast<std::size_t>(size));
                sum -= size + buffer[static_cast<std::size_t>(size / 2)];
            }
            sqlite3_reset(select);
        });
        result.peer.fileBytes = fs::file_size(kept.peer->path);
        if (sum != 0) std::abort();
        Record(state, std::move(result));
    }
}

}  // namespace

TCases TextAndPictureCases() {
    return {
        {"text_append", TextAppend},
        {"text_search", TextSearch},
        {"picture_write", PictureWrite},
        {"picture_read", PictureRead},
    };
}

}  // namespace bench::engine
