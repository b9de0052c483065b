/*
 * Keeps, for each instance row of the owning entity, the list of instance handles inside it, and
 * carries out what follows from that list. Add and Remove change a row and then message the
 * owner's instance, and OnInstanceMessage answers by refreshing panels and the instance's 3D node.
 * The create event sizes the table to the owner's count limit, so rows exist only after it, and
 * loading then replaces the saved ones. Loading a group, moving contents and deploying them work
 * through each content's location component and walk copies, since the lists may change meanwhile.
 * The storage summary totals what the loadable stocks inside hold.
 */
#include "game/sim/service/Container.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/faction/GroupPanels.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/PoolTotals.h"
#include "game/sim/service/Storage.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Spiral.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace
{
/// The spiral offsets a deployment tries around its anchor (a 10 x 10 square).
constexpr uint32_t kDeploySpiralCount = 100;
/// Random steps a deployment takes to find an anchor its kind may stand on.
constexpr uint32_t kDeployWalkSteps = 64;
/// Fresh starts (a new walk from the anchor) one content gets before it stays inside.
constexpr uint32_t kDeployRetries = 8;

// Goes through unsigned char so that a byte above 127 is not sign-extended where char is signed:
// 0xE9 becomes 0x00E9, not 0xFFE9. The text must end in a zero byte.
void AppendContainerAscii(std::u16string& text, const char* ascii)
{
    for (; *ascii != 0; ++ascii)
        text += char16_t(static_cast<unsigned char>(*ascii));
}
} // namespace

// The list is changed before the message goes out, so whoever handles it already finds the new
// content in the row. Without an owner, or with a row outside the table, nothing is stored and
// nothing is sent.
void CComponentContainer::Add(uint16_t row, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Contents.size())
        return;
    InsertSortedHandle(m_Contents[row], handle);
    CEntity::Send(*owner, row, kInstanceMessagePutInto, handle, MessageWordOf(this));
}

// Mirrors Add: the handle is out of the row by the time the message is handled. The message is
// sent without checking whether the handle was in the list.
void CComponentContainer::Remove(uint16_t row, uint32_t handle)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Contents.size())
        return;
    EraseSortedHandle(m_Contents[row], handle);
    CEntity::Send(*owner, row, kInstanceMessageTakenOut, handle, MessageWordOf(this));
}

// Null means the row is outside the table; an empty row gives a pointer to an empty list. The
// pointer leads into the live table, so a caller that moves contents while walking must copy the
// list first.
const std::vector<uint32_t>* CComponentContainer::GetContents(uint16_t id) const
{
    return id < m_Contents.size() ? &m_Contents[id] : nullptr;
}

void CComponentContainer::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    // Gives each id below the count limit an empty row, so ids index the table directly. Without
    // an owner the limit is 0 and the table stays empty.
    case kGameMessageCreate:
        m_Contents.assign(limit, {});
        break;
    case kGameMessageClear:
        m_Contents.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            // Rows beyond the saved count keep what event 1 gave them; a count above the limit
            // or beyond the bytes left fails the load.
            std::vector<std::vector<uint32_t>> read;
            // Reads into a local list, so a load that breaks off halfway never leaves a mix of old
            // and new rows in the table.
            if (!ReadVectorList32(*reader, read, limit))
            {
                // The reader has logged and failed the load.
                m_Contents.assign(limit, {});
                break;
            }
            // The table only grows here. With 10 rows and 3 saved ones, rows 0 to 2 are replaced
            // below and rows 3 to 9 stay as they are.
            if (m_Contents.size() < read.size())
                m_Contents.resize(read.size());
            for (size_t row = 0; row < read.size(); ++row)
            {
                // Kept ascending and without repeats, whatever the save says.
                std::sort(read[row].begin(), read[row].end());
                // std::unique drops only neighbouring repeats, so the sort has to come first: 7,
                // 3, 7 becomes 3, 7, 7 and then 3, 7.
                read[row].erase(std::unique(read[row].begin(), read[row].end()), read[row].end());
                m_Contents[row] = std::move(read[row]);
            }
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVectorList32(*writer, m_Contents);
        break;
    // With a seed of 7 the summaries are filled on frames 23, 53, 83 and so on, as 23 + 7 is the
    // first multiple of 30.
    case kGameMessageFrame:
        // The storage summaries of the shown instances, every 30 frames; the entity's seed
        // spreads the containers over the frames.
        if (owner != nullptr && (GetFrameCount() + owner->GetInstanceSeed(kNoInstanceId)) % 30u == 0)
            if (const auto* sheets = dynamic_cast<CComponentPropertyGroup*>(owner->GetComponentOfKind(kComponentKindPropertyGroup)))
            {
                // Filling a panel works on interface nodes and may end with the owner gone, so the
                // handle is asked before each further use of it.
                const CHandle keep(owner->GetHandle());
                const std::vector<uint16_t> ids = owner->GetUsedIds();
                for (const uint16_t id : ids)
                {
                    if (!keep.IsAlive())
                        return;
                    // The ids were collected before the first fill, so one of them may have died
                    // since.
                    if (!owner->IsInstanceLive(id))
                        continue;
                    const std::vector<CHandle> bound = sheets->GetSheets(id);
                    for (const CHandle& sheet : bound)
                        if (keep.IsAlive() && sheet.IsAlive())
                            FillStoragePanel(id, sheet.As<CNode>());
                }
            }
        break;
    default:
        break;
    }
}

// Every path answers true, also for an id outside the table, which is otherwise ignored.
bool CComponentContainer::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Contents.size())
        return true;
    switch (code)
    {
    case kInstanceMessagePutInto:
    case kInstanceMessageTakenOut:
    {
        // RefreshPanels may cost the owner its life; the 3D component is looked up only if it is
        // still there.
        const CHandle keep(owner->GetHandle());
        RefreshPanels(id);
        if (keep.IsAlive())
            if (auto* look = dynamic_cast<CComponent3DTx*>(owner->GetComponentOfKind(kComponentKind3DTx)))
                look->UpdateInstanceNode(id);
        break;
    }
    // The three panel messages share one path, and the code is passed on so that ShowStoragePanel
    // can tell them apart.
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            ShowStoragePanel(*this, id, code, *panel);
        break;
    case kInstanceMessageDestroyed:
    {
        // Each content hears that it left; the list is taken first, as the contents may leave
        // through their locations while they hear it.
        const uint32_t self = owner->GetInstanceHandle(id);
        const std::vector<uint32_t> held = std::move(m_Contents[id]);
        m_Contents[id].clear();
        for (const uint32_t content : held)
            if (CEntity* entity = ResolveInstanceEntity(content))
            {
                // A handle without an instance id stands for the entity itself, which hears the
                // message as an event. A handle with one is messaged only while that instance
                // lives, so stale handles are passed over.
                if (HandleInstanceId(content) == kNoInstanceId)
                    entity->OnEvent(kInstanceMessageLeft, nullptr, self);
                else if (entity->IsInstanceLive(HandleInstanceId(content)))
                    CEntity::Send(*entity, HandleInstanceId(content), kInstanceMessageLeft, self, 0);
            }
        break;
    }
    default:
        break;
    }
    return true;
}

// Writes the count on one line and, if there are contents, a second line with names and ids
// separated by commas. A content whose entity or parent is gone still shows its id, as " #3".
void CComponentContainer::AppendDebugText(uint16_t id, std::u16string& text)
{
    const std::vector<uint32_t>* held = GetContents(id);
    const size_t count = held != nullptr ? held->size() : 0;
    // The longest text written here is the count line: 12 characters of label, up to 10 digits, a
    // line feed and the closing zero, 24 in all.
    char line[48];
    std::snprintf(line, sizeof(line), "Container : %u\n", unsigned(count));
    AppendContainerAscii(text, line);
    if (count == 0)
        return;
    bool first = true;
    for (uint32_t content : *held)
    {
        if (!first)
            text += u",";
        first = false;
        CEntity* entity = ResolveInstanceEntity(content);
        if (CNode* parent = entity != nullptr ? entity->GetParent() : nullptr)
            text += parent->GetNameText();
        std::snprintf(line, sizeof(line), " #%u", unsigned(HandleInstanceId(content)));
        AppendContainerAscii(text, line);
    }
    text += u"\n";
}

// Brings the walkers of a group, and of the groups inside it, into this row. False means that the
// row is not live or the group's entity does not resolve; true does not promise that anyone was
// moved.
bool CComponentContainer::LoadGroupMembers(uint16_t row, uint32_t group)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(row) || ResolveInstanceEntity(group) == nullptr)
        return false;
    const uint32_t own = owner->GetInstanceHandle(row);
    CComponentLocation* ownLocation = CComponentLocation::Of(owner);
    // The container this one stands in itself. Members inside that same container can load as well
    // as those on the map; without an outer container only members on the map can.
    const uint32_t outer = ownLocation != nullptr ? ownLocation->GetContainer(row) : kNoInstanceHandle;

    // Groups may hold groups; a damaged save can make them hold each other. Each group is
    // loaded once, and the walk keeps its own stack instead of recursing.
    std::vector<uint32_t> visited{group};
    std::vector<uint32_t> pending{group};
    while (!pending.empty())
    {
        const uint32_t current = pending.back();
        pending.pop_back();
        CEntity* groupEntity = ResolveInstanceEntity(current);
        const auto* members =
            groupEntity != nullptr ? dynamic_cast<const CGroupMembers*>(groupEntity->GetComponentOfKind(kComponentKindGroup))
                                   : nullptr;
        const std::vector<uint32_t>* list = members != nullptr ? members->GetMembers(HandleInstanceId(current)) : nullptr;
        if (list == nullptr)
            continue;
        // Moving members may change the list: walk a copy.
        const std::vector<uint32_t> copy = *list;
        // Collected apart and appended in reverse, because pending is taken from the back: B, C is
        // appended as C, B, so B comes off first.
        std::vector<uint32_t> subGroups;
        for (uint32_t member : copy)
        {
            CEntity* entity = ResolveInstanceEntity(member);
            const uint16_t id = HandleInstanceId(member);
            if (entity == nullptr || !entity->IsInstanceLive(id))
                continue;
            CComponentLocation* location = CComponentLocation::Of(entity);
            // A member that fails one of these tests stays where it is, but if it is a group its
            // own members are still looked at below.
            if (location != nullptr && location->GetKind() == kLocationKindLocal &&
                location->GetOccupancyLayer() == int32_t(kOccupancyWalkers) &&
                (location->IsOnMap(id) || (outer != kNoInstanceHandle && location->GetContainer(id) == outer)) &&
                entity->GetComponentOfKind(kComponentKindDead) == nullptr)
            {
                // Cleared before the move, so no earlier behavior is still stacked when the member
                // arrives inside.
                if (CComponentActor* actor = FindActor(entity))
                    actor->ClearBehaviorStack(id);
                location->SetContainer(id, own);
            }
            if (entity->GetComponentOfKind(kComponentKindGroup) != nullptr &&
                std::find(visited.begin(), visited.end(), member) == visited.end())
            {
                // Marked when queued, not when taken off, so a group held by two others is queued
                // once. If A holds B and B holds A, A is already marked when B's list is walked.
                visited.push_back(member);
                subGroups.push_back(member);
            }
        }
        // Sub-groups load in list order, each before the next one's.
        pending.insert(pending.end(), subGroups.rbegin(), subGroups.rend());
    }
    return true;
}

// Moves each content through its location instead of editing the row. The copy is needed because
// those moves may change the list under the loop. The target is passed on as given.
void CComponentContainer::MoveContentsTo(uint16_t row, uint32_t target)
{
    const std::vector<uint32_t>* held = GetContents(row);
    if (held == nullptr)
        return;
    const std::vector<uint32_t> copy = *held;
    for (uint32_t content : copy)
    {
        CEntity* entity = ResolveInstanceEntity(content);
        if (CComponentLocation* location = CComponentLocation::Of(entity))
            location->SetContainer(HandleInstanceId(content), target);
    }
}

// Places the contents on the map around x, y, which serve as a wandering anchor: wherever a walk
// leaves it, the following contents start from there. Does nothing if the entity is not a
// CEntityMap or the row is outside the table.
void CComponentContainer::DeployContents(uint16_t row, CEntityBase& mapEntity, float x, float y)
{
    const std::vector<uint32_t>* held = GetContents(row);
    auto* map = dynamic_cast<CEntityMap*>(&mapEntity);
    if (held == nullptr || map == nullptr)
        return;
    const std::vector<uint32_t> copy = *held;
    const uint32_t mapKind = map->GetLocationKind();
    const CMapBounds& bounds = map->GetMapBounds();
    // The smaller of the two counts bounds the search, so it never indexes past the offsets that
    // exist nor tries more than 100.
    const uint32_t spiralCount = std::min(EnsureSpiralOffsets(kDeploySpiralCount), kDeploySpiralCount);
    constexpr float kTurn = 2.0f * std::numbers::pi_v<float>;
    // -1 stands for no kind yet and sends the next content through the anchor check; a failed
    // search sets it again.
    int64_t previousKind = -1;
    uint32_t spiral = 0;
    for (uint32_t content : copy)
    {
        CEntity* entity = ResolveInstanceEntity(content);
        CComponentLocation* location = CComponentLocation::Of(entity);
        const uint16_t id = HandleInstanceId(content);
        bool placed = false;
        for (uint32_t attempt = 0; attempt < kDeployRetries && !placed; ++attempt)
        {
            // Drawn before the kind check, so even a content that stays inside uses up one number.
            // Moving this line would shift the later draws of the game's random sequence.
            const float angle = kTurn * DrawGameRandom();
            // A content of the other map kind (a region walker inside a local building) stays.
            if (location == nullptr || location->GetKind() != mapKind)
                break;
            const int64_t kind = entity->GetEntityTypeId();
            if (kind != previousKind)
            {
                previousKind = kind;
                // The anchor wanders until this kind may stand there, a bounded number of steps.
                for (uint32_t step = 0; step < kDeployWalkSteps && !location->CanPlaceAt(0xFFFF, x, y, angle); ++step)
                {
                    // The first step is a fixed 3 long to get clear of the refused spot; later
                    // ones are 1 plus twice a draw, so a draw of 0.25 gives 1.5. If all 64 steps
                    // fail, the spiral is still tried from the last point.
                    const float length = step == 0 ? 3.0f : 1.0f + 2.0f * DrawGameRandom();
                    const float heading = kTurn * DrawGameRandom();
                    x = std::clamp(x + length * std::cos(heading), bounds.minX, bounds.maxX);
                    y = std::clamp(y + length * std::sin(heading), bounds.minY, bounds.maxY);
                }
                // Progress along the spiral holds only for one kind and one anchor, and either may
                // just have changed.
                spiral = 0;
            }
            const F32X2* offsets = GetSpiralOffsets();
            float cx = 0.0f, cy = 0.0f;
            bool found = false;
            for (uint32_t at = spiral; at < spiralCount; ++at)
            {
                // Only the lower side is clamped here: an anchor x of 1.5 with an offset of -3
                // gives 0. Whether the point is otherwise allowed is left to CanPlaceAt.
                cx = std::max(x + offsets[at].x, 0.0f);
                cy = std::max(y + offsets[at].y, 0.0f);
                if (location->CanPlaceAt(0xFFFF, cx, cy, angle))
                {
                    // The next content of the same kind resumes here instead of retrying the
                    // offsets already refused. If 0 to 4 were refused and 5 was taken, it starts
                    // at 5.
                    spiral = at;
                    found = true;
                    break;
                }
            }
            // A point at exactly (0, 0) counts as no place, even when CanPlaceAt accepted it.
            if (!found || (cx == 0.0f && cy == 0.0f))
            {
                // Nothing near this anchor: the next attempt walks on from it.
                previousKind = -1;
                continue;
            }
            // The search ran while the content was still inside, so a failed one leaves it
            // untouched. Now it leaves the container first and gets its position after that.
            location->SetContainer(id, kNoInstanceHandle);
            location->SetPosition(id, cx, cy, FLT_MAX, angle);
            placed = true;
        }
        // Contents of the other map kind stay without a warning. The coordinates printed are the
        // anchor after its walks, not the point the caller passed.
        if (!placed && location != nullptr && location->GetKind() == mapKind)
            PrintLog(kLogWarning, u"%ls: no place near (%.1f, %.1f) for #%u; it stays inside",
                     GetOwnerEntity() != nullptr ? GetOwnerEntity()->GetPathText().c_str() : u"Container", double(x),
                     double(y), unsigned(id));
    }
}

// Fills the panel's storage summary and disables its "Storage" node when there is nothing to show.
// A node that is already disabled is left alone, so it must be enabled elsewhere before this fills
// it again.
bool CComponentContainer::FillStoragePanel(uint16_t row, CNode* panel)
{
    CNode* storage = FindPoolChild(panel, u"Storage");
    if (storage == nullptr || storage->GetStateIndex() == kStateDisabled || FindPoolChild(storage, u"Pool") == nullptr)
        return false;
    const CHandle keep(storage->GetHandle());
    const bool shown = FillStoragePool(row, panel);
    // The fill may have removed the node, hence the handle check before its state is set and again
    // for the answer.
    if (keep.IsAlive())
        storage->SetState(shown ? kStateEnabled : kStateDisabled);
    return shown && keep.IsAlive();
}

// Rebuilds the totals from scratch: reset, add each stock, finish, then unbind by stamp. A row
// outside the table goes through the same steps with nothing added. Returns false if the nodes are
// missing or vanish on the way, otherwise what the unbinding reports.
bool CComponentContainer::FillStoragePool(uint16_t row, CNode* panel)
{
    CNode* storage = FindPoolChild(panel, u"Storage");
    CNode* pool = storage != nullptr ? FindPoolChild(storage, u"Pool") : nullptr;
    if (pool == nullptr)
        return false;
    const std::vector<uint32_t>* held = GetContents(row);
    CHandle keep(storage->GetHandle());
    CHandle poolHandle(pool->GetHandle());
    // Taken before the first item is added, so that it marks the start of this fill for
    // UnbindPoolPanelsFrom at the end.
    const uint64_t stamp = NextChangeStamp();
    ResetResourcePoolTotals(pool);
    if (held != nullptr)
    {
        const std::vector<uint32_t> copy = *held;
        for (uint32_t content : copy)
        {
            CEntity* entity = ResolveInstanceEntity(content);
            // Only contents with both a load service and a stock count towards the totals; others
            // inside, such as walkers without them, are skipped.
            if (entity == nullptr || entity->GetComponentOfKind(kComponentKindServiceLoad) == nullptr)
                continue;
            auto* stock = dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kComponentKindStorage));
            const uint16_t id = HandleInstanceId(content);
            if (stock == nullptr || !poolHandle.IsAlive())
                continue;
            if (CEntityResource* resource = stock->GetStoredResource(id))
                AddToResourcePoolItem(panel, pool, resource, stock->GetAmount(id), stock->GetDecay(id));
        }
    }
    // Adding items may have removed either node, and the finishing calls below need the pool.
    if (!poolHandle.IsAlive() || !keep.IsAlive())
        return false;
    FinishResourcePoolTotals(pool);
    return UnbindPoolPanelsFrom(pool, stamp);
}
