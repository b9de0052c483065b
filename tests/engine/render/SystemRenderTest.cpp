#include "engine/render/SystemRender.h"

#include "engine/main/Engine.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Window.h"

#include <gtest/gtest.h>

namespace
{
class SystemRenderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        m_Render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
    }
    void TearDown() override
    {
        m_Render.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    CHandle Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), GetRootNode());
    }

    CHandle m_Render;
};
} // namespace

TEST_F(SystemRenderTest, MakingTheRenderNodeRegistersItsTypesAndSettings)
{
    ASSERT_EQ(GetRenderSystem(), m_Render.As<CSystemRender>());
    for (const char16_t* type : {u"Image", u"Image:Texture", u"Texture2", u"Noise:Texture2", u"Wave:Texture2", u"Window",
                                 u"Mesh:Text2"})
        EXPECT_NE(FindNodeType(CName(type)).As<CNodeType>(), nullptr);
    CSystemRender* render = GetRenderSystem();
    EXPECT_EQ(render->VSyncProperty().GetIndex(), 2u) << "Window";
    EXPECT_EQ(render->LightingProperty().GetIndex(), 5u);
    EXPECT_EQ(render->ShadowMapCascadeProperty().Get().z, 3u);
    EXPECT_FLOAT_EQ(render->ZInfiniteProperty().Get(), 1000.0f);
}

TEST_F(SystemRenderTest, ShaderUpdateEmptiesTheShaderCaches)
{
    GetShaderProgramCache()[u"a"] = 1;
    GetShaderFileCache()[u"b"] = 2;
    GetRenderSystem()->ShaderUpdateProperty().Send(m_Render);
    EXPECT_TRUE(GetShaderProgramCache().empty());
    EXPECT_TRUE(GetShaderFileCache().empty());
}

TEST_F(SystemRenderTest, ImageStepCopiesTheChangeCount)
{
    CHandle node = Make(u"Image", u"I");
    CImage* image = node.As<CImage>();
    image->RaiseChangeCount();
    image->RaiseChangeCount();
    UpdateAllImage();
    EXPECT_EQ(image->m_SeenCount, 2u);
}

TEST_F(SystemRenderTest, WaveRendersOnceTheFramePeriodIsReached)
{
    CHandle node = Make(u"Wave:Texture2", u"W");
    CWaveTexture2* wave = node.As<CWaveTexture2>();
    wave->FramesPerSecondProperty().Set(10.0f);
    EXPECT_DOUBLE_EQ(wave->m_FramePeriod, 0.1);
    wave->Step(0.06);
    EXPECT_EQ(wave->GetRenderCount(), 0u);
    wave->Step(0.06);
    EXPECT_EQ(wave->GetRenderCount(), 1u);
    EXPECT_NEAR(wave->m_AccumulatedTime, 0.02, 1e-12);
    wave->Step(5.0);
    EXPECT_EQ(wave->GetRenderCount(), 2u) << "at most one render per frame";

    wave->FramesPerSecondProperty().Set(500.0f);
    EXPECT_DOUBLE_EQ(wave->m_FramePeriod, 1.0 / 60.0);
    wave->FramesPerSecondProperty().Set(0.0f);
    EXPECT_DOUBLE_EQ(wave->m_FramePeriod, 1.0);
}

TEST_F(SystemRenderTest, ShaderListCompileClipsToTheList)
{
    const std::vector<std::u16string> list{u"a.glsl", u"b.glsl", u"c.glsl"};
    const uint64_t before = CountShaderListEntriesCompiled();
    EXPECT_EQ(CompileShaderList(GetRenderSystem(), list, 1, 5), 2u);
    EXPECT_EQ(CompileShaderList(GetRenderSystem(), list, 3, 1), 0u);
    EXPECT_EQ(CountShaderListEntriesCompiled() - before, 2u);
    EXPECT_EQ(FinishShaderPrograms(5.0, 7), 7u);
}

TEST_F(SystemRenderTest, WindowNodeStartsHiddenWithItsDefaultsAndHalfSizeCenter)
{
    CHandle node = Make(u"Window", u"Window");
    CWindow* window = node.As<CWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ModeProperty().GetIndex(), static_cast<uint32_t>(WindowModeHidden));
    EXPECT_EQ(window->TitleProperty().Get(), u"Qor Untitled Window");
    EXPECT_EQ(window->CenterProperty().Get().x, 320u);
    window->SizeProperty().Set(U32X2{1281, 720});
    EXPECT_EQ(window->CenterProperty().Get().x, 640u);
    EXPECT_EQ(window->CenterProperty().Get().y, 360u);
    EXPECT_FALSE(window->FocusProperty().Get());
    EXPECT_TRUE(window->MouseProperty().Get());
    // Without a native window, records are for another window.
    EXPECT_FALSE(window->OnFocus(nullptr));
}
