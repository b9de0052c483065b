/*
 * Runs the pool of instances behind one entity node: it sizes, clears, saves and loads the ids and
 * handles messages to the whole entity or to one instance. Whole-entity messages arrive in
 * OnEvent, which does the pool's part around the components' part. Instance messages go through
 * OnInstanceMessage to the components and then to HandleInstanceMessageDefault. The id lists, live
 * flags, pool size, links and watches describe one state and have to change together. Handlers may
 * destroy the entity in mid-message, so a CEntityLoopGuard is asked before members are used again.
 */
#include "game/entity/Entity.h"

#include "engine/core/Log.h"

#include <algorithm>

// The order matches EEntityCategory: index 4 is Storage, as kEntityCategoryStorage is 4. Nine
// names and the closing null fill the ten slots.
const char16_t* const g_EntityCategoryOptions[10] = {
    u"Default", u"Production", u"Defense",   u"Housing",    u"Storage",
    u"Service", u"Religion",   u"Transport", u"Decoration", nullptr,
};

namespace
{
// The four function pointers start null; until SetPoolRecordForms installs them, ReadPool and
// WritePool only log an error.
CPoolRecordForms g_PoolForms;

/// A pool cleared by message 3 must end even when a handler keeps creating instances of the
/// entity it clears; twice the largest pool is more than any honest clear needs.
constexpr uint32_t kClearRoundLimit = 2 * kMaxCountLimit + 2;

/// Entity:Global's readiness decides whether a disabled entity loses its instances at once.
bool IsWorldReady()
{
    const std::vector<CHandle>& list = GetEntityList();
    for (const CHandle& handle : list)
    {
        CEntityBase* entity = handle.As<CEntityBase>();
        if (entity == nullptr)
            continue;
        // The first handle that still resolves decides. If it is not the global entity, the world
        // counts as not ready and later entries are not looked at.
        if (entity->GetKind() != kEntityKindGlobal)
            return false;
        return entity->GetReady();
    }
    return false;
}

// Equal neighbours fail too, so 3, 5, 5 is refused as ascending. Empty and one-element lists pass.
bool IsStrictlyOrdered(const std::vector<uint16_t>& ids, bool ascending)
{
    for (size_t i = 1; i < ids.size(); ++i)
        if (ascending ? ids[i - 1] >= ids[i] : ids[i - 1] <= ids[i])
            return false;
    return true;
}
}

void SetPoolRecordForms(const CPoolRecordForms& forms)
{
    g_PoolForms = forms;
}

const CPoolRecordForms& GetPoolRecordForms()
{
    return g_PoolForms;
}

// Count has no flags, so it is neither copied nor saved: PullProperty works it out from the used
// ids.
CEntity::CEntity(const char16_t* name, uint32_t defaultCountLimit)
    : CEntityBase(name), m_CountLimit(u"CountLimit", 0, kMaxCountLimit, std::min(defaultCountLimit, kMaxCountLimit),
                                      PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_CountLimitVersion(u"CountLimitVersion", 0, UINT32_MAX, kDefaultRecordVersion,
                          PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_CountLimitPrevious(u"CountLimitPrevious", 0, kMaxCountLimit, 0,
                           PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_Count(u"Count", 0, UINT32_MAX, 0, 0),
      m_OnInstanceDestroy(u"OnInstanceDestroy", u"", u"Entity", PropertyFlagCopied | PropertyFlagSaved, 0),
      m_Category(u"Category", 0, g_EntityCategoryOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddProperties(
        {&m_CountLimit, &m_CountLimitVersion, &m_CountLimitPrevious, &m_Count, &m_OnInstanceDestroy, &m_Category});
    SetInstanceEntity(this);
}

CEntity::~CEntity()
{
    SetInstanceEntity(nullptr);
    // The members are destroyed after this body, so the base has to let go of their addresses
    // first. CountLimit is the first property the constructor adds, which makes it the mark to
    // remove down to.
    RemovePropertiesDownTo(&m_CountLimit);
}

void CEntity::PullProperty(CProperty* property)
{
    if (property == &m_Count)
    {
        m_Count.GetStored() = static_cast<uint32_t>(m_UsedIds.size());
        return;
    }
    CEntityBase::PullProperty(property);
}

void CEntity::OnPropertyChanged(CProperty* property)
{
    if (property == &m_CountLimit && m_CountLimit.GetStored() > kMaxCountLimit)
    {
        // 0xFFFF names the whole entity: no instance may have it.
        PrintLog(kLogWarning, u"%ls: CountLimit %u is above %u; %u is used", GetPathText().c_str(),
                 m_CountLimit.GetStored(), kMaxCountLimit, kMaxCountLimit);
        m_CountLimit.GetStored() = kMaxCountLimit;
    }
    // Empty links mean the pool is not sized yet or was cleared; the create message or a read
    // sizes it later with the limit of that moment.
    if (property == &m_CountLimit && !m_Links.empty())
        SizePool();
    // The instances die before the base hears of the change, and it does not hear of it at all if
    // a handler destroyed this entity on the way.
    if (property == &m_StateGlobalProperty && m_StateGlobalProperty.GetStoredIndex() == kStateDisabled &&
        !m_UsedIds.empty() && IsWorldReady())
    {
        CEntityLoopGuard guard(this);
        DestroyAllInstances();
        if (!guard.alive)
            return;
    }
    CEntityBase::OnPropertyChanged(property);
}

uint32_t CEntity::GetCountLimit()
{
    // Capped here as well, so that array sizes do not depend on OnPropertyChanged having seen the
    // value first.
    return std::min(m_CountLimit.Get(), kMaxCountLimit);
}

void CEntity::SetDefaultCountLimit(uint32_t n)
{
    // Writing the stored value directly bypasses the cap in OnPropertyChanged, hence the min.
    m_CountLimit.GetStored() = std::min(n, kMaxCountLimit);
    m_CountLimit.ResetChangeStamp();
}

CEntity* CEntity::GetSuccessorEntity() const
{
    // An empty target and a target of another class both give null.
    return dynamic_cast<CEntity*>(m_OnInstanceDestroy.GetTargetNode().As<CNode>());
}

void CEntity::MarkCountDirty()
{
    // Count is computed on reading, so a change in the used ids has to be flagged here to be
    // noticed.
    m_Count.SetDirty(true);
}

// ---- Game messages ----------------------------------------------------------------------------

void CEntity::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // Sorts out the six messages the pool has a part in. The others go straight to the components
    // and need no guard, since nothing is touched after the call.
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageClear:
    case kGameMessageRead:
    case kGameMessageLoaded:
    case kGameMessageWrite:
    case kInstanceMessageFillUi:
        break;
    case kGameMessageStep:
        if (m_UsedIds.empty())
            return;
        [[fallthrough]];
    default:
        // The ticks and the rest have no step of the pool's own: the whole cost of a minute
        // over thousands of entities is this call and the components'.
        SendEventToComponents(code, payload);
        return;
    }
    CEntityLoopGuard guard(this);
    if (code == kGameMessageClear)
    {
        // Instances die first, then the components clear, and the pool goes last, so the per-id
        // lists keep their size while the components still work with them.
        DestroyAllInstances();
        if (!guard.alive)
            return;
        SendEventToComponents(code, payload);
        if (!guard.alive)
            return;
        ClearPool();
        return;
    }
    switch (code)
    {
    case kGameMessageCreate:
        SizePool();
        break;
    case kGameMessageRead:
        // With the default of 160, a save of version 159 takes the create path and one of version
        // 160 is read. On the create path the components get the create message from the nested
        // call and then the read message below as well.
        if (GetSavedGameReadVersion() < m_CountLimitVersion.Get())
        {
            // Saved before this entity wrote its record: it starts as in a new game.
            OnEvent(kGameMessageCreate, nullptr, argument);
            if (!guard.alive)
                return;
        }
        else if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            // A damaged record leaves the pool empty but sized, and the components still get the
            // message below.
            if (!ReadPool(*reader))
                ReportSavedGameReadFailure();
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WritePool(*writer);
        break;
    case kInstanceMessageFillUi:
        // The whole entity has no name of its own: its noun and description stand for it.
        if (CNode* ui = GameMessagePanel(code, payload))
        {
            // Filling the noun can run a script, which may remove the UI node or this entity; the
            // handle tells whether the node survived.
            const CHandle keep(ui->GetHandle());
            FillNoun(kNoInstanceId, *ui);
            if (!guard.alive)
                return;
            if (keep.IsAlive())
                FillDescription(kNoInstanceId, *ui);
            if (!guard.alive)
                return;
        }
        break;
    default:
        break;
    }
    // Whatever the components write follows the pool's record in the stream, so the pool also has
    // to read before them.
    SendEventToComponents(code, payload);
    if (!guard.alive)
        return;
    // Instances are announced only after the components have handled the load themselves.
    if (code == kGameMessageLoaded)
        SendAfterLoad(GameMessageReader(code, payload));
}

// Reads into local lists and moves them into the members only once all checks pass. Any failure
// returns false with an empty pool whose per-id lists have the right length.
bool CEntity::ReadPool(CStreamReader& stream)
{
    const uint32_t limit = GetCountLimit();
    const std::u16string path = GetPathText();
    std::vector<uint16_t> used;
    std::vector<uint16_t> freeIds;
    std::vector<std::vector<uint32_t>> links;
    ClearPool();
    if (g_PoolForms.readIds == nullptr || g_PoolForms.readLinks == nullptr)
    {
        PrintLog(kLogError, u"Loading saved game : %ls : no reader for instance records", path.c_str());
        SizePool();
        return false;
    }
    // The order has to stay that of WritePool: used, free, links. The first failure stops the
    // chain, so the stream is not read further.
    if (!g_PoolForms.readIds(stream, used, limit, true, path.c_str()) ||
        !g_PoolForms.readIds(stream, freeIds, limit, false, path.c_str()) ||
        !g_PoolForms.readLinks(stream, links, limit, path.c_str()))
    {
        PrintLog(kLogError, u"Loading saved game : %ls : damaged instance record", path.c_str());
        SizePool();
        return false;
    }
    // The forms check what they can; what a reader may have let through is checked again here,
    // since a wrong id would index past every per-instance array.
    const auto aboveLimit = [limit](uint16_t id) { return id >= limit; };
    // With a limit of 4, id 3 passes and id 4 fails. Three used and two free ids fail by their
    // sum, even if each id is in range.
    if (!IsStrictlyOrdered(used, true) || !IsStrictlyOrdered(freeIds, false) ||
        std::any_of(used.begin(), used.end(), aboveLimit) || std::any_of(freeIds.begin(), freeIds.end(), aboveLimit) ||
        used.size() + freeIds.size() > limit || links.size() > limit)
    {
        PrintLog(kLogError, u"Loading saved game : %ls : instance ids out of order or past CountLimit %u", path.c_str(),
                 limit);
        SizePool();
        return false;
    }
    // Ids missing from both lists are freed here: with 0 and 2 used and none free, 1 becomes free.
    // The pool size below is the sum of the two lists, here 2 + 1 = 3, which holds only when they
    // cover each id from 0 up once.
    RepairInstanceIds(used, freeIds);
    m_UsedIds = std::move(used);
    // The flags are derived from m_UsedIds, so this has to follow the move.
    RebuildLiveFlags();
    m_FreeIds = std::move(freeIds);
    m_PoolSize = static_cast<uint32_t>(m_UsedIds.size() + m_FreeIds.size());
    m_Links = std::move(links);
    // The record may hold fewer link lists than the limit; this adds the rest. Destroy watches are
    // not in the record and start empty.
    SizePool();
    MarkCountDirty();
    return true;
}

void CEntity::WritePool(CStreamWriter& stream)
{
    if (g_PoolForms.writeIds == nullptr || g_PoolForms.writeLinks == nullptr)
    {
        PrintLog(kLogError, u"Saving game : %ls : no writer for instance records", GetPathText().c_str());
        return;
    }
    g_PoolForms.writeIds(stream, m_UsedIds);
    g_PoolForms.writeIds(stream, m_FreeIds);
    g_PoolForms.writeLinks(stream, m_Links);
}

void CEntity::SizePool()
{
    const uint32_t limit = GetCountLimit();
    // Reserving the full limit keeps the id lists from reallocating as instances come and go.
    if (m_UsedIds.capacity() < limit)
        m_UsedIds.reserve(limit);
    if (m_FreeIds.capacity() < limit)
        m_FreeIds.reserve(limit);
    // One list per id of the capacity; a smaller capacity drops only lists no live id needs.
    const size_t keep = std::max<size_t>(limit, m_UsedIds.empty() ? 0 : m_UsedIds.back() + 1u);
    if (m_Links.size() != keep)
        m_Links.resize(keep);
    if (m_DestroyWatches.size() != keep)
        m_DestroyWatches.resize(keep);
}

// Sends no messages: live instances have to be destroyed beforehand, or be given up on purpose as
// ReadPool does.
void CEntity::ClearPool()
{
    m_UsedIds.clear();
    m_LiveFlags.clear();
    m_FreeIds.clear();
    m_PoolSize = 0;
    m_Links.clear();
    m_DestroyWatches.clear();
    MarkCountDirty();
}

void CEntity::DestroyAllInstances()
{
    CEntityLoopGuard guard(this);
    // A death may create or destroy others, so the list is asked anew each round instead of being
    // walked.
    for (uint32_t round = 0; !m_UsedIds.empty() && guard.alive; ++round)
    {
        // The limit comes to 2 * 65535 + 2 = 131072 rounds. Ids left then are dropped without a
        // destroy message.
        if (round == kClearRoundLimit)
        {
            PrintLog(kLogError, u"%ls: instances keep being made while it is cleared; %u are dropped",
                     GetPathText().c_str(), static_cast<uint32_t>(m_UsedIds.size()));
            m_UsedIds.clear();
            m_LiveFlags.clear();
            break;
        }
        // Without a cause the death does not wait for an actor, so the id leaves the used list
        // within this call.
        DestroyInstance(m_UsedIds.back(), nullptr, nullptr);
    }
}

// ---- Instance messages ------------------------------------------------------------------------

bool CEntity::Send(CEntity& entity, uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // For the whole entity, second is turned into the payload pointer, so it has to hold what
    // OnEvent expects for this code.
    if (id == kNoInstanceId)
    {
        entity.OnEvent(code, reinterpret_cast<void*>(second), argument);
        return true;
    }
    return entity.OnInstanceMessage(id, code, argument, second);
}

bool CEntity::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntityLoopGuard guard(this);
    const uint32_t own = GetInstanceHandle(id);
    if (code == kInstanceMessageDestroyed)
    {
        // Most deaths have no successor: no table lookup and cast for them.
        if (CEntity* successor = argument != kNoInstanceHandle ? ResolveInstanceEntity(argument) : nullptr)
        {
            // The argument arrives naming the successor's entity and goes on naming the new
            // instance, or nothing if none could be made. Watchers, components and the default
            // handling all see the replaced value.
            const uint16_t made = successor->CreateInstance(own, 0);
            argument = made != kNoInstanceId ? MakeInstanceHandle(HandleTypeId(argument), made) : kNoInstanceHandle;
            if (!guard.alive)
                return true;
        }
        // Most instances die unwatched: the call is made only for those that are not.
        if ((id < m_Links.size() && !m_Links[id].empty()) ||
            (id < m_DestroyWatches.size() && !m_DestroyWatches[id].empty()))
        {
            // Watchers hear of the death while this id's lists are still filled; the default
            // handling empties them at the end.
            NotifyLinksOfDestroy(*this, id, own, argument);
            if (!guard.alive)
                return true;
        }
    }
    else if (code == kInstanceMessageFillPanel && id != kNoInstanceId)
    {
        // Bound panels are filled through the components directly.
        return true;
    }
    const bool reverse = IsReverseInstanceMessage(code);
    // A component answering false also keeps the default handling from running.
    const bool passed = ForEachComponent(
        reverse, [&](CComponent& component) { return component.OnInstanceMessage(id, code, argument, second); });
    // The entity may be gone here; passed is a local and can still be returned.
    if (!guard.alive)
        return passed;
    if (!passed)
        return false;
    return HandleInstanceMessageDefault(id, code, argument, second);
}

bool CEntity::HandleInstanceMessageDefault(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageCreated)
    {
        CEntityLoopGuard guard(this);
        if (IsInstanceHandle(argument))
        {
            // A creator that is no longer live hands nothing over. This covers a successor made
            // during a death: the dying id is in neither pool list, and its take-over message is
            // sent by the destroyed branch below instead.
            CEntity* creator = ResolveInstanceEntity(argument);
            if (creator == nullptr || !creator->IsInstanceLive(HandleInstanceId(argument)))
            {
                MarkCountDirty();
                return true;
            }
        }
        OnInstanceMessage(id, kInstanceMessageTakeOver, argument, second);
        if (guard.alive)
            MarkCountDirty();
        return true;
    }
    if (code == kInstanceMessageFillUi)
    {
        CNode* ui = MessageNode(second);
        if (ui == nullptr)
            return true;
        CEntityLoopGuard guard(this);
        const CHandle keep(ui->GetHandle());
        // The noun is a fallback for when FillName finds no name. Each fill may end the entity or
        // the node, so both are checked before the next.
        if (!FillName(id, *ui) && guard.alive && keep.IsAlive())
            FillNoun(id, *ui);
        if (guard.alive && keep.IsAlive())
            FillDescription(id, *ui);
        return true;
    }
    if (code == kInstanceMessageDestroyed)
    {
        // The id can be handed out again, and its next instance would otherwise inherit the dead
        // one's watchers.
        if (id < m_Links.size())
            m_Links[id].clear();
        if (id < m_DestroyWatches.size())
            m_DestroyWatches[id].clear();
        // The take-over comes after the components have dealt with the death, and carries the
        // dying instance's handle as its argument.
        if (argument != kNoInstanceHandle)
            if (CEntity* successor = ResolveInstanceEntity(argument))
                successor->OnInstanceMessage(HandleInstanceId(argument), kInstanceMessageTakeOver,
                                             GetInstanceHandle(id), second);
        return true;
    }
    return true;
}
