// Constructions as a whole: every component at its kind (buildings with four more), and a
// disband request, which first puts out what the construction holds and takes down at once one
// of which nothing is built yet.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/entity/ComponentPropertyGroup.h"
#include "game/sim/creature/ComponentFavorite.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/ComponentUI.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/present/ComponentAnimation.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/ComponentNode.h"
#include "game/sim/service/Components.h"
#include "game/sim/work/Construction.h"

#include <cfloat>

namespace
{
// Checks that a construction entity answers each component kind with the very object its getter
// returns, and how it handles a disband request sent as an instance message. The fixture registers
// a plain construction as the gate type and the building subclass as the building type, so both
// run through the same checks. The disband test spawns instances, sets their progress by hand and
// places logs inside, then sends the request and reads the result from the constitution state, the
// logs' location and the occupancy map.
class ConstructionTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        // The two entity types differ only in class, so a difference between gate and hall comes
        // from the building subclass. The container type is needed because the disband test makes
        // such a node under its hut.
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        RegisterNodeType(u"Entity:Construction:Gate", u"", &CreateNewNode<CEntityConstruction>, true);
        RegisterNodeType(u"Component:Container", u"", &CreateComponentNode<EComponentNodeType::Container>, true);
    }

    /// Stages of the counts (total their sum).
    static void GiveStages(CEntityConstruction& entity, std::vector<float> counts)
    {
        // One link per count keeps both lists the same length, with "Log" in every stage: {10, 10}
        // gives two stages and a total of 20.
        std::vector<const char16_t*> texts(counts.size(), u"/Tarvion/Entity/Resource/Log/Entity");
        entity.GetConstitution().ResourceProperty().SetLinkTexts(texts.data(), texts.size());
        entity.GetConstitution().CountProperty().Set(counts);
    }
};

TEST_F(ConstructionTest, EveryComponentStandsAtItsKindAndBuildingsHaveFourMore)
{
    auto* gates = MakeEntity<CEntityConstruction>(u"Entity:Construction:Gate", u"Gate/Entity");
    auto* halls = MakeEntity<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Hall/Entity");
    // The cast gives both list elements the same pointer type, without which the braced list would
    // not compile.
    for (CEntityConstruction* entity : {gates, static_cast<CEntityConstruction*>(halls)})
    {
        EXPECT_EQ(entity->GetKind(), kEntityKindConstruction);
        const std::pair<uint32_t, CComponent*> kinds[] = {
            {kLocationKindLocal, &entity->GetLocation()},
            {kComponentKindPortrait, &entity->GetPortrait()},
            {kComponentKind3DTx, &entity->GetVisual()},
            {kComponentKindPropertyGroup, &entity->GetPropertyGroup()},
            {kComponentKindMember, &entity->GetMembers()},
            {kComponentKindFaction, &entity->GetFactionLink()},
            {kComponentKindTaskSet, &entity->GetTaskSet()},
            {kComponentKindEffect, &entity->GetEffects()},
            {kComponentKindBuild, &entity->GetBuild()},
            {kComponentKindConstitution, &entity->GetConstitution()},
            {kComponentKindDisabled, &entity->GetDisabled()},
            {kComponentKindDisband, &entity->GetDisband()},
            {kComponentKindTrait, &entity->GetTraits()},
            {kComponentKindUI, &entity->GetMarkers()},
            {kComponentKindOwner, &entity->GetOwnerLink()},
            {kComponentKindRequirement, &entity->GetRequirement()},
        };
        // The kind is printed on failure, since the line alone would not tell which table row
        // broke.
        for (const auto& [kind, component] : kinds)
            EXPECT_EQ(entity->GetComponentOfKind(kind), component) << kind;
        EXPECT_EQ(CComponentLocation::Of(entity), &entity->GetLocation());
        // The location's own property stands on the entity, so node files set it there.
        EXPECT_FALSE(entity->FindProperty(CName(u"LocationOverlap")).IsNull());
        // One line covers both entities: for the gate both sides are false, for the hall both are
        // true.
        EXPECT_EQ(entity->GetComponentOfKind(kComponentKindVacant) != nullptr, entity == halls);
    }
    EXPECT_EQ(halls->GetComponentOfKind(kComponentKindVacant), &halls->GetVacant());
    EXPECT_EQ(halls->GetComponentOfKind(kComponentKindAnimation), &halls->GetAnimation());
    EXPECT_EQ(halls->GetComponentOfKind(kComponentKindFavorite), &halls->GetFavorite());
    EXPECT_EQ(halls->GetComponentOfKind(kComponentKindGroupSlot), &halls->GetSlots());
    // The loop found this location at the same local kind as the gate's, so only the type name
    // shows that buildings carry a more special one.
    EXPECT_EQ(std::u16string(halls->GetLocation().GetTypeName()), u"Component:Location:Building");
}

TEST_F(ConstructionTest, DisbandingPutsOutTheContentsAndTakesDownWhatIsNotStarted)
{
    auto* huts = MakeEntity<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Hut/Entity");
    // The container node is made before the create event is sent, so the entity already has it
    // when the event arrives.
    MakeNode(u"Component:Container", u"Tarvion/Entity/Hut/Entity/Container");
    huts->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    huts->GetLocation().SizeProperty().Set(U32X2{2, 2});
    GiveStages(*huts, {10.0f, 10.0f});
    auto* logs = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Log/Entity");
    CComponentConstitution& constitution = huts->GetConstitution();

    // The huts are 2 wide and stand 8 apart in x, so their footprints cannot collide and both
    // spawns can succeed.
    const uint16_t started = huts->GetLocation().SpawnAt(10.0f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t unstarted = huts->GetLocation().SpawnAt(18.0f, 10.0f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(started, kNoInstanceId);
    ASSERT_NE(unstarted, kNoInstanceId);
    // Progress is what separates the two cases: a quarter built against nothing built.
    constitution.SetProgress(started, 0.25f);
    constitution.SetProgress(unstarted, 0.0f);
    // A log lies in each.
    const uint16_t inStarted = logs->location.Spawn(huts->GetInstanceHandle(started), kNoInstanceHandle);
    const uint16_t inUnstarted = logs->location.Spawn(huts->GetInstanceHandle(unstarted), kNoInstanceHandle);
    ASSERT_NE(inStarted, kNoInstanceId);
    ASSERT_NE(inUnstarted, kNoInstanceId);
    // Shows the log really is inside first; otherwise the empty container checked after the
    // request would prove nothing.
    ASSERT_EQ(logs->location.GetContainer(inStarted), huts->GetInstanceHandle(started));

    // Something is built: the request goes on to the components.
    EXPECT_TRUE(CEntity::Send(*huts, started, kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_TRUE(huts->IsInstanceLive(started));
    EXPECT_EQ(constitution.GetState(started), kConstitutionRemoving);
    EXPECT_EQ(logs->location.GetContainer(inStarted), kNoInstanceHandle);
    EXPECT_TRUE(logs->location.IsOnMap(inStarted));

    // Nothing built: the contents come out and the hut goes at once.
    EXPECT_FALSE(CEntity::Send(*huts, unstarted, kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_FALSE(huts->IsInstanceLive(unstarted));
    EXPECT_TRUE(logs->IsInstanceLive(inUnstarted));
    EXPECT_TRUE(logs->location.IsOnMap(inUnstarted));
    // The instance is gone, but its handle still serves to search the map for cells left held in
    // its name.
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, huts->GetInstanceHandle(unstarted)).empty());

    // Without stages there is no "nothing built yet": it stays.
    auto* gates = MakeEntity<CEntityConstruction>(u"Entity:Construction:Gate", u"Gate/Entity");
    const uint16_t gate = gates->GetLocation().SpawnAt(14.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    // Zero progress matches the unstarted hut, but GiveStages was not called for the gates, so the
    // missing stages decide here.
    gates->GetConstitution().SetProgress(gate, 0.0f);
    EXPECT_TRUE(CEntity::Send(*gates, gate, kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_TRUE(gates->IsInstanceLive(gate));
}
} // namespace
