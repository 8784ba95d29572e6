// The filter optimiser: which parts of a filter the cursor's indexes can answer, what each part
// costs, the order of the operands of each chain of ANDs, and the evaluation of a filter tree
// into a bitmap from key ranges where the rating allows and from a record scan elsewhere.
//
// Levels: 2 a node answered from indexes alone, 1 partly, 0 by reading records. A comparison of
// a column with a constant of the column's own type is indexed when an index starts with the
// column (for a String, one with the wanted case flag). Costs are bytes read: a scan of n records
// R x n (R the stored record length), an index range of n keys K x n + trunc(K x n x f) (K the
// key length; f 0.3 for a compressed index, else 0.4).
//
// Guarantees:
// - An indexed node selects exactly the records the evaluator accepts for it: a constant that a
//   key cannot hold whole (a text longer than the field, a prefix longer than the field, a value
//   of another type, a wide text) leaves the node to the scan.
// - The rating and every evaluation step that selects an index give the cursor's current index
//   back on every path.
// - Work bitmaps live only for the node that made them.
//
// The caller guarantees: the cursor is open; the tree was checked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/CursorFilter.h"
#include "engine/cursor/IndexTreeSteps.h"
#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"

namespace engine::cursor {

using namespace engine::storage;
using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using Code = engine::expr::TExpOperatorCode;
using Kind = engine::expr::TExpTokenKind;

namespace {

// Cost factor of an index range: compressed indexes read fewer bytes per key.
inline constexpr double kCompressedIndexFactor = 0.3;
inline constexpr double kIndexFactor = 0.4;

bool IsComparisonCode(Code code) noexcept {
    return code >= Code::Equal && code <= Code::LessEqual;
}

// Gives the cursor's current index back, whatever the step between did.
class TIndexKeeper {
  public:
    explicit TIndexKeeper(TDataCursor& cursor) : cursor_(cursor), saved_(cursor.IndexNumber()) {}
    ~TIndexKeeper() {
        if (cursor_.IndexNumber() == saved_) return;
        try {
            cursor_.SetCurrentIndex(saved_);
            cursor_.UpdateViewFlag();
        } catch (...) {
            // Loading a descriptor of the open table does not fail; nothing to report here.
        }
    }
    TIndexKeeper(const TIndexKeeper&) = delete;
    TIndexKeeper& operator=(const TIndexKeeper&) = delete;

  private:
    TDataCursor& cursor_;
    std::uint8_t saved_;
};

// The column a comparison works on: the operand itself, or the column inside UPPER or LOWER when
// the node compares case-insensitively; nullptr for anything else. viaCase tells which.
const TExpToken* ColumnOf(const TExpToken* operand, bool caseInsensitive, bool& viaCase) {
    viaCase = false;
    if (operand == nullptr) return nullptr;
    if (operand->Kind == Kind::Column) return operand;
    if (caseInsensitive && operand->Kind == Kind::Function &&
        (operand->Code == Code::Upper || operand->Code == Code::Lower) &&
        operand->Arguments.size() == 1 && operand->Arguments[0] != nullptr &&
        operand->Arguments[0]->Kind == Kind::Column) {
        viaCase = true;
        return operand->Arguments[0];
    }
    return nullptr;
}

int FieldNumberOf(const TExpToken& column) {
    return static_cast<std::int16_t>(column.FieldNumber);
}

// The table field a column node (bound to the cursor's fields) names, as indexes list their
// fields: 0, which no index has, for a computed column.
int TableFieldOf(const TDataCursor& cursor, const TExpToken& column) {
    const int number = FieldNumberOf(column);
    if (number < 0) return number;  // RecordID, RecordHash
    const TCursorField* field = cursor.Field(number);
    if (field == nullptr || !field->Descriptor.IsStored()) return 0;
    return field->Descriptor.Number;
}

bool IsTextSearchNode(const TExpToken* node) {
    return node != nullptr && node->Kind == Kind::Function && node->Code == Code::TextSearch;
}

// The column and the search text of a TEXTSEARCH call when the text is a constant.
const TExpToken* TextSearchOperands(const TExpToken& call, const TExpToken*& words) {
    words = call.Arguments.size() >= 2 ? call.Arguments[0] : nullptr;
    const TExpToken* column = call.Arguments.size() >= 2 ? call.Arguments[1] : nullptr;
    if (words == nullptr || words->Kind != Kind::Constant || words->IsNull || column == nullptr ||
        column->Kind != Kind::Column) {
        return nullptr;
    }
    return column;
}

// Whether the search text holds a word that is no stop word: only such words have keys.
bool HasIndexedWord(TDataCursor& cursor, const TExpToken& column, std::string_view text) {
    TLocaleStringList words;
    cursor.SplitTextIndexWords(cursor.TableName().view(), column.Name.view(), true, words, text);
    const TLocaleStringList& stopWords = cursor.GetTextIndexStopWords();
    for (int i = 0; i < words.Count(); ++i) {
        int at = 0;
        if (!stopWords.Find(words[i], at)) return true;
    }
    return false;
}

bool TruthOf(const TExpToken& node) {
    return !node.IsNull && NormalizeBooleanWord(node.ReadValue<std::uint16_t>()) != 0;
}

// The field of a column and whether a key of it can stand for value (NULL, or a constant of the
// field's own type that the key holds whole); prefixLength: characters a prefix compare keeps.
bool KeyCanHold(const TFieldDescriptor& field, const TExpToken* value, std::int32_t prefixLength) {
    if (value == nullptr || value->Kind != Kind::Constant) return false;
    if (field.DataType == TFieldDataType::String && field.SubType == TFieldSubType::WideChar) {
        return false;
    }
    if (value->IsNull) return true;
    if (value->DataType != field.DataType) return false;
    if (field.DataType == TFieldDataType::Bcd && value->Scale != field.Decimals) return false;
    if (field.DataType == TFieldDataType::String) {
        if (value->StringValue().size() > field.Size) return false;
        if ((prefixLength & 0xFFFF) > field.Size) return false;
    }
    return true;
}

// Only "TEXTSEARCH(...) = TRUE" (or "<> FALSE") asks for the records holding the words, which
// the text index gives; every other operator or constant is left to the scan.
bool TextSearchIndexable(TDataCursor& cursor, const TExpToken& node) {
    const TExpToken* value = node.Right;
    if (value == nullptr || value->Kind != Kind::Constant || value->IsNull ||
        value->DataType != TFieldDataType::Boolean) {
        return false;
    }
    const bool truth = TruthOf(*value);
    if (!((node.Code == Code::Equal && truth) || (node.Code == Code::NotEqual && !truth))) {
        return false;
    }
    const TExpToken* words = nullptr;
    const TExpToken* column = TextSearchOperands(*node.Left, words);
    if (column == nullptr ||
        !cursor.IsTextIndexedField(static_cast<std::int16_t>(TableFieldOf(cursor, *column)))) {
        return false;
    }
    // A search of stop words alone accepts every record, which the text index cannot give.
    if (!HasIndexedWord(cursor, *column, words->StringValue())) return false;
    // Words searched as prefixes are not found whole in the index under a locale.
    return cursor.FilterLocaleId() == 0 || words->StringValue().find('*') == std::string_view::npos;
}

// Whether the values of a node that the rating answered from an index still fit its keys.
bool ValuesStillIndexable(TDataCursor& cursor, const TExpToken& node) {
    auto keysHold = [&](const TExpToken* operand, std::initializer_list<const TExpToken*> values,
                        std::int32_t prefixLength) {
        bool viaCase = false;
        const TExpToken* column = ColumnOf(operand, node.CaseInsensitive, viaCase);
        if (column == nullptr) return true;
        const TFieldDescriptor& field = cursor.GetFieldDef(FieldNumberOf(*column));
        return std::all_of(values.begin(), values.end(), [&](const TExpToken* value) {
            return KeyCanHold(field, value, prefixLength);
        });
    };
    switch (node.Kind) {
        case Kind::Binary:
            if (!IsComparisonCode(node.Code)) return true;
            if (IsTextSearchNode(node.Left)) return TextSearchIndexable(cursor, node);
            return keysHold(node.Left, {node.Right}, 0);
        case Kind::Compare:
            return keysHold(node.Left, {node.Right}, node.PrefixLength);
        case Kind::Extended:
            if (node.Arguments.empty()) return true;
            if (node.Code == Code::InList || node.Code == Code::NotInList) {
                for (std::size_t i = 1; i < node.Arguments.size(); ++i) {
                    if (!keysHold(node.Arguments[0], {node.Arguments[i]}, 0)) return false;
                }
                return true;
            }
            if ((node.Code == Code::Between || node.Code == Code::NotBetween) &&
                node.Arguments.size() >= 3) {
                return keysHold(node.Arguments[0], {node.Arguments[1], node.Arguments[2]}, 0);
            }
            return true;
        default:
            return true;
    }
}

// The rating of one tree (see the file's header).
class TRater {
  public:
    TRater(TDataCursor& cursor, bool estimate)
        : cursor_(cursor),
          estimate_(estimate),
          recordLength_(cursor.GetStoredRecordSize()),
          slots_(static_cast<std::int64_t>(cursor.GetPhysicalRecordCount())) {}

    std::uint8_t Rate(TExpToken* node) {
        if (node == nullptr) return kLevelUnoptimized;
        node->OptimizeLevel = kLevelUnoptimized;
        if (estimate_) {
            node->EstimatedRecords = static_cast<std::int32_t>(slots_);
            node->EstimatedBytes = ScanCost(slots_);
        }
        if (!engine::expr::ContainsColumnReference(node)) {
            node->OptimizeLevel = kLevelOptimized;
            return node->OptimizeLevel;
        }
        switch (node->Kind) {
            case Kind::Unary:
                RateUnary(*node);
                break;
            case Kind::Binary:
                if (node->Code == Code::And || node->Code == Code::Or) {
                    RateAndOr(*node);
                } else if (IsComparisonCode(node->Code)) {
                    RateComparison(*node);
                }
                break;
            case Kind::Compare:
                RateCompare(*node);
                break;
            case Kind::Extended:
                if (node->Code == Code::InList || node->Code == Code::NotInList) {
                    RateInList(*node);
                } else if (node->Code == Code::Between || node->Code == Code::NotBetween) {
                    RateBetween(*node);
                }
                break;
            default:
                break;
        }
        return node->OptimizeLevel;
    }

  private:
    std::int64_t ScanCost(std::int64_t n) const { return recordLength_ * n; }
    std::int64_t IndexCost(std::int64_t n) const {
        const std::int64_t k = cursor_.CurrentIndex().KeyLength;
        const double f =
            cursor_.CurrentIndex().Compression != icNone ? kCompressedIndexFactor : kIndexFactor;
        return k * n + static_cast<std::int64_t>(static_cast<double>(k * n) * f);
    }

    void RateUnary(TExpToken& node) {
        const std::uint8_t operand = Rate(node.Left);
        if (node.Code == Code::Not) {
            node.OptimizeLevel =
                operand != kLevelUnoptimized ? kLevelPartiallyOptimized : kLevelUnoptimized;
            if (estimate_ && node.OptimizeLevel == kLevelPartiallyOptimized) {
                node.EstimatedRecords = node.Left->EstimatedRecords;
                node.EstimatedBytes =
                    node.Left->EstimatedBytes + ScanCost(node.Left->EstimatedRecords);
            }
        } else if (node.Code == Code::Negate || node.Code == Code::UnaryPlus) {
            node.OptimizeLevel = operand;
            if (estimate_ && node.Left != nullptr) {
                node.EstimatedRecords = node.Left->EstimatedRecords;
                node.EstimatedBytes = node.Left->EstimatedBytes;
            }
        }
    }

    void RateAndOr(TExpToken& node) {
        Rate(node.Left);
        Rate(node.Right);
        if (node.Left == nullptr || node.Right == nullptr) return;
        TExpToken& l = *node.Left;
        TExpToken& r = *node.Right;
        if (node.Code == Code::Or) {
            node.OptimizeLevel =
                TDataCursor::CombineOrOptimizeLevels(l.OptimizeLevel, r.OptimizeLevel);
            if (estimate_ && node.OptimizeLevel != kLevelUnoptimized) {
                node.EstimatedRecords = static_cast<std::int32_t>(std::min<std::int64_t>(
                    static_cast<std::int64_t>(l.EstimatedRecords) + r.EstimatedRecords, INT32_MAX));
                node.EstimatedBytes = l.EstimatedBytes + r.EstimatedBytes;
            }
            return;
        }
        if (!estimate_) {
            node.OptimizeLevel =
                TDataCursor::CombineAndOptimizeLevels(l.OptimizeLevel, r.OptimizeLevel);
            return;
        }
        // The cheaper side narrows the other: when reading the cheaper side's records costs less
        // than answering the other side, the other side is tested on those records only.
        auto demote = [&](TExpToken& cheap, TExpToken& dear) {
            if (ScanCost(cheap.EstimatedRecords) < dear.EstimatedBytes) {
                dear.OptimizeLevel = kLevelUnoptimized;
                dear.EstimatedRecords = cheap.EstimatedRecords;
                dear.EstimatedBytes = ScanCost(cheap.EstimatedRecords);
            }
        };
        if (l.EstimatedBytes == r.EstimatedBytes) {
            node.EstimatedRecords = std::min(l.EstimatedRecords, r.EstimatedRecords);
            node.EstimatedBytes = l.EstimatedBytes;
        } else {
            if (l.EstimatedBytes < r.EstimatedBytes) {
                demote(l, r);
            } else {
                demote(r, l);
            }
            node.EstimatedRecords = std::min(l.EstimatedRecords, r.EstimatedRecords);
            node.EstimatedBytes = l.EstimatedBytes + r.EstimatedBytes;
        }
        node.OptimizeLevel =
            TDataCursor::CombineAndOptimizeLevels(l.OptimizeLevel, r.OptimizeLevel);
    }

    // Selects the index of the column (see ColumnOf) for a node; nullptr when there is none or
    // a key cannot stand for one of the values.
    const TExpToken* SelectFor(const TExpToken& node, const TExpToken* operand,
                               std::initializer_list<const TExpToken*> values,
                               std::int32_t prefixLength) {
        bool viaCase = false;
        const TExpToken* column = ColumnOf(operand, node.CaseInsensitive, viaCase);
        if (column == nullptr) return nullptr;
        const TFieldDescriptor& field = cursor_.GetFieldDef(FieldNumberOf(*column));
        for (const TExpToken* value : values) {
            if (!KeyCanHold(field, value, prefixLength)) return nullptr;
        }
        if (!cursor_.SelectIndexForField(TableFieldOf(cursor_, *column),
                                         viaCase || node.CaseInsensitive)) {
            return nullptr;
        }
        return column;
    }

    void RateComparison(TExpToken& node) {
        if (IsTextSearchNode(node.Left)) {
            RateTextSearch(node);
            return;
        }
        const TExpToken* column = SelectFor(node, node.Left, {node.Right}, 0);
        if (column == nullptr) return;
        node.OptimizeLevel = kLevelOptimized;
        if (estimate_) {
            node.EstimatedRecords =
                cursor_.EstimateComparisonCount(node.Code, *column, 0, node.Right);
            node.EstimatedBytes = IndexCost(node.EstimatedRecords);
        }
    }

    void RateTextSearch(TExpToken& node) {
        if (!TextSearchIndexable(cursor_, node)) return;
        node.OptimizeLevel = kLevelOptimized;
        if (estimate_) {
            TIndexKeeper keep(cursor_);
            cursor_.SetCurrentIndex(kTextIndexNumber);
            node.EstimatedRecords = cursor_.EstimateTextSearch();
            node.EstimatedBytes = IndexCost(node.EstimatedRecords);
        }
    }

    void RateCompare(TExpToken& node) {
        const std::int32_t partial = node.PrefixLength & 0xFFFF;
        // Under a locale the texts that share a prefix do not lie together in the collation's
        // order (case and accent variants of the prefix come between them).
        if (partial > 0 && cursor_.FilterLocaleId() != 0) return;
        const TExpToken* column = SelectFor(node, node.Left, {node.Right}, node.PrefixLength);
        if (column == nullptr) return;
        node.OptimizeLevel =
            node.Code == Code::NotEqual && partial > 0 ? kLevelPartiallyOptimized : kLevelOptimized;
        if (estimate_) {
            node.EstimatedRecords =
                cursor_.EstimateComparisonCount(node.Code, *column, partial, node.Right);
            node.EstimatedBytes = IndexCost(node.EstimatedRecords);
            if (node.OptimizeLevel == kLevelPartiallyOptimized) {
                node.EstimatedBytes += ScanCost(node.EstimatedRecords);
            }
        }
    }

    void RateInList(TExpToken& node) {
        if (node.Arguments.size() < 2) return;
        bool viaCase = false;
        const TExpToken* column = ColumnOf(node.Arguments[0], node.CaseInsensitive, viaCase);
        if (column == nullptr) return;
        const TFieldDescriptor& field = cursor_.GetFieldDef(FieldNumberOf(*column));
        for (std::size_t i = 1; i < node.Arguments.size(); ++i) {
            if (!KeyCanHold(field, node.Arguments[i], 0)) return;
        }
        if (!cursor_.SelectIndexForField(TableFieldOf(cursor_, *column),
                                         viaCase || node.CaseInsensitive)) {
            return;
        }
        node.OptimizeLevel = kLevelOptimized;
        if (!estimate_) return;
        const Code op = node.Code == Code::InList ? Code::Equal : Code::NotEqual;
        std::int64_t count = 0;
        for (std::size_t i = 1; i < node.Arguments.size(); ++i) {
            count += cursor_.EstimateComparisonCount(op, *column, 0, node.Arguments[i]);
        }
        node.EstimatedRecords = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
        node.EstimatedBytes = IndexCost(node.EstimatedRecords);
    }

    void RateBetween(TExpToken& node) {
        if (node.Arguments.size() < 3) return;
        const TExpToken* column =
            SelectFor(node, node.Arguments[0], {node.Arguments[1], node.Arguments[2]}, 0);
        if (column == nullptr) return;
        node.OptimizeLevel = kLevelOptimized;
        if (!estimate_) return;
        node.EstimatedRecords = std::min(
            cursor_.EstimateComparisonCount(Code::GreaterEqual, *column, 0, node.Arguments[1]),
            cursor_.EstimateComparisonCount(Code::LessEqual, *column, 0, node.Arguments[2]));
        node.EstimatedBytes = IndexCost(node.EstimatedRecords);
    }

    TDataCursor& cursor_;
    bool estimate_;
    std::int64_t recordLength_;
    std::int64_t slots_;
};

// The better of two AND operands: the cheaper one when costs are known and it is not worse
// rated, else the better rated one.
TExpToken* ChooseBetterOperand(TExpToken* x, TExpToken* y, bool estimate) {
    if (estimate && x->EstimatedBytes != y->EstimatedBytes) {
        if (y->EstimatedBytes < x->EstimatedBytes &&
            (y->OptimizeLevel != kLevelUnoptimized ||
             (x->OptimizeLevel == kLevelUnoptimized && y->OptimizeLevel == kLevelUnoptimized))) {
            return y;
        }
        return x;
    }
    if ((x->OptimizeLevel == kLevelUnoptimized && y->OptimizeLevel != kLevelUnoptimized) ||
        (x->OptimizeLevel == kLevelPartiallyOptimized && y->OptimizeLevel == kLevelOptimized)) {
        return y;
    }
    return x;
}

}  // namespace

// ---- Rating ----

bool TFilter::RatingHolds() const {
    // Values given apart were made to fit the column and do not change.
    if (hasListKeys_) return true;
    std::vector<const TExpToken*> work{tree_};
    while (!work.empty()) {
        const TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr || node->OptimizeLevel == kLevelUnoptimized) continue;
        if (!ValuesStillIndexable(cursor_, *node)) return false;
        work.push_back(node->Left);
        work.push_back(node->Right);
        work.insert(work.end(), node->Arguments.begin(), node->Arguments.end());
    }
    return true;
}

// The rating: levels (and with estimate, counts and costs) written into the nodes; the
// root's level answered. The current index is left as it was.
std::uint8_t TDataCursor::OptimizeFilterExpression(TExpToken* node, bool estimate) {
    TIndexKeeper keep(*this);
    TRater rater(*this, estimate);
    return rater.Rate(node);
}

std::uint8_t TFilter::RateListKeys() {
    if (tree_->Arguments.empty()) return kLevelUnoptimized;
    bool viaCase = false;
    const TExpToken* column = ColumnOf(tree_->Arguments[0], tree_->CaseInsensitive, viaCase);
    if (column == nullptr) return kLevelUnoptimized;
    TIndexKeeper keep(cursor_);
    return cursor_.SelectIndexForField(TableFieldOf(cursor_, *column), viaCase) ? kLevelOptimized
                                                                                : kLevelUnoptimized;
}

std::uint8_t TDataCursor::CombineAndOptimizeLevels(std::uint8_t a, std::uint8_t b) noexcept {
    if (a == kLevelOptimized && b == kLevelOptimized) return kLevelOptimized;
    if (a == kLevelUnoptimized && b == kLevelUnoptimized) return kLevelUnoptimized;
    return kLevelPartiallyOptimized;
}

std::uint8_t TDataCursor::CombineOrOptimizeLevels(std::uint8_t a, std::uint8_t b) noexcept {
    if (a == kLevelOptimized && b == kLevelOptimized) return kLevelOptimized;
    if (a != kLevelUnoptimized && b != kLevelUnoptimized) return kLevelPartiallyOptimized;
    return kLevelUnoptimized;
}

TExpToken* TDataCursor::BestAndOperand(TExpToken* parent, TExpToken* child, bool estimate) {
    if (child == nullptr) return nullptr;
    if (child->Kind == Kind::Binary && child->Code == Code::And && child->Left != nullptr &&
        child->Right != nullptr) {
        child->Left->Parent = child;
        child->Right->Parent = child;
        child->Left->AndDepth = child->AndDepth + 1;
        child->Right->AndDepth = child->AndDepth + 1;
        TExpToken* x = BestAndOperand(child, child->Left, estimate);
        TExpToken* y = BestAndOperand(child, child->Right, estimate);
        return ChooseBetterOperand(x, y, estimate);
    }
    child->Parent = parent;
    return child;
}

bool TDataCursor::ReorderAndOperands(TExpToken* node, bool estimate) {
    if (node == nullptr) return false;
    node->AndDepth = 1;
    if (node->Kind != Kind::Binary || node->Code != Code::And || node->Left == nullptr ||
        node->Right == nullptr) {
        return false;
    }
    node->Left->AndDepth = 2;
    node->Right->AndDepth = 2;
    TExpToken* x = BestAndOperand(node, node->Left, estimate);
    TExpToken* y = BestAndOperand(node, node->Right, estimate);
    TExpToken* best = ChooseBetterOperand(x, y, estimate);
    // The chain's operands may stand in any order; the best one takes the place of the one
    // evaluated first (the leftmost), so that it narrows the candidates of all the others.
    TExpToken* first = node->Left;
    while (first->Kind == Kind::Binary && first->Code == Code::And && first->Left != nullptr &&
           first->Right != nullptr) {
        first = first->Left;
    }
    bool moved = false;
    if (best != first) {
        engine::expr::SwapTreeNodes(best, first);
        moved = true;
    }
    const bool left = ReorderAndOperands(node->Left, estimate);
    const bool right = ReorderAndOperands(node->Right, estimate);
    return moved || left || right;
}

// ---- Indexes and key ranges ----

// Makes current the first index (primary, then secondary in number order) whose first key
// field is the field; a String field's index must have the wanted case flag unless anyCase.
// False, the index unchanged, when there is none.
bool TDataCursor::SelectIndexForField(int fieldNumber, bool caseInsensitive, bool anyCase) {
    const int count = GetIndexCount();
    for (int number = 0; number <= count; ++number) {
        const TIndexDescriptor& index = GetIndexDef(number);
        if (index.FieldCount == 0 || index.FieldNumbers[0] != fieldNumber) continue;
        const TFieldDescriptor* field =
            OpenTable().DataFile().FindFieldDefByNumber(static_cast<std::int16_t>(fieldNumber));
        if (!anyCase && field != nullptr && field->DataType == TFieldDataType::String &&
            (index.CaseInsensitive != 0) != caseInsensitive) {
            continue;
        }
        SetCurrentIndex(static_cast<std::uint8_t>(number));
        return true;
    }
    return false;
}

namespace {

// The key area of a comparison's value on the current index: presence byte, encoded value (for a
// NULL, presence 0 and zeros).
struct TValueKey {
    std::vector<std::uint8_t> Low = std::vector<std::uint8_t>(kMaxKeyLength, 0);
    std::vector<std::uint8_t> High = std::vector<std::uint8_t>(kMaxKeyLength, 0);
    bool IsNull = true;
};

void EncodeValueKey(const TDataCursor& cursor, const TFieldDescriptor& field,
                    const TExpToken* value, std::vector<std::uint8_t>& key, bool& isNull) {
    std::fill(key.begin(), key.end(), 0);
    isNull = value == nullptr || value->IsNull;
    if (isNull) return;
    key[0] = 1;
    const std::size_t physical = std::max<std::size_t>(field.PhysicalSize, kBcdPhysicalSize);
    std::vector<std::uint8_t> bytes(physical + 1, 0);
    if (field.DataType == TFieldDataType::String) {
        // An empty text may have no bytes at all.
        const std::string_view text = value->StringValue();
        if (!text.empty()) {
            std::memcpy(bytes.data(), text.data(), std::min<std::size_t>(text.size(), field.Size));
        }
    } else if (value->Value() != nullptr) {
        std::memcpy(
            bytes.data(), value->Value(),
            std::min<std::size_t>(physical, static_cast<std::size_t>(value->ValueCapacity())));
    }
    EncodeKeyField(field, bytes, std::span<std::uint8_t>(key).subspan(1), cursor.FilterLocaleId(),
                   cursor.CurrentIndex().CaseInsensitive);
}

// A comparison with NULL that no record meets: an ordering comparison of a value that is not a
// text (NULL, and a NULL value, meet none of >, <, >= and <=), and a text below the NULL text,
// which sorts as the empty one. The index range of >= and <= would take the NULL keys in.
bool NullComparisonIsFalse(TExpOperatorCode op, bool text, const TExpToken* value) {
    if (value != nullptr && !value->IsNull) return false;
    if (text) return op == Code::Less;
    return op == Code::Greater || op == Code::Less || op == Code::GreaterEqual ||
           op == Code::LessEqual;
}

}  // namespace

std::int32_t TDataCursor::EstimateComparisonCount(TExpOperatorCode op, const TExpToken& column,
                                                  std::int32_t partialLength,
                                                  const TExpToken* value) {
    const TFieldDescriptor& field = GetFieldDef(FieldNumberOf(column));
    const bool text = field.DataType == TFieldDataType::String;
    if (NullComparisonIsFalse(op, text, value)) return 0;
    TValueKey key;
    EncodeValueKey(*this, field, value, key.Low, key.IsNull);
    const std::size_t partSize = FieldKeySize(field);
    const std::vector<std::uint8_t> valueKey = key.Low;
    auto count = [&](TExpOperatorCode which, bool keepNull) {
        key.Low = valueKey;
        MakeComparisonRange(which, field.DataType, keepNull, key.IsNull, key.High.data(),
                            key.Low.data(), partialLength, partSize);
        return CountKeysInRange(key.Low.data(), key.High.data());
    };
    if (op == Code::NotEqual && !key.IsNull) {
        if (partialLength > 0) {
            return static_cast<std::int32_t>(GetPhysicalRecordCount()) - count(Code::Equal, false);
        }
        return count(Code::Less, true) + count(Code::Greater, true);
    }
    return count(op, false);
}

// Clears the bitmap and sets the bit of every record whose current-index key lies from low
// to high (both inclusive).
void TDataCursor::FillBitmapFromKeyRange(const std::uint8_t* low, const std::uint8_t* high,
                                         TRecordsBitmap& bitmap) {
    bitmap.ClearAll();
    MarkKeyRange(low, high, bitmap, false);
}

bool TDataCursor::AddKeyRangeToBitmap(const std::uint8_t* low, const std::uint8_t* high,
                                      TRecordsBitmap& bitmap) {
    return MarkKeyRange(low, high, bitmap, true);
}

bool TDataCursor::MarkKeyRange(const std::uint8_t* low, const std::uint8_t* high,
                               TRecordsBitmap& bitmap, bool once) {
    const std::size_t keyLength = index_.KeyLength;
    if (CompareKeys(low, high, keyLength) > 0) return true;
    if (filterPage_ == nullptr) filterPage_ = CreatePageBuffer();
    struct TUnlockAtEnd {
        TDataCursor& cursor;
        ~TUnlockAtEnd() noexcept(false) {
            if (std::uncaught_exceptions() == 0) {
                cursor.EndReadStep();
                return;
            }
            try {
                cursor.ReadUnlockTable();
            } catch (...) {
                // The error on its way is the one reported.
            }
        }
    } unlockAtEnd{*this};
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            if (once) return false;
            bitmap.ClearAll();
        }
        TDescent d;
        if (!DescendRetrying(TPageSearch::SearchNearest, low, keyLength, d)) return true;
        TPage& page = *filterPage_;
        page.Assign(*d.Leaf);
        ReleasePage(d.Leaf);
        int entry = d.Entry;
        bool retry = false;
        // A leaf that ends below low: the range starts on the next one.
        while (CompareKeys(page.GetEntryKey(entry), low, keyLength) < 0) {
            if (entry < page.GetEntryCount()) {
                ++entry;
            } else if (!NextLeafPage(page, entry, retry)) {
                break;
            }
        }
        if (retry) continue;
        if (CompareKeys(page.GetEntryKey(entry), low, keyLength) < 0) return true;
        MarkKeyRangeInBitmap(page, bitmap, retry, entry, high);
        if (!retry) return true;
        if (attempt >= 8) RaiseCursorError(KESTRA_INDEXCORRUPT);
    }
}

// ---- Evaluation of a filter tree ----

void TFilter::EvaluateFilterTree(TRecordsBitmap& bitmap, TExpToken* node,
                                 TExpOperatorCode context) {
    if (bitmap.Size() == 0 || node == nullptr) return;
    const std::uint8_t level = node->OptimizeLevel;
    if (!engine::expr::ContainsColumnReference(node)) {
        engine::expr::EvaluateExpression(node, nullptr, &cursor_, cursor_.FilterLocaleId());
        if (!TruthOf(*node)) {
            bitmap.ClearAll();
        } else if (context != Code::And) {
            bitmap.SetAll();
            cursor_.RemoveDeletedFromBitmap(bitmap);
        }
        return;
    }
    if (level == kLevelUnoptimized) {
        ScanIntoBitmap(bitmap, node, context);
        return;
    }
    switch (node->Kind) {
        case Kind::Unary: {
            TRecordsBitmap a;
            a.Assign(bitmap);
            EvaluateFilterTree(a, node->Left, node->Code);
            bitmap.Assign(a);
            if (node->Code == Code::Not) {
                bitmap.Invert();
                cursor_.RemoveDeletedFromBitmap(bitmap);
            }
            return;
        }
        case Kind::Binary: {
            if (node->Code == Code::And) {
                TRecordsBitmap a;
                a.Assign(bitmap);
                EvaluateFilterTree(a, node->Left, Code::And);
                a.AndWith(bitmap);
                TRecordsBitmap b;
                b.Assign(a);
                EvaluateFilterTree(b, node->Right, Code::And);
                b.AndWith(a);
                bitmap.Assign(b);
                return;
            }
            if (node->Code == Code::Or) {
                if (level != kLevelOptimized) {
                    ScanIntoBitmap(bitmap, node, context);
                    return;
                }
                TRecordsBitmap a;
                a.Assign(bitmap);
                EvaluateFilterTree(a, node->Left, Code::Or);
                TRecordsBitmap b;
                b.SetSize(a.Size());
                b.SetAll();
                EvaluateFilterTree(b, node->Right, Code::Or);
                b.OrWith(a);
                bitmap.Assign(b);
                return;
            }
            if (!IsComparisonCode(node->Code)) break;
            if (IsTextSearchNode(node->Left)) {
                const TExpToken* words = nullptr;
                const TExpToken* column = TextSearchOperands(*node->Left, words);
                if (column == nullptr) break;
                cursor_.TextSearchIntoBitmap(
                    bitmap, static_cast<std::int16_t>(TableFieldOf(cursor_, *column)),
                    words->StringValue(), column->Name.view());
                return;
            }
            TIndexKeeper keep(cursor_);
            bool viaCase = false;
            const TExpToken* column = ColumnOf(node->Left, node->CaseInsensitive, viaCase);
            if (column == nullptr ||
                !cursor_.SelectIndexForField(TableFieldOf(cursor_, *column),
                                             viaCase || node->CaseInsensitive)) {
                break;
            }
            ComparisonIntoBitmap(bitmap, node->Code, 0, node->Right, *column);
            return;
        }
        case Kind::Compare: {
            TIndexKeeper keep(cursor_);
            bool viaCase = false;
            const TExpToken* column = ColumnOf(node->Left, node->CaseInsensitive, viaCase);
            if (column == nullptr ||
                !cursor_.SelectIndexForField(TableFieldOf(cursor_, *column),
                                             viaCase || node->CaseInsensitive)) {
                break;
            }
            ComparisonIntoBitmap(bitmap, node->Code, node->PrefixLength & 0xFFFF, node->Right,
                                 *column);
            return;
        }
        case Kind::Extended: {
            if (node->Arguments.empty()) break;
            TIndexKeeper keep(cursor_);
            bool viaCase = false;
            const TExpToken* column = ColumnOf(node->Arguments[0], node->CaseInsensitive, viaCase);
            if (column == nullptr ||
                !cursor_.SelectIndexForField(TableFieldOf(cursor_, *column),
                                             viaCase || node->CaseInsensitive)) {
                break;
            }
            if (node->Code == Code::InList || node->Code == Code::NotInList) {
                const bool in = node->Code == Code::InList;
                if (in && EqualKeysIntoBitmap(bitmap, *node, *column)) return;
                if (!in) {
                    // NOT IN holds for every record IN does not hold for: the live records
                    // without the list's keys, in one pass per key.
                    TRecordsBitmap equal;
                    equal.SetSize(bitmap.Size());
                    if (EqualKeysIntoBitmap(equal, *node, *column)) {
                        equal.Invert();
                        bitmap.SetAll();
                        cursor_.ClearDeletedSlots(bitmap);
                        bitmap.AndWith(equal);
                        return;
                    }
                }
                TRecordsBitmap a;
                a.SetSize(bitmap.Size());
                bool first = true;
                ForEachListValue(*node, *column, [&](const TExpToken* value) {
                    ComparisonIntoBitmap(a, in ? Code::Equal : Code::NotEqual, 0, value, *column);
                    if (first) {
                        bitmap.Assign(a);
                    } else if (in) {
                        bitmap.OrWith(a);
                    } else {
                        bitmap.AndWith(a);
                    }
                    first = false;
                    return true;
                });
                return;
            }
            if ((node->Code == Code::Between || node->Code == Code::NotBetween) &&
                node->Arguments.size() >= 3) {
                BetweenIntoBitmap(bitmap, node->Code, node->Arguments[2], node->Arguments[1],
                                  *column);
                return;
            }
            break;
        }
        default:
            break;
    }
    // Whatever the indexes cannot answer is read.
    ScanIntoBitmap(bitmap, node, context);
}

void TFilter::FillComparison(TRecordsBitmap& bitmap, TExpOperatorCode op,
                             const TFieldDescriptor& field,
                             const std::vector<std::uint8_t>& valueKey, bool valueIsNull,
                             bool keepNullKeys, std::int32_t partialLength) {
    const std::size_t partSize = FieldKeySize(field);
    std::vector<std::uint8_t> low = valueKey;
    std::vector<std::uint8_t> high(kMaxKeyLength, 0);
    // Under a locale, no key lies just below or above a text in the collation's order (its case
    // and accent variants fall on either side): the range takes the value itself, whose own keys
    // then leave again.
    const bool strictText = field.DataType == TFieldDataType::String &&
                            cursor_.FilterLocaleId() != 0 && !valueIsNull && partialLength == 0 &&
                            (op == Code::Greater || op == Code::Less);
    const TExpOperatorCode asked =
        strictText ? (op == Code::Greater ? Code::GreaterEqual : Code::LessEqual) : op;
    cursor_.MakeComparisonRange(asked, field.DataType, keepNullKeys, valueIsNull, high.data(),
                                low.data(), partialLength, partSize);
    // A strict range must leave the value out: beyond the highest (below the lowest) value a key
    // part can hold there is no next key, and a step past it comes round to the other end.
    const std::size_t compared = partSize + 1;
    if (!strictText && !valueIsNull && partialLength == 0 &&
        (op == Code::Greater || op == Code::Less) &&
        cursor_.CompareKeys(low.data(), valueKey.data(), compared) <= 0 &&
        cursor_.CompareKeys(high.data(), valueKey.data(), compared) >= 0) {
        bitmap.ClearAll();
        return;
    }
    cursor_.FillBitmapFromKeyRange(low.data(), high.data(), bitmap);
    if (!strictText) return;
    low = valueKey;
    cursor_.MakeComparisonRange(Code::Equal, field.DataType, false, false, high.data(), low.data(),
                                0, partSize);
    TRecordsBitmap equal;
    equal.SetSize(bitmap.Size());
    cursor_.FillBitmapFromKeyRange(low.data(), high.data(), equal);
    equal.Invert();
    bitmap.AndWith(equal);
}

void TFilter::ComparisonIntoBitmap(TRecordsBitmap& bitmap, TExpOperatorCode op,
                                   std::int32_t partialLength, const TExpToken* value,
                                   const TExpToken& column) {
    const TFieldDescriptor& field = cursor_.GetFieldDef(FieldNumberOf(column));
    const bool text = field.DataType == TFieldDataType::String;
    if (NullComparisonIsFalse(op, text, value)) {
        bitmap.ClearAll();
        return;
    }
    TValueKey key;
    EncodeValueKey(cursor_, field, value, key.Low, key.IsNull);
    if (op != Code::NotEqual || key.IsNull) {
        FillComparison(bitmap, op, field, key.Low, key.IsNull, false, partialLength);
        return;
    }
    if (partialLength > 0) {
        FillComparison(bitmap, Code::Equal, field, key.Low, false, false, partialLength);
        bitmap.Invert();
        cursor_.RemoveDeletedFromBitmap(bitmap);
        return;
    }
    FillComparison(bitmap, Code::Less, field, key.Low, false, true, 0);
    TRecordsBitmap above;
    above.SetSize(bitmap.Size());
    FillComparison(above, Code::Greater, field, key.Low, false, true, 0);
    bitmap.OrWith(above);
}

bool TFilter::EqualKeysIntoBitmap(TRecordsBitmap& bitmap, const TExpToken& list,
                                  const TExpToken& column) {
    const TFieldDescriptor& field = cursor_.GetFieldDef(FieldNumberOf(column));
    const bool text = field.DataType == TFieldDataType::String;
    const std::size_t partSize = FieldKeySize(field);
    // One pair of key areas for all the values, cleared for each: an equality's range writes
    // and compares no more than the index's key length, so only that much is cleared.
    const std::size_t keyLength = cursor_.CurrentIndex().KeyLength;
    const std::size_t length =
        cursor_.IndexNumber() != kTextIndexNumber && keyLength > partSize && keyLength <= kMaxKeyLength
            ? keyLength
            : kMaxKeyLength;
    std::vector<std::uint8_t> low(length, 0);
    std::vector<std::uint8_t> high(length, 0);
    bool isNull = true;
    bitmap.ClearAll();
    return ForEachListValue(list, column, [&](const TExpToken* value) {
        // As ComparisonIntoBitmap and FillComparison make each equality's range.
        if (NullComparisonIsFalse(Code::Equal, text, value)) return true;
        EncodeValueKey(cursor_, field, value, low, isNull);
        std::fill(high.begin(), high.end(), std::uint8_t{0});
        cursor_.MakeComparisonRange(Code::Equal, field.DataType, false, isNull, high.data(),
                                    low.data(), 0, partSize);
        return cursor_.AddKeyRangeToBitmap(low.data(), high.data(), bitmap);
    });
}

template <class Visit>
bool TFilter::ForEachListValue(const TExpToken& list, const TExpToken& column, Visit&& visit) {
    if (!hasListKeys_ || &list != tree_) {
        for (std::size_t i = 1; i < list.Arguments.size(); ++i) {
            if (!visit(list.Arguments[i])) return false;
        }
        return true;
    }
    // One node takes each value in turn, as the column's type holds it.
    const TFieldDataType type = cursor_.GetFieldDef(FieldNumberOf(column)).DataType;
    TExpToken value;
    value.Kind = Kind::Constant;
    value.DataType = type;
    value.IsNull = false;
    value.Size = type == TFieldDataType::SmallInt || type == TFieldDataType::Word ? 2
                 : type == TFieldDataType::Integer                                ? 4
                                                                                  : 8;
    value.ReserveValueBuffer(8);
    for (const std::int64_t key : listKeys_) {
        if (type == TFieldDataType::Word) {
            value.WriteValue(static_cast<std::uint16_t>(key));
        } else if (value.Size == 2) {
            value.WriteValue(static_cast<std::int16_t>(key));
        } else if (value.Size == 4) {
            value.WriteValue(static_cast<std::int32_t>(key));
        } else {
            value.WriteValue(key);
        }
        if (!visit(&value)) return false;
    }
    return true;
}

void TFilter::BetweenIntoBitmap(TRecordsBitmap& bitmap, TExpOperatorCode op, const TExpToken* high,
                                const TExpToken* low, const TExpToken& column) {
    const TFieldDescriptor& field = cursor_.GetFieldDef(FieldNumberOf(column));
    const bool text = field.DataType == TFieldDataType::String;
    TValueKey lowKey;
    TValueKey highKey;
    EncodeValueKey(cursor_, field, low, lowKey.Low, lowKey.IsNull);
    EncodeValueKey(cursor_, field, high, highKey.Low, highKey.IsNull);
    // Against a NULL bound a value that is not a text is neither inside nor outside the range:
    // BETWEEN is false for every record and NOT BETWEEN true for every one, as when each record
    // is evaluated on its own.
    if (!text && (lowKey.IsNull || highKey.IsNull)) {
        if (op == Code::Between) {
            bitmap.ClearAll();
        } else {
            bitmap.SetAll();
            cursor_.RemoveDeletedFromBitmap(bitmap);
        }
        return;
    }
    const std::size_t partSize = FieldKeySize(field);
    if (op == Code::Between) {
        std::vector<std::uint8_t> lowBound = lowKey.Low;
        std::vector<std::uint8_t> highBound = highKey.Low;
        cursor_.MakeComparisonRange(Code::Between, field.DataType, false,
                                    lowKey.IsNull && highKey.IsNull, highBound.data(),
                                    lowBound.data(), 0, partSize);
        cursor_.FillBitmapFromKeyRange(lowBound.data(), highBound.data(), bitmap);
        return;
    }
    FillComparison(bitmap, Code::Less, field, lowKey.Low, lowKey.IsNull, true, 0);
    TRecordsBitmap above;
    above.SetSize(bitmap.Size());
    FillComparison(above, Code::Greater, field, highKey.Low, highKey.IsNull, true, 0);
    bitmap.OrWith(above);
}

}  // namespace engine::cursor
