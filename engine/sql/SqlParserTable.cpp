// CREATE TABLE, CREATE INDEX, ALTER TABLE and the maintenance statements (EMPTY, OPTIMIZE,
// EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP and RENAME TABLE, DROP INDEX).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/ParserTools.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/Locales.h"

namespace engine::sql {

using engine::expr::TExpToken;
using engine::expr::TExpTokenType;
using engine::expr::TParseFlags;
using engine::storage::TFieldDataType;

namespace {

// Words after which a REDEFINE holds no second column definition.
constexpr std::array<std::string_view, 24> kAfterRedefine = {
    "AT",    "DESCRIPTION", "NOT",   "NULLABLE", "DEFAULT", "MIN",       "MINIMUM", "MAX",
    "MAXIMUM", "CHARCASE",  "COMPRESS", "TEXT",  "STOP",    "SPACE",     "INCLUDE", "INDEX",
    "BLOB",  "LOCALE",      "ENCRYPTED", "USER", "LAST",    "NOBACKUP",  "ADD",     "DROP",
};

// The text of a string value node.
std::string NodeText(const TExpToken& node) {
    // Value() is read as character bytes whose length is capped by Size, with a negative Size
    // counting as 0, and cut short at the first NUL, so a node with Size 8 holding "ab" and then a
    // NUL yields "ab".
    const auto* text = reinterpret_cast<const char*>(node.Value());
    return std::string(text, ::strnlen(text, static_cast<std::size_t>(std::max(node.Size, 0))));
}

// Sets one bit per byte value in a set of 32-bit words: byte 65 goes to word 65 / 32 = 2, bit 65 %
// 32 = 1. Bits already set stay set, so repeated calls add to the set.
void AddChars(engine::storage::TByteSet& set, std::string_view chars) {
    for (const char c : chars) {
        const auto byte = static_cast<unsigned char>(c);
        set[byte / 32] |= std::uint32_t{1} << (byte % 32);
    }
}

}  // namespace

// Reads an integer from the current token and reports "Integer" as expected when the token is not
// one; the NextToken here is what moves past the number.
std::int32_t TDataQuery::ParseIntegerItem() {
    auto& lexer = Lexer();
    std::int32_t value = 0;
    if (!ReadIntegerToken(lexer, value)) lexer.RaiseExpected("Integer", false);
    lexer.NextToken();
    return value;
}

// Dispatches on Kind, which is already set when this runs. CREATE TABLE, CREATE INDEX and ALTER
// TABLE have their own parsers that read their own prefix and do their own end check. Every other
// kind shares one shape: optional IF EXISTS, the table name, a kind-specific tail, then the end
// check. Kinds with no case in the second switch take no tail.
void TDataQuery::ParseTableStatement() {
    using K = TStatementKind;
    auto& lexer = Lexer();
    switch (Kind) {
        case K::CreateTable:
            ParseCreateTable();
            return;
        case K::CreateIndex:
            ParseCreateIndex();
            return;
        case K::AlterTable:
            ParseAlterTable();
            return;
        default:
            break;
    }
    // IF EXISTS stands before the name, so it must be read first; without it IfExists is left as
    // it was.
    ParseIfExists();
    ParseTargetName();
    switch (Kind) {
        case K::OptimizeTable:
            // OPTIMIZE takes "[ON index] [NOBACKUP]" in that order only; NOBACKUP written before
            // ON is not read here and is still pending at the end check.
            if (lexer.IsKeyword("ON")) {
                lexer.NextToken();
                if (!lexer.IsNameToken()) lexer.RaiseExpected("index name", false);
                IndexName = lexer.GetTokenValue();
                lexer.NextToken();
            }
            if (lexer.IsKeyword("NOBACKUP")) {
                NoBackup = true;
                lexer.NextToken();
            }
            break;
        case K::ExportTable:
        case K::ImportTable: {
            // EXPORT and IMPORT share one grammar and differ only in the direction word:
            // "[EXCLUSIVE] TO file" or "[EXCLUSIVE] FROM file", then the file options.
            const bool exporting = Kind == K::ExportTable;
            if (lexer.IsKeyword("EXCLUSIVE")) {
                Exclusive = true;
                lexer.NextToken();
            }
            const std::string_view word = exporting ? "TO" : "FROM";
            if (!lexer.IsKeyword(word)) lexer.RaiseExpected(word, false);
            lexer.NextToken();
            // The file name must be a name token, and its value, not its raw text, goes into
            // FileName.
            if (!lexer.IsNameToken()) lexer.RaiseExpected("file name", false);
            FileName = lexer.GetTokenValue();
            lexer.NextToken();
            ParseFileOptions();
            break;
        }
        case K::RepairTable:
            if (lexer.IsKeyword("FORCEINDEXREBUILD")) {
                ForceIndexRebuild = true;
                lexer.NextToken();
            }
            break;
        case K::RenameTable:
            if (!lexer.IsKeyword("TO")) lexer.RaiseExpected("TO", false);
            lexer.NextToken();
            // The new name goes through the same table-name parser as the target, but its position
            // is not saved.
            NewName = ParseTableName();
            break;
        case K::DropIndex:
            // DROP INDEX names the index as table.index: ParseTargetName has read the table part,
            // and the index name follows the dot. With no dot, IndexName is not touched here.
            if (lexer.SkipTokenType('.')) {
                if (!lexer.IsNameToken()) lexer.RaiseExpected("index name", false);
                IndexName = lexer.GetTokenValue();
                lexer.NextToken();
            }
            break;
        default:
            break;
    }
    CheckEndOfStatement();
}

// Consumes nothing when there is no IF; an IF not followed by EXISTS is reported as expecting
// EXISTS.
void TDataQuery::ParseIfExists() {
    auto& lexer = Lexer();
    if (!lexer.IsKeyword("IF")) return;
    lexer.NextToken();
    if (!lexer.IsKeyword("EXISTS")) lexer.RaiseExpected("EXISTS", false);
    lexer.NextToken();
    IfExists = true;
}

// Returns the result instead of setting a field because callers store it in different places: the
// statement's IfNotExists, or the flag of a single ALTER column. With no IF it returns false and
// consumes nothing; IF must be followed by NOT and then EXISTS.
bool TDataQuery::ParseIfNotExists() {
    auto& lexer = Lexer();
    if (!lexer.IsKeyword("IF")) return false;
    lexer.NextToken();
    if (!lexer.IsKeyword("NOT")) lexer.RaiseExpected("NOT", false);
    lexer.NextToken();
    if (!lexer.IsKeyword("EXISTS")) lexer.RaiseExpected("EXISTS", false);
    lexer.NextToken();
    return true;
}

// Each file option is optional, but they must come in this fixed order: DELIMITER, WITH HEADERS,
// COLUMNS (...), DATE, TIME, DECIMAL. A clause out of order is not read here and is left for what
// the caller checks next.
void TDataQuery::ParseFileOptions() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("DELIMITER")) {
        lexer.NextToken();
        Delimiter = ParseCharConstant();
    }
    if (lexer.IsKeyword("WITH")) {
        lexer.NextToken();
        if (!lexer.IsKeyword("HEADERS")) lexer.RaiseExpected("HEADERS", false);
        lexer.NextToken();
        WithHeaders = true;
    }
    if (lexer.IsKeyword("COLUMNS")) {
        lexer.NextToken();
        lexer.ConsumeTokenType('(');
        // The list is created only when COLUMNS appears, so a null ColumnList means no column list
        // was given; names are appended to any list already present.
        if (ColumnList == nullptr) ColumnList = std::make_unique<std::vector<std::string>>();
        do {
            if (!lexer.IsNameToken()) lexer.RaiseExpected("column name", false);
            ColumnList->push_back(lexer.GetTokenValue());
            lexer.NextToken();
        } while (lexer.SkipTokenType(','));
        lexer.ConsumeTokenType(')');
    }
    if (lexer.IsKeyword("DATE")) {
        lexer.NextToken();
        if (!lexer.IsStringToken()) lexer.RaiseExpected("date format string", false);
        DateFormat = lexer.GetTokenValue();
        lexer.NextToken();
    }
    if (lexer.IsKeyword("TIME")) {
        lexer.NextToken();
        if (!lexer.IsStringToken()) lexer.RaiseExpected("time format string", false);
        TimeFormat = lexer.GetTokenValue();
        lexer.NextToken();
    }
    if (lexer.IsKeyword("DECIMAL")) {
        lexer.NextToken();
        DecimalSeparator = ParseCharConstant();
    }
}

// Accepts a primary expression that must be a constant string and keeps only its first character:
// DELIMITER '|' gives '|', and an empty string gives '\0'.
char TDataQuery::ParseCharConstant() {
    auto& lexer = Lexer();
    engine::expr::TExpTreePtr node(lexer.ParsePrimary(TParseFlags::None));
    Checker().CheckConstantValue(*node);
    Checker().CheckStringOperand(*node, false);
    const std::string text = NodeText(*node);
    return text.empty() ? '\0' : text.front();
}

// Reads an additive expression, so constants may be joined by operators, checks it, then evaluates
// it in place with this query and the current Locale. Inside ParseTableOptions the LOCALE clause
// comes after the text-index options, so their strings are evaluated with the Locale held before
// that clause. A NULL result becomes an empty string, and the text is cut to 255 characters.
std::string TDataQuery::ParseStringConstant() {
    auto& lexer = Lexer();
    engine::expr::TExpTreePtr node(lexer.ParseAdditive(TParseFlags::None));
    Checker().VerifyExpression(node.get(), false, true);
    engine::expr::EvaluateExpression(node.get(), nullptr, this, Locale);
    std::string text = node->IsNull ? std::string() : NodeText(*node);
    if (text.size() > 255) text.resize(255);
    return text;
}

// Returns the literal's text for storing in a column definition. A leading sign is kept and joined
// to the next token, which is taken as it stands, so "- 5" gives "-5". Without a sign, only
// strings, integers, floats, the CURRENT_ keywords, TRUE and FALSE are accepted; clause names the
// option in the message, as in "default expression".
std::string TDataQuery::ParseLiteralValue(std::string_view clause) {
    auto& lexer = Lexer();
    std::string sign;
    if (lexer.IsTokenType('-') || lexer.IsTokenType('+')) {
        sign = lexer.GetTokenText();
        lexer.NextToken();
    } else {
        bool accepted = lexer.IsStringToken() || lexer.IsTokenType(TExpTokenType::Integer) ||
                        lexer.IsTokenType(TExpTokenType::Float);
        for (std::string_view word : {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                      "CURRENT_GUID", "TRUE", "FALSE"}) {
            accepted |= lexer.IsKeyword(word);
        }
        if (!accepted) lexer.RaiseExpected(std::string(clause) + " expression", false);
    }
    std::string value = sign + lexer.GetTokenValue();
    lexer.NextToken();
    return value;
}

// Works in two modes. With redefined null, it makes a new field owned by this query, fills
// NameNode and ColumnName, and returns the field. With redefined set, it writes the second name of
// a REDEFINE into that field's NewNameNode and NewColumnName and returns null. The type may be
// left out only when typeRequired is false.
std::unique_ptr<TCreateField> TDataQuery::ParseColumnDefinition(bool typeRequired,
                                                                 TCreateField* redefined) {
    auto& lexer = Lexer();
    std::unique_ptr<TCreateField> owned;
    TCreateField* item = redefined;
    if (item == nullptr) {
        owned = std::make_unique<TCreateField>();
        owned->Owner = this;
        item = owned.get();
    }
    lexer.MarkExpressionStart();
    engine::expr::TExpTreePtr& nameNode = redefined != nullptr ? item->NewNameNode : item->NameNode;
    nameNode.reset(lexer.ParsePrimary(TParseFlags::None));
    // Taken right after the name and before any type, so DefinitionText holds only the column
    // name's text.
    item->DefinitionText = lexer.GetExpressionText();
    Checker().CheckColumnName(*nameNode);
    if (redefined != nullptr) {
        item->NewColumnName = nameNode->Name;
    } else {
        item->ColumnName = nameNode->Name;
    }
    // The last argument says whether the type may be missing. A type that is present is sized by
    // ApplyTypeSize and copied into the field, and TypeGiven is set.
    if (lexer.ParseDataType(*nameNode, TParseFlags::None, !typeRequired)) {
        Checker().ApplyTypeSize(*nameNode);
        item->DataType = nameNode->DataType;
        item->SubType = nameNode->SubType;
        item->TypeGiven = true;
        switch (item->DataType) {
            case TFieldDataType::String:
                // A string's size is one less than the node's Size, so a Size of 21 stores 20; the
                // max keeps the result at 0 or more.
                item->Size = static_cast<std::uint16_t>(std::max(nameNode->Size - 1, 0));
                break;
            case TFieldDataType::Bytes:
            case TFieldDataType::VarBytes:
                item->Size = static_cast<std::uint16_t>(nameNode->Size);
                break;
            case TFieldDataType::Bcd:
                item->Scale = nameNode->Scale;
                break;
            default:
                break;
        }
    }
    return owned;
}

// Column options are all optional and are read in a fixed order: DESCRIPTION, NOT NULL or
// NULLABLE, PRIMARY KEY or UNIQUE, DEFAULT, MIN, MAX, CHARCASE, COMPRESS. Each one writes its
// value together with a matching Given flag, so an explicit value can be told apart from one left
// unset.
void TDataQuery::ParseColumnOptions(TCreateField& item) {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("DESCRIPTION")) {
        lexer.NextToken();
        item.Description = lexer.GetTokenValue();
        item.DescriptionGiven = true;
        lexer.NextToken();
    }
    if (lexer.IsKeyword("NOT")) {
        lexer.NextToken();
        if (!lexer.IsKeyword("NULL")) lexer.RaiseExpected("NULL", false);
        lexer.NextToken();
        item.Required = true;
        item.RequiredGiven = true;
    } else if (lexer.IsKeyword("NULLABLE")) {
        lexer.NextToken();
        item.Required = false;
        item.RequiredGiven = true;
    }
    // An inline PRIMARY KEY or UNIQUE becomes a one-column index definition on this column,
    // positioned at the keyword. A unique index is named after the column; a primary one gets no
    // name here.
    if (lexer.IsKeyword("PRIMARY") || lexer.IsKeyword("UNIQUE")) {
        const bool primary = lexer.IsKeyword("PRIMARY");
        auto index = std::make_unique<TCreateIndex>();
        index->Owner = this;
        index->Line = lexer.Line();
        index->Column = lexer.TokenColumn();
        lexer.NextToken();
        if (primary) {
            if (!lexer.IsKeyword("KEY")) lexer.RaiseExpected("KEY", false);
            lexer.NextToken();
            index->Primary = true;
        } else {
            index->Unique = true;
            index->IndexName = item.ColumnName;
        }
        auto field = std::make_unique<TCreateIndexField>();
        field->Owner = this;
        field->ColumnName = item.ColumnName;
        field->ItemText = item.ColumnName;
        if (item.NameNode != nullptr) {
            field->ColumnNode.reset(engine::expr::CopyExpressionTree(item.NameNode.get()));
        }
        index->Fields.push_back(std::move(field));
        IndexDefinitions.push_back(std::move(index));
    }
    // Reads the first listed word that matches and then its literal; when none matches, nothing is
    // consumed and the Given flag stays as it was.
    const auto literal = [&](std::initializer_list<std::string_view> words, std::string_view clause,
                             platform::ShortString& value, bool& given) {
        for (std::string_view word : words) {
            if (!lexer.IsKeyword(word)) continue;
            lexer.NextToken();
            value = ParseLiteralValue(clause);
            given = true;
            return;
        }
    };
    literal({"DEFAULT"}, "default", item.Default, item.DefaultGiven);
    literal({"MIN", "MINIMUM"}, "minimum", item.Minimum, item.MinimumGiven);
    literal({"MAX", "MAXIMUM"}, "maximum", item.Maximum, item.MaximumGiven);
    // The case codes are NOCHANGE 0, LOWER 1 and UPPER 2; any other word is reported as expecting
    // one of the three.
    if (lexer.IsKeyword("CHARCASE")) {
        lexer.NextToken();
        if (lexer.IsKeyword("UPPER")) {
            item.CharCase = 2;
        } else if (lexer.IsKeyword("LOWER")) {
            item.CharCase = 1;
        } else if (lexer.IsKeyword("NOCHANGE")) {
            item.CharCase = 0;
        } else {
            lexer.RaiseExpected("UPPER, LOWER, or NOCHANGE", false);
        }
        item.CharCaseGiven = true;
        lexer.NextToken();
    }
    if (lexer.IsKeyword("COMPRESS")) {
        lexer.NextToken();
        // The level is the integer read, narrowed to an unsigned 8-bit value.
        item.CompressionLevel = static_cast<std::uint8_t>(ParseIntegerItem());
        item.CompressionGiven = true;
    }
}

// Reads UNIQUE and then NOCASE, each optional and only in that order. A flag that is not given
// leaves the field's value alone, which lets ParseCreateIndex preset both.
void TDataQuery::ParseIndexFlags(TCreateIndex& index) {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("UNIQUE")) {
        index.Unique = true;
        lexer.NextToken();
    }
    if (lexer.IsKeyword("NOCASE")) {
        index.NoCase = true;
        lexer.NextToken();
    }
}

// Reads "(col [ASC|DESC], ...)". The text is taken after the direction word, so the ItemText of "b
// DESC" is "b DESC"; ASC or ASCENDING is consumed and leaves Descending false.
void TDataQuery::ParseIndexColumns(TCreateIndex& index) {
    auto& lexer = Lexer();
    lexer.ConsumeTokenType('(');
    do {
        auto field = std::make_unique<TCreateIndexField>();
        field->Owner = this;
        lexer.MarkExpressionStart();
        field->ColumnNode.reset(lexer.ParsePrimary(TParseFlags::None));
        if (lexer.IsKeyword("ASC") || lexer.IsKeyword("ASCENDING")) {
            lexer.NextToken();
        } else if (lexer.IsKeyword("DESC") || lexer.IsKeyword("DESCENDING")) {
            field->Descending = true;
            lexer.NextToken();
        }
        field->ItemText = lexer.GetExpressionText();
        Checker().CheckColumnName(*field->ColumnNode);
        field->ColumnName = field->ColumnNode->Name;
        index.Fields.push_back(std::move(field));
    } while (lexer.SkipTokenType(','));
    lexer.ConsumeTokenType(')');
}

// The compression codes are NONE 0, DUPBYTE 1, TRAILBYTE 2 and FULL 3. Without COMPRESS nothing is
// read and Compression keeps its value.
void TDataQuery::ParseIndexCompression(TCreateIndex& index) {
    auto& lexer = Lexer();
    if (!lexer.IsKeyword("COMPRESS")) return;
    lexer.NextToken();
    if (lexer.IsKeyword("FULL")) {
        index.Compression = 3;
    } else if (lexer.IsKeyword("DUPBYTE")) {
        index.Compression = 1;
    } else if (lexer.IsKeyword("TRAILBYTE")) {
        index.Compression = 2;
    } else if (lexer.IsKeyword("NONE")) {
        index.Compression = 0;
    } else {
        lexer.RaiseExpected("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    }
    lexer.NextToken();
}

// CONSTRAINT name, the flags, PRIMARY KEY, the columns and the compression of a primary key.
std::unique_ptr<TCreateIndex> TDataQuery::ParsePrimaryKey() {
    auto& lexer = Lexer();
    auto index = std::make_unique<TCreateIndex>();
    index->Owner = this;
    index->Primary = true;
    // The position is taken at the clause's first token, whether that is CONSTRAINT, a flag or
    // PRIMARY.
    index->Line = lexer.Line();
    index->Column = lexer.TokenColumn();
    // The constraint name becomes the index name; without it, the primary index stays unnamed
    // here.
    if (lexer.IsKeyword("CONSTRAINT")) {
        lexer.NextToken();
        if (!lexer.IsNameToken()) lexer.RaiseExpected("constraint name", false);
        index->IndexName = lexer.GetTokenValue();
        lexer.NextToken();
    }
    ParseIndexFlags(*index);
    if (!lexer.IsKeyword("PRIMARY")) lexer.RaiseExpected("PRIMARY", false);
    lexer.NextToken();
    if (!lexer.IsKeyword("KEY")) lexer.RaiseExpected("KEY", false);
    lexer.NextToken();
    ParseIndexColumns(*index);
    ParseIndexCompression(*index);
    return index;
}

// Table options are each optional and come in this order: TEXT INDEX with STOP WORDS, SPACE CHARS
// and INCLUDE CHARS, then DESCRIPTION, INDEX PAGE SIZE, BLOB BLOCK SIZE, LOCALE, ENCRYPTED WITH,
// USER MAJOR/MINOR VERSION, LAST AUTOINC and, only when alter is true, NOBACKUP.
void TDataQuery::ParseTableOptions(bool alter) {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("TEXT")) {
        lexer.NextToken();
        if (!lexer.IsKeyword("INDEX")) lexer.RaiseExpected("INDEX", false);
        lexer.NextToken();
        TextIndexDefinition = std::make_unique<TCreateIndex>();
        TextIndexDefinition->Owner = this;
        TextIndexDefinition->Line = lexer.Line();
        TextIndexDefinition->Column = lexer.TokenColumn();
        // The parentheses are required, but "()" is accepted and leaves the text index with no
        // columns.
        if (lexer.IsTokenType('(')) {
            lexer.NextToken();
            if (!lexer.IsTokenType(')')) {
                // The list as index columns, read with its parentheses.
                do {
                    auto field = std::make_unique<TCreateIndexField>();
                    field->Owner = this;
                    lexer.MarkExpressionStart();
                    field->ColumnNode.reset(lexer.ParsePrimary(TParseFlags::None));
                    field->ItemText = lexer.GetExpressionText();
                    Checker().CheckColumnName(*field->ColumnNode);
                    field->ColumnName = field->ColumnNode->Name;
                    TextIndexDefinition->Fields.push_back(std::move(field));
                } while (lexer.SkipTokenType(','));
            }
            lexer.ConsumeTokenType(')');
        } else {
            lexer.RaiseExpected("(", false);
        }
        if (lexer.IsKeyword("STOP")) {
            lexer.NextToken();
            if (!lexer.IsKeyword("WORDS")) lexer.RaiseExpected("WORDS", false);
            lexer.NextToken();
            // The old list is cleared first. The string is then split on single spaces and empty
            // pieces are dropped: "a  b" gives start 0, end 1 "a"; start 2, end 2 nothing; start
            // 3, end 4 "b"; then start 5 ends the loop. The <= test lets the last word, which has
            // no space after it, be cut with end equal to the size.
            StopWords.clear();
            const std::string words = ParseStringConstant();
            std::size_t start = 0;
            while (start <= words.size()) {
                const std::size_t end = std::min(words.find(' ', start), words.size());
                if (end > start) StopWords.push_back(words.substr(start, end - start));
                start = end + 1;
            }
            StopWordsGiven = true;
        }
        if (lexer.IsKeyword("SPACE")) {
            lexer.NextToken();
            if (!lexer.IsKeyword("CHARS")) lexer.RaiseExpected("CHARS", false);
            lexer.NextToken();
            // Unlike the stop words, the character sets are not cleared first, so the given
            // characters are added to whatever SpaceChars or IncludeChars already hold.
            AddChars(SpaceChars, ParseStringConstant());
            SpaceCharsGiven = true;
        }
        if (lexer.IsKeyword("INCLUDE")) {
            lexer.NextToken();
            if (!lexer.IsKeyword("CHARS")) lexer.RaiseExpected("CHARS", false);
            lexer.NextToken();
            AddChars(IncludeChars, ParseStringConstant());
            IncludeCharsGiven = true;
        }
    }
    if (lexer.IsKeyword("DESCRIPTION")) {
        lexer.NextToken();
        Description = lexer.GetTokenValue();
        DescriptionGiven = true;
        lexer.NextToken();
    }
    // Reads a three-word clause "first second SIZE" and then an integer, as in INDEX PAGE SIZE
    // 4096; the integer is cast to an unsigned 32-bit value.
    const auto sizeOption = [&](std::string_view first, std::string_view second,
                                std::uint32_t& value, bool& given) {
        if (!lexer.IsKeyword(first)) return;
        lexer.NextToken();
        if (!lexer.IsKeyword(second)) lexer.RaiseExpected(second, false);
        lexer.NextToken();
        if (!lexer.IsKeyword("SIZE")) lexer.RaiseExpected("SIZE", false);
        lexer.NextToken();
        value = static_cast<std::uint32_t>(ParseIntegerItem());
        given = true;
    };
    sizeOption("INDEX", "PAGE", IndexPageSize, IndexPageSizeGiven);
    sizeOption("BLOB", "BLOCK", BlobBlockSize, BlobBlockSizeGiven);
    ParseLocaleAndEncryption();
    // Allows at most two USER clauses, so MAJOR and MINOR can each be set once, in either order;
    // naming the same one twice lets the second value win, and the loop then ends.
    for (int pass = 0; pass < 2 && lexer.IsKeyword("USER"); ++pass) {
        lexer.NextToken();
        const bool major = lexer.IsKeyword("MAJOR");
        if (!major && !lexer.IsKeyword("MINOR")) lexer.RaiseExpected("MAJOR or MINOR", false);
        lexer.NextToken();
        if (!lexer.IsKeyword("VERSION")) lexer.RaiseExpected("VERSION", false);
        lexer.NextToken();
        const auto version = static_cast<std::uint16_t>(ParseIntegerItem());
        if (major) {
            UserMajorVersion = version;
            UserMajorVersionGiven = true;
        } else {
            UserMinorVersion = version;
            UserMinorVersionGiven = true;
        }
    }
    if (lexer.IsKeyword("LAST")) {
        lexer.NextToken();
        if (!lexer.IsKeyword("AUTOINC")) lexer.RaiseExpected("AUTOINC", false);
        lexer.NextToken();
        LastAutoIncValue = ParseIntegerItem();
        LastAutoIncGiven = true;
    }
    // NOBACKUP is a table option only for ALTER TABLE; in CREATE TABLE the word is left unread
    // when the closing parenthesis is expected.
    if (alter && lexer.IsKeyword("NOBACKUP")) {
        NoBackup = true;
        lexer.NextToken();
    }
}

// The position is saved before the name is parsed, so messages about the target point at the
// name's first token.
void TDataQuery::ParseTargetName() {
    auto& lexer = Lexer();
    TargetLine = lexer.Line();
    TargetColumn = lexer.TokenColumn();
    TargetName = ParseTableName();
}

// Reads "CREATE TABLE [IF NOT EXISTS] name ( columns [, key clause] table options )"; the key
// clause and the table options sit inside the parentheses, after the last column.
void TDataQuery::ParseCreateTable() {
    auto& lexer = Lexer();
    IfNotExists = ParseIfNotExists();
    ParseTargetName();
    lexer.ConsumeTokenType('(');
    // The column list stops at a word that starts the key clause or a table option, or at ')'.
    // INDEX here is the start of INDEX PAGE SIZE.
    const auto endsColumns = [&] {
        for (std::string_view word : {"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT",
                                      "DESCRIPTION", "BLOB", "LOCALE", "ENCRYPTED", "USER",
                                      "INDEX", "LAST"}) {
            if (lexer.IsKeyword(word)) return true;
        }
        return lexer.IsTokenType(')');
    };
    while (!endsColumns()) {
        std::unique_ptr<TCreateField> column = ParseColumnDefinition(true, nullptr);
        TCreateField& item = *column;
        ColumnDefinitions.push_back(std::move(column));
        // Options are skipped when a comma follows the definition directly. Otherwise they are
        // read, which consumes nothing when none is given, as before ')'.
        if (!lexer.IsTokenType(',')) ParseColumnOptions(item);
        // Without a comma after a column the list ends, so what follows must be the key clause, an
        // option or ')'.
        if (!lexer.SkipTokenType(',')) break;
    }
    // Only one key clause is read after the columns, and it always becomes a primary index through
    // ParsePrimaryKey.
    if (lexer.IsKeyword("CONSTRAINT") || lexer.IsKeyword("PRIMARY") || lexer.IsKeyword("UNIQUE") ||
        lexer.IsKeyword("NOCASE")) {
        IndexDefinitions.push_back(ParsePrimaryKey());
    }
    ParseTableOptions(false);
    lexer.ConsumeTokenType(')');
    CheckEndOfStatement();
}

// UniqueIndex and NoCaseIndex preset the flags, and ParseIndexFlags adds any that follow. When
// either flag is set, the word INDEX must come next; otherwise the parser must already stand at IF
// or the index name. After that come the name, ON, the table, the columns and the compression.
void TDataQuery::ParseCreateIndex() {
    auto& lexer = Lexer();
    auto index = std::make_unique<TCreateIndex>();
    index->Owner = this;
    index->Unique = UniqueIndex;
    index->NoCase = NoCaseIndex;
    // The word after CREATE was UNIQUE, NOCASE or INDEX.
    ParseIndexFlags(*index);
    if (index->Unique || index->NoCase) {
        if (!lexer.IsKeyword("INDEX")) lexer.RaiseExpected("INDEX", false);
        lexer.NextToken();
    }
    IfNotExists = ParseIfNotExists();
    if (!lexer.IsNameToken()) lexer.RaiseExpected("index name", false);
    index->IndexName = lexer.GetTokenValue();
    // The index is positioned at its name token, taken before moving past it.
    index->Line = lexer.Line();
    index->Column = lexer.TokenColumn();
    lexer.NextToken();
    if (!lexer.IsKeyword("ON")) lexer.RaiseExpected("ON", false);
    lexer.NextToken();
    ParseTargetName();
    ParseIndexColumns(*index);
    ParseIndexCompression(*index);
    IndexDefinitions.push_back(std::move(index));
    CheckEndOfStatement();
}

// Reads "ALTER TABLE [IF EXISTS] name", then ADD, REDEFINE or DROP items separated by commas, then
// the table options. A comma that is not followed by one of those three words ends the items, so
// in "ADD c INTEGER, DESCRIPTION 'x'" DESCRIPTION goes to ParseTableOptions.
void TDataQuery::ParseAlterTable() {
    auto& lexer = Lexer();
    ParseIfExists();
    ParseTargetName();
    const auto isIndexWord = [&] {
        return lexer.IsKeyword("CONSTRAINT") || lexer.IsKeyword("PRIMARY") ||
               lexer.IsKeyword("UNIQUE") || lexer.IsKeyword("NOCASE");
    };
    while (lexer.IsKeyword("ADD") || lexer.IsKeyword("REDEFINE") || lexer.IsKeyword("DROP")) {
        const bool add = lexer.IsKeyword("ADD");
        const bool redefine = lexer.IsKeyword("REDEFINE");
        lexer.NextToken();
        // DROP removes either a primary key, optionally named through CONSTRAINT, which is marked
        // Primary and Drop, or a column, with optional COLUMN and IF EXISTS words and an optional
        // type.
        if (!add && !redefine) {
            if (lexer.IsKeyword("CONSTRAINT") || lexer.IsKeyword("PRIMARY")) {
                auto index = std::make_unique<TCreateIndex>();
                index->Owner = this;
                index->Primary = true;
                index->Drop = true;
                index->Line = lexer.Line();
                index->Column = lexer.TokenColumn();
                if (lexer.IsKeyword("CONSTRAINT")) {
                    // The word CONSTRAINT and the token after it are both passed over, and that
                    // name is not stored.
                    lexer.NextToken();
                    lexer.NextToken();
                }
                if (!lexer.IsKeyword("PRIMARY")) lexer.RaiseExpected("PRIMARY", false);
                lexer.NextToken();
                if (!lexer.IsKeyword("KEY")) lexer.RaiseExpected("KEY", false);
                lexer.NextToken();
                IndexDefinitions.push_back(std::move(index));
            } else {
                if (lexer.IsKeyword("COLUMN")) lexer.NextToken();
                const bool ifExists = lexer.IsKeyword("IF");
                if (ifExists) {
                    lexer.NextToken();
                    if (!lexer.IsKeyword("EXISTS")) lexer.RaiseExpected("EXISTS", false);
                    lexer.NextToken();
                }
                std::unique_ptr<TCreateField> column = ParseColumnDefinition(false, nullptr);
                column->Drop = true;
                column->IfExists = ifExists;
                ColumnDefinitions.push_back(std::move(column));
            }
        } else if (isIndexWord()) {
            // ADD or REDEFINE of a key clause is read by ParsePrimaryKey, and the index records
            // which of the two actions it was.
            std::unique_ptr<TCreateIndex> index = ParsePrimaryKey();
            index->Add = add;
            index->Redefine = redefine;
            IndexDefinitions.push_back(std::move(index));
        } else {
            if (lexer.IsKeyword("COLUMN")) lexer.NextToken();
            bool ifExists = false, ifNotExists = false;
            // ADD takes IF NOT EXISTS and requires a type; REDEFINE takes IF EXISTS and may leave
            // the type out.
            if (add) {
                ifNotExists = ParseIfNotExists();
            } else if (lexer.IsKeyword("IF")) {
                lexer.NextToken();
                if (!lexer.IsKeyword("EXISTS")) lexer.RaiseExpected("EXISTS", false);
                lexer.NextToken();
                ifExists = true;
            }
            std::unique_ptr<TCreateField> column = ParseColumnDefinition(add, nullptr);
            column->Add = add;
            column->Redefine = redefine;
            column->IfExists = ifExists;
            column->IfNotExists = ifNotExists;
            // A REDEFINE may carry a second definition, a new name with an optional type, unless
            // the item ends here or the next word begins an option listed in kAfterRedefine. That
            // call fills the existing field, so its null return is not kept.
            if (redefine && !lexer.IsTokenType(TExpTokenType::End) && !lexer.IsTokenType(';') &&
                !lexer.IsTokenType(',')) {
                bool option = false;
                for (std::string_view word : kAfterRedefine) option |= lexer.IsKeyword(word);
                if (!option) ParseColumnDefinition(false, column.get());
            }
            TCreateField& item = *column;
            ColumnDefinitions.push_back(std::move(column));
            // Position and options are read only when the item does not end at a comma. AT n sets
            // the column's position and must come before the other options, as in ADD c INTEGER AT
            // 2 NOT NULL.
            if (!lexer.IsTokenType(',')) {
                if (lexer.IsKeyword("AT")) {
                    lexer.NextToken();
                    item.Position = static_cast<std::uint16_t>(ParseIntegerItem());
                }
                ParseColumnOptions(item);
            }
        }
        if (!lexer.SkipTokenType(',')) break;
    }
    ParseTableOptions(true);
    CheckEndOfStatement();
}

// Reads LOCALE and then ENCRYPTED WITH, each optional, in that order. Locale names are checked
// against the directory's engine when there is a directory, and against the current engine
// otherwise.
void TDataQuery::ParseLocaleAndEncryption() {
    auto& lexer = Lexer();
    if (lexer.IsKeyword("LOCALE")) {
        lexer.NextToken();
        engine::storage::TDataEngine& engine =
            GetDirectory() != nullptr ? GetDirectory()->Engine() : engine::storage::CurrentEngine();
        // LOCALE CODE n takes a numeric id that TLocaleList must support. Neither branch moves
        // past its token, so the shared NextToken after the if passes the code or the name.
        if (lexer.IsKeyword("CODE")) {
            lexer.NextToken();
            std::int32_t code = 0;
            if (!ReadIntegerToken(lexer, code) ||
                !engine::storage::TLocaleList::IsLocaleSupported(static_cast<std::uint32_t>(code))) {
                lexer.RaiseExpected("locale code", false);
            }
            Locale = static_cast<std::uint32_t>(code);
        } else {
            // A name token or a string is accepted only if it is a known locale name, and Locale
            // becomes the id the engine maps that name to.
            const std::string name = lexer.GetTokenValue();
            if (!(lexer.IsNameToken() || lexer.IsStringToken()) ||
                !engine.Locales().LocaleNameExists(name)) {
                lexer.RaiseExpected("locale constant", false);
            }
            Locale = engine.Locales().GetLocaleId(name);
        }
        LocaleGiven = true;
        lexer.NextToken();
    }
    if (lexer.IsKeyword("ENCRYPTED")) {
        lexer.NextToken();
        if (!lexer.IsKeyword("WITH")) lexer.RaiseExpected("WITH", false);
        lexer.NextToken();
        if (!lexer.IsStringToken()) lexer.RaiseExpected("String", false);
        // The token's raw text span, from its start offset to that offset plus the raw text's
        // length, is passed to owner_->AddSecret, while Password keeps the token's value.
        const std::string token = lexer.GetTokenText();
        owner_->AddSecret(lexer.TokenStart(), lexer.TokenStart() + token.size(), token);
        Password = lexer.GetTokenValue();
        // An empty password leaves Encrypted false but sets EncryptedGiven, so ENCRYPTED WITH ''
        // is still recorded as given.
        Encrypted = !Password.empty();
        EncryptedGiven = true;
        lexer.NextToken();
    }
}

}  // namespace engine::sql
