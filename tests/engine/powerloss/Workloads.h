// The workloads of the power-loss tests: small data folders, the statements whose disk steps are
// recorded, and the tables checked afterwards.
//
// Each workload comes in the forms a user can ask for durability with: "flush" (every change
// asks for a flush: COMMIT FLUSH, and the maintenance steps, which flush by themselves),
// "forced" (the same statements without FLUSH, the session's ForceBufferFlush on) and "plain"
// (without FLUSH and without ForceBufferFlush, where a returned change may be lost). The
// maintenance workloads have no FLUSH to add: their "flush" and "plain" forms are the same, so
// only "flush" and "forced" are made.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/powerloss/StateCheck.h"

namespace powerloss {

enum class TFlushForm { Flush, Forced, Plain };

struct TStatement {
    std::string Text;
    // Statements that each leave a state the statement may leave while it runs (the
    // intermediate commits of COMMIT INTERVAL), run on the state before it.
    std::vector<std::string> Partial = {};
};

struct TWorkload {
    std::string Name;
    TFlushForm Form = TFlushForm::Flush;
    // Files written into the empty folder before the setup statements (older table formats).
    std::function<void(const std::string& folder)> SetupFiles = {};
    // Statements run before the recording; what they leave is all on the disk.
    std::vector<std::string> Setup = {};
    // The statements recorded; "START TRANSACTION" up to its COMMIT or ROLLBACK is one unit.
    std::vector<TStatement> Statements = {};
    std::vector<TCheckedTable> Tables = {};
    // Engine errors the check may meet in a state the statements leave (a table in an older
    // format before its upgrade): such a state is still one of the expected ones.
    std::vector<std::string> ExpectedErrors = {};
    // The states are opened in another folder than the one recorded (a folder moved or copied
    // after the crash).
    bool Moved = false;
    // When not 0: the folder's path is this many bytes long (folders within folders), as deep
    // as a table's file name of the engine allows.
    std::size_t FolderLength = 0;
    // The recorded session keeps its tables open between statements (KeepTablesOpen).
    bool KeepTablesOpen = false;
    // Tables another user of the recorded session holds open while the statements run (as a
    // program's datasets do).
    std::vector<std::string> HeldOpen = {};
};

// Every workload in every form it comes in; names are "<workload>-<form>".
std::vector<TWorkload> AllWorkloads();
// A returned statement must survive a power cut (the flush and forced forms).
bool PromisesDurable(const TWorkload& workload);
std::string FormName(TFlushForm form);

}  // namespace powerloss
