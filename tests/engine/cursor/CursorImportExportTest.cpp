// Delimited text import and export: a table of every field type through a file and back, the
// import's token rules and its errors (message, line and column), lines crossing the edge of
// the import's read chunks, the exported file byte for byte, and percent progress.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/Conversions.h"
#include "engine/storage/FileLayer.h"
#include "tests/engine/cursor/CursorTestTools.h"

namespace engine::cursor::cursortest {
namespace {

using T = TFieldDataType;
using TFormat = TDataCursor::TTextTransferFormat;

// The bytes one read of the import takes; a line crossing this offset spans two reads.
constexpr std::size_t kChunk = 65528;

// Cod (Integer), Nome (String 40), Qtd (Integer, default 7).
TTableDefinition ShortDefinition() {
    // Nome is 40 bytes, so the import tests expect longer text to be cut to 40 characters.
    TTableDefinition definition;
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 40),
                         Field(3, "Qtd", T::Integer)};
    // Fields[2] is Qtd. Its default of 7 is why a line that leaves Qtd out, or leaves it empty,
    // reads back as "...|7".
    definition.Fields[2].DefaultValue.assign("7");
    return definition;
}

// One field of every type the engine stores.
TTableDefinition EveryTypeDefinition() {
    TTableDefinition definition;
    definition.Fields = {
        Field(1, "Cod", T::Integer),        Field(2, "Nome", T::String, 30),
        Field(3, "Inicio", T::Date),        Field(4, "Obs", T::Blob, 0, TFieldSubType::Memo),
        Field(5, "Ativo", T::Boolean),      Field(6, "Qtd", T::SmallInt),
        Field(7, "Taxa", T::Float),         Field(8, "Valor", T::Bcd, 20),
        Field(9, "Marca", T::Bytes, 4),     Field(10, "Hora", T::Time),
        Field(11, "Momento", T::Timestamp), Field(12, "Num", T::Word),
        Field(13, "Cauda", T::VarBytes, 6), Field(14, "Total", T::LargeInt)};
    // Fields[7] is the eighth field, Valor. Two decimals let amounts such as 1234.56 and -0.01 be
    // stored whole.
    definition.Fields[7].Decimals = 2;
    return definition;
}

// The stored form of a value given as an engine literal (a BCD amount with "." as well).
std::vector<std::uint8_t> Stored(const TFieldDescriptor& field, std::string_view literal) {
    // The literal is copied into a zeroed 1024-byte buffer and converted in place. The zero fill
    // ends the text, and the converted value overwrites the front of the buffer that is returned.
    std::vector<std::uint8_t> buffer(1024, 0);
    std::memcpy(buffer.data(), literal.data(), literal.size());
    std::span<std::uint8_t> span(buffer);
    bool ok = false;
    if (field.DataType == T::Bcd) {
        TBcd bcd;
        // A BCD amount is parsed as a currency value and scaled to the field's PhysicalDecimals.
        // The BCD struct is then copied over the literal at the buffer's start.
        ok = CurrencyToBcd(field.PhysicalDecimals, ParseCurrencyLiteral(literal), bcd);
        std::memcpy(buffer.data(), &bcd, sizeof bcd);
    } else if (field.DataType == T::Date || field.DataType == T::Time ||
               field.DataType == T::Timestamp) {
        // Date, Time and Timestamp literals are rewritten in place, in the span, into the stored
        // form of the given type.
        ok = ConvertDateTimeLiteral(span, field.DataType);
    } else {
        // Every other type is converted from its text, handed over as a String source of 513
        // bytes, into the field's own type and size.
        ok = ConvertFieldValue(T::String, 513, span, field.PhysicalDecimals, field.PhysicalSize,
                               field.DataType);
    }
    // A literal that fails to convert is reported with its field name and text, and the record is
    // still built.
    EXPECT_TRUE(ok) << field.Name.view() << " " << literal;
    return buffer;
}

// A field's presence byte and value bytes in a record.
std::string FieldBytes(const TDataCursor& cursor, const std::vector<std::uint8_t>& record,
                       int position) {
    // The field's Offset points at its presence byte, and PhysicalSize value bytes follow.
    // Comparing both catches a NULL mismatch as well as a value mismatch.
    const TFieldDescriptor& field = cursor.GetFieldDef(position);
    return std::string(reinterpret_cast<const char*>(record.data()) + field.Offset,
                       1 + std::size_t{field.PhysicalSize});
}

// A record as the short tests compare them: "Cod|Nome|Qtd", NULL as "-".
std::string RowText(TDataCursor& cursor, const std::vector<std::uint8_t>& record) {
    std::string row;
    // Only the first three fields are read, so this fits ShortDefinition's layout: Nome as text,
    // Cod and Qtd as little-endian 32-bit integers.
    for (int position = 1; position <= 3; ++position) {
        if (position > 1) row += '|';
        // One byte more than the field's size, zeroed, so a Nome filling all 40 bytes still ends
        // in a zero.
        std::vector<std::uint8_t> value(cursor.GetFieldDef(position).PhysicalSize + 1u, 0);
        // A true result means NULL. For example, a Cod of 2 with Nome NULL and the default Qtd
        // gives "2|-|7".
        if (cursor.GetFieldValue(position, record.data(), value.data())) {
            row += '-';
        } else if (position == 2) {
            row += reinterpret_cast<const char*>(value.data());
        } else {
            row += std::to_string(LoadI32LE(value.data()));
        }
    }
    return row;
}

// Each test builds its tables through the CursorTest base, writes text files into its folder and
// compares records before and after.
class CursorImportExportTest : public CursorTest {
  protected:
    // The table is created, then opened through a new cursor. Tests release that cursor before
    // calling DeleteTable on a fresh one for the same table.
    std::unique_ptr<TDataCursor> OpenNew(TTableDefinition definition, std::string_view table) {
        Create(std::move(definition), table);
        auto cursor = Cursor(table);
        cursor->OpenCursor();
        return cursor;
    }
    // The cursor's descriptors, as a caller passes them for every field.
    static std::vector<TFieldDescriptor> AllFields(const TDataCursor& cursor) {
        std::vector<TFieldDescriptor> fields;
        // Copies each field's Descriptor in the cursor's order, which is the column order the
        // import and export use when no other list is given.
        for (const TCursorField& field : cursor.Fields()) fields.push_back(field.Descriptor);
        return fields;
    }
    // The records of the cursor's view in order.
    static std::vector<std::vector<std::uint8_t>> Records(TDataCursor& cursor) {
        std::vector<std::vector<std::uint8_t>> records;
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        // Rewinds first, so the records come back in the view's order, with active filters and the
        // key order applied. GetNextRecord returns 0 while a record was read.
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == 0) records.push_back(record);
        return records;
    }
    // Each record is turned into the "Cod|Nome|Qtd" text that RowText builds.
    static std::vector<std::string> Rows(TDataCursor& cursor) {
        std::vector<std::string> rows;
        for (const auto& record : Records(cursor)) rows.push_back(RowText(cursor, record));
        return rows;
    }
    // Appends Cod, Nome (nullptr: NULL) through the cursor.
    static void Add(TDataCursor& cursor, std::int32_t cod, const char* nome) {
        std::vector<std::uint8_t> record(cursor.GetRecordSize());
        // Only Cod and Nome are set. Qtd keeps what InitRecord left, which the exports below show
        // as its default of 7.
        cursor.InitRecord(record.data());
        std::uint8_t bytes[4];
        StoreI32LE(bytes, cod);
        cursor.SetFieldValue(1, record.data(), bytes);
        // A nullptr Nome is passed through unchanged and stored as NULL.
        cursor.SetFieldValue(2, record.data(), reinterpret_cast<const std::uint8_t*>(nome));
        cursor.AppendRecord(record.data(), {.ComputeHash = true});
    }
    // Returns what ImportTable returns: the number of records appended.
    std::int32_t Import(TDataCursor& cursor, std::string_view content, const TFormat& format = {},
                        const std::vector<TFieldDescriptor>* fields = nullptr) {
        // The content is written to dados.txt in the test folder, and that file is what gets
        // imported.
        const std::string name = folder.Write("dados.txt", content);
        const std::vector<TFieldDescriptor> all = AllFields(cursor);
        // With no field list given, every field of the cursor is used, in its order.
        return cursor.ImportTable(name, fields != nullptr ? *fields : all, format);
    }
};

// A plain function receives the reports, with nullptr as its context, so they are gathered in this
// global. Tests clear it before each run.
std::vector<std::uint16_t> progressSeen;
void NoteProgress(void*, std::uint16_t percent) {
    progressSeen.push_back(percent);
}

// The memo field at position 4 gets no literal. Row 2 holds only Cod and the memo, with every
// other field NULL.
TEST_F(CursorImportExportTest, EveryFieldTypeTravelsThroughTextAndBack) {
    auto source = OpenNew(EveryTypeDefinition(), "Tudo");
    const std::vector<std::vector<const char*>> rows = {
        {"1", "Dita \"A\"; B", "2022-03-15", "TRUE", "-12", "1234.5", "1234.56", "ABCD",
         "13:45:30.250", "2022-03-15 08:05:09.500", "65000", "xyz123", "-9000000000"},
        {"2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
         nullptr, nullptr, nullptr},
        {"3", "d'\xC1gua", "1900-01-01", "FALSE", "0", "-0.25", "-0.01", "1234", "00:00:00.000",
         "2100-12-31 23:59:59.999", "0", "a", "0"},
    };
    std::vector<std::uint8_t> record(source->GetRecordSize());
    for (const auto& row : rows) {
        source->InitRecord(record.data());
        // column walks the literals and position walks the fields. The memo consumes no literal,
        // so the two counters drift apart after position 4.
        for (int position = 1, column = 0; position <= 14; ++position) {
            if (position == 4) {
                std::uint32_t size = 0;
                // Every row, the NULL row included, gets the 5-byte memo text "texto". The blobs
                // are released after the append.
                source->OpenBlob(4, record.data(), size, true, false, TBlobOpenMode::ReadWrite);
                source->PutBlob(4, record.data(), false, 5, "texto", 0);
                continue;
            }
            const char* literal = row[column++];
            if (literal == nullptr) continue;
            source->SetFieldValue(position, record.data(),
                                  Stored(source->GetFieldDef(position), literal).data());
        }
        source->AppendRecord(record.data(), {.ComputeHash = true});
        source->FreeAllBlobs(false);
    }

    // A semicolon delimiter and a comma decimal separator make the exported text differ from the
    // engine literals. For example, 1234.56 is written as 1234,56 and the Boolean as True.
    const TFormat format{.Delimiter = ';',
                         .DateFormat = "yyyy-mm-dd",
                         .TimeFormat = "hh:mm:ss.zzz",
                         .DecimalSeparator = ',',
                         .WithHeaders = true};
    const std::string file = folder.File("tudo.txt");
    // ExportTable returns the count of records written, one for each of the three rows.
    EXPECT_EQ(source->ExportTable(file, AllFields(*source), format), 3);
    // The user formats shape the text; the memo is written as nothing.
    EXPECT_NE(folder.Read("tudo.txt")
                  .find("\r\n1;\"Dita \"\"A\"\"; B\";2022-03-15;;True;-12;1234,5;1234,56;ABCD;"
                        "13:45:30.250;2022-03-15 08:05:09.500;65000;xyz123;-9000000000\r\n"),
              std::string::npos)
        << folder.Read("tudo.txt");
    auto target = OpenNew(EveryTypeDefinition(), "Copia");
    // An empty field list with WithHeaders set means the header line written by the export picks
    // the target's columns.
    EXPECT_EQ(target->ImportTable(file, {}, format), 3);

    const auto before = Records(*source);
    const auto after = Records(*target);
    // Every field except the memo must come back byte for byte, presence byte included. That
    // covers values that crossed the comma separator and the quoting.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t r = 0; r < before.size(); ++r) {
        for (int position = 1; position <= 14; ++position) {
            if (position == 4) {
                // A BLOB value is written as nothing and comes back NULL.
                EXPECT_TRUE(target->GetFieldValue(4, after[r].data())) << "row " << r;
                continue;
            }
            EXPECT_EQ(FieldBytes(*target, after[r], position),
                      FieldBytes(*source, before[r], position))
                << "row " << r << ", field " << source->GetFieldDef(position).Name.view();
        }
    }
}

TEST_F(CursorImportExportTest, ImportedLinesFollowTheTokenRules) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> rows;
    };
    // 600 characters exceed the 512-character token limit named in the last case, and Nome then
    // keeps 40 of them.
    const std::string longValue(600, 'x');
    const std::vector<Case> cases = {
        {"last line without CR LF", "1,a\r\n2,b", {"1|a|7", "2|b|7"}},
        {"line of only delimiters: defaults", ",,\r\n", {"-|-|7"}},
        {"empty lines and blank lines append nothing", "\r\n1,a\r\n\r\n   \r\n", {"1|a|7"}},
        {"doubled quote inside double quotes", "1,\"say \"\"hi\"\"\"\r\n", {"1|say \"hi\"|7"}},
        {"doubled quote inside single quotes", "1,'d''Agua'\r\n", {"1|d'Agua|7"}},
        {"doubled quotes in a bare value", "1,a''b\"\"c\r\n", {"1|a'b\"c|7"}},
        {"the other quote inside quotes stays", "1,'a\"b'\r\n", {"1|a\"b|7"}},
        {"delimiter inside quotes", "1,\"a,b\"\r\n", {"1|a,b|7"}},
        {"blanks before values are skipped", "  1,   b  ,  3\r\n", {"1|b|3"}},
        {"empty quoted text is NULL", "1,\"\",2\r\n", {"1|-|2"}},
        {"a missing value keeps the default", "1,a,\r\n", {"1|a|7"}},
        {"value cut to 512 characters, then to the field",
         "1," + longValue + "\r\n",
         {"1|" + std::string(40, 'x') + "|7"}},
    };
    // Each case imports into a fresh table. The cursor is released before DeleteTable runs, so the
    // next case starts empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cursor = OpenNew(ShortDefinition(), "Curta");
        // The returned count must equal the rows expected. Empty and blank lines add nothing to
        // it.
        EXPECT_EQ(Import(*cursor, c.content), static_cast<std::int32_t>(c.rows.size()));
        EXPECT_EQ(Rows(*cursor), c.rows);
        cursor.reset();
        Cursor("Curta")->DeleteTable();
    }
}

TEST_F(CursorImportExportTest, ColumnsComeFromTheFieldsGivenOrTheHeaderLine) {
    auto cursor = OpenNew(ShortDefinition(), "Curta");
    // A field the cursor lacks leaves its column out; the others are matched by name.
    std::vector<TFieldDescriptor> fields = {cursor->GetFieldDef(3), Field(9, "Nada", T::String, 5),
                                            cursor->GetFieldDef(1)};
    // Columns map to Qtd, Nada (skipped) and Cod, so "5,zzz,1" gives Cod 1, Qtd 5 and Nome NULL,
    // read back as "1|-|5".
    EXPECT_EQ(Import(*cursor, "5,zzz,1\r\n", {}, &fields), 1);
    // The header names the columns in any order and case; the fields given are not used.
    EXPECT_EQ(
        Import(*cursor, "NOME;cod\r\nb;2\r\n", {.Delimiter = ';', .WithHeaders = true}, &fields),
        1);
    // A file holding only its header appends nothing.
    EXPECT_EQ(Import(*cursor, "Cod,Nome\r\n", {.WithHeaders = true}), 0);
    // The rows are "1|-|5" from the field list, then "2|b|7" from the header import, where Qtd
    // kept its default.
    EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|-|5", "2|b|7"}));
}

TEST_F(CursorImportExportTest, ImportedRecordsAreAppendedAsAPostAppendsThem) {
    // Cod is the unique primary key, Nome is required, Seq is filled from the counter.
    TTableDefinition definition;
    // Seq takes the next counter value on each append, so it shows the order in which lines were
    // appended.
    definition.Fields = {Field(1, "Cod", T::Integer), Field(2, "Nome", T::String, 10),
                         Field(3, "Seq", T::Integer, 0, TFieldSubType::AutoInc)};
    definition.Fields[1].Required = 1;
    // The unique key on Cod sets the view's order. In the sound case, lines "2,b" then "1,a" read
    // back as "1|a|2" and "2|b|1".
    definition.Indexes = {Index("", {1}, true)};
    struct Case {
        const char* what;
        const char* content;
        int code;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"a key held by an earlier line",
         "1,a\r\n2,b\r\n1,c\r\n3,d\r\n",
         KESTRA_KEYVIOL,
         {"1|a|1", "2|b|2"}},
        {"a required value missing", "1,a\r\n2\r\n", KESTRA_REQDERR, {"1|a|1"}},
        {"every line sound", "2,b\r\n1,a\r\n", 0, {"1|a|2", "2|b|1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cursor = OpenNew(definition, "Chave");
        EXPECT_EQ(Raised([&] { Import(*cursor, c.content); }).Code, c.code);
        EXPECT_EQ(Rows(*cursor), c.rows);
        // Each record carries the hash of its values.
        for (auto& record : Records(*cursor)) {
            const TMD5Digest hash = cursor->ComputeRecordHash(record.data());
            EXPECT_EQ(std::memcmp(record.data() + kRecordHashOffset, hash.data(), hash.size()), 0);
        }
        cursor.reset();
        Cursor("Chave")->DeleteTable();
    }
}

TEST_F(CursorImportExportTest, BadImportTextRaisesItsMessageWithLineAndColumn) {
    struct Case {
        const char* what;
        std::string content;
        bool headers;
        bool noFields;
        int code;
        std::string message;  // the import error's text after the table name
        std::int32_t line;
        std::int32_t column;
        std::vector<std::string> rowsBefore;
    };
    // Columns count from 1: "1,\"abc" reports column 3 at the opening quote, and "2,b,3,4" reports
    // column 7 at the first extra value.
    const std::vector<Case> cases = {
        {"unterminated double quote",
         "1,\"abc\r\n",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Expected \" but instead found \"abc in import data",
         1,
         3,
         {}},
        {"unterminated single quote at the end",
         "1,a\r\n2,'b",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Expected ' but instead found 'b in import data",
         2,
         3,
         {"1|a|7"}},
        {"file ending right after CR",
         "1,a\r",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Missing \n in import data",
         1,
         5,
         {}},
        {"CR followed by a value",
         "1,a\rb\r\n",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Expected \n but instead found b in import data",
         1,
         5,
         {}},
        {"line feed without CR",
         "1,a\n2,b\r\n",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Missing \r in import data",
         1,
         4,
         {}},
        {"more values than columns",
         "1,a\r\n2,b,3,4\r\n",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Invalid number of fields in import data",
         2,
         7,
         {"1|a|7"}},
        {"value that does not convert",
         "1,a\r\n2,b\r\nx3,c\r\n",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Invalid expression x3 found  in import data",
         3,
         1,
         {"1|a|7", "2|b|7"}},
        {"quoted number that does not convert",
         "'1x',a\r\n",
         false,
         false,
         KESTRA_IMPORTERROR,
         "Invalid expression '1x' found  in import data",
         1,
         1,
         {}},
        {"number holding a zero byte",
         std::string("1") + '\0' + "2,a\r\n",
         false,
         false,
         KESTRA_IMPORTERROR,
         std::string("Invalid expression 1") + '\0' + "2 found  in import data",
         1,
         1,
         {}},
        {"no fields and no header",
         "1,a\r\n",
         false,
         true,
         KESTRA_IMPORTERROR,
         "No fields specified in import data",
         1,
         1,
         {}},
        {"header line without names",
         " , \r\n1,a\r\n",
         true,
         false,
         KESTRA_IMPORTERROR,
         "No fields specified in import data",
         1,
         5,
         {}},
        {"header naming an unknown field",
         "Cod,Nada\r\n1,a\r\n",
         true,
         false,
         KESTRA_OUTOFRANGE,
         "",
         0,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cursor = OpenNew(ShortDefinition(), "Curta");
        // An empty list, passed when noFields is set, leaves the import no columns unless a header
        // names some.
        const std::vector<TFieldDescriptor> none;
        std::int32_t line = 0;
        std::int32_t column = 0;
        // The line and column are read from the engine error before it is rethrown, so Raised
        // still sees the code, table and message.
        const TRaised raised = Raised([&] {
            try {
                Import(*cursor, c.content, {.WithHeaders = c.headers},
                       c.noFields ? &none : nullptr);
            } catch (const EKESTRAEngineError& error) {
                line = error.ContextLine();
                column = error.ContextColumn();
                throw;
            }
        });
        EXPECT_EQ(raised.Code, c.code);
        EXPECT_EQ(raised.Table, "Curta");
        // Only import errors carry the formatted message and a position. The unknown header field
        // instead names "Nada" in the error's Field.
        if (c.code == KESTRA_IMPORTERROR) {
            EXPECT_EQ(raised.Message,
                      "KESTRA Engine Error # 11309 An error occurred during the import into the "
                      "table 'Curta' - " +
                          c.message);
            EXPECT_EQ(line, c.line);
            EXPECT_EQ(column, c.column);
        } else {
            EXPECT_EQ(raised.Field, "Nada");
        }
        // Records appended before the fault stay, and the cursor sees them.
        EXPECT_EQ(Rows(*cursor), c.rowsBefore);
        cursor.reset();
        Cursor("Curta")->DeleteTable();
    }
}

TEST_F(CursorImportExportTest, LinesCrossingTheChunkEdgeImportWhole) {
    auto cursor = OpenNew(ShortDefinition(), "Curta");
    // Lines of 40 + 8 bytes; 2,000 of them run over the first chunk, one of them across its end.
    std::string content;
    std::vector<std::string> rows;
    for (int n = 1; n <= 2000; ++n) {
        std::string nome = std::to_string(n);
        nome.resize(40, 'a' + n % 26);
        const std::string line = std::to_string(100000 + n) + "," + nome + "\r\n";
        // This catches the one line that starts before the edge and ends after it. The assertion
        // rejects an edge that would fall exactly on its CR, which would leave the line's text all
        // in the first read.
        if (content.size() < kChunk && content.size() + line.size() > kChunk) {
            ASSERT_NE(content.size() + line.size() - 2, kChunk)
                << "the text of the line crosses the edge, not only its CR LF";
        }
        content += line;
        rows.push_back(std::to_string(100000 + n) + "|" + nome + "|7");
    }
    ASSERT_GT(content.size(), kChunk);
    EXPECT_EQ(Import(*cursor, content), 2000);
    EXPECT_EQ(Rows(*cursor), rows);

    // An error beyond the first chunk names its line in the whole file.
    auto other = OpenNew(ShortDefinition(), "Outra");
    content += "bad,b\r\n";
    std::int32_t line = 0;
    const TRaised raised = Raised([&] {
        try {
            Import(*other, content);
        } catch (const EKESTRAEngineError& error) {
            line = error.ContextLine();
            throw;
        }
    });
    EXPECT_EQ(raised.Code, KESTRA_IMPORTERROR);
    EXPECT_EQ(line, 2001);
    // The 2000 records appended before the bad line stay in the table.
    EXPECT_EQ(other->GetRecordCount(), 2000);
}

TEST_F(CursorImportExportTest, CarriageReturnAndLineFeedSplitByTheChunkEdge) {
    // The first line ends exactly where the first read ends with its CR; its LF comes with the
    // next read.
    auto cursor = OpenNew(ShortDefinition(), "Curta");
    // first is 65432 bytes and second is 95, so the CR after second is the 65528th byte and the
    // last of the first read. Its LF opens the second read.
    const std::string first = "1," + std::string(kChunk - 100, 'x') + "\r\n";
    const std::string second = "2," + std::string(93, 'y');
    std::string content = first + second + "\r\n3,z\r\n";
    ASSERT_EQ(first.size() + second.size() + 1, kChunk);
    EXPECT_EQ(Import(*cursor, content), 3);
    EXPECT_EQ(Rows(*cursor),
              (std::vector<std::string>{"1|" + std::string(40, 'x') + "|7",
                                        "2|" + std::string(40, 'y') + "|7", "3|z|7"}));
}

TEST_F(CursorImportExportTest, LineLongerThanAChunkIsRefused) {
    auto cursor = OpenNew(ShortDefinition(), "Curta");
    const std::string content = "1,a\r\n2," + std::string(kChunk, 'x') + "\r\n3,c\r\n";
    const TRaised raised = Raised([&] { Import(*cursor, content); });
    EXPECT_EQ(raised.Code, KESTRA_IMPORTERROR);
    EXPECT_NE(raised.Message.find("Invalid expression  found  in import data"), std::string::npos)
        << raised.Message;
    EXPECT_EQ(Rows(*cursor), (std::vector<std::string>{"1|a|7"}));
}

TEST_F(CursorImportExportTest, ExportWritesQuotedTextsAndBareValues) {
    auto cursor = OpenNew(ShortDefinition(), "Curta");
    Add(*cursor, 1, "Tom \"Jobim\"");
    Add(*cursor, 2, nullptr);
    Add(*cursor, 3, "a;b");
    // The file already holds other text, and the exact comparison below shows that none of it
    // survives the export.
    const std::string name = folder.Write("saida.txt", "older content that is replaced");
    EXPECT_EQ(
        cursor->ExportTable(name, AllFields(*cursor), {.Delimiter = ';', .WithHeaders = true}), 3);
    // Non-NULL text is written in double quotes with inner quotes doubled. A NULL is written as
    // nothing, and integers are bare.
    EXPECT_EQ(folder.Read("saida.txt"),
              "Cod;Nome;Qtd\r\n"
              "1;\"Tom \"\"Jobim\"\"\";7\r\n"
              "2;;7\r\n"
              "3;\"a;b\";7\r\n");
    // Only the records of the view, in its order.
    TFilter* filter = cursor->AddFilter({.Text = "Cod <> 2"});
    cursor->ActivateFilter(filter);
    EXPECT_EQ(cursor->ExportTable(name, AllFields(*cursor), {}), 2);
    EXPECT_EQ(folder.Read("saida.txt"), "1,\"Tom \"\"Jobim\"\"\",7\r\n3,\"a;b\",7\r\n");
    // The filter is dropped so the next export sees all three records again.
    cursor->DropFilter(filter);
    // Without headers, the fields given in their order.
    const std::vector<TFieldDescriptor> fields = {cursor->GetFieldDef(2), cursor->GetFieldDef(1)};
    EXPECT_EQ(cursor->ExportTable(name, fields, {.Delimiter = '\t'}), 3);
    // Quoting does not depend on the delimiter: "a;b" is still quoted when tabs separate the
    // values.
    EXPECT_EQ(folder.Read("saida.txt"),
              "\"Tom \"\"Jobim\"\"\"\t1\r\n"
              "\t2\r\n"
              "\"a;b\"\t3\r\n");
}

TEST_F(CursorImportExportTest, ExportErrorsNameTheirCause) {
    auto cursor = OpenNew(EveryTypeDefinition(), "Tudo");
    const std::vector<TFieldDescriptor> none;
    // An empty field list is refused before anything is written.
    TRaised raised = Raised([&] { cursor->ExportTable(folder.File("x.txt"), none, {}); });
    EXPECT_EQ(raised.Code, KESTRA_EXPORTERROR);
    EXPECT_NE(raised.Message.find("export from the table 'Tudo' - No fields specified for export "
                                  "data"),
              std::string::npos)
        << raised.Message;

    // A date beyond the calendar cannot be written: the whole lines before it stay in the file.
    std::vector<std::uint8_t> record(cursor->GetRecordSize());
    // The same number is stored as Cod and as the Inicio day, so Cod shows in the file which
    // record got through.
    for (std::int32_t day : {738000, 2147483647}) {
        cursor->InitRecord(record.data());
        std::uint8_t bytes[4];
        StoreI32LE(bytes, day);
        cursor->SetFieldValue(1, record.data(), bytes);
        cursor->SetFieldValue(3, record.data(), bytes);
        cursor->AppendRecord(record.data(), {.ComputeHash = true});
    }
    const std::vector<TFieldDescriptor> fields = {cursor->GetFieldDef(1), cursor->GetFieldDef(3)};
    raised = Raised(
        [&] { cursor->ExportTable(folder.File("x.txt"), fields, {.DateFormat = "dd/mm/yyyy"}); });
    EXPECT_EQ(raised.Code, KESTRA_EXPORTERROR);
    EXPECT_EQ(raised.Field, "Inicio");
    EXPECT_NE(raised.Message.find("Error exporting data value"), std::string::npos);
    const std::string written = folder.Read("x.txt");
    // The record with Cod 738000 was written whole before the second record's date failed.
    EXPECT_EQ(written.substr(0, 7), "738000,") << written;
    // Nothing of the failing record reaches the file, not even its Cod, which comes before the
    // date.
    EXPECT_EQ(written.find("2147483647"), std::string::npos) << written;

    // A write that fails names the file.
    const std::vector<TFieldDescriptor> codes = {cursor->GetFieldDef(1)};
    // Writes to z.txt fail with EIO until SetFailingWrite(0) disarms this, so the later exports
    // are unaffected. The error's Table holds the file path.
    SetFailingWrite(1, EIO, "z.txt");
    raised = Raised([&] { cursor->ExportTable(folder.File("z.txt"), codes, {}); });
    SetFailingWrite(0);
    EXPECT_EQ(raised.Code, KESTRA_OSUNKNOWN);
    EXPECT_EQ(raised.Table, folder.File("z.txt"));

    // The data file of the open table is never replaced by an export.
    EXPECT_EQ(Raised([&] { cursor->ExportTable(DataFile("Tudo"), codes, {}); }).Code,
              KESTRA_OSEACCES);
    // The refused export leaves the table readable, with both records intact.
    EXPECT_EQ(Records(*cursor).size(), 2u);

    // A closed cursor, a field the cursor lacks, and a file that cannot be opened.
    EXPECT_EQ(Raised([&] { Cursor("Tudo")->ExportTable(folder.File("y.txt"), fields, {}); }).Code,
              KESTRA_TABLEOPEN);
    // A field name the cursor does not have is refused with an out-of-range error. A closed cursor
    // gets a table-open error instead.
    const std::vector<TFieldDescriptor> unknown = {Field(1, "Nada", T::Integer)};
    EXPECT_EQ(Raised([&] { cursor->ExportTable(folder.File("y.txt"), unknown, {}); }).Code,
              KESTRA_OUTOFRANGE);
    // A missing source file surfaces the operating system's not-found error from ImportTable.
    EXPECT_EQ(Raised([&] { cursor->ImportTable(folder.File("missing.txt"), fields, {}); }).Code,
              KESTRA_OSENOENT);
}

TEST_F(CursorImportExportTest, ProgressFollowsBytesReadAndRecordsWritten) {
    auto cursor = OpenNew(ShortDefinition(), "Curta");
    cursor->SetProgressHandler(nullptr, NoteProgress);
    // Three chunks' worth of lines, step 10: a report after each chunk read, then 100.
    std::string content;
    // Each line is the counter, a comma, 38 letters and CR LF. Lines are added until the text
    // fills at least three reads.
    for (int n = 1; content.size() < 3 * kChunk; ++n) {
        content += std::to_string(n) + "," + std::string(38, 'a') + "\r\n";
    }
    session->SetProgressSteps(10);
    progressSeen.clear();
    Import(*cursor, content);
    // At least one report per read, plus the closing 100.
    ASSERT_GE(progressSeen.size(), 3u);
    EXPECT_EQ(progressSeen.back(), 100);
    // Each report but the closing 100 is at least a step beyond the one before.
    for (std::size_t i = 1; i + 1 < progressSeen.size(); ++i) {
        EXPECT_GE(progressSeen[i], progressSeen[i - 1] + 10);
    }
    // No steps: one report of 100.
    session->SetProgressSteps(0);
    // With steps at 0, the only report expected is the closing 100.
    progressSeen.clear();
    Import(*cursor, content);
    EXPECT_EQ(progressSeen, (std::vector<std::uint16_t>{100}));

    // Export over a view of 3 records with step 10.
    auto small = OpenNew(ShortDefinition(), "Pequena");
    small->SetProgressHandler(nullptr, NoteProgress);
    for (int n = 1; n <= 3; ++n) Add(*small, n, "x");
    session->SetProgressSteps(10);
    progressSeen.clear();
    small->ExportTable(folder.File("p.txt"), AllFields(*small), {});
    // Each written record gives its share of 3, truncated: 1/3 is 33 and 2/3 is 66, each at least
    // 10 beyond the one before, then 100.
    EXPECT_EQ(progressSeen, (std::vector<std::uint16_t>{33, 66, 100}));
}

}  // namespace
}  // namespace engine::cursor::cursortest
