/*
 * Keeps for each instance a progress from 0 to 1 through an ordered list of material stages, and
 * shows, saves and wears it down. WalkStages turns the stored fraction into a stage and an amount
 * within it, on which the queries, the panel rows and AddProgress build. Work and decay go through
 * AddProgress, which moves one stage at a time, into SetProgress, which stores the value, sends
 * the reports and refreshes look and panels. Creation and loading write the arrays directly and
 * skip those reports. The decaying class lets a sweep drive DecayOver, which calls AddProgress
 * until the elapsed time is used up.
 */
#include "game/sim/creature/Constitution.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "engine/core/PropertyString.h"
#include "engine/core/StringFormat.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ConstitutionDetail
{
/// The properties every node has before its class adds its own: a panel node's value is its
/// first own property.
/// Above this a progress counts as full: what work adds rarely sums to 1 exactly.
constexpr float kFullProgress = 0.999999f;
/// The day, in game minutes: a stage without a resource loses 1 / scale units of it a day.
constexpr float kDayMinutes = 1440.0f;
/// The decay slowdown of buildings on Sandbox, and the plain rate.
constexpr float kSandboxDecayFactor = -0.1f;
// Both factors are negative because DecayOver multiplies a positive amount by them to get the loss
// it hands to AddProgress.
constexpr float kPlainDecayFactor = -1.0f;
/// `State:Game`'s "Difficulty" for Sandbox.
constexpr uint32_t kDifficultySandbox = 3;
/// A decay step moves through each stage at most once; a few more rounds absorb rounding at the
/// stage bounds.
constexpr uint32_t kExtraDecayRounds = 4;

// Accepts a null node, so lookups can be chained through layouts that lack some of the children.
CNode* Child(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

void EnableNode(CNode* node)
{
    if (node != nullptr)
        node->SetState(kStateEnabled);
}

void DisableNode(CNode* node)
{
    if (node != nullptr)
        node->SetState(kStateDisabled);
}

// A string property takes the text as it is; a property of another type has to parse it.
void SetNodeText(CNode* node, const std::u16string& text)
{
    if (CProperty* property = GetPanelNodeValue(node))
    {
        if (property->GetType() == ValueTypeString)
            static_cast<CPropertyString*>(property)->Set(text);
        else
            property->SetFromString(text);
    }
}

// Integer properties get the rounded value. An unsigned one is held at 0 from below, since a
// negative number would wrap to a huge one.
void SetNodeNumber(CNode* node, double value)
{
    CProperty* property = GetPanelNodeValue(node);
    if (property == nullptr)
        return;
    switch (property->GetType())
    {
    case ValueTypeF32:
        static_cast<CPropertyF32*>(property)->Set(static_cast<float>(value));
        break;
    case ValueTypeS32:
        static_cast<CPropertyS32*>(property)->Set(RoundAttributeValue(static_cast<float>(value)));
        break;
    case ValueTypeU32:
        static_cast<CPropertyU32*>(property)->Set(
            static_cast<uint32_t>(std::max(RoundAttributeValue(static_cast<float>(value)), 0)));
        break;
    default:
    {
        std::u16string text;
        FormatString(text, 32, u"%g", value);
        property->SetFromString(text);
        break;
    }
    }
}

// Does nothing when the node has no float "LayoutSort", so a layout without sorting needs no
// special case.
void SetSortKey(CNode* node, float sort)
{
    if (node == nullptr)
        return;
    CProperty* property = node->FindProperty(CName(u"LayoutSort")).As<CProperty>();
    if (property != nullptr && property->GetType() == ValueTypeF32)
        static_cast<CPropertyF32*>(property)->Set(sort);
}

/// `State:Game`'s "Difficulty" as it stands (Sandbox is 3 here); 0 without a game state.
uint32_t RawDifficulty()
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(u"Difficulty")).As<CProperty>() : nullptr;
    if (property == nullptr || property->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(property)->Get();
}

/// The `Entity:Task:Build` node that repairs are asked of, found again only when the held one
/// is gone.
CEntity* FindBuildTask(CHandle& held)
{
    // The cast also fails for a handle that is no longer alive, and then the entity list is
    // searched. Without such a task the result is null and no repair is asked for.
    if (auto* task = held.As<CEntityTaskBuild>())
        return task;
    for (const CHandle& handle : GetEntityList())
        if (auto* task = dynamic_cast<CEntityTaskBuild*>(handle.As<CEntityBase>()))
        {
            held = task->GetHandle();
            return task;
        }
    return nullptr;
}
// Shared by the constitutions of every entity, so the search through the entity list is not
// repeated for each of them.
CHandle g_BuildTask;

/// a x s rounded down, 0 for what is no number.
int32_t FloorAmount(float amount)
{
    return RoundAttributeValue(std::floor(amount));
}
int32_t CeilAmount(float amount)
{
    return RoundAttributeValue(std::ceil(amount));
}
} // namespace ConstitutionDetail

using namespace ConstitutionDetail;

// Returns how much of the time left one decay step used up. With 60 minutes left, 4 units asked
// and 1 moved, the share is 0.25: 15 minutes are used and 45 go on to the next stage.
float ConstitutionDecayTimeUsed(float timeLeft, float moved, float asked)
{
    // What was asked stands for all the time left; a stage that ran out first used only the
    // share it gave. The old rule counted moved x P / d, which ignored the slowdown factor in
    // `asked` and left most of the time unused, so a slowed decay went on round after round.
    if (!(asked != 0.0f))
        return timeLeft;
    const float share = moved / asked;
    // A very small `asked` can push the quotient beyond what a float holds; all the time then
    // counts as used, which ends the caller's loop.
    if (!std::isfinite(share))
        return timeLeft;
    // The clamp keeps the result between 0 and the time left, so the caller's remainder neither
    // grows nor turns negative.
    return timeLeft * std::clamp(share, 0.0f, 1.0f);
}

// ---- The plain constitution ---------------------------------------------------------------------

CComponentConstitution::CComponentConstitution()
    : CComponentAttribute(u"Constitution", kComponentKindConstitution, kComponentCategoryAttribute),
      m_Resource(u"ConstitutionResource", nullptr, 0, u"Entity:Resource", PropertyFlagCopied | PropertyFlagSaved, 0),
      m_Count(u"ConstitutionCount", PropertyFlagCopied | PropertyFlagSaved),
      m_Ready(u"ConstitutionReady", -FLT_MAX, FLT_MAX, kConstitutionDefaultReady,
              PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_Resource, &m_Count, &m_Ready});
}

CComponentConstitution::~CComponentConstitution()
{
    ReleaseProperties(OwnProperties());
}

// The list that joining, leaving and releasing share. A new property has to be added here as well
// as in the constructor.
std::vector<CProperty*> CComponentConstitution::OwnProperties()
{
    return {&m_Resource, &m_Count, &m_Ready};
}

void CComponentConstitution::SetOwner(CNode* node)
{
    const std::vector<CProperty*> properties = OwnProperties();
    // The order matters: the properties leave while the former owner is still set, the base class
    // then changes the owner, and they join the new one. The total is taken last, from the lists
    // as they then stand.
    LeaveOwnerWith(node, properties);
    CComponentAttribute::SetOwner(node);
    JoinOwnerWith(properties);
    RecomputeTotal();
}

bool CComponentConstitution::OnPropertyChanged(CProperty* property)
{
    // Only the two lists feed the cached total. The ready threshold is read afresh at each use, so
    // a change to it needs no work here.
    if (property != &m_Resource && property != &m_Count)
        return false;
    RecomputeTotal();
    return true;
}

// Sums the counts of the usable stages into m_Total, the divisor between material units and
// progress. A sum that is not finite becomes 0, which makes AddProgress refuse and
// GetConstructionLevel answer 1.
void CComponentConstitution::RecomputeTotal()
{
    const uint32_t n = GetStageCount();
    const std::vector<float>& counts = m_Count.Get();
    float total = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
        total += counts[k];
    m_Total = std::isfinite(total) ? total : 0.0f;
}

// A stage needs both a count and a resource link, so the shorter list decides: three counts with
// two links make two stages.
uint32_t CComponentConstitution::GetStageCount()
{
    return static_cast<uint32_t>(std::min(m_Count.Get().size(), m_Resource.GetLinks().size()));
}

// Answers 0 beyond either list, so a count without a matching link is not taken for a stage.
float CComponentConstitution::GetStageCountAt(uint32_t stage)
{
    const std::vector<float>& counts = m_Count.Get();
    return stage < counts.size() && stage < m_Resource.GetLinks().size() ? counts[stage] : 0.0f;
}

CEntityResource* CComponentConstitution::GetStageResourceAt(uint32_t stage)
{
    const std::vector<CPropertyLink>& links = m_Resource.GetLinks();
    if (stage >= links.size() || stage >= m_Count.Get().size())
        return nullptr;
    // Still null for a valid stage when its link does not lead to a resource; callers have to
    // check.
    return links[stage].GetTargetNode().As<CEntityResource>();
}

// ---- Per instance -------------------------------------------------------------------------------

void CComponentConstitution::SetState(uint16_t id, uint8_t state)
{
    // An id beyond the record or a value above the last state is ignored, so m_State holds only
    // known states.
    if (id < m_State.size() && state <= kConstitutionRemoving)
        m_State[id] = state;
}

float CComponentConstitution::GetLevel(uint16_t id)
{
    return GetConstructionLevel(id);
}

float CComponentConstitution::GetConstructionLevel(uint16_t id) const
{
    // The entity as a whole and a constitution without material count as complete. This also keeps
    // an empty stage list from making its instances look unbuilt.
    if (id == kNoInstanceId || !(m_Total > 0.0f))
        return 1.0f;
    return GetProgress(id);
}

// Multiplies completeness, the instance's own ratio and the scale: a level of 0.5, a ratio of 1
// and a scale of 2 give 1.
float CComponentConstitution::GetEffectiveValue(uint16_t id)
{
    return GetLevel(id) * GetRatio(id) * GetEffectiveScale();
}

// Shows the value as a percentage of the scale with the fraction cut off: a value of 151 at scale
// 2 shows 75%. A result of 0, or a scale that is not positive, leaves the text empty.
void CComponentConstitution::SetValueString(CNode* item, int32_t value, int32_t)
{
    CNode* node = Child(item, u"ValueString");
    if (node == nullptr)
        return;
    EnableNode(node);
    const float scale = GetScale();
    const int32_t shown = scale > 0.0f ? RoundAttributeValue(std::trunc(static_cast<float>(value) / scale)) : 0;
    std::u16string text;
    if (shown != 0)
        FormatString(text, 32, u"%i%%", shown);
    SetNodeText(node, text);
}

// Turns the stored fraction into a stage index and the amount present in that stage. With counts
// 10, 20 and 5 and a progress of 0.6 the amount is 21: 10 fill stage 0, and the result is stage 1
// with 11 used. Amounts are in the definition's units, before the size factor.
CConstitutionStage CComponentConstitution::WalkStages(uint16_t id) const
{
    // The stage list is read without pulling: the total was taken from the same lists.
    auto* self = const_cast<CComponentConstitution*>(this);
    const uint32_t n = self->GetStageCount();
    // Callers recognise the result without stages by its negative stage index.
    if (n == 0)
        return {};
    const std::vector<float>& counts = self->m_Count.Get();
    float amount = GetProgress(id) * m_Total;
    uint32_t k = 0;
    // The strict comparison leaves an amount of exactly 10 in a first stage of 10, as a full
    // stage, not as an empty next one. The last stage is never left, so a rounding excess stays in
    // it.
    while (k + 1 < n && amount > counts[k])
    {
        amount -= counts[k];
        ++k;
    }
    return {static_cast<int32_t>(k), amount};
}

// The stage that takes the next material. Where WalkStages stops at a full stage 0 with 10 of 10,
// this answers stage 1 with 0 used.
CConstitutionStage CComponentConstitution::GetStage(uint16_t id)
{
    CConstitutionStage walk = WalkStages(id);
    if (walk.stage < 0)
        return walk;
    // A full stage takes no more: material goes on to the next. Sums of floats may leave the
    // last stage a hair above its count, which is as full.
    if (walk.used >= GetStageCountAt(static_cast<uint32_t>(walk.stage)))
    {
        const int32_t next = walk.stage + 1;
        // With every stage full there is nowhere to put material; the empty result makes
        // AddProgress return 0 and GetMissingAmount report nothing missing.
        if (static_cast<uint32_t>(next) >= GetStageCount())
            return {};
        return {next, 0.0f};
    }
    return walk;
}

// The stage that material is taken from. At a border it is the full stage just completed, where
// GetStage would name the empty one after it and decay would find nothing to remove.
CConstitutionStage CComponentConstitution::GetStageFromEnd(uint16_t id)
{
    return WalkStages(id);
}

void CComponentConstitution::GetStageFromEnd(uint16_t id, uint32_t& stage, float& done) const
{
    const CConstitutionStage walk = WalkStages(id);
    // This form has no way to say "no stage", so a constitution without stages also reports stage
    // 0.
    stage = walk.stage < 0 ? 0 : static_cast<uint32_t>(walk.stage);
    done = walk.used;
}

// Uses the same walk as decay, so at a border it names the material of the full stage, not of the
// one to be filled next.
CEntityResource* CComponentConstitution::GetStageResource(uint16_t id)
{
    const CConstitutionStage walk = WalkStages(id);
    return walk.stage < 0 ? nullptr : GetStageResourceAt(static_cast<uint32_t>(walk.stage));
}

// The whole count of the current stage for an instance of this size, however little of it is
// present; GetRemainingAmount gives the part that is present.
float CComponentConstitution::GetStageAmount(uint16_t id) const
{
    const CConstitutionStage walk = WalkStages(id);
    if (walk.stage < 0)
        return 0.0f;
    auto* self = const_cast<CComponentConstitution*>(this);
    return self->GetStageCountAt(static_cast<uint32_t>(walk.stage)) * GetSizeFactor(id);
}

float CComponentConstitution::GetRemainingAmount(uint16_t id)
{
    const CConstitutionStage walk = WalkStages(id);
    return walk.stage < 0 ? 0.0f : walk.used * GetSizeFactor(id);
}

CConstitutionMissing CComponentConstitution::GetMissingAmount(uint16_t id)
{
    const CConstitutionStage stage = GetStage(id);
    if (stage.stage < 0)
        return {};
    const uint32_t k = static_cast<uint32_t>(stage.stage);
    // The amount is in the definition's units; the size factor is not applied.
    return {stage.stage, GetStageResourceAt(k), GetStageCountAt(k) - stage.used};
}

// Larger instances hold more material: the ratio of the height attribute scales the stage amounts,
// and an owner without that attribute counts as size 1.
float CComponentConstitution::GetSizeFactor(uint16_t id) const
{
    CEntityBase* owner = GetOwner();
    auto* height = owner != nullptr
                       ? dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindHeight))
                       : nullptr;
    return height != nullptr ? height->GetRatio(id) : 1.0f;
}

bool CComponentConstitution::IsReady(uint16_t id)
{
    const uint8_t state = GetState(id);
    // An instance being built or removed is not ready at any level; in the other states reaching
    // the threshold exactly is enough.
    return state != kConstitutionBuilding && state != kConstitutionRemoving && GetLevel(id) >= m_Ready.Get();
}

// Moves material in (x above 0) or out (below 0) and returns the signed amount moved, both in
// units scaled by size. It stops at the bound of the current stage and leaves the rest to the
// caller. With counts 10 and 20, size 2 and a progress of 0.25, stage 0 holds 7.5: adding 10 asks
// for 5 more, 2.5 fit, progress rises by 2.5 / 30 and 5 is returned.
float CComponentConstitution::AddProgress(uint16_t id, float x)
{
    if (!(x != 0.0f) || !std::isfinite(x) || id >= m_Progress.size() || !(m_Total > 0.0f))
        return 0.0f;
    // The direction picks the walk, because at a border filling needs the next stage and emptying
    // the full one before it.
    const CConstitutionStage stage = x > 0.0f ? GetStage(id) : GetStageFromEnd(id);
    if (stage.stage < 0)
        return 0.0f;
    const float size = GetSizeFactor(id);
    // A size of 0 holds nothing: there is nothing to move.
    if (!(size > 0.0f) || !std::isfinite(size))
        return 0.0f;
    float updated = stage.used + x / size;
    if (x > 0.0f)
        updated = std::min(updated, GetStageCountAt(static_cast<uint32_t>(stage.stage)));
    else
        updated = std::max(updated, 0.0f);
    const float moved = updated - stage.used;
    // The clamp catches sums that rounding carries past 0 or 1. SetProgress sends messages that
    // may end the owner, so only local values are used after it.
    SetProgress(id, std::clamp(m_Progress[id] + moved / m_Total, 0.0f, 1.0f));
    return moved * size;
}

// Stores a new progress and acts on the direction of the change: reaching full makes the instance
// intact, falling may report it low and ask for repair. Look and panels follow last, so that they
// read the stored value. The owner is held by handle, as every message sent here may remove it.
void CComponentConstitution::SetProgress(uint16_t id, float progress)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Progress.size() || !std::isfinite(progress))
        return;
    const CHandle keep(owner->GetHandle());
    const float old = m_Progress[id];
    m_Progress[id] = progress;
    // An unchanged value takes this branch too, so setting a full instance to full again repeats
    // the report.
    if (progress >= old)
    {
        if (progress > kFullProgress)
        {
            // State and the exact 1 are written before the report, so that whoever receives it
            // already finds the instance complete.
            m_State[id] = kConstitutionIntact;
            m_Progress[id] = 1.0f;
            Report(id, kInstanceMessageConstitutionFull);
        }
    }
    else
    {
        const float ready = m_Ready.Get();
        // Reported only when the threshold is crossed: with a threshold of 0.8, a fall from 0.85
        // to 0.75 reports, and a further one to 0.7 does not.
        if (old >= ready && ready > progress)
            Report(id, kInstanceMessageConstitutionLow);
        // Repair is asked for a quarter of the way from the threshold up to full, thus before the
        // instance stops being ready: a threshold of 0.8 gives 0.2 x 0.25 + 0.8 = 0.85. Each fall
        // below that level asks again.
        if (keep.IsAlive() && owner->GetComponentOfKind(kComponentKindServiceBuild) != nullptr &&
            progress < (1.0f - ready) * 0.25f + ready)
            if (CEntity* build = FindBuildTask(g_BuildTask))
                CTask::GetOrCreateFor(*build, *owner, id, owner->GetInstanceHandle(id));
    }
    // The handle is tested before the component is asked for its owner; the second test covers a
    // component that has moved to another entity. Both are repeated after the visual update, which
    // may have the same effects.
    if (!keep.IsAlive() || GetOwnerEntity() != owner)
        return;
    UpdateVisual(id);
    if (keep.IsAlive() && GetOwnerEntity() == owner)
        RefreshPanels(id);
}

void CComponentConstitution::Report(uint16_t id, uint32_t code)
{
    if (CEntity* owner = GetOwnerEntity())
        CEntity::Send(*owner, id, code, kNoInstanceHandle, 0);
}

void CComponentConstitution::UpdateVisual(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    // The look's definitions read the level when the node is bound again (the construction
    // variants and the stage models), so the rebinding passes the progress on.
    const CHandle keep(owner->GetHandle());
    if (auto* tx = dynamic_cast<CComponent3DTx*>(owner->GetComponentOfKind(kComponentKindConstitutionTx)))
        tx->UpdateInstanceNode(id);
    // Binding the node again may remove the owner, and the stock below is looked up through it.
    if (!keep.IsAlive())
        return;
    if (auto* stock = dynamic_cast<CComponentStock*>(owner->GetComponentOfKind(kComponentKindConstitutionStorage)))
        stock->UpdateVisual(id);
}

// ---- Messages ------------------------------------------------------------------------------------

void CComponentConstitution::SizeRecord(uint32_t limit)
{
    // Both arrays get one slot per possible id and stay the same length; other methods check an id
    // against one and index both. Unused slots stand at 0 until a creation message fills them.
    m_Progress.assign(limit, 0.0f);
    m_State.assign(limit, 0);
    RecomputeTotal();
}

// Gives the memory back as well. With the arrays empty, every id fails the range checks, so late
// messages change nothing.
void CComponentConstitution::ClearRecord()
{
    m_Progress.clear();
    m_Progress.shrink_to_fit();
    m_State.clear();
    m_State.shrink_to_fit();
}

bool CComponentConstitution::WriteRecord(CStreamWriter& writer)
{
    // ReadRecord has to take the two vectors in this same order.
    return WriteCompressedVector32(writer, m_Progress) && WriteCompressedVector8(writer, m_State);
}

// Loads both arrays and leaves them at `limit` entries whatever happens, so ids stay indexable
// after a short or failed record. Returns false only when reading fails; single bad values are
// repaired and the load goes on.
bool CComponentConstitution::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    m_Progress.clear();
    m_State.clear();
    const bool read =
        ReadCompressedVector(reader, m_Progress, true, limit) && ReadCompressedVector(reader, m_State, true, limit);
    m_Progress.resize(limit, 0.0f);
    m_State.resize(limit, 0);
    CEntity* owner = GetOwnerEntity();
    if (!read)
    {
        // What the record held cannot be trusted: the living stand complete, as if just made.
        m_Progress.assign(limit, 0.0f);
        m_State.assign(limit, 0);
        if (owner != nullptr)
            for (uint16_t id : owner->GetUsedIds())
                if (id < limit)
                    m_Progress[id] = 1.0f;
        return false;
    }
    bool repaired = false;
    // 42 trims a loaded progress above 1; below 0, or no number at all, means nothing.
    for (float& progress : m_Progress)
        if (!(progress >= 0.0f))
        {
            progress = 0.0f;
            repaired = true;
        }
    for (uint8_t& state : m_State)
        if (state > kConstitutionRemoving)
        {
            state = kConstitutionWorn;
            repaired = true;
        }
    // One warning covers all the repaired values, so a badly damaged record does not flood the
    // log.
    if (repaired)
        PrintLog(kLogWarning, u"%ls: saved constitution values out of range were reset",
                 owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
    return true;
}

// Handles messages for the whole entity. What it does not keep for itself goes to the attribute
// base class.
void CComponentConstitution::OnEvent(uint32_t code, void* payload)
{
    const auto countLimit = [this] {
        CEntity* owner = GetOwnerEntity();
        return owner != nullptr ? owner->GetCountLimit() : 0u;
    };
    switch (code)
    {
    case kGameMessageCreate:
        SizeRecord(countLimit());
        break;
    case kGameMessageClear:
        ClearRecord();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (!ReadRecord(*reader, countLimit()))
            {
                PrintLog(kLogWarning, u"%ls: the saved constitution is damaged; every instance starts complete",
                         GetOwnerEntity() != nullptr ? GetOwnerEntity()->GetPathText().c_str() : GetTypeName());
                // By now the arrays hold usable defaults, so play can go on after the failure is
                // reported.
                ReportSavedGameReadFailure();
            }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageFillUi:
    {
        CNode* panel = GameMessagePanel(code, payload);
        // The base class fills the panel first and may cause it to go away; the handle tells
        // whether the raw pointer may still be used.
        const CHandle keep(panel != nullptr ? panel->GetHandle() : CHandle());
        CComponentAttribute::OnEvent(code, payload);
        if (keep.IsAlive())
            FillStageRows(kNoInstanceId, panel);
        break;
    }
    case kInstanceMessagePanelUnbound:
    {
        CNode* panel = GameMessagePanel(code, payload);
        const CHandle keep(panel != nullptr ? panel->GetHandle() : CHandle());
        CComponentAttribute::OnEvent(code, payload);
        if (keep.IsAlive())
            ClearStageRows(panel);
        break;
    }
    default:
        CComponentAttribute::OnEvent(code, payload);
        break;
    }
}

bool CComponentConstitution::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_Progress.size())
        {
            // A new instance starts complete. These writes bypass SetProgress, so no report is
            // sent.
            m_Progress[id] = 1.0f;
            m_State[id] = kConstitutionIntact;
        }
        return true;
    case kInstanceMessageLoaded:
        if (id < m_Progress.size())
            m_Progress[id] = std::min(m_Progress[id], 1.0f);
        return true;
    case kInstanceMessageDisband:
        SetState(id, kConstitutionRemoving);
        return true;
    case kInstanceMessageDisbandWithdrawn:
        // The state before the removal is not remembered, so the instance counts as worn even if
        // it was intact. Reaching full progress again makes it intact.
        SetState(id, kConstitutionWorn);
        return true;
    case kInstanceMessageVisible:
        UpdateVisual(id);
        return true;
    case kInstanceMessageFillUi:
    {
        CNode* panel = MessageNode(second);
        // Filling the rows binds other panels, which may remove this one, so the base class gets
        // the message only while the panel lives.
        const CHandle keep(panel != nullptr ? panel->GetHandle() : CHandle());
        FillStageRows(id, panel);
        if (keep.IsAlive())
            CComponentAttribute::OnInstanceMessage(id, code, argument, second);
        return true;
    }
    case kInstanceMessageFillPanel:
    {
        CNode* panel = MessageNode(second);
        const CHandle keep(panel != nullptr ? panel->GetHandle() : CHandle());
        // Only the normalized value is refreshed here; the stage rows are rebuilt by the fill
        // message.
        if (CNode* current = Child(Child(panel, u"Constitution"), u"CurrentNormalized"))
            SetNodeNumber(current, GetProgress(id));
        if (keep.IsAlive())
            CComponentAttribute::OnInstanceMessage(id, code, argument, second);
        return true;
    }
    case kInstanceMessagePanelUnbound:
    {
        CNode* panel = MessageNode(second);
        const CHandle keep(panel != nullptr ? panel->GetHandle() : CHandle());
        ClearStageRows(panel);
        if (keep.IsAlive())
            CComponentAttribute::OnInstanceMessage(id, code, argument, second);
        return true;
    }
    default:
        return CComponentAttribute::OnInstanceMessage(id, code, argument, second);
    }
}

// ---- Panels and debug text ------------------------------------------------------------------------

void CComponentConstitution::FillStageRows(uint16_t id, CNode* panel)
{
    // Shows one row per stage with its total and, for an instance, the amount present;
    // kNoInstanceId shows the entity's definition without present amounts.
    CNode* constitution = Child(panel, u"Constitution");
    if (constitution == nullptr)
        return;
    const CHandle keepSection(constitution->GetHandle());
    EnableNode(constitution);
    auto* pool = dynamic_cast<CGroupClone*>(Child(constitution, u"Pool"));
    const CHandle keepPool(pool != nullptr ? pool->GetHandle() : CHandle());
    // Rows touched from here on stay; the others are let go at the end.
    const uint64_t stamp = NextChangeStamp();
    const uint32_t n = GetStageCount();
    const bool whole = id == kNoInstanceId;
    if (pool != nullptr && n > 0)
        EnableNode(pool);
    // The walk from the end keeps a just completed stage as the current one, so its row shows the
    // full amount.
    const CConstitutionStage fromEnd = whole ? CConstitutionStage{} : GetStageFromEnd(id);
    const float size = whole ? 1.0f : GetSizeFactor(id);
    CEntity* owner = GetOwnerEntity();
    // Outside the building state a construction rounds its amounts up, so 3.2 shows as 4 and a
    // small loss does not show at once. While it is being built, and for other entities, 3.2 shows
    // as 3.
    const bool roundUp = !whole && owner != nullptr && owner->GetKind() == kEntityKindConstruction &&
                         GetState(id) != kConstitutionBuilding;
    const CHandle set = GetPanelSet(panel, false);
    for (uint32_t k = 0; k < n && keepPool.IsAlive(); ++k)
    {
        CEntityResource* resource = GetStageResourceAt(k);
        if (resource == nullptr)
            continue;
        // The stage index is the row's tag. Stages without a resource are skipped, so the tags may
        // have gaps.
        const CHandle row = pool->AcquireByTag(static_cast<int32_t>(k));
        if (!row.IsAlive())
            continue;
        BindEntityPanel(*resource, kNoInstanceId, pool, row, set, CHandle());
        CNode* rowNode = row.As<CNode>();
        if (rowNode == nullptr)
            continue;
        SetSortKey(Child(rowNode, u"Main"), static_cast<float>(k));
        CNode* property = Child(rowNode, u"Property");
        const float count = GetStageCountAt(k);
        if (CNode* total = Child(property, u"Total"))
        {
            // For the whole entity a count below 1 shows as 0; an instance rounds it up. A count
            // of 0.5 thus shows as 0 in the first case and, at size 1, as 1 in the second.
            const int32_t shown = whole ? (count < 1.0f ? 0 : CeilAmount(count)) : CeilAmount(count * size);
            SetNodeNumber(total, shown);
            EnableNode(total);
        }
        if (CNode* current = Child(property, u"Current"))
        {
            if (whole)
                DisableNode(current);
            else
            {
                const int32_t stage = fromEnd.stage;
                // Stages before the current one are full and those after it empty: an amount of 21
                // over counts 10, 20 and 5 gives 10, 11 and 0.
                const float present = static_cast<int32_t>(k) < stage    ? count
                                      : static_cast<int32_t>(k) == stage ? fromEnd.used
                                                                         : 0.0f;
                SetNodeNumber(current, roundUp ? CeilAmount(present * size) : FloorAmount(present * size));
                EnableNode(current);
            }
        }
    }
    // Also runs when there are no stages, so rows left from an earlier fill do not stay.
    if (keepPool.IsAlive())
        UnbindPoolPanelsFrom(pool, stamp);
    if (!whole && keepSection.IsAlive())
        if (CNode* current = Child(constitution, u"CurrentNormalized"))
            SetNodeNumber(current, GetProgress(id));
}

void CComponentConstitution::ClearStageRows(CNode* panel)
{
    if (CNode* pool = Child(Child(panel, u"Constitution"), u"Pool"))
        UnbindPoolPanelsFrom(pool, 0);
}

void CComponentConstitution::AppendDebugText(uint16_t id, std::u16string& text)
{
    const uint32_t n = GetStageCount();
    if (n == 0)
        return;
    std::u16string line;
    FormatString(line, 64, u"Constitution : %.1f%%\n", static_cast<double>(GetLevel(id) * 100.0f));
    text += line;
    const CConstitutionStage walk = WalkStages(id);
    const float size = GetSizeFactor(id);
    // Lists the stages up to the current one; those not begun are left out.
    for (int32_t k = 0; k <= walk.stage; ++k)
    {
        CEntityResource* resource = GetStageResourceAt(static_cast<uint32_t>(k));
        if (resource == nullptr)
            continue;
        const float count = GetStageCountAt(static_cast<uint32_t>(k));
        const float present = k < walk.stage ? count : walk.used;
        const std::u16string name = resource->GetDefinitionName();
        FormatString(line, 256, u" -%ls (%.1f/%.1f)\n", name.c_str(), static_cast<double>(present * size),
                     static_cast<double>(count * size));
        text += line;
    }
    text += u"\n";
}

// ---- The decaying constitution ------------------------------------------------------------------

CComponentConstitutionDecaying::CComponentConstitutionDecaying()
    : m_DecayFuel(u"DecayFuel", false, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_DecayFuel});
}

CComponentConstitutionDecaying::~CComponentConstitutionDecaying()
{
    // Released here because this member is destroyed before the base destructor runs, which
    // releases only its own properties.
    ReleaseProperties({&m_DecayFuel});
}

void CComponentConstitutionDecaying::SetOwner(CNode* node)
{
    // Wraps the base class's own leave and join, so this property too leaves before the owner
    // changes and joins after.
    LeaveOwnerWith(node, {&m_DecayFuel});
    CComponentConstitution::SetOwner(node);
    JoinOwnerWith({&m_DecayFuel});
}

// Tested before the hour's sweep and the catch-up, so an entity without a stage resource or with
// no positive scale is left out of both.
bool CComponentConstitutionDecaying::MayDecay()
{
    return !ResourceProperty().GetLinks().empty() && GetScale() > 0.0f;
}

void CComponentConstitutionDecaying::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageStep:
    case kGameMessageMinute:
        // These two messages drive the sweep onward; the hour message below gives it the period
        // and tells it whether decay applies. None of them reaches the base class.
        m_Sweep.OnClockMessage(m_Visitor, code, payload);
        break;
    case kGameMessageHour:
        m_Sweep.OnHour(m_Visitor, kConstitutionDecayMinutes, MayDecay());
        break;
    case kGameMessagePreSimulatedPeriod:
        // The time to catch up shrinks by a day of 1440 minutes per speed step: setting 0 gives
        // 4320 minutes, setting 1 gives 2880.
        if (MayDecay())
            m_Sweep.CatchUp(m_Visitor, 4320.0f - 1440.0f * static_cast<float>(GetGameSpeedSetting()));
        break;
    default:
        CComponentConstitution::OnEvent(code, payload);
        break;
    }
}

bool CComponentConstitutionDecaying::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument,
                                                       MessageWord second)
{
    if (code == kInstanceMessageDestroyed)
    {
        // The sweep has to learn of the death, as ids it holds refer to living instances.
        m_Sweep.OnInstanceDestroyed(id);
        return true;
    }
    return CComponentConstitution::OnInstanceMessage(id, code, argument, second);
}

void CComponentConstitutionDecaying::SizeRecord(uint32_t limit)
{
    CComponentConstitution::SizeRecord(limit);
    // A sweep under way belongs to the former set of instances and must not carry over to the
    // newly sized record.
    m_Sweep.Clear();
}

void CComponentConstitutionDecaying::ClearRecord()
{
    CComponentConstitution::ClearRecord();
    m_Sweep.Clear();
}

bool CComponentConstitutionDecaying::WriteRecord(CStreamWriter& writer)
{
    // The sweep follows the base record, and ReadRecord relies on that order.
    return CComponentConstitution::WriteRecord(writer) && m_Sweep.Write(writer);
}

bool CComponentConstitutionDecaying::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    // Cleared before anything is read, so a failure in the base record leaves no earlier sweep
    // behind.
    m_Sweep.Clear();
    if (!CComponentConstitution::ReadRecord(reader, limit))
        return false;
    CEntity* owner = GetOwnerEntity();
    const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
    if (!m_Sweep.Read(reader, limit, path.c_str()))
        return false;
    if (owner != nullptr)
        m_Sweep.KeepLive(owner->GetUsedIds());
    return true;
}

// Whether the instance lies in a container that is a living human; DecayOver spares such
// instances. Without a placement component or a container the answer is no.
bool CComponentConstitutionDecaying::IsCarriedByTheLiving(uint16_t id)
{
    CEntityBase* owner = GetOwner();
    auto* placement =
        owner != nullptr ? dynamic_cast<CInstancePlacement*>(owner->GetComponent(kLocationCategory)) : nullptr;
    if (placement == nullptr)
        return false;
    const uint32_t container = placement->GetContainer(id);
    return container != kNoInstanceHandle &&
           dynamic_cast<CEntityHumanAlive*>(ResolveInstanceEntity(container)) != nullptr;
}

void CComponentConstitutionDecaying::Decay(uint16_t id)
{
    DecayOver(id, m_Sweep.GetPeriod());
}

// Applies the loss of the given game minutes, stage by stage from the current one back to the
// first. Each round computes the loss at the current stage's rate, takes it through AddProgress
// and passes unused time to the stage before.
void CComponentConstitutionDecaying::DecayOver(uint16_t id, float minutes)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Progress.size() || !(m_Progress[id] > 0.0f) || !(GetSizeFactor(id) != 0.0f))
        return;
    // Set before the checks below, so a carried instance becomes worn too, even though it loses
    // nothing.
    if (m_State[id] != kConstitutionBuilding && m_State[id] != kConstitutionRemoving)
        m_State[id] = kConstitutionWorn;
    if (IsCarriedByTheLiving(id))
        return;
    const float rawScale = GetScale();
    if (!(rawScale > 0.0f) || !(minutes > 0.0f) || !std::isfinite(minutes))
        return;
    const uint32_t speed = GetGameSpeedSetting();
    const float year = GameYearMinutes(speed);
    const bool rebuildable = owner->GetComponentOfKind(kComponentKindServiceBuild) != nullptr;
    // Only owners that can be rebuilt get the slower rate on Sandbox; others decay at the plain
    // rate there as well.
    const float factor = rebuildable && RawDifficulty() == kDifficultySandbox ? kSandboxDecayFactor : kPlainDecayFactor;
    const uint32_t n = GetStageCount();
    CEntityResource* last = n > 0 ? GetStageResourceAt(n - 1) : nullptr;
    const CHandle keep(owner->GetHandle());

    float left = minutes;
    bool emptied = false;
    // The bound guarantees an end even if rounding keeps the steps tiny.
    for (uint32_t round = 0; round < n + kExtraDecayRounds; ++round)
    {
        float amount = 0.0f;
        if (CEntityResource* resource = GetStageResource(id))
        {
            // The game years a full stage of this resource lasts.
            float years = resource->GetDecay() * rawScale;
            // A resource that does not decay ends the loss here, and so protects the stages before
            // it.
            if (!(years > 0.0f))
                return;
            // The final resource of a fuel user goes much faster: at speed 1 the factor is 0.1 / 2
            // = 0.05, a twentieth of the time. The test compares resources, so an earlier stage of
            // the same resource burns at this rate too.
            if (IsDecayFuel() && resource == last)
                years *= 0.1f / static_cast<float>(3 - speed);
            // A stage of 10 units that lasts 2 years loses 10 x 0.1 / 2 = 0.5 units in a tenth of
            // a year.
            amount = GetStageAmount(id) * left / (year * years);
        }
        else
            amount = left / kDayMinutes / rawScale;
        if (!(amount > 0.0f) || !std::isfinite(amount))
            return;
        const float asked = factor * amount;
        const float moved = AddProgress(id, asked);
        // AddProgress sends messages, so owner and instance are checked again before anything more
        // is read. No movement means further rounds would repeat the same step.
        if (!keep.IsAlive() || GetOwnerEntity() != owner || !owner->IsInstanceLive(id) || moved == 0.0f)
            return;
        if (!(m_Progress[id] > 0.0f))
        {
            emptied = true;
            break;
        }
        // Time left over after a stage ran out goes on to the stage before it, at the same rate.
        left -= ConstitutionDecayTimeUsed(left, moved, asked);
        // A remainder of a minute or less is dropped, not carried into another round.
        if (!(left > 1.0f))
            return;
    }
    // An instance worn down to nothing is destroyed and the successor entity is passed along. One
    // that can be rebuilt stays at progress 0, where later decay skips it until something is
    // added.
    if (emptied && !rebuildable)
        owner->DestroyInstance(id, owner->GetSuccessorEntity(), nullptr);
}
