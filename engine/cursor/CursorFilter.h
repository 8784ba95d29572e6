// One filter of a table cursor and its evaluation into a bitmap of record numbers.
//
// A TFilter is either an expression tree that every visible record must satisfy or a record
// callback that the dataset layer supplies. Each filter owns a TRecordsBitmap of the physical
// record numbers that pass it; the cursor combines the bitmaps of its active filters with its
// range into its view (CursorFilter.cpp). An expression filter is rated once, when it is made
// (FilterOptimizer.cpp): every node carries its optimisation level, 0 (records must be read),
// 1 (partly answered from indexes) or 2 (answered from indexes alone), and the operands of each
// chain of ANDs are reordered so that the cheaper one narrows the candidates of the other.
//
// Evaluation (BuildResultBitmap) walks the tree: a comparison of an indexed column with a
// constant becomes a key range filled into the bitmap from the index; AND narrows the right
// operand's candidates by the left's result; an OR of two optimised sides is evaluated by parts;
// everything else is answered by reading the candidate records and evaluating the node on each.
//
// Guarantees:
// - The result is the set of live records the expression accepts: the same records a scan that
//   evaluates the whole tree on every record would give.
// - The cursor's current index is restored after every step that selects another one, also when
//   an error leaves it; work bitmaps are freed on every path.
// - Nothing is allocated per record.
//
// The caller guarantees: the cursor outlives the filter; the tree was checked and (for a text)
// prepared; the bitmap handed to BuildResultBitmap is sized to the table's record slots and holds
// the candidates.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpToken.h"
#include "engine/storage/RecordsBitmap.h"

namespace engine::cursor {

// The optimisation levels of a filter node.
inline constexpr std::uint8_t kLevelUnoptimized = 0;
inline constexpr std::uint8_t kLevelPartiallyOptimized = 1;
inline constexpr std::uint8_t kLevelOptimized = 2;

class TFilter {
  public:
    // A callback filter when callback is given (level 0, no tree); otherwise an expression filter
    // on tree, rated (with cost estimates when estimate is set) and its ANDs reordered. The
    // filter frees the tree when ownsTree is set. It starts inactive with an empty bitmap.
    // With estimateOnlyForAnd the estimates are made only for a tree holding an AND.
    TFilter(TDataCursor& cursor, TFilterRecordCallback callback, void* dataset, bool estimate,
            bool trailing, bool ownsTree, engine::expr::TExpToken* tree,
            bool estimateOnlyForAnd = false);
    ~TFilter();
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    void Activate() noexcept { active_ = true; }
    void Deactivate() noexcept { active_ = false; }
    bool Active() const noexcept { return active_; }
    bool IsCallback() const noexcept { return callback_ != nullptr; }
    bool Trailing() const noexcept { return trailing_; }
    bool Reordered() const noexcept { return reordered_; }
    std::uint8_t OptimizeLevel() const noexcept { return level_; }
    engine::expr::TExpToken* Expression() const noexcept { return tree_; }
    TFilterRecordCallback Callback() const noexcept { return callback_; }
    void* Dataset() const noexcept { return dataset_; }

    engine::storage::TRecordsBitmap& Bitmap() noexcept { return bitmap_; }
    const engine::storage::TRecordsBitmap& Bitmap() const noexcept { return bitmap_; }

    // Evaluates the filter into its bitmap, which holds the candidates: with the AND context
    // only they are considered, with any other context every record slot is.
    void BuildResultBitmap(engine::expr::TExpOperatorCode context);
    // The record's bit set when the record (its slot number and its bytes) passes, cleared when
    // it does not; the bitmap first grows to the table's record slots. Answers whether it passed.
    bool CheckInsertedRecord(std::int32_t recordNumber, const std::uint8_t* record);
    bool CheckModifiedRecord(std::int32_t recordNumber, const std::uint8_t* record) {
        return CheckInsertedRecord(recordNumber, record);
    }
    void ExcludeRecord(std::int32_t recordNumber) noexcept { bitmap_.ClearBit(recordNumber); }
    // A test of one record that answers as the tree does, used in its place by the two
    // checks above.
    void SetRecordTest(TFilterRecordCallback test, void* data) noexcept {
        recordTest_ = test;
        recordTestData_ = data;
    }
    // The constants that take their value from outside the table are evaluated again, through
    // the owner of the tree's outside values when it has one (SetConstantOwner), else the cursor.
    void PreEvaluateConstants();
    void SetConstantOwner(engine::expr::TExpOwner* owner, std::uint32_t localeId) noexcept {
        constantOwner_ = owner;
        constantLocale_ = localeId;
    }
    // Whether every node the rating answers from an index can still be answered so with the
    // values its constants hold now (a refreshed constant may no longer fit a key, or a text
    // search may now ask for the records without the words).
    bool RatingHolds() const;
    // Rates the tree again (with the estimate choice it was made with) and reorders its ANDs.
    void Rate();
    // The values of a tree `column IN (...)` (or NOT IN) that holds the column alone
    // (TAddFilterOptions::ListKeys); the filter is rated again with them. The record test
    // answers for single records.
    void SetListKeys(std::span<const std::int64_t> keys);

  private:
    void EvaluateFilterTree(engine::storage::TRecordsBitmap& bitmap, engine::expr::TExpToken* node,
                            engine::expr::TExpOperatorCode context);
    void ScanIntoBitmap(engine::storage::TRecordsBitmap& bitmap, engine::expr::TExpToken* node,
                        engine::expr::TExpOperatorCode context);
    // The comparison of column with value by the operator, filled from the current index.
    void ComparisonIntoBitmap(engine::storage::TRecordsBitmap& bitmap,
                              engine::expr::TExpOperatorCode op, std::int32_t partialLength,
                              const engine::expr::TExpToken* value,
                              const engine::expr::TExpToken& column);
    // One key range of a comparison of the field with the value's key (see FilterOptimizer.cpp).
    void FillComparison(engine::storage::TRecordsBitmap& bitmap, engine::expr::TExpOperatorCode op,
                        const engine::storage::TFieldDescriptor& field,
                        const std::vector<std::uint8_t>& valueKey, bool valueIsNull,
                        bool keepNullKeys, std::int32_t partialLength);
    // column IN (the list's values) as one bitmap that each value's key range adds to; false
    // when a walk met another process's change (the caller then fills the bitmap value by
    // value, each walk made again as needed).
    bool EqualKeysIntoBitmap(engine::storage::TRecordsBitmap& bitmap,
                             const engine::expr::TExpToken& list,
                             const engine::expr::TExpToken& column);
    // Calls visit with each value of the list: its constant nodes, or, for the list whose values
    // were given apart, one node holding each value in turn; false as soon as visit answers
    // false.
    template <class Visit>
    bool ForEachListValue(const engine::expr::TExpToken& list,
                          const engine::expr::TExpToken& column, Visit&& visit);
    // The rating of a list whose values were given apart: answered from an index of its column.
    std::uint8_t RateListKeys();
    void BetweenIntoBitmap(engine::storage::TRecordsBitmap& bitmap,
                           engine::expr::TExpOperatorCode op, const engine::expr::TExpToken* high,
                           const engine::expr::TExpToken* low,
                           const engine::expr::TExpToken& column);

    TDataCursor& cursor_;
    bool ownsTree_ = false;
    engine::expr::TExpToken* tree_ = nullptr;
    void* dataset_ = nullptr;
    TFilterRecordCallback callback_ = nullptr;
    TFilterRecordCallback recordTest_ = nullptr;
    void* recordTestData_ = nullptr;
    engine::storage::TRecordsBitmap bitmap_;
    bool active_ = false;
    std::uint8_t level_ = kLevelUnoptimized;
    bool estimate_ = false;
    bool trailing_ = false;
    bool reordered_ = false;
    engine::expr::TExpOwner* constantOwner_ = nullptr;
    std::uint32_t constantLocale_ = 0;
    // The list's values given apart (SetListKeys).
    std::vector<std::int64_t> listKeys_;
    bool hasListKeys_ = false;
};

}  // namespace engine::cursor
