// Cities and players: their default capacities, the city's embedded components on the region
// map, its inhabitants' list and culture, the refusal that cannot stop a city's creation, and the
// city's saved record.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "game/sim/faction/City.h"
#include "game/sim/faction/Player.h"

#include <algorithm>

namespace
{
/// Refuses every instance message of one code and counts what it hears.
class CRefuser : public CMessageCounter
{
public:
    // The kind sets the refuser's place among the entity's components and so decides who hears a
    // message before it does.
    CRefuser(uint32_t kind, uint32_t code) : CMessageCounter(kind), refused(code) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override
    {
        // Counted before the answer is given, so a refused message counts as heard too. The base
        // class's own answer is dropped.
        CMessageCounter::OnInstanceMessage(id, code, argument, second);
        return code != refused;
    }
    // Public so that a test can disarm the refuser while it stays attached, by setting a code that
    // is not sent.
    uint32_t refused;
};

class CityTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:City", u"", &CreateNewNode<CEntityCity>, true);
        RegisterNodeType(u"Entity:Player", u"", &CreateNewNode<CEntityPlayer>, true);
        m_Region.As<CTestLocal>()->ClearOccupancyLayers();
    }

    /// An entity at "/Tarvion/Entity/<path>" with its class's own "CountLimit", created for a
    /// new game.
    template <class TEntity>
    TEntity* MakeDefaultEntity(const char16_t* type, const std::u16string& path)
    {
        // The cast is unchecked: `type` must be the name registered for TEntity, or the returned
        // pointer is of the wrong class.
        auto* entity = static_cast<TEntity*>(MakeNode(type, u"Tarvion/Entity/" + path));
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    uint32_t RegionLayer(uint32_t col, uint32_t row)
    {
        // The layer is stored row by row, so (10, 10) is element 10 + 10 * kSide. Nothing checks
        // the range: both arguments must be below kSide.
        return m_Region.As<CTestLocal>()->GetOccupancyLayer(kOccupancyWalkers)[col + row * kSide];
    }
};
} // namespace

TEST_F(CityTest, CitiesAndPlayersStopAtTheirDefaultCountLimits)
{
    auto* cities = MakeDefaultEntity<CEntityCity>(u"Entity:City", u"City/Entity");
    auto* players = MakeDefaultEntity<CEntityPlayer>(u"Entity:Player", u"Player/Entity");
    EXPECT_EQ(cities->GetKind(), uint32_t(kEntityKindCity));
    EXPECT_EQ(players->GetKind(), uint32_t(kEntityKindPlayer));
    // Seventeen is the default limit for cities. The places asked for run from x = 5.5 to 21.5 on
    // one row, one column apart, so that the cities do not compete for a cell.
    for (uint32_t i = 0; i < 17; ++i)
        ASSERT_NE(cities->GetLocation().SpawnAt(5.5f + float(i), 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0),
                  kNoInstanceId)
            << i;
    // On a row that no city was sent to, so the limit is what refuses the eighteenth and not a
    // taken place.
    EXPECT_EQ(cities->GetLocation().SpawnAt(5.5f, 12.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0), kNoInstanceId);
    EXPECT_EQ(cities->GetInstanceCount(), 17u);
    EXPECT_NE(players->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
    EXPECT_NE(players->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
    // A player needs no place, so it is created directly; the limit of two refuses the third.
    EXPECT_EQ(players->CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
    EXPECT_EQ(players->GetInstanceCount(), 2u);
}

TEST_F(CityTest, TheCityEmbedsItsComponentsAndStandsAmongTheWalkersOfTheRegionMap)
{
    auto* cities = MakeDefaultEntity<CEntityCity>(u"Entity:City", u"City/Entity");
    // These compare addresses: the lookup by category or kind must answer the very object embedded
    // in the city, not an equal one.
    EXPECT_EQ(cities->GetComponent(kLocationCategory), &cities->GetLocation());
    EXPECT_EQ(cities->GetLocation().GetKind(), kLocationKindRegion);
    EXPECT_EQ(cities->GetComponentOfKind(18), &cities->GetContainer());
    EXPECT_EQ(cities->GetComponentOfKind(7), &cities->GetTx());
    EXPECT_EQ(cities->GetComponentOfKind(3), &cities->GetPropertyGroup());
    EXPECT_EQ(cities->GetComponentOfKind(48), &cities->GetPortrait());
    // The placement properties are the city node's.
    for (const char16_t* name : {u"LocationRadius", u"LocationMedium", u"LocationDeep", u"Navigable"})
        EXPECT_FALSE(cities->FindProperty(CName(name)).IsNull()) << Narrow(name);

    const uint16_t city = cities->GetLocation().SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(city, kNoInstanceId);
    // Position 10.5 falls in cell 10. The cell holds the full instance handle, not the bare id.
    EXPECT_EQ(RegionLayer(10, 10), cities->GetInstanceHandle(city));
    // The terrain's cell test alone: the playable rim refuses, water deeper than allowed too.
    EXPECT_TRUE(cities->GetLocation().IsCellAllowed(kNoInstanceId, 12, 12));
    EXPECT_FALSE(cities->GetLocation().IsCellAllowed(kNoInstanceId, 4, 12));
    // Water at 0 under ground at 10 leaves the map dry. Raising the water of the one cell to 11
    // puts it 1 above the ground, so the refusal below can only come from depth.
    m_Region.As<CTestLocal>()->water.assign(kSide * kSide, 0.0f);
    m_Region.As<CTestLocal>()->ground.assign(kSide * kSide, 10.0f);
    m_Region.As<CTestLocal>()->SetWater(14, 12, 11.0f);
    EXPECT_FALSE(cities->GetLocation().IsCellAllowed(kNoInstanceId, 14, 12));
    cities->DestroyInstance(city, nullptr, nullptr);
    // Destroying the city must give its cell back, otherwise the place would stay blocked for
    // later walkers.
    EXPECT_EQ(RegionLayer(10, 10), kFreeCell);
}

TEST_F(CityTest, AComponentsRefusalCannotStopACitysCreation)
{
    auto* cities = MakeDefaultEntity<CEntityCity>(u"Entity:City", u"City/Entity");
    auto* players = MakeDefaultEntity<CEntityPlayer>(u"Entity:Player", u"Player/Entity");
    // Moves on by 2 before each creation, through both rounds, so a city is sent to a new place
    // each time: first 12.5, then 14.5.
    float x = 10.5f;
    for (CEntity* entity : {static_cast<CEntity*>(cities), static_cast<CEntity*>(players)})
    {
        // Picks the expectations of the round: the city outlives a refused creation, while the
        // player shows the ordinary rule, where a refusal undoes the instance.
        const bool city = entity == cities;
        const auto create = [&] {
            x += 2.0f;
            return city ? cities->GetLocation().SpawnAt(x, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0)
                        : entity->CreateInstance(kNoInstanceHandle, 0);
        };
        // Ahead of the city's location in the kind order, and one behind everything.
        CRefuser refuser(19, kInstanceMessageCreated);
        CMessageCounter after(91);
        refuser.SetOwner(entity);
        after.SetOwner(entity);
        const uint16_t id = create();
        // True on both sides for the city and false on both for the player, so one line checks the
        // two outcomes.
        EXPECT_EQ(id != kNoInstanceId, city);
        EXPECT_EQ(entity->GetInstanceCount(), city ? 1u : 0u);
        // The refusal stops the message: later components and the take-over (43) never hear it.
        EXPECT_EQ(refuser.Count(kInstanceMessageCreated), 1);
        EXPECT_EQ(after.Count(kInstanceMessageCreated), 0);
        // Even the refuser, which heard the creation itself, gets no take-over afterwards.
        EXPECT_EQ(refuser.Count(kInstanceMessageTakeOver), 0);
        if (city)
        {
            // A place was passed to SpawnAt(), but the creation message stopped before the
            // location component, so the city lives without one.
            EXPECT_FALSE(cities->GetLocation().IsPlaced(id));
        }
        // Without a refusal the city hears its creation as every entity does.
        refuser.refused = 0xFFFF;
        ASSERT_NE(create(), kNoInstanceId);
        // One and not two: the counter missed the first creation, which was stopped ahead of it.
        EXPECT_EQ(after.Count(kInstanceMessageCreated), 1);
        EXPECT_EQ(refuser.Count(kInstanceMessageTakeOver), 1);
        // Both counters are locals of this round, so they must leave the entity before they go out
        // of scope.
        after.SetOwner(nullptr);
        refuser.SetOwner(nullptr);
    }
    // The city's own location refuses a creation without a place: the city is kept, unplaced.
    const uint16_t nowhere = cities->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(nowhere, kNoInstanceId);
    // Being live and being placed are separate states of a city; code that needs its position has
    // to ask IsPlaced() as well.
    EXPECT_TRUE(cities->IsInstanceLive(nowhere));
    EXPECT_FALSE(cities->GetLocation().IsPlaced(nowhere));
}

TEST_F(CityTest, InhabitantsEnterTheListInOrderAndAnEmptyCityHasNoCulture)
{
    auto* cities = MakeDefaultEntity<CEntityCity>(u"Entity:City", u"City/Entity");
    auto* groups = MakeEntity<CRegionEntity>(u"Entity:Animal", u"Herd/Entity");
    const uint16_t city = cities->GetLocation().SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(city, kNoInstanceId);
    // The answer is null, not some default culture, so callers must test it.
    EXPECT_EQ(cities->GetInstanceCulture(city), nullptr);
    const uint32_t cityHandle = cities->GetInstanceHandle(city);
    const uint16_t a = groups->location.Spawn(cityHandle, kNoInstanceHandle);
    const uint16_t b = groups->location.Spawn(cityHandle, kNoInstanceHandle);
    const uint16_t c = groups->location.Spawn(cityHandle, kNoInstanceHandle);
    ASSERT_NE(c, kNoInstanceId);
    // Returns a copy of the list, so each call reads the state of that moment.
    const auto contents = [&] { return *cities->GetContainer().GetContents(city); };
    EXPECT_EQ(contents(), (std::vector<uint32_t>{groups->GetInstanceHandle(a), groups->GetInstanceHandle(b),
                                                 groups->GetInstanceHandle(c)}));
    // The group was given no place of its own; it stands where the city that holds it stands.
    EXPECT_EQ(groups->location.GetPosition(b).x, 10.5f);
    // Leaving and dying take them out; the others keep their order.
    groups->location.SetContainer(a, kNoInstanceHandle);
    groups->DestroyInstance(c, nullptr, nullptr);
    EXPECT_EQ(contents(), (std::vector<uint32_t>{groups->GetInstanceHandle(b)}));
    // A city's death empties its list and frees its people.
    cities->DestroyInstance(city, nullptr, nullptr);
    // The last inhabitant outlives the city and ends up without a container, not with the handle
    // of a dead one.
    EXPECT_EQ(groups->location.GetContainer(b), kNoInstanceHandle);
    // The list of a dead id can still be asked for: it is there, and empty.
    EXPECT_TRUE(cities->GetContainer().GetContents(city)->empty());
}

TEST_F(CityTest, ACitysPlaceAndInhabitantsSurviveASaveAndADamagedListFails)
{
    auto* cities = MakeDefaultEntity<CEntityCity>(u"Entity:City", u"City/Entity");
    auto* groups = MakeEntity<CRegionEntity>(u"Entity:Animal", u"Herd/Entity");
    // x, y and angle all differ, so a load that swapped them would fail below.
    const uint16_t city = cities->GetLocation().SpawnAt(10.5f, 11.5f, 0.5f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(city, kNoInstanceId);
    const uint16_t a = groups->location.Spawn(cities->GetInstanceHandle(city), kNoInstanceHandle);
    ASSERT_NE(a, kNoInstanceId);
    const std::vector<uint8_t> record = Save(*cities);
    ASSERT_TRUE(Load(*cities, record));
    EXPECT_EQ(cities->GetLocation().GetPosition(city).y, 11.5f);
    EXPECT_EQ(cities->GetLocation().GetPosition(city).angle, 0.5f);
    EXPECT_EQ(*cities->GetContainer().GetContents(city), (std::vector<uint32_t>{groups->GetInstanceHandle(a)}));
    // With a limit of 17 the ids run from 0 to 16, so this is the last row; it has a list although
    // no city lives there.
    EXPECT_EQ(cities->GetContainer().GetContents(16)->size(), 0u);
    // Saving the loaded state again must give the same bytes, which also covers fields not
    // compared above.
    EXPECT_EQ(Save(*cities), record);

    // A list count beyond "CountLimit" is refused before anything is sized.
    CVectorWriter lists;
    // The container writes its own part alone, and the search finds those bytes within the city's
    // record, so the test need not know the layout around them.
    cities->GetContainer().OnEvent(kGameMessageWrite, &lists);
    const auto at = std::search(record.begin(), record.end(), lists.data.begin(), lists.data.end());
    ASSERT_NE(at, record.end());
    std::vector<uint8_t> damaged = record;
    const size_t start = size_t(at - record.begin());
    // The part opens with the list count. Two bytes of 0xFF make it 65535 or more, far beyond 17.
    damaged[start] = 0xFF;
    damaged[start + 1] = 0xFF;
    EXPECT_FALSE(Load(*cities, damaged));
    EXPECT_EQ(m_Log.Take(u"a count is above its limit"), 1u);
    // Takes out the other message of the failed load as well, without checking how often it came.
    m_Log.Take(u"Loading saved game");
}
