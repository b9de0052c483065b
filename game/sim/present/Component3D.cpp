#include "game/sim/present/Component3D.h"
#include "game/sim/present/Component3DEntity.h"

#include "engine/core/Convert.h"
#include "engine/core/Random.h"
#include "engine/render/scene/Camera.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Instancer.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/MapView.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// State slots the pass and the binding read.
constexpr int32_t kStateSlotPlayLocal = 16;
constexpr int32_t kStateSlotPlayRegion = 17;

/// The pass's copy of the live ids, shared by every visual: a message it sends may create or
/// destroy instances of the entity being walked.
std::vector<uint16_t>& PassScratch()
{
    static std::vector<uint16_t> s_Scratch;
    return s_Scratch;
}
} // namespace

bool IsInViewPlanes(const CViewPlanes& view, const F32X3& p, float radius)
{
    // Near, right, left, top, bottom: the far plane is left to the instancers' own split. All
    // five are tested without an early exit, which the compiler turns into straight-line code.
    const auto outside = [&](const F32X4& q) { return !(q.x * p.x + q.y * p.y + q.z * p.z + q.w > -radius); };
    return !(outside(view.planes[0]) | outside(view.planes[2]) | outside(view.planes[3]) | outside(view.planes[4]) |
             outside(view.planes[5]));
}

void TestViewPlanes(const CViewPlanes& view, const CVisibilityChunk& points, size_t count, float radius,
                    uint32_t* inView)
{
    // The same five tests as IsInViewPlanes, with the planes held in locals so that nothing is
    // read again per point.
    const float limit = -radius;
    const F32X4 n = view.planes[0];
    const F32X4 r = view.planes[2];
    const F32X4 l = view.planes[3];
    const F32X4 t = view.planes[4];
    const F32X4 b = view.planes[5];
    for (size_t i = 0; i < count; ++i)
    {
        const float x = points.x[i];
        const float y = points.y[i];
        const float z = points.z[i];
        const uint32_t inside = static_cast<uint32_t>(n.x * x + n.y * y + n.z * z + n.w > limit) &
                                static_cast<uint32_t>(r.x * x + r.y * y + r.z * z + r.w > limit) &
                                static_cast<uint32_t>(l.x * x + l.y * y + l.z * z + l.w > limit) &
                                static_cast<uint32_t>(t.x * x + t.y * y + t.z * z + t.w > limit) &
                                static_cast<uint32_t>(b.x * x + b.y * y + b.z * z + b.w > limit);
        inView[i] &= inside;
    }
}

CComponent3D::CComponent3D(const char16_t* typeName, uint32_t kind) : CComponent(typeName, kind, kVisualCategory) {}

CComponent3D::~CComponent3D() = default;

void CComponent3D::SetOwner(CNode* node)
{
    // Another owner means another map and view.
    m_Camera.Release();
    CComponent::SetOwner(node);
}

CComponentLocation* CComponent3D::GetLocation() const
{
    // Asked once per instance and frame: the lookup is kept until the owner's components change.
    CEntityBase* owner = GetOwner();
    if (owner == nullptr)
        return nullptr;
    const uint64_t generation = owner->GetComponentGeneration();
    if (owner != m_LocationOwner || generation != m_LocationGeneration)
    {
        m_Location = CComponentLocation::Of(owner);
        m_LocationOwner = owner;
        m_LocationGeneration = generation;
    }
    return m_Location;
}

CEntityMap* CComponent3D::GetMap() const
{
    CComponentLocation* location = GetLocation();
    return location != nullptr ? location->GetMap() : nullptr;
}

void CComponent3D::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
        m_Variations.assign(owner != nullptr ? owner->GetCountLimit() : 0, 0.0f);
        break;
    case kGameMessageClear:
        m_Variations.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload); reader != nullptr && owner != nullptr)
        {
            const uint32_t limit = owner->GetCountLimit();
            if (ReadCompressedVector(*reader, m_Variations, true, limit))
                m_Variations.resize(limit, 0.0f);
            else
                m_Variations.assign(limit, 0.0f);
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, m_Variations);
        break;
    case kGameMessageFrame:
        RunVisibilityPass();
        break;
    default:
        break;
    }
}

bool CComponent3D::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return true;
    if (code == kInstanceMessageAgeStage)
        Rebind(id);
    else if (code == kInstanceMessageCreated)
    {
        // A body made from a human keeps the human's look, and grass spreading from grass keeps
        // its parent's; a child born into its parent's own entity draws a look of its own.
        CEntity* creator = IsInstanceHandle(argument) ? ResolveInstanceEntity(argument) : nullptr;
        CComponent3D* creatorVisual = creator != nullptr ? GetEntityVisual(*creator) : nullptr;
        if (creatorVisual != nullptr && (creator != owner || owner->GetKind() == kEntityKindGrass))
            SetVariation(id, creatorVisual->GetVariation(HandleInstanceId(argument)));
        else
            SetVariation(id, DrawSeededVariation(owner->GetInstanceSeed(id)));
    }
    return true;
}

float CComponent3D::DrawSeededVariation(uint32_t seed)
{
    const uint32_t kept = GetRandomSeed();
    SetRandomSeed(seed);
    const float value = static_cast<float>(NextRandom()) / 65535.0f;
    SetRandomSeed(kept);
    return value;
}

PlacementRecord CComponent3D::GetPosition(uint16_t id)
{
    CComponentLocation* location = GetLocation();
    return location != nullptr ? location->GetPosition(id) : PlacementRecord{};
}

void CComponent3D::SetStates(const uint32_t* handles, size_t count, int32_t state)
{
    for (size_t i = 0; i < count; ++i)
        SetState(HandleInstanceId(handles[i]), state);
}

F32X3 CComponent3D::GetWorldPosition(uint16_t id)
{
    CComponentLocation* location = GetLocation();
    if (location == nullptr)
        return F32X3{0, 0, 0};
    return MapPositionToWorld(location->GetMap(), location->GetPosition(id));
}

bool CComponent3D::IsUncontainedInPass(const CInstancePlacement* placement, uint16_t id) const
{
    if (m_PassTerrain != nullptr)
        return m_PassTerrain->GetContainer(id) == kNoInstanceHandle;
    return placement == nullptr || placement->GetContainer(id) == kNoInstanceHandle;
}

bool CComponent3D::IsUncontainedAt(uint16_t id) const
{
    const CComponentLocation* location = GetLocation();
    return location == nullptr || location->GetContainer(id) == kNoInstanceHandle;
}

float CComponent3D::GetVisibilityRadius() const
{
    float radius = 0.0f;
    if (CComponentLocation* location = GetLocation())
    {
        const F32X2 extent = location->GetExtent(kNoInstanceId);
        radius = std::max(extent.x, extent.y);
    }
    float height = 1.0f;
    CEntityBase* owner = GetOwner();
    if (CProperty* property = owner != nullptr ? owner->FindProperty(CName(u"Height")).As<CProperty>() : nullptr)
    {
        float value = 0.0f;
        if (ConvertValue(&value, ValueTypeF32, property->GetValue(), property->GetType()) && std::isfinite(value))
            height = 5.0f * value;
    }
    return std::max(radius, height);
}

CNode* CComponent3D::FindViewCamera()
{
    return MapViewCamera(GetMap(), m_Camera);
}

void CComponent3D::RunVisibilityPass()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const uint32_t kind = owner->GetKind();
    if (kind == kEntityKindGrass || kind == kEntityKindTask || owner->GetUsedIds().empty())
        return;
    auto* camera = dynamic_cast<CTxCamera*>(FindViewCamera());
    if (camera == nullptr)
        return;
    CViewPlanes view;
    std::copy(std::begin(camera->GetCameraFrustumPlanes()), std::end(camera->GetCameraFrustumPlanes()), view.planes);
    RunVisibilityPass(view);
}

void CComponent3D::RunVisibilityPass(const CViewPlanes& view)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const uint32_t kind = owner->GetKind();
    if (kind == kEntityKindGrass || kind == kEntityKindTask || owner->GetUsedIds().empty())
        return;
    // Entities of the map that is not being played keep their drawn objects as they were.
    const CComponentLocation* location = GetLocation();
    const uint32_t mapKind = location != nullptr ? location->GetKind() : 0;
    const int32_t state = QueryCurrentStateId();
    if ((state == kStateSlotPlayLocal && mapKind == kLocationKindRegion) ||
        (state == kStateSlotPlayRegion && mapKind == kLocationKindLocal))
        return;
    const float radius = GetVisibilityRadius();
    const CInstancePlacement* placement = location;
    m_PassTerrain = dynamic_cast<const CComponentLocationTerrain*>(location);
    m_PassLocalMap = location != nullptr ? dynamic_cast<CEntityLocal*>(location->GetMap()) : nullptr;
    // While no message has been sent the live list cannot have changed, so it is walked in place
    // with no liveness test; the first message a handler might answer by creating or destroying
    // instances moves the walk onto a copy of the rest, checked id by id.
    const std::vector<uint16_t>& used = owner->GetUsedIds();
    std::vector<uint16_t>& scratch = PassScratch();
    // A nested pass (a show handler running a frame) must not overwrite the walk's copy.
    std::vector<uint16_t> own;
    std::vector<uint16_t>& copy = scratch.empty() ? scratch : own;
    const size_t count = used.size();
    size_t position = 0;
    // In chunks: the kind answers a chunk's positions and drawn flags in one call.
    constexpr size_t kChunk = CVisibilityChunk::kSize;
    CVisibilityChunk positions;
    uint8_t drawn[kChunk];
    for (size_t first = 0; first < count && position == first; first += kChunk)
    {
        const size_t n = std::min(kChunk, count - first);
        const uint16_t* ids = used.data() + first;
        GatherVisibility(ids, n, positions, drawn);
        // The whole chunk is answered before the first change is looked for: loops without an
        // exit, which the compiler vectorises.
        uint32_t inView[kChunk];
        if (m_PassTerrain != nullptr)
            for (size_t j = 0; j < n; ++j)
                inView[j] = m_PassTerrain->GetContainer(ids[j]) == kNoInstanceHandle;
        else
            for (size_t j = 0; j < n; ++j)
                inView[j] = IsUncontainedInPass(placement, ids[j]);
        TestViewPlanes(view, positions, n, radius, inView);
        size_t j = 0;
        while (j < n && (inView[j] != 0) == (drawn[j] != 0))
            ++j;
        position = first + j;
    }
    // From here on handlers run: the concrete views of the location and map may go stale.
    m_PassTerrain = nullptr;
    m_PassLocalMap = nullptr;
    if (position == count)
        return;
    copy.assign(used.begin() + static_cast<std::ptrdiff_t>(position), used.end());
    CHandle keep(owner->GetHandle());
    for (size_t at = 0; at < copy.size(); ++at)
    {
        const uint16_t id = copy[at];
        if (at > 0 && !owner->IsInstanceLive(id))
            continue;
        // Handlers may have changed the owner's components.
        const CInstancePlacement* now = GetLocation();
        const bool uncontained = now == nullptr || now->GetContainer(id) == kNoInstanceHandle;
        const bool inView = uncontained && IsInViewPlanes(view, GetWorldPosition(id), radius);
        const bool drawn = HasVisual(id);
        if (drawn && !inView)
            CEntity::Send(*owner, id, kInstanceMessageHidden, kNoInstanceHandle, MessageWordOf(this));
        else if (inView && !drawn)
            CEntity::Send(*owner, id, kInstanceMessageVisible, kNoInstanceHandle, MessageWordOf(this));
        // A handler may have destroyed the entity or moved this visual.
        if (!keep.IsAlive() || GetOwner() != owner)
            break;
    }
    copy.clear();
}

void CComponent3D::GatherVisibility(const uint16_t* ids, size_t count, CVisibilityChunk& positions, uint8_t* drawn)
{
    for (size_t i = 0; i < count; ++i)
    {
        positions.Set(i, GetWorldPosition(ids[i]));
        drawn[i] = HasVisual(ids[i]) ? 1 : 0;
    }
}

CComponent3D* GetEntityVisual(CEntity& entity)
{
    return dynamic_cast<CComponent3D*>(entity.GetComponent(kVisualCategory));
}

void RunStandingVisibilityPasses()
{
    // A copy: the passes send messages whose handlers may change the list.
    const std::vector<CHandle> entities = GetEntityList();
    for (const CHandle& handle : entities)
    {
        auto* entity = dynamic_cast<CEntity*>(handle.Get());
        if (entity == nullptr)
            continue;
        CComponent3D* visual = GetEntityVisual(*entity);
        if (visual == nullptr)
            continue;
        // Instances placed while the clock stood (the pre-simulation's, a deploy) wait in the
        // pending list until a frame takes them in: without this a paused map shows no grass.
        if (auto* pooled = dynamic_cast<CComponent3DEntity*>(visual))
            pooled->ProcessPending();
        visual->RunVisibilityPass();
    }
}
