// The table component's field and index definitions, the engine descriptors made from them,
// tables created from definitions, and the definitions read back from a table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/KESTRADefs.h"
#include "engine/components/KESTRATable.h"
#include "platform/data/Fields.h"
#include "tests/engine/components/TableTestTools.h"

namespace engine::components::componenttest {
namespace {

using platform::data::TFieldCharCase;
using platform::data::TFieldType;
using platform::data::TIndexOption;
using platform::data::TIndexOptions;

// Builds an option set from a braced list; an empty list gives an empty set.
TIndexOptions Options(std::initializer_list<TIndexOption> list) {
    TIndexOptions options;
    for (TIndexOption option : list) options.Include(option);
    return options;
}

// A short string at an offset of a packed descriptor: its length byte, then its characters.
void PutText(std::array<std::uint8_t, engine::storage::kDescriptorSize>& bytes, std::size_t at,
             std::string_view text) {
    // The caller keeps at + 1 + text.size() inside the array. The length is cast to one byte.
    bytes[at] = static_cast<std::uint8_t>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[at + 1 + i] = static_cast<std::uint8_t>(text[i]);
    }
}

class TableDefsTest : public TableTest {};

// Adds field definitions one by one. Valid ones get the expected size and FieldNo 0; refused ones
// raise the given message and leave the count unchanged.
TEST_F(TableDefsTest, FieldDefinitionsAreCheckedAsTheyAreAdded) {
    auto table = Table("Novas");
    TKESTRAFieldDefs& defs = table->FieldDefs();
    struct Case {
        const char* name;
        TFieldType type;
        int size;
        int expectedSize;  // -1: refused with the message
        std::string message;
    };
    // Sizes are checked per type. Integer takes only 0. String takes 30 but not 513. BCD takes 2
    // but not 33. An empty name and a name that differs only in case from "Nome" are refused.
    const std::vector<Case> cases = {
        {"Nome", TFieldType::ftString, 30, 30, {}},
        {"Cod", TFieldType::ftInteger, 0, 0, {}},
        {"Valor", TFieldType::ftBCD, 2, 2, {}},
        {"Quantia", TFieldType::ftInteger, 4, -1, "Tamanho de campo inválido"},
        {"Longo", TFieldType::ftString, 513, -1, "Tamanho de campo inválido"},
        {"Casas", TFieldType::ftBCD, 33, -1, "Tamanho de campo inválido"},
        {"", TFieldType::ftInteger, 0, -1, "TableNovas: Nome do campo ausente"},
        {"NOME", TFieldType::ftString, 10, -1, "Um componente chamado NOME já existe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = defs.Count();
        // ErrorOf gives "" when Add raises nothing, which is how a valid case is told apart.
        const std::string message = ErrorOf([&] { defs.Add(c.name, c.type, c.size); });
        if (c.expectedSize < 0) {
            EXPECT_EQ(message, c.message);
            EXPECT_EQ(defs.Count(), before);  // nothing left behind
            continue;
        }
        EXPECT_EQ(message, "");
        ASSERT_EQ(defs.Count(), before + 1);
        EXPECT_EQ(defs.Items(before)->Size(), c.expectedSize);
        // FieldNo stays 0 until something assigns it; the descriptor test does so by hand.
        EXPECT_EQ(defs.Items(before)->FieldNo(), 0);
    }
    // Setting the type gives its default size.
    TKESTRAFieldDef* guid = defs.Add("Chave", TFieldType::ftString, 10);
    // Changing the type to ftGuid replaces the size of 10 with 38.
    guid->SetDataType(TFieldType::ftGuid);
    EXPECT_EQ(guid->Size(), 38);
    // Find ignores case and returns the name as it was defined.
    EXPECT_EQ(defs.Find("cod")->Name(), "Cod");
    EXPECT_EQ(ErrorOf([&] { defs.Find("Nada"); }), "TableNovas: Campo \"Nada\" não encontrado");
    // A change made by hand makes the component keep its definitions.
    EXPECT_TRUE(table->StoreDefs());
}

TEST_F(TableDefsTest, IndexDefinitionsFollowTheirRules) {
    auto table = Table("Novas");
    TKESTRAIndexDefs& defs = table->IndexDefs();
    defs.SetUpdated(true);  // no table behind them
    // The primary index has an empty name, shown as "<Primary>". A second empty name is a
    // duplicate.
    TKESTRAIndexDef* primary =
        defs.Add("", "Cod", Options({TIndexOption::ixPrimary, TIndexOption::ixUnique}));
    EXPECT_EQ(primary->DisplayName(), "<Primary>");
    EXPECT_EQ(ErrorOf([&] { defs.Add("", "Nome", {}); }),
              "TableNovas: Nome de índice duplicado \"\"");
    defs.Add("iNome", "Nome", {});
    // Index names clash without regard to case. After the two refusals only two definitions
    // remain.
    EXPECT_EQ(ErrorOf([&] { defs.Add("INOME", "Cod", {}); }),
              "TableNovas: Nome de índice duplicado \"INOME\"");
    EXPECT_EQ(defs.Count(), 2);

    // Descending without a list: every field descending; a list turns the option on.
    TKESTRAIndexDef* down = defs.Add("iDesc", "Cod;Nome", Options({TIndexOption::ixDescending}));
    EXPECT_EQ(down->DescFields(), "Cod;Nome");
    // The fourth argument is the descending list; giving it switches ixDescending on even with
    // empty options.
    TKESTRAIndexDef* partly = defs.Add("iParte", "Cod;Nome", {}, "Nome");
    EXPECT_TRUE(partly->Options().Contains(TIndexOption::ixDescending));
    EXPECT_EQ(partly->DescFields(), "Nome");
    // An expression index shows no field list; giving one ends the expression.
    partly->SetOptions(Options({TIndexOption::ixExpression}));
    EXPECT_EQ(partly->Fields(), "");
    partly->SetFields("Nome");
    EXPECT_FALSE(partly->Options().Contains(TIndexOption::ixExpression));
    EXPECT_EQ(partly->Fields(), "Nome");

    EXPECT_EQ(defs.Find("INOME")->Fields(), "Nome");
    EXPECT_EQ(ErrorOf([&] { defs.Find("iNada"); }), "TableNovas: Índice \"iNada\" não encontrado");
}

TEST_F(TableDefsTest, FindIndexForFieldsPrefersTheExactListAndSkipsDescendingIndexes) {
    struct Case {
        std::vector<std::pair<std::string, TIndexOptions>> indexes;  // field lists
        std::string fields;
        bool caseInsensitive;
        // The expected position of the chosen index in the list, or -1 for none.
        int expected;  // position, -1 none
    };
    const TIndexOptions none;
    const TIndexOptions down = Options({TIndexOption::ixDescending});
    const TIndexOptions noCase = Options({TIndexOption::ixCaseInsensitive});
    // In order: an exact list (1) wins over a longer one. A longer list whose first field matches
    // (0) is used when alone. "CodEmp" is not a whole field, so nothing matches. A descending
    // index is skipped. The name is matched without case (1). A case-insensitive search takes only
    // the ixCaseInsensitive index (1). Without such an index it finds none.
    const std::vector<Case> cases = {
        {{{"CodEmpresa;Empresa", none}, {"CodEmpresa", none}}, "CodEmpresa", false, 1},
        {{{"CodEmpresa;Empresa", none}}, "CodEmpresa", false, 0},
        {{{"CodEmpresa;Empresa", none}, {"CodEmpresa", none}}, "CodEmp", false, -1},
        {{{"CodEmpresa", down}}, "CodEmpresa", false, -1},
        {{{"CodEmpresa", down}, {"CodEmpresa;Empresa", none}}, "codempresa", false, 1},
        {{{"Empresa", none}, {"Empresa", noCase}}, "Empresa", true, 1},
        {{{"Empresa", none}}, "Empresa", true, -1},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        // Each case gets a fresh component, so indexes from earlier cases do not take part.
        auto table = Table("Novas");
        TKESTRAIndexDefs& defs = table->IndexDefs();
        for (std::size_t i = 0; i < cases[k].indexes.size(); ++i) {
            defs.Add("i" + std::to_string(i), cases[k].indexes[i].first,
                     cases[k].indexes[i].second);
        }
        defs.SetUpdated(true);  // no table behind them
        TKESTRAIndexDef* found = defs.FindIndexForFields(cases[k].fields, cases[k].caseInsensitive);
        EXPECT_EQ(found == nullptr ? -1 : found->Index(), cases[k].expected);
        // GetIndexForFields raises the not-found message where FindIndexForFields gives null; this
        // is checked only for the case-sensitive misses.
        if (cases[k].expected < 0 && !cases[k].caseInsensitive) {
            EXPECT_EQ(ErrorOf([&] { defs.GetIndexForFields(cases[k].fields); }),
                      "TableNovas: Nenhum índice para os campos \"" + cases[k].fields + "\"");
        }
    }
}

// Builds the packed engine descriptors for a field and an index and compares them with arrays
// filled byte by byte. Also checks sizes forced by type and the 128-field limit.
TEST_F(TableDefsTest, DescriptorsHoldTheDefinitionsByteForByte) {
    auto table = Table("Novas");
    TKESTRAFieldDefs& fields = table->FieldDefs();
    fields.Add("Cod", TFieldType::ftInteger, 0, true);
    // The arguments are required, default "B", minimum "A", maximum "Z", description, character
    // case and compression. The read-back test below confirms which text is which.
    TKESTRAFieldDef* nome = fields.Add("Nome", TFieldType::ftString, 30, true, "B", "A", "Z",
                                       "Nome da agência", TFieldCharCase::fcUpperCase, 0);
    TKESTRAFieldDef* valor = fields.Add("Valor", TFieldType::ftBCD, 2);
    TKESTRAFieldDef* chave = fields.Add("Chave", TFieldType::ftGuid);
    TKESTRAFieldDef* obs =
        fields.Add("Obs", TFieldType::ftMemo, 0, false, {}, {}, {}, {}, TFieldCharCase{}, 5);
    // Add leaves FieldNo at 0, so numbers 1 to 5 are set by hand. Nome becomes 2, the value
    // expected in byte 0.
    for (int i = 0; i < fields.Count(); ++i) fields.Items(i)->SetFieldNo(i + 1);

    // Every byte not set here must be zero. The texts sit at fixed offsets: name at 2, description
    // at 63, minimum at 176, maximum at 277, default at 378.
    std::array<std::uint8_t, engine::storage::kDescriptorSize> expected{};
    expected[0] = 2;
    PutText(expected, 2, "Nome");
    PutText(expected, 63, "Nome da ag\xEAncia");
    const TEngineFieldType string = FieldTypeToEngine(TFieldType::ftString);
    expected[164] = string.DataType;
    expected[165] = string.SubType;
    expected[166] = 30;
    expected[174] = 1;
    expected[175] = 2;
    PutText(expected, 176, "A");
    PutText(expected, 277, "Z");
    PutText(expected, 378, "B");
    EXPECT_EQ(BuildFieldDescriptor(*nome).Packed(), expected);

    // For BCD the given size of 2 ends up in Decimals, and Size is 0.
    const auto bcd = BuildFieldDescriptor(*valor);
    EXPECT_EQ(bcd.Size, 0);
    EXPECT_EQ(bcd.Decimals, 2);
    // A GUID descriptor keeps size 38 whatever size the definition was given.
    chave->SetSize(12);
    EXPECT_EQ(BuildFieldDescriptor(*chave).Size, 38);
    // Compression 5 from the Obs definition appears in byte 479.
    EXPECT_EQ(BuildFieldDescriptor(*obs).Packed()[479], 5);

    TKESTRAIndexDefs& indexes = table->IndexDefs();
    indexes.SetUpdated(true);
    TKESTRAIndexDef* index =
        indexes.Add("iNome", "Nome;Cod;RecordID",
                    Options({TIndexOption::ixCaseInsensitive, TIndexOption::ixUnique}), "Cod",
                    engine::storage::icTrailingByte);
    std::array<std::uint8_t, engine::storage::kDescriptorSize> key{};
    // The index name starts the descriptor. From byte 259 the field numbers follow two bytes
    // apart: Nome 2, Cod 1, then 0xFF 0xFF for RecordID, which is not one of the defined fields.
    PutText(key, 0, "iNome");
    key[126] = 1;  // DescFields turned ixDescending on
    key[127] = 1;
    key[128] = 1;
    key[129] = 2;
    key[130] = 3;
    key[132] = 1;  // Cod descending
    key[259] = 2;  // Nome
    key[261] = 1;  // Cod
    key[263] = 0xFF;
    key[264] = 0xFF;  // RecordID
    EXPECT_EQ(BuildIndexDescriptor(fields, index->Name(), index->Fields(), index->DescFields(),
                                   index->Options(), index->Compression())
                  .Packed(),
              key);
    // An unknown field in the list raises the same not-found message as FieldDefs().Find.
    EXPECT_EQ(ErrorOf([&] { BuildIndexDescriptor(fields, "iX", "Nada", {}, {}, {}); }),
              "TableNovas: Campo \"Nada\" não encontrado");
    // An index of more than 128 fields keeps the first 128.
    std::string many = "Cod";
    // One "Cod" plus 140 more makes 141 fields, of which the descriptor keeps 128.
    for (int i = 0; i < 140; ++i) many += ";Cod";
    EXPECT_EQ(BuildIndexDescriptor(fields, "iMuitos", many, {}, {}, {}).FieldCount, 128);
}

// Creates a table from definitions where the primary index is second, missing or doubled. Checks
// the index list the table reports afterwards.
TEST_F(TableDefsTest, CreateTableMovesThePrimaryIndexFirst) {
    struct Case {
        const char* title;
        std::vector<std::pair<std::string, TIndexOptions>> indexes;
        std::string error;
        std::vector<std::string> namesAfter;  // IndexDefs of the created table
        bool recordIdPrimary;
    };
    const TIndexOptions primary = Options({TIndexOption::ixPrimary, TIndexOption::ixUnique});
    // A primary in second place is moved first. With no primary, a primary index on RecordID is
    // added ahead of the others. A second primary is refused and no table is made.
    const std::vector<Case> cases = {
        {"primary in second place",
         {{"iCodEmpresa", {}}, {"", primary}},
         {},
         {"", "iCodEmpresa"},
         false},
        {"no primary",
         {{"iCodEmpresa", {}}, {"iEmpresa", {}}},
         {},
         {"", "iCodEmpresa", "iEmpresa"},
         true},
        {"two primaries",
         {{"iCodEmpresa", {}}, {"", primary}, {"Outro", primary}},
         "TableEmpresas: Only one primary index allowed per table",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto table = Table("Empresas");
        table->FieldDefs().Add("CodEmpresa", TFieldType::ftInteger, 0, true);
        table->FieldDefs().Add("Empresa", TFieldType::ftString, 40);
        TKESTRAIndexDefs& defs = table->IndexDefs();
        defs.SetUpdated(true);
        // Only iEmpresa is on Empresa; every other index, primary included, is on CodEmpresa.
        for (const auto& [name, options] : c.indexes) {
            defs.Add(name, name == "iEmpresa" ? "Empresa" : "CodEmpresa", options);
        }
        EXPECT_EQ(ErrorOf([&] { table->CreateTable(); }), c.error);
        if (!c.error.empty()) {
            EXPECT_FALSE(table->Exists());
            // The first primary was moved before the second was refused.
            EXPECT_TRUE(defs.Items(0)->Options().Contains(TIndexOption::ixPrimary));
            continue;
        }
        // The list as created, and as the table gives it back.
        EXPECT_TRUE(defs.Items(0)->Options().Contains(TIndexOption::ixPrimary) ||
                    c.recordIdPrimary);
        // A fresh component reads the index list back from the created table, so what is checked
        // is what the engine stored.
        auto reader = Table("Empresas");
        reader->IndexDefs().Update();
        std::vector<std::string> names;
        for (int i = 0; i < reader->IndexDefs().Count(); ++i) {
            names.push_back(reader->IndexDefs().Items(i)->Name());
        }
        EXPECT_EQ(names, c.namesAfter);
        EXPECT_EQ(reader->IndexDefs().Items(0)->Fields(),
                  c.recordIdPrimary ? "RecordID" : "CodEmpresa");
        reader->Open();
        EXPECT_EQ(reader->RecordCount(), 0);
        reader->Close();
        // The table is deleted so the next case can create "Empresas" again.
        reader->DeleteTable();
    }
}

// Creates a table from full definitions, then reads the field and index definitions back from a
// closed table and from an open one.
TEST_F(TableDefsTest, DefinitionsAreReadBackFromTheTable) {
    auto maker = Table("Novas");
    TKESTRAFieldDefs& fields = maker->FieldDefs();
    fields.Add("Cod", TFieldType::ftAutoInc);
    fields.Add("Nome", TFieldType::ftString, 30, true, "B", "A", "Z", "Nome da agência",
               TFieldCharCase::fcUpperCase, 0);
    fields.Add("Valor", TFieldType::ftBCD, 2);
    fields.Add("Obs", TFieldType::ftMemo, 0, false, {}, {}, {}, {}, TFieldCharCase{}, 5);
    maker->IndexDefs().Add("", "Cod", Options({TIndexOption::ixPrimary, TIndexOption::ixUnique}));
    maker->IndexDefs().Add("iNome", "Nome;Cod", Options({TIndexOption::ixCaseInsensitive}), "Cod",
                           engine::storage::icDuplicateByte);
    maker->CreateTable();
    // A second CreateTable on the same name fails with the engine's table-exists code rather than
    // a component message.
    EXPECT_EQ(EngineErrorOf([&] { maker->CreateTable(); }), engine::storage::KESTRA_TABLEEXISTS);

    // Read from the closed table: both lists, and the data-set layer's alongside.
    auto table = Table("Novas");
    table->FieldDefs().Update();
    // Definitions read from the table do not count as hand-made, so StoreDefs stays false.
    EXPECT_FALSE(table->StoreDefs());
    ASSERT_EQ(table->FieldDefs().Count(), 4);
    const TKESTRAFieldDef* nome = table->FieldDefs().Find("Nome");
    EXPECT_EQ(nome->FieldNo(), 2);
    EXPECT_EQ(nome->DataType(), TFieldType::ftString);
    EXPECT_EQ(nome->Size(), 30);
    EXPECT_TRUE(nome->Required());
    EXPECT_EQ(nome->Description(), "Nome da agência");
    EXPECT_EQ(nome->DefaultValue(), "B");
    EXPECT_EQ(nome->MinValue(), "A");
    EXPECT_EQ(nome->MaxValue(), "Z");
    EXPECT_EQ(nome->CharCase(), TFieldCharCase::fcUpperCase);
    EXPECT_EQ(table->FieldDefs().Find("Valor")->Size(), 2);
    EXPECT_EQ(table->FieldDefs().Find("Obs")->Compression(), 5);
    EXPECT_EQ(table->FieldDefs().Find("Cod")->DataType(), TFieldType::ftAutoInc);
    // Update also fills the data-set layer's own field list, which has the same four fields.
    EXPECT_EQ(table->TKESTRADBDataSet::FieldDefs().Count(), 4);

    table->IndexDefs().Update();
    EXPECT_FALSE(table->StoreDefs());
    ASSERT_EQ(table->IndexDefs().Count(), 2);
    const TKESTRAIndexDef* byName = table->IndexDefs().Find("iNome");
    EXPECT_EQ(byName->Fields(), "Nome;Cod");
    // The descending list "Cod" comes back, together with ixDescending, which that list switched
    // on at creation.
    EXPECT_EQ(byName->DescFields(), "Cod");
    EXPECT_EQ(byName->Compression(), engine::storage::icDuplicateByte);
    EXPECT_TRUE(byName->Options().Contains(TIndexOption::ixCaseInsensitive));
    EXPECT_TRUE(byName->Options().Contains(TIndexOption::ixDescending));
    EXPECT_EQ(table->IndexDefs().Items(0)->DisplayName(), "<Primary>");

    // The same from the open table, and a table without a name.
    table->Open();
    EXPECT_EQ(table->FieldDefs().Count(), 4);
    EXPECT_FALSE(table->StoreDefs());
    table->Close();
    auto unnamed = Table("");
    // Without a table name, reading definitions raises the component's missing-name error.
    EXPECT_EQ(ErrorOf([&] { unnamed->FieldDefs().Update(); }), "Table: Missing table name");
}

// With no field definitions, CreateTable builds them from the persistent fields attached to the
// component, keeping their size and Required flag. The new table then takes a record.
TEST_F(TableDefsTest, CreateTableTakesTheDataFieldsWhenItHasNoDefinitions) {
    // A table component with persistent fields and no definitions.
    auto copy = Table("Copia");
    // The fields are owned by the table component and attached to it as its data set, which is
    // what CreateTable reads.
    auto* cod = new platform::data::TIntegerField(copy.get());
    cod->SetFieldName("CodEmpresa");
    cod->SetRequired(true);
    cod->SetDataSet(copy.get());
    auto* empresa = new platform::data::TStringField(copy.get());
    empresa->SetFieldName("Empresa");
    empresa->SetSize(40);
    empresa->SetDataSet(copy.get());
    copy->CreateTable();
    ASSERT_EQ(copy->FieldDefs().Count(), 2);
    EXPECT_EQ(copy->FieldDefs().Items(1)->Size(), 40);
    EXPECT_TRUE(copy->FieldDefs().Items(0)->Required());
    // After Open the persistent field reports size 40. A record is appended and posted to show the
    // created table accepts data.
    copy->Open();
    EXPECT_EQ(copy->FieldByName("Empresa")->Size(), 40);
    copy->Append();
    copy->FieldByName("CodEmpresa")->SetAsInteger(7);
    copy->FieldByName("Empresa")->SetAsString("Sete");
    copy->Post();
    EXPECT_EQ(copy->RecordCount(), 1);
}

}  // namespace
}  // namespace engine::components::componenttest
