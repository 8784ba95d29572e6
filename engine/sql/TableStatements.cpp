// CREATE TABLE, ALTER TABLE, CREATE INDEX and the maintenance statements: the parsed
// definitions turned into the engine's field and index descriptors, and each statement handed
// to the table cursor's maintenance routine with the statement's progress, data-lost,
// stepped-progress and log callbacks.
//
// Guarantees: preparation changes nothing (unknown and duplicate columns, a primary key added
// over an existing one are refused with their place); a statement that fails leaves what the
// cursor's routine leaves (the old table whole where the routine guarantees it). Records are
// dropped by a routine only when the handle's data-lost callback agrees.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cursor/TableCursor.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/StringList.h"

namespace engine::sql {

using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TIndexDescriptor;

namespace {

// Every name match in this file goes through this one comparison, so columns, index fields and
// PRIMARY compare alike.
bool SameName(std::string_view a, std::string_view b) {
    return engine::storage::SameShortText(a, b);
}

// The callbacks of the cursor's maintenance routines, forwarded to the statement.
void ForwardProgress(void* owner, std::uint16_t percent) {
    // owner is the TDataQuery that InstallCallbacks registered with the cursor.
    static_cast<TDataQuery*>(owner)->DoProgress(static_cast<std::int16_t>(percent));
}
void ForwardSteppedProgress(void* owner, std::string_view step, std::uint16_t percent) {
    static_cast<TDataQuery*>(owner)->DoSteppedProgress(step, static_cast<std::int16_t>(percent));
}
void ForwardLog(void* owner, std::string_view message) {
    static_cast<TDataQuery*>(owner)->DoLog(message);
}
// Without a handler nobody can agree to records being dropped (a key or a constraint they
// break): the routine stops, nothing is lost, and the statement reports it. A column the
// statement drops or converts is what it asked for and goes on.
void ForwardDataLost(void* owner, engine::cursor::TDataLossCause cause, std::string_view context,
                     bool& goOn, bool& stopAsking) {
    auto* statement = static_cast<TDataQuery*>(owner);
    if (!statement->Owner()->HasDataLostCallback()) {
        using C = engine::cursor::TDataLossCause;
        if (cause == C::dlFieldDeletion || cause == C::dlFieldConversion) return;
        goOn = false;
        stopAsking = true;
        // ExecuteTableStatement clears this flag before each run and, after AlterTable returns,
        // turns it into the "was not changed" error.
        statement->DataLossRefused = true;
        return;
    }
    // The cause is handed on as its numeric value.
    statement->DoDataLost(static_cast<std::uint8_t>(cause), context, goOn, stopAsking);
}

void InstallCallbacks(TDataQuery& statement, engine::cursor::TTableCursor& cursor) {
    // The statement's address is the owner each forwarder casts back; a handler set here lasts
    // only until the cursor is next closed.
    cursor.SetProgressHandler(&statement, ForwardProgress);
    cursor.SetSteppedProgressHandler(&statement, ForwardSteppedProgress);
    cursor.SetLogHandler(&statement, ForwardLog);
    cursor.SetDataLostHandler(&statement, ForwardDataLost);
}

[[noreturn]] void RaiseAtItem(const TDataQuery& statement, std::int32_t line, std::int32_t column,
                              std::string_view message) {
    auto& checker = statement.Checker();
    // The statement's context text, when it has one, is copied to the checker before the raise so
    // the error carries it; an empty one leaves the checker's own.
    if (!statement.ContextText.empty()) checker.ContextText = statement.ContextText;
    checker.RaiseErrorAt(line, column, message);
}

[[noreturn]] void RaiseNoColumn(const TDataQuery& statement, const engine::expr::TExpToken* node) {
    auto& checker = statement.Checker();
    if (!statement.ContextText.empty()) checker.ContextText = statement.ContextText;
    if (node != nullptr) checker.RaiseExpected(*node, "column name");
    checker.RaiseErrorAt(0, 0, "Expected column name");
}

// A field descriptor from a column definition (type, size, options).
void ApplyColumn(const TCreateField& column, TFieldDescriptor& field, bool whole) {
    // whole is true for a column that is created (CREATE TABLE, ALTER ADD): every attribute is
    // taken from the definition. For an altered column only the attributes marked as given change.
    // A new type resets Size and Decimals first, so converting a String(40) column to another type
    // that has no size leaves Size 0 rather than 40; String, Bytes and VarBytes take the size, Bcd
    // takes the scale as its decimals.
    if (whole || column.TypeGiven) {
        field.DataType = column.DataType;
        field.SubType = column.SubType;
        field.Size = 0;
        field.Decimals = 0;
        switch (column.DataType) {
            case TFieldDataType::String:
            case TFieldDataType::Bytes:
            case TFieldDataType::VarBytes:
                field.Size = column.Size;
                break;
            case TFieldDataType::Bcd:
                field.Decimals = column.Scale;
                break;
            default:
                break;
        }
    }
    if (whole) field.Name.assign(column.ColumnName.view());
    // A new name wins over the column name in either mode.
    if (!column.NewColumnName.empty()) field.Name.assign(column.NewColumnName.view());
    if (whole || column.DescriptionGiven) field.Description.assign(column.Description.view());
    if (whole || column.RequiredGiven) field.Required = column.Required ? 1 : 0;
    if (whole || column.CharCaseGiven) field.CharCase = column.CharCase;
    if (whole || column.MinimumGiven) field.MinValue.assign(column.Minimum.view());
    if (whole || column.MaximumGiven) field.MaxValue.assign(column.Maximum.view());
    if (whole || column.DefaultGiven) field.DefaultValue.assign(column.Default.view());
    if (whole || column.CompressionGiven) field.CompressionLevel = column.CompressionLevel;
    // Only a whole definition clears Computed; an altered column keeps the flag it had.
    if (whole) field.Computed = 0;
}

// True when an altered column asks for anything, a move included; a column named with nothing to
// change leaves Changed as it was.
bool ColumnChanges(const TCreateField& column) {
    return column.TypeGiven || !column.NewColumnName.empty() || column.DescriptionGiven ||
           column.RequiredGiven || column.CharCaseGiven || column.MinimumGiven ||
           column.MaximumGiven || column.DefaultGiven || column.CompressionGiven ||
           column.Position != 0;
}

// The field number an index field names among fields: -1 RecordID, -2 RecordHash.
std::int16_t IndexFieldNumber(const TDataQuery& statement, const TCreateIndexField& item,
                              const std::vector<TFieldDescriptor>& fields) {
    // The two reserved names are matched before the table's fields, so a field with either name is
    // never the one an index takes.
    if (SameName(item.ColumnName.view(), "RecordID")) return -1;
    if (SameName(item.ColumnName.view(), "RecordHash")) return -2;
    for (const TFieldDescriptor& field : fields) {
        // The field's own Number is returned, not its position, so an index survives the
        // reordering that ALTER TABLE does.
        if (SameName(field.Name.view(), item.ColumnName.view())) return field.Number;
    }
    // An unknown column is reported at the index field's name node.
    RaiseNoColumn(statement, item.ColumnNode.get());
}

TIndexDescriptor BuildIndex(const TDataQuery& statement, const TCreateIndex& definition,
                            const std::vector<TFieldDescriptor>& fields, bool primary) {
    TIndexDescriptor index;
    // The primary index carries no name; its slot identifies it.
    index.Name.assign(primary ? std::string_view() : definition.IndexName.view());
    // A primary index is unique whether or not the definition says UNIQUE.
    index.Unique = (definition.Unique || primary) ? 1 : 0;
    index.CaseInsensitive = definition.NoCase ? 1 : 0;
    index.Compression = static_cast<engine::storage::TIndexCompression>(definition.Compression);
    index.FieldCount = static_cast<std::uint8_t>(definition.Fields.size());
    for (std::size_t i = 0; i < definition.Fields.size(); ++i) {
        index.FieldNumbers[i] = IndexFieldNumber(statement, *definition.Fields[i], fields);
        index.FieldDescending[i] = definition.Fields[i]->Descending ? 1 : 0;
        // The index as a whole is marked descending as soon as any one field is; the per-field
        // flags say which ones.
        if (definition.Fields[i]->Descending) index.Descending = 1;
    }
    return index;
}

TIndexDescriptor BuildTextIndex(const TDataQuery& statement, const TCreateIndex& definition,
                                const std::vector<TFieldDescriptor>& fields) {
    // The text index starts from the storage's text-index defaults; only its fields come from the
    // definition, with no per-field ordering.
    TIndexDescriptor index = engine::storage::MakeTextIndexDescriptor();
    index.FieldCount = static_cast<std::uint8_t>(definition.Fields.size());
    for (std::size_t i = 0; i < definition.Fields.size(); ++i) {
        index.FieldNumbers[i] = IndexFieldNumber(statement, *definition.Fields[i], fields);
    }
    return index;
}

void ReadCurrentFields(engine::cursor::TTableCursor& cursor, std::vector<TFieldDescriptor>& out) {
    out.clear();
    // Cursor field positions run from 1 to GetFieldCount inclusive.
    for (int position = 1; position <= cursor.GetFieldCount(); ++position) {
        out.push_back(cursor.GetFieldDefAt(position));
    }
}

platform::TStringList StopWordList(const TDataQuery& statement) {
    platform::TStringList list;
    for (const std::string& word : statement.StopWords) list.Add(word);
    return list;
}

}  // namespace

// ---- The target table ----

namespace {

// Lets go of the target's table object when only the database's KeepTablesOpen holds it (no
// user, no transaction), so that an exclusive open is not refused by that handle of the
// session's own.
void ReleaseKeptTable(const TSourceTable& target) {
    engine::storage::TDataDirectory& database = *target.Database;
    std::size_t index = 0;
    // There is nothing to release when the database keeps no tables open or has no table object
    // under the target's name.
    if (!database.KeepTablesOpen() || !database.FindTable(target.TableName.view(), index)) return;
    engine::storage::TDataTable* table = database.Table(index);
    // A table that is open for a user or is inside a transaction is left as it is.
    if (table->OpenCount() > 0 || table->InTransaction()) return;
    database.CloseTable(table, {.Attach = true});
}

}  // namespace

// The target's TSourceTable and cursor are built on the first call and reused by every later call
// of the statement; each call then brings the cursor to the requested state, open or closed,
// shared or exclusive.
void TDataQuery::OpenTargetTable(bool open, bool exclusive) {
    if (GetDirectory() == nullptr) RaiseExecutionError("no database is open for the statement");
    if (maintenanceTarget_ == nullptr) {
        maintenanceTarget_ = std::make_unique<TSourceTable>(this, 1, TargetLine, TargetColumn);
        TSourceTable& table = *maintenanceTarget_;
        table.SetTableName(TargetName.view());
        engine::storage::TDataDirectory* own = GetDirectory();
        engine::storage::TDataSession* session = own->Session();
        // A database named with the table wins over the statement's own. A memory database,
        // whether named or the statement's own, is opened as "Memory" with an empty path; any
        // other named one passes its name as both name and path.
        if (!table.DatabaseName.empty() && engine::storage::IsMemoryDatabase(table.DatabaseName.view())) {
            table.Database = session->OpenDataDirectory("Memory", "", {});
        } else if (!table.DatabaseName.empty()) {
            table.Database = session->OpenDataDirectory(table.DatabaseName.view(),
                                                        table.DatabaseName.view(), {});
        } else if (own->IsMemoryDatabase()) {
            table.Database = session->OpenDataDirectory("Memory", "", {});
        } else {
            table.Database = session->OpenDataDirectory(own->Name().view(), own->Path().view(), {});
        }
        table.Cursor = engine::cursor::TTableCursor::Create(table.Database);
        table.Cursor->SetTableName(table.TableName.view());
    }
    engine::cursor::TTableCursor& cursor = *maintenanceTarget_->Cursor;
    // A cursor that is open when it should be closed, or open in the other mode, is closed first.
    // For example, a cursor open shared from preparation is closed here and reopened exclusive by
    // OpenTargetTable(true, true).
    if (cursor.IsOpen() && (!open || cursor.Modes().Exclusive != exclusive)) cursor.CloseCursor(false);
    // The mode is set even on a closed cursor, so that the next OpenCursor opens in it.
    cursor.Modes().Exclusive = exclusive;
    // The table the preparation (or an earlier statement) read stays open while the database
    // keeps its tables open; the exclusive step must not meet that handle of its own session.
    if (exclusive && !cursor.IsOpen()) ReleaseKeptTable(*maintenanceTarget_);
    if (open && !cursor.IsOpen()) {
        try {
            cursor.OpenCursor();
        } catch (const engine::storage::EKESTRAEngineError& error) {
            // A table that cannot be opened is reported where the statement names it.
            RaiseAtTableName(error, TargetLine, TargetColumn);
        }
    }
    // Closing a cursor empties its event slots.
    InstallCallbacks(*this, cursor);
}

// Calling this leaves the target's cursor closed, as OpenTargetTable(false, false) always does;
// callers open it again as they need it.
bool TDataQuery::TargetExists() {
    OpenTargetTable(false, false);
    const TSourceTable& table = *maintenanceTarget_;
    return table.Database->TableExists(table.TableName.view(), false, false);
}

// ---- Preparation ----

void TDataQuery::PrepareTableStatement() {
    using K = TStatementKind;
    // Definition and Changed start fresh, so a statement prepared again builds nothing on top of
    // its last preparation.
    Definition = engine::storage::TTableDefinition{};
    Changed = false;
    switch (Kind) {
        case K::CreateTable:
            PrepareCreateTable();
            break;
        case K::AlterTable:
            PrepareAlterTable();
            break;
        case K::CreateIndex:
            PrepareCreateIndex();
            break;
        default:
            // The other kinds only build the target, closed and shared, so that a missing database
            // is reported before execution.
            OpenTargetTable(false, false);
            break;
    }
}

void TDataQuery::PrepareCreateTable() {
    // The table does not exist yet, so nothing is opened; only the exclusive mode is set for the
    // create that follows.
    OpenTargetTable(false, true);
    std::vector<TFieldDescriptor>& fields = Definition.Fields;
    std::int16_t number = 0;
    for (const auto& column : ColumnDefinitions) {
        TFieldDescriptor field;
        // Field numbers run from 1 in definition order.
        field.Number = ++number;
        ApplyColumn(*column, field, true);
        // Each column is checked against those already accepted, so it is the second of two equal
        // names that is reported, at its own name node.
        for (const TFieldDescriptor& other : fields) {
            if (SameName(other.Name.view(), field.Name.view())) {
                const engine::expr::TExpToken* at = column->NameNode.get();
                RaiseAtItem(*this, at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                            "Duplicate " + column->ColumnName.str() + " column not allowed");
            }
        }
        fields.push_back(field);
    }
    // The first index definition takes the primary slot, the others the secondary ones.
    for (std::size_t i = 0; i < IndexDefinitions.size(); ++i) {
        Definition.Indexes.push_back(BuildIndex(*this, *IndexDefinitions[i], fields, i == 0));
    }
    if (Definition.Indexes.empty()) {
        // A table defined without any index gets the default primary index.
        Definition.Indexes.push_back(engine::storage::MakeDefaultPrimaryIndex());
    }
    if (TextIndexDefinition != nullptr) {
        Definition.TextIndex = BuildTextIndex(*this, *TextIndexDefinition, fields);
    }
    // CREATE takes every table option as the statement holds it, given or not; ALTER below falls
    // back to the table's current values.
    Definition.LocaleId = Locale;
    Definition.UserMajorVersion = UserMajorVersion;
    Definition.UserMinorVersion = UserMinorVersion;
    Definition.LastAutoIncValue = LastAutoIncValue;
    Definition.BlobBlockSize = BlobBlockSize;
    Definition.IndexPageSize = IndexPageSize;
    Definition.Description = Description.str();
    Definition.Encrypted = Encrypted;
    Definition.Password = Password.str();
}

void TDataQuery::PrepareCreateIndex() {
    // The table is opened shared only to read its current fields, which the index's columns are
    // resolved against.
    OpenTargetTable(true, false);
    engine::cursor::TTableCursor& cursor = *maintenanceTarget_->Cursor;
    std::vector<TFieldDescriptor> fields;
    ReadCurrentFields(cursor, fields);
    // Only the first index definition is used.
    Definition.Indexes.push_back(BuildIndex(*this, *IndexDefinitions.front(), fields, false));
    // The cursor is closed again, so that preparation leaves no handle open on the table.
    cursor.CloseCursor(false);
}

void TDataQuery::PrepareAlterTable() {
    // An ALTER TABLE IF EXISTS on a missing table prepares nothing; TargetMissing makes its
    // execution return at once.
    if (IfExists && !TargetExists()) {
        TargetMissing = true;
        return;
    }
    OpenTargetTable(true, false);
    engine::cursor::TTableCursor& cursor = *maintenanceTarget_->Cursor;
    // Each option takes the given value or the table's current one, so Definition describes the
    // whole table as it will be after the ALTER.
    Definition.LocaleId = LocaleGiven ? Locale : cursor.GetLocaleId();
    Definition.IndexPageSize = IndexPageSizeGiven ? IndexPageSize : cursor.GetIndexPageSize();
    Definition.BlobBlockSize = BlobBlockSizeGiven ? BlobBlockSize : cursor.GetBlobBlockSize();
    Definition.Description = DescriptionGiven ? Description.str() : cursor.GetDescription();
    Definition.UserMajorVersion =
        UserMajorVersionGiven ? UserMajorVersion : cursor.GetUserMajorVersion();
    Definition.UserMinorVersion =
        UserMinorVersionGiven ? UserMinorVersion : cursor.GetUserMinorVersion();
    Definition.Encrypted = EncryptedGiven ? Encrypted : cursor.IsEncrypted();
    Definition.Password = EncryptedGiven ? Password.str() : cursor.GetPassword();
    // The last auto-increment value is the one option not read back from the table: when it is not
    // given, it is -1.
    Definition.LastAutoIncValue = LastAutoIncGiven ? LastAutoIncValue : -1;
    // The three text-index options count as changes even though they are not in Definition;
    // execution hands them to AlterTable separately.
    Changed = LocaleGiven || IndexPageSizeGiven || BlobBlockSizeGiven || DescriptionGiven ||
              UserMajorVersionGiven || UserMinorVersionGiven || EncryptedGiven ||
              LastAutoIncGiven || StopWordsGiven || SpaceCharsGiven || IncludeCharsGiven;

    std::vector<TFieldDescriptor>& fields = Definition.Fields;
    ReadCurrentFields(cursor, fields);
    // Added fields are numbered above the highest existing number. With fields numbered 1, 2 and
    // 5, the first ADD gets 6 and the next 7, even if field 5 is dropped in the same statement.
    std::int16_t highest = 0;
    for (const TFieldDescriptor& field : fields) highest = std::max(highest, field.Number);
    const auto find = [&](std::string_view name) {
        return std::find_if(fields.begin(), fields.end(), [&](const TFieldDescriptor& field) {
            return SameName(field.Name.view(), name);
        });
    };
    for (const auto& column : ColumnDefinitions) {
        const engine::expr::TExpToken* at = column->NameNode.get();
        auto existing = find(column->ColumnName.view());
        // An ADD of a name that already exists is skipped under IF NOT EXISTS and refused
        // otherwise.
        if (column->Add) {
            if (existing != fields.end()) {
                if (column->IfNotExists) continue;
                RaiseAtItem(*this, at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                            "Duplicate " + column->ColumnName.str() + " column not allowed");
            }
            TFieldDescriptor field;
            field.Number = ++highest;
            ApplyColumn(*column, field, true);
            // Position is 1-based. With fields [a, b, c], Position 2 inserts at index 1 and gives
            // [a, new, b, c]; Position 0, or any position past the last field, appends.
            const std::size_t place = column->Position;
            if (place != 0 && place <= fields.size()) {
                fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(place - 1), field);
            } else {
                fields.push_back(field);
            }
            Changed = true;
            continue;
        }
        // A column that is missing is skipped under IF EXISTS and reported at its name node
        // otherwise.
        if (existing == fields.end()) {
            if (column->IfExists) continue;
            RaiseNoColumn(*this, at);
        }
        if (column->Drop) {
            fields.erase(existing);
            Changed = true;
            continue;
        }
        // Only the given attributes change (whole is false).
        ApplyColumn(*column, *existing, false);
        // A move copies the field before erasing it, because the erase invalidates existing. The
        // place is capped at size+1: with [a, b, c], moving a to 2 erases it to give [b, c] and
        // inserts it at index 1, giving [b, a, c]; a position of 9 moves it last.
        if (column->Position != 0) {
            const TFieldDescriptor field = *existing;
            fields.erase(existing);
            const std::size_t place = std::min<std::size_t>(column->Position, fields.size() + 1);
            fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(place - 1), field);
        }
        // Once any column has set Changed, it stays true.
        Changed = Changed || ColumnChanges(*column);
    }

    // Slot 0 holds the primary index and slots 1 to GetIndexCount hold the secondary ones, as the
    // table has them now.
    Definition.Indexes.clear();
    Definition.Indexes.push_back(cursor.GetIndexDef(0));
    for (int i = 1; i <= cursor.GetIndexCount(); ++i) Definition.Indexes.push_back(cursor.GetIndexDef(i));
    // ownPrimary says whether slot 0 holds a defined primary index rather than the default one.
    bool ownPrimary = !cursor.IsDefaultPrimaryIndex();
    // Definitions are applied in order, so a DROP followed by an ADD in one statement passes: the
    // DROP clears ownPrimary before the ADD checks it.
    for (const auto& definition : IndexDefinitions) {
        Changed = true;
        if (definition->Drop) {
            Definition.Indexes[0] = engine::storage::MakeDefaultPrimaryIndex();
            ownPrimary = false;
            continue;
        }
        // ADD over a defined primary index is refused; a definition without ADD replaces that
        // index.
        if (definition->Add && ownPrimary) {
            RaiseAtItem(*this, definition->Line, definition->Column,
                        "Cannot REDEFINE an existing primary index using the ADD keyword");
        }
        Definition.Indexes[0] = BuildIndex(*this, *definition, fields, true);
        ownPrimary = true;
    }
    // The text index is kept as the table has it unless the statement defines one.
    Definition.TextIndex = cursor.GetIndexDef(31);
    if (TextIndexDefinition != nullptr) {
        Definition.TextIndex = BuildTextIndex(*this, *TextIndexDefinition, fields);
        Changed = true;
    }
    // Closing the cursor keeps preparation from leaving a shared handle open; execution reopens
    // the table exclusive.
    cursor.CloseCursor(false);
}

// ---- Execution ----

void TDataQuery::ExecuteTableStatement() {
    using K = TStatementKind;
    RowsAffected = 0;
    Executed = true;
    // The flag is cleared before any routine can set it through ForwardDataLost.
    DataLossRefused = false;
    if (Kind == K::CreateTable) {
        // With IF NOT EXISTS and the table already there, nothing happens and RowsAffected stays
        // 0.
        if (IfNotExists && TargetExists()) return;
        OpenTargetTable(false, true);
        engine::cursor::TCreateTableOptions options;
        const platform::TStringList stopWords = StopWordList(*this);
        // Stop words are passed only when one of the three text options was given; the space and
        // include characters are always passed.
        if (StopWordsGiven || SpaceCharsGiven || IncludeCharsGiven) options.StopWords = &stopWords;
        options.SpaceChars = SpaceChars;
        options.IncludeChars = IncludeChars;
        maintenanceTarget_->Cursor->CreateTable(Definition, options);
        return;
    }
    // The index name is checked on a shared open first; the exclusive open is taken only when the
    // index will really be added.
    if (Kind == K::CreateIndex) {
        OpenTargetTable(true, false);
        engine::cursor::TTableCursor& cursor = *maintenanceTarget_->Cursor;
        if (IfNotExists && cursor.IndexNameExists(Definition.Indexes.front().Name.view())) {
            cursor.CloseCursor(false);
            return;
        }
        // This call closes the shared cursor and, for the exclusive open, releases a table that
        // the database keeps open.
        OpenTargetTable(true, true);
        cursor.AddSecondaryIndex(Definition.Indexes.front(), false);
        cursor.CloseCursor(false);
        return;
    }
    // TargetMissing comes from ALTER's preparation; otherwise IF EXISTS checks the table now. In
    // either case a missing table leaves the statement with nothing to do.
    if (TargetMissing || (IfExists && !TargetExists())) {
        // What a create or a drop cut off left under a name without a table goes with it.
        if (Kind == K::DropTable && !TargetMissing) {
            // TargetExists above has built maintenanceTarget_, so it is there to use.
            const TSourceTable& table = *maintenanceTarget_;
            table.Database->RemoveLeftTableFiles(table.TableName.view());
        }
        return;
    }
    engine::cursor::TTableCursor* cursor = nullptr;
    const auto openedAs = [&](bool open, bool exclusive) -> engine::cursor::TTableCursor& {
        OpenTargetTable(open, exclusive);
        cursor = maintenanceTarget_->Cursor.get();
        return *cursor;
    };
    switch (Kind) {
        case K::AlterTable: {
            // An ALTER that asks for no change returns before the table is opened exclusive.
            if (!Changed) return;
            engine::cursor::TTableCursor& target = openedAs(false, true);
            const platform::TStringList stopWords = StopWordList(*this);
            engine::cursor::TTableCursor::TAlterTextIndex text;
            if (StopWordsGiven) text.StopWords = &stopWords;
            if (SpaceCharsGiven) text.SpaceChars = SpaceChars;
            if (IncludeCharsGiven) text.IncludeChars = IncludeChars;
            target.AlterTable(Definition, NoBackup, text);
            // The refusal is raised only after the routine returns, because ForwardDataLost can
            // only set a flag while the routine runs.
            if (DataLossRefused) {
                RaiseExecutionError("The table " + TargetName.str() +
                                    " was not changed: records would be lost");
            }
            break;
        }
        case K::EmptyTable: {
            engine::cursor::TTableCursor& target = openedAs(true, true);
            // The count is read before the table is emptied, so RowsAffected reports the records
            // that were removed.
            RowsAffected = target.GetTableRecordCount();
            target.EmptyTable();
            target.CloseCursor(false);
            break;
        }
        case K::OptimizeTable: {
            engine::cursor::TTableCursor& target = openedAs(false, true);
            // The routine's result less 1, floored at 0: a result of 5 gives 4, while 1 or 0 gives
            // 0.
            RowsAffected = std::max(target.OptimizeTable(IndexName.view(), NoBackup) - 1, 0);
            break;
        }
        case K::ExportTable:
        case K::ImportTable: {
            // Export and import open shared or exclusive as the statement's Exclusive asks.
            engine::cursor::TTableCursor& target = openedAs(true, Exclusive);
            std::vector<TFieldDescriptor> fields;
            if (ColumnList != nullptr) {
                // Named columns are transferred in the order the list gives; without a list, every
                // field is transferred in table order.
                for (const std::string& name : *ColumnList) fields.push_back(target.FindFieldDef(name));
            } else {
                ReadCurrentFields(target, fields);
            }
            engine::cursor::TTableCursor::TTextTransferFormat format;
            format.Delimiter = Delimiter;
            format.WithHeaders = WithHeaders;
            format.DecimalSeparator = DecimalSeparator;
            format.DateFormat = DateFormat.view();
            format.TimeFormat = TimeFormat.view();
            format.ProgressWanted = true;
            RowsAffected = Kind == K::ExportTable
                               ? target.ExportTable(FileName.view(), fields, format)
                               : target.ImportTable(FileName.view(), fields, format);
            target.CloseCursor(false);
            break;
        }
        case K::VerifyTable:
        case K::RepairTable: {
            engine::cursor::TTableCursor& target = openedAs(false, true);
            engine::cursor::TTableCursor::TRepairOptions options;
            // VERIFY and REPAIR share one routine; the handler flags hold because InstallCallbacks
            // installed the log and progress handlers when the cursor was opened.
            options.VerifyOnly = Kind == K::VerifyTable;
            options.HasLogHandler = true;
            options.HasProgressHandler = true;
            options.ForceIndexRebuild = ForceIndexRebuild;
            target.RepairTable(options);
            break;
        }
        case K::UpgradeTable:
            openedAs(false, true).UpgradeTable(true, true);
            break;
        case K::DropTable:
            openedAs(false, true).DeleteTable();
            break;
        case K::RenameTable: {
            TSourceTable renamed(this, 0, 0, 0);
            renamed.SetTableName(NewName.view());
            // The new name goes through SetTableName, so it is read the same way the target's name
            // was.
            openedAs(false, true).RenameTable(renamed.TableName.view());
            break;
        }
        case K::DropIndex: {
            engine::cursor::TTableCursor& target = openedAs(true, true);
            // An empty name or PRIMARY drops the primary index by passing no name; IF EXISTS skips
            // the drop when only the default primary index is there.
            if (IndexName.empty() || SameName(IndexName.view(), "PRIMARY")) {
                if (!(IfExists && target.IsDefaultPrimaryIndex())) target.DeleteIndex({});
            } else if (!(IfExists && !target.IndexNameExists(IndexName.view()))) {
                target.DeleteIndex(IndexName.view());
            }
            target.CloseCursor(false);
            break;
        }
        // Kinds without a table routine do nothing here.
        default:
            break;
    }
}

}  // namespace engine::sql
