/*
 * Gives each instance at most one slot in an instancer and keeps the id-to-slot table in step with
 * the instance messages. A visible message takes a slot through Show, and hidden or destroyed
 * gives it back through Hide. Placement lives in the instancer's arrays, so the transform setters
 * do nothing without a slot, while alpha and colour are kept here by id and read through
 * GetSlotLook. Grass and tasks take a detour: a message queues the id, the frame event walks the
 * queue, and UpdateVisibility sends visible or hidden through the owner. The arrays must be sized
 * by create or clear before instances arrive.
 */
#include "game/sim/present/Component3DEntity.h"

#include "engine/core/Random.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/MapView.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
/// `State:Game:LocalSimulate`, the pre-simulation: nothing binds or queues while it runs.
constexpr int32_t kStateSlotLocalSimulate = 13;

/// The frame's copy of the pending list, shared by every `3D:Entity` (the walks do not nest:
/// each owns it only while it walks).
std::vector<uint16_t>& PendingScratch()
{
    // Lives as long as the program, so its capacity is reused from frame to frame. A second walk
    // started inside the first would replace the list the outer loop is indexing.
    static std::vector<uint16_t> s_Scratch;
    return s_Scratch;
}

bool IsPreSimulating()
{
    return QueryCurrentStateId() == kStateSlotLocalSimulate;
}

/// Plants, trees, bushes, grass and constructions vary in size.
bool HasSizeVariation(uint32_t kind)
{
    return kind == kEntityKindFeature || kind == kEntityKindConstruction || kind == kEntityKindGrass ||
           kind == kEntityKindPlant || kind == kEntityKindBush || kind == kEntityKindTree;
}

/// Entities shown when they leave a container rather than by the camera.
bool IsQueuedKind(uint32_t kind)
{
    return kind == kEntityKindGrass || kind == kEntityKindTask;
}
} // namespace

const CHandle& GetInstancerEntityType()
{
    return GetDefinitionType(u"Instancer:Entity");
}

CComponent3DEntity::CComponent3DEntity() : CComponent3D(u"3D:Entity", kVisualKindEntity) {}

// m_Slots is read afresh for each id, so an index corrected through OnSlotMoved while an earlier
// slot was being removed is used in its new form. An id whose instancer is already gone is
// skipped.
CComponent3DEntity::~CComponent3DEntity()
{
    // Slots of a visual that goes must not name it any more.
    for (size_t id = 0; id < m_Slots.size(); ++id)
        if (m_Slots[id] >= 0)
            if (CInstancerEntity* instancer = GetInstancer(static_cast<uint16_t>(id)))
                instancer->RemoveSlot(static_cast<uint32_t>(m_Slots[id]));
}

// Null covers both an id beyond the arrays and an instancer that is no longer there, so callers
// test the pointer and not the id.
CInstancerEntity* CComponent3DEntity::GetInstancer(uint16_t id) const
{
    return id < m_Instancers.size() ? m_Instancers[id].As<CInstancerEntity>() : nullptr;
}

// The four arrays must keep one common length: several methods check an id against one of them and
// then index another, as SetColor does with m_Colors and m_Slots. A slot of -1 means not drawn.
// Without an owner the length is 0 and every id counts as out of range.
void CComponent3DEntity::SizeArrays()
{
    CEntity* owner = GetOwnerEntity();
    const size_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    m_Instancers.assign(limit, CHandle());
    m_Slots.assign(limit, -1);
    m_Alphas.assign(limit, 1.0f);
    m_Colors.assign(limit, F32X4{1, 1, 1, 1});
}

void CComponent3DEntity::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    case kGameMessageCreate:
        m_Cursor = -1;
        m_Loaded.clear();
        CComponent3D::OnEvent(code, payload);
        // A first game meets no clear before it: the arrays must exist before instances do.
        if (m_Slots.empty())
            SizeArrays();
        return;
    case kGameMessageClear:
        m_Pending.clear();
        m_Loaded.clear();
        CComponent3D::OnEvent(code, payload);
        // Unlike create, a clear resizes even when the arrays exist, so no slot index or look from
        // the game before it survives, and a changed count limit takes effect.
        SizeArrays();
        return;
    case kGameMessageRead:
        m_Loaded.clear();
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            CEntity* owner = GetOwnerEntity();
            const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
            uint32_t cursor = 0;
            std::vector<uint16_t> pending;
            // The cursor comes first and the list second, both ahead of the base class's data.
            // This must match the order of the write case below, or everything after it in the
            // stream is misread.
            if (ReadStreamU32(*reader, cursor) && ReadVector16(*reader, pending, limit))
            {
                // The list must stay sorted, unique and within the pool, whatever the file says.
                std::sort(pending.begin(), pending.end());
                // With a limit of 10, a stored {7, 3, 7, 12} is sorted to {3, 7, 7, 12}, becomes
                // {3, 7, 12} here and {3, 7} after the range check. Uniqueness relies on the sort,
                // because std::unique compares neighbours only.
                pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
                pending.erase(
                    std::remove_if(pending.begin(), pending.end(), [limit](uint16_t id) { return id >= limit; }),
                    pending.end());
                m_Pending = std::move(pending);
                m_Cursor = static_cast<int32_t>(cursor);
            }
            else
            {
                // A failed read leaves an empty queue and no cursor instead of a half-read list.
                m_Pending.clear();
                m_Cursor = -1;
            }
        }
        CComponent3D::OnEvent(code, payload);
        return;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            // An idle cursor of -1 is written as 4294967295 and turns back into -1 through the
            // cast in the read case.
            WriteStreamU32(*writer, static_cast<uint32_t>(m_Cursor));
            WriteVector16(*writer, m_Pending);
        }
        CComponent3D::OnEvent(code, payload);
        return;
    case kGameMessageFrame:
        ProcessPending();
        CComponent3D::OnEvent(code, payload);
        return;
    case kGameMessageStateLeft:
        // The pre-simulation queued nothing: every instance is checked once when it ends.
        if (CEntity* owner = GetOwnerEntity();
            owner != nullptr && payload != nullptr &&
            static_cast<CNode*>(payload) == GetGameStateSlot(kStateSlotLocalSimulate).As<CNode>())
        {
            // The whole queue is replaced, so the next frame event checks each used id once. The
            // binary searches in AddPending and RemovePending need this list in ascending order
            // too.
            m_Pending = owner->GetUsedIds();
            m_Cursor = 0;
        }
        return;
    default:
        CComponent3D::OnEvent(code, payload);
        return;
    }
}

// With {2, 5, 9} queued, adding 5 finds it and changes nothing, while adding 6 inserts it before
// 9. An id added during a walk goes into m_Pending but not into the copy being walked, so it is
// checked on the next frame.
void CComponent3DEntity::AddPending(uint16_t id)
{
    auto at = std::lower_bound(m_Pending.begin(), m_Pending.end(), id);
    if (at == m_Pending.end() || *at != id)
        m_Pending.insert(at, id);
}

// Works on two lists: the queue itself, and during a walk the part of the shared copy that has not
// been reached yet.
void CComponent3DEntity::RemovePending(uint16_t id)
{
    auto at = std::lower_bound(m_Pending.begin(), m_Pending.end(), id);
    if (at != m_Pending.end() && *at == id)
        m_Pending.erase(at);
    // The cursor alone does not tell a walk: the end of the pre-simulation sets it to 0.
    if (!m_Walking || m_Cursor < 0)
        return;
    // An instance destroyed and made again under the same id in one frame is checked once.
    std::vector<uint16_t>& scratch = PendingScratch();
    // The search starts one past the cursor, so the current entry and those before it stay put and
    // the loop's index remains right. With a copy of {3, 7, 9} and the cursor at 0, removing 7
    // leaves {3, 9} and the next step reads 9; removing 3 leaves the copy alone. The clamp covers
    // a cursor on the last entry.
    const auto ahead = scratch.begin() + std::min<size_t>(static_cast<size_t>(m_Cursor) + 1, scratch.size());
    auto found = std::lower_bound(ahead, scratch.end(), id);
    if (found != scratch.end() && *found == id)
        scratch.erase(found);
}

// Walks a copy because each check removes its id from m_Pending and may run handlers that queue or
// drop others. Ids leave the queue one at a time, so a walk that stops early keeps the unchecked
// ones queued.
void CComponent3DEntity::ProcessPending()
{
    if (!m_Loaded.empty())
    {
        std::vector<uint16_t> merged;
        merged.reserve(m_Pending.size() + m_Loaded.size());
        // Both inputs are sorted and free of duplicates, which set_union needs to give a result of
        // the same form: {2, 5} with {5, 8} becomes {2, 5, 8}.
        std::set_union(m_Pending.begin(), m_Pending.end(), m_Loaded.begin(), m_Loaded.end(), std::back_inserter(merged));
        m_Pending = std::move(merged);
        m_Loaded.clear();
    }
    if (m_Pending.empty())
        return;
    CEntity* owner = GetOwnerEntity();
    // The merged queue is kept while there is no owner and is walked once there is one.
    if (owner == nullptr)
        return;
    std::vector<uint16_t>& scratch = PendingScratch();
    scratch = m_Pending;
    m_Walking = true;
    // Sending visible or hidden can run handlers that destroy the owner or detach this component
    // from it. The handle lets the loop notice that after each check without reading the raw
    // pointer.
    CHandle keep(owner->GetHandle());
    // The size is read again on each pass because RemovePending may shorten the copy during the
    // walk.
    for (size_t position = 0; position < scratch.size(); ++position)
    {
        m_Cursor = static_cast<int32_t>(position);
        const uint16_t id = scratch[position];
        // An id whose instance is gone gets no messages and is just taken off the queue, otherwise
        // it would be tested again on every frame.
        if (owner->IsInstanceLive(id))
            UpdateVisibility(id);
        else
            RemovePending(id);
        if (!keep.IsAlive() || GetOwnerEntity() != owner)
            break;
    }
    scratch.clear();
    m_Walking = false;
    m_Cursor = -1;
}

// The id leaves the queue before any message is sent. If a handler queues it again, that new entry
// survives and gives another check on the next frame.
bool CComponent3DEntity::UpdateVisibility(uint16_t id)
{
    RemovePending(id);
    CEntity* owner = GetOwnerEntity();
    const bool uncontained = IsUncontained(id);
    if (owner == nullptr)
        return uncontained;
    // Goes through the owner rather than calling Show, so that the owner's other components hear
    // the change as well. Nothing is sent when the slot already agrees with the containment, which
    // makes repeated checks harmless.
    if (uncontained && !HasVisual(id))
        CEntity::Send(*owner, id, kInstanceMessageVisible, kNoInstanceHandle, MessageWordOf(this));
    else if (!uncontained && HasVisual(id))
        CEntity::Send(*owner, id, kInstanceMessageHidden, kNoInstanceHandle, MessageWordOf(this));
    return uncontained;
}

// An instance without a slot only has its instancer remembered for a later Show. One with a slot
// is moved when the definition names another instancer, left alone when it names the same one, and
// loses its slot when there is no definition.
void CComponent3DEntity::BindInstancer(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || IsPreSimulating() || id >= m_Slots.size())
        return;
    auto* found = dynamic_cast<CInstancerEntity*>(
        owner->FindDefinition(id, CName(u"Instancer"), CName(u""), GetInstancerEntityType(), kSelectionStable));
    CInstancerEntity* present = GetInstancer(id);
    // An instancer that died took its slots with it.
    if (present == nullptr)
        m_Slots[id] = -1;
    // A slot still held here means that present is not null, because the test above has cleared
    // the slot otherwise.
    if (m_Slots[id] >= 0)
    {
        if (found == present)
            return;
        // The drawn object keeps where it stands while it changes instancer.
        const uint32_t old = static_cast<uint32_t>(m_Slots[id]);
        // The fourth component is the scale written by SetScale, so this copy carries it along.
        // Alpha and colour need no copy, as they are stored by id and not by slot.
        const F32X4 placement = old < present->Positions().size() ? present->Positions()[old] : F32X4{1, 1, 1, 1};
        const F32X4 rotation = old < present->Rotations().size() ? present->Rotations()[old] : F32X4{0, 0, 0, 1};
        // The id stops naming the old slot before the instancer gives it up, and the placement is
        // copied before that, since the old index no longer belongs to this instance afterwards.
        m_Slots[id] = -1;
        present->RemoveSlot(old);
        if (found == nullptr)
        {
            m_Instancers[id].Release();
            return;
        }
        const uint32_t slot = found->AddSlot(owner->GetInstanceHandle(id));
        found->Positions()[slot] = placement;
        found->Rotations()[slot] = rotation;
        m_Slots[id] = static_cast<int32_t>(slot);
    }
    // Reached by an instance that was just moved and by one that holds no slot. A missing
    // definition stores a null handle, so the next Show searches again.
    m_Instancers[id] = found != nullptr ? found->GetHandle() : CHandle();
}

// Showing an instance that already holds a slot does nothing, so a repeated visible message cannot
// take a second one.
void CComponent3DEntity::Show(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Slots.size() || m_Slots[id] >= 0)
        return;
    // Binding can leave the instancer null, either because no definition was found or because the
    // pre-simulation is running. The lookup is therefore repeated below and the instance stays
    // undrawn.
    if (GetInstancer(id) == nullptr)
        BindInstancer(id);
    CInstancerEntity* instancer = GetInstancer(id);
    if (instancer == nullptr)
        return;
    m_Slots[id] = static_cast<int32_t>(instancer->AddSlot(owner->GetInstanceHandle(id)));
    // A new slot stands at (1, 1, 1): it goes where the location puts the instance at once, so
    // that no frame draws it elsewhere whatever order the owner's components hear 52 in.
    if (CComponentLocation* location = GetLocation())
        SetTransform(id, location->GetPosition(id));
}

void CComponent3DEntity::Hide(uint16_t id)
{
    if (id >= m_Slots.size() || m_Slots[id] < 0)
        return;
    const uint32_t slot = static_cast<uint32_t>(m_Slots[id]);
    // The index is cleared first, so HasVisual already answers false while the instancer removes
    // the slot. The instancer handle is kept, and a later Show needs no new definition search.
    m_Slots[id] = -1;
    if (CInstancerEntity* instancer = GetInstancer(id))
        instancer->RemoveSlot(slot);
}

// Starts from opaque white, which also drops whatever SetColor and SetAlpha had set. For the
// varying kinds the second colour component then carries the size.
void CComponent3DEntity::SetLook(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Colors.size())
        return;
    m_Alphas[id] = 1.0f;
    m_Colors[id] = F32X4{1, 1, 1, 1};
    if (!HasSizeVariation(owner->GetKind()))
        return;
    const CComponentLocation* location = GetLocation();
    if (location != nullptr && location->GetKind() == kLocationKindRegion)
    {
        // The region map's look is drawn anew at each load; it follows the climate, which the
        // region map's own subsystem provides.
        const float r = static_cast<float>(NextEffectRandom()) / 65535.0f;
        // With r at 0.5 and a humidity of 0.5 the size is 0.7 + 0.05 + 0.15 = 0.9. More humidity
        // gives larger plants, up to 0.3 more at a humidity of 1.
        m_Colors[id].y = 0.7f + 0.1f * r + 0.3f * MapHumidityAt(location->GetMap(), GetPosition(id));
        return;
    }
    // Seeded, so that every load of a game gives the same size.
    m_Colors[id].y = 1.1f - 0.2f * DrawSeededVariation(owner->GetInstanceSeed(id));
}

bool CComponent3DEntity::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The id can be given to a new instance, so both queues, the slot and the remembered instancer
    // are cleared. Keeping the handle would make Show put the new instance into the old one's
    // instancer without looking up its own definition.
    if (code == kInstanceMessageDestroyed)
    {
        RemovePending(id);
        if (auto at = std::lower_bound(m_Loaded.begin(), m_Loaded.end(), id); at != m_Loaded.end() && *at == id)
            m_Loaded.erase(at);
        Hide(id);
        if (id < m_Instancers.size())
            m_Instancers[id].Release();
        return CComponent3D::OnInstanceMessage(id, code, argument, second);
    }
    CComponent3D::OnInstanceMessage(id, code, argument, second);
    switch (code)
    {
    case kInstanceMessageEntered:
    case kInstanceMessageLeft:
    case kInstanceMessageLoaded:
    case kInstanceMessageTakeOver:
        SetLook(id);
        // Ids are not queued during the pre-simulation, because the state-left event queues every
        // used id when it ends.
        if (CEntity* owner = GetOwnerEntity(); owner != nullptr && IsQueuedKind(owner->GetKind()) && !IsPreSimulating())
        {
            // Loaded ids go to their own list, which the write case does not save; the other three
            // messages change the saved queue. ProcessPending joins the two lists on the next
            // frame.
            if (code != kInstanceMessageLoaded)
                AddPending(id);
            else if (auto at = std::lower_bound(m_Loaded.begin(), m_Loaded.end(), id); at == m_Loaded.end() || *at != id)
                m_Loaded.insert(at, id);
        }
        break;
    case kInstanceMessageVisible:
        Show(id);
        break;
    case kInstanceMessageHidden:
        Hide(id);
        break;
    default:
        break;
    }
    return true;
}

// ---- The drawn object ---------------------------------------------------------------------------

PlacementRecord CComponent3DEntity::GetPosition(uint16_t id)
{
    CInstancerEntity* instancer = GetInstancer(id);
    const int32_t slot = GetSlot(id);
    // Without a usable slot the base class answers. The size test guards against an index that the
    // instancer's array does not cover.
    if (instancer == nullptr || slot < 0 || static_cast<size_t>(slot) >= instancer->Positions().size())
        return CComponent3D::GetPosition(id);
    const F32X4& p = instancer->Positions()[slot];
    return MapWorldToPosition(GetMap(), F32X3{p.x, p.y, p.z}, instancer->Rotations()[slot]);
}

// The scale in the fourth component is left alone. For an instance without a slot nothing is
// remembered, since Show asks the location for the position when it takes one.
void CComponent3DEntity::SetTransform(uint16_t id, const PlacementRecord& position)
{
    CInstancerEntity* instancer = GetInstancer(id);
    const int32_t slot = GetSlot(id);
    if (instancer == nullptr || slot < 0 || static_cast<size_t>(slot) >= instancer->Positions().size())
        return;
    const F32X3 world = MapPositionToWorld(GetMap(), position);
    F32X4& p = instancer->Positions()[slot];
    p.x = world.x;
    p.y = world.y;
    p.z = world.z;
    SetAngle(id, position.angle);
}

float CComponent3DEntity::GetHeightAboveGround(uint16_t id)
{
    CInstancerEntity* instancer = GetInstancer(id);
    const int32_t slot = GetSlot(id);
    CComponentLocation* location = GetLocation();
    if (instancer == nullptr || slot < 0 || location == nullptr ||
        static_cast<size_t>(slot) >= instancer->Positions().size())
        return kNoHeightAboveGround;
    const PlacementRecord& at = location->GetPosition(id);
    CEntityMap* map = location->GetMap();
    // Measured from the ground, not from the water surface: a slot at world height 12 over ground
    // at 10 gives 2.
    return instancer->Positions()[slot].y - MapHeightToWorld(map, MapGroundHeight(map, at.x, at.y));
}

// The offset counts from the surface, while GetHeightAboveGround counts from the ground. For a
// swimmer on water 3 units deep, an offset of 0 is therefore read back as 3.
void CComponent3DEntity::SetHeightAboveGround(uint16_t id, float offset)
{
    CInstancerEntity* instancer = GetInstancer(id);
    const int32_t slot = GetSlot(id);
    CComponentLocation* location = GetLocation();
    if (instancer == nullptr || slot < 0 || location == nullptr ||
        static_cast<size_t>(slot) >= instancer->Positions().size())
        return;
    const PlacementRecord& at = location->GetPosition(id);
    // The location's surface: the water's for swimmers.
    const float surface = location->GetSurfaceHeight(id, at.x, at.y);
    instancer->Positions()[slot].y = MapHeightToWorld(location->GetMap(), surface) + offset;
}

void CComponent3DEntity::SetAngle(uint16_t id, float angle)
{
    CInstancerEntity* instancer = GetInstancer(id);
    const int32_t slot = GetSlot(id);
    if (instancer == nullptr || slot < 0 || static_cast<size_t>(slot) >= instancer->Rotations().size())
        return;
    // A quaternion for a turn about +y uses half the angle: a quarter turn gives about (0, 0.707,
    // 0, 0.707). It replaces the whole rotation, so any tilt is lost.
    instancer->Rotations()[slot] = F32X4{0.0f, std::sin(angle * 0.5f), 0.0f, std::cos(angle * 0.5f)};
}

void CComponent3DEntity::SetScale(uint16_t id, float scale)
{
    CInstancerEntity* instancer = GetInstancer(id);
    const int32_t slot = GetSlot(id);
    if (instancer == nullptr || slot < 0 || static_cast<size_t>(slot) >= instancer->Positions().size())
        return;
    instancer->Positions()[slot].w = scale;
}

// Ignored unless the instance holds a slot. All four components are replaced, including the second
// one, where SetLook puts the size.
void CComponent3DEntity::SetColor(uint16_t id, const F32X4& color)
{
    if (id < m_Colors.size() && m_Slots[id] >= 0)
        m_Colors[id] = color;
}

void CComponent3DEntity::SetAlpha(uint16_t id, float alpha)
{
    if (id < m_Alphas.size() && m_Slots[id] >= 0)
        m_Alphas[id] = alpha;
}

F32X3 CComponent3DEntity::GetWorldPosition(uint16_t id)
{
    CInstancerEntity* instancer = GetInstancer(id);
    const int32_t slot = GetSlot(id);
    if (instancer == nullptr || slot < 0 || static_cast<size_t>(slot) >= instancer->Positions().size())
        return CComponent3D::GetWorldPosition(id);
    const F32X4& p = instancer->Positions()[slot];
    return F32X3{p.x, p.y, p.z};
}

// Reads the slot arrays directly instead of calling GetWorldPosition for each id, so that a run of
// instances in one instancer costs a single lookup.
void CComponent3DEntity::GatherVisibility(const uint16_t* ids, size_t count, CVisibilityChunk& positions,
                                          uint8_t* drawn)
{
    const CNodeHandle* block = nullptr;
    CInstancerEntity* instancer = nullptr;
    size_t placed = 0;
    const F32X4* placements = nullptr;
    const size_t limit = m_Slots.size();
    CComponentLocation* location = GetLocation();
    CEntityMap* map = location != nullptr ? location->GetMap() : nullptr;
    // A terrain location's uncontained instance stands at its stored record, and its contained
    // ones are outside the view whatever their position: neither needs the location's search
    // through the containers.
    const std::vector<PlacementRecord>* stored = m_PassTerrain != nullptr ? &m_PassTerrain->GetPositions() : nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const uint16_t id = ids[i];
        const int32_t slot = id < limit ? m_Slots[id] : -1;
        if (slot >= 0)
        {
            const CHandle& handle = m_Instancers[id];
            // The null test makes a released handle on the first drawn id go through the lookup,
            // although it equals the initial block. The placements pointer refers straight into
            // the instancer's array, so nothing that could add slots may run inside this loop.
            if (handle.Block() != block || block == nullptr)
            {
                block = handle.Block();
                instancer = handle.As<CInstancerEntity>();
                placed = instancer != nullptr ? instancer->Positions().size() : 0;
                placements = instancer != nullptr ? instancer->Positions().data() : nullptr;
            }
            if (static_cast<size_t>(slot) < placed)
            {
                const F32X4& p = placements[slot];
                positions.Set(i, F32X3{p.x, p.y, p.z});
                drawn[i] = 1;
                continue;
            }
        }
        // Reached without a usable placement. An instance whose slot lies outside the array still
        // counts as drawn, but its position comes from the location.
        drawn[i] = slot >= 0 ? 1 : 0;
        if (stored != nullptr && id < stored->size())
        {
            if (m_PassTerrain->GetContainer(id) != kNoInstanceHandle)
            {
                positions.Set(i, F32X3{0, 0, 0});
                continue;
            }
            const PlacementRecord& p = (*stored)[id];
            positions.Set(i, m_PassLocalMap != nullptr
                                 ? m_PassLocalMap->PositionToRender(CMapPosition{p.x, p.y, p.height})
                                 : MapPositionToWorld(map, p));
            continue;
        }
        positions.Set(i, location != nullptr ? MapPositionToWorld(map, location->GetPosition(id)) : F32X3{0, 0, 0});
    }
}

// ---- CInstancerSlotOwner ------------------------------------------------------------------------

void CComponent3DEntity::GetSlotLook(uint16_t id, float& variation, float& alpha, F32X4& color) const
{
    // Answered by id from this component, so the look follows the instance when its slot index or
    // its instancer changes.
    variation = GetVariation(id);
    alpha = GetAlpha(id);
    color = GetColor(id);
}

// Without this, m_Slots would go on naming the old index. If the instancer moves instance 12 from
// slot 8 to slot 3, m_Slots[12] has to become 3, or the setters would write to another instance's
// slot.
void CComponent3DEntity::OnSlotMoved(uint16_t id, int32_t slot)
{
    if (id < m_Slots.size())
        m_Slots[id] = slot;
}
