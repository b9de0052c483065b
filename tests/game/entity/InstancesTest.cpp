// Instance pools: ids, creation and destruction with their messages, links and destroy watches,
// successors, seeds, the repair of loaded id lists, the pool's saved record and the queries.
#include "engine/files/Stream.h"
#include "tests/game/entity/EntityTestSupport.h"

#include <map>

namespace
{
// Follows numbered instances through their life in an entity: how ids are given out and taken
// back, which messages components and watchers hear, how links and successors work, how the id
// lists are saved and repaired, and how queries choose among instances. Probe components write
// into the shared trace, and their onMessage hooks refuse a creation or start another one in the
// middle of it. For the save tests the usual record forms are swapped for functions that keep the
// lists in g_Record, so the streams carry nothing. g_Record and g_Watched are shared by the whole
// file, and each test that relies on them empties them first.
std::vector<uint16_t> Ids(std::initializer_list<uint16_t> ids)
{
    return std::vector<uint16_t>(ids);
}

std::vector<std::string> g_Watched;

// A destroy watch that writes its four arguments as one line, code:dying:successor:user. The last
// number is the value given when the watch was added, so a test can tell that it comes back
// unchanged.
void Watch(uint32_t code, uint32_t dying, uint32_t successor, uintptr_t user)
{
    g_Watched.push_back(std::to_string(code) + ":" + std::to_string(dying) + ":" + std::to_string(successor) + ":" +
                        std::to_string(user));
}

/// The record forms of these tests: raw counts and values, in memory.
struct CRecord
{
    // Each call of a write form adds one entry here. A pool uses two for its ids, first the used
    // list and then the free list.
    std::vector<std::vector<uint16_t>> ids;
    std::vector<std::vector<std::vector<uint32_t>>> links;
    // The read positions move forward with each successful read. Assigning a new record sets them
    // back to 0 together with the data.
    size_t idRead = 0;
    size_t linkRead = 0;
};
CRecord g_Record;

// The forms write ids, write links, read ids and read links, in that order. They ignore the
// streams and the other arguments they are given.
const CPoolRecordForms kMemoryForms = {
    [](CStreamWriter&, const std::vector<uint16_t>& ids) {
        g_Record.ids.push_back(ids);
        return true;
    },
    [](CStreamWriter&, const std::vector<std::vector<uint32_t>>& links) {
        g_Record.links.push_back(links);
        return true;
    },
    [](CStreamReader&, std::vector<uint16_t>& ids, uint32_t, bool, const char16_t*) {
        // Reading past the last entry fails, as a record that ends too early would.
        if (g_Record.idRead >= g_Record.ids.size())
            return false;
        ids = g_Record.ids[g_Record.idRead++];
        return true;
    },
    [](CStreamReader&, std::vector<std::vector<uint32_t>>& links, uint32_t, const char16_t*) {
        if (g_Record.linkRead >= g_Record.links.size())
            return false;
        links = g_Record.links[g_Record.linkRead++];
        return true;
    },
};
}

TEST_F(EntityTest, IdsAreHandedOutSmallestFreeFirst)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    e->CountLimitProperty().Set(3);
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 0);
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 1);
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 2);
    // All three ids allowed by the limit are live, so the fourth creation is refused and the pool
    // stays as it is.
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
    e->DestroyInstance(1, nullptr, nullptr);
    e->DestroyInstance(0, nullptr, nullptr);
    e->DestroyInstance(0, nullptr, nullptr); // not live: nothing
    // The free list runs from high to low and the smallest id is taken from its end: {1, 0} hands
    // out 0 first and then 1.
    EXPECT_EQ(e->GetFreeIds(), Ids({1, 0}));
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 0);
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 1);
    EXPECT_EQ(e->GetUsedIds(), Ids({0, 1, 2}));
    EXPECT_EQ(e->CountProperty().Get(), 3u);
    e->DestroyInstance(2, nullptr, nullptr);
    EXPECT_EQ(e->CountProperty().Get(), 2u);
}

TEST_F(EntityTest, CreationIsRefusedWhenDisabledExitingOrByAComponent)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent refuser(40), last(50);
    refuser.SetOwner(e);
    last.SetOwner(e);
    // Refuses the creation message and answers true to everything else, so the destruction that
    // follows the refusal goes through.
    refuser.onMessage = [](uint16_t, uint32_t code, uint32_t, MessageWord) { return code != kInstanceMessageCreated; };
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
    // The refused id died at once and went back to the free list; the later kind never saw "(".
    EXPECT_EQ(e->GetFreeIds(), Ids({0}));
    // Kind 50 comes after the refusing kind 40, so it never hears the creation (40), yet it does
    // hear the destruction (41) of id 0.
    EXPECT_EQ(TraceOf("E/50"), (std::vector<std::string>{"E/50:41:0"}));
    // Without the hook, the refusals below can only come from the game state and from the entity
    // being disabled.
    refuser.onMessage = nullptr;

    TestStateId() = kGameStateSlotExit;
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
    // The state is put back first, so that the last refusal is due to the disabled entity alone.
    TestStateId() = -1;
    e->SetState(kStateDisabled);
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
}

TEST_F(EntityTest, CountLimitStopsBelowTheWholeEntityId)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    struct Case
    {
        uint32_t set;
        uint32_t kept;
        bool warned;
    };
    // 65535 is the highest limit that is kept. It allows the ids 0 to 65534 and leaves the last
    // 16-bit value for kNoInstanceId, which names the whole entity. Anything above is cut to 65535
    // with one line in the log.
    const Case cases[] = {{0, 0, false}, {65535, 65535, false}, {65536, 65535, true}, {70000, 65535, true}};
    for (const Case& c : cases)
    {
        e->CountLimitProperty().Set(c.set);
        EXPECT_EQ(e->GetCountLimit(), c.kept) << c.set;
        EXPECT_EQ(TakeLog(u"CountLimit"), c.warned ? 1u : 0u) << c.set;
    }
    e->CountLimitProperty().Set(0);
    // A limit of 0 is valid and means that no instance can be made at all.
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
}

TEST_F(EntityTest, AFullPoolNeverHandsOutTheWholeEntityId)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    e->CountLimitProperty().Set(65535);
    uint16_t last = 0;
    // 65535 creations use up the ids 0 to 65534. One more must be refused, because the next number
    // would be kNoInstanceId.
    for (uint32_t i = 0; i < 65535; ++i)
        last = e->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(last, 65534);
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
}

TEST_F(EntityTest, InstanceMessagesReachComponentsInKindOrderAndSomeInReverse)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c2(2), c40(40);
    c40.SetOwner(e);
    c2.SetOwner(e);
    // 40 and 50 run from the lowest kind up, while 41, 53 and 55 run from the highest down.
    for (uint32_t code : {40u, 41u, 50u, 53u, 55u})
    {
        Trace().clear();
        // Instance 0 was never created in this test, yet the components hear the messages sent to
        // it: Send passes them on without asking whether the id is live.
        EXPECT_TRUE(CEntity::Send(*e, 0, code, kNoInstanceHandle, 0));
        const bool reverse = code == 41 || code == 53 || code == 55;
        std::vector<std::string> expected = {"E/2:" + std::to_string(code) + ":0",
                                             "E/40:" + std::to_string(code) + ":0"};
        if (reverse)
            std::swap(expected[0], expected[1]);
        // "(" is followed by "+" to the new instance.
        std::vector<std::string> heard = Trace();
        // Only the first two lines are compared, because code 40 brings a further message after
        // them.
        heard.resize(2);
        EXPECT_EQ(heard, expected) << code;
    }
    // The whole entity: a game message, answered true whatever the handlers do.
    Trace().clear();
    // With kNoInstanceId the same code goes to the entity as a game message. The lines then carry
    // no instance id, the entity itself speaks first, and the kinds run upwards.
    EXPECT_TRUE(CEntity::Send(*e, kNoInstanceId, 50, kNoInstanceHandle, 0));
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:50", "E/2:50", "E/40:50"}));
}

TEST_F(EntityTest, ClearingDestroysTheHighestIdFirstThenClearsComponentsInReverse)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c2(2), c40(40);
    c2.SetOwner(e);
    c40.SetOwner(e);
    for (int i = 0; i < 6; ++i)
        e->CreateInstance(kNoInstanceHandle, 0);
    // Of the ids 0 to 5 only 0, 2 and 5 stay live, so the clear has to step over gaps.
    for (uint16_t id : {1, 3, 4})
        e->DestroyInstance(id, nullptr, nullptr);
    Trace().clear();
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    // The entity hears the clear first. Then the instances die in the order 5, 2, 0, each heard by
    // kind 40 before kind 2, and only after the last of them do the components hear the clear
    // itself. A component can therefore still use its own data while its instances are dying.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:3", "E/40:41:5", "E/2:41:5", "E/40:41:2", "E/2:41:2", "E/40:41:0",
                                                 "E/2:41:0", "E/40:3", "E/2:3"}));
    EXPECT_TRUE(e->GetUsedIds().empty());
    // The free list is emptied along with the used one, so the numbering starts again at 0.
    EXPECT_TRUE(e->GetFreeIds().empty());
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 0);
}

TEST_F(EntityTest, WatchersHearTheDeathAndTheSuccessorTakesOver)
{
    CProbeEntity* human = Make(u"Entity:Human:Alive", u"Human");
    CProbeEntity* corpse = Make(u"Entity:Vegetal:Plant", u"Corpse");
    CProbeEntity* watcher = Make(u"Entity:Player", u"Watcher");
    CProbeComponent humanPart(40), corpsePart(40), watcherPart(40);
    humanPart.SetOwner(human);
    corpsePart.SetOwner(corpse);
    watcherPart.SetOwner(watcher);
    const uint16_t dying = human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t w = watcher->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t dyingHandle = human->GetInstanceHandle(dying);
    uint32_t field = kNoInstanceHandle;
    // Stores the handle in the field and enters the watcher in the link list of the dying
    // instance, which is how the watcher comes to hear of the death.
    CEntity::SetLinkField(watcher, w, field, dyingHandle);
    CEntity::AddLink(human, dying, watcher, kNoInstanceId); // the whole watcher entity too
    human->AddDestroyWatch(dying, &Watch, 7);
    g_Watched.clear();
    Trace().clear();
    // Naming the corpse entity asks for a successor. It is created before anybody hears of the
    // death, so that the watchers can be given its handle.
    human->DestroyInstance(dying, corpse, nullptr);

    const uint32_t successor = corpse->GetInstanceHandle(0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{// created with the dying instance as creator, which is no longer
                                                 // live: no "+" yet
                                                 "Corpse/40:40:0",
                                                 "Watcher/40:61:0", // the watching instance (links sort by handle)
                                                 "Watcher:61",      // the whole entity, then its components
                                                 "Watcher/40:61",
                                                 "Human/40:41:0",     // the dying instance's components
                                                 "Corpse/40:43:0"})); // then the successor takes over
    // The corpse hears its creation (40) and then the takeover (43), and both name the dying
    // instance.
    ASSERT_EQ(corpsePart.heard.size(), 2u);
    EXPECT_EQ(corpsePart.heard[0].argument, dyingHandle);
    EXPECT_EQ(corpsePart.heard[1].argument, dyingHandle);
    ASSERT_GE(watcherPart.heard.size(), 3u);
    // The last message the watcher's component heard is the one to the whole entity. It names the
    // dying instance as argument and the successor as second value.
    EXPECT_EQ(watcherPart.heard.back().argument, dyingHandle);
    EXPECT_EQ(watcherPart.heard.back().second, successor);
    EXPECT_EQ(g_Watched,
              (std::vector<std::string>{"61:" + std::to_string(dyingHandle) + ":" + std::to_string(successor) + ":7"}));
    // The lists of the dead id are emptied, so a later instance with the same id doesn't inherit
    // its watchers.
    EXPECT_TRUE(human->GetLinkLists()[dying].empty());
    EXPECT_TRUE(human->GetDestroyWatches()[dying].empty());
}

TEST_F(EntityTest, ARefusedSuccessorLeavesTheWatchersWithoutOne)
{
    CProbeEntity* human = Make(u"Entity:Human:Alive", u"Human");
    CProbeEntity* corpse = Make(u"Entity:Vegetal:Plant", u"Corpse");
    // With a limit of 0 the corpse entity can't create the successor it is asked for.
    corpse->CountLimitProperty().Set(0);
    const uint16_t dying = human->CreateInstance(kNoInstanceHandle, 0);
    human->AddDestroyWatch(dying, &Watch, 0);
    g_Watched.clear();
    human->DestroyInstance(dying, corpse, nullptr);
    // The watch is still called, with kNoInstanceHandle in the place of the successor, so a
    // watcher has to be ready for a death without one.
    EXPECT_EQ(g_Watched, (std::vector<std::string>{"61:" + std::to_string(human->GetInstanceHandle(dying)) + ":" +
                                                   std::to_string(kNoInstanceHandle) + ":0"}));
}

TEST_F(EntityTest, LinkFieldsMoveTheWatcherBetweenTargets)
{
    CProbeEntity* target = Make(u"Entity:Player", u"T");
    CProbeEntity* watcher = Make(u"Entity:Human:Alive", u"W");
    const uint16_t a = target->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t b = target->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t w = watcher->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t self = watcher->GetInstanceHandle(w);
    uint32_t field = kNoInstanceHandle;
    CEntity::SetLinkField(watcher, w, field, target->GetInstanceHandle(a));
    // A back link is entered beside the one made by the field. The same watcher now stands in the
    // list twice, since links are not merged.
    CEntity::AddBackLink(watcher, w, target->GetInstanceHandle(a));
    EXPECT_EQ(target->GetLinkLists()[a], (std::vector<uint32_t>{self, self}));
    // Pointing the field at b takes one of the two entries away from a and adds one to b. The
    // entry made by AddBackLink stays, because it doesn't belong to the field.
    CEntity::SetLinkField(watcher, w, field, target->GetInstanceHandle(b));
    EXPECT_EQ(target->GetLinkLists()[a], (std::vector<uint32_t>{self}));
    EXPECT_EQ(target->GetLinkLists()[b], (std::vector<uint32_t>{self}));
    CEntity::ClearLinkField(watcher, w, field);
    EXPECT_EQ(field, kNoInstanceHandle);
    EXPECT_TRUE(target->GetLinkLists()[b].empty());

    CEntity::SetLinkField(watcher, w, field, target->GetInstanceHandle(b));
    // Destroys the instance the field names and also resets the field, so that no dead handle is
    // left in it.
    CEntity::DestroyLinkedInstance(watcher, w, field);
    EXPECT_EQ(field, kNoInstanceHandle);
    EXPECT_FALSE(target->IsInstanceLive(b));
    // This handle names the entity as a whole and no single instance, so there is nothing to
    // destroy and the live instance a must survive.
    field = MakeInstanceHandle(target->GetEntityTypeId(), kNoInstanceId);
    CEntity::DestroyLinkedInstance(watcher, w, field); // a whole entity is only forgotten
    EXPECT_EQ(field, kNoInstanceHandle);
    EXPECT_TRUE(target->IsInstanceLive(a));
}

TEST_F(EntityTest, CreatingInsideADeathNeverReusesALiveId)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    CProbeComponent c(40);
    c.SetOwner(e);
    for (int i = 0; i < 3; ++i)
        e->CreateInstance(kNoInstanceHandle, 0);
    uint16_t made = kNoInstanceId;
    // Creates one instance while the destruction of id 1 is still being announced. The test on
    // made keeps it to a single creation.
    c.onMessage = [&](uint16_t, uint32_t code, uint32_t, MessageWord) {
        if (code == kInstanceMessageDestroyed && made == kNoInstanceId)
            made = e->CreateInstance(kNoInstanceHandle, 0);
        return true;
    };
    e->DestroyInstance(1, nullptr, nullptr);
    // 0 and 2 are live, and 1 is dying but not yet on the free list, so the new instance has to
    // get 3. Id 1 becomes free only once its destruction is over.
    EXPECT_EQ(made, 3);
    EXPECT_EQ(e->GetUsedIds(), Ids({0, 2, 3}));
    EXPECT_EQ(e->GetFreeIds(), Ids({1}));
    // The hook refers to made, which goes out of scope before c does, so it is taken off first.
    c.onMessage = nullptr;
}

TEST_F(EntityTest, CreationNestsInsideAnotherCreation)
{
    CProbeEntity* human = Make(u"Entity:Human:Alive", u"H");
    CProbeEntity* tree = Make(u"Entity:Vegetal:Tree", u"T");
    CProbeComponent part(40);
    part.SetOwner(human);
    uint16_t inner = kNoInstanceId;
    // The tree instance is made while the human's creation is still being announced, with the
    // unfinished human as its creator.
    part.onMessage = [&](uint16_t id, uint32_t code, uint32_t, MessageWord) {
        if (code == kInstanceMessageCreated)
            inner = tree->CreateInstance(human->GetInstanceHandle(id), 0);
        return true;
    };
    const uint16_t outer = human->CreateInstance(kNoInstanceHandle, 0);
    // Each entity numbers its own instances, so both creations get id 0 and neither disturbs the
    // other.
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(inner, 0);
    EXPECT_TRUE(tree->IsInstanceLive(inner));
    part.onMessage = nullptr;
}

TEST_F(EntityTest, InstanceSeedsAreStableHashesOfHandleAndGameSeed)
{
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    // Game seed 0 (no game state): every instance gets the hash of 0.
    const uint32_t zero = e->GetInstanceSeed(0);
    EXPECT_EQ(e->GetInstanceSeed(17), zero);
    // Values worked out by hand from the hash's steps 2 to 6.
    EXPECT_EQ(zero, 0xd33afc0fu);
}

TEST_F(EntityTest, InstanceSeedsFollowTheTypeIdsTheLoadingGivesInPathOrder)
{
    // The game's seed comes from the game state's "Seed".
    static CHandle s_Game;
    CNode* game = CreateNodeAtPath(CName(u"Group"), CName(u"State/Game"), m_Root).As<CNode>();
    ASSERT_NE(game, nullptr);
    CPropertyU32 seed(u"Seed", 0, UINT32_MAX, 7, 0);
    game->AddProperty(&seed);
    s_Game = game->GetHandle();
    SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? s_Game : CHandle(); });

    // Type ids are handed out in the order the entities come; once the loading has numbered them
    // again by path, the seeds no longer depend on that order.
    std::vector<uint32_t> seeds[2];
    for (int order = 0; order < 2; ++order)
    {
        std::vector<CProbeEntity*> made;
        for (const char16_t* path : order == 0 ? std::vector<const char16_t*>{u"Seeds/A", u"Seeds/B"}
                                               : std::vector<const char16_t*>{u"Seeds/B", u"Seeds/A"})
            made.push_back(Make(u"Entity:Player", path));
        // Numbers the types by path, so that A and B get the same type ids in both turns whichever
        // was made first.
        RenumberEntityTypeIds();
        ASSERT_NE(made[0]->GetEntityTypeId(), made[1]->GetEntityTypeId());
        // Whatever the order of making, a is the entity at Seeds/A and b the one at Seeds/B, so
        // the two rows of seeds can be compared entry by entry.
        CProbeEntity* a = order == 0 ? made[0] : made[1];
        CProbeEntity* b = order == 0 ? made[1] : made[0];
        seeds[order] = {a->GetInstanceSeed(0), a->GetInstanceSeed(1), b->GetInstanceSeed(0)};
        // The hash of the handle times the game's seed.
        EXPECT_EQ(seeds[order][1], MixSeedBits(MakeInstanceHandle(a->GetEntityTypeId(), 1) * 7u));
        for (CProbeEntity* entity : made)
            entity->Destroy();
        // The type table is emptied so that the second turn starts without the entries of the
        // first.
        ClearEntityTypeTable();
    }
    EXPECT_EQ(seeds[0], seeds[1]);
    // Different instances and different entities draw different seeds.
    EXPECT_NE(seeds[0][0], seeds[0][1]);
    // Entry 0 is instance 0 of A, entry 1 is instance 1 of A and entry 2 is instance 0 of B.
    EXPECT_NE(seeds[0][0], seeds[0][2]);

    // The source goes first, since it hands out s_Game. The seed property is a local, so the node
    // has to give it up before the test ends.
    SetGameStateSlotSource(nullptr);
    game->RemoveProperty(&seed);
    s_Game.Release();
}

TEST_F(EntityTest, RepairFreesMissingIdsAndDropsDuplicates)
{
    struct Case
    {
        std::vector<uint16_t> used, freeIds;
        std::vector<uint16_t> repairedUsed, repairedFree;
        size_t duplicated, missing;
    };
    // Each id from 0 up to the highest one read, or up to the number of ids read if that reaches
    // further, must end up in exactly one list. In the first case 1 is listed twice and 2 nowhere,
    // so one 1 goes and 2 joins the free list: {3, 2}. In the third case 5 is the highest, so 1 to
    // 4 are missing.
    const Case cases[] = {
        {{0, 1, 1}, {3}, {0, 1}, {3, 2}, 1, 1},
        {{0, 1}, {2}, {0, 1}, {2}, 0, 0},
        {{0, 5}, {}, {0, 5}, {4, 3, 2, 1}, 0, 4},
        // Five ids as read: 3 and 4 join the free list too.
        {{0, 1}, {1, 2, 2}, {0, 1}, {4, 3, 2}, 2, 2},
        {{}, {}, {}, {}, 0, 0},
        // A free list read out of order comes back running downwards.
        {{2}, {0, 3, 1}, {2}, {3, 1, 0}, 0, 0},
    };
    for (const Case& c : cases)
    {
        // The repair changes the lists in place, so it works on copies of the constant cases.
        std::vector<uint16_t> used = c.used;
        std::vector<uint16_t> freeIds = c.freeIds;
        RepairInstanceIds(used, freeIds);
        EXPECT_EQ(used, c.repairedUsed);
        EXPECT_EQ(freeIds, c.repairedFree);
        // Each dropped and each added id is logged as a line of its own, so the counts must match
        // the table.
        EXPECT_EQ(TakeLog(u"Duplicated instance"), c.duplicated);
        EXPECT_EQ(TakeLog(u"Missing instance"), c.missing);
    }
}

TEST_F(EntityTest, ThePoolRecordRoundTripsAndADamagedOneIsRefused)
{
    SetPoolRecordForms(kMemoryForms);
    g_Record = {};
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    e->CountLimitProperty().Set(8);
    for (int i = 0; i < 4; ++i)
        e->CreateInstance(kNoInstanceHandle, 0);
    // Leaves 0, 1 and 3 live and 2 free, so the record has both lists to carry.
    e->DestroyInstance(2, nullptr, nullptr);
    // Instance 3 watches instance 1, so the handle of 3 is what must be found in list 1 after
    // loading.
    CEntity::AddLink(e, 1, e, 3);
    CMemoryWriter writer(64);
    e->OnEvent(kGameMessageWrite, &writer, kNoInstanceHandle);
    // Empties the pool, so that whatever is found after the read can only have come from the
    // record.
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    SetSavedGameReadVersion(179);
    // An empty reader is enough, because the forms take the lists from g_Record.
    CMemoryReader reader(nullptr, 0);
    e->OnEvent(kGameMessageRead, &reader, kNoInstanceHandle);
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_EQ(e->GetUsedIds(), Ids({0, 1, 3}));
    EXPECT_EQ(e->GetFreeIds(), Ids({2}));
    EXPECT_EQ(e->GetLinkLists()[1], (std::vector<uint32_t>{e->GetInstanceHandle(3)}));
    // The restored pool goes on where it left off: the freed 2 comes first, then 4, the next after
    // the highest used id.
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 2);
    EXPECT_EQ(e->CreateInstance(kNoInstanceHandle, 0), 4);

    // Ids past CountLimit, or out of order, never reach the pool.
    struct Case
    {
        std::vector<uint16_t> used, freeIds;
    };
    // With a limit of 8 these are an id past the limit, used ids that don't rise, free ids that
    // don't fall, and 4 in both lists, which also makes nine ids in all.
    const Case damaged[] = {{{0, 9}, {}}, {{1, 0}, {}}, {{0}, {1, 2}}, {{0, 1, 2, 3, 4}, {7, 6, 5, 4}}};
    int n = 0;
    for (const Case& c : damaged)
    {
        // One entity per case: the log drops a line that repeats the one before.
        const std::u16string name = u"D" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
        CProbeEntity* d = Make(u"Entity:Player", name.c_str());
        d->CountLimitProperty().Set(8);
        // A live instance is there before the read, so the empty pool checked below shows that a
        // refused record doesn't leave the old contents behind.
        d->CreateInstance(kNoInstanceHandle, 0);
        g_Record = {};
        g_Record.ids = {c.used, c.freeIds};
        g_Record.links = {{}};
        // The failure is remembered from one read to the next, so it is cleared here for each case
        // to raise it anew.
        ClearSavedGameReadFailure();
        d->OnEvent(kGameMessageRead, &reader, kNoInstanceHandle);
        EXPECT_TRUE(HasSavedGameReadFailed());
        EXPECT_TRUE(d->GetUsedIds().empty());
        EXPECT_EQ(TakeLog(u"Loading saved game : /" + name), 1u);
    }
    ClearSavedGameReadFailure();
}

TEST_F(EntityTest, ASaveOlderThanTheEntityStartsItFresh)
{
    SetPoolRecordForms(kMemoryForms);
    g_Record = {};
    CProbeEntity* e = Make(u"Entity:Player", u"E");
    // The entity asks for version 161 and the save is 160, one too old.
    e->CountLimitVersionProperty().Set(161);
    SetSavedGameReadVersion(160);
    Trace().clear();
    CMemoryReader reader(nullptr, 0);
    e->OnEvent(kGameMessageRead, &reader, kNoInstanceHandle);
    // The entity hears the read (4) and then a create (1), which starts it fresh.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"E:4", "E:1"}));
    // No ids were taken from the record. A save this old is also no failure, unlike a damaged one.
    EXPECT_EQ(g_Record.idRead, 0u);
    EXPECT_FALSE(HasSavedGameReadFailed());
}

namespace
{
// Says where instances are: an id with an entry in containers is inside that container and doesn't
// count as placed on the map, and an id without one is placed and has no container.
class CPlacementProbe : public CProbeComponent, public CInstancePlacement
{
public:
    CPlacementProbe() : CProbeComponent(22, 20) {}
    bool IsPlaced(uint16_t id) const override { return containers.count(id) == 0; }
    uint32_t GetContainer(uint16_t id) const override
    {
        const auto at = containers.find(id);
        return at != containers.end() ? at->second : kNoInstanceHandle;
    }
    std::map<uint16_t, uint32_t> containers;
};

class CContentsProbe : public CProbeComponent, public CInstanceContents
{
public:
    CContentsProbe() : CProbeComponent(18) {}
    // Returns null for an id without an entry, which is different from an entry with an empty
    // list. The pointer leads into the map and holds only until that entry is removed.
    const std::vector<uint32_t>* GetContents(uint16_t id) const override
    {
        const auto at = contents.find(id);
        return at != contents.end() ? &at->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> contents;
};

// A query with fixed answers: it turns players away, looks scores up by handle and treats one
// chosen handle as unreachable.
class CScoreQuery : public CInstanceQuery
{
public:
    bool Accepts(CEntity& entity) override { return entity.GetKind() != kEntityKindPlayer; }
    // Looking up a handle that isn't in the map adds it with 0, so instances a test doesn't
    // mention score 0.
    float Score(CEntity& entity, uint16_t id) override { return scores[entity.GetInstanceHandle(id)]; }
    bool IsReachable(CEntity& entity, uint16_t id) override { return entity.GetInstanceHandle(id) != unreachable; }
    std::map<uint32_t, float> scores;
    uint32_t unreachable = kNoInstanceHandle;
};
}

TEST_F(EntityTest, VisitReachableSeesTheMapOrOnlyTheContainer)
{
    CProbeEntity* humans = Make(u"Entity:Human:Alive", u"H");
    CProbeEntity* houses = Make(u"Entity:Player", u"House");
    CProbeEntity* trees = Make(u"Entity:Vegetal:Tree", u"T");
    CPlacementProbe placement;
    CContentsProbe contents;
    placement.SetOwner(humans);
    contents.SetOwner(houses);
    const uint16_t outside = humans->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t inside = humans->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t house = houses->CreateInstance(kNoInstanceHandle, 0);
    trees->CreateInstance(kNoInstanceHandle, 0);
    trees->CreateInstance(kNoInstanceHandle, 0);
    // The two sides are set separately: the placement names the house that inside is in, and the
    // contents name what the house holds.
    placement.containers[inside] = houses->GetInstanceHandle(house);
    contents.contents[house] = {humans->GetInstanceHandle(inside), trees->GetInstanceHandle(1)};

    std::vector<uint32_t> seen;
    // Returning false keeps the visit going, so collect gathers everything it is shown and the
    // visit itself answers false.
    const auto collect = [&](CEntity&, uint16_t, CEntity& other, uint16_t id) {
        seen.push_back(other.GetInstanceHandle(id));
        return false;
    };
    // The filter is asked about whole entities, and here it leaves out the humans and the house.
    const auto onlyTrees = [](CEntity& entity) { return entity.GetKind() == kEntityKindTree; };
    EXPECT_FALSE(humans->VisitReachable(outside, onlyTrees, collect));
    EXPECT_EQ(seen, (std::vector<uint32_t>{trees->GetInstanceHandle(0), trees->GetInstanceHandle(1)}));
    seen.clear();
    EXPECT_FALSE(humans->VisitReachable(inside, nullptr, collect));
    // From inside, only the contents of the house are seen, in their listed order and including
    // the visitor itself. Tree 0 is not among them and stays unseen.
    EXPECT_EQ(seen, (std::vector<uint32_t>{humans->GetInstanceHandle(inside), trees->GetInstanceHandle(1)}));
    // A visitor that answers true ends the visit, and the visit then returns true.
    EXPECT_TRUE(humans->VisitReachable(outside, nullptr, [](CEntity&, uint16_t, CEntity&, uint16_t) { return true; }));
}

TEST_F(EntityTest, TheBestScoreWinsAndTiesKeepTheFirst)
{
    CProbeEntity* a = Make(u"Entity:Vegetal:Tree", u"F/A");
    CProbeEntity* b = Make(u"Entity:Vegetal:Tree", u"F/B");
    CProbeEntity* p = Make(u"Entity:Player", u"F/P");
    for (CProbeEntity* e : {a, b, p})
    {
        e->CreateInstance(kNoInstanceHandle, 0);
        e->CreateInstance(kNoInstanceHandle, 0);
    }
    CScoreQuery query;
    const CHandle folder = m_Root.As<CNode>()->FindChild(CName(u"F"));
    // A score has to be above 0 to win, so with nothing but zeros there is no result.
    EXPECT_EQ(FindBestScoredInstance(folder, query), kNoInstanceHandle); // all 0
    query.scores[a->GetInstanceHandle(1)] = 2.0f;
    query.scores[b->GetInstanceHandle(0)] = 2.0f;
    query.scores[p->GetInstanceHandle(0)] = 9.0f; // not accepted
    // Both trees score 2, and F/A comes before F/B, so its instance is kept. The 9 of the player
    // never counts, because Accepts turns its entity away.
    EXPECT_EQ(FindBestScoredInstance(folder, query), a->GetInstanceHandle(1));
    query.unreachable = a->GetInstanceHandle(1);
    // The first of the two equal ones can't be reached now, so the search falls back to the other.
    EXPECT_EQ(FindBestReachableInstance(nullptr, query), b->GetInstanceHandle(0));
    b->SetState(kStateDisabled);
    query.scores[b->GetInstanceHandle(0)] = 5.0f;
    // The 5 belongs to a disabled entity and is passed over. The winner is still marked
    // unreachable, which shows that this search, unlike the one above, doesn't ask about
    // reachability.
    EXPECT_EQ(FindBestScoredInstance(folder, query), a->GetInstanceHandle(1));
}

TEST_F(EntityTest, AnOwnerHandleIsTheSpotsFirstGroupOrTheInstanceItself)
{
    // A member list (kind 14) with the groups of each spot.
    class CMembers : public CComponent, public CInstanceGroupList
    {
    public:
        CMembers() : CComponent(u"Component:Member", kComponentKindMember) {}
        // Null means that the id has no list at all, while an id within range may still give an
        // empty one. GetOwnerHandle has to cope with both.
        const std::vector<uint32_t>* GetGroups(uint16_t id) const override
        {
            return id < groups.size() ? &groups[id] : nullptr;
        }
        std::vector<std::vector<uint32_t>> groups;
    };
    RegisterNodeType(u"Entity:Location", u"", &CreateProbe, true);
    CProbeEntity* spots = Make(u"Entity:Location", u"Spots");
    CProbeEntity* people = Make(u"Entity:Human:Alive", u"People");
    CMembers members;
    members.SetOwner(spots);
    CMembers peopleMembers;
    peopleMembers.SetOwner(people);
    // The create message goes out by hand after the member lists are attached, since the entities
    // were enabled before they had any.
    for (CProbeEntity* entity : {spots, people})
        entity->OnEvent(kGameMessageCreate, nullptr, 0);
    const uint16_t grouped = spots->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t alone = spots->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t person = people->CreateInstance(kNoInstanceHandle, 0);
    // The first spot has two groups and the first of them is its owner. The second has an empty
    // list and so stands for itself.
    members.groups = {{0x00070002u, 0x00070005u}, {}};
    // The person has a group as well, so the check below shows that it is the kind of entity that
    // decides, not a missing list.
    peopleMembers.groups = {{0x00070002u}};
    EXPECT_EQ(spots->GetOwnerHandle(grouped), 0x00070002u);
    EXPECT_EQ(spots->GetOwnerHandle(alone), spots->GetInstanceHandle(alone)) << "an empty member list";
    // Only location spots stand for their group.
    EXPECT_EQ(people->GetOwnerHandle(person), people->GetInstanceHandle(person));
    // Taking the component away must show at once: the same spot that answered with its group now
    // answers with its own handle.
    members.SetOwner(nullptr);
    EXPECT_EQ(spots->GetOwnerHandle(grouped), spots->GetInstanceHandle(grouped)) << "no member component";
    peopleMembers.SetOwner(nullptr);
}
