/*
 * Runs the decisions of an entity type's instances: each row holds a stack of behaviours, the goal
 * being pursued, a workplace, a wait and a pending death. Minute and step events spread the rows'
 * thinks over a period, and a think gathers a plan of handles and request keys in a scratch shared
 * by the actors, then commits it so that the stack becomes the plan. Stacked behaviours that the
 * new plan asks for again at the same depth go on running, while the others are cancelled from the
 * top down. Running a behaviour or goal may destroy the row or its entity, so liveness is checked
 * again after such calls. Sharing one scratch means that thinks cannot nest: one asked for during
 * another is queued.
 */
#include "game/sim/behavior/Actor.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
/// The category of the location components, which tell whether a walker moves.
constexpr uint32_t kActorLocationCategory = 20;

/// The key a stack entry gets when its run ended inside the plan: no request can find it again.
constexpr uint64_t kLostRequestKey = ~uint64_t(0);

/// The scratch of the running think, shared by every actor: the plan (handles and keys), its
/// mode and the thinks asked for while it runs.
struct CThinkScratch
{
    // The plan from the bottom up, index for index with pathKeys: position n is meant to become
    // position n of the row's stack.
    std::vector<uint32_t> pathHandles;
    std::vector<uint64_t> pathKeys;
    // True while runs are collected into the plan, false while the commit works on the stack
    // itself. RunBehavior and FindOrCreateBehavior act differently by it.
    bool pathMode = true;
    // Stays set while the queued thinks are run as well, so a think asked for by one of them joins
    // the queue instead of starting inside it.
    bool thinking = false;
    // Entity handle and row, not a pointer to the actor: the actor may be destroyed before its
    // turn comes.
    std::vector<std::pair<CHandle, uint16_t>> queued;
};

CThinkScratch& ThinkScratch()
{
    static CThinkScratch scratch;
    return scratch;
}

CBehavior* ResolveBehavior(uint32_t handle)
{
    return ResolveEntityHandleAs<CBehavior>(handle);
}

CGoal* ResolveGoal(uint32_t handle)
{
    return ResolveEntityHandleAs<CGoal>(handle);
}

/// Destroys a behaviour instance named by a handle, when it still lives.
void DestroyBehaviorHandle(uint32_t handle)
{
    // Resolving the handle gives the behaviour entity, which may outlive the instance, so the
    // instance id is checked separately before it is destroyed.
    CBehavior* behavior = ResolveBehavior(handle);
    const uint16_t id = HandleInstanceId(handle);
    if (behavior != nullptr && behavior->IsInstanceLive(id))
        behavior->DestroyInstance(id, nullptr, nullptr);
}

// Returned by reference for rows out of range, so the getters need no copy and a caller can loop
// over the result without testing the row first.
const std::vector<uint32_t> g_ActorNoHandles;
const std::vector<uint64_t> g_ActorNoKeys;
const std::u16string g_ActorNoCause;
} // namespace

// Scoring.cpp keeps the candidate list; the think empties it through these.
std::vector<uint32_t>& ActorCandidateGoals();
std::vector<float>& ActorCandidateScores();

CComponentActor* FindActor(CEntityBase* entity)
{
    return FindComponentAs<CComponentActor>(entity, kComponentKindActor);
}

bool CComponentActor::IsThinking()
{
    return ThinkScratch().thinking;
}

bool CComponentActor::IsPathMode()
{
    return ThinkScratch().pathMode;
}

CComponentActor::CComponentActor() : CComponent(u"Component:Actor", kComponentKindActor, kComponentKindActor) {}

CComponentActor::~CComponentActor() = default;

// The three link members work for the owning entity and have to follow each change of owner, after
// the base class has taken the new one.
void CComponentActor::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    m_CurrentGoal.SetOwner(GetOwnerEntity());
    m_Workplace.SetOwner(GetOwnerEntity());
    m_WaitTarget.SetOwner(GetOwnerEntity());
}

// ---- Rows -----------------------------------------------------------------------------------------

const std::vector<uint32_t>& CComponentActor::GetStack(uint16_t row) const
{
    return row < m_Stacks.size() ? m_Stacks[row] : g_ActorNoHandles;
}

const std::vector<uint64_t>& CComponentActor::GetKeyStack(uint16_t row) const
{
    return row < m_Keys.size() ? m_Keys[row] : g_ActorNoKeys;
}

const std::u16string& CComponentActor::GetDeathCause(uint16_t row) const
{
    return row < m_DeathCause.size() ? m_DeathCause[row] : g_ActorNoCause;
}

uint32_t CComponentActor::GetDeathSuccessor(uint16_t row) const
{
    return row < m_DeathSuccessor.size() ? m_DeathSuccessor[row] : kNoInstanceHandle;
}

CWaitRecord CComponentActor::GetWaitRecord(uint16_t row) const
{
    return row < m_WaitRecord.size() ? m_WaitRecord[row] : CWaitRecord{};
}

// A row beyond the sized tables is ignored. The record is stored before the link, and the next
// think starts a wait from both, ahead of any goal.
void CComponentActor::SetWaitTarget(uint16_t row, uint32_t target, const CWaitRecord& record)
{
    if (row >= m_WaitRecord.size())
        return;
    m_WaitRecord[row] = record;
    m_WaitTarget.SetLink(row, target);
}

// Only the first cause counts: with a cause stored, later calls change neither it nor the
// successor. An empty cause is refused because an empty text is how the row says that no death is
// pending. The death itself is carried out by the next think, which runs the destroy behaviour.
void CComponentActor::RecordDeath(uint16_t id, uint32_t successor, const char16_t* cause)
{
    if (id >= m_DeathCause.size() || cause == nullptr || cause[0] == u'\0' || !m_DeathCause[id].empty())
        return;
    m_DeathCause[id] = cause;
    m_DeathSuccessor[id] = successor;
}

bool CComponentActor::IsDeathPending(uint16_t id) const
{
    return id < m_DeathCause.size() && !m_DeathCause[id].empty();
}

// The tables run in parallel and are indexed by instance id, so they are sized to the owner's
// count limit rather than to the number of living instances.
void CComponentActor::SizeRows(uint32_t limit)
{
    m_Stacks.assign(limit, {});
    m_Keys.assign(limit, {});
    m_DeathCause.assign(limit, std::u16string());
    m_DeathSuccessor.assign(limit, kNoInstanceHandle);
    m_WaitRecord.assign(limit, CWaitRecord{});
}

// The pacing is reset along with the rows. A period of 0 makes the next minute start a fresh
// period without visiting anything first.
void CComponentActor::ClearRows()
{
    m_Stacks.clear();
    m_Keys.clear();
    m_DeathCause.clear();
    m_DeathSuccessor.clear();
    m_WaitRecord.clear();
    m_Period = m_Inverse = m_Elapsed = m_Carry = 0.0f;
    m_Visited = m_Total = 0;
    m_VisitList.clear();
}

// ---- Pacing ---------------------------------------------------------------------------------------

void CComponentActor::VisitUpTo(uint32_t target)
{
    CEntity* owner = Owner();
    if (owner == nullptr)
        return;
    const CHandle keep(owner->GetHandle());
    // A think may take rows still to come out of the list (they died): the total is read again.
    while (m_Visited < std::min(m_Total, target) && m_Visited < m_VisitList.size())
    {
        // The position is counted as visited before the think. A row that dies in its own think is
        // then outside the range searched for removal, and the rows after it keep their places.
        const uint32_t position = m_Visited++;
        Think(m_VisitList[position]);
        // The think may have destroyed the owner, and this component with it, so the handle is
        // tested before any member is read.
        if (!keep.IsAlive() || GetOwnerEntity() != owner)
            return;
    }
}

// Finishes the running period and opens the next one, which takes a snapshot of the ids in use.
// With a period of 1, rows that the steps did not reach are visited here, so a living row on the
// list thinks once per minute however few steps came. Instances created after the snapshot wait
// for the next one.
void CComponentActor::OnMinute()
{
    m_Carry = 0.0f;
    // The target is the elapsed share of the rows, rounded to the nearest: half a period over 9
    // rows gives 4.5 + 0.5, so 5 rows. Just after a period starts nothing has elapsed and this is
    // skipped.
    if (m_Elapsed > 0.0f)
        VisitUpTo(std::min(m_Total, static_cast<uint32_t>(m_Elapsed * m_Inverse * float(m_Total) + 0.5f)));
    m_Elapsed += 1.0f;
    if (m_Period <= m_Elapsed)
    {
        // A period of 0 means that none has run yet, so there is no list to finish.
        if (m_Period != 0.0f)
        {
            VisitUpTo(m_Total);
            m_VisitList.clear();
        }
        m_Period = 1.0f;
        m_Inverse = 1.0f;
        m_Elapsed = 0.0f;
        m_Carry = 0.0f;
        m_Visited = 0;
        CEntity* owner = Owner();
        m_Total = owner != nullptr ? owner->GetInstanceCount() : 0;
        if (m_Total != 0)
            m_VisitList.assign(owner->GetUsedIds().begin(), owner->GetUsedIds().end());
    }
}

// Spreads the thinks over the minute in proportion to the time passed. With 10 rows, a period of 1
// and a carry of 0.25 the target is 0.25 * 10 + 0.5 = 3, so three rows have thought by then. Once
// the carry reaches 1 the steps do nothing until the next minute resets it.
void CComponentActor::OnStep(float minutes)
{
    if (m_Visited >= m_Total || !(m_Carry < 1.0f))
        return;
    // A negative, zero or non-finite step adds no time. The cap at 1 keeps the steps from running
    // past the current minute.
    if (std::isfinite(minutes) && minutes > 0.0f)
        m_Carry = std::min(m_Carry + minutes, 1.0f);
    const float target = (m_Carry + m_Elapsed) * m_Inverse * float(m_Total) + 0.5f;
    VisitUpTo(std::min(m_Total, static_cast<uint32_t>(target)));
}

// ---- Events and messages ----------------------------------------------------------------------------

void CComponentActor::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = Owner();
    switch (code)
    {
    // The links handle the event first, then the rows are emptied and sized anew. ReadRecord and
    // the failed read below use this case too, to start from blank rows of the right size.
    case kGameMessageCreate:
        m_CurrentGoal.OnEvent(code, payload);
        m_Workplace.OnEvent(code, payload);
        m_WaitTarget.OnEvent(code, payload);
        ClearRows();
        SizeRows(owner != nullptr ? owner->GetCountLimit() : 0);
        break;
    // The tables are left with no rows, so the getters answer with their defaults and the setters
    // ignore ids until the next creation sizes them.
    case kGameMessageClear:
        m_CurrentGoal.OnEvent(code, payload);
        m_Workplace.OnEvent(code, payload);
        m_WaitTarget.OnEvent(code, payload);
        ClearRows();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteRecord(*writer);
        break;
    case kGameMessageRead:
        // ReadRecord stops at the first bad field and may leave the rows half filled. Going
        // through the creation case afterwards gives an actor with empty rows instead of a
        // mixture.
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (!ReadRecord(*reader))
            {
                PrintLog(kLogWarning, u"%ls: the saved actor record is damaged",
                         owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
                ReportSavedGameReadFailure();
                OnEvent(kGameMessageCreate, nullptr);
            }
        break;
    // Stacks name instances of other entities, so they can be checked only now and not while this
    // record is being read.
    case kGameMessageLoaded:
        DropDeadStackEntries();
        break;
    case kGameMessageMinute:
        OnMinute();
        break;
    case kGameMessageStep:
        if (const float* minutes = GameMessageMinutes(code, payload))
            OnStep(*minutes);
        break;
    default:
        break;
    }
}

// Keeps the rows in step with the lives of their instances, fills the behaviour part of panels and
// forgets candidate goals that die. The message is passed on to the link members too, and the
// answer is true in each case.
bool CComponentActor::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    m_WaitTarget.OnInstanceMessage(id, code, argument);
    CEntity* owner = Owner();
    switch (code)
    {
    case kInstanceMessageCreated:
        // Ids are used again, so whatever a former instance left in the row is wiped before the
        // new one can think.
        if (id < m_DeathCause.size())
        {
            m_DeathCause[id].clear();
            m_DeathSuccessor[id] = kNoInstanceHandle;
            m_Stacks[id].clear();
            m_Keys[id].clear();
        }
        break;
    case kInstanceMessageDestroyed:
        if (id < m_Stacks.size())
        {
            // The stack is moved out and the row emptied before the behaviours are destroyed, so
            // that code they trigger finds no half-destroyed stack. The death cause is cleared
            // after that, so IsDeathPending still answers true while they go.
            const std::vector<uint32_t> stack = std::move(m_Stacks[id]);
            m_Stacks[id].clear();
            m_Keys[id].clear();
            for (uint32_t handle : stack)
                DestroyBehaviorHandle(handle);
            m_DeathCause[id].clear();
            m_DeathSuccessor[id] = kNoInstanceHandle;
        }
        m_CurrentGoal.SetLink(id, kNoInstanceHandle);
        ClearWorkplace(id);
        // Only rows still to be visited are searched. Taking the dead one out and lowering the
        // total together keeps the remaining positions valid for a VisitUpTo loop that may be
        // running right now.
        for (uint32_t at = m_Visited; at < m_Total && at < m_VisitList.size(); ++at)
            if (m_VisitList[at] == id)
            {
                m_VisitList.erase(m_VisitList.begin() + at);
                --m_Total;
                break;
            }
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second); panel != nullptr && owner != nullptr)
        {
            const CHandle& child = panel->FindChild(u"Behavior");
            if (child.IsAlive())
            {
                CEntity* shown = nullptr;
                uint16_t shownId = kNoInstanceId;
                auto* location = dynamic_cast<CComponentLocation*>(owner->GetComponent(kActorLocationCategory));
                // The stack is walked from the bottom, so the panel shows the outermost behaviour
                // that may be shown and not the detailed step on top.
                for (uint32_t handle : GetStack(id))
                {
                    CBehavior* behavior = ResolveBehavior(handle);
                    const uint16_t at = HandleInstanceId(handle);
                    if (behavior == nullptr || !behavior->IsInstanceLive(at))
                        continue;
                    const uint8_t state = behavior->GetStepState(at);
                    // Carrying is shown by the carried thing; a walk only while the actor walks.
                    if (state >= kBehaviorStepDropLoad && state <= kBehaviorStepDropTool)
                        continue;
                    if (state == kBehaviorStepMove && (location == nullptr || !location->IsMoving(id)))
                        continue;
                    shown = behavior;
                    shownId = at;
                    break;
                }
                // With nothing to show the child is unbound, so that it does not keep displaying
                // an earlier behaviour.
                if (shown != nullptr)
                    CEntity::ShowInPanel(shown, shownId, child, CHandle());
                else
                    UnbindPanelNode(child);
            }
        }
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            if (const CHandle& child = panel->FindChild(u"Behavior"); child.IsAlive())
                UnbindPanelNode(child);
        break;
    case kInstanceMessageWatchedDestroyed:
    {
        std::vector<uint32_t>& goals = ActorCandidateGoals();
        for (size_t at = goals.size(); at-- > 0;)
            if (goals[at] == argument)
            {
                // The slot is blanked and not erased: the goal list and the score list are matched
                // by position, and a think may be in the middle of them. RunThink pops blank slots
                // from both lists together.
                goals[at] = kNoInstanceHandle;
                break;
            }
        break;
    }
    default:
        break;
    }
    m_CurrentGoal.OnInstanceMessage(id, code, argument);
    m_Workplace.OnInstanceMessage(id, code, argument);
    return true;
}

// Writes the goal and then one line per stacked behaviour, bottom first. A handle that no longer
// resolves leaves a bare dash, which still shows the depth of the stack.
void CComponentActor::AppendDebugText(uint16_t id, std::u16string& text)
{
    const uint32_t goal = m_CurrentGoal.Get(id);
    if (goal != kNoInstanceHandle)
    {
        text += u"Current Goal: ";
        if (CEntity* entity = ResolveInstanceEntity(goal))
            entity->GetDebugText(HandleInstanceId(goal), text);
        text += u"\n";
    }
    if (GetStack(id).empty())
        return;
    text += u"Behaviors\n";
    for (uint32_t handle : GetStack(id))
    {
        text += u"-";
        if (CBehavior* behavior = ResolveBehavior(handle))
            behavior->GetDebugText(HandleInstanceId(handle), text);
        text += u"\n";
    }
}

// ---- Saved record -----------------------------------------------------------------------------------

bool CComponentActor::WriteRecord(CStreamWriter& writer)
{
    const uint16_t visited = static_cast<uint16_t>(m_Visited);
    const uint16_t total = static_cast<uint16_t>(m_Total);
    bool written = WriteStreamBytes(writer, &m_Period, 4) && WriteStreamBytes(writer, &m_Elapsed, 4) &&
                   WriteStreamBytes(writer, &m_Carry, 4) && WriteStreamBytes(writer, &visited, 2) &&
                   WriteStreamBytes(writer, &total, 2) && WriteVector16(writer, m_VisitList);
    m_CurrentGoal.OnEvent(kGameMessageWrite, &writer);
    written = written && WriteStringVector(writer, m_DeathCause) && WriteCompressedVector32(writer, m_DeathSuccessor);
    m_WaitTarget.OnEvent(kGameMessageWrite, &writer);
    written = written && WriteCompressedVector128(writer, m_WaitRecord);
    m_Workplace.OnEvent(kGameMessageWrite, &writer);
    written =
        written && WriteVectorList32(writer, m_Stacks) && WriteStreamU32(writer, static_cast<uint32_t>(m_Keys.size()));
    // Each row's keys follow as a count and then 8 bytes per key, so an empty row costs only its
    // count.
    for (const std::vector<uint64_t>& keys : m_Keys)
        written = written && WriteStreamU32(writer, static_cast<uint32_t>(keys.size())) &&
                  (keys.empty() || WriteStreamBytes(writer, keys.data(), keys.size() * sizeof(uint64_t)));
    return written;
}

// Fills blank rows from the stream. A false return means that the stream cannot be followed any
// further and the caller has to reset the actor; pacing values or stack depths that make no sense
// are repaired here instead and reading goes on.
bool CComponentActor::ReadRecord(CStreamReader& reader)
{
    CEntity* owner = Owner();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    OnEvent(kGameMessageCreate, nullptr);
    uint16_t visited = 0;
    uint16_t total = 0;
    if (!ReadStreamBytes(reader, &m_Period, 4) || !ReadStreamBytes(reader, &m_Elapsed, 4) ||
        !ReadStreamBytes(reader, &m_Carry, 4) || !ReadStreamBytes(reader, &visited, 2) ||
        !ReadStreamBytes(reader, &total, 2) || !ReadVector16(reader, m_VisitList, limit))
        return false;
    // These ids later index the row tables, so one at or above the count limit makes the whole
    // record unusable.
    for (uint16_t id : m_VisitList)
        if (id >= limit)
            return false;
    // A pacing record that does not hold together starts a fresh period at the next minute.
    if (!std::isfinite(m_Period) || !std::isfinite(m_Elapsed) || !std::isfinite(m_Carry) || m_Period < 0.0f ||
        m_Elapsed < 0.0f || m_Carry < 0.0f || m_Carry > 1.0f || total > m_VisitList.size() || visited > total)
    {
        PrintLog(kLogWarning, u"%ls: the saved think pacing does not hold together : restarted",
                 owner != nullptr ? owner->GetPathText().c_str() : GetTypeName());
        m_Period = m_Elapsed = m_Carry = 0.0f;
        visited = total = 0;
        m_VisitList.clear();
    }
    m_Visited = visited;
    m_Total = total;
    // Derived and not read; 0 stands for no period, which also avoids a division by zero.
    m_Inverse = m_Period > 0.0f ? 1.0f / m_Period : 0.0f;

    m_CurrentGoal.OnEvent(kGameMessageRead, &reader);
    if (!ReadStringVector(reader, m_DeathCause, limit) || !ReadCompressedVector32(reader, m_DeathSuccessor, limit))
        return false;
    m_WaitTarget.OnEvent(kGameMessageRead, &reader);
    if (!ReadCompressedVector128(reader, m_WaitRecord, limit))
        return false;
    m_Workplace.OnEvent(kGameMessageRead, &reader);
    if (!ReadVectorList32(reader, m_Stacks, limit))
        return false;
    uint32_t rows = 0;
    if (!ReadFormCount(reader, rows, limit, 4))
        return false;
    if (m_Keys.size() < rows)
        m_Keys.resize(rows);
    for (uint32_t row = 0; row < rows; ++row)
    {
        uint32_t count = 0;
        if (!ReadFormCount(reader, count, kMaxBehaviorStackDepth, sizeof(uint64_t)))
            return false;
        m_Keys[row].resize(count);
        if (count != 0 && !ReadStreamBytes(reader, m_Keys[row].data(), count * sizeof(uint64_t)))
            return false;
    }
    // Every row keeps a slot; a key stack that does not match its stack is made to match, and a
    // stack deeper than any plan is dropped.
    m_Stacks.resize(std::max<size_t>(m_Stacks.size(), limit));
    m_Keys.resize(m_Stacks.size());
    m_DeathCause.resize(std::max<size_t>(m_DeathCause.size(), limit));
    m_DeathSuccessor.resize(std::max<size_t>(m_DeathSuccessor.size(), limit), kNoInstanceHandle);
    m_WaitRecord.resize(std::max<size_t>(m_WaitRecord.size(), limit));
    for (size_t row = 0; row < m_Stacks.size(); ++row)
    {
        if (m_Stacks[row].size() > kMaxBehaviorStackDepth)
        {
            PrintLog(kLogWarning, u"%ls: the saved behaviour stack of #%u is too deep : dropped",
                     owner != nullptr ? owner->GetPathText().c_str() : GetTypeName(), unsigned(row));
            m_Stacks[row].clear();
        }
        // A stack of three with one saved key ends up with that key and two lost ones, and a
        // dropped stack ends up with no keys. Later code indexes both lists with one position and
        // relies on their equal length.
        m_Keys[row].resize(m_Stacks[row].size(), kLostRequestKey);
    }
    return true;
}

// Runs after loading, when the other entities can be asked. An entry stays only if its row lives,
// its behaviour instance lives and that instance names this very row as its actor; the last test
// catches an id that now belongs to someone else's behaviour.
void CComponentActor::DropDeadStackEntries()
{
    CEntity* owner = Owner();
    if (owner == nullptr)
        return;
    for (size_t row = 0; row < m_Stacks.size(); ++row)
    {
        std::vector<uint32_t>& stack = m_Stacks[row];
        // Going backwards lets an entry and its key be erased without shifting the positions still
        // to be checked.
        for (size_t at = stack.size(); at-- > 0;)
        {
            CBehavior* behavior = ResolveBehavior(stack[at]);
            const uint16_t id = HandleInstanceId(stack[at]);
            const bool live = owner->IsInstanceLive(static_cast<uint16_t>(row)) && behavior != nullptr &&
                              behavior->IsInstanceLive(id) &&
                              behavior->GetActor(id) == owner->GetInstanceHandle(static_cast<uint16_t>(row));
            if (live)
                continue;
            PrintLog(kLogWarning, u"%ls: behaviour %08x on the stack of #%u is gone : dropped",
                     owner->GetPathText().c_str(), unsigned(stack[at]), unsigned(row));
            stack.erase(stack.begin() + at);
            m_Keys[row].erase(m_Keys[row].begin() + at);
        }
    }
    // Rows still to think this minute must be alive.
    for (uint32_t at = m_Visited; at < m_Total && at < m_VisitList.size();)
    {
        if (owner->IsInstanceLive(m_VisitList[at]))
        {
            ++at;
            continue;
        }
        m_VisitList.erase(m_VisitList.begin() + at);
        --m_Total;
    }
}

// ---- The think step ---------------------------------------------------------------------------------

uint32_t CComponentActor::GetCurrentGoal(uint16_t row) const
{
    const std::vector<uint32_t>& goals = ActorCandidateGoals();
    if (!goals.empty())
        return goals.back();
    return m_CurrentGoal.Get(row);
}

// Entry point of a think. The first caller owns the shared scratch, runs its row and then works
// through the thinks that were asked for meanwhile; nested callers return at once with their row
// queued.
void CComponentActor::Think(uint16_t row)
{
    CThinkScratch& scratch = ThinkScratch();
    CEntity* owner = Owner();
    if (owner == nullptr)
        return;
    if (scratch.thinking)
    {
        // The scratch belongs to the running think: this one waits for it.
        const std::pair<CHandle, uint16_t> entry(owner->GetHandle(), row);
        // Entries stay in the list after they have run, until the whole queue is done. A row that
        // is asked for again meanwhile is therefore not added twice, which keeps thinks that
        // request each other from going round forever.
        if (std::find(scratch.queued.begin(), scratch.queued.end(), entry) == scratch.queued.end())
            scratch.queued.push_back(entry);
        return;
    }
    scratch.thinking = true;
    RunThink(row);
    // `this` may be gone: queued thinks find their actor again.
    for (size_t next = 0; next < scratch.queued.size(); ++next)
    {
        const std::pair<CHandle, uint16_t> entry = scratch.queued[next];
        CComponentActor* actor =
            entry.first.IsAlive() ? FindActor(dynamic_cast<CEntityBase*>(entry.first.Get())) : nullptr;
        if (actor != nullptr)
            actor->RunThink(entry.second);
    }
    scratch.queued.clear();
    scratch.thinking = false;
}

namespace
{
/// Ends a think whose row died: what the plan made is destroyed, the candidates let go.
void AbandonThink(CEntity* owner, uint32_t rowHandle, bool ownerAlive)
{
    CThinkScratch& scratch = ThinkScratch();
    for (uint32_t handle : scratch.pathHandles)
    {
        // Plan entries that never reached the stack are not destroyed with the row, so they are
        // destroyed here. The actor is compared because an id may already have been given to
        // another row's behaviour.
        CBehavior* behavior = ResolveBehavior(handle);
        const uint16_t id = HandleInstanceId(handle);
        if (behavior != nullptr && behavior->IsInstanceLive(id) && behavior->GetActor(id) == rowHandle)
            behavior->DestroyInstance(id, nullptr, nullptr);
    }
    scratch.pathHandles.clear();
    scratch.pathKeys.clear();
    scratch.pathMode = true;
    std::vector<uint32_t>& goals = ActorCandidateGoals();
    // The candidates were linked to the row when they were collected. The links are removed only
    // while the owner exists, since the call needs its pointer.
    for (uint32_t goal : goals)
        if (goal != kNoInstanceHandle && ownerAlive)
            if (CEntity* entity = ResolveInstanceEntity(goal))
                CEntity::RemoveLink(entity, HandleInstanceId(goal), owner, HandleInstanceId(rowHandle));
    goals.clear();
    ActorCandidateScores().clear();
}
} // namespace

void CComponentActor::ClearBehaviorStack(uint16_t row)
{
    if (row >= m_Stacks.size())
        return;
    // Taken out first: a dying behaviour's handlers may look at the stack.
    const std::vector<uint32_t> stack = std::move(m_Stacks[row]);
    m_Stacks[row].clear();
    m_Keys[row].clear();
    // From the top down, so a behaviour goes before the one that started it.
    for (size_t at = stack.size(); at-- > 0;)
        DestroyBehaviorHandle(stack[at]);
}

// One full decision for a row: drop what is stale, let cancellations finish, build a plan from a
// death, a wait or the goals, commit it and store the goal that won. The guard and the two lambdas
// cover the case that a called behaviour or goal ends the row; then the plan is thrown away and no
// member is touched again.
void CComponentActor::RunThink(uint16_t row)
{
    CThinkScratch& scratch = ThinkScratch();
    CEntity* owner = Owner();
    if (owner == nullptr || !owner->IsInstanceLive(row) || row >= m_Stacks.size())
        return;
    CEntityLoopGuard keep(owner);
    const uint32_t rowHandle = owner->GetInstanceHandle(row);
    const auto alive = [&]() { return keep.alive && GetOwnerEntity() == owner && owner->IsInstanceLive(row); };
    const auto abandon = [&]() { AbandonThink(owner, rowHandle, keep.alive); };
    std::vector<uint32_t>& goals = ActorCandidateGoals();
    std::vector<float>& scores = ActorCandidateScores();
    goals.clear();
    scores.clear();

    // 1. A current goal that is no longer valid is dropped with its workplace.
    if (m_CurrentGoal.Get(row) != kNoInstanceHandle && !IsGoalValid(row))
    {
        m_CurrentGoal.SetLink(row, kNoInstanceHandle);
        ClearWorkplace(row);
    }

    // An entry whose instance died without the actor (its entity was cleared) cannot run again:
    // it would only block the plan at its depth.
    for (size_t at = m_Stacks[row].size(); at-- > 0;)
    {
        CBehavior* behavior = ResolveBehavior(m_Stacks[row][at]);
        if (behavior == nullptr || !behavior->IsInstanceLive(HandleInstanceId(m_Stacks[row][at])))
        {
            m_Stacks[row].erase(m_Stacks[row].begin() + at);
            m_Keys[row].erase(m_Keys[row].begin() + at);
        }
    }

    // 2. Cancellations still under way keep the plan from changing above them.
    scratch.pathMode = true;
    scratch.pathHandles.clear();
    scratch.pathKeys.clear();
    bool cancelling = false;
    // Copies the stack into the plan from the bottom up to the first entry being cancelled. For a
    // stack A, B, C with B cancelling the plan becomes A, B if B needs more time, so the commit
    // removes only C. If B has stopped the plan is A, and both C and B go. Either way the think
    // ends there, except when the bottom entry itself has stopped: then the plan is empty and a
    // new choice is made at once.
    for (size_t at = 0; at < m_Stacks[row].size(); ++at)
    {
        const uint32_t handle = m_Stacks[row][at];
        scratch.pathHandles.push_back(handle);
        scratch.pathKeys.push_back(m_Keys[row][at]);
        CBehavior* behavior = ResolveBehavior(handle);
        const uint16_t id = HandleInstanceId(handle);
        if (behavior == nullptr || behavior->GetStepState(id) != kBehaviorStepCancel)
            continue;
        cancelling = true;
        const bool stopped = behavior->Cancel(id, owner, row);
        if (!alive())
        {
            abandon();
            return;
        }
        if (stopped)
        {
            scratch.pathHandles.pop_back();
            scratch.pathKeys.pop_back();
            if (scratch.pathHandles.empty())
                break;
        }
        CommitBehaviorPath(row);
        return;
    }
    // Without a cancellation the copy is of no use: planning starts from an empty plan, and
    // FindOrCreateBehavior picks up the stacked entries again one depth at a time.
    if (!cancelling)
    {
        scratch.pathHandles.clear();
        scratch.pathKeys.clear();
    }

    // 3. to 6. A pending death, then a wait, then the goals best first.
    bool chosen = false;
    if (!m_DeathCause[row].empty())
        if (auto* destroy = FindBasicBehavior<CEntityBehaviorDestroy>())
        {
            const uint16_t id = FindOrCreateBehavior(row, *destroy, kStandRequestKey);
            // Only a destroy behaviour that goes on running settles the think. With any other
            // result, and the row still alive, the wait and the goals get their turn.
            if (id != kNoInstanceId && RunBehavior(row, *destroy, id, kStandRequestKey) == kBehaviorStatusRunning)
                chosen = true;
            if (!alive())
            {
                abandon();
                return;
            }
        }
    if (!chosen && m_WaitTarget.Get(row) != kNoInstanceHandle)
    {
        if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
            StartWaitBehavior(*wait, *owner, row, m_WaitRecord[row]);
        // A row with a wait target counts as settled whatever the wait behaviour returned, so it
        // does not pursue goals while it waits.
        chosen = true;
    }
    if (!chosen && MayPursueGoals(row))
    {
        CollectGoals(*owner, row, *owner, row, m_CurrentGoal.Get(row));
        CheckLabor(row);
        // The list is worked from its end, where the best goal stands. A goal that does not run
        // has its slot blanked, and the next pass pops goal and score together; the loop ends with
        // the running goal last or with an empty list.
        while (!goals.empty())
        {
            const size_t last = goals.size() - 1;
            const uint32_t goal = goals[last];
            if (goal == kNoInstanceHandle)
            {
                goals.pop_back();
                scores.pop_back();
                continue;
            }
            CGoal* entity = ResolveGoal(goal);
            const uint16_t goalId = HandleInstanceId(goal);
            if (entity == nullptr || !entity->IsInstanceLive(goalId))
            {
                goals[last] = kNoInstanceHandle;
                continue;
            }
            CEntityLoopGuard keepGoal(entity);
            // A running goal has put its behaviours on the plan by the time this returns. The call
            // may also change the candidate list, which is why the position is compared with its
            // size before each later write.
            const uint8_t status = entity->Step(goalId, *owner, row);
            // The step may have ended the row, or the goal (an expedition's goal destroys itself).
            if (!alive())
            {
                abandon();
                return;
            }
            const bool goalLives = keepGoal.alive && entity->IsInstanceLive(goalId);
            if (status == kBehaviorStatusRunning)
            {
                // The goal started something that runs but is gone itself. Its blank slot stays in
                // the list, so the list is not empty, no idle behaviour is added, and the row ends
                // up without a current goal.
                if (!goalLives && last < goals.size())
                    goals[last] = kNoInstanceHandle;
                break;
            }
            // Finished and failed goals are destroyed for good. One that was merely not possible
            // stays for other actors or a later think, and only its link to this row is removed
            // below.
            if (goalLives && (status == kBehaviorStatusDone || status == kBehaviorStatusFailed))
                entity->DestroyInstance(goalId, nullptr, nullptr);
            if (!alive())
            {
                abandon();
                return;
            }
            if (keepGoal.alive && entity->IsInstanceLive(goalId))
                CEntity::RemoveLink(entity, goalId, owner, row);
            if (last < goals.size())
                goals[last] = kNoInstanceHandle;
        }
        // An empty list means that no goal runs, either because there were none or because all
        // were turned down.
        if (goals.empty() && ChooseIdle(row))
            if (auto* stand = FindBasicBehavior<CEntityBehaviorStand>())
                StartStandBehavior(*stand, *owner, row, kIdleStandDistance, 0);
        if (!alive())
        {
            abandon();
            return;
        }
    }

    // 7. The plan becomes the stack.
    CommitBehaviorPath(row);
    if (!alive())
    {
        abandon();
        return;
    }
    AfterCommit(row);
    if (!alive())
    {
        abandon();
        return;
    }

    // 8. The goal that runs is the row's current goal.
    const uint32_t chosenGoal = goals.empty() ? kNoInstanceHandle : goals.back();
    const uint32_t stored = m_CurrentGoal.Get(row);
    if (chosenGoal != stored)
    {
        if (CGoal* old = ResolveGoal(stored); old != nullptr && old->IsInstanceLive(HandleInstanceId(stored)))
            old->ResetGoalState(HandleInstanceId(stored));
        m_CurrentGoal.SetLink(row, chosenGoal);
    }

    // 9. and 10.
    UpdateWorkplace(row);
    // Done last, because the steps above still read the chosen goal from the candidate list.
    ReleaseCandidates(*owner, row);
}

// Gives the instance for a request at the current depth of the plan. A stacked one is reused only
// if type and key agree and everything below it on the plan equals the stack. With the stack A, B
// and the plan holding A, a request matching B gets B back and its progress is kept; had the plan
// begun with another entry, a new instance would be made. While a commit runs a new one is made in
// each case.
uint16_t CComponentActor::FindOrCreateBehavior(uint16_t row, CBehavior& behavior, uint64_t key)
{
    CThinkScratch& scratch = ThinkScratch();
    CEntity* owner = Owner();
    if (owner == nullptr || row >= m_Stacks.size())
        return kNoInstanceId;
    if (scratch.pathMode)
    {
        const size_t depth = scratch.pathHandles.size();
        const std::vector<uint32_t>& stack = m_Stacks[row];
        const std::vector<uint64_t>& keys = m_Keys[row];
        if (depth < stack.size() && HandleTypeId(stack[depth]) == behavior.GetEntityTypeId() && keys[depth] == key &&
            std::equal(stack.begin(), stack.begin() + depth, scratch.pathHandles.begin()) &&
            std::equal(keys.begin(), keys.begin() + depth, scratch.pathKeys.begin()))
            return HandleInstanceId(stack[depth]);
    }
    return behavior.CreateInstance(owner->GetInstanceHandle(row), 0);
}

BehaviorStatus CComponentActor::FindAndRunBehavior(uint16_t row, CBehavior* behavior, uint64_t key)
{
    if (behavior == nullptr || behavior->CanNeverRun())
        return kBehaviorStatusNotPossible;
    // Creating an instance runs code that may destroy the behaviour entity, so the reference is
    // used again only if the handle still lives.
    const CHandle keep(behavior->GetHandle());
    const uint16_t id = FindOrCreateBehavior(row, *behavior, key);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return RunBehavior(row, *behavior, id, key);
}

// Updates the instance one level above whatever is running now. Because the entry is added before
// the update, behaviours started from inside it land above it. A running entry stays in place;
// with any other result it is removed together with what it started.
BehaviorStatus CComponentActor::RunBehavior(uint16_t row, CBehavior& behavior, uint16_t instance, uint64_t key)
{
    CThinkScratch& scratch = ThinkScratch();
    CEntity* owner = Owner();
    if (owner == nullptr || row >= m_Stacks.size() || !behavior.IsInstanceLive(instance))
        return kBehaviorStatusNotPossible;
    const uint32_t handle = behavior.GetInstanceHandle(instance);
    CEntityLoopGuard keepBehavior(&behavior);
    CEntityLoopGuard keepOwner(owner);
    if (!scratch.pathMode)
    {
        // During a commit, code called from a cancellation works on the real stack, since the plan
        // is already fixed.
        m_Stacks[row].push_back(handle);
        m_Keys[row].push_back(key);
        const BehaviorStatus status = behavior.Update(instance, owner, row);
        if (status == kBehaviorStatusRunning || !keepOwner.alive || row >= m_Stacks.size())
            return status;
        // What the run put above it cannot outlive it.
        std::vector<uint32_t>& stack = m_Stacks[row];
        // Searched anew because the update may have changed the stack. The reverse iterator
        // converts to an index: for a handle at index 2 of 4 entries, rend - at is 3, less 1 is 2.
        const auto at = std::find(stack.rbegin(), stack.rend(), handle);
        if (at != stack.rend())
        {
            const size_t position = static_cast<size_t>(stack.rend() - at) - 1;
            const std::vector<uint32_t> above(stack.begin() + position, stack.end());
            // The stack is cut before the instances are destroyed, so their handlers do not find
            // them on it.
            stack.resize(position);
            m_Keys[row].resize(position);
            for (size_t i = above.size(); i-- > 0;)
                DestroyBehaviorHandle(above[i]);
        }
        else if (keepBehavior.alive)
            DestroyBehaviorHandle(handle);
        return status;
    }
    const size_t depth = scratch.pathHandles.size();
    scratch.pathHandles.push_back(handle);
    scratch.pathKeys.push_back(key);
    const BehaviorStatus status = behavior.Update(instance, owner, row);
    if (status == kBehaviorStatusRunning || !keepOwner.alive || row >= m_Stacks.size())
        return status;
    std::vector<uint32_t>& stack = m_Stacks[row];
    // Entries its run left above it on the plan go with it: new ones die now, stacked ones are
    // cancelled by the commit.
    for (size_t i = scratch.pathHandles.size(); i-- > depth + 1;)
        if (i >= stack.size() || stack[i] != scratch.pathHandles[i])
            DestroyBehaviorHandle(scratch.pathHandles[i]);
    // A finished entry with others stacked above it cannot be taken out of the middle. For a stack
    // A, B, C with B done its key is marked lost: a new request for B no longer matches it, and
    // the commit cancels C and then B. As the top entry it is removed at once, and a new instance
    // that was never stacked is simply destroyed.
    const size_t n = stack.size();
    if (depth + 1 < n && stack[depth] == handle)
        m_Keys[row][depth] = kLostRequestKey;
    else if (depth + 1 == n && stack[depth] == handle)
    {
        stack.pop_back();
        m_Keys[row].pop_back();
        DestroyBehaviorHandle(handle);
    }
    else
        DestroyBehaviorHandle(handle);
    // The plan ends below the finished entry again, so the next request is made for this same
    // depth. The minimum covers an update that left the plan shorter than that.
    scratch.pathHandles.resize(std::min(depth, scratch.pathHandles.size()));
    scratch.pathKeys.resize(scratch.pathHandles.size());
    return status;
}

// Makes the row's stack equal to the plan. With the stack A, B and the plan A, C, B is cancelled
// and, once stopped, replaced by C, while A runs on untouched. If B needs time, C is destroyed,
// the stack stays A, B, and a later think resumes the cancellation.
void CComponentActor::CommitBehaviorPath(uint16_t row)
{
    CThinkScratch& scratch = ThinkScratch();
    CEntity* owner = Owner();
    if (owner == nullptr || row >= m_Stacks.size())
        return;
    CEntityLoopGuard keep(owner);
    // Behaviours started by a cancellation now go onto the stack and leave the plan being
    // committed alone.
    scratch.pathMode = false;
    while (!m_Stacks[row].empty())
    {
        std::vector<uint32_t>& stack = m_Stacks[row];
        const size_t i = stack.size();
        // Comparing the top entry is enough, as a stacked entry gets into the plan only when
        // everything below it agrees. The key counts too: a finished entry with a lost key has to
        // go even if its handle matches.
        if (scratch.pathHandles.size() >= i && scratch.pathHandles[i - 1] == stack[i - 1] &&
            scratch.pathKeys[i - 1] == m_Keys[row][i - 1])
            break;
        const uint32_t top = stack.back();
        CBehavior* behavior = ResolveBehavior(top);
        const uint16_t id = HandleInstanceId(top);
        const bool stopped = behavior == nullptr || !behavior->IsInstanceLive(id) || behavior->Cancel(id, owner, row);
        // The cancellation may have destroyed the owner or emptied the tables, so neither is used
        // before this check.
        if (!keep.alive || row >= m_Stacks.size())
            return;
        if (stopped)
        {
            // The cancellation may itself have changed the stack, so the entry is popped only if
            // it is still on top.
            if (!m_Stacks[row].empty() && m_Stacks[row].back() == top)
            {
                m_Stacks[row].pop_back();
                m_Keys[row].pop_back();
            }
            DestroyBehaviorHandle(top);
            continue;
        }
        // The entry takes time to stop: the plan above what stays on the stack is given up.
        for (size_t j = scratch.pathHandles.size(); j-- > 0;)
        {
            const std::vector<uint32_t>& now = m_Stacks[row];
            if (j < now.size() && now[j] == scratch.pathHandles[j] && m_Keys[row][j] == scratch.pathKeys[j])
                break;
            // Instances that are also on the stack belong to it and are spared; those made just
            // for this plan would otherwise be left without an owner.
            if (std::find(now.begin(), now.end(), scratch.pathHandles[j]) == now.end())
                DestroyBehaviorHandle(scratch.pathHandles[j]);
        }
        scratch.pathHandles.clear();
        scratch.pathKeys.clear();
        return;
    }
    scratch.pathMode = true;
    std::vector<uint32_t>& stack = m_Stacks[row];
    // What remains on the stack is the lower part of the plan, so only the entries above it are
    // added. The keys are taken over whole, and handles and keys end up equally long.
    for (size_t at = stack.size(); at < scratch.pathHandles.size(); ++at)
        stack.push_back(scratch.pathHandles[at]);
    m_Keys[row].assign(scratch.pathKeys.begin(), scratch.pathKeys.end());
    m_Keys[row].resize(stack.size(), kLostRequestKey);
    scratch.pathHandles.clear();
    scratch.pathKeys.clear();
    RefreshPanels(row);
}
