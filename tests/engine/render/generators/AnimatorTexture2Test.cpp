// The texture animator on the test device (Mesa under Xvfb): key selection among its children,
// the blend it renders, and the renders it skips when nothing changed.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/generators/AnimatorTexture2.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

namespace
{
// Sets up an animator whose children Red and Blue are its keys, and an output texture beside it
// under the root. The tests move the cursor, trigger a render in different ways and look at the
// output's pixels or its touch stamp.
class AnimatorTexture2Test : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        RegisterEngineNodeTypes();
        // The types without the module node: its destruction would stop the harness's device.
        RegisterRenderNodeTypes();
        // Only raw pointers are kept from here on, so they must not be used once TearDown has
        // destroyed the root.
        m_Animator = CreateNode(CName(u"Animator:Texture2"), CName(u"Anim"), GetRootNode()).As<CAnimatorTexture2>();
        Fill(Texture(u"Red", m_Animator->GetHandle()), {255, 0, 0, 255});
        Fill(Texture(u"Blue", m_Animator->GetHandle()), {0, 0, 255, 255});
        m_Output = Texture(u"Out", GetRootNode());
        m_Animator->TextureProperty().SetNode(m_Output->GetHandle());
        // Keys are named by child name, in order: the first is key A and the second key B for a
        // cursor between them.
        m_Animator->DataProperty().Set({u"Red", u"Blue"});
    }
    // GoogleTest calls this even when SetUp skipped, and then m_Animator and m_Output are still
    // null.
    void TearDown() override
    {
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        CancelEvents(nullptr);
    }

    static CTexture2* Texture(const char16_t* name, const CHandle& parent)
    {
        CTexture2* texture = CreateNode(CName(u"Texture2"), CName(name), parent).As<CTexture2>();
        texture->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
        texture->SizeProperty().Set(U32X2{8, 8});
        return texture;
    }
    static void Fill(CTexture2* texture, std::vector<uint8_t> pixel)
    {
        std::vector<uint8_t> bytes;
        // 64 pixels match the 8x8 size that Texture sets; change both together.
        for (int i = 0; i < 64; ++i)
            bytes.insert(bytes.end(), pixel.begin(), pixel.end());
        texture->BufferProperty().Set(bytes);
    }
    std::vector<uint8_t> Shown()
    {
        std::vector<uint8_t> pixels(GetTextureLevelByteSize(m_Output->GetDeviceTexture(), 0, kPixelFormatRGBA8));
        ReadTextureLevel(m_Output->GetDeviceTexture(), 0, pixels.data(), kPixelFormatRGBA8);
        // The whole level is read but only its first pixel returned, which is enough because the
        // keys are filled with one colour.
        return {pixels.begin(), pixels.begin() + 4};
    }

    CAnimatorTexture2* m_Animator = nullptr;
    CTexture2* m_Output = nullptr;
};
} // namespace

TEST_F(AnimatorTexture2Test, BlendsTheKeysAroundTheCursorAndSkipsWhenNothingChanged)
{
    m_Animator->CursorProperty().Set(0.25f);
    EXPECT_EQ(m_Animator->GetKeyA().Get(), m_Animator->FindChild(CName(u"Red")).Get());
    EXPECT_EQ(m_Animator->GetKeyB().Get(), m_Animator->FindChild(CName(u"Blue")).Get());
    UpdateTexture2Animators();
    const std::vector<uint8_t> blend = Shown();
    // With the cursor at 0.25, red is 255 * 0.75 = 191.25 and blue 255 * 0.25 = 63.75, hence 191
    // and 64 with a little room for rounding.
    EXPECT_NEAR(blend[0], 191, 2) << "a quarter of the way from red to blue";
    EXPECT_NEAR(blend[2], 64, 2);

    // Render is called by hand here, after the begin step, because its return value tells whether
    // a draw took place.
    ASSERT_TRUE(BeginTexture2Animation());
    EXPECT_FALSE(m_Animator->Render()) << "cursor unchanged, nothing touched: no draw";
    m_Animator->FindChild(CName(u"Blue")).As<CTexture2>()->Touch();
    EXPECT_TRUE(m_Animator->Render()) << "a rewritten key renders again";

    // Interpolation "None": key A alone.
    m_Animator->InterpolationProperty().SetIndex(kInterpolationNone);
    // The cursor moves off 0.25, yet the fraction must be 0 and the output exactly red, with no
    // tolerance, since nothing is blended.
    m_Animator->CursorProperty().Set(0.3f);
    UpdateTexture2Animators();
    EXPECT_FLOAT_EQ(m_Animator->GetFraction(), 0.0f);
    EXPECT_EQ(Shown(), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST_F(AnimatorTexture2Test, ADisabledAnimatorRendersOnlyOnTheEvent)
{
    // Keys that live elsewhere, named through Reference children, keep their textures while the
    // animator (and so its children) is disabled.
    CTexture2* green = Texture(u"Green", GetRootNode());
    Fill(green, {0, 255, 0, 255});
    // Both keys refer to the same green texture, so the expected colour doesn't depend on the
    // cursor or the blend.
    for (const char16_t* name : {u"KeyA", u"KeyB"})
    {
        CNode* reference = CreateNode(CName(u"Reference"), CName(name), m_Animator->GetHandle()).As<CNode>();
        ASSERT_NE(reference, nullptr);
        reference->FindProperty(CName(u"ReferenceNode")).As<CPropertyReference>()->SetNode(green->GetHandle());
    }
    m_Animator->DataProperty().Set({u"KeyA", u"KeyB"});
    m_Animator->CursorProperty().Set(0.0f);
    m_Animator->SetState(kStateDisabled);
    // Taken after all the setup, so a later change of the stamp can only come from the pass or the
    // event below.
    const uint64_t before = m_Output->GetTouchStamp();
    UpdateTexture2Animators();
    EXPECT_EQ(m_Output->GetTouchStamp(), before) << "not rendered by the pass";
    // The output is checked straight after this call, so the event has to render before SendEvent
    // returns.
    SendEvent(u"FunctionTexture:Evaluate", m_Animator, nullptr);
    EXPECT_GT(m_Output->GetTouchStamp(), before);
    EXPECT_EQ(Shown(), (std::vector<uint8_t>{0, 255, 0, 255}));
}
