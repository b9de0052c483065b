#include "game/sim/service/StorageArea.h"

namespace
{
const std::vector<uint32_t>& NoStorageSelection()
{
    static const std::vector<uint32_t> none;
    return none;
}
std::vector<uint32_t> g_StorableResources;
} // namespace

CEntityAreaStorage::CEntityAreaStorage(const char16_t* name) : CArea(name) {}

bool CEntityAreaStorage::AddCell(uint16_t id, const GridCell& cell)
{
    return CArea::AddCell(id, cell);
}

bool CEntityAreaStorage::RemoveCell(uint16_t id, const GridCell& cell)
{
    return CArea::RemoveCell(id, cell);
}

bool CEntityAreaStorage::UpdateInstance(uint16_t id)
{
    return Refresh(id);
}

void CEntityAreaStorage::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    CArea::OnEvent(code, payload, argument);
}

bool CEntityAreaStorage::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    return CArea::OnInstanceMessage(id, code, argument, second);
}

bool CEntityAreaStorage::Refresh(uint16_t)
{
    return true;
}

const std::vector<uint32_t>& CEntityAreaStorage::GetSelection(uint16_t id) const
{
    return id < m_Selections.size() ? m_Selections[id] : NoStorageSelection();
}

void CEntityAreaStorage::SelectResource(uint16_t, uint32_t) {}

bool CEntityAreaStorage::DeselectResource(uint16_t, uint32_t)
{
    return false;
}

bool CEntityAreaStorage::IsLocked(uint16_t id) const
{
    return id < m_Locks.size() && (m_Locks[id] & 1u) != 0;
}

void CEntityAreaStorage::SetLocked(uint16_t, bool) {}

CEntityAreaStorage* CEntityAreaStorage::AtCell(uint32_t x, uint32_t y)
{
    uint32_t instance = kNoInstanceHandle;
    return AtCell(x, y, instance);
}

CEntityAreaStorage* CEntityAreaStorage::AtCell(uint32_t, uint32_t, uint32_t& instance)
{
    instance = kNoInstanceHandle;
    return nullptr;
}

const std::vector<uint32_t>& CEntityAreaStorage::GetStorableResources()
{
    return g_StorableResources;
}

void CEntityAreaStorage::RebuildStorableResources() {}

void CEntityAreaStorage::EnsureClearingTasks(uint16_t, uint32_t) {}
void CEntityAreaStorage::FillPanel(uint16_t, MessageWord, bool) {}
void CEntityAreaStorage::UnbindPanel(uint16_t, MessageWord) {}
void CEntityAreaStorage::OnPanelControl(uint16_t, MessageWord) {}
void CEntityAreaStorage::WriteRecord(void*) {}
void CEntityAreaStorage::ReadRecord(void*) {}

void FindStorageSources(CEntity&, uint16_t, uint32_t) {}

void CancelForeignEmptyTasks(CEntity&, uint16_t, CEntity&) {}
