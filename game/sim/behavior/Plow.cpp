/*
 * Runs a plowing job as a state machine: drop the load, fetch a plow, walk to the cell, cut
 * strokes, then learn, with a rest that leads back to the walk. StartPlowBehavior writes the cell
 * and farm into slots shared by every instance, and Update copies them to locals before it starts
 * another behaviour that could overwrite them. Progress is not kept in the instance: Stroke adds
 * to the map's furrow mask, so a later job on a half-plowed cell goes on from the level it finds
 * there.
 */
#include "game/sim/behavior/Plow.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/location/Area.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskFarm.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"

#include <cmath>

namespace
{
/// More state changes than one update can make without answering: a guard against a loop.
constexpr uint32_t kPlowPassLimit = 16;
/// The walk to the cell: speed class 0, keeping the goal.
constexpr uint32_t kPlowGotoSpeed = 0;

// Compares the low byte alone, since the started behaviours may answer with higher bits set:
// 0xFF03 matches status 3.
bool IsPlowStatus(uint32_t status, BehaviorStatus wanted)
{
    return (status & 0xFFu) == wanted;
}

float PlowFitness(CEntity& actor, uint16_t row)
{
    // An actor without the Fitness component works at full strength, so strokes and learning are
    // not scaled down to nothing.
    auto* fitness = FindComponentAs<CComponentAttribute>(&actor, kComponentKindFitness);
    return fitness != nullptr ? fitness->GetEffectiveValue(row) : 1.0f;
}

/// The cell a position record lies in; false off the grid's coordinates.
bool PlowCell(const PlacementRecord& at, int32_t& x, int32_t& y)
{
    // Converting NaN or a float beyond the int32_t range is undefined, so both are refused first;
    // 2.0e9 lies below the limit of 2147483647. Negatives go too, because truncation would turn
    // -0.5 into cell 0.
    if (!std::isfinite(at.x) || !std::isfinite(at.y) || at.x < 0.0f || at.y < 0.0f || at.x >= 2.0e9f || at.y >= 2.0e9f)
        return false;
    x = static_cast<int32_t>(at.x);
    y = static_cast<int32_t>(at.y);
    return true;
}

/// Keeps the looped "Plow" sequence going; what it answers does not matter.
void PlayPlow(CEntity& actor, uint16_t row)
{
    if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
        StartSequenceBehavior(*loop, actor, row, CName(u"Plow"), kNoInstanceHandle);
}
} // namespace

float GetPlowStroke(float knowledge, float tool, float fitness)
{
    // For knowledge 0.5, h2 is 0.25 and the rate 0.1 + 0.01875 + 0.03125 = 0.15; with a plow of
    // strength 1 and Fitness 1 the stroke is 0.3, so an untouched cell is full after four strokes
    // at game speed 0. Knowledge of exactly 0 gives 0.1, while the slightest knowledge starts at
    // about 0.125.
    const float h2 = knowledge * knowledge;
    const float rate = knowledge == 0.0f ? kPlowStrokeBase : kPlowStrokeBase + 0.025f * (1.0f - h2) + 0.125f * h2;
    return rate * (tool + 1.0f) * fitness;
}

// A plow of strength 2 halves the cost to 1/120. A negative strength or NaN fails the comparison
// and costs the base effort.
float GetPlowEffort(float tool)
{
    // A plow of no strength would make every stroke cost an unbounded effort, and the worker
    // would rest for ever: it counts as one of strength 1.
    return tool > 0.0f ? kPlowStrokeEffort / tool : kPlowStrokeEffort;
}

CEntityBehaviorPlow::CEntityBehaviorPlow(const char16_t* name) : CBehavior(name, 512) {}

// There is one slot for the whole entity, not one per instance, so the values hold only until the
// next call.
void CEntityBehaviorPlow::SetArguments(const PlacementRecord& cell, uint32_t farm)
{
    m_Cell = cell;
    m_Farm = farm;
}

BehaviorStatus CEntityBehaviorPlow::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    // The arguments belong to this call: copied before anything else may start a plow.
    const PlacementRecord cell = m_Cell;
    const uint32_t farmHandle = m_Farm;
    // Stays null when the farm cannot be resolved or has no seed to give; then whatever the worker
    // holds counts as foreign and is dropped.
    CEntityResource* seed = nullptr;
    if (CEntityAreaFarm* farm = ResolveFarm(farmHandle))
        seed = GetCropSeedResource(GetFarmCrop(*farm, HandleInstanceId(farmHandle)));
    const CHandle keep(GetHandle());
    // A behaviour started below may end this instance or destroy this entity. The handle is tested
    // first because IsInstanceLive already needs the object; once this answers false, no member
    // may be touched.
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    // A break in the switch leads to the next pass, so several steps can run in one update. Rest,
    // Move and Enable can follow each other in a circle, which the limit cuts off.
    for (uint32_t pass = 0; pass < kPlowPassLimit; ++pass)
    {
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, kBehaviorStepDropLoad);
            break;
        case kBehaviorStepDropLoad:
        {
            // Seed for this farm may stay in the hands: it is sown here next.
            CComponentStock* load = FindStorage(actor);
            CEntityResource* held = load != nullptr ? load->GetStoredResource(actorRow) : nullptr;
            if (held != nullptr && held != seed)
            {
                const uint32_t dropped = DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow);
                if (!alive())
                    return kBehaviorStatusFailed;
                // Only a drop still under way holds the job up; a refused one does not end it, and
                // the worker goes on to fetch the plow.
                if (IsPlowStatus(dropped, kBehaviorStatusRunning))
                    return kBehaviorStatusRunning;
            }
            SetStepState(id, kBehaviorStepPickTool);
            break;
        }
        case kBehaviorStepPickTool:
        {
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
            if (pick == nullptr)
                return kBehaviorStatusNotPossible;
            const uint32_t picked = StartFetchToolBehavior(*pick, *actor, actorRow, kComponentKindToolPlow);
            if (!alive())
                return kBehaviorStatusFailed;
            if (IsPlowStatus(picked, kBehaviorStatusRunning))
                return kBehaviorStatusRunning;
            // There is no plowing by hand: any answer but Done or Running ends the job.
            if (!IsPlowStatus(picked, kBehaviorStatusDone))
                return kBehaviorStatusNotPossible;
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoPosition(*walk, *actor, actorRow, cell, kPlowGotoSpeed, true);
            if (!alive())
                return kBehaviorStatusFailed;
            // Running and failures alike go straight to the caller; the state stays Move, so the
            // next update asks for the same walk again.
            if (walked != kBehaviorStatusDone)
                return walked;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        case kBehaviorStepEnable:
        case kBehaviorStepEnabled:
        {
            const float tool = GetHeldToolValue(*actor, actorRow, kComponentKindToolPlow);
            // The effort is paid before the stroke. When too little stamina is left the worker
            // rests and this update cuts nothing. An actor without the stamina component never
            // tires.
            if (auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina))
                if (stamina->Consume(actorRow, GetPlowEffort(tool)) < kPlowRestLevel)
                {
                    SetStepState(id, kBehaviorStepRest);
                    break;
                }
            // The first update at the cell only starts the animation; the furrows grow from the
            // next update on.
            if (GetStepState(id) == kBehaviorStepEnable)
            {
                SetStepState(id, kBehaviorStepEnabled);
                PlayPlow(*actor, actorRow);
                return kBehaviorStatusRunning;
            }
            const BehaviorStatus struck =
                Stroke(id, *actor, actorRow, cell, farmHandle, tool, PlowFitness(*actor, actorRow));
            if (!alive())
                return kBehaviorStatusFailed;
            // Stroke answers Running in two cases. With the state still Enabled the cell needs
            // more strokes and the update ends; with the state moved to Done the loop goes on, so
            // the worker learns in this same update.
            if (struck != kBehaviorStatusRunning || GetStepState(id) == kBehaviorStepEnabled)
                return struck;
            break;
        }
        case kBehaviorStepDone:
        {
            // Learning comes once per finished cell and scales with Fitness: at 0.5 it is 4 x 0.5
            // = 2.
            if (auto* knowledge = FindComponentAs<CComponentKnowledge>(actor, kComponentKindKnowledge))
                knowledge->Learn(actorRow, GetAgricultureKnowledge(), kPlowLearnAmount * PlowFitness(*actor, actorRow),
                                 false);
            return kBehaviorStatusDone;
        }
        case kBehaviorStepRest:
        {
            const BehaviorStatus rested = RestInPlace(*actor, actorRow, kPlowRestLevel);
            if (!alive())
                return kBehaviorStatusFailed;
            if (rested == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Back to the walk rather than the stroke, so the worker is brought to the cell again
            // if resting left it elsewhere.
            SetStepState(id, kBehaviorStepMove);
            break;
        }
        default:
            return kBehaviorStatusFailed;
        }
    }
    // Each state change above is bounded by the work it leads to; ending here means the next
    // think goes on where this one stopped.
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorPlow::Stroke(uint16_t id, CEntity& actor, uint16_t actorRow, const PlacementRecord& cell,
                                           uint32_t farmHandle, float tool, float fitness)
{
    int32_t x = 0, y = 0;
    // Resolved anew for each stroke: a farm that has gone since the last one ends the job as
    // NotPossible.
    CEntityAreaFarm* farm = ResolveFarm(farmHandle);
    CEntityLocal* map = farm != nullptr ? GetFarmMap(*farm) : nullptr;
    if (map == nullptr || !PlowCell(cell, x, y))
        return kBehaviorStatusNotPossible;
    const float speed = static_cast<float>(GetGameSpeedSetting());
    CComponentMask& furrows = map->GetMaskPlow();
    // The 1 added to the speed setting keeps setting 0 plowing; setting 2 triples the stroke.
    float stroke = (speed + 1.0f) * GetPlowStroke(GetAgricultureOf(actor, actorRow), tool, fitness);
    // Bad attribute values plow nothing rather than poison the mask.
    if (!std::isfinite(stroke) || stroke < 0.0f)
        stroke = 0.0f;
    // The sum is tested below without its bound, so 0.9 + 0.3 = 1.2 counts as full, and a cell
    // that was full already is finished by its first stroke.
    const float level = furrows.GetCell(x, y) + stroke;
    furrows.SetCell(x, y, level, 0.0f, 1.0f);
    if (level < 1.0f)
    {
        PlayPlow(actor, actorRow);
        return kBehaviorStatusRunning;
    }
    map->GetMaskTread().SetCell(x, y, kPlowedTread, 0.0f, kPlowedTread);
    // Running together with this state tells Update to go on to the learning step instead of
    // returning.
    SetStepState(id, kBehaviorStepDone);
    return kBehaviorStatusRunning;
}

BehaviorStatus StartPlowBehavior(CBehavior& plow, CEntity& actor, uint16_t row, const PlacementRecord& cell,
                                 uint32_t farm)
{
    CComponentActor* component = FindActor(&actor);
    // The same cell and farm give the same key, so a repeated request finds the running instance
    // instead of making a second one.
    const uint64_t key = FarmCellRequestKey(cell, farm);
    const uint16_t id = component != nullptr ? component->FindOrCreateBehavior(row, plow, key) : kNoInstanceId;
    if (id == kNoInstanceId)
        return kBehaviorStatusNotPossible;
    // Filled right before the run, because Update reads the shared slots as it begins. An actor
    // without the component has left above with no instance, so the pointer used below is not
    // null.
    if (auto* own = dynamic_cast<CEntityBehaviorPlow*>(&plow))
        own->SetArguments(cell, farm);
    return component->RunBehavior(row, plow, id, key);
}
