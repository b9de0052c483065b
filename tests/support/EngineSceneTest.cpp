/*
 * Builds a scene on a running engine, renders it and looks up colours by world position. SetUp
 * prepares the group that a test's nodes go under, and RenderScene then fills m_Texels and m_Side.
 * ColourAt reads both, so it needs a successful RenderScene first and a camera named Eye in the
 * group.
 */
#include "tests/support/EngineSceneTest.h"

#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/Property.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "platform/Thread.h"

void CEngineSceneTest::SetUp()
{
    CEngineDemoTest::SetUp();
    if (m_Started)
        EngineFrame();
    // Bounded at 2000 frames, so a texture that never arrives cannot hang the test.
    for (int frame = 0; frame < 2000 && GetWhiteTexture() == 0 && IsRenderDeviceRunning(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    m_Root = CreateNode(CName(u"Group"), CName(u"Test"), GetRootNode());
}

void CSmallMaterialSceneTest::SetUp()
{
    CEngineSceneTest::SetUp();
    // The render system is dereferenced below, so this stops when the engine did not start.
    if (!m_Started)
        return;
    CSystemRender* render = GetRenderSystem();
    render->MaterialSRGBA8Property().Set(U32X2{8, 4});
    render->MaterialRGBA8Property().Set(U32X2{8, 4});
    render->MaterialSRGB8Property().Set(U32X2{8, 4});
    render->MaterialR8Property().Set(U32X2{8, 4});
}

void CEngineSceneTest::TearDown()
{
    // The scene goes while the engine still runs, since the base class shuts it down next.
    DeleteNode(m_Root);
    CEngineDemoTest::TearDown();
}

CNode* CEngineSceneTest::Make(const char16_t* type, const char16_t* name, const CHandle& parent,
                              std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
{
    CNode* node = CreateNode(CName(type), CName(name), parent).As<CNode>();
    EXPECT_NE(node, nullptr);
    if (node == nullptr)
        return nullptr;
    for (const auto& [property, text] : properties)
    {
        CProperty* target = node->GetProperty(property).As<CProperty>();
        // An unknown property fails the test, but the remaining ones are still set and the node is
        // returned.
        EXPECT_NE(target, nullptr);
        if (target != nullptr)
            target->SetFromString(text);
    }
    return node;
}

bool CEngineSceneTest::RenderScene(CWindow* window, int side)
{
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    // On false, m_Texels and m_Side keep what an earlier render left, so callers must check the
    // result.
    if (!IsRenderDeviceRunning() || window->GetWindowHandle() == nullptr)
        return false;
    window->Render(0);
    m_Side = side;
    // The buffer is sized from side alone, so side must match the window's colour target.
    m_Texels.assign(static_cast<size_t>(side) * static_cast<size_t>(side) * 4, 0.0f);
    ReadTextureLevel(window->GetColorTarget()->Id(), 0, m_Texels.data(), kPixelFormatRGBA32F);
    return true;
}

F32X3 CEngineSceneTest::ColourAt(const F32X3& p)
{
    CTxCamera* eye = dynamic_cast<CTxCamera*>(FindNodeFrom(CName(u"Eye"), false, m_Root).Get());
    const float* m = eye->viewProjection.m;
    const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    // Maps -1..1 to texels: with a side of 64, x / w of 0 gives column 32, and 1 gives 64, which
    // is off the target.
    const int px = static_cast<int>((x / w * 0.5f + 0.5f) * static_cast<float>(m_Side));
    const int py = static_cast<int>((y / w * 0.5f + 0.5f) * static_cast<float>(m_Side));
    EXPECT_TRUE(px >= 0 && px < m_Side && py >= 0 && py < m_Side) << px << "," << py;
    if (px < 0 || px >= m_Side || py < 0 || py >= m_Side)
        return F32X3{-1, -1, -1};
    const float* t = &m_Texels[static_cast<size_t>(py * m_Side + px) * 4];
    return F32X3{t[0], t[1], t[2]};
}
