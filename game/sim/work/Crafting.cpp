/*
 * Turns the resources a player picks into craft jobs. CEntityWorkCraft holds a sorted selection
 * per row and makes or cancels an order for each pick; the order's visit compares what is left to
 * make with its open jobs and creates or destroys jobs to match; a job scores workers, starts the
 * craft behaviour on one and tracks which ingredients are lacking. Per-row arrays are sized to the
 * count limit on create and read. Calls into other entities may end the caller, so a handle is
 * kept and checked before members are used again.
 */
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
/// A saved selection longer than this cannot be a list of resource kinds.
constexpr uint32_t kCraftMaxSavedSelection = 4096;
/// What keeps the distance weighing from dividing by zero at the owner's own place.
constexpr float kCraftDistanceBias = 1.0000001f;

// One resource type gives one fixed handle whatever instance it came from, so the result can serve
// as a sort key, a comparison value and the key of a lack entry.
uint32_t CraftResourceHandle(CEntityBase& resource)
{
    return MakeInstanceHandle(resource.GetEntityTypeId(), kNoInstanceId);
}

/// The item pool of the crafters' panel ("Create/Craft/Pool"); null when the panel has none.
CNode* CraftPool(CNode* panel)
{
    for (const char16_t* name : {u"Create", u"Craft", u"Pool"})
    {
        if (panel == nullptr)
            return nullptr;
        panel = panel->FindChild(CName(name)).As<CNode>();
    }
    return panel;
}

// A worker without a skill component counts as 1, but one whose skill is 0, negative or NaN counts
// as 0. With ScoreByDistance that is a base score of 2 against 0.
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
        // Written as a negated comparison so that a NaN value is refused too.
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
    // 0 without a constitution, so a loop over the stages never dereferences the null pointer.
    recipe.stages = recipe.constitution != nullptr ? recipe.constitution->GetStageCount() : 0u;
    return recipe;
}

// ---- Craft jobs -----------------------------------------------------------------------------------

CEntityTaskCraft::CEntityTaskCraft(const char16_t* name, uint32_t defaultCountLimit)
    : CTaskKeyed(name, defaultCountLimit)
{}

CEntityTaskCraft::~CEntityTaskCraft() = default;

// Looks the trait up once and remembers the outcome, including a failed search, until OnEvent
// clears the flag on create or load. The handle is resolved on each call, so no raw pointer is
// kept between calls.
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
    // The test against 0 comes before std::min because std::min(NaN, 1.0f) would return NaN. So
    // 1.3 is stored as 1, and both -0.2 and NaN as 0.
    if (id < m_Progress.size())
        m_Progress[id] = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;
}

float CEntityTaskCraft::ScoreByDistance(float skill, bool ownerPlaced, float distanceSquared, float daylight)
{
    const float score = 2.0f * skill;
    if (!ownerPlaced)
        return score;
    // For a skill of 1 by day, a squared distance of 562500 gives 2 / (1 + 1.0000001), about 1; at
    // night the same distance gives 2 / (0.667 + 1.0000001), about 1.2, because the night reach is
    // longer.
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
    // A worker already on this job skips the place test below, since the place he uses may have no
    // room left and would then fail it.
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

// Works in two steps: first the knowledge requirement, then one lack entry per recipe stage. The
// trait and count calls may run code that ends the job, hence the repeated alive checks.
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
        // Without a player faction the requirement counts as not met.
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
        // Stages before the fetched index need no more fetching, and a job with a worker reports
        // nothing lacking. With 3 stages, 1 fetched and no worker, stage 0 is cleared and stages 1
        // and 2 are counted.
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
    // Cleared before the base handler runs, so a ProblemTrait call during it already searches
    // anew.
    if (code == kGameMessageCreate || code == kGameMessageLoaded)
        m_ProblemLookedUp = false;
    // Asked before the base handler reads its part of the stream; afterwards the answer decides
    // whether the craft arrays are read or just zeroed.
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
        // The && stops at the first failed write. The order, progress and then ingredients, has to
        // match the read below.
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
            // Both arrays go even if only the second was damaged, so no job keeps progress without
            // its ingredient index.
            m_Progress.clear();
            m_Ingredients.clear();
            ReportSavedGameReadFailure();
        }
        // A damaged value must not finish a unit nobody worked on, nor undo one.
        for (float& progress : m_Progress)
            progress = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;
        // Pads a shorter saved array with zeroes; after an error it fills the emptied arrays
        // completely.
        m_Progress.resize(limit, 0.0f);
        m_Ingredients.resize(limit, 0);
        break;
    }
    case kGameMessageFrame:
    {
        const std::vector<uint16_t>& live = GetUsedIds();
        // One live job per frame, in turn: with 4 live jobs, frame 10 serves index 2. The empty
        // check also keeps the modulo from dividing by zero.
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
        // Clears what an earlier job with the same id may have left, before the base handler can
        // look at it.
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
    // A result of 0 ends the visit before either loop. UpdateOrder may also have ended the order
    // or the entity, so nothing is read from them before this check.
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
        // A new job has to show up in the order's own set. If it does not, the loop stops rather
        // than make more jobs the order cannot count.
        if (CountCraftTasks(id) <= count)
            return;
    }
    // Measured against wanted, not open: a lower vacancy limit stops new jobs but destroys none
    // here. With 5 jobs and 3 wanted, two go.
    for (uint32_t count = CountCraftTasks(id); count > wanted; count = CountCraftTasks(id))
    {
        uint16_t victim = GetOwnTaskSet().FindEntry(id, tasks, target, true);
        if (victim == kNoInstanceId)
            victim = GetOwnTaskSet().FindEntry(id, tasks, target, false);
        if (victim == kNoInstanceId)
            return;
        tasks->DestroyInstance(victim, nullptr, nullptr);
        // The count is taken anew each round, so without this stop a job that stays listed would
        // keep the loop running for ever.
        if (!alive() || CountCraftTasks(id) >= count)
            return;
    }
}

// ---- Crafters' group ------------------------------------------------------------------------------

CEntityWorkCraft::CEntityWorkCraft(const char16_t* name) : CWorkLocal(name) {}

CEntityWorkCraft::~CEntityWorkCraft() = default;

void CEntityWorkCraft::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CWorkLocal::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        m_Selections.assign(GetCountLimit(), {});
        break;
    case kGameMessageClear:
        m_Selections.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVectorList32(*writer, m_Selections);
        break;
    case kGameMessageRead:
        // The result can be ignored: on failure too the selections end up sized to the limit, only
        // empty.
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadSelections(*reader);
        break;
    case kGameMessageLoaded:
    case kGameMessageHour:
    case kGameMessageLocalMapCreated:
    case kGameMessagePlayInput:
        RebuildCraftable();
        for (uint16_t id = 0; id < m_Selections.size(); ++id)
            if (IsInstanceLive(id))
                CEntity::RefreshPanels(*this, id);
        break;
    default:
        break;
    }
}

bool CEntityWorkCraft::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_Selections.size())
            m_Selections[id].clear();
        break;
    case kInstanceMessageFillUi:
        if (CNode* pool = CraftPool(MessageNode(second)))
        {
            // The items are listed first and marked second; a later panel fill only updates the
            // marks.
            FillResourceItemList(*this, id, *pool, m_Craftable, GetSelection(id));
            UpdateResourceItemSelection(*this, id, *pool, m_Craftable, GetSelection(id));
        }
        break;
    case kInstanceMessageFillPanel:
        if (CNode* pool = CraftPool(MessageNode(second)))
            UpdateResourceItemSelection(*this, id, *pool, m_Craftable, GetSelection(id));
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* pool = CraftPool(MessageNode(second)))
            UnbindPoolPanels(pool);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second); control != nullptr && control->GetNameText() == u"Selected")
        {
            CNode* item = control->GetParent();
            if (item == nullptr || item->GetNameText() != u"Item")
                break;
            // The entry (above its "Property" child) is bound to the resource it lists.
            CNode* property = item->GetParent();
            CNode* entry = property != nullptr ? property->GetParent() : nullptr;
            const uint32_t resource = entry != nullptr ? GetPanelHandle(*entry) : kNoInstanceHandle;
            if (resource != kNoInstanceHandle)
                SetResourceSelected(id, resource, GetUiBool(*control));
        }
        break;
    default:
        break;
    }
    const CHandle keep(GetHandle());
    const bool accepted = CWorkLocal::OnInstanceMessage(id, code, argument, second);
    // The base handler may already have removed the instance, so it is destroyed here only if it
    // still lives.
    if (code == kInstanceMessageDisband && accepted && keep.IsAlive() && IsInstanceLive(id))
        DestroyInstance(id, nullptr, nullptr);
    return accepted;
}

bool CEntityWorkCraft::SetResourceSelected(uint16_t row, uint32_t resourceHandle, bool selected)
{
    if (row >= m_Selections.size() || !IsInstanceLive(row))
        return false;
    auto* resource = dynamic_cast<CEntityResource*>(ResolveInstanceEntity(resourceHandle));
    if (resource == nullptr)
        return false;
    // An instance handle is reduced to that of its resource type, so different instances of a
    // resource share one entry.
    const uint32_t handle = CraftResourceHandle(*resource);
    std::vector<uint32_t>& selection = m_Selections[row];
    // One search answers both whether the handle is listed and where it belongs. In {10, 30}, 20
    // finds the place of 30 and is inserted there, which keeps the list sorted.
    const auto at = std::lower_bound(selection.begin(), selection.end(), handle);
    const bool listed = at != selection.end() && *at == handle;
    auto* orders = GetKeptNodeHandle<CEntityOrderCraft>().As<CEntityOrderCraft>();
    const CHandle keep(GetHandle());
    if (selected)
    {
        if (!listed)
            selection.insert(at, handle);
        // Runs even if the resource was already listed, so a repeated pick asks for its order
        // again. The list is changed first, so GetTargetList already shows the pick.
        if (orders != nullptr)
            orders->GetOrCreateFor(*this, row, handle);
    }
    else
    {
        if (listed)
            selection.erase(at);
        if (orders != nullptr)
            orders->CancelFor(*this, row, handle);
    }
    // Making or cancelling the order may have ended this row or the entity.
    if (keep.IsAlive() && IsInstanceLive(row))
        CEntity::RefreshPanels(*this, row);
    return true;
}

const std::vector<uint32_t>& CEntityWorkCraft::GetSelection(uint16_t row)
{
    // Static, so that a reference can be returned for a row without a selection. References into
    // m_Selections last only until it is resized or replaced.
    static const std::vector<uint32_t> kNone;
    return row < m_Selections.size() ? m_Selections[row] : kNone;
}

void CEntityWorkCraft::RebuildCraftable()
{
    m_Craftable.clear();
    for (CEntityBase* base : GetEntityTypeTable())
    {
        auto* resource = dynamic_cast<CEntityResource*>(base);
        CComponentCraft* craft = FindCraftComponent(resource);
        if (craft == nullptr || !craft->ListProperty().Get())
            continue;
        auto* constitution = FindComponentAs<CComponentConstitution>(resource, kComponentKindConstitution);
        if (constitution == nullptr || constitution->GetStageCount() == 0)
            continue;
        m_Craftable.push_back(CraftResourceHandle(*resource));
    }
    std::sort(m_Craftable.begin(), m_Craftable.end());
    // std::unique removes only neighbouring duplicates, so it depends on the sort before it.
    m_Craftable.erase(std::unique(m_Craftable.begin(), m_Craftable.end()), m_Craftable.end());
}

bool CEntityWorkCraft::ReadSelections(CStreamReader& reader)
{
    const uint32_t limit = GetCountLimit();
    // Read into a local list first; the member changes only once the whole record has been
    // accepted or refused.
    std::vector<std::vector<uint32_t>> selections;
    bool ok = ReadVectorList32(reader, selections, std::max<uint32_t>(limit, 1));
    // With a limit of 0 the reader is still allowed 1 row; this check then refuses it.
    if (ok && selections.size() > limit)
        ok = FailStreamForm(u"a crafters' group record holds more selections than the group's count limit");
    if (ok)
        for (std::vector<uint32_t>& selection : selections)
        {
            // 4096 entries pass; 4097 refuse the whole record, not just this row.
            if (selection.size() > kCraftMaxSavedSelection)
            {
                ok = FailStreamForm(u"a crafters' group selects more resources than there can be");
                break;
            }
            // Searched by halves: a damaged save must not break the order.
            std::sort(selection.begin(), selection.end());
            selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
        }
    if (!ok)
    {
        m_Selections.assign(limit, {});
        return false;
    }
    selections.resize(limit);
    m_Selections = std::move(selections);
    return true;
}
