// The player's faction with the real people: the one faction the factory keeps, what a new
// faction instance is given (its difficulty and its policies), the founding of the tribe into the
// faction, the faction link that makes a person one of the tribe, the lost game when the last
// living person leaves, the work groups that go before the people, "LaborTime" in the saved game,
// and the people's name, kept by a saved game and given on loading one that held none.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "engine/core/Event.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/work/TaskGather.h"

#include <cmath>
#include <limits>

namespace
{
// The lose-event handler is a plain function registered without any context, so its count lives
// here and not in the fixture. Making the faction's instance already counts one loss, because
// without a region map nobody is founded. A test that judges losses therefore sets this back to 0
// after Tribe().
int g_Lost = 0;

bool CountLost(CEventPayload*, void*)
{
    ++g_Lost;
    return true;
}

// Puts the definitions in place first and makes the faction only when a test first asks for it
// through Faction(). A test can thus set policy defaults, names or the difficulty before instance
// 0 exists, which matters because the instance takes them over when it is made.
class FactionTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        // Unlike the other types, the faction has a factory of its own: CreatePlayerFactionNode is
        // what answers a second request with the faction already living. With CreateNewNode here,
        // TheFactoryKeepsOneFactionWhileItLives would get a second node.
        RegisterNodeType(u"Entity:Faction", u"", &CreatePlayerFactionNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Policy", u"", &CreateNewNode<CEntityPolicy>, true);
        // A bare planet: the lookups only climb from its folder.
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Work:Gather", u"", &CreateNewNode<CEntityWorkGather>, true);
        // Trait definitions are looked up from the planet's folder.
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global/Entity"), m_Root);
        m_Global.As<CNode>()->SetState(kStateEnabled);
        m_Difficulty = Definition<CEntityTrait>(u"Entity:Trait", u"Trait", u"Difficulty");
        // The order fixes the indices the tests use: m_Policies[0] is Rationing, [1] LaborTime,
        // [2] LaborAge and [3] LaborCommon. A further policy belongs at the end, or the tests
        // would set and read the wrong ones.
        for (const char16_t* name : {u"Rationing", u"LaborTime", u"LaborAge", u"LaborCommon"})
            m_Policies.push_back(Definition<CEntityPolicy>(u"Entity:Policy", u"Policy", name));
        // The slot source below is a lambda without captures, so it cannot reach m_Game and reads
        // this static handle instead. It answers the game's slot with the node and the other slots
        // with an empty handle.
        GameNode() = m_Game;
        SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? GameNode() : CHandle(); });
        RegisterEventHandler(kGameLoseEvent, &CountLost, nullptr, nullptr, nullptr);
        g_Lost = 0;
    }

    void TearDown() override
    {
        // Unregistering takes the same event, function and null arguments as registering did. It
        // goes first, so that whatever happens while the nodes are let go no longer reaches the
        // count.
        UnregisterEventHandler(kGameLoseEvent, &CountLost, nullptr, nullptr, nullptr);
        // The policies hold only raw pointers to these properties, and m_Defaults owns them. Each
        // must be taken off its policy before clear() frees it, or the policy would keep a pointer
        // to freed memory. The handle is resolved first, since the policy node may be gone by now.
        for (auto& property : m_Defaults)
            if (CNode* owner = property.first.As<CNode>())
                owner->RemoveProperty(property.second.get());
        m_Defaults.clear();
        m_Faction.Release();
        m_Work.Release();
        SetGameStateSlotSource(nullptr);
        // The static handle outlives the fixture, so it is emptied by hand; otherwise the next
        // test would start with this test's game in it.
        GameNode() = CHandle();
        m_Global.Release();
        CreatureTest::TearDown();
    }

    static CHandle& GameNode()
    {
        static CHandle node;
        return node;
    }

    /// A definition entity found by name in the category (a `Group:File` folder holding it).
    template <class T>
    T* Definition(const char16_t* type, const std::u16string& category, const std::u16string& name)
    {
        // The category "Trait" and the name "Difficulty" give the folder
        // Tarvion/Entity/Trait/List/Difficulty, with the definition below it at
        // .../Difficulty/Entity. The folder is made first, so that it is a Group:File by the time
        // the entity goes into it.
        const std::u16string folder = u"Tarvion/Entity/" + category + u"/List/" + name;
        m_Defs.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
        CHandle entity = CreateNodeAtPath(CName(type), CName((folder + u"/Entity").c_str()), m_Root);
        m_Defs.push_back(entity);
        entity.As<CNode>()->SetState(kStateEnabled);
        // The caller gets a bare pointer, good only as long as the node lives; the handle to it
        // stays in m_Defs.
        return entity.As<T>();
    }

    /// Gives the policy its "Default", as its own property where its class has one.
    void SetDefault(CEntityPolicy* policy, float value)
    {
        // The value type is tested before the cast, because a static_cast checks nothing itself
        // and a property of another type would be written as if it were a float.
        if (auto* own = policy->FindProperty(CName(u"Default")).As<CProperty>();
            own != nullptr && own->GetType() == ValueTypeF32)
        {
            static_cast<CPropertyF32*>(own)->Set(value);
            return;
        }
        auto property = std::make_unique<CPropertyF32>(u"Default", -FLT_MAX, FLT_MAX, value, 0);
        // AddProperty gets the raw pointer while the ownership moves into m_Defaults. Moving a
        // unique_ptr leaves the property at the same address, so the pointer the policy holds
        // stays valid until TearDown takes it back.
        policy->AddProperty(property.get());
        m_Defaults.emplace_back(CHandle(policy->GetHandle()), std::move(property));
    }

    /// The player's faction, sized (game message 1), which makes its instance 0 as a new game does.
    CEntityFaction* Faction()
    {
        // The first call builds the faction and later calls answer the same one, so a test may
        // call this as often as it likes without resetting anything.
        if (!m_Faction.IsAlive())
        {
            m_Faction = CreateNodeAtPath(CName(u"Entity:Faction"), CName(u"Tarvion/Entity/Faction/Entity"), m_Root);
            auto* faction = m_Faction.As<CEntityFaction>();
            faction->SetState(kStateEnabled);
            // The limit has to be set before the create message, which sizes the faction by it and
            // makes instance 0.
            faction->CountLimitProperty().Set(2);
            faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        }
        return m_Faction.As<CEntityFaction>();
    }
    /// Instance 0 with no tribe: the founding finds no region map and spawns nobody.
    uint16_t Tribe()
    {
        // Faction() has already made instance 0 with its create message, so this confirms it and
        // does not make a second. It is an EXPECT because the fatal ASSERT macros can only be used
        // in functions that return void.
        EXPECT_TRUE(Faction()->EnsurePlayerInstance());
        return 0;
    }
    uint32_t TribeHandle() { return Faction()->GetInstanceHandle(0); }
    std::vector<uint32_t> Members()
    {
        // The group may answer no list at all, which is read here as no members. The list is
        // returned as a copy, so a test can keep it while people join and leave.
        const std::vector<uint32_t>* members = Faction()->GetGroup().GetMembers(0);
        return members != nullptr ? *members : std::vector<uint32_t>();
    }
    /// A person on the land who joined the tribe through the faction link.
    uint16_t Joined()
    {
        const uint16_t id = SpawnPerson();
        EXPECT_NE(id, kNoInstanceId);
        // Going through the link sets both sides at once: the person names the tribe, and the
        // tribe's group lists the person. Tests that need only the group's side call AddMember
        // instead.
        Alive()->GetFactionLink().SetGroup(id, TribeHandle());
        return id;
    }

    CHandle m_Global;
    CHandle m_Faction;
    // Filled only by the test of the work groups; elsewhere it stays empty, and releasing it in
    // TearDown has nothing to let go of.
    CHandle m_Work;
    CEntityTrait* m_Difficulty = nullptr;
    std::vector<CEntityPolicy*> m_Policies;
    // Each entry pairs a policy with the "Default" that SetDefault added to it. This list owns the
    // property; the handle tells TearDown whether the policy is still there to be cleaned.
    std::vector<std::pair<CHandle, std::unique_ptr<CPropertyF32>>> m_Defaults;
};
} // namespace

TEST(FactionFounding, TheTribesSizeAndStoresFollowDensityMembersAndDifficulty)
{
    // The fraction is dropped, not rounded: 6.9 founds 6, and a density of 0 leaves 0.5, which
    // founds nobody. Converting a NaN, a negative or a too large float to an unsigned integer is
    // undefined in C++, so those inputs need an answer before the conversion: 0 for the first two
    // and 65535 for the last.
    EXPECT_EQ(FoundingMemberCount(0.1f, 1.0f), 6u) << "0.1 x 64 + 0.5 = 6.9";
    EXPECT_EQ(FoundingMemberCount(0.0f, 1.0f), 0u);
    EXPECT_EQ(FoundingMemberCount(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0u);
    EXPECT_EQ(FoundingMemberCount(-1.0f, 1.0f), 0u);
    EXPECT_EQ(FoundingMemberCount(1e30f, 1e30f), 65535u) << "a runaway density founds at most a full pool";
    struct CCase
    {
        uint32_t members, difficulty;
        float fish, leather, sticks;
    };
    // Fish goes by the head: 5 each at difficulty 1 (7 members, 35), 7.5 at 0 and 3 (4 members,
    // 30) and 2.5 at 2 (4 members, 10). No members still get one share, 7.5. Leather and sticks go
    // by full groups of four, 6 and 15 for each group: 7 members make one group (6 and 15), 8 make
    // two (12 and 30), and none make none.
    for (const CCase& c : {CCase{10, 1, 50.0f, 12.0f, 30.0f}, CCase{7, 1, 35.0f, 6.0f, 15.0f},
                           CCase{8, 1, 40.0f, 12.0f, 30.0f}, CCase{4, 0, 30.0f, 6.0f, 15.0f},
                           CCase{4, 2, 10.0f, 6.0f, 15.0f}, CCase{4, 3, 30.0f, 6.0f, 15.0f},
                           CCase{0, 0, 7.5f, 0.0f, 0.0f}})
    {
        const FoundingStores stores = GetFoundingStores(c.members, c.difficulty);
        EXPECT_FLOAT_EQ(stores.fish, c.fish) << c.members << " members, difficulty " << c.difficulty;
        EXPECT_FLOAT_EQ(stores.leather, c.leather) << c.members << " members";
        EXPECT_FLOAT_EQ(stores.sticks, c.sticks) << c.members << " members";
    }
}

TEST(FactionLaborTime, TheThresholdFallsWithThePolicyAndTheDifficultyTraitWithTheGame)
{
    struct CCase
    {
        float policy, below, above;
    };
    // Each pair closes in on the threshold from both sides; at policy 0 the value 0.65 itself is
    // not yet labor time. The fall is not a straight line, which would put policy 0.5 at 0.375.
    // The pair 0.512 and 0.513 fits a fall with the square: 0.65 - 0.55 x 0.5 x 0.5 = 0.5125.
    for (const CCase& c : {CCase{0.0f, 0.65f, 0.651f}, CCase{1.0f, 0.099f, 0.101f}, CCase{0.5f, 0.512f, 0.513f}})
    {
        EXPECT_FALSE(CEntityFaction::IsLaborTime(c.below, c.policy)) << c.policy;
        EXPECT_TRUE(CEntityFaction::IsLaborTime(c.above, c.policy)) << c.policy;
    }
    EXPECT_NEAR(CEntityFaction::GetDifficultyTraitValue(0), 0.2333f, 1e-4f);
    EXPECT_FLOAT_EQ(CEntityFaction::GetDifficultyTraitValue(1), 0.4f);
    EXPECT_FLOAT_EQ(CEntityFaction::GetDifficultyTraitValue(2), 0.9f);
    // NaN means "no trait" and equals nothing, not even itself, so callers have to ask isnan. A
    // new instance at difficulty 3 accordingly gets no entry for the trait, as the test of new
    // instances checks.
    EXPECT_TRUE(std::isnan(CEntityFaction::GetDifficultyTraitValue(3))) << "a Sandbox game has none";
}

TEST_F(FactionTest, TheFactoryKeepsOneFactionWhileItLives)
{
    CEntityFaction* first = Faction();
    // The second request names another path, so the same pointer can only come from the factory
    // and not from finding a node already standing at that path.
    CHandle again = CreateNodeAtPath(CName(u"Entity:Faction"), CName(u"Tarvion/Entity/Faction/Other"), m_Root);
    EXPECT_EQ(again.As<CEntityFaction>(), first) << "the living faction is answered again";
    EXPECT_EQ(FindPlayerFaction(), first);
}

TEST_F(FactionTest, ANewInstanceTakesTheGamesDifficultyAndThePolicyDefaults)
{
    // Set before Faction() is first called, since an instance reads the defaults when it is made.
    // Rationing and LaborCommon are given no value here and must get their entries all the same.
    SetDefault(m_Policies[1], 0.5f);
    SetDefault(m_Policies[2], 0.25f);
    struct CCase
    {
        uint32_t difficulty;
        bool has;
        float value;
    };
    for (const CCase& c : {CCase{0, true, 0.23333f}, CCase{2, true, 0.9f}, CCase{3, false, 0.0f}})
    {
        Game()->DifficultyProperty().Set(c.difficulty);
        // A new game: cleared, then sized again, which makes the instance.
        Faction();
        // In the first round Faction() has just made instance 0, and that counted a loss. The
        // count starts over here so that the check below judges the clear message alone.
        g_Lost = 0;
        Faction()->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
        EXPECT_EQ(g_Lost, 0) << "clearing the game loses nothing";
        EXPECT_FALSE(Faction()->IsInstanceLive(0));
        Faction()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        ASSERT_TRUE(Faction()->IsInstanceLive(0));
        // An absent trait reads as 0 through GetTraitValue, so the value alone cannot tell "none"
        // from "zero". HasTrait makes the difference for difficulty 3.
        EXPECT_EQ(HasTrait(Faction(), 0, m_Difficulty), c.has) << "difficulty " << c.difficulty;
        EXPECT_NEAR(GetTraitValue(Faction(), 0, m_Difficulty), c.value, 1e-4f) << "difficulty " << c.difficulty;
        // Every policy holds an entry, at 0 too: the game reads them all.
        for (CEntityPolicy* policy : m_Policies)
            EXPECT_TRUE(HasTrait(Faction(), 0, policy)) << Narrow(policy->GetPathText());
        EXPECT_FLOAT_EQ(GetTraitValue(Faction(), 0, m_Policies[1]), 0.5f);
        EXPECT_FLOAT_EQ(GetTraitValue(Faction(), 0, m_Policies[2]), 0.25f);
        EXPECT_EQ(g_Lost, 1) << "with no region map nobody is founded, and a tribe without a leader is lost";
        g_Lost = 0;
    }
    // No policy definition has this name: the answer is 0 and the call simply comes back.
    EXPECT_FLOAT_EQ(SetPolicyDefault(*Faction(), 0, u"Nowhere"), 0.0f);
}

TEST_F(FactionTest, AFoundingSpawnsGrownFirstIntoTheFactionAndChoosesALeader)
{
    Tribe();
    g_Lost = 0;
    // Founding is asked of the group directly with a count of 4. That goes round the region map,
    // without which the create message founded nobody.
    Faction()->GetGroup().Found(0, 4);
    const std::vector<uint32_t> members = Members();
    ASSERT_EQ(members.size(), 4u);
    const std::vector<uint32_t>* held = Faction()->GetContainer().GetContents(0);
    ASSERT_NE(held, nullptr);
    for (uint32_t member : members)
    {
        // Membership is checked from both ends: the person's link and location name the faction,
        // and the faction's container lists the person. A founding that set only one side would
        // fail here.
        const uint16_t id = HandleInstanceId(member);
        EXPECT_EQ(HandleTypeId(member), Alive()->GetEntityTypeId());
        EXPECT_EQ(Alive()->GetFactionLink().GetGroup(id), TribeHandle());
        EXPECT_EQ(CComponentLocation::Of(Alive())->GetContainer(id), TribeHandle()) << "founded inside the faction";
        EXPECT_NE(std::find(held->begin(), held->end(), member), held->end());
    }
    // The first spawn that stayed is the first member: grown.
    std::vector<uint16_t> ids = Alive()->GetUsedIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_GE(Alive()->GetAge().GetStage(ids.front()), 2u);
    // The test never asks for a leader itself, so one found here was chosen by Found. That also
    // fits the loss count staying at 0, since a tribe left without a leader is lost.
    EXPECT_NE(Faction()->GetGroup().GetLeader(0), kNoInstanceHandle);
    EXPECT_EQ(g_Lost, 0);
}

TEST_F(FactionTest, ANewGameAskedForASeedFoundsTheSameTribeWhateverWasDrawnBefore)
{
    Tribe();
    // Each member's sex and age, in member order.
    std::vector<std::pair<uint32_t, float>> tribes[2];
    // The first run draws 17 numbers before the game begins and the second 17 + 40 = 57, so the
    // two enter the new game with the random sequence at different places.
    for (int run = 0; run < 2; ++run)
    {
        // The menus, the frames and the loading draw as much as they happen to before a game.
        for (int i = 0; i < 17 + 40 * run; ++i)
            Game()->DrawRandom();
        // Asking only leaves the seed for the next new game; the create message that follows
        // begins that game. The order must stay, and the founding must come after both.
        Game()->AskNewGameSeed(7);
        Game()->OnGameMessage(kGameMessageCreate, nullptr);
        Faction()->GetGroup().Found(0, 4);
        for (uint32_t member : Members())
        {
            const uint16_t id = HandleInstanceId(member);
            // The ages are compared later as exact floats. That is intended: the same seed has to
            // repeat the same draws, not merely similar ones.
            tribes[run].emplace_back(Alive()->GetSex().GetSex(id), Alive()->GetAge().GetAgeOf(id));
        }
        // The ids are copied before anybody is destroyed, because destroying changes which ids are
        // in use. The second run then founds on an empty land, and the loss counted when the last
        // person goes is wiped below.
        const std::vector<uint16_t> ids = Alive()->GetUsedIds();
        for (uint16_t id : ids)
            Alive()->DestroyInstance(id, nullptr, nullptr);
        g_Lost = 0;
    }
    // Two empty tribes would compare equal as well, so the size is made sure of first.
    ASSERT_EQ(tribes[0].size(), 4u);
    EXPECT_EQ(tribes[0], tribes[1]);
}

TEST_F(FactionTest, ALandOfChildrenStopsWaitingForAGrownFirstMember)
{
    Tribe();
    g_Lost = 0;
    // Every person made is a baby: adulthood begins past the life span.
    Alive()->GetAge().AgeStageProperty().Set(F32X3{1000.0f, 2000.0f, 3000.0f});
    // With no grown person to be had, the search for a first member must end by itself. It gives
    // up after 64 tries with one log line and keeps the last child. The discarded children are
    // destroyed, which is why 2 people remain on the land and not the whole row of tries.
    Faction()->GetGroup().Found(0, 2);
    EXPECT_EQ(TakeLog(u"no grown first member after 64 tries"), 1u);
    EXPECT_EQ(Members().size(), 2u) << "the last child is kept and the founding goes on";
    EXPECT_EQ(Alive()->GetInstanceCount(), 2u) << "the children spawned before were not left behind";
}

TEST_F(FactionTest, OnlyALivingPersonJoinsTheTribeThroughTheFactionLink)
{
    Tribe();
    g_Lost = 0;
    const uint16_t a = Joined();
    EXPECT_EQ(Members(), std::vector<uint32_t>{Alive()->GetInstanceHandle(a)});
    EXPECT_EQ(*Alive()->GetMembers().GetGroups(a), std::vector<uint32_t>{TribeHandle()});
    // The human members are a list apart from all members, which can also hold work groups, as the
    // test of the work groups shows.
    const std::vector<uint32_t>* humans = Faction()->GetGroup().GetHumanMembers(0);
    ASSERT_NE(humans, nullptr);
    EXPECT_EQ(humans->size(), 1u);
    // Joining again changes nothing; -1 leaves the tribe.
    Alive()->GetFactionLink().SetGroup(a, TribeHandle());
    EXPECT_EQ(Members().size(), 1u);
    const uint16_t b = Joined();
    // One leaves while another stays, so the tribe is never empty after the first joined, and no
    // loss may be counted by the end of the test.
    Alive()->GetFactionLink().SetGroup(b, kNoInstanceHandle);
    EXPECT_EQ(Members().size(), 1u);
    EXPECT_EQ(Alive()->GetFactionLink().GetStoredGroup(b), kNoInstanceHandle);

    // A body only names the faction it belonged to.
    const uint16_t body = SpawnOnLand(*Dead());
    ASSERT_NE(body, kNoInstanceId);
    Dead()->GetFactionLink().SetGroup(body, TribeHandle());
    EXPECT_EQ(Dead()->GetFactionLink().GetGroup(body), TribeHandle());
    EXPECT_EQ(Members().size(), 1u) << "the body is no member";
    EXPECT_EQ(g_Lost, 0);
}

TEST_F(FactionTest, TheLastLivingPersonLeavingLosesTheGame)
{
    Tribe();
    g_Lost = 0;
    const uint16_t a = Joined();
    const uint16_t b = Joined();
    Alive()->DestroyInstance(a, nullptr, nullptr);
    EXPECT_EQ(g_Lost, 0) << "another still lives";
    // The first person left by being destroyed, the second is only taken out of the group and goes
    // on living. The loss therefore depends on who is in the tribe and not on who is alive on the
    // land.
    Faction()->GetGroup().RemoveMember(0, Alive()->GetInstanceHandle(b));
    EXPECT_EQ(g_Lost, 1);
    // Choosing a leader among nobody loses too.
    EXPECT_EQ(Faction()->GetGroup().UpdateLeaderTrait(0), kNoInstanceHandle);
    // The count goes up again, so the event is raised anew each time and is not held back after
    // the first loss.
    EXPECT_EQ(g_Lost, 2);
}

TEST_F(FactionTest, TheFactionsWorkGroupsGoBeforeItsPeopleAndItsEndLosesNothing)
{
    Tribe();
    g_Lost = 0;
    m_Work = CreateNodeAtPath(CName(u"Entity:Work:Gather"), CName(u"Tarvion/Entity/Work/Gather/Entity"), m_Root);
    auto* work = m_Work.As<CEntityWorkGather>();
    ASSERT_NE(work, nullptr);
    work->SetState(kStateEnabled);
    work->CountLimitProperty().Set(4);
    work->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t group = work->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    // The work group is itself a member of the tribe, next to the person who works in it. That
    // makes the 2 members checked below.
    Faction()->GetGroup().AddMember(0, work->GetInstanceHandle(group));
    const uint16_t person = Joined();
    Alive()->GetWorkLink().SetGroup(person, work->GetInstanceHandle(group));
    ASSERT_EQ(Members().size(), 2u);

    // This takes the last living person out of the tribe, which would otherwise lose the game.
    // Ending the faction itself must not, so the count has to stay at 0.
    Faction()->DestroyInstance(0, nullptr, nullptr);
    EXPECT_FALSE(work->IsInstanceLive(group));
    EXPECT_TRUE(Alive()->IsInstanceLive(person)) << "the people stay; they only leave the tribe";
    EXPECT_TRUE(Alive()->GetMembers().GetGroups(person)->empty());
    EXPECT_EQ(g_Lost, 0);
}

TEST_F(FactionTest, LaborTimeIsSavedAsOneByteAndATruncatedRecordFailsTheLoad)
{
    Tribe();
    Faction()->LaborTimeProperty().SetBool(true);
    const std::vector<uint8_t> record = Save(*Faction());
    ASSERT_FALSE(record.empty());
    // The flag is the last byte of the whole record. Anything saved after it would break this
    // check and the cut below.
    EXPECT_EQ(record.back(), 1u);
    // Switched off before loading, so that a true value afterwards can only have come out of the
    // record.
    Faction()->LaborTimeProperty().SetBool(false);
    ASSERT_TRUE(Load(*Faction(), record));
    EXPECT_TRUE(Faction()->GetLaborTime());
    EXPECT_TRUE(Faction()->IsInstanceLive(0));

    // Exactly the flag's byte is missing and all before it is whole, so the load gets as far as
    // the last field and must still report failure.
    std::vector<uint8_t> cut(record.begin(), record.end() - 1);
    EXPECT_FALSE(Load(*Faction(), cut));
    EXPECT_EQ(TakeLog(u"the stream ends early"), 1u);
}

static_assert(kFactionNameVersion <= kSavedGameVersion, "the people's names are written from this version on");

TEST_F(FactionTest, ThePeoplesNameFollowsItsSeedIsSavedAndAnOlderGameNamesItOnLoad)
{
    const std::vector<std::u16string> names = {u"Elk Clan", u"Otter Clan", u"Heron Clan", u"Bear Clan", u"Wolf Clan"};
    CHandle list = CreateNodeAtPath(CName(u"String:Localization:Vector"),
                                    CName(u"Tarvion/Entity/Faction/Localization/Name"), m_Root);
    m_Defs.push_back(list);
    ASSERT_NE(list.As<CStringLocalizationVector>(), nullptr);
    // The names have to be in the list before Tribe() makes the instance, for the people are named
    // at that moment.
    list.As<CStringLocalizationVector>()->ListProperty().Set(names);

    Tribe();
    CComponentName& name = Faction()->GetNames();
    const std::u16string seeded = name.GetName(0);
    // The seed picks the name by its remainder: with five names, a seed of 12 would give 12 % 5 =
    // 2, the third name, "Heron Clan".
    EXPECT_EQ(seeded, names[Faction()->GetInstanceSeed(0) % names.size()]) << "a people made from nothing";

    // The player's renaming is what the saved game keeps.
    name.SetName(0, u"Sunfolk");
    Faction()->LaborTimeProperty().SetBool(true);
    const std::vector<uint8_t> record = Save(*Faction());
    ASSERT_TRUE(Load(*Faction(), record));
    EXPECT_EQ(name.GetName(0), u"Sunfolk");

    // A game saved before the people had a name: the record without the name's part, read as its
    // version, loads with the rest intact and the people named after its seed.
    name.SetOwner(nullptr);
    // While the name component has no owner, Save leaves its part out, which yields a record
    // shaped like an older one. The owner is given back right after, so that the load can name the
    // people.
    const std::vector<uint8_t> older = Save(*Faction());
    name.SetOwner(Faction());
    // Proves that the name's part is really missing; otherwise the load below would not test an
    // older record at all.
    ASSERT_LT(older.size(), record.size());
    Faction()->LaborTimeProperty().SetBool(false);
    // One version below the first with names, so the reader must not look for a name. If it did,
    // it would take other bytes for one, and LaborTime would not come back as true.
    ASSERT_TRUE(Load(*Faction(), older, kFactionNameVersion - 1));
    ASSERT_TRUE(Faction()->IsInstanceLive(0));
    EXPECT_TRUE(Faction()->GetLaborTime());
    // The people were called "Sunfolk" until this load, so the seeded name shows that they were
    // named anew and did not just keep the old name.
    EXPECT_EQ(name.GetName(0), seeded);
}

TEST_F(FactionTest, ChoosingALeaderBringsThePoliciesIntoTheirRange)
{
    Tribe();
    // Somebody must be there to be chosen: with nobody in the tribe UpdateLeaderTrait answers no
    // handle and loses the game.
    Joined();
    SetTraitValue(Faction(), 0, m_Policies[0], 1.3f, kNoInstanceHandle);
    SetTraitValue(Faction(), 0, m_Policies[1], 0.5f, kNoInstanceHandle);
    EXPECT_NE(Faction()->GetGroup().UpdateLeaderTrait(0), kNoInstanceHandle);
    EXPECT_FLOAT_EQ(GetTraitValue(Faction(), 0, m_Policies[0]), 1.0f) << "above the range: its bound";
    EXPECT_FLOAT_EQ(GetTraitValue(Faction(), 0, m_Policies[1]), 0.5f) << "inside it: kept";
}

TEST_F(FactionTest, PanelsShowTheFactionsChildrenAndMarkThePlayersPeople)
{
    Tribe();
    g_Lost = 0;
    CNode* panel = Sheet(u"Faction", {{u"Group", u"User"}, {u"Group", u"Group"}, {u"Group", u"Migrate"}});
    CNode* group = panel->FindChild(CName(u"Group")).As<CNode>();
    ASSERT_NE(group, nullptr);
    // This "Faction" group lies one level deeper, inside "Group". The fill has to reach it there
    // as well as the direct children.
    CNode* inner = CreateNode(CName(u"Group"), CName(u"Faction"), CHandle(group->GetHandle())).As<CNode>();
    ASSERT_NE(inner, nullptr);
    auto state = [&](CNode* node, const char16_t* name) {
        return node->FindChild(CName(name)).As<CNode>()->GetStateIndex();
    };
    // Everything starts disabled, so an enabled child below was switched on by the fill message.
    for (const char16_t* name : {u"User", u"Group", u"Migrate"})
        panel->FindChild(CName(name)).As<CNode>()->SetState(kStateDisabled);
    inner->SetState(kStateDisabled);
    Faction()->OnInstanceMessage(0, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(state(panel, u"User"), kStateEnabled);
    EXPECT_EQ(state(panel, u"Group"), kStateEnabled);
    EXPECT_EQ(state(panel, u"Migrate"), kStateEnabled);
    EXPECT_EQ(inner->GetStateIndex(), kStateEnabled);

    // A person's panel marks one of the player's people, not a stranger.
    CNode* card = Sheet(u"Person", {{u"Group", u"User"}});
    const uint16_t ours = Joined();
    const uint16_t stranger = SpawnPerson();
    card->FindChild(CName(u"User")).As<CNode>()->SetState(kStateDisabled);
    // The stranger goes first, on a card whose mark is off, and the same card is then filled for
    // one of the people. In that order the mark can only have come from the second fill.
    Alive()->OnInstanceMessage(stranger, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(card));
    EXPECT_EQ(state(card, u"User"), kStateDisabled);
    Alive()->OnInstanceMessage(ours, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(card));
    EXPECT_EQ(state(card, u"User"), kStateEnabled);
}
