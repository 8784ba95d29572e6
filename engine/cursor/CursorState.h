// What a table cursor holds: its owner and names, its modes, record and page buffers,
// position, current index, view bounds, range and view, field copies, locale, record layout,
// the state of a running write and the counters' windows, and its filters.
//
// TDataCursor (DataCursor.h) takes this as the last of its bases, so its routines name these
// members as their own, and they are made after the cursor's other bases and given back before
// them, in the order they are declared here. Only DataCursor.h includes this header.
//
// Guarantees: nothing here does any work; the cursor's routines keep every member consistent
// (DataCursor.h says how).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/ChangeSnapshot.h"
#include "engine/cursor/ComputedColumnsState.h"
#include "engine/cursor/CursorEvents.h"
#include "engine/cursor/CursorLimits.h"
#include "engine/cursor/EditJournal.h"
#include "engine/cursor/IndexTree.h"
#include "engine/cursor/KeptFields.h"
#include "engine/cursor/NotedPlace.h"
#include "engine/cursor/RangeKeyWrites.h"
#include "engine/cursor/ReadAheadState.h"
#include "engine/cursor/RecordFlags.h"
#include "engine/cursor/TableCursor.h"
#include "engine/cursor/TextIndexParams.h"
#include "engine/cursor/TreeChangeState.h"
#include "engine/cursor/ViewCombineState.h"
#include "engine/cursor/ViewStamp.h"
#include "engine/expr/ExpOwner.h"
#include "engine/expr/ExpressionParser.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataTable.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"
#include "engine/storage/RecordsBitmap.h"
#include "platform/core/ShortString.h"

namespace engine::cursor {

struct TCursorState {
    // Made where the filters' class is known (DataCursor.cpp), as the filters' list asks.
    explicit TCursorState(engine::storage::TDataDirectory* directory);

    // 1. Owner.
    engine::storage::TDataDirectory* directory_;
    // The database name errors give (the directory's name does not change).
    std::string databaseName_;
    engine::storage::TDataTable* table_ = nullptr;
    // 2. Names.
    platform::ShortString tableName_;
    platform::ShortString displayName_;
    // 3. Change snapshot (ChangeSnapshot.h).
    TChangeSnapshot changes_;
    // 4. Modes.
    bool open_ = false;
    TCursorModes modes_;
    // 5. Record buffers and the page buffer.
    std::unique_ptr<engine::storage::TRecord> currentRecord_;
    // The stretches of the stored record that reads copy (SetReadFields); empty: all of it.
    std::vector<engine::storage::TUnitBytes> readParts_;
    // SetReadFields' working list (kept for its room).
    std::vector<engine::storage::TUnitBytes> readPartsScratch_;
    // A forward walk in natural order under its held read lock (in index order: while it meets
    // the slots one after another) reads the stretches of the next records past the cache
    // together (TDataFile::ReadRecordsPastCache) and takes each from there as it comes to it,
    // while the read lock's hold, the file's writes and the cache leave the copy the file's.
    struct TPastReads {
        std::vector<std::uint8_t> Area;
        const engine::storage::TDataFile* File = nullptr;
        std::uint64_t Hold = 0;
        std::uint64_t WriteSerial = 0;
        std::uint32_t First = 0;
        std::uint32_t Count = 0;
        std::uint32_t Last = 0;  // the slot of the walk's last such step
    };
    static constexpr std::uint32_t kPastReadRecords = 32;
    TPastReads pastReads_;
    // A forward walk in index order under its held read lock reads records scattered over the
    // file, each one a wait on memory: the records of the next few entries of the leaf copy are
    // asked for ahead (TBufferedFile::PrefetchUnits), each entry once while the copy is the
    // same leaf (the prefetches change nothing the walk reads).
    struct TPrefetchAhead {
        std::uint32_t Page = 0;
        int Through = 0;  // the last entry of that leaf asked for
    };
    static constexpr int kPrefetchEntries = 8;
    TPrefetchAhead prefetch_;
    // Made on first use: a cursor that only reads never needs them.
    std::unique_ptr<engine::storage::TRecord> beforeImage_;
    std::unique_ptr<engine::storage::TRecord> workRecord_;
    std::unique_ptr<engine::storage::TRecord> hashRecord_;
    std::unique_ptr<engine::storage::TPage> pageBuffer_;
    // 6. Event slots, and the record wrapper the engine component made for trigger and error
    // events (freed with the cursor).
    TCursorEvents events_;
    // The table name a verify or repair run names in its first and last log lines when it is
    // not the cursor's own (the upgrade repairs its new table under a temporary name).
    std::string runTableName_;
    std::unique_ptr<engine::storage::TRecordWrapper> componentRecord_;
    // 7. Position.
    std::int32_t logicalRecord_ = 0;
    std::int32_t entryPosition_ = 0;
    std::int32_t physicalRecord_ = 0;
    // The path of the last descent and what the tree changes keep (TreeChangeState.h).
    TTreeChangeState tree_;
    // How the current record is found again and where that last landed (NotedPlace.h).
    TRefindState refind_;
    // 8. Current index: its number and the copy of its descriptor.
    std::uint8_t indexNumber_ = kNoIndexLoaded;
    TCursorIndex index_;
    // Where index_ was last loaded from: the table object, its field descriptors' serial, the
    // index number and the locale (Table null: from nowhere that can serve again).
    struct TIndexSource {
        const engine::storage::TDataTable* Table = nullptr;
        std::uint64_t Serial = 0;
        std::uint8_t Number = kNoIndexLoaded;
        std::uint32_t Locale = 0;
    } indexSource_;
    // Scratch keys of the key builder and the tree searches (the longest key each).
    std::vector<std::uint8_t> keyValue_;
    std::vector<std::uint8_t> keyScratch_;
    // What the read-ahead of walks and scans keeps (ReadAheadState.h).
    TReadAheadState readAhead_;
    // 9. End flags.
    bool eof_ = false;
    bool bof_ = false;
    // 10. View bounds.
    std::int32_t rangeStartRank_ = 0;
    std::int32_t rangeEndRank_ = 0;
    std::int32_t filteredCount_ = 0;
    std::vector<std::uint8_t> rangeStartKey_;
    std::vector<std::uint8_t> rangeEndKey_;
    TRangeKeyWrites rangeWritten_;  // RangeKeyWrites.h
    // 11. Range and view.
    bool rangeActive_ = false;
    bool viewActive_ = false;
    engine::storage::TRecordsBitmap viewBitmap_;
    engine::storage::TRecordsBitmap rangeBitmap_;
    // What the view bitmap's last combination left (ViewCombineState.h).
    TViewCombineState viewCombine_;
    std::int32_t filteredKeyPosition_ = 0;
    // The place in the tree a move through the filtered-key list left unsought (NotedPlace.h).
    TPendingTreePlace pending_;
    // 11. The parser and the type checker of filter texts, bound to this cursor (made at their
    // first use).
    std::unique_ptr<engine::expr::TExpressionParser> parser_;
    std::unique_ptr<engine::expr::TExpressionVerifier> verifier_;
    // 12. Field descriptor copies.
    std::vector<TCursorField> fields_;
    // The copies are the table's own, as LoadFieldDefs made them (nothing installed or changed
    // on the cursor since).
    bool fieldsFromTable_ = false;
    // The table's copies as the last close left them (KeptFields.h).
    TKeptFields keptFields_;
    // 13. Locale.
    std::uint32_t localeId_ = 0;
    engine::storage::TCollationTable collation_{};
    // 14. Record layout.
    std::uint16_t fieldCount_ = 0;
    std::uint16_t recordSize_ = 0;
    TRecordFlags flags_;  // RecordFlags.h
    // The copy a record hash is taken over (the record size; made at first use).
    std::vector<std::uint8_t> hashScratch_;
    // The slots modified with their RecordHash left for FinishRecordHashes.
    std::vector<std::int32_t> pendingHashSlots_;
    // What the evaluation of computed columns works with (ComputedColumnsState.h).
    TComputedColumnsState computed_;
    // 19. Set by the SQL engine while it changes the table through this cursor.
    bool changeCheckSuspended_ = false;
    // 15. Text-index settings.
    TTextIndexParams textParams_;
    // The password a closed table's header was read under.
    std::string closedPassword_;
    // 20. Record editing: what the running write did (for an undo before a retry), its
    // images and keys, and the counters' ceilings.
    TEditJournal journal_;
    std::vector<std::uint8_t> undoNew_;
    std::vector<std::uint8_t> undoOld_;
    std::vector<std::uint8_t> editKeys_;
    // AppendRows: the key of each record written, then its slot (4 bytes); ReplaceRows: the
    // image of each row, then its key.
    std::vector<std::uint8_t> rowKeys_;
    // Values generated by the running append (committed as they are).
    bool recordIdGenerated_ = false;
    bool autoIncGenerated_ = false;
    std::int32_t autoIncGeneratedValue_ = 0;
    // The highest RecordID and auto-increment value a record may hold (-1: not known yet).
    std::int64_t recordIdCeiling_ = -1;
    std::int64_t autoIncCeiling_ = -1;
    // The windows of the RecordID and auto-increment counters (TSequenceWindow).
    TSequenceWindow recordIdWindow_;
    TSequenceWindow autoIncWindow_;
    // 16. Filters in evaluation order (trailing ones last), the filtered-key list with the index
    // it was built for, the time the last activation took, and a leaf copy for key ranges.
    std::vector<std::unique_ptr<TFilter>> filters_;
    std::vector<engine::storage::TFilteredKeyEntry> filteredKeys_;
    // Whether the filters' bitmaps still stand for their tests, and the list's record copies.
    TViewStamp viewStamp_;
    TListCopies listCopies_;
    TScanRecords scanRecords_;
    std::uint8_t filteredKeyIndex_ = kNoIndexLoaded;
    double activationTime_ = 0;
    std::unique_ptr<engine::storage::TPage> filterPage_;
    // The BLOB values filters read (one at a time).
    std::unique_ptr<engine::storage::TBlobBuffer> filterBlob_;
    // What the columns of filter texts are bound to.
    struct TCursorColumnSource : engine::expr::TExpColumnSource {};
    TCursorColumnSource columnSource_;
};

}  // namespace engine::cursor
