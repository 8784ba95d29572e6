// The table component's definitions and its work on the table as a whole: field and index
// definitions read from the table, creation from definitions, emptying, deletion, renaming,
// verification and repair, optimising, altering, copying, index changes, upgrades and the
// transfers (see KESTRATable.h).
//
// Every operation holds the database for the time it runs (the maintenance reason; the field
// and index definition reasons while those are read) and gives it back on every path, and a
// temporary cursor it made is closed and freed on every path.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/FieldTypeMap.h"
#include "engine/components/KESTRADatabase.h"
#include "engine/components/KESTRATable.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/Support.h"
#include "engine/storage/TableFormats.h"
#include "platform/core/Cp1252.h"
#include "platform/data/Fields.h"

namespace engine::components {

using engine::cursor::TTableCursor;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TFieldSubType;
using engine::storage::TIndexDescriptor;
using platform::data::TFieldType;
using platform::data::TIndexOption;
using platform::data::TIndexOptions;

namespace messages {
// Raised by MovePrimaryIndexFirst when a second definition carries the primary option.
inline constexpr std::string_view kOnlyOnePrimaryIndex = "Only one primary index allowed per table";
}  // namespace messages

namespace {

// A cursor this component made for one operation: closed (its work kept) when the operation
// ends well, closed without further checks on a failure, and freed.
class TTempCursor {
  public:
    TTempCursor() = default;
    TTempCursor(const TTempCursor&) = delete;
    TTempCursor& operator=(const TTempCursor&) = delete;
    ~TTempCursor() = default;  // the cursor's destructor closes it

    // This stays empty when the operation uses the component's own open cursor.
    std::unique_ptr<TTableCursor> cursor;

    // This is called only on the success path; when an exception leaves first, the unique_ptr
    // frees the cursor without this CloseCursor call. A second call finds the pointer empty and
    // does nothing.
    void Release() {
        if (cursor != nullptr && cursor->IsOpen()) cursor->CloseCursor(false);
        cursor.reset();
    }
};

// The name of an index field number as the definitions list it; empty for a number the table
// does not have.
std::string IndexFieldName(const TTableCursor& cursor, std::int16_t number) {
    // The RecordID and hash numbers map to fixed names; any other number must lie in 1..field
    // count.
    if (number == engine::storage::kRecordIdFieldNumber) {
        return std::string(engine::storage::kRecordIdFieldName);
    }
    if (number == engine::storage::kRecordHashFieldNumber) {
        return std::string(engine::storage::kRecordHashFieldName);
    }
    // A number outside the table's fields gives an empty name, which AppendName then skips.
    if (number < 1 || number > cursor.GetFieldCount()) return {};
    return platform::Cp1252ToUtf8(cursor.GetFieldDef(number).Name.view());
}

void AppendName(std::string& list, const std::string& name) {
    // The names are joined with ';': "A" followed by "B" gives "A;B", and an empty name adds
    // nothing, so no ";;" appears.
    if (name.empty()) return;
    if (!list.empty()) list += ';';
    list += name;
}

}  // namespace

// ---- Definitions ----

void TKESTRATable::DefsChanged() {
    // Changes made while definitions are being filled from the table or cleared are not recorded;
    // any other change sets storeDefs_.
    if (!addingDefs_ && !clearingDefs_) storeDefs_ = true;
}

void TKESTRATable::InitFieldDefs() {
    THold hold(*this, TDBFlag::dbFieldDefs);
    if (tableName_.empty()) {
        platform::DatabaseError(std::string(messages::kMissingTableName), this);
    }
    // With the table open, its own cursor supplies the definitions.
    if (cursor_ != nullptr) {
        InternalInitFieldDefs();
        return;
    }
    // Otherwise a shared cursor is opened and installed as cursor_ for InternalInitFieldDefs, and
    // cleared on every path. On success it is closed explicitly; on a failure the unique_ptr frees
    // it.
    std::unique_ptr<TTableCursor> temporary = OpenTableCursor(false);
    cursor_ = temporary.get();
    try {
        InternalInitFieldDefs();
    } catch (...) {
        cursor_ = nullptr;
        throw;
    }
    cursor_ = nullptr;
    temporary->CloseCursor(false);
}

void TKESTRATable::ClearFieldDefs() {
    TKESTRADBDataSet::ClearFieldDefs();
    // clearingDefs_ is raised around the clear so that DefsChanged ignores it, and is lowered on
    // both paths.
    clearingDefs_ = true;
    try {
        fieldDefs_.Clear();
    } catch (...) {
        clearingDefs_ = false;
        throw;
    }
    clearingDefs_ = false;
}

void TKESTRATable::AddFieldDesc(const TFieldDefInfo& info) {
    TKESTRADBDataSet::AddFieldDesc(info);
    // A field of unknown type still reaches the base class but gets no entry in the table's own
    // definitions.
    if (info.DataType == TFieldType::ftUnknown) return;
    addingDefs_ = true;
    try {
        fieldDefs_.Add(info.FieldNo, info.Name, info.DataType, info.Size, info.Required,
                       info.DefaultValue, info.MinValue, info.MaxValue, info.Description,
                       info.CharCase, info.Compression);
    } catch (...) {
        addingDefs_ = false;
        throw;
    }
    addingDefs_ = false;
}

void TKESTRATable::UpdateIndexDefs() {
    // Up-to-date definitions return at once, without any hold or cursor.
    if (indexDefs_.Updated()) return;
    THold hold(*this, TDBFlag::dbIndexDefs);
    TTempCursor temporary;
    // The open cursor is used when there is one; otherwise a shared temporary cursor is opened.
    TTableCursor* cursor = cursor_;
    if (cursor == nullptr) {
        if (tableName_.empty()) {
            platform::DatabaseError(std::string(messages::kMissingTableName), this);
        }
        temporary.cursor = OpenTableCursor(false);
        cursor = temporary.cursor.get();
    }
    addingDefs_ = true;
    try {
        indexDefs_.UpdateDefs([&] {
            indexDefs_.Clear();
            const int count = cursor->GetIndexCount();
            // The loop runs count + 1 times, because number 0 is the primary slot and 1..count are
            // the secondaries: with count 2 it reads numbers 0, 1 and 2.
            for (int number = 0; number <= count; ++number) {
                AddIndexDefFromDescriptor(cursor->GetIndexDef(number), number, *cursor);
            }
        });
    } catch (...) {
        addingDefs_ = false;
        throw;
    }
    addingDefs_ = false;
    temporary.Release();
}

void TKESTRATable::AddIndexDefFromDescriptor(const TIndexDescriptor& index, int number,
                                             const TTableCursor& cursor) {
    TIndexOptions options;
    // Slot 0 is always marked primary; each nonzero descriptor flag adds its option.
    if (number == 0) options.Include(TIndexOption::ixPrimary);
    if (index.Descending != 0) options.Include(TIndexOption::ixDescending);
    if (index.CaseInsensitive != 0) options.Include(TIndexOption::ixCaseInsensitive);
    if (index.Unique != 0) options.Include(TIndexOption::ixUnique);
    std::string fields;
    std::string descending;
    // FieldCount is capped at kMaxIndexFields before the field arrays are read.
    const std::size_t count =
        std::min<std::size_t>(index.FieldCount, engine::storage::kMaxIndexFields);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = IndexFieldName(cursor, index.FieldNumbers[i]);
        AppendName(fields, name);
        // A name enters the descending list only when its own field flag is set; unknown numbers
        // are missing from both lists.
        if (index.FieldDescending[i] != 0) AppendName(descending, name);
    }
    // The collection adds the item as it is made; if a setter raises, the item is deleted and the
    // error passes on.
    auto* def = static_cast<TKESTRAIndexDef*>(indexDefs_.platform::TCollection::Add());
    try {
        def->SetName(platform::Cp1252ToUtf8(index.Name.view()));
        def->SetFields(fields);
        def->SetDescFields(descending);
        def->SetOptions(options);
        def->SetCompression(index.Compression);
    } catch (...) {
        delete def;
        throw;
    }
}

// ---- Cursors of the operations ----

std::unique_ptr<TTableCursor> TKESTRATable::ClosedTableCursor() {
    // The cursor is left unopened and always exclusive; ReadOnly follows the property, and the
    // writing operations set it false themselves.
    std::unique_ptr<TTableCursor> cursor = TTableCursor::Create(Database()->EngineDirectory());
    cursor->SetTableName(platform::Utf8ToCp1252(tableName_));
    cursor->Modes().Exclusive = true;
    cursor->Modes().ReadOnly = readOnly_;
    return cursor;
}

TTableCursor* TKESTRATable::WorkCursor(std::unique_ptr<TTableCursor>& temporary, bool exclusive) {
    // The component's own open cursor is preferred; the exclusive flag applies only to a temporary
    // cursor.
    if (cursor_ != nullptr) return cursor_;
    if (tableName_.empty()) {
        platform::DatabaseError(std::string(messages::kMissingTableName), this);
    }
    temporary = OpenTableCursor(exclusive);
    return temporary.get();
}

// ---- Creation ----

void TKESTRATable::MovePrimaryIndexFirst() {
    // Any primary definition past slot 0 is moved to slot 0. [A, B(primary)] becomes [B, A]. A
    // second primary raises, as does one found when slot 0 is already primary.
    for (int position = 1; position < indexDefs_.Count(); ++position) {
        TKESTRAIndexDef* def = indexDefs_.Items(position);
        if (!def->Options().Contains(TIndexOption::ixPrimary)) continue;
        if (indexDefs_.Items(0)->Options().Contains(TIndexOption::ixPrimary)) {
            platform::DatabaseError(std::string(messages::kOnlyOnePrimaryIndex), this);
        }
        def->SetIndex(0);
    }
}

engine::storage::TTableDefinition TKESTRATable::BuildTableDefinition(
    const TCreateTableParams& params, bool alter) {
    engine::storage::TTableDefinition definition;
    definition.LocaleId = params.LocaleID;
    definition.UserMajorVersion = params.UserMajorVersion;
    definition.UserMinorVersion = params.UserMinorVersion;
    definition.LastAutoIncValue = params.LastAutoIncValue;
    definition.BlobBlockSize = params.BlobBlockSize;
    definition.IndexPageSize = params.IndexPageSize;
    definition.Description = platform::Utf8ToCp1252(params.Description);
    definition.Encrypted = params.Encrypted;
    definition.Password = platform::Utf8ToCp1252(params.Password);

    // Field numbers: the position for a new table; an alter keeps the number of a definition
    // read from the table (its values come along) and gives new ones numbers nothing has.
    int nextNumber = 0;
    // nextNumber becomes the highest field number present: with numbers 1, 2 and 0, it is 2, and
    // the new definition gets 3.
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        nextNumber = std::max(nextNumber, fieldDefs_.Items(i)->FieldNo());
    }
    for (int i = 0; i < fieldDefs_.Count(); ++i) {
        TKESTRAFieldDef* def = fieldDefs_.Items(i);
        if (!alter) {
            // For a new table the number is the position, so the third definition gets 3 whatever
            // number it had.
            def->SetFieldNo(i + 1);
        } else if (def->FieldNo() <= 0) {
            def->SetFieldNo(++nextNumber);
        }
        definition.Fields.push_back(BuildFieldDescriptor(*def));
    }

    MovePrimaryIndexFirst();
    const bool primary =
        indexDefs_.Count() > 0 && indexDefs_.Items(0)->Options().Contains(TIndexOption::ixPrimary);
    // Without a primary definition slot 0 stays empty: the engine keys it on RecordID.
    if (!primary) definition.Indexes.emplace_back();
    for (int i = 0; i < indexDefs_.Count(); ++i) {
        const TKESTRAIndexDef* def = indexDefs_.Items(i);
        definition.Indexes.push_back(BuildIndexDescriptor(fieldDefs_, def->Name(), def->Fields(),
                                                          def->DescFields(), def->Options(),
                                                          def->Compression()));
    }

    // This descriptor is built only to resolve TextIndexFields into field numbers; just their
    // count and numbers are copied into the engine's text-index descriptor.
    TIndexDescriptor text = BuildIndexDescriptor(fieldDefs_, {}, params.TextIndexFields, {}, {},
                                                 engine::storage::icFull);
    TIndexDescriptor textIndex = engine::storage::MakeTextIndexDescriptor();
    textIndex.FieldCount = text.FieldCount;
    textIndex.FieldNumbers = text.FieldNumbers;
    definition.TextIndex = textIndex;
    return definition;
}

void TKESTRATable::CreateTable(const TCreateTableParams& params) {
    CheckInactive();
    // Without definitions of its own the table takes those of its data fields, else the data
    // set layer's.
    if (fieldDefs_.Count() == 0) {
        // Only data fields are taken, with no default, minimum, maximum or description.
        for (int i = 0; i < Fields().Count(); ++i) {
            platform::data::TField* field = Fields()[i];
            if (field->FieldKind() != platform::data::TFieldKind::fkData) continue;
            fieldDefs_.Add(field->FieldNo(), field->FieldName(), field->DataType(), field->Size(),
                           field->Required(), {}, {}, {}, {}, platform::data::TFieldCharCase{}, 0);
        }
    }
    // When there are still no definitions, the data set layer's definitions are copied by Assign;
    // an item whose copy fails is deleted.
    if (fieldDefs_.Count() == 0) {
        platform::data::TFieldDefs& defs = TKESTRADBDataSet::FieldDefs();
        for (int i = 0; i < defs.Count(); ++i) {
            auto* def = static_cast<TKESTRAFieldDef*>(fieldDefs_.platform::TCollection::Add());
            try {
                def->Assign(defs.Items(i));
            } catch (...) {
                delete def;
                throw;
            }
        }
    }
    THold hold(*this, TDBFlag::dbMaintenance);
    std::unique_ptr<TTableCursor> cursor = ClosedTableCursor();
    // Creation writes the table, so it is done read-write whatever ReadOnly says.
    cursor->Modes().ReadOnly = false;
    engine::storage::TTableDefinition definition = BuildTableDefinition(params, false);
    engine::cursor::TCreateTableOptions options;
    options.StopWords = params.TextIndexStopWords;
    // The space and include character strings are turned into byte sets on their Cp1252 form.
    engine::storage::StringToByteSet(platform::Utf8ToCp1252(params.TextIndexSpaceChars),
                                     options.SpaceChars);
    engine::storage::StringToByteSet(platform::Utf8ToCp1252(params.TextIndexIncludeChars),
                                     options.IncludeChars);
    cursor->CreateTable(std::move(definition), options);
    // The index definitions are marked out of date, so the next read takes them from the new
    // table.
    indexDefs_.SetUpdated(false);
}

// ---- Maintenance ----

void TKESTRATable::EmptyTable() {
    THold hold(*this, TDBFlag::dbMaintenance);
    // On an open table the engine empties it through the own cursor, the record buffers are
    // cleared, and a data set change event tells data-aware controls. A closed table uses an
    // exclusive temporary cursor.
    if (Active()) {
        CheckBrowseMode();
        cursor_->EmptyTable();
        ClearBuffers();
        DataEvent(platform::data::TDataEvent::deDataSetChange, 0);
        return;
    }
    TTempCursor temporary;
    WorkCursor(temporary.cursor, true)->EmptyTable();
    temporary.Release();
}

void TKESTRATable::DeleteTable() {
    CheckInactive();
    THold hold(*this, TDBFlag::dbMaintenance);
    // The cursor is a temporary of the full expression and is freed as soon as the call returns.
    ClosedTableCursor()->DeleteTable();
}

void TKESTRATable::RenameTable(const std::string& newName) {
    CheckInactive();
    THold hold(*this, TDBFlag::dbMaintenance);
    ClosedTableCursor()->RenameTable(platform::Utf8ToCp1252(newName));
    // TableName changes only after the engine rename returns; when the rename raises, the old name
    // stays.
    tableName_ = newName;
    DataEvent(platform::data::TDataEvent::dePropertyChange, 0);
}

bool TKESTRATable::RunRepair(bool verifyOnly, bool forceIndexRebuild) {
    CheckInactive();
    THold hold(*this, TDBFlag::dbMaintenance);
    std::unique_ptr<TTableCursor> cursor = ClosedTableCursor();
    TTableCursor::TRepairOptions options;
    options.VerifyOnly = verifyOnly;
    options.ForceIndexRebuild = forceIndexRebuild;
    // The component's handlers are always installed; the Has flags tell the engine whether the
    // user events are assigned.
    if (verifyOnly) {
        cursor->SetSteppedProgressHandler(this, &DoVerifyProgress);
        cursor->SetLogHandler(this, &DoVerifyLog);
        options.HasProgressHandler = static_cast<bool>(OnVerifyProgress);
        options.HasLogHandler = static_cast<bool>(OnVerifyLog);
    } else {
        cursor->SetSteppedProgressHandler(this, &DoRepairProgress);
        cursor->SetLogHandler(this, &DoRepairLog);
        options.HasProgressHandler = static_cast<bool>(OnRepairProgress);
        options.HasLogHandler = static_cast<bool>(OnRepairLog);
    }
    return cursor->RepairTable(options);
}

bool TKESTRATable::VerifyTable() {
    return RunRepair(true, false);
}

bool TKESTRATable::RepairTable(bool forceIndexRebuild) {
    return RunRepair(false, forceIndexRebuild);
}

std::int32_t TKESTRATable::OptimizeTable(const std::string& indexName, bool noBackupFiles) {
    CheckInactive();
    THold hold(*this, TDBFlag::dbMaintenance);
    std::unique_ptr<TTableCursor> cursor = ClosedTableCursor();
    cursor->Modes().ReadOnly = false;
    if (OnOptimizeProgress) cursor->SetProgressHandler(this, &DoOptimizeProgress);
    // The engine answers one more than the records copied.
    return cursor->OptimizeTable(platform::Utf8ToCp1252(indexName), noBackupFiles) - 1;
}

void TKESTRATable::AlterTable(bool noBackupFiles) {
    CheckInactive();
    THold hold(*this, TDBFlag::dbMaintenance);
    // Empty lists are read from the table first; lists with definitions are taken as they are
    // (a change made by hand since they were read would be lost by a refill).
    if (fieldDefs_.Count() == 0) fieldDefs_.Update();
    // An empty list is refilled from the table; a list that has entries is used as it stands.
    if (indexDefs_.Count() == 0) indexDefs_.Update();
    std::unique_ptr<TTableCursor> cursor = ClosedTableCursor();
    cursor->Modes().ReadOnly = false;
    TCreateTableParams params;
    // The table's current settings are read into the parameters, so the alter keeps the locale,
    // versions, page and block sizes, auto-increment value, description and encryption; the
    // password is read only when the table is encrypted.
    params.LocaleID = cursor->GetLocaleId();
    params.UserMajorVersion = cursor->GetUserMajorVersion();
    params.UserMinorVersion = cursor->GetUserMinorVersion();
    params.IndexPageSize = cursor->GetIndexPageSize();
    params.BlobBlockSize = cursor->GetBlobBlockSize();
    params.LastAutoIncValue = cursor->GetLastAutoInc();
    params.Description = platform::Cp1252ToUtf8(cursor->GetDescription());
    params.Encrypted = cursor->IsEncrypted();
    if (params.Encrypted) params.Password = platform::Cp1252ToUtf8(cursor->GetPassword());
    // With alter set, field numbers read from the table are kept, so their data comes along.
    engine::storage::TTableDefinition definition = BuildTableDefinition(params, true);
    if (OnAlterProgress) cursor->SetProgressHandler(this, &DoAlterProgress);
    cursor->SetDataLostHandler(this, &DoDataLost);
    cursor->AlterTable(std::move(definition), noBackupFiles, {});
    // After the alter, all three definition lists are marked out of date.
    FieldDefs().SetUpdated(false);
    TKESTRADBDataSet::FieldDefs().SetUpdated(false);
    indexDefs_.SetUpdated(false);
}

void TKESTRATable::CopyTable(const std::string& destinationDatabase,
                             const std::string& destinationTable, bool copyIndexes) {
    THold hold(*this, TDBFlag::dbMaintenance);
    TTempCursor temporary;
    TTableCursor* cursor = WorkCursor(temporary.cursor, false);
    // When the own cursor is used, pending edits are checked and the position is marked changed
    // before the copy, and the cursor is placed back on the current record afterwards.
    if (cursor == cursor_) {
        CheckBrowseMode();
        CursorPosChanged();
    }
    cursor->CopyTable(platform::Utf8ToCp1252(destinationDatabase),
                      platform::Utf8ToCp1252(destinationTable), copyIndexes);
    if (cursor == cursor_) UpdateCursorPos();
    temporary.Release();
}

void TKESTRATable::AddIndex(const std::string& name, const std::string& fields,
                            TIndexOptions options, const std::string& descFields,
                            TIndexCompression compression) {
    THold hold(*this, TDBFlag::dbMaintenance);
    // The field definitions are refreshed first, because BuildIndexDescriptor resolves the field
    // names through them.
    fieldDefs_.Update();
    TIndexDescriptor descriptor =
        BuildIndexDescriptor(fieldDefs_, name, fields, descFields, options, compression);
    TTempCursor temporary;
    TTableCursor* cursor = WorkCursor(temporary.cursor, true);
    if (cursor == cursor_) CheckBrowseMode();
    if (OnIndexProgress) cursor->SetProgressHandler(this, &DoIndexProgress);
    cursor->SetDataLostHandler(this, &DoDataLost);
    // The handlers are removed on both paths, because the own cursor outlives the operation.
    try {
        cursor->AddSecondaryIndex(descriptor, false);
    } catch (...) {
        cursor->SetProgressHandler(nullptr, nullptr);
        cursor->SetDataLostHandler(nullptr, nullptr);
        throw;
    }
    cursor->SetProgressHandler(nullptr, nullptr);
    cursor->SetDataLostHandler(nullptr, nullptr);
    indexDefs_.SetUpdated(false);
    temporary.Release();
}

void TKESTRATable::DeleteIndex(const std::string& name) {
    THold hold(*this, TDBFlag::dbMaintenance);
    TTempCursor temporary;
    TTableCursor* cursor = WorkCursor(temporary.cursor, true);
    if (cursor == cursor_) CheckBrowseMode();
    cursor->DeleteIndex(platform::Utf8ToCp1252(name));
    // Like AddIndex, this marks the index definitions out of date so they are read again.
    indexDefs_.SetUpdated(false);
    temporary.Release();
}

void TKESTRATable::UpgradeTable() {
    CheckInactive();
    THold hold(*this, TDBFlag::dbMaintenance);
    std::unique_ptr<TTableCursor> cursor = ClosedTableCursor();
    cursor->Modes().ReadOnly = false;
    cursor->SetSteppedProgressHandler(this, &DoUpgradeProgress);
    cursor->SetLogHandler(this, &DoUpgradeLog);
    // The first flag says whether OnUpgradeLog is assigned, and the second whether
    // OnUpgradeProgress is.
    cursor->UpgradeTable(static_cast<bool>(OnUpgradeLog), static_cast<bool>(OnUpgradeProgress));
}

// ---- Transfers ----

std::int32_t TKESTRATable::ImportTable(const std::string& fileName, char delimiter,
                                       bool readHeaders, const platform::TStringList* fieldNames,
                                       const std::string& dateFormat, const std::string& timeFormat,
                                       char decimalSeparator) {
    THold hold(*this, TDBFlag::dbMaintenance);
    TTempCursor temporary;
    TTableCursor* cursor = WorkCursor(temporary.cursor, false);
    // The options go in as delimiter, headers, decimal separator, date format, time format and
    // field names; the count DoImportTable returns is passed back.
    const std::int32_t count = DoImportTable(
        *cursor, fileName,
        {delimiter, readHeaders, decimalSeparator, dateFormat, timeFormat, fieldNames});
    temporary.Release();
    return count;
}

std::int32_t TKESTRATable::ExportTable(const std::string& fileName, char delimiter,
                                       bool writeHeaders, const platform::TStringList* fieldNames,
                                       const std::string& dateFormat, const std::string& timeFormat,
                                       char decimalSeparator) {
    THold hold(*this, TDBFlag::dbMaintenance);
    TTempCursor temporary;
    TTableCursor* cursor = WorkCursor(temporary.cursor, false);
    // The export uses the same option order as the import.
    const std::int32_t count = DoExportTable(
        *cursor, fileName,
        {delimiter, writeHeaders, decimalSeparator, dateFormat, timeFormat, fieldNames});
    temporary.Release();
    return count;
}

void TKESTRATable::LoadFromStream(platform::TStream& stream) {
    THold hold(*this, TDBFlag::dbMaintenance);
    TTempCursor temporary;
    // The stream is read through the own cursor when the table is open, or else a shared temporary
    // cursor, which is released only on success.
    DoLoadFromStream(*WorkCursor(temporary.cursor, false), stream);
    temporary.Release();
}

void TKESTRATable::SaveToStream(platform::TStream& stream) {
    THold hold(*this, TDBFlag::dbMaintenance);
    TTempCursor temporary;
    // The stream is written through the same kind of cursor that LoadFromStream uses.
    DoSaveToStream(*WorkCursor(temporary.cursor, false), stream);
    temporary.Release();
}

}  // namespace engine::components
