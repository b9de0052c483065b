// Fog volume nodes and the pass data made of them: linear colours, sphere bounds, an ambient fog
// that joins every view, and the defines and uniform values of the ambient, box and sphere fogs.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/SystemRender.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Fog.h"
#include "engine/render/view/LayerFog.h"
#include "engine/render/view/View.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class FogVolumeTest : public CRenderTypesTest
{
protected:
    void SetUp() override
    {
        CRenderTypesTest::SetUp();
        if (IsSkipped())
            return;
        m_Camera = Make<CTxCamera>(u"Tx:Camera3", u"Eye");
        m_View = std::make_unique<CViewBase>(u"View");
    }
    void TearDown() override
    {
        m_View.reset();
        CRenderTypesTest::TearDown();
    }

    template <class T>
    T* Make(const char16_t* type, const char16_t* name)
    {
        return dynamic_cast<T*>(CreateNode(CName(type), CName(name), GetRootNode()).Get());
    }

    CTxCamera* m_Camera = nullptr;
    std::unique_ptr<CViewBase> m_View;
};

std::u16string FogVolumeJoined(const DefineList& list)
{
    std::u16string text;
    for (const char16_t* define : list)
        text += std::u16string(define) + u";";
    return text;
}
} // namespace

TEST_F(FogVolumeTest, FogNodesKeepLinearColoursBoundsAndViewsXvfb)
{
    auto* box = Make<CTxFog>(u"Tx:Fog:Box", u"Box");
    auto* sphere = Make<CTxFog>(u"Tx:Fog:Sphere", u"Sphere");
    auto* ambient = Make<CTxFogAmbient>(u"Tx:Fog:Ambient", u"Ambient");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(sphere, nullptr);
    ASSERT_NE(ambient, nullptr);
    box->ColorProperty().SetFromString(u"0.5,0.5,0.5");
    EXPECT_NEAR(box->ColorLinearProperty().Get().x, 0.217638f, 1e-5f);
    sphere->ScaleProperty().SetFromString(u"3,3,3");
    EXPECT_EQ(sphere->AABBOffsetProperty().Get().x, -1.0f);
    EXPECT_EQ(sphere->AABBSizeProperty().Get().y, 2.0f);
    EXPECT_EQ(box->AABBSizeProperty().Get().z, 1.0f);

    // Far behind the camera, the ambient fog still takes part with a current model-view matrix.
    ambient->PositionProperty().SetFromString(u"0,0,500");
    m_Camera->PositionProperty().SetFromString(u"0,0,-10");
    EXPECT_TRUE(ambient->UpdateView(m_Camera->GetHandle()));
    EXPECT_NEAR(ambient->GetModelView().m[14], 510.0f, 1e-3f);
    EXPECT_NEAR(ambient->GetModelViewInverse().m[14], -510.0f, 1e-3f);
}

TEST_F(FogVolumeTest, PassDataOfAmbientBoxAndSphereFogsXvfb)
{
    auto* ambient = Make<CTxFog>(u"Tx:Fog:Ambient", u"Ambient");
    ambient->DensityBiasProperty().SetFromString(u"0");
    ambient->DensityProperty().SetFromString(u"2");
    ambient->ColorProperty().SetFromString(u"0.5,0.5,0.5");
    m_View->AmbientFogs.push_back(ambient->GetHandle());
    // Ten boxes: only eight go on. The first has bias 0.5, the second is stretched twice along y.
    for (int i = 0; i < 10; ++i)
    {
        auto* box = Make<CTxFog>(u"Tx:Fog:Box", (u"Box" + std::u16string(1, char16_t(u'0' + i))).c_str());
        box->DensityBiasProperty().SetFromString(u"0.5");
        box->ColorProperty().SetFromString(u"0,0,1");
        box->EmissionProperty().SetFromString(u"2");
        if (i == 1)
            box->ScaleProperty().SetFromString(u"1,2,1");
        m_View->BoxFogs.push_back(box->GetHandle());
    }
    // A sphere lit by a point light at the camera's left.
    auto* sphere = Make<CTxFog>(u"Tx:Fog:Sphere", u"Sphere");
    CNode* light = CreateNode(CName(u"Tx:Light:Point"), CName(u"Lamp"), GetRootNode()).As<CNode>();
    light->GetProperty(u"Position").As<CProperty>()->SetFromString(u"-5,0,0");
    sphere->LightProperty().SetFromString(u"/Lamp");
    m_View->SphereFogs.push_back(sphere->GetHandle());

    DefineList defines;
    EXPECT_FALSE(PrepareFogVolumes(*m_View, m_Camera->GetHandle(), false, defines)) << "Fog off";
    EXPECT_TRUE(defines.empty());
    ASSERT_TRUE(PrepareFogVolumes(*m_View, m_Camera->GetHandle(), true, defines));
    EXPECT_EQ(FogVolumeJoined(defines), u"FOG_AMBIENT;FOG_BOX 8;FOG_SPHERE 1;");
    const SFogVolumeData& fog = GetFogVolumeData();
    EXPECT_EQ(fog.boxes, 8u);
    EXPECT_NEAR(fog.ambientDensityBias.x, 0.002f, 1e-6f);
    EXPECT_NEAR(fog.ambientDensityBias.y, 0.99f, 1e-6f);
    // Linear once: 0.5^2.2, not raised again.
    EXPECT_NEAR(fog.ambientColorEmission.x, 0.217638f, 1e-5f);
    EXPECT_NEAR(fog.boxColorDensity[0].z, 2.0f, 1e-6f);
    EXPECT_NEAR(fog.boxDensityBias[0], 2.0f, 1e-5f);
    EXPECT_NEAR(fog.boxDensityBias[1], 1.0f, 1e-5f);
    EXPECT_EQ(fog.boxLightColorScatter[0].w, 0.0f) << "no light";
    // The light direction from the camera (at the origin, looking down -z) to the lamp.
    EXPECT_NEAR(fog.sphereLightDirectionScatter[0].x, -1.0f, 1e-4f);
    EXPECT_NEAR(fog.sphereLightDirectionScatter[0].w, 5.0f, 1e-6f);
    EXPECT_GT(fog.sphereLightColorEmission[0].w, 0.0f);
}
