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

TEST_F(SelectionTest, TheHistoryKeepsTheLastSixteenAndLosesTheDead)
{
    CEntity* human = m_Human.As<CEntity>();
    human->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    std::vector<uint32_t> handles;
    for (int i = 0; i < 18; ++i)
        handles.push_back(human->GetInstanceHandle(human->CreateInstance(kNoInstanceHandle, 0)));
    auto* play = m_Play.As<CStateGamePlay>();

    // Seventeen selections: the oldest drops out, the current one is the last entry.
    for (int i = 0; i < 17; ++i)
        play->SetSelection(handles[i]);
    EXPECT_EQ(play->GetHistoryIndex(), kSelectionHistorySize - 1);
    EXPECT_EQ(play->GetHistoryEntry(0), handles[1]);
    EXPECT_EQ(play->GetSelection(), handles[16]);

    // Cleared, then a new one: the cleared place takes it.
    play->SetSelection(kNoInstanceHandle);
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    play->SetSelection(handles[17]);
    EXPECT_EQ(play->GetHistoryEntry(kSelectionHistorySize - 1), handles[17]);
    EXPECT_EQ(play->GetHistoryEntry(kSelectionHistorySize - 2), handles[16]);

    // An instance that dies while selected leaves the history and the selection.
    human->DestroyInstance(HandleInstanceId(handles[17]), nullptr, nullptr);
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    for (uint32_t i = 0; i < kSelectionHistorySize; ++i)
        EXPECT_NE(play->GetHistoryEntry(i), handles[17]) << i;

    // Taking one out closes the gap; equal neighbours that meet merge.
    play->RemoveFromHistory(handles[15]);
    for (uint32_t i = 0; i < kSelectionHistorySize; ++i)
        EXPECT_NE(play->GetHistoryEntry(i), handles[15]) << i;
    EXPECT_LT(play->GetHistoryIndex(), kSelectionHistorySize);
    EXPECT_EQ(play->GetHistoryEntry(kSelectionHistorySize - 1), kNoInstanceHandle);
}
