// How much the power-loss tests take, and where their folders go.
//
// The tests' folders are made on /dev/shm where it is writable and TMPDIR names no other place
// (the engine's flushes cost nothing there, and the simulated disk does not need a real one).
#pragma once

#include "tests/engine/powerloss/CrashStates.h"

namespace powerloss {

// The sample of the test suite (a fixed seed, 16 crash points, one random state per point and
// random kind); with VELANTRISK_POWERLOSS=full every crash point, eight
// random states and every tear and name point. VELANTRISK_POWERLOSS_SEED sets the seed.
TSampling PowerLossSampling();
// VELANTRISK_POWERLOSS=full.
bool FullPowerLossRun();

}  // namespace powerloss
