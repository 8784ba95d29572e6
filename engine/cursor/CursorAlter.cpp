// Table restructuring: which definition changes need the records converted or an index rebuilt,
// field numbers brought back to positions, descriptor changes made in place, and the index-only
// path of an alter (AlterIndexes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cursor/AlterTextSettings.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/MaintenanceSteps.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataFile.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"
#include "engine/storage/TableFormats.h"

namespace engine::cursor {

using namespace engine::storage;

namespace {

// The descriptor of a field number among `fields`, RecordID and RecordHash standing for
// themselves; null when no field has it.
const TFieldDescriptor* FindByNumber(std::span<const TFieldDescriptor> fields, std::int16_t number,
                                     TFieldDescriptor& hidden) {
    if (number == kRecordIdFieldNumber) {
        hidden = MakeRecordIdDescriptor();
        return &hidden;
    }
    if (number == kRecordHashFieldNumber) {
        hidden = MakeRecordHashDescriptor();
        return &hidden;
    }
    for (const TFieldDescriptor& field : fields) {
        if (field.Number == number) return &field;
    }
    return nullptr;
}

}  // namespace

// Whether a stored field and its new definition need the records converted: the number,
// type, physical size or decimals, required flag, character case or compression level
// differ, the field becomes auto-increment from no subtype, or the default, minimum or
// maximum text differs (case-insensitively). Name, description and other subtypes do not.
bool TDataCursor::FieldDefChanged(const TFieldDescriptor& stored,
                                  const TFieldDescriptor& replacement) {
    if (stored.Number != replacement.Number || stored.DataType != replacement.DataType) return true;
    if (replacement.SubType == TFieldSubType::AutoInc && stored.SubType == TFieldSubType::None) {
        return true;
    }
    if (stored.PhysicalSize != replacement.PhysicalSize ||
        stored.PhysicalDecimals != replacement.PhysicalDecimals ||
        stored.Required != replacement.Required || stored.CharCase != replacement.CharCase ||
        stored.CompressionLevel != replacement.CompressionLevel) {
        return true;
    }
    return !SameShortText(stored.DefaultValue.view(), replacement.DefaultValue.view()) ||
           !SameShortText(stored.MinValue.view(), replacement.MinValue.view()) ||
           !SameShortText(stored.MaxValue.view(), replacement.MaxValue.view());
}

// Whether an index must be rebuilt for its new definition: key length, field count, case
// flag, unique flag or compression differ, or a key position's field number or descending
// flag differs, or its field (stored by the stored number, new by the new number; RecordID
// and RecordHash stand for themselves) needs converting. A new key field number that no new
// field has raises KESTRA_OUTOFRANGE with the number.
bool TDataCursor::IndexDefChanged(const TIndexDescriptor& stored,
                                  const TIndexDescriptor& replacement,
                                  std::span<const TFieldDescriptor> storedFields,
                                  std::span<const TFieldDescriptor> newFields) const {
    if (stored.KeyLength != replacement.KeyLength || stored.FieldCount != replacement.FieldCount ||
        stored.CaseInsensitive != replacement.CaseInsensitive ||
        stored.Unique != replacement.Unique || stored.Compression != replacement.Compression) {
        return true;
    }
    const std::size_t count = std::min<std::size_t>(replacement.FieldCount, kMaxIndexFields);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int16_t number = replacement.FieldNumbers[i];
        TFieldDescriptor newHidden;
        const TFieldDescriptor* newField = FindByNumber(newFields, number, newHidden);
        if (newField == nullptr) RaiseCursorError(KESTRA_OUTOFRANGE, std::to_string(number));
        if (stored.FieldNumbers[i] != number ||
            stored.FieldDescending[i] != replacement.FieldDescending[i]) {
            return true;
        }
        TFieldDescriptor storedHidden;
        const TFieldDescriptor* storedField =
            FindByNumber(storedFields, stored.FieldNumbers[i], storedHidden);
        if (storedField == nullptr || FieldDefChanged(*storedField, *newField)) return true;
    }
    return false;
}

// Rewrites an index's key field numbers from the numbers of `fields` to their positions
// 1..n (RecordID, RecordHash and unknown numbers stay as they are).
void TDataCursor::MapIndexFieldsToPositions(std::span<const TFieldDescriptor> fields,
                                            TIndexDescriptor& index) {
    const std::size_t count = std::min<std::size_t>(index.FieldCount, kMaxIndexFields);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t position = 0; position < fields.size(); ++position) {
            if (fields[position].Number == index.FieldNumbers[i]) {
                index.FieldNumbers[i] = static_cast<std::int16_t>(position + 1);
                break;
            }
        }
    }
}

// Numbers the fields by their positions 1..n and rewrites every index's key field list to
// match.
void TDataCursor::RenumberFieldsToPositions(std::span<TFieldDescriptor> fields,
                                            std::span<TIndexDescriptor> indexes) {
    // The index lists are mapped while the fields still carry their old numbers.
    for (TIndexDescriptor& index : indexes) MapIndexFieldsToPositions(fields, index);
    for (std::size_t position = 0; position < fields.size(); ++position) {
        fields[position].Number = static_cast<std::int16_t>(position + 1);
    }
}

// Descriptor changes in place on the open table (written when it closes): the field at a
// position takes the number, name, subtype, description, required flag and value texts of
// `from`; the header takes the locale, versions, counters, sizes, description and password.
void TDataCursor::UpdateFieldDef(int position, const TFieldDescriptor& from) {
    OpenTable().UpdateFieldDef(position, from);
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) return;
    // The cursor's own copy follows, so that the open cursor reads the new names at once.
    fieldsFromTable_ = false;
    AssignEditableFieldParts(fields_[static_cast<std::size_t>(position) - 1].Descriptor, from);
}

void TDataCursor::SetHeaderInfo(const TDataHeaderInfo& info) {
    OpenTable().SetHeaderInfo(info);
}

// Every field descriptor by position, every index descriptor 0 - n (names and field lists)
// and the header's settings take those of a definition whose fields need no conversion.
void TDataCursor::UpdateDefinitionInPlace(const TTableDefinition& definition) {
    TDataTable& table = OpenTable();
    for (std::size_t i = 0; i < definition.Fields.size(); ++i) {
        UpdateFieldDef(static_cast<int>(i) + 1, definition.Fields[i]);
    }
    for (std::size_t slot = 0; slot < definition.Indexes.size(); ++slot) {
        table.UpdateIndexDef(static_cast<int>(slot), definition.Indexes[slot]);
    }
    TDataHeaderInfo info;
    info.LocaleId = definition.LocaleId;
    info.UserMajorVersion = definition.UserMajorVersion;
    info.UserMinorVersion = definition.UserMinorVersion;
    info.LastAutoIncValue = definition.LastAutoIncValue;
    info.BlobBlockSize = definition.BlobBlockSize;
    info.IndexPageSize = definition.IndexPageSize;
    info.Description = definition.Description;
    info.Encrypted = IsEncrypted();
    info.PasswordCheck = table.DataFile().GetPasswordCheck();
    SetHeaderInfo(info);
}

namespace {

// Thrown inside the copy when the data-lost answer is to stop.
struct TAlterStopped {};

// A failure of the files themselves (reading, writing, room, damage), not of one record.
bool IsFileFailure(TEngineErrorCode code) {
    return code == KESTRA_READERR || code == KESTRA_WRITEERR || code == KESTRA_TABLEFULL ||
           code == KESTRA_HEADERCORRUPT || code == KESTRA_FILECORRUPT ||
           code == KESTRA_MEMOCORRUPT || code == KESTRA_INDEXCORRUPT ||
           (code >= KESTRA_OSENOENT && code <= 11047);
}

std::uint32_t RoundUpTo8(std::uint32_t size) noexcept {
    return (size + 7U) & ~7U;
}

// A password the session learns for one operation only, forgotten on every path.
struct TPasswordForTheRun {
    TDataSession* session = nullptr;
    std::string text;
    ~TPasswordForTheRun() {
        if (session != nullptr) Quietly([&] { session->DeletePassword(text); });
    }
};

}  // namespace

// The steps of one alter run, on a cursor the run opened exclusively in natural order: the
// stored definition and the new text-index settings, the choice between a change in place, an
// index rebuild and a full restructure, and for the last the new table filled record by record.
class TTableAlter {
  public:
    TTableAlter(TDataCursor& cursor, TTableDefinition& definition)
        : cursor_(cursor), definition_(definition), stopWords_(definition.LocaleId) {}

    // The stored field descriptors and the requested last auto-increment (-1: the current one).
    void ReadStoredDefinition();
    // Given stop words and character sets, else the table's current ones, and whether they
    // differ from the current ones.
    void ResolveTextSettings(const TDataCursor::TAlterTextIndex& textIndex);
    // Encryption, password, page or block size, locale, field count or a field needs converting.
    bool NeedsRestructure() const;
    // Fields unchanged: the indexes are rebuilt when one of them or the text settings changed,
    // else the descriptors are updated in place.
    void ChangeWithoutRestructure(bool noBackupFiles);
    // The new table under a temporary name (recorded in `temporary` as soon as it is named),
    // filled with the converted records; a stop throws TAlterStopped.
    void Restructure(std::string& temporary);

  private:
    bool IndexesChanged() const;
    // Where each stored field goes (0: deleted), by field number; then the new fields are
    // numbered by their positions, the index field lists with them.
    void MapStoredFieldsToNewPositions();
    void CopyRecords(TDataCursor& copy);
    // One stored record's fields into the new record image.
    void ConvertFields(TDataCursor& copy);
    // A BLOB value with all its bytes into the new record's BLOB field.
    void CopyBlobValue(TDataCursor& copy, int position, int target, std::uint8_t* slot);
    // False when the value does not fit the new field.
    bool ConvertValue(const TFieldDescriptor& from, const TFieldDescriptor& to, std::uint8_t* slot);
    // Appends the new record; a record the new table refuses is a loss, a file failure stops.
    void AppendConverted(TDataCursor& copy);
    void Loss(TDataLossCause cause, std::string_view context) {
        if (!question_->Loss(cause, context)) throw TAlterStopped{};
    }

    TDataCursor& cursor_;
    TTableDefinition& definition_;
    std::vector<TFieldDescriptor> stored_;
    TLocaleStringList stopWords_;
    TByteSet spaceChars_{};
    TByteSet includeChars_{};
    bool textSettingsChanged_ = false;
    std::vector<int> target_;
    // The copy's working state.
    TDataLostQuestion* question_ = nullptr;
    std::vector<std::uint8_t> source_;
    std::vector<std::uint8_t> record_;
    std::vector<std::uint8_t> value_;
    std::vector<unsigned char> work_;
};

void TTableAlter::ReadStoredDefinition() {
    TDataTable& table = cursor_.OpenTable();
    for (int position = 1; position <= cursor_.GetTableFieldCount(); ++position) {
        stored_.push_back(*table.GetFieldDef(position));
    }
    if (definition_.LastAutoIncValue == -1) definition_.LastAutoIncValue = cursor_.GetLastAutoInc();
}

void TTableAlter::ResolveTextSettings(const TDataCursor::TAlterTextIndex& textIndex) {
    cursor_.TextIndexParams();
    const TTextIndexParams& current = cursor_.textParams_;
    stopWords_.SetDuplicates(platform::TDuplicates::dupIgnore);
    stopWords_.SetSorted(true);
    const platform::TStringList& givenWords =
        textIndex.StopWords != nullptr ? *textIndex.StopWords : current.StopWords;
    for (int i = 0; i < givenWords.Count(); ++i) stopWords_.Add(givenWords[i]);
    const TByteSet none{};
    spaceChars_ = textIndex.SpaceChars != none ? textIndex.SpaceChars : current.SpaceChars;
    includeChars_ = textIndex.IncludeChars != none ? textIndex.IncludeChars : current.IncludeChars;
    textSettingsChanged_ =
        !SameLocaleStringLists(definition_.LocaleId, &stopWords_, &current.StopWords) ||
        spaceChars_ != current.SpaceChars || includeChars_ != current.IncludeChars;
}

bool TTableAlter::NeedsRestructure() const {
    const TTableDefinition& definition = definition_;
    if (definition.Encrypted != cursor_.IsEncrypted() ||
        (definition.Encrypted && definition.Password != cursor_.GetPassword()) ||
        definition.IndexPageSize != cursor_.GetIndexPageSize() ||
        definition.BlobBlockSize != cursor_.GetBlobBlockSize() ||
        definition.LocaleId != cursor_.GetLocaleId() ||
        definition.Fields.size() != stored_.size()) {
        return true;
    }
    for (std::size_t i = 0; i < stored_.size(); ++i) {
        if (TDataCursor::FieldDefChanged(stored_[i], definition.Fields[i])) return true;
    }
    return false;
}

bool TTableAlter::IndexesChanged() const {
    if (textSettingsChanged_ ||
        static_cast<int>(definition_.Indexes.size()) != cursor_.GetIndexCount() + 1) {
        return true;
    }
    for (std::size_t slot = 0; slot < definition_.Indexes.size(); ++slot) {
        if (cursor_.IndexDefChanged(cursor_.GetIndexDef(static_cast<int>(slot)),
                                    definition_.Indexes[slot], stored_, definition_.Fields)) {
            return true;
        }
    }
    return cursor_.IndexDefChanged(cursor_.GetIndexDef(kTextIndexNumber), definition_.TextIndex,
                                   stored_, definition_.Fields);
}

void TTableAlter::ChangeWithoutRestructure(bool noBackupFiles) {
    // A change of the indexes alone rebuilds their keys in the table's own index file (a copy of
    // which is put back when the run stops), so records keep their slots.
    if (IndexesChanged()) {
        cursor_.AlterIndexes(definition_, stored_,
                             {&stopWords_, spaceChars_, includeChars_, textSettingsChanged_},
                             noBackupFiles);
    } else {
        cursor_.UpdateDefinitionInPlace(definition_);
    }
    cursor_.CloseCursor(false);
}

void TTableAlter::MapStoredFieldsToNewPositions() {
    target_.assign(stored_.size(), 0);
    for (std::size_t i = 0; i < stored_.size(); ++i) {
        for (std::size_t j = 0; j < definition_.Fields.size(); ++j) {
            if (definition_.Fields[j].Number == stored_[i].Number) {
                target_[i] = static_cast<int>(j) + 1;
                break;
            }
        }
    }
    std::vector<TIndexDescriptor> indexes = definition_.Indexes;
    indexes.push_back(definition_.TextIndex);
    TDataCursor::RenumberFieldsToPositions(definition_.Fields, indexes);
    definition_.TextIndex = indexes.back();
    indexes.pop_back();
    definition_.Indexes = indexes;
}

void TTableAlter::Restructure(std::string& temporary) {
    MapStoredFieldsToNewPositions();
    const std::int32_t lastAutoInc = definition_.LastAutoIncValue;

    TPasswordForTheRun password;
    TDataSession* session = cursor_.GetSession();
    if (definition_.Encrypted && session != nullptr &&
        !session->HasPassword(definition_.Password)) {
        session->AddPassword(definition_.Password);
        password.session = session;
        password.text = definition_.Password;
    }
    TDataDirectory* directory = cursor_.directory_;
    temporary = directory->GetTempTableName();
    directory->MarkTemporaryTable(temporary, std::string(cursor_.tableName_.view()));
    std::unique_ptr<TDataCursor> copy =
        cursor_.CreateCopyTarget(directory, temporary, std::move(definition_));
    try {
        copy->SetTextIndexParams(&stopWords_, spaceChars_, includeChars_);
        copy->Modes().KeepRecordIds = true;
        CopyRecords(*copy);
        if (copy->GetLastAutoInc() < lastAutoInc) copy->SetLastAutoInc(lastAutoInc);
        copy->SetLastRecordId(cursor_.GetLastRecordId());
    } catch (...) {
        Quietly([&] { copy->CloseCursor(true); });
        throw;
    }
    copy->CloseCursor(false);
    cursor_.CloseCursor(false);
}

void TTableAlter::CopyRecords(TDataCursor& copy) {
    TDataLostQuestion question(cursor_.events_);
    question_ = &question;
    source_.assign(cursor_.recordSize_, 0);
    record_.assign(copy.GetRecordSize(), 0);
    TPercentRule progress(
        static_cast<std::uint32_t>(std::max<std::int64_t>(cursor_.GetRecordCount(), 0)),
        cursor_.GetProgressStep());
    std::uint16_t percent = 0;
    cursor_.SetToBegin();
    while (cursor_.GetNextRecord(source_.data()) == 0) {
        if (source_[0] == kRecordDeleted) continue;
        copy.InitRecord(record_.data());
        ConvertFields(copy);
        std::memcpy(record_.data() + kRecordIdOffset, source_.data() + kRecordIdOffset, 4);
        AppendConverted(copy);
        copy.FreeAllBlobs(false);
        cursor_.FreeAllBlobs(false);
        if (progress.ItemDone(percent)) cursor_.DoProgress(percent);
    }
    if (progress.Finish(percent)) cursor_.DoProgress(percent);
}

void TTableAlter::ConvertFields(TDataCursor& copy) {
    for (std::size_t i = 0; i < stored_.size(); ++i) {
        const TFieldDescriptor& from = stored_[i];
        if (target_[i] == 0) {
            Loss(TDataLossCause::dlFieldDeletion, from.Name.view());
            continue;
        }
        const TFieldDescriptor& to = copy.GetFieldDefAt(target_[i]);
        std::uint8_t* slot = record_.data() + to.Offset;
        if (source_[from.Offset] == 0) {
            std::memset(slot, 0, 1 + std::size_t{to.PhysicalSize});
            continue;
        }
        if (from.DataType == TFieldDataType::Blob && to.DataType == TFieldDataType::Blob) {
            CopyBlobValue(copy, static_cast<int>(i) + 1, target_[i], slot);
            continue;
        }
        if (from.DataType == TFieldDataType::Blob || !ConvertValue(from, to, slot)) {
            std::memset(slot, 0, 1 + std::size_t{to.PhysicalSize});
            Loss(TDataLossCause::dlFieldConversion, from.Name.view());
        }
    }
}

void TTableAlter::CopyBlobValue(TDataCursor& copy, int position, int target, std::uint8_t* slot) {
    std::uint32_t size = 0;
    cursor_.OpenBlob(position, source_.data(), size, false, false, TBlobOpenMode::Read);
    value_.resize(size);
    cursor_.GetBlob(position, source_.data(), false, size, value_.data(), 0);
    cursor_.FreeBlob(position, source_.data(), false);
    std::uint32_t empty = 0;
    slot[0] = 1;
    StoreI32LE(slot + 1, 0);
    copy.OpenBlob(target, record_.data(), empty, true, false, TBlobOpenMode::ReadWrite);
    copy.PutBlob(target, record_.data(), false, size, value_.data(), 0);
}

bool TTableAlter::ConvertValue(const TFieldDescriptor& from, const TFieldDescriptor& to,
                               std::uint8_t* slot) {
    if (to.DataType == TFieldDataType::Blob) return false;
    work_.assign(std::max<std::size_t>(from.PhysicalSize, to.PhysicalSize), 0);
    std::memcpy(work_.data(), source_.data() + from.Offset + 1, from.PhysicalSize);
    if (!ConvertFieldValue(from.DataType, from.PhysicalSize, std::span<unsigned char>(work_),
                           to.PhysicalDecimals, to.PhysicalSize, to.DataType)) {
        return false;
    }
    slot[0] = 1;
    std::memcpy(slot + 1, work_.data(), to.PhysicalSize);
    return true;
}

void TTableAlter::AppendConverted(TDataCursor& copy) {
    try {
        copy.AppendRecord(record_.data(), {.ComputeHash = true});
    } catch (const EKESTRAEngineError& error) {
        // A file that cannot be read or written loses no record: the run stops and the old
        // table stays.
        if (IsFileFailure(error.ErrorCode())) throw;
        TDataLossCause cause = TDataLossCause::dlUnknown;
        std::string context;
        if (error.ErrorCode() == KESTRA_KEYVIOL) {
            cause = TDataLossCause::dlKeyViolation;
            context = error.ContextIndex();
        } else if (error.ErrorCode() == KESTRA_MINVALERR || error.ErrorCode() == KESTRA_MAXVALERR ||
                   error.ErrorCode() == KESTRA_REQDERR) {
            cause = TDataLossCause::dlValidityCheckFail;
            context = error.ContextField();
        }
        Quietly([&] { copy.FreeAllBlobs(true); });
        Loss(cause, context);
        cursor_.DoLogMessage("Record with logical record ID of " +
                             std::to_string(LoadI32LE(source_.data() + kRecordIdOffset)) +
                             " not kept: " + error.EngineMessage());
    }
}

// Replaces the whole definition of a closed table (exclusive, writable cursor). Changes of
// names, descriptions and other descriptor-only settings go in place without rewriting a
// record; any other change rebuilds the table under a temporary name, converting the values
// field by field (matched by field number) and asking the data-lost question for each value
// or record that cannot be kept; a stop, or any failure, leaves the old table as it was.
// Every record dropped is reported through the log event. The fields end numbered 1..n.
void TDataCursor::AlterTable(TTableDefinition definition, bool noBackupFiles,
                             const TAlterTextIndex& textIndex) {
    CommitBeforeMaintenance();
    CheckClosed();
    CheckExclusive();
    CheckWritable();
    definition.IndexPageSize = RoundUpTo8(definition.IndexPageSize);
    definition.BlobBlockSize = RoundUpTo8(definition.BlobBlockSize);
    ValidateTableDefinition(definition, false);
    const std::string name(tableName_.view());
    // Natural order for the run only.
    struct TModeBack {
        bool& mode;
        bool before;
        ~TModeBack() { mode = before; }
    } naturalOrder{modes_.NaturalOrder, modes_.NaturalOrder};
    modes_.NaturalOrder = true;
    OpenCursor();
    std::string temporary;
    try {
        TTableAlter alter(*this, definition);
        alter.ReadStoredDefinition();
        alter.ResolveTextSettings(textIndex);
        if (!alter.NeedsRestructure()) {
            alter.ChangeWithoutRestructure(noBackupFiles);
            return;
        }
        alter.Restructure(temporary);
    } catch (const TAlterStopped&) {
        Quietly([&] { CloseCursor(true); });
        if (!temporary.empty()) DropTable(*directory_, temporary);
        return;
    } catch (...) {
        Quietly([&] { CloseCursor(true); });
        if (!temporary.empty()) DropTable(*directory_, temporary);
        throw;
    }
    SwapInRebuiltTable(name, temporary, noBackupFiles);
}

// The index-only path of an alter (open exclusive cursor in natural order, fields
// unchanged): the index file is copied aside; secondary indexes beyond the new count are
// dropped, new slots and every index whose definition needs it (and the text index when it
// or its settings changed) lose their pages and take their new descriptors, and their keys
// are built from the records in slot order (CursorAlter.cpp). Records keep their
// slots. A record a rebuilt unique index refuses is removed when the data-lost question
// says to go on, once the whole run went through; a stop (or a failure) puts the copied
// index file back and leaves the table as it was. At the end the copy is kept under the
// index backup name unless noBackupFiles, and the definition's descriptors and header
// settings are taken over (UpdateDefinitionInPlace).
void TDataCursor::AlterIndexes(const TTableDefinition& definition,
                               std::span<const TFieldDescriptor> stored,
                               const TAlterTextSettings& text, bool noBackupFiles) {
    TDataTable& table = OpenTable();
    const std::string folder(directory_->Path().view());
    const int oldCount = GetIndexCount();
    const int newCount = static_cast<int>(definition.Indexes.size()) - 1;
    const std::string copy = MakeIndexCopy(folder);
    const engine::storage::TTemporaryMarkRelease mark(*directory_, copy);
    // The pages of a slot go back to the free chain (its descriptor stays for now).
    auto freePages = [&](int slot) {
        const std::uint32_t root = table.GetRootPage(slot);
        if (root == 0) return;
        SetCurrentIndex(static_cast<std::uint8_t>(slot));
        FreeIndexPages(root);
        table.SetRootPage(slot, 0);
    };
    auto putBack = [&] {
        table.RestoreIndexFile(folder, false, true, copy);
        table.DiscardBuffers({.RereadHeaders = true, .RereadIndexDescriptors = true});
        // The settings of the text index are those of the file put back.
        textParams_.Changed = false;
        textParams_.Loaded = false;
        indexNumber_ = kNaturalOrderIndex;
        LoadIndexDescriptor();
    };
    TKeyBuild build;
    try {
        for (int slot = oldCount; slot > newCount; --slot) {
            freePages(slot);
            table.DeleteIndex(slot, true);
        }
        for (int slot = 0; slot <= newCount; ++slot) {
            const auto i = static_cast<std::size_t>(slot);
            if (slot <= oldCount && !IndexDefChanged(GetIndexDef(slot), definition.Indexes[i],
                                                     stored, definition.Fields)) {
                continue;
            }
            if (slot <= oldCount) freePages(slot);
            build.Marked[i] = true;
        }
        if (text.Changed || IndexDefChanged(GetIndexDef(kTextIndexNumber), definition.TextIndex,
                                            stored, definition.Fields)) {
            freePages(kTextIndexNumber);
            build.Marked[kTextIndexNumber] = true;
        }
        // The descriptors change with no index current, so none of the cursor's copies is
        // stale.
        SetCurrentIndex(kNaturalOrderIndex);
        table.SetSecondaryCount(static_cast<std::uint8_t>(newCount));
        for (int slot = 0; slot <= newCount; ++slot) {
            if (build.Marked[static_cast<std::size_t>(slot)]) {
                table.SetIndexDef(slot, definition.Indexes[static_cast<std::size_t>(slot)]);
            }
        }
        if (build.Marked[kTextIndexNumber]) {
            table.SetIndexDef(kTextIndexNumber, definition.TextIndex);
            SetTextIndexParams(text.StopWords, text.SpaceChars, text.IncludeChars);
        }
        TDataLostQuestion question(events_);
        TPercentRule rule(GetPhysicalRecordCount(), GetProgressStep());
        BuildMarkedKeys(build, question, rule);
        SetCurrentIndex(kNaturalOrderIndex);
        if (!build.Stopped) {
            RemoveRefusedRecords(build);
            std::uint16_t percent = 0;
            if (rule.Finish(percent)) DoProgress(percent);
        }
    } catch (...) {
        Quietly(putBack);
        throw;
    }
    if (build.Stopped) {
        putBack();
        return;
    }
    UpdateDefinitionInPlace(definition);
    FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
    table.RestoreIndexFile(folder, true, noBackupFiles, copy);
}

}  // namespace engine::cursor
