/*
 * Decides which farm cells can be plowed or sown, how well a worker suits them and which behaviour
 * does the work. A job's owner handle leads to the farm instance, the farm's target to the crop
 * type, and the crop's properties to its seed and sowing month. Plowing stays open until
 * "MaskPlow" reaches 1 while sowing opens at 0.75, so a cell in between passes both furrow tests.
 * The frame event refreshes the requirement traits of one live job per task entity, spreading that
 * work over many frames.
 */
#include "game/sim/work/TaskFarm.h"

#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/behavior/Plant.h"
#include "game/sim/behavior/Plow.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/service/Resource.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kFarmMonthsPerYear = 12;
constexpr const char16_t* kAgriculturePath = u"/Tarvion/Entity/Knowledge/List/Agriculture/Entity";
constexpr const char16_t* kNeolithicPath = u"/Tarvion/Entity/Culture/List/Neolithic/Entity";

/// A trait entity at an absolute path, kept while it lives and looked up again once it is gone.
CEntityTrait* FarmKeptTraitAt(CHandle& kept, const char16_t* path)
{
    // Only a hit is kept: when the path leads to no trait the handle is emptied, and the next call
    // searches again.
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CName name(path);
    auto* trait = FindNode(GetRootNode().As<CNode>(), name, false).As<CEntityTrait>();
    kept = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

/// Any resource: what the plant job answers when asked whether its kind needs goods at all.
CEntityResource* FarmAnyResource()
{
    // Asked for every worker a task scores: the table is walked again only once it changed (an
    // entity in it cannot go without changing it).
    static uint64_t generation = UINT64_MAX;
    // Null is remembered as well, so a table without resources is not walked again until its
    // generation changes.
    static CEntityResource* found = nullptr;
    if (generation != GetEntityTypeTableGeneration())
    {
        generation = GetEntityTypeTableGeneration();
        found = nullptr;
        for (CEntityBase* entity : GetEntityTypeTable())
            if (auto* resource = dynamic_cast<CEntityResource*>(entity))
            {
                found = resource;
                break;
            }
    }
    return found;
}

/// A coordinate as a key part: its truncation, 0 below 0 or when not finite.
uint64_t FarmKeyPart(float value)
{
    if (!std::isfinite(value) || value < 0.0f)
        return 0;
    // The cap keeps the conversion defined, since a float beyond the range of uint64_t may not be
    // cast to it. 17.9 becomes 17.
    return static_cast<uint64_t>(std::min(value, 4.0e9f));
}

float FarmWorkerFitness(CEntity& worker, uint16_t row)
{
    auto* fitness = FindComponentAs<CComponentAttribute>(&worker, kComponentKindFitness);
    // A worker without the Fitness component counts as fully fit.
    return fitness != nullptr ? fitness->GetEffectiveValue(row) : 1.0f;
}

/// The "MaskPlow" value of a cell, 0 without a local map.
float FarmPlowedLevel(CEntityAreaFarm& farm, uint32_t x, uint32_t y)
{
    CEntityLocal* map = GetFarmMap(farm);
    // Larger coordinates would turn negative in the casts below.
    if (map == nullptr || x > uint32_t(INT32_MAX) || y > uint32_t(INT32_MAX))
        return 0.0f;
    return map->GetMaskPlow().GetCell(int32_t(x), int32_t(y));
}
} // namespace

// ---- The farm as the jobs see it ------------------------------------------------------------------

CEntityAreaFarm* ResolveFarm(uint32_t handle)
{
    if (!IsInstanceHandle(handle))
        return nullptr;
    auto* farm = dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(handle));
    // A handle can still name the right entity after its instance has died, so the row is tested
    // too.
    return farm != nullptr && farm->IsInstanceLive(HandleInstanceId(handle)) ? farm : nullptr;
}

CEntity* ResolveCropType(uint32_t handle)
{
    if (handle == kNoInstanceHandle)
        return nullptr;
    return ResolveInstanceEntity(handle);
}

CEntity* GetFarmCrop(CEntityAreaFarm& farm, uint16_t id)
{
    return ResolveCropType(farm.GetTarget(id));
}

CEntityResource* GetCropSeedResource(CEntityBase* crop)
{
    if (crop == nullptr)
        return nullptr;
    // Each step passes null on: a missing property, one of another kind, or a reference to
    // something other than a resource all end as no seed.
    auto* seed = dynamic_cast<CPropertyReference*>(crop->FindProperty(CName(u"SeedResource")).As<CProperty>());
    return seed != nullptr ? seed->GetTargetNode().As<CEntityResource>() : nullptr;
}

bool GetCropSeedMonth(CEntityBase& crop, uint32_t& month)
{
    CProperty* property = crop.FindProperty(CName(u"SeedMonth")).As<CProperty>();
    // The static cast below is valid only once the type is known to be an enumeration.
    if (property == nullptr || property->GetType() != ValueTypeEnumeration)
        return false;
    month = static_cast<CPropertyEnumeration*>(property)->GetIndex();
    // The index is written to month even when it is out of range, so callers must go by the result
    // and not by the value.
    return month < kFarmMonthsPerYear;
}

bool IsMonthInSowingWindow(uint32_t month, uint32_t seedMonth)
{
    // Both months must lie in 0 to 11, or the unsigned sum below could wrap. With seed month 1,
    // month 11 gives (1 + 12 - 11) % 12 = 2 and is open, month 10 gives 3 and is closed, and month
    // 2 gives 11, so the window shuts as soon as the seed month is over.
    if (month >= kFarmMonthsPerYear || seedMonth >= kFarmMonthsPerYear)
        return false;
    // How many months the seed month lies ahead, counted across the turn of the year.
    return (seedMonth + kFarmMonthsPerYear - month) % kFarmMonthsPerYear <= kSowingMonthsAhead;
}

bool GetCurrentMonth(uint32_t& month)
{
    auto* global = GetEntityGlobalNode().As<CEntityGlobal>();
    if (global == nullptr)
        return false;
    month = global->MonthProperty().GetIndex();
    return true;
}

CEntityLocal* GetFarmMap(CEntityAreaFarm& farm)
{
    return dynamic_cast<CEntityLocal*>(farm.GetLocation().GetMap());
}

bool IsFarmCellTaken(CEntityAreaFarm& farm, uint32_t x, uint32_t y)
{
    // A cell without an entry counts as taken, which makes both jobs turn it down.
    const uint32_t* held = farm.GetLocation().GetOccupancyEntry(kOccupancyObjects, x, y);
    return held == nullptr || *held != kFreeCell;
}

CEntityTrait* GetAgricultureKnowledge()
{
    static CHandle kept;
    return FarmKeptTraitAt(kept, kAgriculturePath);
}

CEntityTrait* GetNeolithicCulture()
{
    static CHandle kept;
    return FarmKeptTraitAt(kept, kNeolithicPath);
}

float GetAgricultureOf(CEntity& worker, uint16_t row)
{
    CEntityTrait* agriculture = GetAgricultureKnowledge();
    return agriculture != nullptr ? GetTraitValue(&worker, row, agriculture) : 0.0f;
}

uint64_t FarmCellRequestKey(const PlacementRecord& at, uint32_t handle)
{
    // The sum is formed in 64 bits because FarmKeyPart returns uint64_t. A cell at x 5.5, y 3.2
    // with handle 100 gives 3 * 4096 + 5 + 100 = 12393.
    return FarmKeyPart(at.y) * 4096u + FarmKeyPart(at.x) + uint64_t(handle);
}

// ---- Shared by both jobs ------------------------------------------------------------------------

void CTaskFarmCell::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base class's handling may end this entity, so the requirement check runs only if it is
    // still alive.
    const CHandle keep(GetHandle());
    // The reset comes before the base class sees the event, so a trait asked for during that
    // handling is already looked up anew.
    if (code == kGameMessageCreate || code == kGameMessageLoaded)
        OnTraitsReset();
    CTaskCell::OnEvent(code, payload, argument);
    if (keep.IsAlive())
        CheckRequirements(code);
}

void CTaskFarmCell::CheckRequirements(uint32_t code)
{
    if (code != kGameMessageFrame)
        return;
    const std::vector<uint16_t>& live = GetUsedIds();
    // The empty test also guards the modulo against zero. With 3 live jobs, frame 100 checks entry
    // 1 and frame 101 entry 2, so while the list stays the same each job has its turn every 3
    // frames.
    if (!live.empty())
        CheckRequirementsOf(live[GetFrameCount() % live.size()]);
}

bool CTaskFarmCell::CheckRequirementsOf(uint16_t id)
{
    if (!IsInstanceLive(id))
        return false;
    CEntityTrait* lack = RequirementLackTrait();
    const bool godMode = IsGodModeOn();
    bool met = true;
    // The loop does not stop at the first unmet requirement, because each of the two has its own
    // entry to set or remove.
    for (CEntityTrait* needed : {GetNeolithicCulture(), GetAgricultureKnowledge()})
    {
        // A requirement whose trait cannot be found counts as not held outside god mode: the job
        // is then reported as unmet, though no lack entry can be written for it.
        const bool held = godMode || (needed != nullptr && PlayerFactionKnows(needed));
        met = met && held;
        if (needed == nullptr || lack == nullptr)
            continue;
        // The key is the needed trait's type with no instance, so the two requirements keep
        // separate entries under the one lack trait.
        const uint32_t key = MakeInstanceHandle(needed->GetEntityTypeId(), kNoInstanceId);
        if (held)
            RemoveTrait(this, id, lack, key);
        else
            ReplaceTraitValue(this, id, lack, 1.0f, key);
    }
    // A job nobody may take is short of nothing else.
    if (!met && DropsToolLackOnRequirement())
        RemoveTrait(this, id, ToolLackTrait(), kNoInstanceHandle);
    return met;
}

float CTaskFarmCell::GetJobValue(uint16_t, CEntity& worker, uint16_t workerRow)
{
    return GetAgricultureOf(worker, workerRow);
}

CEntityAreaFarm* CTaskFarmCell::GetFarmOf(uint16_t id)
{
    return ResolveFarm(GetOwnerOf(id));
}

CEntity* CTaskFarmCell::GetUsableCrop(CEntity& owner, uint16_t ownerRow, uint32_t x, uint32_t y, CEntityAreaFarm*& farm)
{
    // The farm is handed back even when the result is null and may itself be null then; callers
    // may use it only after a non-null crop.
    farm = dynamic_cast<CEntityAreaFarm*>(&owner);
    if (farm == nullptr || !farm->IsInstanceLive(ownerRow))
        return nullptr;
    CEntity* crop = GetFarmCrop(*farm, ownerRow);
    if (crop == nullptr || !CTaskCell::IsTargetUsable(owner, ownerRow, x, y))
        return nullptr;
    return crop;
}

// ---- Plowing ------------------------------------------------------------------------------------

bool CEntityTaskPlow::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t x, uint32_t y)
{
    CEntityAreaFarm* farm = nullptr;
    CEntity* crop = GetUsableCrop(owner, ownerRow, x, y, farm);
    if (crop == nullptr || !farm->IsInPlowWindow(ownerRow))
        return false;
    // The map must be tested here, because FarmPlowedLevel answers 0 without one and the cell
    // would pass as unplowed.
    if (IsFarmCellTaken(*farm, x, y) || GetFarmMap(*farm) == nullptr)
        return false;
    return FarmPlowedLevel(*farm, x, y) < 1.0f;
}

float CEntityTaskPlow::GetCellValue(uint16_t, CEntity& worker, uint16_t workerRow)
{
    if (auto* age = FindComponentAs<CComponentAge>(&worker, kComponentKindAge))
    {
        const float years = age->GetEffectiveValue(workerRow);
        const F32X3 stages = age->GetAgeStageThresholds();
        // The share below is worked out only short of the Adult threshold, so older workers go
        // straight on to the Fitness test.
        if (years < stages.y)
        {
            // Children take to the plough late: from 75% of the way from Young to Adult.
            const float way = std::max((stages.x - years) / (stages.y - stages.x), -1.0f);
            // With Young at 4 and Adult at 16, 13 years give (4 - 13) / 12 = -0.75 and pass, while
            // 12 years give about -0.67 and are refused. Anyone younger than 4 gets a positive
            // share and is refused too. The negated comparison also turns away a NaN.
            if (!(way <= kPlowYoungShare))
                return 0.0f;
        }
    }
    auto* fitness = FindComponentAs<CComponentAttribute>(&worker, kComponentKindFitness);
    if (fitness == nullptr)
        return kFarmCellValue;
    const float value = fitness->GetEffectiveValue(workerRow);
    // Fitness 0.7 is worth 1.4 and Fitness 1 is worth 2; just under 0.7 the value drops straight
    // to 0.
    return value >= kPlowMinimumFitness ? kFarmCellValue * value : 0.0f;
}

uint8_t CEntityTaskPlow::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* plow = FindBehaviorEntity<CEntityBehaviorPlow>();
    if (plow == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    const PlacementRecord cell = GetCellLocation().GetPosition(id);
    // The behaviour gets the handle of the farm, not of the job, unlike the plant behaviour, which
    // gets the job's own handle.
    return static_cast<uint8_t>(StartPlowBehavior(*plow, worker, workerRow, cell, GetOwnerOf(id)));
}

// ---- Sowing -------------------------------------------------------------------------------------

bool CEntityTaskPlant::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t x, uint32_t y)
{
    CEntityAreaFarm* farm = nullptr;
    CEntity* crop = GetUsableCrop(owner, ownerRow, x, y, farm);
    if (crop == nullptr)
        return false;
    uint32_t month = 0, seedMonth = 0;
    // A crop without a valid seed month is never open for sowing.
    if (!GetCurrentMonth(month) || !GetCropSeedMonth(*crop, seedMonth) || !IsMonthInSowingWindow(month, seedMonth))
        return false;
    if (IsFarmCellTaken(*farm, x, y) || GetFarmMap(*farm) == nullptr)
        return false;
    CComponentLocation* location = CComponentLocation::Of(crop);
    // There is no plant yet, so the crop type as a whole is asked, with kNoInstanceId as the row.
    if (location == nullptr || !location->IsCellAllowed(kNoInstanceId, x, y))
        return false;
    // A type already at its limit closes this job on all farms growing that crop, as the count
    // covers the whole type.
    if (crop->GetInstanceCount() >= crop->GetCountLimit())
        return false;
    // Unlike plowing, which asks for a level below 1, this test needs a minimum, so a cell without
    // furrows waits for the plow.
    return FarmPlowedLevel(*farm, x, y) >= kPlantMinimumPlow;
}

CEntityTrait* CEntityTaskPlant::ProblemTrait()
{
    // The flag remembers a failed lookup too, so a missing trait is not searched for on every
    // scoring until OnTraitsReset clears it.
    if (!m_ProblemLookedUp)
    {
        CEntityTrait* trait = FindTrait(CName(u"Problem"), CName(u"Trait"));
        m_Problem = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
        m_ProblemLookedUp = true;
    }
    return m_Problem.As<CEntityTrait>();
}

void CEntityTaskPlant::OnTraitsReset()
{
    // Clearing the flag is enough: the next ProblemTrait call overwrites the old handle before
    // reading it.
    m_ProblemLookedUp = false;
}

float CEntityTaskPlant::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    // A value of exactly 1 still lets the job be scored, and without the trait entity the test is
    // skipped.
    if (CEntityTrait* problem = ProblemTrait(); problem != nullptr && GetTraitValue(this, id, problem) > 1.0f)
        return 0.0f;
    if (!HasResourceAvailable(id, worker, workerRow))
        return 0.0f;
    return CTaskCell::ScoreWorker(id, worker, workerRow);
}

CEntityResource* CEntityTaskPlant::GetNeededResource(uint16_t id)
{
    // Asked about the type and not about one job, there is no farm to read a seed from; a non-null
    // answer is what says that goods are needed.
    if (id == kNoInstanceId)
        return FarmAnyResource();
    CEntityAreaFarm* farm = GetFarmOf(id);
    if (farm == nullptr)
        return nullptr;
    // The job's owner handle carries the farm's row, which picks the instance whose seed is
    // wanted.
    return dynamic_cast<CEntityResource*>(farm->GetSeedResource(HandleInstanceId(GetOwnerOf(id))));
}

uint8_t CEntityTaskPlant::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* plant = FindBehaviorEntity<CEntityBehaviorPlant>();
    if (plant == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    const PlacementRecord cell = GetCellLocation().GetPosition(id);
    return static_cast<uint8_t>(StartPlantBehavior(*plant, worker, workerRow, cell, GetInstanceHandle(id)));
}
