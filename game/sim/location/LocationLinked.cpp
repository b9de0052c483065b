#include "game/sim/location/LocationLinked.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/present/Component3D.h"

namespace
{
/// The longest chain of links a position query follows.
constexpr uint32_t kMaxLinkDepth = 8;

/// The answer of the linked locations' position query, shared by all of them and valid until
/// the next call (as the area locations' is).
PlacementRecord& LinkedPositionRecord()
{
    static PlacementRecord s_Record;
    return s_Record;
}

/// The location of the entity a handle names, or null.
CComponentLocation* LinkedLocation(uint32_t handle)
{
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    return entity != nullptr && entity->IsInstanceLive(HandleInstanceId(handle)) ? CComponentLocation::Of(entity)
                                                                                : nullptr;
}
} // namespace

CComponentLocationLinked::CComponentLocationLinked(const char16_t* typeName)
    : CComponentLocation(typeName, kLocationKindLocal)
{
}

CComponentLocationLinked::~CComponentLocationLinked() = default;

void CComponentLocationLinked::SetOwner(CNode* node)
{
    CComponentLocation::SetOwner(node);
    m_Links.SetOwner(GetOwnerEntity());
}

void CComponentLocationLinked::OnEvent(uint32_t code, void* payload)
{
    m_Links.OnEvent(code, payload);
    CComponentLocation::OnEvent(code, payload);
}

bool CComponentLocationLinked::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    m_Links.OnInstanceMessage(id, code, argument);
    return CComponentLocation::OnInstanceMessage(id, code, argument, second);
}

const PlacementRecord& CComponentLocationLinked::GetPosition(uint16_t id)
{
    // Links may chain (a task at a group's place); a chain that comes back to itself ends
    // nowhere rather than in an endless descent.
    static uint32_t s_Depth = 0;
    PlacementRecord& record = LinkedPositionRecord();
    record = PlacementRecord{};
    const uint32_t linked = ResolveLinked(id);
    CEntity* entity = IsInstanceHandle(linked) ? ResolveInstanceEntity(linked) : nullptr;
    if (entity == nullptr || !entity->IsInstanceLive(HandleInstanceId(linked)) || s_Depth >= kMaxLinkDepth)
        return record;
    ++s_Depth;
    // Where the linked instance is drawn, when it is: a walker between cells is shown where it is.
    PlacementRecord found;
    if (CComponent3D* visual = GetEntityVisual(*entity))
        found = visual->GetPosition(HandleInstanceId(linked));
    else if (CComponentLocation* location = CComponentLocation::Of(entity))
        found = location->GetPosition(HandleInstanceId(linked));
    --s_Depth;
    record = found;
    return record;
}

uint32_t CComponentLocationLinked::GetContainer(uint16_t id) const
{
    const uint32_t linked = ResolveLinked(id);
    CComponentLocation* location = LinkedLocation(linked);
    return location != nullptr ? location->GetContainer(HandleInstanceId(linked)) : kNoInstanceHandle;
}

bool CComponentLocationLinked::IsPlaced(uint16_t id) const
{
    const uint32_t linked = ResolveLinked(id);
    CComponentLocation* location = LinkedLocation(linked);
    return location != nullptr && location->IsPlaced(HandleInstanceId(linked));
}
