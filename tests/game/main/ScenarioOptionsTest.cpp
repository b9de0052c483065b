// The scenario options of the command line: the values each accepts and refuses, the options that
// must go together, and what main prints and answers for a refused command line.
#include "game/main/Application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs one command line through ParseProgramOptions and hands back the options even when it is
// refused, because the problem text and the unknown-scenario flag are read from them afterwards.
// The verdict comes back separately through `understood`, which every call overwrites.
CProgramOptions Parse(const std::vector<const char*>& arguments, bool& understood)
{
    // The program's own name fills argv[0], so the cases list only what a user types after it:
    // {"--scenario", "Kernel"} is parsed with a count of 3.
    std::vector<const char*> argv = {"dunmereth"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Built anew for each call, so a value left out of the arguments shows its default and nothing
    // carries over from the case before.
    CProgramOptions options;
    understood = ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), options);
    return options;
}
}

TEST(ScenarioOptions, ValuesAcceptedAndRead)
{
    bool understood = false;
    CProgramOptions options = Parse({"--scenario", "Kernel"}, understood);
    ASSERT_TRUE(understood);
    EXPECT_EQ(options.scenario.name, "Kernel");
    // The default seed is an ordinary value that could also be typed, so the seed alone cannot
    // tell whether --seed was given; seedGiven answers that.
    EXPECT_EQ(options.scenario.seed, 1u);
    EXPECT_FALSE(options.scenario.seedGiven);
    EXPECT_EQ(options.scenario.speed, 1.0);
    // Zero days stands for "no --days": the option itself refuses 0, so the two cannot be
    // confused.
    EXPECT_EQ(options.scenario.days, 0u);
    EXPECT_TRUE(options.scenario.save.empty());
    EXPECT_TRUE(options.scenario.load.empty());

    // The options come in free order, here with --days and --seed ahead of --scenario. The seed is
    // 2^32 - 1, the largest that fits 32 bits; the next number up is refused in the table below. A
    // space inside a save name is accepted, unlike one in front of it, and the picture's extension
    // may be in capitals.
    options = Parse({"--days", "2", "--seed", "4294967295", "--scenario", "Kernel", "--speed", "2880.5", "--save",
                     "First try", "--screenshot", "out/Last.PNG", "--no-message-box"},
                    understood);
    ASSERT_TRUE(understood) << options.problem;
    EXPECT_EQ(options.scenario.days, 2u);
    EXPECT_EQ(options.scenario.seed, 4294967295u);
    EXPECT_TRUE(options.scenario.seedGiven);
    EXPECT_EQ(options.scenario.speed, 2880.5);
    EXPECT_EQ(options.scenario.save, u"First try");
    EXPECT_EQ(options.scenario.screenshot, "out/Last.PNG");
    EXPECT_FALSE(options.messageBoxes);

    // A load goes with --days and --speed but not with --seed. The speed is read as a
    // floating-point number, so exponent notation works: 1e3 gives 1000.
    options = Parse({"--scenario", "Kernel", "--load", "First", "--days", "1", "--speed", "1e3"}, understood);
    ASSERT_TRUE(understood) << options.problem;
    EXPECT_EQ(options.scenario.load, u"First");
    EXPECT_EQ(options.scenario.speed, 1000.0);
    EXPECT_FALSE(options.scenario.regionGiven);

    // Both coordinates sit in one argument, split by a comma with no space. The upper end 1 is
    // still accepted, while 1.5 and -0.1 are refused below.
    options = Parse({"--scenario", "NewGame", "--region", "0.25,1"}, understood);
    ASSERT_TRUE(understood) << options.problem;
    EXPECT_TRUE(options.scenario.regionGiven);
    EXPECT_FLOAT_EQ(options.scenario.region[0], 0.25f);
    EXPECT_FLOAT_EQ(options.scenario.region[1], 1.0f);

    // WorldMap ends by itself once its picture is written: --screenshot needs no --days.
    options = Parse({"--scenario", "WorldMap", "--seed", "7", "--region", "0.5,0.5", "--screenshot", "w.png"},
                    understood);
    ASSERT_TRUE(understood) << options.problem;
    EXPECT_EQ(options.scenario.screenshot, "w.png");
    EXPECT_EQ(options.scenario.days, 0u);
}

TEST(ScenarioOptions, RefusedCommandLines)
{
    // Made of plain letters, so that only its length can be the reason for a refusal.
    const std::string longName(65, 'a');
    // Each row pairs a command line with the exact text it must be refused with. Several numbers
    // would slip through a plain C conversion: strtoul takes "-1" and wraps it, 4294967296 cut to
    // 32 bits becomes 0, and strtod skips the blank in " 3" and reads "nan" and "inf". The rows
    // with a bad --save or --screenshot value also give --days 1, so the rule that these options
    // need --days is not what refuses them. The bytes \xff\xfe never occur in valid UTF-8.
    const struct
    {
        std::vector<const char*> arguments;
        const char* problem;
    } cases[] = {
        {{"--scenario"}, "--scenario needs a value"},
        {{"--scenario", "Kernel", "--days"}, "--days needs a value"},
        {{"--scenario", "Kernel", "--scenario", "Kernel"}, "--scenario is given twice"},
        {{"--scenario", "Kernel", "--seed", "1", "--seed", "2"}, "--seed is given twice"},
        {{"--scenario", "Kernel", "--seed", "-1"}, "bad value '-1' for --seed"},
        {{"--scenario", "Kernel", "--seed", "+1"}, "bad value '+1' for --seed"},
        {{"--scenario", "Kernel", "--seed", "4294967296"}, "bad value '4294967296' for --seed"},
        {{"--scenario", "Kernel", "--seed", "99999999999999999999999"},
         "bad value '99999999999999999999999' for --seed"},
        {{"--scenario", "Kernel", "--seed", "12x"}, "bad value '12x' for --seed"},
        {{"--scenario", "Kernel", "--seed", ""}, "bad value '' for --seed"},
        {{"--scenario", "Kernel", "--speed", "0"}, "bad value '0' for --speed"},
        {{"--scenario", "Kernel", "--speed", "-5"}, "bad value '-5' for --speed"},
        {{"--scenario", "Kernel", "--speed", "nan"}, "bad value 'nan' for --speed"},
        {{"--scenario", "Kernel", "--speed", "inf"}, "bad value 'inf' for --speed"},
        {{"--scenario", "Kernel", "--speed", "1e300"}, "bad value '1e300' for --speed"},
        {{"--scenario", "Kernel", "--speed", "1000001"}, "bad value '1000001' for --speed"},
        {{"--scenario", "Kernel", "--speed", "3 "}, "bad value '3 ' for --speed"},
        {{"--scenario", "Kernel", "--speed", " 3"}, "bad value ' 3' for --speed"},
        {{"--scenario", "Kernel", "--days", "0"}, "bad value '0' for --days"},
        {{"--scenario", "Kernel", "--days", "100001"}, "bad value '100001' for --days"},
        {{"--scenario", "Kernel", "--days", "1.5"}, "bad value '1.5' for --days"},
        {{"--scenario", "Kernel", "--days", "1", "--save", ""}, "bad value '' for --save"},
        {{"--scenario", "Kernel", "--days", "1", "--save", " First"}, "bad value ' First' for --save"},
        {{"--scenario", "Kernel", "--days", "1", "--save", "Fi\"rst"}, "bad value 'Fi\"rst' for --save"},
        {{"--scenario", "Kernel", "--days", "1", "--save", "Fi\\rst"}, "bad value 'Fi\\rst' for --save"},
        {{"--scenario", "Kernel", "--days", "1", "--save", "Fi\nrst"}, "bad value 'Fi\nrst' for --save"},
        {{"--scenario", "Kernel", "--days", "1", "--save", "\xff\xfe"}, "bad value '\xff\xfe' for --save"},
        {{"--scenario", "Kernel", "--load", ""}, "bad value '' for --load"},
        {{"--scenario", "Kernel", "--days", "1", "--screenshot", "last.jpg"}, "bad value 'last.jpg' for --screenshot"},
        {{"--scenario", "Kernel", "--days", "1", "--screenshot", "out/.png"}, "bad value 'out/.png' for --screenshot"},
        {{"--scenario", "Kernel", "--days", "1", "--screenshot", ""}, "bad value '' for --screenshot"},
        {{"--days", "2"}, "the scenario options need --scenario NAME"},
        {{"--scenario", "Kernel", "--load", "First", "--seed", "3"},
         "--seed starts a new game and --load continues a saved one: give one of them"},
        {{"--scenario", "NewGame", "--region", "0.5"}, "bad value '0.5' for --region"},
        {{"--scenario", "NewGame", "--region", "0.5,"}, "bad value '0.5,' for --region"},
        {{"--scenario", "NewGame", "--region", "0.5,1.5"}, "bad value '0.5,1.5' for --region"},
        {{"--scenario", "NewGame", "--region", "-0.1,0.5"}, "bad value '-0.1,0.5' for --region"},
        {{"--scenario", "NewGame", "--region", "nan,0.5"}, "bad value 'nan,0.5' for --region"},
        {{"--scenario", "NewGame", "--region", "0.5, 0.5"}, "bad value '0.5, 0.5' for --region"},
        {{"--scenario", "NewGame", "--region", "0.5,0.5,0.5"}, "bad value '0.5,0.5,0.5' for --region"},
        {{"--scenario", "NewGame", "--load", "First", "--region", "0.5,0.5"},
         "--region places a new game: a saved game keeps its own region"},
        {{"--scenario", "Kernel", "--save", "First"},
         "--save and --screenshot happen when the days are over: they need --days D"},
        {{"--scenario", "Kernel", "--screenshot", "a.png"},
         "--save and --screenshot happen when the days are over: they need --days D"},
        {{"--scenario", "WorldMap", "--seed", "7"}, "--scenario WorldMap writes a picture: it needs --screenshot F.png"},
        {{"--scenario", "WorldMap", "--save", "First", "--screenshot", "w.png"},
         "--save and --screenshot happen when the days are over: they need --days D"},
    };
    for (const auto& c : cases)
    {
        // The arguments joined into one line, which the trace adds to any failure below; without
        // it a failing row could not be told from the others.
        std::string line;
        for (const char* a : c.arguments)
            line += std::string(a) + " ";
        SCOPED_TRACE(line);
        bool understood = true;
        const CProgramOptions options = Parse(c.arguments, understood);
        EXPECT_FALSE(understood);
        EXPECT_EQ(options.problem, c.problem);
        // A bad value or a missing partner option must not be reported as an unknown scenario or
        // an unknown option.
        EXPECT_FALSE(options.unknownScenario);
        EXPECT_TRUE(options.unknown.empty());
    }

    // Kept out of the table because only the refusal is checked here, not its wording.
    bool understood = true;
    CProgramOptions options = Parse({"--scenario", "Kernel", "--days", "1", "--save", longName.c_str()}, understood);
    EXPECT_FALSE(understood);
    // Scenario names are matched by case: "Kernel" is accepted above, "kernel" is unknown. This
    // refusal also raises unknownScenario, which stays false for every row of the table.
    options = Parse({"--scenario", "kernel"}, understood);
    EXPECT_FALSE(understood);
    EXPECT_TRUE(options.unknownScenario);
    EXPECT_EQ(options.problem, "unknown scenario 'kernel'");
}

TEST(ScenarioOptions, MainListsTheScenariosForAnUnknownNameAndEndsWithTwo)
{
    // Writable arrays, because RunProgramMain takes char* arguments and a string literal does not
    // convert to one. Each list ends in a null pointer as a real argv does, and the counts passed
    // below leave it out: 3, 5 and 2.
    char program[] = "dunmereth";
    char scenario[] = "--scenario";
    char nobody[] = "Nobody";
    char kernel[] = "Kernel";
    char days[] = "--days";
    char zero[] = "0";
    char help[] = "--help";
    char* unknownArgv[] = {program, scenario, nobody, nullptr};
    char* badArgv[] = {program, scenario, kernel, days, zero, nullptr};
    char* helpArgv[] = {program, help, nullptr};

    // The capture has to start before the call, and fetching the text ends it, so each run is
    // captured on its own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunProgramMain(3, unknownArgv), kExitUsage);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "dunmereth: unknown scenario 'Nobody'; the scenarios are:\n" + DescribeScenarios());
    // The comparison above takes its list from DescribeScenarios itself and would hold even if
    // that were empty; this pins one real entry with its indent.
    EXPECT_NE(said.find("    Kernel "), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(RunProgramMain(5, badArgv), kExitUsage);
    said = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // opening of the output and leaves the rest of the usage text free to change.
    EXPECT_EQ(said.rfind("dunmereth: bad value '0' for --days\n\nUsage: dunmereth", 0), 0u) << said;

    // Help that was asked for is a normal ending and goes to stdout, whereas the refusals above
    // are read from stderr.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunProgramMain(2, helpArgv), kExitNormal);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Only these fragments are looked for, so the wording around them may change, but each option
    // must appear with its placeholder.
    for (const char* option : {"--scenario NAME", "--seed N", "--speed S", "--days D", "--save TEXT", "--load TEXT",
                               "--screenshot F.png", "Kernel"})
        EXPECT_NE(printed.find(option), std::string::npos) << option;
}
