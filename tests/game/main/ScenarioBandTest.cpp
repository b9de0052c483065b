// The Band scenario over the real data, with the clock stepped as a player's game would step it:
// twelve grown people who think once every game minute and, idle, stand (their stacks hold Stand,
// the looped "Stand" sequence and the looped "Stand" animation under the starters' keys), rest,
// meet others or wander, a person
// whose fitness runs out playing "Die" and lying on as a body with the same seed, name and state
// number, a save and load in the middle of a sequence that keeps every stack and channel and
// plays the next day as the game played straight does, and, in the real window (xvfb), figures
// that move between two pictures half a second apart and stand where their places project, with
// the debug markers drawn over them while the people's "Debug" is on.
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/Sleep.h"
#include "game/sim/creature/Stamina.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{
constexpr uint32_t kDayMinutes = 1440;
constexpr const char16_t* kBandDeadPath = u"/Tarvion/Entity/Local/Human/Dead";
/// The adult stage of the Age component.
constexpr uint32_t kAdultStage = 2;

CScenarioOptions BandOptions(uint32_t seed)
{
    return SeededScenarioOptions("Band", seed);
}

/// A goal every person holds whose step notes the row and asks for nothing: each think steps it
/// once and then stands, so the notes count the thinks of each row.
class CBandThinkCounter final : public CGoal
{
public:
    explicit CBandThinkCounter(const char16_t* name) : CGoal(name) {}
    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 1.0f; }
    /// Weighed as a need: above every task, so that no think ends before it is stepped.
    float GetBaseWeight() override { return kGoalBaseWeight; }
    uint8_t Step(uint16_t, CEntity&, uint16_t row) override
    {
        ++thinks[row];
        return kBehaviorStatusNotPossible;
    }
    std::map<uint16_t, uint32_t> thinks;
};

CNode* CreateBandThinkCounter(const char16_t* name)
{
    return new CBandThinkCounter(name);
}

/// What one person's behaviours and animation hold, to compare before and after a load.
struct CBandRow
{
    std::vector<uint32_t> stack;
    std::vector<uint64_t> keys;
    std::vector<uint8_t> steps;
    CAnimationIds ids{};
    CAnimationValues times{};
    CAnimationValues weights{};
    bool operator==(const CBandRow&) const = default;
};

class ScenarioBandTest : public ScenarioMeadowFixture
{
protected:
    static CEntityHumanAlive* People()
    {
        return dynamic_cast<CEntityHumanAlive*>(FindNodeAtPath(kBandHumanPath).As<CNode>());
    }
    static CEntityHumanDead* Bodies() { return dynamic_cast<CEntityHumanDead*>(FindNodeAtPath(kBandDeadPath).As<CNode>()); }

    static CBandRow Row(uint16_t id)
    {
        CEntityHumanAlive* people = People();
        CBandRow row;
        row.stack = people->GetActor().GetStack(id);
        row.keys = people->GetActor().GetKeyStack(id);
        for (uint32_t handle : row.stack)
        {
            auto* behavior = dynamic_cast<CBehavior*>(ResolveInstanceEntity(handle));
            row.steps.push_back(behavior != nullptr ? behavior->GetStepState(HandleInstanceId(handle)) : 0xFF);
        }
        row.ids = people->GetAnimation().GetIds(id);
        row.times = people->GetAnimation().GetTimes(id);
        row.weights = people->GetAnimation().GetWeights(id);
        return row;
    }

    static std::map<uint16_t, CBandRow> Rows()
    {
        std::map<uint16_t, CBandRow> rows;
        for (uint16_t id : People()->GetUsedIds())
            rows[id] = Row(id);
        return rows;
    }

    /// The index of the named take in the people's animation set; kNoAnimationId when missing.
    static uint32_t TakeIndex(uint16_t id, const char16_t* name)
    {
        CEntityHumanAlive* people = People();
        const CHandle found = people->GetAnimation().FindAnimation(id, CName(name), kNoInstanceHandle, FLT_MAX);
        CNode* set = people->GetAnimation().GetAnimationSet(id).As<CNode>();
        return set != nullptr && found.As<CNode>() != nullptr ? GetAnimationIndex(set, found.As<CNode>())
                                                               : kNoAnimationId;
    }

    /// Where a world point falls in a picture of the window's camera; false behind the camera.
    static bool Project(const F32X3& p, uint32_t width, uint32_t height, int32_t& x, int32_t& y)
    {
        return ProjectThroughCamera(std::u16string(kBandPath) + u"/View/Camera", p, width, height, x, y);
    }
};
} // namespace

TEST_F(ScenarioBandTest, TwelveGrownPeopleThinkEveryMinuteAndStand)
{
    ASSERT_TRUE(StartScenario(BandOptions(7))) << "stopped at phase " << Runner().GetPhase();
    CEntityHumanAlive* people = People();
    ASSERT_NE(people, nullptr);
    ASSERT_EQ(people->GetInstanceCount(), kBandPeople);
    for (uint16_t id : people->GetUsedIds())
    {
        EXPECT_EQ(people->GetAge().GetStage(id), kAdultStage) << "person " << id;
        EXPECT_TRUE(people->GetLocation().GetPosition(id).IsPlaced()) << "person " << id;
    }

    // The counter joins the game as the game's own goals do: enabled during play, it is sized.
    RegisterNodeType(u"Entity:Goal:BandThinks", u"", &CreateBandThinkCounter, true);
    CHandle node = CreateNode(CName(u"Entity:Goal:BandThinks"), CName(u"BandThinks"), GetRootNode());
    auto* counter = dynamic_cast<CBandThinkCounter*>(node.As<CNode>());
    ASSERT_NE(counter, nullptr);
    counter->SetState(kStateEnabled);
    for (uint16_t id : people->GetUsedIds())
        ASSERT_NE(counter->CreateFor(*people, id, 0), kNoInstanceId);

    const CEntityBehaviorStand* stand = FindBehaviorEntity<CEntityBehaviorStand>();
    const CEntityBehaviorSequenceLoop* sequence = FindBehaviorEntity<CEntityBehaviorSequenceLoop>();
    const CEntityBehaviorAnimationLoop* loop = FindBehaviorEntity<CEntityBehaviorAnimationLoop>();
    const CEntityBehaviorAnimationOnce* once = FindBehaviorEntity<CEntityBehaviorAnimationOnce>();
    ASSERT_TRUE(stand != nullptr && sequence != nullptr && loop != nullptr && once != nullptr);
    // The Band's map has no sun: from "Evening" on, tired people sleep where they are.
    const CEntity* idle[] = {stand, FindBehaviorEntity<CEntityBehaviorStamina>(),
                             FindBehaviorEntity<CEntityBehaviorMeet>(), FindBehaviorEntity<CEntityBehaviorWander>(),
                             FindBehaviorEntity<CEntityBehaviorSleep>()};
    const uint64_t sequenceKey = SequenceRequestKey(kNoInstanceHandle, u"Stand");
    const uint64_t loopKey = AnimationRequestKey(kNoInstanceHandle, u"Stand", u"");
    const uint32_t standTake = TakeIndex(people->GetUsedIds().front(), u"Stand");
    ASSERT_NE(standTake, kNoAnimationId) << "the people's definitions hold no \"Stand\"";

    uint32_t checked = 0;
    uint32_t steady = 0;
    // Whose stand ran out in the minute before: such a stand ends with the think that finds it run
    // out, and when its sequence is between two takes nothing of it is left for that minute; the
    // next think begins a new one.
    std::map<uint16_t, bool> stoodBefore;
    std::map<uint16_t, bool> emptyBefore;
    CComponentActor& actor = people->GetActor();
    for (uint32_t minute = 1; minute <= kDayMinutes; ++minute)
    {
        ASSERT_TRUE(AdvanceMinutes(1));
        // The minute's sweep visited every row once: each row thought.
        std::vector<uint16_t> visited = actor.GetVisitList();
        std::vector<uint16_t> live = people->GetUsedIds();
        std::sort(visited.begin(), visited.end());
        std::sort(live.begin(), live.end());
        ASSERT_EQ(visited, live) << "minute " << minute;
        ASSERT_EQ(actor.GetVisited(), kBandPeople) << "minute " << minute;
        // From the second minute on every person is idle: it rests, meets others, wanders,
        // stands or sleeps. A stand is Stand, the looped "Stand" sequence and its phase's animation, one
        // above the other. Between two stands the old one, run out, keeps no key while its
        // sequence plays "Out"; the new one plays "In" once.
        if (minute < 2)
            continue;
        for (uint16_t id : people->GetUsedIds())
        {
            const std::vector<uint32_t>& stack = actor.GetStack(id);
            const std::vector<uint64_t>& keys = actor.GetKeyStack(id);
            if (stack.empty())
            {
                ASSERT_TRUE(stoodBefore[id] && !emptyBefore[id]) << "person " << id << " in minute " << minute;
                stoodBefore[id] = false;
                emptyBefore[id] = true;
                continue;
            }
            emptyBefore[id] = false;
            const CEntity* bottom = ResolveInstanceEntity(stack[0]);
            stoodBefore[id] = bottom == stand;
            EXPECT_NE(std::find(std::begin(idle), std::end(idle), bottom), std::end(idle))
                << id << " in minute " << minute;
            if (bottom != stand)
                continue;
            ASSERT_EQ(stack.size(), 3u) << "person " << id << " in minute " << minute;
            ASSERT_EQ(keys.size(), 3u);
            EXPECT_EQ(ResolveInstanceEntity(stack[0]), stand) << id << " in minute " << minute;
            EXPECT_EQ(ResolveInstanceEntity(stack[1]), sequence) << id << " in minute " << minute;
            EXPECT_EQ(keys[1], sequenceKey) << id << " in minute " << minute;
            const CEntity* top = ResolveInstanceEntity(stack[2]);
            EXPECT_TRUE(top == loop || top == once) << id << " in minute " << minute;
            ++checked;
            if (keys[0] != kStandRequestKey || top != loop)
                continue;
            EXPECT_EQ(keys[2], loopKey) << id << " in minute " << minute;
            // The looped take on the highest channel is the figure's "Stand" (in the minute the
            // loop begins, the channel still holds the "In" that ended).
            const int32_t channel = people->GetAnimation().GetTopChannel(id);
            ASSERT_GE(channel, 0) << id << " in minute " << minute;
            steady += people->GetAnimation().GetIds(id)[size_t(channel)] == standTake ? 1 : 0;
        }
    }
    // A stand lasts 25 minutes; its way out and the next one's way in take a few. Grown people of
    // either sex also meet one of the other (or their partner): a meet breaks into a stand, which
    // then plays its way out, and the next stand its way in, so fewer stand minutes are steady than
    // the three quarters of a band that only stands (at seed 7 a little over half).
    EXPECT_GT(steady, checked / 2);
    // Nearly every think scores the goals (one that waits for a cancelled stand to stop does
    // not); a think more now and then (an animation that ends asks for one at once, so does a
    // walk to a meet whose path is ready), never many.
    for (uint16_t id : people->GetUsedIds())
    {
        EXPECT_GE(counter->thinks[id], kDayMinutes - kDayMinutes / 5) << "person " << id;
        EXPECT_LE(counter->thinks[id], kDayMinutes + kDayMinutes / 5) << "person " << id;
    }
}

TEST_F(ScenarioBandTest, APersonWithoutFitnessDiesAndLiesOnAsTheSameBody)
{
    ASSERT_TRUE(StartScenario(BandOptions(7))) << "stopped at phase " << Runner().GetPhase();
    CEntityHumanAlive* people = People();
    CEntityHumanDead* bodies = Bodies();
    ASSERT_TRUE(people != nullptr && bodies != nullptr);
    ASSERT_TRUE(AdvanceMinutes(10));
    const uint16_t id = people->GetUsedIds()[3];
    const uint32_t seed = people->GetInstanceSeed(id);
    const std::u16string name = people->GetNames().GetName(id);
    const uint8_t state = people->GetVisual().GetStateNumber(id);
    const PlacementRecord place = people->GetLocation().GetPosition(id);
    ASSERT_FALSE(name.empty());

    people->GetFitness().AddLevel(id, -1000.0f);
    ASSERT_LE(people->GetFitness().GetEffectiveValue(id), 0.0f);
    // The death waits for the actor: the person plays "Die" first.
    bool played = false;
    for (uint32_t minute = 0; minute < 30 && people->IsInstanceLive(id); ++minute)
    {
        ASSERT_TRUE(AdvanceMinutes(1));
        if (!people->IsInstanceLive(id))
            break;
        const int32_t top = people->GetAnimation().GetTopChannel(id);
        played = played || (top >= 0 && people->GetAnimation().GetIds(id)[static_cast<size_t>(top)] == TakeIndex(id, u"Die"));
    }
    EXPECT_TRUE(played) << "the person died without playing Die";
    ASSERT_FALSE(people->IsInstanceLive(id));
    EXPECT_EQ(people->GetInstanceCount(), kBandPeople - 1);

    ASSERT_EQ(bodies->GetInstanceCount(), 1u);
    const uint16_t body = bodies->GetUsedIds().front();
    EXPECT_EQ(bodies->GetInstanceSeed(body), seed);
    EXPECT_EQ(bodies->GetNames().GetName(body), name);
    EXPECT_EQ(bodies->GetVisual().GetStateNumber(body), state);
    const PlacementRecord lies = bodies->GetLocation().GetPosition(body);
    EXPECT_NEAR(lies.x, place.x, 1.5f);
    EXPECT_NEAR(lies.y, place.y, 1.5f);
    // The rest of the band stands on.
    ASSERT_TRUE(AdvanceMinutes(60));
    EXPECT_EQ(people->GetInstanceCount(), kBandPeople - 1);
    EXPECT_EQ(bodies->GetInstanceCount(), 1u);
}

TEST_F(ScenarioBandTest, ALoadInMidSequenceKeepsStacksAndChannelsAndPlaysTheNextDayAlike)
{
    // 37 minutes: into the second idle spell, sequences and animations running.
    constexpr uint32_t kMid = 37;
    ASSERT_TRUE(StartScenario(BandOptions(7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(kMid));
    const std::string mid = SaveAndRead(u"Mid");
    ASSERT_FALSE(mid.empty());
    const std::map<uint16_t, CBandRow> atSave = Rows();
    ASSERT_EQ(atSave.size(), kBandPeople);
    for (const auto& [id, row] : atSave)
        ASSERT_FALSE(row.stack.empty()) << "person " << id << " does nothing at the save";
    ASSERT_TRUE(AdvanceMinutes(kDayMinutes));
    const std::string straight = SaveAndRead(u"Straight");
    ASSERT_FALSE(straight.empty());

    CScenarioOptions load = BandOptions(7);
    load.load = u"Mid";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    const std::map<uint16_t, CBandRow> loaded = Rows();
    EXPECT_EQ(loaded.size(), atSave.size());
    for (const auto& [id, row] : atSave)
    {
        const auto at = loaded.find(id);
        ASSERT_NE(at, loaded.end()) << "person " << id;
        EXPECT_EQ(at->second.stack, row.stack) << "person " << id;
        EXPECT_EQ(at->second.keys, row.keys) << "person " << id;
        EXPECT_EQ(at->second.steps, row.steps) << "person " << id;
        EXPECT_EQ(at->second.ids, row.ids) << "person " << id;
        EXPECT_EQ(at->second.times, row.times) << "person " << id;
        EXPECT_EQ(at->second.weights, row.weights) << "person " << id;
    }
    ASSERT_TRUE(AdvanceMinutes(kDayMinutes));
    ExpectSameBytes(straight, SaveAndRead(u"Resumed"));
}

TEST_F(ScenarioBandTest, TheFiguresMoveAndStandWhereTheirPlacesProject)
{
    ASSERT_TRUE(StartScenario(BandOptions(7))) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Band";
    std::filesystem::create_directories(folder);
    // A few minutes for the stands to begin, a few frames for the visibility pass.
    ASSERT_TRUE(AdvanceMinutes(3));
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    ASSERT_TRUE(TakePicture(folder / "First.png"));
    // Half a second at the play clock's scale of one game minute a second.
    Game()->AdvanceClock(0.5);
    RunFrame();
    ASSERT_TRUE(TakePicture(folder / "Second.png"));
    // The same moment without the people, for where they cover the land.
    CNode* body = FindNodeAtPath(u"/Tarvion/Entity/Local/Human/3D/Drawn/Body").As<CNode>();
    ASSERT_NE(body, nullptr);
    body->SetState(kStateDisabled);
    RunFrame();
    ASSERT_TRUE(TakePicture(folder / "Empty.png"));
    body->SetState(kStateEnabled);

    const CPicture first = ReadPicture(folder / "First.png");
    const CPicture second = ReadPicture(folder / "Second.png");
    const CPicture empty = ReadPicture(folder / "Empty.png");
    ASSERT_GT(first.width, 0u);
    ASSERT_EQ(second.width, first.width);
    ASSERT_EQ(empty.width, first.width);
    auto differs = [](const CPicture& a, const CPicture& b, size_t pixel) {
        for (uint32_t c = 0; c < 3; ++c)
            if (std::abs(int(a.pixels[pixel * a.channels + c]) - int(b.pixels[pixel * b.channels + c])) > 8)
                return true;
        return false;
    };
    const size_t pixels = size_t{first.width} * first.height;
    size_t figures = 0, moved = 0, movedElsewhere = 0;
    for (size_t i = 0; i < pixels; ++i)
    {
        const bool figure = differs(second, empty, i) || differs(first, empty, i);
        figures += figure ? 1 : 0;
        if (differs(first, second, i))
            (figure ? moved : movedElsewhere) += 1;
    }
    EXPECT_GT(figures, pixels / 200) << "the figures cover too little of the picture";
    EXPECT_GT(moved, figures / 50) << "the figures did not move in half a second";
    EXPECT_EQ(movedElsewhere, 0u) << "pixels changed away from the figures";

    // Each person's chest, 0.55 above its place, is covered by a figure.
    CEntityHumanAlive* people = People();
    uint32_t covered = 0;
    for (uint16_t id : people->GetUsedIds())
    {
        const F32X3 p = people->GetVisual().GetWorldPosition(id);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(Project(F32X3{p.x, p.y + 0.55f, p.z}, first.width, first.height, x, y)) << "person " << id;
        ASSERT_TRUE(x >= 0 && y >= 0 && x < int32_t(first.width) && y < int32_t(first.height))
            << "person " << id << " is out of the picture at " << x << "," << y;
        covered += differs(second, empty, size_t(y) * second.width + size_t(x)) ? 1 : 0;
    }
    EXPECT_EQ(covered, kBandPeople);

    // With the people's "Debug" on, a marker of the debug pool stands at each of them (all are
    // in front of the camera), keeping the person's handle.
    people->DebugProperty().SetBool(true);
    RunFrame();
    CNode* pool = FindNodeAtPath(u"/Tarvion/Debug/UI3D/Instancer/Pool").As<CNode>();
    ASSERT_NE(pool, nullptr);
    std::map<uint32_t, F32X3> markers;
    for (size_t i = 0; i < pool->GetChildCount(); ++i)
        if (auto* marker = pool->GetChild(i).As<CTx>(); marker != nullptr && marker->GetStateIndex() != kStateDisabled)
            markers[static_cast<uint32_t>(reinterpret_cast<uintptr_t>(marker->GetChangeCallbackData()))] =
                marker->PositionProperty().Get();
    EXPECT_EQ(markers.size(), kBandPeople);
    for (uint16_t id : people->GetUsedIds())
    {
        const auto at = markers.find(people->GetInstanceHandle(id));
        ASSERT_NE(at, markers.end()) << "no marker for person " << id;
        const F32X3 p = people->GetVisual().GetWorldPosition(id);
        EXPECT_NEAR(at->second.x, p.x, 1e-3f);
        EXPECT_NEAR(at->second.z, p.z, 1e-3f);
    }
    // And they are drawn: a red ball where each person's marker stands, 1.15 above the place,
    // where nothing red was before; turning "Debug" off takes them away again.
    auto marksOver = [&](const CPicture& picture) {
        std::vector<uint16_t> marked;
        for (uint16_t id : people->GetUsedIds())
        {
            const F32X3 p = people->GetVisual().GetWorldPosition(id);
            int32_t x = 0, y = 0;
            if (!Project(F32X3{p.x, p.y + 1.15f, p.z}, picture.width, picture.height, x, y))
                continue;
            // The ball's middle, give or take the rounding of the projection.
            bool red = false;
            for (int32_t py = std::max(y - 3, 0); py <= std::min(y + 3, int32_t(picture.height) - 1); ++py)
                for (int32_t px = std::max(x - 3, 0); px <= std::min(x + 3, int32_t(picture.width) - 1); ++px)
                {
                    const uint8_t* c = &picture.pixels[(size_t(py) * picture.width + size_t(px)) * picture.channels];
                    red = red || (c[0] > 150 && c[1] < 90 && c[2] < 90);
                }
            if (red)
                marked.push_back(id);
        }
        return marked;
    };
    EXPECT_TRUE(marksOver(second).empty()) << "red over the people before the markers";
    ASSERT_TRUE(TakePicture(folder / "Marked.png"));
    EXPECT_EQ(marksOver(ReadPicture(folder / "Marked.png")), people->GetUsedIds());
    people->DebugProperty().SetBool(false);
    ASSERT_TRUE(TakePicture(folder / "Unmarked.png"));
    EXPECT_TRUE(marksOver(ReadPicture(folder / "Unmarked.png")).empty()) << "markers stayed after Debug went off";
}
