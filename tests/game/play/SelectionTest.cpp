// The play state's selection as the layers below it reach it: selecting tells the old instance
// (51) and the new one (50), and a selected instance that dies leaves nothing selected.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/StateGame.h"
#include "game/entity/EntityText.h"
#include "game/play/StatePlay.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class CHeardComponent : public CComponent
{
public:
    CHeardComponent() : CComponent(u"Heard", 9) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord) override
    {
        if (code == kInstanceMessageSelected || code == kInstanceMessageDeselected)
            heard.push_back(std::to_string(code) + ":" + std::to_string(id));
        return true;
    }
    std::vector<std::string> heard;
};

CNode* MakeHuman(const char16_t* name)
{
    return new CEntity(name);
}

class SelectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakeHuman, true);
        ClearEntityTypeTable();
        m_Root = GetRootNode();
        m_Play = FindNodeType(CName(u"State:Game:Play")).As<CNodeType>()->CreateNode(CName(u"Play"));
        m_Play.As<CNode>()->SetParent(m_Root);
        m_Human = CreateNode(CName(u"Entity:Human:Alive"), CName(u"Human"), m_Root);
        m_Human.As<CNode>()->SetState(kStateEnabled);
    }
    void TearDown() override
    {
        ClearStateTable();
        m_Play.Release();
        m_Human.Release();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
    }

    CHandle m_Root;
    CHandle m_Play;
    CHandle m_Human;
};
}

TEST_F(SelectionTest, SelectingTellsBothInstancesAndADeathClearsIt)
{
    CEntity* human = m_Human.As<CEntity>();
    CHeardComponent heard;
    heard.SetOwner(human);
    human->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t a = human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t b = human->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(GetSelectedInstance(), kNoInstanceHandle);

    SelectInstance(human->GetInstanceHandle(a));
    SelectInstance(human->GetInstanceHandle(a)); // the same again: nothing
    EXPECT_EQ(GetSelectedInstance(), human->GetInstanceHandle(a));
    SelectInstance(human->GetInstanceHandle(b));
    EXPECT_EQ(heard.heard, (std::vector<std::string>{"50:0", "51:0", "50:1"}));
    EXPECT_EQ(m_Play.As<CStateGamePlay>()->GetSelection(), human->GetInstanceHandle(b));

    human->DestroyInstance(b, nullptr, nullptr);
    EXPECT_EQ(GetSelectedInstance(), kNoInstanceHandle);
    SelectInstance(human->GetInstanceHandle(a));
    SelectInstance(kNoInstanceHandle);
    EXPECT_EQ(heard.heard.back(), "51:0");
    heard.SetOwner(nullptr);
}
