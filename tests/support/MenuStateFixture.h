// The menu state's tests over the real state table: the engine with the node types the menu
// reads, the message box's nodes, and states made by their registered types, ready and under the
// root. Each test file adds its own nodes and states in its SetUp after this one's, and releases
// its own handles before this TearDown.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/State.h"
#include "game/app/StateLoad.h"
#include "game/platform/StateMenu.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CMenuStateFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        for (const char16_t* type : {u"String", u"Bool", u"S32x2", u"U32x2", u"Link", u"Group:Clone", u"String:Vector",
                                     u"U32:Vector"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), false);
        RegisterStateBaseType();
        RegisterStateLoadTypes();
        RegisterStateMenuType();
        m_Root = GetRootNode();
        for (const char16_t* path : {u"/Tarvion/MsgBox/Property/Accept", u"/Tarvion/MsgBox/Property/Cancel",
                                     u"/Tarvion/MsgBox/Property/Caption"})
            CreateNodeAtPath(CName(u"String"), CName(path), m_Root);
        CreateNodeAtPath(CName(u"Bool"), CName(u"/Tarvion/MsgBox/Property/Timer"), m_Root);
    }

    void TearDown() override
    {
        m_Log.Pump();
        ClearStateTable();
        for (CHandle& state : m_States)
            state.Release();
        m_States.clear();
        m_Menu.Release();
        m_Root.Release();
        DestroyEngineTree();
    }

    /// A state of the registered type, ready, under the parent (the root by default); released
    /// by TearDown.
    CHandle MakeState(const char16_t* type, const char16_t* name) { return MakeState(type, name, m_Root); }
    CHandle MakeState(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetOwnReady(true);
        node.As<CNode>()->SetParent(parent);
        m_States.push_back(node);
        return node;
    }

    /// A String node at the path with that value.
    void SetText(const char16_t* path, const std::u16string& text)
    {
        CHandle node = CreateNodeAtPath(CName(u"String"), CName(path), m_Root);
        static_cast<CPropertyString*>(node.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Set(text);
    }

    /// The value of the node at the path as text; empty without one.
    std::u16string Text(const char16_t* path)
    {
        std::u16string text;
        if (CNode* node = FindNodeAtPath(path).As<CNode>())
            node->FindProperty(CName(u"Value")).As<CProperty>()->GetAsString(text);
        return text;
    }

    CStateMenu* Menu() { return m_Menu.As<CStateMenu>(); }

    CLogCapture m_Log;
    CHandle m_Root;
    /// The menu state, once the test has made it.
    CHandle m_Menu;
    std::vector<CHandle> m_States;
};
