// Region play over a small test region: the start achievements of a new game (and none for a
// loaded one), the migration preview under the pointer (one route search a frame, marked invalid
// over water), the order with its sound, the right click that leaves the mode, the cinematic and
// settling events, and the route splines.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/ui/Ui.h"
#include "game/entity/GameMessages.h"
#include "game/play/StatePlayRegion.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/City.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/location/LocationRegion.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/work/Work.h"

#include <cfloat>
#include <string>
#include <vector>

namespace
{
/// A people on the region: a place, a goal set and behaviour stacks.
class CRegionPeople : public CEntity
{
public:
    explicit CRegionPeople(const char16_t* name) : CEntity(name) {}
    // The components are members, and members are destroyed before the CEntity base. They are
    // detached here so that the base never has parts attached that no longer exist.
    ~CRegionPeople() override { DetachEmbeddedComponents(*this, {&location, &goals, &actor}); }
    uint32_t GetKind() override { return kEntityKindFaction; }
    // The base OnCreate runs with the three components detached, and they are attached again
    // afterwards. Detaching first also means a second create does not attach the same members
    // twice.
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, {&location, &goals, &actor});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location, &goals, &actor});
    }
    void Destroy() override
    {
        // Detached before the base tears the entity down, because the components are members of
        // this object and not separate nodes for the base to dispose of.
        DetachEmbeddedComponents(*this, {&location, &goals, &actor});
        CEntity::Destroy();
    }
    CComponentLocationRegion location;
    CComponentGoalSet goals;
    CComponentActor actor;
};

/// A state that answers a fixed id: the state region play is entered from.
class CFromState : public CState
{
public:
    CFromState(const char16_t* name, int32_t id) : CState(name), m_Id(id) {}
    int32_t GetStateId() override { return m_Id; }

private:
    int32_t m_Id;
};

// Filled by the captureless lambda given to SetAchievementServices, which can reach a global but
// no test member. It outlives each test, so it is cleared before use.
std::vector<std::string> g_Unlocked;

// Names of the events that RecordPosted has heard, copied as strings so that the record does not
// depend on the event's lifetime. SetUp clears it.
std::vector<std::u16string> g_Posted;
bool RecordPosted(CEventPayload* event, void*)
{
    if (event != nullptr && event->GetName() != nullptr)
        g_Posted.emplace_back(event->GetName());
    return false;
}

// Builds the nodes that region play works with at their full paths, one people at (12.5, 12.5) and
// a flat dry region. The state is entered at the end of SetUp, so each test begins with it
// listening. Tests then drive it through the pointer, the pick and events, and read the result
// from the marks, the goals and the play properties.
class StatePlayRegionTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        // The types are registered before the first MakeNode below that asks for them by name.
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Region", u"", &CreateStateGamePlayRegionNode, true);
        RegisterNodeType(u"Entity:City", u"", &CreateNewNode<CEntityCity>, true);
        RegisterNodeType(u"Entity:Faction:AI", u"", &CreateNewNode<CRegionPeople>, true);
        RegisterNodeType(u"Entity:Goal:Migrate", u"", &CreateKeptNode<CEntityGoalMigrate>, true);
        RegisterNodeType(u"Entity:Navigation:Region", u"", &CreateNewNode<CEntityNavigationRegion>, true);
        // Flat ground at 10.5 without water, so a route can fail only where a test adds water. The
        // slopes are computed after the heights are filled in, since they derive from them.
        Region()->ClearOccupancyLayers();
        Region()->ground.assign(kSide * kSide, 10.5f);
        Region()->water.assign(kSide * kSide, 0.0f);
        Region()->ComputeSlopeGrid();
        m_Play = MakeNode(u"State:Game:Play", u"Tarvion/State/Game/State/Play");
        m_Play->SetOwnReady(true);
        m_State = dynamic_cast<CStateGamePlayRegion*>(
            MakeNode(u"State:Game:Play:Region", u"Tarvion/State/Game/State/Play/State/Region"));
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_NE(m_State, nullptr);
        m_Pointer = dynamic_cast<CTx*>(MakeNode(u"Tx", u"Tarvion/State/Game/State/Play/State/Region/Input/Pointer"));
        m_Sound = MakeNode(u"Group", u"Tarvion/State/Game/State/Play/State/Region/Sound/Migration");
        // Starts disabled so that finding it enabled later proves that a click started it.
        m_Sound->SetState(kStateDisabled);
        m_Pick = dynamic_cast<CTxPick*>(MakeNode(u"Tx:Pick", u"Tarvion/Entity/Region/Terrain/Pick"));
        // Each mark is a group with a Spline child: the group's state shows or hides the route and
        // the child holds its knots. Both groups start disabled, so an enabled one was switched on
        // by the code under test.
        for (const char16_t* mark : {u"Path", u"Migration"})
        {
            CNode* node = MakeNode(u"Group", std::u16string(u"Tarvion/Entity/Region/UI3D/Property/") + mark);
            MakeNode(u"Shape:Spline", std::u16string(u"Tarvion/Entity/Region/UI3D/Property/") + mark + u"/Spline");
            node->SetState(kStateDisabled);
        }
        m_Area = MakeNode(u"Group", u"Tarvion/Entity/Region/UI3D/Property/LocalArea");
        m_Area->SetState(kStateDisabled);
        m_AreaPosition = dynamic_cast<CTx*>(MakeNode(u"Tx", u"Tarvion/Entity/Region/UI3D/Property/LocalArea/Position"));
        m_Invalid = MakeNode(u"Bool", u"Tarvion/Entity/Region/UI3D/Property/LocalArea/Invalid");

        m_Cities = MakeEntity<CEntityCity>(u"Entity:City", u"City/Entity");
        m_Peoples = MakeEntity<CRegionPeople>(u"Entity:Faction:AI", u"Faction/AI/Entity");
        m_Goals = MakeEntity<CEntityGoalMigrate>(u"Entity:Goal:Migrate", u"Goal/Migrate");
        m_Navigation = MakeNode(u"Entity:Navigation:Region", u"Tarvion/Entity/Navigation/Region/Entity");
        m_Navigation->SetState(kStateEnabled);
        // The location is pointed at the navigation entity before the people spawns and before the
        // state is entered, so a route search from this people has a navigation to use.
        m_Peoples->location.NavigationProperty().SetTargetNode(m_Navigation->GetHandle());
        m_People = m_Peoples->location.SpawnAt(12.5f, 12.5f, 10.5f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(m_People, kNoInstanceId);

        g_Unlocked.clear();
        // The first entry is the unlock callback; the second service is left null, as these tests
        // do not need it.
        SetAchievementServices({[](const char* name) { g_Unlocked.emplace_back(name); }, nullptr});
        g_Posted.clear();
        RegisterEventHandler(u"Settle:Success", &RecordPosted, nullptr, nullptr, nullptr);
        // Entered as after a loaded game: listening, nothing unlocked.
        m_State->Enter(CHandle());
    }

    // Undoes SetUp from the outside in: the event handler and the achievement callback go first,
    // then the state table, and the base fixture last. The handler is unregistered with the same
    // function and arguments it was registered with.
    void TearDown() override
    {
        UnregisterEventHandler(u"Settle:Success", &RecordPosted, nullptr, nullptr, nullptr);
        SetAchievementServices({});
        ClearStateTable();
        LocationTest::TearDown();
    }

    CTestLocal* Region() { return m_Region.As<CTestLocal>(); }

    template <class TEntity>
    TEntity* MakeEntity(const char16_t* type, const std::u16string& path)
    {
        // The cast is unchecked, so TEntity must be the class registered for this type name in
        // SetUp. The entity is enabled first and then gets the create message for no particular
        // instance.
        auto* entity = static_cast<TEntity*>(MakeNode(type, u"Tarvion/Entity/" + path));
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }

    CStateGamePlay* Play() { return static_cast<CStateGamePlay*>(m_Play); }
    uint32_t PeopleHandle() const { return m_Peoples->GetInstanceHandle(m_People); }
    uint32_t Mode() { return Play()->UserModeProperty().GetIndex(); }

    /// Puts the pointer over a region point, as the pick would.
    void PointAt(float x, float y)
    {
        // Tests give map coordinates, but the pointer node holds a render position, hence the
        // conversion. The height 10.5 is that of the flat ground.
        m_Pointer->PositionProperty().Set(Region()->PositionToRender(CMapPosition{x, y, 10.5f}));
    }
    /// The terrain pick reports a happening of the left button.
    void PickTerrain(uint32_t happening)
    {
        // Button and event index are set before the event is sent, because the handler reads them
        // from the pick while SendEvent runs. In these tests index 4 leads to a preview and index
        // 7 to an order.
        m_Pick->ButtonProperty().Set(1);
        m_Pick->EventProperty().SetIndex(happening);
        SendEvent(u"Terrain:Pick", m_Pick, nullptr);
    }
    bool Enabled(CNode* node) { return node->GetStateIndex() == kStateEnabled; }
    CNode* Mark(const char16_t* name)
    {
        // FindNodeAtPath is given a leading slash here, while the MakeNode paths in SetUp have
        // none.
        return FindNodeAtPath((std::u16string(u"/Tarvion/Entity/Region/UI3D/Property/") + name).c_str()).As<CNode>();
    }
    bool Invalid() { return m_Invalid->FindProperty(CName(u"Value")).As<CPropertyBool>()->Get(); }

    CNode* m_Play = nullptr;
    CStateGamePlayRegion* m_State = nullptr;
    CTx* m_Pointer = nullptr;
    CNode* m_Sound = nullptr;
    CTxPick* m_Pick = nullptr;
    CNode* m_Area = nullptr;
    CTx* m_AreaPosition = nullptr;
    CNode* m_Invalid = nullptr;
    CNode* m_Navigation = nullptr;
    CEntityCity* m_Cities = nullptr;
    CRegionPeople* m_Peoples = nullptr;
    CEntityGoalMigrate* m_Goals = nullptr;
    uint16_t m_People = kNoInstanceId;
};
} // namespace

// Calls UnlockStartAchievements directly, without the region state. This is a plain TEST with no
// fixture, so it installs the achievement callback itself and removes it at the end.
TEST(StartAchievements, CultureYearAndSeasonCases)
{
    struct Case
    {
        const char16_t* culture;
        int32_t year;
        uint32_t season;
        std::vector<std::string> unlocked;
    };
    // Seasons 0 to 3 unlock winter, spring, summer and autumn; 4 and UINT32_MAX unlock no season.
    // Years -10000 and -9999 unlock Frimora while -9998 does not, which pins the boundary. A
    // culture without an achievement, or an empty one, adds nothing. The expected order is
    // culture, Frimora, season.
    const Case cases[] = {
        {u"Mesolithic", -8000, 0, {"QZ_START_MESOLITHIC", "QZ_START_WINTER"}},
        {u"Neolithic", -5000, 3, {"QZ_START_NEOLITHIC", "QZ_START_AUTUMN"}},
        {u"Mesolithic", -10000, 1, {"QZ_START_MESOLITHIC", "QZ_START_FRIMORA", "QZ_START_SPRING"}},
        {u"Mesolithic", -9998, 2, {"QZ_START_MESOLITHIC", "QZ_START_SUMMER"}},
        {u"Riverfolk", -9999, 4, {"QZ_START_FRIMORA"}},
        {u"", 0, UINT32_MAX, {}},
    };
    for (const Case& test : cases)
    {
        g_Unlocked.clear();
        SetAchievementServices({[](const char* name) { g_Unlocked.emplace_back(name); }, nullptr});
        UnlockStartAchievements(test.culture, test.year, test.season);
        EXPECT_EQ(g_Unlocked, test.unlocked) << test.year << " " << test.season;
    }
    SetAchievementServices({});
}

TEST_F(StatePlayRegionTest, OnlyANewGameUnlocksTheStartAchievements)
{
    // The start season is read from the user's configuration; "2" is summer, as in the case table
    // above.
    CNode* setting = MakeNode(u"U32", u"Tarvion/User/Configuration/Game/StartSeason");
    setting->FindProperty(CName(u"Value")).As<CProperty>()->SetFromString(u"2");
    // The two states differ only in their id, so the id of the state being left is what decides
    // whether anything is unlocked.
    const CHandle load(static_cast<CNode*>(new CFromState(u"Load", kStateIdGameLoad))->GetHandle());
    const CHandle create(static_cast<CNode*>(new CFromState(u"Create", kStateIdGameCreate))->GetHandle());
    // SetUp has already entered the state, so it is left before each new Enter.
    m_State->Leave(CHandle());
    m_State->Enter(load);
    EXPECT_TRUE(g_Unlocked.empty());
    m_State->Leave(CHandle());

    m_State->Enter(create);
    // The test's people have no culture; the start year (0) is no Frimora.
    EXPECT_EQ(g_Unlocked, std::vector<std::string>{"QZ_START_SUMMER"});
}

TEST_F(StatePlayRegionTest, ThePreviewSearchesOnceAFrameAndMarksWaterInvalid)
{
    // The people is selected before the mode is set, so the tool already has a selection when it
    // starts. The assertion after it stops the test if the mode fell back.
    Play()->SetSelection(PeopleHandle());
    Play()->UserModeProperty().SetIndex(kUserModeMigrate);
    ASSERT_EQ(Mode(), kUserModeMigrate);

    PointAt(18.5f, 14.5f);
    PickTerrain(4);
    // The state is new for each test, so its count starts at zero and this is its first search.
    EXPECT_EQ(m_State->GetPreviewSearchCount(), 1u);
    EXPECT_TRUE(Enabled(m_Area));
    EXPECT_FALSE(Invalid());
    EXPECT_TRUE(Enabled(Mark(u"Migration")));
    const F32X3 at = m_AreaPosition->PositionProperty().Get();
    const F32X3 pointer = Region()->PositionToRender(CMapPosition{18.5f, 14.5f, 10.5f});
    EXPECT_FLOAT_EQ(at.x, pointer.x);
    EXPECT_FLOAT_EQ(at.z, pointer.z);
    // The route runs from the target back to the people, drawn flat at half scale.
    const auto& knots = dynamic_cast<CShapeSpline*>(Mark(u"Migration")->FindChild(CName(u"Spline")).As<CNode>())
                            ->PositionProperty()
                            .Get();
    // Asserted rather than expected, because back() on an empty vector is undefined.
    ASSERT_GE(knots.size(), 2u);
    EXPECT_FLOAT_EQ(knots.back().x, 12.5f * 0.5f);
    EXPECT_FLOAT_EQ(knots.back().z, 12.5f * 0.5f);
    EXPECT_EQ(knots.back().y, 0.0f);

    // A second move in the same frame does not search again.
    PointAt(19.5f, 14.5f);
    PickTerrain(4);
    EXPECT_EQ(m_State->GetPreviewSearchCount(), 1u);

    // Next frame, over water: marked invalid, no route.
    EndFrameCount();
    // The water is added only now, so the earlier targets at x 18.5 and 19.5 were over dry ground.
    // The point (20.5, 14.5) lies in the middle of cell (20, 14).
    Region()->SetWater(20, 14, 20.0f);
    PointAt(20.5f, 14.5f);
    PickTerrain(4);
    EXPECT_TRUE(Enabled(m_Area));
    EXPECT_TRUE(Invalid());
    EXPECT_FALSE(Enabled(Mark(u"Migration")));
    EXPECT_TRUE(m_State->GetPreviewRoute().empty());

    // A right click hides both and goes back to the selection.
    SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
    EXPECT_FALSE(Enabled(m_Area));
    EXPECT_FALSE(Enabled(Mark(u"Migration")));
    EXPECT_EQ(Mode(), kUserModeSelection);
}

// Tries a refused target first and a good one second in the same mode, so the second click also
// proves that the refusal left the tool usable.
TEST_F(StatePlayRegionTest, AClickOrdersTheMigrationWithItsSoundAndTheSeaRefusesIt)
{
    Play()->SetSelection(PeopleHandle());
    Play()->UserModeProperty().SetIndex(kUserModeMigrate);
    Region()->SetWater(20, 14, 20.0f);

    // Over the sea: the sound plays, nothing is ordered and the mode stays.
    PointAt(20.5f, 14.5f);
    PickTerrain(7);
    EXPECT_TRUE(Enabled(m_Sound));
    EXPECT_EQ(m_Goals->GetInstanceCount(), 0u);
    EXPECT_EQ(Mode(), kUserModeMigrate);
    EXPECT_FALSE(m_State->IsMigrationOrdered());

    // Switched off by hand so that the next check shows the second click starting the sound again.
    m_Sound->SetState(kStateDisabled);
    PointAt(18.5f, 14.5f);
    PickTerrain(7);
    EXPECT_TRUE(Enabled(m_Sound));
    ASSERT_EQ(m_Goals->GetInstanceCount(), 1u);
    // The goal keeps map coordinates, not render ones. front() is valid because exactly one
    // instance was asserted above.
    const F32X4 target = m_Goals->GetTargetPoint(m_Goals->GetUsedIds().front());
    EXPECT_FLOAT_EQ(target.x, 18.5f);
    EXPECT_FLOAT_EQ(target.y, 14.5f);
    EXPECT_EQ(target.w, FLT_MAX);
    EXPECT_TRUE(m_State->IsMigrationOrdered());
    EXPECT_EQ(Mode(), kUserModeSelection);
}

TEST_F(StatePlayRegionTest, ArrivalStartsTheCinematicAndTheNewLocalMapEndsItWithSettling)
{
    Play()->SetSelection(PeopleHandle());
    // A speed other than normal is set first, so that the return to normal on arrival can be seen.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedUltraFast);
    SendEvent(u"Game:Migration:Arrive", nullptr, nullptr);
    EXPECT_EQ(Mode(), kUserModeCinematic);
    EXPECT_EQ(Play()->CinematicModeProperty().GetIndex(), 1u);
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);

    SendEvent(u"Game:Local:Create", nullptr, nullptr);
    EXPECT_EQ(Play()->CinematicModeProperty().GetIndex(), 0u);
    EXPECT_EQ(Mode(), kUserModeSelection);
    PumpEvents();
    // Read after PumpEvents, so that an event that was posted rather than sent has reached
    // RecordPosted.
    EXPECT_EQ(g_Posted, std::vector<std::u16string>{u"Settle:Success"});
}

// Map x and y swap on the way to render space and the height is dropped. Point (4, 6, 10) becomes
// (6/2, 0, 4/2) = (3, 0, 2), and (8, 2, 11) becomes (1, 0, 4).
TEST_F(StatePlayRegionTest, ARouteSplineNeedsTwoPointsAndLiesFlatAtHalfScale)
{
    CNode* path = Mark(u"Path");
    auto* spline = dynamic_cast<CShapeSpline*>(path->FindChild(CName(u"Spline")).As<CNode>());
    SetPathSpline({CPathPoint{4.0f, 6.0f, 10.0f}}, path);
    EXPECT_FALSE(Enabled(path));
    EXPECT_TRUE(spline->PositionProperty().Get().empty());
    SetPathSpline({CPathPoint{4.0f, 6.0f, 10.0f}, CPathPoint{8.0f, 2.0f, 11.0f}}, path);
    EXPECT_TRUE(Enabled(path));
    ASSERT_EQ(spline->PositionProperty().Get().size(), 2u);
    const F32X3 first = spline->PositionProperty().Get()[0], second = spline->PositionProperty().Get()[1];
    EXPECT_EQ((std::vector<float>{first.x, first.y, first.z, second.x, second.y, second.z}),
              (std::vector<float>{3.0f, 0.0f, 2.0f, 1.0f, 0.0f, 4.0f}));

    // A selected people without a walk shows no route.
    m_State->ShowSelectedGroupPath(PeopleHandle());
    // The mark was enabled by the two-point call above, so finding it off shows that
    // ShowSelectedGroupPath hides an old route.
    EXPECT_FALSE(Enabled(path));
}
