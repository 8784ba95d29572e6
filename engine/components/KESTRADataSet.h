// TKESTRADataSet: the dataset core of the table and query components. It shows the records of
// one table cursor (engine/cursor/TableCursor.h) through the data-set layer, so data-aware
// controls, field objects and code read and write table rows as dataset records.
//
// The core never chooses its cursor: a subclass supplies it (CreateHandle). The dataset owns
// that cursor and closes and frees it when it closes, except a statement's result cursor
// (TCursorModes::StatementResult), which the statement keeps and frees.
//
// Record buffer: four parts, one after the other:
//
//   0                  record image: the record exactly as the cursor reads and writes it
//                      (TRecordHeader first), RecordSize bytes
//   RecordSize         calculated fields: per calculated or lookup field a presence byte and
//                      its data, at the field's offset
//   RecordInfoOffset   record info, 8 bytes: 32-bit record number (the record's place in the
//                      view from 1; 0 for a new record; -1 until asked for, where the cursor
//                      read the record without finding its place in the index), then the
//                      bookmark flag byte
//   BookmarkOffset     the record's bookmark, BookmarkSize bytes
//
// Guarantees:
// - The offsets are computed in 64 bits; a layout larger than kMaxRecordBufferSize is refused
//   with "Record buffer too large" before any buffer is made, never wrapped.
// - Fetching moves the cursor and reports BOF and EOF as results, never as errors. Other
//   engine errors reach the caller when the data-set layer asks for a check, else the error
//   result.
// - Field writes outside the states that allow them, to a field outside the current index
//   while a key is edited, or to a read-only field raise EDatabaseError before anything
//   changes.
// - Record counts follow the engine component's FilterRecordCounts: exact counts of the view
//   when it is on; with it off, a restricted view or a live statement result counts every live
//   record of the table.
// - A modified BLOB stays open in the active record buffer until the record is posted or
//   cancelled; every other BLOB the dataset opens is freed before the operation returns.
// - Keys and ranges: six key buffers (an 8-byte head, then a record image: 0 the lookup key, 1
//   and 2 the range being set, 3 and 4 the range in force, 5 the copy kept while a key is
//   edited). A range is applied only when its keys changed.
// - Filters: at most two cursor filters, an expression filter for Filter and a callback filter
//   for OnFilterRecord, in force while Filtered is set or a find runs. The callback examines a
//   copy of the cursor's record, so a handler never changes the engine's cached record; an
//   exception it raises is shown through the application's handler and the record kept.
//
// The caller guarantees: one thread; the engine component exists while the dataset is open.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/KESTRABaseDataSet.h"

namespace engine::components {

namespace messages {
inline constexpr std::string_view kErrorCreatingHandle = "Error creating table handle";
inline constexpr std::string_view kRecordBufferTooLarge = "Record buffer too large";
inline constexpr std::string_view kNoIndexFields = "No fields defined for the current index";
inline constexpr std::string_view kFieldIndexOutOfRange = "Field index out of range";
inline constexpr std::string_view kCannotAccessIndexField = "Cannot access index field '%s'";
inline constexpr std::string_view kNoLocateFields = "No fields specified for locate";
inline constexpr std::string_view kTooManyLocateFields = "Too many fields for locate";
inline constexpr std::string_view kBlobFieldInLocate =
    "Blob field '%s' not allowed in locate or lookup";
inline constexpr std::string_view kLocateFieldNotFound = "%s: Campo \"%s\" não encontrado";
}  // namespace messages

// The key buffers of a dataset.
enum TKeyIndex : int {
    kiLookup = 0,
    kiRangeStart = 1,
    kiRangeEnd = 2,
    kiCurRangeStart = 3,
    kiCurRangeEnd = 4,
    kiSave = 5,
};
inline constexpr int kKeyBufferCount = 6;
// The head of a key buffer: the modified flag (byte 0), how the first key value its field
// cannot hold stands to what the field holds (byte 1, a TSearchFit; 0 when every value fits), that
// value's position among the key values (byte 2), and the field count (int32 at 4).
inline constexpr std::size_t kKeyBufferHeadSize = 8;

// How a searched value stands to the value its field holds after the value was put into it:
// the same value; the field's nearest value below or above it (no value of the field lies
// between); below or above every value such a field can hold; or unrelated to them (NaN).
enum class TSearchFit : std::uint8_t { Exact = 0, Lower, Higher, BelowAll, AboveAll, Nowhere };

// The largest record buffer a dataset makes: buffer sizes stay within the data-set layer's
// int sizes.
inline constexpr std::uint64_t kMaxRecordBufferSize = 0x7FFF'FFFF;
// The record info behind the calculated fields.
inline constexpr std::uint32_t kRecordInfoSize = 8;

// The parts of a record buffer (see above).
struct TRecordLayout {
    std::uint32_t RecordSize = 0;
    std::uint32_t RecordInfoOffset = 0;
    std::uint32_t BookmarkOffset = 0;
    std::uint32_t BufferSize = 0;
};

// The layout of a record image, the calculated fields and a bookmark of the given sizes;
// EDatabaseError "Record buffer too large" beyond kMaxRecordBufferSize (or for a negative size).
TRecordLayout ComputeRecordLayout(std::int64_t recordSize, std::int64_t calcFieldsSize,
                                  std::int64_t bookmarkSize);

class TKESTRADataSet : public TKESTRABaseDataSet {
  public:
    explicit TKESTRADataSet(platform::TComponent* owner);
    // Closes the dataset (derived classes close it in their own destructor first).
    ~TKESTRADataSet() override;

    std::string ClassName() const override { return "TKESTRADataSet"; }

    // ---- What the data-set layer asks of a dataset ----

    int RecordCount() override;
    int RecNo() override;
    void SetRecNo(int value) override;
    bool IsSequenced() override;
    bool BookmarkValid(const platform::data::TBookmark& bookmark) override;
    int CompareBookmarks(const platform::data::TBookmark& a,
                         const platform::data::TBookmark& b) override;
    bool GetActiveRecBuf(platform::data::TRecordBuffer& buffer) override;
    bool GetFieldData(platform::data::TField* field, void* buffer) override;
    bool GetFieldData(platform::data::TField* field, void* buffer, int bufferSize) override;
    int GetFieldDataSize(platform::data::TField* field) override;
    bool GetFieldDataByNumber(int fieldNo, void* buffer) override;
    void SetFieldData(platform::data::TField* field, const void* buffer) override;
    int GetBlobFieldData(int fieldNo, std::vector<std::uint8_t>& data) override;
    std::unique_ptr<platform::TStream> CreateBlobStream(
        platform::data::TField* field, platform::data::TBlobStreamMode mode) override;
    void SetStateFieldValue(platform::data::TDataSetState state, platform::data::TField* field,
                            const platform::Variant& value) override;
    bool GetCurrentRecord(platform::data::TRecordBuffer buffer) override;
    bool GetIsIndexField(platform::data::TField* field) override;
    void SetBlockReadSize(int size) override;
    void Post() override;
    void Cancel() override;

    // ---- Filters and searches ----

    void SetFilterText(const std::string& text) override;
    void SetFilterOptions(platform::data::TFilterOptions options) override;
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(TFilterRecordEvent handler) override;
    bool Locate(std::string_view keyFields, const platform::Variant& keyValues,
                platform::data::TLocateOptions options) override;
    platform::Variant Lookup(std::string_view keyFields, const platform::Variant& keyValues,
                             std::string_view resultFields) override;
    // Seconds the last activation of the filters took.
    double FilterElapsedTime() const noexcept { return filterElapsedTime_; }

    // ---- Its own ----

    // The cursor's record count whatever FilterRecordCounts says; 0 without a cursor.
    virtual int GetViewRecordCount();
    // Field labels from the descriptors' descriptions.
    bool AutoDisplayLabels() const noexcept { return autoDisplayLabels_; }
    void SetAutoDisplayLabels(bool value);
    // How many records the dataset wants read in one go; the cursor sizes its own read-ahead
    // from the records of its walk that lie in consecutive slots.
    int ReadAheadCount() const noexcept { return readAheadCount_; }
    void SetReadAheadCount(int count);
    // A new record starts as a copy of the current one (its BLOBs copied).
    bool CopyOnAppend() const noexcept { return copyOnAppend_; }
    void SetCopyOnAppend(bool value) noexcept { copyOnAppend_ = value; }
    // The layout of the record buffers while open.
    const TRecordLayout& RecordLayout() const noexcept { return layout_; }
    // The current index's field numbers (RecordID -1, RecordHash -2).
    int IndexFieldCount() const noexcept { return indexFieldCount_; }
    std::int16_t IndexFieldNumber(int i) const { return indexFields_.at(std::size_t(i)); }

    // ---- Progress of table-level operations and transfers (KESTRADataSetTransfer.cpp) ----

    using TSteppedProgressEvent =
        std::function<void(TKESTRADataSet& sender, const std::string& step, int percentDone)>;
    using TLogEvent = std::function<void(TKESTRADataSet& sender, const std::string& logMessage)>;
    using TProgressEvent = std::function<void(TKESTRADataSet& sender, int percentDone)>;
    using TDataLostEvent = std::function<void(
        TKESTRADataSet& sender, engine::cursor::TDataLossCause cause,
        const std::string& contextInfo, bool& continueOperation, bool& stopAsking)>;
    TSteppedProgressEvent OnVerifyProgress;
    TSteppedProgressEvent OnRepairProgress;
    TSteppedProgressEvent OnUpgradeProgress;
    TLogEvent OnVerifyLog;
    TLogEvent OnRepairLog;
    TLogEvent OnUpgradeLog;
    TProgressEvent OnIndexProgress;
    // No operation reports to it.
    TProgressEvent OnCopyProgress;
    TProgressEvent OnOptimizeProgress;
    TProgressEvent OnAlterProgress;
    TProgressEvent OnImportProgress;
    TProgressEvent OnExportProgress;
    TProgressEvent OnLoadFromStreamProgress;
    TProgressEvent OnSaveToStreamProgress;
    TDataLostEvent OnDataLost;

    // The routines the cursor and the statement handle call, with the dataset as their owner:
    // each fires its event when assigned (texts turned into UTF-8) and lets the work go on.
    static void DoVerifyProgress(void* dataSet, std::string_view step, std::uint16_t percent);
    static void DoVerifyLog(void* dataSet, std::string_view logMessage);
    static void DoRepairProgress(void* dataSet, std::string_view step, std::uint16_t percent);
    static void DoRepairLog(void* dataSet, std::string_view logMessage);
    static void DoUpgradeProgress(void* dataSet, std::string_view step, std::uint16_t percent);
    static void DoUpgradeLog(void* dataSet, std::string_view logMessage);
    static void DoIndexProgress(void* dataSet, std::uint16_t percent);
    static void DoOptimizeProgress(void* dataSet, std::uint16_t percent);
    static void DoAlterProgress(void* dataSet, std::uint16_t percent);
    static void DoDataLost(void* dataSet, engine::cursor::TDataLossCause cause,
                           std::string_view contextInfo, bool& continueOperation, bool& stopAsking);
    static void DoImportProgress(void* dataSet, std::uint16_t percent);
    static void DoExportProgress(void* dataSet, std::uint16_t percent);
    static void DoLoadFromStreamProgress(void* dataSet, std::uint16_t percent);
    static void DoSaveToStreamProgress(void* dataSet, std::uint16_t percent);

    // Delimited text in and out of a cursor (the dataset's own when open). Without a field
    // list every field of the cursor, in field order; an import names its columns by the list
    // (a name the table lacks skips that column) unless the file's first line does. Returns
    // the records imported or exported.
    struct TTextTransfer {
        char Delimiter = ',';
        bool Headers = false;
        char DecimalSeparator = '.';
        std::string DateFormat;
        std::string TimeFormat;
        // UTF-8 field names; nullptr or empty: every field.
        const platform::TStringList* FieldNames = nullptr;
    };
    std::int32_t DoImportTable(engine::cursor::TTableCursor& cursor, const std::string& fileName,
                               const TTextTransfer& format);
    std::int32_t DoExportTable(engine::cursor::TTableCursor& cursor, const std::string& fileName,
                               const TTextTransfer& format);
    // The engine's stream format: the whole stream from position 0 is loaded; a save replaces
    // the stream's whole content.
    void DoLoadFromStream(engine::cursor::TTableCursor& cursor, platform::TStream& stream);
    void DoSaveToStream(engine::cursor::TTableCursor& cursor, platform::TStream& stream);

  protected:
    // ---- What a subclass supplies ----

    // The cursor to show, opened; nullptr when there is none. The dataset owns it unless it is
    // a statement's result.
    virtual engine::cursor::TTableCursor* CreateHandle() { return nullptr; }
    // Closes and frees the cursor (a statement's result is left to its statement).
    virtual void DestroyHandle();
    // Called at the end of opening; the table component selects its index here.
    virtual void OpenIndex() {}
    virtual void ClearFieldDefs();
    virtual void SetDisplayLabels();
    virtual void SetFieldOrigins();
    // Around the table operations: the filters, the key buffers and the range put aside,
    // cleared, and given back.
    virtual void SaveViewSettings();
    virtual void ClearViewSettings();
    virtual void RestoreViewSettings();

    // ---- The data-set layer's hooks ----

    platform::data::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::data::TRecordBuffer& buffer) override;
    platform::data::TGetResult GetRecord(platform::data::TRecordBuffer buffer,
                                         platform::data::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return static_cast<int>(layout_.RecordSize); }
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return cursor_ != nullptr; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(platform::data::TRecordBuffer buffer) override;
    void InitRecord(platform::data::TRecordBuffer buffer) override;
    void InternalAddRecord(platform::data::TRecordBuffer buffer, bool append) override;
    void InternalDelete() override;
    void InternalPost() override;
    void InternalEdit() override;
    void InternalCancel() override;
    void InternalRefresh() override;
    void InternalGotoBookmark(const std::uint8_t* bookmark) override;
    void InternalSetToRecord(platform::data::TRecordBuffer buffer) override;
    platform::data::TBookmarkFlag GetBookmarkFlag(platform::data::TRecordBuffer buffer) override;
    void SetBookmarkFlag(platform::data::TRecordBuffer buffer,
                         platform::data::TBookmarkFlag flag) override;
    void GetBookmarkData(platform::data::TRecordBuffer buffer, std::uint8_t* data) override;
    void SetBookmarkData(platform::data::TRecordBuffer buffer, const std::uint8_t* data) override;
    bool GetCanModify() override { return canModify_; }
    void ClearCalcFields(platform::data::TRecordBuffer buffer) override;
    void CloseBlob(platform::data::TField* field) override;
    void DoBeforeClose() override;
    void DoBeforeInsert() override;
    void DoOnNewRecord() override;
    bool FindRecord(bool restart, bool goForward) override;

    // ---- Keys and ranges ----

    // The key buffer (head included) of that index.
    std::uint8_t* GetKeyBuffer(int index);
    // Zero-filled, head and record image.
    void InitKeyBuffer(std::uint8_t* buffer);
    // Starts editing a key buffer in the set-key state (a copy is kept for Cancel).
    void SetKeyBuffer(int index, bool clear);
    // Ends the set-key state: keeps the key (keep) or gives the copy back.
    void PostKeyBuffer(bool keep);
    // Fills a key buffer with values for the leading fields of the current index.
    void SetKeyFields(int index, const std::vector<platform::Variant>& values);
    // The dataset field of the i-th field of the current index.
    platform::data::TField* GetIndexField(int i);
    void SetIndexField(int i, const platform::Variant& value);
    // The range of key buffers 1 and 2 given to the cursor when it differs from the one in
    // force; false when nothing changed.
    bool ApplyRange();
    // The range removed; false when none was in force.
    bool ResetRange();
    // A range of one key (start = end) from the master fields' values.
    void SetLinkRanges(const std::vector<platform::data::TField*>& masterFields);
    // Makes the index of that name current (empty: the primary index), keeping the record.
    void SwitchToIndex(std::string_view indexName);
    // The field count of the key buffer being edited (the leading key fields a search uses;
    // 0: all).
    int KeyFieldCount() const;
    void SetKeyFieldCount(int count);
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    void SaveKeyBuffers();
    void RestoreKeyBuffers();
    // The head of a key buffer.
    static bool KeyModified(const std::uint8_t* buffer) noexcept { return buffer[0] != 0; }
    static std::int32_t KeyFieldCountOf(const std::uint8_t* buffer) noexcept;
    static TSearchFit KeyFitOf(const std::uint8_t* buffer) noexcept;
    static int KeyFitPositionOf(const std::uint8_t* buffer) noexcept { return buffer[2]; }
    // Puts a searched value into a field of the key or filter buffer being written: the field's
    // own conversion where it can hold the value; otherwise the field's nearest value below it
    // (a text cut to the field's size, a number rounded down) or nothing.
    static TSearchFit PutSearchValue(platform::data::TField& field, const platform::Variant& value);
    // A range bound of the key buffer as a key of the current index: the field count it
    // compares (may be 0 with the key empty, for no bound), or false when the bound leaves no
    // key in the range.
    bool RangeBoundKey(const std::uint8_t* buffer, bool start, std::vector<std::uint8_t>& key,
                       std::int32_t& fieldCount);

    // ---- Filters ----

    void ActivateFilters();
    void DeactivateFilters();
    // Puts the filters in force (or takes them off) although Filtered may be off.
    void SetFilterActive(bool value);
    // Finds the record of the key values; the cursor stands on it (LocateRecord).
    bool LocateRecord(std::string_view keyFields, const platform::Variant& keyValues,
                      platform::data::TLocateOptions options);

    // ---- Services for the parts of the core and its subclasses ----

    // Record size and bookmark size (reread from the cursor with reread), then the offsets.
    void CalcRecordLayout(bool reread);
    // The current index's field numbers from its descriptor (none for a statement's result).
    void LoadIndexInfo();
    // The window refilled exact and centred around the record the cursor found; false when the
    // record is not in the view (KESTRA_NOCURRREC), other errors pass on.
    bool ResyncOnFoundRecord();
    // The record number and bookmark flag of a buffer's record info.
    std::int32_t RecordNumberOf(const platform::data::TRecordBuffer buffer) const;
    // The record number of a buffer, the place of a record read without it found first (by
    // the buffer's bookmark) and kept.
    std::int32_t ResolvedRecordNumber(platform::data::TRecordBuffer buffer);
    // The cursor's RecNo for a buffer just read, or the mark that it is still to be found.
    std::int32_t CursorRecordNumber();
    void SetRecordInfo(platform::data::TRecordBuffer buffer, std::int32_t recordNumber);
    bool IsStatementResult() const noexcept;
    // After a post: the cursor wrote and freed every open BLOB of the record.
    void BlobsPosted();
    // A live statement result: a statement's result cursor that reads its source table.
    bool IsLiveResult() const noexcept;

    // The record whose fields the filter callback or a locate examines.
    platform::data::TRecordBuffer filterBuffer_ = nullptr;

  private:
    // The frame of the four transfers: browse mode checked on the dataset's own open cursor,
    // the percent handler installed while the work runs (only when wanted), and afterwards, also
    // on failure, the handler taken off, the cursor put back on the active record and, when
    // records came in, the window refilled.
    std::int32_t RunTransfer(engine::cursor::TTableCursor& cursor, bool progressWanted,
                             engine::cursor::TProgressEvent dispatcher, bool recordsCome,
                             const std::function<std::int32_t()>& work);

    // A temporary state for a scope: the previous one given back on every path out.
    class TTempState {
      public:
        TTempState(TKESTRADataSet& dataSet, platform::data::TDataSetState state)
            : dataSet_(dataSet), previous_(dataSet.SetTempState(state)) {}
        ~TTempState() { dataSet_.RestoreState(previous_); }
        TTempState(const TTempState&) = delete;
        TTempState& operator=(const TTempState&) = delete;

      private:
        TKESTRADataSet& dataSet_;
        platform::data::TDataSetState previous_;
    };

    engine::cursor::TFilter* CreateExprFilter(const std::string& text,
                                              platform::data::TFilterOptions options);
    engine::cursor::TFilter* CreateFuncFilter();
    void SetFilterHandle(engine::cursor::TFilter*& slot, engine::cursor::TFilter* filter);
    void SetFilterData(const std::string& text, platform::data::TFilterOptions options);
    static bool FilterCallback(void* dataSet, std::uint16_t recordSize,
                               const std::uint8_t* record, std::int32_t recordNumber);
    static void SetKeyHead(std::uint8_t* buffer, bool modified, std::int32_t fieldCount) noexcept;
    std::size_t KeyBufferSize() const noexcept { return kKeyBufferHeadSize + layout_.RecordSize; }

    TRecordLayout layout_;
    bool canModify_ = false;
    // The record image as read when the edit began (one record buffer long).
    std::vector<std::uint8_t> oldBuffer_;
    // The old record buffer holds the record of the edit or insert in progress.
    bool oldBufferValid_ = false;
    std::array<std::int16_t, engine::storage::kMaxIndexFields> indexFields_{};
    int indexFieldCount_ = 0;
    bool autoDisplayLabels_ = false;
    bool copyOnAppend_ = false;
    int readAheadCount_ = 1;
    // The record that was current when an insert began (for CopyOnAppend).
    platform::data::TBookmark appendSource_;

    // Keys.
    std::array<std::vector<std::uint8_t>, kKeyBufferCount> keyBuffers_;
    std::array<std::vector<std::uint8_t>, kKeyBufferCount> savedKeyBuffers_;
    std::uint8_t* keyBuffer_ = nullptr;

    // Filters: the cursor owns them; these are handles.
    bool filtersInForce_ = false;
    engine::cursor::TFilter* exprFilter_ = nullptr;
    engine::cursor::TFilter* funcFilter_ = nullptr;
    double filterElapsedTime_ = 0;
    // The copy of the record the callback filter examines.
    std::vector<std::uint8_t> filterRecord_;
    struct TSavedView {
        bool Filtered = false;
        bool FiltersInForce = false;
        std::string Filter;
        platform::data::TFilterOptions Options;
        engine::cursor::TFilter* ExprFilter = nullptr;
        engine::cursor::TFilter* FuncFilter = nullptr;
        double ElapsedTime = 0;
    } savedView_;
};

}  // namespace engine::components
