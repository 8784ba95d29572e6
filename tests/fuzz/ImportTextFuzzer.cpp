// Fuzz target for the delimited text import: the input's text is imported into an empty table
// (a field of each kind the import converts, an index, a memo) behind one long filler line that
// ends just before the edge of the import's first read, so that the input's lines, quotes and
// line ends fall across that edge. An import that succeeds returns the number of records the
// table holds; one that fails raises the import error at a line and column. Either way the
// table verifies as sound afterwards, and the next input starts from an empty table.
//
// The input's first byte is how many bytes of the text still fall into the first read; the
// second picks the delimiter (bits 0-1), the decimal separator (bit 2) and whether the text
// starts with a line of field names (bit 3); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/cursor/DataCursor.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "tests/fuzz/FuzzFiles.h"
#include "tests/support/DeclaredField.h"

namespace {

using namespace engine::storage;
using engine::cursor::TDataCursor;
using testsupport::Field;
using T = TFieldDataType;

// The bytes one read of the import takes.
constexpr std::size_t kChunk = 65528;
constexpr std::string_view kTable = "Importada";

TTableDefinition Definition() {
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer),      Field(2, "Nome", T::String, 20),
                         Field(3, "Valor", T::Float),      Field(4, "Quando", T::Timestamp),
                         Field(5, "Ativo", T::Boolean),    Field(6, "Preco", T::Bcd, 20),
                         Field(7, "Dia", T::Date),         Field(8, "Obs", T::Blob, 0,
                                                                 TFieldSubType::Memo),
                         Field(9, "Total", T::LargeInt)};
    definition.Fields[5].Decimals = 2;
    TIndexDescriptor byCode;
    byCode.Name.assign("PorCod");
    byCode.FieldNumbers[0] = 1;
    definition.Indexes = {TIndexDescriptor{}, byCode};
    return definition;
}

struct TImportTable {
    TDataEngine Engine;
    TDataSession Session{&Engine};
    TDataDirectory* Directory = nullptr;
    std::string Path;
};

TImportTable& Table() {
    static TImportTable* table = [] {
        auto* made = new TImportTable;
        made->Engine.BuildLocaleList();
        made->Path = fuzzfiles::ScratchFolder() + "/import/";
        std::filesystem::create_directories(made->Path);
        made->Directory = made->Session.OpenDataDirectory("Fuzz", made->Path, {});
        TDataCursor cursor(made->Directory);
        cursor.SetTableName(kTable);
        cursor.Modes().Exclusive = true;
        cursor.CreateTable(Definition(), {});
        return made;
    }();
    return *table;
}

void WriteSeeds() {
    const std::string lines[] = {
        "1,\"Ana\",1.5,2022-03-15 08:05:09.500,TRUE,12.34,2022-03-15,,9000000000\r\n"
        "2,'d''Agua',-0.25,,FALSE,-0.01,1900-01-01,,0\r\n",
        "3,\"Dita \"\"A\"\"\",,,,,,,\r\n,,,,,,,,\r\n\r\n4,x",
        "Cod,Nome,Valor\r\n5,\"cinco\",5.5\r\n6,seis,6\r\n",
        "7,\"aberta\r\n",
        "8,a\r",
    };
    const char options[] = {0, 0, 8, 0, 0};
    const char offsets[] = {40, 3, 10, 2, 4};
    int n = 0;
    for (const std::string& text : lines) {
        fuzzfiles::WriteSeed("import-" + std::to_string(n + 1),
                             std::string(1, offsets[n]) + std::string(1, options[n]) + text);
        ++n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzfiles::WriteSeedsOnce(WriteSeeds);
    if (size < 2) return 0;
    TImportTable& table = Table();
    const std::size_t inFirst = data[0];
    static constexpr char kDelimiters[] = {',', ';', '\t', '|'};
    const bool headers = (data[1] & 8) != 0;
    const TDataCursor::TTextTransferFormat format{.Delimiter = kDelimiters[data[1] & 3],
                                                  .DateFormat = "yyyy-mm-dd",
                                                  .TimeFormat = "hh:mm:ss.zzz",
                                                  .DecimalSeparator = (data[1] & 4) ? ',' : '.',
                                                  .WithHeaders = headers};
    // One filler line (its value is cut to the field's size) up to inFirst bytes before the
    // edge; with headers, the input's first line names the columns and the filler follows it.
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string content;
    if (headers) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return 0;
        content.assign(text.substr(0, end + 1));
    }
    const std::size_t room = kChunk - inFirst - content.size();
    std::string filler = "0" + std::string(1, format.Delimiter);
    filler.resize(room - 2, 'f');
    content += filler + "\r\n";
    content += headers ? text.substr(text.find('\n') + 1) : text;
    fuzzfiles::WriteFile(table.Path + "dados.txt", content);

    TDataCursor cursor(table.Directory);
    cursor.SetTableName(kTable);
    cursor.Modes().Exclusive = true;
    cursor.OpenCursor();
    cursor.EmptyTable();
    const TTableDefinition definition = Definition();
    try {
        const std::int32_t count = cursor.ImportTable(table.Path + "dados.txt", definition.Fields,
                                                      format);
        fuzzfiles::Check(count == cursor.GetRecordCount());
    } catch (const EKESTRAEngineError& error) {
        fuzzfiles::Check(error.ErrorCode() == KESTRA_IMPORTERROR ||
                         error.ErrorCode() == KESTRA_OUTOFRANGE ||
                         error.ErrorCode() == KESTRA_KEYVIOL);
    }
    cursor.CloseCursor(false);
    TDataCursor checker(table.Directory);
    checker.SetTableName(kTable);
    checker.Modes().Exclusive = true;
    fuzzfiles::Check(checker.RepairTable({.VerifyOnly = true}));
    return 0;
}
