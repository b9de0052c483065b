// The Color node: each input space converted to RGB when Value is read, and Value's dirty signal.
#include "engine/nodes/spatial/Color.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Drives one Color node through its properties and compares the RGB triple read from Value with
// worked numbers. SetUp builds a fresh engine tree holding that node, and Read chooses the space,
// stores the input and then reads Value. The conversion runs when Value is read, so a test that
// cares about the dirty flag or the old value must look at them before it calls Get. HueToChannel
// is also tested directly, without the node.
class ColorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Color", u"Colour", FindEngineNodeFactory(u"Color"), true);
        // The type must be registered before this call, because the node is created by type name.
        m_Node = CreateNode(CName(u"Color"), CName(u"C"), GetRootNode());
        m_Color = dynamic_cast<CColor*>(m_Node.Get());
        ASSERT_NE(m_Color, nullptr);
    }
    void TearDown() override
    {
        // The handle is let go while the tree still exists; m_Color points into the same node and
        // must not be used after this.
        m_Node.Release();
        DestroyEngineTree();
    }
    // Passes on the reference that Get returns, so a caller that keeps the result across another
    // read should copy it, as the tests do.
    const F32X3& Read(uint32_t space, const F32X3& input)
    {
        m_Color->InputSpaceProperty().SetIndex(space);
        m_Color->InputProperty().Set(input);
        return m_Color->ValueProperty().Get();
    }
    CHandle m_Node;
    CColor* m_Color = nullptr;
};

struct SColorCase
{
    const char* what;
    uint32_t space;
    F32X3 input;
    F32X3 expected;
};

const float k255 = 1.0f / 255.0f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST_F(ColorTest, ConvertsEachInputSpace)
{
    // HSV at half saturation: the lowest channel is 0.8 * (1 - 0.5) = 0.4. HSL at lightness 0.75
    // and full saturation: the high end is 0.75 + 1 - 0.75 = 1 and the low end 2 * 0.75 - 1 = 0.5,
    // which gives pink.
    const std::vector<SColorCase> cases = {
        {"SRGB copies", ColorSpaceSRGB, {0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}},
        {"SRGB keeps values outside 0..1", ColorSpaceSRGB, {2.0f, 0.0f, 255.0f}, {2.0f, 0.0f, 255.0f}},
        {"SRGB255 full, half, none", ColorSpaceSRGB255, {255.0f, 128.0f, 0.0f}, {1.0f, 0.50196f, 0.0f}},
        {"SRGB255 truncates", ColorSpaceSRGB255, {127.9f, 0.99f, 254.999f}, {127.0f * k255, 0.0f, 254.0f * k255}},
        {"SRGB255 negative and NaN read as 0", ColorSpaceSRGB255, {-3.5f, kNaN, 1.0f}, {0.0f, 0.0f, k255}},
        {"HSV red", ColorSpaceHSV, {0.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
        {"HSV green", ColorSpaceHSV, {1.0f / 3.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
        {"HSV blue", ColorSpaceHSV, {2.0f / 3.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
        {"HSV hue wraps", ColorSpaceHSV, {1.0f + 1.0f / 3.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f}},
        {"HSV grey without saturation", ColorSpaceHSV, {0.7f, 0.0f, 0.3f}, {0.3f, 0.3f, 0.3f}},
        {"HSV half saturation", ColorSpaceHSV, {0.0f, 0.5f, 0.8f}, {0.8f, 0.4f, 0.4f}},
        {"HSL red", ColorSpaceHSL, {0.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.0f}},
        {"HSL green", ColorSpaceHSL, {1.0f / 3.0f, 1.0f, 0.5f}, {0.0f, 1.0f, 0.0f}},
        {"HSL blue", ColorSpaceHSL, {2.0f / 3.0f, 1.0f, 0.5f}, {0.0f, 0.0f, 1.0f}},
        {"HSL grey without saturation", ColorSpaceHSL, {0.4f, 0.0f, 0.25f}, {0.25f, 0.25f, 0.25f}},
        {"HSL light pink above half lightness", ColorSpaceHSL, {0.0f, 1.0f, 0.75f}, {1.0f, 0.5f, 0.5f}},
        {"HSL dark red below half lightness", ColorSpaceHSL, {0.0f, 1.0f, 0.25f}, {0.5f, 0.0f, 0.0f}},
        {"HSL white", ColorSpaceHSL, {0.5f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
    };
    for (const SColorCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const F32X3 value = Read(c.space, c.input);
        EXPECT_NEAR(value.x, c.expected.x, 1e-4f);
        EXPECT_NEAR(value.y, c.expected.y, 1e-4f);
        EXPECT_NEAR(value.z, c.expected.z, 1e-4f);
        // The read in Read has done the conversion, so the flag must be down again for each space.
        EXPECT_FALSE(m_Color->ValueProperty().IsDirty());
    }
}

TEST_F(ColorTest, Srgb255TakesTheWholePartOverTwoHundredFiftyFive)
{
    const F32X3 value = Read(ColorSpaceSRGB255, {127.9f, 0.0f, 0.0f});
    // Exact equality on purpose: 127.9 is first cut to 127, then multiplied by this constant. The
    // 1e-4 tolerance of the table would hide a different rounding.
    EXPECT_EQ(value.x, 127.0f * 0.003921569f);
}

TEST_F(ColorTest, HueToChannelPiecesAndWrap)
{
    struct SCase
    {
        float t;
        float expected;
    };
    // p = 0.2, q = 0.8: rising sixth, flat top to 1/2, falling to 2/3, then p; t wraps by one turn.
    const std::vector<SCase> cases = {
        {0.0f, 0.2f},   {0.1f, 0.56f}, {0.25f, 0.8f}, {0.5f, 0.2f + 0.6f * 6.0f * (0.6666667f - 0.5f)},
        {0.6f, 0.44f},  {0.9f, 0.2f},  {-0.9f, 0.56f}, {1.25f, 0.8f},
    };
    // With q - p = 0.6, t = 0.1 gives 0.2 + 0.6 * 6 * 0.1 = 0.56, and t = 0.6 gives 0.2 + 3.6 *
    // 0.0666667 = 0.44. The inputs -0.9 and 1.25 wrap to 0.1 and 0.25.
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(HueToChannel(0.2f, 0.8f, c.t), c.expected, 1e-5f);
    }
    // A NaN hue fails every test and falls through to p.
    EXPECT_EQ(HueToChannel(0.2f, 0.8f, kNaN), 0.2f);
}

// No space is chosen here, so Get has no conversion to run: Value keeps 1, 1, 1 and stays dirty
// even after the read.
TEST_F(ColorTest, NoneLeavesValueAtItsDefault)
{
    m_Color->InputProperty().Set({10.0f, 20.0f, 30.0f});
    const F32X3 value = m_Color->ValueProperty().Get();
    EXPECT_EQ(value.x, 1.0f);
    EXPECT_EQ(value.y, 1.0f);
    EXPECT_EQ(value.z, 1.0f);
    EXPECT_TRUE(m_Color->ValueProperty().IsDirty());
}

TEST_F(ColorTest, InputChangeMarksValueDirtyUntilRead)
{
    Read(ColorSpaceSRGB, {0.1f, 0.2f, 0.3f});
    m_Color->InputProperty().Set({0.5f, 0.5f, 0.5f});
    EXPECT_TRUE(m_Color->ValueProperty().IsDirty());
    // GetStored shows the old result without converting; the next Get brings in the new input.
    EXPECT_EQ(m_Color->ValueProperty().GetStored().x, 0.1f);
    EXPECT_EQ(m_Color->ValueProperty().Get().x, 0.5f);
    m_Color->InputSpaceProperty().SetIndex(ColorSpaceSRGB255);
    EXPECT_TRUE(m_Color->ValueProperty().IsDirty());
    // The same input 0.5 now counts as a 0..255 number and is cut to 0.
    EXPECT_EQ(m_Color->ValueProperty().Get().x, 0.0f);
}

TEST_F(ColorTest, PropertiesFollowTheNodeFileContract)
{
    CProperty* space = m_Color->GetProperty(u"InputSpace").As<CProperty>();
    CProperty* input = m_Color->GetProperty(u"Input").As<CProperty>();
    CProperty* value = m_Color->GetProperty(u"Value").As<CProperty>();
    ASSERT_NE(space, nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_NE(value, nullptr);
    const uint32_t saved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
    EXPECT_EQ(space->GetFlags() & saved, saved);
    EXPECT_EQ(input->GetFlags() & saved, saved);
    // Of the three flags Value may carry only the copied one, since it is a result and not
    // something to save or set.
    EXPECT_EQ(value->GetFlags() & saved, static_cast<uint32_t>(PropertyFlagCopied));
    EXPECT_EQ(m_Color->InputProperty().GetMaximum(), 255.0f);
    // This maximum does not clamp what the node writes: the SRGB row with 2 and 255 comes through
    // Value unchanged.
    EXPECT_EQ(m_Color->ValueProperty().GetMaximum(), 1.0f);
}
