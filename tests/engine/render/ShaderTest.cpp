// Shader files and the program cache on Mesa.
#include "engine/render/Shader.h"

#include "engine/render/Device.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
// Each test gets the harness's device and hands back the shader folder it found, so a test may
// point the loader at scratch files without disturbing the next one.
class ShaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        m_SavedFolder = GetShaderFolder();
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, where no folder was saved. The empty text then
        // means there is nothing to restore.
        if (!m_SavedFolder.empty())
            SetShaderFolder(m_SavedFolder);
        // Programs built from a scratch folder must not be found in the cache by the next test,
        // which may use the same file names for other text.
        ResetShaderPrograms(true);
    }

    // A scratch shader folder with the given files.
    void UseFolder(std::initializer_list<std::pair<const char*, std::string>> files)
    {
        const std::filesystem::path folder = std::filesystem::path(GetTestOutputFolder()) / "shaders";
        std::filesystem::create_directories(folder);
        for (const auto& [name, text] : files)
        {
            std::ofstream out(folder / name, std::ios::binary);
            // Only the .xml files are encoded as UTF-16. The GLSL files go out byte for byte, so
            // the strings expected by the tests can be compared directly.
            if (std::string(name).find(".xml") == std::string::npos)
            {
                out << text;
                continue;
            }
            // Shader files are UTF-16 documents.
            out << "\xFF\xFE";
            // A zero byte after each character makes little-endian UTF-16, matching the FF FE
            // mark. This holds for ASCII text only.
            for (char c : text)
                out.put(c).put('\0');
        }
        // The folder text ends in a slash, like the other shader folders given to SetShaderFolder.
        const std::string path = folder.string() + "/";
        SetShaderFolder(std::u16string(path.begin(), path.end()));
    }

    std::u16string m_SavedFolder;
};
} // namespace

TEST_F(ShaderTest, KeyHashIsTheSystemsTextHash)
{
    EXPECT_EQ(HashShaderText(u""), 7u);
    // The values fit a hash that starts at 7 and takes h * 31 + c for each character: 7 * 31 + 97
    // = 314, then 314 * 31 + 98 = 9832.
    EXPECT_EQ(HashShaderText(u"ab"), 9832u);
}

TEST_F(ShaderTest, DefinesInAnyOrderShareOneProgramAndOneLine)
{
    // The null entry in the middle is passed over and does not end the list, since Y still reaches
    // the program line below.
    const ShaderDefines xy{u"X", nullptr, u"Y"};
    const ShaderDefines yx{u"Y", u"X"};
    const uint32_t first = GetShaderProgram(u"TestColor.xml", {&xy});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(GetShaderProgram(u"TestColor.xml", {&yx}), first);
    ASSERT_EQ(GetShaderProgramLines().size(), 1u);
    // The line holds the defines in one fixed order, whichever request came first. This is what
    // lets both requests meet in one entry.
    EXPECT_EQ(GetShaderProgramLines()[0], u"TestColor.xml,X,Y");
}

TEST_F(ShaderTest, EqualKeysOfDifferentRequestsGetTheirOwnPrograms)
{
    // Swapping letters between two defines keeps the sum of their hashes.
    ASSERT_EQ(static_cast<uint64_t>(HashShaderText(u"ab")) + HashShaderText(u"ba"),
              static_cast<uint64_t>(HashShaderText(u"aa")) + HashShaderText(u"bb"));
    // Both requests add up to 19694: 9832 + 9862 for ab and ba, 9831 + 9863 for aa and bb. A
    // lookup that trusted the sum alone would hand the second request the first one's program.
    const uint32_t one = GetShaderProgram(u"TestColor.xml", std::vector<std::u16string>{u"ab", u"ba"});
    const uint32_t two = GetShaderProgram(u"TestColor.xml", std::vector<std::u16string>{u"aa", u"bb"});
    EXPECT_NE(one, 0u);
    EXPECT_NE(two, 0u);
    EXPECT_NE(one, two);
    EXPECT_EQ(GetShaderProgramLines().size(), 2u);
}

TEST_F(ShaderTest, AssemblyAddsOnlyTheDefinesAStageMentions)
{
    CShaderFile file;
    file.name = "F.xml";
    // A define is matched by its name without the value, so "SAMPLE_COUNT 4" is kept because the
    // text says SAMPLE_COUNT. OTHER does not occur in the text and is dropped. Kept defines go
    // after the version line, which GLSL wants ahead of them.
    const std::string source = AssembleShaderSource(file, "int x = SAMPLE_COUNT;\n",
                                                    {u"SAMPLE_COUNT 4", u"OTHER"});
    EXPECT_EQ(source, "//Shader from F.xml\n#version 450 core\n#define SAMPLE_COUNT 4\nint x = SAMPLE_COUNT;\n");
}

TEST_F(ShaderTest, FilesStagesIncludesAndTheirLimits)
{
    UseFolder({
        {"NoPixel.xml", "<?xml version=\"1.0\"?>\n<VertexShader File=\"A.glsl\"/>\n<PixelShader/>\n"},
        {"Compute.xml", "<ComputeShader File=\"C.glsl\"/>\n<VertexShader File=\"A.glsl\"/>\n"},
        {"A.glsl", "a\n#include B.glsl\n# include B.glsl\n"},
        {"B.glsl", "b"},
        {"C.glsl", "c"},
        {"Self.glsl", "s#include Self.glsl\n"},
    });
    CLogCapture log;
    const CShaderFile* noPixel = LoadShaderFile(u"NoPixel.xml");
    // The directive is replaced by the text of B.glsl, and the line break after it stays, which is
    // why "b" is followed by one. The spelling with a space after # is not taken as an include and
    // passes through unchanged.
    EXPECT_EQ(noPixel->vertex, "a\nb\n# include B.glsl\n");
    EXPECT_TRUE(noPixel->pixel.empty());
    const CShaderFile* compute = LoadShaderFile(u"Compute.xml");
    EXPECT_EQ(compute->compute, "c");
    EXPECT_TRUE(compute->vertex.empty()) << "nothing after the compute stage is read";

    std::string text;
    EXPECT_TRUE(ExpandShaderIncludes(text, u"Self.glsl"));
    // Each of the 16 levels adds its "s" before the nested text and its line break after it, so
    // the letters gather in front and the breaks behind. Reaching the limit ends the nesting with
    // one error, yet the call still returns true.
    EXPECT_EQ(text, std::string(16, 's') + std::string(16, '\n'));
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"includes deeper than 16"), 1u);

    log.Clear();
    EXPECT_FALSE(ExpandShaderIncludes(text, u"../A.glsl"));
    EXPECT_EQ(GetShaderProgram(u"/etc/passwd", std::vector<std::u16string>{}), 0u);
    EXPECT_EQ(GetShaderProgram(u"\\x.xml", std::vector<std::u16string>{}), 0u);
    log.Pump();
    // Three paths are refused, one by "..", one by a leading slash and one by a leading backslash,
    // but only one message with this text is expected from them.
    EXPECT_EQ(log.Count(kLogError, u"outside the shader folder"), 1u);
}

TEST_F(ShaderTest, MissingFileIsLoggedOnceAndBrokenProgramsAreReported)
{
    UseFolder({{"Broken.xml", "<VertexShader File=\"V.glsl\"/>\n<PixelShader File=\"P.glsl\"/>\n"},
               {"V.glsl", "void main() { gl_Position = vec4(0.0); }\n"},
               {"P.glsl", "void main() { this is not glsl }\n"}});
    CLogCapture log;
    // A file that is not there builds a program of no stage, which draws nothing: never handed out.
    EXPECT_EQ(GetShaderProgram(u"Missing.xml", std::vector<std::u16string>{u"A"}), 0u);
    EXPECT_EQ(GetShaderProgram(u"Missing.xml", std::vector<std::u16string>{u"B"}), 0u);
    // A program that failed is never handed out, however it is asked for again.
    EXPECT_EQ(GetShaderProgram(u"Broken.xml", std::vector<std::u16string>{u"D"}), 0u);
    // The same request in the other argument form has to find the same entry. Were it a new one,
    // the count below would be 4.
    const ShaderDefines d{u"D"};
    EXPECT_EQ(GetShaderProgram(u"Broken.xml", {&d}), 0u);
    // The three entries are Missing.xml with A, Missing.xml with B and Broken.xml with D. The two
    // for the missing file are separate programs but share a single load error.
    EXPECT_EQ(CountShaderPrograms(), 3u) << "the failed program stays cached";
    EXPECT_EQ(FinishShaderPrograms(1000.0, 0), 3u) << "every entry, the empty ones too";
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"can't be loaded"), 1u);
    EXPECT_EQ(log.Count(kLogError, u"Shader Broken.xml,D failed to build"), 1u);
}

TEST_F(ShaderTest, ListCompilesTheLinesAndResetDropsEverything)
{
    const std::vector<std::u16string> lines{u"TestColor.xml", u"TestColor.xml,TEST_GREEN", u"TestColor.xml,X"};
    EXPECT_EQ(CompileShaderList(lines, 1, 5), 2u);
    // A start just past the last line compiles nothing and is not an error.
    EXPECT_EQ(CompileShaderList(lines, 3, 1), 0u);
    EXPECT_EQ(CountShaderPrograms(), 2u);
    // A count of -1 means all lines from the start. The result counts lines handled, not programs
    // made: two were cached already, so the cache grows only from 2 to 3.
    EXPECT_EQ(CompileShaderList(lines, 0, -1), 3u);
    EXPECT_EQ(CountShaderPrograms(), 3u);
    EXPECT_EQ(FinishShaderPrograms(1000.0, 0), 3u);
    ResetShaderPrograms(false);
    EXPECT_EQ(CountShaderPrograms(), 0u);
    EXPECT_TRUE(GetShaderProgramLines().empty());
    EXPECT_EQ(GetCurrentProgram(), 0u);
}
