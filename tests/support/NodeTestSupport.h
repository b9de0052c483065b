// Plumbing the node tests share: a child that records its pushed cursors, and a fixture that
// registers engine node types, keeps the nodes it makes alive and leaves an empty tree behind.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

class CTime;

/// A child with an F32 `Cursor` that records every value pushed into it, as an animator sees them.
class CCursorProbe : public CNode
{
public:
    /// The cursor's range clamps what is recorded: animators below a timer see 0 to 1.
    explicit CCursorProbe(const char16_t* name, float low = -1e9f, float high = 1e9f);
    ~CCursorProbe() override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyF32 cursor;
    std::vector<float> seen;
};

/// A node listening to another through a Reference of its own with the given mask; it notes what
/// it hears and may delete the node it watches on a message.
class CMessageListener : public CNode
{
public:
    CMessageListener(const char16_t* name, uint32_t mask) : CNode(name), watch(u"Watch", u"", nullptr, 3, mask)
    {
        AddProperty(&watch);
    }
    ~CMessageListener() override { RemoveProperty(&watch); }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        if (link.Get() != &watch)
            return CNode::HandleMessage(message, sender, link);
        heard.push_back(message);
        if (message == deleteOn)
        {
            CHandle target = watch.GetTargetNode();
            DeleteNode(target);
        }
    }
    /// One under the root, watching node, deleting it at deleteOn (0: never).
    static CMessageListener* Watching(const CHandle& node, uint32_t mask, uint32_t deleteOn)
    {
        auto* listener = new CMessageListener(u"Listener", mask);
        listener->SetParent(GetRootNode());
        listener->watch.SetNode(node);
        listener->deleteOn = deleteOn;
        return listener;
    }

    CPropertyReference watch;
    std::vector<uint32_t> heard;
    uint32_t deleteOn = 0;
};

/// A case of a listener table: the listener's mask, the message at which it deletes what it
/// watches (0: never) and what it hears.
struct SListenerCase
{
    const char* name;
    uint32_t mask;
    uint32_t deleteOn;
    std::vector<uint32_t> heard;
};

/// Type-registry factories: a probe with a wide cursor, and one with a cursor over 0 to 1.
CNode* MakeCursorProbe(const char16_t* name);
CNode* MakeUnitCursorProbe(const char16_t* name);

/// Base fixture: the nodes made through it are held until the tree is torn down.
class CNodeTest : public testing::Test
{
protected:
    /// A quiet start with the base node types and the named engine types, each under the description.
    static void StartNodeTest(std::initializer_list<const char16_t*> engineTypes, const char16_t* description = u"");
    /// Makes "/System/Time" (the Time type must be registered) and holds it.
    CTime* MakeSystemTime();
    /// Releases the held nodes, then tears the tree and the node types down.
    void TearDown() override;

    /// Holds the node; null when it is not a T.
    template <class T = CNode>
    T* Hold(const CHandle& node)
    {
        m_Held.push_back(node);
        return dynamic_cast<T*>(node.Get());
    }
    /// A node of the type below the parent (the root when none), held; null when it is not a T.
    template <class T = CNode>
    T* Make(const char16_t* type, const char16_t* name, CNode* parent = nullptr)
    {
        return Make<T>(type, name, parent != nullptr ? parent->GetHandle() : CHandle());
    }
    template <class T = CNode>
    T* Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        T* node = Hold<T>(CreateNode(CName(type), CName(name), parent.IsAlive() ? parent : GetRootNode()));
        if (m_ExpectMade)
        {
            EXPECT_NE(node, nullptr);
        }
        return node;
    }

    std::vector<CHandle> m_Held;
    /// Set by fixtures whose tests only make nodes of types that exist: Make expects each one.
    bool m_ExpectMade = false;
};
