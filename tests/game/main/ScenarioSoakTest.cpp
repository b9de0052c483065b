// Long scenario runs (scripts/soak runs them optimised; scripts/test leaves them out): the Kernel
// scenario through three hundred game days, minute by minute, keeps its pools whole.
#include "tests/support/ScenarioFixture.h"

using ScenarioSoakTest = ScenarioFixture;

TEST_F(ScenarioSoakTest, KernelKeepsItsPoolsThroughThreeHundredDays)
{
    CScenarioOptions options;
    options.name = "Kernel";
    options.seed = 3;
    options.seedGiven = true;
    ASSERT_TRUE(StartScenario(options)) << "stopped at phase " << Runner().GetPhase();
    const std::u16string before = DescribeScenarioGame();
    const size_t pools = before.find(u", instances ");
    ASSERT_NE(pools, std::u16string::npos);
    const uint32_t start = Game()->GetElapsedMinutes();
    for (uint32_t day = 0; day < 300; ++day)
        ASSERT_TRUE(AdvanceMinutes(1440)) << "day " << day;
    EXPECT_EQ(Game()->GetElapsedMinutes(), start + 300 * 1440);
    const std::u16string after = DescribeScenarioGame();
    // Nothing in the kernel alone makes or ends instances as time passes.
    EXPECT_EQ(after.substr(after.find(u", instances ")), before.substr(pools));
}
