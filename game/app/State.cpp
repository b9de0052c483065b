#include "game/app/State.h"

#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/nodes/logic/Switch.h"
#include "game/entity/GameMessages.h"

#include <string>
#include <vector>

namespace
{
CHandle g_StateTable[kStateSlotCount];
int32_t g_CurrentStateId = kStateIdNone;
CHandle g_AutosaveNode;

/// Parent chains longer than this are taken as a loop in the data and cut.
constexpr size_t kMaxStateNesting = 64;

// Game messages reach the states first, in slot order.
void SendToStates(uint32_t code, void* argument)
{
    for (int32_t slot = 0; slot < kStateSlotCount; ++slot)
    {
        CHandle state = GetStateTableEntry(slot);
        if (CState* node = state.As<CState>())
            node->OnGameMessage(code, argument);
    }
}

CHandle StateSlotNode(int32_t slot)
{
    return GetStateTableEntry(slot);
}

bool StateBeginHandler(CEventPayload* event, void* userData)
{
    // A state ends its subscription when it is left or destroyed, so the pointer is live here.
    CState* state = static_cast<CState*>(userData);
    if (state == nullptr || !state->GetHandle().IsAlive())
        return false;
    state->OnEvent(event, event->GetName());
    return true;
}

/// The transition switches are Switch:Reference nodes, whose `Input` is a link naming the child
/// to show; a plain text `Input` is accepted too.
void SetSwitchInput(CNode* node, const char16_t* text)
{
    if (node == nullptr)
        return;
    CProperty* input = node->FindProperty(CName(u"Input")).As<CProperty>();
    if (input == nullptr)
        return;
    if (input->GetType() == ValueTypeReference)
        static_cast<CPropertyReference*>(input)->SetLinkText(text);
    else if (input->GetType() == ValueTypeString)
        static_cast<CPropertyString*>(input)->Set(text);
}
}

CState::CState(const char16_t* name) : CGroupFile(name)
{
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
    m_StateGlobalProperty.ResetChangeStamp();
    m_ReadOnly.SetBool(false);
    // False is a state's default, as the stored state files have it: otherwise every save would
    // write it, and a state made read-only would save nothing and come back writable.
    m_ReadOnly.ResetChangeStamp();
    m_Constructing = false;
}

CState::~CState()
{
    if (m_Subscribed)
        UnregisterEventHandler(kStateBeginEvent, &StateBeginHandler, this, nullptr, nullptr);
}

void CState::SetParent(const CHandle& parent)
{
    CHandle self(GetHandle());
    CGroupFile::SetParent(parent);
    if (!self.IsAlive())
        return;

    m_ParentState.Release();
    const CHandle& stateType = FindNodeType(CName(u"State"));
    if (!stateType.IsNull())
    {
        for (CNode* node = GetParent(); node != nullptr; node = node->GetParent())
        {
            if (node->IsKindOf(stateType))
            {
                m_ParentState = node->GetHandle();
                break;
            }
        }
    }

    const int32_t id = GetStateId();
    if (id >= 0 && id < kStateSlotCount && !(g_StateTable[id] == self))
    {
        g_StateTable[id] = self;
        SetGameStateMessageSender(SendToStates);
        SetCurrentStateIdSource(&GetCurrentStateId);
        SetGameStateSlotSource(&StateSlotNode);
    }
}

void CState::OnPropertyChanged(CProperty* property)
{
    if (m_Constructing)
    {
        CGroupFile::OnPropertyChanged(property);
        return;
    }
    if (m_ReadyProperty.IsDirty())
        m_ReadyProperty.Pull();
    if (property != &m_StateProperty || !m_ReadyProperty.Get())
    {
        CGroupFile::OnPropertyChanged(property);
        return;
    }
    switch (m_StateProperty.GetStoredIndex())
    {
    case kStateEnabled:
        OnEnabled(property);
        break;
    case kStateDisabled:
        OnDisabled(property);
        break;
    default:
        CGroupFile::OnPropertyChanged(property);
        break;
    }
}

void CState::OnEnabled(CProperty* property)
{
    CHandle self(GetHandle());
    const int32_t id = GetStateId();
    const bool leaf = !IsComposite();

    CHandle previous = GetStateTableEntry(g_CurrentStateId);
    if (previous == self)
        previous.Release();
    m_PreviousState = previous;

    if (leaf)
    {
        g_CurrentStateId = id;
        // Leaving the previous leaf runs its Leave with this state as the next one.
        if (CState* state = previous.As<CState>())
            state->SetState(kStateDisabled);
        if (!self.IsAlive())
            return;
    }

    if (CNode* to = FindChild(CName(u"To")).As<CNode>())
        SetSwitchInput(to, u"");
    WriteTransitionNames(u"From", previous);
    CGroupFile::OnPropertyChanged(property);
    if (!self.IsAlive())
        return;

    // The parents entered next must record the same previous state as this leaf, so for the
    // moment the previous state counts as current (none when there is no live one).
    if (leaf)
    {
        CState* state = previous.As<CState>();
        g_CurrentStateId = state != nullptr ? state->GetStateId() : kStateIdNone;
    }
    CHandle parentState(m_ParentState);
    if (CState* parentNode = parentState.As<CState>())
        parentNode->SetState(kStateEnabled);
    if (!self.IsAlive())
        return;
    if (leaf)
        g_CurrentStateId = id;

    Enter(previous);
}

void CState::OnDisabled(CProperty* property)
{
    CHandle self(GetHandle());
    const int32_t id = GetStateId();

    CHandle next = GetStateTableEntry(g_CurrentStateId);
    // While Leave runs, this state counts as current, for the code that asks what is current.
    const int32_t current = g_CurrentStateId;
    g_CurrentStateId = id;
    Leave(next);
    g_CurrentStateId = current;
    if (!self.IsAlive())
        return;

    if (CNode* from = FindChild(CName(u"From")).As<CNode>())
        SetSwitchInput(from, u"");
    WriteTransitionNames(u"To", next);
    ClearEventSwitches();
    if (!self.IsAlive())
        return;
    CGroupFile::OnPropertyChanged(property);
    if (!self.IsAlive())
        return;

    // Leaving the last sub-state of a group leaves the group, unless the next state lies in it.
    CHandle parentState(m_ParentState);
    if (CState* parentNode = parentState.As<CState>())
    {
        bool nextInside = false;
        size_t depth = 0;
        for (CNode* node = next.As<CNode>(); node != nullptr && depth < 4096; node = node->GetParent(), ++depth)
        {
            if (node == parentNode)
            {
                nextInside = true;
                break;
            }
        }
        if (!nextInside)
            parentNode->SetState(kStateDisabled);
        if (!self.IsAlive())
            return;
    }

    // Disabled while current, with no other leaf entered: go back.
    if (GetStateTableEntry(g_CurrentStateId) == self)
    {
        CHandle previous(m_PreviousState);
        if (CState* state = previous.As<CState>())
        {
            state->SetState(kStateEnabled);
            m_PreviousState.Release();
        }
        else
        {
            g_CurrentStateId = kStateIdNone;
        }
    }
}

void CState::ClearEventSwitches()
{
    // A child an event selected stays selected while the state is away, and a link in it pushes
    // again the moment the state is entered anew: the transition the last stay took would be
    // taken at once on the next entry ("Leave" on "State:Success" making the next state current
    // before this one has begun), and the same event coming again would find its child selected
    // already and do nothing. Cleared while still enabled, the links let go without pushing.
    CHandle self(GetHandle());
    std::vector<CHandle> switches;
    for (const CHandle& child : GetChildren())
        if (dynamic_cast<CSwitchEvent*>(child.As<CNode>()) != nullptr)
            switches.push_back(child);
    for (const CHandle& held : switches)
    {
        auto* events = dynamic_cast<CSwitchEvent*>(held.As<CNode>());
        if (events == nullptr || events->GetSelectedIndex() < 0)
            continue;
        events->SetSelectionNameForEvent(u"");
        events->ApplySelection();
        if (!self.IsAlive())
            return;
    }
}

void CState::WriteTransitionNames(const char16_t* switchName, const CHandle& s)
{
    std::vector<CHandle> chain;
    for (CState* state = s.As<CState>(); state != nullptr && chain.size() < kMaxStateNesting;
         state = state->m_ParentState.As<CState>())
        chain.push_back(state->GetHandle());
    if (chain.empty())
        return;

    CHandle node = FindChild(CName(switchName));
    for (size_t i = chain.size(); i-- > 0;)
    {
        CNode* current = node.As<CNode>();
        if (current == nullptr)
            return;
        if (i + 1 != chain.size())
        {
            // Each inner state's switch is the child "State" of the node of its outer state.
            node = current->FindChild(CName(u"State"));
            current = node.As<CNode>();
            if (current == nullptr)
                return;
        }
        CNode* state = chain[i].As<CNode>();
        if (state == nullptr)
            return;
        const std::u16string name = state->GetNameText();
        SetSwitchInput(current, name.c_str());
        CHandle switchHolder(node);
        current = switchHolder.As<CNode>();
        if (current == nullptr)
            return;
        node = current->FindChild(CName(name.c_str()));
    }
}

void CState::OnEvent(CEventPayload*, const char16_t* name)
{
    if (name != nullptr && std::u16string_view(name) == kStateBeginEvent)
        SendGameMessage(kGameMessageStateBegin, this);
}

void CState::OnGameMessage(uint32_t, void*) {}

void CState::Enter(const CHandle& previous)
{
    EnterCommon(previous);
}

void CState::Leave(const CHandle& next)
{
    LeaveCommon(next);
}

void CState::EnterCommon(const CHandle&)
{
    CHandle self(GetHandle());
    SendGameMessage(kGameMessageStateEntered, this);
    if (!self.IsAlive() || m_Subscribed)
        return;
    RegisterEventHandler(kStateBeginEvent, &StateBeginHandler, this, nullptr, nullptr);
    m_Subscribed = true;
}

void CState::LeaveCommon(const CHandle&)
{
    if (m_Subscribed)
    {
        UnregisterEventHandler(kStateBeginEvent, &StateBeginHandler, this, nullptr, nullptr);
        m_Subscribed = false;
    }
    SendGameMessage(kGameMessageStateLeft, this);
}

int32_t CState::GetPreviousStateId()
{
    CState* previous = m_PreviousState.As<CState>();
    return previous != nullptr ? previous->GetStateId() : kStateIdNone;
}

bool CState::IsComposite() const
{
    return FindChild(CName(u"State")).IsAlive();
}

// ---- The state table ----------------------------------------------------------------------

const CHandle& GetStateTableEntry(int32_t id)
{
    if (id < 0 || id >= kStateSlotCount)
        return GetNullHandle();
    return g_StateTable[id];
}

int32_t GetCurrentStateId()
{
    return g_CurrentStateId;
}

void ClearStateTable()
{
    for (CHandle& slot : g_StateTable)
        slot.Release();
    g_CurrentStateId = kStateIdNone;
}

// ---- Settings -----------------------------------------------------------------------------

CHandle FindNodeAtPath(const char16_t* path)
{
    CNode* root = GetRootNode().As<CNode>();
    if (root == nullptr || path == nullptr)
        return CHandle();
    CName view(path);
    return FindNode(root, view, false);
}

bool ReadNodeValueU32(const CHandle& node, uint32_t& value)
{
    CNode* holder = node.As<CNode>();
    if (holder == nullptr)
        return false;
    CProperty* property = holder->FindProperty(CName(u"Value")).As<CProperty>();
    if (property == nullptr)
        return false;
    uint32_t converted = 0;
    if (!ConvertValue(&converted, ValueTypeU32, property->GetValue(), property->GetType()))
        return false;
    value = converted;
    return true;
}

uint32_t GetAutosaveSetting()
{
    // Kept once found; looked up again while missing, since the user's configuration may load
    // after the first question.
    if (!g_AutosaveNode.IsAlive())
        g_AutosaveNode = FindNodeAtPath(u"/Tarvion/User/Configuration/Input/Autosave");
    uint32_t minutes = 0;
    if (!ReadNodeValueU32(g_AutosaveNode, minutes))
        return 0;
    return minutes;
}

void ResetAutosaveSettingLookup()
{
    g_AutosaveNode.Release();
}

void RegisterStateBaseType()
{
    RegisterNodeType(u"State", u"", nullptr, true, FindNodeType(CName(u"Group:File")));
}

void UnregisterStateBaseType()
{
    UnregisterNodeType(u"State");
}

bool ForwardEventToState(CEventPayload* event, void* userData)
{
    auto* state = static_cast<CState*>(userData);
    if (state == nullptr || event == nullptr)
        return false;
    const CHandle hold(state->GetHandle());
    if (!hold.IsAlive())
        return false;
    state->OnEvent(event, event->GetName());
    return true;
}
