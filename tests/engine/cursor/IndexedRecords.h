// Fixture of the navigation tests in index order: a table "Agencias" (Cod Integer, Nome String
// 20) on 1,024-byte index pages with three indexes: the primary index on Cod, "PorNome" (not
// unique, so equal names order by RecordID) and "PorCodDesc" (Cod descending). Records are
// appended and deleted by a writer cursor; an in-memory model gives the order of each index.
#pragma once

#include <algorithm>
#include <cstring>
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
        writer->Modes().NaturalOrder = true;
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

    // Appends a record through the writer.
    void Append(std::int32_t code, const std::string& name) {
        TDataCursor& c = *writer;
        std::vector<std::uint8_t> record(c.GetRecordSize());
        c.InitRecord(record.data());
        std::uint8_t value[4];
        StoreI32LE(value, code);
        c.SetFieldValue(1, record.data(), value);
        c.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(name.c_str()));
        c.AppendRecord(record.data(), {.ComputeHash = true});
        model[code] = {name, static_cast<std::uint32_t>(LoadI32LE(record.data() + 1)),
                       ++lastRecordId};
    }

    // Deletes the record through the writer, which finds it by its slot.
    void Delete(std::int32_t code) {
        TDataCursor& c = *writer;
        const auto slot = static_cast<std::int32_t>(model.at(code).Slot);
        std::uint8_t bookmark[4];
        std::memcpy(bookmark, &slot, sizeof bookmark);
        if (!c.SetToBookmark(bookmark)) throw std::runtime_error("record not found");
        std::vector<std::uint8_t> record(c.GetRecordSize());
        if (c.GetCurRecord(record.data()) != 0) throw std::runtime_error("no current record");
        c.DeleteRecord(record.data(), false);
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

    // The writer works in natural order (it finds records by slot).
    std::unique_ptr<TDataCursor> writer;
    std::vector<std::uint8_t> buffer;
    std::map<std::int32_t, TModelRecord> model;
    // RecordIDs are given in the order of the appends.
    std::int32_t lastRecordId = 0;
};

}  // namespace engine::cursor::cursortest
