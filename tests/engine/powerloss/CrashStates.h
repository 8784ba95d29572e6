// The disk states a power cut can leave at each point of a log of disk steps.
//
// The disk's rules: a file's writes and cuts reach the disk for sure only with a flush of that
// file (fsync or fdatasync: its bytes and its length); a name step (create, rename, link,
// unlink) only with a flush of its folder. Until then each may be lost, kept, or (a write over
// more than one 512-byte sector) kept in part, torn at a sector boundary; name steps reach the
// disk in their order (a file system's journal keeps it), so the ones lost are those from some
// point on.
//
// For the crash point k (the state after the first k steps of the log; 0 is the start) the
// states built are, each a kind of its own:
// - AllKept: every step kept, which is what a killed process leaves (it must always pass);
// - WritesLost: every unflushed write and cut lost, the names as the process left them;
// - SomeWritesLost: each unflushed write or cut kept or lost at random (RandomStates of them);
// - TornPrefix, TornSuffix: the last unflushed write (over more than one sector) of a file
//   kept only up to, or only from, a sector boundary inside it, everything else kept: of one
//   such file at random and at one boundary at random, or with EveryCut of every such file and
//   at up to 16 boundaries spread over the write;
// - NamesLost: the unflushed name steps kept only up to a point (none of them, and one point
//   at random; with EveryCut every point), the writes kept;
//   NamesAndWritesLost: the same with every unflushed write lost;
// - SomeWritesNamesLost: writes at random and the names up to a random point (RandomStates).
// A kind that has nothing to lose at a point (no unflushed write, no unflushed name step)
// builds no state there. The random choices at a point depend only on the seed and the point,
// so a state found once is built again by the same sampling at the same point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/engine/powerloss/DiskLog.h"

namespace powerloss {

enum class TStateKind : std::uint8_t {
    AllKept,
    WritesLost,
    SomeWritesLost,
    TornPrefix,
    TornSuffix,
    NamesLost,
    NamesAndWritesLost,
    SomeWritesNamesLost,
};
inline constexpr int kStateKinds = 8;
std::string_view KindName(TStateKind kind);

// A write kept only in part: the bytes of op From to To (file offsets, sector boundaries but
// where the write itself starts or ends).
struct TTear {
    std::size_t Op = 0;
    std::int64_t From = 0;
    std::int64_t To = 0;
};

// The sector boundaries inside a write at offset of count bytes: the offsets past its first
// sector, up to its last, where it can be torn (none for a write within one sector).
std::vector<std::int64_t> TearPoints(std::int64_t offset, std::int64_t count);

// The disk after a prefix of a log: what is durable and what is still pending.
class TDiskModel {
  public:
    TDiskModel(const TFolderImage& start, const std::vector<TDiskOp>& ops);

    // Takes the next step of the log as done; the count taken so far.
    void Step();
    std::size_t Taken() const { return taken_; }

    // The unflushed writes and cuts (log numbers, in order) of each file, and the unflushed
    // name steps, in order.
    const std::map<int, std::vector<std::size_t>>& PendingData() const { return pendingData_; }
    const std::vector<std::size_t>& PendingNames() const { return pendingNames_; }
    std::vector<std::size_t> AllPendingData() const;

    // A state: each unflushed write or cut kept when keep says so (nullptr: all), the first
    // names unflushed name steps kept, and a write kept only in part.
    TFolderImage Build(const std::function<bool(std::size_t op)>& keep, std::size_t names,
                       const std::optional<TTear>& tear = std::nullopt) const;

  private:
    const std::vector<TDiskOp>& ops_;
    std::size_t taken_ = 0;
    std::map<int, TBytes> durable_;
    std::map<std::string, int> durableNames_;
    std::map<int, std::vector<std::size_t>> pendingData_;
    std::vector<std::size_t> pendingNames_;
};

// Applies a write or a cut to a file's bytes (a write beyond the end fills the gap with zeros);
// with a tear, only the torn part of the write.
void ApplyData(TBytes& bytes, const TDiskOp& op, const std::optional<TTear>& tear = std::nullopt);
// Applies a name step to the names.
void ApplyName(std::map<std::string, int>& names, const TDiskOp& op);
// One step as a reader reads it: "#12 write Fichas.dat 512+1024".
std::string DescribeOp(const std::vector<TDiskOp>& ops, std::size_t index);

struct TSampling {
    unsigned Seed = 1;
    // Random states per crash point and random kind.
    int RandomStates = 4;
    // Crash points taken (0: every one); see ChooseCrashPoints.
    std::size_t CrashPoints = 0;
    // Every tear point (up to 16) and every point of the name steps, instead of one at random.
    bool EveryCut = false;
};

// The crash points a sampling takes, in order: every one, or the last, then the points right
// after a statement returned and right before a flush (where most is unflushed), and then
// others at random, up to CrashPoints.
std::vector<std::size_t> ChooseCrashPoints(const std::vector<TDiskOp>& ops,
                                           const TSampling& sampling);

struct TCrashState {
    std::size_t Point = 0;
    TStateKind Kind = TStateKind::AllKept;
    // What was lost or torn, for a report.
    std::string What;
    TFolderImage Image;
};

// Whether the log's steps, every one kept, give the folder as it is now: false when a step of
// the engine was not told to the recorder (or something else changed the folder).
bool LogReplaysTo(const TDiskLog& log, const std::string& folder);

// Every state of the sampling at its crash points, in point order.
void ForEachCrashState(const TFolderImage& start, const std::vector<TDiskOp>& ops,
                       const TSampling& sampling,
                       const std::function<void(const TCrashState& state)>& take);

}  // namespace powerloss
