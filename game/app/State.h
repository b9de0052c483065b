#pragma once
// Game states: the game's screens and phases (loading, menu, game creation, play, exit ...) are
// nodes below the abstract type `State`. The node files decide which state follows which by
// setting `State` properties; CState turns those changes into a state machine with one current
// leaf state, nested parent states that are entered and left with their leaves, a way back to
// the previous state, the transition names the data shows ("From" and "To"), and the game
// messages 23 (entered), 24 (left) and 25 ("State:Begin").
//
// Every state is also a Group:File node, so its screens may live in a node file of its own.
// Main thread only.
#include "engine/files/GroupFile.h"

#include <cstdint>

class CEventPayload;

/// The fixed ids of the state types; each id has one slot in the state table.
enum EStateId : int32_t
{
    kStateIdNone = -1,
    kStateIdLoad = 0,
    kStateIdLoadShader = 1,
    kStateIdMenu = 2,
    kStateIdExit = 3,
    kStateIdEdition = 4,
    kStateIdEditionGeneric = 5,
    kStateIdEditionLanguage = 6,
    kStateIdGame = 7,
    kStateIdMenuInGame = 8,
    kStateIdGameCreate = 9,
    kStateIdGameLoad = 10,
    kStateIdGameLocalCreate = 12,
    kStateIdGameLocalSimulate = 13,
    kStateIdGamePlay = 15,
    kStateIdGamePlayLocal = 16,
    kStateIdGamePlayRegion = 17,
    kStateIdGamePlayWin = 18,
    kStateIdGamePlayLose = 19,
};

/// Number of slots of the state table (ids 0 to 19).
inline constexpr int32_t kStateSlotCount = 20;

/// The event by which the data asks the current state to do its work, and the two answers.
inline constexpr const char16_t* kStateBeginEvent = u"State:Begin";
inline constexpr const char16_t* kStateSuccessEvent = u"State:Success";
inline constexpr const char16_t* kStateFailEvent = u"State:Fail";

/// The base of every game state (abstract node type `State`).
class CState : public CGroupFile
{
public:
    explicit CState(const char16_t* name);
    ~CState() override;

    /// Attaches as the node base does, then finds the parent state and takes the table slot.
    void SetParent(const CHandle& parent) override;
    /// Turns changes of `State` into entering and leaving (once `Ready` is true).
    void OnPropertyChanged(CProperty* property) override;

    // ---- State operations -------------------------------------------------------------------
    /// An event the state subscribed to; the base sends message 25 on "State:Begin".
    virtual void OnEvent(CEventPayload* event, const char16_t* name);
    /// The state's fixed id (EStateId).
    virtual int32_t GetStateId() = 0;
    /// The state's share of a game message (GameMessages.h); nothing in the base.
    virtual void OnGameMessage(uint32_t code, void* argument);
    /// Entered after the previous state (possibly dead or null) was left.
    virtual void Enter(const CHandle& previous);
    /// Left for the next state (possibly dead or null).
    virtual void Leave(const CHandle& next);

    /// Message 23 to the slots and entities, then the subscription to "State:Begin".
    void EnterCommon(const CHandle& previous);
    /// Ends the subscription to "State:Begin", then message 24 to the slots and entities.
    void LeaveCommon(const CHandle& next);

    /// The id of the previous state; -1 when there is none or it is dead.
    int32_t GetPreviousStateId();
    /// The nearest ancestor that is a state (null holder when none).
    const CHandle& GetParentState() const { return m_ParentState; }
    /// The state that was current when this one was last entered.
    const CHandle& GetPreviousState() const { return m_PreviousState; }
    /// Whether the state has a live child "State" (a group of sub-states).
    bool IsComposite() const;

private:
    /// Writes the names of the chain of s (outermost first) into the switches below this
    /// state's child of that name.
    void WriteTransitionNames(const char16_t* switchName, const CHandle& s);
    /// Puts the children of the state's own event switches back to unselected (on leaving).
    void ClearEventSwitches();
    void OnEnabled(CProperty* property);
    void OnDisabled(CProperty* property);

    CHandle m_ParentState;
    CHandle m_PreviousState;
    /// True while the constructor sets the first State: no entering or leaving then.
    bool m_Constructing = true;
    /// True between EnterCommon and LeaveCommon (the "State:Begin" subscription is live).
    bool m_Subscribed = false;
};

/// The table entry of an id: the null holder for ids outside 0..19 (the entry may be dead).
const CHandle& GetStateTableEntry(int32_t id);
/// The id of the current leaf state; -1 when there is none.
int32_t GetCurrentStateId();
/// Empties the state table and forgets the current state (shutdown, tests).
void ClearStateTable();

/// The autosave interval in game minutes (0: off), from the text of
/// "/Tarvion/User/Configuration/Input/Autosave"; 0 when the node is missing or not a number.
uint32_t GetAutosaveSetting();
/// Forgets the kept settings node (tests, and when the configuration tree is rebuilt).
void ResetAutosaveSettingLookup();

/// The node at an absolute path ("/Tarvion/..."), or the null holder.
CHandle FindNodeAtPath(const char16_t* path);

/// A node at a fixed absolute path, kept once found. A path that does not resolve is looked up
/// again next time, so that data loaded later (or a test's tree) is found.
class CKeptNode
{
public:
    explicit CKeptNode(const char16_t* path) : m_Path(path) {}
    CNode* Get()
    {
        if (!m_Node.IsAlive())
            m_Node = FindNodeAtPath(m_Path);
        return m_Node.As<CNode>();
    }

private:
    const char16_t* m_Path;
    CHandle m_Node;
};
/// The node's `Value` converted to an unsigned number (value conversion table); false when the
/// node is dead, has no `Value` or the value does not convert.
bool ReadNodeValueU32(const CHandle& node, uint32_t& value);

/// Registers the abstract type `State` (declared parent `Group:File`, which must be registered).
void RegisterStateBaseType();
void UnregisterStateBaseType();

/// An event handler (RegisterEventHandler) for a state that subscribes with itself as the user
/// data: hands the event to its OnEvent while the state lives. The state removes its subscriptions
/// when it is left and when it dies.
bool ForwardEventToState(CEventPayload* event, void* state);
