/*
 * Makes one unit of a craft job's product with a worker: it gathers the ingredients, takes a craft
 * place, adds to the job's progress update by update and puts the finished unit into the worker's
 * load. StartFor ties an instance to a job, and Update then drives the states, looking the job and
 * its recipe up afresh at each think. Ingredients that leave the load are remembered in two
 * parallel lists per instance, the resource and the amount, which must keep equal lengths. Until
 * the unit is made they still belong to the worker, so failing and cancelling both go through
 * GiveBack, which may need several thinks. Progress and the ingredient index live in the job, not
 * here.
 */
#include "game/sim/behavior/Craft.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/Crafting.h"
#include "game/sim/work/TaskBuild.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
/// Returned by StartFor when no behaviour instance can be had (low byte: NotPossible).
constexpr uint32_t kCraftNoInstance = 0xFF03;
/// More state changes than one update makes without answering: a sub-behaviour keeps sending it
/// round.
constexpr uint32_t kCraftUpdatePasses = 24;
/// The walk to the craft place: speed class 0, a random ring cell facing it, right at it; the
/// first walk gives a blocked goal up half the time, the walk back from a rest keeps its goal.
constexpr uint32_t kCraftGotoSpeed = 0;
constexpr uint32_t kCraftGotoApproach = 2;
constexpr float kCraftGotoDistance = 0.0f;
constexpr float kCraftGotoRetry = 0.5f;
constexpr float kCraftReturnRetry = 0.9f;
/// Training: the worker's skill times this.
constexpr float kCraftTrainFactor = 0.5f;
/// The work factors by requirement completion R: 1/60 without, up to 1/48 with all of it.
constexpr float kCraftBaseFactor = 1.0f / 60.0f;
constexpr float kCraftLowFactor = 1.0f / 240.0f;
constexpr float kCraftHighFactor = 1.0f / 48.0f;

// Wider results carry the behaviour status in their low byte: 0xFF03 becomes 3, NotPossible.
uint8_t CraftLowByte(uint32_t status)
{
    return static_cast<uint8_t>(status & 0xFFu);
}

float CraftSkillOf(CEntity& actor, uint16_t row)
{
    auto* skill = FindComponentAs<CComponentAttribute>(&actor, kComponentKindSkill);
    if (skill == nullptr)
        return 1.0f;
    // A negative or NaN skill counts as 0, so it can stop the work but not turn the progress back.
    const float value = skill->GetEffectiveValue(row);
    return value > 0.0f ? value : 0.0f;
}

/// The job behind a link: the task entity and the instance; null when it is gone.
CEntityTaskCraft* ResolveCraftJob(uint32_t job, uint16_t& jobId)
{
    // Written even when the result is null, so the id means something only together with a
    // returned entity.
    jobId = HandleInstanceId(job);
    CEntity* entity = ResolveInstanceEntity(job);
    // The game's one craft job entity needs no cast.
    auto* kept = GetKeptNodeHandle<CEntityTaskCraft>().As<CEntityTaskCraft>();
    CEntityTaskCraft* tasks = entity != nullptr && entity == kept ? kept : dynamic_cast<CEntityTaskCraft*>(entity);
    return tasks != nullptr && tasks->IsInstanceLive(jobId) ? tasks : nullptr;
}
} // namespace

CEntityBehaviorCraft::CEntityBehaviorCraft(const char16_t* name, uint32_t defaultCountLimit)
    : CBehaviorService(name, defaultCountLimit), m_Fetched(this), m_Amounts(this), m_Jobs(this)
{}

CEntityBehaviorCraft::~CEntityBehaviorCraft() = default;

float CEntityBehaviorCraft::ComputeStepRate(float toolValue, float skill, float completion, float work)
{
    // A product without a work amount is finished by a single step, since a rate of 1 fills the
    // whole progress.
    if (!(work > 0.0f))
        return 1.0f;
    float factor = kCraftBaseFactor;
    if (completion > 0.0f)
    {
        const float square = completion * completion;
        // The bonus comes on top of the base and grows with the square of the completion: at 0.5
        // it is 0.75/240 + 0.25/48, which makes the factor 1/40 in all.
        factor = kCraftBaseFactor + (1.0f - square) * kCraftLowFactor + square * kCraftHighFactor;
    }
    // With tool value 1, skill 1, no completion and work 2 the rate is 2 * 1/60 / 2 = 1/60 a step,
    // before the game speed is applied.
    return (toolValue + 1.0f) * skill * factor / work;
}

std::vector<float> CEntityBehaviorCraft::GetFetchedAmounts(uint16_t id) const
{
    std::vector<float> amounts;
    // The lists hold 32-bit words, so amounts are stored as the bit patterns of their floats and
    // turned back here.
    for (uint32_t bits : m_Amounts.Get(id))
        amounts.push_back(std::bit_cast<float>(bits));
    return amounts;
}

// Both lists are emptied together; clearing one alone would break the pairing that GiveBack and
// the load check rely on.
void CEntityBehaviorCraft::ClearLists(uint16_t id)
{
    if (std::vector<uint32_t>* list = m_Fetched.Edit(id))
        list->clear();
    if (std::vector<uint32_t>* list = m_Amounts.Edit(id))
        list->clear();
}

// ---- Events and messages --------------------------------------------------------------------------

void CEntityBehaviorCraft::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // A save older than the version bound has no such lists, so reading them would eat into the
    // service's own data. Other events go to the service alone.
    const bool own = code == kGameMessageRead ? GetSavedGameReadVersion() >= CountLimitVersionProperty().Get()
                                              : code == kGameMessageCreate || code == kGameMessageClear ||
                                                    code == kGameMessageWrite;
    if (own)
    {
        // Each reads its own part of the record, whatever the other found.
        const bool resourcesRead = m_Fetched.OnEvent(code, payload);
        const bool amountsRead = m_Amounts.OnEvent(code, payload);
        bool ok = resourcesRead && amountsRead;
        // Resources, amounts, job links and then the service's record: this order is the layout of
        // the save, and writing and reading share it.
        m_Jobs.OnEvent(code, payload);
        if (code == kGameMessageRead)
        {
            // Lists that do not pair up cannot be given back: every worker starts without.
            const size_t lists = std::max(m_Fetched.Size(), m_Amounts.Size());
            for (uint16_t id = 0; ok && id < lists; ++id)
                ok = m_Fetched.Get(id).size() == m_Amounts.Get(id).size();
            if (!ok)
            {
                PrintLog(kLogWarning, u"%ls: the saved ingredients are damaged; they are dropped",
                         GetPathText().c_str());
                for (uint16_t id = 0; id < lists; ++id)
                    ClearLists(id);
            }
        }
    }
    // Runs for every event, and after the own part because the service's record follows it in the
    // stream.
    CBehaviorService::OnEvent(code, payload, argument);
}

bool CEntityBehaviorCraft::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // A reused id must not hand out ingredients gathered by an earlier worker.
    if (code == kInstanceMessageCreated)
        ClearLists(id);
    m_Jobs.OnInstanceMessage(id, code, argument);
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

uint32_t CEntityBehaviorCraft::GetTarget(uint16_t id, uint32_t& single)
{
    // The target reported is what the job makes, not the craft place held as the service. It is
    // none once the job is gone.
    single = 0;
    uint16_t jobId = kNoInstanceId;
    CEntityTaskCraft* tasks = ResolveCraftJob(m_Jobs.Get(id), jobId);
    return tasks != nullptr ? tasks->GetTarget(jobId) : kNoInstanceHandle;
}

uint32_t CEntityBehaviorCraft::StartFor(CEntity& actor, uint16_t row, uint32_t job)
{
    CComponentActor* component = FindActor(&actor);
    if (component == nullptr)
        return kCraftNoInstance;
    // The job serves as the key, so starting the same worker on the same job again finds its
    // running instance instead of making a second one.
    const uint64_t key = job;
    const CHandle keep(GetHandle());
    const uint16_t id = component->FindOrCreateBehavior(row, *this, key);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kCraftNoInstance;
    // Linked before the run, because Update finds its job only through this link. An unchanged
    // link is left alone.
    if (m_Jobs.Get(id) != job)
        m_Jobs.SetLink(id, job);
    return component->RunBehavior(row, *this, id, key);
}

// ---- Ingredients ----------------------------------------------------------------------------------

void CEntityBehaviorCraft::SetLoadAside(uint16_t id, CEntity& actor, uint16_t row)
{
    CComponentStock* load = FindStorage(&actor);
    std::vector<uint32_t>* resources = m_Fetched.Edit(id);
    std::vector<uint32_t>* amounts = m_Amounts.Edit(id);
    if (load == nullptr || resources == nullptr || amounts == nullptr)
        return;
    CEntityResource* resource = load->GetStoredResource(row);
    const float amount = load->GetAmount(row);
    if (resource == nullptr || !(amount > 0.0f))
        return;
    const float taken = load->DecreaseAmount(row, amount);
    if (!(taken > 0.0f))
        return;
    // Only the kind of resource is kept, with no instance id; GiveBack resolves it to the resource
    // entity again. The amount is what the load really gave up.
    resources->push_back(MakeInstanceHandle(resource->GetEntityTypeId(), kNoInstanceId));
    amounts->push_back(std::bit_cast<uint32_t>(taken));
}

// Returns true when nothing more is to be done and false while a drop is under way. The lists hold
// what is still to return, so a later call carries on where this one stopped.
bool CEntityBehaviorCraft::GiveBack(uint16_t id, CEntity& actor, uint16_t row)
{
    const CHandle keep(GetHandle());
    CComponentStock* load = FindStorage(&actor);
    while (!m_Fetched.Get(id).empty())
    {
        if (load == nullptr)
            break;
        // Goods still in the load are dropped first; only an empty load takes the next entry, from
        // the back of both lists.
        if (!(load->GetAmount(row) > 0.0f))
        {
            std::vector<uint32_t>& resources = *m_Fetched.Edit(id);
            std::vector<uint32_t>& amounts = *m_Amounts.Edit(id);
            const uint32_t handle = resources.back();
            const float amount = amounts.empty() ? 0.0f : std::bit_cast<float>(amounts.back());
            resources.pop_back();
            if (!amounts.empty())
                amounts.pop_back();
            if (auto* resource = dynamic_cast<CEntityResource*>(ResolveInstanceEntity(handle)); resource != nullptr)
            {
                load->SetStoredResource(row, resource);
                load->AddResource(row, amount, 0.0f);
            }
            // The last entry is not dropped but stays in the worker's load. With wood 2 and then
            // stone 1 set aside, the stone goes back first and is put down, then the wood is
            // loaded and kept.
            if (m_Fetched.Get(id).empty())
                break;
        }
        const uint8_t dropped = CraftLowByte(DropAnywhere<CEntityBehaviorDropLoad>(actor, row));
        // The drop may have ended this behaviour or its instance; there is nothing left to give
        // back for and no member may be used.
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return true;
        if (dropped == kBehaviorStatusRunning)
            return false;
        // Goods nothing takes stay in the load; what is still set aside cannot go back.
        if (load->GetAmount(row) > 0.0f)
        {
            PrintLog(kLogWarning, u"%ls: ingredients could not be put down and are lost", GetPathText().c_str());
            ClearLists(id);
            break;
        }
    }
    SetStepState(id, kBehaviorStepDone);
    return true;
}

bool CEntityBehaviorCraft::Cancel(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || !IsInstanceLive(id))
    {
        SetStepState(id, kBehaviorStepDone);
        return true;
    }
    // The state makes a later Update go on giving back instead of crafting.
    SetStepState(id, kBehaviorStepCancel);
    return GiveBack(id, *actor, actorRow);
}

// Ends the job as NotPossible, but not before the ingredients set aside are returned: until then
// it answers Running and the cancel state leads the next updates back to GiveBack.
BehaviorStatus CEntityBehaviorCraft::Fail(uint16_t id, CEntity& actor, uint16_t row)
{
    if (m_Fetched.Get(id).empty())
        return kBehaviorStatusNotPossible;
    SetStepState(id, kBehaviorStepCancel);
    return GiveBack(id, actor, row) ? kBehaviorStatusNotPossible : kBehaviorStatusRunning;
}

// ---- The step machine -----------------------------------------------------------------------------

BehaviorStatus CEntityBehaviorCraft::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    // Handled before the job and recipe are looked up, as giving back must also work when the job
    // is gone.
    if (GetStepState(id) == kBehaviorStepCancel)
        return GiveBack(id, *actor, actorRow) ? kBehaviorStatusNotPossible : kBehaviorStatusRunning;
    uint16_t jobId = kNoInstanceId;
    CEntityTaskCraft* tasks = ResolveCraftJob(m_Jobs.Get(id), jobId);
    CCraftRecipe recipe;
    if (tasks != nullptr)
    {
        const uint32_t target = tasks->GetTarget(jobId);
        auto* product = m_RecipeCache.product.As<CEntityResource>();
        // The cached component pointers are only compared until the live product confirms that it
        // still has these very components; only then are they used. An entry without a craft
        // component does not count, so a failed lookup is made again.
        if (target == m_RecipeCache.target && product != nullptr && m_RecipeCache.craft != nullptr &&
            product->GetComponentOfKind(kComponentKindResourceCraft) == m_RecipeCache.craft &&
            product->GetComponentOfKind(kComponentKindConstitution) == m_RecipeCache.constitution)
        {
            recipe.product = product;
            recipe.craft = static_cast<CComponentCraft*>(m_RecipeCache.craft);
            recipe.constitution = static_cast<CComponentConstitution*>(m_RecipeCache.constitution);
            // Read anew each time; without a constitution the recipe has no ingredients and
            // gathering is skipped.
            recipe.stages = recipe.constitution != nullptr ? recipe.constitution->GetStageCount() : 0u;
        }
        else
        {
            recipe = GetCraftRecipe(target);
            // All instances share this one entry, so workers on different products replace each
            // other's; that costs a lookup but does not change the result.
            m_RecipeCache.target = target;
            m_RecipeCache.product = recipe.product != nullptr ? recipe.product->GetHandle() : CHandle();
            m_RecipeCache.craft = recipe.craft;
            m_RecipeCache.constitution = recipe.constitution;
        }
    }
    CComponentStock* load = FindStorage(actor);
    // Also covers a job that is gone, for which the recipe stays empty. Past this line the job
    // entity can be used.
    if (recipe.product == nullptr || load == nullptr)
        return Fail(id, *actor, actorRow);
    const CHandle keep(GetHandle());
    const CHandle keepJob(tasks->GetHandle());
    // The job is part of the check: each nested behaviour may end it, and the states below write
    // to it.
    auto alive = [&] {
        return keep.IsAlive() && IsInstanceLive(id) && keepJob.IsAlive() && tasks->IsInstanceLive(jobId);
    };
    const uint32_t toolKind = recipe.craft->GetToolKind();

    // A state that goes on with continue gets a fresh pass. Only the two states at the craft place
    // set the complete flag and reach the progress test after the switch.
    for (uint32_t pass = 0; pass < kCraftUpdatePasses; ++pass)
    {
        // The place must still serve; one that does not is given up.
        const uint32_t place = GetService(id);
        if (!alive())
            return kBehaviorStatusNotPossible;
        bool complete = false;
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
            SetStepState(id, toolKind != 0 ? kBehaviorStepPickTool : kBehaviorStepDropTool);
            continue;
        case kBehaviorStepPickTool:
        {
            auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
            const uint8_t picked = pick != nullptr ? CraftLowByte(StartFetchToolBehavior(*pick, *actor, actorRow, toolKind))
                                                   : uint8_t(kBehaviorStatusNotPossible);
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (picked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Without the tool the work goes on at a tool value of 0.
            SetStepState(id, picked == kBehaviorStatusDone ? kBehaviorStepDropLoad : kBehaviorStepDropTool);
            continue;
        }
        case kBehaviorStepDropTool:
        {
            const uint8_t dropped = CraftLowByte(DropAnywhere<CEntityBehaviorDropTool>(*actor, actorRow));
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (dropped == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Waits only while the drop is running; a tool that cannot be put down does not stop
            // the work.
            SetStepState(id, kBehaviorStepDropLoad);
            continue;
        }
        case kBehaviorStepDropLoad:
        {
            const uint8_t dropped = CraftLowByte(DropAnywhere<CEntityBehaviorDropLoad>(*actor, actorRow));
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (dropped == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Gathering starts from the first stage only now, when the old load has been dealt
            // with.
            tasks->SetIngredientIndex(jobId, 0);
            SetStepState(id, kBehaviorStepPickLoad);
            continue;
        }
        case kBehaviorStepPickLoad:
        {
            // The index is kept in the job, so a fetch spread over several thinks goes on with the
            // same ingredient.
            const uint32_t index = tasks->GetIngredientIndex(jobId);
            if (index >= recipe.stages)
            {
                SetStepState(id, kBehaviorStepSearch);
                continue;
            }
            // A stage without a resource needs no fetch and is just counted past.
            if (CEntityResource* resource = recipe.constitution->GetStageResourceAt(index))
            {
                auto* pick = FindBehaviorEntity<CEntityBehaviorPickLoad>();
                const uint8_t picked =
                    pick != nullptr ? CraftLowByte(StartFetchBehavior(*pick, *actor, actorRow, resource,
                                                                 recipe.constitution->GetStageCountAt(index), 0))
                                    : uint8_t(kBehaviorStatusNotPossible);
                if (!alive())
                    return kBehaviorStatusNotPossible;
                if (picked == kBehaviorStatusRunning)
                    return kBehaviorStatusRunning;
                // One ingredient that cannot be had makes the whole unit impossible, and those
                // already set aside go back.
                if (picked == kBehaviorStatusNotPossible || picked == kBehaviorStatusFailed)
                    return Fail(id, *actor, actorRow);
            }
            tasks->SetIngredientIndex(jobId, static_cast<uint8_t>(std::min<uint32_t>(index + 1, 0xFFu)));
            // The last ingredient stays in the load; the others make room for the next.
            if (index + 1 < recipe.stages)
                SetLoadAside(id, *actor, actorRow);
            continue;
        }
        case kBehaviorStepSearch:
        {
            const uint32_t found = FindBestServiceInstance(*this, id, ServiceEntityFilter(), ServiceInstanceScore());
            if (!alive())
                return kBehaviorStatusNotPossible;
            // The same place again is the one that could not be reached.
            if (found == kNoInstanceHandle || found == GetStoredService(id))
                return Fail(id, *actor, actorRow);
            const uint32_t held = SetService(id, found);
            if (!alive())
                return kBehaviorStatusNotPossible;
            // The place can be found and still not be occupied; no handle back means it was not
            // granted.
            if (held == kNoInstanceHandle)
                return Fail(id, *actor, actorRow);
            SetStepState(id, kBehaviorStepMove);
            continue;
        }
        case kBehaviorStepMove:
        {
            // The place was lost on the way, so another is looked for. The ingredients stay with
            // the worker.
            if (place == kNoInstanceHandle)
            {
                SetStepState(id, kBehaviorStepSearch);
                continue;
            }
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            // Without a walk behaviour the worker counts as having arrived.
            const BehaviorStatus walked =
                walk != nullptr ? StartGotoEntity(*walk, *actor, actorRow, place, kCraftGotoSpeed, kCraftGotoApproach,
                                                  kCraftGotoDistance, false, kCraftGotoRetry)
                                : kBehaviorStatusDone;
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (walked == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // After a failed walk the place is still stored, which is how the search recognises it
            // and gives up when it is again the best one.
            SetStepState(id, walked == kBehaviorStatusDone ? kBehaviorStepEnable : kBehaviorStepSearch);
            continue;
        }
        case kBehaviorStepEnable:
            // The last ingredient joins the others: from now on the load holds the product.
            SetLoadAside(id, *actor, actorRow);
            load->SetStoredResource(actorRow, recipe.product);
            SetStepState(id, kBehaviorStepEnabled);
            complete = true;
            break;
        case kBehaviorStepEnabled:
        {
            if (place == kNoInstanceHandle)
            {
                // Progress is held by the job, so work begun at a lost place goes on at the next
                // one.
                SetStepState(id, kBehaviorStepSearch);
                continue;
            }
            if (auto* stamina = FindComponentAs<CComponentStamina>(actor, kComponentKindStamina);
                stamina != nullptr && stamina->Consume(actorRow, kCraftEffort) < kCraftRestLevel)
            {
                SetStepState(id, kBehaviorStepRest);
                continue;
            }
            const float skill = CraftSkillOf(*actor, actorRow);
            const float tool = toolKind != 0 ? GetHeldToolValue(*actor, actorRow, toolKind) : 0.0f;
            float completion = 0.0f;
            if (CComponentRequirement* requirement = FindRequirement(*recipe.product))
            {
                // The completion is read before the training, so this step does not profit from
                // the knowledge it gives.
                completion = requirement->GetCompletion(actor, actorRow);
                requirement->TrainKnowledge(actor, actorRow, skill, kCraftTrainFactor);
            }
            const float rate = ComputeStepRate(tool, skill, completion, recipe.craft->WorkProperty().Get());
            const float speed = static_cast<float>(GetGameSpeedSetting()) + 1.0f;
            // At speed setting 1 a rate of 1/60 adds 2/60 an update, so an untouched job takes
            // about 30 updates. The cap keeps the progress from passing 1.
            tasks->SetProgress(jobId, std::min(tasks->GetProgress(jobId) + speed * rate, 1.0f));
            complete = true;
            break;
        }
        case kBehaviorStepRest:
        {
            // The state stays the same during the walk back, so each think asks for the rest first
            // and then for the walk.
            const BehaviorStatus rested = RestInPlace(*actor, actorRow, kCraftRestLevel);
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (rested == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            const BehaviorStatus back =
                walk != nullptr && place != kNoInstanceHandle
                    ? StartGotoEntity(*walk, *actor, actorRow, place, kCraftGotoSpeed, kCraftGotoApproach,
                                      kCraftGotoDistance, true, kCraftReturnRetry)
                    : kBehaviorStatusDone;
            if (!alive())
                return kBehaviorStatusNotPossible;
            if (back == kBehaviorStatusRunning)
                return kBehaviorStatusRunning;
            // Unlike the first walk, a failed way back does not look for another place but gives
            // the job up.
            if (back != kBehaviorStatusDone)
                return Fail(id, *actor, actorRow);
            SetStepState(id, kBehaviorStepEnabled);
            continue;
        }
        default:
            return kBehaviorStatusFailed;
        }

        if (!complete)
            continue;
        // The completion test.
        if (tasks->GetProgress(jobId) >= 1.0f)
        {
            // The ingredients went into the unit: nothing is left to give back.
            ClearLists(id);
            // An empty load marked with another resource is marked for the product again before
            // the unit goes in.
            if (load->GetStoredResource(actorRow) != recipe.product && !(load->GetAmount(actorRow) > 0.0f))
                load->SetStoredResource(actorRow, recipe.product);
            load->AddResource(actorRow, 1.0f, 0.0f);
            SetStepState(id, kBehaviorStepDone);
            // Answered once per unit. The job's progress is not reset here, and an update in the
            // final state answers Failed.
            return kCraftStatusUnitMade;
        }
        if (auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>())
        {
            // The sequence played is named after this behaviour's definition, so each craft
            // behaviour shows its own; it is started again at each unfinished work step.
            const std::u16string name = GetDefinitionName();
            StartSequenceBehavior(*loop, *actor, actorRow, CName(name.c_str(), static_cast<int32_t>(name.size())),
                                  place);
            if (!alive())
                return kBehaviorStatusNotPossible;
        }
        return kBehaviorStatusRunning;
    }
    // The pass limit was reached; the stored state lets the next think continue from here.
    return kBehaviorStatusRunning;
}
