// The statement handle: "?" parameters numbered across sub-queries and set parts, binding their
// values, the row limit and live request, Execute's dispatch with its rows, time and plan
// text, the callbacks, and the masked password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "tests/engine/sql/SqlTestTools.h"

namespace engine::sql::sqltest {
namespace {

using engine::storage::TFieldDataType;
using engine::storage::TFieldDescriptor;
using engine::storage::TFieldSubType;

// Each case gives the markers in the order Parameters() returns them, and Columns counts
// characters from 1: the first ? of the second case is the 27th character of its text, so its
// Column is 27.
TEST_F(SqlTest, ParametersAreNumberedInTextOrderAcrossNestedStatements) {
    struct TCase {
        std::string_view Text;
        std::vector<int> Columns;  // column of each marker, in parameter order
        std::vector<int> Depth;    // 0 the top statement, 1 a sub-query or set part
    };
    const TCase cases[] = {
        {"SELECT a FROM t", {}, {}},
        {"SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?) AND e = ?",
         {27, 65, 76},
         {0, 1, 0}},
        {"SELECT a FROM t JOIN u ON u.k = ? WHERE a = ? UNION SELECT b FROM v WHERE "
         "b IN (SELECT c FROM w WHERE c > ?) OR b = ?",
         {33, 45, 107, 117},
         {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        auto handle = Prepared(c.Text);
        // ParamCount counts the markers of every nested statement together, so the third case has
        // four although its top part holds only two.
        ASSERT_EQ(handle->ParamCount(), static_cast<int>(c.Columns.size()));
        for (std::size_t i = 0; i < c.Columns.size(); ++i) {
            const engine::expr::TExpToken& marker = *handle->Parameters()[i];
            EXPECT_EQ(marker.Column, c.Columns[i]) << i;
            // The check only tells the top statement from any other. The third marker of the third
            // case sits in a sub-query inside the UNION's second part, two levels down, and still
            // passes as depth 1.
            EXPECT_EQ(marker.OwnerQuery != &handle->Statement(), c.Depth[i] == 1) << i;
        }
    }
}

// One parameter's descriptor and its place in the data buffer.
struct TParam {
    TFieldDataType Type;
    TFieldSubType SubType;
    std::uint16_t Size;
    std::uint8_t Decimals;
    // False writes a zero presence byte, and the marker is expected to be NULL whatever the value
    // bytes hold.
    bool Present;
    std::string Bytes;  // the value, or a BLOB's content
};

// Lays the parameters end to end in one byte vector. Each one starts with a presence byte at the
// offset its descriptor records. The value bytes follow, or, for a BLOB, a 32-bit length and the
// address of the TParam's own Bytes. For an integer followed by a four-byte string, the offsets
// come out as 0 and 5. Because BLOB addresses point into the params vector, that vector must
// outlive every use of Params().
struct TParamBuffer {
    std::vector<TFieldDescriptor> Descriptors;
    std::vector<std::uint8_t> Data;

    explicit TParamBuffer(const std::vector<TParam>& params) {
        for (const TParam& p : params) {
            TFieldDescriptor d;
            d.DataType = p.Type;
            d.SubType = p.SubType;
            d.Size = p.Size;
            d.Decimals = p.Decimals;
            d.Offset = static_cast<std::uint16_t>(Data.size());
            Descriptors.push_back(d);
            Data.push_back(p.Present ? 1 : 0);
            if (p.Type == TFieldDataType::Blob) {
                const auto length = static_cast<std::uint32_t>(p.Bytes.size());
                const char* address = p.Bytes.data();
                // The BLOB slot takes sizeof length plus sizeof address, which is 4 + 8 = 12 bytes
                // where pointers are 8 bytes wide. The two copies then fill it from its start.
                Data.resize(Data.size() + sizeof length + sizeof address);
                std::memcpy(Data.data() + Data.size() - sizeof length - sizeof address, &length,
                            sizeof length);
                std::memcpy(Data.data() + Data.size() - sizeof address, &address, sizeof address);
            } else {
                Data.insert(Data.end(), p.Bytes.begin(), p.Bytes.end());
            }
        }
    }
    TStatementParams Params() const { return {Descriptors, Data}; }
};

// Reads exactly Size bytes from the marker's value, so for a memo the result includes the
// terminating zero the marker adds.
std::string Bytes(const engine::expr::TExpToken& node) {
    return std::string(reinterpret_cast<const char*>(node.Value()),
                       static_cast<std::size_t>(node.Size));
}

// Five markers meet six values: AssignParams binds them in marker order, across the sub-query, and
// drops the sixth.
TEST_F(SqlTest, AssignParamsCopiesEachValueIntoItsMarker) {
    auto handle = Prepared(
        "SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?) AND e = ? AND f = ? "
        "AND g = ?");
    const std::int32_t fortyTwo = 42;
    const std::string memo = "linha";
    // Built with an explicit length because the value holds a zero byte, where a plain literal
    // would stop.
    const std::string graphic("\x01\x00\x02", 3);
    const std::vector<TParam> params = {
        {TFieldDataType::Integer, TFieldSubType::None, 4, 0, true,
         std::string(reinterpret_cast<const char*>(&fortyTwo), 4)},
        {TFieldDataType::String, TFieldSubType::None, 4, 0, true, std::string("abc\0", 4)},
        // NULL whatever the value bytes hold.
        {TFieldDataType::Integer, TFieldSubType::None, 4, 0, false, "\x07\x07\x07\x07"},
        // A memo gets one byte more than its length; any other BLOB exactly its length.
        {TFieldDataType::Blob, TFieldSubType::Memo, 0, 0, true, memo},
        {TFieldDataType::Blob, TFieldSubType::Graphic, 0, 3, true, graphic},
        // An extra value is ignored.
        {TFieldDataType::Integer, TFieldSubType::None, 4, 0, true, "\x01\x00\x00\x00"},
    };
    const TParamBuffer buffer(params);
    // A return of 0 means every value was bound.
    EXPECT_EQ(handle->AssignParams(buffer.Params()), 0);

    struct TExpected {
        TFieldDataType Type;
        std::int32_t Size;
        bool IsNull;
        std::string Bytes;
    };
    // The memo "linha" is five bytes and comes out with size 6, the extra byte being a trailing
    // zero; the graphic BLOB keeps its three bytes.
    const TExpected expected[] = {
        {TFieldDataType::Integer, 4, false, params[0].Bytes},
        {TFieldDataType::String, 4, false, params[1].Bytes},
        {TFieldDataType::Integer, 4, true, params[2].Bytes},
        {TFieldDataType::Blob, 6, false, memo + '\0'},
        {TFieldDataType::Blob, 3, false, graphic},
    };
    ASSERT_EQ(handle->ParamCount(), 5);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& node = *handle->Parameters()[i];
        EXPECT_EQ(node.DataType, expected[i].Type);
        EXPECT_EQ(node.Size, expected[i].Size);
        EXPECT_EQ(node.IsNull, expected[i].IsNull);
        EXPECT_EQ(Bytes(node), expected[i].Bytes);
        // The graphic's Decimals of 3 does not become its Scale, while the Float's Decimals of 2
        // below does.
        EXPECT_EQ(node.Scale, 0);
    }
    EXPECT_EQ(handle->Parameters()[3]->SubType, TFieldSubType::Memo);

    // Fewer values than markers: the markers without one keep what they had.
    const TParamBuffer first(
        {{TFieldDataType::Float, TFieldSubType::None, 8, 2, true, std::string(8, '\x11')}});
    // Only marker 0 receives a value here, and the return value is not checked.
    handle->AssignParams(first.Params());
    EXPECT_EQ(handle->Parameters()[0]->DataType, TFieldDataType::Float);
    EXPECT_EQ(handle->Parameters()[0]->Scale, 2);
    // Marker 1 still holds "abc" and its zero from the first binding.
    EXPECT_EQ(Bytes(*handle->Parameters()[1]), params[1].Bytes);

    // A memo bound again to a shorter value is that value alone, whatever the longer one
    // left in the marker's buffer; so is any other value.
    for (const std::string& text : {std::string(600, 'x'), std::string("ab"), std::string(),
                                    std::string(1200, 'y'), std::string("c")}) {
        SCOPED_TRACE(text.size());
        // The memo lengths run 600, 2, 0, 1200, 1, so every shorter value follows a longer one.
        // The empty memo must come out as the single zero byte, with size 1.
        const std::vector<TParam> values = {
            params[0],
            params[1],
            params[2],
            {TFieldDataType::Blob, TFieldSubType::Memo, 0, 0, true, text}};
        const TParamBuffer again(values);
        handle->AssignParams(again.Params());
        const auto& node = *handle->Parameters()[3];
        EXPECT_EQ(Bytes(node), text + '\0');
        // StringValue must give the text alone, with no bytes left over from the 600- or 1200-byte
        // value bound before it.
        EXPECT_EQ(node.StringValue(), text);
    }

    // A value that lies outside the caller's buffer is refused, not read.
    TParamBuffer outside({params[0]});
    // The buffer holds five bytes, the presence byte plus four value bytes, so a size of 400
    // reaches far past its end. AssignParams must raise KESTRA_SQLEXEC instead of copying.
    outside.Descriptors[0].Size = 400;
    const TRaised raised = Raised([&] { handle->AssignParams(outside.Params()); });
    EXPECT_EQ(raised.Code, engine::storage::KESTRA_SQLEXEC);
}

// A runner that records what it was given and writes one plan line per execution.
struct TRecordingRunner final : TStatementRunner {
    // Points at the owning handle's Events, so the test can read what every runner recorded.
    std::vector<std::string>* Events;
    explicit TRecordingRunner(std::vector<std::string>* events) : Events(events) {}
    void Prepare(TDataQuery& statement) override {
        Events->push_back("prepare " + std::string(StatementKindName(statement.Kind)) +
                          " live=" + std::to_string(statement.LiveRequest) +
                          " max=" + std::to_string(statement.MaxRowCount));
    }
    // Records the call before checking Fail, so a failing execution still appears in Events. The
    // first marker is read as a 32-bit integer, or shown as "null" when there is no marker or it
    // is NULL.
    engine::cursor::TDataCursor* Execute(TDataQuery& statement) override {
        const auto* marker =
            statement.Owner()->Parameters().empty() ? nullptr : statement.Owner()->Parameters()[0];
        Events->push_back("execute max=" + std::to_string(statement.MaxRowCount) + " param=" +
                          (marker == nullptr || marker->IsNull
                               ? std::string("null")
                               : std::to_string(marker->ReadValue<std::int32_t>())));
        // Raised before Runs and RowsAffected change, which is why the handle still reports 3 rows
        // after the failure.
        if (Fail) statement.RaiseExecutionError("the table is gone");
        // Runs counts the successful executions and doubles as the row count, so the first run
        // reports 1 row.
        statement.RowsAffected = ++Runs;
        // Plan lines are written only for executions that asked for a plan. Runs 1 (plan), 2
        // (none) and 3 (plan) therefore leave the lines Plan 1 and Plan 3.
        if (statement.PlanRequested()) {
            statement.WritePlanLine("Plan " + std::to_string(Runs) + " of " +
                                    statement.StatementText);
        }
        return nullptr;
    }
    bool Fail = false;
    int Runs = 0;
};

// The lines a recording runner wrote ("Plan ..." and the caller's own "Encrypted ..."), each
// ending in a line feed.
std::string RunnerLines(const std::string& plan) {
    // Splits the text at each CR LF and keeps only the lines beginning with "Plan ". start skips
    // the two separator bytes, and a last line with no separator ends at the text's end. For "Plan
    // 1 of x\r\nfooter" the result is "Plan 1 of x\n".
    std::string lines;
    std::size_t start = 0;
    while (start < plan.size()) {
        std::size_t end = plan.find("\r\n", start);
        if (end == std::string::npos) end = plan.size();
        const std::string line = plan.substr(start, end - start);
        if (line.rfind("Plan ", 0) == 0) lines += line + "\n";
        start = end + 2;
    }
    return lines;
}

// MakeRunner is const, so the events and the pointer to the newest runner are mutable. The pointer
// stays usable only while the statement keeps that runner. It does so across the executions after
// one Prepare, which is why Runs reaches 3.
class TRecordingHandle : public TQueryStatement {
  public:
    using TQueryStatement::TQueryStatement;
    std::unique_ptr<TStatementRunner> MakeRunner(TStatementKind /*kind*/) const override {
        auto runner = std::make_unique<TRecordingRunner>(&Events);
        Runner = runner.get();
        return runner;
    }
    mutable std::vector<std::string> Events;
    mutable TRecordingRunner* Runner = nullptr;
};

// The directory counts the live statement handles: 1 once this one exists, 0 after it is
// destroyed. An Execute before Prepare raises KESTRA_SQLEXEC naming the directory.
TEST_F(SqlTest, ExecuteBindsRunsAndReportsThroughTheStatementRunner) {
    auto handle = std::make_unique<TRecordingHandle>(directory);
    EXPECT_EQ(handle->MaxRowCount(), -1);
    EXPECT_EQ(directory->QueryStatementCount(), 1u);
    const TRaised unprepared = Raised([&] { handle->Execute(); });
    EXPECT_EQ(unprepared.Code, engine::storage::KESTRA_SQLEXEC);
    EXPECT_EQ(unprepared.Message, "the statement has not been prepared");
    EXPECT_EQ(unprepared.Database, directory->GetName());

    // Set before Prepare, the live request reaches the runner's Prepare as live=1, while the row
    // limit there is still the default -1.
    handle->RequestLive = true;
    handle->Prepare("SELECT a FROM t WHERE a = ?");
    EXPECT_EQ(handle->Kind(), TStatementKind::Select);
    const std::int32_t seven = 7;
    const TParamBuffer values({{TFieldDataType::Integer, TFieldSubType::None, 4, 0, true,
                                std::string(reinterpret_cast<const char*>(&seven), 4)}});

    // The second argument asks for plan text. This first run yields Plan 1 and 1 row affected.
    auto first = handle->Execute(values.Params(), true);
    // The statement's header, the runner's lines and the footer with the rows affected.
    const std::string rule(80, '=');
    // The header is an 80-character rule, the title line, another rule, a blank line, the
    // statement text and a blank line, each ending in CR LF.
    const std::string header = rule + "\r\nSQL statement (Executed with 4.24 Build 1)\r\n" + rule +
                               "\r\n\r\nSELECT a FROM t WHERE a = ?\r\n\r\n";
    EXPECT_EQ(first.PlanText.substr(0, header.size()), header);
    EXPECT_NE(first.PlanText.find("\r\n" + rule + "\r\n>>>>> 1 rows affected in "),
              std::string::npos);
    EXPECT_EQ(RunnerLines(first.PlanText), "Plan 1 of SELECT a FROM t WHERE a = ?\n");
    EXPECT_EQ(handle->RowsAffected(), 1);
    EXPECT_GE(handle->ExecutionTime(), 0.0);
    // A row limit set after Prepare reaches the next execution; no plan asked, none returned.
    handle->SetMaxRowCount(10);
    // An Execute with no values keeps the markers' earlier binding, which is why every later event
    // still shows param=7.
    EXPECT_EQ(handle->Execute({}, false).PlanText, "");
    // Asked again: the lines of every earlier execution with a plan come too.
    EXPECT_EQ(RunnerLines(handle->Execute({}, true).PlanText),
              "Plan 1 of SELECT a FROM t WHERE a = ?\nPlan 3 of SELECT a FROM t WHERE a = ?\n");
    // A failed execution leaves the handle prepared with the figures of the last good one.
    handle->Runner->Fail = true;
    // The fourth execution fails inside the runner but is still recorded in Events.
    const TRaised failed = Raised([&] { handle->Execute(); });
    EXPECT_EQ(failed.Code, engine::storage::KESTRA_SQLEXEC);
    EXPECT_EQ(failed.Message, "the table is gone");
    EXPECT_EQ(handle->RowsAffected(), 3);
    EXPECT_TRUE(handle->Prepared());

    // One prepare and four executes; the limit of 10 shows from the second execution on.
    const std::vector<std::string> events = {
        "prepare SELECT live=1 max=-1", "execute max=-1 param=7", "execute max=10 param=7",
        "execute max=10 param=7",       "execute max=10 param=7",
    };
    EXPECT_EQ(handle->Events, events);
    handle.reset();
    EXPECT_EQ(directory->QueryStatementCount(), 0u);
}

// Each Prepare starts from a fresh statement: what a failed one parsed (an opening parenthesis,
// the flags of its first words, its markers) is not found in the next one.
TEST_F(SqlTest, APrepareAfterAFailedOneStartsAfresh) {
    // Each failing text breaks off at a different point of parsing. Every one is paired with each
    // good text, fifteen pairs in all. The reused handle's dump, marker count and kind must equal
    // those of a handle that never failed.
    const char* failing[] = {
        "(UPDATE t SET a = 1)", "CREATE NOCASE x", "SELECT a FROM t WHERE a = ?)",
        "SELECT DISTINCT a FROM t WHERE b IN (SELECT c FROM u WHERE d = ?",
        "UPDATE t SET a = ? WHERE"};
    const char* good[] = {"SELECT a FROM t WHERE e = ?", "SELECT b, c FROM u",
                          "SELECT a FROM t UNION SELECT b FROM u WHERE b IN (SELECT c FROM v)"};
    for (const char* bad : failing) {
        for (const char* text : good) {
            SCOPED_TRACE(std::string(bad) + " then " + text);
            const auto fresh = Prepared(text);
            TParsedOnlyStatement handle(directory);
            // Any nonzero code counts as the failure here.
            EXPECT_NE(Raised([&] { handle.Prepare(bad); }).Code, 0);
            handle.Prepare(text);
            EXPECT_EQ(Dump(handle.Statement()), Dump(fresh->Statement()));
            EXPECT_EQ(handle.ParamCount(), fresh->ParamCount());
            EXPECT_EQ(handle.Kind(), fresh->Kind());
        }
    }
}

// A doubled quote inside a literal stands for one quote, so the sub-query's password is sub'senha.
// Each password is masked as eight asterisks whatever its length: segredo has seven characters and
// sub'senha has nine.
TEST_F(SqlTest, ThePasswordOfEncryptedWithNeverShows) {
    auto handle = std::make_unique<TRecordingHandle>(directory);
    handle->Prepare(
        "SELECT a FROM t WHERE a IN (SELECT b FROM u ENCRYPTED WITH 'sub''senha') "
        "ENCRYPTED WITH 'segredo'");
    const TDataQuery& statement = handle->Statement();
    EXPECT_EQ(statement.Password, "segredo");
    EXPECT_EQ(statement.SubQueries.at(0)->Password, "sub'senha");
    EXPECT_EQ(statement.StatementText,
              "SELECT a FROM t WHERE a IN (SELECT b FROM u ENCRYPTED WITH '********') "
              "ENCRYPTED WITH '********'");
    EXPECT_EQ(statement.Where->Arguments.at(1)->Text, "SELECT b FROM u ENCRYPTED WITH '********'");
    // Written in plain text through the sub-query's parent, with the quote still doubled, so the
    // masking must also catch a password in its quoted form.
    statement.SubQueries.at(0)->Parent->WritePlanLine("Encrypted with 'segredo' and 'sub''senha'");
    // Plan lines are wrapped at 80 characters, never inside the masked password.
    const std::string plan = handle->Execute({}, true).PlanText;
    EXPECT_EQ(plan.find("segredo"), std::string::npos);
    EXPECT_EQ(plan.find("senha"), std::string::npos);
    EXPECT_NE(plan.find("Encrypted with '********' and '********'\r\n"), std::string::npos);
    EXPECT_NE(plan.find("Sub-query\r\n"), std::string::npos);
    // The runner's plan line is exactly 80 characters up to the closing parenthesis. The break
    // falls there, the space before ENCRYPTED is dropped, and the masked password stays whole.
    EXPECT_NE(
        plan.find(
            "Plan 1 of SELECT a FROM t WHERE a IN (SELECT b FROM u ENCRYPTED WITH '********')\r\n"
            "ENCRYPTED WITH '********'\r\n"),
        std::string::npos);
}

TEST_F(SqlTest, NotificationsReachTheInstalledCallbacks) {
    auto handle = Prepared("SELECT a FROM t");
    TDataQuery& statement = handle->Statement();
    std::vector<std::string> calls;
    // The callback sets abort from 50 percent on, so DoAbortProgress(50) must come back with abort
    // set to true.
    handle->SetAbortProgressCallback([&](std::int16_t percent, bool& abort) {
        calls.push_back("abort " + std::to_string(percent));
        abort = percent >= 50;
    });
    handle->SetProgressCallback(
        [&](std::int16_t p) { calls.push_back("progress " + std::to_string(p)); });
    handle->SetSteppedProgressCallback([&](std::string_view step, std::int16_t p) {
        calls.push_back(std::string(step) + " " + std::to_string(p));
    });
    handle->SetDataLostCallback(
        [&](std::uint8_t cause, std::string_view context, bool& goOn, bool& stopAsking) {
            calls.push_back("lost " + std::to_string(cause) + " " + std::string(context));
            goOn = true;
            stopAsking = true;
        });
    handle->SetLogCallback([&](std::string_view m) { calls.push_back("log " + std::string(m)); });

    bool abort = false;
    statement.DoAbortProgress(50, abort);
    EXPECT_TRUE(abort);
    statement.DoProgress(20);
    statement.DoSteppedProgress("Verifying", 30);
    bool goOn = false, stopAsking = false;
    // The data-lost callback answers through both flags: go on, and ask no more.
    statement.DoDataLost(2, "Nome", goOn, stopAsking);
    EXPECT_TRUE(goOn && stopAsking);
    statement.DoLog("ok");
    // A removed callback is no longer called.
    handle->SetLogCallback({});
    // Once an empty function has replaced the log callback, DoLog no longer reaches the earlier
    // one, so "ignored" is missing from the calls.
    statement.DoLog("ignored");
    const std::vector<std::string> expected = {"abort 50", "progress 20", "Verifying 30",
                                               "lost 2 Nome", "log ok"};
    EXPECT_EQ(calls, expected);
}

// A statement that has not been prepared carries these defaults. Kind codes map to names, with 0,
// 23 and 255 all giving UNKNOWN; the cast keeps every code within one byte.
TEST_F(SqlTest, AFreshStatementHasItsDefaultsAndKindsTheirNames) {
    TQueryStatement handle(directory);
    const TDataQuery& q = handle.Statement();
    EXPECT_EQ(q.Top, -1);
    EXPECT_EQ(q.MaxRowCount, -1);
    EXPECT_EQ(q.LastAutoIncValue, -1);
    EXPECT_EQ(q.IndexPageSize, 4096u);
    EXPECT_EQ(q.BlobBlockSize, 512u);
    EXPECT_EQ(q.UserMajorVersion, 1);
    EXPECT_EQ(q.UserMinorVersion, 0);
    EXPECT_EQ(q.DateFormat, "yyyy-mm-dd");
    EXPECT_EQ(q.TimeFormat, "hh:mm:ss.zzz ampm");
    EXPECT_EQ(q.DecimalSeparator, '.');
    EXPECT_EQ(q.Delimiter, ',');

    const std::pair<int, std::string_view> names[] = {
        {0, "UNKNOWN"}, {1, "SELECT"},   {5, "CREATE TABLE"}, {18, "START TRANSACTION"},
        {20, "COMMIT"}, {22, "RESTORE"}, {23, "UNKNOWN"},     {255, "UNKNOWN"},
    };
    for (const auto& [kind, name] : names) {
        EXPECT_EQ(StatementKindName(static_cast<std::uint8_t>(kind)), name) << kind;
    }
}

}  // namespace
}  // namespace engine::sql::sqltest
