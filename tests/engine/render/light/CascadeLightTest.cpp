// The cascaded sun and the probe lights over the running engine (System.qor's render module, real
// frames under Xvfb): cascade splits, spheres and texel snapping, the layer groups that keep two
// cascaded lights apart, the environment light's cube colour on a wall, and the irradiance grid's
// sampling and its broken inputs.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureArray.h"
#include "engine/render/Window.h"
#include "engine/render/light/LightCascade.h"
#include "engine/render/light/LightProbes.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace
{
constexpr const char16_t* kCubePositions =
    u"(0.5,-0.5,-0.5),(0.5,0.5,-0.5),(0.5,0.5,0.5),(0.5,-0.5,0.5),(-0.5,-0.5,-0.5),(-0.5,-0.5,0.5),(-0.5,0.5,0.5),"
    u"(-0.5,0.5,-0.5),(-0.5,0.5,-0.5),(-0.5,0.5,0.5),(0.5,0.5,0.5),(0.5,0.5,-0.5),(-0.5,-0.5,-0.5),(0.5,-0.5,-0.5),"
    u"(0.5,-0.5,0.5),(-0.5,-0.5,0.5),(-0.5,-0.5,0.5),(0.5,-0.5,0.5),(0.5,0.5,0.5),(-0.5,0.5,0.5),(-0.5,-0.5,-0.5),"
    u"(-0.5,0.5,-0.5),(0.5,0.5,-0.5),(0.5,-0.5,-0.5)";
constexpr const char16_t* kCascadeLightCubeNormals =
    u"(1,0,0),(1,0,0),(1,0,0),(1,0,0),(-1,0,0),(-1,0,0),(-1,0,0),(-1,0,0),(0,1,0),(0,1,0),(0,1,0),(0,1,0),(0,-1,0),"
    u"(0,-1,0),(0,-1,0),(0,-1,0),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,-1),(0,0,-1),(0,0,-1),(0,0,-1)";
constexpr const char16_t* kCubeIndices =
    u"0,1,2,0,2,3,4,5,6,4,6,7,8,9,10,8,10,11,12,13,14,12,14,15,16,17,18,16,18,19,20,21,22,20,22,23";

using Properties = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

class CascadeLightTest : public CEngineSceneTest
{
protected:

    /// The cube, a diffuse material, the object and light sets and a window of the size seen by the
    /// camera at the place and angle.
    CWindow* MakeScene(const char16_t* size, const char16_t* eyePosition, const char16_t* eyeAngle)
    {
        Make(u"Mesh", u"Cube", m_Root,
             {{u"Position", kCubePositions}, {u"Normal", kCascadeLightCubeNormals}, {u"Index", kCubeIndices}});
        Make(u"Render:Full", u"Matte", m_Root, {{u"Lighting", u"Diffuse"}});
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        m_Lights = Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}})->GetHandle();
        m_Eye = Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", eyePosition}, {u"Angle", eyeAngle}})
                    ->GetHandle();
        Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects','../Lights'"}});
        return static_cast<CWindow*>(Make(u"Window", u"Window", m_Root,
                                          {{u"Size", size},
                                           {u"Mode", u"Desktop"},
                                           {u"Camera3", u"../Eye"},
                                           {u"Layer", u"'../Scene'"},
                                           {u"LReflectionTexture", u"2,4"}}));
    }

    CNode* MakeBox(const char16_t* name, const char16_t* position, const char16_t* scale)
    {
        return Make(
            u"Tx:Render", name, m_Objects,
            {{u"Mesh", u"../../Cube"}, {u"Render", u"../../Matte"}, {u"Position", position}, {u"Scale", scale}});
    }

    template <class T>
    T* MakeLight(const char16_t* type, const char16_t* name, Properties properties)
    {
        return dynamic_cast<T*>(Make(type, name, m_Lights, properties));
    }

    /// Runs frames until the window exists and renders it into m_Texels; false without a display.
    bool Render(CWindow* window)
    {
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        if (!IsRenderDeviceRunning() || window->GetWindowHandle() == nullptr)
            return false;
        window->Render(0);
        m_Width = static_cast<int>(window->GetRenderWidth());
        m_Height = static_cast<int>(window->GetRenderHeight());
        m_Texels.assign(static_cast<size_t>(m_Width * m_Height * 4), 0.0f);
        ReadTextureLevel(window->GetColorTarget()->Id(), 0, m_Texels.data(), kPixelFormatRGBA32F);
        return true;
    }

    /// The linear colour where the world point lands, seen by the camera.
    F32X3 At(const CTxCamera& eye, const F32X3& p)
    {
        const float* m = eye.viewProjection.m;
        const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
        const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
        const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
        const int px = static_cast<int>((x / w * 0.5f + 0.5f) * static_cast<float>(m_Width));
        const int py = static_cast<int>((y / w * 0.5f + 0.5f) * static_cast<float>(m_Height));
        EXPECT_TRUE(px >= 0 && px < m_Width && py >= 0 && py < m_Height) << px << "," << py;
        if (px < 0 || px >= m_Width || py < 0 || py >= m_Height)
            return F32X3{-1, -1, -1};
        const float* t = &m_Texels[static_cast<size_t>(py * m_Width + px) * 4];
        return F32X3{t[0], t[1], t[2]};
    }
    F32X3 At(const F32X3& p) { return At(*m_Eye.As<CTxCamera>(), p); }

    CHandle m_Objects;
    CHandle m_Lights;
    CHandle m_Eye;
    std::vector<float> m_Texels;
    int m_Width = 0;
    int m_Height = 0;
};
} // namespace

TEST_F(CascadeLightTest, SplitsRunFromUniformToLogarithmicWithTheBias)
{
    ASSERT_TRUE(m_Started);
    CSystemRender* render = GetRenderSystem();
    ASSERT_NE(render, nullptr);
    ASSERT_EQ(render->GetCascadeCount(), 3u) << "System.qor's ShadowMapCascade";
    CTxCamera* eye = static_cast<CTxCamera*>(
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Near", u"1"}, {u"Far", u"301"}, {u"Fov", u"90"}}));
    auto* sun = static_cast<CTxLightCascade*>(
        Make(u"Tx:Light:Cascade", u"Sun", m_Root, {{u"Angle", u"-60,0,0"}, {u"Shadow", u"false"}}));
    ASSERT_NE(sun, nullptr);
    struct SCase
    {
        const char16_t* bias;
        float splits[3];
    };
    const SCase cases[] = {{u"0", {101, 201, 301}}, {u"1", {6.702f, 44.914f, 301}}, {u"0.5", {53.851f, 122.957f, 301}}};
    for (const SCase& c : cases)
    {
        sun->CascadeBiasProperty().SetFromString(c.bias);
        ASSERT_TRUE(sun->UpdateView(eye->GetHandle())) << "a cascaded light takes part in every view";
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_NEAR(sun->GetCascade(i).splitFar, c.splits[i], 0.01f) << "case " << (&c - cases) << " cascade " << i;
    }
    // Each slice's sphere holds the slice: the far corners of the last one lie 301 / cos 45 away
    // from the eye at most, and the box grows by the spheres of the fitting before.
    const CTxLightCascade::SCascade& last = sun->GetCascade(2);
    EXPECT_GT(last.sphereRadius, 100.0f);
    EXPECT_LT(last.sphereRadius, 301.0f * std::sqrt(3.0f));
    sun->UpdateView(eye->GetHandle());
    EXPECT_GT(sun->AABBSizeProperty().Get().x, 2.0f * last.sphereRadius - 1e-3f);

    // A cascade count out of the record's range is clamped: the array holds y x z layers of it.
    render->ShadowMapCascadeProperty().SetFromString(u"256,2,7");
    EXPECT_EQ(render->GetCascadeCount(), 4u);
    ASSERT_NE(render->GetShadowCascadeArray(), nullptr);
    EXPECT_EQ(render->GetShadowCascadeArray()->Slots().size(), 8u);
    render->ShadowMapCascadeProperty().SetFromString(u"256,2,0");
    EXPECT_EQ(render->GetCascadeCount(), 1u);
    EXPECT_EQ(render->GetShadowCascadeArray()->Slots().size(), 2u);
    sun->UpdateView(eye->GetHandle());
    EXPECT_FLOAT_EQ(sun->GetCascade(0).splitFar, 301.0f) << "one cascade covers the whole range";

    // A debug camera takes the view camera's place in the fitting; naming the view camera itself
    // changes nothing.
    CTxCamera* other =
        static_cast<CTxCamera*>(Make(u"Tx:Camera3", u"Other", m_Root, {{u"Near", u"1"}, {u"Far", u"51"}}));
    sun->DebugCameraProperty().SetFromString(u"../Other");
    sun->UpdateView(eye->GetHandle());
    EXPECT_EQ(sun->GetCascadeCamera(), other->GetHandle());
    EXPECT_FLOAT_EQ(sun->GetCascade(0).splitFar, 51.0f);
    sun->DebugCameraProperty().SetFromString(u"../Eye");
    sun->UpdateView(eye->GetHandle());
    EXPECT_FLOAT_EQ(sun->GetCascade(0).splitFar, 301.0f);

    // Its debug drawing shows the fitted cascades, and nothing while the light is paused.
    EXPECT_TRUE(sun->DrawDebug(IdentityMatrix4x4(), 1.0f));
    sun->StateProperty().SetFromString(u"Paused");
    EXPECT_FALSE(sun->DrawDebug(IdentityMatrix4x4(), 1.0f));
}

TEST_F(CascadeLightTest, StabilizationSnapsEachCascadeToWholeTexels)
{
    ASSERT_TRUE(m_Started);
    CSystemRender* render = GetRenderSystem();
    ASSERT_NE(render, nullptr);
    render->ShadowMapCascadeProperty().SetFromString(u"512,1,3");
    CTxCamera* eye =
        static_cast<CTxCamera*>(Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Near", u"0.5"}, {u"Far", u"200"}}));
    auto* sun = static_cast<CTxLightCascade*>(
        Make(u"Tx:Light:Cascade", u"Sun", m_Root, {{u"Angle", u"-50,30,0"}, {u"Shadow", u"false"}}));
    const float texel = 2.0f / 512.0f;
    auto onGrid = [&](float value) {
        const float steps = value / texel;
        return std::fabs(steps - std::round(steps)) < 1e-3f;
    };
    sun->UpdateView(eye->GetHandle());
    float before[3][2];
    for (uint32_t i = 0; i < 3; ++i)
    {
        const F32X4X4& m = sun->GetCascade(i).viewProjection;
        EXPECT_TRUE(onGrid(m.m[12]) && onGrid(m.m[13])) << "cascade " << i << ": " << m.m[12] << ", " << m.m[13];
        before[i][0] = m.m[12];
        before[i][1] = m.m[13];
    }
    // A move well below a texel of every cascade leaves each map where it was or one texel away.
    eye->PositionProperty().SetFromString(u"0.003,0,0.002");
    sun->UpdateView(eye->GetHandle());
    for (uint32_t i = 0; i < 3; ++i)
    {
        const F32X4X4& m = sun->GetCascade(i).viewProjection;
        EXPECT_TRUE(onGrid(m.m[12]) && onGrid(m.m[13]));
        EXPECT_LE(std::fabs(m.m[12] - before[i][0]), texel * 1.001f) << "cascade " << i;
        EXPECT_LE(std::fabs(m.m[13] - before[i][1]), texel * 1.001f) << "cascade " << i;
    }
    // Without it the translation follows the camera freely.
    sun->StabilizationProperty().SetFromString(u"false");
    sun->UpdateView(eye->GetHandle());
    EXPECT_FALSE(onGrid(sun->GetCascade(0).viewProjection.m[12]) && onGrid(sun->GetCascade(0).viewProjection.m[13]));
}

TEST_F(CascadeLightTest, TwoCascadedLightsEachKeepTheirOwnGroupOfLayersXvfb)
{
    ASSERT_TRUE(m_Started);
    CSystemRender* render = GetRenderSystem();
    ASSERT_NE(render, nullptr);
    render->ShadowMapCascadeProperty().SetFromString(u"512,2,3");
    CWindow* window = MakeScene(u"64,64", u"0,1,4", u"-14.04,0,0");
    // A short view, so that the first cascade's texels are small beside the boxes.
    m_Eye.As<CTxCamera>()->FarProperty().SetFromString(u"12");
    CNode* ground = MakeBox(u"Ground", u"0,-0.1,0", u"20,0.2,20");
    CNode* left = MakeBox(u"Left", u"-1.5,2,0", u"1.2,1,1.2");
    CNode* right = MakeBox(u"Right", u"1.5,2,0", u"1.2,1,1.2");
    // Two suns straight down at half strength; each casts the shadow of one box only.
    auto* a = static_cast<CSet*>(Make(u"Set", u"CastA", m_Root, {{u"NodeType", u"Tx:Render"}}));
    auto* b = static_cast<CSet*>(Make(u"Set", u"CastB", m_Root, {{u"NodeType", u"Tx:Render"}}));
    for (CSet* set : {a, b})
        set->Add(ground->GetHandle());
    a->Add(left->GetHandle());
    b->Add(right->GetHandle());
    auto* sunA = MakeLight<CTxLightCascade>(u"Tx:Light:Cascade", u"SunA",
                                            {{u"Angle", u"-90,0,0"}, {u"Emission", u"0.5"}, {u"Lit", u"../../CastA"}});
    auto* sunB = MakeLight<CTxLightCascade>(u"Tx:Light:Cascade", u"SunB",
                                            {{u"Angle", u"-90,0,0"}, {u"Emission", u"0.5"}, {u"Lit", u"../../CastB"}});
    ASSERT_NE(sunA, nullptr);
    ASSERT_NE(sunB, nullptr);
    if (!Render(window))
        GTEST_SKIP() << "no display";
    CTextureArray* array = render->GetShadowCascadeArray();
    ASSERT_NE(array, nullptr);
    const int32_t firstA = FindHeldCascadeLayer(array, sunA->GetHandle(), 3);
    const int32_t firstB = FindHeldCascadeLayer(array, sunB->GetHandle(), 3);
    EXPECT_TRUE((firstA == 0 && firstB == 3) || (firstA == 3 && firstB == 0)) << firstA << ", " << firstB;
    for (int32_t j = 0; j < 3; ++j)
    {
        EXPECT_EQ(array->Slots()[static_cast<size_t>(firstA + j)].node, sunA->GetHandle());
        EXPECT_EQ(array->Slots()[static_cast<size_t>(firstB + j)].node, sunB->GetHandle());
    }
    // Under each box only its own sun is shadowed; the ground between gets both.
    EXPECT_NEAR(At(F32X3{-1.5f, 0, 0}).x, 0.5f, 0.05f) << "under the left box";
    EXPECT_NEAR(At(F32X3{1.5f, 0, 0}).x, 0.5f, 0.05f) << "under the right box";
    EXPECT_NEAR(At(F32X3{0, 0, 1.5f}).x, 1.0f, 0.03f) << "in the open";

    // A third light finds no group while both hold theirs.
    auto* sunC = MakeLight<CTxLightCascade>(u"Tx:Light:Cascade", u"SunC",
                                            {{u"Angle", u"-90,0,0"}, {u"Emission", u"0"}, {u"Lit", u"../../CastA"}});
    ASSERT_TRUE(Render(window));
    EXPECT_EQ(FindHeldCascadeLayer(array, sunC->GetHandle(), 3), -1);
    // Turning shadows off gives the group back at once.
    sunA->ShadowProperty().SetFromString(u"false");
    EXPECT_EQ(FindHeldCascadeLayer(array, sunA->GetHandle(), 3), -1);
    EXPECT_TRUE(array->Slots()[static_cast<size_t>(firstA)].node.IsNull());
}

TEST_F(CascadeLightTest, AnEnvironmentLightGivesItsCubeColourOnceItsImageIsReadyXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"64,64", u"0,0,0", u"0,0,0");
    MakeBox(u"Wall", u"0,0,-4", u"8,8,1");
    CImage* image = static_cast<CImage*>(Make(u"Image", u"SkyCube", m_Root, {}));
    auto* environment = MakeLight<CTxLightEnvironment>(u"Tx:Light:Environment", u"Sky", {{u"Lit", u"../../Objects"}});
    ASSERT_NE(environment, nullptr);
    EXPECT_FALSE(environment->ReadyProperty().Get()) << "no image, not ready";
    // Six faces of one colour, 4 x 4 each, one after another.
    image->PixelFormatProperty().SetFromString(u"RGBA8");
    image->SizeProperty().SetFromString(u"4,24");
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4 * 24; ++i)
        pixels.insert(pixels.end(), {64, 128, 191, 255});
    image->BufferProperty().Set(pixels);
    environment->MapProperty().SetFromString(u"../../SkyCube");
    EngineFrame();
    EXPECT_TRUE(environment->ReadyProperty().Get()) << "ready with its image";
    if (!Render(window))
        GTEST_SKIP() << "no display";
    const F32X3 wall = At(F32X3{0, 0, -3.5f});
    EXPECT_NEAR(wall.x, 64.0f / 255.0f, 0.03f);
    EXPECT_NEAR(wall.y, 128.0f / 255.0f, 0.03f);
    EXPECT_NEAR(wall.z, 191.0f / 255.0f, 0.03f);

    // Far outside the view it still lights the wall.
    environment->PositionProperty().SetFromString(u"0,0,500");
    ASSERT_TRUE(Render(window));
    EXPECT_NEAR(At(F32X3{0, 0, -3.5f}).y, 128.0f / 255.0f, 0.03f);
}

TEST_F(CascadeLightTest, IrradianceGridSamplingAndItsBrokenInputs)
{
    ASSERT_TRUE(m_Started);
    auto* probe = static_cast<CTxLightIrradiance*>(
        Make(u"Tx:Light:Irradiance", u"Probe", m_Root, {{u"Falloff", u"4,0"}, {u"Resolution", u"2,1,1"}}));
    ASSERT_NE(probe, nullptr);
    std::vector<F32X3>& coefficients = probe->IrradianceCoeffProperty().GetStored();
    ASSERT_EQ(coefficients.size(), 18u);
    for (uint32_t q = 0; q < 9; ++q)
    {
        coefficients[q] = F32X3{1.0f + static_cast<float>(q), 0, 0};
        coefficients[9 + q] = F32X3{3.0f + static_cast<float>(q), 1, 0};
    }
    // Cells of size 2 centred at x = -1 and 1: the mean at the centre, cell 0 beyond it.
    ASSERT_TRUE(probe->PackShaderData(F32X3{0, 0, 0}));
    EXPECT_FLOAT_EQ(probe->sampledCoefficients[0].x, 2.0f);
    EXPECT_FLOAT_EQ(probe->sampledCoefficients[8].y, 0.5f);
    ASSERT_TRUE(probe->PackShaderData(F32X3{-5, 0, 0}));
    EXPECT_FLOAT_EQ(probe->sampledCoefficients[4].x, 5.0f);
    EXPECT_FLOAT_EQ(probe->sampledCoefficients[4].y, 0.0f);

    // A larger grid keeps the old entries and starts the new ones dark.
    probe->ResolutionProperty().SetFromString(u"2,2,2");
    ASSERT_EQ(probe->IrradianceCoeffProperty().Get().size(), 72u);
    EXPECT_FLOAT_EQ(probe->IrradianceCoeffProperty().Get()[9].x, 3.0f);
    EXPECT_FLOAT_EQ(probe->IrradianceCoeffProperty().Get()[71].x, 0.0f);
    EXPECT_TRUE(probe->PackShaderData(F32X3{0, 0, 0}));

    CLogCapture log;
    // Falloff.x 0 makes cells of no size; a list shorter than 9 a cell would be read past its end.
    struct SCase
    {
        const char16_t* falloff;
        size_t entries;
        const char16_t* logged;
    };
    const SCase cases[] = {{u"0,0", 72, u"no size"}, {u"4,0", 70, u"70 coefficients"}};
    for (const SCase& c : cases)
    {
        probe->FalloffProperty().SetFromString(c.falloff);
        probe->IrradianceCoeffProperty().Set(std::vector<F32X3>(c.entries, F32X3{1, 1, 1}));
        log.Clear();
        EXPECT_FALSE(probe->PackShaderData(F32X3{0, 0, 0}));
        EXPECT_FALSE(probe->PackShaderData(F32X3{1, 0, 0}));
        log.Pump();
        EXPECT_EQ(log.Count(kLogWarning, c.logged), 1u) << "one line per broken light";
    }

    // A sphere falloff keeps one scale, and the matrices follow the rewritten one.
    probe->ScaleProperty().SetFromString(u"2,3,4");
    const F32X3 scale = probe->ScaleProperty().Get();
    EXPECT_EQ(scale.y, 2.0f);
    EXPECT_EQ(scale.z, 2.0f);
    EXPECT_NEAR(probe->TxGlobalProperty().Get().m[10], 2.0f, 1e-5f);
    probe->FalloffShapeProperty().SetFromString(u"None");
    EXPECT_TRUE(probe->OvershootProperty().Get());
    probe->FalloffShapeProperty().SetFromString(u"Box");
    EXPECT_FALSE(probe->OvershootProperty().Get());

    // What each probe does not use is out of its property list; the cascaded light keeps its
    // place and size out of files.
    auto* environment = Make(u"Tx:Light:Environment", u"Sky", m_Root, {});
    auto* reflection = Make(u"Tx:Light:Reflection", u"Mirror", m_Root, {});
    auto* sun = Make(u"Tx:Light:Cascade", u"Sun", m_Root, {});
    for (const char16_t* name : {u"MapTx", u"ShadowBias", u"Shadow", u"Fov", u"Near", u"Far", u"Falloff"})
        EXPECT_TRUE(environment->GetProperty(name).IsNull());
    EXPECT_FALSE(environment->GetProperty(u"Map").IsNull());
    for (const char16_t* name : {u"MapTx", u"ColorTemperature", u"LightComponent", u"ShadowBlur"})
        EXPECT_TRUE(reflection->GetProperty(name).IsNull());
    EXPECT_FALSE(reflection->GetProperty(u"Overshoot").IsNull());
    for (const char16_t* name : {u"Map", u"LightComponent", u"Near", u"Far"})
        EXPECT_TRUE(probe->GetProperty(name).IsNull());
    for (const char16_t* name : {u"Position", u"Scale", u"Inherit", u"Overshoot"})
        EXPECT_EQ(sun->GetProperty(name).As<CProperty>()->GetFlags() & PropertyFlagSaved, 0u);
    EXPECT_NE(sun->GetProperty(u"Angle").As<CProperty>()->GetFlags() & PropertyFlagSaved, 0u);
}

TEST_F(CascadeLightTest, AnIrradianceProbeLightsAWallWithItsSampledCoefficientsXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"64,64", u"0,0,0", u"0,0,0");
    window->GetProperty(u"LIrradianceTexture").As<CProperty>()->SetFromString(u"2");
    MakeBox(u"Wall", u"0,0,-4", u"8,8,1");
    // No falloff shape: the probe reaches every object of its set. Only the constant term:
    // irradiance 0.886227 x L00 whatever the normal.
    auto* probe = MakeLight<CTxLightIrradiance>(u"Tx:Light:Irradiance", u"Probe",
                                                {{u"FalloffShape", u"None"}, {u"Lit", u"../../Objects"}});
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(probe->OvershootProperty().Get());
    std::vector<F32X3> coefficients(9, F32X3{0, 0, 0});
    coefficients[0] = F32X3{0.5f, 0.25f, 0.125f};
    probe->IrradianceCoeffProperty().Set(coefficients);
    if (!Render(window))
        GTEST_SKIP() << "no display";
    const F32X3 lit = At(F32X3{0, 0, -3.5f});
    EXPECT_NEAR(lit.x, 0.886227f * 0.5f, 0.01f);
    EXPECT_NEAR(lit.y, 0.886227f * 0.25f, 0.01f);
    EXPECT_NEAR(lit.z, 0.886227f * 0.125f, 0.01f);

    // A list too short for its grid is neither sampled nor uploaded: the wall goes dark.
    probe->ResolutionProperty().SetFromString(u"2,1,1");
    probe->IrradianceCoeffProperty().Set(coefficients);
    ASSERT_TRUE(Render(window));
    EXPECT_EQ(At(F32X3{0, 0, -3.5f}).x, 0.0f);
}

TEST_F(CascadeLightTest, AReflectionProbeMirrorsItsCubeThroughABoxProxyXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene(u"64,64", u"0,0,0", u"0,0,0");
    CNode* wall = MakeBox(u"Wall", u"0,0,-4", u"8,8,1");
    Make(u"Render:Full", u"Mirror", m_Root, {{u"Specular", u"1,1,1"}});
    wall->GetProperty(u"Render").As<CProperty>()->SetFromString(u"../../Mirror");
    CImage* image = static_cast<CImage*>(Make(u"Image", u"SkyCube", m_Root, {}));
    image->PixelFormatProperty().SetFromString(u"RGBA8");
    image->SizeProperty().SetFromString(u"4,24");
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4 * 24; ++i)
        pixels.insert(pixels.end(), {191, 64, 128, 255});
    image->BufferProperty().Set(pixels);
    Make(u"Mesh:Box", u"Room", m_Root, {{u"Size", u"10,10,10"}});
    Make(u"Tx:Mesh", u"Proxy", m_Root, {{u"Mesh", u"../Room"}});
    auto* probe = MakeLight<CTxLightReflection>(u"Tx:Light:Reflection", u"Probe",
                                                {{u"FalloffShape", u"None"},
                                                 {u"Overshoot", u"true"},
                                                 {u"Lit", u"../../Objects"},
                                                 {u"ParallaxShape", u"Volume"},
                                                 {u"ParallaxVolume", u"../../Proxy"},
                                                 {u"Map", u"../../SkyCube"}});
    ASSERT_NE(probe, nullptr);
    EngineFrame();
    EXPECT_TRUE(probe->ReadyProperty().Get());
    EXPECT_EQ(probe->parallaxMode, 3) << "a box proxy";
    // The proxy's corner (5, 5, 5) comes to (0.5, 0.5, 0.5) of its unit volume.
    F32X3 corner;
    TransformPoint3(corner, F32X3{5, 5, 5}, probe->lightToVolume);
    EXPECT_NEAR(corner.x, 0.5f, 1e-4f);
    EXPECT_NEAR(corner.z, 0.5f, 1e-4f);
    if (!Render(window))
        GTEST_SKIP() << "no display";
    const F32X3 mirrored = At(F32X3{0, 0, -3.5f});
    EXPECT_NEAR(mirrored.x, 191.0f / 255.0f, 0.03f);
    EXPECT_NEAR(mirrored.y, 64.0f / 255.0f, 0.03f);
    EXPECT_NEAR(mirrored.z, 128.0f / 255.0f, 0.03f);

    // The layer's ReflectionVolume test paints the first probe's volume red on top.
    FindNodeFrom(CName(u"Scene"), false, m_Root)
        .As<CNode>()
        ->GetProperty(u"Test")
        .As<CProperty>()
        ->SetFromString(u"ReflectionVolume");
    ASSERT_TRUE(Render(window));
    const F32X3 tested = At(F32X3{0, 0, -3.5f});
    EXPECT_NEAR(tested.x, 191.0f / 255.0f + 1.0f, 0.05f);
    EXPECT_NEAR(tested.y, 64.0f / 255.0f, 0.03f);
}
