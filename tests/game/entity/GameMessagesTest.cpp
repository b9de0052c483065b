// Game messages: the states first, then the entities in list order (last to first for 3), the
// components in kind order (last to first for 3), tick switches, newer components starting fresh,
// and what is added or removed while a broadcast runs.
#include "tests/game/entity/EntityTestSupport.h"

namespace
{
// Records who hears a game message and in what order, and what happens when a handler changes the
// lists while a message is being delivered. Probe entities and components write lines such as
// "E:9" or "E/40:9" into one shared trace, and StatesHear adds its "states:" lines to the same
// trace, so a single vector comparison covers the order across all three kinds of listener.
// Making, enabling and deleting entities can write lines too, which is why the trace is cleared
// just before the message under test. The state sender and the tick switches are set outside the
// entities, so the tests that change them put them back.
void StatesHear(uint32_t code, void*)
{
    Trace().push_back("states:" + std::to_string(code));
}
}

TEST_F(EntityTest, BroadcastsReachStatesThenEntitiesInListOrder)
{
    SetGameStateMessageSender(&StatesHear);
    // The entities are made as b, a, H, P, but the minute is heard as P, H, a, b. Path order alone
    // would put H before P, so the kind decides first and the path only within a kind.
    Make(u"Entity:Vegetal:Tree", u"T/b");
    Make(u"Entity:Vegetal:Tree", u"T/a");
    Make(u"Entity:Human:Alive", u"H");
    Make(u"Entity:Player", u"P");
    Trace().clear();
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"states:9", "P:9", "H:9", "a:9", "b:9"}));
    Trace().clear();
    // The clear turns round the entity part only: the states still come first, then b, a, H, P.
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"states:3", "b:3", "a:3", "H:3", "P:3"}));
    // Taken out again so that StatesHear gets no messages after this test.
    SetGameStateMessageSender(nullptr);
}

TEST_F(EntityTest, EnablingAndDisablingSendCreateAndClearOnlyInGameStates)
{
    struct Case
    {
        int32_t state;
        bool messages;
    };
    // 7 and 8 stand on either side of the change: 0 and 7 must leave the trace empty, while 8, 16
    // and the value -1 must give "E:1" and then "E:3".
    const Case cases[] = {{-1, true}, {0, false}, {7, false}, {8, true}, {16, true}};
    for (const Case& c : cases)
    {
        TestStateId() = c.state;
        // Passing false leaves the entity for the test to enable, so the first SetState below is a
        // real change and can send the create.
        CProbeEntity* e = Make(u"Entity:Player", u"E", false);
        Trace().clear();
        e->SetState(kStateEnabled);
        e->SetState(kStateDisabled);
        const std::vector<std::string> expected =
            c.messages ? std::vector<std::string>{"E:1", "E:3"} : std::vector<std::string>{};
        EXPECT_EQ(Trace(), expected) << "state " << c.state;
        // The entity goes at the end of each turn, so the next case starts with a new one at the
        // same path. Lines written by the deletion don't count, because the next turn clears the
        // trace.
        CHandle node = e->GetHandle();
        DeleteNode(node);
    }
}

TEST_F(EntityTest, ComponentsHearInKindOrderAndClearInReverse)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c40(40), c2(2), c33(33);
    // Attached as 40, 2, 33 and listed as 2, 33, 40: the place in the list comes from the kind
    // number and not from the order of attaching.
    for (CProbeComponent* c : {&c40, &c2, &c33})
        c->SetOwner(e);
    EXPECT_EQ(e->GetAttachedKinds(), (std::vector<uint32_t>{2, 33, 40}));
    Trace().clear();
    BroadcastEntityEvent(kGameMessageHour, nullptr);
    // Both broadcasts go into one trace. The entity speaks before its components in each of them;
    // only the components turn round for the clear.
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"E:10", "E/2:10", "E/33:10", "E/40:10", "E:3", "E/40:3", "E/33:3", "E/2:3"}));
}

TEST_F(EntityTest, TickSwitchesSilenceKindsForClockMessagesOnly)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent sleep(33), other(40);
    sleep.SetOwner(e);
    other.SetOwner(e);
    e->CreateInstance(kNoInstanceHandle, 0); // a step reaches only entities with instances
    // Kind 33 is switched off while kind 40 stays on, to show that a switch touches its own kind
    // alone.
    SetTickSwitch(33, false);
    // 7 and 15 lie just outside the silenced range, 8 and 14 are its two ends and 9 lies inside
    // it.
    for (uint32_t code : {7u, 8u, 9u, 14u, 15u})
    {
        Trace().clear();
        BroadcastEntityEvent(code, nullptr);
        const bool silenced = code >= 8 && code <= 14;
        EXPECT_EQ(TraceOf("E/33").size(), silenced ? 0u : 1u) << code;
        EXPECT_EQ(TraceOf("E/40").size(), 1u) << code;
    }
    // After the reset kind 33 must hear a step again, the very message it missed in the loop.
    ResetTickSwitches();
    Trace().clear();
    BroadcastEntityEvent(kGameMessageStep, nullptr);
    EXPECT_EQ(TraceOf("E/33").size(), 1u);
}

TEST_F(EntityTest, AStepReachesNoEntityWithoutInstances)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c(40);
    c.SetOwner(e);
    Trace().clear();
    BroadcastEntityEvent(kGameMessageStep, nullptr);
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    // The entity's own handler still hears the step ("E:8"); what is left out without instances is
    // passing it on to the components. The minute has no such condition and reaches both.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:8", "E:9", "E/40:9"}));
}

TEST_F(EntityTest, AComponentNewerThanTheSaveStartsFresh)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c(40);
    // The component asks for a save of at least version 170. With 165 it gets a create (1) in
    // place of the read (4); with 170 itself it is read, so the limit is inclusive.
    c.VersionProperty().Set(170);
    c.SetOwner(e);
    for (uint32_t version : {165u, 170u})
    {
        SetSavedGameReadVersion(version);
        Trace().clear();
        e->SendEventToComponents(kGameMessageRead, nullptr);
        EXPECT_EQ(Trace(), (std::vector<std::string>{version < 170 ? "E/40:1" : "E/40:4"})) << version;
    }
}

TEST_F(EntityTest, EntitiesAddedDuringABroadcastHearTheNextOneAndRemovedOnesAreSkipped)
{
    CProbeEntity* a = Make(u"Entity:Human:Alive", u"A");
    CProbeEntity* b = Make(u"Entity:Vegetal:Tree", u"B");
    CProbeEntity* c = Make(u"Entity:Vegetal:Tree", u"C");
    // Both newcomers start out disabled. As a tree, D sorts behind the human A; as a player, E
    // sorts in front of it, so enabling E pushes A one place back while A is being served.
    CProbeEntity* late = Make(u"Entity:Vegetal:Tree", u"D", false);
    CProbeEntity* early = Make(u"Entity:Player", u"E", false);
    a->onEvent = [&](uint32_t code, void*) {
        if (code != kGameMessageMinute)
            return;
        late->SetState(kStateEnabled);  // after A in the list
        early->SetState(kStateEnabled); // before A in the list
        CHandle gone = b->GetHandle();  // destroyed before its turn
        DeleteNode(gone);
        c->SetState(kStateDisabled); // disabled before its turn
    };
    Trace().clear();
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    // Exactly once: a loop that held on to a bare index would meet A again after E slipped in
    // before it.
    EXPECT_EQ(TraceOf("A:9").size(), 1u);
    // B must leave no line at all, whereas C, D and E are asked only about code 9, because their
    // change of state sends them a clear or a create during the broadcast.
    EXPECT_TRUE(TraceOf("B:").empty());
    EXPECT_TRUE(TraceOf("C:9").empty());
    EXPECT_TRUE(TraceOf("D:9").empty());
    EXPECT_TRUE(TraceOf("E:9").empty());
    // The handler must go before the second broadcast, since it would use b, whose node is already
    // deleted.
    a->onEvent = nullptr;
    Trace().clear();
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:9", "A:9", "D:9"}));
}

// The clear runs last to first: what joins or leaves on either side of its place must neither
// shift it onto an entity twice nor past one still waiting.
TEST_F(EntityTest, AClearKeepsItsPlaceWhileEntitiesJoinAndLeaveAroundIt)
{
    Make(u"Entity:Player", u"A");
    Make(u"Entity:Human:Alive", u"B");
    CProbeEntity* c = Make(u"Entity:Vegetal:Tree", u"C");
    CProbeEntity* d = Make(u"Entity:Vegetal:Tree", u"D");
    CProbeEntity* late = Make(u"Entity:Vegetal:Tree", u"E", false);
    CProbeEntity* early = Make(u"Entity:Player", u"F", false);
    // D is the last enabled entity and so the first to hear the clear. Its handler changes the
    // list on both sides of its place and removes C, which would have been next.
    d->onEvent = [&](uint32_t code, void*) {
        if (code != kGameMessageClear)
            return;
        late->SetState(kStateEnabled);  // after D: already passed
        early->SetState(kStateEnabled); // among those still waiting
        CHandle gone = c->GetHandle();  // the next in turn
        DeleteNode(gone);
    };
    Trace().clear();
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    // Enabling E and F writes create lines between the clears, so only lines that end in ":3" are
    // compared.
    std::vector<std::string> clears;
    for (const std::string& line : Trace())
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ":3") == 0)
            clears.push_back(line);
    // F stands among those still waiting but joined during the clear, so it is left out just as E
    // is. C is gone before its turn, and B and A each hear the message once.
    EXPECT_EQ(clears, (std::vector<std::string>{"D:3", "B:3", "A:3"}));
}

TEST_F(EntityTest, AnEntityThatDestroysItselfInAMessageIsNotTouchedAgain)
{
    CProbeEntity* a = Make(u"Entity:Player", u"A");
    Make(u"Entity:Human:Alive", u"B");
    CProbeComponent first(2), second(40);
    first.SetOwner(a);
    second.SetOwner(a);
    // The entity is deleted from inside a message to its own component of kind 2. Kind 40 must
    // then hear nothing, and the broadcast must still go on to B.
    first.onEvent = [&](uint32_t, void*) {
        CHandle self = a->GetHandle();
        DeleteNode(self);
    };
    Trace().clear();
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"A:9", "A/2:9", "B:9"}));
    // Both components are locals that outlive the entity, so the dying entity has to let go of
    // them; otherwise their owner pointers would dangle.
    EXPECT_EQ(first.GetOwner(), nullptr);
    EXPECT_EQ(second.GetOwner(), nullptr);
}

TEST_F(EntityTest, ComponentsAttachedDuringAMessageHearTheNextOne)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent low(2), middle(30), high(40), added(35), early(1);
    low.SetOwner(e);
    middle.SetOwner(e);
    high.SetOwner(e);
    // While kind 2 is being served, 35 joins behind it, 1 joins in front of it and 30 leaves
    // before its turn. Only 40 is left to hear this message, and exactly once, although its place
    // has shifted.
    low.onEvent = [&](uint32_t, void*) {
        added.SetOwner(e);
        early.SetOwner(e);
        middle.SetOwner(nullptr);
    };
    Trace().clear();
    e->SendEventToComponents(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E/2:9", "E/40:9"}));
    low.onEvent = nullptr;
    Trace().clear();
    e->SendEventToComponents(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E/1:9", "E/2:9", "E/35:9", "E/40:9"}));
}

TEST_F(EntityTest, ComponentsJoiningAndLeavingDuringAMessageKeepTheRulesPastSixKinds)
{
    // Six kinds fit where the entity keeps them; the seventh moves the list elsewhere, and the
    // loop that runs meanwhile must follow it there and back.
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c2(2), c4(4), c6(6), c8(8), c10(10), c12(12), c5(5), c50(50), c1(1);
    for (CProbeComponent* c : {&c2, &c4, &c6, &c8, &c10, &c12})
        c->SetOwner(e);
    // The count goes from six to seven with 5, to eight with 50 and back to seven without 8, so
    // the list moves in the middle of the loop that is serving kind 6.
    c6.onEvent = [&](uint32_t, void*) {
        c5.SetOwner(e);
        c50.SetOwner(e);
        c8.SetOwner(nullptr);
    };
    Trace().clear();
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:9", "E/2:9", "E/4:9", "E/6:9", "E/10:9", "E/12:9"}));
    c6.onEvent = nullptr;
    Trace().clear();
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:9", "E/2:9", "E/4:9", "E/5:9", "E/6:9", "E/10:9", "E/12:9",
                                                 "E/50:9"}));
    // Back in place during a clear, which runs from the highest kind down.
    c10.onEvent = [&](uint32_t, void*) {
        // Seven kinds drop to four and rise to five with 1. At this point 50 and 12 have already
        // heard the clear, 5 and 4 leave before their turn, and 1 joins too late, so only 6 and 2
        // follow.
        c50.SetOwner(nullptr);
        c5.SetOwner(nullptr);
        c4.SetOwner(nullptr);
        c1.SetOwner(e);
    };
    Trace().clear();
    e->SendEventToComponents(kGameMessageClear, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E/50:3", "E/12:3", "E/10:3", "E/6:3", "E/2:3"}));
    c10.onEvent = nullptr;
    Trace().clear();
    BroadcastEntityEvent(kGameMessageMinute, nullptr);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:9", "E/1:9", "E/2:9", "E/6:9", "E/10:9", "E/12:9"}));
}

TEST_F(EntityTest, ATickSwitchTurnedOffTwiceIsOnAgainAfterOneTurnOn)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent sleep(33);
    sleep.SetOwner(e);
    // The switch is a plain state and not a counter: two calls that turn it off are undone by a
    // single one that turns it on.
    SetTickSwitch(33, false);
    SetTickSwitch(33, false);
    SetTickSwitch(120, false); // no such kind: ignored
    SetTickSwitch(33, true);
    Trace().clear();
    BroadcastEntityEvent(kGameMessageHour, nullptr);
    EXPECT_EQ(TraceOf("E/33").size(), 1u);
    // Turning it off once more must silence the kind again, so the line heard above came from a
    // switch that still works.
    SetTickSwitch(33, false);
    Trace().clear();
    BroadcastEntityEvent(kGameMessageHour, nullptr);
    EXPECT_EQ(TraceOf("E/33").size(), 0u);
    ResetTickSwitches();
}
