// One workload through the simulated disk: its statements run in this process with the engine's
// disk steps recorded; the states a power cut can leave are built at the sampled crash points
// (CrashStates.h); each distinct state is checked once in a fresh process (StateCheck.h) and
// judged against the states the statements leave when they run to the end:
// - ok: the state after the statements that had returned at the crash point, or after the one
//   running too (or, for a statement that commits as it goes, one of its commits);
// - lost: an older state of the statements (a returned change is gone): a fault where the
//   workload promises durability, allowed (and counted) where it does not;
// - unsound: a check fault (a verify defect, an engine error, a crashed check) or rows that
//   equal no state of the statements (a mix).
//
// Before any state is built the log is checked whole: every step it holds replayed from the
// start must give the folder the run left, byte for byte and name for name.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/engine/powerloss/CrashStates.h"
#include "tests/engine/powerloss/Workloads.h"

namespace powerloss {

enum class TVerdict { Ok, Lost, Unsound };

// The check's outputs after each count of statements run to the end (After, 0 to n), and for
// each statement those it may leave while it runs (While: after each of its intermediate
// commits).
struct TExpected {
    std::vector<std::string> After;
    std::vector<std::vector<std::string>> While;
};

// The verdict of a state's check output at a crash point where `returned` statements had
// returned and `committed` intermediate commits of the one running had.
TVerdict Judge(const TExpected& expected, const std::string& output, std::size_t returned,
               std::size_t committed);

struct TKindCount {
    int States = 0;
    int Distinct = 0;
    int Ok = 0;
    int Lost = 0;
    int Unsound = 0;
};

// A state judged lost or unsound, as a reader reproduces it.
struct TFinding {
    std::size_t Point = 0;
    TStateKind Kind = TStateKind::AllKept;
    TVerdict Verdict = TVerdict::Ok;
    // Statements that had returned at the crash point, and intermediate commits of the one
    // running.
    std::size_t Returned = 0;
    std::size_t Committed = 0;
    std::string Before;  // the last step taken, and the next one
    std::string After;
    std::string What;
    std::vector<std::string> Faults;
    std::string Output;
    // The folder the state was written to (VELANTRISK_POWERLOSS_KEEP), else empty.
    std::string KeptAs = {};
};

struct TWorkloadReport {
    std::string Workload;
    // The log is whole (empty) or what is wrong with it; the setup or a statement failed.
    std::string Broken;
    std::size_t Ops = 0;
    std::size_t CrashPoints = 0;
    std::size_t DistinctStates = 0;
    std::array<TKindCount, kStateKinds> Kinds{};
    std::vector<TFinding> Findings;

    int Count(TVerdict verdict) const;
    // Lost states count as faults where the workload promises durability.
    bool Sound(bool durable) const;
};

TWorkloadReport RunWorkload(const TWorkload& workload, const TSampling& sampling);
// A table of the counts per kind and the findings (three per kind and verdict).
std::string FormatReport(const TWorkloadReport& report);

}  // namespace powerloss
