// The disk states a power cut can leave (see CrashStates.h).
#include "tests/engine/powerloss/CrashStates.h"

#include <algorithm>
#include <random>
#include <set>

namespace powerloss {

namespace {

// Tear points fall on multiples of this sector size, counted from file offset 0 rather than from
// the start of the write.
constexpr std::int64_t kSector = 512;
// With EveryCut, this caps how many tear points one write is split at; longer lists are thinned
// evenly in StatesAtPoint.
constexpr std::size_t kMostTearPoints = 16;

// Writes and cuts are the steps that wait for a flush of their own file before they become
// durable.
bool IsData(const TDiskOp& op) {
    return op.Kind == TOpKind::Write || op.Kind == TOpKind::Cut;
}

// These name steps wait for a flush of the folder, and are replayed in log order by ApplyName.
bool IsName(const TDiskOp& op) {
    return op.Kind == TOpKind::Create || op.Kind == TOpKind::Rename ||
           op.Kind == TOpKind::Link || op.Kind == TOpKind::Unlink;
}

bool IsFlush(const TDiskOp& op) {
    return op.Kind == TOpKind::FlushFile || op.Kind == TOpKind::FlushFolder;
}

// Joins the steps' descriptions with "; ". After six of them it ends with "; ..." so that a report
// stays short. An empty list reads "nothing".
std::string Listed(const std::vector<TDiskOp>& ops, const std::vector<std::size_t>& steps) {
    std::string text;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i == 6) return text + "; ...";
        text += (i > 0 ? "; " : "") + DescribeOp(ops, steps[i]);
    }
    return text.empty() ? "nothing" : text;
}

// The random source of one crash point: the same for the point whatever else is taken.
std::mt19937 PointRandom(const TSampling& sampling, std::size_t point) {
    // The seed mixes Seed with the low and high halves of point. A point's stream therefore does
    // not depend on which other points are visited. ChooseCrashPoints passes last + 1, a number no
    // crash point has, so its stream is separate from theirs.
    std::seed_seq seed{sampling.Seed, static_cast<unsigned>(point),
                       static_cast<unsigned>(point >> 32)};
    return std::mt19937(seed);
}

// Picks count of the candidates, spread over them by the random source, in order.
std::vector<std::size_t> Pick(std::vector<std::size_t> candidates, std::size_t count,
                              std::mt19937& random) {
    // When the budget covers every candidate, they come back as given. Callers build them in
    // ascending order.
    if (candidates.size() <= count) return candidates;
    std::shuffle(candidates.begin(), candidates.end(), random);
    candidates.resize(count);
    // Shuffling loses the order, so the sort restores ascending order for the caller.
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

}  // namespace

std::string_view KindName(TStateKind kind) {
    switch (kind) {
        case TStateKind::AllKept: return "all kept";
        case TStateKind::WritesLost: return "unflushed writes lost";
        case TStateKind::SomeWritesLost: return "some unflushed writes lost";
        case TStateKind::TornPrefix: return "torn write, first part kept";
        case TStateKind::TornSuffix: return "torn write, last part kept";
        case TStateKind::NamesLost: return "unflushed name steps lost";
        case TStateKind::NamesAndWritesLost: return "unflushed name steps and writes lost";
        case TStateKind::SomeWritesNamesLost: return "some writes and name steps lost";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::vector<std::int64_t> TearPoints(std::int64_t offset, std::int64_t count) {
    std::vector<std::int64_t> points;
    // The first boundary lies strictly after offset, so a write that starts on a boundary is not
    // torn there. For example, offset 100 and count 1000 give 512 and 1024, since 1536 is not
    // below 1100. Offset 512 and count 512 give none.
    for (std::int64_t at = (offset / kSector + 1) * kSector; at < offset + count; at += kSector) {
        points.push_back(at);
    }
    return points;
}

void ApplyData(TBytes& bytes, const TDiskOp& op, const std::optional<TTear>& tear) {
    if (op.Kind == TOpKind::Cut) {
        // A cut either truncates the file or extends it to Offset with zeros.
        bytes.resize(static_cast<std::size_t>(op.Offset), 0);
        return;
    }
    // Without a tear the write covers Offset up to Offset plus its length. A tear narrows this to
    // the overlap with From..To. For example, write 100+1000 with tear From 100, To 512 copies
    // only the first 412 bytes.
    std::int64_t from = op.Offset;
    std::int64_t to = op.Offset + static_cast<std::int64_t>(op.Bytes.size());
    if (tear) {
        from = std::max(from, tear->From);
        to = std::min(to, tear->To);
    }
    // A tear window that misses the write copies nothing and does not grow the file.
    if (from >= to) return;
    // The file only grows here, never shrinks. Bytes past the write keep their old content.
    if (bytes.size() < static_cast<std::size_t>(to)) bytes.resize(static_cast<std::size_t>(to), 0);
    std::copy(op.Bytes.begin() + (from - op.Offset), op.Bytes.begin() + (to - op.Offset),
              bytes.begin() + from);
}

// Create and Link map a name to op.File, overwriting any earlier mapping. Rename drops Path and
// maps Target to op.File. Unlink drops Path. Other kinds leave the names as they are.
void ApplyName(std::map<std::string, int>& names, const TDiskOp& op) {
    switch (op.Kind) {
        case TOpKind::Create:
            names[op.Path] = op.File;
            break;
        case TOpKind::Rename:
            names.erase(op.Path);
            names[op.Target] = op.File;
            break;
        case TOpKind::Link:
            names[op.Target] = op.File;
            break;
        case TOpKind::Unlink:
            names.erase(op.Path);
            break;
        default:
            break;
    }
}

std::string DescribeOp(const std::vector<TDiskOp>& ops, std::size_t index) {
    // An index one past the log stands for a crash point after every step.
    if (index >= ops.size()) return "#" + std::to_string(index) + " (end)";
    const TDiskOp& op = ops[index];
    // Files named by no path are shown by their number.
    const auto fileName = [&](int file) {
        return op.Path.empty() ? "file " + std::to_string(file) : op.Path;
    };
    std::string text = "#" + std::to_string(index) + " ";
    switch (op.Kind) {
        case TOpKind::Write:
            return text + "write " + fileName(op.File) + " " + std::to_string(op.Offset) + "+" +
                   std::to_string(op.Bytes.size());
        case TOpKind::Cut:
            return text + "cut " + fileName(op.File) + " to " + std::to_string(op.Offset);
        case TOpKind::Create: return text + "create " + op.Path;
        case TOpKind::Rename: return text + "rename " + op.Path + " -> " + op.Target;
        case TOpKind::Link: return text + "link " + op.Path + " -> " + op.Target;
        case TOpKind::Unlink: return text + "unlink " + op.Path;
        case TOpKind::FlushFile: return text + "flush " + fileName(op.File);
        case TOpKind::FlushFolder: return text + "flush the folder";
        case TOpKind::Returned: return text + "statement returned";
        case TOpKind::Committed: return text + "intermediate commit returned";
    }
    return text;
}

// ops_ is held by reference, so the vector passed in must outlive the model.
TDiskModel::TDiskModel(const TFolderImage& start, const std::vector<TDiskOp>& ops)
    : ops_(ops), durable_(start.Files), durableNames_(start.Names) {}

// The caller must keep taken_ below the log's size, since the index is not checked. Returned and
// Committed steps only advance the count.
void TDiskModel::Step() {
    const std::size_t index = taken_++;
    const TDiskOp& op = ops_[index];
    if (IsData(op)) {
        // A file first met in a data step gets empty durable bytes, so its unflushed writes build
        // on an empty file.
        durable_.try_emplace(op.File);
        pendingData_[op.File].push_back(index);
    } else if (IsName(op)) {
        // A create empties the file's durable bytes at once, before any folder flush.
        if (op.Kind == TOpKind::Create) durable_[op.File].clear();
        pendingNames_.push_back(index);
    } else if (op.Kind == TOpKind::FlushFile) {
        const auto pending = pendingData_.find(op.File);
        if (pending == pendingData_.end()) return;
        // Pending writes and cuts are applied in log order, because later writes may overlap
        // earlier ones. A flush with nothing pending changes nothing.
        for (const std::size_t step : pending->second) ApplyData(durable_[op.File], ops_[step]);
        pendingData_.erase(pending);
    } else if (op.Kind == TOpKind::FlushFolder) {
        // A folder flush makes every pending name step durable in order, whichever name it
        // touches.
        for (const std::size_t step : pendingNames_) ApplyName(durableNames_, ops_[step]);
        pendingNames_.clear();
    }
}

std::vector<std::size_t> TDiskModel::AllPendingData() const {
    std::vector<std::size_t> all;
    for (const auto& [file, steps] : pendingData_) all.insert(all.end(), steps.begin(), steps.end());
    // Sorting merges the per-file lists into one log order, as Listed and the random coin expect.
    std::sort(all.begin(), all.end());
    return all;
}

TFolderImage TDiskModel::Build(const std::function<bool(std::size_t op)>& keep, std::size_t names,
                               const std::optional<TTear>& tear) const {
    TFolderImage image;
    image.Names = durableNames_;
    // The count of name steps kept is clamped to the pending list, so a larger names keeps them
    // all.
    for (std::size_t i = 0; i < std::min(names, pendingNames_.size()); ++i) {
        ApplyName(image.Names, ops_[pendingNames_[i]]);
    }
    for (const auto& [name, file] : image.Names) {
        // A file reached by several names (after a link) is built only once. Files reached by no
        // name are left out of the image.
        if (image.Files.count(file) != 0) continue;
        const auto durable = durable_.find(file);
        TBytes bytes = durable != durable_.end() ? durable->second : TBytes();
        const auto pending = pendingData_.find(file);
        if (pending != pendingData_.end()) {
            for (const std::size_t step : pending->second) {
                // The torn write is applied only in part, whatever keep says. Every other pending
                // step obeys keep, and a null keep keeps them all.
                if (tear && tear->Op == step) {
                    ApplyData(bytes, ops_[step], tear);
                } else if (!keep || keep(step)) {
                    ApplyData(bytes, ops_[step]);
                }
            }
        }
        image.Files[file] = std::move(bytes);
    }
    return image;
}

std::vector<std::size_t> ChooseCrashPoints(const std::vector<TDiskOp>& ops,
                                           const TSampling& sampling) {
    const std::size_t last = ops.size();
    std::vector<std::size_t> all(last + 1);
    for (std::size_t k = 0; k <= last; ++k) all[k] = k;
    // A budget of 0, or one above the log's length, takes all last + 1 points.
    if (sampling.CrashPoints == 0 || sampling.CrashPoints > last) return all;
    std::mt19937 random = PointRandom(sampling, last + 1);
    std::vector<std::size_t> telling;
    // Telling points are those right after a statement or commit returned, or right before a
    // flush. Neither 0 nor last is taken here.
    for (std::size_t k = 1; k < last; ++k) {
        const TOpKind before = ops[k - 1].Kind;
        if (before == TOpKind::Returned || before == TOpKind::Committed || IsFlush(ops[k])) {
            telling.push_back(k);
        }
    }
    // The final point is always taken.
    std::set<std::size_t> chosen{last};
    // Up to two thirds of the budget goes to telling points. For example, CrashPoints 9 allows 6
    // of them.
    for (const std::size_t k : Pick(telling, sampling.CrashPoints * 2 / 3, random)) chosen.insert(k);
    std::vector<std::size_t> others;
    for (std::size_t k = 0; k < last; ++k) {
        if (chosen.count(k) == 0) others.push_back(k);
    }
    // The rest of the budget goes to random other points. For example, CrashPoints 9 with 4
    // telling points gives 5 chosen and room for 4. The total never exceeds CrashPoints.
    const std::size_t room = sampling.CrashPoints > chosen.size() ? sampling.CrashPoints - chosen.size() : 0;
    for (const std::size_t k : Pick(others, room, random)) chosen.insert(k);
    // The set yields the points in ascending order, which ForEachCrashState relies on.
    return {chosen.begin(), chosen.end()};
}

namespace {

// The states of one crash point, the model standing at it.
void StatesAtPoint(const TDiskModel& model, const std::vector<TDiskOp>& ops,
                   const TSampling& sampling,
                   const std::function<void(const TCrashState& state)>& take) {
    const std::size_t point = model.Taken();
    // Every random choice below draws from this one stream in a fixed order. Reordering the draws
    // changes which states a given seed builds.
    std::mt19937 random = PointRandom(sampling, point);
    const std::vector<std::size_t> data = model.AllPendingData();
    const std::vector<std::size_t>& pendingNames = model.PendingNames();
    const std::size_t allNames = pendingNames.size();
    const auto emit = [&](TStateKind kind, std::string what, TFolderImage image) {
        take(TCrashState{point, kind, std::move(what), std::move(image)});
    };
    const auto none = [](std::size_t) { return false; };
    // Each unflushed write kept or lost by a coin: the steps lost.
    const auto coin = [&]() {
        std::set<std::size_t> lost;
        std::bernoulli_distribution flip(0.5);
        for (const std::size_t step : data) {
            if (flip(random)) lost.insert(step);
        }
        return lost;
    };
    const auto lostText = [&](const std::set<std::size_t>& lost) {
        return "writes lost: " + Listed(ops, {lost.begin(), lost.end()});
    };
    // Lists the pending name steps from position kept on, which are the ones the state loses.
    const auto namesText = [&](std::size_t kept) {
        return "name steps lost: " +
               Listed(ops, {pendingNames.begin() + static_cast<std::ptrdiff_t>(kept), pendingNames.end()});
    };

    // AllKept is built at every point, even with nothing pending.
    emit(TStateKind::AllKept, "nothing lost", model.Build(nullptr, allNames));
    if (!data.empty()) {
        emit(TStateKind::WritesLost, "writes lost: " + Listed(ops, data), model.Build(none, allNames));
        for (int r = 0; r < sampling.RandomStates; ++r) {
            const std::set<std::size_t> lost = coin();
            emit(TStateKind::SomeWritesLost, lostText(lost),
                 model.Build([&lost](std::size_t step) { return lost.count(step) == 0; }, allNames));
        }
    }
    // The last unflushed write of each file that has one (of one of them at random, without
    // EveryCut).
    std::vector<std::size_t> lastWrites;
    // For each file this takes the last pending write that has a tear point. Cuts and
    // single-sector writes are skipped, even when they come later.
    for (const auto& [file, steps] : model.PendingData()) {
        const auto last = std::find_if(steps.rbegin(), steps.rend(), [&](std::size_t step) {
            return ops[step].Kind == TOpKind::Write &&
                   !TearPoints(ops[step].Offset, static_cast<std::int64_t>(ops[step].Bytes.size())).empty();
        });
        if (last != steps.rend()) lastWrites.push_back(*last);
    }
    if (!sampling.EveryCut && lastWrites.size() > 1) {
        // Without EveryCut, only one file's write is torn, chosen at random.
        lastWrites = {lastWrites[std::uniform_int_distribution<std::size_t>(0, lastWrites.size() - 1)(random)]};
    }
    for (const std::size_t last : lastWrites) {
        const TDiskOp& write = ops[last];
        const std::int64_t end = write.Offset + static_cast<std::int64_t>(write.Bytes.size());
        std::vector<std::int64_t> cuts = TearPoints(write.Offset, end - write.Offset);
        if (!sampling.EveryCut) {
            // cuts cannot be empty here, because the writes were chosen for having a tear point.
            cuts = {cuts[std::uniform_int_distribution<std::size_t>(0, cuts.size() - 1)(random)]};
        } else if (cuts.size() > kMostTearPoints) {
            std::vector<std::int64_t> spread;
            for (std::size_t i = 0; i < kMostTearPoints; ++i) {
                // Index i*(n-1)/15 keeps the first and last boundaries and spreads the rest
                // evenly. For example, n = 31 gives the indices 0, 2, 4, ..., 30.
                spread.push_back(cuts[i * (cuts.size() - 1) / (kMostTearPoints - 1)]);
            }
            cuts = spread;
        }
        for (const std::int64_t cut : cuts) {
            const std::string what = " at " + std::to_string(cut) + ": " + DescribeOp(ops, last);
            // In both halves every other pending write is kept. Only the torn write is partial.
            emit(TStateKind::TornPrefix, "kept up to" + what,
                 model.Build(nullptr, allNames, TTear{last, write.Offset, cut}));
            emit(TStateKind::TornSuffix, "kept from" + what,
                 model.Build(nullptr, allNames, TTear{last, cut, end}));
        }
    }
    // With no unflushed name steps, every remaining kind would equal a state already built.
    if (allNames == 0) return;
    std::set<std::size_t> keptNames;
    if (sampling.EveryCut) {
        // Kept counts run from 0 to allNames - 1. Keeping all of them is the AllKept case.
        for (std::size_t kept = 0; kept < allNames; ++kept) keptNames.insert(kept);
    } else {
        // None of them, and all but some at random.
        keptNames = {0, std::uniform_int_distribution<std::size_t>(0, allNames - 1)(random)};
    }
    for (const std::size_t kept : keptNames) {
        emit(TStateKind::NamesLost, namesText(kept), model.Build(nullptr, kept));
        if (!data.empty()) {
            emit(TStateKind::NamesAndWritesLost, namesText(kept) + "; and every unflushed write",
                 model.Build(none, kept));
        }
    }
    if (data.empty()) return;
    for (int r = 0; r < sampling.RandomStates; ++r) {
        const std::set<std::size_t> lost = coin();
        // At least the last pending name step is always lost, since kept stays below allNames.
        const std::size_t kept = std::uniform_int_distribution<std::size_t>(0, allNames - 1)(random);
        emit(TStateKind::SomeWritesNamesLost, namesText(kept) + "; " + lostText(lost),
             model.Build([&lost](std::size_t step) { return lost.count(step) == 0; }, kept));
    }
}

}  // namespace

bool LogReplaysTo(const TDiskLog& log, const std::string& folder) {
    TDiskModel model(log.StartImage(), log.Ops());
    while (model.Taken() < log.Ops().size()) model.Step();
    // The log must have no unplaced steps, and the replay with every step kept must match the
    // folder read from disk.
    return log.Unplaced() == 0 &&
           SameFolderImage(model.Build(nullptr, model.PendingNames().size()), ReadFolderImage(folder));
}

void ForEachCrashState(const TFolderImage& start, const std::vector<TDiskOp>& ops,
                       const TSampling& sampling,
                       const std::function<void(const TCrashState& state)>& take) {
    TDiskModel model(start, ops);
    for (const std::size_t point : ChooseCrashPoints(ops, sampling)) {
        while (model.Taken() < point) model.Step();
        StatesAtPoint(model, ops, sampling, take);
    }
}

}  // namespace powerloss
