#include "game/sim/creature/ComponentUI.h"

#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "game/entity/ComponentCast.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityText.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/ComponentFavorite.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/MapView.h"
#include "game/sim/service/ComponentKinds.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// "UIGroup" options the markers test (g_EntityUiGroupOptions).
constexpr uint32_t kMarkerUiGroupUnlisted = 3;
constexpr uint32_t kMarkerUiGroupColor = 4;
constexpr uint32_t kMarkerUiGroupCritical = 8;
// The play states' slots: a map's markers stand only while that map is played.
constexpr int32_t kMarkerStatePlayLocal = 16;
constexpr int32_t kMarkerStatePlayRegion = 17;

CNode* MarkerWindow()
{
    static CHandle s_Window;
    if (!s_Window.IsAlive())
        if (CNode* root = GetRootNode().As<CNode>())
        {
            CName path(u"/System/Window");
            s_Window = FindNode(root, path, false);
        }
    return s_Window.As<CNode>();
}

void SetMarkerValue(CNode* node, float value)
{
    if (node == nullptr)
        return;
    if (auto* property = dynamic_cast<CPropertyF32*>(node->FindProperty(CName(u"Value")).As<CProperty>()))
        if (property->Get() != value)
            property->Set(value);
}

void SetMarkerProjection(CNode* node, const F32X3& value)
{
    if (node == nullptr)
        return;
    if (auto* property = dynamic_cast<CPropertyF32X3*>(node->FindProperty(CName(u"Value")).As<CProperty>()))
    {
        const F32X3 old = property->Get();
        if (old.x != value.x || old.y != value.y || old.z != value.z)
            property->Set(value);
    }
}

/// A marker whose name is empty shows no plate: an empty dark box over the map tells nothing.
/// The name may come after the marker (a bound sheet fills it), so the pass asks each frame.
void ShowPlateForName(CNode* marker)
{
    static const CName kValue(u"Value"), kAt(u"At"), kPlate(u"Plate");
    CNode* name = FindPropertyChild(marker, u"Name").As<CNode>();
    CNode* at = marker != nullptr ? marker->FindChild(kAt).As<CNode>() : nullptr;
    CNode* plate = at != nullptr ? at->FindChild(kPlate).As<CNode>() : nullptr;
    if (plate == nullptr)
        return;
    auto* text = name != nullptr ? dynamic_cast<CPropertyString*>(name->FindProperty(kValue).As<CProperty>()) : nullptr;
    const uint32_t wanted = text != nullptr && !text->Get().empty() ? kStateEnabled : kStateDisabled;
    if (plate->GetStateIndex() != wanted)
        plate->SetState(wanted);
}
} // namespace

CComponentUI::CComponentUI()
    : CComponent(u"Component:UI", 11),
      m_UiOffset(u"UIOffset", -FLT_MAX, FLT_MAX, 0.5f, PropertyFlagCopied | PropertyFlagSaved),
      m_UiDistanceRange(u"UIDistanceRange", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_UiOffset, &m_UiDistanceRange});
}

void CComponentUI::SetOwner(CNode* node)
{
    CComponent::SetOwner(node);
    m_Markers.SetOwner(GetOwnerEntity());
    m_Camera = CHandle();
}

void CComponentUI::FindPool()
{
    CEntity* owner = GetOwnerEntity();
    if (m_Pool.IsAlive() || owner == nullptr)
        return;
    CNode* pool = owner->FindDefinition(kNoInstanceId, CName(u"Pool"), CName(u"UI"), GetDefinitionType(u"Group:Clone"),
                                        kSelectionRandom);
    m_Pool = pool != nullptr ? pool->GetHandle() : CHandle();
}

void CComponentUI::OnEvent(uint32_t code, void*)
{
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        m_Markers.OnEvent(code);
        CountMarkers();
        FindPool();
        break;
    case kGameMessageClear:
        m_Markers.OnEvent(code);
        CountMarkers();
        break;
    case kGameMessageFrame:
        UpdateMarkers();
        break;
    default:
        break;
    }
}

void CComponentUI::TakeMarker(uint16_t id)
{
    CGroupClone* pool = m_Pool.As<CGroupClone>();
    if (pool == nullptr || id >= m_Markers.Size())
        return;
    // One marker per instance: a second 54 keeps the one it has.
    if (m_Markers.Get(id).IsAlive())
        return;
    CEntity* owner = GetOwnerEntity();
    const CHandle marker = pool->AcquireByName(CName());
    CNode* node = marker.As<CNode>();
    if (node == nullptr || owner == nullptr)
        return;
    m_Markers.Set(id, marker);
    ++m_MarkerCount;
    SetPanelHandle(*node, owner->GetInstanceHandle(id));
    if (CNode* sheet = node->FindChild(CName(u"Property")).As<CNode>())
        CEntity::BindPanel(*owner, id, sheet->GetHandle());
    if (CNode* alive = marker.As<CNode>())
        alive->SetState(kStateEnabled);
}

void CComponentUI::ReturnMarker(uint16_t id)
{
    const CHandle marker = m_Markers.Get(id);
    CNode* node = marker.As<CNode>();
    if (node == nullptr)
        return;
    CEntity* owner = GetOwnerEntity();
    if (CNode* sheet = node->FindChild(CName(u"Property")).As<CNode>(); sheet != nullptr && owner != nullptr)
        CEntity::UnbindPanel(*owner, id, sheet->GetHandle());
    if (CNode* alive = marker.As<CNode>())
        SetPanelHandle(*alive, kNoInstanceHandle);
    CGroupClone::Release(m_Pool.As<CGroupClone>(), marker);
    m_Markers.Set(id, CHandle());
    if (m_MarkerCount > 0)
        --m_MarkerCount;
}

bool CComponentUI::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord)
{
    if (code == kInstanceMessageMarkerShown)
        TakeMarker(id);
    else if (code == kInstanceMessageMarkerRemoved || code == kInstanceMessageDestroyed)
        ReturnMarker(id);
    const bool answer = m_Markers.OnInstanceMessage(id, code);
    if (code == kInstanceMessageDestroyed)
        CountMarkers(); // the array lets go of what it still held for the id
    return answer;
}

void CComponentUI::CountMarkers()
{
    m_MarkerCount = 0;
    for (size_t id = 0; id < m_Markers.Size(); ++id)
        m_MarkerCount += m_Markers.Get(static_cast<uint16_t>(id)).IsAlive() ? 1 : 0;
}

float CComponentUI::GetRangeOpacity(float distance, float minimum, float inverseSpan)
{
    float a = (distance - minimum) * inverseSpan;
    if (!(a >= 0.15f)) // NaN too
        a = 0.15f;
    a = std::min(a, 1.0f);
    return 1.0f - a * a;
}

bool CComponentUI::HasCriticalTrait(uint16_t id) const
{
    CEntity* owner = GetOwnerEntity();
    auto* traits = owner != nullptr ? CastComponent<CComponentTrait>(owner->GetComponentOfKind(kComponentKindTrait)) : nullptr;
    if (traits == nullptr)
        return false;
    for (const CTraitEntry& entry : traits->GetRow(id))
    {
        CEntityTrait* trait = CComponentTrait::GetTraitOf(entry);
        if (trait == nullptr)
            continue;
        const float threshold = trait->GetUIThreshold();
        if (!(entry.value > threshold))
            continue;
        const uint32_t group = trait->UiGroupProperty().GetIndex();
        if (group == kMarkerUiGroupCritical)
            return true;
        if (group != kMarkerUiGroupColor)
            continue;
        CNode* parent = trait->GetParent();
        CNode* portrait = parent != nullptr ? parent->FindChild(CName(u"Portrait")).As<CNode>() : nullptr;
        CNode* colors = portrait != nullptr ? portrait->FindChild(CName(u"Color")).As<CNode>() : nullptr;
        if (colors == nullptr)
            continue;
        const float span = 1.0f - threshold;
        const float fraction = span > 0.0f ? (std::min(std::max(entry.value, threshold), 1.0f) - threshold) / span : 1.0f;
        CNode* picked = colors->GetChildren().empty() ? colors : PickNodeResolved(colors->GetChildren(), fraction).As<CNode>();
        if (picked != nullptr && picked->GetNameText() == u"Critical")
            return true;
    }
    return false;
}

void CComponentUI::HideAllMarkers()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    const CHandle keep(owner->GetHandle());
    const std::vector<uint16_t>& ids = owner->GetUsedIds();
    for (size_t n = 0; n < ids.size() && keep.IsAlive(); ++n)
        if (m_Markers.Get(ids[n]).IsAlive())
            owner->OnInstanceMessage(ids[n], kInstanceMessageMarkerRemoved, kNoInstanceHandle, 0);
}

void CComponentUI::UpdateMarkers()
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || owner->GetUsedIds().empty())
        return;
    CComponentLocation* location = CComponentLocation::Of(owner);
    CEntityMap* map = location != nullptr ? location->GetMap() : nullptr;
    // A map not being played keeps no camera of this frame: its markers would stand where its
    // view was last drawn, over the other map.
    const uint32_t mapKind = location != nullptr ? location->GetKind() : 0;
    const int32_t state = QueryCurrentStateId();
    if ((state == kMarkerStatePlayLocal && mapKind == kLocationKindRegion) ||
        (state == kMarkerStatePlayRegion && mapKind == kLocationKindLocal))
    {
        HideAllMarkers();
        return;
    }
    auto* camera = dynamic_cast<CTxCamera*>(MapViewCamera(map, m_Camera));
    auto* window = dynamic_cast<CWindow*>(MarkerWindow());
    // The matrices the camera published for the transforms are those of the frame drawn.
    const CCameraMatrices* matrices = camera != nullptr ? camera->GetCameraMatrices() : nullptr;
    if (matrices == nullptr || window == nullptr)
        return;
    CMarkerView view;
    view.viewProjection = matrices->viewProjection;
    view.camera = camera->PositionGlobalProperty().Get();
    const U32X2 size = window->SizeProperty().Get();
    view.width = static_cast<float>(size.x);
    view.height = static_cast<float>(size.y);
    RunMarkerPass(view);
}

void CComponentUI::RunMarkerPass(const CMarkerView& view)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || owner->GetUsedIds().empty())
        return;
    const CHandle keep(owner->GetHandle());
    const uint32_t kind = owner->GetKind();
    CComponentLocation* location = CComponentLocation::Of(owner);
    CEntityMap* map = location != nullptr ? location->GetMap() : nullptr;
    // The common location and map classes, so that the loop calls them without the virtual
    // dispatch; null when they are of another class.
    auto* terrain = CastComponent<CComponentLocationTerrain>(location);
    auto* local = CastByClass<CEntityLocal>(map);
    auto* visual = CastComponent<CComponent3D>(owner->GetComponent(kComponentCategory3D));
    auto* height = CastComponent<CComponentAttribute>(owner->GetComponentOfKind(kComponentKindHeight));
    const auto* disabled = CastComponent<CComponentDisabled>(owner->GetComponentOfKind(kComponentKindDisabled));
    const auto* favorite = CastComponent<CComponentFavorite>(owner->GetComponentOfKind(kComponentKindFavorite));
    const bool selectable = owner->GetComponentOfKind(kComponentKindPropertyGroup) != nullptr;
    const uint32_t selected = selectable ? GetSelectedInstance() : kNoInstanceHandle;
    const bool wholeNoteworthy =
        owner->GetComponentOfKind(kComponentKindLocationRegion) != nullptr || kind == kEntityKindArea ||
        (owner->GetComponentOfKind(kComponentKindStorage) != nullptr && kind == kEntityKindConstruction);
    const bool disabledForces = owner->UiGroupProperty().GetIndex() != kMarkerUiGroupUnlisted;
    const bool containersHide = kind != kEntityKindFaction;
    const float offset = m_UiOffset.Get();
    const F32X2 range = m_UiDistanceRange.Get();
    const bool defaultRange = range.x == 0.0f && range.y == 0.0f;
    const float inverseSpan = range.y != range.x ? 1.0f / (range.y - range.x) : 1.0f;
    const float* m = view.viewProjection.m;

    const std::vector<uint16_t>& ids = owner->GetUsedIds();
    // First the projection of every instance, which sends nothing: only those in the widened
    // view go on to the rules and the markers, each written to the next free slot. The
    // projection runs in loops that call nothing, with a copy of the matrix that no candidate
    // written can overlap, so that the matrix stays in registers: with the matrix read again
    // around every call, the pass took twice the bare arithmetic.
    if (m_Candidates.size() < ids.size())
        m_Candidates.resize(ids.size());
    CMarkerCandidate* const candidates = m_Candidates.data();
    float matrix[16];
    std::copy(m, m + 16, matrix);
    size_t inView = 0;
    const auto project = [candidates, &inView, &matrix](uint16_t id, const F32X3& p)
    {
        const float cx = p.x * matrix[0] + p.y * matrix[4] + p.z * matrix[8] + matrix[12];
        const float cy = p.x * matrix[1] + p.y * matrix[5] + p.z * matrix[9] + matrix[13];
        const float cz = p.x * matrix[2] + p.y * matrix[6] + p.z * matrix[10] + matrix[14];
        const float cw = p.x * matrix[3] + p.y * matrix[7] + p.z * matrix[11] + matrix[15];
        if (!(cz > 0.0f) || !(cw != 0.0f))
            return;
        const float sx = cx / cw * 0.5f + 0.5f;
        const float hy = cy / cw * 0.5f;
        // The view widened by a tenth of its size on every side keeps a marker that leaves it
        // from flickering at the edge.
        if (sx > -0.1f && sx < 1.1f && hy > -0.6f && hy < 0.6f)
            candidates[inView++] = CMarkerCandidate{id, sx, hy, p};
    };

    size_t next = 0;
    if (terrain != nullptr && local != nullptr && visual == nullptr && height == nullptr && containersHide)
    {
        // The usual owner without a figure or a height of its own: its anchors are its records,
        // projected as they are read. An id past the records leaves the rest to the loops below.
        const std::vector<PlacementRecord>& positions = terrain->GetPositions();
        const float lowest = local->GetLowestHeight();
        for (; next < ids.size(); ++next)
        {
            const uint16_t id = ids[next];
            if (id >= positions.size())
                break;
            if (terrain->GetContainer(id) != kNoInstanceHandle)
                continue;
            const PlacementRecord& at = positions[id];
            F32X3 p = CEntityLocal::PositionToRenderAbove(CMapPosition{at.x, at.y, at.height}, lowest);
            p.y += offset;
            project(id, p);
        }
    }
    // Any other owner: the anchors (the visual or the location may be asked) are gathered after
    // those in view so far, then projected.
    const size_t first = inView;
    size_t gathered = first;
    for (; next < ids.size(); ++next)
    {
        const uint16_t id = ids[next];
        const bool contained = location != nullptr &&
                               (terrain != nullptr ? terrain->GetContainer(id) : location->GetContainer(id)) != kNoInstanceHandle;
        if (containersHide && contained)
            continue;
        F32X3 p;
        // A people inside its camp has no figure of its own on the map: its marker stands over
        // the camp, where its location reports it.
        if (visual != nullptr && !(contained && location != nullptr))
            p = visual->GetWorldPosition(id);
        else if (location != nullptr)
        {
            // An uncontained terrain instance stands at its own record (GetPosition's first case).
            const PlacementRecord& at = terrain != nullptr && !contained && id < terrain->GetPositions().size()
                                            ? terrain->GetPositions()[id]
                                            : location->GetPosition(id);
            p = local != nullptr ? local->PositionToRender(CMapPosition{at.x, at.y, at.height}) : MapPositionToWorld(map, at);
        }
        else
            continue;
        if (height != nullptr)
            p.y += height->GetEffectiveValue(id);
        p.y += offset;
        candidates[gathered++] = CMarkerCandidate{id, 0.0f, 0.0f, p};
    }
    for (size_t c = first; c < gathered; ++c)
        project(candidates[c].id, F32X3(candidates[c].anchor));

    // Then the rules for those in view; a marker shown this pass is stamped with it.
    if (m_ShownPass.size() < m_Markers.Size())
        m_ShownPass.resize(m_Markers.Size(), 0);
    const uint32_t pass = ++m_PassSerial;
    uint32_t shownCount = 0;
    for (size_t c = 0; c < inView; ++c)
    {
        const CMarkerCandidate& candidate = candidates[c];
        const uint16_t id = candidate.id;
        if (!owner->IsInstanceLive(id)) // gone by a message of this pass
            continue;
        const bool forced = defaultRange || (favorite != nullptr && favorite->IsFavorite(id)) ||
                            (disabledForces && disabled != nullptr && disabled->IsDisabled(id)) ||
                            (selectable && selected == owner->GetInstanceHandle(id));
        const F32X3& p = candidate.anchor;
        const float dx = view.camera.x - p.x, dy = view.camera.y - p.y, dz = view.camera.z - p.z;
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!forced && !(distance > range.x && distance < range.y && (wholeNoteworthy || HasCriticalTrait(id))))
            continue;
        if (!m_Markers.Get(id).IsAlive())
        {
            owner->OnInstanceMessage(id, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
            if (!keep.IsAlive())
                return;
        }
        CNode* marker = m_Markers.Get(id).As<CNode>();
        if (marker == nullptr)
            continue;
        if (id < m_ShownPass.size())
            m_ShownPass[id] = pass;
        ++shownCount;
        if (CNode* alpha = FindPropertyChild(marker, u"Alpha").As<CNode>())
        {
            SetMarkerValue(alpha, forced ? 1.0f : GetRangeOpacity(distance, range.x, inverseSpan));
            alpha->SetState(kStateEnabled);
        }
        ShowPlateForName(marker);
        SetMarkerProjection(FindPropertyChild(marker, u"Projection").As<CNode>(),
                            F32X3{std::round(candidate.sx * view.width), std::round(view.height * (0.5f - candidate.hy)),
                                  std::round(-distance)});
    }

    // Last, the markers not shown this pass go back; with none left over there is nothing to look for.
    if (m_MarkerCount <= shownCount)
        return;
    // Indexed: a message sent below may change the list, and the loop must not run past it.
    for (size_t n = 0; n < ids.size(); ++n)
    {
        const uint16_t id = ids[n];
        if ((id >= m_ShownPass.size() || m_ShownPass[id] != pass) && m_Markers.Get(id).IsAlive())
        {
            owner->OnInstanceMessage(id, kInstanceMessageMarkerRemoved, kNoInstanceHandle, 0);
            if (!keep.IsAlive())
                return;
        }
    }
}
