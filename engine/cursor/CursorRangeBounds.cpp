// The arithmetic of key ranges in the current index: the ranks of a range's first and last
// keys, the bounds of the active range, the comparison range of a filter condition and the
// count of keys between two keys.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/expr/ExpTree.h"
#include "engine/storage/EngineErrors.h"
#include "platform/core/Assert.h"

namespace engine::cursor {

using namespace engine::storage;
using engine::expr::TExpOperatorCode;

namespace {

using TKeyArea = std::array<std::uint8_t, kMaxKeyLength>;

}  // namespace

// ---- Ranks and bounds of a key range ----

std::int32_t TDataCursor::RankOfFirstKeyNotBelow(const std::uint8_t* key) {
    return RankOfNearestKey(key, false);
}

std::int32_t TDataCursor::RankOfLastKeyNotAbove(const std::uint8_t* key) {
    return RankOfNearestKey(key, true);
}

std::int32_t TDataCursor::RankOfNearestKey(const std::uint8_t* key, bool notAbove) {
    const std::size_t length = index_.KeyLength;
    for (int attempt = 0;; ++attempt) {
        if (attempt >= kMaxSearchRetries) RaiseIndexCorrupt();
        TDescent d;
        if (!DescendRetrying(notAbove ? TPageSearch::Search : TPageSearch::SearchNearest, key,
                             length, d)) {
            return 0;
        }
        const int order = CompareKeys(d.Leaf->GetEntryKey(d.Entry), key, length);
        const std::uint32_t neighbour = notAbove ? d.Leaf->GetPrevPage() : d.Leaf->GetNextPage();
        ReleasePage(d.Leaf);
        if (notAbove ? order <= 0 : order >= 0) return d.Rank;
        // Every key of the leaf lies on the wrong side: the nearest key of the neighbouring
        // leaf, if there is one, is the answer when it lies on the right side.
        if (neighbour == 0) return 0;
        if (neighbour > GetIndexPageCount()) RaiseIndexCorrupt();
        TPage* page = nullptr;
        if (!GetIndexPage(neighbour, page)) continue;
        const int count = page->GetEntryCount();
        if (count == 0) {
            ReleasePage(page);
            continue;
        }
        if (page->GetPageType() != kPageLeaf) {
            ReleasePage(page);
            RaiseIndexCorrupt();
        }
        const int next = CompareKeys(page->GetEntryKey(notAbove ? count : 1), key, length);
        ReleasePage(page);
        if (notAbove ? next > 0 : next < 0) return 0;
        return notAbove ? d.Rank - 1 : d.Rank + 1;
    }
}

// The ranks of the range's first and last keys; 1 and the record count in natural order,
// without a range or while filters make the view; both 0 for an empty range.
void TDataCursor::ComputeRangeBounds() {
    places_.BeforeFirst.Set = false;
    if (IsNaturalOrder() || !rangeActive_ || viewActive_) {
        rangeStartRank_ = 1;
        rangeEndRank_ = GetTableRecordCount();
        return;
    }
    rangeStartRank_ = 0;
    rangeEndRank_ = 0;
    if (CompareKeys(rangeStartKey_.data(), rangeEndKey_.data(), index_.KeyLength) > 0) return;
    const std::int32_t first = RankOfFirstKeyNotBelow(rangeStartKey_.data());
    const std::int32_t last = first == 0 ? 0 : RankOfLastKeyNotAbove(rangeEndKey_.data());
    if (first == 0 || last == 0) return;
    rangeStartRank_ = first;
    rangeEndRank_ = last;
}

// ---- Key ranges of comparisons ----

// Turns the comparison of the current index's first key field with a value into the keys
// low and high of the current index; low comes in holding the value's key part (presence
// byte and encoded value; for BETWEEN, low and high hold the two bounds).
void TDataCursor::MakeComparisonRange(TExpOperatorCode op, TFieldDataType fieldType,
                                      bool keepNullKeys, bool valueIsNull, std::uint8_t* high,
                                      std::uint8_t* low, int partialLength,
                                      std::size_t keyPartSize) const {
    const std::size_t keyLength = index_.KeyLength;
    const bool text = fieldType == TFieldDataType::String;
    const std::size_t n =
        partialLength > 0 ? static_cast<std::size_t>(partialLength) + 1u : keyPartSize;
    const TExpOperatorCode asked = op;
    if (!text && valueIsNull &&
        (op == TExpOperatorCode::GreaterEqual || op == TExpOperatorCode::LessEqual)) {
        op = TExpOperatorCode::Equal;
    }
    switch (op) {
        case TExpOperatorCode::Greater:
        case TExpOperatorCode::Less:
        case TExpOperatorCode::GreaterEqual:
        case TExpOperatorCode::LessEqual: {
            if (index_.FieldCount > 0 && index_.FieldDescending[0] != 0) {
                switch (op) {
                    case TExpOperatorCode::Greater:
                        op = TExpOperatorCode::Less;
                        break;
                    case TExpOperatorCode::Less:
                        op = TExpOperatorCode::Greater;
                        break;
                    case TExpOperatorCode::GreaterEqual:
                        op = TExpOperatorCode::LessEqual;
                        break;
                    default:
                        op = TExpOperatorCode::GreaterEqual;
                        break;
                }
            }
            if (valueIsNull) {
                // NULL sorts first: above it lie the keys with a value.
                if (asked == TExpOperatorCode::Greater) low[0] = 1;
            } else if (op == TExpOperatorCode::Greater || op == TExpOperatorCode::Less) {
                TKeyArea reference{};
                std::memcpy(reference.data(), low, keyLength);
                if (op == TExpOperatorCode::Greater) {
                    KeyAfter(low, reference.data(), n, text);
                } else {
                    KeyBefore(low, reference.data(), n, text);
                }
            }
            if (op == TExpOperatorCode::Less || op == TExpOperatorCode::LessEqual) {
                std::memcpy(high, low, keyLength);
                MakeLowestKey(low);
            } else {
                MakeHighestKey(high);
            }
            const bool strict = op == TExpOperatorCode::Greater || op == TExpOperatorCode::Less;
            if (!keepNullKeys && !text && (strict || !valueIsNull)) {
                low[0] = 1;
                high[0] = 1;
            }
            break;
        }
        case TExpOperatorCode::Equal:
        case TExpOperatorCode::NotEqual:
            std::memcpy(high, low, keyLength);
            if (op == TExpOperatorCode::NotEqual && valueIsNull) {
                low[0] = 1;
                high[0] = 1;
            }
            break;
        case TExpOperatorCode::Between:
        case TExpOperatorCode::NotBetween:
            if (index_.FieldCount > 0 && index_.FieldDescending[0] != 0) {
                std::swap_ranges(low, low + keyLength, high);
            }
            break;
        default:
            break;
    }
    // The bytes kept: the presence byte of a NULL, the presence byte and the compared
    // characters of a prefix, else the whole key part.
    const std::size_t m = valueIsNull ? 1 : (partialLength > 0 ? n : keyPartSize + 1);
    FillKeyLow(low, m);
    FillKeyHigh(high, m);
    if (!index_.Unique && keyLength >= kRecordIdSuffixLength) {
        // The high key lies above every RecordID, so that its own key fields' records count.
        std::memset(high + keyLength - kRecordIdSuffixLength, 0xFF, kRecordIdSuffixLength);
    }
}

// ---- Counting keys ----

// The number of keys of the current index from low to high inclusive, from the subtree
// counts (no leaf walk).
std::int32_t TDataCursor::CountKeysInRange(const std::uint8_t* low, const std::uint8_t* high) {
    if (CompareKeys(low, high, index_.KeyLength) > 0) return 0;
    const std::int32_t first = RankOfFirstKeyNotBelow(low);
    const std::int32_t last = first == 0 ? 0 : RankOfLastKeyNotAbove(high);
    if (first == 0 || last == 0 || last < first) return 0;
    return last - first + 1;
}

}  // namespace engine::cursor
