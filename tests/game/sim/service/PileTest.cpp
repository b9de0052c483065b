// The pile entity: its kind, capacity and composition, its vacancies, the cell it holds and the cell
// rule, its storage on and off storage areas, finding, making and spilling into piles, the removal of
// emptied piles and heaps, and the load places.
#include "game/sim/service/Pile.h"

#include "game/entity/Instancer.h"
#include "game/sim/creature/Objects.h"
#include "game/sim/service/Container.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Work.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <algorithm>
#include <cmath>

namespace
{
using PileTest = StoreTest;
} // namespace

TEST_F(PileTest, APileIsKind27WithItsStorageServicesAndVacancies)
{
    // Made without a parent, so no tree takes it away and the test deletes it itself.
    CHandle node = CreateNode(CName(u"Entity:Pile"), CName(u"Fresh"), GetNullHandle());
    auto* fresh = node.As<CEntityPile>();
    ASSERT_NE(fresh, nullptr);
    // The limit a pile entity has by itself, as no count is given here; the fixture asks for 64
    // for its log piles.
    EXPECT_EQ(fresh->GetCountLimit(), 256u);
    EXPECT_EQ(fresh->GetKind(), uint32_t(kEntityKindPile));
    EXPECT_EQ(fresh->GetComponent(20), &fresh->GetLocation()) << "the location, of the local map";
    for (const uint32_t kind : {22u, 8u, 10u, kComponentKindStorage, kComponentKindServiceLoad,
                                kComponentKindServiceUnload, kComponentKindVacant})
        EXPECT_NE(fresh->GetComponentOfKind(kind), nullptr) << kind;
    EXPECT_EQ(fresh->GetComponentOfKind(kComponentKindVacant)->GetVersion(), 154u);
    EXPECT_EQ(fresh->GetComponentOfKind(kComponentKindStorage)->GetVersion(),
              fresh->GetComponentOfKind(kComponentKindServiceLoad)->GetVersion());
    EXPECT_STREQ(reinterpret_cast<const char*>(fresh->GetLocation().GetTypeName()),
                 reinterpret_cast<const char*>(u"Component:Location:Pile"));
    // The resource can be set by name as a property, though a pile may also find it through its
    // folder.
    EXPECT_TRUE(fresh->FindProperty(CName(u"StorageResource")).IsAlive());
    DeleteNode(node);
}

TEST_F(PileTest, APileHoldsOneCellOfTheObjectsLayerAndLetsItGoWhenItDies)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 5.0f);
    ASSERT_NE(pile, kNoInstanceId);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, PileHandle(pile)), (std::vector<GridCell>{{10, 10}}));
    // Destroyed with 5 berries still in it, so the storage has to be cleared by the death itself
    // and not by someone taking the goods.
    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, PileHandle(pile)).empty());
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 0.0f) << "a dead pile holds nothing";
}

namespace
{
/// Piles of logs, a kind of wood, named by their own folder as the game's data does, a person
/// carrying logs, and storage and farm areas on the test map.
class PileRulesTest : public StoreTest
{
protected:
    // The node types are registered before the first entity of each is made, and the wood before
    // the logs that link to it.
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Area:Storage", u"", &CreateNewNode<CEntityAreaStorage>, true);
        RegisterNodeType(u"Entity:Area:Farm", u"", &CreateNewNode<CEntityAreaFarm>, true);
        RegisterNodeType(u"Entity:Order:Gather", u"", &CreateNewNode<CEntityOrderGather>, true);
        RegisterNodeType(u"Entity:Heap", u"", &CreateNewNode<CEntityHeap>, true);
        m_Wood = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/List/Wood/Entity");
        m_Logs = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/List/Logs/Entity");
        const char16_t* wood = u"/Tarvion/Entity/Resource/List/Wood/Entity";
        // Makes logs a kind of wood. The link is written as a full path from the root, while
        // MakeEntity takes the part below Tarvion/Entity.
        m_Logs->TypeProperty().SetLinkTexts(&wood, 1);
        m_Logs->WeightProperty().Set(2.0f);
        // No resource is set on the storage: the piles get theirs from lying in the folder of the
        // logs.
        m_LogPiles = MakeEntity<CEntityPile>(u"Entity:Pile", u"Resource/List/Logs/Pile/Entity", 64);
        // The capacity is counted in units and not in weight, so the weight of 2 does not halve
        // it. The tests below count on it: a pile of 10 is full, and one of 4 has room for 6.
        m_LogPiles->GetStorage().StorageCountProperty().Set(10.0f);
        m_Stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Area/Storage/Entity");
        m_Farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Area/Farm/Entity");
    }

    /// A log pile at the cell holding the units.
    uint16_t LogPile(uint32_t column, uint32_t row, float units)
    {
        // Half a cell is added to stand the pile in the middle of its cell: column 10 gives 10.5.
        const uint16_t id = m_LogPiles->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                              kNoInstanceHandle, 0);
        // With 0 units the pile is left standing empty. A failed spawn skips the goods too, and
        // the caller gets kNoInstanceId.
        if (id != kNoInstanceId && units > 0.0f)
            m_LogPiles->GetStorage().Add(id, m_Logs, units);
        return id;
    }
    /// A storage area over the cells, selecting the resource.
    uint16_t Store(std::initializer_list<GridCell> cells, CEntityResource* selected)
    {
        const uint16_t id = m_Stores->CreateInstance(kNoInstanceHandle, 0);
        // The qualified name calls the function of CArea itself, whatever the storage area
        // declares under the same name. A refused cell fails the test here rather than in a later
        // check.
        for (const GridCell& cell : cells)
            EXPECT_TRUE(m_Stores->CArea::AddCell(id, cell));
        // The area selects a type of resource, not an instance, so the handle carries the type id
        // with 0xFFFF where an instance id would stand. Without a resource nothing is selected.
        m_Stores->SelectResource(id, selected != nullptr ? MakeInstanceHandle(selected->GetEntityTypeId(), 0xFFFF)
                                                         : kNoInstanceHandle);
        return id;
    }

    CEntityResource* m_Wood = nullptr;
    CEntityResource* m_Logs = nullptr;
    CEntityPile* m_LogPiles = nullptr;
    CEntityAreaStorage* m_Stores = nullptr;
    CEntityAreaFarm* m_Farms = nullptr;
};
} // namespace

TEST_F(PileRulesTest, APileNamesTheResourceBesideItsFolderAndOffers32Places)
{
    // Asked without an instance, as no pile exists yet: the resource belongs to the entity as a
    // whole.
    EXPECT_EQ(m_LogPiles->GetStorage().GetStoredResource(kNoInstanceId), m_Logs);
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetCapacityFor(kNoInstanceId, m_Logs), 10.0f) << "10 logs of 2";
    const uint16_t pile = LogPile(10, 10, 4.0f);
    EXPECT_EQ(m_LogPiles->GetVacant().GetPlaceCount(pile), 32u);
    // The piles of the base fixture lie in no resource folder, so they have no resource of their
    // own before goods arrive.
    EXPECT_EQ(m_Piles->GetStorage().GetStoredResource(kNoInstanceId), nullptr)
        << "a pile without a resource beside it takes what comes";
}

TEST_F(PileRulesTest, APileCellIsFreeOfObjectsAndPlacesAndOfAreasButTheStoresThatKeepItsResource)
{
    CComponentLocationPile& location = m_LogPiles->GetLocation();
    const uint16_t farm = m_Farms->CreateInstance(kNoInstanceHandle, 0);
    // The farm must really hold the cell, or its case below would be open ground.
    ASSERT_TRUE(m_Farms->CArea::AddCell(farm, {12, 12}));
    Store({{14, 12}}, m_Logs);
    Store({{16, 12}}, m_Stone);
    const uint16_t pile = LogPile(10, 10, 3.0f);
    const uint16_t berries = Pile(11, 10, m_Berries, 3.0f);
    // Written straight into the layer, so the cell is held by a place without any location
    // standing there.
    SetLayer(kOccupancySpots, 18, 12, MakeInstanceHandle(300, 1));
    // With kNoInstanceId the question is asked for a pile still to be made, with an id for one
    // that exists. Only the latter may have its own cell, since the cell it holds would otherwise
    // count against it.
    const struct
    {
        const char* what;
        uint16_t id;
        GridCell cell;
        bool allowed;
    } cases[] = {
        {"open ground", kNoInstanceId, {20, 20}, true},
        {"a farm", kNoInstanceId, {12, 12}, false},
        {"a store keeping logs", kNoInstanceId, {14, 12}, true},
        {"a store keeping stone", kNoInstanceId, {16, 12}, false},
        {"a location's place", kNoInstanceId, {18, 12}, false},
        {"another pile", kNoInstanceId, {11, 10}, false},
        {"another pile, for a pile", pile, {11, 10}, false},
        {"a pile's own cell", pile, {10, 10}, true},
        {"off the grid", kNoInstanceId, {40, 10}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(location.IsCellAllowed(c.id, c.cell.x, c.cell.y), c.allowed) << c.what;
    // Proves that the berry pile was really there, as both cases of another pile depend on it.
    EXPECT_NE(berries, kNoInstanceId);
}

TEST_F(PileRulesTest, OnAStorageAreaAPileTakesTheSelectedTypeAndNothingWhileDisabled)
{
    // Piles that take whatever comes, laid down before the area came over them.
    CEntityResource* pine = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/List/Pine/Entity");
    const char16_t* wood = u"/Tarvion/Entity/Resource/List/Wood/Entity";
    pine->TypeProperty().SetLinkTexts(&wood, 1);
    // Without a resource and without goods, so only the area can limit what these two take.
    const uint16_t onArea = Pile(10, 10, nullptr, 0.0f);
    const uint16_t loose = Pile(20, 10, nullptr, 0.0f);
    // Far more stone than a pile is expected to hold, so that this one is full.
    const uint16_t full = Pile(11, 10, m_Stone, 400.0f);
    // Selects the wood and not the logs, so the checks below also show that a selected type lets
    // in its kinds: pine and logs are both linked to it.
    const uint16_t store = Store({{10, 10}, {11, 10}}, m_Wood);
    CComponentStoragePile& storage = m_Piles->GetStorage();
    EXPECT_TRUE(storage.CanAccept(onArea, pine));
    EXPECT_TRUE(storage.CanAccept(onArea, m_Logs));
    EXPECT_FALSE(storage.CanAccept(onArea, m_Stone)) << "not wood";
    // Without a resource the question is whether the pile takes anything at all; a full pile or a
    // disabled area answers no.
    EXPECT_TRUE(storage.CanAccept(onArea, nullptr));
    EXPECT_TRUE(storage.CanAccept(loose, m_Stone)) << "no area, no rule";
    EXPECT_FALSE(storage.CanAccept(full, nullptr)) << "full";
    // Disabling the area changes only the area: the pile and its room stay as they were, yet the
    // same question now gets another answer.
    m_Stores->GetDisabled().Disable(store);
    EXPECT_FALSE(storage.CanAccept(onArea, pine)) << "a disabled area takes nothing";
    EXPECT_FALSE(storage.CanAccept(onArea, nullptr));
}

TEST_F(PileRulesTest, ALockedAreaKeepsItsGoodsFromHaulersButNotFromOrders)
{
    const uint16_t pile = LogPile(10, 10, 5.0f);
    const uint16_t stone = Pile(11, 10, m_Stone, 5.0f);
    // One area lies under both piles but keeps only logs, so the lock has to tell the two apart by
    // their goods.
    const uint16_t store = Store({{10, 10}, {11, 10}}, m_Logs);
    const uint16_t person = Person(8.5f, 8.5f);
    auto* orders = MakeEntity<CEntityOrderGather>(u"Entity:Order:Gather", u"Order/Gather/Entity");
    CComponentStoragePile& logs = m_LogPiles->GetStorage();
    EXPECT_TRUE(logs.AllowsSourceFor(pile, m_People, person)) << "unlocked";
    // The lock is the only thing that changes between the two questions about the logs.
    m_Stores->SetLocked(store, true);
    EXPECT_FALSE(logs.AllowsSourceFor(pile, m_People, person)) << "locked, and it keeps logs";
    // The requester is the order's entity with id 0, though no order was made: the answer follows
    // from the kind of the requester.
    EXPECT_TRUE(logs.AllowsSourceFor(pile, orders, 0)) << "a gather order may";
    EXPECT_TRUE(m_Piles->GetStorage().AllowsSourceFor(stone, m_People, person)) << "what it does not keep may go";
    // The Load service has to refuse as well, or a hauler would be sent to a pile whose storage
    // then turns him away.
    EXPECT_FALSE(m_LogPiles->GetLoad().IsSameFactionGroup(pile, *m_People, person)) << "the Load place says the same";
}

namespace
{
/// Chebyshev distance between cells.
uint32_t CellDistance(const GridCell& a, const GridCell& b)
{
    // Cells are unsigned, so the smaller is taken from the larger; the other way round 1 - 2 would
    // wrap to a huge distance.
    return std::max(a.x > b.x ? a.x - b.x : b.x - a.x, a.y > b.y ? a.y - b.y : b.y - a.y);
}
} // namespace

// The walk starts beyond the requester's square with a border (3 x 3 for a radius up to 0.5) and
// takes the first pile there that has room and a free place.
TEST_F(PileRulesTest, APileWithRoomBeyondTheRequestersSquareIsTaken)
{
    const uint16_t person = Person(12.5f, 12.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Logs, 3.0f), 3.0f);
    // The person stands in cell (12, 12), so the square covers columns 11 to 13: this pile is just
    // inside it and the next one just outside.
    const uint16_t inside = LogPile(13, 12, 2.0f);
    const uint16_t beyond = LogPile(14, 12, 2.0f);
    // A pile of another entity, which a search by the log piles must not answer with.
    Pile(12, 14, m_Berries, 2.0f);
    // The last two arguments are the outer and the inner radius. An inner radius of 0.5 skips (1 +
    // 2)^2 = 9 entries of the walk, which is the 3 x 3 square.
    EXPECT_EQ(m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 3.0f, 0.5f), beyond)
        << "the 3 x 3 square is the requester's own";
    EXPECT_NE(inside, kNoInstanceId);
    // A position that is not a number gives no pile, rather than being turned into some cell.
    EXPECT_EQ(m_LogPiles->FindOrCreatePile(*m_People, person, NAN, 12.5f, 3.0f, 0.0f), kNoInstanceId);
}

// Goods of a kind lie together: a full pile met on the walk draws the new pile beside it, rather
// than onto the walk's first free cell (here the cell at (1, -2), the first one past the 3 x 3).
TEST_F(PileRulesTest, AFullPileNearTheRequesterGetsTheNewPileBesideIt)
{
    const uint16_t person = Person(12.5f, 12.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Logs, 3.0f), 3.0f);
    // The walk for an outer radius of 1.5 ends at entry 18 once it has a free cell; the full pile
    // lies at entry 11, (-1, -2).
    const uint16_t full = LogPile(11, 10, 10.0f);
    // The cursor moves on with each number drawn, so the difference counts the draws of one call.
    // A change in that count would shift the later draws in the game.
    const uint32_t drawn = Game()->GetRandomCursor();
    // The full pile cannot be answered, as it has no room, but it still decides where the new one
    // goes.
    const uint16_t made = m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.5f, 0.5f);
    ASSERT_NE(made, kNoInstanceId);
    ASSERT_NE(made, full);
    // One draw more than the plain case below, which takes 3: the extra one chooses the spot
    // beside the full pile.
    EXPECT_EQ(Game()->GetRandomCursor() - drawn, 4u) << "the spot beside the pile, the place in the cell, the turn";
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(made), 0.0f) << "the goods come with the drop";
    const PlacementRecord& at = m_LogPiles->GetLocation().GetPosition(made);
    const GridCell cell{uint32_t(at.x), uint32_t(at.y)};
    EXPECT_NE(cell, GridCell({13, 10})) << "not the first free cell of the walk";
    // The full pile lies within the square, and no cell of a 4 x 4 square around it is more than 2
    // away.
    EXPECT_LE(CellDistance(cell, {11, 10}), 2u) << "within the 4 x 4 square around the full pile";

    // With the full pile gone, the first free cell it is.
    m_LogPiles->DestroyInstance(made, nullptr, nullptr);
    m_LogPiles->DestroyInstance(full, nullptr, nullptr);
    const uint32_t before = Game()->GetRandomCursor();
    const uint16_t plain = m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.5f, 0.5f);
    EXPECT_EQ(Game()->GetRandomCursor() - before, 3u) << "no spot to choose";
    ASSERT_NE(plain, kNoInstanceId);
    const PlacementRecord& there = m_LogPiles->GetLocation().GetPosition(plain);
    // Offset (1, -2) from the person's cell (12, 12).
    EXPECT_EQ(GridCell({uint32_t(there.x), uint32_t(there.y)}), GridCell({13, 10}));
}

// The walk from (12.5, 12.5) finds its first free cell at entry 9 and so ends at entry 18; the full
// pile lies at entry 17, (-1, 2), the last the walk reads. A pile put beside it must be one that
// the next walk from here reads, or the goods would keep starting new piles.
TEST_F(PileRulesTest, APileMadeBesideAFullOneIsFoundByTheNextWalk)
{
    const uint16_t person = Person(12.5f, 12.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Logs, 3.0f), 3.0f);
    // Cell (11, 14) is offset (-1, 2) from the person's cell, so a new pile on its far side could
    // easily fall outside the walk.
    const uint16_t full = LogPile(11, 14, 10.0f);
    // Each round draws a new start around the full pile.
    for (int round = 0; round < 24; ++round)
    {
        const uint16_t made = m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.5f, 0.5f);
        ASSERT_NE(made, kNoInstanceId);
        ASSERT_NE(made, full);
        // With 2 of 10 units the pile keeps room for 8, so the second search has no reason to pass
        // it over except not reaching it.
        ASSERT_FLOAT_EQ(m_LogPiles->GetStorage().Add(made, m_Logs, 2.0f), 2.0f);
        const PlacementRecord& at = m_LogPiles->GetLocation().GetPosition(made);
        // The same call as before, which this time must find a pile and not make one.
        EXPECT_EQ(m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.5f, 0.5f), made)
            << "round " << round << ": a pile at (" << at.x << ", " << at.y << ") that the next walk must find";
        m_LogPiles->DestroyInstance(made, nullptr, nullptr);
    }
}

TEST_F(PileRulesTest, APileWhoseUnloadPlacesAreAllTakenIsPassedOverEvenWithRoom)
{
    const uint16_t person = Person(12.5f, 12.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Logs, 3.0f), 3.0f);
    const uint16_t busy = LogPile(12, 10, 2.0f);
    // First shows that the pile is the one chosen while its places are free, so the change below
    // can only come from the places.
    ASSERT_EQ(m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.5f, 0.5f), busy);
    // Takes all 32 places a pile offers; the 8 units of room stay.
    for (uint32_t i = 0; i < 32; ++i)
        m_LogPiles->GetVacant().TakePlace(busy);
    const uint16_t other = m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.5f, 0.5f);
    EXPECT_NE(other, busy);
    // Passing over the busy pile must not end the search without an answer: another pile is made.
    EXPECT_NE(other, kNoInstanceId);
}

// An inner square that already reaches four times the outer one leaves nothing to walk: the answer
// comes before any cell is looked at or any number drawn.
TEST_F(PileRulesTest, AnInnerSquareCoveringTheWalkAnswersNoneAtOnce)
{
    const uint16_t person = Person(12.5f, 12.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Logs, 3.0f), 3.0f);
    const uint32_t drawn = Game()->GetRandomCursor();
    // Inner 3: (6 + 2)^2 = 64 entries; outer 1.5: 4 x 3^2 = 36.
    EXPECT_EQ(m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.5f, 3.0f), kNoInstanceId);
    // Inner 5: (10 + 2)^2 = 144 entries; outer 1: 4 x 2^2 = 16.
    EXPECT_EQ(m_LogPiles->FindOrCreatePile(*m_People, person, 12.5f, 12.5f, 1.0f, 5.0f), kNoInstanceId);
    EXPECT_EQ(Game()->GetRandomCursor(), drawn);
    // No pile may be left behind by a search that answers none.
    EXPECT_TRUE(m_LogPiles->GetUsedIds().empty());
}

TEST_F(PileRulesTest, PuttingGoodsNearbyFillsOnePileAndKeepsWhatDidNotFit)
{
    const uint16_t person = Person(12.5f, 12.5f);
    ASSERT_FLOAT_EQ(m_Carried.Add(person, m_Logs, 3.0f), 3.0f);
    const uint16_t near = LogPile(14, 12, 4.0f);
    float amount = 9.0f;
    // The amount is passed by reference and comes back as what is left over: 9 - 6 = 3. A single
    // call fills a single pile, so the caller has to call again for the rest.
    EXPECT_EQ(PutIntoNearbyPile(*m_LogPiles, *m_People, person, amount, 0.25f), near);
    EXPECT_FLOAT_EQ(amount, 3.0f) << "6 of room";
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(near), 10.0f);
    // The near pile is full by now, so the remaining 3 go into a new one.
    const uint16_t next = PutIntoNearbyPile(*m_LogPiles, *m_People, person, amount, 0.25f);
    ASSERT_NE(next, kNoInstanceId);
    EXPECT_NE(next, near);
    EXPECT_FLOAT_EQ(amount, 0.0f);
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(next), 3.0f);
    // The new pile was empty, so it takes over the decay of the goods unchanged.
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetDecay(next), 0.25f);
    // Made without a position, so there is no point to search around.
    const uint16_t nowhere = m_People->CreateInstance(kNoInstanceHandle, 0);
    amount = 2.0f;
    EXPECT_EQ(PutIntoNearbyPile(*m_LogPiles, *m_People, nowhere, amount, 0.0f), kNoInstanceId);
    // When no pile is found the amount is left alone, and the caller still has its goods.
    EXPECT_FLOAT_EQ(amount, 2.0f);
}

TEST_F(PileRulesTest, SpillingFillsPilesUntilTheAmountIsSpentAndAnswersWhatFoundNoPile)
{
    const uint16_t person = Person(12.5f, 12.5f);
    // Beyond the person's own 3 x 3 square.
    const uint16_t near = LogPile(14, 12, 4.0f);
    // The answer is the amount that was lost, so 0 means all 25 found a place: 6 on top of the
    // near pile, then 10 and 9 in two new ones.
    EXPECT_FLOAT_EQ(SpillResourceToPiles(*m_People, person, m_Logs, 25.0f), 0.0f);
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(near), 10.0f) << "the near pile first";
    float total = 0.0f;
    uint32_t count = 0;
    for (const uint16_t id : m_LogPiles->GetUsedIds())
    {
        total += m_LogPiles->GetStorage().GetAmount(id);
        ++count;
    }
    // The 4 units that were there before and the 25 spilled: nothing is lost or doubled on the
    // way.
    EXPECT_FLOAT_EQ(total, 29.0f);
    EXPECT_EQ(count, 3u) << "10, 10 and 9";

    // Stone lies in no piles here; goods of a person standing nowhere find none: both are lost.
    EXPECT_FLOAT_EQ(SpillResourceToPiles(*m_People, person, m_Stone, 7.0f), 7.0f);
    EXPECT_EQ(m_Log.Take(u"found no pile and are lost"), 1u);
    const uint16_t nowhere = m_People->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_FLOAT_EQ(SpillResourceToPiles(*m_People, nowhere, m_Logs, 5.0f), 5.0f);
    EXPECT_EQ(m_Log.Take(u"found no pile and are lost"), 1u);
    // A negative amount counts as nothing to spill and is not handed back as a loss.
    EXPECT_FLOAT_EQ(SpillResourceToPiles(*m_People, person, m_Logs, -1.0f), 0.0f);
}

TEST_F(PileRulesTest, SpillingIntoAContainerFillsThePilesItHoldsThenMakesOneInside)
{
    // Attached to the people, so that a person can play the house. The create event follows before
    // that person is made.
    CComponentContainer container;
    container.SetOwner(m_People);
    m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t house = Person(12.5f, 12.5f);
    // Spawned straight into the container, so the pile has no cell on the map and a walk over
    // cells would not find it.
    const uint16_t inside = m_LogPiles->GetLocation().Spawn(m_People->GetInstanceHandle(house), kNoInstanceHandle);
    ASSERT_NE(inside, kNoInstanceId);
    EXPECT_EQ(m_LogPiles->FindPileFor(*m_People, house), inside) << "an empty pile inside, before a new one";
    EXPECT_EQ(container.GetContents(house)->size(), 1u);
    m_LogPiles->GetStorage().Add(inside, m_Logs, 7.0f);
    EXPECT_EQ(m_LogPiles->FindPileFor(*m_People, house), inside);
    // The pile holds 7 of 10, so 3 of the 5 go in and the other 2 need a second pile.
    EXPECT_FLOAT_EQ(SpillResourceToPiles(*m_People, house, m_Logs, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(inside), 10.0f);
    const std::vector<uint32_t>* held = container.GetContents(house);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->size(), 2u);
    // The contents are kept in ascending order, and the pile made last is expected to have the
    // higher handle.
    const uint16_t second = HandleInstanceId(held->back());
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(second), 2.0f);
    // The new pile must lie inside the house as well, not on the ground around it.
    EXPECT_EQ(m_LogPiles->GetLocation().GetContainer(second), m_People->GetInstanceHandle(house));
    container.SetOwner(nullptr);
}

TEST_F(PileRulesTest, AnEmptiedPileGoesAndAProducingHeapStaysUnlessAnAreaClaimsItsGround)
{
    const uint16_t pile = LogPile(10, 10, 4.0f);
    // Taking the last unit removes the pile within this very call, so its id must not be used for
    // a live pile afterwards.
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().DecreaseAmount(pile, 4.0f), 4.0f);
    EXPECT_FALSE(m_LogPiles->IsInstanceLive(pile));

    auto* heaps = MakeEntity<CEntityHeap>(u"Entity:Heap", u"Heap/Entity");
    heaps->GetStorage().StorageWeightProperty().Set(10.0f);
    // Any length above 0 makes the heap a producing one, which is what keeps it once it is empty;
    // the end of the test sets it back to 0.
    heaps->GetProduction().DurationProperty().Set(3);
    const uint16_t open = heaps->GetLocation().SpawnAt(20.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    const uint16_t claimed = heaps->GetLocation().SpawnAt(10.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(open, kNoInstanceId);
    ASSERT_NE(claimed, kNoInstanceId);
    heaps->GetStorage().Add(open, m_Berries, 2.0f);
    heaps->GetStorage().Add(claimed, m_Berries, 2.0f);
    const uint16_t farm = m_Farms->CreateInstance(kNoInstanceHandle, 0);
    // Each cell under the heap is given to the farm directly in the layer, since the heap already
    // stands there. The other heap's ground stays unclaimed.
    for (const GridCell& cell : heaps->GetLocation().GetCellsAtPosition(claimed))
        SetLayer(kOccupancyAreas, cell.x, cell.y, m_Farms->GetInstanceHandle(farm));
    heaps->GetStorage().DecreaseAmount(open, 2.0f);
    heaps->GetStorage().DecreaseAmount(claimed, 2.0f);
    EXPECT_TRUE(heaps->IsInstanceLive(open)) << "a seasonal heap waits for its next season";
    EXPECT_FALSE(heaps->IsInstanceLive(claimed)) << "an area has claimed its ground";
    heaps->GetProduction().DurationProperty().Set(0);
    // The heap is already empty, so it is filled and emptied once more: the decision to remove it
    // is made when goods are taken.
    heaps->GetStorage().Add(open, m_Berries, 1.0f);
    heaps->GetStorage().DecreaseAmount(open, 1.0f);
    EXPECT_FALSE(heaps->IsInstanceLive(open)) << "a heap that produces nothing goes";
}

TEST_F(PileRulesTest, LoadAndUnloadPlacesFollowTheFillAndTheArea)
{
    const uint16_t half = LogPile(10, 10, 5.0f);
    const uint16_t full = LogPile(20, 10, 10.0f);
    CComponentServiceLoad& load = m_LogPiles->GetLoad();
    CComponentServiceUnload& unload = m_LogPiles->GetUnload();
    m_LogPiles->GetVacant().ScaleProperty().Set(4.0f);
    // The load places grow with the fill, here one half, but stop at the scale: for the full pile
    // 4 x 1.5 x 1 = 6 is cut to 4.
    EXPECT_EQ(load.GetPlaceCapacity(half), 3u) << "4 x 1.5 x 0.5";
    EXPECT_EQ(load.GetPlaceCapacity(full), 4u);
    EXPECT_TRUE(load.IsUsable(half));
    EXPECT_FALSE(unload.IsUsable(full)) << "a full store takes nothing";
    EXPECT_TRUE(unload.IsUsable(half));
    EXPECT_FLOAT_EQ(load.GetSearchRadius(half), 500.0f);
    EXPECT_FLOAT_EQ(unload.GetSearchRadius(half), 50.0f) << "a loose pile is for near drops only";
    const uint16_t person = Person(12.5f, 10.5f);
    // The qualified call takes the plain service score and skips what the Unload place adds, so
    // the test can check that addition alone.
    const float base = unload.CComponentService::GetScore(half, *m_People, person);
    EXPECT_FLOAT_EQ(unload.GetScore(half, *m_People, person), base * 1.5f + 3.0f) << "half empty, loose";
    // Laid under the half-full pile only, after the loose values were read; the full pile stays
    // loose for comparison.
    const uint16_t store = Store({{10, 10}}, m_Logs);
    EXPECT_TRUE(m_LogPiles->IsOnStorageArea(half));
    EXPECT_FALSE(m_LogPiles->IsOnStorageArea(full));
    EXPECT_FLOAT_EQ(unload.GetSearchRadius(half), 750.0f);
    // The priority counts for 2 at most, so a very urgent store adds no more than 6 to the score.
    const float priority = std::min(m_Stores->GetTaskSet().ComputePriority(store), 2.0f);
    EXPECT_FLOAT_EQ(unload.GetScore(half, *m_People, person), base * 1.75f + 3.0f * priority)
        << "a store's pile, weighed by the store's priority";

    // An empty Load place serves nobody; its pile goes with its goods.
    m_LogPiles->GetStorage().DecreaseAmount(half, 5.0f);
    EXPECT_FALSE(load.IsUsable(half));
    EXPECT_FALSE(m_LogPiles->IsInstanceLive(half));
}

TEST_F(PileRulesTest, APileGrowsWithItsWholeUnitsAndSinksAsItEmpties)
{
    RegisterNodeType(u"Instancer:Entity", u"", &CreateNewNode<CInstancerEntity>, true);
    // The instancer lies in the same folder as the pile entity, where the piles' look finds it.
    auto* instancer = dynamic_cast<CInstancerEntity*>(
        MakeNode(u"Instancer:Entity", u"Tarvion/Entity/Resource/List/Logs/Pile/Instancer"));
    ASSERT_NE(instancer, nullptr);
    instancer->SetState(kStateEnabled);
    // How deep an empty pile would sink: the height is (sin(fill x pi / 2) - 1) x 2, so -2 at no
    // fill and 0 when full.
    m_LogPiles->GetStorage().StorageElevationProperty().Set(2.0f);
    const uint16_t pile = LogPile(10, 10, 5.0f);
    // Planes with no direction and a distance of 1000: each point gives 0 + 1000, so nothing is
    // culled wherever it stands.
    CViewPlanes everywhere;
    for (F32X4& plane : everywhere.planes)
        plane = F32X4{0, 0, 0, 1000};
    CComponent3DEntity& look = m_LogPiles->GetLook();
    // A pile gets its visual in this pass, so it has to run before the slot is asked for.
    look.RunVisibilityPass(everywhere);
    ASSERT_TRUE(look.HasVisual(pile));
    // Looks the slot up on each call, so it reads the present scale after every change. The scale
    // sits in w, beside the position.
    const auto scale = [&] { return instancer->Positions()[look.GetSlot(pile)].w; };
    EXPECT_FLOAT_EQ(scale(), 0.5f) << "shown at half its size";
    // Half full: sin(pi / 4) is about 0.707, so the pile sits about 0.59 below its full height.
    EXPECT_NEAR(look.GetHeightAboveGround(pile), (std::sin(0.25f * 3.14159265f) - 1.0f) * 2.0f, 1e-4f);
    m_LogPiles->GetStorage().Add(pile, m_Logs, 5.0f);
    EXPECT_FLOAT_EQ(scale(), 1.0f);
    EXPECT_NEAR(look.GetHeightAboveGround(pile), 0.0f, 1e-5f);
    // Leaves 0.5 units, which are rounded up to 1 of 10. The pile must not be drained to 0 here,
    // or it would be gone before the checks.
    m_LogPiles->GetStorage().DecreaseAmount(pile, 9.5f);
    EXPECT_FLOAT_EQ(scale(), 0.1f) << "a part of a unit shows as one";
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetDecay(pile), 0.0f);
    EXPECT_FALSE(m_LogPiles->GetStorage().GetDecayEffect(pile).IsAlive()) << "fresh wood shows no decay";
}
