// The table component's work on a whole table, on an open (exclusive or shared) and on a closed
// table: emptying, deleting, renaming, verifying and repairing with their events, optimising,
// altering, copying, index changes, and the transfers of delimited text and the stream format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/KESTRATable.h"
#include "platform/core/Streams.h"
#include "platform/core/StringList.h"
#include "tests/engine/components/TableTestTools.h"

namespace engine::components::componenttest {
namespace {

using platform::data::TFieldType;
using platform::data::TIndexOption;
using platform::data::TIndexOptions;

// Binary mode keeps the exported bytes unchanged, so the checks on the text test see exactly what
// ExportTable wrote.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when any line contains the part anywhere, so log lines that carry a prefix or extra detail
// still match; an empty list gives false.
bool HasLine(const std::vector<std::string>& lines, std::string_view part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != line.npos; });
}

class TableMaintenanceTest : public TableTest {
  protected:
    // Paths in the test's folder, the same folder the database directory and the `.dat` search
    // below use.
    std::filesystem::path File(const std::string& name) const {
        return std::filesystem::path(folder.Dir()) / name;
    }
    // Opens a fresh shared component, so the count is the table as stored and not through another
    // dataset's range or state; the table must not be held exclusively elsewhere at the time, or
    // this Open is refused.
    int Count(const std::string& name) {
        auto table = Table(name);
        table->Open();
        return table->RecordCount();
    }
};

// The three cases in turn: a shared open is refused and keeps its 5 records, an exclusive open
// empties, and a closed table empties without being opened.
TEST_F(TableMaintenanceTest, EmptyTableNeedsAnExclusiveOpenTableOrAClosedOne) {
    CreateCompanies(5);
    auto shared = Table("Empresas");
    shared->Open();
    EXPECT_EQ(EngineErrorOf([&] { shared->EmptyTable(); }), engine::storage::KESTRA_NEEDEXCLACCESS);
    EXPECT_EQ(shared->RecordCount(), 5);
    shared->Close();

    auto exclusive = Table("Empresas");
    exclusive->SetExclusive(true);
    exclusive->Open();
    // The cursor sits on a record before the emptying, so the Eof check shows the dataset was
    // moved off the records that went away.
    exclusive->First();
    exclusive->EmptyTable();
    EXPECT_EQ(exclusive->RecordCount(), 0);
    EXPECT_TRUE(exclusive->Eof());
    EXPECT_EQ(exclusive->DBFlags() & (1u << 3), 0u);  // the maintenance hold given back
    exclusive->Close();

    CreateAgencies(20, 3);
    auto closed = Table("Agencias");
    // Called on a component never opened; the zero flags afterwards show it kept no open or hold
    // on the table.
    closed->EmptyTable();
    EXPECT_EQ(closed->DBFlags(), 0u);
    EXPECT_EQ(Count("Agencias"), 0);
}

TEST_F(TableMaintenanceTest, DeleteAndRenameWorkOnAClosedTable) {
    CreateCompanies(3);
    auto table = Table("Empresas");
    table->Open();
    // Only the prefix is compared; the message goes on past it.
    const std::string open = "TableEmpresas: Não é possível realizar esta operação em um Dataset";
    EXPECT_EQ(ErrorOf([&] { table->DeleteTable(); }).substr(0, open.size()), open);
    EXPECT_EQ(ErrorOf([&] { table->RenameTable("Firmas"); }).substr(0, open.size()), open);
    table->Close();

    // Renamed while closed, the component takes the new name, so later calls on it act on
    // "Firmas".
    table->RenameTable("Firmas");
    EXPECT_EQ(table->TableName(), "Firmas");
    EXPECT_FALSE(Table("Empresas")->Exists());
    EXPECT_EQ(Count("Firmas"), 3);
    // A path is refused: a rename never moves the files out of the folder.
    EXPECT_NE(EngineErrorOf([&] { table->RenameTable("../Fora"); }), 0);

    table->DeleteTable();
    EXPECT_FALSE(table->Exists());
    // The files are already gone, so a second delete reports an engine error.
    EXPECT_NE(EngineErrorOf([&] { table->DeleteTable(); }), 0);
}

TEST_F(TableMaintenanceTest, VerifyAndRepairReportThroughTheirEvents) {
    CreateAgencies(300, 4);
    auto table = Table("Agencias");
    // Without events the engine is asked for no reports.
    EXPECT_TRUE(table->VerifyTable());

    std::vector<int> percents;
    std::vector<std::string> steps;
    std::vector<std::string> lines;
    // The sender check shows each report passes the component that was asked to verify.
    table->OnVerifyProgress = [&](TKESTRADataSet& sender, const std::string& step, int percent) {
        EXPECT_EQ(&sender, table.get());
        steps.push_back(step);
        percents.push_back(percent);
    };
    table->OnVerifyLog = [&](TKESTRADataSet&, const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(table->VerifyTable());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_FALSE(steps.front().empty());

    // A repair reports to its own events; with the index rebuilt the table is sound.
    int repairReports = 0;
    table->OnRepairProgress = [&](TKESTRADataSet&, const std::string&, int) { ++repairReports; };
    // Taken before the repair, so the size check after it shows the repair did not fire the verify
    // progress event.
    const std::size_t verifyReports = percents.size();
    // True here because the table is sound; the damaged table below gives false after its fix.
    EXPECT_TRUE(table->RepairTable(true));
    EXPECT_GT(repairReports, 0);
    EXPECT_EQ(percents.size(), verifyReports);
    EXPECT_TRUE(table->VerifyTable());
    EXPECT_EQ(Count("Agencias"), 300);

    // Only on a closed table, and not while another dataset has it open.
    auto other = Table("Agencias");
    other->Open();
    // The other dataset's open makes verify fail, and the zero flags show the failed call kept
    // nothing open.
    EXPECT_NE(EngineErrorOf([&] { table->VerifyTable(); }), 0);
    EXPECT_EQ(table->DBFlags(), 0u);
    table->Open();
    const std::string open = "TableAgencias: Não é possível realizar esta operação em um Dataset";
    EXPECT_EQ(ErrorOf([&] { table->RepairTable(false); }).substr(0, open.size()), open);
}

TEST_F(TableMaintenanceTest, ADamagedTableIsFoundAndRepaired) {
    CreateAgencies(40, 4);
    // The data header's next record ID (bytes 33 - 36) put below the IDs in use.
    {
        std::filesystem::path file;
        // Takes the `.dat` file in the folder, the data file whose header is overwritten.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Dir())) {
            if (entry.path().extension() == ".dat") file = entry.path();
        }
        // The block scope closes the stream, writing the bytes out, before the engine opens the
        // file.
        std::fstream data(file, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(data.is_open());
        data.seekp(33);
        const char zero[4] = {0, 0, 0, 0};
        data.write(zero, 4);
    }
    auto table = Table("Agencias");
    std::vector<std::string> lines;
    table->OnVerifyLog = [&](TKESTRADataSet&, const std::string& line) { lines.push_back(line); };
    table->OnRepairLog = [&](TKESTRADataSet&, const std::string& line) { lines.push_back(line); };
    EXPECT_FALSE(table->VerifyTable());
    EXPECT_TRUE(HasLine(lines, "Invalid next available record ID"));
    lines.clear();
    EXPECT_FALSE(table->RepairTable(true));  // something was wrong, and it was fixed
    EXPECT_TRUE(HasLine(lines, "error fixed"));
    EXPECT_TRUE(table->VerifyTable());
    EXPECT_EQ(Count("Agencias"), 40);
}

TEST_F(TableMaintenanceTest, IndexesAreAddedAndDroppedOnAnExclusiveTable) {
    CreateAgencies(60, 4);
    auto shared = Table("Agencias");
    shared->Open();
    // A shared open is not enough to add an index.
    EXPECT_NE(EngineErrorOf([&] { shared->AddIndex("iCidade", "Cidade", {}); }), 0);
    shared->Close();

    auto table = Table("Agencias");
    table->SetExclusive(true);
    table->Open();
    std::vector<int> percents;
    table->OnIndexProgress = [&](TKESTRADataSet&, int percent) { percents.push_back(percent); };
    // The last argument names "Pecas" as descending, which the walk below checks by expecting each
    // Pecas no greater than the one before.
    table->AddIndex("iPecas", "Pecas;CodAgencia", {}, "Pecas");
    EXPECT_FALSE(percents.empty());
    // Update rereads the definitions from the table, so the new index and its DescFields are seen.
    table->IndexDefs().Update();
    EXPECT_NE(table->IndexDefs().Find("iPecas"), nullptr);
    EXPECT_EQ(table->IndexDefs().Find("iPecas")->DescFields(), "Pecas");
    table->SetIndexName("iPecas");
    table->First();
    // Starts above any Pecas value, so the first record always passes the check.
    int previous = 1 << 30;
    int seen = 0;
    while (!table->Eof()) {
        const int pecas = table->FieldByName("Pecas")->AsInteger();
        EXPECT_LE(pecas, previous);
        previous = pecas;
        ++seen;
        table->Next();
    }
    EXPECT_EQ(seen, 60);
    table->SetIndexName("");
    table->DeleteIndex("iPecas");
    table->IndexDefs().Update();
    // Find on a name that is no longer there raises an error rather than giving null.
    EXPECT_EQ(ErrorOf([&] { table->IndexDefs().Find("iPecas"); }),
              "TableAgencias: Índice \"iPecas\" não encontrado");
    EXPECT_EQ(EngineErrorOf([&] { table->DeleteIndex("iPecas"); }),
              engine::storage::KESTRA_INVALIDINDEXNAME);
    table->Close();

    // On a closed table a temporary exclusive cursor does the work.
    table->SetExclusive(false);
    // Three indexes came with the table and iPecas was dropped, so adding iEstado gives the count
    // of 4 below.
    table->AddIndex("iEstado", "Estado", {});
    table->IndexDefs().Update();
    EXPECT_EQ(table->IndexDefs().Count(), 4);
}

TEST_F(TableMaintenanceTest, AlterOptimizeCopyAndUpgradeKeepTheRecords) {
    CreateAgencies(50, 5);
    auto table = Table("Agencias");
    // A field added by hand to the definitions read from the table; the others keep values.
    table->FieldDefs().Update();
    table->IndexDefs().Update();
    table->FieldDefs().Add("Premios", TFieldType::ftInteger);
    std::vector<int> alterPercents;
    table->OnAlterProgress = [&](TKESTRADataSet&, int percent) {
        alterPercents.push_back(percent);
    };
    table->AlterTable();
    EXPECT_FALSE(alterPercents.empty());
    table->Open();
    EXPECT_EQ(table->RecordCount(), 50);
    EXPECT_NE(table->FindField("Premios"), nullptr);
    EXPECT_TRUE(table->FindKey({platform::Variant(7)}));
    // rows is indexed from 0 and codes start at 1, so agency 7 is rows[6].
    EXPECT_EQ(table->FieldByName("Agencia")->AsString(), rows[6].agencia);
    EXPECT_TRUE(table->FieldByName("Premios")->IsNull());
    table->Close();

    // The returned 50 is the number of records the optimised table holds.
    EXPECT_EQ(table->OptimizeTable("iCodEmpresa"), 50);
    EXPECT_EQ(Count("Agencias"), 50);

    table->CopyTable({}, "Copia", true);
    EXPECT_EQ(Count("Copia"), 50);
    auto copy = Table("Copia");
    copy->IndexDefs().Update();
    // The copy carries the source's three indexes.
    EXPECT_EQ(copy->IndexDefs().Count(), 3);

    // A current table is left as it is, with a line in the log.
    std::vector<std::string> lines;
    table->OnUpgradeLog = [&](TKESTRADataSet&, const std::string& line) { lines.push_back(line); };
    table->UpgradeTable();
    // Exactly one line: the table is already current.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(Count("Agencias"), 50);
}

TEST_F(TableMaintenanceTest, TextIsExportedAndImportedByFieldList) {
    CreateCompanies(4);
    auto table = Table("Empresas");
    const std::filesystem::path file = File("empresas.txt");
    platform::TStringList names;
    names.Add("CodEmpresa");
    names.Add("Empresa");
    int percents = 0;
    table->OnExportProgress = [&](TKESTRADataSet&, int) { ++percents; };
    // Returns the 4 records written; with the field list, each line starts with CodEmpresa and
    // then Empresa, separated by ';'.
    EXPECT_EQ(table->ExportTable(file.string(), ';', false, &names), 4);
    EXPECT_GT(percents, 0);
    const std::string text = ReadFile(file);
    // Company 1's code comes first on the first line.
    EXPECT_EQ(text.substr(0, 2), "1;");
    EXPECT_NE(text.find("Empresa 1"), std::string::npos);

    // An unknown name fails before the file is made.
    platform::TStringList unknown;
    unknown.Add("Nada");
    EXPECT_EQ(
        EngineErrorOf([&] { table->ExportTable(File("nada.txt").string(), ';', false, &unknown); }),
        engine::storage::KESTRA_OUTOFRANGE);
    EXPECT_FALSE(std::filesystem::exists(File("nada.txt")));

    // Import into the open, emptied table: the column of a name the table lacks is skipped.
    table->SetExclusive(true);
    table->Open();
    table->EmptyTable();
    platform::TStringList columns;
    columns.Add("CodEmpresa");
    columns.Add("Ausente");
    // The file's second column holds company names; it is mapped to "Ausente", which the table
    // lacks, so it is dropped and Empresa stays null.
    EXPECT_EQ(table->ImportTable(file.string(), ';', false, &columns), 4);
    EXPECT_EQ(table->RecordCount(), 4);
    table->First();
    EXPECT_EQ(table->FieldByName("CodEmpresa")->AsInteger(), 1);
    EXPECT_TRUE(table->FieldByName("Empresa")->IsNull());
}

TEST_F(TableMaintenanceTest, StreamsCarryTheRecordsAndASaveReplacesTheStream) {
    CreateCompanies(6);
    auto table = Table("Empresas");
    table->Open();
    // The range 2..4 on the primary key leaves 3 companies, the count loaded below.
    table->SetRange({platform::Variant(2)}, {platform::Variant(4)});
    platform::TMemoryStream stream;
    // 5000 bytes already in the stream: a size under 5000 after the save shows the save replaced
    // them rather than appending.
    const std::string old(5000, 'x');
    stream.WriteBuffer(old.data(), static_cast<std::int64_t>(old.size()));
    table->SaveToStream(stream);
    EXPECT_LT(stream.Size(), 5000);
    EXPECT_EQ(table->FieldByName("CodEmpresa")->AsInteger(), 2);  // still on its record
    table->Close();

    // Same definition as Empresas, so the saved records load field for field.
    CreateTable("Copia", EmpresasDefinition());
    auto copy = Table("Copia");
    int percents = 0;
    copy->OnLoadFromStreamProgress = [&](TKESTRADataSet&, int) { ++percents; };
    copy->Open();
    copy->LoadFromStream(stream);
    EXPECT_EQ(copy->RecordCount(), 3);
    EXPECT_GT(percents, 0);
    copy->First();
    EXPECT_EQ(copy->FieldByName("Empresa")->AsString(), "Empresa 2");
    copy->Close();
    // On a closed table too.
    copy->EmptyTable();
    copy->LoadFromStream(stream);
    EXPECT_EQ(Count("Copia"), 3);
}

}  // namespace
}  // namespace engine::components::componenttest
