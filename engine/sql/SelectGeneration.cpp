// SELECT execution: the plan sections of the result, the canned rows (plain, distinct, TOP,
// SELECT @@IDENTITY), the merge of UNION, INTERSECT and EXCEPT parts, live results, and the
// test of an IN sub-query for one outer row.
//
// Guarantees: every execution starts from an empty result table; rows written to a result
// keep the values they were read with (no new auto-increment values); an aborted walk keeps
// the rows stored so far; a value of a set part that cannot take its column's type stops the
// merge with an execution error.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/ResultRows.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/DataSession.h"
#include "engine/storage/Digest.h"
#include "platform/core/Assert.h"
#include "platform/core/Bcd.h"

namespace engine::sql {

using engine::expr::TExpToken;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;

namespace {

using TRow = std::vector<std::uint8_t>;
using engine::storage::TMD5Digest;

// The digest a result row holds as its RecordHash (the set operations and DISTINCT compare rows
// by it); hashed by its first bytes, which the digest already spreads.
TMD5Digest HeldDigest(const std::uint8_t* row) {
    TMD5Digest digest;
    std::memcpy(digest.data(), row + engine::storage::kRecordHashOffset, digest.size());
    return digest;
}
// Digests, each with its number (0, 1, 2 ... in the order they first came): an open-addressing
// table, one probe sequence in one array, hashed by the digest's first bytes (which MD5 already
// spreads).
class TDigestTable {
  public:
    // The digest's number, and whether it is new.
    std::pair<std::uint32_t, bool> Insert(const TMD5Digest& digest) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        std::size_t at = Home(digest);
        while (slots_[at].Number != kEmpty) {
            if (slots_[at].Digest == digest) return {slots_[at].Number, false};
            at = (at + 1) & (slots_.size() - 1);
        }
        slots_[at].Digest = digest;
        slots_[at].Number = count_;
        return {count_++, true};
    }
    // The digest's number, or none.
    std::optional<std::uint32_t> Find(const TMD5Digest& digest) const {
        if (slots_.empty()) return std::nullopt;
        for (std::size_t at = Home(digest); slots_[at].Number != kEmpty;
             at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at].Digest == digest) return slots_[at].Number;
        }
        return std::nullopt;
    }
    std::uint32_t Count() const noexcept { return count_; }
    void Clear() {
        slots_.clear();
        count_ = 0;
    }

  private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    struct TSlot {
        TMD5Digest Digest{};
        std::uint32_t Number = kEmpty;
    };
    std::size_t Home(const TMD5Digest& digest) const noexcept {
        std::uint64_t value = 0;
        std::memcpy(&value, digest.data(), sizeof value);
        return static_cast<std::size_t>(value) & (slots_.size() - 1);
    }
    void Grow() {
        std::vector<TSlot> old;
        old.swap(slots_);
        slots_.assign(std::max<std::size_t>(old.size() * 2, 1024), TSlot{});
        for (const TSlot& slot : old) {
            if (slot.Number == kEmpty) continue;
            std::size_t at = Home(slot.Digest);
            while (slots_[at].Number != kEmpty) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = slot;
        }
    }

    std::vector<TSlot> slots_;
    std::uint32_t count_ = 0;
};

bool HasBlobColumn(const engine::cursor::TTableCursor& result) {
    for (int position = 1; position <= result.GetFieldCount(); ++position) {
        if (result.GetFieldDefAt(position).DataType == TFieldDataType::Blob) return true;
    }
    return false;
}

// The first n rows of the result's primary order met so far, in memory: a heap whose greatest
// row (by key, then by arrival: of equal keys the earlier is the smaller) leaves when a smaller
// one comes. Written to the result at the end, in order.
class TTopRows {
  public:
    TTopRows(engine::cursor::TTableCursor& result, std::int32_t n)
        : result_(result),
          n_(std::max(n, 0)),
          less_{KeyOwnerOf(result), KeyLengthWithoutRecordId(result, true)} {}

    void Offer(const TRow& row) {
        if (n_ == 0) return;
        TEntry entry{KeyOf(result_, row.data(), less_.Length, scratch_), next_++, {}};
        const bool full = static_cast<std::int32_t>(heap_.size()) >= n_;
        if (full && !Before(entry, heap_.front())) return;
        if (full) {
            std::pop_heap(heap_.begin(), heap_.end(), Order());
            heap_.pop_back();
        }
        entry.Row = row;
        heap_.push_back(std::move(entry));
        std::push_heap(heap_.begin(), heap_.end(), Order());
    }

    void Write() {
        std::sort_heap(heap_.begin(), heap_.end(), Order());
        std::vector<std::uint8_t*> rows;
        rows.reserve(heap_.size());
        for (TEntry& entry : heap_) rows.push_back(entry.Row.data());
        result_.AppendRows(rows.data(), rows.size(), ResultAppend());
        heap_.clear();
    }

  private:
    struct TEntry {
        std::string Key;
        std::int64_t Arrival = 0;
        TRow Row;
    };
    bool Before(const TEntry& a, const TEntry& b) const {
        if (less_(a.Key, b.Key)) return true;
        if (less_(b.Key, a.Key)) return false;
        return a.Arrival < b.Arrival;
    }
    struct TOrder {
        const TTopRows* Rows;
        bool operator()(const TEntry& a, const TEntry& b) const { return Rows->Before(a, b); }
    };
    TOrder Order() const { return TOrder{this}; }

    engine::cursor::TTableCursor& result_;
    std::int32_t n_;
    TKeyLess less_;
    std::vector<TEntry> heap_;
    TRow scratch_;
    std::int64_t next_ = 0;
};

// Rows of a result whose order the walk does not give, gathered in memory and appended in the
// order of the result's primary index (of equal keys the earlier first), so that the index
// grows at its end instead of taking each row at a random place (whose page may have left the
// cache). The result's order is the same: equal keys stay in the order they came in, which the
// RecordIDs of the appended rows keep. A batch is written whenever the rows held pass a budget
// (rows that came in order are not sorted again). The first rows are held too: when they come
// in order, they are written and the rows that follow in order go straight in until one does
// not; when they do not, nothing has gone in yet that every later row would have to go in
// before (the index takes a key after its last one without a search). Each row is held with
// its key in blocks of a megabyte, not one allocation per row; the session lends the blocks its
// earlier statements used (fresh memory costs a page fault per page at its first touch).
// Rows that keep their source's RecordIDs go into a result whose primary index is the RecordID
// alone (ascending, as a signed integer): they are held under their RecordID and written in its
// order, the index's own order (a sound table's RecordIDs are unique).
class TSortedRows {
  public:
    // inArrivalOrder: the rows are written in the order they came (no key, no sort), so the
    // result takes them as one AppendRecord after the other would, only in one go. holdAll:
    // rows that come in order are held too, so that they go into the empty result together.
    // emptyPending: the result still holds the last execution's rows, to be emptied before
    // the rows go in (a single row may take the place of a single row); cleared then.
    TSortedRows(engine::cursor::TTableCursor& result, TRowBlocks* spare, bool byRecordId,
                bool inArrivalOrder = false, bool holdAll = false, bool* emptyPending = nullptr)
        : holdAll_(holdAll),
          emptyPending_(emptyPending),
          result_(result),
          owner_(KeyOwnerOf(result)),
          byRecordId_(byRecordId && !inArrivalOrder),
          keyLength_(inArrivalOrder ? 0
                     : byRecordId   ? sizeof(std::int32_t)
                                    : KeyLengthWithoutRecordId(result, true)),
          rowSize_(result.GetRecordSize()),
          key_(std::max<std::size_t>(result.GetBookmarkSize(), keyLength_) + 8, 0),
          spare_(spare),
          mode_(inArrivalOrder ? TMode::Holding : TMode::Trial) {
        if (spare_ != nullptr) blocks_.swap(*spare_);
    }
    ~TSortedRows() {
        if (spare_ == nullptr || !spare_->empty()) return;
        if (blocks_.size() > kKeptRowBlocks) blocks_.resize(kKeptRowBlocks);
        blocks_.swap(*spare_);
    }
    TSortedRows(const TSortedRows&) = delete;
    TSortedRows& operator=(const TSortedRows&) = delete;

    void Add(TRow& row) {
        if (keyLength_ == 0) {
            // No key: the rows keep the order they came in.
        } else if (byRecordId_) {
            std::memcpy(key_.data(), row.data() + engine::storage::kRecordIdOffset,
                        sizeof(std::int32_t));
        } else {
            std::fill(key_.begin(), key_.end(), std::uint8_t{0});
            result_.BuildKey(row.data(), key_.data());
        }
        if (mode_ == TMode::Straight) {
            if (!Before(key_.data(), lastKey_.data())) {
                lastKey_.assign(key_.begin(),
                                key_.begin() + static_cast<std::ptrdiff_t>(keyLength_));
                HoldInOrder(row);
                return;
            }
            // The rows before this one are in the result, as their appends one by one would
            // have put them there by now.
            if (!rows_.empty()) Write();
            mode_ = TMode::Holding;
        } else if (mode_ == TMode::Trial && !rows_.empty() && Before(key_.data(), rows_.back())) {
            mode_ = TMode::Holding;
        }
        std::uint8_t* held = Room(keyLength_ + rowSize_);
        if (keyLength_ > 0) std::memcpy(held, key_.data(), keyLength_);
        std::memcpy(held + keyLength_, row.data(), rowSize_);
        rows_.push_back(held);
        bytes_ += keyLength_ + rowSize_ + sizeof(std::uint8_t*);
        if (mode_ == TMode::Trial && rows_.size() >= kTrialRows && !holdAll_) {
            // In order so far: these go in, and the next rows straight after them (see
            // HoldInOrder).
            lastKey_.assign(held, held + keyLength_);
            mode_ = TMode::Straight;
        } else if (bytes_ >= kBudget) {
            Write();
        }
    }

    // Instead of Write, when nothing has been written yet: the rows (in the order they came)
    // copied one after the other into rows, in the order of the result's primary index (of
    // equal keys the earlier first; by RecordID when the key is the RecordID alone). False
    // when rows were written already (the rest then goes to the result by Write).
    bool TakeInPrimaryOrder(bool byRecordId, std::vector<std::uint8_t>& rows) {
        if (written_) return false;
        const std::size_t length =
            byRecordId ? sizeof(std::int32_t) : KeyLengthWithoutRecordId(result_, true);
        std::vector<std::uint8_t> keys(rows_.size() * length);
        TRow key(std::max<std::size_t>(result_.GetBookmarkSize(), length) + 8, 0);
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            if (byRecordId) {
                std::memcpy(key.data(), rows_[r] + engine::storage::kRecordIdOffset, length);
            } else {
                std::fill(key.begin(), key.end(), std::uint8_t{0});
                result_.BuildKey(rows_[r], key.data());
            }
            if (length > 0) std::memcpy(keys.data() + r * length, key.data(), length);
        }
        std::vector<std::size_t> order(rows_.size());
        for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
        if (length > 0) {
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                const std::uint8_t* ka = keys.data() + a * length;
                const std::uint8_t* kb = keys.data() + b * length;
                if (byRecordId) {
                    return engine::storage::LoadI32LE(ka) < engine::storage::LoadI32LE(kb);
                }
                return owner_ != nullptr ? owner_->CompareKeys(ka, kb, length) < 0
                                         : std::memcmp(ka, kb, length) < 0;
            });
        }
        rows.resize(rows_.size() * rowSize_);
        for (std::size_t r = 0; r < order.size(); ++r) {
            std::memcpy(rows.data() + r * rowSize_, rows_[order[r]], rowSize_);
        }
        rows_.clear();
        bytes_ = 0;
        block_ = 0;
        used_ = 0;
        return true;
    }

    // Instead of Write, when nothing has been written yet: the rows (without their keys) copied
    // one after the other into rows, in the order Write would append them in, which is the
    // order of the result's primary index. False when rows were written already.
    bool TakeInWriteOrder(std::vector<std::uint8_t>& rows) {
        if (written_) return false;
        const auto before = [this](const std::uint8_t* a, const std::uint8_t* b) {
            return Before(a, b);
        };
        if (keyLength_ > 0 && !std::is_sorted(rows_.begin(), rows_.end(), before)) {
            std::stable_sort(rows_.begin(), rows_.end(), before);
        }
        rows.resize(rows_.size() * rowSize_);
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            std::memcpy(rows.data() + r * rowSize_, rows_[r] + keyLength_, rowSize_);
        }
        rows_.clear();
        bytes_ = 0;
        block_ = 0;
        used_ = 0;
        return true;
    }

    // After an error in the walk: the rows that went straight in, as one append each would
    // have left them (held rows of any other mode go with the error).
    void WriteStraightRows() {
        if (mode_ == TMode::Straight && !rows_.empty()) Write();
    }

    void Write() {
        written_ = true;
        const auto before = [this](const std::uint8_t* a, const std::uint8_t* b) {
            return Before(a, b);
        };
        // Rows held in any mode but Holding came each after the one before it (Add compared
        // them as they came); rows without a key keep their order.
        const bool inOrder = mode_ != TMode::Holding || (keyLength_ == 0 && !byRecordId_);
        if (!inOrder && !std::is_sorted(rows_.begin(), rows_.end(), before)) {
            std::stable_sort(rows_.begin(), rows_.end(), before);
        }
        if (keyLength_ > 0) {
            for (std::uint8_t*& held : rows_) held += keyLength_;
        }
        bool replaced = false;
        if (emptyPending_ != nullptr && *emptyPending_) {
            *emptyPending_ = false;
            replaced = result_.ReplaceRows(rows_.data(), rows_.size(), ResultAppend());
            if (!replaced) result_.EmptyTable();
        }
        if (!replaced) result_.AppendRows(rows_.data(), rows_.size(), ResultAppend());
        rows_.clear();
        bytes_ = 0;
        block_ = 0;
        used_ = 0;
    }

  private:
    static constexpr std::size_t kBudget = std::size_t{32} << 20;
    static constexpr std::size_t kTrialRows = 64;
    enum class TMode : std::uint8_t { Trial, Straight, Holding };
    // Rows that come in order are held too (up to the budget), so that they go into the empty
    // result together.
    bool holdAll_;
    bool* emptyPending_;

    bool Before(const std::uint8_t* a, const std::uint8_t* b) const {
        if (byRecordId_) return engine::storage::LoadI32LE(a) < engine::storage::LoadI32LE(b);
        return owner_ != nullptr ? owner_->CompareKeys(a, b, keyLength_) < 0
                                 : std::memcmp(a, b, keyLength_) < 0;
    }

    // Straight mode: a row after the last one in the result's order. Such rows are held too
    // and go in together (into the still empty result in one go, the index built from their
    // keys) when a row comes out of order, at the budget, at the end, or after an error: the
    // result then holds what an append per row would have left in it.
    void HoldInOrder(const TRow& row) {
        std::uint8_t* held = Room(keyLength_ + rowSize_);
        if (keyLength_ > 0) std::memcpy(held, key_.data(), keyLength_);
        std::memcpy(held + keyLength_, row.data(), rowSize_);
        rows_.push_back(held);
        bytes_ += keyLength_ + rowSize_ + sizeof(std::uint8_t*);
        if (bytes_ >= kBudget) Write();
    }

    // size bytes (a record and its key: far below a block) of the current block, or of the
    // next one (made when there is none yet).
    std::uint8_t* Room(std::size_t size) {
        if (block_ < blocks_.size() && used_ + size > kRowBlockSize) {
            ++block_;
            used_ = 0;
        }
        if (block_ == blocks_.size()) {
            blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kRowBlockSize));
            used_ = 0;
        }
        std::uint8_t* at = blocks_[block_].get() + used_;
        used_ += size;
        return at;
    }

    engine::cursor::TTableCursor& result_;
    const engine::storage::TFilteredKeyOwner* owner_;
    // The key is the row's RecordID (its stored bytes), compared as the integer it is.
    bool byRecordId_;
    std::size_t keyLength_;
    std::size_t rowSize_;
    // Each held row: its key (keyLength_ bytes), then the row.
    std::vector<std::uint8_t*> rows_;
    TRowBlocks blocks_;
    std::size_t block_ = 0;
    std::size_t used_ = 0;
    std::size_t bytes_ = 0;
    TRow key_;
    TRowBlocks* spare_;
    TMode mode_;
    // Rows have gone to the result.
    bool written_ = false;
    // In Straight mode: the key of the last row that went in.
    TRow lastKey_;
};

// A walk that fails leaves in the result the rows that went straight in.
struct TStraightRowsGuard {
    explicit TStraightRowsGuard(std::optional<TSortedRows>& rows) : Rows(rows) {}
    TStraightRowsGuard(const TStraightRowsGuard&) = delete;
    TStraightRowsGuard& operator=(const TStraightRowsGuard&) = delete;
    ~TStraightRowsGuard() {
        if (!Rows || std::uncaught_exceptions() == 0) return;
        try {
            Rows->WriteStraightRows();
        } catch (...) {
            // The first failure is the one reported.
        }
    }
    std::optional<TSortedRows>& Rows;
};

// A secondary index of a result taken away while rows go in, and built again from them at the
// end (at the latest when this goes, so that an error on the way leaves the result with its
// indexes).
class TIndexRebuild {
  public:
    TIndexRebuild(engine::cursor::TTableCursor& result, std::string_view name) : result_(result) {
        for (int number = 1; number <= result.GetIndexCount(); ++number) {
            const engine::storage::TIndexDescriptor& index = result.GetIndexDef(number);
            if (index.Name.view() != name) continue;
            index_ = index;
            result.DeleteIndex(name);
            return;
        }
    }
    ~TIndexRebuild() {
        try {
            Build();
        } catch (const std::exception&) {
            // The error that left the walk is the one reported.
        }
    }
    TIndexRebuild(const TIndexRebuild&) = delete;
    TIndexRebuild& operator=(const TIndexRebuild&) = delete;

    void Build() {
        if (!index_) return;
        const engine::storage::TIndexDescriptor index = *index_;
        index_.reset();
        const std::uint8_t current = result_.IndexNumber();
        result_.AddSecondaryIndex(index, false);
        result_.SwitchIndex(current);
    }

  private:
    engine::cursor::TTableCursor& result_;
    std::optional<engine::storage::TIndexDescriptor> index_;
};

// The rows of a result by their digests, for merging the rows of a set part: which rows have
// a part row's digest, in the order a search by digest meets them (by RecordID), and how many
// of them INTERSECT has marked (always the first ones) or EXCEPT has deleted (always the first
// ones). Read from the result in slot order before each part that looks rows up. Rows are
// deleted by their bookmarks, in the order the merge asks for them, so the result's slots are
// given back as a search of a temporary index on the digests would give them back.
class TMergeRows {
  public:
    explicit TMergeRows(engine::cursor::TTableCursor& result)
        : result_(result), record_(result.GetRecordSize()) {}

    // The result's rows. unique: of rows with the same digest only the first in slot order
    // stays (as a unique index built over the rows keeps it); the others are deleted in slot
    // order.
    void Load(bool unique) {
        digests_.Clear();
        groups_.clear();
        rows_.clear();
        std::vector<THeld> loaded;
        std::vector<TBookmark> repeated;
        result_.SwitchIndex(engine::cursor::kNaturalOrderIndex);
        result_.SetToBegin();
        while (result_.GetNextRecord(record_.data()) == 0) {
            const auto [group, added] = digests_.Insert(HeldDigest(record_.data()));
            if (added) groups_.emplace_back();
            THeld entry;
            entry.RecordId =
                engine::storage::LoadI32LE(record_.data() + engine::storage::kRecordIdOffset);
            entry.Group = group;
            result_.GetBookmark(entry.Bookmark.data());
            if (unique && !added) {
                repeated.push_back(entry.Bookmark);
                continue;
            }
            ++groups_[group].End;
            loaded.push_back(entry);
        }
        // Each digest's rows side by side (in slot order), then by RecordID.
        std::uint32_t begin = 0;
        for (TGroup& group : groups_) {
            const std::uint32_t count = group.End;
            group.Begin = group.First = begin;
            group.End = begin;
            begin += count;
        }
        rows_.resize(loaded.size());
        for (const THeld& entry : loaded) rows_[groups_[entry.Group].End++] = entry;
        for (const TGroup& group : groups_) {
            const auto from = rows_.begin() + group.Begin;
            const auto to = rows_.begin() + group.End;
            const auto byId = [](const THeld& a, const THeld& b) {
                return a.RecordId < b.RecordId;
            };
            if (to - from > 1 && !std::is_sorted(from, to, byId)) std::stable_sort(from, to, byId);
        }
        for (const TBookmark& bookmark : repeated) Delete(bookmark);
    }

    // UNION: true when no row has the digest yet (it has one from now on).
    bool Add(const TMD5Digest& digest) {
        const auto [group, added] = digests_.Insert(digest);
        if (added) groups_.emplace_back();
        return added;
    }

    // INTERSECT: the first unmarked row with the digest is marked.
    void Mark(const TMD5Digest& digest) {
        const std::optional<std::uint32_t> group = digests_.Find(digest);
        if (!group) return;
        TGroup& rows = groups_[*group];
        if (rows.First < rows.End) ++rows.First;
    }

    // After an INTERSECT part: every row not marked goes, in slot order.
    void DeleteUnmarked() {
        std::vector<TBookmark> unmarked;
        for (const TGroup& group : groups_) {
            for (std::uint32_t i = group.First; i < group.End; ++i) {
                unmarked.push_back(rows_[i].Bookmark);
            }
        }
        result_.SwitchIndex(engine::cursor::kNaturalOrderIndex);
        std::sort(unmarked.begin(), unmarked.end(), [this](const TBookmark& a, const TBookmark& b) {
            return result_.CompareBookmarks(a.data(), b.data()) < 0;
        });
        for (const TBookmark& bookmark : unmarked) Delete(bookmark);
    }

    // EXCEPT: the first row with the digest goes.
    void DeleteFirst(const TMD5Digest& digest) {
        const std::optional<std::uint32_t> group = digests_.Find(digest);
        if (!group) return;
        TGroup& rows = groups_[*group];
        if (rows.First == rows.End) return;
        Delete(rows_[rows.First++].Bookmark);
    }

  private:
    // A natural-order bookmark: the record's slot.
    using TBookmark = std::array<std::uint8_t, 4>;
    struct THeld {
        std::int32_t RecordId = 0;
        std::uint32_t Group = 0;
        TBookmark Bookmark{};
    };
    // The rows of one digest: rows_[Begin, End); those before First are marked (INTERSECT) or
    // deleted (EXCEPT).
    struct TGroup {
        std::uint32_t Begin = 0;
        std::uint32_t First = 0;
        std::uint32_t End = 0;
    };

    void Delete(const TBookmark& bookmark) {
        if (result_.IndexNumber() != engine::cursor::kNaturalOrderIndex) {
            result_.SwitchIndex(engine::cursor::kNaturalOrderIndex);
        }
        if (!result_.SetToBookmark(bookmark.data()) || result_.GetCurRecord(record_.data()) != 0) {
            return;
        }
        result_.DeleteRecord(record_.data(), false);
    }

    engine::cursor::TTableCursor& result_;
    TRow record_;
    TDigestTable digests_;
    std::vector<TGroup> groups_;
    std::vector<THeld> rows_;
};

}  // namespace

// ---- Execution ----

engine::cursor::TTableCursor* TDataQuery::ExecuteSelect() {
    if (Identity) {
        ExecuteIdentity();
        return ResultCursor;
    }
    // Given back at the end, or quietly when an error leaves the execution.
    struct TReadHold {
        TDataQuery& Query;
        ~TReadHold() { Query.ReleaseSourceReadLock(true); }
    } hold{*this};
    HoldSourceReadLock();
    ResetForExecution();
    SubQueryValuesRead = false;
    subQueryFilter_ = nullptr;
    if (Live) {
        WriteGenerationPlan();
        if (WherePresent) {
            WriteWhereHeader();
            DistributeWhere(false);
        }
        ReleaseSourceReadLock(false);
        ResultCursor->SetToBegin();
        RowsAffected = ResultCursor->GetRecordCount();
        Executed = true;
        return ResultCursor;
    }
    WriteGenerationPlan();
    // The source tables' cursors read only the fields the statement reads.
    for (const auto& table : SourceTables) table->LimitRecordReads();
    engine::cursor::TTableCursor& result = *ResultCursor;
    // Filters a dataset put on the result go; emptying recomputes the view anyway.
    if (result.GetFilterCount() > 0) result.DropFilter(nullptr);
    // A plain walk's result of a row or a few is emptied only when its new rows go in: as many
    // rows then take the places of those there. Emptied at the end when no row came, or after
    // an error.
    struct TPendingEmpty {
        TDataQuery& Query;
        ~TPendingEmpty() {
            if (!Query.ResultEmptyPending) return;
            Query.ResultEmptyPending = false;
            try {
                Query.ResultCursor->EmptyTable();
            } catch (const std::exception&) {
                // The error that left the execution is the one reported.
            }
        }
    } pendingEmpty{*this};
    const std::int32_t heldRows = ResultTableFresh ? 0 : result.GetRecordCount();
    ResultEmptyPending =
        heldRows >= 1 &&
        static_cast<std::size_t>(heldRows) <= engine::cursor::TTableCursor::kMaxReplacedRows &&
        Role == TQueryRole::Top && !SingleGroupedRow && !Grouped && !Distinct && Top < 0 &&
        SetParts.empty() && SetOperation == TSetOperation::None;
    if (!ResultTableFresh && !ResultEmptyPending) result.EmptyTable();
    ResultTableFresh = false;
    // From here on the rows there are emptied or taken over by this execution's.
    ResultRowsForeign = false;
    // Parts that are all UNION ALL look no row up by its digest.
    const bool partsLookUp = std::any_of(SetParts.begin(), SetParts.end(), [](const auto& part) {
        return part->SetOperation != TSetOperation::UnionAll;
    });
    RowDigestsStored = Distinct || partsLookUp || !TargetName.empty();
    result.Modes().RecordHashesLeftOut = !RowDigestsStored;
    // An IN sub-query's rows are only looked up in: without TOP or set parts they go in by the
    // primary index's order at once, as a top statement's rows do (its order is the one they
    // are read in afterwards anyway).
    const bool natural = (Role == TQueryRole::SubQuery && (Top >= 0 || !SetParts.empty())) ||
                         SetOperation != TSetOperation::None;
    if (SingleGroupedRow) {
        result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    } else if (Grouped) {
        result.SetIndexName("GroupBy");
    } else if (Distinct) {
        result.SetIndexName("Distinct");
    } else {
        result.SwitchIndex(natural ? engine::cursor::kNaturalOrderIndex
                                   : engine::cursor::kPrimaryIndexNumber);
    }
    PrepareRowGeneration();
    if (SingleGroupedRow) {
        ExecuteOneGroupedRow();
    } else if (Grouped) {
        ExecuteGrouped();
    } else {
        ExecuteRows();
    }
    if (ResultEmptyPending) {
        ResultEmptyPending = false;
        result.EmptyTable();
    }
    MergeSetOperations();
    ReleaseSourceReadLock(false);
    result.ResyncToBegin();
    RowsAffected = PartRowsHeld
                       ? static_cast<std::int32_t>(PartRows.size() / result.GetRecordSize())
                       : result.GetRecordCount();
    Executed = true;
    return ResultCursor;
}

void TDataQuery::WriteGenerationPlan() {
    if (!PlanRequested()) return;
    WritePlanLine("Result Set Generation");
    WritePlanLine(std::string(21, '-'));
    WritePlanLine({});
    const auto orderLine = [&](engine::cursor::TTableCursor& cursor, std::uint8_t index,
                               const TSourceTable& table) {
        if (index == engine::cursor::kNaturalOrderIndex) {
            WritePlanLine("Result set will be in physical record order for the table " +
                          table.TableName.str());
        } else if (index == engine::cursor::kPrimaryIndexNumber) {
            WritePlanLine("Result set will be ordered by the primary index for the table " +
                          table.TableName.str());
        } else {
            WritePlanLine("Result set will be ordered by the secondary index " +
                          std::string(cursor.GetIndexDef(index).Name.view()) + " for the table " +
                          table.TableName.str());
        }
        WritePlanLine({});
    };
    TSourceTable* first = GetFirstSourceTable();
    if (Live) {
        WritePlanLine("Result set will be live");
        WritePlanLine({});
        WritePlanLine("Result set will consist of one or more rows");
        WritePlanLine({});
        if (first != nullptr) orderLine(*ResultCursor, ResultCursor->IndexNumber(), *first);
        return;
    }
    WritePlanLine("Result set will be canned");
    WritePlanLine({});
    if (!WriteGroupingPlan()) {
        if (Distinct) {
            WritePlanLine("Result set will consist of one or more distinct rows");
            WritePlanLine({});
            WritePlanLine(
                "Duplicate result set rows will be removed using a temporary index on all of the "
                "result set columns");
        } else {
            WritePlanLine("Result set will consist of one or more rows");
        }
        WritePlanLine({});
    }
    if (OrderByPresent && OrderByIndex && first != nullptr) {
        orderLine(*first->Cursor, OrderByIndexNumber, *first);
    } else if (OrderByPresent) {
        WritePlanLine(OrderByNoCase
                          ? "Result set will be ordered by the following column(s) using a "
                            "case-insensitive temporary index:"
                          : "Result set will be ordered by the following column(s) using a "
                            "case-sensitive temporary index:");
        WritePlanLine({});
        const engine::storage::TIndexDescriptor& primary = ResultCursor->GetIndexDef(0);
        for (std::uint8_t i = 0; i < primary.FieldCount; ++i) {
            const std::int16_t number = primary.FieldNumbers[i];
            if (number <= 0) continue;
            WritePlanLine(std::string(ResultCursor->GetFieldDef(number).Name.view()) +
                          (primary.FieldDescending[i] != 0 ? " DESC" : " ASC"));
        }
        WritePlanLine({});
    } else if (Grouped && !SingleGroupedRow) {
        WritePlanLine("Result set will be ordered by the temporary index created for the grouping");
        WritePlanLine({});
    }
    if (!SetParts.empty()) {
        WritePlanLine(
            "Result set will be merged with another result set by the UNION, INTERSECT, or "
            "EXCEPT operations, and any distinct merging will use a temporary index");
        WritePlanLine({});
    }
}

void TDataQuery::InsertTopRow(std::uint8_t* row) {
    engine::cursor::TTableCursor& result = *ResultCursor;
    const std::uint8_t previous = result.IndexNumber();
    result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    if (result.GetRecordCount() < Top) {
        result.AppendRecord(row, ResultAppend());
    } else if (Top > 0) {
        const int keyFields = static_cast<int>(std::min<std::size_t>(OrderByItems.size(), 127));
        result.SeekRecordKeyNearest(row, keyFields);
        const std::int32_t place = result.GetRecNo();
        if (place > 0 && place <= Top) {
            result.AppendRecord(row, ResultAppend());
            TRow last(result.GetRecordSize());
            result.SetToEnd();
            if (result.GetPriorRecord(last.data()) == 0) result.DeleteRecord(last.data(), false);
        }
    }
    result.SwitchIndex(previous);
}

namespace {

// The notes of shared column reads, cleared when one walk of ExecuteRows ends.
struct TSharedReadsGuard {
    std::vector<TDataQuery::TSharedColumnRead>& Reads;
    TDataQuery::TTextEquality& Equality;
    std::vector<TDataQuery::TStraightColumn>& Straight;
    ~TSharedReadsGuard() {
        Reads.clear();
        Equality.Table = nullptr;
        Straight.clear();
    }
};

// Puts the driver in the order the walk of ExecuteRows reads it; true when the rows may come in
// any order (the driver then goes in record order).
bool PrepareRowOrder(TDataQuery& query, TSourceTable* driver) {
    // The rows take their place in the result by its own primary index (the table's key, then
    // its own RecordIDs), so one table whose filters come from indexes alone is read in the
    // order its records lie in (no key list to build and search): unless the walk itself
    // decides which rows are kept (TOP, a row limit, DISTINCT, set operations) or an index
    // gives the order. An IN sub-query's rows are only looked up in: its walk goes in record
    // order whatever its filters (no index step per record).
    const bool anyOrder =
        query.SourceTables.size() == 1 && !query.OrderByIndex && query.Top < 0 &&
        query.MaxRowCount < 0 && !query.Distinct && query.SetParts.empty() &&
        query.SetOperation == TSetOperation::None &&
        (query.Role == TQueryRole::SubQuery ||
         (!query.WhereFilterReadsRecords && query.WhereFilterInstalled));
    // A statement that keeps its WHERE stays in record order between executions (switching
    // computes the filters' view again); TOP, a row limit or an index order walk the index.
    if (!anyOrder) query.RestoreRecordOrder();
    if (query.OrderByIndex && driver != nullptr) {
        // A key range serves no statement whose order an index gives (it would be lost here).
        VELANTRISK_ASSERT(!driver->KeyRangeApplied, "an index order over a key range");
        driver->Cursor->SwitchIndex(query.OrderByIndexNumber);
    }
    // A key range keeps its own order (the rows it keeps out stay out).
    if (anyOrder && driver != nullptr) driver->ApplyRecordOrder();
    return anyOrder;
}

}  // namespace

void TDataQuery::ExecuteRows() {
    engine::cursor::TTableCursor& result = *ResultCursor;
    TSourceTable* driver = GetFirstSourceTable();
    const bool anyOrder = PrepareRowOrder(*this, driver);
    result.Modes().KeepRecordIds = ResultKeyIsRecordId && SourceTables.size() == 1;
    const bool appendOnly = Top < 0 || !SetParts.empty() || OrderByIndex;
    const std::int32_t total = driver != nullptr ? driver->Cursor->GetRecordCount() : 0;
    const int step = std::max(GetProgressPercentStep(), 1);
    std::int32_t k = 1;
    std::int16_t reported = 0;
    std::int32_t lastRecord = -1;
    std::int32_t counter = 0;
    bool aborted = false;
    TRow row(result.GetRecordSize());
    // DISTINCT: the digests of the rows kept so far, in memory, instead of a search of the
    // result's "Distinct" index for each candidate row. A row whose digest is there is dropped,
    // so the first of equal rows is the one kept, as the index search keeps it; the rows kept
    // then go in as any other rows do (by the primary index).
    std::optional<TDigestTable> distinctRows;
    // The "Distinct" index of a statement's own temporary result is built once from the rows
    // when they are all in, not key by key as each goes in (an error on the way builds it too).
    std::optional<TIndexRebuild> distinctIndex;
    if (Distinct) {
        distinctRows.emplace();
        result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
        if (result.Modes().TemporaryFiles && result.Modes().PrivateResult) {
            distinctIndex.emplace(result, "Distinct");
        }
    }
    // TOP n of an order the walk does not give: the first n rows gathered in memory instead of
    // a search of the result table for each candidate row (not for rows keeping their RecordIDs
    // or holding BLOBs). With DISTINCT only rows not met before are offered: a row that did not
    // make the first n then cannot make it later either (the n rows held only get better).
    std::optional<TTopRows> top;
    if (!appendOnly && !result.Modes().KeepRecordIds &&
        result.IndexNumber() == engine::cursor::kPrimaryIndexNumber && !HasBlobColumn(result)) {
        top.emplace(result, Top);
    }
    // Every row of an order no index serves: appended in the result's order (the same rows and
    // order; not for set parts or BLOBs). Rows keeping their RecordIDs are ordered by them, the
    // result's whole key (a result keeps them only when its primary index is the RecordID alone:
    // ResultKeyIsRecordId).
    // The rows of a statement with set parts, or of a part, are merged by the order of their
    // slots: they are held in the order they come and written in one go, each taking the slot
    // and RecordID an append of its own would give it.
    std::optional<TSortedRows> sorted;
    const TStraightRowsGuard straightRowsGuard{sorted};
    const bool mergedRows = !SetParts.empty() || SetOperation != TSetOperation::None;
    PartRows.clear();
    PartRowsHeld = false;
    // So are the rows of an INSERT's SELECT, which the insert reads once in that order.
    const bool partRowsInMemory =
        (SetOperation != TSetOperation::None && Role != TQueryRole::SubQuery) ||
        (Role == TQueryRole::InsertSelect && SetParts.empty() && !Distinct);
    if (appendOnly && !OrderByIndex && Top < 0 && !HasBlobColumn(result)) {
        if (!mergedRows && result.IndexNumber() == engine::cursor::kPrimaryIndexNumber) {
            // The rows of an IN sub-query or of an INSERT's SELECT are read back whole at
            // once: they go in together even when they come in order.
            sorted.emplace(result, SessionRowBlocks(GetSession()),
                           result.Modes().KeepRecordIds && result.IsDefaultPrimaryIndex(), false,
                           Role != TQueryRole::Top, &ResultEmptyPending);
        } else if (mergedRows) {
            result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
            sorted.emplace(result, SessionRowBlocks(GetSession()), false, true);
        }
    }
    // Rows that go in any other way find the result empty.
    if (ResultEmptyPending && !sorted) {
        ResultEmptyPending = false;
        result.EmptyTable();
    }
    // The notes of shared column reads hold nodes of this walk's trees: never kept past it.
    const TSharedReadsGuard sharedReadsGuard{sharedColumnReads_, textEquality_, straightColumns_};
    SetUpSharedColumnReads();
    SetUpTextEquality();
    SetUpStraightColumns();
    for (bool found = DriverFirst(); found; found = DriverNext()) {
        const std::int32_t physical = driver->Cursor->GetPhysicalRecNo();
        if (physical != lastRecord) {
            lastRecord = physical;
            const auto percent = static_cast<std::int16_t>(
                total > 0 ? std::min<std::int64_t>(std::int64_t{k} * 100 / total, 100) : 100);
            if (percent >= reported + step) {
                DoAbortProgress(percent, aborted);
                reported = percent;
                if (aborted) break;
            }
            ++k;
        }
        if (!TestScanExpression() || !TestRowCondition()) continue;
        BuildResultRow(row.data(), true);
        if (RowLimitReached(counter)) break;
        if (distinctRows) {
            ++counter;
            if (!distinctRows->Insert(HeldDigest(row.data())).second) {
                result.FreeAllBlobs(true);
                continue;
            }
        }
        if (sorted) {
            sorted->Add(row);
        } else if (appendOnly) {
            result.AppendRecord(row.data(), ResultAppend());
        } else if (top) {
            top->Offer(row);
        } else {
            InsertTopRow(row.data());
        }
        if (!Distinct) ++counter;
        result.FreeAllBlobs(true);
    }
    if (top) top->Write();
    // A part's rows go to the merge from memory when they all stayed there (its result table
    // stays empty: nothing else reads it).
    if (sorted && partRowsInMemory &&
        (Role == TQueryRole::InsertSelect
             ? sorted->TakeInWriteOrder(PartRows)
             : sorted->TakeInPrimaryOrder(
                   result.Modes().KeepRecordIds && result.IsDefaultPrimaryIndex(), PartRows))) {
        PartRowsHeld = true;
    } else if (sorted) {
        sorted->Write();
    }
    result.Modes().KeepRecordIds = false;
    // DISTINCT with an order an index gives appends every distinct row: the first n stay.
    if (!aborted && Top >= 0 && SetParts.empty() && result.GetRecordCount() > Top) TrimToTop(Top);
    if (distinctIndex) distinctIndex->Build();
    if (OrderByIndex && driver != nullptr) {
        driver->Cursor->SwitchIndex(engine::cursor::kNaturalOrderIndex);
    } else if (anyOrder && !WhereKept()) {
        DropSubQueryKeyFilter();
        RestoreRecordOrder();
    }
    if (!aborted && reported != 100) DoProgress(100);
}

void TDataQuery::ExecuteIdentity() {
    if (PlanRequested()) {
        WritePlanLine("Result Set Generation");
        WritePlanLine(std::string(21, '-'));
        WritePlanLine({});
        WritePlanLine("Result set will be canned");
        WritePlanLine({});
    }
    engine::cursor::TTableCursor& result = *ResultCursor;
    result.EmptyTable();
    ResultRowsForeign = false;
    TRow row(result.GetRecordSize());
    result.InitRecord(row.data());
    engine::storage::TDataSession* session = GetSession();
    const std::int32_t value = session != nullptr ? session->LastAutoIncValue() : 0;
    result.SetFieldValue(1, row.data(), reinterpret_cast<const std::uint8_t*>(&value));
    result.AppendRecord(row.data(), ResultAppend());
    result.SetToBegin();
    RowsAffected = result.GetRecordCount();
    Executed = true;
}

void TDataQuery::MergeSetOperations() {
    if (SetParts.empty()) return;
    engine::cursor::TTableCursor& result = *ResultCursor;
    const std::int32_t columns = VisibleColumnCount();
    TRow row(result.GetRecordSize());
    TExpToken value;
    TExpToken scratch;
    TMergeRows held(result);
    // After a UNION part the digests held are the result's, each once (its rows were made unique
    // and every row it added was added to them): the next UNION part needs no new load, so that a
    // UNION of many parts does not read the growing result once per part.
    bool heldAfterUnion = false;
    for (std::size_t p = 0; p < SetParts.size(); ++p) {
        TDataQuery& part = *SetParts[p];
        const TSetOperation operation = part.SetOperation;
        // UNION ALL only appends; the others find the result's rows by their digests.
        if (operation != TSetOperation::UnionAll &&
            !(operation == TSetOperation::Union && heldAfterUnion)) {
            held.Load(operation == TSetOperation::Union || operation == TSetOperation::Intersect ||
                      operation == TSetOperation::Except);
        }
        heldAfterUnion = operation == TSetOperation::Union;
        engine::cursor::TTableCursor& source = *part.ResultCursor;
        TRow sourceRow(source.GetRecordSize());
        source.SetToBegin();
        // The part's rows: those it kept in memory, or its result table's.
        std::size_t heldAt = 0;
        const auto nextRow = [&] {
            if (!part.PartRowsHeld) return source.GetNextRecord(sourceRow.data()) == 0;
            if (heldAt + sourceRow.size() > part.PartRows.size()) return false;
            std::memcpy(sourceRow.data(), part.PartRows.data() + heldAt, sourceRow.size());
            heldAt += sourceRow.size();
            return true;
        };
        while (nextRow()) {
            std::memset(row.data(), 0, row.size());
            for (int position = 1; position <= columns; ++position) {
                const TFieldDescriptor& from = source.GetFieldDefAt(position);
                const TFieldDescriptor& to = result.GetFieldDefAt(position);
                if (source.GetFieldValue(position, sourceRow.data(), nullptr)) {
                    result.SetFieldValue(position, row.data(), nullptr);
                    continue;
                }
                if (from.DataType == TFieldDataType::Blob || to.DataType == TFieldDataType::Blob) {
                    if (from.DataType != to.DataType) {
                        RaiseExecutionError(
                            "Internal error: type mismatch between columns in UNION, INTERSECT, "
                            "or EXCEPT operation");
                    }
                    std::uint32_t size = 0;
                    source.OpenBlob(position, sourceRow.data(), size, true, false,
                                    engine::storage::TBlobOpenMode::Read);
                    std::vector<std::uint8_t> bytes(size);
                    if (size > 0)
                        source.GetBlob(position, sourceRow.data(), false, size, bytes.data(), 0);
                    source.FreeBlob(position, sourceRow.data(), false);
                    std::uint32_t open = 0;
                    result.OpenBlob(position, row.data(), open, true, false,
                                    engine::storage::TBlobOpenMode::ReadWrite);
                    if (size > 0)
                        result.PutBlob(position, row.data(), false, size, bytes.data(), 0);
                    continue;
                }
                // The value as a node of the part's column type, then converted.
                ReadFieldNode(source, position, sourceRow.data(), value);
                if (from.DataType != to.DataType) {
                    ConvertForAssignment(to, value, scratch);
                    if (scratch.IsNull) {
                        RaiseExecutionError(
                            "Internal error: type mismatch between columns in UNION, INTERSECT, "
                            "or EXCEPT operation");
                    }
                    result.SetFieldValue(position, row.data(), scratch.Value());
                } else {
                    result.SetFieldValue(position, row.data(), value.Value());
                }
            }
            if (RowDigestsStored) StoreRowDigest(result, row.data());
            const TMD5Digest digest = HeldDigest(row.data());
            switch (operation) {
                case TSetOperation::Union:
                    if (held.Add(digest)) result.AppendRecord(row.data(), ResultAppend());
                    break;
                case TSetOperation::UnionAll:
                    result.AppendRecord(row.data(), ResultAppend());
                    break;
                case TSetOperation::Intersect:
                case TSetOperation::IntersectAll:
                    held.Mark(digest);
                    break;
                case TSetOperation::Except:
                case TSetOperation::ExceptAll:
                    held.DeleteFirst(digest);
                    break;
                case TSetOperation::None:
                    break;
            }
            result.FreeAllBlobs(true);
        }
        part.PartRows = {};
        part.PartRowsHeld = false;
        // Rows no row of the part met go.
        if (operation == TSetOperation::Intersect || operation == TSetOperation::IntersectAll) {
            held.DeleteUnmarked();
        }
        result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
    }
    if (Top >= 0) TrimToTop(Top);
}

}  // namespace engine::sql
