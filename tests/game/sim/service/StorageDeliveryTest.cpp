// Delivery and inventory storages: a store that asks for its requested resource and gives away the
// rest, the single storable resource requested by itself, the inventory's percent and lock, the
// sources it seeks and drops as it fills and empties, the panel's controls and the saved records.
// The stores stand in a small building of the store tests' map with a task set and the load and
// unload places the storage jobs go through.
#include "game/sim/service/Storage.h"

#include "engine/nodes/value/ValueNode.h"
#include "game/entity/Panels.h"
#include "game/sim/work/TaskSet.h"
#include "game/sim/work/TaskStorage.h"
#include "game/sim/work/Work.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
/// A building whose disbanding the test asks for (what a construction's Disband tells).
class CTestDisbandFlag final : public CComponent, public CInstanceDisbandFlag
{
public:
    CTestDisbandFlag() : CComponent(u"Disband", kComponentKindDisband) {}
    bool IsDisbandRequested(uint16_t id) const override { return id == disbanding; }
    uint16_t disbanding = kNoInstanceId;
};

using CTestStoreBuilding = TLocatedEntity<CTestRadiusLocation>;

class StorageDeliveryTest : public LogStoreTest
{
protected:
    void SetUp() override
    {
        LogStoreTest::SetUp();
        RegisterNodeType(u"Entity:Task:Craft", u"", &CreateNewNode<CEntityTaskCraft>, true);
        RegisterNodeType(u"Entity:Store", u"", &CreateNewNode<CTestStoreBuilding>, true);
        MakeLogs(16);
        MakeStorageTasks(32);
        m_Craft = MakeEntity<CEntityTaskCraft>(u"Entity:Task:Craft", u"Task/Craft", 4);
    }
    void TearDown() override
    {
        for (CComponent* component : m_Attached)
            component->SetOwner(nullptr);
        LogStoreTest::TearDown();
    }

    /// The building with the store and what the storage jobs need beside it: a task set and the
    /// load and unload places. Goods are not shown (no load models in this world).
    CTestStoreBuilding* Building(CComponentStorageSelection& store, const std::u16string& path)
    {
        auto* building = MakeEntity<CTestStoreBuilding>(u"Entity:Store", path, 8);
        if (building == nullptr)
            return nullptr;
        m_Attached = {&store, &m_Tasks, &m_LoadPlace, &m_UnloadPlace, &m_Disband};
        for (CComponent* component : m_Attached)
            component->SetOwner(building);
        store.StorageVisibleProperty().GetStored() = 0;
        store.StorageWeightProperty().Set(10.0f);
        building->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return building;
    }
    uint16_t Place(CTestStoreBuilding& building, uint32_t column, uint32_t row)
    {
        return building.location.SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    }
    /// A second storable resource, "Flint", with its own piles.
    CEntityResource* Flint()
    {
        auto* flint = MakeEntity<CEntityResource>(u"Entity:Resource", u"Flint/Entity");
        MakeEntity<CEntityPile>(u"Entity:Pile", u"Flint/Pile/Entity", 4);
        return flint;
    }
    static uint32_t Whole(CEntityBase* entity) { return MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId); }

    /// The targets of the jobs of one task entity listed for the building row, in listing order.
    std::vector<uint32_t> Jobs(CEntity& building, uint16_t row, CGoal& task)
    {
        std::vector<uint32_t> targets;
        for (uint32_t index = 0; index < m_Tasks.GetJobCount(row); ++index)
        {
            const uint32_t job = m_Tasks.GetJob(row, index);
            if (ResolveEntityHandle(job) == &task)
                targets.push_back(task.GetTarget(HandleInstanceId(job)));
        }
        (void)building;
        return targets;
    }
    /// An item of a resource list: the entry bound to the resource, and its "Property/Item/Selected".
    CNode* SelectedControl(const std::u16string& path, uint32_t resource)
    {
        CNode* entry = MakeNode(u"Group", path);
        MakeNode(u"Group", path + u"/Property");
        MakeNode(u"Group", path + u"/Property/Item");
        CNode* selected = MakeNode(u"Bool", path + u"/Property/Item/Selected");
        if (entry != nullptr)
            SetPanelHandle(*entry, resource);
        return selected;
    }
    static void Send(CEntity& entity, uint16_t id, uint32_t code, CNode* node = nullptr)
    {
        CEntity::Send(entity, id, code, kNoInstanceHandle, node != nullptr ? MessageWordOf(node) : MessageWord{});
    }

    CEntityTaskCraft* m_Craft = nullptr;
    CComponentStorageDelivery m_Delivery;
    CComponentStorageInventory m_Inventory;
    CComponentTaskSet m_Tasks;
    CComponentServiceLoad m_LoadPlace;
    CComponentServiceUnload m_UnloadPlace;
    CTestDisbandFlag m_Disband;
    std::vector<CComponent*> m_Attached;
};
} // namespace

TEST_F(StorageDeliveryTest, ADeliveryStoreGivesAwayWhatItHoldsUntilItHoldsOnlyItsRequest)
{
    CComponentStorageDelivery& delivery = m_Delivery;
    CTestStoreBuilding* building = Building(delivery, u"Store/Delivery");
    ASSERT_NE(building, nullptr);
    CEntityResource* flint = Flint();
    delivery.RebuildStorableResources();
    ASSERT_EQ(delivery.GetStorableResources().size(), 2u);
    const uint16_t id = Place(*building, 10, 10);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(delivery.GetKind(), kComponentKindStorageDelivery);
    EXPECT_EQ(delivery.GetRequestedResource(id), kNoInstanceHandle);
    const uint32_t self = building->GetInstanceHandle(id);

    // Nothing asked for: what it holds goes out, nothing comes in.
    ASSERT_FLOAT_EQ(delivery.Add(id, flint, 3.0f), 3.0f);
    delivery.UpdateSupplyTasks(id);
    EXPECT_EQ(Jobs(*building, id, *m_Empty), std::vector<uint32_t>{self});
    EXPECT_TRUE(Jobs(*building, id, *m_Fill).empty());
    EXPECT_FALSE(delivery.CanAccept(id, flint)) << "no request, nothing accepted";

    // Asking for logs while flint is inside keeps emptying it.
    delivery.SetRequestedResource(id, Whole(m_Logs));
    EXPECT_EQ(delivery.GetRequestedResource(id), Whole(m_Logs));
    EXPECT_EQ(delivery.GetStoredResource(id), flint);
    EXPECT_EQ(Jobs(*building, id, *m_Empty), std::vector<uint32_t>{self});
    EXPECT_TRUE(Jobs(*building, id, *m_Fill).empty());
    EXPECT_FALSE(delivery.CanAccept(id, m_Logs)) << "flint is still held";

    // Emptied, it takes the request and asks for it.
    EXPECT_FLOAT_EQ(delivery.DecreaseAmount(id, 3.0f), 3.0f);
    EXPECT_EQ(delivery.GetStoredResource(id), m_Logs);
    EXPECT_EQ(Jobs(*building, id, *m_Fill), std::vector<uint32_t>{self});
    EXPECT_TRUE(Jobs(*building, id, *m_Empty).empty());
    EXPECT_TRUE(delivery.CanAccept(id, m_Logs));
    EXPECT_FALSE(delivery.CanAccept(id, flint));

    // An empty store follows a new request at once; fill jobs never take from it.
    delivery.SetRequestedResource(id, Whole(flint));
    EXPECT_EQ(delivery.GetStoredResource(id), flint);
    EXPECT_FALSE(delivery.AllowsSourceFor(id, m_Fill, 0));
    EXPECT_TRUE(delivery.AllowsSourceFor(id, m_Empty, 0));
    EXPECT_TRUE(delivery.AllowsSourceFor(id, m_People, 0));

    // Fuller places score higher by their fill.
    ASSERT_FLOAT_EQ(delivery.Add(id, flint, 5.0f), 5.0f);
    const uint16_t person = Person(12.5f, 10.5f);
    const float base = delivery.CComponentStorageSelection::GetScore(id, *m_People, person);
    EXPECT_NEAR(delivery.GetScore(id, *m_People, person) - base, 5.0f / delivery.GetUnitCapacity(id), 1e-5f);

    // Clearing the request of an empty store forgets its resource and gives nothing more to do.
    delivery.DecreaseAmount(id, 5.0f);
    delivery.ClearRequestedResource(id);
    EXPECT_EQ(delivery.GetStoredResource(id), nullptr);
    EXPECT_TRUE(Jobs(*building, id, *m_Fill).empty());
}

TEST_F(StorageDeliveryTest, ADisbandedDeliveryStoreOnlyGivesAway)
{
    CComponentStorageDelivery& delivery = m_Delivery;
    CTestStoreBuilding* building = Building(delivery, u"Store/Delivery");
    ASSERT_NE(building, nullptr);
    const uint16_t id = Place(*building, 10, 10);
    delivery.RebuildStorableResources();
    delivery.SetRequestedResource(id, Whole(m_Logs));
    ASSERT_FLOAT_EQ(delivery.Add(id, m_Logs, 2.0f), 2.0f);
    delivery.UpdateSupplyTasks(id);
    ASSERT_EQ(Jobs(*building, id, *m_Fill).size(), 1u);
    m_Disband.disbanding = id;
    Send(*building, id, kInstanceMessageDisband);
    delivery.UpdateSupplyTasks(id);
    EXPECT_TRUE(Jobs(*building, id, *m_Fill).empty());
    EXPECT_EQ(Jobs(*building, id, *m_Empty).size(), 1u);
    m_Disband.disbanding = kNoInstanceId;
    Send(*building, id, kInstanceMessageDisbandWithdrawn);
    EXPECT_EQ(Jobs(*building, id, *m_Fill).size(), 1u);
    EXPECT_TRUE(Jobs(*building, id, *m_Empty).empty());
}

TEST_F(StorageDeliveryTest, TheOnlyStorableResourceIsRequestedWhenBuiltAndAgainWhenThePlayerClearsIt)
{
    CComponentStorageDelivery& delivery = m_Delivery;
    CTestStoreBuilding* building = Building(delivery, u"Store/Delivery");
    ASSERT_NE(building, nullptr);
    const uint16_t id = Place(*building, 10, 10);
    delivery.RebuildStorableResources();
    ASSERT_EQ(delivery.GetStorableResources(), std::vector<uint32_t>{Whole(m_Logs)});
    Send(*building, id, kInstanceMessageConstitutionFull);
    EXPECT_EQ(delivery.GetRequestedResource(id), Whole(m_Logs));
    EXPECT_EQ(delivery.GetStoredResource(id), m_Logs);

    CNode* selected = SelectedControl(u"Ui/Logs", Whole(m_Logs));
    ASSERT_NE(selected, nullptr);
    SetUiBool(*selected, false);
    Send(*building, id, kInstanceMessageControlChanged, selected);
    EXPECT_EQ(delivery.GetRequestedResource(id), Whole(m_Logs)) << "one resource: asked for again";

    // With a choice the player's clearing stands, and setting picks the item's resource.
    CEntityResource* flint = Flint();
    delivery.RebuildStorableResources();
    Send(*building, id, kInstanceMessageControlChanged, selected);
    EXPECT_EQ(delivery.GetRequestedResource(id), kNoInstanceHandle);
    CNode* flintItem = SelectedControl(u"Ui/Flint", Whole(flint));
    SetUiBool(*flintItem, true);
    Send(*building, id, kInstanceMessageControlChanged, flintItem);
    EXPECT_EQ(delivery.GetRequestedResource(id), Whole(flint));
}

TEST_F(StorageDeliveryTest, AnInventoryUsesItsPercentOfTheCapacityAndRefusesValuesThatAreNoNumbers)
{
    CComponentStorageInventory& inventory = m_Inventory;
    CTestStoreBuilding* building = Building(inventory, u"Store/Inventory");
    ASSERT_NE(building, nullptr);
    const uint16_t id = Place(*building, 10, 10);
    EXPECT_EQ(inventory.GetKind(), kComponentKindStorage);
    EXPECT_FLOAT_EQ(inventory.GetPercent(id), 1.0f);
    EXPECT_FLOAT_EQ(inventory.GetWeightCapacity(id, m_Logs), 10.0f);

    struct Case
    {
        float value;
        bool taken;
        float stored;
    };
    const Case cases[] = {
        {0.5f, true, 0.5f},       {0.05f, true, 0.1f},     {-3.0f, true, 0.1f},
        {7.0f, true, 1.0f},       {std::nanf(""), false, 1.0f}, {INFINITY, false, 1.0f},
        {-INFINITY, false, 1.0f},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(inventory.SetPercent(id, c.value), c.taken) << c.value;
        EXPECT_FLOAT_EQ(inventory.GetPercent(id), c.stored) << c.value;
    }
    ASSERT_TRUE(inventory.SetPercent(id, 0.5f));
    EXPECT_FLOAT_EQ(inventory.GetWeightCapacity(id, m_Logs), 5.0f);
    EXPECT_FLOAT_EQ(inventory.GetWeightCapacity(kNoInstanceId, m_Logs), 10.0f) << "the entity: all of it";
    EXPECT_FALSE(inventory.SetPercent(7, 0.5f)) << "a row that was never made";

    // The fill is the share of the whole weight, whatever the percent.
    inventory.SetRequestedResource(id, Whole(m_Logs));
    ASSERT_FLOAT_EQ(inventory.Add(id, m_Logs, 4.0f), 4.0f);
    EXPECT_FLOAT_EQ(inventory.GetFillFraction(id), 0.4f);
    EXPECT_FLOAT_EQ(inventory.Add(id, m_Logs, 4.0f), 1.0f) << "half of 10 units";
    EXPECT_FLOAT_EQ(inventory.GetFillFraction(kNoInstanceId), 0.0f);

    // The panel's control goes through the same gate.
    auto* percent = dynamic_cast<CF32*>(MakeNode(u"F32", u"Ui/Percent"));
    ASSERT_NE(percent, nullptr);
    percent->ValueProperty().Set(std::nanf(""));
    Send(*building, id, kInstanceMessageControlChanged, percent);
    EXPECT_FLOAT_EQ(inventory.GetPercent(id), 0.5f);
    EXPECT_FLOAT_EQ(percent->ValueProperty().Get(), 0.5f) << "the control shows what is kept";
    percent->ValueProperty().Set(0.25f);
    Send(*building, id, kInstanceMessageControlChanged, percent);
    EXPECT_FLOAT_EQ(inventory.GetPercent(id), 0.25f);

    // The panels show the whole weight for the building and the share in use for the instance.
    CNode* panel = MakeNode(u"Group", u"Ui/Inventory");
    MakeNode(u"Group", u"Ui/Inventory/Storage");
    MakeNode(u"Group", u"Ui/Inventory/Storage/Selection");
    auto* capacity = dynamic_cast<CF32*>(MakeNode(u"F32", u"Ui/Inventory/Storage/Selection/Capacity"));
    ASSERT_TRUE(panel != nullptr && capacity != nullptr);
    inventory.OnEvent(kGameMessageFillUi, panel);
    EXPECT_FLOAT_EQ(capacity->ValueProperty().Get(), 10.0f);
    inventory.OnInstanceMessage(id, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_FLOAT_EQ(capacity->ValueProperty().Get(), 2.0f) << "the whole part of a quarter of 10";
    EXPECT_EQ(capacity->GetStateIndex(), uint32_t(kStateEnabled));
}

TEST_F(StorageDeliveryTest, ALockedInventoryGivesOnlyToOrdersAndToJobsThatMakeThings)
{
    CComponentStorageInventory& inventory = m_Inventory;
    CTestStoreBuilding* building = Building(inventory, u"Store/Inventory");
    ASSERT_NE(building, nullptr);
    const uint16_t id = Place(*building, 10, 10);
    const uint16_t person = Person(12.5f, 10.5f);
    EXPECT_TRUE(inventory.AllowsSourceFor(id, m_People, person));
    inventory.SetLocked(id, true);
    EXPECT_TRUE(inventory.IsLocked(id));
    EXPECT_FALSE(inventory.AllowsSourceFor(id, m_People, person));
    EXPECT_FALSE(inventory.AllowsSourceFor(id, m_Empty, 0));
    EXPECT_FALSE(inventory.AllowsSourceFor(id, nullptr, kNoInstanceId));
    EXPECT_TRUE(inventory.AllowsSourceFor(id, m_Craft, 0));

    // The lock control of the panel.
    CNode* lock = MakeNode(u"Bool", u"Ui/Store/Lock");
    SetUiBool(*lock, false);
    Send(*building, id, kInstanceMessageControlChanged, lock);
    EXPECT_FALSE(inventory.IsLocked(id));
    EXPECT_TRUE(inventory.AllowsSourceFor(id, m_People, person));
}

TEST_F(StorageDeliveryTest, AnInventoryStopsSeekingSourcesWhenFullAndSeeksAgainWhenGoodsAreTaken)
{
    CComponentStorageInventory& inventory = m_Inventory;
    CTestStoreBuilding* building = Building(inventory, u"Store/Inventory");
    ASSERT_NE(building, nullptr);
    const uint16_t id = Place(*building, 10, 10);
    const uint16_t near = LogPile(13, 10, 3.0f);
    const uint16_t far = LogPile(20, 10, 3.0f);
    ASSERT_NE(far, kNoInstanceId);
    inventory.RebuildStorableResources();

    // Becoming usable asks for the only resource and looks for loose piles of it.
    Send(*building, id, kInstanceMessageEnabled);
    EXPECT_EQ(inventory.GetRequestedResource(id), Whole(m_Logs));
    const std::vector<uint32_t> sources{m_LogPiles->GetInstanceHandle(near), m_LogPiles->GetInstanceHandle(far)};
    EXPECT_EQ(Jobs(*building, id, *m_Empty), sources);

    ASSERT_FLOAT_EQ(inventory.AddResource(id, 10.0f, 0.0f), 10.0f);
    ASSERT_TRUE(inventory.IsFull(id));
    EXPECT_TRUE(Jobs(*building, id, *m_Empty).empty()) << "full: nothing more to fetch";

    inventory.DecreaseAmount(id, 4.0f);
    EXPECT_EQ(Jobs(*building, id, *m_Empty), sources);

    // Disabled, everything inside goes out.
    Send(*building, id, kInstanceMessageDisabled);
    const std::vector<uint32_t> out = Jobs(*building, id, *m_Empty);
    EXPECT_NE(std::find(out.begin(), out.end(), building->GetInstanceHandle(id)), out.end());
}

TEST_F(StorageDeliveryTest, TheRecordsReadBackAndDamagedOnesAreRefusedOrRepaired)
{
    CComponentStorageInventory& inventory = m_Inventory;
    CTestStoreBuilding* building = Building(inventory, u"Store/Inventory");
    ASSERT_NE(building, nullptr);
    const uint16_t a = Place(*building, 10, 10);
    const uint16_t b = Place(*building, 14, 10);
    inventory.SetRequestedResource(a, Whole(m_Logs));
    ASSERT_TRUE(inventory.SetPercent(b, 0.3f));
    inventory.SetLocked(b, true);
    ASSERT_FLOAT_EQ(inventory.Add(a, m_Logs, 2.0f), 2.0f);
    const std::vector<uint8_t> record = Save(*building);
    ASSERT_TRUE(Load(*building, record));
    EXPECT_EQ(inventory.GetRequestedResource(a), Whole(m_Logs));
    EXPECT_EQ(inventory.GetRequestedResource(b), kNoInstanceHandle);
    EXPECT_FLOAT_EQ(inventory.GetPercent(b), 0.3f);
    EXPECT_TRUE(inventory.IsLocked(b));
    EXPECT_FALSE(inventory.IsLocked(a));
    EXPECT_FLOAT_EQ(inventory.GetAmount(a), 2.0f);
    EXPECT_EQ(inventory.GetPendingCursor(), kNoInstanceHandle);

    // The component's own record: requests, locks, percents, cursor, pending ids.
    const auto write = [&] {
        CVectorWriter writer;
        inventory.OnEvent(kGameMessageWrite, &writer);
        return writer.data;
    };
    const auto read = [&](const std::vector<uint8_t>& bytes) {
        CMemoryReader reader(bytes.data(), bytes.size());
        CStreamFormReadScope scope;
        ClearSavedGameReadFailure();
        inventory.OnEvent(kGameMessageRead, &reader);
        return !HasSavedGameReadFailed();
    };
    const std::vector<uint8_t> whole = write();
    // Cut short in the inventory's own part: the store starts afresh, logged.
    EXPECT_FALSE(read(std::vector<uint8_t>(whole.begin(), whole.end() - 3)));
    EXPECT_EQ(m_Log.Take(u"the saved inventory of \"Storage\" is damaged"), 1u);
    m_Log.Take(u"");
    EXPECT_EQ(inventory.GetRequestedResource(a), kNoInstanceHandle);
    EXPECT_FLOAT_EQ(inventory.GetPercent(b), 1.0f);

    // A pending list longer than the entity's rows is refused before anything is sized.
    std::vector<uint8_t> longer(whole);
    ASSERT_GE(longer.size(), 4u);
    const uint32_t huge = 0x7FFFFFFFu;
    std::memcpy(longer.data() + longer.size() - 4, &huge, 4);
    EXPECT_FALSE(read(longer));
    m_Log.Take(u"");
    EXPECT_TRUE(read(whole));
    EXPECT_EQ(inventory.GetRequestedResource(a), Whole(m_Logs));

    // The delivery store's requests follow the selection storage's record.
    for (CComponent* component : m_Attached)
        component->SetOwner(nullptr);
    CComponentStorageDelivery& delivery = m_Delivery;
    CTestStoreBuilding* depot = Building(delivery, u"Store/Delivery");
    ASSERT_NE(depot, nullptr);
    const uint16_t d = Place(*depot, 10, 12);
    delivery.SetRequestedResource(d, Whole(m_Logs));
    const std::vector<uint8_t> saved = Save(*depot);
    delivery.SetRequestedResource(d, kNoInstanceHandle);
    ASSERT_TRUE(Load(*depot, saved));
    EXPECT_EQ(delivery.GetRequestedResource(d), Whole(m_Logs));
}
