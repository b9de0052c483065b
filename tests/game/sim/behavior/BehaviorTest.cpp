// The behaviour base: the frame-step pass and destructions during it, the saved record (also a
// hostile one and Route's version rule), request keys, debug text, the kinds' factories and
// capacities, and the service bookkeeping of SetService against the real service components.
#include "game/sim/behavior/Behavior.h"

#include "game/app/SavedGame.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Chop.h"
#include "game/sim/behavior/EnterExit.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/Sleep.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/service/Service.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/support/EntityRecord.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/// A behaviour whose per-frame step the test watches and acts in.
class CSteppedBehavior final : public CBehavior
{
public:
    // The capacity of 16 is part of the arithmetic in the save tests: 16 state bytes and 16 actor
    // handles stand at the end of each record.
    explicit CSteppedBehavior(const char16_t* name) : CBehavior(name, 16) {}

    BehaviorStatus Update(uint16_t, CEntity*, uint16_t) override { return kBehaviorStatusRunning; }
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
    // The call is recorded before the hook runs, so inside onStep the current step is already the
    // last entry of the three lists.
    void Step(uint16_t id, CEntity* actor, uint16_t row) override
    {
        stepped.push_back(id);
        actors.push_back(actor);
        rows.push_back(row);
        if (onStep)
            onStep(id);
    }

    // The three lists are parallel: entry i of each belongs to the i-th step call. The entity
    // pointers are borrowed and must not be used after the entity is destroyed.
    std::vector<uint16_t> stepped;
    std::vector<CEntity*> actors;
    std::vector<uint16_t> rows;
    // Lets a test act in the middle of the pass, for instance destroy an instance or save. Left
    // empty, stepping is only recorded.
    std::function<void(uint16_t)> onStep;
};

// Builds real nodes by type name, as the game does. The base set-up has to run first, and types
// have to be registered before MakeEntity or Attach names them.
class BehaviorTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        InstallStreamForms();
        // This type uses CreateNewNode, so each Stepped call builds a new behaviour. Enter and
        // Route use CreateBehaviorNode, which hands out one node per type.
        RegisterNodeType(u"Entity:Behavior:Test", u"", &CreateNewNode<CSteppedBehavior>, true);
        RegisterNodeType(u"Entity:Behavior:Enter", u"", &CreateBehaviorNode<CEntityBehaviorEnter>, true);
        RegisterNodeType(u"Entity:Behavior:Route", u"", &CreateBehaviorNode<CEntityBehaviorRoute>, true);
        RegisterNodeType(u"Component:Service:Enter", u"", &CreateNewNode<TComponentNode<CComponentServiceEnter>>,
                         true);
        RegisterNodeType(u"Component:Service:Container", u"",
                         &CreateNewNode<TComponentNode<CComponentServiceContainer>>, true);
        RegisterNodeType(u"Component:Vacant", u"", &CreateNewNode<TComponentNode<CComponentVacant>>, true);
        RegisterNodeType(u"Component:Disabled", u"", &CreateNewNode<TComponentNode<CComponentDisabled>>, true);
    }

    /// A node of the type at the path, enabled, sized by game message 1.
    template <class T>
    T* MakeEntity(const char16_t* type, const char16_t* path, uint32_t countLimit = 0)
    {
        // m_Nodes holds the node; the returned pointer is only borrowed and dies with it.
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Nodes.push_back(node);
        auto* entity = dynamic_cast<T*>(node.As<CNode>());
        // Null means that the registered factory built something other than T, so a caller should
        // check before using the result.
        if (entity == nullptr)
            return nullptr;
        entity->SetState(kStateEnabled);
        // A limit of 0 keeps the default of the type, for example 16 for the test behaviour. It
        // must be set before the create message, which sizes the arrays from it.
        if (countLimit != 0)
            entity->CountLimitProperty().Set(countLimit);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    /// A component node of the type under the entity (it attaches to it).
    void Attach(CEntity& entity, const char16_t* type, const char16_t* name)
    {
        m_Nodes.push_back(CreateNode(CName(type), CName(name), entity.GetHandle()));
    }

    CSteppedBehavior* Stepped() { return MakeEntity<CSteppedBehavior>(u"Entity:Behavior:Test", u"Behavior/Test"); }
    // Runs one simulation step. The message carries a pointer to the elapsed minutes, which only
    // has to live for the length of the call.
    static void Step(CEntity& entity)
    {
        float minutes = 1.0f;
        entity.OnEvent(kGameMessageStep, &minutes, kNoInstanceHandle);
    }
};

// Destroying an instance from within a step must neither step a dead one nor skip or repeat a live
// one. Each case lets one instance kill another, or itself, during the pass over ids 0 to 3.
TEST_F(BehaviorTest, TheFrameStepPassSkipsWhatDiesAheadOfItAndGoesOnAfterWhatDiesBehind)
{
    struct Case
    {
        const char* what;
        uint16_t killer;
        uint16_t victim;
        std::vector<uint16_t> stepped;
    };
    // In the first case 3 dies while 1 is stepped, so the pass ends after 2. In the second, 0 dies
    // while 2 is stepped, and 3 must still get its turn. In the third, 1 kills itself and 2
    // follows as usual.
    const Case cases[] = {
        {"a later entry is not stepped", 1, 3, {0, 1, 2}},
        {"an earlier entry stays stepped", 2, 0, {0, 1, 2, 3}},
        {"the current entry: the pass goes on with the next", 1, 1, {0, 1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CSteppedBehavior* behavior = Stepped();
        CProbeEntity* people = Make(u"Entity:Human:Alive", u"People");
        people->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        const uint16_t row = people->CreateInstance(kNoInstanceHandle, 0);
        for (int i = 0; i < 4; ++i)
        {
            // The creator's handle becomes the instance's actor; the pass later resolves it into
            // the entity and row given to Step.
            const uint16_t id = behavior->CreateInstance(people->GetInstanceHandle(row), 0);
            behavior->AddActive(id);
        }
        behavior->onStep = [&](uint16_t id) {
            // The index matches the number of steps made so far, less one, even after a death
            // behind the pass: in the second case id 3 is stepped at index 3 although 0 is already
            // gone.
            EXPECT_EQ(behavior->GetStepIndex(), static_cast<int32_t>(behavior->stepped.size() - 1));
            if (id == c.killer)
                behavior->DestroyInstance(c.victim, nullptr, nullptr);
        };
        Step(*behavior);
        EXPECT_EQ(behavior->stepped, c.stepped);
        // The handle was resolved back into exactly the entity and the row it was made from.
        EXPECT_EQ(behavior->actors.front(), people);
        EXPECT_EQ(behavior->rows.front(), row);
        // -1 means that no pass is running.
        EXPECT_EQ(behavior->GetStepIndex(), -1);
        EXPECT_FALSE(behavior->IsActive(c.victim));
        // Each case makes new nodes at the same paths, so the old ones and the handles to them
        // have to go first.
        behavior->Destroy();
        people->Destroy();
        m_Nodes.clear();
    }
}

// Two conditions are kept apart here: components hear the step as soon as one instance lives,
// while Step is called only for instances on the active list.
TEST_F(BehaviorTest, WithoutLiveInstancesTheStepReachesNoComponentAndStepsNothing)
{
    CSteppedBehavior* behavior = Stepped();
    CProbeComponent probe(9);
    behavior->AttachComponent(probe);
    Step(*behavior);
    // Attached by hand, the probe has no owner to name.
    EXPECT_TRUE(TraceOf("?/9:8").empty());

    // With one live instance outside the active list the components hear it, nothing is stepped.
    const uint16_t id = behavior->CreateInstance(kNoInstanceHandle, 0);
    // The instance is live but not active, so the component is reached and the behaviour's own
    // step list stays empty.
    Step(*behavior);
    EXPECT_EQ(TraceOf("?/9:8").size(), 1u);
    EXPECT_TRUE(behavior->stepped.empty());
    // An actor handle that names nothing gives a null actor entity.
    behavior->AddActive(id);
    // Step is called even when the actor handle resolves to nothing, so an implementation has to
    // expect a null entity.
    Step(*behavior);
    ASSERT_EQ(behavior->actors.size(), 1u);
    EXPECT_EQ(behavior->actors[0], nullptr);
    // The probe is a local and must be detached before it goes out of scope.
    behavior->DetachComponent(probe);
}

// Follows one id through creation, activation, destruction and reuse, since ids are handed out
// again and must not carry old state along.
TEST_F(BehaviorTest, CreationStartsInTodoForTheCreatorAndDestructionLeavesTheActiveList)
{
    CSteppedBehavior* behavior = Stepped();
    // The creator handle is stored as given; no entity or row for (7, 3) is set up in this test.
    const uint16_t id = behavior->CreateInstance(MakeInstanceHandle(7, 3), 0);
    EXPECT_EQ(behavior->GetStepState(id), kBehaviorStepTodo);
    EXPECT_EQ(behavior->GetActor(id), MakeInstanceHandle(7, 3));
    EXPECT_FALSE(behavior->IsActive(id));
    behavior->AddActive(id);
    // The second call changes nothing. A duplicate entry would make the pass step the same
    // instance twice.
    behavior->AddActive(id);
    EXPECT_EQ(behavior->GetActiveList(), std::vector<uint16_t>{id});
    behavior->SetStepState(id, kBehaviorStepEnabled);
    EXPECT_TRUE(behavior->IsEnabled(id));
    behavior->DestroyInstance(id, nullptr, nullptr);
    EXPECT_TRUE(behavior->GetActiveList().empty());
    // The id comes back fresh.
    EXPECT_EQ(behavior->CreateInstance(kNoInstanceHandle, 0), id);
    // The slot last held an enabled instance with another actor; creation has to overwrite both,
    // or the newcomer would start half-way.
    EXPECT_EQ(behavior->GetStepState(id), kBehaviorStepTodo);
    EXPECT_EQ(behavior->GetActor(id), kNoInstanceHandle);
}

// The save is taken in the middle of a pass, the one moment when the step index is not -1, to show
// that this passing state does not reach the record.
TEST_F(BehaviorTest, SavingAndLoadingKeepsStatesActorsAndActiveListWithTheStepIndexAtMinusOne)
{
    CSteppedBehavior* behavior = Stepped();
    // Ids 0 to 4 get actors (9, 10) to (9, 14), so a shifted or swapped array would show up in the
    // comparison.
    for (uint16_t i = 0; i < 5; ++i)
        behavior->CreateInstance(MakeInstanceHandle(9, 10 + i), 0);
    // Leaves a gap, so the loaded ids must be 0, 2, 3 and 4 and not a closed-up 0 to 3.
    behavior->DestroyInstance(1, nullptr, nullptr);
    behavior->SetStepState(0, kBehaviorStepCancel);
    behavior->SetStepState(4, kBehaviorStepEnabled);
    // Activated as 4, then 2, while the list expected after loading is 2, 4, in ascending order.
    behavior->AddActive(4);
    behavior->AddActive(2);
    // Saved from inside a step, where the step index is 0.
    std::vector<uint8_t> record;
    // Two instances are active, so the hook runs twice. The check for an empty record keeps the
    // save made during the first step, at index 0.
    behavior->onStep = [&](uint16_t) {
        if (record.empty())
            record = SaveEntityRecord(*behavior);
    };
    Step(*behavior);
    // Taken after the pass for comparison; the steps change neither states nor actors, so this
    // equals what was saved.
    const std::vector<uint8_t> states = behavior->GetStepStates();
    const std::vector<uint32_t> actors = behavior->GetActors();

    ASSERT_TRUE(LoadEntityRecord(*behavior, record, kSavedGameVersion));
    EXPECT_EQ(behavior->GetUsedIds(), (std::vector<uint16_t>{0, 2, 3, 4}));
    EXPECT_EQ(behavior->GetActiveList(), (std::vector<uint16_t>{2, 4}));
    EXPECT_EQ(behavior->GetStepStates(), states);
    EXPECT_EQ(behavior->GetActors(), actors);
    EXPECT_EQ(behavior->GetStepIndex(), -1);
    // The record's step index: after the pool's part, read back from the behaviour's part.
    const size_t behaviourPart = record.size() - (4 + 4 + 2 * 2 + 4 + 16 + 4 + 4 * 16);
    // The offset is counted from the end: index 4 bytes, active count 4, two ids of 2, state count
    // 4, 16 states, actor count 4, 16 handles of 4, together 100 bytes.
    int32_t savedIndex = 0;
    // Copied with memcpy because the offset need not be aligned for an int32_t.
    std::memcpy(&savedIndex, record.data() + behaviourPart, sizeof savedIndex);
    EXPECT_EQ(savedIndex, -1);
}

// A count in the file is data from outside and must be checked against the capacity before it is
// used. A bad one resets the whole behaviour part, not only the list it belongs to.
TEST_F(BehaviorTest, AHostileRecordLoadsAsEmptyWithALogLine)
{
    CSteppedBehavior* behavior = Stepped();
    behavior->CreateInstance(MakeInstanceHandle(9, 1), 0);
    behavior->AddActive(0);
    std::vector<uint8_t> record = SaveEntityRecord(*behavior);
    // The active list's count, beyond the capacity of 16.
    const size_t activeCount = record.size() - (4 + 2 * 1 + 4 + 16 + 4 + 4 * 16);
    // Taken at its word, this count would ask for about 4 GB of two-byte ids.
    const uint32_t huge = 0x7FFFFFFF;
    // With one active id the count lies 94 bytes before the end: 4 + 2 + 4 + 16 + 4 + 64. A change
    // in the record's layout has to be followed here.
    std::memcpy(record.data() + activeCount, &huge, sizeof huge);

    EXPECT_FALSE(LoadEntityRecord(*behavior, record, kSavedGameVersion));
    EXPECT_EQ(TakeLog(u"a count is above its limit"), 1u);
    // Both lines are expected once: the general reader reports the count, and the behaviour
    // reports that its record was dropped.
    EXPECT_EQ(TakeLog(u"the saved behaviour record is damaged"), 1u);
    EXPECT_TRUE(behavior->GetActiveList().empty());
    // The arrays keep their 16 entries and hold defaults, so looking up an id after a failed load
    // stays within bounds.
    EXPECT_EQ(behavior->GetStepStates(), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(behavior->GetActors(), std::vector<uint32_t>(16, kNoInstanceHandle));
}

// Route has a record only from a certain save version on. Below it, loading must reset the
// behaviour without touching the stream, whose next bytes belong to something else.
TEST_F(BehaviorTest, RouteStartsAfreshFromASaveOlderThanItsRecord)
{
    auto* route = MakeEntity<CEntityBehaviorRoute>(u"Entity:Behavior:Route", u"Behavior/Route");
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->CountLimitVersionProperty().Get(), kRouteCountLimitVersion);
    const uint16_t id = route->CreateInstance(MakeInstanceHandle(9, 1), 0);
    route->SetStepState(id, kBehaviorStepSearch);
    const std::vector<uint8_t> record = SaveEntityRecord(*route);

    // The boundary is inclusive: a save with exactly this version does contain the record.
    ASSERT_TRUE(LoadEntityRecord(*route, record, kRouteCountLimitVersion));
    EXPECT_EQ(route->GetInstanceCount(), 1u);
    EXPECT_EQ(route->GetStepState(id), kBehaviorStepSearch);

    // The record of an older save is not read; the stream is left as it is.
    ASSERT_TRUE(LoadEntityRecord(*route, {}, kRouteCountLimitVersion - 1));
    // The stream passed in was empty, so reading anything from it would have failed the load. The
    // instance from before is dropped all the same.
    EXPECT_EQ(route->GetInstanceCount(), 0u);
    EXPECT_EQ(route->GetStepState(id), kBehaviorStepTodo);
    EXPECT_EQ(route->GetActor(id), kNoInstanceHandle);
    // The reset empties the entries but keeps the arrays at Route's capacity.
    EXPECT_EQ(route->GetStepStates().size(), 98u);
}

// The text consists of the definition's name and the state's name, each followed by a space, hence
// the blank at the end.
TEST_F(BehaviorTest, DebugTextNamesTheDefinitionAndTheState)
{
    CSteppedBehavior* behavior = Stepped();
    const uint16_t id = behavior->CreateInstance(kNoInstanceHandle, 0);
    behavior->SetStepState(id, kBehaviorStepCancel);
    std::u16string text;
    behavior->GetDebugText(id, text);
    EXPECT_EQ(text, u"Behavior CANCEL ");
    EXPECT_EQ(std::u16string(GetBehaviorStepStateName(kBehaviorStepCancelDone)), u"CANCEL_DONE");
    EXPECT_EQ(std::u16string(GetBehaviorStepStateName(3)), u"MOVE AROUND");
    // A number without a state name gives "?" and not a null pointer or a read beyond the table.
    EXPECT_EQ(std::u16string(GetBehaviorStepStateName(20)), u"?");
}

// A key stands for a whole request, so it must depend on each part of it: changing only the
// instance, the sequence or the animation name has to give another key.
TEST(BehaviorKeys, SameRequestsShareAKeyAndAnyDifferenceChangesIt)
{
    EXPECT_EQ(NameHash(u""), 7u);
    // The hash starts from 7 and takes each character as hash * 31 + code, so "A" gives 217 + 65 =
    // 282.
    EXPECT_EQ(NameHash(u"A"), 7u * 31u + 65u);
    EXPECT_EQ(HandleHash(0x00050003u), MixSeedBits(0x00050003u));
    // The parts add up as 64-bit values, without wrapping at 32 bits.
    const uint32_t target = MakeInstanceHandle(12, 4);
    const uint64_t sequence = SequenceRequestKey(target, u"Stand");
    // The cast comes before the addition. Adding two 32-bit values first would wrap and let unlike
    // requests share a key more often.
    EXPECT_EQ(sequence, uint64_t(HandleHash(target)) + NameHash(u"Stand"));
    EXPECT_EQ(sequence, SequenceRequestKey(target, u"Stand"));
    EXPECT_NE(sequence, SequenceRequestKey(MakeInstanceHandle(12, 5), u"Stand"));
    EXPECT_NE(sequence, SequenceRequestKey(target, u"Dance"));
    const uint64_t animation = AnimationRequestKey(target, u"Stand", u"In");
    EXPECT_EQ(animation, AnimationRequestKey(target, u"Stand", u"In"));
    EXPECT_NE(animation, AnimationRequestKey(target, u"Stand", u"Out"));
    EXPECT_NE(animation, AnimationRequestKey(kNoInstanceHandle, u"Stand", u"In"));
    EXPECT_GT(AnimationRequestKey(0xFFFFFFFFu, u"zzzzzzzz", u"zzzzzzzz"), 0u);
    // The service key is the handle itself, widened without sign: 0xFFFFFFFF stays 4294967295 and
    // does not turn into 2^64 - 1.
    EXPECT_EQ(ServiceRequestKey(0xFFFFFFFFu), 0xFFFFFFFFull);
}

// Unlike FloatToKey64, which wraps negatives and sends NaN and infinity to 2^63, this conversion
// clamps: below zero and NaN give 0, and infinity gives the largest value.
TEST(BehaviorKeys, SaturateToU64HasNoUndefinedCases)
{
    // 1e19 lies between 2^63 and 2^64, so a conversion that goes through a signed 64-bit integer
    // would fail here.
    EXPECT_EQ(SaturateToU64(1e19f), static_cast<uint64_t>(1e19f));
    EXPECT_EQ(SaturateToU64(-0.0f), 0u);
    EXPECT_EQ(SaturateToU64(-5.0f), 0u);
    EXPECT_EQ(SaturateToU64(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(SaturateToU64(std::numeric_limits<float>::infinity()), std::numeric_limits<uint64_t>::max());
}

// Behaviours are found by type, so two nodes of one type would split their instances between them.
// The factory therefore returns the living node and builds another only when there is none.
TEST_F(BehaviorTest, TheFactoryKeepsOneNodePerTypeAndMakesAFreshOneAfterItDied)
{
    RegisterNodeType(u"Entity:Behavior:Goto", u"", &CreateBehaviorNode<CEntityBehaviorGoto>, true);
    CHandle first = CreateNode(CName(u"Entity:Behavior:Goto"), CName(u"Goto"), GetNullHandle());
    auto* goto_ = first.As<CEntityBehaviorGoto>();
    ASSERT_NE(goto_, nullptr);
    EXPECT_EQ(goto_->GetCountLimit(), 1024u);
    // Marks this node: the default of 1024 seen again on the later one proves that it was built
    // anew and not revived.
    goto_->CountLimitProperty().Set(7);
    // The second request gets the first node back, although it asks for another name.
    EXPECT_TRUE(CreateNode(CName(u"Entity:Behavior:Goto"), CName(u"Other"), GetNullHandle()) == first);
    EXPECT_EQ(FindBehaviorEntity<CEntityBehaviorGoto>(), goto_);

    DeleteNode(first);
    // The test's own handle is let go too, so that nothing here refers to the deleted node during
    // the lookup.
    first.Release();
    EXPECT_EQ(FindBehaviorEntity<CEntityBehaviorGoto>(), nullptr);
    CHandle fresh = CreateNode(CName(u"Entity:Behavior:Goto"), CName(u"Goto"), GetNullHandle());
    ASSERT_TRUE(fresh.IsAlive());
    EXPECT_EQ(fresh.As<CEntityBehaviorGoto>()->GetCountLimit(), 1024u);
    EXPECT_EQ(FindBehaviorEntity<CEntityBehaviorGoto>(), fresh.As<CEntityBehaviorGoto>());
    DeleteNode(fresh);
}

// Checks the classes against the catalogue: each row is built through its factory, and its
// capacity and service kind must equal what the catalogue lists under the same type name.
TEST_F(BehaviorTest, EveryLeastKindHasTheCapacityAndServiceKindOfItsCatalogueRow)
{
    struct Row
    {
        const char16_t* type;
        NodeFactory factory;
    };
    const Row rows[] = {
        {u"Entity:Behavior:Goto", &CreateBehaviorNode<CEntityBehaviorGoto>},
        {u"Entity:Behavior:Move", &CreateBehaviorNode<CEntityBehaviorMove>},
        {u"Entity:Behavior:Nutrition", &CreateBehaviorNode<CEntityBehaviorNutrition>},
        {u"Entity:Behavior:Build", &CreateBehaviorNode<CEntityBehaviorBuild>},
        {u"Entity:Behavior:Bury", &CreateBehaviorNode<CEntityBehaviorBury>},
        {u"Entity:Behavior:Chop", &CreateBehaviorNode<CEntityBehaviorChop>},
        {u"Entity:Behavior:Craft", &CreateBehaviorNode<CEntityBehaviorCraft>},
        {u"Entity:Behavior:Crop", &CreateBehaviorNode<CEntityBehaviorCrop>},
        {u"Entity:Behavior:Dance", &CreateBehaviorNode<CEntityBehaviorDance>},
        {u"Entity:Behavior:Disband", &CreateBehaviorNode<CEntityBehaviorDisband>},
        {u"Entity:Behavior:PickTool", &CreateBehaviorNode<CEntityBehaviorPickTool>},
        {u"Entity:Behavior:Empty", &CreateBehaviorNode<CEntityBehaviorEmpty>},
        {u"Entity:Behavior:Fill", &CreateBehaviorNode<CEntityBehaviorFill>},
        {u"Entity:Behavior:Fish", &CreateBehaviorNode<CEntityBehaviorFish>},
        {u"Entity:Behavior:Hunt", &CreateBehaviorNode<CEntityBehaviorHunt>},
        {u"Entity:Behavior:Milk", &CreateBehaviorNode<CEntityBehaviorMilk>},
        {u"Entity:Behavior:Slaughter", &CreateBehaviorNode<CEntityBehaviorSlaughter>},
        {u"Entity:Behavior:Strip", &CreateBehaviorNode<CEntityBehaviorStrip>},
        {u"Entity:Behavior:Plant", &CreateBehaviorNode<CEntityBehaviorPlant>},
        {u"Entity:Behavior:Plow", &CreateBehaviorNode<CEntityBehaviorPlow>},
        {u"Entity:Behavior:Pray", &CreateBehaviorNode<CEntityBehaviorPray>},
        {u"Entity:Behavior:Process", &CreateBehaviorNode<CEntityBehaviorProcess>},
        {u"Entity:Behavior:Speak", &CreateBehaviorNode<CEntityBehaviorSpeak>},
        {u"Entity:Behavior:Group:Camp", &CreateBehaviorNode<CEntityBehaviorGroupCamp>},
        {u"Entity:Behavior:Group:Uncamp", &CreateBehaviorNode<CEntityBehaviorGroupUncamp>},
    };
    for (const Row& row : rows)
    {
        const std::u16string type(row.type);
        SCOPED_TRACE(Narrow(type));
        const CBehaviorTypeInfo* info = FindBehaviorTypeInfo(type);
        ASSERT_NE(info, nullptr);
        // Registers only a type the registry does not know yet.
        if (!FindNodeType(CName(row.type)).IsAlive())
            RegisterNodeType(row.type, u"", row.factory, true);
        CHandle node = CreateNode(CName(row.type), CName(u"Kind"), GetNullHandle());
        auto* behavior = dynamic_cast<CBehavior*>(node.As<CNode>());
        ASSERT_NE(behavior, nullptr);
        EXPECT_EQ(behavior->GetKind(), kEntityKindBehavior);
        EXPECT_EQ(behavior->GetCountLimit(), info->countLimit);
        auto* service = dynamic_cast<CBehaviorService*>(behavior);
        // Checked in both directions: a kind listed as a service must derive from
        // CBehaviorService, and one not listed must not.
        EXPECT_EQ(service != nullptr, info->service);
        EXPECT_EQ(service != nullptr ? service->GetServiceKind() : 0u, info->serviceKind);
        // No create message was sent, so the per-instance arrays are not set up. These kinds must
        // answer without touching the id or the null actor: there is nothing to do, and a cancel
        // is finished at once.
        EXPECT_EQ(behavior->Update(0, nullptr, 0), kBehaviorStatusNotPossible);
        EXPECT_TRUE(behavior->Cancel(0, nullptr, 0));
        // The factory would go on handing out this node for its type, so it is deleted before the
        // next row.
        DeleteNode(node);
    }
    EXPECT_EQ(FindBehaviorTypeInfo(u"Entity:Behavior:Nothing"), nullptr);
}

// ---- Services ----------------------------------------------------------------------------------

class BehaviorServiceTest : public BehaviorTest
{
protected:
    // One house with a single place and three behaviours competing for it. The components are
    // attached and the limit is set before the create message, so that it sizes all of them.
    void SetUp() override
    {
        BehaviorTest::SetUp();
        m_Enter = MakeEntity<CEntityBehaviorEnter>(u"Entity:Behavior:Enter", u"Behavior/Enter", 8);
        m_House = Make(u"Entity:Vegetal:Tree", u"House");
        Attach(*m_House, u"Component:Service:Enter", u"Enter");
        Attach(*m_House, u"Component:Vacant", u"Vacant");
        Attach(*m_House, u"Component:Disabled", u"Disabled");
        m_House->CountLimitProperty().Set(4);
        m_House->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_HouseId = m_House->CreateInstance(kNoInstanceHandle, 0);
        // Ids 0, 1 and 2. Their actor handles refer to nothing, since the bookkeeping works on the
        // behaviour and the house alone.
        for (int i = 0; i < 3; ++i)
            m_Enter->CreateInstance(MakeInstanceHandle(9, i), 0);
    }

    // The cast is dereferenced unchecked, so this may be called only while the house has this
    // component; SetUp attaches it.
    CComponentService& Service() { return *dynamic_cast<CComponentService*>(m_House->GetComponentOfKind(61)); }
    CComponentVacant& Vacant() { return *dynamic_cast<CComponentVacant*>(m_House->GetComponentOfKind(76)); }
    uint32_t House() const { return m_House->GetInstanceHandle(m_HouseId); }

    CEntityBehaviorEnter* m_Enter = nullptr;
    CProbeEntity* m_House = nullptr;
    uint16_t m_HouseId = 0;
};

// SetService keeps four things in step: the stored handle, the occupants of the service, the count
// of the Vacant component and the link from the house back to the behaviour. Its return value
// tells whether the request was granted.
TEST_F(BehaviorServiceTest, TakingAndGivingUpAPlaceCountsOccupantsAndVacancy)
{
    EXPECT_EQ(m_Enter->SetService(0, House()), House());
    EXPECT_EQ(Service().GetOccupants(m_HouseId), 1u);
    // Despite its name the count goes up with each place taken and returns to 0 when the house is
    // empty.
    EXPECT_EQ(Vacant().GetCount(m_HouseId), 1u);
    // The link holds the handle of the behaviour's instance, so the house can name who occupies
    // it.
    EXPECT_EQ(m_House->GetLinkLists()[m_HouseId], std::vector<uint32_t>{m_Enter->GetInstanceHandle(0)});

    // The same handle again changes nothing, not even the released flag.
    EXPECT_EQ(m_Enter->SetService(0, House()), House());
    EXPECT_EQ(Service().GetOccupants(m_HouseId), 1u);
    EXPECT_FALSE(m_Enter->IsReleased(0));

    // A place of capacity 1 refuses a second occupant.
    EXPECT_EQ(m_Enter->SetService(1, House()), kNoInstanceHandle);
    // A refusal stores nothing, so there is nothing to give back later.
    EXPECT_EQ(m_Enter->GetStoredService(1), kNoInstanceHandle);
    EXPECT_EQ(Service().GetOccupants(m_HouseId), 1u);
    // -1 on an instance that holds nothing changes nothing.
    EXPECT_EQ(m_Enter->SetService(1, kNoInstanceHandle), kNoInstanceHandle);
    EXPECT_FALSE(m_Enter->IsReleased(1));

    // Giving it up releases the place when the vacancy reaches 0.
    EXPECT_EQ(m_Enter->SetService(0, kNoInstanceHandle), kNoInstanceHandle);
    // The flag records that this instance had a place and gave it up; instance 1 above, which held
    // nothing, did not get it.
    EXPECT_TRUE(m_Enter->IsReleased(0));
    EXPECT_EQ(Service().GetOccupants(m_HouseId), 0u);
    EXPECT_EQ(Vacant().GetCount(m_HouseId), 0u);
    EXPECT_TRUE(m_House->GetLinkLists()[m_HouseId].empty());

    // Now the other one gets it; taking a service clears the released flag.
    EXPECT_EQ(m_Enter->SetService(1, House()), House());
    EXPECT_EQ(m_Enter->SetService(0, House()), kNoInstanceHandle);
    // The request just above was refused, yet the flag set when the place was given up is gone:
    // asking for a service clears it even without success.
    EXPECT_FALSE(m_Enter->IsReleased(0));
}

// Destruction has to do what SetService with no handle does. Otherwise the only place would stay
// taken by an instance that no longer exists.
TEST_F(BehaviorServiceTest, ADyingBehaviourGivesItsPlaceBack)
{
    ASSERT_EQ(m_Enter->SetService(2, House()), House());
    m_Enter->DestroyInstance(2, nullptr, nullptr);
    EXPECT_EQ(Service().GetOccupants(m_HouseId), 0u);
    EXPECT_EQ(Vacant().GetCount(m_HouseId), 0u);
    EXPECT_TRUE(m_House->GetLinkLists()[m_HouseId].empty());
    // The second taker is the real proof: with one place, it succeeds only if the first was fully
    // given back.
    EXPECT_EQ(m_Enter->SetService(0, House()), House());
}

// GetService checks the place before answering, while GetStoredService returns just what is
// stored.
TEST_F(BehaviorServiceTest, AnUnusablePlaceIsGivenUpAndAPlaceWithoutTheServiceIsNotHeld)
{
    ASSERT_EQ(m_Enter->SetService(0, House()), House());
    EXPECT_EQ(m_Enter->GetService(0), House());
    dynamic_cast<CComponentDisabled*>(m_House->GetComponentOfKind(4))->Disable(m_HouseId);
    // Reading has an effect here: finding the house disabled, GetService gives the place up, which
    // sets the released flag and lowers the occupants.
    EXPECT_EQ(m_Enter->GetService(0), kNoInstanceHandle);
    EXPECT_TRUE(m_Enter->IsReleased(0));
    EXPECT_EQ(Service().GetOccupants(m_HouseId), 0u);

    // A target without an "Enter" service: answered, nothing stored or occupied.
    CProbeEntity* field = Make(u"Entity:Vegetal:Plant", u"Field");
    field->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t fieldId = field->CreateInstance(kNoInstanceHandle, 0);
    // The handle comes back although nothing is held. A returned handle thus means that the target
    // was not refused, and only GetStoredService tells whether a place is occupied.
    EXPECT_EQ(m_Enter->SetService(1, field->GetInstanceHandle(fieldId)), field->GetInstanceHandle(fieldId));
    EXPECT_EQ(m_Enter->GetStoredService(1), kNoInstanceHandle);
}

// The occupation is recorded on both sides, in the behaviour and in the house, so both are saved
// and both have to agree after loading.
TEST_F(BehaviorServiceTest, TheHeldPlacesAndOccupantsSurviveASave)
{
    ASSERT_EQ(m_Enter->SetService(2, House()), House());
    // Taking the place and giving it up leaves instance 2 with the released flag, so the save has
    // one to keep.
    m_Enter->SetService(2, kNoInstanceHandle);
    ASSERT_EQ(m_Enter->SetService(1, House()), House());
    const std::vector<uint8_t> behaviours = SaveEntityRecord(*m_Enter);
    const std::vector<uint8_t> house = SaveEntityRecord(*m_House);

    ASSERT_TRUE(LoadEntityRecord(*m_House, house, kSavedGameVersion));
    ASSERT_TRUE(LoadEntityRecord(*m_Enter, behaviours, kSavedGameVersion));
    EXPECT_EQ(m_Enter->GetStoredService(1), House());
    EXPECT_TRUE(m_Enter->IsReleased(2));
    // Still 1 and not 2: loading the behaviour restores its stored handle without taking the place
    // a second time.
    EXPECT_EQ(Service().GetOccupants(m_HouseId), 1u);
    EXPECT_EQ(Vacant().GetCount(m_HouseId), 1u);
    // Still full.
    EXPECT_EQ(m_Enter->SetService(0, House()), kNoInstanceHandle);
}

// A container is limited by what lies in it and not only by its occupants: once the number of
// contents reaches the capacity, it counts as crowded and refuses.
TEST_F(BehaviorServiceTest, AContainerIsUnusableOnceItsContentsReachTheCapacity)
{
    CProbeEntity* hut = Make(u"Entity:Vegetal:Tree", u"Hut");
    Attach(*hut, u"Component:Service:Container", u"Container");
    // One place: without a Vacant component a service has 255.
    Attach(*hut, u"Component:Vacant", u"Vacant");
    hut->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t id = hut->CreateInstance(kNoInstanceHandle, 0);
    auto* container = dynamic_cast<CComponentService*>(hut->GetComponentOfKind(kComponentKindServiceContainer));
    ASSERT_NE(container, nullptr);
    // Without a Component:Container it is never crowded.
    EXPECT_FALSE(container->IsCrowded(id));
    EXPECT_TRUE(container->IsUsable(id));

    // A minimal container component: the service finds it by kind and reads it through the
    // CInstanceContents interface. It gives the same contents for each id.
    struct CContents final : public CComponent, public CInstanceContents
    {
        CContents() : CComponent(u"Component:Container", kComponentKindContainer) {}
        // Returns a pointer to the live list, so an assignment to held is seen by the next query
        // without any message.
        const std::vector<uint32_t>* GetContents(uint16_t) const override { return &held; }
        std::vector<uint32_t> held;
    } contents;
    hut->AttachComponent(contents);
    EXPECT_TRUE(container->IsUsable(id));
    // One item against a capacity of 1: reaching the limit is enough, it need not be exceeded.
    contents.held = {MakeInstanceHandle(3, 1)};
    EXPECT_TRUE(container->IsCrowded(id));
    EXPECT_FALSE(container->IsUsable(id));
    EXPECT_FALSE(container->Accept(id, kNoInstanceHandle));
    // The container is a local and must leave the hut before the test ends.
    hut->DetachComponent(contents);
}
} // namespace
