#include "game/sim/work/TaskGather.h"

#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Gather.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Map.h"

#include <algorithm>

namespace
{
/// A saved selection longer than this cannot be a list of resource kinds.
constexpr uint32_t kGatherMaxSavedSelection = 4096;
/// The age stage from which a plant counts as grown.
constexpr uint32_t kGatherAdultStage = 2;

/// The area instance that claims the cell the target stands on; -1 when none does, the target
/// is not placed or there is no local map.
uint32_t GatherTargetArea(uint32_t target)
{
    CEntity* entity = ResolveInstanceEntity(target);
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    if (map == nullptr || location == nullptr)
        return kNoInstanceHandle;
    const PlacementRecord& at = location->GetPosition(HandleInstanceId(target));
    if (!(at.x >= 0.0f) || !(at.y >= 0.0f) || at.x >= 2147483648.0f || at.y >= 2147483648.0f)
        return kNoInstanceHandle;
    const uint32_t area = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(at.x), static_cast<int32_t>(at.y));
    return IsInstanceHandle(area) ? area : kNoInstanceHandle;
}

/// Whether the owner of a job is an order (entity kind 8 that is an order, not a plain task).
bool IsOrderOwner(CEntity& owner)
{
    return owner.GetKind() == kEntityKindTask && dynamic_cast<COrder*>(&owner) != nullptr;
}

/// The whole-entity handle of a resource; -1 for none.
uint32_t GatherResourceHandle(CEntityResource* resource)
{
    return resource != nullptr ? resource->GetInstanceHandle(kNoInstanceId) : kNoInstanceHandle;
}

/// The item pool of the gatherers' panel ("Create/Gather/Pool"); null when the panel has none.
CNode* GatherPool(CNode* panel)
{
    for (const char16_t* name : {u"Create", u"Gather", u"Pool"})
    {
        if (panel == nullptr)
            return nullptr;
        panel = panel->FindChild(CName(name)).As<CNode>();
    }
    return panel;
}
} // namespace

// ---- Gather and crop jobs -------------------------------------------------------------------------

bool CEntityTaskGather::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    // What stands on an area is the area's to clear; an order keeps off it.
    if (IsOrderOwner(owner) && GatherTargetArea(target) != kNoInstanceHandle)
        return false;
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

uint8_t CEntityTaskGather::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    auto* gather = FindBehaviorEntity<CEntityBehaviorGather>();
    if (gather == nullptr || !IsInstanceLive(id))
        return kBehaviorStatusNotPossible;
    return static_cast<uint8_t>(gather->StartFor(worker, workerRow, GetTarget(id)));
}

bool CEntityTaskCrop::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    CEntity* entity = ResolveInstanceEntity(target);
    if (entity == nullptr)
        return false;
    const uint32_t area = GatherTargetArea(target);
    if (area != kNoInstanceHandle && entity->GetKind() == kEntityKindGrass &&
        dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(area)) != nullptr && !IsInPeriodWindow(*entity))
        return false;
    if (IsOrderOwner(owner))
    {
        if (area != kNoInstanceHandle)
            return false;
        // A source of one resource for the whole kind is gathered, not cropped.
        if (CComponentStock* storage = FindStorage(entity);
            storage != nullptr && storage->GetStoredResource(kNoInstanceId) != nullptr)
            return false;
        if (auto* age = FindComponentAs<CComponentAge>(entity, kComponentKindAge);
            age != nullptr && age->GetStage(HandleInstanceId(target)) < kGatherAdultStage)
            return false;
    }
    return CTaskTarget::IsTargetUsable(owner, ownerRow, target);
}

// ---- Gather order ---------------------------------------------------------------------------------

const std::vector<CTask*>& CEntityOrderGather::GetTaskTypes()
{
    m_Types.clear();
    if (auto* gather = GetKeptNodeHandle<CEntityTaskGather>().As<CEntityTaskGather>())
        m_Types.push_back(gather);
    if (auto* crop = GetKeptNodeHandle<CEntityTaskCrop>().As<CEntityTaskCrop>())
        m_Types.push_back(crop);
    if (auto* strip = GetKeptNodeHandle<CEntityTaskStrip>().As<CEntityTaskStrip>())
        m_Types.push_back(strip);
    return m_Types;
}

// ---- Gatherers' group -----------------------------------------------------------------------------

CEntityWorkGather::CEntityWorkGather(const char16_t* name) : CWorkLocal(name) {}

CEntityWorkGather::~CEntityWorkGather() = default;

void CEntityWorkGather::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CWorkLocal::OnEvent(code, payload, argument);
    switch (code)
    {
    case kGameMessageCreate:
        m_Selections.assign(GetCountLimit(), {});
        break;
    case kGameMessageClear:
        m_Selections.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteSelections(*writer);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadSelections(*reader);
        break;
    case kGameMessageLoaded:
    case kGameMessageHour:
    case kGameMessageLocalMapCreated:
    case kGameMessagePlayInput: // the local map stopped being ready
        RebuildGatherable();
        for (uint16_t id = 0; id < m_Selections.size(); ++id)
            if (IsInstanceLive(id))
                CEntity::RefreshPanels(*this, id);
        break;
    default:
        break;
    }
}

bool CEntityWorkGather::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_Selections.size())
            m_Selections[id].clear();
        break;
    case kInstanceMessageFillUi:
        if (CNode* pool = GatherPool(MessageNode(second)))
        {
            FillResourceItemList(*this, id, *pool, m_Gatherable, GetSelection(id));
            UpdateResourceItemSelection(*this, id, *pool, m_Gatherable, GetSelection(id));
        }
        break;
    case kInstanceMessageFillPanel:
        if (CNode* pool = GatherPool(MessageNode(second)))
            UpdateResourceItemSelection(*this, id, *pool, m_Gatherable, GetSelection(id));
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* pool = GatherPool(MessageNode(second)))
            UnbindPoolPanels(pool);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second); control != nullptr && control->GetNameText() == u"Selected")
        {
            CNode* item = control->GetParent();
            if (item == nullptr || item->GetNameText() != u"Item")
                break;
            // The entry (above its "Property" child) is bound to the resource it lists.
            CNode* property = item->GetParent();
            CNode* entry = property != nullptr ? property->GetParent() : nullptr;
            const uint32_t resource = entry != nullptr ? GetPanelHandle(*entry) : kNoInstanceHandle;
            if (resource != kNoInstanceHandle)
                SetResourceSelected(id, resource, GetUiBool(*control));
        }
        break;
    default:
        break;
    }
    const CHandle keep(GetHandle());
    const bool accepted = CWorkLocal::OnInstanceMessage(id, code, argument, second);
    if (code == kInstanceMessageDisband && accepted && keep.IsAlive() && IsInstanceLive(id))
        DestroyInstance(id, nullptr, nullptr);
    return accepted;
}

bool CEntityWorkGather::SetResourceSelected(uint16_t row, uint32_t resourceHandle, bool selected)
{
    if (row >= m_Selections.size() || !IsInstanceLive(row))
        return false;
    // Whatever names the resource, the selection holds its whole-entity handle.
    auto* resource = dynamic_cast<CEntityResource*>(ResolveInstanceEntity(resourceHandle));
    if (resource == nullptr)
        return false;
    const uint32_t handle = GatherResourceHandle(resource);
    std::vector<uint32_t>& selection = m_Selections[row];
    const auto at = std::lower_bound(selection.begin(), selection.end(), handle);
    const bool listed = at != selection.end() && *at == handle;
    auto* orders = GetKeptNodeHandle<CEntityOrderGather>().As<CEntityOrderGather>();
    const CHandle keep(GetHandle());
    if (selected)
    {
        if (!listed)
            selection.insert(at, handle);
        if (orders != nullptr)
            orders->GetOrCreateFor(*this, row, handle);
    }
    else
    {
        if (listed)
            selection.erase(at);
        if (orders != nullptr)
            orders->CancelFor(*this, row, handle);
    }
    if (keep.IsAlive() && IsInstanceLive(row))
        CEntity::RefreshPanels(*this, row);
    return true;
}

const std::vector<uint32_t>& CEntityWorkGather::GetSelection(uint16_t row)
{
    static const std::vector<uint32_t> kNone;
    return row < m_Selections.size() ? m_Selections[row] : kNone;
}

void CEntityWorkGather::RebuildGatherable()
{
    m_Gatherable.clear();
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    if (map == nullptr || !map->IsMapReady())
        return;
    auto* orders = GetKeptNodeHandle<CEntityOrderGather>().As<CEntityOrderGather>();
    if (orders == nullptr)
        return;
    std::vector<uint32_t> kinds;
    for (CTask* task : orders->GetTaskTypes())
        if (auto* target = dynamic_cast<CTaskTarget*>(task))
            kinds.push_back(target->GetTargetServiceKind());
    for (CEntityBase* base : GetEntityTypeTable())
    {
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr)
            continue;
        for (uint32_t kind : kinds)
        {
            if (kind == 0 || entity->GetComponentOfKind(kind) == nullptr)
                continue;
            if (kind == kComponentKindServiceGather)
            {
                CComponentStock* storage = FindStorage(entity);
                if (storage != nullptr)
                    if (CEntityResource* resource = storage->GetStoredResource(kNoInstanceId))
                        m_Gatherable.push_back(GatherResourceHandle(resource));
                continue;
            }
            auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
            if (constitution == nullptr)
                continue;
            const uint32_t stages = constitution->GetStageCount();
            for (uint32_t stage = 0; stage < stages; ++stage)
                if (CEntityResource* resource = constitution->GetStageResourceAt(stage))
                    m_Gatherable.push_back(GatherResourceHandle(resource));
        }
    }
    std::sort(m_Gatherable.begin(), m_Gatherable.end());
    m_Gatherable.erase(std::unique(m_Gatherable.begin(), m_Gatherable.end()), m_Gatherable.end());
}

bool CEntityWorkGather::ReadSelections(CStreamReader& reader)
{
    const uint32_t limit = GetCountLimit();
    std::vector<std::vector<uint32_t>> selections;
    bool ok = ReadVectorList32(reader, selections, std::max<uint32_t>(limit, 1));
    if (ok && selections.size() > limit)
        ok = FailStreamForm(u"a gatherers' group record holds more selections than the group's count limit");
    if (ok)
        for (std::vector<uint32_t>& selection : selections)
        {
            if (selection.size() > kGatherMaxSavedSelection)
            {
                ok = FailStreamForm(u"a gatherers' group selects more resources than there can be");
                break;
            }
            // Searched by halves: a damaged save must not break the order.
            std::sort(selection.begin(), selection.end());
            selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
        }
    if (!ok)
    {
        m_Selections.assign(limit, {});
        return false;
    }
    selections.resize(limit);
    m_Selections = std::move(selections);
    return true;
}

void CEntityWorkGather::WriteSelections(CStreamWriter& writer)
{
    WriteVectorList32(writer, m_Selections);
}
