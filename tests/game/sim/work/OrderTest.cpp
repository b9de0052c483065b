// Orders: a new order produces without end until the player sets a limit; a reached limit shows
// "Limit", takes the order's share and jobs away until the stock falls again; the owner's worker
// places are shared among its busy orders with the remainder going round by the day; the visit
// distributes jobs for the target and a new day clears them; a destroyed order leaves the walk;
// the limit controls refuse what is no whole number; the record reads back and fails cleanly.
#include "tests/game/sim/service/StoreTestSupport.h"

#include "game/sim/work/Distribute.h"
#include "game/sim/work/Order.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
/// Load jobs at piles, one worker each.
class COrderTestJobs final : public CTaskTarget
{
public:
    using CTaskTarget::CTaskTarget;
    uint32_t GetTargetServiceKind() override { return kComponentKindServiceLoad; }
    bool IsTargetUsable(CEntity&, uint16_t, uint32_t) override { return true; }
    uint8_t GetWorkerLimit(uint16_t) override { return 1; }
};

/// An order kind whose task types and visit the test sets.
class CTestOrders final : public COrder
{
public:
    using COrder::COrder;
    const std::vector<CTask*>& GetTaskTypes() override { return types; }
    bool DistributesOnVisit() const override { return distributes; }

    std::vector<CTask*> types;
    bool distributes = true;
};

using COrderOwners = TLocatedEntity<CTestRadiusLocation>;

class OrderTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Task:Load", u"", &CreateNewNode<COrderTestJobs>, true);
        RegisterNodeType(u"Entity:Order:Gather", u"", &CreateNewNode<CTestOrders>, true);
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<COrderOwners>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        for (const char16_t* name : {u"Limit", u"Problem", u"TaskLack", u"ProductionLack"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        m_Owners = MakeEntity<COrderOwners>(u"Entity:Object", u"Hut/Entity");
        m_Set.SetOwner(m_Owners);
        m_Owners->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Owner = m_Owners->location.SpawnAt(16.5f, 16.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
        ASSERT_NE(m_Owner, kNoInstanceId);
        m_Jobs = MakeEntity<COrderTestJobs>(u"Entity:Task:Load", u"Load/Task", 64);
        m_Orders = MakeEntity<CTestOrders>(u"Entity:Order:Gather", u"Gather/Order", 8);
        m_Orders->types = {m_Jobs};
        // Piles of berries for the whole entity, so that orders for berries find them.
        m_Piles->GetStorage().StorageResourceProperty().SetNode(m_Berries->GetHandle());
        m_Piles->GetStorage().StorageCountProperty().Set(100.0f);
    }
    void TearDown() override
    {
        m_Set.SetOwner(nullptr);
        StoreTest::TearDown();
    }

    uint16_t Order(uint32_t target) { return m_Orders->CreateFor(*m_Owners, m_Owner, target); }
    uint32_t Berries() const { return MakeInstanceHandle(m_Berries->GetEntityTypeId(), kNoInstanceId); }
    bool HasLimit(uint16_t order) { return HasTrait(m_Orders, order, m_Traits[kLimit]); }
    void Message(uint16_t order, uint32_t code, CNode* node)
    {
        m_Orders->OnInstanceMessage(order, code, kNoInstanceHandle, MessageWordOf(node));
    }

    static constexpr size_t kLimit = 0;
    static constexpr size_t kProblem = 1;

    std::vector<CEntityTrait*> m_Traits;
    COrderOwners* m_Owners = nullptr;
    uint16_t m_Owner = kNoInstanceId;
    CComponentTaskSet m_Set;
    COrderTestJobs* m_Jobs = nullptr;
    CTestOrders* m_Orders = nullptr;
};

TEST_F(OrderTest, AReachedLimitTakesTheShareAndJobsAwayUntilTheStockFalls)
{
    // Orders count what lies on the local map while the people's home is on it (no faction home
    // outside it).
    m_Faction->DestroyInstance(0, nullptr, nullptr);
    m_Set.VacantLimitProperty().Set(2);
    m_Set.SetPriorityValue(m_Owner, 1.0f);
    const uint16_t order = Order(Berries());
    ASSERT_NE(order, kNoInstanceId);
    EXPECT_EQ(m_Orders->GetTarget(order), Berries());
    // A new order produces without end.
    EXPECT_EQ(m_Orders->GetLimit(order), 0u);
    EXPECT_EQ(m_Orders->UpdateOrder(order), 0xFFFFFFFFu);
    EXPECT_EQ(m_Orders->GetWorkerLimit(order), 2u);
    EXPECT_FALSE(HasLimit(order));

    const uint16_t pile = Pile(18, 16, m_Berries, 6.0f);
    EXPECT_EQ(m_Orders->UpdateOrderAndDistribute(order), 1u);
    EXPECT_EQ(m_Orders->GetOwnTaskSet().GetJobCount(order), 1u);

    // Six within reach hold a limit of five: nothing left to do.
    ASSERT_TRUE(m_Orders->SetLimit(order, 5));
    EXPECT_EQ(m_Orders->UpdateOrderAndDistribute(order), 0u);
    EXPECT_TRUE(HasLimit(order));
    EXPECT_EQ(m_Orders->GetOwnTaskSet().GetJobCount(order), 0u);
    // The next share is none while the limit shows.
    m_Orders->UpdateOrder(order);
    EXPECT_EQ(m_Orders->GetWorkerLimit(order), 0u);

    // Stock taken below the limit: the next visit has three to make and lifts the flag.
    m_Piles->GetStorage().DecreaseAmount(pile, 4.0f);
    EXPECT_EQ(m_Orders->UpdateOrder(order), 3u);
    EXPECT_FALSE(HasLimit(order));
    EXPECT_EQ(m_Orders->UpdateOrder(order), 3u);
    EXPECT_EQ(m_Orders->GetWorkerLimit(order), 2u);

    // An order with a problem gets no share either.
    SetTraitValue(m_Orders, order, m_Traits[kProblem], 1.0f, kNoInstanceHandle);
    EXPECT_EQ(m_Orders->OrderShare(order), 0u);
}

TEST_F(OrderTest, TheRemainingPlaceGoesRoundTheBusyOrdersByDay)
{
    // Four places, three orders at positions 0, 1 and 2, each with a job of its own.
    m_Set.VacantLimitProperty().Set(4);
    // The override rule halves the places at the neutral priority: 4 asks for the full setting.
    m_Set.SetPriorityValue(m_Owner, 1.0f);
    ASSERT_EQ(m_Set.GetVacancyLimit(m_Owner), 4u);
    std::vector<uint16_t> orders;
    for (uint32_t key = 1; key <= 3; ++key)
        orders.push_back(Order(key));
    for (uint16_t order : orders)
        ASSERT_NE(m_Jobs->CreateFor(*m_Orders, order, PileHandle(Pile(18 + order * 2, 16, m_Berries, 1.0f))),
                  kNoInstanceId);
    ASSERT_EQ(m_Set.GetJob(m_Owner, 0), m_Orders->GetInstanceHandle(orders[0]));

    struct Case
    {
        uint32_t day;
        std::vector<uint32_t> shares;
    };
    for (const Case& c : {Case{0, {2, 1, 1}}, Case{1, {1, 2, 1}}, Case{6, {2, 1, 1}}, Case{7, {1, 2, 1}}})
    {
        SCOPED_TRACE(c.day);
        Game()->SetCalendar(c.day, 12, 0);
        // Shares settle once every order has seen the others busy.
        for (int round = 0; round < 3; ++round)
            for (uint16_t order : orders)
                m_Orders->UpdateOrder(order);
        std::vector<uint32_t> shares;
        for (uint16_t order : orders)
            shares.push_back(m_Orders->GetWorkerLimit(order));
        EXPECT_EQ(shares, c.shares);
    }
}

TEST_F(OrderTest, ANewDayClearsTheJobsAndADestroyedOrderLeavesTheWalk)
{
    Pile(18, 16, m_Berries, 1.0f);
    Pile(20, 16, m_Berries, 1.0f);
    std::vector<uint16_t> orders;
    for (int n = 0; n < 3; ++n)
        orders.push_back(Order(Berries()));
    m_Set.VacantLimitProperty().Set(8);
    m_Orders->UpdateOrderAndDistribute(orders[0]);
    EXPECT_EQ(m_Orders->GetOwnTaskSet().GetJobCount(orders[0]), 2u);
    m_Orders->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Orders->GetOwnTaskSet().GetJobCount(orders[0]), 0u);

    // A minute starts a walk of two minutes over the three orders; one dies before its visit.
    m_Orders->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    ASSERT_EQ(m_Orders->GetSweep().GetCount(), 3u);
    EXPECT_EQ(m_Orders->GetSweep().GetPeriod(), 2.0f);
    m_Orders->DestroyInstance(orders[2], nullptr, nullptr);
    const std::vector<uint16_t>& snapshot = m_Orders->GetSweep().GetSnapshot();
    EXPECT_EQ(std::count(snapshot.begin(), snapshot.end(), orders[2]), 0);
    // The walk visits the living: their visit distributed jobs.
    m_Orders->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    m_Orders->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_NE(m_Orders->GetOwnTaskSet().GetJobCount(orders[0]), 0u);
    EXPECT_NE(m_Orders->GetOwnTaskSet().GetJobCount(orders[1]), 0u);
    EXPECT_EQ(m_Set.GetJobCount(m_Owner), 2u) << "the dead order left its owner's set";
}

TEST_F(OrderTest, TheLimitControlsStepTheLimitAndRefuseWhatIsNoWholeNumber)
{
    const uint16_t order = Order(Berries());
    CNode* panel = MakeNode(u"Group:File", u"Panel");
    CNode* limit = MakeNode(u"Group:File", u"Panel/Limit");
    CNode* increase = MakeNode(u"Group:File", u"Panel/Limit/Increase");
    CNode* decrease = MakeNode(u"Group:File", u"Panel/Limit/Decrease");
    CNode* infinite = MakeNode(u"Bool", u"Panel/Limit/Infinite");
    CNode* value = MakeNode(u"F32", u"Panel/Limit/Value");
    ASSERT_TRUE(panel && limit && increase && decrease && infinite && value);
    auto* number = dynamic_cast<CPropertyF32*>(GetPanelNodeValue(value));
    ASSERT_NE(number, nullptr);

    // Decrease keeps an infinite order infinite; Increase makes it 1; Decrease stops at 1.
    Message(order, kInstanceMessageControlChanged, decrease);
    EXPECT_EQ(m_Orders->GetLimit(order), 0u);
    Message(order, kInstanceMessageControlChanged, increase);
    Message(order, kInstanceMessageControlChanged, increase);
    EXPECT_EQ(m_Orders->GetLimit(order), 2u);
    Message(order, kInstanceMessageControlChanged, decrease);
    Message(order, kInstanceMessageControlChanged, decrease);
    EXPECT_EQ(m_Orders->GetLimit(order), 1u);

    // "Infinite" checked is 0, unchecked 1.
    SetUiBool(*infinite, true);
    Message(order, kInstanceMessageControlChanged, infinite);
    EXPECT_EQ(m_Orders->GetLimit(order), 0u);
    SetUiBool(*infinite, false);
    Message(order, kInstanceMessageControlChanged, infinite);
    EXPECT_EQ(m_Orders->GetLimit(order), 1u);

    struct Case
    {
        float typed;
        uint32_t limit;
    };
    for (const Case& c : {Case{7.9f, 7u}, Case{-3.0f, 7u}, Case{NAN, 7u}, Case{INFINITY, 7u}, Case{0.0f, 0u}})
    {
        SCOPED_TRACE(c.typed);
        number->Set(c.typed);
        Message(order, kInstanceMessageControlChanged, value);
        EXPECT_EQ(m_Orders->GetLimit(order), c.limit);
        // The field itself may keep its value from what it cannot hold; what it holds is judged.
        const float held = number->Get();
        if (!std::isfinite(held) || held < 0.0f)
        {
            m_Log.Pump();
            EXPECT_EQ(m_Log.Take(u"is refused: only whole numbers from 0 up are"), 1u);
        }
    }

    // Filling shows the limit and enables the controls.
    m_Orders->SetLimit(order, 12);
    Message(order, kInstanceMessageFillUi, panel);
    EXPECT_EQ(limit->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(increase->GetStateIndex(), kStateEnabled);
    EXPECT_FALSE(GetUiBool(*infinite));
    EXPECT_EQ(number->Get(), 12.0f);
    // A new instance starts infinite again.
    m_Orders->DestroyInstance(order, nullptr, nullptr);
    const uint16_t again = Order(Berries());
    EXPECT_EQ(m_Orders->GetLimit(again), 0u);
}

TEST_F(OrderTest, TheRecordReadsBackAndADamagedOneFailsCleanly)
{
    m_Set.VacantLimitProperty().Set(3);
    m_Set.SetPriorityValue(m_Owner, 1.0f);
    const uint16_t a = Order(Berries());
    const uint16_t b = Order(Berries());
    m_Orders->SetLimit(a, 9);
    m_Orders->UpdateOrder(b);
    m_Orders->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    const std::vector<uint8_t> record = Save(*m_Orders);

    ASSERT_TRUE(Load(*m_Orders, record));
    EXPECT_EQ(m_Orders->GetLimit(a), 9u);
    EXPECT_EQ(m_Orders->GetLimit(b), 0u);
    EXPECT_EQ(m_Orders->GetShare(b), 3u);
    EXPECT_EQ(m_Orders->GetSweep().GetCount(), 2u);
    EXPECT_EQ(Save(*m_Orders), record);

    // Every cut of the record fails to read without a crash and leaves the orders empty.
    for (size_t cut = record.size() - 1; cut + 40 > record.size() && cut > 0; --cut)
    {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> damaged(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(Load(*m_Orders, damaged));
        EXPECT_EQ(m_Orders->GetLimit(a), 0u);
        m_Log.Pump();
        m_Log.Take(u"damaged");
        m_Log.Take(u"Gather/Order");
    }
}
} // namespace
