// The in-memory test dataset (see MemoryDataSet.h).
#include "tests/support/MemoryDataSet.h"

#include <cstring>

namespace platform::data::testing {

namespace {
// Each record buffer is laid out as the field image, then the calculated fields, then one
// bookmark-flag byte, then a 4-byte row id. bufferSize_ adds these 5 bytes.
constexpr int kInfoSize = 1 + 4;  // bookmark flag, row id

// A write stream that hands its bytes to the dataset when it is destroyed.
class BlobWriter : public TMemoryStream {
  public:
    // The bytes reach the dataset only when the writer is destroyed. A BLOB written through
    // CreateBlobStream is therefore pending only after the caller drops the stream.
    explicit BlobWriter(std::function<void(std::string_view)> store) : store_(std::move(store)) {}
    ~BlobWriter() override { store_(View()); }

  private:
    std::function<void(std::string_view)> store_;
};
}  // namespace

TMemoryDataSet::TMemoryDataSet(TComponent* owner) : TDataSet(owner) {}

// The dataset is closed here, while the object is still a TMemoryDataSet, so the InternalClose
// override runs; a base-class destructor would not reach it.
TMemoryDataSet::~TMemoryDataSet() {
    Destroying();
    SetActive(false);
}

// The setter gets the indexes 0 to count-1. A count of zero or less adds no rows.
void TMemoryDataSet::Fill(int count, const std::function<void(TDataSet&, int)>& setter) {
    for (int i = 0; i < count; ++i) {
        Append();
        setter(*this, i);
        Post();
    }
}

TRecordBuffer TMemoryDataSet::AllocRecordBuffer() {
    // The buffer is zero-filled and sized by bufferSize_, which InternalOpen sets.
    return new std::uint8_t[static_cast<std::size_t>(bufferSize_)]();
}

void TMemoryDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
    delete[] buffer;
    buffer = nullptr;
}

std::int32_t TMemoryDataSet::BufferId(TRecordBuffer buffer) const {
    std::int32_t id = 0;
    // The row id sits after the image, the calculated fields and the flag byte.
    std::memcpy(&id, buffer + imageSize_ + CalcFieldsSize() + 1, 4);
    return id;
}

// This is a linear search. Ids come from nextId_, which only grows, so each is unique. A deleted
// row's id gives -1.
int TMemoryDataSet::RowIndexOf(std::int32_t id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// The filter event runs with the dataset briefly in dsFilter, so ActiveRecBuf returns
// filterBuffer_ and field reads see the candidate row. If the handler throws, the exception goes
// to InternalHandleException and the row keeps whatever accept held. The state is restored in both
// cases.
bool TMemoryDataSet::Accepts(TRecordBuffer buffer) {
    if (!Filtered() || !OnFilterRecord()) return true;
    const TDataSetState previous = SetTempState(TDataSetState::dsFilter);
    filterBuffer_ = buffer;
    bool accept = true;
    try {
        OnFilterRecord()(*this, accept);
    } catch (...) {
        InternalHandleException();
    }
    RestoreState(previous);
    return accept;
}

// cursor_ runs from -1 (before the first row) to count (after the last). gmNext and gmPrior step
// past rows the filter rejects, while gmCurrent on a rejected row gives grError. With 3 rows and
// cursor_ at 2, gmNext moves it to 3 and returns grEOF; a second gmNext leaves it at 3.
TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
    ++FetchCount;
    const int count = RowCount();
    for (;;) {
        switch (mode) {
            case TGetMode::gmNext:
                if (cursor_ < count) ++cursor_;
                if (cursor_ >= count) return TGetResult::grEOF;
                break;
            case TGetMode::gmPrior:
                if (cursor_ >= 0) --cursor_;
                if (cursor_ < 0) return TGetResult::grBOF;
                break;
            case TGetMode::gmCurrent:
                if (cursor_ < 0) return TGetResult::grBOF;
                if (cursor_ >= count) return TGetResult::grEOF;
                break;
        }
        const Row& row = rows_[static_cast<std::size_t>(cursor_)];
        std::memcpy(buffer, row.image.data(), static_cast<std::size_t>(imageSize_));
        SetBookmarkFlag(buffer, TBookmarkFlag::bfCurrent);
        // The row id is stamped into the buffer so that bookmarks, RecNo and BLOB reads can find
        // the row after inserts and deletes shift positions.
        std::memcpy(buffer + imageSize_ + CalcFieldsSize() + 1, &row.id, 4);
        if (Accepts(buffer)) break;
        if (mode == TGetMode::gmCurrent) return TGetResult::grError;
    }
    GetCalcFields(buffer);
    return TGetResult::grOK;
}

void TMemoryDataSet::InternalOpen() {
    FieldDefs().Update();
    // offsets_ is indexed by the 1-based FieldNo, so entry 0 is unused. Each field takes one
    // presence byte followed by its native data.
    offsets_.assign(static_cast<std::size_t>(FieldDefs().Count()) + 1, 0);
    imageSize_ = 0;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        TFieldDef* def = FieldDefs().Items(i);
        def->SetFieldNo(i + 1);
        offsets_[static_cast<std::size_t>(i) + 1] = imageSize_;
        // For two fields of native sizes 4 and 11, offsets_ becomes {0, 0, 5} and imageSize_
        // becomes 17.
        imageSize_ += 1 + NativeDataSize(def->DataType(), def->Size());
    }
    if (DefaultFields()) CreateFields();
    BindFields(true);
    bufferSize_ = imageSize_ + CalcFieldsSize() + kInfoSize;
    SetBookmarkSize(4);
    // Rows kept from an earlier open are grown or cut to the new image size. Added bytes are zero,
    // so new fields read as null.
    for (Row& row : rows_) row.image.resize(static_cast<std::size_t>(imageSize_), 0);
    cursor_ = -1;
    open_ = true;
}

void TMemoryDataSet::InternalClose() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    open_ = false;
}

void TMemoryDataSet::InternalInitRecord(TRecordBuffer buffer) {
    // Only the image is zeroed, which makes every data field null; the calculated and info areas
    // are left as they are.
    std::memset(buffer, 0, static_cast<std::size_t>(imageSize_));
}

void TMemoryDataSet::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + imageSize_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TMemoryDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
    // The append flag is ignored: the record always goes to the end with a fresh id and no BLOBs,
    // and the cursor moves onto it.
    rows_.push_back(Row{nextId_++, std::vector<std::uint8_t>(buffer, buffer + imageSize_), {}});
    cursor_ = RowCount() - 1;
}

void TMemoryDataSet::InternalDelete() {
    // A cursor outside the rows deletes nothing.
    if (cursor_ >= 0 && cursor_ < RowCount()) rows_.erase(rows_.begin() + cursor_);
}

void TMemoryDataSet::InternalEdit() {
    TRecordBuffer buffer = ActiveBuffer();
    // This snapshot is what dsOldValue reads return until the next edit.
    oldImage_.assign(buffer, buffer + imageSize_);
}

void TMemoryDataSet::InternalPost() {
    ++PostAttempts;
    TDataSet::InternalPost();
    // Each positive PostFailures makes one post throw after the base InternalPost has run but
    // before anything is stored. pendingBlobs_ is kept, so a retried post still stores the BLOBs.
    // PostAttempts counts the failed posts too.
    if (PostFailures > 0) {
        --PostFailures;
        throw EDatabaseError("Falha ao gravar");
    }
    TRecordBuffer buffer = ActiveBuffer();
    std::vector<std::uint8_t> image(buffer, buffer + imageSize_);
    std::map<int, std::string> blobs;
    // An edit starts from the row's stored BLOBs, so fields that were not rewritten keep their
    // contents; pending BLOBs then override.
    if (State() == TDataSetState::dsEdit) blobs = rows_[static_cast<std::size_t>(cursor_)].blobs;
    for (auto& [fieldNo, bytes] : pendingBlobs_) blobs[fieldNo] = bytes;
    pendingBlobs_.clear();
    if (State() == TDataSetState::dsEdit) {
        Row& current = rows_[static_cast<std::size_t>(cursor_)];
        current.image = std::move(image);
        current.blobs = std::move(blobs);
        return;
    }
    Row row{nextId_++, std::move(image), std::move(blobs)};
    // An insert with the EOF flag or a cursor out of range appends. Otherwise the row goes before
    // the current one and the cursor stays on it: with 3 rows and the cursor at 1, the new row
    // takes index 1 and the old one moves to 2.
    if (GetBookmarkFlag(buffer) == TBookmarkFlag::bfEOF || cursor_ >= RowCount() || cursor_ < 0) {
        rows_.push_back(std::move(row));
        cursor_ = RowCount() - 1;
    } else {
        rows_.insert(rows_.begin() + cursor_, std::move(row));
    }
}

void TMemoryDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
    std::int32_t id = 0;
    // A bookmark holds a row id, not a position, so it stays usable across inserts and deletes
    // until that row is deleted.
    std::memcpy(&id, bookmark, 4);
    const int index = RowIndexOf(id);
    if (index < 0) DatabaseError("Registro não encontrado", this);
    cursor_ = index;
}

void TMemoryDataSet::InternalSetToRecord(TRecordBuffer buffer) {
    std::uint8_t bookmark[4];
    std::memcpy(bookmark, buffer + imageSize_ + CalcFieldsSize() + 1, 4);
    InternalGotoBookmark(bookmark);
}

TBookmarkFlag TMemoryDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
    // The flag byte follows the calculated-field area directly.
    return static_cast<TBookmarkFlag>(buffer[imageSize_ + CalcFieldsSize()]);
}

void TMemoryDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
    buffer[imageSize_ + CalcFieldsSize()] = static_cast<std::uint8_t>(flag);
}

void TMemoryDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
    std::memcpy(data, buffer + imageSize_ + CalcFieldsSize() + 1, 4);
}

void TMemoryDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
    std::memcpy(buffer + imageSize_ + CalcFieldsSize() + 1, data, 4);
}

int TMemoryDataSet::RecordCount() {
    CheckActive();
    // With a filter, the count runs the filter event once for each row.
    if (!Filtered() || !OnFilterRecord()) return RowCount();
    int count = 0;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize_));
    for (const Row& row : rows_) {
        // Only the image is copied, so the flag and id bytes stay zero while the filter runs.
        std::memcpy(buffer.data(), row.image.data(), row.image.size());
        if (Accepts(buffer.data())) ++count;
    }
    return count;
}

int TMemoryDataSet::RecNo() {
    CheckActive();
    TRecordBuffer buffer = ActiveRecBuf();
    // The result is 0 when there is no record or the flag is not bfCurrent. Otherwise it is the
    // 1-based position among all rows, rows the filter rejects included.
    if (buffer == nullptr || GetBookmarkFlag(buffer) != TBookmarkFlag::bfCurrent) return 0;
    return RowIndexOf(BufferId(buffer)) + 1;
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) {
    if (bookmark.size() != 4) return false;
    std::int32_t id = 0;
    std::memcpy(&id, bookmark.data(), 4);
    return RowIndexOf(id) >= 0;
}

TRecordBuffer TMemoryDataSet::ActiveRecBuf() {
    // The buffer is chosen by state. dsOldValue falls back to the active buffer when no edit
    // snapshot exists. Browsing an empty dataset gives null, which makes field reads report null.
    switch (State()) {
        case TDataSetState::dsCalcFields:
            return CalcBuffer();
        case TDataSetState::dsFilter:
            return filterBuffer_;
        case TDataSetState::dsOldValue:
            return oldImage_.empty() ? ActiveBuffer() : oldImage_.data();
        case TDataSetState::dsBrowse:
        case TDataSetState::dsInactive:
            return IsEmpty() ? nullptr : ActiveBuffer();
        default:
            return ActiveBuffer();
    }
}

bool TMemoryDataSet::GetFieldData(TField* field, void* buffer) {
    TRecordBuffer record = ActiveRecBuf();
    if (record == nullptr) return false;
    const std::uint8_t* slot = nullptr;
    // Data fields use offsets_; fields with FieldNo of 0 or less live at Offset inside the
    // calculated area after the image.
    if (field->FieldNo() > 0) {
        slot = record + offsets_[static_cast<std::size_t>(field->FieldNo())];
    } else {
        slot = record + imageSize_ + field->Offset();
    }
    // A presence byte of 0 means null. A null buffer only asks whether the field has a value.
    if (slot[0] == 0) return false;
    if (buffer != nullptr)
        std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field->DataSize()));
    return true;
}

void TMemoryDataSet::SetFieldData(TField* field, const void* buffer) {
    const TDataSetState state = State();
    const bool writable = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
                          state == TDataSetState::dsCalcFields ||
                          state == TDataSetState::dsSetKey || state == TDataSetState::dsNewValue;
    // The checks run in order: a writable state, no data-field writes while calculating, not
    // read-only, and then Validate, all before any byte changes.
    if (!writable) DatabaseError(std::string(messages::kNotEditing), this);
    const bool data = field->FieldNo() > 0;
    if (data && state == TDataSetState::dsCalcFields) {
        DatabaseError(std::string(messages::kNotEditing), this);
    }
    if (data && field->ReadOnly()) {
        DatabaseError(FormatMessage(messages::kFieldReadOnly, field->DisplayName()), this);
    }
    if (data) field->Validate(buffer);
    TRecordBuffer record = ActiveRecBuf();
    std::uint8_t* slot = data ? record + offsets_[static_cast<std::size_t>(field->FieldNo())]
                              : record + imageSize_ + field->Offset();
    const auto size = static_cast<std::size_t>(field->DataSize());
    // A null buffer marks the field null and zeroes its data bytes.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) {
        std::memcpy(slot + 1, buffer, size);
    } else {
        std::memset(slot + 1, 0, size);
    }
    // No deFieldChange is raised while calculated fields are being computed.
    if (state != TDataSetState::dsCalcFields) {
        DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
    }
}

int TMemoryDataSet::GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) {
    data.clear();
    std::string bytes;
    // A pending BLOB is returned only while editing or inserting. Otherwise the stored row is
    // found through the id in the active buffer.
    const auto pending = pendingBlobs_.find(fieldNo);
    if (pending != pendingBlobs_.end() &&
        (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)) {
        bytes = pending->second;
    } else {
        TRecordBuffer record = ActiveRecBuf();
        if (record == nullptr || GetBookmarkFlag(record) != TBookmarkFlag::bfCurrent) return 0;
        const int row = RowIndexOf(BufferId(record));
        if (row < 0) return 0;
        const auto& blobs = rows_[static_cast<std::size_t>(row)].blobs;
        const auto stored = blobs.find(fieldNo);
        if (stored != blobs.end()) bytes = stored->second;
    }
    data.assign(bytes.begin(), bytes.end());
    return static_cast<int>(bytes.size());
}

std::unique_ptr<TStream> TMemoryDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
    // Read mode gives no stream; stored BLOB bytes come from GetBlobFieldData.
    if (mode == TBlobStreamMode::bmRead) return nullptr;
    if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert) {
        DatabaseError(std::string(messages::kNotEditing), this);
    }
    const int fieldNo = field->FieldNo();
    return std::make_unique<BlobWriter>([this, fieldNo, field](std::string_view bytes) {
        pendingBlobs_[fieldNo] = std::string(bytes);
        // The presence byte of the field's slot tells whether the BLOB holds anything.
        TRecordBuffer record = ActiveBuffer();
        // The presence byte is set in the active buffer, so the field reads as non-null until the
        // post stores the BLOB.
        record[offsets_[static_cast<std::size_t>(fieldNo)]] = bytes.empty() ? 0 : 1;
        DataEvent(TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(field));
    });
}

std::string TMemoryDataSet::StoredBlob(int row, int fieldNo) const {
    // row must be a valid index into rows_.
    const auto& blobs = rows_[static_cast<std::size_t>(row)].blobs;
    const auto found = blobs.find(fieldNo);
    return found == blobs.end() ? std::string() : found->second;
}

std::vector<std::uint8_t> TMemoryDataSet::RawField(int row, int fieldNo) const {
    const Row& r = rows_[static_cast<std::size_t>(row)];
    TFieldDef* def = const_cast<TMemoryDataSet*>(this)->FieldDefs().Items(fieldNo - 1);
    // The 1-based fieldNo picks the slot, and the leading presence byte is skipped, so only the
    // data bytes come back.
    const int offset = offsets_[static_cast<std::size_t>(fieldNo)] + 1;
    const int size = NativeDataSize(def->DataType(), def->Size());
    return std::vector<std::uint8_t>(r.image.begin() + offset, r.image.begin() + offset + size);
}

// Makes a dataset whose rows are numbered from 1: with rows = 3, Codigo holds 1 to 3 and Nome
// holds "Nome1" to "Nome3". The cursor is left on the first row.
std::unique_ptr<TMemoryDataSet> MakeNumberedDataSet(const std::string& name, int rows,
                                                    bool nameRequired) {
    auto dataSet = std::make_unique<TMemoryDataSet>();
    dataSet->SetName(name);
    dataSet->FieldDefs().Add("Codigo", TFieldType::ftInteger);
    dataSet->FieldDefs().Add("Nome", TFieldType::ftString, 10, nameRequired);
    dataSet->Open();
    dataSet->Fill(rows, [](TDataSet& d, int i) {
        d.FieldByName("Codigo")->SetAsInteger(i + 1);
        d.FieldByName("Nome")->SetAsString("Nome" + std::to_string(i + 1));
    });
    dataSet->First();
    return dataSet;
}

}  // namespace platform::data::testing
