// Praying and the thought list against plain loops over arrays doing the same arithmetic: the
// weight of the houses of worship around one praying person over 10,000 constructions (each one
// within 20 units that is ready adds its constitution's total; the yardstick reads positions,
// states, levels and totals from arrays), and the thought lists of 200 people refreshed in their
// panels (each entry of each person tested against its thought's group and threshold, its row
// found by the thought's name and touched, the untouched rows let go; the yardstick keeps the rows
// as small arrays of thought indices with their shown flags and pass numbers).
#include "bench/game/BenchFlatLocal.h"
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/sim/behavior/Pray.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Thought.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// ---- The weight of houses of worship -------------------------------------------------------------

constexpr uint32_t kPraySide = 128;
// Houses stand one unit apart in rows of 100 starting at 10.5, so 10,000 of them span 10.5 to
// 109.5 on both axes and fit the 128 x 128 map.
constexpr uint32_t kPrayRow = 100;
// The person stands in the middle of the grid of houses, at the spot of house 5050, so houses lie
// all around within reach. The yardstick measures from these constants too, so both sides share
// one centre.
constexpr float kPrayX = 60.5f;
constexpr float kPrayY = 60.5f;
/// Every fifth house is still being built, every seventh not yet ready.
constexpr float kPrayStageA = 600.0f;
// The counts go in the order of the two resource links set in CPrayWorld, so a stage added here
// needs a link there.
constexpr float kPrayStageB = 400.0f;

// The lambda given to SetLocationMapSource captures nothing and reads the map from here. There is
// one such pointer, so just one CPrayWorld may live at a time.
CEntityMap* g_PrayMap = nullptr;

/// Houses of worship: a place on the map each and a constitution.
class CPrayHouses final : public CEntity
{
public:
    explicit CPrayHouses(const char16_t* name) : CEntity(name, 16) {}
    CComponentLocationPile location;
    CComponentConstitution constitution;
};

/// The praying person.
class CPrayPeople final : public CEntity
{
public:
    explicit CPrayPeople(const char16_t* name) : CEntity(name, 16) {}
    CComponentLocationPile location;
};

/// What the yardstick holds per house.
struct CPrayHouse
{
    float x, y;
    uint8_t state;
    // Compared with a single ready level that all houses share, which is why that limit is not
    // stored per house.
    float level;
};

// Builds the same map, houses and person for both benchmarks of the pair, so they weigh identical
// data. The constructor registers types in global tables and installs the map source; the
// destructor undoes this in an order that keeps the nodes valid while they are still referred to.
class CPrayWorld
{
public:
    explicit CPrayWorld(uint32_t count)
    {
        // The types come first, because the nodes below are created by type name.
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Entity:Construction:Structure", u"", &CreateNewNode<CPrayHouses>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CPrayPeople>, true);
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<qor_bench::CFlatLocal>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        m_Stone = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/PrayBench/Stone"), GetRootNode());
        m_Stone.As<CNode>()->SetState(kStateEnabled);
        m_Map = CreateNode(CName(u"Entity:Local"), CName(u"PrayBenchMap"), GetRootNode());
        auto* map = m_Map.As<qor_bench::CFlatLocal>();
        // The size is set before the occupancy layers and the slope grid are worked out for it.
        map->SizeProperty().Set(U32X2{kPraySide, kPraySide});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_PrayMap = map;
        // Requests for a map of another kind than the local one get null.
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_PrayMap : nullptr; });
        m_Houses = CreateNodeAtPath(CName(u"Entity:Construction:Structure"), CName(u"Tarvion/Entity/PrayBench/Houses"),
                                    GetRootNode());
        houses = m_Houses.As<CPrayHouses>();
        houses->SetState(kStateEnabled);
        // Raised before the spawn loop so that all the houses asked for can be placed.
        houses->CountLimitProperty().Set(count);
        houses->CategoryProperty().SetIndex(kEntityCategoryReligion);
        // The components are plain members and learn their entity here, before the create event
        // and the first spawn reach them.
        houses->location.SetOwner(houses);
        houses->constitution.SetOwner(houses);
        // Both stages use the same stone node; two links are needed to match the two counts.
        const char16_t* stages[] = {u"/Tarvion/Entity/PrayBench/Stone", u"/Tarvion/Entity/PrayBench/Stone"};
        houses->constitution.ResourceProperty().SetLinkTexts(stages, 2);
        houses->constitution.CountProperty().Set({kPrayStageA, kPrayStageB});
        m_People = CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/PrayBench/People"),
                                    GetRootNode());
        people = m_People.As<CPrayPeople>();
        people->SetState(kStateEnabled);
        people->location.SetOwner(people);
        // Sent once the entities are enabled and their components have owners, and before any
        // instance is spawned.
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        person = people->location.SpawnAt(kPrayX, kPrayY, 0.0f, 0.0f, kNoInstanceHandle, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            // House i takes column i % 100 and row i / 100: i = 5050 gives column 50 and row 50,
            // thus 60.5, 60.5, the person's own spot.
            const float x = 10.5f + static_cast<float>(i % kPrayRow);
            const float y = 10.5f + static_cast<float>(i / kPrayRow);
            const uint16_t id = houses->location.SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0);
            // A spawn that fails is skipped, as there is no instance whose constitution could be
            // set.
            if (id == kNoInstanceId)
                continue;
            // The two patterns overlap: house 35 is at half progress and also being built, while
            // house 36 is neither and can count.
            houses->constitution.SetProgress(id, i % 7 == 0 ? 0.5f : 1.0f);
            if (i % 5 == 0)
                houses->constitution.SetState(id, kConstitutionBuilding);
        }
    }
    // The components let go of their owner while the entities still exist. The map source is
    // removed before the pointer it reads is cleared and the map deleted, and the stone goes after
    // the houses that link to it.
    ~CPrayWorld()
    {
        people->location.SetOwner(nullptr);
        houses->constitution.SetOwner(nullptr);
        houses->location.SetOwner(nullptr);
        DeleteNode(m_People);
        DeleteNode(m_Houses);
        SetLocationMapSource(nullptr);
        g_PrayMap = nullptr;
        DeleteNode(m_Map);
        DeleteNode(m_Stone);
        ClearEntityTypeTable();
    }

    // These raw pointers refer to nodes kept by the handles below and must not be used once the
    // world is destroyed.
    CPrayHouses* houses = nullptr;
    CPrayPeople* people = nullptr;
    uint16_t person = kNoInstanceId;

private:
    CHandle m_Stone;
    CHandle m_Map;
    CHandle m_Houses;
    CHandle m_People;
};

void BM_PrayReligiousBonus(benchmark::State& state)
{
    CPrayWorld world(static_cast<uint32_t>(state.range(0)));
    float bonus = 0.0f;
    for (auto _ : state)
    {
        // The world is built before the loop, so this call is what gets timed.
        bonus = GetPrayReligiousBonus(*world.people, world.person);
        benchmark::DoNotOptimize(bonus);
    }
    // The bonus starts at 1 and grows with each house counted, so exactly 1 means that nothing was
    // in reach or ready. The negated test also catches a NaN.
    if (!(bonus > 1.0f))
        state.SkipWithError("no house of worship lent its weight");
    // One item is one house, so the reported rate is houses per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrayReligiousBonus)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_PlainReligiousBonus(benchmark::State& state)
{
    CPrayWorld world(static_cast<uint32_t>(state.range(0)));
    std::vector<CPrayHouse> flat;
    // The flat copy is read from the same components that the game's code uses, and before timing
    // starts, so the loop below touches nothing but the array.
    for (uint16_t id : world.houses->GetUsedIds())
    {
        const PlacementRecord& at = world.houses->location.GetPosition(id);
        flat.push_back({at.x, at.y, world.houses->constitution.GetState(id), world.houses->constitution.GetLevel(id)});
    }
    // Total and ready level belong to the constitution as a whole, not to an instance, so one read
    // serves every house.
    const float total = world.houses->constitution.GetTotal();
    const float ready = world.houses->constitution.GetReady();
    for (auto _ : state)
    {
        double sum = 0.0;
        for (const CPrayHouse& house : flat)
        {
            const float dx = house.x - kPrayX;
            const float dy = house.y - kPrayY;
            // Squared distances are compared, which spares a square root, and a house exactly at
            // the reach does not count. The distance test comes first, so far houses are dropped
            // before their state and level are looked at.
            if (dx * dx + dy * dy < kPrayReligiousReachSquared && house.state != kConstitutionBuilding &&
                house.state != kConstitutionRemoving && house.level >= ready)
                sum += total;
        }
        float bonus = static_cast<float>(1.0 + sum * double(kPrayReligiousWeight));
        benchmark::DoNotOptimize(bonus);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainReligiousBonus)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The names must match the ones the benchmark library reports; Arg(10000) is what adds the /10000.
QOR_BENCH_PAIR("A prayer step's weight of houses of worship over 10,000 constructions",
               "BM_PrayReligiousBonus/10000", "BM_PlainReligiousBonus/10000", 4.0);

// ---- The thought lists -------------------------------------------------------------------------------

constexpr uint16_t kThoughtPeople = 200;
// Kind k is named by the letter 'A' + k, and the last kind is the one put in the hidden group.
constexpr uint32_t kThoughtKinds = 6;
// A value has to exceed this to be listed; 0.2 itself stays out.
constexpr float kThoughtThreshold = 0.2f;

/// People with traits and the thought list.
class CThoughtPeople final : public CEntity
{
public:
    explicit CThoughtPeople(const char16_t* name) : CEntity(name, 16) {}
    CComponentTrait traits;
    CComponentThought thought;
};

/// The value of thought k of person p: a spread that leaves about a third of them unlisted.
float ThoughtValue(uint32_t p, uint32_t k)
{
    // Person 0 gets 0.0, 0.3, 0.6, 0.9, 0.2 and 0.5 for k = 0 to 5. The first and fifth are not
    // above the threshold and the sixth is hidden, which leaves three rows. Since 7 and 10 share
    // no factor, ten people in a row give each thought all ten values once.
    return static_cast<float>((p * 7 + k * 13) % 10) / 10.0f;
}

/// 200 people with six thoughts each (the last one hidden), each person with a panel of its own
/// whose thought pool was filled once.
class CThoughtWorld
{
public:
    CThoughtWorld()
    {
        RegisterBaseNodeTypes();
        for (const char16_t* name : {u"Group:Clone", u"Reference", u"Tx:Clone"})
            RegisterNodeType(name, u"", FindEngineNodeFactory(name), true);
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        RegisterNodeType(u"Entity:Thought", u"", &CreateNewNode<CEntityThought>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CThoughtPeople>, true);
        m_Folder = CreateNode(CName(u"Group"), CName(u"ThoughtBench"), GetRootNode());
        // The row that the pools clone; each pool's asset link points at this path, so it is made
        // before the panels.
        CreateNodeAtPath(CName(u"Group:File"), CName(u"ThoughtBench/Row"), GetRootNode());
        CreateNodeAtPath(CName(u"Reference"), CName(u"ThoughtBench/Row/Main"), GetRootNode());
        for (uint32_t k = 0; k < kThoughtKinds; ++k)
        {
            // Each thought node is called Entity, so the Mood folder above it is what tells them
            // apart: k = 0 gives MoodA, k = 5 gives MoodF.
            const std::u16string path = u"ThoughtBench/Thought/List/Mood" + std::u16string(1, char16_t(u'A' + k)) +
                                        u"/Entity";
            auto* thought =
                CreateNodeAtPath(CName(u"Entity:Thought"), CName(path.c_str()), GetRootNode()).As<CEntityThought>();
            thought->SetState(kStateEnabled);
            thought->UIThresholdProperty().Set(kThoughtThreshold);
            // Group index 1 is what the yardstick reads back as hidden.
            if (k + 1 == kThoughtKinds)
                thought->UiGroupProperty().SetIndex(1);
            // The position in this vector is k, on which the trait values and the yardstick's
            // tables rely.
            thoughts.push_back(thought);
        }
        people = CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"ThoughtBench/People"), GetRootNode())
                     .As<CThoughtPeople>();
        people->SetState(kStateEnabled);
        people->CountLimitProperty().Set(kThoughtPeople);
        people->traits.SetOwner(people);
        people->thought.SetOwner(people);
        people->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint16_t p = 0; p < kThoughtPeople; ++p)
        {
            const uint16_t id = people->CreateInstance(kNoInstanceHandle, 0);
            // The values are set before the panel is first filled, so that fill already has
            // thoughts to judge.
            for (uint32_t k = 0; k < kThoughtKinds; ++k)
                SetTraitValue(people, id, thoughts[k], ThoughtValue(p, k), kNoInstanceHandle);
            // to_string yields char while node names are char16_t, so the digits are widened one
            // by one: p = 17 gives ThoughtBench/Panel17.
            std::u16string name = u"ThoughtBench/Panel";
            for (const char digit : std::to_string(p))
                name.push_back(static_cast<char16_t>(digit));
            CHandle panel = CreateNodeAtPath(CName(u"Group"), CName(name.c_str()), GetRootNode());
            auto* pool = CreateNodeAtPath(CName(u"Group:Clone"), CName((name + u"/Thought/Pool").c_str()), GetRootNode())
                             .As<CGroupClone>();
            // The pool must know its row before the fill message below.
            pool->AssetProperty().SetLinkText(u"/ThoughtBench/Row");
            panels.push_back(panel.As<CNode>());
            // Sent once per person during setup and so outside the timing; Refresh sends the other
            // message, kInstanceMessageFillPanel.
            people->thought.OnInstanceMessage(id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panels.back()));
        }
    }
    // Owners are cleared while the entity is alive. The row, thoughts, people and panels all lie
    // under the one folder, so deleting it is enough.
    ~CThoughtWorld()
    {
        people->thought.SetOwner(nullptr);
        people->traits.SetOwner(nullptr);
        DeleteNode(m_Folder);
        ClearEntityTypeTable();
    }

    /// One refresh of every person's panel.
    void Refresh()
    {
        // The id serves both as instance id and as index into panels, which holds as long as the
        // instances were created with ids 0 to 199 in order.
        for (uint16_t id = 0; id < kThoughtPeople; ++id)
            people->thought.OnInstanceMessage(id, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panels[id]));
    }
    /// How many rows the panels show.
    uint32_t CountRows() const
    {
        uint32_t rows = 0;
        for (CNode* panel : panels)
        {
            CNode* pool = panel->FindChild(CName(u"Thought")).As<CNode>()->FindChild(CName(u"Pool")).As<CNode>();
            // Rows let go may stay in the pool as disabled children, so the state is tested
            // instead of counting children.
            for (const CHandle& row : pool->GetChildren())
                rows += row.As<CNode>()->GetStateIndex() != kStateDisabled ? 1 : 0;
        }
        return rows;
    }

    CThoughtPeople* people = nullptr;
    std::vector<CEntityThought*> thoughts;
    std::vector<CNode*> panels;

private:
    CHandle m_Folder;
};

/// The rows that the yardstick keeps per person.
struct CThoughtRow
{
    uint32_t thought;
    bool shown;
    // The pass that last touched the row; a shown row with an older number is stale.
    uint64_t pass;
};

void BM_ThoughtLists(benchmark::State& state)
{
    CThoughtWorld world;
    for (auto _ : state)
        world.Refresh();
    // Five listed thoughts of values 0.0 to 0.9 in tenths, two of the ten at or below 0.2.
    if (world.CountRows() == 0)
        state.SkipWithError("no thought was listed");
    state.SetItemsProcessed(state.iterations() * kThoughtPeople);
}
BENCHMARK(BM_ThoughtLists)->Unit(benchmark::kMicrosecond);

// Makes the same listing decisions as the game on flat arrays. The rows outlive an iteration, so
// the first one adds them and the later ones find and touch them, like a panel that is already
// filled.
void BM_PlainThoughtLists(benchmark::State& state)
{
    CThoughtWorld world;
    struct CEntryFlat
    {
        uint32_t thought;
        float value;
    };
    std::vector<std::vector<CEntryFlat>> entries(kThoughtPeople);
    std::vector<std::vector<CThoughtRow>> rows(kThoughtPeople);
    std::vector<uint8_t> hidden(kThoughtKinds);
    std::vector<float> thresholds(kThoughtKinds);
    for (uint32_t k = 0; k < kThoughtKinds; ++k)
    {
        hidden[k] = world.thoughts[k]->UiGroupProperty().GetIndex() == 1 ? 1 : 0;
        thresholds[k] = world.thoughts[k]->UIThresholdProperty().Get();
    }
    for (uint16_t p = 0; p < kThoughtPeople; ++p)
        for (uint32_t k = 0; k < kThoughtKinds; ++k)
            entries[p].push_back({k, ThoughtValue(p, k)});
    // Raised before use, so the first pass is 1 and the 0 of a new row counts as older than any
    // pass.
    uint64_t pass = 0;
    for (auto _ : state)
    {
        for (uint16_t p = 0; p < kThoughtPeople; ++p)
        {
            // The number rises per person, not per refresh: person 5 is pass 6 in the first
            // refresh and pass 206 in the second. Rows are compared only within one person, so the
            // gaps do no harm.
            ++pass;
            std::vector<CThoughtRow>& own = rows[p];
            for (const CEntryFlat& entry : entries[p])
            {
                // Hidden thoughts are dropped before the search, so a person never has more than
                // five rows.
                if (hidden[entry.thought] != 0)
                    continue;
                CThoughtRow* row = nullptr;
                for (CThoughtRow& at : own)
                    if (at.thought == entry.thought)
                        row = &at;
                if (entry.value > thresholds[entry.thought])
                {
                    if (row == nullptr)
                    {
                        // The pointer is taken after push_back, since growing the vector may move
                        // its rows.
                        own.push_back({entry.thought, false, 0});
                        row = &own.back();
                    }
                    row->shown = true;
                    row->pass = pass;
                }
                else if (row != nullptr)
                    row->shown = false;
            }
            // Lets go of rows that no entry touched in this pass. The entries are fixed here, so
            // the loop finds none, but its tests are part of the work being compared.
            for (CThoughtRow& at : own)
                if (at.shown && at.pass < pass)
                    at.shown = false;
        }
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kThoughtPeople);
}
BENCHMARK(BM_PlainThoughtLists)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("The thought lists of 200 people refreshed", "BM_ThoughtLists", "BM_PlainThoughtLists", 4.0);
} // namespace
