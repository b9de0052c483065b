#include "game/sim/work/Crafting.h"

#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Craft.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/work/TaskBuild.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// What keeps the distance weighing from dividing by zero at the owner's own place.
constexpr float kCraftDistanceBias = 1.0000001f;

uint32_t CraftResourceHandle(CEntityBase& resource)
{
    return MakeInstanceHandle(resource.GetEntityTypeId(), kNoInstanceId);
}

float CraftSkill(CEntity& worker, uint16_t row)
{
    auto* skill = FindComponentAs<CComponentAttribute>(&worker, kComponentKindSkill);
    if (skill == nullptr)
        return 1.0f;
    const float value = skill->GetEffectiveValue(row);
    return value > 0.0f ? value : 0.0f;
}

/// Whether the worker row reaches an instance of a craft place that is usable, has room and
/// takes it.
bool ReachesCraftPlace(CEntity& worker, uint16_t row)
{
    const auto hasPlace = [](CEntity& entity) {
        return entity.GetComponentOfKind(kComponentKindServiceCraft) != nullptr;
    };
    return worker.VisitReachable(row, hasPlace, [](CEntity& self, uint16_t id, CEntity& other, uint16_t otherId) {
        if (!(GetServiceValueFor(other, otherId, self, id, kComponentKindServiceCraft) > 0.0f))
            return false;
        CComponentService* service = FindServiceOfKind(other, kComponentKindServiceCraft);
        return service != nullptr && service->HasFreePlace(otherId) && service->IsReachableBy(otherId, self, id);
    });
}
} // namespace

CCraftRecipe GetCraftRecipe(uint32_t resourceHandle)
{
    CCraftRecipe recipe;
    auto* product = dynamic_cast<CEntityResource*>(ResolveInstanceEntity(resourceHandle));
    CComponentCraft* craft = FindCraftComponent(product);
    if (craft == nullptr)
        return recipe;
    recipe.product = product;
    recipe.craft = craft;
    recipe.constitution = FindComponentAs<CComponentConstitution>(product, kComponentKindConstitution);
    recipe.stages = recipe.constitution != nullptr ? recipe.constitution->GetStageCount() : 0u;
    return recipe;
}

// ---- Craft jobs -----------------------------------------------------------------------------------

CEntityTaskCraft::CEntityTaskCraft(const char16_t* name, uint32_t defaultCountLimit)
    : CTaskKeyed(name, defaultCountLimit)
{}

CEntityTaskCraft::~CEntityTaskCraft() = default;

CEntityTrait* CEntityTaskCraft::ProblemTrait()
{
    if (!m_ProblemLookedUp)
    {
        CEntityTrait* trait = FindTrait(CName(u"Problem"), CName(u"Trait"));
        m_Problem = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
        m_ProblemLookedUp = true;
    }
    return m_Problem.As<CEntityTrait>();
}

void CEntityTaskCraft::SetProgress(uint16_t id, float progress)
{
    if (id < m_Progress.size())
        m_Progress[id] = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;
}

float CEntityTaskCraft::ScoreByDistance(float skill, bool ownerPlaced, float distanceSquared, float daylight)
{
    const float score = 2.0f * skill;
    if (!ownerPlaced)
        return score;
    const float reach = daylight >= kCraftDaylight ? kCraftDayReachSquared : kCraftNightReachSquared;
    if (!(distanceSquared <= reach))
        return 0.0f;
    return score / (distanceSquared / reach + kCraftDistanceBias);
}

float CEntityTaskCraft::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    if (CEntityTrait* problem = ProblemTrait(); problem != nullptr && HasTrait(this, id, problem))
        return 0.0f;
    bool onThisJob = false;
    if (CComponentActor* actor = FindActor(&worker))
        onThisJob = actor->GetCurrentGoal(workerRow) == GetInstanceHandle(id);
    if (!onThisJob && !ReachesCraftPlace(worker, workerRow))
        return 0.0f;
    const float skill = CraftSkill(worker, workerRow);
    const uint32_t owner = GetOwnerOf(id);
    CEntity* ownerEntity = ResolveInstanceEntity(owner);
    if (ownerEntity == nullptr || CComponentLocation::Of(ownerEntity) == nullptr)
        return ScoreByDistance(skill, false, 0.0f, 1.0f);
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    const float daylight = map != nullptr ? map->GetDaylight() : 1.0f;
    const float distance = GetPlacedDistanceSquared(*ownerEntity, HandleInstanceId(owner), worker, workerRow);
    return ScoreByDistance(skill, true, distance, daylight);
}

float CEntityTaskCraft::GetJobValue(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    const CCraftRecipe recipe = GetCraftRecipe(GetTarget(id));
    CComponentRequirement* requirement = recipe.product != nullptr ? FindRequirement(*recipe.product) : nullptr;
    return requirement != nullptr ? requirement->GetCompletion(&worker, workerRow) : 0.0f;
}

uint8_t CEntityTaskCraft::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* craft = FindBehaviorEntity<CEntityBehaviorCraft>();
    if (craft == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return static_cast<uint8_t>(craft->StartFor(worker, workerRow, GetInstanceHandle(id)) & 0xFFu);
}

void CEntityTaskCraft::UpdateLack(uint16_t id)
{
    if (!IsInstanceLive(id))
        return;
    const CCraftRecipe recipe = GetCraftRecipe(GetTarget(id));
    if (recipe.product == nullptr)
        return;
    const CHandle keep(GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    CEntityTrait* lack = ResourceLackTrait();
    if (CComponentRequirement* requirement = FindRequirement(*recipe.product))
    {
        CEntityFaction* faction = FindPlayerFaction();
        const bool met = faction != nullptr && requirement->UpdateRequirementLack(faction, this, id, kNoInstanceHandle);
        if (!alive())
            return;
        if (!met)
        {
            // Without the knowledge the ingredients do not matter yet.
            RemoveTrait(this, id, lack, kNoInstanceHandle);
            return;
        }
    }
    if (lack == nullptr)
        return;
    const uint32_t fetched = GetIngredientIndex(id);
    for (uint32_t stage = 0; stage < recipe.stages; ++stage)
    {
        CEntityResource* resource = recipe.constitution->GetStageResourceAt(stage);
        if (resource == nullptr)
            continue;
        const uint32_t key = CraftResourceHandle(*resource);
        bool lacking = false;
        if (stage >= fetched && GetWorkerCount(id) == 0)
        {
            const float count = recipe.constitution->GetStageCountAt(stage);
            CResourceFilterArgument wanted;
            wanted.type = resource;
            lacking = CountAccessibleResource(*this, id, &IsResourceOrSubtypeFilter, wanted, count, false) < count;
            if (!alive())
                return;
        }
        if (lacking)
            ReplaceTraitValue(this, id, lack, 1.0f, key);
        else
            RemoveTrait(this, id, lack, key);
        if (!alive())
            return;
    }
}

void CEntityTaskCraft::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageCreate || code == kGameMessageLoaded)
        m_ProblemLookedUp = false;
    const bool readsRecord = code == kGameMessageRead && ReadsOwnRecord();
    const CHandle keep(GetHandle());
    CTaskKeyed::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        m_Progress.assign(limit, 0.0f);
        m_Ingredients.assign(limit, 0);
        break;
    case kGameMessageClear:
        m_Progress.clear();
        m_Ingredients.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector32(*writer, m_Progress) && WriteCompressedVector8(*writer, m_Ingredients);
        break;
    case kGameMessageRead:
    {
        CStreamReader* reader = GameMessageReader(code, payload);
        if (reader == nullptr || !readsRecord)
        {
            m_Progress.assign(limit, 0.0f);
            m_Ingredients.assign(limit, 0);
            break;
        }
        m_Progress.clear();
        m_Ingredients.clear();
        if (!ReadCompressedVector32(*reader, m_Progress, limit) ||
            !ReadCompressedVector8(*reader, m_Ingredients, limit))
        {
            PrintLog(kLogWarning, u"%ls: the saved craft progress is damaged; the jobs start afresh",
                     GetPathText().c_str());
            m_Progress.clear();
            m_Ingredients.clear();
            ReportSavedGameReadFailure();
        }
        // A damaged value must not finish a unit nobody worked on, nor undo one.
        for (float& progress : m_Progress)
            progress = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;
        m_Progress.resize(limit, 0.0f);
        m_Ingredients.resize(limit, 0);
        break;
    }
    case kGameMessageFrame:
    {
        const std::vector<uint16_t>& live = GetUsedIds();
        if (!live.empty())
            UpdateLack(live[GetFrameCount() % live.size()]);
        break;
    }
    default:
        break;
    }
}

bool CEntityTaskCraft::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated)
    {
        SetProgress(id, 0.0f);
        SetIngredientIndex(id, 0);
    }
    return CTaskKeyed::OnInstanceMessage(id, code, argument, second);
}

// ---- Craft order ----------------------------------------------------------------------------------

CEntityOrderCraft::CEntityOrderCraft(const char16_t* name, uint32_t defaultCountLimit)
    : COrder(name, defaultCountLimit)
{}

uint32_t CEntityOrderCraft::CountCraftTasks(uint16_t row)
{
    auto* tasks = GetKeptNodeHandle<CEntityTaskCraft>().As<CEntityTaskCraft>();
    if (tasks == nullptr || row >= GetOwnTaskSet().GetRowCount())
        return 0;
    const uint16_t type = tasks->GetEntityTypeId();
    uint32_t count = 0;
    for (const CComponentSetEntry& entry : GetOwnTaskSet().GetEntries(row))
        if (entry.typeId == type)
            ++count;
    return count;
}

void CEntityOrderCraft::VisitInstance(uint16_t id)
{
    const CHandle keep(GetHandle());
    const uint32_t wanted = UpdateOrder(id);
    if (wanted == 0 || !keep.IsAlive() || !IsInstanceLive(id))
        return;
    auto* tasks = GetKeptNodeHandle<CEntityTaskCraft>().As<CEntityTaskCraft>();
    if (tasks == nullptr)
        return;
    const CHandle keepTasks(tasks->GetHandle());
    auto alive = [&] { return keep.IsAlive() && keepTasks.IsAlive() && IsInstanceLive(id); };
    const uint32_t target = GetTarget(id);
    // Jobs beyond what is left to make would only be destroyed again below.
    const uint32_t open = std::min(GetOwnTaskSet().GetVacancyLimit(id), wanted);
    for (uint32_t count = CountCraftTasks(id); count < open; ++count)
    {
        if (tasks->CreateFor(*this, id, target) == kNoInstanceId || !alive())
            return;
        if (CountCraftTasks(id) <= count)
            return;
    }
    for (uint32_t count = CountCraftTasks(id); count > wanted; count = CountCraftTasks(id))
    {
        uint16_t victim = GetOwnTaskSet().FindEntry(id, tasks, target, true);
        if (victim == kNoInstanceId)
            victim = GetOwnTaskSet().FindEntry(id, tasks, target, false);
        if (victim == kNoInstanceId)
            return;
        tasks->DestroyInstance(victim, nullptr, nullptr);
        if (!alive() || CountCraftTasks(id) >= count)
            return;
    }
}

// ---- Crafters' group ------------------------------------------------------------------------------

CEntityWorkCraft::CEntityWorkCraft(const char16_t* name) : CWorkResourceSelect(name, u"Craft", u"crafters'") {}

CEntityWorkCraft::~CEntityWorkCraft() = default;

COrder* CEntityWorkCraft::GetSelectionOrder()
{
    return GetKeptNodeHandle<CEntityOrderCraft>().As<CEntityOrderCraft>();
}

void CEntityWorkCraft::RebuildCraftable()
{
    m_Listed.clear();
    for (CEntityBase* base : GetEntityTypeTable())
    {
        auto* resource = dynamic_cast<CEntityResource*>(base);
        CComponentCraft* craft = FindCraftComponent(resource);
        if (craft == nullptr || !craft->ListProperty().Get())
            continue;
        auto* constitution = FindComponentAs<CComponentConstitution>(resource, kComponentKindConstitution);
        if (constitution == nullptr || constitution->GetStageCount() == 0)
            continue;
        m_Listed.push_back(CraftResourceHandle(*resource));
    }
    std::sort(m_Listed.begin(), m_Listed.end());
    m_Listed.erase(std::unique(m_Listed.begin(), m_Listed.end()), m_Listed.end());
}

