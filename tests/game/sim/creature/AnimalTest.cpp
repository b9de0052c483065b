// The animal entities: their compositions, the herd link each living animal keeps (cleared by
// the leader's death, saved with the game, checked when loaded) and the skeleton's panel flag.
#include "game/sim/creature/Animal.h"

#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cfloat>

namespace
{
// Fixture for the animal tests: SetUp registers the four animal node types, Species makes a ready
// species entity of one of them, and At places instances on it. A test has to call Species before
// At, since an instance lives inside its species entity.
class AnimalTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CEntityAnimalWild>, true);
        RegisterNodeType(u"Entity:Animal:Livestock", u"", &CreateNewNode<CEntityAnimalLivestock>, true);
        RegisterNodeType(u"Entity:Animal:Dead", u"", &CreateNewNode<CEntityAnimalDead>, true);
        RegisterNodeType(u"Entity:Animal:Skeleton", u"", &CreateNewNode<CEntityAnimalSkeleton>, true);
    }
    void TearDown() override
    {
        // The handles are dropped while the base fixture still stands, so its TearDown comes last.
        m_Animals.clear();
        CreatureTest::TearDown();
    }

    /// A species node of the type, enabled and sized for a new game.
    template <class TEntity>
    TEntity* Species(const char16_t* type, const char16_t* name)
    {
        // The name is the last path segment, so Deer and DeerDead become two sibling nodes under
        // the same root.
        const std::u16string path = std::u16string(u"Tarvion/Entity/Animal/") + name;
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Animals.push_back(node);
        auto* entity = node.As<TEntity>();
        // An ASSERT macro returns void and cannot be used in a function that returns a pointer, so
        // the failure is recorded here and the null is returned by hand.
        EXPECT_NE(entity, nullptr);
        if (entity == nullptr)
            return nullptr;
        entity->SetState(kStateEnabled);
        // Sent after the entity is enabled and before a test places its first instance.
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    /// An instance standing at the cell's centre.
    static uint16_t At(CEntity& entity, uint32_t col, uint32_t row)
    {
        CComponentLocation* location = CComponentLocation::Of(&entity);
        // Without a location component there is nothing to spawn through; the caller sees
        // kNoInstanceId and can assert on it.
        if (location == nullptr)
            return kNoInstanceId;
        // Half a cell is added to each index: cell (8, 8) gives the point (8.5, 8.5).
        return location->SpawnAt(float(col) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX, kNoInstanceHandle,
                                 kNoInstanceHandle);
    }

    std::vector<CHandle> m_Animals;
};

// One expected component: the kind number it is looked up by and the type name it must then
// report.
struct CPart
{
    uint32_t kind;
    const char16_t* typeName;
};

// Checks that the listed parts are present, not that they are the whole set, so a part that must
// be missing needs its own check. A missing part ends this helper at the ASSERT, but the calling
// test goes on.
void ExpectParts(CEntity& entity, std::initializer_list<CPart> parts)
{
    for (const CPart& part : parts)
    {
        CComponent* component = entity.GetComponentOfKind(part.kind);
        ASSERT_NE(component, nullptr) << part.kind;
        // Building a std::u16string compares the characters; two plain char16_t pointers would
        // compare addresses.
        EXPECT_EQ(std::u16string(component->GetTypeName()), part.typeName) << part.kind;
    }
}
} // namespace

TEST_F(AnimalTest, EachKindHoldsItsComponentsAndCapacity)
{
    auto* wild = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
    auto* livestock = Species<CEntityAnimalLivestock>(u"Entity:Animal:Livestock", u"Goat");
    auto* dead = Species<CEntityAnimalDead>(u"Entity:Animal:Dead", u"DeerDead");
    auto* skeleton = Species<CEntityAnimalSkeleton>(u"Entity:Animal:Skeleton", u"DeerSkeleton");
    // All four are dereferenced below, so a species that failed to come up has to stop the test
    // here.
    ASSERT_TRUE(wild && livestock && dead && skeleton);
    // The fifteen kinds that wild and livestock animals share. Kind 22 is the animal's own
    // location type here, while the dead animal and the skeleton hold the plain "Location" under
    // the same number.
    const std::initializer_list<CPart> living = {
        {13, u"Trait"},       {22, u"Component:Location:Animal"}, {7, u"3D:Tx"},       {80, u"Component:Distribution"},
        {48, u"Component:Portrait"}, {3, u"Component:Property:Group"}, {24, u"Age"}, {31, u"Height"},
        {35, u"Component:Sex"}, {55, u"Component:Actor"}, {15, u"Goal:Set"}, {9, u"Component:Animation"},
        {10, u"Component:Effect"}, {76, u"Vacant"}, {32, u"Nutrition"}};
    // A braced list needs a single element type, hence the casts to the common base.
    for (CEntity* entity : {static_cast<CEntity*>(wild), static_cast<CEntity*>(livestock)})
    {
        EXPECT_EQ(entity->GetKind(), kEntityKindAnimal);
        EXPECT_EQ(entity->GetCountLimit(), kAnimalCountLimit);
        ExpectParts(*entity, living);
    }
    // Eight more kinds that livestock holds on top of the shared list.
    ExpectParts(*livestock, {{14, u"Component:Member"}, {46, u"Faction"}, {45, u"Owner"}, {5, u"Disband"},
                             {75, u"Slaughter"}, {16, u"TaskSet"}, {26, u"Fitness"}, {1, u"Component:Requirement"}});
    // 75 is the "Slaughter" kind just found on livestock; a wild animal must not have it.
    EXPECT_EQ(wild->GetComponentOfKind(75), nullptr);
    EXPECT_EQ(dead->GetKind(), kEntityKindAnimal);
    EXPECT_EQ(dead->GetCountLimit(), kAnimalDeadCountLimit);
    ExpectParts(*dead, {{13, u"Trait"}, {22, u"Location"}, {7, u"3D:Tx"}, {9, u"Component:Animation"},
                        {35, u"Component:Sex"}, {19, u"Constitution"}, {65, u"Strip"}, {76, u"Vacant"},
                        {36, u"Component:Dead"}});
    EXPECT_EQ(skeleton->GetKind(), kEntityKindAnimal);
    EXPECT_EQ(skeleton->GetCountLimit(), kAnimalSkeletonCountLimit);
    ExpectParts(*skeleton, {{22, u"Location"}, {49, u"Storage"}, {57, u"Gather"}, {36, u"Component:Dead"}});
    // 19 is the "Constitution" kind that the dead animal above holds.
    EXPECT_EQ(skeleton->GetComponentOfKind(19), nullptr);
}

TEST_F(AnimalTest, ALeadersDeathClearsItsFollowersHerdLink)
{
    auto* deer = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
    ASSERT_NE(deer, nullptr);
    const uint16_t leader = At(*deer, 8, 8);
    const uint16_t follower = At(*deer, 12, 8);
    const uint16_t other = At(*deer, 16, 8);
    ASSERT_NE(follower, kNoInstanceId);
    ASSERT_NE(other, kNoInstanceId);
    // The links form a chain: other follows follower, which follows leader. Follower is thus both
    // a link's owner and a link's target, so the test can tell the two cases apart.
    deer->SetHerdLink(follower, deer->GetInstanceHandle(leader));
    deer->SetHerdLink(other, deer->GetInstanceHandle(follower));
    // Shows that the link was really set, so that finding it empty after the death means
    // something.
    EXPECT_EQ(deer->GetHerdLink(follower), deer->GetInstanceHandle(leader));
    deer->DestroyInstance(leader, nullptr, nullptr);
    EXPECT_EQ(deer->GetHerdLink(follower), kNoInstanceHandle);
    // This link names follower, which is still alive, so leader's death must leave it alone.
    EXPECT_EQ(deer->GetHerdLink(other), deer->GetInstanceHandle(follower));
    // A follower's own death takes its link off its leader.
    deer->DestroyInstance(other, nullptr, nullptr);
    // The link lists are indexed by the id that is followed, so this is the list of those who
    // follow follower. Its one entry was other.
    EXPECT_TRUE(deer->GetLinkLists()[follower].empty());
}

TEST_F(AnimalTest, HerdLinksSurviveASaveAndBrokenOnesAreClearedOnLoad)
{
    auto* deer = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
    ASSERT_NE(deer, nullptr);
    const uint16_t leader = At(*deer, 8, 8);
    const uint16_t follower = At(*deer, 12, 8);
    const uint16_t stray = At(*deer, 16, 8);
    // Stray gets no link on purpose: after the load it must still have none.
    deer->SetHerdLink(follower, deer->GetInstanceHandle(leader));
    const std::vector<uint8_t> record = Save(*deer);
    ASSERT_TRUE(Load(*deer, record));
    EXPECT_EQ(deer->GetHerdLink(follower), deer->GetInstanceHandle(leader));
    EXPECT_EQ(deer->GetHerdLink(stray), kNoInstanceHandle);
    // The loaded link still hears the leader's death.
    deer->DestroyInstance(leader, nullptr, nullptr);
    // This works after a load only if leader's list of followers is there again, not just the
    // follower's stored handle.
    EXPECT_EQ(deer->GetHerdLink(follower), kNoInstanceHandle);

    // Links to nothing alive, to itself, or that the leader does not know are mended on load.
    std::vector<uint32_t>& links = deer->GetHerdLinks().Values();
    const uint16_t newcomer = At(*deer, 20, 8);
    // Writing into the values bypasses SetHerdLink, so no link list learns of these changes. Id 40
    // was never spawned in this test, so its handle names nothing alive.
    links[follower] = deer->GetInstanceHandle(40);
    links[stray] = deer->GetInstanceHandle(stray);
    // Follower is alive, so this link is valid, but follower's own list does not hold newcomer
    // yet.
    links[newcomer] = deer->GetInstanceHandle(follower);
    // The loaded message alone runs the check; no record has to be read for it.
    deer->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    // Two and not three: the links of follower and stray are cleared, while newcomer's is kept and
    // mended.
    EXPECT_EQ(TakeLog(u"2 herd links name no living instance, cleared"), 1u);
    EXPECT_EQ(deer->GetHerdLink(follower), kNoInstanceHandle);
    EXPECT_EQ(deer->GetHerdLink(stray), kNoInstanceHandle);
    EXPECT_EQ(deer->GetHerdLink(newcomer), deer->GetInstanceHandle(follower));
    // Proof of the mending: follower's death can reach newcomer's link only through follower's
    // list.
    deer->DestroyInstance(follower, nullptr, nullptr);
    EXPECT_EQ(deer->GetHerdLink(newcomer), kNoInstanceHandle);
}

TEST_F(AnimalTest, TheSkeletonMarksItsPanelDeadWhenThePanelAsks)
{
    auto* skeleton = Species<CEntityAnimalSkeleton>(u"Entity:Animal:Skeleton", u"DeerSkeleton");
    ASSERT_NE(skeleton, nullptr);
    const uint16_t id = At(*skeleton, 8, 8);
    ASSERT_NE(id, kNoInstanceId);
    // Starts as false, so the true expected below has to come from the fill message.
    CPropertyBool dead(u"Dead", false, 0);
    CHandle panel = CreateNode(CName(u"Group"), CName(u"Panel"), m_Root);
    panel.As<CNode>()->AddProperty(&dead);
    skeleton->OnInstanceMessage(id, kInstanceMessageFillUi, 0, MessageWordOf(panel.As<CNode>()));
    EXPECT_TRUE(dead.Get());
    // The property is a local of this test, so it is taken off the panel before the panel node is
    // deleted.
    panel.As<CNode>()->RemoveProperty(&dead);
    // A panel without the flag gets the usual texts only.
    CHandle plain = CreateNode(CName(u"Group"), CName(u"Plain"), m_Root);
    skeleton->OnInstanceMessage(id, kInstanceMessageFillUi, 0, MessageWordOf(plain.As<CNode>()));
    // The fill must not create the flag on a panel that came without it.
    EXPECT_TRUE(plain.As<CNode>()->FindProperty(CName(u"Dead")).IsNull());
    DeleteNode(panel);
    DeleteNode(plain);
}
