#include "game/sim/service/Storage.h"

#include "engine/core/Log.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/Resource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
/// The category of the drawn looks (3D:Entity, 3D:Tx).
constexpr uint32_t kStockLookCategory = 6;
/// An amount at or below this counts as empty: what is left of repeated float removals.
constexpr float kStockEmpty = 1e-5f;

std::u16string StockOwnerPath(const CComponent& component)
{
    CEntity* owner = component.GetOwnerEntity();
    return owner != nullptr ? owner->GetPathText() : std::u16string(u"(detached)");
}

uint16_t ResourceTypeId(const CEntityResource* resource)
{
    return resource != nullptr ? resource->GetEntityTypeId() : kNoInstanceId;
}
} // namespace

// ---- CComponentStock ------------------------------------------------------------------------------

CComponentStock::CComponentStock(const char16_t* typeName, uint32_t kind)
    : CComponentService(typeName, kind),
      m_ResourceProperty(u"StorageResource", u"", u"Entity:Resource", PropertyFlagCopied | PropertyFlagSaved, 0)
{
}

CComponentStock::~CComponentStock()
{
    ReleaseProperties({&m_ResourceProperty});
}

void CComponentStock::SetOwner(CNode* node)
{
    LeaveOwnerWith(node, {&m_ResourceProperty});
    CComponentService::SetOwner(node);
    if (GetOwner() != nullptr)
        JoinOwnerWith({&m_ResourceProperty});
    else
        ReleaseProperties({&m_ResourceProperty});
}

void CComponentStock::ResetRows(uint32_t limit)
{
    m_Amounts.assign(limit, 0.0f);
    m_Capacities.assign(limit, 1.0f);
    m_Resources.assign(limit, kNoInstanceId);
    m_EntityResource = kNoInstanceId;
}

bool CComponentStock::ReadRows(CStreamReader& reader, uint32_t limit)
{
    m_Amounts.clear();
    m_Capacities.clear();
    m_Resources.clear();
    uint32_t entityResource = kNoInstanceId;
    if (!ReadCompressedVector32(reader, m_Amounts, limit) || !ReadCompressedVector32(reader, m_Capacities, limit) ||
        !ReadCompressedVector16(reader, m_Resources, limit) || !ReadStreamU32(reader, entityResource))
        return false;
    // A saved amount that is no number, or below 0, is nothing; one above the capacity stays (a
    // capacity may have been lowered since), as the game would have kept it.
    for (float& amount : m_Amounts)
        if (!std::isfinite(amount) || amount < 0.0f)
            amount = 0.0f;
    for (float& capacity : m_Capacities)
        if (!std::isfinite(capacity))
            capacity = 1.0f;
    m_Amounts.resize(limit, 0.0f);
    m_Capacities.resize(limit, 1.0f);
    m_Resources.resize(limit, kNoInstanceId);
    // A resource that is no resource of this game (a damaged save, a removed definition) is
    // forgotten; the amount stays and takes the whole entity's resource.
    for (uint16_t& type : m_Resources)
        if (type != kNoInstanceId && ResolveResource(type) == nullptr)
            type = kNoInstanceId;
    m_EntityResource = entityResource <= kNoInstanceId && ResolveResource(uint16_t(entityResource)) != nullptr
                           ? uint16_t(entityResource)
                           : kNoInstanceId;
    return true;
}

void CComponentStock::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        ResetRows(limit);
        break;
    case kGameMessageClear:
        m_Amounts.clear();
        m_Capacities.clear();
        m_Resources.clear();
        m_EntityResource = kNoInstanceId;
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            if (!ReadRows(*reader, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved store of \"%ls\" is damaged; every instance starts empty",
                         StockOwnerPath(*this).c_str(), GetTypeName());
                ResetRows(limit);
                ReportSavedGameReadFailure();
            }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteCompressedVector32(*writer, m_Amounts);
            WriteCompressedVector32(*writer, m_Capacities);
            WriteCompressedVector16(*writer, m_Resources);
            WriteStreamU32(*writer, m_EntityResource);
        }
        break;
    default:
        break;
    }
    CComponentService::OnEvent(code, payload);
}

bool CComponentStock::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if ((code == kInstanceMessageCreated || code == kInstanceMessageDestroyed) && id < m_Amounts.size())
    {
        m_Amounts[id] = 0.0f;
        m_Capacities[id] = 1.0f;
        m_Resources[id] = kNoInstanceId;
    }
    return CComponentService::OnInstanceMessage(id, code, argument, second);
}

void CComponentStock::AppendDebugText(uint16_t id, std::u16string& text)
{
    CComponentService::AppendDebugText(id, text);
    if (id >= m_Amounts.size())
        return;
    char numbers[64];
    std::snprintf(numbers, sizeof(numbers), "%.2f / %.2f", GetAmount(id), GetCapacity(id));
    std::u16string line = u" Stored: ";
    line.append(numbers, numbers + std::strlen(numbers));
    if (CEntityResource* resource = GetStoredResource(id))
        line += u" " + resource->GetNameText();
    line += u"\n";
    text += line;
}

float CComponentStock::GetAmount(uint16_t id) const
{
    return id < m_Amounts.size() ? m_Amounts[id] : 0.0f;
}

float CComponentStock::GetCapacity(uint16_t id)
{
    if (id >= m_Capacities.size())
        return 0.0f;
    return std::max(GetEffectiveScale() * m_Capacities[id], 0.0f);
}

float CComponentStock::AddCapacity(uint16_t id, float factor)
{
    if (id < m_Capacities.size() && std::isfinite(factor))
        m_Capacities[id] += factor;
    return GetCapacity(id);
}

CEntityResource* CComponentStock::ResolveResource(uint16_t typeId) const
{
    return typeId != kNoInstanceId ? dynamic_cast<CEntityResource*>(GetEntityOfTypeId(typeId)) : nullptr;
}

CEntityResource* CComponentStock::GetStoredResource(uint16_t id) const
{
    if (id != kNoInstanceId && id < m_Resources.size())
        if (CEntityResource* own = ResolveResource(m_Resources[id]))
            return own;
    if (CEntityResource* set = ResolveResource(m_EntityResource))
        return set;
    return dynamic_cast<CEntityResource*>(m_ResourceProperty.GetTargetNode().As<CNode>());
}

void CComponentStock::SetResource(uint16_t id, CEntityResource* resource)
{
    if (id == kNoInstanceId)
        m_EntityResource = ResourceTypeId(resource);
    else if (id < m_Resources.size())
        m_Resources[id] = ResourceTypeId(resource);
}

float CComponentStock::Add(uint16_t id, CEntityResource* resource, float amount)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Amounts.size() || !owner->IsInstanceLive(id) || !(amount > 0.0f))
        return 0.0f;
    // A store holds one resource: another one waits until this one is gone. An empty store takes
    // anything, unless it names its resource (its own, or the whole entity's).
    CEntityResource* held = GetStoredResource(id);
    if (resource == nullptr)
        resource = held;
    if (resource == nullptr || (held != nullptr && held != resource))
        return 0.0f;
    const float room = GetCapacity(id) - m_Amounts[id];
    const float moved = std::min(amount, std::max(room, 0.0f));
    if (!(moved > 0.0f))
        return 0.0f;
    m_Amounts[id] += moved;
    if (held == nullptr)
        m_Resources[id] = ResourceTypeId(resource);
    RefreshPile(id);
    return moved;
}

float CComponentStock::Remove(uint16_t id, float amount)
{
    if (id >= m_Amounts.size() || !(amount > 0.0f))
        return 0.0f;
    const float moved = std::min(amount, m_Amounts[id]);
    if (!(moved > 0.0f))
        return 0.0f;
    m_Amounts[id] -= moved;
    if (m_Amounts[id] <= kStockEmpty)
    {
        m_Amounts[id] = 0.0f;
        m_Resources[id] = kNoInstanceId;
    }
    RefreshPile(id);
    return moved;
}

bool CComponentStock::CanAccess(uint16_t id, CEntity& eater, uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    // The load rule is about people; animals feed where their own search lets them.
    if (eater.GetKind() != kEntityKindHuman)
        return true;
    auto* load = dynamic_cast<CComponentServiceLoadBase*>(owner->GetComponentOfKind(kComponentKindServiceLoad));
    return load == nullptr || load->AcceptsRequester(id, eater.GetInstanceHandle(row));
}

void CComponentStock::RefreshPile(uint16_t id)
{
    // The look is chosen again from the definitions, which may pick a variant by the fill.
    CEntity* owner = GetOwnerEntity();
    auto* look = owner != nullptr ? dynamic_cast<CComponent3D*>(owner->GetComponent(kStockLookCategory)) : nullptr;
    if (look != nullptr && look->HasVisual(id))
        look->Rebind(id);
}

// ---- Load services --------------------------------------------------------------------------------

uint32_t CComponentServiceLoadBase::GetOccupantCapacity(uint16_t)
{
    const float scale = GetEffectiveScale();
    if (!(scale >= 1.0f))
        return 1;
    if (scale >= float(kMaxCountLimit))
        return kMaxCountLimit;
    return static_cast<uint32_t>(scale);
}

bool CComponentServiceLoadBase::Accept(uint16_t id, uint32_t requester)
{
    return CComponentService::Accept(id, requester) && AcceptsRequester(id, requester);
}

bool CComponentServiceLoadBase::AcceptsRequester(uint16_t id, uint32_t requester)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    const uint32_t actor = ResolveRequesterActor(requester);
    CEntity* who = ResolveInstanceEntity(actor);
    if (who == nullptr || !IsInstanceHandle(actor) || who->GetKind() != kEntityKindHuman)
        return false;
    auto* link = FindComponentAs<CInstanceGroupLink>(who, kComponentKindFactionGroup);
    const uint32_t faction = link != nullptr ? link->GetGroup(HandleInstanceId(actor)) : kNoInstanceHandle;
    if (faction == kNoInstanceHandle)
        return false;
    // A store of no people, or of the player's, serves the player's people; another people's
    // store serves its own.
    auto* ownerLink = FindComponentAs<CInstanceGroupLink>(owner, kComponentKindFactionGroup);
    uint32_t served = ownerLink != nullptr ? ownerLink->GetGroup(id) : kNoInstanceHandle;
    if (served == kNoInstanceHandle)
    {
        CEntityFaction* player = FindPlayerFaction();
        if (player == nullptr)
            return false;
        served = player->GetInstanceHandle(0);
    }
    return faction == served;
}

// ---- Helpers ---------------------------------------------------------------------------------------

uint32_t ResolveRequesterActor(uint32_t requester)
{
    if (auto* behavior = dynamic_cast<CBehavior*>(ResolveInstanceEntity(requester)))
        return IsInstanceHandle(requester) ? behavior->GetActor(HandleInstanceId(requester)) : kNoInstanceHandle;
    return requester;
}

CComponentStock* FindStorage(CEntity* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kComponentKindStorage))
                             : nullptr;
}

float GetCarriedLoadFraction(CEntity& carrier, uint16_t row)
{
    auto* store = FindComponentAs<CComponentStock>(&carrier, kComponentKindStorage);
    if (store == nullptr)
        return 0.0f;
    const float amount = store->GetAmount(row);
    const float capacity = store->GetCapacity(row);
    if (!(amount > 0.0f) || !(capacity > 0.0f))
        return 0.0f;
    const float fraction = amount / capacity;
    return std::isfinite(fraction) ? fraction : 0.0f;
}
