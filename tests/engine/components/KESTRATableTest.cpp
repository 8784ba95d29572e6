// The table component over the companies and agencies tables: opening by DatabaseName and
// TableName (exclusive, read-only, missing), the database held while open, the active index by
// name or fields, key searches with whole and partial keys, ranges, master-detail, Exists, and
// CopyOnAppend.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/EngineError.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRASession.h"
#include "platform/data/DataSource.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/TableTestTools.h"

namespace engine::components {
namespace {

using componenttest::ErrorOf;
using componenttest::EngineErrorOf;
using componenttest::TableTest;
using engine::storage::TTableDefinition;
using platform::Variant;
using platform::data::TDataSetState;

TEST_F(TableTest, TablesOpenByDatabaseAndTableName) {
    CreateAgencies(20, 4);
    auto table = Table("Agencias.dat");
    table->Open();
    EXPECT_EQ(table->RecordCount(), 20);
    ASSERT_NE(table->Database(), nullptr);
    EXPECT_EQ(table->Database(), database.get());
    EXPECT_TRUE(table->DBFlag(TDBFlag::dbOpen));
    EXPECT_EQ(table->EngineVersion(), "4.24 Build 1");

    struct Case {
        const char* name;
        std::function<void()> action;
        std::string error;
    };
    auto other = Table("Agencias");
    const Case cases[] = {
        {"TableName while open", [&] { table->SetTableName("Empresas"); },
         "TableAgencias.dat: Não é possível realizar esta operação em um Dataset"},
        {"Exclusive while open", [&] { table->SetExclusive(true); },
         "TableAgencias.dat: Não é possível realizar esta operação em um Dataset"},
        {"DatabaseName while open", [&] { table->SetDatabaseName("Outro"); },
         "TableAgencias.dat: Não é possível realizar esta operação em um Dataset"},
        {"an empty table name",
         [&] {
             other->SetTableName("");
             other->Open();
         },
         "TableAgencias: Missing table name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ErrorOf(c.action), c.error);
    }
    EXPECT_FALSE(other->Active());
    EXPECT_EQ(other->Database(), nullptr);

    // A missing table: the engine's error, the table closed and the database given back.
    other->SetTableName("Ausente");
    EXPECT_EQ(EngineErrorOf([&] { other->Open(); }), engine::storage::KESTRA_OSENOENT);
    EXPECT_FALSE(other->Active());
    EXPECT_EQ(other->DBFlags(), 0);

    table->Close();
    EXPECT_EQ(table->Database(), nullptr);
    EXPECT_EQ(table->DBFlags(), 0);
    EXPECT_TRUE(database->Connected());
}

TEST_F(TableTest, AFolderInTheTableNameBecomesTheDatabase) {
    CreateAgencies(3, 1);
    auto table = std::make_unique<TKESTRATable>(nullptr);
    table->SetTableName(folder.Dir() + "\\Agencias.dat");
    EXPECT_EQ(table->DatabaseName(), folder.Dir() + "/");
    EXPECT_EQ(table->TableName(), "Agencias.dat");
    table->Open();
    EXPECT_EQ(table->RecordCount(), 3);
    // The session made a temporary database for the folder.
    ASSERT_NE(table->Database(), nullptr);
    EXPECT_TRUE(table->Database()->Temporary());
    EXPECT_EQ(table->Database()->OpenCount(), 1);
    table->Close();
    auto slashes = std::make_unique<TKESTRATable>(nullptr);
    slashes->SetDatabaseName("dados\\2022");
    EXPECT_EQ(slashes->DatabaseName(), "dados/2022");
}

TEST_F(TableTest, TwoTablesHoldTheDatabaseOnceAndCloseDataSetsClosesThem) {
    CreateCompanies(3);
    CreateAgencies(6, 3);
    auto companies = Table("Empresas");
    auto agencies = Table("Agencias");
    database->SetKeepConnection(false);
    companies->Open();
    agencies->Open();
    EXPECT_EQ(database->OpenCount(), 2);
    EXPECT_EQ(database->DataSetCount(), 2);
    database->CloseDataSets();
    EXPECT_FALSE(companies->Active());
    EXPECT_FALSE(agencies->Active());
    EXPECT_EQ(database->DataSetCount(), 0);
    // The last hold given back while the database closed its datasets left it connected.
    EXPECT_TRUE(database->Connected());
    companies->Open();
    agencies->Open();
    // Disconnecting the database closes both; without KeepConnection the last close of a
    // table afterwards changes nothing more.
    database->Close();
    EXPECT_FALSE(companies->Active());
    EXPECT_FALSE(database->Connected());
    agencies->Open();
    EXPECT_TRUE(database->Connected());
    agencies->Close();
    EXPECT_FALSE(database->Connected());
}

TEST_F(TableTest, ExclusiveAndReadOnlyOpenings) {
    CreateAgencies(5, 2);
    auto exclusive = Table("Agencias");
    exclusive->SetExclusive(true);
    exclusive->Open();
    auto shared = Table("Agencias");
    EXPECT_EQ(EngineErrorOf([&] { shared->Open(); }), engine::storage::KESTRA_OSEACCES);
    EXPECT_FALSE(shared->Active());
    exclusive->Close();
    shared->SetReadOnly(true);
    shared->Open();
    EXPECT_FALSE(shared->CanModify());
    EXPECT_EQ(ErrorOf([&] { shared->Edit(); }),
              "TableAgencias: Não é possível modificar um dataset somente leitura");
    EXPECT_EQ(ErrorOf([&] { shared->Append(); }),
              "TableAgencias: Não é possível modificar um dataset somente leitura");
    // An exclusive table can be opened again once the shared one is closed.
    shared->Close();
    exclusive->Open();
    EXPECT_TRUE(exclusive->Active());
}

TEST_F(TableTest, IndexesSwitchByNameOrFieldsAndKeepTheRecord) {
    CreateAgencies(12, 3);
    auto table = Table("Agencias");
    table->Open();
    EXPECT_EQ(Codes(*table, "CodAgencia"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    // The definitions as the table gives them.
    platform::data::TIndexDefs& defs = table->IndexDefs();
    defs.Update();
    ASSERT_EQ(defs.Count(), 3);
    EXPECT_EQ(defs.Items(0)->Name(), "");
    EXPECT_EQ(defs.Items(0)->Fields(), "CodAgencia");
    EXPECT_TRUE(defs.Items(0)->Options().Contains(platform::data::TIndexOption::ixPrimary));
    EXPECT_TRUE(defs.Items(0)->Options().Contains(platform::data::TIndexOption::ixUnique));
    EXPECT_EQ(defs.Items(1)->Name(), "iCodEmpresa");
    EXPECT_EQ(defs.Items(1)->Fields(), "CodEmpresa;Agencia");
    EXPECT_EQ(defs.Items(2)->Fields(), "Agencia");
    EXPECT_TRUE(defs.Items(2)->Options().Contains(platform::data::TIndexOption::ixCaseInsensitive));

    table->First();
    table->MoveBy(4);
    ASSERT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 5);
    table->SetIndexFieldNames("CodEmpresa");
    EXPECT_EQ(table->IndexFieldNames(), "CodEmpresa");
    EXPECT_EQ(table->IndexName(), "");
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 5);
    table->First();
    // Names in byte order within a company: "Agencia ..." before "agencia ...".
    EXPECT_EQ(Codes(*table, "CodAgencia"), (std::vector<int>{1, 7, 10, 4, 2, 5, 11, 8, 3, 6, 9, 12}));

    // A list no index starts with, and an unknown name: the index in force stays.
    EXPECT_EQ(ErrorOf([&] { table->SetIndexFieldNames("Agencia;CodEmpresa"); }),
              "TableAgencias: Nenhum índice para os campos \"Agencia;CodEmpresa\"");
    EXPECT_EQ(EngineErrorOf([&] { table->SetIndexName("iNenhum"); }),
              engine::storage::KESTRA_INVALIDINDEXNAME);
    table->First();
    EXPECT_EQ(Codes(*table, "CodAgencia").front(), 1);
    table->Last();
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 12);

    table->SetIndexName("IAGENCIA");
    table->First();
    EXPECT_EQ(table->FieldByName("Agencia")->AsString(), "Agencia 00001");
    EXPECT_EQ(table->IndexFieldNames(), "");
    // The same name again changes nothing, the record stays.
    table->MoveBy(2);
    table->SetIndexName("IAGENCIA");
    EXPECT_EQ(table->RecNo(), 3);
    table->SetIndexName("");
    table->First();
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 1);

    // Set while closed, the index applies at the next opening; a bad list fails it.
    table->Close();
    table->SetIndexFieldNames("Agencia");
    table->Open();
    EXPECT_EQ(table->IndexFieldNames(), "Agencia");
    table->Close();
    table->SetIndexFieldNames("Cidade");
    EXPECT_EQ(ErrorOf([&] { table->Open(); }),
              "TableAgencias: Nenhum índice para os campos \"Cidade\"");
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->DBFlags(), 0);
}

TEST_F(TableTest, KeysFindWholeAndPartialKeys) {
    CreateAgencies(30, 5);
    auto table = Table("Agencias");
    int afterScroll = 0;
    table->AfterScroll = [&](platform::data::TDataSet&) { ++afterScroll; };
    table->Open();
    table->MoveBy(2);

    // The primary key.
    ASSERT_TRUE(table->FindKey({Variant(17)}));
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 17);
    // A key that does not exist: false, the record stays, no after-scroll.
    afterScroll = 0;
    EXPECT_FALSE(table->FindKey({Variant(99)}));
    EXPECT_EQ(afterScroll, 0);
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 17);

    // One value on an index of two fields: the first record of that company in index order.
    table->SetIndexName("iCodEmpresa");
    ASSERT_TRUE(table->FindKey({Variant(3)}));
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 3);
    table->Next();
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 13);
    ASSERT_TRUE(table->FindKey({Variant(4), Variant("agencia 00024")}));
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 24);

    // The same through SetKey and the fields, with the key field count.
    table->SetKey();
    EXPECT_EQ(table->State(), TDataSetState::dsSetKey);
    table->FieldByName("CodEmpresa")->SetAsInteger(5);
    EXPECT_EQ(ErrorOf([&] { table->FieldByName("Cidade")->SetAsString("Recife"); }),
              "TableAgencias: Field 'Cidade' is not in the current index");
    table->SetKeyFieldCount(1);
    ASSERT_TRUE(table->GotoKey());
    EXPECT_EQ(table->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 5);
    // Without the count every key field takes part: the NULL name matches nothing.
    table->SetKey();
    table->FieldByName("CodEmpresa")->SetAsInteger(5);
    table->Post();
    EXPECT_FALSE(table->GotoKey());
    // EditKey keeps the key; Cancel gives the edited key back.
    table->EditKey();
    EXPECT_EQ(table->FieldByName("CodEmpresa")->AsInteger(), 5);
    table->FieldByName("CodEmpresa")->SetAsInteger(1);
    table->Cancel();
    table->EditKey();
    EXPECT_EQ(table->FieldByName("CodEmpresa")->AsInteger(), 5);
    table->Cancel();

    // FindNearest: the first key not below the values, the last record past the end.
    table->SetIndexName("iAgencia");
    table->FindNearest({Variant("AGENCIA 00015x")});
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 16);
    table->FindNearest({Variant("zzz")});
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 30);

    // The default primary index (RecordID) has no field a key can be given for.
    TTableDefinition withoutKey = componenttest::AgenciasDefinition();
    withoutKey.Indexes.clear();
    CreateTable("Semchave", withoutKey);
    auto bare = Table("Semchave");
    bare->Open();
    EXPECT_EQ(ErrorOf([&] { bare->FindKey({Variant(1)}); }),
              "TableSemchave: Cannot access index field 'RecordID'");
}

TEST_F(TableTest, RangesLimitTheViewAndApplyOnlyWhenTheyChange) {
    CreateAgencies(40, 8);
    auto table = Table("Agencias");
    table->SetIndexFieldNames("CodEmpresa");
    table->Open();
    table->SetRange({Variant(2)}, {Variant(3)});
    EXPECT_EQ(table->RecordCount(), 10);
    std::vector<int> codes = Codes(*table, "CodAgencia");
    EXPECT_EQ(codes, (std::vector<int>{2, 10, 18, 26, 34, 3, 11, 19, 27, 35}));

    // The same range again changes nothing: no move to the first record.
    table->First();
    table->MoveBy(3);
    table->SetRange({Variant(2)}, {Variant(3)});
    EXPECT_EQ(table->FieldByName("CodAgencia")->AsInteger(), 26);

    // Start and end set through the fields; an open end.
    table->SetRangeStart();
    table->FieldByName("CodEmpresa")->SetAsInteger(7);
    table->SetRangeEnd();
    table->ApplyRange();
    EXPECT_EQ(table->RecordCount(), 10);
    EXPECT_EQ(table->FieldByName("CodEmpresa")->AsInteger(), 7);

    table->CancelRange();
    EXPECT_EQ(table->RecordCount(), 40);
    EXPECT_EQ(table->FieldByName("CodEmpresa")->AsInteger(), 7);
}

TEST_F(TableTest, ADetailFollowsItsMaster) {
    CreateCompanies(4);
    CreateAgencies(9, 3);  // company 4 has no agencies
    auto companies = Table("Empresas");
    auto agencies = Table("Agencias");
    platform::data::TDataSource source(nullptr);
    source.SetDataSet(companies.get());
    agencies->SetMasterSource(&source);
    agencies->SetMasterFields("CodEmpresa");
    agencies->SetIndexFieldNames("CodEmpresa");
    companies->Open();
    agencies->Open();
    EXPECT_EQ(Codes(*agencies, "CodAgencia"), (std::vector<int>{1, 7, 4}));
    companies->Next();
    EXPECT_EQ(Codes(*agencies, "CodAgencia"), (std::vector<int>{2, 5, 8}));
    companies->Last();
    EXPECT_TRUE(agencies->IsEmpty());

    // A new detail record takes the master's key.
    agencies->Append();
    EXPECT_EQ(agencies->FieldByName("CodEmpresa")->AsInteger(), 4);
    agencies->FieldByName("CodAgencia")->SetAsInteger(50);
    agencies->FieldByName("Agencia")->SetAsString("Nova");
    agencies->Post();
    EXPECT_EQ(agencies->RecordCount(), 1);
    companies->First();
    EXPECT_EQ(agencies->RecordCount(), 3);

    // A link back to itself is refused; closing the master lifts the range.
    platform::data::TDataSource own(nullptr);
    own.SetDataSet(agencies.get());
    EXPECT_EQ(ErrorOf([&] { agencies->SetMasterSource(&own); }),
              "TableAgencias: Circular data links are not allowed");
    companies->Close();
    EXPECT_EQ(agencies->RecordCount(), 10);
    agencies->SetMasterSource(nullptr);
}

TEST_F(TableTest, ExistsLooksForTheTableFile) {
    CreateCompanies(1);
    auto table = Table("Empresas");
    EXPECT_TRUE(table->Exists());
    table->Open();
    EXPECT_TRUE(table->Exists());
    table->Close();
    auto missing = Table("Nenhuma");
    EXPECT_FALSE(missing->Exists());
    EXPECT_FALSE(Table("")->Exists());
    // A disconnected database is connected for the test and stays connected.
    database->Close();
    EXPECT_TRUE(table->Exists());
    EXPECT_TRUE(database->Connected());
    std::filesystem::remove(folder.File("Empresas.dat"));
    EXPECT_FALSE(table->Exists());
}

TEST_F(TableTest, CopyOnAppendCopiesTheRecordAndItsMemo) {
    CreateAgencies(3, 1);
    auto table = Table("Agencias");
    table->Open();
    table->Edit();
    table->FieldByName("Obs")->SetAsString("Observação da primeira");
    table->Post();
    table->SetCopyOnAppend(true);
    // Cancelled copies leave the source as it was and keep no BLOB open.
    for (int i = 0; i < 200; ++i) {
        table->First();
        table->Append();
        ASSERT_EQ(table->FieldByName("Agencia")->AsString(), "Agencia 00001") << i;
        EXPECT_EQ(table->FieldByName("Obs")->AsString(), "Observação da primeira");
        table->Cancel();
    }
    table->First();
    EXPECT_EQ(table->FieldByName("Obs")->AsString(), "Observação da primeira");
    EXPECT_EQ(table->RecordCount(), 3);

    // A posted copy: the new key, the copied memo stored with its own value.
    table->Append();
    table->FieldByName("CodAgencia")->SetAsInteger(10);
    table->Post();
    EXPECT_EQ(table->FieldByName("Obs")->AsString(), "Observação da primeira");
    EXPECT_EQ(table->FieldByName("Cidade")->AsString(), "Campinas");
    table->Edit();
    table->FieldByName("Obs")->SetAsString("Outra");
    table->Post();
    table->First();
    EXPECT_EQ(table->FieldByName("Obs")->AsString(), "Observação da primeira");
    EXPECT_EQ(table->RecordCount(), 4);
}

// The view settings that the table operations put aside and give back.
class TViewTable : public TKESTRATable {
  public:
    using TKESTRATable::TKESTRATable;
    using TKESTRATable::RestoreViewSettings;
    using TKESTRATable::SaveViewSettings;
};

TEST_F(TableTest, ViewSettingsArePutAsideAndGivenBack) {
    CreateAgencies(40, 8);
    TViewTable table(nullptr);
    table.SetDatabaseName("Velantrisk");
    table.SetTableName("Agencias");
    table.SetIndexFieldNames("CodEmpresa");
    table.Open();
    table.SetRange({Variant(2)}, {Variant(3)});
    table.SetFilterText("Pecas < 50");
    table.SetFiltered(true);
    const std::vector<int> shown = Codes(table, "CodAgencia");
    ASSERT_FALSE(shown.empty());
    ASSERT_LT(shown.size(), 10u);

    table.SaveViewSettings();
    EXPECT_FALSE(table.Filtered());
    EXPECT_EQ(table.Filter(), "");
    table.RestoreViewSettings();
    EXPECT_TRUE(table.Filtered());
    EXPECT_EQ(table.Filter(), "Pecas < 50");
    table.First();
    EXPECT_EQ(Codes(table, "CodAgencia"), shown);
    // The filter given back is the dataset's again: taking it off shows the whole range.
    table.SetFiltered(false);
    EXPECT_EQ(table.RecordCount(), 10);
}

}  // namespace
}  // namespace engine::components
