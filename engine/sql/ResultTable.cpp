// The result table of a canned SELECT: where it is placed, its columns and indexes, its creation
// and its copy into a named table.
//
// Guarantees: a temporary result lives in the session's private folder under a name no other
// temporary table of that folder has, with the engine's temporary extensions, so its files go
// when its cursor closes; a password added to the session for an encrypted result is taken
// away again whatever happens.
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "engine/cursor/TableCursor.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/ResultRows.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/Support.h"

namespace engine::sql {

using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TIndexDescriptor;

namespace {

constexpr std::size_t kMaxResultNameLength = 60;
// Creates of a result table under the next free name after other processes took the name.
constexpr int kResultCreateTries = 16;
constexpr std::size_t kMaxOrderByKeyFields = 127;
constexpr std::size_t kMaxGroupByKeyFields = 128;

std::string_view DataExtension() {
    return engine::storage::CurrentEngine().TableDataExtension.view();
}

// The name without a trailing data extension.
std::string WithoutDataExtension(std::string_view name) {
    const std::string_view extension = DataExtension();
    if (name.size() > extension.size() &&
        engine::storage::SameShortText(name.substr(name.size() - extension.size()), extension)) {
        name.remove_suffix(extension.size());
    }
    return std::string(name);
}

void AddKeyField(TIndexDescriptor& index, std::int16_t number, bool descending) {
    index.FieldNumbers[index.FieldCount] = number;
    index.FieldDescending[index.FieldCount] = descending ? 1 : 0;
    ++index.FieldCount;
}

// The temporary result tables of a session, each still open on the cursor that made it, with
// the reference its statement held on the result's database; each emptied, or holding the few
// rows its last statement left. A statement whose
// result has the same layout in the same database takes one over instead of making a table
// (a new name, three files, the definition checked, all freed again at the end). The session
// frees the pool before its databases; a dropped table's files go with its cursor.
class TResultTablePool final : public engine::storage::TSessionCache {
  public:
    // Tables kept at most; the least recently returned goes first.
    static constexpr std::size_t kMaxTables = 8;

    // Room for every entry: Put never allocates.
    TResultTablePool() { entries_.reserve(kMaxTables); }
    ~TResultTablePool() override {
        while (!entries_.empty()) DropFirst();
    }

    // The cursor of a table of that definition in that database, its layout moved to `layout`
    // (the pool's reference on the database given back), or nullptr. The definition's index
    // page size is not compared: it follows from its fields and indexes, and is set to the
    // kept one's.
    std::unique_ptr<engine::cursor::TTableCursor> Take(
        engine::storage::TDataDirectory* database, engine::storage::TTableDefinition& definition,
        std::unique_ptr<TDataQuery::TResultLayout>& layout) {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->Database != database) continue;
            definition.IndexPageSize = it->Layout->Definition.IndexPageSize;
            if (it->Layout->Definition != definition) continue;
            std::unique_ptr<engine::cursor::TTableCursor> cursor = std::move(it->Cursor);
            layout = std::move(it->Layout);
            entries_.erase(std::next(it).base());
            ReleaseDatabase(database);
            return cursor;
        }
        return nullptr;
    }

    // Keeps an emptied table's cursor and the caller's reference on its database.
    void Put(engine::storage::TDataDirectory* database,
             std::unique_ptr<TDataQuery::TResultLayout> layout,
             engine::cursor::TTableCursor* cursor) noexcept {
        if (entries_.size() >= kMaxTables) DropFirst();
        entries_.push_back({database, std::move(layout),
                            std::unique_ptr<engine::cursor::TTableCursor>(cursor)});
    }

  private:
    struct TEntry {
        engine::storage::TDataDirectory* Database = nullptr;
        std::unique_ptr<TDataQuery::TResultLayout> Layout;
        std::unique_ptr<engine::cursor::TTableCursor> Cursor;
    };

    static void ReleaseDatabase(engine::storage::TDataDirectory* database) noexcept {
        if (auto* session = database->Session(); session != nullptr) {
            session->CloseDataDirectory(database, false);
        }
    }

    void DropFirst() noexcept {
        TEntry entry = std::move(entries_.front());
        entries_.erase(entries_.begin());
        entry.Cursor.reset();
        ReleaseDatabase(entry.Database);
    }

    std::vector<TEntry> entries_;

  public:
    // Row blocks the session's statements lend each other (see SessionRowBlocks).
    TRowBlocks RowBlocks;
};

TResultTablePool& PoolOf(engine::storage::TDataSession& session) {
    // A final class: its objects are known by their type alone, without a cast's search.
    engine::storage::TSessionCache* cache = session.StatementCache();
    auto* pool = cache != nullptr && typeid(*cache) == typeid(TResultTablePool)
                     ? static_cast<TResultTablePool*>(cache)
                     : nullptr;
    if (pool == nullptr) {
        auto made = std::make_unique<TResultTablePool>();
        pool = made.get();
        session.SetStatementCache(std::move(made));
    }
    return *pool;
}

}  // namespace

TRowBlocks* SessionRowBlocks(engine::storage::TDataSession* session) {
    if (session == nullptr) return nullptr;
    try {
        return &PoolOf(*session).RowBlocks;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void TDataQuery::MakeTemporaryResultTable(engine::storage::TTableDefinition definition) {
    engine::cursor::TTableCursor& cursor = *ResultCursor;
    engine::storage::TDataSession* session = GetSession();
    // Only results in memory are kept: a result in a folder leaves no file behind once freed.
    const bool keep = session != nullptr && ResultDatabase->IsMemoryDatabase() && !Encrypted;
    if (keep) {
        if (auto kept = PoolOf(*session).Take(ResultDatabase, definition, ResultLayout);
            kept != nullptr) {
            // The name the table was made with ("query (" + its name + ")", reduced) as it was
            // worked out then: the table's name never changes.
            cursor.SetReducedDisplayName(ResultLayout->DisplayName.view());
            try {
                cursor.TakeOverTable(*kept);
                return;
            } catch (const std::exception&) {
                // A table that cannot change hands (a transaction took it in) is dropped with
                // its cursor; a new one is made.
            }
        }
    }
    SetResultIndexPageSize(definition);
    engine::cursor::TCreateTableOptions options;
    options.ReplaceExisting = true;
    options.StayOpen = true;
    std::string tableName = WithoutDataExtension(ResultDatabase->GetTempTableName());
    // The folder is shared with other processes, and a name is not kept for this one between
    // its draw and the create: a create that failed because another process made a table of
    // the name meanwhile (the next draw skips it) is made again under the next free name. One
    // refused because another process held the name's mark is tried again even when the next
    // draw gives the same name: that process may have let it go meanwhile.
    for (int tries = 1;; ++tries) {
        cursor.SetTableName(tableName);
        cursor.SetDisplayName("query (" + tableName + ")");
        try {
            cursor.CreateTable(definition, options);
            break;
        } catch (const engine::storage::EKESTRAEngineError& error) {
            std::string next = WithoutDataExtension(ResultDatabase->GetTempTableName());
            const bool heldByAnother = error.ErrorCode() == engine::storage::KESTRA_OSEACCES;
            if ((next == tableName && !heldByAnother) || tries >= kResultCreateTries) throw;
            tableName = std::move(next);
        }
    }
    if (keep) {
        ResultLayout = std::make_unique<TResultLayout>(
            TResultLayout{std::move(definition), platform::ShortString(cursor.GetDisplayName())});
    }
}

bool TDataQuery::PoolResultTable() noexcept {
    if (ResultLayout == nullptr || ResultDatabase == nullptr || !ResultCursor->IsOpen()) {
        return false;
    }
    engine::storage::TDataSession* session = ResultDatabase->Session();
    if (session == nullptr) return false;
    try {
        TResultTablePool& pool = PoolOf(*session);
        // A row or a few stay, for the next statement's rows to take their places (ReplaceRows;
        // it empties the table first when its rows cannot); more go now. Whatever a reader set
        // on this cursor goes with it when the next statement's cursor takes the table over
        // (which places that cursor itself).
        const std::int32_t rows = ResultCursor->GetRecordCount();
        if (rows < 1 ||
            static_cast<std::size_t>(rows) > engine::cursor::TTableCursor::kMaxReplacedRows) {
            ResultCursor->EmptyTableForTakeOver();
        }
        pool.Put(ResultDatabase, std::move(ResultLayout), ResultCursor);
    } catch (const std::exception&) {
        return false;
    }
    // The database reference went to the pool with the table.
    ResultDatabase = nullptr;
    return true;
}

void TDataQuery::CreateResultCursor() {
    engine::storage::TDataSession* session = GetSession();
    if (session == nullptr) RaiseExecutionError("no database is open for the statement");
    const std::string target = engine::storage::NormalizeSlashes(TargetName.view());
    std::string tableName;
    if (target.empty()) {
        const std::string privateDir = session->GetPrivateDir();
        ResultDatabase = engine::storage::IsMemoryDatabase(privateDir)
                             ? session->OpenDataDirectory("Memory", "", {})
                             : session->OpenDataDirectory("", privateDir, {});
        // Named when its table is made or taken from the pool (MakeTemporaryResultTable).
    } else if (engine::storage::IsDirectoryPath(target)) {
        const std::string folder = target.substr(0, target.find_last_of('/') + 1);
        if (engine::storage::IsMemoryDatabase(folder)) {
            ResultDatabase = session->OpenDataDirectory("Memory", "", {});
        } else {
            std::string stripped = engine::storage::StripTrailingBackslashes(folder);
            if (stripped.empty()) stripped = "/";
            ResultDatabase = session->OpenDataDirectory("", stripped, {});
        }
        tableName = engine::storage::ExtractTableName(target, DataExtension());
    } else {
        engine::storage::TDataDirectory* own = GetDirectory();
        ResultDatabase = own->IsMemoryDatabase() ? session->OpenDataDirectory("Memory", "", {})
                                                 : session->OpenDataDirectory(
                                                       own->Name().view(), own->Path().view(), {});
        tableName = WithoutDataExtension(target);
    }
    auto cursor = engine::cursor::TTableCursor::Create(ResultDatabase);
    if (!tableName.empty()) cursor->SetTableName(tableName);
    // Kept and freed by the statement: a dataset that shows it neither closes nor frees it.
    cursor->Modes().StatementResult = true;
    ResultCursor = cursor.release();
}

void TDataQuery::SetResultOrigins(engine::cursor::TTableCursor& cursor) const {
    // A column read from a table (plain, or an aggregate of one) shows where it comes from:
    // "table.column" and the table's database folder; any other column shows nothing. Set at
    // every creation, as a pooled table brings the copies of its last statement.
    // "table.column" is put together in place: a table name and a field name always fit.
    std::array<char, platform::ShortString::kMaxLength + 1 + sizeof(TFieldDescriptor::Name)> text;
    int position = 0;
    for (const auto& column : ResultColumns) {
        ++position;
        std::string_view name;
        std::string_view database;
        const TSourceTable* source = column->SourceTable;
        if (!Identity && !column->ExpressionColumn && source != nullptr && source->IsOpen() &&
            column->SourceFieldNumber > 0) {
            const TFieldDescriptor* field =
                source->Cursor->GetTableFieldDef(column->SourceFieldNumber);
            if (field != nullptr) {
                const std::string_view table = source->Cursor->TableName().view();
                const std::string_view fieldName = field->Name.view();
                char* end = std::copy(table.begin(), table.end(), text.data());
                *end++ = '.';
                end = std::copy(fieldName.begin(), fieldName.end(), end);
                name = std::string_view(text.data(), static_cast<std::size_t>(end - text.data()));
                if (const auto* folder = source->Cursor->Directory(); folder != nullptr) {
                    database = folder->Path().view();
                }
            }
        }
        cursor.SetFieldOrigin(position, name, database);
    }
    for (position = position + 1; position <= cursor.GetFieldCount(); ++position) {
        cursor.SetFieldOrigin(position, {}, {});
    }
}

void TDataQuery::BuildResultLayout() {
    engine::storage::TTableDefinition definition = ResultTableSettings();
    ResultKeyIsRecordId = false;
    if (Identity) {
        AddIdentityLayout(definition);
    } else {
        AddResultColumnFields(definition);
        AddAuxiliaryFields(definition);
        AddResultIndexes(definition);
    }
    CreateResultTable(std::move(definition));
}

// The settings of the result table: the statement's locale, versions, description and password.
engine::storage::TTableDefinition TDataQuery::ResultTableSettings() const {
    engine::storage::TTableDefinition definition;
    definition.LocaleId = Locale;
    definition.UserMajorVersion = UserMajorVersion;
    definition.UserMinorVersion = UserMinorVersion;
    definition.IndexPageSize = IndexPageSize;
    definition.Description = Description.str();
    if (Encrypted) {
        definition.Encrypted = true;
        definition.Password = Password.str();
    }
    return definition;
}

// SELECT @@IDENTITY: one integer column "Identity", keyed by RecordID alone.
void TDataQuery::AddIdentityLayout(engine::storage::TTableDefinition& definition) {
    TFieldDescriptor field;
    field.Number = 1;
    field.Name.assign("Identity");
    field.DataType = TFieldDataType::Integer;
    definition.Fields.push_back(field);
    definition.Indexes.push_back(TIndexDescriptor{});
    ResultKeyIsRecordId = true;
}

// One field per result column (hidden auxiliary columns included), in result order; the
// statement's BLOB block size becomes the largest of its source tables'.
void TDataQuery::AddResultColumnFields(engine::storage::TTableDefinition& definition) {
    std::uint32_t blobBlockSize = BlobBlockSize;
    definition.Fields.reserve(definition.Fields.size() + ResultColumns.size());
    for (const auto& column : ResultColumns) {
        const TFieldDescriptor* source = nullptr;
        const bool plain = !column->ExpressionColumn &&
                           column->AggregateKind == TAggregateKind::None &&
                           column->SourceTable != nullptr && column->SourceTable->IsOpen();
        if (plain)
            source = column->SourceTable->Cursor->GetTableFieldDef(column->SourceFieldNumber);
        // RecordID and RecordHash are read as values of their own types.
        const bool copied = source != nullptr && source->Number > 0;
        TFieldDescriptor& field =
            copied ? definition.Fields.emplace_back(*source) : definition.Fields.emplace_back();
        if (!copied) {
            field.DataType = column->ResultType;
            field.SubType = column->ResultSubType;
            field.Size = static_cast<std::uint16_t>(column->ResultType == TFieldDataType::String
                                                        ? column->ResultSize - 1
                                                        : column->ResultSize);
            if (column->ResultType == TFieldDataType::Bcd) field.Decimals = column->ResultScale;
        }
        field.Number = static_cast<std::int16_t>(column->ResultColumnNumber);
        const std::string_view name = column->ResultName.view();
        field.Name.assign(name.substr(0, std::min(kMaxResultNameLength, name.size())));
        field.Required = 0;
        field.DefaultValue.assign("");
        field.MinValue.assign("");
        field.MaxValue.assign("");
        field.CharCase = 0;
        field.CompressionLevel = 0;
        field.Computed = 0;
        field.Offset = 0;
        if (column->SourceTable != nullptr && column->SourceTable->IsOpen()) {
            blobBlockSize =
                std::max(blobBlockSize, column->SourceTable->Cursor->GetBlobBlockSize());
        }
    }
    BlobBlockSize = blobBlockSize;
    definition.BlobBlockSize = blobBlockSize;
}

// The hidden columns the statement computes for itself after the result columns.
void TDataQuery::AddAuxiliaryFields(engine::storage::TTableDefinition& definition) {
    // AVG keeps its count beside its sum, STDDEV its count and plain sum beside its sum of
    // squares, each in a hidden column of its own after the result columns.
    const auto addAuxiliary = [&](std::string_view name, TFieldDataType type) {
        TFieldDescriptor aux;
        aux.Number = static_cast<std::int16_t>(definition.Fields.size() + 1);
        aux.Name.assign(std::string(name) + std::to_string(aux.Number));
        aux.DataType = type;
        definition.Fields.push_back(aux);
        return static_cast<std::int32_t>(aux.Number);
    };
    for (const auto& column : ResultColumns) {
        if (column->AggregateKind == TAggregateKind::Avg) {
            column->AuxCountColumn = addAuxiliary("Sys__Avg__Count", TFieldDataType::Integer);
        } else if (column->AggregateKind == TAggregateKind::StdDev) {
            column->AuxCountColumn = addAuxiliary("Sys__StdDev__Count", TFieldDataType::Integer);
            column->AuxSumColumn = addAuxiliary("Sys__StdDev__Sum", TFieldDataType::Float);
        }
    }
    // INTERSECT marks the rows a part also has in a column of its own, the last one.
    if (std::any_of(SetParts.begin(), SetParts.end(), [](const auto& part) {
            return part->SetOperation == TSetOperation::Intersect ||
                   part->SetOperation == TSetOperation::IntersectAll;
        })) {
        TFieldDescriptor mark;
        mark.Number = static_cast<std::int16_t>(definition.Fields.size() + 1);
        mark.Name.assign("Sys__Intersect__Mark" + std::to_string(mark.Number));
        mark.DataType = TFieldDataType::Boolean;
        definition.Fields.push_back(mark);
    }
}

// The primary index: the ORDER BY, else the first table's primary key as far as the
// result shows it; RecordID last keeps rows of equal keys in the order they came.
TIndexDescriptor TDataQuery::PrimaryResultIndex() const {
    TIndexDescriptor primary;
    primary.Unique = 1;
    primary.Compression = engine::storage::icFull;
    if (OrderByPresent && !OrderByItems.empty()) {
        bool allDescending = true;
        const std::size_t count = std::min(OrderByItems.size(), kMaxOrderByKeyFields);
        for (std::size_t i = 0; i < count; ++i) {
            AddKeyField(primary, static_cast<std::int16_t>(OrderByItems[i]->ColumnNumber),
                        OrderByItems[i]->Descending);
            allDescending = allDescending && OrderByItems[i]->Descending;
        }
        primary.Descending = allDescending ? 1 : 0;
        primary.CaseInsensitive = OrderByNoCase ? 1 : 0;
    } else if (TSourceTable* first = GetFirstSourceTable();
               first != nullptr && first->IsOpen() && !first->Cursor->IsDefaultPrimaryIndex()) {
        const TIndexDescriptor& key = first->Cursor->GetIndexDef(0);
        for (std::uint8_t i = 0; i < key.FieldCount; ++i) {
            for (const auto& column : ResultColumns) {
                if (column->SourceTable == first && !column->ExpressionColumn &&
                    column->AggregateKind == TAggregateKind::None &&
                    column->SourceFieldNumber == key.FieldNumbers[i]) {
                    AddKeyField(primary, static_cast<std::int16_t>(column->ResultColumnNumber),
                                key.FieldDescending[i] != 0);
                    break;
                }
            }
        }
        primary.CaseInsensitive = key.CaseInsensitive;
    }
    return primary;
}

// The primary index, and the "GroupBy" or "Distinct" index that grouping or DISTINCT searches.
void TDataQuery::AddResultIndexes(engine::storage::TTableDefinition& definition) {
    TIndexDescriptor primary = PrimaryResultIndex();
    const bool grouped = !GroupByItems.empty() && !SingleGroupedRow;
    // Only a grouped result has a "GroupBy" index (and a descriptor made for it).
    std::optional<TIndexDescriptor> groupBy;
    if (grouped) {
        groupBy.emplace();
        groupBy->Name.assign("GroupBy");
        groupBy->Compression = engine::storage::icFull;
        const std::size_t count = std::min(GroupByItems.size(), kMaxGroupByKeyFields);
        for (std::size_t i = 0; i < count; ++i) {
            AddKeyField(*groupBy, static_cast<std::int16_t>(GroupByItems[i]->ColumnNumber), false);
        }
        if (!OrderByPresent) {
            primary = *groupBy;
            primary.Name.assign("");
            primary.Unique = 1;
            primary.FieldCount = static_cast<std::uint8_t>(
                std::min<std::size_t>(primary.FieldCount, kMaxOrderByKeyFields));
        }
    }
    if (primary.FieldCount == 0) {
        definition.Indexes.push_back(TIndexDescriptor{});
        ResultKeyIsRecordId = true;
    } else {
        AddKeyField(primary, engine::storage::kRecordIdFieldNumber, false);
        definition.Indexes.push_back(primary);
    }
    if (grouped) {
        definition.Indexes.push_back(*groupBy);
    } else if (Distinct) {
        TIndexDescriptor distinct;
        distinct.Name.assign("Distinct");
        distinct.Compression = engine::storage::icDuplicateByte;
        AddKeyField(distinct, engine::storage::kRecordHashFieldNumber, false);
        definition.Indexes.push_back(distinct);
    }
}

// The index pages are as large as the longest result key needs (a long ORDER BY or GROUP BY key
// takes 8 or 16 KB pages), worked out on copies: the definition goes in as built.
void TDataQuery::SetResultIndexPageSize(engine::storage::TTableDefinition& definition) const {
    std::vector<TFieldDescriptor> fields = definition.Fields;
    std::vector<TIndexDescriptor> indexes = definition.Indexes;
    definition.IndexPageSize = ResultCursor->ComputeIndexPageSize(fields, indexes);
}

// The cursor's modes set, the table made (or taken from the session's pool) with a password the
// session does not know added for the while, and the cursor opened.
void TDataQuery::CreateResultTable(engine::storage::TTableDefinition definition) {
    engine::cursor::TTableCursor& cursor = *ResultCursor;
    cursor.Modes().Exclusive = true;
    cursor.Modes().TemporaryFiles = TargetName.empty();
    cursor.Modes().PrivateResult = true;
    cursor.Modes().TriggersOff = true;
    engine::storage::TDataSession* session = GetSession();
    const bool addPassword =
        Encrypted && session != nullptr && !session->HasPassword(Password.view());
    if (addPassword) session->AddPassword(Password.view());
    try {
        if (cursor.Modes().TemporaryFiles) {
            MakeTemporaryResultTable(std::move(definition));
        } else {
            SetResultIndexPageSize(definition);
            engine::cursor::TCreateTableOptions options;
            options.ReplaceExisting = true;
            options.StayOpen = true;
            cursor.CreateTable(std::move(definition), options);
        }
        // What the statement computes for itself (the INTERSECT mark, auxiliary columns) is
        // kept from whoever shows or copies the result.
        int position = 0;
        for (const auto& column : ResultColumns) {
            ++position;
            if (column->Hidden) cursor.SetFieldHidden(position, true);
        }
        for (position = position + 1; !Identity && position <= cursor.GetFieldCount(); ++position) {
            cursor.SetFieldHidden(position, true);
        }
        SetResultOrigins(cursor);
    } catch (...) {
        if (addPassword) session->DeletePassword(Password.view());
        throw;
    }
    if (addPassword) session->DeletePassword(Password.view());
    // Made, or taken from the pool empty: the first execution need not empty it. A table taken
    // with the rows of the statement that gave it back is emptied by the first execution, or
    // takes its rows in their places.
    ResultTableFresh = cursor.GetRecordCount() == 0;
    ResultRowsForeign = !ResultTableFresh;
}

void TDataQuery::SaveResult(std::string_view database, std::string_view tableName) {
    if (ResultCursor == nullptr) RaiseExecutionError("the statement has no result to save");
    if (ResultRowsForeign) {
        ResultCursor->EmptyTable();
        ResultRowsForeign = false;
        ResultTableFresh = true;
    }
    // Without a folder the copy goes to the statement's database, not the result's own.
    std::string target(database);
    if (target.empty()) {
        engine::storage::TDataDirectory* own = GetDirectory();
        target = own->IsMemoryDatabase() ? std::string("Memory") : std::string(own->Path().view());
    }
    ResultCursor->CopyTable(target, tableName, false);
    DoProgress(100);
}

}  // namespace engine::sql
