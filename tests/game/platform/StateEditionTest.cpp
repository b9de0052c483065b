// The mod editor's page states answer their own ids below the editor and the editor's id alone;
// the language page's property leaves the node with it.
#include "game/platform/StateEdition.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/StateGame.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

namespace
{
template <class T>
CNode* MakeEditionState(const char16_t* name)
{
    return new T(name);
}

class StateEditionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        // Plain factories: the game's keep one node of each, and the test wants two places.
        RegisterNodeType(u"State:Edition", u"", &MakeEditionState<CStateEdition>, true);
        RegisterNodeType(u"State:Edition:Language", u"", &MakeEditionState<CStateEditionLanguage>, true);
        RegisterNodeType(u"State:Edition:Generic", u"", &MakeEditionState<CStateEditionGeneric>, true);
        m_Root = GetRootNode();
    }
    void TearDown() override
    {
        ClearStateTable();
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle MakeState(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetOwnReady(true);
        node.As<CNode>()->SetParent(parent);
        return node;
    }

    CHandle m_Root;
};
} // namespace

TEST_F(StateEditionTest, PagesAnswerTheirOwnIdsBelowTheEditorAndTheEditorsAlone)
{
    CHandle editor = MakeState(u"State:Edition", u"Edition", m_Root);
    CHandle pages = CreateNode(CName(u"Group"), CName(u"State"), editor);
    CHandle language = MakeState(u"State:Edition:Language", u"Language", pages);
    CHandle generic = MakeState(u"State:Edition:Generic", u"Generic", pages);
    CHandle loneLanguage = MakeState(u"State:Edition:Language", u"LoneLanguage", m_Root);
    CHandle loneGeneric = MakeState(u"State:Edition:Generic", u"LoneGeneric", m_Root);
    EXPECT_EQ(editor.As<CState>()->GetStateId(), kStateIdEdition);
    EXPECT_EQ(language.As<CState>()->GetStateId(), kStateIdEditionLanguage);
    EXPECT_EQ(generic.As<CState>()->GetStateId(), kStateIdEditionGeneric);
    EXPECT_EQ(loneLanguage.As<CState>()->GetStateId(), kStateIdEdition);
    EXPECT_EQ(loneGeneric.As<CState>()->GetStateId(), kStateIdEdition);

    for (CHandle* node : {&loneGeneric, &loneLanguage, &generic, &language, &editor})
    {
        DeleteNode(*node);
        node->Release();
    }
    pages.Release();
}
