// What the kernel's tests share: entities and components that write what they hear into one
// trace, node types under real entity names (their kinds come from the names), and a fixture
// that leaves the type table, the list and the message settings as it found them.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NarrowText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

/// One line per message heard: "<who>:<code>" for entities, "<who>/<kind>:<code>" for components,
/// with ":<id>" for instance messages.
inline std::vector<std::string>& Trace()
{
    static std::vector<std::string> trace;
    return trace;
}


/// A component that notes what it hears; hooks let a test act inside a message.
class CProbeComponent : public CComponent
{
public:
    CProbeComponent(uint32_t kind, uint32_t category) : CComponent(u"Probe", kind, category) {}
    explicit CProbeComponent(uint32_t kind) : CComponent(u"Probe", kind) {}

    void OnEvent(uint32_t code, void* payload) override
    {
        Trace().push_back(Name() + "/" + std::to_string(GetKind()) + ":" + std::to_string(code));
        if (onEvent)
            onEvent(code, payload);
    }
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override
    {
        Trace().push_back(Name() + "/" + std::to_string(GetKind()) + ":" + std::to_string(code) + ":" +
                          std::to_string(id));
        heard.push_back({id, code, argument, second});
        if (onMessage)
            return onMessage(id, code, argument, second);
        return true;
    }
    bool OnPropertyChanged(CProperty* property) override { return takeProperties && property != nullptr; }

    std::string Name() const
    {
        CEntityBase* owner = GetOwner();
        return owner != nullptr ? Narrow(owner->GetNameText()) : std::string("?");
    }

    struct SHeard
    {
        uint16_t id;
        uint32_t code;
        uint32_t argument;
        MessageWord second;
    };
    std::vector<SHeard> heard;
    std::function<void(uint32_t, void*)> onEvent;
    std::function<bool(uint16_t, uint32_t, uint32_t, MessageWord)> onMessage;
    bool takeProperties = false;
};

/// An entity that notes the game messages it hears (then does the default work).
class CProbeEntity : public CEntity
{
public:
    explicit CProbeEntity(const char16_t* name) : CEntity(name) {}

    void OnEvent(uint32_t code, void* payload, uint32_t argument) override
    {
        Trace().push_back(Narrow(GetNameText()) + ":" + std::to_string(code));
        if (onEvent)
            onEvent(code, payload);
        CEntity::OnEvent(code, payload, argument);
    }
    void OnDebugSelect() override { Trace().push_back(Narrow(GetNameText()) + ":select"); }
    void OnDebugDeselect() override { Trace().push_back(Narrow(GetNameText()) + ":deselect"); }

    std::function<void(uint32_t, void*)> onEvent;
};

/// The state id the kernel reads while a test runs.
inline int32_t& TestStateId()
{
    static int32_t id = -1;
    return id;
}

class EntityTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        Trace().clear();
        TestStateId() = -1;
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"Entity:Global", u"Entity:Player", u"Entity:Human:Alive", u"Entity:Vegetal:Tree",
                                     u"Entity:Vegetal:Plant", u"Entity:Task:Chop"})
            RegisterNodeType(type, u"", &CreateProbe, true);
        ClearEntityTypeTable();
        ResetTickSwitches();
        SetCurrentStateIdSource([] { return TestStateId(); });
        SetGameStateMessageSender(nullptr);
        SetGameStateSlotSource(nullptr);
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Root = GetRootNode();
    }

    void TearDown() override
    {
        m_Nodes.clear();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
        ResetTickSwitches();
        SetCurrentStateIdSource(nullptr);
        SetPoolRecordForms({});
        SetSavedGameReadVersion(0);
        ClearSavedGameReadFailure();
        m_Log.ExpectNoUntakenWarnings();
    }

    static CNode* CreateProbe(const char16_t* name) { return new CProbeEntity(name); }

    /// An entity of the type at the path under the root (folders made as groups), enabled unless
    /// asked otherwise.
    CProbeEntity* Make(const char16_t* type, const char16_t* path, bool enable = true)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Nodes.push_back(node);
        auto* entity = dynamic_cast<CProbeEntity*>(node.As<CNode>());
        if (entity != nullptr && enable)
            entity->SetState(kStateEnabled);
        return entity;
    }

    /// Takes the lines logged so far that contain the part; answers how many.
    size_t TakeLog(const std::u16string& part) { return m_Log.Take(part); }

    /// The trace lines that start with the prefix, in order.
    static std::vector<std::string> TraceOf(const std::string& prefix)
    {
        std::vector<std::string> lines;
        for (const std::string& line : Trace())
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    CLogCapture m_Log;
    /// Lines logged and not taken yet.
    CHandle m_Root;
    std::vector<CHandle> m_Nodes;
};
