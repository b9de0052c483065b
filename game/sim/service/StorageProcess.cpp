/*
 * Runs places that turn a raw resource into a product, one batch per instance. The requested
 * resource is the product, and the product's recipe names the input, so the input is derived on
 * each call. Two shares from 0 to 1 describe a batch: m_Progress, how much is worked, and
 * m_JobsDone, how many jobs are finished. Storage visits advance a batch through AddProgress,
 * which spills the by-product and at 1 swaps the stock for the product. UpdateJobs then enters the
 * place with the fill, empty and process tasks that fit its state. Many calls can end the
 * instance, so its life is tested again after them.
 */
#include "game/sim/service/StorageProcess.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/PoolTotals.h"
#include "game/sim/service/Production.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceCraft.h"
#include "game/sim/work/TaskProcess.h"
#include "game/sim/work/TaskStorage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The visits of a store whose goods never decay: every 5 game minutes at speed factor 0.75, as
/// the selection storages visit theirs.
constexpr float kProcessVisitMinutes = 5.0f;
constexpr float kProcessVisitFactor = 0.75f;
/// The ring of piles the by-product goes to: beyond the place's radius, up to 3 cells further.
constexpr float kProcessPileRing = 3.0f;

// Fetches the task through its kept handle on each use instead of holding a pointer. The result
// can be null, and the callers test it.
template <class TTask>
TTask* ProcessKeptTask()
{
    return GetKeptNodeHandle<TTask>().template As<TTask>();
}

// Gives null for no handle and for an entity that is no resource.
CEntityResource* ProcessResourceOf(uint32_t handle)
{
    return handle != kNoInstanceHandle ? dynamic_cast<CEntityResource*>(ResolveEntityHandle(handle)) : nullptr;
}

// A null entity becomes the none handle, which is how SetProduct clears a request.
uint32_t ProcessWholeHandle(CEntityBase* entity)
{
    return entity != nullptr ? MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}

// The recipe's stages are a constitution component on the product itself, not on the place.
CComponentConstitution* RecipeStages(CEntityResource* product)
{
    return product != nullptr ? FindComponentAs<CComponentConstitution>(product, kComponentKindConstitution)
                              : nullptr;
}

CNode* ProcessChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// "Storage/Process" of the panel shows the progress while the instance is usable.
void ShowProcessProgress(CNode* panel, bool shown, float progress)
{
    CNode* process = ProcessChild(ProcessChild(panel, u"Storage"), u"Process");
    if (process == nullptr)
        return;
    // The value is written before the node is enabled, and only if it is an F32. A hidden node
    // keeps its last value.
    if (shown)
        if (CProperty* value = GetPanelNodeValue(process); value != nullptr && value->GetType() == ValueTypeF32)
            static_cast<CPropertyF32*>(value)->Set(progress);
    process->SetState(shown ? kStateEnabled : kStateDisabled);
}

/// Whether the person is starving and after food: its current goal is the nutrition need and it
/// has "Starved".
bool IsProcessStarvingEater(CEntity& person, uint16_t row)
{
    auto* actor = FindComponentAs<CComponentActor>(&person, kComponentKindActor);
    if (actor == nullptr)
        return false;
    const uint32_t goal = actor->GetCurrentGoal(row);
    // A missing goal and a goal other than nutrition end here, before the trait is looked up.
    if (goal == kNoInstanceHandle || dynamic_cast<CEntityNeedNutrition*>(ResolveInstanceEntity(goal)) == nullptr)
        return false;
    // One handle serves all calls. The trait is searched for again when the handle no longer leads
    // to a node, and on each call as long as none has been found.
    static CHandle kept;
    auto* starved = kept.As<CEntityTrait>();
    if (starved == nullptr)
    {
        starved = FindTrait(CName(u"Starved"), CName(u"Trait"));
        kept = starved != nullptr ? starved->GetHandle() : CHandle();
    }
    return starved != nullptr && HasTrait(&person, row, starved);
}
} // namespace

// ---- Recipes ----------------------------------------------------------------------------------------

CComponentCraft* CComponentStorageProcess::GetRecipe(CEntityResource* product)
{
    return product != nullptr ? FindComponentAs<CComponentCraft>(product, kComponentKindResourceCraft) : nullptr;
}

CEntityResource* CComponentStorageProcess::GetRecipeInput(CEntityResource* product)
{
    CComponentConstitution* stages = RecipeStages(product);
    // A recipe needs a first stage with a count above 0, and later stages are not used. Written as
    // a negation, the test also turns down a count that is no number. AddProgress divides by this
    // count, so a product that gets past here cannot cause a division by zero.
    if (stages == nullptr || stages->GetStageCount() == 0 || !(stages->GetStageCountAt(0) > 0.0f))
        return nullptr;
    return stages->GetStageResourceAt(0);
}

float CComponentStorageProcess::GetRecipeCount(CEntityResource* product)
{
    // An input implies that the stages exist, so the second look-up needs no null test.
    return GetRecipeInput(product) != nullptr ? RecipeStages(product)->GetStageCountAt(0) : 0.0f;
}

float CComponentStorageProcess::GetRecipeWork(CEntityResource* product)
{
    CComponentCraft* craft = GetRecipe(product);
    const float work = craft != nullptr ? craft->WorkProperty().Get() : kProcessNoWork;
    // kProcessNoWork is the floor: a smaller work value, or one that is no number, counts as no
    // work, and DecayStoredGoods then completes the batch in one visit.
    return work > kProcessNoWork ? work : kProcessNoWork;
}

// ---- Set-up -----------------------------------------------------------------------------------------

CComponentStorageProcess::CComponentStorageProcess()
    : CComponentStorageDeliveryBase(u"Storage", kComponentKindStorageProcess),
      m_TaskCount(u"ProcessTaskCount", 0, UINT32_MAX, 0,
                  PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_TaskWorkPercent(u"ProcessTaskWorkPercent", -FLT_MAX, FLT_MAX, 1.0f,
                        PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddComponentProperties({&m_TaskCount, &m_TaskWorkPercent});
}

CComponentStorageProcess::~CComponentStorageProcess()
{
    ReleaseProperties({&m_TaskCount, &m_TaskWorkPercent});
}

void CComponentStorageProcess::SetOwner(CNode* node)
{
    // The order matters: the two properties leave before the base class changes the owner and join
    // once the new one is set.
    LeaveOwnerWith(node, {&m_TaskCount, &m_TaskWorkPercent});
    CComponentStorageDeliveryBase::SetOwner(node);
    JoinOwnerWith({&m_TaskCount, &m_TaskWorkPercent});
}

// ---- Events -----------------------------------------------------------------------------------------

void CComponentStorageProcess::OnEvent(uint32_t code, void* payload)
{
    // The base class handles the message first, so in a saved game its part comes before the
    // record of this class, for reading and writing alike.
    CComponentStorageDeliveryBase::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Progress.assign(limit, 0.0f);
        m_JobsDone.assign(limit, 0.0f);
        // An index of none means that no redraw pass is running; the destroyed message relies on
        // that.
        m_Refresh.clear();
        m_RefreshIndex = kNoInstanceHandle;
        break;
    case kGameMessageClear:
        m_Progress.clear();
        m_JobsDone.clear();
        m_Refresh.clear();
        m_RefreshCopy.clear();
        m_RefreshIndex = kNoInstanceHandle;
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            if (!ReadRecord(*reader, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved batches of \"%ls\" are damaged; they start over",
                         owner != nullptr ? owner->GetPathText().c_str() : u"(detached)", GetTypeName());
                // Both shares are sized again along with the reset, because other methods take an
                // id below their size as valid.
                m_Progress.assign(limit, 0.0f);
                m_JobsDone.assign(limit, 0.0f);
                m_Refresh.clear();
                m_RefreshIndex = kNoInstanceHandle;
                ReportSavedGameReadFailure();
            }
            // A product whose recipe changed since the game was saved is dropped.
            for (uint16_t id = 0; owner != nullptr && id < limit; ++id)
                if (CEntityResource* product = GetProduct(id); product != nullptr && !CheckProduct(product))
                    StoreRequest(id, kNoInstanceHandle);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageFrame:
        // The pass runs over a copy, because drawing may lead to changes in m_Refresh. The index
        // tells the destroyed message which row is being drawn, and the size is read again each
        // round because that message can shorten the copy.
        m_RefreshCopy = m_Refresh;
        for (uint32_t index = 0; index < m_RefreshCopy.size(); ++index)
        {
            m_RefreshIndex = index;
            ShowPileVisual(m_RefreshCopy[index]);
        }
        m_RefreshIndex = kNoInstanceHandle;
        break;
    case kGameMessageMinute:
        // The visits advance the batches, also of goods that never decay.
        if (!(GetScale() > 0.0f))
            StartCycle(kProcessVisitMinutes, kProcessVisitFactor);
        break;
    default:
        break;
    }
}

bool CComponentStorageProcess::WriteRecord(CStreamWriter& writer) const
{
    // ReadRecord expects this order: progress, jobs, index, list. The first write that fails stops
    // the rest.
    return WriteCompressedVector(writer, m_Progress) && WriteCompressedVector(writer, m_JobsDone) &&
           WriteStreamU32(writer, m_RefreshIndex) && WriteVector16(writer, m_Refresh);
}

bool CComponentStorageProcess::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    // Everything is read into locals and moved to the members at the end, so a failed read leaves
    // them untouched.
    std::vector<float> progress;
    std::vector<float> jobs;
    std::vector<uint16_t> refresh;
    uint32_t index = kNoInstanceHandle;
    if (!ReadCompressedVector(reader, progress, true, limit) || !ReadCompressedVector(reader, jobs, true, limit) ||
        !ReadStreamU32(reader, index) || !ReadVector16(reader, refresh, limit))
        return false;
    // Shares outside 0..1 (or no numbers) would turn a batch at once or never.
    for (std::vector<float>* shares : {&progress, &jobs})
    {
        // 1.2 becomes 1, -0.1 becomes 0, and a value that is no number becomes 0.
        for (float& share : *shares)
            share = std::isfinite(share) ? std::clamp(share, 0.0f, 1.0f) : 0.0f;
        // Rows beyond a shorter saved list start at 0.
        shares->resize(limit, 0.0f);
    }
    // Only ids of this entity's rows are redrawn, each once, in order.
    refresh.erase(std::remove_if(refresh.begin(), refresh.end(), [limit](uint16_t id) { return id >= limit; }),
                  refresh.end());
    // std::unique removes neighbouring duplicates alone, so the ids are sorted first. With a limit
    // of 100, the list 7, 3, 900, 7 ends as 3, 7.
    std::sort(refresh.begin(), refresh.end());
    refresh.erase(std::unique(refresh.begin(), refresh.end()), refresh.end());
    // Tested after the clean-up, since the list may have become shorter than the index assumes.
    if (index != kNoInstanceHandle && index >= refresh.size())
        index = kNoInstanceHandle;
    m_Progress = std::move(progress);
    m_JobsDone = std::move(jobs);
    m_Refresh = std::move(refresh);
    m_RefreshIndex = index;
    return true;
}

bool CComponentStorageProcess::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        // An id can be used again by a later instance, so the request and both shares are cleared
        // at creation.
        StoreRequest(id, kNoInstanceHandle);
        if (id < m_Progress.size())
        {
            m_Progress[id] = 0.0f;
            m_JobsDone[id] = 0.0f;
        }
        break;
    case kInstanceMessageDestroyed:
        if (auto at = std::find(m_Refresh.begin(), m_Refresh.end(), id); at != m_Refresh.end())
            m_Refresh.erase(at);
        // The frame's pass must not redraw a row that is gone.
        if (m_RefreshIndex != kNoInstanceHandle && m_RefreshIndex + 1 < m_RefreshCopy.size())
        {
            // Entries up to the current one stay, so the running index remains right. At index 1
            // of 4, 9, 2, 6 the loss of row 2 leaves 4, 9, 6.
            const auto from = m_RefreshCopy.begin() + m_RefreshIndex + 1;
            m_RefreshCopy.erase(std::remove(from, m_RefreshCopy.end(), id), m_RefreshCopy.end());
        }
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        // The progress is put in before the base class handles the fill message.
        ShowProcessProgress(MessageNode(second), IsUsable(id), GetProgress(id));
        break;
    default:
        break;
    }
    return CComponentStorageDeliveryBase::OnInstanceMessage(id, code, argument, second);
}

// ---- Storage operations -----------------------------------------------------------------------------

float CComponentStorageProcess::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    auto* skill = FindComponentAs<CComponentAttribute>(&requester, kComponentKindSkill);
    // A requester without a skill component scores as if its skill were 1.
    const float s = skill != nullptr ? skill->GetEffectiveValue(requesterRow) : 1.0f;
    return CComponentStorageDeliveryBase::GetScore(id, requester, requesterRow) + kProcessStoreSkillWeight * s;
}

float CComponentStorageProcess::AddResource(uint16_t id, float amount, float decay)
{
    // Taken before the base class adds, because the dilution below needs the old amount. With 6
    // units worked to 0.5, adding 2 gives 6 * 0.5 / 8 = 0.375. A place that was empty starts at 0
    // in both shares.
    const float before = GetAmount(id);
    const float added = CComponentStorageDeliveryBase::AddResource(id, amount, decay);
    if (id < m_Progress.size() && added > 0.0f)
    {
        // New input dilutes the batch: what was worked is now a smaller share of it.
        if (before > 0.0f)
            m_Progress[id] = before * m_Progress[id] / GetAmount(id);
        else
        {
            m_Progress[id] = 0.0f;
            m_JobsDone[id] = 0.0f;
        }
    }
    // Runs even if nothing was added, so the jobs fit the current stock.
    UpdateJobs(id);
    return added;
}

float CComponentStorageProcess::DecreaseAmount(uint16_t id, float amount)
{
    const float moved = CComponentStorageDeliveryBase::DecreaseAmount(id, amount);
    if (GetAmount(id) < kProcessEmptyBelow)
    {
        // Clears a leftover or a resource name that is still set. A place that has neither is not
        // written again.
        if (GetAmount(id) > 0.0f || GetStoredResource(id) != nullptr)
        {
            SetStock(id, 0.0f, 0.0f);
            SetStoredResource(id, nullptr);
        }
        // The shares belong to the goods that just left. They go before the visit below, whose
        // progress test would otherwise see those of the old batch.
        ResetBatch(id);
        // An empty place begins the next batch.
        DecayStoredGoods(id);
    }
    else
        UpdateJobs(id);
    // The cleared leftover is not part of the result, which is what the base class moved.
    return moved;
}

bool CComponentStorageProcess::CanAccept(uint16_t id, CEntityResource* resource)
{
    if (IsFull(id))
        return false;
    CEntityResource* held = GetStoredResource(id);
    // Goods of another type than those already held are refused, so a place does not mix them.
    if (resource != nullptr && held != nullptr && !IsResourceOfType(resource, held))
        return false;
    CEntityResource* product = GetProduct(id);
    // A place holding its finished product takes no input until it has been emptied.
    if (product == nullptr || held == product)
        return false;
    // A null resource asks whether the place takes anything at all, and by now the answer is yes.
    return resource == nullptr || IsResourceOfType(resource, GetInput(id));
}

bool CComponentStorageProcess::AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow)
{
    if (GetStoredResource(id) == nullptr || dynamic_cast<CEntityTaskFill*>(taker) != nullptr)
        return false;
    // The rule about raw input binds humans; other takers, and a null one, may draw on whatever is
    // stored.
    if (taker == nullptr || taker->GetKind() != kEntityKindHuman)
        return true;
    // Raw input waits for its processing; only a starving eater may have it.
    if (HoldsInput(id))
        return IsProcessStarvingEater(*taker, takerRow);
    return true;
}

void CComponentStorageProcess::UpdateVisual(uint16_t id)
{
    ShowPileVisual(id);
}

void CComponentStorageProcess::SetRequestedResource(uint16_t id, uint32_t handle)
{
    CEntityResource* product = ProcessResourceOf(handle);
    // The none handle passes unchecked so that a request can be cleared. A product that fails the
    // check leaves the earlier request in place.
    if (handle != kNoInstanceHandle && (product == nullptr || !CheckProduct(product)))
        return;
    CComponentStorageDeliveryBase::SetRequestedResource(id, handle);
}

// The product must not be null: GetRecipeInput would cope with it, but the log line below reads
// its path. The callers test for that first.
bool CComponentStorageProcess::CheckProduct(CEntityResource* product)
{
    if (GetRecipeInput(product) != nullptr)
        return true;
    CEntity* owner = GetOwnerEntity();
    PrintLog(kLogWarning, u"%ls: \"%ls\" cannot be processed: its recipe names no input or no count above 0",
             owner != nullptr ? owner->GetPathText().c_str() : u"(detached)", product->GetPathText().c_str());
    return false;
}

bool CComponentStorageProcess::SetProduct(uint16_t id, CEntityResource* product)
{
    SetRequestedResource(id, ProcessWholeHandle(product));
    // Reads the request back, so a product that was turned down gives false. For null the result
    // is true once the request is cleared.
    return GetProduct(id) == product;
}

// ---- Processing -------------------------------------------------------------------------------------

CEntityResource* CComponentStorageProcess::GetProduct(uint16_t id) const
{
    return ProcessResourceOf(GetRequestedResource(id));
}

CEntityResource* CComponentStorageProcess::GetInput(uint16_t id) const
{
    // The input changes as soon as another product is requested, while the place may still hold
    // goods for the old one. HoldsInput tells the two apart.
    return GetRecipeInput(GetProduct(id));
}

bool CComponentStorageProcess::HoldsInput(uint16_t id) const
{
    CEntityResource* input = GetInput(id);
    CEntityResource* held = GetStoredResource(id);
    // False for a finished product, for goods left from an earlier request and for a place without
    // a product. UpdateJobs has such goods carried off.
    return input != nullptr && held != nullptr && IsResourceOfType(held, input);
}

void CComponentStorageProcess::ResetBatch(uint16_t id)
{
    if (id < m_Progress.size())
    {
        m_Progress[id] = 0.0f;
        m_JobsDone[id] = 0.0f;
    }
}

// Counts one finished job as an equal share: with a task count of 4 each adds 0.25, and the fourth
// reaches 1. The min holds the sum at 1 against rounding and extra jobs. A count of 0 adds
// nothing.
void CComponentStorageProcess::AddJobDone(uint16_t id)
{
    const uint32_t count = m_TaskCount.Get();
    if (id < m_JobsDone.size() && count != 0)
        m_JobsDone[id] = std::min(m_JobsDone[id] + 1.0f / float(count), 1.0f);
}

void CComponentStorageProcess::DecayStoredGoods(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    // Kept before the base class's visit, which may end the owner or the instance; the raw pointer
    // is used again only after this handle has been tested.
    const CHandle keep(owner != nullptr ? owner->GetHandle() : CHandle());
    CComponentStorageDeliveryBase::DecayStoredGoods(id);
    if (owner == nullptr || !keep.IsAlive() || !owner->IsInstanceLive(id))
        return;
    CEntityResource* product = GetProduct(id);
    if (product != nullptr && GetProgress(id) < 1.0f && HoldsInput(id) && GetAmount(id) != 0.0f)
    {
        const float work = GetRecipeWork(product);
        float x = 0.0f;
        // A recipe without work gets the whole rest of the batch at once, which also avoids
        // dividing by a tiny or zero work value.
        if (work <= kProcessNoWork)
            x = 1.0f - GetProgress(id);
        else
        {
            // Workers on the place's jobs advance the batch themselves.
            auto* task = ProcessKeptTask<CEntityTaskProcess>();
            // Progress by time grows with the visit period and shrinks with the work. If the rate
            // were 2, a work of 100 and a period of 5 would add 0.1 per visit. While the place has
            // a process job, x stays 0, so the batch is not advanced twice.
            if (task == nullptr || !task->HasTaskInGroup(*owner, id))
                x = kProcessTimeRate / work * GetCycle().GetPeriod();
        }
        if (x > 0.0f)
            AddProgress(id, x);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return;
    }
    // Comes last, so a batch that was just finished is entered for emptying in the same visit.
    UpdateJobs(id);
}

void CComponentStorageProcess::SpillByProduct(uint16_t id, CEntityResource* product, float x)
{
    CComponentCraft* craft = GetRecipe(product);
    auto* byProduct =
        craft != nullptr ? dynamic_cast<CEntityResource*>(craft->ByProductProperty().GetTargetNode().As<CNode>())
                         : nullptr;
    if (byProduct == nullptr)
        return;
    const float factor = GetDifficultyOutputFactor(GetGameDifficultySetting());
    // The spill follows the part of the batch now being worked. With a factor of 1, a count of
    // 0.5, x of 0.25 and 40 units held it is 5. It reads the current amount, so it must run before
    // AddProgress replaces the input.
    float s = factor * craft->ByProductCountProperty().Get() * x * GetAmount(id);
    if (!(s > 0.0f) || !std::isfinite(s))
        return;
    auto* piles = dynamic_cast<CEntityPile*>(GetPileEntity(byProduct));
    CComponentLocation* location = CComponentLocation::Of(GetOwnerEntity());
    // Without a pile entity or a position on the map nothing is spilled, and the batch advances
    // all the same.
    if (piles == nullptr || location == nullptr || !location->IsOnMap(id))
        return;
    const PlacementRecord& at = location->GetPosition(id);
    const float radius = location->GetRadius(id);
    const float decay = GetDecay(id);
    // A pile may take just part of the amount, and the rest goes to the next one found. When no
    // pile can be found or made, the remainder is dropped.
    while (s > 0.0f)
    {
        const uint16_t pile = piles->FindOrCreatePileFor(byProduct, at.x, at.y, radius + kProcessPileRing, radius);
        if (pile == kNoInstanceId)
            break;
        const float taken = piles->GetStorage().Add(pile, byProduct, s, decay);
        // A pile that takes nothing would be found again and again.
        if (!(taken > 0.0f))
            break;
        s -= taken;
    }
}

void CComponentStorageProcess::AddProgress(uint16_t id, float x)
{
    CEntity* owner = GetOwnerEntity();
    CEntityResource* product = GetProduct(id);
    // Progress is accepted for held input alone, so a finished product cannot be processed again.
    if (owner == nullptr || product == nullptr || id >= m_Progress.size() || !HoldsInput(id) || !std::isfinite(x))
        return;
    // Never more than the batch: the by-product is of what was processed.
    x = std::min(x, 1.0f - m_Progress[id]);
    if (!(x > 0.0f))
        return;
    const CHandle keep(owner->GetHandle());
    // The by-product goes out while the input is still in stock. Filling piles may end this
    // instance, so its life is tested before the progress is written.
    SpillByProduct(id, product, x);
    if (!keep.IsAlive() || !owner->IsInstanceLive(id))
        return;
    m_Progress[id] += x;
    if (m_Progress[id] < 1.0f)
        return;
    // Set to exactly 1, so that tests against 1 do not depend on rounding.
    m_Progress[id] = 1.0f;
    const float count = GetRecipeCount(product);
    const float decay = GetDecay(id);
    // Amount and decay are read before the stored resource changes, since they describe the input.
    const float amount = GetAmount(id);
    SetStoredResource(id, product);
    // Turns input units into product units. With 2 units of input for one product, 30 units make
    // 15; a capacity of 12 for the product cuts that to 12.
    const float made = std::min(amount / count, GetCapacityFor(id, product));
    // The product takes over the decay of its input.
    SetStock(id, std::max(made, 0.0f), decay);
    NotifyStockChanged(id);
}

void CComponentStorageProcess::UpdateJobs(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    const CHandle keep(owner->GetHandle());
    // Captures by reference and is asked after calls that can reach other code, since both the
    // owner and the row may be gone by then.
    auto alive = [&] { return keep.IsAlive() && owner->IsInstanceLive(id); };
    CEntityResource* product = GetProduct(id);
    CEntityResource* input = GetInput(id);
    // An empty place readies itself for its product's input (also when it still names the input
    // of a product it was set to before).
    if (input != nullptr && GetAmount(id) < kProcessEmptyBelow && GetStoredResource(id) != input)
    {
        // Naming the input on an empty place makes HoldsInput true below, which is what gets the
        // place entered for filling.
        SetStoredResource(id, input);
        UpdateVisual(id);
        RefreshPanels(id);
        if (!alive())
            return;
    }
    auto* fill = ProcessKeptTask<CEntityTaskFill>();
    auto* empty = ProcessKeptTask<CEntityTaskEmpty>();
    auto* process = ProcessKeptTask<CEntityTaskProcess>();
    if (product != nullptr && HoldsInput(id))
    {
        // Input that belongs to the current product must not be carried off, so the emptying job
        // is withdrawn before the others are set.
        if (empty != nullptr)
            empty->RemoveFromGroup(*owner, id);
        if (fill != nullptr && alive())
        {
            // Filling goes on while the batch is being worked, until the place is full;
            // AddResource lowers the progress to match.
            if (!IsFull(id))
                fill->AddToGroup(*owner, id);
            else
                fill->RemoveFromGroup(*owner, id);
        }
        if (!alive())
            return;
        // A further job is offered while the finished jobs are not ahead of the progress. With a
        // task count of 4 and one job done (0.25), a progress of 0.2 offers none and 0.25 offers
        // the next.
        if (m_TaskCount.Get() != 0 && GetAmount(id) != 0.0f && GetJobsDone(id) <= GetProgress(id))
        {
            if (process != nullptr)
                process->AddToGroup(*owner, id);
            // Returns so that the removal at the end does not undo the entry just made.
            return;
        }
    }
    else
    {
        // Reached with a finished product, with goods that no longer fit the request, or without a
        // product. What is there is to be carried off and nothing more brought in.
        if (empty != nullptr && GetAmount(id) > 0.0f)
            empty->AddToGroup(*owner, id);
        if (fill != nullptr && alive())
            fill->RemoveFromGroup(*owner, id);
    }
    // The states that did not return above need no work, so a process job left from an earlier
    // state is withdrawn.
    if (process != nullptr && alive())
        process->RemoveFromGroup(*owner, id);
}
