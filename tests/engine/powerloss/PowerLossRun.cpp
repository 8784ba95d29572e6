// One workload through the simulated disk (see PowerLossRun.h).
#include "tests/engine/powerloss/PowerLossRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "engine/storage/DataDirectory.h"
#include "engine/storage/DataEngine.h"
#include "engine/storage/DataSession.h"
#include "platform/core/Cp1252.h"
#include "tests/engine/powerloss/DiskLog.h"
#include "tests/support/TempFolder.h"
#include "tools/sql/SqlScript.h"

namespace powerloss {

namespace {

// Findings kept per kind and verdict.
constexpr int kFindingsPerKind = 3;

bool HasError(const std::string& output) {
    return output.starts_with("error ") || output.find("\nerror ") != std::string::npos;
}

std::string Joined(const std::vector<std::string>& statements) {
    std::string script;
    for (const std::string& statement : statements) script += statement + "\n";
    return script;
}

bool StartsNoCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != start[i]) return false;
    }
    return true;
}

// The units of the statements, [begin, end): a transaction from its start to its COMMIT or
// ROLLBACK, any other statement alone.
std::vector<std::pair<std::size_t, std::size_t>> Units(const std::vector<TStatement>& statements) {
    std::vector<std::pair<std::size_t, std::size_t>> units;
    for (std::size_t begin = 0; begin < statements.size();) {
        std::size_t end = begin + 1;
        if (StartsNoCase(statements[begin].Text, "START TRANSACTION")) {
            while (end < statements.size() && !StartsNoCase(statements[end - 1].Text, "COMMIT") &&
                   !StartsNoCase(statements[end - 1].Text, "ROLLBACK")) {
                ++end;
            }
        }
        units.emplace_back(begin, end);
        begin = end;
    }
    return units;
}

class TWorkloadRun {
  public:
    TWorkloadRun(const TWorkload& workload, const TSampling& sampling)
        : workload_(workload), sampling_(sampling), scratch_("velantrisk-powerloss") {
        run_ = scratch_.File("run");
        ::mkdir(run_.c_str(), 0700);
        // Folders within folders up to the length asked for.
        while (workload.FolderLength > run_.size() + 1) {
            const std::size_t room = workload.FolderLength - run_.size();
            std::size_t part = std::min<std::size_t>(59, room - 1);
            if (room - 1 - part == 1) --part;  // a single byte left could take no folder
            run_ += "/" + std::string(part, 'p');
            ::mkdir(run_.c_str(), 0700);
        }
        report_.Workload = workload.Name;
    }

    TWorkloadReport Run();

  private:
    std::string Setup();
    std::string Record(TDiskLog& log);
    std::string CheckWhole(const TDiskLog& log);
    std::string Expect(const TFolderImage& start);
    TCheckOutcome Check(const std::string& folder) {
        return CheckFolder(folder, workload_.Tables, scratch_.File("check.out"));
    }
    // Whether the faults of an expected state are all errors the workload expects.
    bool Expected(const TCheckOutcome& outcome) const;
    void Take(const TCrashState& state, const std::vector<TDiskOp>& ops);
    // Writes the state of a finding where VELANTRISK_POWERLOSS_KEEP says: the folder, or empty.
    std::string Keep(const TCrashState& state, int number);

    const TWorkload& workload_;
    const TSampling& sampling_;
    testsupport::TempFolder scratch_;
    std::string run_;
    TExpected expected_;
    TWorkloadReport report_;
    std::map<std::string, TCheckOutcome> judged_;
    std::array<std::set<std::string>, kStateKinds> distinct_;
    std::map<std::pair<TStateKind, TVerdict>, int> findings_;
    // Per crash point: the statements returned before it, and the intermediate commits of the
    // running statement.
    std::vector<std::size_t> returnedBefore_;
    std::vector<std::size_t> committedBefore_;
};

std::string TWorkloadRun::Setup() {
    if (workload_.SetupFiles) workload_.SetupFiles(run_);
    if (workload_.Setup.empty()) return {};
    const std::string output = RunStatements(run_, Joined(workload_.Setup));
    return HasError(output) ? "the setup failed:\n" + output : std::string();
}

std::string TWorkloadRun::Record(TDiskLog& log) {
    std::string failed;
    {
        engine::storage::TDataEngine engine;
        engine.BuildLocaleList();
        auto session = std::make_unique<engine::storage::TDataSession>(&engine);
        session->SetForceBufferFlush(workload_.Form == TFlushForm::Forced);
        log.Record();
        try {
            engine::storage::TDataDirectory* database = session->OpenDataDirectory(
                "", platform::Utf8ToCp1252(run_), {.KeepTablesOpen = workload_.KeepTablesOpen});
            std::vector<engine::storage::TDataTable*> held;
            for (const std::string& table : workload_.HeldOpen) {
                held.push_back(database->OpenTable(table, table, {}));
            }
            for (const TStatement& statement : workload_.Statements) {
                std::ostringstream out;
                tools::sql::RunScript(*database, statement.Text, out);
                if (HasError(out.str()) && failed.empty()) failed = "a statement failed:\n" + out.str();
                log.NoteReturned();
            }
            for (engine::storage::TDataTable* table : held) database->CloseTable(table, {});
        } catch (const std::exception& error) {
            failed = std::string("the recorded run failed: ") + error.what();
        }
        session->FreeDirectories();
    }
    log.StopRecording();
    return failed;
}

std::string TWorkloadRun::CheckWhole(const TDiskLog& log) {
    if (LogReplaysTo(log, run_)) return {};
    return "the log replayed does not give the folder the run left: a step was not recorded (" +
           std::to_string(log.Unplaced()) + " could not be placed)";
}

bool TWorkloadRun::Expected(const TCheckOutcome& outcome) const {
    return std::all_of(outcome.Faults.begin(), outcome.Faults.end(), [&](const std::string& fault) {
        return std::any_of(workload_.ExpectedErrors.begin(), workload_.ExpectedErrors.end(),
                           [&](const std::string& error) { return fault.starts_with(error); });
    });
}

std::string TWorkloadRun::Expect(const TFolderImage& start) {
    const std::string folder = scratch_.File("expected");
    ::mkdir(folder.c_str(), 0700);
    WriteFolderImage(start, folder);
    const std::vector<TStatement>& statements = workload_.Statements;
    expected_.After.assign(statements.size() + 1, {});
    expected_.While.assign(statements.size(), {});
    const bool forced = workload_.Form == TFlushForm::Forced;
    const auto take = [&](const TCheckOutcome& outcome, std::string& into) {
        into = outcome.Output;
        return Expected(outcome) ? std::string()
                                 : "a state the statements leave is not sound:\n" + outcome.Output;
    };
    if (std::string bad = take(Check(folder), expected_.After[0]); !bad.empty()) return bad;
    for (const auto& [begin, end] : Units(statements)) {
        if (end == begin + 1 && !statements[begin].Partial.empty()) {
            const TFolderImage before = ReadFolderImage(folder);
            for (const std::string& partial : statements[begin].Partial) {
                RunStatements(folder, partial, forced);
                expected_.While[begin].emplace_back();
                if (std::string bad = take(Check(folder), expected_.While[begin].back()); !bad.empty()) {
                    return bad;
                }
                WriteFolderImage(before, folder);
            }
        }
        std::vector<std::string> texts;
        for (std::size_t i = begin; i < end; ++i) texts.push_back(statements[i].Text);
        RunStatements(folder, Joined(texts), forced);
        if (std::string bad = take(Check(folder), expected_.After[end]); !bad.empty()) return bad;
        for (std::size_t i = begin + 1; i < end; ++i) expected_.After[i] = expected_.After[begin];
    }
    return {};
}

std::string TWorkloadRun::Keep(const TCrashState& state, int number) {
    const char* keep = std::getenv("VELANTRISK_POWERLOSS_KEEP");
    if (keep == nullptr || *keep == '\0') return {};
    const std::string workload = std::string(keep) + "/" + workload_.Name;
    ::mkdir(keep, 0755);
    ::mkdir(workload.c_str(), 0755);
    std::string kind(KindName(state.Kind));
    std::replace(kind.begin(), kind.end(), ' ', '-');
    std::erase(kind, ',');
    const std::string folder = workload + "/point" + std::to_string(state.Point) + "-" + kind +
                               "-" + std::to_string(number);
    ::mkdir(folder.c_str(), 0755);
    WriteFolderImage(state.Image, folder);
    return folder;
}

void TWorkloadRun::Take(const TCrashState& state, const std::vector<TDiskOp>& ops) {
    const std::string key = FolderImageKey(state.Image);
    auto judged = judged_.find(key);
    if (judged == judged_.end()) {
        const std::string folder = workload_.Moved ? scratch_.File("moved") : run_;
        ::mkdir(folder.c_str(), 0700);
        WriteFolderImage(state.Image, folder);
        judged = judged_.emplace(key, Check(folder)).first;
    }
    const TCheckOutcome& outcome = judged->second;
    const std::size_t returned = returnedBefore_[state.Point];
    const TVerdict verdict =
        Judge(expected_, outcome.Output, returned, committedBefore_[state.Point]);
    TKindCount& count = report_.Kinds[static_cast<std::size_t>(state.Kind)];
    ++count.States;
    distinct_[static_cast<std::size_t>(state.Kind)].insert(key);
    count.Distinct = static_cast<int>(distinct_[static_cast<std::size_t>(state.Kind)].size());
    (verdict == TVerdict::Ok ? count.Ok : verdict == TVerdict::Lost ? count.Lost : count.Unsound)++;
    if (verdict == TVerdict::Ok) return;
    int& found = findings_[{state.Kind, verdict}];
    if (found >= kFindingsPerKind) return;
    ++found;
    report_.Findings.push_back({.Point = state.Point,
                                .Kind = state.Kind,
                                .Verdict = verdict,
                                .Returned = returned,
                                .Committed = committedBefore_[state.Point],
                                .Before = state.Point > 0 ? DescribeOp(ops, state.Point - 1) : "(start)",
                                .After = DescribeOp(ops, state.Point),
                                .What = state.What,
                                .Faults = outcome.Faults,
                                .Output = outcome.Output,
                                .KeptAs = Keep(state, found)});
}

TWorkloadReport TWorkloadRun::Run() {
    report_.Broken = Setup();
    if (!report_.Broken.empty()) return report_;
    TDiskLog log(run_);
    report_.Broken = Record(log);
    if (report_.Broken.empty()) report_.Broken = CheckWhole(log);
    if (report_.Broken.empty()) report_.Broken = Expect(log.StartImage());
    if (!report_.Broken.empty()) return report_;
    const std::vector<TDiskOp>& ops = log.Ops();
    report_.Ops = ops.size();
    report_.CrashPoints = ChooseCrashPoints(ops, sampling_).size();
    returnedBefore_.assign(ops.size() + 1, 0);
    committedBefore_.assign(ops.size() + 1, 0);
    for (std::size_t k = 0; k < ops.size(); ++k) {
        const bool returned = ops[k].Kind == TOpKind::Returned;
        returnedBefore_[k + 1] = returnedBefore_[k] + (returned ? 1 : 0);
        committedBefore_[k + 1] =
            returned ? 0 : committedBefore_[k] + (ops[k].Kind == TOpKind::Committed ? 1 : 0);
    }
    ForEachCrashState(log.StartImage(), ops, sampling_,
                      [&](const TCrashState& state) { Take(state, ops); });
    report_.DistinctStates = judged_.size();
    return report_;
}

std::string_view VerdictName(TVerdict verdict) {
    return verdict == TVerdict::Ok ? "ok" : verdict == TVerdict::Lost ? "lost" : "unsound";
}

}  // namespace

TVerdict Judge(const TExpected& expected, const std::string& output, std::size_t returned,
               std::size_t committed) {
    const std::size_t count = expected.After.size() - 1;
    // Whether the output is among the states statement s leaves while it runs, from its
    // intermediate commit `from` on.
    const auto whileRunning = [&](std::size_t s, std::size_t from) {
        if (s >= count) return false;
        const std::vector<std::string>& partial = expected.While[s];
        return std::find(partial.begin() + static_cast<std::ptrdiff_t>(std::min(from, partial.size())),
                         partial.end(), output) != partial.end();
    };
    if (returned == count) {
        if (expected.After[count] == output) return TVerdict::Ok;
    } else if (expected.After[returned + 1] == output ||
               (committed == 0 && expected.After[returned] == output) ||
               whileRunning(returned, committed == 0 ? 0 : committed - 1)) {
        return TVerdict::Ok;
    }
    for (std::size_t after = 0; after <= returned; ++after) {
        if (expected.After[after] == output || whileRunning(after, 0)) return TVerdict::Lost;
    }
    return TVerdict::Unsound;
}

int TWorkloadReport::Count(TVerdict verdict) const {
    int total = 0;
    for (const TKindCount& kind : Kinds) {
        total += verdict == TVerdict::Ok ? kind.Ok : verdict == TVerdict::Lost ? kind.Lost : kind.Unsound;
    }
    return total;
}

bool TWorkloadReport::Sound(bool durable) const {
    return Broken.empty() && Count(TVerdict::Unsound) == 0 && (!durable || Count(TVerdict::Lost) == 0);
}

TWorkloadReport RunWorkload(const TWorkload& workload, const TSampling& sampling) {
    return TWorkloadRun(workload, sampling).Run();
}

std::string FormatReport(const TWorkloadReport& report) {
    std::ostringstream out;
    out << report.Workload << ": ";
    if (!report.Broken.empty()) {
        out << report.Broken << "\n";
        return out.str();
    }
    out << report.Ops << " steps, " << report.CrashPoints << " crash points, "
        << report.DistinctStates << " distinct states; " << report.Count(TVerdict::Unsound)
        << " unsound, " << report.Count(TVerdict::Lost) << " lost\n";
    out << "  kind                                  states distinct    ok  lost unsound\n";
    for (int kind = 0; kind < kStateKinds; ++kind) {
        const TKindCount& count = report.Kinds[static_cast<std::size_t>(kind)];
        if (count.States == 0) continue;
        std::string name(KindName(static_cast<TStateKind>(kind)));
        name.resize(38, ' ');
        char line[120];
        std::snprintf(line, sizeof line, "  %s%6d %8d %5d %5d %7d\n", name.c_str(), count.States,
                      count.Distinct, count.Ok, count.Lost, count.Unsound);
        out << line;
    }
    for (const TFinding& finding : report.Findings) {
        out << "- " << VerdictName(finding.Verdict) << ": point " << finding.Point << " ("
            << KindName(finding.Kind) << "), " << finding.Returned << " statement(s) returned";
        if (finding.Committed > 0) {
            out << " and " << finding.Committed << " intermediate commit(s) of the next";
        }
        out << "\n"
            << "  after " << finding.Before << ", before " << finding.After << "\n"
            << "  " << finding.What << "\n";
        if (finding.Verdict == TVerdict::Unsound) {
            for (const std::string& fault : finding.Faults) out << "  fault: " << fault << "\n";
        }
        if (!finding.KeptAs.empty()) out << "  state kept in " << finding.KeptAs << "\n";
        if (finding.Verdict == TVerdict::Unsound && finding.Faults.empty()) {
            out << "  rows of no state the statements leave:\n";
            std::istringstream lines(finding.Output);
            std::string line;
            for (int n = 0; n < 12 && std::getline(lines, line); ++n) out << "    " << line << "\n";
        }
    }
    return out.str();
}

}  // namespace powerloss
