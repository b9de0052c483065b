// Groups with real people: both sides of a membership, leaving the sub-groups with the group,
// the people's list, the leader and its trait, the end of a group instance, the lookups along
// the first memberships, the three links, the roles that go with any group, and the saved record
// with its damaged forms.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "engine/files/Stream.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/world/World.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/World.h"

namespace
{
/// Writes the joining and leaving messages an entity's instances hear into a shared log.
class CMembershipMessages final : public CComponent
{
public:
    // Keeps the log by reference, so one log can serve several listeners and record the order of
    // messages across different entities. The log has to outlive each listener that writes to it.
    explicit CMembershipMessages(std::vector<std::vector<uint32_t>>& log) : CComponent(u"Heard", 90), m_Log(log) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord) override
    {
        // Takes the joining and leaving codes as one unbroken range, so the order of these
        // constants matters: a code placed between the two ends would be logged too. An entry
        // reads code, row that heard it, argument. For a joining person that is the person's row
        // and the group's handle; for the group it is the group's row and the member's handle.
        if (code >= kInstanceMessageMemberAdded && code <= kInstanceMessageLeftGroup)
            m_Log.push_back({code, id, argument});
        return true;
    }

private:
    std::vector<std::vector<uint32_t>>& m_Log;
};

// The tests share one people, row 0 of m_People, which is already live when the entity has been
// made. Work groups do not exist until a test makes them, so each test builds its own chain of
// groups.
class GroupTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Work:Build", u"", &CreateNewNode<CEntityWorkBuild>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Role", u"", &CreateNewNode<CEntityRole>, true);
        // Traits are found from the global entity.
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        m_Defs.push_back(CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root));
        // Each name gets a folder and an entity node beneath it, for example
        // Tarvion/Entity/Trait/List/Leader and then Tarvion/Entity/Trait/List/Leader/Entity. The
        // role Chief goes in the same list as the traits, which is why Trait() finds it as well.
        for (const auto& [type, name] : {std::pair{u"Entity:Trait", u"Leader"}, std::pair{u"Entity:Trait", u"Brave"},
                                         std::pair{u"Entity:Role", u"Chief"}})
        {
            const std::u16string folder = std::u16string(u"Tarvion/Entity/Trait/List/") + name;
            m_Defs.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
            CHandle node = CreateNodeAtPath(CName(type), CName((folder + u"/Entity").c_str()), m_Root);
            m_Defs.push_back(node);
            node.As<CNode>()->SetState(kStateEnabled);
        }
        // The last argument is the count limit. The test of damaged saved lists relies on it being
        // 2, because it claims three rows to go beyond it.
        m_People = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 2);
        m_Builders = Make<CEntityWorkBuild>(u"Entity:Work:Build", u"Tarvion/Entity/Work/Build/Entity", 8);
        // The tests pass row 0 without creating it, so the set-up stops here if the faction entity
        // did not bring that instance with it.
        ASSERT_TRUE(m_People && m_Builders && m_People->IsInstanceLive(0));
    }
    CEntityTrait* Trait(const char16_t* name) { return FindTrait(CName(name), CName(u"Trait")); }
    uint32_t Faction() { return m_People->GetInstanceHandle(0); }
    // Makes a work group with no maker, so it starts without an owner and belongs to nothing. It
    // returns the handle, which is what member lists and links hold; Row() turns it back into the
    // row that the group's own methods take.
    uint32_t Crew() { return m_Builders->GetInstanceHandle(m_Builders->CreateInstance(kNoInstanceHandle, 0)); }
    CComponentGroup& Builders() { return m_Builders->GetGroupWork(); }
    static uint16_t Row(uint32_t handle) { return HandleInstanceId(handle); }
    CComponentGroupWithLeader& Tribe() { return m_People->GetGroup(); }
    uint32_t Person(uint16_t id) { return Alive()->GetInstanceHandle(id); }
    // Copies the list, so a result stays as it was when the group changes afterwards. A row
    // without a list gives an empty one, so an empty result does not tell the two apart.
    std::vector<uint32_t> Members(CComponentGroup& group, uint16_t row)
    {
        const std::vector<uint32_t>* members = group.GetMembers(row);
        return members != nullptr ? *members : std::vector<uint32_t>();
    }
    // The other side of Members(): the groups a person counts itself in. Checking both after a
    // change shows whether the two lists still agree.
    std::vector<uint32_t> GroupsOf(uint16_t person)
    {
        const std::vector<uint32_t>* groups = Alive()->GetMembers().GetGroups(person);
        return groups != nullptr ? *groups : std::vector<uint32_t>();
    }

    CEntityFaction* m_People = nullptr;
    CEntityWorkBuild* m_Builders = nullptr;
};
} // namespace

TEST_F(GroupTest, AMemberLeavesTheSubGroupsWithTheGroupAndBothSidesStayInStep)
{
    // Naming the people as the maker is what puts the crew among their members. No AddMember call
    // is made for it, yet the list checked below holds crewHandle.
    const uint16_t crew = m_Builders->CreateInstance(m_People->GetInstanceHandle(0), 0);
    const uint32_t crewHandle = m_Builders->GetInstanceHandle(crew);
    const uint16_t a = SpawnOnLand(*Alive());
    const uint16_t b = SpawnOnLand(*Alive());
    ASSERT_NE(b, kNoInstanceId);
    // The people join in the wrong order and a joins twice, so the expected list shows both that
    // members are kept sorted by handle and that a repeated joining leaves a single entry.
    Tribe().AddMember(0, Person(b));
    Tribe().AddMember(0, Person(a));
    Tribe().AddMember(0, Person(a));
    m_Builders->GetGroupWork().AddMember(crew, Person(a));
    EXPECT_EQ(Members(Tribe(), 0), (std::vector<uint32_t>{Person(a), Person(b), crewHandle})) << "ascending";
    // The human list is kept beside the full one and leaves out the crew, which is a member but no
    // person.
    EXPECT_EQ(*Tribe().GetHumanMembers(0), (std::vector<uint32_t>{Person(a), Person(b)}));
    EXPECT_EQ(GroupsOf(a), (std::vector<uint32_t>{m_People->GetInstanceHandle(0), crewHandle}));

    // Leaving the people takes a out of the builders too, before the people's own list.
    Tribe().RemoveMember(0, Person(a));
    EXPECT_EQ(Members(m_Builders->GetGroupWork(), crew), std::vector<uint32_t>{});
    EXPECT_EQ(*Tribe().GetHumanMembers(0), std::vector<uint32_t>{Person(b)});
    EXPECT_TRUE(GroupsOf(a).empty());
    Tribe().RemoveMember(0, Person(a));
    // The two that remain are b and the crew.
    EXPECT_EQ(Members(Tribe(), 0).size(), 2u) << "removing an absent member changes nothing";

    // A person who dies leaves; a group that ends lets every member go.
    Alive()->DestroyInstance(b, nullptr, nullptr);
    EXPECT_EQ(Members(Tribe(), 0), std::vector<uint32_t>{crewHandle});
    const uint16_t c = SpawnOnLand(*Alive());
    m_Builders->GetGroupWork().AddMember(crew, Person(c));
    // The ending group is cleared from both directions: c loses its membership, and the people
    // lose the crew as a member.
    m_Builders->DestroyInstance(crew, nullptr, nullptr);
    EXPECT_TRUE(GroupsOf(c).empty());
    EXPECT_TRUE(Members(Tribe(), 0).empty());
}

TEST_F(GroupTest, TheLeaderIsAPersonOfTheGroupAndItsDeathClearsIt)
{
    EXPECT_EQ(Tribe().UpdateLeaderTrait(0), kNoInstanceHandle) << "nobody to lead";
    const uint16_t a = SpawnOnLand(*Alive());
    const uint16_t b = SpawnOnLand(*Alive());
    Tribe().AddMember(0, Person(a));
    Tribe().AddMember(0, Person(b));
    const uint32_t leader = Tribe().UpdateLeaderTrait(0);
    // Nothing here fixes the age, charisma or fitness of the two, so either may win. The rest of
    // the test goes by whichever was chosen.
    ASSERT_TRUE(leader == Person(a) || leader == Person(b));
    EXPECT_EQ(Tribe().GetLeader(0), leader);
    Alive()->DestroyInstance(HandleInstanceId(leader), nullptr, nullptr);
    // The death alone clears the leader. The survivor does not move up by itself; a new leader
    // needs another UpdateLeaderTrait call.
    EXPECT_EQ(Tribe().GetLeader(0), kNoInstanceHandle);
}

TEST_F(GroupTest, TheRecordComesBackWholeAndADamagedOneLeavesTheGroupsEmpty)
{
    const uint16_t a = SpawnOnLand(*Alive());
    const uint16_t b = SpawnOnLand(*Alive());
    Tribe().AddMember(0, Person(a));
    Tribe().AddMember(0, Person(b));
    const uint32_t leader = Tribe().UpdateLeaderTrait(0);
    const std::vector<uint8_t> record = Save(*m_People);
    ASSERT_TRUE(Load(*m_People, record));
    EXPECT_EQ(Members(Tribe(), 0), (std::vector<uint32_t>{Person(a), Person(b)}));
    EXPECT_EQ(*Tribe().GetHumanMembers(0), (std::vector<uint32_t>{Person(a), Person(b)}));
    EXPECT_EQ(Tribe().GetLeader(0), leader);
    // Saving again after the load has to give the same bytes, which catches a loss or a change of
    // order that the checks on single lists would not show.
    EXPECT_EQ(Save(*m_People), record);

    // Each shortened record has to be refused, wherever it breaks off. Steps of five also shift
    // the break within a four-byte word: cuts of 1, 6, 11 and 16 bytes leave remainders of 1, 2, 3
    // and 0.
    for (size_t cut = 1; cut < record.size(); cut += 5)
    {
        const std::vector<uint8_t> part(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(Load(*m_People, part)) << cut;
        m_Log.Clear();
    }
}

TEST_F(GroupTest, LookupsFollowTheFirstMembershipsAndTheLinksFindTheirKindAlongThem)
{
    const uint32_t crew = Crew();
    // The person joins only the crew, and the crew belongs to the people, so the faction link has
    // to climb two steps while the work link finds its group on the first.
    Tribe().AddMember(0, crew);
    const uint16_t a = SpawnPerson();
    Builders().AddMember(Row(crew), Person(a));
    // Stored nothing: the links stand on the memberships.
    EXPECT_EQ(Alive()->GetFactionLink().GetGroup(a), Faction()) << "the faction the crew belongs to";
    EXPECT_EQ(Alive()->GetWorkLink().GetGroup(a), crew);
    EXPECT_EQ(m_Builders->GetOwnerLink().GetGroup(Row(crew)), kNoInstanceHandle) << "an owner is only ever set";

    // With two memberships the smaller handle is the first, whatever the order of joining.
    const uint16_t b = SpawnPerson();
    Builders().AddMember(Row(crew), Person(b));
    Tribe().AddMember(0, Person(b));
    EXPECT_EQ(Alive()->GetMembers().FindGroupOfKind(b, kAnyGroupKind), std::min(crew, Faction()));
    // The search goes up through groups and gives no handle when none on the way is of the wanted
    // kind. That b is itself human does not count.
    EXPECT_EQ(Alive()->GetMembers().FindGroupOfKind(b, kEntityKindHuman), kNoInstanceHandle);
}

TEST_F(GroupTest, TheWorkLinkMovesAPersonBetweenChainsOfWorkGroups)
{
    const uint32_t top = Crew();
    const uint32_t left = Crew();
    const uint32_t right = Crew();
    // Both lower groups hang under the same top, so a move from one to the other has a shared part
    // of the chain that must be left alone. The handles rise in the order of creation, which the
    // expected lists rely on.
    Builders().AddMember(Row(top), left);
    Builders().AddMember(Row(top), right);
    const uint16_t a = SpawnPerson();
    CComponentWork& work = Alive()->GetWorkLink();
    auto groupsOf = [&] { return GroupsOf(a); };

    // Setting the link climbs the chain and joins each work group on it. AddMember does not do
    // this: it joins the one group it is called on.
    work.SetGroup(a, left);
    EXPECT_EQ(groupsOf(), (std::vector<uint32_t>{top, left})) << "the group and every work group above it";
    work.SetGroup(a, right);
    EXPECT_EQ(groupsOf(), (std::vector<uint32_t>{top, right})) << "leaves the old one only, stays above";
    EXPECT_EQ(work.GetStoredGroup(a), right);

    // Anything that is not a work group stands for the nearest work group on its chain; with
    // none there nothing changes.
    work.SetGroup(a, Faction());
    EXPECT_EQ(work.GetStoredGroup(a), right);
    const uint16_t b = SpawnPerson();
    Builders().AddMember(Row(left), Person(b));
    // A person is passed in place of a group. The nearest work group above b is left, so a moves
    // there from right and keeps its place in top.
    work.SetGroup(a, Person(b));
    EXPECT_EQ(work.GetStoredGroup(a), left);
    EXPECT_EQ(groupsOf(), (std::vector<uint32_t>{top, left}));

    // Setting no group leaves the whole chain, top included. Otherwise GetGroup would still find a
    // work group through the remaining membership.
    work.SetGroup(a, kNoInstanceHandle);
    EXPECT_TRUE(groupsOf().empty());
    EXPECT_EQ(work.GetGroup(a), kNoInstanceHandle);
}

TEST_F(GroupTest, RemovingAMemberWalksSubGroupsOfTheSameEntityAndEndsOnGroupsThatHoldEachOther)
{
    const uint32_t top = Crew();
    const uint32_t sub = Crew();
    Builders().AddMember(Row(top), sub);
    const uint16_t a = SpawnPerson();
    Builders().AddMember(Row(sub), Person(a));
    Builders().AddMember(Row(top), Person(a));
    // The call names only top, but sub is a member of top, so a is taken out of sub first. Both
    // are rows of one component, so the removal works on a second row while still busy with the
    // first.
    Builders().RemoveMember(Row(top), Person(a));
    EXPECT_TRUE(GroupsOf(a).empty());
    EXPECT_TRUE(Members(Builders(), Row(sub)).empty());

    // A damaged save can make two groups hold each other: the removal still ends.
    Builders().AddMember(Row(sub), top);
    Builders().AddMember(Row(sub), Person(a));
    Builders().AddMember(Row(top), Person(a));
    Builders().RemoveMember(Row(sub), Person(a));
    EXPECT_TRUE(GroupsOf(a).empty());
    // Only the person is taken out. The two groups go on holding each other, so top still lists
    // sub.
    EXPECT_EQ(Members(Builders(), Row(top)), std::vector<uint32_t>{sub});
}

TEST_F(GroupTest, LeavingAnyGroupDropsEveryRoleAndOnlyRoles)
{
    const uint32_t crew = Crew();
    const uint16_t a = SpawnPerson();
    Tribe().AddMember(0, Person(a));
    Builders().AddMember(Row(crew), Person(a));
    CEntityTrait* chief = Trait(u"Chief");
    CEntityTrait* brave = Trait(u"Brave");
    ASSERT_TRUE(chief != nullptr && brave != nullptr);
    // The role is keyed by the people, not by the crew that a is about to leave. Its loss
    // therefore shows that the key is not consulted when roles are dropped.
    SetTraitValue(Alive(), a, chief, 1.0f, Faction());
    SetTraitValue(Alive(), a, brave, 0.5f, kNoInstanceHandle);
    Builders().RemoveMember(Row(crew), Person(a));
    EXPECT_FALSE(HasTrait(Alive(), a, chief)) << "the people's role goes with the crew";
    EXPECT_TRUE(HasTrait(Alive(), a, brave));
    EXPECT_EQ(GroupsOf(a), std::vector<uint32_t>{Faction()});
}

TEST_F(GroupTest, TheLeaderHoldsTheLeaderTraitKeyedByTheGroupAndPassesItOn)
{
    CEntityTrait* leaderTrait = Trait(u"Leader");
    ASSERT_NE(leaderTrait, nullptr);
    const uint16_t a = SpawnPerson();
    const uint16_t b = SpawnPerson();
    Tribe().AddMember(0, Person(a));
    Tribe().AddMember(0, Person(b));
    // The older leads at equal charisma and fitness.
    Alive()->GetAge().SetAgeLevel(a, 0.3f);
    Alive()->GetAge().SetAgeLevel(b, 0.2f);
    const uint32_t first = Tribe().UpdateLeaderTrait(0);
    ASSERT_EQ(first, Person(a));
    EXPECT_EQ(GetTraitKey(Alive(), Row(first), leaderTrait), Faction());
    // Kept from one choice to the next, the entry is made again, not added to.
    EXPECT_EQ(Tribe().UpdateLeaderTrait(0), first);
    // A second choice of the same leader has to leave the value at 1.0; adding to the entry would
    // have given 2.0.
    EXPECT_FLOAT_EQ(GetTraitValue(Alive(), Row(first), leaderTrait), 1.0f);

    // Without fitness the first scores 0: the other leads and the first loses the trait.
    Alive()->GetFitness().AddLevel(Row(first), -1.0f);
    const uint32_t second = Tribe().UpdateLeaderTrait(0);
    EXPECT_EQ(second, Person(b));
    EXPECT_FALSE(HasTrait(Alive(), Row(first), leaderTrait));
    EXPECT_TRUE(HasTrait(Alive(), Row(second), leaderTrait));
    Alive()->GetFitness().AddLevel(Row(second), -1.0f);
    EXPECT_EQ(Tribe().UpdateLeaderTrait(0), kNoInstanceHandle) << "every score 0: nobody leads";
    EXPECT_FALSE(HasTrait(Alive(), Row(second), leaderTrait));
}

TEST_F(GroupTest, OneStandingNowhereLeadsOnlyFromInsideThePlayersPeople)
{
    // Inside a crew (which stands nowhere itself) a person stands nowhere and is passed over;
    // inside the player's people it may lead.
    CComponentLocation* location = CComponentLocation::Of(Alive());
    // The person is put inside the crew instead of on the map, so it has no position of its own.
    // It still has to be added to the people below to stand for leader at all.
    const uint16_t c = location->Spawn(Crew(), kNoInstanceHandle);
    ASSERT_NE(c, kNoInstanceId);
    ASSERT_FALSE(location->GetPosition(c).IsPlaced());
    Tribe().AddMember(0, Person(c));
    // The person is the only human member, so no leader here means it was passed over, not beaten
    // by another.
    EXPECT_EQ(Tribe().UpdateLeaderTrait(0), kNoInstanceHandle);
    const uint16_t d = location->Spawn(Faction(), kNoInstanceHandle);
    ASSERT_NE(d, kNoInstanceId);
    Tribe().AddMember(0, Person(d));
    EXPECT_EQ(Tribe().UpdateLeaderTrait(0), Person(d));
}

TEST_F(GroupTest, TheOwnerLinkJoinsItsGroupFollowsItsDeathUpwardAndPassesToWhatItsInstanceMakes)
{
    const uint32_t crew = Crew();
    const uint32_t boss = Crew();
    CComponentGroupLink& owner = m_Builders->GetOwnerLink();
    owner.SetGroup(Row(crew), Faction());
    EXPECT_EQ(Members(Tribe(), 0), std::vector<uint32_t>{crew}) << "owned is a member";
    // A new owner replaces the old membership: the crew leaves the people before it is checked as
    // a member of boss.
    owner.SetGroup(Row(crew), boss);
    EXPECT_TRUE(Members(Tribe(), 0).empty());
    EXPECT_EQ(Members(Builders(), Row(boss)), std::vector<uint32_t>{crew});

    // Made by the crew: the new group takes over the crew's owner, not its work group.
    const uint16_t made = m_Builders->CreateInstance(crew, 0);
    ASSERT_NE(made, kNoInstanceId);
    EXPECT_EQ(owner.GetStoredGroup(made), boss);

    // The owner's end moves the link to the group above it.
    Tribe().AddMember(0, boss);
    m_Builders->DestroyInstance(Row(boss), nullptr, nullptr);
    EXPECT_EQ(owner.GetStoredGroup(Row(crew)), Faction());
    EXPECT_EQ(owner.GetGroup(made), Faction());
}

TEST_F(GroupTest, APlacementNamingAGroupJoinsIt)
{
    const uint32_t crew = Crew();
    CComponentLocation* location = CComponentLocation::Of(Alive());
    const uint16_t a = location->SpawnAt(float(kFirstCell) + 0.5f, float(kFirstCell) + 0.5f, 0.0f, FLT_MAX,
                                         kNoInstanceHandle, crew);
    ASSERT_NE(a, kNoInstanceId);
    EXPECT_EQ(GroupsOf(a), std::vector<uint32_t>{crew});
    EXPECT_EQ(Members(Builders(), Row(crew)), std::vector<uint32_t>{Person(a)});
}

TEST_F(GroupTest, AMembershipThatCannotBeLeftIsDroppedWhenItsMemberDiesLoggedOnce)
{
    // Memberships come only from groups; a damaged save can name an instance without a group
    // component, whose removal cannot take the entry off.
    const uint16_t a = SpawnPerson();
    const uint16_t body = SpawnOnLand(*Dead());
    ASSERT_NE(body, kNoInstanceId);
    // The entry is written on the person's side alone, past the group that would normally make it.
    // Two such entries are made, so that the single log line expected below shows one report per
    // death and not one per entry.
    ASSERT_TRUE(Alive()->GetMembers().AddGroup(a, Dead()->GetInstanceHandle(body)));
    const uint16_t other = SpawnOnLand(*Dead());
    ASSERT_TRUE(Alive()->GetMembers().AddGroup(a, Dead()->GetInstanceHandle(other)));
    Alive()->DestroyInstance(a, nullptr, nullptr);
    EXPECT_EQ(m_Log.Take(u"as it dies; dropped"), 1u);
    EXPECT_TRUE(GroupsOf(a).empty());
}

TEST_F(GroupTest, SavedListsBeyondTheCountLimitOrTheBytesLeftFailTheReadAndLeaveTheGroupsEmpty)
{
    const uint16_t a = SpawnPerson();
    Tribe().AddMember(0, Person(a));
    // The human lists lead the record: rows above the faction's count limit of 2, then a row
    // claiming more handles than the bytes left.
    for (const std::vector<uint32_t>& words : {std::vector<uint32_t>{3, 0, 0, 0}, std::vector<uint32_t>{2, 0x10000000u, 7}})
    {
        CVectorWriter writer;
        for (const uint32_t word : words)
            WriteStreamU32(writer, word);
        // The reader works on the writer's own bytes, so the writer has to stay alive and
        // unchanged until the read is over.
        CMemoryReader reader(writer.data.data(), writer.data.size());
        CStreamFormReadScope scope;
        SetSavedGameReadVersion(kSavedGameVersion);
        // The failure mark is shared state that outlasts a read. It is cleared before each case so
        // that the check after the event sees this read alone, and again at the end so that
        // nothing is passed on.
        ClearSavedGameReadFailure();
        Tribe().OnEvent(kGameMessageRead, &reader);
        EXPECT_TRUE(HasSavedGameReadFailed()) << words[0];
        SetSavedGameReadVersion(0);
        EXPECT_EQ(m_Log.Take(u"saved human members are damaged"), 1u) << words[0];
        m_Log.Clear();
        // The person who joined before the loop must be gone after the first case: a failed read
        // also throws out the members that were there before it.
        EXPECT_TRUE(Members(Tribe(), 0).empty());
        EXPECT_TRUE(Tribe().GetHumanMembers(0)->empty());
        ClearSavedGameReadFailure();
    }
}

TEST_F(GroupTest, JoiningAndLeavingAreToldInOrderAndAMembershipOnlyOnce)
{
    std::vector<std::vector<uint32_t>> log;
    CMembershipMessages people(log), builders(log);
    people.SetOwner(Alive());
    builders.SetOwner(m_Builders);
    const uint32_t top = Crew();
    const uint32_t sub = Crew();
    Builders().AddMember(Row(top), sub);
    const uint16_t a = SpawnPerson();
    // Spawning and the joining of sub to top may have been logged already; the expected list
    // starts from the person's first joining.
    log.clear();
    Builders().AddMember(Row(sub), Person(a));
    Builders().AddMember(Row(top), Person(a));
    Builders().AddMember(Row(top), Person(a));
    // The member's side first; the second adding is told to the group only.
    EXPECT_EQ(log, (std::vector<std::vector<uint32_t>>{{kInstanceMessageJoinedGroup, a, sub},
                                                       {kInstanceMessageMemberAdded, Row(sub), Person(a)},
                                                       {kInstanceMessageJoinedGroup, a, top},
                                                       {kInstanceMessageMemberAdded, Row(top), Person(a)},
                                                       {kInstanceMessageMemberAdded, Row(top), Person(a)}}));
    log.clear();
    // Out of the sub-group first; the group's own 33 comes last.
    Builders().RemoveMember(Row(top), Person(a));
    EXPECT_EQ(log, (std::vector<std::vector<uint32_t>>{{kInstanceMessageLeftGroup, a, sub},
                                                       {kInstanceMessageMemberRemoved, Row(sub), Person(a)},
                                                       {kInstanceMessageLeftGroup, a, top},
                                                       {kInstanceMessageMemberRemoved, Row(top), Person(a)}}));
    // The listeners are local, so they are taken off the entities before they go out of scope.
    // Otherwise the entities, which outlive this function, would still refer to them.
    builders.SetOwner(nullptr);
    people.SetOwner(nullptr);
}
