// Event nodes fire once per step out of Disabled, by name, at once or after a delay, or through
// the target's own Event property; Log nodes write their text when they become live and the
// changes of a watched property while they are enabled.
#include "engine/nodes/logic/EventLog.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyLink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// One delivery as RecordEvent saw it. The name is copied, while the pointers are kept for
// comparison with nodes the test still holds.
struct Fired
{
    std::u16string name;
    const CObject* source;
    const CObject* target;
    // Null for handlers added through Listen; the holder node when the event went through the
    // Event property of a CHolder. This tells the two routes apart.
    void* userData;
};

std::vector<Fired> g_Fired;

// Serves both as the handler that Listen registers and as the handler built into CHolder::next, so
// both kinds of delivery land in g_Fired in the order they ran.
bool RecordEvent(CEventPayload* event, void* userData)
{
    g_Fired.push_back({event->GetName(), event->GetSource(), event->GetTarget(), userData});
    return true;
}

std::vector<std::u16string> g_Logged;

// Log lines arrive as events named "Log" with the text in the payload. The position is set back to
// 0 so the read starts at the text; a payload that yields no string adds no line.
bool CaptureLog(CEventPayload* event, void*)
{
    std::u16string line;
    event->SetPosition(0);
    if (event->ReadString(line))
        g_Logged.push_back(line);
    return true;
}

// Counts microseconds: a delay of 2.5 s set at clock 1000 is due at 1000 + 2500000. It stands
// still unless SetUp or Pump assigns it.
int64_t g_Clock = 0;
int64_t TestClock()
{
    return g_Clock;
}

/// A node with a watched number and an Event property, as switches and function nodes have.
class CHolder : public CNode
{
public:
    explicit CHolder(const char16_t* name) : CNode(name)
    {
        AddProperty(&value);
        AddProperty(&next);
    }
    // The properties are members and die before the CNode base does, so they are taken off the
    // node here, while they still exist.
    ~CHolder() override
    {
        RemoveProperty(&value);
        RemoveProperty(&next);
    }
    CPropertyF32 value{u"Value", -1e30f, 1e30f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues};
    CPropertyEvent next{u"Next", u"Holder:Next", &RecordEvent};
};

// The three factories below share the signature RegisterNodeType takes. Each hands over a raw new
// object that the tests never delete themselves; nodes go through DeleteNode or DestroyRootNode.
CNode* MakeHolder(const char16_t* name)
{
    return new CHolder(name);
}

CNode* MakeEvent(const char16_t* name)
{
    return new CEventNode(name);
}

CNode* MakeLog(const char16_t* name)
{
    return new CLog(name);
}

class EventLogTest : public testing::Test
{
protected:
    // Leftovers in the log and the event queue go first, then the fake clock is set before the
    // pump that uses it. Types must be registered before Make can create nodes of them.
    void SetUp() override
    {
        ResetLogForTesting();
        CancelEvents(nullptr);
        g_Fired.clear();
        g_Logged.clear();
        // A start other than 0 exposes a due time that ignores the current clock: 2500000 instead
        // of 1000 + 2500000 would already be reached at the early pump of 1000 + 2499999.
        g_Clock = 1000;
        SetEventClockSource(&TestClock);
        PumpEvents();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Event", u"", &MakeEvent, true);
        RegisterNodeType(u"Log", u"", &MakeLog, true);
        RegisterNodeType(u"Holder", u"", &MakeHolder, true);
        RegisterEventHandler(u"Log", &CaptureLog, nullptr, nullptr, nullptr);
        m_Root = GetRootNode();
        m_Branch = Make(u"Group", u"Branch", m_Root);
        // Nodes made below the branch can be given their name, delay and links while nothing
        // fires; enabling the branch is then the step the tests observe.
        m_Branch.As<CNode>()->SetState(kStateDisabled);
    }

    // Handlers go first so that nothing is recorded during the teardown. The handles are released
    // before the tree is destroyed, and the types go only after the nodes made from them.
    void TearDown() override
    {
        UnregisterEventHandler(u"Log", &CaptureLog, nullptr, nullptr, nullptr);
        // Listen registers under a different name in each test, so no name is given here and the
        // function alone selects what to remove.
        UnregisterEventHandler(nullptr, &RecordEvent, nullptr, nullptr, nullptr);
        m_Branch.Release();
        m_Root.Release();
        DestroyRootNode();
        DestroyAllNodeTypes();
        CancelEvents(nullptr);
        CompactLinkList();
        SetEventClockSource(nullptr);
    }

    static CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }

    /// An Event node below the Disabled branch.
    CEventNode* MakeEventNode(const char16_t* name, const char16_t* eventName, float delay = 0.0f)
    {
        CHandle node = Make(u"Event", name, m_Branch);
        CEventNode* event = node.As<CEventNode>();
        event->EventProperty().Set(eventName);
        event->EventDelayProperty().SetF32(delay);
        return event;
    }

    // Registers without user data, which is why a plain event shows up with a null userData.
    void Listen(const char16_t* name)
    {
        RegisterEventHandler(name, &RecordEvent, nullptr, nullptr, nullptr);
    }

    // Takes an absolute clock value, not a step to add.
    void Pump(int64_t clock)
    {
        g_Clock = clock;
        PumpEvents();
    }

    /// The log lines written since the last call, without their time stamps.
    std::vector<std::u16string> TakeLogged()
    {
        // Lines wait in the event queue until a pump delivers them to CaptureLog, so without this
        // call the newest ones would be missed.
        PumpEvents();
        std::vector<std::u16string> lines;
        for (const std::u16string& line : g_Logged)
        {
            // "[hh:mm:ss]" and the information prefix " " come first.
            size_t at = line.find(u"] ");
            // Cuts after the first "] " only, so "[00:00:01] Other" becomes "Other" and a later
            // bracket in the text survives. A line without that mark is kept whole.
            lines.push_back(at == std::u16string::npos ? line : line.substr(at + 2));
        }
        g_Logged.clear();
        return lines;
    }

    CNode* Branch() { return m_Branch.As<CNode>(); }

    CHandle m_Root;
    CHandle m_Branch;
};

// The delay is 0, so the event goes out inside SetState and the checks need no pump.
TEST_F(EventLogTest, EmptyEventFiresOwnNameOnceWithItselfAsTrigger)
{
    CEventNode* event = MakeEventNode(u"Ping", u"");
    Listen(u"Ping");
    EXPECT_TRUE(g_Fired.empty());

    Branch()->SetState(kStateEnabled);
    ASSERT_EQ(g_Fired.size(), 1u);
    EXPECT_EQ(g_Fired[0].name, u"Ping");
    EXPECT_EQ(g_Fired[0].source, nullptr);  // no target
    EXPECT_EQ(g_Fired[0].target, event);   // the trigger
    EXPECT_EQ(CountPendingEvents(), 0u) << "no delay sends at once";

    // Staying live fires nothing; only a new step out of Disabled does.
    event->SetState(kStatePaused);
    event->SetState(kStateEnabled);
    EXPECT_EQ(g_Fired.size(), 1u);
    Branch()->SetState(kStateDisabled);
    EXPECT_EQ(g_Fired.size(), 1u);
    Branch()->SetState(kStateEnabled);
    EXPECT_EQ(g_Fired.size(), 2u);
}

TEST_F(EventLogTest, OnlyLeavingDisabledFires)
{
    struct Case
    {
        uint32_t from;
        uint32_t to;
        size_t fired;
    };
    const Case cases[] = {
        {kStateEnabled, kStatePaused, 0},
        {kStatePaused, kStateEnabled, 0},
        {kStateDisabled, kStatePaused, 1},
        {kStateDisabled, kStateEnabled, 1},
        {kStateEnabled, kStateDisabled, 0},
    };
    // With the branch live, each case can set the state of its own node directly.
    Branch()->SetState(kStateEnabled);
    Listen(u"Go");
    for (const Case& c : cases)
    {
        CEventNode* event = MakeEventNode(u"E", u"Go");
        event->SetState(c.from);
        // Reaching the start state may itself fire, as Disabled to Enabled does, so only the step
        // under test is counted.
        g_Fired.clear();
        event->SetState(c.to);
        EXPECT_EQ(g_Fired.size(), c.fired) << c.from << " -> " << c.to;
        // Taken while the pointer is still good, because DeleteNode needs a handle after Destroy.
        // Removing the node also frees the name "E" for the next case.
        CHandle handle(event->GetHandle());
        event->Destroy();
        DeleteNode(handle);
    }
}

TEST_F(EventLogTest, DelayedEventComesWithTheFirstPumpAtItsDueTime)
{
    MakeEventNode(u"E", u"Later", 2.5f);
    Listen(u"Later");
    Branch()->SetState(kStateEnabled);
    EXPECT_TRUE(g_Fired.empty());
    EXPECT_EQ(CountPendingEvents(), 1u);

    // One microsecond short of the due time. 2.5 has an exact float value, so the limit can be
    // tested this closely.
    Pump(1000 + 2499999);
    EXPECT_TRUE(g_Fired.empty());
    Pump(1000 + 2500000);
    ASSERT_EQ(g_Fired.size(), 1u);
    EXPECT_EQ(g_Fired[0].name, u"Later");
    // A delivered event has left the queue, so a much later pump must not bring it again.
    Pump(1000 + 9000000);
    EXPECT_EQ(g_Fired.size(), 1u);
}

TEST_F(EventLogTest, NegativeDelayWaitsForTheNextPumpAndNaNFiresAtOnce)
{
    MakeEventNode(u"Negative", u"Neg", -3.0f);
    MakeEventNode(u"NaN", u"Nan", std::numeric_limits<float>::quiet_NaN());
    Listen(u"Neg");
    Listen(u"Nan");
    Branch()->SetState(kStateEnabled);
    // Only the NaN event is here already; the negative delay counts as a delay and was queued.
    ASSERT_EQ(g_Fired.size(), 1u);
    EXPECT_EQ(g_Fired[0].name, u"Nan");

    Pump(1000);  // the clock has not moved: due at once, not in the past by a wrapped amount
    ASSERT_EQ(g_Fired.size(), 2u);
    EXPECT_EQ(g_Fired[1].name, u"Neg");
}

TEST_F(EventLogTest, TriggerAndTargetComeFromTheirReferences)
{
    CHandle other = Make(u"Group", u"Other", m_Root);
    CHandle target = Make(u"Group", u"Target", m_Root);
    CEventNode* event = MakeEventNode(u"E", u"Go");
    event->EventTriggerProperty().SetLinkText(u"/Other");
    event->EventTargetProperty().SetLinkText(u"/Target");
    Listen(u"Go");
    Branch()->SetState(kStateEnabled);
    ASSERT_EQ(g_Fired.size(), 1u);
    // The roles are crossed: the payload's source is the node's target, and the payload's target
    // is its trigger.
    EXPECT_EQ(g_Fired[0].source, target.Get());
    EXPECT_EQ(g_Fired[0].target, other.Get());

    // A trigger that does not resolve falls back to the Event node itself.
    event->EventTriggerProperty().SetLinkText(u"/Nowhere");
    Branch()->SetState(kStateDisabled);
    Branch()->SetState(kStateEnabled);
    ASSERT_EQ(g_Fired.size(), 2u);
    EXPECT_EQ(g_Fired[1].target, event);
}

// The event name "Next" matches a property of the target, so that property sends under its own
// handler name "Holder:Next" with its node as user data.
TEST_F(EventLogTest, TargetsOwnEventPropertyFiresUnderItsHandlerNameForItAlone)
{
    CHandle holder = Make(u"Holder", u"Holder", m_Root);
    // Has the same property and handler name as the holder; a delivery by name alone would add a
    // second record for it.
    CHandle bystander = Make(u"Holder", u"Bystander", m_Root);
    CEventNode* event = MakeEventNode(u"E", u"Next");
    event->EventTargetProperty().SetLinkText(u"/Holder");
    Listen(u"Next");
    Branch()->SetState(kStateEnabled);

    ASSERT_EQ(g_Fired.size(), 1u) << "the handler of the holder alone, not a plain \"Next\"";
    EXPECT_EQ(g_Fired[0].name, u"Holder:Next");
    EXPECT_EQ(g_Fired[0].userData, holder.Get());
    EXPECT_EQ(g_Fired[0].source, holder.Get());
    EXPECT_EQ(g_Fired[0].target, event);
    EXPECT_EQ(CountPendingEvents(), 0u);

    // With a delay the property's own event is queued, not a copy, and is due at the right pump.
    event->EventDelayProperty().SetF32(0.5f);
    Branch()->SetState(kStateDisabled);
    Branch()->SetState(kStateEnabled);
    EXPECT_EQ(g_Fired.size(), 1u);
    // 0.5 s is 500000 microseconds, counted from the clock of 1000 at which the branch was enabled
    // again.
    Pump(1000 + 499999);
    EXPECT_EQ(g_Fired.size(), 1u);
    Pump(1000 + 500000);
    ASSERT_EQ(g_Fired.size(), 2u);
    EXPECT_EQ(g_Fired[1].userData, holder.Get());
}

TEST_F(EventLogTest, LogWritesItsTextWhenItBecomesLiveAndRepeatsAreDropped)
{
    Branch()->SetState(kStateEnabled);
    CHandle node = Make(u"Log", u"L", m_Branch);
    CLog* log = node.As<CLog>();
    // The percent signs must come out unchanged, which shows that the text is not used as a format
    // string.
    log->TextProperty().Set(u"Loading 100% %ls %n done");
    EXPECT_TRUE(TakeLogged().empty()) << "a Disabled log is silent";

    log->SetState(kStateEnabled);
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{u"Loading 100% %ls %n done"});

    // The engine log drops a line equal to the one before it.
    log->SetState(kStateDisabled);
    log->SetState(kStateEnabled);
    EXPECT_TRUE(TakeLogged().empty());

    // The log is live here, so changing the text writes it at once, without a state change.
    log->TextProperty().Set(u"Other");
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{u"Other"});

    // Paused is live for the text.
    log->SetState(kStateDisabled);
    log->TextProperty().Set(u"Paused");
    EXPECT_TRUE(TakeLogged().empty());
    log->SetState(kStatePaused);
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{u"Paused"});
}

TEST_F(EventLogTest, LogWritesWatchedPropertyChangesOnlyWhileEnabled)
{
    Branch()->SetState(kStateEnabled);
    CHandle holder = Make(u"Holder", u"Holder", m_Root);
    CHandle node = Make(u"Log", u"L", m_Branch);
    CLog* log = node.As<CLog>();
    log->PropertyProperty().SetLinkText(u"/Holder.Value");
    CPropertyF32& value = holder.As<CHolder>()->value;

    value.SetF32(1.0f);
    EXPECT_TRUE(TakeLogged().empty()) << "Disabled";

    log->SetState(kStateEnabled);
    // The earlier 1.0 was set while Disabled and is not reported afterwards; only this change
    // gives a line.
    value.SetF32(2.5f);
    EXPECT_EQ(TakeLogged(), std::vector<std::u16string>{u" Property /Holder.Value updated to 2.5"});

    log->SetState(kStatePaused);
    value.SetF32(3.0f);
    EXPECT_TRUE(TakeLogged().empty()) << "Paused";

    // A link that does not resolve gives no lines.
    log->SetState(kStateEnabled);
    log->PropertyProperty().SetLinkText(u"/Holder.Missing");
    value.SetF32(4.0f);
    EXPECT_TRUE(TakeLogged().empty());
}
}

namespace
{
// DestroyDoomed is registered without user data, so the branch to delete reaches it through this
// global.
CHandle g_Doomed;

// Runs while SetState of the outer branch is still on the stack, having passed through the inner
// group to the firing node.
bool DestroyDoomed(CEventPayload*, void*)
{
    DeleteNode(g_Doomed);
    return true;
}
}

// A handler run at once may tear down the branch that holds the firing node: the state change
// that fired it must then stop without touching the freed nodes and properties.
TEST_F(EventLogTest, AHandlerMayDestroyTheBranchOfTheFiringNode)
{
    CHandle inner = Make(u"Group", u"Inner", m_Branch);
    CHandle node = Make(u"Event", u"Fire", inner);
    node.As<CEventNode>()->EventProperty().Set(u"Tear:Down");
    // A sibling behind the firing node, so the walk over the children still has one ahead when the
    // group is deleted.
    Make(u"Group", u"After", inner);
    g_Doomed = inner;
    RegisterEventHandler(u"Tear:Down", &DestroyDoomed, nullptr, nullptr, nullptr);
    m_Branch.As<CNode>()->SetState(kStateEnabled);
    // TearDown removes only the two shared handlers, so this one must be taken off here.
    UnregisterEventHandler(u"Tear:Down", &DestroyDoomed, nullptr, nullptr, nullptr);
    EXPECT_FALSE(inner.IsAlive());
    EXPECT_FALSE(node.IsAlive());
    EXPECT_EQ(m_Branch.As<CNode>()->GetChildCount(), 0u);
    // The global outlives the fixture, so the handle is dropped before the tree and the types are
    // destroyed.
    g_Doomed.Release();
}
