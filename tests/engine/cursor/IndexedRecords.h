// Fixture of the navigation tests in index order: a table "Agencias" (Cod Integer, Nome String
// 20) on 1,024-byte index pages with three indexes: the primary index on Cod, "PorNome" (not
// unique, so equal names order by RecordID) and "PorCodDesc" (Cod descending). Records are
// written by a writer cursor the way an append writes them (a new slot, then a key in every
// index, then the write-back), and deleted the same way; an in-memory model gives the order of
// each index.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {

inline TTableDefinition IndexedAgencyDefinition() {
    TTableDefinition definition;
    definition.IndexPageSize = 1024;
    definition.Fields = {Field(1, "Cod", TFieldDataType::Integer),
                         Field(2, "Nome", TFieldDataType::String, 20)};
    definition.Indexes.push_back(Index("", {1}, true));
    definition.Indexes.push_back(Index("PorNome", {2}, false));
    TIndexDescriptor down = Index("PorCodDesc", {1}, true);
    down.FieldDescending[0] = 1;
    definition.Indexes.push_back(down);
    return definition;
}

// The keys of a record in every index of the cursor's table (the current index is restored).
template <typename TAction>
void ForEachIndexKey(TDataCursor& cursor, const std::uint8_t* record, TAction&& action) {
    const std::uint8_t current = cursor.IndexNumber();
    std::vector<std::uint8_t> key(kMaxKeyLength);
    for (int number = 0; number <= cursor.GetIndexCount(); ++number) {
        cursor.SetCurrentIndex(static_cast<std::uint8_t>(number));
        cursor.BuildKey(record, key.data());
        action(key.data());
    }
    cursor.SetCurrentIndex(current);
}

class IndexedRecordsTest : public CursorTest {
  protected:
    struct TModelRecord {
        std::string Name;
        std::uint32_t Slot = 0;
        std::int32_t RecordId = 0;
    };

    IndexedRecordsTest() {
        Create(IndexedAgencyDefinition());
        writer = Cursor();
        writer->OpenCursor();
        buffer.assign(writer->GetRecordSize(), 0);
    }

    // A reader on the index of that name ("" the primary index), opened before the first record.
    std::unique_ptr<TDataCursor> Reader(std::string_view index) {
        auto reader = Cursor();
        reader->OpenCursor();
        reader->SetIndexName(index);
        reader->SetToBegin();
        return reader;
    }

    // Writes a record with a new slot and its keys, and writes the table back.
    void Append(std::int32_t code, const std::string& name) {
        TDataCursor& c = *writer;
        TCursorWriteFrame frame(c);
        TDataTable& table = *c.Table();
        TRecord* record = nullptr;
        if (!table.TakeFreeSlot(&c, record)) throw std::runtime_error("caches dropped");
        std::vector<std::uint8_t> bytes(record->Data(), record->Data() + c.GetRecordSize());
        std::uint8_t value[4];
        StoreI32LE(value, code);
        c.SetFieldValue(1, bytes.data(), value);
        c.SetFieldValue(2, bytes.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        record->SetData(kRecordHeaderSize, bytes.data() + kRecordHeaderSize,
                        bytes.size() - kRecordHeaderSize);
        record->SetRecordId(table.DataFile().AdvanceRecordId());
        table.DataFile().IncRecordCount();
        std::copy(record->Data(), record->Data() + kRecordHeaderSize, bytes.begin());
        const std::uint32_t slot = record->UnitNumber();
        const std::int32_t id = record->GetRecordId();
        table.ReleaseRecord(record);
        ForEachIndexKey(c, bytes.data(), [&](const std::uint8_t* key) { c.InsertKey(key, slot); });
        c.FlushBuffers({.DataHeader = true, .IndexHeader = true});
        model[code] = {name, slot, id};
    }

    // Takes the keys of the record out of every index and frees its slot.
    void Delete(std::int32_t code) {
        TDataCursor& c = *writer;
        TCursorWriteFrame frame(c);
        TDataTable& table = *c.Table();
        TRecord* record = nullptr;
        if (!table.GetRecord(&c, record, TReadAheadDirection::None, false, model.at(code).Slot)) {
            throw std::runtime_error("caches dropped");
        }
        const std::vector<std::uint8_t> bytes(record->Data(), record->Data() + c.GetRecordSize());
        ForEachIndexKey(c, bytes.data(), [&](const std::uint8_t* key) { c.DeleteKey(key); });
        table.FreeSlot(*record);
        table.DataFile().DecRecordCount();
        table.ReleaseRecord(record);
        c.FlushBuffers({.DataHeader = true, .IndexHeader = true});
        model.erase(code);
    }

    // Codes 1 .. count in slot order, with names that repeat in a scattered order.
    void AppendMany(std::int32_t count) {
        static const char* const kNames[] = {"Bravo", "Alfa",  "Delta", "Eco",    "Charlie",
                                             "Golfe", "Hotel", "India", "Foxtrot"};
        for (std::int32_t code = 1; code <= count; ++code) {
            Append(code, kNames[(code * 5) % 9] + std::to_string(code % 7));
        }
    }

    // The codes in the order of the index of that name.
    std::vector<std::int32_t> ModelOrder(std::string_view index) const {
        std::vector<std::int32_t> codes;
        for (const auto& [code, record] : model) codes.push_back(code);
        if (index == "PorNome") {
            std::sort(codes.begin(), codes.end(), [&](std::int32_t a, std::int32_t b) {
                const TModelRecord& x = model.at(a);
                const TModelRecord& y = model.at(b);
                return x.Name != y.Name ? x.Name < y.Name : x.RecordId < y.RecordId;
            });
        } else if (index == "PorCodDesc") {
            std::reverse(codes.begin(), codes.end());
        }
        return codes;
    }

    std::string Name(std::int32_t code) const { return model.at(code).Name; }
    std::int32_t Slot(std::int32_t code) const {
        return static_cast<std::int32_t>(model.at(code).Slot);
    }

    // The Cod of the record in the buffer.
    std::int32_t Code(const TDataCursor& cursor) const {
        std::uint8_t value[4] = {};
        cursor.GetFieldValue(1, buffer.data(), value);
        return LoadI32LE(value);
    }

    std::unique_ptr<TDataCursor> writer;
    std::vector<std::uint8_t> buffer;
    std::map<std::int32_t, TModelRecord> model;
};

}  // namespace engine::cursor::cursortest
