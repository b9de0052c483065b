// Carrying: the drop and the pick of loads and tools, their starts, searches, reservations and
// transfers, the loss of goods nothing takes, the empty-pile clean-up and the wanted amounts'
// record. The people of these tests stand on the map; with no Goto and no sequence entity made,
// walks and the "Pick" and "Drop" sequences end at once, so that one think carries a whole trip.
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/Work.h"

#include "tests/game/sim/service/StoreTestSupport.h"
#include "tests/support/EntityRecord.h"

#include <cfloat>
#include <cmath>

namespace
{
// Fixture for the carrying tests. A test hands a start function to Idle, then Think runs the
// person once and gives back the status that start led to. Piles, people, the carried load and the
// log come from StoreTest.
class CarryTest : public StoreTest
{
protected:
    /// The person's idle choice runs the start at each think.
    void Idle(std::function<uint32_t(uint16_t)> start)
    {
        // The start answers a 32-bit value whose low byte is the status, so the rest is masked off
        // before the cast. The function is copied into the lambda, since it runs in later thinks,
        // after Idle has returned. It stays in place until the next Idle call, and several tests
        // think twice on one start.
        m_Actor.idle = [start](uint16_t row) { return static_cast<BehaviorStatus>(start(row) & 0xFFu); };
    }
    /// One think of the person; its idle answer.
    BehaviorStatus Think(uint16_t person)
    {
        m_Actor.Think(person);
        // The newest recorded answer counts. With none recorded yet the person is taken as still
        // running, which also keeps back() off an empty list.
        return m_Actor.statuses.empty() ? kBehaviorStatusRunning : m_Actor.statuses.back();
    }
    float PileAmount(uint16_t pile) { return m_Piles->GetStorage().GetAmount(pile); }
};
} // namespace

TEST_F(CarryTest, TheCarryKindsKeepTheirCatalogueRowsAndCarriedKinds)
{
    const std::pair<const char16_t*, CBehaviorService*> rows[] = {{u"Entity:Behavior:PickLoad", m_Pick},
                                                                  {u"Entity:Behavior:PickTool", m_PickTool},
                                                                  {u"Entity:Behavior:DropLoad", m_Drop},
                                                                  {u"Entity:Behavior:DropTool", m_DropTool}};
    // Each node is checked against the catalogue row found by its type name, so a node built with
    // another row's service kind shows up here.
    for (const auto& [type, behavior] : rows)
    {
        const CBehaviorTypeInfo* info = FindBehaviorTypeInfo(type);
        // This has to be an ASSERT: info is dereferenced below, and an EXPECT would go on with a
        // null pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(behavior->CanNeverRun()) << "built, not least";
        EXPECT_EQ(behavior->GetServiceKind(), info->serviceKind);
    }
    // Pick and drop of the same goods must name the same carried kind, because both work on that
    // one stock of the person: storage for loads, the tool component for tools.
    EXPECT_EQ(m_Pick->GetCarriedKind(), kComponentKindStorage);
    EXPECT_EQ(m_PickTool->GetCarriedKind(), kComponentKindTool);
    EXPECT_EQ(m_Drop->GetCarriedKind(), kComponentKindStorage);
    EXPECT_EQ(m_DropTool->GetCarriedKind(), kComponentKindTool);
}

TEST_F(CarryTest, ADropOfNothingOrOfAnEmptyLoadIsDoneWithoutAnInstance)
{
    // The starts are called directly here and not through Idle and Think, so the answers are those
    // of the start alone.
    const uint16_t person = Person(10.5f, 10.5f);
    EXPECT_EQ(StartDropBehavior(*m_Drop, *m_People, person, kNoInstanceHandle), uint32_t(kBehaviorStatusDone));
    // A resource is named but no units are added, which leaves a load of zero berries. The drop
    // has nothing to move, yet it must still clear the resource, or the person would go on
    // counting as a berry carrier.
    m_Carried.SetStoredResource(person, m_Berries);
    EXPECT_EQ(StartDropBehavior(*m_Drop, *m_People, person, kNoInstanceHandle), uint32_t(kBehaviorStatusDone));
    EXPECT_EQ(m_Carried.GetStoredResource(person), nullptr) << "the empty load forgets its resource";
    EXPECT_EQ(StartDropBehavior(*m_DropTool, *m_People, person, kNoInstanceHandle), uint32_t(kBehaviorStatusDone))
        << "no tool stock";
    EXPECT_EQ(StartDropBehavior(m_Pick, *m_People, person, kNoInstanceHandle), uint32_t(kBehaviorStatusNotPossible))
        << "a pick is no drop";
    // The finished answers above must come before an instance is taken; one taken and left behind
    // would show in this list.
    EXPECT_TRUE(m_Drop->GetUsedIds().empty());
}

TEST_F(CarryTest, ADropGoesToUnloadPlacesThatTakeTheGoodsGoingOnWithTheRestAndLosesWhatNoneTakes)
{
    // The stone pile is the nearest of the three, so a search that went by distance alone would
    // pick it.
    const uint16_t stone = Pile(11, 10, m_Stone, 10.0f);
    // A pile holds 400 berries, so 398 leaves room for 2 in each of the two piles. Of the 5
    // carried, 2 go to the first, 2 to the second, and 1 is left that no place takes.
    const uint16_t first = Pile(12, 10, m_Berries, 398.0f);
    const uint16_t second = Pile(16, 10, m_Berries, 398.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 5.0f, 0.5f);
    Idle([this](uint16_t row) { return StartDropBehavior(*m_Drop, *m_People, row, kNoInstanceHandle); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(PileAmount(stone), 10.0f) << "another resource";
    EXPECT_FLOAT_EQ(PileAmount(first), 400.0f);
    EXPECT_FLOAT_EQ(PileAmount(second), 400.0f);
    // Decay is mixed by amount: 2 units at 0.5 join 398 units at 0, which gives 2 x 0.5 / 400 =
    // 0.0025.
    EXPECT_NEAR(m_Piles->GetStorage().GetDecay(first), 2.0f * 0.5f / 400.0f, 1e-6f) << "the goods keep their age";
    // The last unit is lost because no new pile can be made for berries. Logs do have a pile
    // entity, and CarryLogTest shows the same leftover becoming a pile.
    EXPECT_EQ(m_Log.Take(u"no place takes the 1.0 units"), 1u) << "berries have no pile entity";
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), nullptr);
    // The counts are unsigned, so one sum of zero covers both piles. A reservation left behind
    // would keep a place taken after the person has gone.
    EXPECT_EQ(m_Piles->GetUnload().GetOccupants(first) + m_Piles->GetUnload().GetOccupants(second), 0u)
        << "places given back";
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
}

TEST_F(CarryTest, ADropWithNowhereToGoLosesTheLoadWithALogLine)
{
    Pile(11, 10, m_Stone, 10.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 5.0f);
    Idle([this](uint16_t row) { return StartDropBehavior(*m_Drop, *m_People, row, kNoInstanceHandle); });
    // Losing the goods still counts as done. A drop without a named target ends with empty hands
    // whether or not a place was found.
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), nullptr);
    // The message names row 0, so the person has to be the first row of its entity; making another
    // person before it would break the match.
    EXPECT_EQ(m_Log.Take(u"DropLoad: no place takes the 5.0 units of /Tarvion/Entity/Resource/Berries that row 0 carries; they are lost"), 1u);
}

TEST_F(CarryTest, ADropToANamedTargetThatCannotBeHadIsRefused)
{
    const uint16_t stone = Pile(11, 10, m_Stone, 10.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    const uint16_t stranger = Person(12.5f, 10.5f, false);
    // Both carry berries, so the stranger's refusal on the berry pile can only come from whose
    // pile it is, and the first person's refusal on the stone pile only from the goods.
    m_Carried.Add(person, m_Berries, 5.0f);
    m_Carried.Add(stranger, m_Berries, 5.0f);
    const uint16_t berries = Pile(12, 11, m_Berries, 10.0f);
    // Stone does not take berries; the other people's person may not use the player's pile.
    for (const auto& [row, target] : {std::pair{person, PileHandle(stone)}, std::pair{stranger, PileHandle(berries)}})
    {
        Idle([this, target](uint16_t who) { return StartDropBehavior(*m_Drop, *m_People, who, target); });
        // With a named target the drop fails and the load stays at 5. It neither turns to another
        // pile nor loses the goods, as a drop without a target would.
        EXPECT_EQ(Think(row), kBehaviorStatusFailed);
        EXPECT_FLOAT_EQ(m_Carried.GetAmount(row), 5.0f);
    }
    // The player's person drops onto the named berry pile.
    Idle([this, berries](uint16_t who) { return StartDropBehavior(*m_Drop, *m_People, who, PileHandle(berries)); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(PileAmount(berries), 15.0f);
}

TEST_F(CarryTest, ADropThatEndsOnAnEmptyPileOffAnyAreaLeavesNoEmptyPile)
{
    // A pile with no resource and no units. The second pile differs in holding a single berry,
    // which is enough to keep it.
    const uint16_t empty = Pile(12, 10, nullptr, 0.0f);
    const uint16_t kept = Pile(13, 10, m_Berries, 1.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 5.0f);
    CComponentActor* actor = &m_Actor;
    for (const uint16_t pile : {empty, kept})
    {
        const uint16_t id = actor->FindOrCreateBehavior(person, *m_Drop, 1);
        ASSERT_NE(id, kNoInstanceId);
        // Setting the service reserves the unload place at the pile. The returned handle equals
        // the one passed in when the reservation was granted, so the clean-up below starts from a
        // held place.
        ASSERT_EQ(m_Drop->SetService(id, PileHandle(pile)), PileHandle(pile));
        // The drop ends here without a think, so no goods have moved and the empty pile is still
        // empty. Ending the instance must both give back the place and remove a target that holds
        // nothing.
        m_Drop->DestroyInstance(id, nullptr, nullptr);
    }
    EXPECT_FALSE(m_Piles->IsInstanceLive(empty));
    EXPECT_TRUE(m_Piles->IsInstanceLive(kept));
    EXPECT_EQ(m_Piles->GetUnload().GetOccupants(kept), 0u);
}

TEST_F(CarryTest, AFetchTakesWhatOneSourceHasThenLooksForMoreAndIsDoneWhenSomethingWasPicked)
{
    // Only 3 of the 5 wanted berries exist. The fetch takes them, finds no further source and
    // still answers done, because a partial pick counts as success.
    const uint16_t small = Pile(12, 10, m_Berries, 3.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    Idle([this](uint16_t row) { return StartFetchBehavior(*m_Pick, *m_People, row, m_Berries, 5.0f, 0); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 3.0f);
    // The emptied pile may be gone or may remain with nothing in it; both are accepted. The live
    // check comes first so that the amount of a removed row is not asked for.
    EXPECT_FALSE(m_Piles->IsInstanceLive(small) && PileAmount(small) > 0.0f);

    // With a second source the rest comes from there.
    const uint16_t first = Pile(12, 11, m_Berries, 1.0f);
    const uint16_t second = Pile(16, 11, m_Berries, 50.0f);
    // The wanted 5 is the total in hand, not an extra amount. The person already holds 3, so 2 are
    // missing: the first pile gives its 1 and the second gives 1 of its 50.
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 5.0f) << "1 from the first, 1 from the second";
    EXPECT_FLOAT_EQ(PileAmount(second), 49.0f);
    (void)first;
    EXPECT_EQ(m_Piles->GetLoad().GetOccupants(second), 0u);

    // Flag 1: already carried, done at once.
    Idle([this](uint16_t row) { return StartFetchBehavior(*m_Pick, *m_People, row, m_Berries, 50.0f, 1); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 5.0f);
}

TEST_F(CarryTest, AFetchOfAllTakesWhatFitsFromOneSource)
{
    const uint16_t pile = Pile(12, 10, m_Berries, 400.0f);
    Pile(13, 10, m_Berries, 400.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 4.0f);
    // The "all" amount is bounded by the room in the load: 20 fit, 4 are held, so 16 are taken and
    // the pile goes from 400 to 384.
    Idle([this](uint16_t row) { return StartFetchBehavior(*m_Pick, *m_People, row, m_Berries, kPickAllAmount, 0); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 20.0f) << "the carrier's capacity";
    EXPECT_FLOAT_EQ(PileAmount(pile), 384.0f);
}

TEST_F(CarryTest, AFetchWithoutASourceFailsAndOtherGoodsInHandGoDownFirst)
{
    const uint16_t person = Person(10.5f, 10.5f);
    Idle([this](uint16_t row) { return StartFetchBehavior(*m_Pick, *m_People, row, m_Berries, 5.0f, 0); });
    // Nothing was picked and no source exists, so the answer is not possible. This differs from
    // the partial fetch, which is done as soon as something is in hand.
    EXPECT_EQ(Think(person), kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Pick->GetUsedIds().empty()) << "the fresh instance went";

    // Stone in hand: it goes onto the stone pile before berries are taken.
    const uint16_t stone = Pile(11, 11, m_Stone, 10.0f);
    const uint16_t berries = Pile(12, 10, m_Berries, 10.0f);
    m_Carried.Add(person, m_Stone, 2.0f);
    // The start set above is still in place. This single think runs a drop and then the fetch: 2
    // stone take their pile from 10 to 12, then 5 berries leave theirs at 5.
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(PileAmount(stone), 12.0f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Berries);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 5.0f);
    EXPECT_FLOAT_EQ(PileAmount(berries), 5.0f);

    // A person without a carried stock of the kind answers 3.
    EXPECT_EQ(StartFetchToolBehavior(*m_PickTool, *m_People, person, kComponentKindToolChop),
              uint32_t(kBehaviorStatusNotPossible));
}

TEST_F(CarryTest, AFoodFetchTakesThePortionOfTheBestFoodSource)
{
    Pile(11, 10, m_Stone, 10.0f);
    const uint16_t berries = Pile(14, 10, m_Berries, 10.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    Idle([this](uint16_t row) {
        return StartFetchFoodBehavior(*m_Pick, *m_People, row, kComponentKindFood,
                                      [this](CEntityResource& resource) { return &resource == m_Berries ? 2.5f : 0.0f; });
    });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 2.5f);
    EXPECT_FLOAT_EQ(PileAmount(berries), 7.5f);
}

TEST_F(CarryTest, ALoadTakesTheExcessOfTheTargetOrIsDoneWhenThereIsNone)
{
    // With the limit at 10 the pile of 10 berries is exactly full, so its excess is zero and the
    // load is done without taking an instance.
    m_Piles->GetStorage().StorageWeightProperty().Set(10.0f);
    const uint16_t pile = Pile(12, 10, m_Berries, 10.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    Idle([this, pile](uint16_t row) {
        return StartLoadBehavior(*m_Pick, *m_People, row, PileHandle(pile), kLoadExcessAmount);
    });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f) << "a full pile holds no excess";
    EXPECT_TRUE(m_Pick->GetUsedIds().empty());

    // A fixed amount does not depend on the excess: the same pile, which had none to give, now
    // hands over 4 and keeps 6.
    Idle([this, pile](uint16_t row) { return StartLoadBehavior(*m_Pick, *m_People, row, PileHandle(pile), 4.0f); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 4.0f);
    EXPECT_FLOAT_EQ(PileAmount(pile), 6.0f);
}

TEST_F(CarryTest, TheWantedAmountsFollowTheServiceRecordAndADamagedOneIsRefused)
{
    const uint16_t pile = Pile(12, 10, m_Berries, 50.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    const uint16_t id = m_Actor.FindOrCreateBehavior(person, *m_Pick, 7);
    ASSERT_NE(id, kNoInstanceId);
    m_Pick->SetService(id, PileHandle(pile));
    m_Pick->SetWantedAmount(id, 6.0f);
    // A negative amount is stored as 0. The neighbouring row is used so that the 6 of the row
    // under test stays as it is.
    m_Pick->SetWantedAmount(id + 1, -1.0f);
    EXPECT_FLOAT_EQ(m_Pick->GetWantedAmount(id + 1), 0.0f);
    const std::vector<uint8_t> record = Save(*m_Pick);
    // The value is changed after saving, so that reading 6 afterwards proves it came from the
    // record and was not simply left over.
    m_Pick->SetWantedAmount(id, 1.0f);
    ASSERT_TRUE(Load(*m_Pick, record));
    EXPECT_FLOAT_EQ(m_Pick->GetWantedAmount(id), 6.0f);
    EXPECT_EQ(m_Pick->GetStoredService(id), PileHandle(pile));
    // The table keeps one entry for every row up to the count limit, not just for the live ones,
    // so a lookup by row stays in range.
    EXPECT_EQ(m_Pick->GetWantedAmounts().size(), size_t(m_Pick->GetCountLimit()));

    // A count beyond the capacity: refused, logged, and every pick-up takes what fits.
    std::vector<uint8_t> damaged = record;
    // The wanted amounts are the record's last block: u32 count, u32 packed size, packed bytes.
    ASSERT_TRUE(DamageLastBlockCount(damaged, m_Pick->GetCountLimit()));
    EXPECT_FALSE(Load(*m_Pick, damaged));
    EXPECT_EQ(m_Log.Take(u"the saved wanted amounts are damaged"), 1u);
    m_Log.Take(u"");
    // A refused record must not leave the table short or half filled: it keeps its full length,
    // and the row reads 0 instead of the saved 6 or the earlier 1.
    EXPECT_EQ(m_Pick->GetWantedAmounts().size(), size_t(m_Pick->GetCountLimit()));
    EXPECT_FLOAT_EQ(m_Pick->GetWantedAmount(id), 0.0f);
}

namespace
{
/// A group whose members the test lists (the "Group" component, kind 38).
class CCarryTestGroup final : public CComponent, public CGroupMembers
{
public:
    CCarryTestGroup() : CComponent(u"Group", kComponentKindGroup) {}
    // The row is ignored, so every instance of the owner has the same members. The pointer leads
    // into this object and is good only while the group lives.
    const std::vector<uint32_t>* GetMembers(uint16_t) const override { return &members; }
    std::vector<uint32_t> members;
};

// Adds an axe with a chop attribute of strength 1.5 and a tool stock for the people, which the
// plain fixture does without.
class CarryToolTest : public CarryTest
{
protected:
    void SetUp() override
    {
        // The base set-up goes first, because m_People, to which the tool stock is attached below,
        // comes from it.
        CarryTest::SetUp();
        m_Axe = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Axe");
        m_Chop.SetOwner(m_Axe);
        m_Chop.ScaleProperty().Set(1.5f);
        m_Tools.SetOwner(m_People);
        // Sent after SetOwner, so that the tool stock is already part of the people entity when it
        // handles the event.
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void TearDown() override
    {
        // Both components are members of the fixture and not nodes of their own. They are detached
        // before the base tear-down, while their owners can still be reached.
        m_Tools.SetOwner(nullptr);
        m_Chop.SetOwner(nullptr);
        CarryTest::TearDown();
    }
    CEntityResource* m_Axe = nullptr;
    CComponentToolAttribute m_Chop{u"Chop", kComponentKindToolChop};
    CComponentTool m_Tools;
};
} // namespace

TEST_F(CarryToolTest, AToolIsPutAwayWithKindZeroFetchedForItsKindAndKeptWhenHeld)
{
    // An empty pile without a resource can take any goods, so the axe has somewhere to go and the
    // pile becomes an axe pile.
    const uint16_t spare = Pile(12, 10, nullptr, 0.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Tools.SetStoredResource(person, m_Axe);
    m_Tools.AddResource(person, 1.0f, 0.0f);
    EXPECT_EQ(StartFetchToolBehavior(*m_PickTool, *m_People, person, kComponentKindToolChop),
              uint32_t(kBehaviorStatusDone))
        << "held already";
    EXPECT_TRUE(m_PickTool->GetUsedIds().empty());

    // Kind 0 asks for no tool at all, so the fetch turns into putting the held one away.
    Idle([this](uint16_t row) { return StartFetchToolBehavior(*m_PickTool, *m_People, row, 0); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_EQ(m_Tools.GetStoredResource(person), nullptr) << "put away";
    EXPECT_EQ(m_Piles->GetStorage().GetStoredResource(spare), m_Axe);
    EXPECT_FLOAT_EQ(PileAmount(spare), 1.0f);

    // A plow is asked for: no source has one.
    Idle([this](uint16_t row) { return StartFetchToolBehavior(*m_PickTool, *m_People, row, kComponentKindToolPlow); });
    // The axe now lies in the pile, but it carries only the chop attribute, so a search for a plow
    // must pass it by and not settle for whatever tool there is.
    EXPECT_EQ(Think(person), kBehaviorStatusNotPossible);

    Idle([this](uint16_t row) { return StartFetchToolBehavior(*m_PickTool, *m_People, row, kComponentKindToolChop); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_EQ(m_Tools.GetStoredResource(person), m_Axe);
    EXPECT_FLOAT_EQ(m_Tools.GetAmount(person), 1.0f);
    EXPECT_FLOAT_EQ(PileAmount(spare), 0.0f);
    EXPECT_FLOAT_EQ(ToolScore(*m_Piles, spare, m_PickTool->GetInstanceHandle(0)), 0.0f) << "an empty pile";
}

TEST_F(CarryTest, ADropToAGroupGoesToItsFirstMemberThatUnloadsAndTakesTheReservation)
{
    CCarryTestGroup group;
    group.SetOwner(m_Others);
    const uint16_t full = Pile(12, 10, m_Berries, 400.0f);
    const uint16_t open = Pile(13, 10, m_Berries, 10.0f);
    const uint16_t later = Pile(14, 10, m_Berries, 10.0f);
    // A person offers no "Unload"; a full pile refuses the reservation.
    group.members = {PersonHandle(0), PileHandle(full), PileHandle(open), PileHandle(later)};
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 5.0f);
    // The target is the instance that owns the group, not a pile, so the drop has to find the real
    // place through the member list.
    const uint32_t target = m_Others->GetInstanceHandle(m_OtherPeople);
    Idle([this, target](uint16_t row) { return StartDropBehavior(*m_Drop, *m_People, row, target); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(PileAmount(open), 15.0f);
    EXPECT_FLOAT_EQ(PileAmount(full), 400.0f);
    EXPECT_FLOAT_EQ(PileAmount(later), 10.0f);
    // The group lives on the stack, so it must be detached before it goes out of scope, or
    // m_Others would keep a dangling pointer. Use EXPECT in this test: a failing ASSERT would
    // return before this line.
    group.SetOwner(nullptr);
}

namespace
{
/// Logs, which lie in piles of their own (ten to a pile), and storage areas on the test map.
class CarryLogTest : public CarryTest
{
protected:
    void SetUp() override
    {
        CarryTest::SetUp();
        // The node type has to be registered before the storage area entity can be made below.
        RegisterNodeType(u"Entity:Area:Storage", u"", &CreateNewNode<CEntityAreaStorage>, true);
        m_Logs = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/List/Logs/Entity");
        m_Logs->WeightProperty().Set(2.0f);
        m_LogPiles = MakeEntity<CEntityPile>(u"Entity:Pile", u"Resource/List/Logs/Pile/Entity", 64);
        // Room in a log pile is limited by count: with 10 logs it is full, with 4 it has room for
        // 6.
        m_LogPiles->GetStorage().StorageCountProperty().Set(10.0f);
        m_Stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Area/Storage/Entity");
    }
    uint16_t LogPile(uint32_t column, uint32_t row, float units)
    {
        const uint16_t id = m_LogPiles->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                              kNoInstanceHandle, 0);
        // A spawn can fail, and goods are added only to a row that exists. With 0 units the pile
        // is left without a resource.
        if (id != kNoInstanceId && units > 0.0f)
            m_LogPiles->GetStorage().Add(id, m_Logs, units);
        return id;
    }
    float LogAmount(uint16_t pile) { return m_LogPiles->GetStorage().GetAmount(pile); }

    CEntityResource* m_Logs = nullptr;
    CEntityPile* m_LogPiles = nullptr;
    CEntityAreaStorage* m_Stores = nullptr;
};
} // namespace

TEST_F(CarryLogTest, ADropIntoAStorageAreaTakesOnlyItsPilesOfTheGoodsWithRoom)
{
    const uint16_t full = LogPile(10, 10, 10.0f);
    // This pile has room for 6 of the 8 carried logs. The one at column 14 would have room for the
    // other 2, but it lies off the area's cells, columns 10 to 12.
    const uint16_t open = LogPile(12, 10, 4.0f);
    const uint16_t outside = LogPile(14, 10, 1.0f);
    const uint16_t area = m_Stores->CreateInstance(kNoInstanceHandle, 0);
    for (const GridCell cell : {GridCell{10, 10}, GridCell{11, 10}, GridCell{12, 10}})
        ASSERT_TRUE(m_Stores->CArea::AddCell(area, cell));
    // A handle without an instance id names the entity type itself, here the logs as a kind of
    // goods and not one particular row.
    m_Stores->SelectResource(area, MakeInstanceHandle(m_Logs->GetEntityTypeId(), kNoInstanceId));
    const uint16_t person = Person(11.5f, 11.5f);
    m_Carried.Add(person, m_Logs, 8.0f);
    const uint32_t target = m_Stores->GetInstanceHandle(area);
    Idle([this, target](uint16_t row) { return StartDropBehavior(*m_Drop, *m_People, row, target); });
    // A part delivered to a named target still ends as failed. The remaining 2 logs stay in hand
    // with their resource; they are neither lost nor put into a new pile.
    EXPECT_EQ(Think(person), kBehaviorStatusFailed) << "the area took what it had room for";
    EXPECT_FLOAT_EQ(LogAmount(open), 10.0f);
    EXPECT_FLOAT_EQ(LogAmount(full), 10.0f);
    EXPECT_FLOAT_EQ(LogAmount(outside), 1.0f) << "off the area";
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 2.0f);
    EXPECT_EQ(m_Carried.GetStoredResource(person), m_Logs);
}

TEST_F(CarryLogTest, ADropThatNoPlaceTakesMakesAPileOfTheGoodsNearTheActor)
{
    const uint16_t person = Person(20.5f, 20.5f);
    m_Carried.Add(person, m_Logs, 5.0f, 0.25f);
    Idle([this](uint16_t row) { return StartDropBehavior(*m_Drop, *m_People, row, kNoInstanceHandle); });
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    // Exactly one pile must have been made. The ASSERT also protects front() below from an empty
    // list.
    ASSERT_EQ(m_LogPiles->GetUsedIds().size(), 1u);
    const uint16_t made = m_LogPiles->GetUsedIds().front();
    EXPECT_FLOAT_EQ(LogAmount(made), 5.0f);
    // The new pile held nothing before, so there is no older stock to mix with and the carried
    // decay of 0.25 arrives unchanged.
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetDecay(made), 0.25f);
    const PlacementRecord& at = m_LogPiles->GetLocation().GetPosition(made);
    EXPECT_LE(std::abs(at.x - 20.5f), 25.0f);
    EXPECT_LE(std::abs(at.y - 20.5f), 25.0f);
    // The two distances are summed, so it is enough that the pile is off the person's spot along
    // one axis.
    EXPECT_GT(std::abs(at.x - 20.5f) + std::abs(at.y - 20.5f), 0.0f) << "not under the actor's feet";
    EXPECT_EQ(m_LogPiles->GetUnload().GetOccupants(made), 0u);
}
