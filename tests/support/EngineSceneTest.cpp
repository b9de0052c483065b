#include "tests/support/EngineSceneTest.h"

#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/Property.h"
#include "engine/render/Device.h"
#include "engine/render/scene/Material.h"
#include "platform/Thread.h"

void CEngineSceneTest::SetUp()
{
    CEngineDemoTest::SetUp();
    if (m_Started)
        EngineFrame();
    for (int frame = 0; frame < 2000 && GetWhiteTexture() == 0 && IsRenderDeviceRunning(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    m_Root = CreateNode(CName(u"Group"), CName(u"Test"), GetRootNode());
}

void CEngineSceneTest::TearDown()
{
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
        EXPECT_NE(target, nullptr);
        if (target != nullptr)
            target->SetFromString(text);
    }
    return node;
}
