#pragma once
// What the node base's tests share: nodes that record the messages they handle (and their own
// deletion), listeners that hear a node through a reference, properties that record their release,
// and the fixture that registers those node types on a fresh engine. Inline, so that the tests of
// the node base may share one program.
#include "engine/core/Node.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Delivery
{
    CNode* receiver;
    uint32_t message;
    CNode* sender;
    bool throughLink;
};

inline std::vector<Delivery> g_Deliveries;

/// Touches the node and answers who heard it through a link, in the order they heard.
inline std::vector<CNode*> TouchAndListHearers(CNode* node)
{
    g_Deliveries.clear();
    node->Touch();
    std::vector<CNode*> out;
    for (const Delivery& d : g_Deliveries)
        if (d.throughLink)
            out.push_back(d.receiver);
    return out;
}
inline std::vector<std::u16string> g_Deleted;

/// Records every message it handles (and its own deletion), then behaves as the base.
class CRecorderNode : public CNode
{
public:
    using CNode::CNode;
    ~CRecorderNode() override { g_Deleted.push_back(GetNameText()); }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        g_Deliveries.push_back({this, message, sender.As<CNode>(), link.IsAlive()});
        CNode::HandleMessage(message, sender, link);
    }
};

/// Listens to the node its `Watch` reference names, through the mask it is given.
class CListenerNode : public CRecorderNode
{
public:
    explicit CListenerNode(const char16_t* name) : CRecorderNode(name), m_Watch(u"Watch", u"", u"", 7, 0)
    {
        AddProperty(&m_Watch);
    }
    ~CListenerNode() override { RemoveProperty(&m_Watch); }
    void Watch(const char16_t* linkText, uint32_t mask)
    {
        m_Watch.SetMessageMask(mask);
        m_Watch.SetLinkText(linkText);
    }
    CPropertyReference m_Watch;
};

/// A listener whose owner answers a touch of what it watches by setting its mark alone, and says
/// so on its `Watch`: a lone one is marked without its handler.
class CMarkingListener : public CListenerNode
{
public:
    explicit CMarkingListener(const char16_t* name) : CListenerNode(name)
    {
        m_Watch.SetOwnerMarkMessages(kMessageTouched);
    }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        CListenerNode::HandleMessage(message, sender, link);
        if (message == kMessageTouched && link.Get() == &m_Watch)
            SetMark(true);
    }
};

/// Records the names of the properties its nodes let go of, in that order.
inline std::vector<std::u16string> g_Released;

class CReleaseRecorder final : public CProperty
{
public:
    explicit CReleaseRecorder(const char16_t* name) : CProperty(name, 0) {}
    void SetOwner(const CHandle& owner) override
    {
        if (owner.IsNull() && GetOwner().IsAlive())
            g_Released.push_back(GetName());
        CProperty::SetOwner(owner);
    }
    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeU32; }

private:
    uint32_t m_Value = 0;
};

/// Two layers of listed properties over the listener's, the way node classes derive.
class CLayeredNode : public CListenerNode
{
public:
    explicit CLayeredNode(const char16_t* name) : CListenerNode(name), a(u"A"), b(u"B"), c(u"C")
    {
        AddProperties({&a, &b, &c});
    }
    ~CLayeredNode() override { RemovePropertiesDownTo(&a); }
    CReleaseRecorder a, b, c;
};

class CTopNode final : public CLayeredNode
{
public:
    explicit CTopNode(const char16_t* name) : CLayeredNode(name), d(u"D"), e(u"E") { AddProperties({&d, &e}); }
    ~CTopNode() override { RemovePropertiesDownTo(&d); }
    CReleaseRecorder d, e;
};

inline std::vector<std::u16string> PropertyNames(const CNode* node)
{
    std::vector<std::u16string> names;
    for (const CHandle& holder : node->GetProperties())
        names.push_back(holder.As<CProperty>()->GetName());
    return names;
}

inline CNode* MakeRecorder(const char16_t* name)
{
    return new CRecorderNode(name);
}

inline CNode* MakeListener(const char16_t* name)
{
    return new CListenerNode(name);
}

inline CNode* MakeMarkingListener(const char16_t* name)
{
    return new CMarkingListener(name);
}

class NodeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        g_Deliveries.clear();
        g_Deleted.clear();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Recorder", u"records messages", &MakeRecorder, false);
        RegisterNodeType(u"Listener", u"listens to a node", &MakeListener, false);
        RegisterNodeType(u"Marker", u"marks when a node is touched", &MakeMarkingListener, false);
        m_Root = GetRootNode();
    }

    void TearDown() override
    {
        m_Root.Release();
        DestroyEngineTree();
    }

    /// A node of the type under the parent (a null parent leaves it detached).
    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        if (parent.IsAlive())
            node.As<CNode>()->SetParent(parent);
        return node;
    }

    static std::vector<std::u16string> ChildNames(const CHandle& node)
    {
        std::vector<std::u16string> names;
        for (const CHandle& child : node.As<CNode>()->GetChildren())
            names.push_back(child.As<CNode>()->GetNameText());
        return names;
    }

    /// Messages handled since the last call, not counting those that came through links.
    static std::vector<Delivery> TakeTreeDeliveries()
    {
        std::vector<Delivery> result;
        for (const Delivery& d : g_Deliveries)
            if (!d.throughLink)
                result.push_back(d);
        g_Deliveries.clear();
        return result;
    }

    bool Logged(uint32_t level, const std::u16string& text)
    {
        m_Log.Pump();
        return m_Log.Contains(level, text);
    }

    CHandle m_Root;
    CLogCapture m_Log;
};
