// The workloads on the simulated disk: where the workload asks for durability (COMMIT FLUSH, a
// maintenance step, the session's ForceBufferFlush), every state a power cut can leave at the
// sampled crash points is sound without a repair and holds every statement that had returned,
// and so is what a killed process leaves (every step kept). The no-flush forms promise only
// the latter: they run with VELANTRISK_POWERLOSS=full, which asserts that and reports the rest.
//
// The sample (a fixed seed; PowerLossSampling) keeps the whole program within a couple of
// minutes under the sanitizers; VELANTRISK_POWERLOSS=full takes every crash point and more
// random states (tools/powerloss-full.sh). Each workload's report is printed; with
// VELANTRISK_POWERLOSS_KEEP=<folder> the states of its findings are written there, to be opened
// with kestra-sql.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/engine/powerloss/PowerLossRun.h"
#include "tests/engine/powerloss/TestSetting.h"
#include "tests/engine/powerloss/Workloads.h"

namespace powerloss {
namespace {

class PowerLoss : public ::testing::TestWithParam<std::string> {};

TEST_P(PowerLoss, EveryStateSoundAndEveryReturnedChangeKept) {
    const std::vector<TWorkload> all = AllWorkloads();
    const auto workload = std::find_if(all.begin(), all.end(), [](const TWorkload& w) {
        return w.Name == GetParam();
    });
    ASSERT_NE(workload, all.end());
    const TWorkloadReport report = RunWorkload(*workload, PowerLossSampling());
    const std::string text = FormatReport(report);
    // The report once, whatever the verdicts (the findings say how to rebuild each state).
    std::cout << text;
    ASSERT_TRUE(report.Broken.empty());
    EXPECT_EQ(report.Kinds[0].Unsound + report.Kinds[0].Lost, 0)
        << "a killed process (every step kept) must always pass";
    // Without a flush nothing is promised of a power cut: the report is information.
    if (!PromisesDurable(*workload)) return;
    EXPECT_EQ(report.Count(TVerdict::Unsound), 0) << "states that are not sound (report above)";
    EXPECT_EQ(report.Count(TVerdict::Lost), 0) << "returned changes lost (report above)";
}

// The forms that promise durability; the full run adds the no-flush forms, for their report.
std::vector<std::string> WorkloadNames() {
    std::vector<std::string> names;
    for (const TWorkload& workload : AllWorkloads()) {
        if (PromisesDurable(workload) || FullPowerLossRun()) names.push_back(workload.Name);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Workloads, PowerLoss, ::testing::ValuesIn(WorkloadNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace powerloss
