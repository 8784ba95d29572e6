// Table restructuring: which definition changes need the records converted or an index rebuilt,
// field numbers brought back to positions, and descriptor changes made in place.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

void TDataCursor::RenumberFieldsToPositions(std::span<TFieldDescriptor> fields,
                                            std::span<TIndexDescriptor> indexes) {
    // The index lists are mapped while the fields still carry their old numbers.
    for (TIndexDescriptor& index : indexes) MapIndexFieldsToPositions(fields, index);
    for (std::size_t position = 0; position < fields.size(); ++position) {
        fields[position].Number = static_cast<std::int16_t>(position + 1);
    }
}

void TDataCursor::UpdateFieldDef(int position, const TFieldDescriptor& from) {
    OpenTable().UpdateFieldDef(position, from);
    if (position < 1 || static_cast<std::size_t>(position) > fields_.size()) return;
    // The cursor's own copy follows, so that the open cursor reads the new names at once.
    AssignEditableFieldParts(fields_[static_cast<std::size_t>(position) - 1].Descriptor, from);
}

void TDataCursor::SetHeaderInfo(const TDataHeaderInfo& info) {
    OpenTable().SetHeaderInfo(info);
}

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
        TDataTable& table = OpenTable();
        std::vector<TFieldDescriptor> stored;
        for (int position = 1; position <= GetTableFieldCount(); ++position) {
            stored.push_back(*table.GetFieldDef(position));
        }
        if (definition.LastAutoIncValue == -1) definition.LastAutoIncValue = GetLastAutoInc();
        // The new text-index settings: given ones, else the current ones.
        TextIndexParams();
        TLocaleStringList stopWords(definition.LocaleId);
        stopWords.SetDuplicates(platform::TDuplicates::dupIgnore);
        stopWords.SetSorted(true);
        const platform::TStringList& givenWords =
            textIndex.StopWords != nullptr ? *textIndex.StopWords : textParams_.StopWords;
        for (int i = 0; i < givenWords.Count(); ++i) stopWords.Add(givenWords[i]);
        const TByteSet none{};
        const TByteSet spaceChars =
            textIndex.SpaceChars != none ? textIndex.SpaceChars : textParams_.SpaceChars;
        const TByteSet includeChars =
            textIndex.IncludeChars != none ? textIndex.IncludeChars : textParams_.IncludeChars;
        const bool textSettingsChanged =
            !SameLocaleStringLists(definition.LocaleId, &stopWords, &textParams_.StopWords) ||
            spaceChars != textParams_.SpaceChars || includeChars != textParams_.IncludeChars;
        bool restructure = definition.Encrypted != IsEncrypted() ||
                           (definition.Encrypted && definition.Password != GetPassword()) ||
                           definition.IndexPageSize != GetIndexPageSize() ||
                           definition.BlobBlockSize != GetBlobBlockSize() ||
                           definition.LocaleId != GetLocaleId() ||
                           definition.Fields.size() != stored.size();
        for (std::size_t i = 0; !restructure && i < stored.size(); ++i) {
            restructure = FieldDefChanged(stored[i], definition.Fields[i]);
        }
        // A change of the indexes alone rebuilds their keys in the table's own index file (a
        // copy of which is put back when the run stops), so records keep their slots.
        bool indexesChanged = false;
        if (!restructure) {
            indexesChanged = textSettingsChanged ||
                             static_cast<int>(definition.Indexes.size()) != GetIndexCount() + 1;
            for (std::size_t slot = 0; !indexesChanged && slot < definition.Indexes.size();
                 ++slot) {
                indexesChanged =
                    IndexDefChanged(GetIndexDef(static_cast<int>(slot)), definition.Indexes[slot],
                                    stored, definition.Fields);
            }
            if (!indexesChanged) {
                indexesChanged = IndexDefChanged(GetIndexDef(kTextIndexNumber),
                                                 definition.TextIndex, stored, definition.Fields);
            }
        }
        if (!restructure) {
            if (indexesChanged) {
                AlterIndexes(definition, stored,
                             {&stopWords, spaceChars, includeChars, textSettingsChanged},
                             noBackupFiles);
            } else {
                UpdateDefinitionInPlace(definition);
            }
            CloseCursor(false);
            return;
        }

        // Where each stored field goes (0: deleted), by field number; then the new fields are
        // numbered by their positions.
        std::vector<int> target(stored.size(), 0);
        for (std::size_t i = 0; i < stored.size(); ++i) {
            for (std::size_t j = 0; j < definition.Fields.size(); ++j) {
                if (definition.Fields[j].Number == stored[i].Number) {
                    target[i] = static_cast<int>(j) + 1;
                    break;
                }
            }
        }
        std::vector<TIndexDescriptor> indexes = definition.Indexes;
        indexes.push_back(definition.TextIndex);
        RenumberFieldsToPositions(definition.Fields, indexes);
        definition.TextIndex = indexes.back();
        indexes.pop_back();
        definition.Indexes = indexes;
        const std::int32_t lastAutoInc = definition.LastAutoIncValue;

        TPasswordForTheRun password;
        TDataSession* session = GetSession();
        if (definition.Encrypted && session != nullptr &&
            !session->HasPassword(definition.Password)) {
            session->AddPassword(definition.Password);
            password.session = session;
            password.text = definition.Password;
        }
        temporary = directory_->GetTempTableName();
        directory_->MarkTemporaryTable(temporary, name);
        std::unique_ptr<TDataCursor> copy =
            CreateCopyTarget(directory_, temporary, std::move(definition));
        try {
            copy->SetTextIndexParams(&stopWords, spaceChars, includeChars);
            copy->Modes().KeepRecordIds = true;
            TDataLostQuestion question(events_);
            std::vector<std::uint8_t> source(recordSize_);
            std::vector<std::uint8_t> record(copy->GetRecordSize());
            std::vector<std::uint8_t> value;
            std::vector<unsigned char> work;
            TPercentRule progress(
                static_cast<std::uint32_t>(std::max<std::int64_t>(GetRecordCount(), 0)),
                GetProgressStep());
            std::uint16_t percent = 0;
            SetToBegin();
            while (GetNextRecord(source.data()) == 0) {
                if (source[0] == kRecordDeleted) continue;
                copy->InitRecord(record.data());
                for (std::size_t i = 0; i < stored.size(); ++i) {
                    const TFieldDescriptor& from = stored[i];
                    const int position = static_cast<int>(i) + 1;
                    if (target[i] == 0) {
                        if (!question.Loss(TDataLossCause::dlFieldDeletion, from.Name.view())) {
                            throw TAlterStopped{};
                        }
                        continue;
                    }
                    const TFieldDescriptor& to = copy->GetFieldDefAt(target[i]);
                    std::uint8_t* slot = record.data() + to.Offset;
                    if (source[from.Offset] == 0) {
                        std::memset(slot, 0, 1 + std::size_t{to.PhysicalSize});
                        continue;
                    }
                    if (from.DataType == TFieldDataType::Blob) {
                        if (to.DataType != TFieldDataType::Blob) {
                            std::memset(slot, 0, 1 + std::size_t{to.PhysicalSize});
                            if (!question.Loss(TDataLossCause::dlFieldConversion,
                                               from.Name.view())) {
                                throw TAlterStopped{};
                            }
                            continue;
                        }
                        std::uint32_t size = 0;
                        OpenBlob(position, source.data(), size, false, false, TBlobOpenMode::Read);
                        value.resize(size);
                        GetBlob(position, source.data(), false, size, value.data(), 0);
                        FreeBlob(position, source.data(), false);
                        std::uint32_t empty = 0;
                        slot[0] = 1;
                        StoreI32LE(slot + 1, 0);
                        copy->OpenBlob(target[i], record.data(), empty, true, false,
                                       TBlobOpenMode::ReadWrite);
                        copy->PutBlob(target[i], record.data(), false, size, value.data(), 0);
                        continue;
                    }
                    const std::size_t room =
                        std::max<std::size_t>(from.PhysicalSize, to.PhysicalSize);
                    work.assign(room, 0);
                    std::memcpy(work.data(), source.data() + from.Offset + 1, from.PhysicalSize);
                    if (to.DataType == TFieldDataType::Blob ||
                        !ConvertFieldValue(from.DataType, from.PhysicalSize,
                                           std::span<unsigned char>(work), to.PhysicalDecimals,
                                           to.PhysicalSize, to.DataType)) {
                        std::memset(slot, 0, 1 + std::size_t{to.PhysicalSize});
                        if (!question.Loss(TDataLossCause::dlFieldConversion, from.Name.view())) {
                            throw TAlterStopped{};
                        }
                        continue;
                    }
                    slot[0] = 1;
                    std::memcpy(slot + 1, work.data(), to.PhysicalSize);
                }
                std::memcpy(record.data() + kRecordIdOffset, source.data() + kRecordIdOffset, 4);
                try {
                    copy->AppendRecord(record.data(), {.ComputeHash = true});
                } catch (const EKESTRAEngineError& error) {
                    // A file that cannot be read or written loses no record: the run stops and
                    // the old table stays.
                    if (IsFileFailure(error.ErrorCode())) throw;
                    TDataLossCause cause = TDataLossCause::dlUnknown;
                    std::string context;
                    if (error.ErrorCode() == KESTRA_KEYVIOL) {
                        cause = TDataLossCause::dlKeyViolation;
                        context = error.ContextIndex();
                    } else if (error.ErrorCode() == KESTRA_MINVALERR ||
                               error.ErrorCode() == KESTRA_MAXVALERR ||
                               error.ErrorCode() == KESTRA_REQDERR) {
                        cause = TDataLossCause::dlValidityCheckFail;
                        context = error.ContextField();
                    }
                    Quietly([&] { copy->FreeAllBlobs(true); });
                    if (!question.Loss(cause, context)) throw TAlterStopped{};
                    DoLogMessage("Record with logical record ID of " +
                                 std::to_string(LoadI32LE(source.data() + kRecordIdOffset)) +
                                 " not kept: " + error.EngineMessage());
                }
                copy->FreeAllBlobs(false);
                FreeAllBlobs(false);
                if (progress.ItemDone(percent)) DoProgress(percent);
            }
            if (progress.Finish(percent)) DoProgress(percent);
            if (copy->GetLastAutoInc() < lastAutoInc) copy->SetLastAutoInc(lastAutoInc);
            copy->SetLastRecordId(GetLastRecordId());
        } catch (...) {
            Quietly([&] { copy->CloseCursor(true); });
            throw;
        }
        copy->CloseCursor(false);
        CloseCursor(false);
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

}  // namespace engine::cursor
