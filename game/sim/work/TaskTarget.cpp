#include "game/sim/work/TaskTarget.h"

#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/service/Service.h"

// ---- Cell location --------------------------------------------------------------------------------

CComponentLocationCell::CComponentLocationCell() : CComponentLocation(u"Component:Location:Cell", kLocationKindLocal) {}

CComponentLocationCell::~CComponentLocationCell() = default;

void CComponentLocationCell::SetPosition(uint16_t id, float x, float y, float height, float angle)
{
    if (id < m_Records.size())
        m_Records[id] = PlacementRecord{x, y, height, angle};
}

const PlacementRecord& CComponentLocationCell::GetPosition(uint16_t id)
{
    static const PlacementRecord s_Nowhere;
    return id < m_Records.size() ? m_Records[id] : s_Nowhere;
}

bool CComponentLocationCell::CanPlaceAt(uint16_t, float, float, float)
{
    return true;
}

bool CComponentLocationCell::IsCellAllowed(uint16_t, uint32_t, uint32_t)
{
    return true;
}

uint32_t CComponentLocationCell::GetContainer(uint16_t) const
{
    return kNoInstanceHandle;
}

void CComponentLocationCell::OnEvent(uint32_t code, void* payload)
{
    CComponentLocation::OnEvent(code, payload);
}

// ---- Markers --------------------------------------------------------------------------------------

CComponentTaskMarker::CComponentTaskMarker(bool follows) : m_Follows(follows) {}

void CComponentTaskMarker::SetTransform(uint16_t id, const PlacementRecord& position)
{
    CComponent3DEntity::SetTransform(id, position);
}

bool CComponentTaskMarker::UpdateVisibility(uint16_t id)
{
    return CComponent3DEntity::UpdateVisibility(id);
}

void CComponentTaskMarker::OnEvent(uint32_t code, void* payload)
{
    CComponent3DEntity::OnEvent(code, payload);
}

void CComponentTaskMarker::Follow(uint16_t) {}

// ---- Target jobs ----------------------------------------------------------------------------------

CTaskTarget::CTaskTarget(const char16_t* name, uint32_t defaultCountLimit)
    : CTask(name, defaultCountLimit), m_Marker(false)
{}

CTaskTarget::~CTaskTarget()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CTaskTarget::OnCreate()
{
    CTask::OnCreate();
}

void CTaskTarget::Destroy()
{
    CTask::Destroy();
}

void CTaskTarget::SetTarget(uint16_t id, uint32_t key)
{
    m_Location.SetLinkedHandle(id, key);
}

uint32_t CTaskTarget::GetTarget(uint16_t id)
{
    return m_Location.GetTargetHandle(id);
}

uint16_t CTaskTarget::CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    return CTask::CreateFor(owner, ownerRow, key);
}

bool CTaskTarget::IsStillValid(uint16_t)
{
    return true;
}

float CTaskTarget::ScoreWorker(uint16_t, CEntity&, uint16_t)
{
    return 1.0f;
}

bool CTaskTarget::HasFreePlace(uint16_t id)
{
    return CTask::HasFreePlace(id);
}

uint8_t CTaskTarget::GetWorkerLimit(uint16_t)
{
    return 1;
}

bool CTaskTarget::IsTargetUsable(CEntity&, uint16_t, uint32_t)
{
    return true;
}

CComponentService* CTaskTarget::FindTargetService(uint32_t)
{
    return nullptr;
}

void CTaskTarget::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CTask::OnEvent(code, payload, argument);
}

bool CTaskTarget::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CTask::OnInstanceMessage(id, code, argument, second);
}

void CTaskTarget::GetDebugText(uint16_t id, std::u16string& text)
{
    CTask::GetDebugText(id, text);
}

// ---- Cell jobs ------------------------------------------------------------------------------------

CTaskCell::CTaskCell(const char16_t* name, uint32_t defaultCountLimit) : CTask(name, defaultCountLimit), m_Marker(false)
{}

CTaskCell::~CTaskCell()
{
    DetachEmbeddedComponents(*this, m_Attached);
}

void CTaskCell::OnCreate()
{
    CTask::OnCreate();
}

void CTaskCell::Destroy()
{
    CTask::Destroy();
}

void CTaskCell::SetTarget(uint16_t, uint32_t) {}

uint32_t CTaskCell::GetTarget(uint16_t)
{
    return kNoInstanceHandle;
}

uint16_t CTaskCell::CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    return CTask::CreateFor(owner, ownerRow, key);
}

bool CTaskCell::IsStillValid(uint16_t)
{
    return true;
}

float CTaskCell::ScoreWorker(uint16_t, CEntity&, uint16_t)
{
    return 1.0f;
}

bool CTaskCell::IsTargetUsable(CEntity&, uint16_t, uint32_t, uint32_t)
{
    return true;
}

float CTaskCell::GetDistanceScore(uint16_t, CEntity&, uint16_t)
{
    return 0.0f;
}

float CTaskCell::GetCellValue(uint16_t, CEntity&, uint16_t)
{
    return 1.0f;
}

void CTaskCell::GetDebugText(uint16_t id, std::u16string& text)
{
    CTask::GetDebugText(id, text);
}

// ---- The tool check -------------------------------------------------------------------------------

bool CTask::CheckWorkerTool(uint16_t, CEntity&, uint16_t)
{
    return true;
}
