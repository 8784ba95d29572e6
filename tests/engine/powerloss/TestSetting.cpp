// The sampling of the power-loss tests (see TestSetting.h).
#include "tests/engine/powerloss/TestSetting.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace powerloss {

namespace {

// Crash points per workload in the suite's sample.
constexpr std::size_t kSampledPoints = 16;

const bool g_onMemoryDisk = [] {
    const char* tmp = std::getenv("TMPDIR");
    if ((tmp == nullptr || *tmp == '\0') && ::access("/dev/shm", W_OK | X_OK) == 0) {
        ::setenv("TMPDIR", "/dev/shm", 1);
        return true;
    }
    return false;
}();

}  // namespace

bool FullPowerLossRun() {
    const char* mode = std::getenv("VELANTRISK_POWERLOSS");
    return mode != nullptr && std::string(mode) == "full";
}

TSampling PowerLossSampling() {
    TSampling sampling;
    const bool full = FullPowerLossRun();
    sampling.CrashPoints = full ? 0 : kSampledPoints;
    sampling.RandomStates = full ? 8 : 1;
    sampling.EveryCut = full;
    if (const char* seed = std::getenv("VELANTRISK_POWERLOSS_SEED")) {
        sampling.Seed = static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
    }
    return sampling;
}

}  // namespace powerloss
