#include "game/sim/present/Component3D.h"

#include "engine/core/Convert.h"
#include "engine/core/Random.h"
#include "engine/render/scene/Camera.h"
#include "game/entity/Entity.h"
#include "game/entity/Instancer.h"
#include "game/entity/StreamForms.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/MapView.h"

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
    // Near, right, left, top, bottom: the far plane is left to the instancers' own split.
    static constexpr int kTested[5] = {0, 2, 3, 4, 5};
    for (int index : kTested)
    {
        const F32X4& plane = view.planes[index];
        if (!(plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w > -radius))
            return false;
    }
    return true;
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

F32X3 CComponent3D::GetWorldPosition(uint16_t id)
{
    CComponentLocation* location = GetLocation();
    if (location == nullptr)
        return F32X3{0, 0, 0};
    return MapPositionToWorld(location->GetMap(), location->GetPosition(id));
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
    std::copy(std::begin(camera->GetCameraFrustumPlanes()), std::end(camera->GetCameraFrustumPlanes()),
              view.planes);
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
    // The location's container answer is asked directly: the pass is the hot loop of a frame.
    const CInstancePlacement* placement = location;
    std::vector<uint16_t>& ids = PassScratch();
    // A nested pass (a show handler running a frame) must not overwrite the walk's copy.
    std::vector<uint16_t> own;
    std::vector<uint16_t>& walk = ids.empty() ? ids : own;
    walk.assign(owner->GetUsedIds().begin(), owner->GetUsedIds().end());
    CHandle keep(owner->GetHandle());
    for (uint16_t id : walk)
    {
        if (!keep.IsAlive() || GetOwner() != owner)
            break;
        if (!owner->IsInstanceLive(id))
            continue;
        const bool uncontained = placement == nullptr || placement->GetContainer(id) == kNoInstanceHandle;
        const bool inView = uncontained && IsInViewPlanes(view, GetWorldPosition(id), radius);
        const bool drawn = HasVisual(id);
        if (drawn && !inView)
            CEntity::Send(*owner, id, kInstanceMessageHidden, kNoInstanceHandle, MessageWordOf(this));
        else if (inView && !drawn)
            CEntity::Send(*owner, id, kInstanceMessageVisible, kNoInstanceHandle, MessageWordOf(this));
    }
    walk.clear();
}

CComponent3D* GetEntityVisual(CEntity& entity)
{
    return dynamic_cast<CComponent3D*>(entity.GetComponent(kVisualCategory));
}
