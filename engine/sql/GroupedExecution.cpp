// Grouped SELECT execution and the aggregates: SUM, RUNSUM, MIN, MAX, AVG, STDDEV and COUNT per
// group (GROUP BY) or over all qualifying rows (one grouped row), COUNT(*), MIN and MAX read from
// the table's count or an index where one serves, expressions over aggregates, HAVING and TOP
// after grouping.
//
// The groups are gathered in memory while the candidate rows are walked: each row's GROUP BY
// values are written into a scratch row and turned into the result's "GroupBy" key, so two rows
// fall into one group exactly when that index holds their keys as equal (its collation
// included). A group keeps its first row's columns and one running state per aggregate; the
// finished rows are written to the result table when the walk is over (a statement with BLOB
// columns writes each group's row as the group starts, so that no BLOB stays open, and rewrites
// it at the end).
//
// Guarantees: sums of integers, dates and times are kept in 64 bits while they are gathered
// (SUM stores them in its result type, which may wrap); STDDEV never takes the root of a
// negative number (rounding can make the radicand slightly negative: the result is then 0);
// a NULL argument counts nowhere (COUNT gives 0 for a group that has none, the other aggregates
// NULL); an aborted walk stores nothing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/expr/ExpTree.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "engine/sql/ResultRows.h"
#include "engine/sql/SourceTable.h"
#include "engine/storage/Conversions.h"
#include "engine/storage/FieldKeys.h"
#include "engine/storage/Locales.h"
#include "platform/core/Assert.h"
#include "platform/core/Bcd.h"

namespace engine::sql {

using engine::expr::TExpToken;
using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;

namespace {

using TRow = std::vector<std::uint8_t>;

// How an aggregate holds the values of a type.
enum class TValueClass : std::uint8_t { Integer, Float, Currency, Text, Other };

TValueClass ClassOf(TFieldDataType type) {
    switch (type) {
        case TFieldDataType::SmallInt:
        case TFieldDataType::Integer:
        case TFieldDataType::Word:
        case TFieldDataType::LargeInt:
        case TFieldDataType::Date:
        case TFieldDataType::Time:
            return TValueClass::Integer;
        case TFieldDataType::Float:
        case TFieldDataType::Timestamp:
            return TValueClass::Float;
        case TFieldDataType::Bcd:
            return TValueClass::Currency;
        case TFieldDataType::String:
            return TValueClass::Text;
        default:
            return TValueClass::Other;
    }
}

std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// A BCD value in ten-thousandths (0 for a malformed one).
std::int64_t CurrencyUnitsOf(const TExpToken& value) {
    platform::TBcd bcd;
    std::memcpy(&bcd, value.Value(), sizeof bcd);
    platform::Currency currency;
    return platform::BCDToCurr(bcd, currency) ? currency.Raw() : 0;
}

// Division of ten-thousandths, rounded to the nearest unit, ties to the even one.
std::int64_t DivideRoundingToEven(std::int64_t sum, std::int64_t n) {
    std::int64_t quotient = sum / n;
    const std::int64_t remainder = sum % n;
    const std::uint64_t twice = 2 * static_cast<std::uint64_t>(remainder < 0 ? -remainder : remainder);
    const auto divisor = static_cast<std::uint64_t>(n);
    const bool up = twice > divisor || (twice == divisor && (quotient % 2) != 0);
    if (up) quotient += (sum < 0) ? -1 : 1;
    return quotient;
}

// One aggregate of one group while the rows are gathered.
struct TAggregateState {
    bool Present = false;
    std::int64_t Integer = 0;  // integer sums and extremes; BCD in ten-thousandths
    double Float = 0;          // float sums and extremes; STDDEV: the sum of squares
    double Sum = 0;            // STDDEV: the sum of the values
    std::int64_t Count = 0;    // COUNT; AVG and STDDEV: the values gathered
    std::string Bytes;         // MIN and MAX of texts (the characters) and of other types
};

// The value of a present state as the bytes of a field of the type.
void StateBytes(const TAggregateState& state, TValueClass valueClass, const TFieldDescriptor& field,
                TRow& bytes) {
    bytes.assign(std::max<std::size_t>(field.PhysicalSize + 1u, 16), 0);
    const auto put = [&](const auto& value) { std::memcpy(bytes.data(), &value, sizeof value); };
    switch (field.DataType) {
        case TFieldDataType::SmallInt:
            put(static_cast<std::int16_t>(state.Integer));
            return;
        case TFieldDataType::Word:
            put(static_cast<std::uint16_t>(state.Integer));
            return;
        case TFieldDataType::Integer:
        case TFieldDataType::Date:
        case TFieldDataType::Time:
            put(static_cast<std::int32_t>(static_cast<std::uint32_t>(state.Integer)));
            return;
        case TFieldDataType::LargeInt:
            put(state.Integer);
            return;
        case TFieldDataType::Float:
        case TFieldDataType::Timestamp:
            put(valueClass == TValueClass::Integer ? static_cast<double>(state.Integer)
                                                   : state.Float);
            return;
        case TFieldDataType::Bcd: {
            platform::TBcd bcd;
            engine::storage::CurrencyToBcd(field.Decimals,
                                           platform::Currency::FromRaw(state.Integer), bcd);
            put(bcd);
            return;
        }
        default:
            std::memcpy(bytes.data(), state.Bytes.data(),
                        std::min(state.Bytes.size(), bytes.size() - 1));
            return;
    }
}

// The aggregate columns of a statement, each with the place of its state in a group.
struct TAggregateColumn {
    TResultField* Column = nullptr;
    TExpToken* Argument = nullptr;  // nullptr for COUNT(*)
    TValueClass Class = TValueClass::Other;
};

std::vector<TAggregateColumn> AggregateColumnsOf(const TDataQuery& statement) {
    std::vector<TAggregateColumn> columns;
    for (const auto& column : statement.ResultColumns) {
        if (column->AggregateKind == TAggregateKind::None) continue;
        TAggregateColumn aggregate;
        aggregate.Column = column.get();
        if (!column->CountOfStar) aggregate.Argument = column->Expression->GetArgument(0);
        aggregate.Class = ClassOf(column->SourceType);
        columns.push_back(aggregate);
    }
    return columns;
}

// One group: its first row and the states of its aggregates.
struct TGroup {
    TRow Row;
    std::vector<TAggregateState> States;
};

// Merges the current candidate row into the states of a group.
void Accumulate(TDataQuery& statement, const std::vector<TAggregateColumn>& aggregates,
                std::vector<TAggregateState>& states) {
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
        const TAggregateColumn& aggregate = aggregates[i];
        TAggregateState& state = states[i];
        if (aggregate.Argument == nullptr) {
            ++state.Count;
            state.Present = true;
            continue;
        }
        engine::expr::EvaluateExpression(aggregate.Argument, nullptr, &statement,
                                         statement.Locale);
        const TExpToken& value = *aggregate.Argument;
        if (value.IsNull) continue;
        const TValueClass valueClass = ClassOf(value.DataType);
        switch (aggregate.Column->AggregateKind) {
            case TAggregateKind::Count:
                ++state.Count;
                state.Present = true;
                break;
            case TAggregateKind::Sum:
            case TAggregateKind::RunSum:
            case TAggregateKind::Avg:
                if (valueClass == TValueClass::Integer) {
                    state.Integer = WrappingAdd(state.Integer, IntegerOf(value));
                } else if (valueClass == TValueClass::Float) {
                    state.Float += value.ReadValue<double>();
                } else if (valueClass == TValueClass::Currency) {
                    state.Integer = WrappingAdd(state.Integer, CurrencyUnitsOf(value));
                } else {
                    break;
                }
                state.Present = true;
                ++state.Count;
                break;
            case TAggregateKind::StdDev: {
                const auto x = static_cast<double>(engine::expr::ReadFloatValue(value));
                state.Sum += x;
                state.Float += x * x;
                ++state.Count;
                state.Present = true;
                break;
            }
            case TAggregateKind::Min:
            case TAggregateKind::Max: {
                const bool wantLess = aggregate.Column->AggregateKind == TAggregateKind::Min;
                int order = 0;  // the new value against the group's
                if (state.Present) {
                    switch (valueClass) {
                        case TValueClass::Integer: {
                            const std::int64_t v = IntegerOf(value);
                            order = v < state.Integer ? -1 : (v > state.Integer ? 1 : 0);
                            break;
                        }
                        case TValueClass::Float: {
                            const double v = value.ReadValue<double>();
                            order = v < state.Float ? -1 : (v > state.Float ? 1 : 0);
                            break;
                        }
                        case TValueClass::Currency: {
                            const std::int64_t v = CurrencyUnitsOf(value);
                            order = v < state.Integer ? -1 : (v > state.Integer ? 1 : 0);
                            break;
                        }
                        case TValueClass::Text:
                            order = engine::storage::LocaleCompareText(
                                statement.Locale, value.StringValue(), state.Bytes, false);
                            break;
                        case TValueClass::Other:
                            break;
                    }
                    if (order == 0 || (order < 0) != wantLess) break;
                }
                state.Present = true;
                switch (valueClass) {
                    case TValueClass::Integer:
                        state.Integer = IntegerOf(value);
                        break;
                    case TValueClass::Float:
                        state.Float = value.ReadValue<double>();
                        break;
                    case TValueClass::Currency:
                        state.Integer = CurrencyUnitsOf(value);
                        break;
                    case TValueClass::Text:
                        state.Bytes.assign(value.StringValue());
                        break;
                    case TValueClass::Other:
                        state.Bytes.assign(reinterpret_cast<const char*>(value.Value()),
                                           static_cast<std::size_t>(std::max(value.Size, 0)));
                        break;
                }
                break;
            }
            case TAggregateKind::None:
                break;
        }
    }
}

// Writes the final value of every aggregate of a group into its row: AVG and STDDEV finished,
// their hidden columns filled, COUNT 0 where no value counted, NULL where no value was present.
void WriteAggregates(engine::cursor::TTableCursor& result,
                     const std::vector<TAggregateColumn>& aggregates,
                     const std::vector<TAggregateState>& states, std::uint8_t* row) {
    TRow bytes;
    const auto store = [&](int position, const auto& value) {
        result.SetFieldValue(position, row, reinterpret_cast<const std::uint8_t*>(&value));
    };
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
        const TResultField& column = *aggregates[i].Column;
        const TAggregateState& state = states[i];
        const int position = column.ResultColumnNumber;
        const TFieldDescriptor& field = result.GetFieldDefAt(position);
        if (column.AggregateKind == TAggregateKind::Count) {
            store(position, static_cast<std::int32_t>(state.Count));
            continue;
        }
        if (column.AuxCountColumn > 0) result.SetFieldValue(column.AuxCountColumn, row, nullptr);
        if (column.AuxSumColumn > 0) result.SetFieldValue(column.AuxSumColumn, row, nullptr);
        if (!state.Present) {
            result.SetFieldValue(position, row, nullptr);
            continue;
        }
        TAggregateState final = state;
        TValueClass valueClass = aggregates[i].Class;
        const std::int64_t n = state.Count;
        if (column.AggregateKind == TAggregateKind::Avg) {
            switch (ClassOf(field.DataType)) {
                case TValueClass::Integer:
                    final.Integer = n == 0 ? 0 : state.Integer / n;
                    break;
                case TValueClass::Float:
                    final.Float = n == 0 ? 0
                                  : valueClass == TValueClass::Integer
                                      ? static_cast<double>(state.Integer) / static_cast<double>(n)
                                      : state.Float / static_cast<double>(n);
                    valueClass = TValueClass::Float;
                    break;
                case TValueClass::Currency:
                    final.Integer = n == 0 ? 0 : DivideRoundingToEven(state.Integer, n);
                    break;
                default:
                    break;
            }
            if (column.AuxCountColumn > 0) store(column.AuxCountColumn, static_cast<std::int32_t>(n));
        } else if (column.AggregateKind == TAggregateKind::StdDev) {
            double deviation = 0;
            if (n > 1) {
                const double count = static_cast<double>(n);
                const double radicand =
                    (state.Float - state.Sum * state.Sum / count) / (count - 1);
                deviation = radicand > 0 ? std::sqrt(radicand) : 0;
            }
            final.Float = deviation;
            valueClass = TValueClass::Float;
            if (column.AuxCountColumn > 0) store(column.AuxCountColumn, static_cast<std::int32_t>(n));
            if (column.AuxSumColumn > 0) store(column.AuxSumColumn, state.Sum);
        }
        StateBytes(final, valueClass, field, bytes);
        result.SetFieldValue(position, row, bytes.data());
    }
}

// The common walk over the candidate rows with progress reports and the abort flag: onRow for
// every row that passes the scan expression and the row condition, until it answers false.
// False when the walk was aborted.
template <class TOnRow>
bool WalkQualifyingRows(TDataQuery& statement, const TOnRow& onRow) {
    TSourceTable* driver = statement.GetFirstSourceTable();
    const std::int32_t total = driver != nullptr ? driver->Cursor->GetRecordCount() : 0;
    const int step = std::max(statement.GetProgressPercentStep(), 1);
    std::int32_t k = 1;
    std::int16_t reported = 0;
    std::int32_t lastRecord = -1;
    bool aborted = false;
    for (bool found = statement.DriverFirst(); found; found = statement.DriverNext()) {
        const std::int32_t physical = driver->Cursor->GetPhysicalRecNo();
        if (physical != lastRecord) {
            lastRecord = physical;
            const auto percent = static_cast<std::int16_t>(
                total > 0 ? std::min<std::int64_t>(std::int64_t{k} * 100 / total, 100) : 100);
            if (percent >= reported + step) {
                statement.DoAbortProgress(percent, aborted);
                reported = percent;
                if (aborted) return false;
            }
            ++k;
        }
        if (!statement.TestScanExpression() || !statement.TestRowCondition()) continue;
        if (!onRow()) break;
    }
    if (reported != 100) statement.DoProgress(100);
    return true;
}

}  // namespace

// ---- Finished group rows ----

namespace {

// Adds the value of a RUNSUM column of row to the running total's, as SUM adds in the column's
// type: 32-bit and 64-bit integers wrap, floats add, BCD adds in ten-thousandths and is stored
// with the column's scale.
void AddRunningValue(const TFieldDescriptor& field, const std::uint8_t* value,
                     std::uint8_t* total) {
    const auto add = [&](auto zero) {
        using T = decltype(zero);
        T a{};
        T b{};
        std::memcpy(&a, total, sizeof a);
        std::memcpy(&b, value, sizeof b);
        if constexpr (std::is_floating_point_v<T>) {
            a += b;
        } else {
            using U = std::make_unsigned_t<T>;
            a = static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
        }
        std::memcpy(total, &a, sizeof a);
    };
    switch (field.DataType) {
        case TFieldDataType::SmallInt:
            add(std::int16_t{});
            return;
        case TFieldDataType::Word:
            add(std::uint16_t{});
            return;
        case TFieldDataType::Integer:
        case TFieldDataType::Date:
        case TFieldDataType::Time:
            add(std::int32_t{});
            return;
        case TFieldDataType::LargeInt:
            add(std::int64_t{});
            return;
        case TFieldDataType::Float:
        case TFieldDataType::Timestamp:
            add(double{});
            return;
        case TFieldDataType::Bcd: {
            platform::TBcd a;
            platform::TBcd b;
            std::memcpy(&a, total, sizeof a);
            std::memcpy(&b, value, sizeof b);
            platform::Currency x;
            platform::Currency y;
            if (!platform::BCDToCurr(a, x)) x = platform::Currency::FromRaw(0);
            if (!platform::BCDToCurr(b, y)) y = platform::Currency::FromRaw(0);
            const std::int64_t sum = WrappingAdd(x.Raw(), y.Raw());
            engine::storage::CurrencyToBcd(field.Decimals, platform::Currency::FromRaw(sum), a);
            std::memcpy(total, &a, sizeof a);
            return;
        }
        default:
            return;
    }
}

}  // namespace

void TDataQuery::StartRunningSums(const std::uint8_t* row, std::uint8_t* running) {
    engine::cursor::TTableCursor& result = *ResultCursor;
    TRow value;
    for (const auto& column : ResultColumns) {
        if (column->AggregateKind != TAggregateKind::RunSum) continue;
        const int position = column->ResultColumnNumber;
        value.assign(result.GetFieldDefAt(position).PhysicalSize + 1u, 0);
        if (result.GetFieldValue(position, row, value.data())) {
            result.SetFieldValue(position, running, nullptr);
        } else {
            result.SetFieldValue(position, running, value.data());
        }
    }
}

void TDataQuery::AddRunningSums(std::uint8_t* row, std::uint8_t* running) {
    engine::cursor::TTableCursor& result = *ResultCursor;
    TRow value;
    TRow total;
    for (const auto& column : ResultColumns) {
        if (column->AggregateKind != TAggregateKind::RunSum) continue;
        const int position = column->ResultColumnNumber;
        const TFieldDescriptor& field = result.GetFieldDefAt(position);
        value.assign(field.PhysicalSize + 1u, 0);
        total.assign(field.PhysicalSize + 1u, 0);
        const bool present = !result.GetFieldValue(position, row, value.data());
        const bool started = !result.GetFieldValue(position, running, total.data());
        if (present) {
            // A total not yet started counts as 0.
            if (!started) std::fill(total.begin(), total.end(), 0);
            AddRunningValue(field, value.data(), total.data());
            result.SetFieldValue(position, running, total.data());
        }
        // A row without a value of its own shows the total so far.
        if (present || started) result.SetFieldValue(position, row, total.data());
    }
}

void TDataQuery::EvaluateAggregateExpressions(std::uint8_t* row) {
    if (!AggregateExpressions) return;
    engine::cursor::TTableCursor& result = *ResultCursor;
    TExpToken scratch;
    for (const auto& column : ResultColumns) {
        if (!column->ExpressionWithAggregates) continue;
        engine::expr::EvaluateExpression(column->Expression.get(), row, this, Locale);
        WriteValue(result, column->ResultColumnNumber, row, *column->Expression, scratch);
    }
}

bool TDataQuery::TestHaving(const std::uint8_t* row) {
    if (Having == nullptr) return true;
    engine::expr::EvaluateExpression(Having.get(), row, this, Locale);
    return !Having->IsNull && Having->ReadValue<std::uint16_t>() != 0;
}

bool TDataQuery::WriteGroupingPlan() {
    if (SingleGroupedRow) {
        WritePlanLine("Result set will consist of one grouped row");
        WritePlanLine({});
        return true;
    }
    if (!Grouped) return false;
    WritePlanLine("Result set will consist of one or more grouped rows");
    WritePlanLine({});
    WritePlanLine(
        "Result set will be grouped by the following column(s) using a temporary index:");
    WritePlanLine({});
    engine::cursor::TTableCursor& result = *ResultCursor;
    for (int number = 1; number <= result.GetIndexCount(); ++number) {
        const engine::storage::TIndexDescriptor& index = result.GetIndexDef(number);
        if (!engine::storage::SameShortText(index.Name.view(), "GroupBy")) continue;
        for (std::uint8_t i = 0; i < index.FieldCount; ++i) {
            WritePlanLine(result.GetFieldDef(index.FieldNumbers[i]).Name.view());
        }
    }
    WritePlanLine({});
    if (HavingPresent) {
        WritePlanLine("The expression:");
        WritePlanLine({});
        WritePlanLine(engine::expr::ExpressionToText(Having.get()));
        WritePlanLine({});
        WritePlanLine(
            "will be applied to each grouped row in the result set after the result set is "
            "generated");
        WritePlanLine({});
    }
    return true;
}

// ---- GROUP BY ----

void TDataQuery::ExecuteGrouped() {
    engine::cursor::TTableCursor& result = *ResultCursor;
    const std::vector<TAggregateColumn> aggregates = AggregateColumnsOf(*this);
    std::vector<TResultField*> groupColumns;
    for (const auto& item : GroupByItems) {
        groupColumns.push_back(ResultColumns[static_cast<std::size_t>(item->ColumnNumber - 1)].get());
    }
    // "GroupBy" is current: rows are told apart by its key.
    const std::size_t keyLength = KeyLengthWithoutRecordId(result, false);
    std::map<std::string, std::size_t, TKeyLess> groupOf(TKeyLess{KeyOwnerOf(result), keyLength});
    std::vector<TGroup> groups;
    const std::size_t recordSize = result.GetRecordSize();
    TRow keyRow(recordSize);
    TRow scratchKey;
    TExpToken scratch;
    std::int32_t counter = 0;
    const bool written = BlobColumns;  // rows with BLOBs are written as their group starts

    const bool completed = WalkQualifyingRows(*this, [&] {
        if (RowLimitReached(counter)) return false;
        ++counter;
        std::fill(keyRow.begin(), keyRow.end(), 0);
        for (TResultField* column : groupColumns) {
            engine::expr::EvaluateExpression(column->Expression.get(), nullptr, this, Locale);
            WriteValue(result, column->ResultColumnNumber, keyRow.data(), *column->Expression,
                       scratch);
        }
        const auto [found, added] =
            groupOf.try_emplace(KeyOf(result, keyRow.data(), keyLength, scratchKey), groups.size());
        if (added) {
            TGroup& group = groups.emplace_back();
            group.Row.assign(recordSize, 0);
            group.States.resize(aggregates.size());
            BuildResultRow(group.Row.data());
            if (written) {
                result.AppendRecord(group.Row.data(), ResultAppend(true));
                result.GetCurRecord(group.Row.data());
                result.FreeAllBlobs(true);
            }
        }
        Accumulate(*this, aggregates, groups[found->second].States);
        return true;
    });
    if (!completed) return;

    // Finished values; running sums follow the result's order, so they come after the order
    // is known, and HAVING and the expressions over aggregates read them.
    for (TGroup& group : groups) WriteAggregates(result, aggregates, group.States, group.Row.data());
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (RunSumPresent) {
        result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
        const std::size_t primaryLength = KeyLengthWithoutRecordId(result, true);
        std::vector<std::string> keys;
        keys.reserve(groups.size());
        for (const TGroup& group : groups) {
            keys.push_back(KeyOf(result, group.Row.data(), primaryLength, scratchKey));
        }
        const TKeyLess less{KeyOwnerOf(result), primaryLength};
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return less(keys[a], keys[b]); });
        result.SetIndexName("GroupBy");
        TRow running(recordSize, 0);
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::uint8_t* row = groups[order[i]].Row.data();
            if (i == 0) {
                StartRunningSums(row, running.data());
            } else {
                AddRunningSums(row, running.data());
            }
        }
    }

    std::vector<bool> kept(groups.size(), true);
    for (const std::size_t g : order) {
        TGroup& group = groups[g];
        EvaluateAggregateExpressions(group.Row.data());
        if (HavingPresent) kept[g] = TestHaving(group.Row.data());
    }

    // The rows go to the result in the order their groups started.
    TRow stored(recordSize);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        TGroup& group = groups[g];
        if (!written) {
            if (kept[g]) result.AppendRecord(group.Row.data(), ResultAppend(false));
        } else if (result.SeekRecordKey(group.Row.data(), stored.data())) {
            if (!kept[g]) {
                result.DeleteRecord(stored.data(), false);
            } else if (result.GetCurRecord(stored.data(), true) == 0) {
                result.ModifyRecord(group.Row.data(), {});
            }
        }
        result.FreeAllBlobs(true);
    }
    if (Top >= 0 && SetParts.empty()) TrimToTop(Top);
    result.SwitchIndex(engine::cursor::kPrimaryIndexNumber);
}

// ---- One grouped row ----

void TDataQuery::ExecuteOneGroupedRow() {
    engine::cursor::TTableCursor& result = *ResultCursor;
    const std::vector<TAggregateColumn> aggregates = AggregateColumnsOf(*this);
    TGroup group;
    group.Row.assign(result.GetRecordSize(), 0);
    group.States.resize(aggregates.size());
    TSourceTable* driver = GetFirstSourceTable();
    bool indexed = IndexedAggregate && driver != nullptr && RowCondition == nullptr &&
                   ScanExpression == nullptr && aggregates.size() == 1;
    if (indexed && ColumnFreeConditionsHold()) {
        engine::cursor::TTableCursor& cursor = *driver->Cursor;
        const TResultField& column = *aggregates.front().Column;
        TAggregateState& state = group.States.front();
        if (column.CountOfStar) {
            // The table filters hold the whole WHERE: the view's count is the answer.
            state.Count = cursor.GetRecordCount();
            state.Present = true;
        } else {
            // The first value that is not NULL at the end of the index the aggregate wants. (A
            // key range serves a COUNT(*) alone: none is lost here.)
            VELANTRISK_ASSERT(!driver->KeyRangeApplied, "an aggregate's index over a key range");
            cursor.SwitchIndex(IndexedAggregateIndex);
            const bool descending = cursor.GetIndexDef(IndexedAggregateIndex).FieldDescending[0] != 0;
            const bool forwards = (column.AggregateKind == TAggregateKind::Min) != descending;
            const int field = column.SourceFieldNumber;
            const TFieldDescriptor* descriptor = cursor.GetTableFieldDef(field);
            TRow record(cursor.GetRecordSize());
            TRow value(descriptor != nullptr ? descriptor->PhysicalSize + 1u : 16u, 0);
            if (forwards) {
                cursor.SetToBegin();
            } else {
                cursor.SetToEnd();
            }
            while ((forwards ? cursor.GetNextRecord(record.data())
                             : cursor.GetPriorRecord(record.data())) == 0) {
                if (cursor.GetTableFieldValue(field, record.data(), value.data())) continue;
                result.SetFieldValue(column.ResultColumnNumber, group.Row.data(), value.data());
                state.Present = true;
                break;
            }
            cursor.SwitchIndex(engine::cursor::kNaturalOrderIndex);
            if (!state.Present) result.SetFieldValue(column.ResultColumnNumber, group.Row.data(), nullptr);
        }
        if (column.AggregateKind == TAggregateKind::Count) {
            WriteAggregates(result, aggregates, group.States, group.Row.data());
        }
        DoProgress(100);
    } else {
        std::int32_t merged = 0;
        bool any = false;
        const bool completed = WalkQualifyingRows(*this, [&] {
            if (RowLimitReached(merged)) return false;
            if (!any) {
                BuildResultRow(group.Row.data());
                any = true;
            }
            Accumulate(*this, aggregates, group.States);
            ++merged;
            return true;
        });
        if (!completed) return;
        if (!any) {
            // No row qualified: COUNT 0, everything else NULL.
            for (const auto& column : ResultColumns) {
                result.SetFieldValue(column->ResultColumnNumber, group.Row.data(), nullptr);
            }
        }
        WriteAggregates(result, aggregates, group.States, group.Row.data());
        EvaluateAggregateExpressions(group.Row.data());
    }
    result.AppendRecord(group.Row.data(), ResultAppend(false));
    result.FreeAllBlobs(true);
}

}  // namespace engine::sql
