// Shared fixture of the dataset tests: the database "Velantrisk" of the test folder in the
// default session, tables made and filled through a table cursor, and a dataset over a cursor
// that the test chooses (the dataset core alone, as a table or query component would use it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KESTRADataSet.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/cursor/TableCursor.h"
#include "engine/storage/DataTable.h"
#include "tests/engine/components/ComponentTestTools.h"
#include "tests/support/DeclaredField.h"

namespace engine::components::componenttest {

using engine::cursor::TTableCursor;
using engine::storage::TFieldDataType;
using engine::storage::TFieldSubType;
using engine::storage::TIndexDescriptor;
using engine::storage::TTableDefinition;

using testsupport::Index;

// Agencias: Cod (Integer, the primary key), Nome (String 40, required, described), Obs (memo),
// Cidade (String 30); the secondary index "PorNome" on Nome.
inline TTableDefinition AgenciasDefinition() {
    TTableDefinition definition;
    auto nome = testsupport::Field(2, "Nome", TFieldDataType::String, 40);
    nome.Required = 1;
    nome.Description.assign("Nome da ag\xEAncia");
    definition.Fields = {testsupport::Field(1, "Cod", TFieldDataType::Integer), nome,
                         testsupport::Field(3, "Obs", TFieldDataType::Blob, 0, TFieldSubType::Memo),
                         testsupport::Field(4, "Cidade", TFieldDataType::String, 30)};
    definition.Indexes = {Index("", {1}, true), Index("PorNome", {2})};
    return definition;
}

// A dataset over the cursor that Open makes: by default a shared cursor on the table named.
class TTestDataSet : public TKESTRADataSet {
  public:
    TTestDataSet(TKESTRADatabase& database, std::string table)
        : TKESTRADataSet(nullptr), database_(database), table_(std::move(table)) {
        SetName("Tabela" + table_);
    }
    ~TTestDataSet() override {
        Destroying();
        SetActive(false);
    }

    // Makes the cursor to show instead of the plain one (its owner is the dataset unless the
    // cursor is marked as a statement's result).
    std::function<std::unique_ptr<TTableCursor>()> MakeCursor;
    bool Exclusive = false;
    std::string IndexName;

    using TKESTRADataSet::CalcRecordLayout;
    using TKESTRADataSet::UpdateCursorPos;

  protected:
    TTableCursor* CreateHandle() override {
        if (MakeCursor) return MakeCursor().release();
        std::unique_ptr<TTableCursor> cursor =
            TTableCursor::Create(database_.EngineDirectory());
        cursor->SetTableName(table_);
        cursor->Modes().Exclusive = Exclusive;
        cursor->OpenCursor();
        if (!IndexName.empty()) cursor->SetIndexName(IndexName);
        return cursor.release();
    }

  private:
    TKESTRADatabase& database_;
    std::string table_;
};

class DataSetTest : public ComponentTest {
  protected:
    void SetUp() override {
        ComponentTest::SetUp();
        database = std::make_unique<TKESTRADatabase>(nullptr);
        database->SetDatabaseName("Velantrisk");
        database->SetDirectory(folder.Dir());
        database->Open();
    }
    void TearDown() override {
        database.reset();
        ComponentTest::TearDown();
    }

    // A closed cursor on the table.
    std::unique_ptr<TTableCursor> Cursor(std::string_view table) {
        std::unique_ptr<TTableCursor> cursor = TTableCursor::Create(database->EngineDirectory());
        cursor->SetTableName(table);
        return cursor;
    }
    void CreateTable(std::string_view table, TTableDefinition definition) {
        std::unique_ptr<TTableCursor> maker = Cursor(table);
        maker->Modes().Exclusive = true;
        ASSERT_EQ(maker->CreateTable(std::move(definition), {}), 0);
    }
    // Agencias with `count` records: Cod i, Nome "Agência <i>" (zero-padded to 6 digits),
    // Cidade "Cidade <i mod 7>", for i = 1 .. count. A large table has the smallest index pages
    // and its index on Nome built once after the records are in: the same fields, indexes and
    // records, made in a third of the time (the Debug build checks every index page an append
    // changes, entry by entry).
    void CreateAgencias(int count, bool large = false) {
        TTableDefinition definition = AgenciasDefinition();
        const TIndexDescriptor byName = definition.Indexes.back();
        if (large) {
            definition.Indexes.pop_back();
            definition.IndexPageSize = engine::storage::kMinIndexPageSize;
        }
        CreateTable("Agencias", std::move(definition));
        std::unique_ptr<TTableCursor> cursor = Cursor("Agencias");
        cursor->Modes().Exclusive = true;
        cursor->OpenCursor();
        std::vector<std::uint8_t> record(cursor->GetRecordSize());
        for (int i = 1; i <= count; ++i) {
            cursor->InitRecord(record.data());
            const std::int32_t cod = i;
            cursor->SetFieldValue(1, record.data(), reinterpret_cast<const std::uint8_t*>(&cod));
            const std::string nome = AgencyName(i);
            cursor->SetFieldValue(2, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(nome.c_str()));
            const std::string cidade = "Cidade " + std::to_string(i % 7);
            cursor->SetFieldValue(4, record.data(),
                                  reinterpret_cast<const std::uint8_t*>(cidade.c_str()));
            cursor->AppendRecord(record.data(), {.Reposition = false, .ComputeHash = true});
        }
        if (large) cursor->AddSecondaryIndex(byName, false);
        cursor->CloseCursor(false);
    }
    // The CP1252 name of agency i as stored, and as the dataset shows it (UTF-8).
    static std::string AgencyName(int i) {
        std::string digits = std::to_string(i);
        return "Ag\xEAncia " + std::string(6 - std::min<std::size_t>(6, digits.size()), '0') +
               digits;
    }
    static std::string ShownName(int i) {
        std::string digits = std::to_string(i);
        return "Agência " + std::string(6 - std::min<std::size_t>(6, digits.size()), '0') + digits;
    }

    std::unique_ptr<TTestDataSet> DataSet(std::string table = "Agencias") {
        return std::make_unique<TTestDataSet>(*database, std::move(table));
    }

    std::unique_ptr<TKESTRADatabase> database;
};

}  // namespace engine::components::componenttest
