// Orders: the limit, the share of the owner's workers, the visitor over the order instances, the
// daily reset, the saved record and the limit controls of the order panel.
#include "game/sim/work/Work.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/work/Distribute.h"
#include "game/sim/world/Global.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
/// The slot of the play state, whose time node gives the simulation's speed factor.
constexpr int32_t kOrderPlaySlot = 15;

// Passes a missing parent on as null, so lookups can be chained and one check at the end is
// enough. A child that exists but is not a CNode also comes back as null.
CNode* OrderChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// A limit typed into the panel: a whole number from 0 up; anything else (a negative or not
/// finite number, a value of another type) is refused.
bool ReadOrderLimitValue(CNode& control, uint32_t& limit)
{
    // The control hands back whichever value type it holds, so each supported type is converted
    // separately. On false, limit is left as the caller set it.
    CProperty* value = GetPanelNodeValue(&control);
    if (value == nullptr)
        return false;
    switch (value->GetType())
    {
    case ValueTypeU32:
        limit = static_cast<CPropertyU32*>(value)->Get();
        return true;
    case ValueTypeS32:
    {
        const int32_t number = static_cast<CPropertyS32*>(value)->Get();
        if (number < 0)
            return false;
        limit = static_cast<uint32_t>(number);
        return true;
    }
    case ValueTypeF32:
    {
        const float number = static_cast<CPropertyF32*>(value)->Get();
        // The finite test comes first because converting NaN or an infinity to an integer is
        // undefined.
        if (!std::isfinite(number) || number < 0.0f)
            return false;
        // 4294967040 is the largest float below 2^32, so from there up the limit becomes the
        // uint32_t maximum instead of overflowing the cast. Below it the cast drops a fraction:
        // 2.7 gives 2.
        limit = number >= 4294967040.0f ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(number);
        return true;
    }
    default:
        return false;
    }
}
} // namespace

COrder::COrder(const char16_t* name, uint32_t defaultCountLimit) : CTaskKeyed(name, defaultCountLimit), m_Visitor(*this)
{}

COrder::~COrder()
{
    // The embedded task set is a member of this object, so it has to be detached before the
    // members are destroyed.
    DetachEmbeddedComponents(*this, m_Attached);
}

void COrder::OnCreate()
{
    // Detaching first keeps a repeated OnCreate from attaching the own task set twice. The attach
    // comes last, on top of the base's set-up.
    DetachEmbeddedComponents(*this, m_Attached);
    CTaskKeyed::OnCreate();
    AttachEmbeddedComponents(*this, {&m_OwnSet}, m_Attached);
}

void COrder::Destroy()
{
    // The own set leaves while the entity is still whole; the base tears the rest down afterwards.
    DetachEmbeddedComponents(*this, m_Attached);
    CTaskKeyed::Destroy();
}

uint8_t COrder::GetWorkerLimit(uint16_t id)
{
    // Answers the share stored by the last UpdateOrder instead of computing it anew, so a change
    // among the siblings shows here only after this row's next update.
    return GetShare(id);
}

// ---- Traits ---------------------------------------------------------------------------------------

CEntityTrait* COrder::LimitTrait()
{
    // The handle stops resolving when the trait entity goes away, and the lookup below then runs
    // again. A trait that was not found leaves an empty handle, so the next call searches once
    // more.
    if (auto* held = m_LimitTrait.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(u"Limit"), CName(u"Trait"));
    m_LimitTrait = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

CEntityTrait* COrder::ProblemTrait()
{
    // Kept in the same way as the limit trait: a handle that still resolves saves the search by
    // name.
    if (auto* held = m_ProblemTrait.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(u"Problem"), CName(u"Trait"));
    m_ProblemTrait = trait != nullptr ? CHandle(trait->GetHandle()) : CHandle();
    return trait;
}

// ---- Limit and share ------------------------------------------------------------------------------

uint32_t COrder::GetLimit(uint16_t row) const
{
    // The 0 for a row outside reads the same as "without end", so a caller that must tell them
    // apart has to check the row itself.
    return row < m_Limit.size() ? m_Limit[row] : 0u;
}

bool COrder::SetLimit(uint16_t row, uint32_t limit)
{
    if (row >= m_Limit.size())
        return false;
    // Only the number changes here. The "Limit" trait, the share and the jobs follow when
    // UpdateOrder next runs for the row.
    m_Limit[row] = limit;
    return true;
}

// Compares what can be reached of the target with the limit and brings the trait and jobs into
// line. With a limit of 10 and a reachable amount of 7.9 the count is 7 and the answer 3; with 10
// or more reachable the jobs are dropped and the answer is 0.
uint32_t COrder::UpdateOrder(uint16_t row)
{
    if (!IsInstanceLive(row))
        return 0;
    const CHandle keep(GetHandle());
    // The share is taken before the trait is touched below, so it reflects the "Limit" trait as
    // the previous update left it.
    const uint8_t share = OrderShare(row);
    if (row < m_Share.size())
        m_Share[row] = share;
    const uint32_t limit = GetLimit(row);
    CEntityTrait* limitTrait = LimitTrait();
    if (limit == 0)
    {
        // An order without end can't be held by its stock, so a trait left from an earlier limit
        // has to go. The answer is the largest uint32_t, which callers testing for nonzero take as
        // work left.
        RemoveTrait(this, row, limitTrait, kNoInstanceHandle);
        return kNoInstanceHandle;
    }
    const uint32_t target = GetTarget(row);
    CEntity* type = target != kNoInstanceHandle ? ResolveInstanceEntity(target) : nullptr;
    // What people carry counts for goods that are made to be carried (crafted items).
    const bool carried = type != nullptr && type->GetComponentOfKind(kComponentKindResourceCraft) != nullptr;
    CResourceFilterArgument argument;
    argument.type = type;
    const float reachable = CountAccessibleResource(*this, row, &IsResourceOrSubtypeFilter, argument, FLT_MAX, carried);
    // Counting reaches into other entities, so both the entity and the row are checked again
    // before any member is used.
    if (!keep.IsAlive() || !IsInstanceLive(row))
        return 0;
    // Clamps before the cast: a negative amount counts as 0 and one too large for uint32_t as its
    // maximum. Fractions are dropped, so a unit that is not complete does not count towards the
    // limit.
    const uint32_t count = reachable >= 4294967040.0f ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(std::max(reachable, 0.0f));
    if (count >= limit)
    {
        SetTraitValue(this, row, limitTrait, 1.0f, kNoInstanceHandle);
        // Jobs handed out earlier would still run after the limit is reached, so they are cleared
        // along with setting the trait.
        ClearProductionTasks(*this, row, &GetTaskTypes(), target);
        return 0;
    }
    RemoveTrait(this, row, limitTrait, kNoInstanceHandle);
    // Cannot wrap below zero, because count >= limit has already returned above.
    return limit - count;
}

uint8_t COrder::OrderShare(uint16_t row)
{
    // A held order takes no workers, whatever its siblings do.
    if (HasTrait(this, row, ProblemTrait()) || HasTrait(this, row, LimitTrait()))
        return 0;
    const uint32_t owner = GetOwnerOf(row);
    CEntity* ownerEntity = owner != kNoInstanceHandle ? ResolveInstanceEntity(owner) : nullptr;
    const uint16_t ownerRow = HandleInstanceId(owner);
    CComponentTaskSet* set = ownerEntity != nullptr ? FindTaskSet(ownerEntity) : nullptr;
    // Without a live owner that has a task set there are no places to divide.
    if (set == nullptr || !ownerEntity->IsInstanceLive(ownerRow))
        return 0;
    const uint32_t places = set->GetVacancyLimit(ownerRow);
    const uint32_t self = MakeInstanceHandle(GetEntityTypeId(), row);

    // The busy siblings: entries that offer jobs of their own, may take workers and list a job.
    uint32_t busy = 1;
    // Index of this order in the owner's list; it stays 0 if the list does not name the order.
    uint32_t position = 0;
    const uint32_t entries = set->GetJobCount(ownerRow);
    for (uint32_t index = 0; index < entries; ++index)
    {
        const uint32_t entry = set->GetJob(ownerRow, index);
        // The order itself is already in busy, which starts at 1, and so is not tested like the
        // others. It counts even while it lists no job, and busy can never be zero as a divisor.
        if (entry == self)
        {
            position = index;
            continue;
        }
        CEntity* entity = ResolveInstanceEntity(entry);
        const uint16_t id = HandleInstanceId(entry);
        CComponentTaskSet* own = entity != nullptr ? FindTaskSet(entity) : nullptr;
        if (own != nullptr && entity->IsInstanceLive(id) && own->GetVacancyLimit(id) != 0 && own->GetJobCount(id) != 0)
            ++busy;
    }
    // With 7 places and 3 busy orders the quotient is 2 and the remainder 1, so each has 2 places
    // and one is left over.
    const uint32_t quotient = places / busy;
    const uint32_t remainder = places % busy;
    uint32_t share = quotient;
    // A remainder implies at least two busy orders, since dividing by 1 leaves none. That keeps
    // the modulus busy - 1 in the loop from being zero.
    if (remainder != 0)
    {
        // The extra places go round the positions day by day.
        CGameCalendar calendar;
        QueryGameCalendar(calendar);
        const uint64_t start = static_cast<uint64_t>(calendar.day) + remainder - 1;
        for (uint32_t step = 0; step < remainder; ++step)
        {
            if (start < step)
                break;
            if (position == (start - step) % (busy - 1))
            {
                share = quotient + 1;
                break;
            }
        }
    }
    // Shares are stored and saved as bytes, so a larger share stops at 255 instead of wrapping.
    return static_cast<uint8_t>(std::min<uint32_t>(share, 0xFFu));
}

uint32_t COrder::UpdateOrderAndDistribute(uint16_t row)
{
    const CHandle keep(GetHandle());
    // The answer without a limit is nonzero and so passes this test. The entity and row are
    // checked after the call because the update can end either of them.
    if (UpdateOrder(row) == 0 || !keep.IsAlive() || !IsInstanceLive(row))
        return 0;
    // The one-target list is kept, so that the regular visits allocate nothing.
    const uint32_t target = GetTarget(row);
    m_VisitTargets.clear();
    // With no target the list stays empty, but DistributeTasks is still called.
    if (target != kNoInstanceHandle)
        m_VisitTargets.push_back(target);
    DistributeTasks(*this, row, GetTaskTypes(), false, m_VisitTargets);
    return 1;
}

void COrder::VisitInstance(uint16_t id)
{
    // Serves both the sweep and a take-over message. The results are dropped, since the update has
    // already stored the share and set the trait.
    if (DistributesOnVisit())
        UpdateOrderAndDistribute(id);
    else
        UpdateOrder(id);
}

// ---- Events ---------------------------------------------------------------------------------------

void COrder::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    // Runs before the base handles the day. The ids are copied first because clearing tasks can
    // change the set of live instances; each id is then checked again, and the loop ends if the
    // entity itself goes.
    if (code == kGameMessageDay && DistributesOnVisit())
    {
        // A new day starts the jobs afresh: targets that are gone or taken are not kept.
        const std::vector<uint16_t> ids(GetUsedIds().begin(), GetUsedIds().end());
        for (uint16_t id : ids)
        {
            if (IsInstanceLive(id))
                ClearProductionTasks(*this, id, &GetTaskTypes(), GetTarget(id));
            if (!keep.IsAlive())
                return;
        }
    }
    // Asked before the base handles the message, while the record is read after it, because the
    // order's data follows the keyed task's record in the stream.
    const bool readsRecord = code == kGameMessageRead && ReadsOwnRecord();
    CTaskKeyed::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    const uint32_t limit = GetCountLimit();
    switch (code)
    {
    case kGameMessageCreate:
        // The walk is dropped together with the arrays, so no visit goes on from a snapshot of the
        // earlier rows.
        m_Sweep.Clear();
        m_Limit.assign(limit, 0u);
        m_Share.assign(limit, 0u);
        break;
    case kGameMessageClear:
        m_Sweep.Clear();
        m_Limit.clear();
        m_Share.clear();
        break;
    case kGameMessageWrite:
        WriteOrderRecord(payload);
        break;
    case kGameMessageRead:
        if (readsRecord)
            ReadOrderRecord(payload);
        break;
    case kGameMessageStep:
        // Without minutes in the payload the sweep does not advance.
        if (const float* minutes = GameMessageMinutes(code, payload))
            m_Sweep.OnStep(m_Visitor, *minutes);
        break;
    case kGameMessageMinute:
    {
        // Finishes the minute for the running walk before a new period is begun. A visit may end
        // this entity, hence the check before m_Sweep is used again.
        m_Sweep.OnMinute(m_Visitor);
        if (!keep.IsAlive())
            return;
        const float speed = GetTimeSpeed(GetGameStateSlot(kOrderPlaySlot).As<CNode>());
        m_Sweep.BeginPeriod(m_Visitor, kOrderVisitMinutes, kOrderVisitSpeedFactor, speed);
        break;
    }
    default:
        break;
    }
}

// The order sweep, limits, shares is the saved format; ReadOrderRecord has to change together with
// it.
void COrder::WriteOrderRecord(void* payload)
{
    CStreamWriter* writer = GameMessageWriter(kGameMessageWrite, payload);
    if (writer == nullptr)
        return;
    m_Sweep.Write(*writer);
    WriteCompressedVector32(*writer, m_Limit);
    WriteCompressedVector8(*writer, m_Share);
}

bool COrder::ReadOrderRecord(void* payload)
{
    CStreamReader* reader = GameMessageReader(kGameMessageRead, payload);
    if (reader == nullptr)
        return false;
    const uint32_t limit = GetCountLimit();
    const std::u16string path = GetPathText();
    m_Limit.clear();
    m_Share.clear();
    // The reads stop at the first failure, as the stream position means nothing after one. The
    // count limit is handed to each read as its bound.
    if (!m_Sweep.Read(*reader, limit, path.c_str()) || !ReadCompressedVector32(*reader, m_Limit, limit) ||
        !ReadCompressedVector8(*reader, m_Share, limit))
    {
        PrintLog(kLogWarning, u"%ls: the saved orders are damaged", path.c_str());
        // Part of the data may already have been read, so all three go back to the state of a
        // fresh creation and no half-read mix stays in use.
        m_Sweep.Clear();
        m_Limit.assign(limit, 0u);
        m_Share.assign(limit, 0u);
        ReportSavedGameReadFailure();
        return false;
    }
    // Ids that are no longer live leave the loaded snapshot, because the visitor does not look an
    // id up again before visiting it.
    m_Sweep.KeepLive(GetUsedIds());
    // A saved array may be shorter than the present count limit; rows beyond it start at 0, which
    // for a limit means without end.
    m_Limit.resize(limit, 0u);
    m_Share.resize(limit, 0u);
    return true;
}

// ---- Instance messages ----------------------------------------------------------------------------

bool COrder::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const CHandle keep(GetHandle());
    switch (code)
    {
    case kInstanceMessageDestroyed:
    {
        // The row leaves the walk first, so the sweep cannot visit it once it is gone. Owner and
        // target are read here, ahead of the base's handling at the end.
        m_Sweep.OnInstanceDestroyed(id);
        const uint32_t target = GetTarget(id);
        EraseOwnerTarget(id, target);
        RefreshOwnerPanels(id);
        if (!keep.IsAlive())
            return false;
        ClearProductionTasks(*this, id, &GetTaskTypes(), target);
        // False is returned without calling the base, which would run on an entity that no longer
        // exists.
        if (!keep.IsAlive())
            return false;
        break;
    }
    case kInstanceMessageCreated:
        // A row may have served an earlier order, whose limit and share must not pass to the new
        // one.
        SetLimit(id, 0);
        if (id < m_Share.size())
            m_Share[id] = 0;
        break;
    case kInstanceMessageTakeOver:
        // Visits at once, so a taken-over order does not wait for the sweep to reach it.
        VisitInstance(id);
        if (!keep.IsAlive())
            return false;
        break;
    case kInstanceMessageFillUi:
        FillLimitPanel(id, MessageNode(second), true);
        break;
    case kInstanceMessageFillPanel:
        FillLimitPanel(id, MessageNode(second), false);
        break;
    case kInstanceMessageControlChanged:
        OnLimitAction(id, MessageNode(second));
        if (!keep.IsAlive())
            return false;
        break;
    default:
        break;
    }
    return CTaskKeyed::OnInstanceMessage(id, code, argument, second);
}

void COrder::EraseOwnerTarget(uint16_t id, uint32_t target)
{
    const uint32_t owner = GetOwnerOf(id);
    auto* work = owner != kNoInstanceHandle ? dynamic_cast<CWork*>(ResolveInstanceEntity(owner)) : nullptr;
    if (work == nullptr || target == kNoInstanceHandle)
        return;
    // The group kinds keep their selected targets sorted in lists of their own; the shared empty
    // list of a kind without targets never holds one, so it is never written.
    const std::vector<uint32_t>& list = work->GetTargetList(HandleInstanceId(owner));
    // The search gives the first entry not below the target, so a hit must still be compared. In
    // 3, 7, 9 a search for 5 stops at 7 and nothing is erased.
    const auto at = std::lower_bound(list.begin(), list.end(), target);
    if (at == list.end() || *at != target)
        return;
    auto& targets = const_cast<std::vector<uint32_t>&>(list);
    // Erasing keeps the rest in order, which the binary search above relies on.
    targets.erase(targets.begin() + (at - list.begin()));
}

void COrder::RefreshOwnerPanels(uint16_t id)
{
    const uint32_t owner = GetOwnerOf(id);
    CEntity* ownerEntity = owner != kNoInstanceHandle ? ResolveInstanceEntity(owner) : nullptr;
    if (ownerEntity == nullptr || ownerEntity->GetKind() != kEntityKindWork)
        return;
    CEntity::RefreshPanels(*ownerEntity, HandleInstanceId(owner));
}

void COrder::FillLimitPanel(uint16_t id, CNode* panel, bool text)
{
    CNode* limitNode = OrderChild(panel, u"Limit");
    if (limitNode == nullptr || !IsInstanceLive(id))
        return;
    const CHandle keep(limitNode->GetHandle());
    // Filling the interface also wires the two buttons and enables the node; a later panel refresh
    // passes false and renews only the shown state and value.
    if (text)
    {
        for (const char16_t* name : {u"Increase", u"Decrease"})
            if (CNode* control = OrderChild(limitNode, name))
                SetPanelCallback(*this, id, control->GetHandle(), &PanelClickCallback);
        if (!keep.IsAlive())
            return;
        limitNode->SetState(kStateEnabled);
    }
    const uint32_t limit = GetLimit(id);
    if (CNode* infinite = OrderChild(limitNode, u"Infinite"))
    {
        // Showing the state must not come back as the player's change.
        infinite->SetChangeCallback(nullptr, nullptr);
        SetUiBool(*infinite, limit == 0);
        SetPanelCallback(*this, id, infinite->GetHandle(), &PanelClickCallback);
    }
    if (!keep.IsAlive())
        return;
    if (CNode* value = OrderChild(limitNode, u"Value"))
    {
        value->SetChangeCallback(nullptr, nullptr);
        // The field takes a signed number, so larger limits are shown as 2147483647 while the
        // stored limit stays as it is.
        SetPanelNodeInteger(value, static_cast<int32_t>(std::min<uint32_t>(limit, 0x7FFFFFFFu)));
        SetPanelCallback(*this, id, value->GetHandle(), &PanelClickCallback);
    }
}

void COrder::OnLimitAction(uint16_t id, CNode* control)
{
    if (control == nullptr || !IsInstanceLive(id))
        return;
    const std::u16string name = control->GetNameText();
    const uint32_t limit = GetLimit(id);
    bool refresh = true;
    // Increase turns an endless order (0) into a limit of 1. At the maximum it stays put, because
    // wrapping to 0 would make the order endless.
    if (name == u"Increase")
        SetLimit(id, limit == std::numeric_limits<uint32_t>::max() ? limit : limit + 1);
    else if (name == u"Decrease")
    {
        // Stops at 1, since one less would be 0 and mean without end. An endless order is left
        // alone too.
        if (limit >= 2)
            SetLimit(id, limit - 1);
    }
    else if (name == u"Infinite")
        SetLimit(id, GetUiBool(*control) ? 0u : 1u);
    else if (name == u"Value")
    {
        uint32_t typed = 0;
        if (!ReadOrderLimitValue(*control, typed))
        {
            CProperty* shown = GetPanelNodeValue(control);
            const float number = shown != nullptr && shown->GetType() == ValueTypeF32
                                     ? static_cast<CPropertyF32*>(shown)->Get()
                                     : std::numeric_limits<float>::quiet_NaN();
            // A refused entry leaves the stored limit untouched and refreshes nothing. The log
            // shows the number only for a float value; other types print as NaN.
            PrintLog(kLogWarning, u"%ls: the production limit %f is refused: only whole numbers from 0 up are",
                     GetPathText().c_str(), static_cast<double>(number));
            return;
        }
        SetLimit(id, typed);
        // While the player types, the field keeps what it shows; only infinite changes the rest.
        refresh = typed == 0;
    }
    else
        return;
    if (refresh)
        CEntity::RefreshPanels(*this, id);
}

void COrder::GetDebugText(uint16_t id, std::u16string& text)
{
    CTaskKeyed::GetDebugText(id, text);
    std::u16string line;
    // Counts the jobs in the order's own set, not the entries of its owner's.
    FormatString(line, 32, u" Tasks : %u", m_OwnSet.GetJobCount(id));
    text += line;
}
