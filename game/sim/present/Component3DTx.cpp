/*
 * Draws each visible instance with a node of its own, borrowed from the entity's pool. The visible
 * message takes a node, resets it, places it, binds its instancers and enables it last; hidden and
 * destroyed strip it and hand it back. Position, angle and scale live in the node's local matrix
 * and are lost with it, while the state number is kept by id and survives hiding. Binding nodes
 * and changing references can run handlers, so the code walks copies of handles and tests nodes
 * again after such calls. Create or read must size the arrays before any instance can be shown.
 */
#include "game/sim/present/Component3DTx.h"

#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/render/instance/InstancerProxy.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/MapView.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The component kind of the animation channels, which take the set of the instancer a body
/// is drawn by.
constexpr uint32_t kTxAnimationKind = 9;

/// The definition types the binding looks for, found once.
const CHandle& TxInstancerType()
{
    return GetDefinitionType(u"Instancer:Tx");
}

const CHandle& TxProxyInstancerType()
{
    return GetDefinitionType(u"Instancer:Proxy");
}

const CHandle& TxInstanceProxyType()
{
    return GetDefinitionType(u"Instance:Proxy");
}

const CHandle& TxPoolType()
{
    return GetDefinitionType(u"Group:Instance");
}

/// The scale of a transform as the component reads it: its second diagonal element (a turn
/// about +y leaves it alone).
float MatrixScale(const F32X4X4& matrix)
{
    return matrix.m[5];
}
} // namespace

CComponent3DTx::CComponent3DTx() : CComponent3D(u"3D:Tx", kVisualKindTx) {}

CComponent3DTx::~CComponent3DTx()
{
    // Nodes still held go back to the pool, so that they are not left enabled with no owner.
    for (size_t id = 0; id < m_Nodes.size(); ++id)
        if (m_Nodes[id].IsAlive())
            CGroupInstance::ReleaseInstance(m_Pool, m_Nodes[id]);
}

// Null when the entity has no visual component or has one of another type, so callers can use it
// to ask whether an entity is drawn this way.
CComponent3DTx* GetEntityVisualTx(CEntity& entity)
{
    return dynamic_cast<CComponent3DTx*>(entity.GetComponent(kVisualCategory));
}

// Keeps the handle once a pool is found and searches again on the next call while there is none,
// or after the pool has died.
CGroupInstance* CComponent3DTx::GetPool()
{
    if (m_Pool.IsAlive())
        return m_Pool.As<CGroupInstance>();
    // Looked up again only while there is none: the definitions may come after the entity.
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return nullptr;
    // Asked with no instance id, because one pool serves the whole entity.
    auto* pool = dynamic_cast<CGroupInstance*>(
        owner->FindDefinition(kNoInstanceId, CName(u"3D"), CName(u"Pool"), TxPoolType(), kSelectionStable));
    m_Pool = pool != nullptr ? pool->GetHandle() : CHandle();
    return pool;
}

// The result refers into m_Nodes, so a caller that goes on to release nodes or resize the array
// should copy the handle first, as ReleaseNode does.
const CHandle& CComponent3DTx::GetNode(uint16_t id) const
{
    return id < m_Nodes.size() ? m_Nodes[id] : GetNullHandle();
}

// A live node of another type gives null here, while HasVisual tests only that the node is alive.
CTxInstance* CComponent3DTx::GetInstanceNode(uint16_t id) const
{
    const CHandle& node = GetNode(id);
    return node.IsAlive() ? dynamic_cast<CTxInstance*>(node.Get()) : nullptr;
}

// State numbers start again at 0, but nodes of ids below the new limit stay with their instances.
// When the limit drops from 100 to 60, the nodes of 60 to 99 are released. That has to happen
// before the resize, since ReleaseNode ignores ids beyond the array.
void CComponent3DTx::SizeArrays()
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    m_States.assign(limit, 0);
    // Handles beyond the new size give their nodes back first.
    for (size_t id = limit; id < m_Nodes.size(); ++id)
        ReleaseNode(static_cast<uint16_t>(id));
    m_Nodes.resize(limit);
}

// Empties what is shown at the node's attachment points, found under its "Instance" and "Slot"
// children. A node without that branch has nothing to clear.
void CComponent3DTx::ClearSlots(CNode& node)
{
    CNode* instance = node.FindChild(CName(u"Instance")).As<CNode>();
    CNode* slots = instance != nullptr ? instance->FindChild(CName(u"Slot")).As<CNode>() : nullptr;
    if (slots == nullptr)
        return;
    // Clearing a reference runs handlers: the slots are walked by handle.
    const std::vector<CHandle> children = slots->GetChildren();
    for (const CHandle& child : children)
    {
        CNode* slot = child.As<CNode>();
        if (slot == nullptr)
            continue;
        for (const CHandle& handle : slot->GetProperties())
        {
            auto* property = handle.As<CProperty>();
            if (property != nullptr && property->GetType() == ValueTypeReference)
            {
                auto* reference = static_cast<CPropertyReference*>(property);
                // A reference that names nothing alive is left as it is, which avoids running
                // handlers for no change.
                if (reference->GetTargetNode().IsAlive())
                    reference->SetTargetNode(CHandle());
                // Only the first reference of a slot counts, as in SetSlotTarget. Leaving here
                // also means that the property list is not walked further after handlers have run.
                break;
            }
        }
    }
}

void CComponent3DTx::ReleaseNode(uint16_t id)
{
    if (id >= m_Nodes.size())
        return;
    const CHandle node = m_Nodes[id];
    // The entry is emptied before anything else runs. A handler that asks about this id finds no
    // node, and a nested release returns nothing to the pool a second time.
    m_Nodes[id] = CHandle();
    if (CNode* held = node.As<CNode>())
    {
        // A pick under a node lent to the next instance must not name this one, nor its slots
        // show what this one carried.
        SetPanelHandle(*held, kNoInstanceHandle);
        ClearSlots(*held);
        // Clearing the slots may have destroyed the node, in which case there is nothing left to
        // hand back.
        if (!node.IsAlive())
            return;
        CGroupInstance::ReleaseInstance(m_Pool, node);
    }
}

void CComponent3DTx::OnEvent(uint32_t code, void* payload)
{
    // The base class handles each event first; the arrays are sized or emptied after that.
    CComponent3D::OnEvent(code, payload);
    switch (code)
    {
    case kGameMessageCreate:
    case kGameMessageRead:
        SizeArrays();
        break;
    case kGameMessageClear:
        m_States.clear();
        for (const CHandle& node : m_Nodes)
            if (CNode* held = node.As<CNode>())
                SetPanelHandle(*held, kNoInstanceHandle);
        // The pool is switched off in one call instead of handing nodes back one by one, and the
        // handles are dropped below. Until the next create or read sizes the arrays again, every
        // id is out of range and a visible message takes no node.
        if (CGroupInstance* pool = GetPool())
            pool->DisableAll();
        m_Nodes.clear();
        break;
    default:
        break;
    }
}

bool CComponent3DTx::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kInstanceMessageVisible:
    {
        CGroupInstance* pool = GetPool();
        // An instance that already has a live node keeps it, so a repeated visible message does
        // not borrow a second one.
        if (owner != nullptr && pool != nullptr && id < m_Nodes.size() && !m_Nodes[id].IsAlive())
        {
            const CHandle node = pool->AcquireInstance(0);
            auto* tx = node.IsAlive() ? dynamic_cast<CTxInstance*>(node.Get()) : nullptr;
            if (tx != nullptr)
            {
                // Stored before the setup, because UpdateInstanceNode finds the node through its
                // id and would do nothing otherwise.
                m_Nodes[id] = node;
                tx->ownerHandle = owner->GetInstanceHandle(id);
                // The picks the pool's asset puts under the node find their instance through it.
                SetPanelHandle(*tx, tx->ownerHandle);
                // The fields from here to the weights may still hold values of the node's previous
                // user, so each is set again. A field added to the node's look needs a reset here
                // too.
                tx->type = GetVariation(id);
                tx->maskLimit = 1.0f;
                tx->colorMask = F32X4{1, 1, 1, 1};
                // Restores the state number, which may have been set while the instance was not
                // drawn.
                tx->screenId = GetStateNumber(id);
                tx->animation = F32X4{};
                tx->cursor = F32X4{};
                tx->weight = F32X4{};
                // A node from the pool still holds the scale of the instance that had it last.
                F32X4X4 matrix = IdentityMatrix4x4();
                CComponentLocation* location = GetLocation();
                BuildYawScaleMatrix(GetMap(), matrix,
                                    location != nullptr ? location->GetPosition(id) : PlacementRecord{});
                WriteMatrix(*tx, matrix);
                // Runs before the node is enabled, so that its first drawn frame already has the
                // matrix, the look and the instancer of this instance.
                UpdateInstanceNode(id);
                // Binding may run handlers: the node must still be this instance's.
                if (GetInstanceNode(id) == tx)
                    tx->SetState(kStateEnabled);
            }
        }
        return CComponent3D::OnInstanceMessage(id, code, argument, second);
    }
    case kInstanceMessageCreated:
    case kInstanceMessageLoaded:
    {
        CComponent3D::OnInstanceMessage(id, code, argument, second);
        if (id < m_States.size())
        {
            // The default for a new instance, replaced below only when the message names a creator
            // that belongs to another entity drawn by this kind of component.
            m_States[id] = kTxStateCreated;
            // A body made from a human keeps the human's state number.
            CEntity* creator = IsInstanceHandle(argument) ? ResolveInstanceEntity(argument) : nullptr;
            // A creator of the same entity does not pass on its number, so an instance made by one
            // of its own kind begins in the created state.
            CComponent3DTx* visual = creator != nullptr && creator != owner ? GetEntityVisualTx(*creator) : nullptr;
            if (visual != nullptr)
                m_States[id] = visual->GetStateNumber(HandleInstanceId(argument));
        }
        return true;
    }
    case kInstanceMessageDestroyed:
    case kInstanceMessageHidden:
        // The base class hears the message while the node is still held. The state number is not
        // touched, so an instance that is shown again continues with it.
        CComponent3D::OnInstanceMessage(id, code, argument, second);
        ReleaseNode(id);
        return true;
    default:
        return CComponent3D::OnInstanceMessage(id, code, argument, second);
    }
}

// ---- The drawn object ---------------------------------------------------------------------------

void CComponent3DTx::WriteMatrix(CTxInstance& node, const F32X4X4& matrix)
{
    node.TxLocalProperty().Set(matrix);
}

bool CComponent3DTx::HasVisual(uint16_t id) const
{
    return GetNode(id).IsAlive();
}

PlacementRecord CComponent3DTx::GetPosition(uint16_t id)
{
    CTxInstance* node = GetInstanceNode(id);
    if (node == nullptr)
        return CComponent3D::GetPosition(id);
    const F32X4X4& matrix = node->TxLocalProperty().Get();
    CEntityMap* map = GetMap();
    // A matrix of scale 0 has no axes left to read a direction from, so it is not given to the
    // map's conversion. That case, and a missing map, take the fallback below, which uses the
    // translation in elements 12 to 14.
    if (map != nullptr && MatrixScale(matrix) != 0.0f)
    {
        const CMapPlacement placement = map->MatrixToPlacement(matrix);
        return PlacementRecord{placement.x, placement.y, placement.height, placement.angle};
    }
    return MapWorldToPosition(map, F32X3{matrix.m[12], matrix.m[13], matrix.m[14]}, InstanceRotationOf(matrix));
}

void CComponent3DTx::SetTransform(uint16_t id, const PlacementRecord& position)
{
    CTxInstance* node = GetInstanceNode(id);
    if (node == nullptr)
        return;
    // The current matrix is read first because it is the only place where the scale is stored;
    // building from a fresh one would reset what SetScale did.
    F32X4X4 matrix = node->TxLocalProperty().Get();
    BuildYawScaleMatrix(GetMap(), matrix, position);
    WriteMatrix(*node, matrix);
}

float CComponent3DTx::GetHeightAboveGround(uint16_t id)
{
    CTxInstance* node = GetInstanceNode(id);
    CComponentLocation* location = GetLocation();
    if (node == nullptr || location == nullptr)
        return kNoHeightAboveGround;
    const PlacementRecord& at = location->GetPosition(id);
    CEntityMap* map = location->GetMap();
    // Element 13 is the node's height in world units. It is compared with the ground under the
    // location's position, not with a water surface.
    return node->TxLocalProperty().Get().m[13] - MapHeightToWorld(map, MapGroundHeight(map, at.x, at.y));
}

void CComponent3DTx::SetHeightAboveGround(uint16_t id, float offset)
{
    CTxInstance* node = GetInstanceNode(id);
    CComponentLocation* location = GetLocation();
    if (node == nullptr || location == nullptr)
        return;
    const PlacementRecord& at = location->GetPosition(id);
    // The location's surface: the water's for swimmers.
    const float surface = location->GetSurfaceHeight(id, at.x, at.y);
    F32X4X4 matrix = node->TxLocalProperty().Get();
    // Only the height changes; the horizontal place, the turn and the scale stay as they are. The
    // next SetTransform builds the placement anew, so an offset has to be set after it.
    matrix.m[13] = MapHeightToWorld(location->GetMap(), surface) + offset;
    WriteMatrix(*node, matrix);
}

void CComponent3DTx::SetAngle(uint16_t id, float angle)
{
    CTxInstance* node = GetInstanceNode(id);
    if (node == nullptr)
        return;
    F32X4X4 matrix = node->TxLocalProperty().Get();
    // Read before the loop overwrites the element it comes from.
    const float scale = MatrixScale(matrix);
    F32X4X4 rotation;
    QuaternionToMatrix(rotation, F32X4{0.0f, std::sin(0.5f * angle), 0.0f, std::cos(0.5f * angle)});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix.m[4 * r + c] = rotation.m[4 * r + c] * scale;
    WriteMatrix(*node, matrix);
}

void CComponent3DTx::SetScale(uint16_t id, float scale)
{
    CTxInstance* node = GetInstanceNode(id);
    // A NaN or an infinity would spread through the whole rotation part and could not be divided
    // out again by a later call, so it is refused here.
    if (node == nullptr || !std::isfinite(scale))
        return;
    F32X4X4 matrix = node->TxLocalProperty().Get();
    const float current = MatrixScale(matrix);
    if (current == scale)
        return;
    // The matrix already contains the current scale, so it is multiplied by the ratio: going from
    // 2 to 3 uses 1.5 and element 5 ends at 3. Multiplying by 3 directly would give 6.
    const float factor = current > 0.0f ? scale / current : scale;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix.m[4 * r + c] *= factor;
    WriteMatrix(*node, matrix);
}

float CComponent3DTx::GetScale(uint16_t id)
{
    CTxInstance* node = GetInstanceNode(id);
    // An instance that is not drawn reports 1, the scale a node starts with when it is shown.
    return node != nullptr ? MatrixScale(node->TxLocalProperty().Get()) : 1.0f;
}

void CComponent3DTx::SetState(uint16_t id, int32_t state)
{
    if (id >= m_States.size())
        return;
    // Recorded even without a node, and the next visible message copies it to the new one. It is
    // stored in a byte, so states must lie within 0 to 255; 256 would become 0.
    m_States[id] = static_cast<uint8_t>(state);
    if (CTxInstance* node = GetInstanceNode(id))
        node->screenId = m_States[id];
}

void CComponent3DTx::SetStates(const uint32_t* handles, size_t count, int32_t state)
{
    // The qualified name calls this class's SetState directly, so an override in a derived class
    // is not used. Only the instance id is taken from each handle, so the handles must belong to
    // this entity.
    for (size_t i = 0; i < count; ++i)
        CComponent3DTx::SetState(HandleInstanceId(handles[i]), state);
}

// Kept on the node only. A colour set while the instance is hidden is dropped, and one set before
// hiding is gone when it is shown again, as the visible message resets it to white.
void CComponent3DTx::SetColor(uint16_t id, const F32X4& color)
{
    if (CTxInstance* node = GetInstanceNode(id))
        node->colorMask = color;
}

void CComponent3DTx::SetAlpha(uint16_t id, float alpha)
{
    if (CTxInstance* node = GetInstanceNode(id))
        node->maskLimit = alpha;
}

F32X3 CComponent3DTx::GetWorldPosition(uint16_t id)
{
    CTxInstance* node = GetInstanceNode(id);
    if (node == nullptr)
        return CComponent3D::GetWorldPosition(id);
    // Reads the global matrix, whereas GetPosition and the setters work on the local one.
    const F32X4X4& global = node->TxGlobalProperty().Get();
    return F32X3{global.m[12], global.m[13], global.m[14]};
}

// ---- Slots and animation ------------------------------------------------------------------------

const CHandle& CComponent3DTx::FindSlotNode(uint16_t id, const CName& slot) const
{
    // Follows the node's "Instance" child, then "Slot", then the child with the given name. A
    // missing step gives the null handle, so callers need a single test.
    CTxInstance* node = GetInstanceNode(id);
    if (node == nullptr)
        return GetNullHandle();
    const CHandle& instance = node->FindChild(CName(u"Instance"));
    CNode* instanceNode = instance.As<CNode>();
    if (instanceNode == nullptr)
        return GetNullHandle();
    const CHandle& slots = instanceNode->FindChild(CName(u"Slot"));
    CNode* slotsNode = slots.As<CNode>();
    if (slotsNode == nullptr)
        return GetNullHandle();
    const CHandle& found = slotsNode->FindChild(slot);
    return found.IsAlive() ? found : GetNullHandle();
}

// True means that the slot now shows the target, including the case where it already did. False
// means that the instance is not drawn, has no such slot, or the slot holds no reference.
bool CComponent3DTx::SetSlotTarget(uint16_t id, const CName& slot, const CHandle& target)
{
    CNode* node = FindSlotNode(id, slot).As<CNode>();
    if (node == nullptr)
        return false;
    // The slot node shows what its reference names; any reference it holds will do.
    CPropertyReference* reference = nullptr;
    for (const CHandle& handle : node->GetProperties())
    {
        auto* property = handle.As<CProperty>();
        if (property != nullptr && property->GetType() == ValueTypeReference)
        {
            reference = static_cast<CPropertyReference*>(property);
            break;
        }
    }
    if (reference == nullptr)
        return false;
    // Setting a reference runs handlers, so an unchanged target is left alone. Comparing the live
    // state as well keeps a handle to a dead node from passing for a live target.
    if (reference->GetTargetNode().Get() == target.Get() && target.IsAlive() == reference->GetTargetNode().IsAlive())
        return true;
    reference->SetTargetNode(target);
    return true;
}

// The values go to the node only, so they have to be sent again after the instance was hidden; the
// visible message starts the node with zeros.
void CComponent3DTx::SetNodeVectors(uint16_t id, const SAnimationRecords& vectors)
{
    CTxInstance* node = GetInstanceNode(id);
    if (node == nullptr)
        return;
    // The skinning reads the animation numbers from the node as floats (exact up to 2^24).
    node->animation = F32X4{static_cast<float>(vectors.animation[0]), static_cast<float>(vectors.animation[1]),
                            static_cast<float>(vectors.animation[2]), static_cast<float>(vectors.animation[3])};
    node->cursor = vectors.cursor;
    node->weight = vectors.weight;
}

// Chooses the instancers that draw the instance's node. A node with proxies under "Instance" has
// each of them bound by name, and a node without any takes the entity's own "Instancer"
// definition.
void CComponent3DTx::UpdateInstanceNode(uint16_t id)
{
    CTxInstance* node = GetInstanceNode(id);
    CEntity* owner = GetOwnerEntity();
    if (node == nullptr || owner == nullptr)
        return;
    // Setting an instancer or a target may destroy the node through a handler, and the raw pointer
    // could not show that.
    const CHandle keep(node->GetHandle());
    CNode* instance = node->FindChild(CName(u"Instance")).As<CNode>();
    // Binding runs handlers: the children are walked by handle.
    const std::vector<CHandle> children = instance != nullptr ? instance->GetChildren() : std::vector<CHandle>{};
    // When the proxy type is not defined, every CInstanceProxy child is accepted; otherwise the
    // child must also be of that type.
    const CNodeType* proxyType = TxInstanceProxyType().As<CNodeType>();
    auto isProxy = [&](const CHandle& child) {
        auto* proxy = child.IsAlive() ? dynamic_cast<CInstanceProxy*>(child.Get()) : nullptr;
        return proxy != nullptr && (proxyType == nullptr || proxy->IsKindOf(proxyType));
    };
    // A tree whose "Instance" holds only slots (what the instance shows with it, drawn by other
    // instancers) is drawn by the entity's own instancer, as a node without a tree is.
    if (std::none_of(children.begin(), children.end(), isProxy))
    {
        CNode* found = owner->FindDefinition(id, CName(u"Instancer"), CName(u""), TxInstancerType(), kSelectionStable);
        if (found != nullptr)
            node->SetInstancer(found->GetHandle());
        return;
    }
    for (const CHandle& child : children)
    {
        // Tested again for each child, because handlers run for an earlier one may have destroyed
        // it since the list was copied.
        if (!isProxy(child))
            continue;
        auto* proxy = static_cast<CInstanceProxy*>(child.Get());
        // The proxy's own name selects the definition, so different parts of one body can be drawn
        // by different instancers.
        auto* found = dynamic_cast<CInstancerProxy*>(owner->FindDefinition(
            id, proxy->GetNameKey(), CName(u"Instancer"), TxProxyInstancerType(), kSelectionStable));
        if (found != nullptr)
        {
            const CHandle& source = found->InstancerProperty().GetTargetNode();
            // An instancer that the node already has is not set again, which spares the handlers.
            // With several proxies the node ends with the last live source found.
            if (source.IsAlive() && source.Get() != node->GetInstancer().Get())
            {
                node->SetInstancer(source);
                if (!keep.IsAlive())
                    return;
                // The animation channels take the instancer's set once that component can.
                static_cast<void>(owner->GetComponentOfKind(kTxAnimationKind));
            }
        }
        // The child is tested again because SetInstancer above may have destroyed it. A proxy
        // without a definition has its target cleared, so it does not keep the instancer bound for
        // an earlier user of the node.
        if (child.IsAlive())
            proxy->InstancerProperty().SetTargetNode(found != nullptr ? found->GetHandle() : CHandle());
        if (!keep.IsAlive())
            return;
    }
}
