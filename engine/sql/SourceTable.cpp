// Source tables: naming and opening, the join edges with their conditions and filters, and the
// nested-loop walk over the join tree (see SourceTable.h).
#include "engine/sql/SourceTable.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/expr/FilterPrepare.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/SqlTreeTools.h"
#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/EngineErrors.h"
#include "engine/storage/Locales.h"
#include "engine/storage/SqlText.h"
#include "engine/storage/Support.h"

namespace engine::sql {

using engine::expr::TExpOperatorCode;
using engine::expr::TExpToken;
using engine::expr::TExpTokenKind;
using engine::expr::TExpTreePtr;

namespace {

using tree::ColumnsOnBothSides;
using tree::IsComparison;

// True only for a unary NOT node; a null node gives false, so callers can pass an empty slot.
bool IsNot(const TExpToken* node) {
    return node != nullptr && node->Kind == TExpTokenKind::Unary &&
           node->Code == TExpOperatorCode::Not;
}

// True for a binary node whose operator is the given code; the callers ask for And or Or only.
bool IsAndOr(const TExpToken* node, TExpOperatorCode code) {
    return node != nullptr && node->Kind == TExpTokenKind::Binary && node->Code == code;
}

// The node out of its slot; the caller owns it.
TExpToken* Take(TExpToken*& slot) {
    TExpToken* node = slot;
    // Clearing the slot detaches the node from the tree it hung in, so it can be handed to another
    // tree or freed without the old parent still pointing at it.
    slot = nullptr;
    return node;
}

// A new node with every field of source but none of its operands or arguments.
TExpTreePtr CopyNode(const TExpToken& source) {
    TExpTreePtr copy(new TExpToken);
    copy->Assign(source);
    // The links are cleared after Assign so the copy shares no operand, argument or parent with
    // the source; the rewriter fills them with trees of its own.
    copy->Left = nullptr;
    copy->Right = nullptr;
    copy->Arguments.clear();
    copy->Parent = nullptr;
    return copy;
}

}  // namespace

// ---- TJoin ----

TJoin::TJoin(TSourceTable* owner, TSourceTable* joined, TExpToken* condition, TJoinKind kind)
    : Owner(owner), Kind(kind), JoinedTable(joined), Condition(condition) {}

// DropFilter undoes the key lookup, frees the memo and removes the cursor filter, so the joined
// table's cursor is left without this join's state.
TJoin::~TJoin() {
    DropFilter();
}

// A null condition is ignored and keeps the kind. Otherwise the kind is replaced and the condition
// is ANDed onto the existing one. The tree is released for the append and taken back afterwards,
// so the join owns whatever root the append leaves.
void TJoin::AddCondition(TJoinKind kind, TExpToken* condition) {
    if (condition == nullptr) return;
    Kind = kind;
    TExpToken* tree = Condition.release();
    engine::expr::AppendAndCondition(tree, condition);
    Condition.reset(tree);
}

// An explicit stack walks through unary and binary nodes and hands every comparison it meets to
// ReverseComparison. The operands of a comparison are not entered, and neither are extended or
// function nodes.
void TJoin::ReverseComparisons() {
    std::vector<TExpToken*> work{Condition.get()};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (IsComparison(node)) {
            tree::ReverseComparison(node);
        } else if (node->Kind == TExpTokenKind::Unary) {
            work.push_back(node->Left);
        } else if (node->Kind == TExpTokenKind::Binary) {
            work.push_back(node->Left);
            work.push_back(node->Right);
        }
    }
}

// True when a comparison with columns on both sides names the table's correlation name, matched
// with SameShortText. Comparisons with a column on one side only do not count. The walk goes
// through unary and binary nodes and, at the end, through the joins of the joined table.
bool TJoin::ReferencesTable(const TSourceTable& table) const {
    TDataQuery& query = *Owner->Owner;
    std::vector<TExpToken*> work{Condition.get()};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (IsComparison(node) && engine::expr::ContainsColumnReference(node->Left) &&
            engine::expr::ContainsColumnReference(node->Right)) {
            for (TExpToken* side : {node->Left, node->Right}) {
                const auto set = query.GetConditionTables(side);
                for (const std::string& name : set.Names) {
                    if (engine::storage::SameShortText(name, table.CorrelationName.view())) {
                        return true;
                    }
                }
            }
        } else if (node->Kind == TExpTokenKind::Unary) {
            work.push_back(node->Left);
        } else if (node->Kind == TExpTokenKind::Binary) {
            work.push_back(node->Left);
            work.push_back(node->Right);
        }
    }
    // Recursion through the joined table's own joins, so a table compared anywhere below this join
    // also counts.
    return std::any_of(JoinedTable->Joins.begin(), JoinedTable->Joins.end(),
                       [&table](const auto& join) { return join->ReferencesTable(table); });
}

void TJoin::MoveConditionParts() {
    // The root is released so SplitCondition can replace it, or set it to null, through its
    // reference. When every part has moved away, the join is left with no condition.
    TExpToken* root = Condition.release();
    SplitCondition(root, false);
    Condition.reset(root);
}

// Returns true when the slot is now empty because its whole subtree moved or was freed; false when
// something stays in it. For example, an inner join on a.x = b.y AND b.z > 5, with b not padded:
// the AND has a join comparison on its left, so it is split. The left comparison stays. b.z > 5
// goes to the WHERE. The AND node is freed, a.x = b.y takes its slot, and the result is false.
bool TJoin::SplitCondition(TExpToken*& node, bool nested) {
    if (node == nullptr) return false;
    TDataQuery& query = *Owner->Owner;
    // A part of an inner join's condition may go to the WHERE only when no outer join pads the
    // joined table: there it decides which rows join, not which rows are kept.
    const bool innerTop =
        Kind == TJoinKind::Inner && !nested && !query.IsOnNullableSide(*JoinedTable);
    // The part leaves the tree and is ANDed onto the joined table's scan condition, which is
    // tested row by row during the walk.
    const auto moveToScan = [&] {
        JoinedTable->AddScanCondition(Take(node));
        return true;
    };
    // The part leaves the tree and is ANDed onto the statement's WHERE condition.
    const auto moveToWhere = [&] {
        query.AddWhereCondition(Take(node));
        return true;
    };
    if (IsNot(node)) {
        // A NOT over several tables moves whole to the scan condition. On an unpadded inner join
        // at the top level, it goes to the WHERE instead. Otherwise its operand is split in place.
        if (query.ConditionOnManyTables(node->Left)) return moveToScan();
        if (innerTop) return moveToWhere();
        SplitCondition(node->Left, nested);
        if (node->Left == nullptr) {
            // Nothing of the operand stayed: the NOT has nothing left to test here.
            TExpToken* empty = Take(node);
            engine::expr::FreeExpressionTree(empty);
            return true;
        }
        return false;
    }
    const bool isOr = IsAndOr(node, TExpOperatorCode::Or);
    // An OR over several tables cannot be divided by table, so it moves whole to the scan
    // condition.
    if (isOr && query.ConditionOnManyTables(node)) return moveToScan();
    if (isOr || IsAndOr(node, TExpOperatorCode::And)) {
        // At the top of an unpadded inner join, an AND or OR that holds no comparison between two
        // tables' columns moves whole to the WHERE.
        if (innerTop && !query.HasJoinComparison(node->Left) &&
            !query.HasJoinComparison(node->Right)) {
            return moveToWhere();
        }
        // Under an OR the parts are split with nested set, so innerTop is false for them and none
        // of them goes to the WHERE alone.
        const bool leftMoved = SplitCondition(node->Left, nested || isOr);
        const bool rightMoved = SplitCondition(node->Right, nested || isOr);
        if (!leftMoved && !rightMoved) return false;
        // When only one side moved, the other side takes the operator's place and the operator
        // node is freed. When both moved, rest is null and the slot ends empty.
        TExpToken* rest = leftMoved ? Take(node->Right) : Take(node->Left);
        TExpToken* gone = Take(node);
        engine::expr::FreeExpressionTree(gone);
        node = rest;
        if (node != nullptr) node->Parent = nullptr;
        return node == nullptr;
    }
    // A comparison with columns on both sides is a join comparison and stays, unless one side by
    // itself spans several tables.
    if (IsComparison(node) && engine::expr::ContainsColumnReference(node->Left) &&
        engine::expr::ContainsColumnReference(node->Right)) {
        if (query.ConditionOnManyTables(node->Left) || query.ConditionOnManyTables(node->Right)) {
            return moveToScan();
        }
        return false;  // a join comparison
    }
    // The other nodes that can move are comparisons with columns on at most one side, extended
    // nodes and function nodes. Any other kind, such as a bare column or constant, stays.
    const bool condition = IsComparison(node) || node->Kind == TExpTokenKind::Extended ||
                           node->Kind == TExpTokenKind::Function;
    if (!condition) return false;
    // A comparison with the constant on the left and the column on the right goes through
    // ReverseComparison before it moves.
    if (IsComparison(node) && !engine::expr::ContainsColumnReference(node->Left) &&
        engine::expr::ContainsColumnReference(node->Right)) {
        tree::ReverseComparison(node);
    }
    if (query.ConditionOnManyTables(node)) return moveToScan();
    if (innerTop) return moveToWhere();
    return false;
}

namespace {

// Rewrites a join condition into a filter of the joined table for the current outer row.
class TConditionRewriter {
  public:
    // joined_ is only a view of the joined table's correlation name, so the rewriter must not
    // outlive that name; RewriteCondition keeps it local to the call.
    TConditionRewriter(TDataQuery& query, std::string_view joined)
        : query_(query), joined_(joined) {}

    // Builds a new tree and leaves node unchanged. Parts on the joined table alone become prepared
    // filter trees. Parts on outer tables become folded constants that remember their source, so
    // the filter can evaluate them again for each outer row.
    TExpTreePtr Rewrite(TExpToken* node) const {
        if (node == nullptr) return nullptr;
        if (IsComparison(node)) return Comparison(*node);
        if (node->Kind == TExpTokenKind::Extended) {
            // LIKE, IN, BETWEEN over another table: every argument a constant of the first's
            // type.
            TExpToken* first = node->GetArgument(0);
            // When the first argument is on the joined table alone, the whole extended node is
            // prepared as it stands.
            if (first == nullptr || OnJoined(first)) return Prepare(node);
            TExpTreePtr copy = CopyNode(*node);
            // Every argument, the first included, is folded into a constant of the first
            // argument's type.
            for (std::size_t i = 0; i < node->Arguments.size(); ++i) {
                TExpToken* argument = node->Arguments[i];
                copy->SetArgument(static_cast<std::int32_t>(i),
                                  argument == nullptr ? nullptr : Fold(*first, argument).release());
            }
            return copy;
        }
        // A unary node over columns, or any binary node, is rebuilt node by node. A unary node has
        // no right operand, so that call gives null.
        if ((node->Kind == TExpTokenKind::Unary &&
             engine::expr::ContainsColumnReference(node->Left)) ||
            node->Kind == TExpTokenKind::Binary) {
            TExpTreePtr copy = CopyNode(*node);
            copy->Left = Rewrite(node->Left).release();
            copy->Right = Rewrite(node->Right).release();
            return copy;
        }
        // Functions, columns, constants and unary nodes without columns are prepared whole.
        return Prepare(node);
    }

  private:
    // With columns on both sides there are three cases. Both sides on the joined table: prepared
    // whole. One side on it: that side goes left as a prepared tree, and the other becomes a
    // constant of its type. Neither side on it: both become constants of the left side's type, so
    // the test is settled anew for each outer row.
    TExpTreePtr Comparison(TExpToken& node) const {
        TExpToken* left = node.Left;
        TExpToken* right = node.Right;
        const bool leftColumns = engine::expr::ContainsColumnReference(left);
        const bool rightColumns = engine::expr::ContainsColumnReference(right);
        TExpTreePtr copy = CopyNode(node);
        if (leftColumns && rightColumns) {
            const bool leftJoined = OnJoined(left);
            const bool rightJoined = OnJoined(right);
            if (leftJoined && rightJoined) return Prepare(&node);
            if (leftJoined || rightJoined) {
                // The joined table's side on the left, the other side a constant.
                TExpToken* own = rightJoined ? right : left;
                TExpToken* other = rightJoined ? left : right;
                // The operands swap, so the operator goes through MirrorCompareOperator to keep
                // the comparison's sense.
                if (rightJoined) tree::MirrorCompareOperator(*copy);
                copy->Left = Prepare(own).release();
                // The constant takes the type of the prepared joined-table side, not the type of
                // the raw operand.
                copy->Right = Fold(*copy->Left, other).release();
                // When both sides apply the same case conversion to a column, the filter compares
                // case-insensitively.
                if (engine::expr::IsCaseConversionOfColumn(left) &&
                    engine::expr::IsCaseConversionOfColumn(right) && left->Code == right->Code) {
                    copy->CaseInsensitive = true;
                }
                return copy;
            }
            copy->Left = Fold(*left, left).release();
            copy->Right = Fold(*left, right).release();
            return copy;
        }
        // A column on one side only: it goes to the left, and both sides become constants when
        // it is not the joined table's.
        TExpToken* column = rightColumns && !leftColumns ? right : left;
        TExpToken* value = column == left ? right : left;
        if (OnJoined(column)) return Prepare(&node);
        if (column == right) tree::MirrorCompareOperator(*copy);
        copy->Left = Fold(*column, column).release();
        copy->Right = Fold(*column, value).release();
        return copy;
    }

    // The part refers to no other table than the joined one (column-free parts included).
    bool OnJoined(TExpToken* part) const {
        // An empty set, meaning a part without columns, gives true: all_of over no names holds and
        // Several is false.
        const auto set = query_.GetConditionTables(part);
        return !set.Several &&
               std::all_of(set.Names.begin(), set.Names.end(), [this](const std::string& name) {
                   return engine::storage::SameShortText(name, joined_);
               });
    }

    // A constant of reference's type holding part's value for the current rows; it remembers
    // part, so that a refresh evaluates it again for the next row.
    TExpTreePtr Fold(const TExpToken& reference, TExpToken* part) const {
        // ConstantSource points into the join's Condition, so the Condition must outlive any tree
        // made here. The text and position are copied so the constant reads like the part it
        // stands for.
        TExpTreePtr constant =
            engine::expr::FoldToConstant(reference, part, &query_, query_.Locale);
        constant->ConstantSource = part;
        constant->Text = part->Text;
        constant->Line = part->Line;
        constant->Column = part->Column;
        return constant;
    }

    TExpTreePtr Prepare(TExpToken* part) const {
        return engine::expr::PrepareFilterTree(part, &query_, query_.Locale, false, false);
    }

    TDataQuery& query_;
    std::string_view joined_;
};

}  // namespace

// Each call builds a fresh tree owned by the caller; without a condition the result is null.
TExpTreePtr TJoin::RewriteCondition() const {
    if (Condition == nullptr) return nullptr;
    const TConditionRewriter rewriter(*Owner->Owner, JoinedTable->CorrelationName.view());
    return rewriter.Rewrite(Condition.get());
}

// The lookup starts as Filter and becomes Key only when all of these hold: the statement is a
// SELECT, no plan is requested, the cursor has no filters, and its index is not natural order.
// There must also be ANDed parts that can serve as keys, and BestKeyIndex must find an index for
// them. A memo is used only when every ANDed part became a key part.
void TJoin::DecideLookup() {
    lookup_ = TLookup::Filter;
    TDataQuery& query = *Owner->Owner;
    engine::cursor::TTableCursor& cursor = *JoinedTable->Cursor;
    // A data change may write the joined table under its range, and a plan describes filters.
    if (query.Kind != TStatementKind::Select || query.PlanRequested() ||
        cursor.GetFilterCount() > 0 || cursor.IndexNumber() == engine::cursor::kNaturalOrderIndex) {
        return;
    }
    TExpTreePtr rewritten = RewriteCondition();
    std::vector<const TExpToken*> anded;
    AndedParts(rewritten.get(), anded);
    std::vector<TKeyPart> parts;
    for (const TExpToken* node : anded) {
        TKeyPart part;
        // Only constants that stand for outer values: the others are the same for every row.
        if (node != nullptr && node->Right != nullptr && node->Right->ConstantSource != nullptr &&
            KeyPartOf(*node, JoinedTable, cursor, part) && part.Prefix == 0) {
            parts.push_back(part);
        }
    }
    if (parts.empty()) return;
    std::vector<TKeyPart> used;
    const int best = BestKeyIndex(cursor, parts, used);
    // No usable index: the join stays on the filter path.
    if (best < 0) return;
    // The key parts point into the rewritten tree (LookUpByKey and MemoKey read part.Node), so the
    // join keeps that tree for as long as it keeps the parts.
    keyTree_ = std::move(rewritten);
    keyConstants_.clear();
    // These are the folded constants LookUpByKey refreshes from each new outer row before it
    // builds the key.
    engine::expr::CollectFoldedConstants(keyTree_.get(), keyConstants_);
    keyParts_ = std::move(used);
    keyAnded_ = anded.size();
    keyIndex_ = static_cast<std::uint8_t>(best);
    // The original condition is prepared as a row test; LookUpByKey sets it as the joined table's
    // join test when the key does not decide every part.
    keyTest_ = engine::expr::PrepareFilterTree(Condition.get(), &query, query.Locale, false, false);
    keyRecord_.assign(cursor.GetRecordSize(), 0);
    // An empty last key guarantees that the first lookup places a range.
    lastMemoKey_.clear();
    lookup_ = TLookup::Key;
    memoOn_ = keyParts_.size() == keyAnded_;
}

namespace {

// The rows a join's memo holds at most (record bytes), and the lookups after which a memo that
// found less than a quarter of its values again is dropped.
constexpr std::size_t kMemoBudget = 1 << 20;
// The entries a memo holds at most: its table (twice as many places) stays within a few
// hundred kilobytes however small the records, so that its look-ups stay in the caches.
constexpr std::size_t kMemoEntries = 2048;
// For example, on the 512th lookup, a memo with fewer than 128 hits is dropped. The test runs at
// that count only, once per key-lookup setup.
constexpr std::uint32_t kMemoTrial = 512;

}  // namespace

// For each key part: a type byte, then either the string's bytes followed by a NUL byte, or the
// value's raw bytes. The type byte keeps equal bytes of different types apart. The NUL keeps
// "ab","c" apart from "a","bc". A value without bytes adds only its type byte.
void TJoin::MemoKey() {
    memoKey_.clear();
    for (const TKeyPart& part : keyParts_) {
        const TExpToken& value = *part.Node->Right;
        memoKey_.push_back(static_cast<char>(value.DataType));
        if (value.DataType == engine::storage::TFieldDataType::String) {
            const std::string_view text = value.StringValue();
            memoKey_.append(text.data(), text.size());
            memoKey_.push_back('\0');
        } else if (value.Value() != nullptr && value.Size > 0) {
            memoKey_.append(reinterpret_cast<const char*>(value.Value()),
                            static_cast<std::size_t>(value.Size));
        }
    }
}

// Must follow MemoKey: it sets memoHash_ and, for short keys, memoKeyInline_, both of which
// FindMemo and AddMemo read.
void TJoin::HashMemoKey() {
    const std::size_t length = memoKey_.size();
    if (length <= TMemoEntry::kInlineKey) {
        // The inline copy is zeroed first so that bytes beyond the key are always zero.
        std::memset(memoKeyInline_, 0, sizeof memoKeyInline_);
        std::memcpy(memoKeyInline_, memoKey_.data(), length);
    }
    // Eight bytes at a time, each mixed in by a multiplication (the last ones zero-padded).
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(memoKey_.data());
    // The length is mixed into the seed, so keys that differ only in trailing zero bytes still
    // hash apart. For example, an 11-byte key is taken as one chunk of 8 bytes and one of 3 bytes
    // padded with zeros.
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ length;
    for (std::size_t at = 0; at < length; at += 8) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, bytes + at, std::min<std::size_t>(8, length - at));
        hash = (hash ^ chunk) * 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 29;
    }
    hash *= 0x94D049BB133111EBULL;
    // The high half is folded into the low bits because a place is chosen from the low bits only
    // (hash & mask).
    memoHash_ = hash ^ (hash >> 32);
}

// Open addressing with linear probing from hash & mask. AddMemo keeps the table's size a power of
// two and at most half of its places filled, so the mask is valid and a probe always reaches an
// empty place, where the search ends without a match.
const TMemoRows* TJoin::FindMemo() const {
    if (memoEntries_.empty()) return nullptr;
    const std::size_t mask = memoEntries_.size() - 1;
    const std::size_t length = memoKey_.size();
    for (std::size_t place = memoHash_ & mask;; place = (place + 1) & mask) {
        const TMemoEntry& entry = memoEntries_[place];
        if (entry.Rows.Records == nullptr) return nullptr;
        // The hash and length are compared first, so the key bytes are read only for likely
        // matches.
        if (entry.Hash != memoHash_ || entry.KeyLength != length) continue;
        // A short key is compared whole, zeros after it on both sides.
        if (length <= TMemoEntry::kInlineKey
                ? std::memcmp(entry.Key, memoKeyInline_, TMemoEntry::kInlineKey) == 0
                : std::memcmp(memoKeys_.data() + entry.KeyAt, memoKey_.data(), length) == 0) {
            return &entry.Rows;
        }
    }
}

// Called only after FindMemo missed, so the key is not yet in the table. The table grows when one
// more entry would fill more than half of it. For example, 64 places hold at most 32 entries; the
// 33rd moves everything into 128 places, each entry placed again by its stored hash. An empty
// table grows to 64 at once.
TMemoRows& TJoin::AddMemo() {
    const auto place = [this](std::uint64_t hash) -> TMemoEntry& {
        const std::size_t mask = memoEntries_.size() - 1;
        std::size_t at = hash & mask;
        while (memoEntries_[at].Rows.Records != nullptr) at = (at + 1) & mask;
        return memoEntries_[at];
    };
    if ((memoCount_ + 1) * 2 > memoEntries_.size()) {
        // Twice the room, the entries placed again.
        std::vector<TMemoEntry> old(std::max<std::size_t>(64, memoEntries_.size() * 2));
        old.swap(memoEntries_);
        for (const TMemoEntry& entry : old) {
            if (entry.Rows.Records != nullptr) place(entry.Hash) = entry;
        }
    }
    TMemoEntry& entry = place(memoHash_);
    entry.Hash = memoHash_;
    // All entries share one record store. A non-null Records marks the place as taken, and First
    // and Count, set by FillMemo, pick the entry's rows in that store.
    entry.Rows.Records = &memoRecords_;
    entry.KeyLength = static_cast<std::uint32_t>(memoKey_.size());
    if (memoKey_.size() <= TMemoEntry::kInlineKey) {
        std::memcpy(entry.Key, memoKey_.data(), memoKey_.size());
    } else {
        // A long key goes into the shared key string, with its offset stored in KeyAt.
        entry.KeyAt = static_cast<std::uint32_t>(memoKeys_.size());
        memoKeys_.append(memoKey_);
    }
    ++memoCount_;
    return entry.Rows;
}

// The places are emptied but the table keeps its size. Long keys are dropped. The record bytes and
// memoBytes_ stay, and the callers that need them cleared do that themselves.
void TJoin::ClearMemo() {
    std::fill(memoEntries_.begin(), memoEntries_.end(), TMemoEntry{});
    memoCount_ = 0;
    memoKeys_.clear();
}

// Memo rows keep only the stretches the cursor reads. They are valid only while the record size
// and every stretch's offset and length are unchanged, and the read fields can grow mid-statement
// (NoteReadField).
bool TJoin::MemoLayoutHolds() const {
    const auto parts = JoinedTable->Cursor->ReadParts();
    return JoinedTable->RecordBuffer.size() == memoRecordSize_ &&
           parts.size() == memoRecords_.Parts.size() &&
           std::equal(parts.begin(), parts.end(), memoRecords_.Parts.begin(),
                      [](const auto& a, const auto& b) {
                          return a.Offset == b.Offset && a.Length == b.Length;
                      });
}

// Adds an entry for the current key, then walks the joined table's range and stores each undeleted
// row that passes the join test. The scan condition is not tested here; Replayed tests it when the
// rows come back.
const TMemoRows& TJoin::FillMemo() {
    TSourceTable& table = *JoinedTable;
    engine::cursor::TTableCursor& cursor = *table.Cursor;
    const std::size_t size = table.RecordBuffer.size();
    if (!MemoLayoutHolds()) {
        // Entries of another record layout are read no more (none is being replayed now).
        ClearMemo();
        memoRecords_.Bytes.clear();
        memoRecordSize_ = size;
        const auto parts = cursor.ReadParts();
        memoRecords_.Parts.assign(parts.begin(), parts.end());
        std::size_t kept = 0;
        for (const auto& part : parts) kept += part.Length;
        // The bytes kept per row. For example, stretches of 4 bytes at offset 10 and 8 bytes at
        // offset 30 keep 12 bytes per row; without stretches, the whole record is kept.
        memoRecords_.Size = parts.empty() ? size : kept;
    }
    const std::size_t kept = memoRecords_.Size;
    TMemoRows& rows = AddMemo();
    // Every row takes the same number of bytes, so the current size divided by it is the index of
    // the entry's first row.
    rows.First = kept > 0 ? memoRecords_.Bytes.size() / kept : 0;
    rows.Count = 0;
    table.StoodAtEnd = false;
    // True when LookUpByKey just placed the range and already read its first record. When the
    // range was reused, TakeFirstStep moves the cursor back to the beginning instead.
    bool stepped = table.TakeFirstStep();
    std::uint8_t* buffer = table.RecordBuffer.data();
    table.BeforeFirst = false;
    table.AfterLast = false;
    table.Padding = nullptr;
    // The first pass uses the stored result of the placement's read; later passes read the next
    // record.
    while ((stepped ? table.FirstStepResult : cursor.GetNextRecord(buffer)) == 0) {
        stepped = false;
        // Records marked deleted in their first byte are skipped, as they are in Matching.
        if (buffer[0] == engine::storage::kRecordDeleted || !table.TestJoinCondition()) continue;
        // Only the stretches the cursor's reads fill: the buffer's other bytes are no record's.
        std::vector<std::uint8_t>& bytes = memoRecords_.Bytes;
        if (memoRecords_.Parts.empty()) {
            bytes.insert(bytes.end(), table.RecordBuffer.begin(), table.RecordBuffer.end());
        } else {
            std::size_t at = bytes.size();
            bytes.resize(at + kept);
            for (const auto& part : memoRecords_.Parts) {
                std::memcpy(bytes.data() + at, buffer + part.Offset, part.Length);
                at += part.Length;
            }
        }
        ++rows.Count;
        memoBytes_ += kept;
    }
    // The key's length counts toward the memo budget as well.
    memoBytes_ += memoKey_.size();
    return rows;
}

// The swaps release the containers' capacity, not just their contents. Replay is cleared first so
// the joined table never reads rows that are freed.
void TJoin::DropMemo() {
    JoinedTable->Replay = nullptr;
    std::vector<TMemoEntry>().swap(memoEntries_);
    memoCount_ = 0;
    std::string().swap(memoKeys_);
    memoRecords_ = TMemoRecords{};
    memoRecordSize_ = 0;
    memoBytes_ = 0;
    memoLookups_ = 0;
    memoHits_ = 0;
}

// Runs for each outer row. It refreshes the folded constants, checks that every key part still
// makes a key, then either replays a memo entry or places (or reuses) a key range on the lookup
// index. A false result leaves the row to the filter path in RebuildFilter.
bool TJoin::LookUpByKey() {
    TDataQuery& query = *Owner->Owner;
    engine::cursor::TTableCursor& cursor = *JoinedTable->Cursor;
    for (TExpToken* constant : keyConstants_) {
        engine::expr::RefreshFoldedConstant(constant, &query, query.Locale);
    }
    // Exact when every ANDed part is a key part and each one reports Exact; then rows in the range
    // need no further test.
    bool exact = keyParts_.size() == keyAnded_;
    for (const TKeyPart& used : keyParts_) {
        // This row's value must still make a key of the part's field.
        TKeyPart part;
        // A new outer value may no longer make a whole-field key of the same field, for example
        // because of its type; that row then falls back to the filter.
        if (!KeyPartOf(*used.Node, JoinedTable, cursor, part) || part.Prefix != 0 ||
            part.Field != used.Field) {
            return false;
        }
        exact = exact && part.Exact;
    }
    JoinedTable->Replay = nullptr;
    // The values (type and bytes) of this row: the same values write the same key record.
    MemoKey();
    if (memoOn_) {
        // A memo entry was made from values whose key record was written: a hit needs none.
        HashMemoKey();
        ++memoLookups_;
        // Entries made before the joined table's reads took other fields are read no more.
        if (memoCount_ > 0 && !MemoLayoutHolds()) ClearMemo();
        if (const TMemoRows* found = FindMemo(); found != nullptr) {
            ++memoHits_;
            JoinedTable->Replay = found;
            JoinedTable->JoinTest = nullptr;
            return true;
        }
        // The memo stays off until DropFilter resets the lookup and DecideLookup runs again.
        if (memoLookups_ == kMemoTrial && memoHits_ * 4 < memoLookups_) {
            memoOn_ = false;
            DropMemo();
        }
    }
    // The same outer values as the last row: the range holds (the rows of a SELECT's tables do
    // not change while it runs), no key record is written.
    const bool sameRange = rangeSet_ && memoKey_ == lastMemoKey_;
    int fields = 0;
    int partial = 0;
    if (!sameRange) {
        // The key record is zeroed first so bytes the key values do not write never keep the
        // previous row's values.
        std::fill(keyRecord_.begin(), keyRecord_.end(), std::uint8_t{0});
        if (!WriteKeyValues(cursor, keyParts_, keyRecord_.data(), fields, partial, keyScratch_)) {
            return false;
        }
    }
    // The cursor filter of an earlier fallback row is switched off while the key range serves the
    // rows; RebuildFilter switches it back on if a later row falls back.
    if (filterActive_) {
        cursor.DeactivateFilter(Filter);
        filterActive_ = false;
    }
    // The index in use is saved only once, so DropKeyLookup restores the one from before the first
    // lookup.
    if (!indexSwitched_) {
        indexBeforeLookup_ = cursor.IndexNumber();
        indexSwitched_ = true;
        cursor.SwitchIndex(keyIndex_);
    }
    if (!sameRange) {
        // The walk's first step is taken with the range, on the record its placement read.
        JoinedTable->AtBegin = false;
        JoinedTable->FirstStepTaken = false;
        JoinedTable->StoodAtEnd = false;
        JoinedTable->FirstStepResult = cursor.SetKeyPrefixRangeAndStep(
            keyRecord_.data(), fields, partial, JoinedTable->RecordBuffer.data());
        lastMemoKey_ = memoKey_;
        rangeSet_ = true;
        JoinedTable->AtBegin = true;
        JoinedTable->FirstStepTaken = true;
    }
    // A row test is needed only when the key does not settle the whole condition.
    JoinedTable->JoinTest = exact ? nullptr : keyTest_.get();
    if (memoOn_) {
        // A full memo starts afresh: the values that come back soon (an outer table walked in
        // their order) are found again, within the same budget.
        if (memoBytes_ >= kMemoBudget || memoCount_ >= kMemoEntries) {
            ClearMemo();
            memoRecords_.Bytes.clear();
            memoBytes_ = 0;
        }
        // The range is read into the memo at once, and even this row's matches are replayed from
        // it. Those rows already passed the join test, so the test is cleared.
        const TMemoRows& rows = FillMemo();
        JoinedTable->Replay = &rows;
        JoinedTable->JoinTest = nullptr;
    }
    return true;
}

// The range and index are restored only while the cursor is still open, but the join's flags and
// memo are reset in every case.
void TJoin::DropKeyLookup() {
    engine::cursor::TTableCursor* cursor = JoinedTable->Cursor.get();
    const bool open = cursor != nullptr && cursor->IsOpen();
    if (rangeSet_ && open) cursor->ResetRange();
    if (indexSwitched_ && open) cursor->SwitchIndex(indexBeforeLookup_);
    rangeSet_ = false;
    indexSwitched_ = false;
    JoinedTable->JoinTest = nullptr;
    JoinedTable->AtBegin = false;
    JoinedTable->FirstStepTaken = false;
    DropMemo();
    memoOn_ = false;
}

// Called by JoinFirst for each outer row. The lookup kind is decided once per DropFilter cycle.
// The cursor filter is created on the first row that uses it and is only refreshed after that.
void TJoin::RebuildFilter() {
    if (Condition == nullptr) return;
    TDataQuery& query = *Owner->Owner;
    engine::cursor::TTableCursor& cursor = *JoinedTable->Cursor;
    if (lookup_ == TLookup::Undecided) DecideLookup();
    if (lookup_ == TLookup::Key) {
        if (LookUpByKey()) return;
        // This row is searched through the filter.
        if (rangeSet_) {
            cursor.ResetRange();
            rangeSet_ = false;
        }
        JoinedTable->JoinTest = nullptr;
        JoinedTable->AtBegin = false;
        JoinedTable->FirstStepTaken = false;
        JoinedTable->Replay = nullptr;
    }
    if (Filter != nullptr) {
        // The refresh takes the outer values of the current row through the statement, then
        // the records that match them.
        cursor.RefreshFilter(Filter);
        if (!filterActive_) {
            cursor.ActivateFilter(Filter);
            filterActive_ = true;
        }
        return;
    }
    // The filter owns the tree; the join keeps its address to evaluate the outer values again.
    engine::cursor::TAddFilterOptions options;
    options.Tree = RewriteCondition().release();
    options.Estimate = query.JoinOptimizeCosts;
    options.ConstantOwner = &query;
    options.ConstantLocale = query.Locale;
    // FilterTree is the same tree the filter owns; it stays valid only while Filter does, and
    // DropFilter clears both.
    FilterTree = options.Tree;
    Filter = cursor.AddFilter(options);
    if (query.PlanRequested()) {
        const engine::cursor::TFilterInfo info = cursor.GetFilterInfo(*Filter);
        if (engine::expr::ContainsTextSearch(Condition.get())) {
            query.WritePlanLine(tree::kTextSearchNote);
            query.WritePlanLine({});
        }
        if (engine::expr::ContainsNotOperator(Condition.get())) {
            query.WritePlanLine(tree::kNotNote);
            query.WritePlanLine({});
        }
        query.WritePlanLine("The expression:");
        query.WritePlanLine({});
        query.WritePlanLine(engine::expr::ExpressionToText(Condition.get()));
        query.WritePlanLine({});
        // For example, the line can read "has been rewritten and is " followed by the level's name
        // and the estimated cost in bytes per candidate row.
        std::string line = info.Rewritten ? "has been rewritten and is " : "is ";
        line += engine::storage::OptimizationLevelName(info.OptimizeLevel).view();
        if (query.JoinOptimizeCosts) {
            line += " and is estimated to cost " + std::to_string(info.EstimatedBytes) +
                    " bytes per candidate row";
        }
        query.WritePlanLine(line);
        query.WritePlanLine({});
    }
    cursor.ActivateFilter(Filter);
    filterActive_ = true;
}

// Writes the joined table's scan condition into the plan as UN-OPTIMIZED, once per filter cycle:
// Described is reset by DropFilter.
void TJoin::DescribeScanCondition() {
    if (Described) return;
    Described = true;
    TDataQuery& query = *Owner->Owner;
    if (JoinedTable->ScanCondition == nullptr || !query.PlanRequested()) return;
    query.WritePlanLine("The expression:");
    query.WritePlanLine({});
    query.WritePlanLine(engine::expr::ExpressionToText(JoinedTable->ScanCondition.get()));
    query.WritePlanLine({});
    query.WritePlanLine("is UN-OPTIMIZED");
    query.WritePlanLine({});
}

// The lookup returns to Undecided, so the next RebuildFilter decides again. Filter is cleared
// before the cursor drops it, and the drop happens only while the cursor is open.
void TJoin::DropFilter() {
    DropKeyLookup();
    lookup_ = TLookup::Undecided;
    keyConstants_.clear();
    keyTree_.reset();
    keyTest_.reset();
    keyParts_.clear();
    filterActive_ = false;
    if (Filter != nullptr) {
        engine::cursor::TFilter* filter = Filter;
        Filter = nullptr;
        if (JoinedTable->Cursor != nullptr && JoinedTable->Cursor->IsOpen()) {
            JoinedTable->Cursor->DropFilter(filter);
        }
    }
    FilterTree = nullptr;
    Described = false;
}

// Sets up the lookup or filter for the current outer row, then looks for the joined table's first
// combination with its own joins. A LEFT OUTER join with no match pads the table with NULL instead
// of failing.
bool TJoin::JoinFirst() {
    RebuildFilter();
    DescribeScanCondition();
    if (JoinedTable->WalkFirst()) return true;
    // The outer row stays, with the joined table reading NULL, as far as the joins below allow.
    return Kind == TJoinKind::LeftOuter && JoinedTable->PadAndJoin(Nullable);
}

// ---- TSourceTable ----

TSourceTable::~TSourceTable() {
    // Joins go first; their DropFilter works on the joined tables' cursors.
    FreeJoins();
    if (HoldsLiveReference && Cursor != nullptr && Cursor->Table() != nullptr) {
        Cursor->Table()->ReleaseReference();
    }
    // A read-only, non-exclusive cursor without a live reference is closed and, when reusable,
    // handed to the directory's idle list for a later Open of the same table. Release passes
    // ownership to the directory, so the reset below frees nothing in that case.
    if (cursorKept_ && !HoldsLiveReference && Cursor != nullptr && Database != nullptr) {
        try {
            Cursor->CloseCursor(true);
            if (Cursor->ReusableWhenClosed()) {
                Database->KeepIdleCursor(std::string(TableName.view()), Cursor.release());
            }
        } catch (const std::exception&) {
            // Freed below, as a cursor that is not kept.
        }
    }
    Cursor.reset();
    if (Database != nullptr && Database->Session() != nullptr) {
        // Each Open opens a data directory, and the destructor closes it again.
        Database->Session()->CloseDataDirectory(Database, false);
    }
}

// Slashes are normalized first. A path splits into a table name, found with the engine's data
// extension, and a database name: "Memory" for a memory folder, otherwise the folder up to its
// last '/' with trailing backslashes stripped, or "/" if nothing remains. A plain name clears the
// database name. The correlation name follows the table name unless one was given and is not
// empty.
void TSourceTable::SetTableName(std::string_view name) {
    const std::string normalized = engine::storage::NormalizeSlashes(name);
    const std::string_view extension = engine::storage::CurrentEngine().TableDataExtension.view();
    if (engine::storage::IsDirectoryPath(normalized)) {
        TableName = engine::storage::ExtractTableName(normalized, extension);
        const std::string folder = normalized.substr(0, normalized.find_last_of('/') + 1);
        if (engine::storage::IsMemoryDatabase(folder)) {
            DatabaseName = "Memory";
        } else {
            const std::string stripped = engine::storage::StripTrailingBackslashes(folder);
            DatabaseName = stripped.empty() ? std::string("/") : stripped;
        }
    } else {
        DatabaseName.clear();
        TableName = name;
    }
    if (!CorrelationGiven || CorrelationName.empty()) CorrelationName = TableName;
}

// Marking the name as given keeps a later SetTableName from overwriting it.
void TSourceTable::SetCorrelationName(std::string_view name) {
    CorrelationName = name;
    CorrelationGiven = true;
}

// A database name, or the owner's directory if there is none, chooses which data directory to
// open. A read-only, non-exclusive table first tries an idle cursor the directory kept. The record
// buffer is cleared and read limits are off, so AllocateRecordBuffer and LimitRecordReads must
// follow.
void TSourceTable::Open(bool writable) {
    engine::storage::TDataDirectory* own = Owner->GetDirectory();
    engine::storage::TDataSession* session = own->Session();
    if (!DatabaseName.empty() && engine::storage::IsMemoryDatabase(DatabaseName.view())) {
        Database = session->OpenDataDirectory("Memory", "", {});
    } else if (!DatabaseName.empty()) {
        Database = session->OpenDataDirectory(DatabaseName.view(), DatabaseName.view(), {});
    } else if (own->IsMemoryDatabase()) {
        Database = session->OpenDataDirectory("Memory", "", {});
    } else {
        Database = session->OpenDataDirectoryAgain(*own);
    }
    cursorKept_ = !writable && !Exclusive;
    if (cursorKept_) {
        // The directory's idle cursors are the table cursors source tables kept (the
        // destructor below): nothing else is kept there.
        Cursor.reset(
            static_cast<engine::cursor::TTableCursor*>(Database->TakeIdleCursor(TableName.view())));
    }
    if (Cursor == nullptr) Cursor = engine::cursor::TTableCursor::Create(Database);
    Cursor->SetTableName(TableName.view());
    // The modes are reset before they are set, so a reused cursor carries none of its previous
    // user's modes.
    Cursor->Modes() = engine::cursor::TCursorModes{};
    Cursor->Modes().Exclusive = Exclusive;
    Cursor->Modes().ReadOnly = !writable;
    Cursor->Modes().SqlSource = true;
    Cursor->OpenCursor();
    RecordBuffer.clear();
    ReadsLimited = false;
}

// A field already noted is ignored. Numbers are kept as 16-bit. Once reads are limited, every new
// field is passed to the cursor at once, so the next read fills it.
void TSourceTable::NoteReadField(int number) {
    if (ReadsField(number)) return;
    // Room for a statement's usual few fields at once, rather than a growth per field.
    if (ReadFields.capacity() == 0) ReadFields.reserve(8);
    ReadFields.push_back(static_cast<std::int16_t>(number));
    if (ReadsLimited && Cursor != nullptr && Cursor->IsOpen()) Cursor->SetReadFields(ReadFields);
}

bool TSourceTable::ReadsField(int number) const {
    return std::find(ReadFields.begin(), ReadFields.end(), static_cast<std::int16_t>(number)) !=
           ReadFields.end();
}

// Limits reads only on an open cursor that is read-only, or in a SELECT that is not live; other
// cursors keep reading whole records.
void TSourceTable::LimitRecordReads() {
    if (Cursor == nullptr || !Cursor->IsOpen()) return;
    // A sub-query or a set part opens its tables writable for a live result; canned, it only
    // reads them (its rows go to a result table of its own).
    const bool cannedSelect = Owner->Kind == TStatementKind::Select && !Owner->Live;
    if (!Cursor->Modes().ReadOnly && !cannedSelect) return;
    Cursor->SetReadFields(ReadFields);
    ReadsLimited = true;
}

void TSourceTable::AllocateRecordBuffer() {
    // One zeroed byte per record byte of the open cursor, so every column reads NULL before the
    // first read.
    RecordBuffer.assign(Cursor->GetRecordSize(), 0);
}

void TSourceTable::FreeRecordBuffer() {
    RecordBuffer.clear();
    // shrink_to_fit asks for the memory back, not just an empty buffer.
    RecordBuffer.shrink_to_fit();
}

void TSourceTable::FreeJoins() {
    // The filters are dropped while the joined tables' cursors are still there.
    for (auto& join : Joins) join->DropFilter();
    Joins.clear();
}

int TSourceTable::GetFieldNumber(std::string_view name) const {
    // A name the cursor does not know gives 0, which FindSourceColumn treats as not found.
    return Cursor->GetTableFieldNumber(name);
}

int TSourceTable::GetFirstField(std::string& name) const {
    // A table without a first field gives an empty name and 0.
    const engine::cursor::TCursorField* field = Cursor->Field(1);
    if (field == nullptr) {
        name.clear();
        return 0;
    }
    name = field->Descriptor.Name.view();
    return field->Descriptor.Number;
}

// Reuses an existing join to the same table when its kind matches or it is Cartesian. A condition
// is then ANDed on and the kind replaced; without one, only the kind changes. For example, a
// Cartesian join to b followed by an inner join to b on a.x = b.y becomes one inner join. The
// joins are held by unique_ptr, so the reference survives later additions.
TJoin& TSourceTable::AddJoin(TJoinKind kind, TExpToken* condition, TSourceTable* joined) {
    for (auto& join : Joins) {
        if (join->JoinedTable == joined &&
            (join->Kind == kind || join->Kind == TJoinKind::Cartesian)) {
            if (condition == nullptr) {
                join->Kind = kind;
            } else {
                join->AddCondition(kind, condition);
            }
            return *join;
        }
    }
    Joins.push_back(std::make_unique<TJoin>(this, joined, condition, kind));
    return *Joins.back();
}

bool TSourceTable::HasJoin(TJoinKind kind, const TSourceTable* joined) const {
    // Only the exact kind counts; a Cartesian join does not stand in for another kind here.
    return std::any_of(Joins.begin(), Joins.end(), [&](const auto& join) {
        return join->Kind == kind && join->JoinedTable == joined;
    });
}

// Each joined table sits one level below its owner, recursively. Tables joined as Cartesian keep
// their own positions.
void TSourceTable::SetJoinPositions() {
    for (auto& join : Joins) {
        if (join->Kind == TJoinKind::Cartesian) continue;
        join->JoinedTable->Position = Position + 1;
        join->JoinedTable->SetJoinPositions();
    }
}

void TSourceTable::SplitJoinConditions() {
    for (auto& join : Joins) {
        // Joins without a condition have nothing to split.
        if (join->Condition != nullptr) join->MoveConditionParts();
    }
}

namespace {

// Correlation names, the same whatever their case.
struct TNameLess {
    // Orders names by CompareShortText, so two spellings the comparison sees as equal are one
    // entry in the set.
    bool operator()(const std::string& a, const std::string& b) const {
        return engine::storage::CompareShortText(std::string_view(a), std::string_view(b)) < 0;
    }
};
using TNameSet = std::set<std::string, TNameLess>;

// The tables that the comparisons between columns of a join name, and those of every join
// below its joined table (what TJoin::ReferencesTable looks for), gathered in one walk.
TNameSet ComparedTables(const TJoin& join) {
    TDataQuery& query = *join.Owner->Owner;
    TNameSet names;
    std::vector<const TJoin*> joins{&join};
    std::unordered_set<const TSourceTable*> visited;
    while (!joins.empty()) {
        const TJoin* current = joins.back();
        joins.pop_back();
        std::vector<TExpToken*> work{current->Condition.get()};
        while (!work.empty()) {
            TExpToken* node = work.back();
            work.pop_back();
            if (node == nullptr) continue;
            if (IsComparison(node) && engine::expr::ContainsColumnReference(node->Left) &&
                engine::expr::ContainsColumnReference(node->Right)) {
                for (TExpToken* side : {node->Left, node->Right}) {
                    for (std::string& name : query.GetConditionTables(side).Names) {
                        names.insert(std::move(name));
                    }
                }
            } else if (node->Kind == TExpTokenKind::Unary) {
                work.push_back(node->Left);
            } else if (node->Kind == TExpTokenKind::Binary) {
                work.push_back(node->Left);
                work.push_back(node->Right);
            }
        }
        // A table reached through two joins has its joins walked only once, though the condition
        // of each join that reaches it is still read.
        if (!visited.insert(current->JoinedTable).second) continue;
        for (const auto& below : current->JoinedTable->Joins) joins.push_back(below.get());
    }
    return names;
}

}  // namespace

// Returns the 1-based index of the last join whose joined table, or a table anywhere below it, is
// named by the comparisons ComparedTables finds; 0 when there is none. For example, with joins to
// b, c and d and names {c}, the result is 2.
std::size_t TSourceTable::LastJoinReferencing(const TJoin& join) const {
    const TNameSet names = ComparedTables(join);
    if (names.empty()) return 0;
    const auto named = [&names](const TSourceTable* table) {
        return names.count(table->CorrelationName.str()) > 0;
    };
    std::size_t last = 0;
    for (std::size_t i = 0; i < Joins.size(); ++i) {
        const TSourceTable* target = Joins[i]->JoinedTable;
        if (named(target)) {
            last = i + 1;
            continue;
        }
        // A table further below the i-th join.
        std::vector<const TSourceTable*> below{target};
        std::unordered_set<const TSourceTable*> visited{target};
        bool found = false;
        while (!below.empty() && !found) {
            const TSourceTable* table = below.back();
            below.pop_back();
            for (const auto& sub : table->Joins) {
                if (named(sub->JoinedTable)) {
                    found = true;
                    break;
                }
                if (visited.insert(sub->JoinedTable).second) below.push_back(sub->JoinedTable);
            }
        }
        if (found) last = i + 1;
    }
    return last;
}

void TSourceTable::AddScanCondition(TExpToken* condition) {
    // Same release-and-reset pattern as AddCondition: the append may leave a new root.
    TExpToken* tree = ScanCondition.release();
    engine::expr::AppendAndCondition(tree, condition);
    ScanCondition.reset(tree);
}

// No scan condition passes every row. A NULL result counts as false, so an unknown condition keeps
// no row.
bool TSourceTable::TestScanCondition() {
    if (ScanCondition == nullptr) return true;
    engine::expr::EvaluateExpression(ScanCondition.get(), nullptr, Owner, Owner->Locale);
    return !ScanCondition->IsNull && ScanCondition->ReadValue<std::uint16_t>() != 0;
}

bool TSourceTable::TestJoinCondition() {
    // The join test is set only on the key-lookup path (keyTest_); otherwise every row passes
    // here.
    if (JoinTest == nullptr) return true;
    engine::expr::EvaluateExpression(JoinTest, nullptr, Owner, Owner->Locale);
    return !JoinTest->IsNull && JoinTest->ReadValue<std::uint16_t>() != 0;
}

// ---- The walk ----

bool TSourceTable::Replayed(bool forward) {
    // Memo rows are replayed forward only; a backward walk goes through LastMatching, which clears
    // Replay.
    if (!forward) Owner->RaiseExecutionError("Internal error: a joined table walked backwards");
    const TMemoRecords& records = *Replay->Records;
    while (ReplayNext < Replay->Count) {
        const std::uint8_t* record =
            records.Bytes.data() + (Replay->First + ReplayNext++) * records.Size;
        if (records.Parts.empty()) {
            std::memcpy(RecordBuffer.data(), record, records.Size);
        } else {
            // The stretches as the cursor's read left them; the other bytes as they are, as
            // after a read.
            for (const auto& part : records.Parts) {
                // Each stored stretch goes back to the offset it was read from.
                std::memcpy(RecordBuffer.data() + part.Offset, record, part.Length);
                record += part.Length;
            }
        }
        AfterLast = false;
        BeforeFirst = false;
        Padding = nullptr;
        // The scan condition is tested here because FillMemo stored rows without it.
        if (TestScanCondition()) return true;
    }
    // At the end of the rows the buffer is zeroed, so every column reads NULL, as after a failed
    // read.
    std::fill(RecordBuffer.begin(), RecordBuffer.end(), std::uint8_t{0});
    AfterLast = true;
    BeforeFirst = false;
    return false;
}

// True only when a key lookup placed its range and read the first record (AtBegin and
// FirstStepTaken both set); the caller then uses FirstStepResult. A cursor not already at the
// beginning is moved there. Both flags are cleared, so a stored step is used once.
bool TSourceTable::TakeFirstStep() {
    const bool stepped = AtBegin && FirstStepTaken;
    if (!AtBegin) Cursor->SetToBegin();
    AtBegin = false;
    FirstStepTaken = false;
    return stepped;
}

bool TSourceTable::ApplyRecordOrder() {
    // Refused once a key range is placed or when the table is not open.
    if (KeyRangeApplied || !IsOpen()) return false;
    if (!RecordOrderApplied) {
        // Only the first switch remembers the index, so repeated calls still lead back to the
        // original one.
        IndexBeforeRecordOrder = Cursor->IndexNumber();
        RecordOrderApplied = true;
    }
    Cursor->SwitchIndex(engine::cursor::kNaturalOrderIndex);
    return true;
}

void TSourceTable::RestoreIndexOrder() {
    if (!RecordOrderApplied) return;
    RecordOrderApplied = false;
    // A placed range took over the index to go back to (NoteKeyRangePlaced).
    if (KeyRangeApplied) return;
    if (IsOpen()) Cursor->SwitchIndex(IndexBeforeRecordOrder);
}

void TSourceTable::NoteKeyRangePlaced() {
    if (KeyRangeApplied) return;
    // The index to return to is the one from before any natural-order switch. For example, after
    // index 3 was switched to natural order, a placed range still remembers 3.
    IndexBeforeKeyRange = RecordOrderApplied ? IndexBeforeRecordOrder : Cursor->IndexNumber();
    RecordOrderApplied = false;
    KeyRangeApplied = true;
}

// The single step every walk goes through. Memo rows are replayed when there are any; otherwise
// records are read, deleted ones are skipped, and the scan condition, then the join test, must
// pass. firstStep counts only going forward. The first read may be the one stored by a key range's
// placement.
bool TSourceTable::Matching(bool forward, bool firstStep) {
    AtBegin = false;
    FirstStepTaken = false;
    StoodAtEnd = false;
    if (Replay != nullptr) return Replayed(forward);
    std::uint8_t* buffer = RecordBuffer.data();
    for (;;) {
        const bool stepped = forward && firstStep;
        firstStep = false;
        const int result = stepped   ? FirstStepResult
                           : forward ? Cursor->GetNextRecord(buffer)
                                     : Cursor->GetPriorRecord(buffer);
        if (result != 0) {
            // The cursor leaves the buffer zero-filled: every column reads NULL.
            std::fill(RecordBuffer.begin(), RecordBuffer.end(), std::uint8_t{0});
            // The flags record which end was passed, so NextMatching or PriorMatching stops there
            // without reading again.
            AfterLast = forward;
            BeforeFirst = !forward;
            return false;
        }
        AfterLast = false;
        BeforeFirst = false;
        Padding = nullptr;
        if (buffer[0] == engine::storage::kRecordDeleted) continue;
        if (TestScanCondition() && TestJoinCondition()) return true;
    }
}

bool TSourceTable::FirstMatching() {
    Padding = nullptr;
    if (Replay != nullptr) {
        // Replay restarts at the entry's first row, so each new combination sees the same memo
        // rows again.
        ReplayNext = 0;
        return Matching(true);
    }
    const bool stepped = TakeFirstStep();
    return Matching(true, stepped);
}

bool TSourceTable::LastMatching() {
    Padding = nullptr;
    // A backward walk cannot replay and must not use a stored first step, so both are cleared.
    Cursor->SetToEnd();
    AtBegin = false;
    FirstStepTaken = false;
    Replay = nullptr;
    return Matching(false);
}

bool TSourceTable::NextMatching() {
    if (AfterLast) return false;
    return Matching(true);
}

bool TSourceTable::PriorMatching() {
    if (BeforeFirst) return false;
    return Matching(false);
}

// Puts this table and every table below it past the end, with NULL columns. It stops early when
// the table is already there and not padded.
void TSourceTable::StandAtEnd() {
    if (StoodAtEnd && AfterLast && Padding == nullptr) return;
    if (Cursor != nullptr && Cursor->IsOpen()) Cursor->SetToEnd();
    AtBegin = false;
    FirstStepTaken = false;
    Replay = nullptr;
    std::fill(RecordBuffer.begin(), RecordBuffer.end(), std::uint8_t{0});
    BeforeFirst = false;
    AfterLast = true;
    Padding = nullptr;
    for (auto& join : Joins) join->JoinedTable->StandAtEnd();
    StoodAtEnd = true;
}

// The owner is padded. A joined table in the padding's nullable list is padded too. A Cartesian
// join still walks its table: on the first combination through JoinFirst, which also sets up its
// filter, and after that through WalkFirst. A LEFT OUTER join pads its table with its own nullable
// list. Any other kind yields no row.
bool TSourceTable::PadJoin(TJoin& join, bool first) {
    TSourceTable& joined = *join.JoinedTable;
    const auto& nullable = *Padding;
    if (std::find(nullable.begin(), nullable.end(), &joined) != nullable.end()) {
        return joined.PadAndJoin(nullable);
    }
    switch (join.Kind) {
        case TJoinKind::Cartesian:
            return first ? join.JoinFirst() : joined.WalkFirst();
        case TJoinKind::LeftOuter:
            return joined.PadAndJoin(join.Nullable);
        default:
            // Its condition reads the padded columns: unknown, so no row.
            return false;
    }
}

// Makes this table read NULL, then joins every table below it as PadJoin decides. If one fails,
// the whole padded branch fails and stands at its end.
bool TSourceTable::PadAndJoin(const std::vector<const TSourceTable*>& nullable) {
    StoodAtEnd = false;
    if (Cursor != nullptr && Cursor->IsOpen()) Cursor->SetToEnd();
    AtBegin = false;
    FirstStepTaken = false;
    Replay = nullptr;
    std::fill(RecordBuffer.begin(), RecordBuffer.end(), std::uint8_t{0});
    BeforeFirst = false;
    AfterLast = true;
    Padding = &nullable;
    for (auto& join : Joins) {
        if (!PadJoin(*join, true)) {
            StandAtEnd();
            return false;
        }
    }
    return true;
}

// Finds this table's first, last, next or prior matching row, then needs every join to find a
// first combination for it; all_of stops at the first join that fails, and the walk moves on to
// another row. For example, if row a1's inner join to b finds nothing, the walk tries a2.
bool TSourceTable::WalkFrom(bool forward, bool position) {
    bool found = position ? (forward ? FirstMatching() : LastMatching())
                          : (forward ? NextMatching() : PriorMatching());
    const auto joinAll = [this] {
        return std::all_of(Joins.begin(), Joins.end(),
                           [](const auto& join) { return join->JoinFirst(); });
    };
    while (found) {
        if (joinAll()) return true;
        found = forward ? NextMatching() : PriorMatching();
    }
    // No combination: the tables below read NULL too, whatever their last search left.
    for (auto& join : Joins) join->JoinedTable->StandAtEnd();
    return false;
}

bool TSourceTable::WalkFirst() {
    return WalkFrom(true, true);
}

bool TSourceTable::WalkLast() {
    return WalkFrom(false, true);
}

bool TSourceTable::WalkContinue() {
    return WalkFrom(true, false);
}

// A table without joins just steps. Otherwise the deepest join moves first, like an odometer, and
// this table takes its next row only when every join is exhausted.
bool TSourceTable::WalkNext() {
    if (Joins.empty()) return NextMatching();
    if (AdvanceJoins(static_cast<std::ptrdiff_t>(Joins.size()) - 1)) return true;
    return WalkFrom(true, false);
}

bool TSourceTable::WalkPrior() {
    if (Joins.empty()) return PriorMatching();
    if (AdvanceJoins(static_cast<std::ptrdiff_t>(Joins.size()) - 1)) return true;
    return WalkFrom(false, false);
}

// The join at index steps first. When it is exhausted, the joins before it step. If one of them
// does, this join restarts from its first combination, or its padding. For example, with joins to
// b and c: c steps; once c is exhausted, b steps and c starts again from its first row. Index -1
// means every join is exhausted.
bool TSourceTable::AdvanceJoins(std::ptrdiff_t index) {
    if (index < 0) return false;
    TJoin& join = *Joins[static_cast<std::size_t>(index)];
    if (join.JoinedTable->WalkNext()) return true;
    if (!AdvanceJoins(index - 1)) return false;
    // A padded table's joins go as PadAndJoin has them.
    if (AfterLast && Padding != nullptr) return PadJoin(join, false);
    // Join index depends on this table and those above it only: its filter still holds.
    if (join.JoinedTable->WalkFirst()) return true;
    return join.Kind == TJoinKind::LeftOuter && join.JoinedTable->PadAndJoin(join.Nullable);
}

// ---- The query's source tables looked up: by name, by column, by condition ----

namespace {

bool IsInSubQuery(const TExpToken* node) {
    return node->Kind == TExpTokenKind::Extended && (node->Code == TExpOperatorCode::InSubQuery ||
                                                     node->Code == TExpOperatorCode::NotInSubQuery);
}

bool SameName(std::string_view a, std::string_view b) {
    return engine::storage::SameShortText(a, b);
}

// Whether every name of small is in large.
bool Contains(const std::vector<std::string>& large, const std::vector<std::string>& small) {
    return std::all_of(small.begin(), small.end(), [&large](const std::string& name) {
        return std::any_of(large.begin(), large.end(),
                           [&name](const std::string& other) { return SameName(name, other); });
    });
}

}  // namespace

// A side with no names and Several unset leaves the other side unchanged. Two equal single names,
// or one list contained in the other, give the larger list, with Several from either side.
// Anything else sets Several, merges the names without duplicates and sorts them. For example, {a}
// and {b} give {a, b} with Several set; {a, b} and {a} give {a, b}.
TDataQuery::TTableSet TDataQuery::CombineTableSets(TTableSet left, TTableSet right) {
    if (left.Names.empty() && !left.Several) return right;
    if (right.Names.empty() && !right.Several) return left;
    TTableSet result;
    result.Several = left.Several || right.Several;
    if (left.Names.size() == 1 && right.Names.size() == 1) {
        if (SameName(left.Names[0], right.Names[0])) {
            result.Names = std::move(left.Names);
            return result;
        }
    } else if (Contains(left.Names, right.Names)) {
        result.Names = std::move(left.Names);
        return result;
    } else if (Contains(right.Names, left.Names)) {
        result.Names = std::move(right.Names);
        return result;
    }
    result.Several = true;
    result.Names = std::move(left.Names);
    for (std::string& name : right.Names) {
        if (!Contains(result.Names, {name})) result.Names.push_back(std::move(name));
    }
    std::sort(result.Names.begin(), result.Names.end(), [](const auto& a, const auto& b) {
        return engine::storage::CompareShortText(std::string_view(a), std::string_view(b)) < 0;
    });
    return result;
}

// Collects the correlation names of the tables a condition reads, binding its columns on the way
// through ColumnTable. A unary node takes its operand's set. An IN sub-query takes its first
// argument's tables and is always Several. Other extended nodes and functions combine their
// arguments and stop once Several is set. Any kind not listed gives an empty set.
TDataQuery::TTableSet TDataQuery::GetConditionTables(TExpToken* condition) {
    TTableSet set;
    if (condition == nullptr) return set;
    switch (condition->Kind) {
        case TExpTokenKind::Unary:
            return GetConditionTables(condition->Left);
        case TExpTokenKind::Binary:
        case TExpTokenKind::Compare: {
            TTableSet left = GetConditionTables(condition->Left);
            TTableSet right = GetConditionTables(condition->Right);
            const bool several = left.Several || right.Several;
            const bool join = ColumnsOnBothSides(condition) ||
                              (condition->Kind == TExpTokenKind::Compare &&
                               engine::expr::ContainsColumnReference(condition->Left) &&
                               engine::expr::ContainsColumnReference(condition->Right));
            TTableSet combined = CombineTableSets(std::move(left), std::move(right));
            // A comparison of two tables' columns is a join, not a condition over several
            // tables.
            if (join) combined.Several = several;
            return combined;
        }
        case TExpTokenKind::Extended:
        case TExpTokenKind::Function:
            if (IsInSubQuery(condition)) {
                set = GetConditionTables(condition->GetArgument(0));
                set.Several = true;
                return set;
            }
            for (TExpToken* argument : condition->Arguments) {
                set = CombineTableSets(std::move(set), GetConditionTables(argument));
                if (set.Several) break;
            }
            return set;
        case TExpTokenKind::Column:
            if (const TSourceTable* table = ColumnTable(*condition)) {
                set.Names.emplace_back(table->CorrelationName.view());
            }
            return set;
        default:
            return set;
    }
}

// A cheap walk that needs no name lists. It returns false at the second distinct table name or at
// an IN sub-query. The first name found is stored in name, and found stays false when the
// condition reads no columns.
bool TDataQuery::FindSingleConditionTable(TExpToken* condition, std::string_view& name,
                                          bool& found) {
    if (condition == nullptr) return true;
    switch (condition->Kind) {
        case TExpTokenKind::Unary:
            return FindSingleConditionTable(condition->Left, name, found);
        case TExpTokenKind::Binary:
        case TExpTokenKind::Compare:
            return FindSingleConditionTable(condition->Left, name, found) &&
                   FindSingleConditionTable(condition->Right, name, found);
        case TExpTokenKind::Extended:
        case TExpTokenKind::Function:
            // An IN sub-query is always Several.
            if (IsInSubQuery(condition)) return false;
            for (TExpToken* argument : condition->Arguments) {
                if (!FindSingleConditionTable(argument, name, found)) return false;
            }
            return true;
        case TExpTokenKind::Column:
            if (const TSourceTable* table = ColumnTable(*condition)) {
                // The first spelling stays, as combining equal names keeps the left one.
                if (!found) {
                    name = table->CorrelationName.view();
                    found = true;
                    return true;
                }
                return SameName(name, table->CorrelationName.view());
            }
            return true;
        default:
            return true;
    }
}

bool TDataQuery::ConditionOnManyTables(TExpToken* condition) {
    std::string_view name;
    bool found = false;
    // One table or none is never many; only the other conditions build the full sets for the
    // answer.
    if (FindSingleConditionTable(condition, name, found)) return false;
    return GetConditionTables(condition).Many();
}

// Walks through NOT, AND and OR only. A node with columns on both sides counts when its two sides
// together name more than one table, so a.x = a.y is not a join comparison.
bool TDataQuery::HasJoinComparison(TExpToken* condition) {
    std::vector<TExpToken*> work{condition};
    while (!work.empty()) {
        TExpToken* node = work.back();
        work.pop_back();
        if (node == nullptr) continue;
        if (ColumnsOnBothSides(node)) {
            if (CombineTableSets(GetConditionTables(node->Left), GetConditionTables(node->Right))
                    .Names.size() > 1) {
                return true;
            }
        } else if (node->Kind == TExpTokenKind::Unary && node->Code == TExpOperatorCode::Not) {
            work.push_back(node->Left);
        } else if (node->Kind == TExpTokenKind::Binary &&
                   (node->Code == TExpOperatorCode::And || node->Code == TExpOperatorCode::Or)) {
            work.push_back(node->Left);
            work.push_back(node->Right);
        }
    }
    return false;
}

// Finds the source table of a column: by its bound Source among the statement's tables, then by a
// cast of the Source, and then by name. A name lookup binds the column (Source, field number and
// correlation name) and notes the field as read. A star or an empty name gives null.
TSourceTable* TDataQuery::ColumnTable(TExpToken& column) {
    // Most columns belong to this statement and are bound to one of its tables: those are
    // found by address, without a look at the objects' types.
    TDataQuery* statement = column.OwnerQuery == static_cast<engine::expr::TExpOwner*>(this)
                                ? this
                                : dynamic_cast<TDataQuery*>(column.OwnerQuery);
    if (statement == nullptr) statement = this;
    if (column.Source != nullptr) {
        for (const auto& table : statement->SourceTables) {
            if (static_cast<engine::expr::TExpColumnSource*>(table.get()) == column.Source) {
                // A match owned by another statement ends the address search; the checks below
                // still apply.
                if (table->Owner == statement) return table.get();
                break;
            }
        }
    }
    if (auto* bound = dynamic_cast<TSourceTable*>(column.Source);
        bound != nullptr && bound->Owner == statement) {
        return bound;
    }
    if (column.Name.empty() || column.Name == "*") return nullptr;
    const TSourceColumn found =
        statement->FindSourceColumn(column.TableName.view(), column.Name.view(), false);
    if (found.Table == nullptr) return nullptr;
    column.Source = found.Table;
    column.FieldNumber = static_cast<std::uint16_t>(static_cast<std::int16_t>(found.FieldNumber));
    column.TableName = found.Table->CorrelationName;
    found.Table->NoteReadField(found.FieldNumber);
    return found.Table;
}

// True when any LEFT or RIGHT outer join of the statement's tables lists the table in its Nullable
// list.
bool TDataQuery::IsOnNullableSide(const TSourceTable& table) const {
    for (const auto& source : SourceTables) {
        for (const auto& join : source->Joins) {
            if (join->Kind != TJoinKind::LeftOuter && join->Kind != TJoinKind::RightOuter) continue;
            if (std::find(join->Nullable.begin(), join->Nullable.end(), &table) !=
                join->Nullable.end()) {
                return true;
            }
        }
    }
    return false;
}

TSourceTable* TDataQuery::FindSourceTable(std::string_view correlationName) const {
    // An empty name means the statement's first source table.
    if (correlationName.empty()) return GetFirstSourceTable();
    for (const auto& table : SourceTables) {
        if (SameName(table->CorrelationName.view(), correlationName)) return table.get();
    }
    return nullptr;
}

// With a qualifier, only open tables of that correlation name are searched. A star, or an empty
// name when allowEmpty is set, gives field 0, meaning the whole table. Without a qualifier, the
// first open table in SourceTables order that has the field wins. An empty result means not found.
TDataQuery::TSourceColumn TDataQuery::FindSourceColumn(std::string_view qualifier,
                                                       std::string_view name,
                                                       bool allowEmpty) const {
    const bool whole = name == "*" || (allowEmpty && name.empty());
    if (!qualifier.empty()) {
        for (const auto& table : SourceTables) {
            if (!SameName(table->CorrelationName.view(), qualifier) || !table->IsOpen()) continue;
            if (whole) return {table.get(), 0};
            const int number = table->GetFieldNumber(name);
            if (number != 0) return {table.get(), number};
        }
        return {};
    }
    if (whole) return {GetFirstSourceTable(), 0};
    if (name.empty()) return {};
    for (const auto& table : SourceTables) {
        if (!table->IsOpen()) continue;
        const int number = table->GetFieldNumber(name);
        if (number != 0) return {table.get(), number};
    }
    return {};
}

void TDataQuery::RenumberSourceTables() {
    // Positions count from 1 in SourceTables order; SetJoinPositions then gives joined tables
    // deeper positions.
    std::int32_t position = 1;
    for (const auto& table : SourceTables) table->Position = position++;
}

}  // namespace engine::sql
