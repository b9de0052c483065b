/*
 * Keeps cell lists ordered through one binary search, and holds a shared stack of the creation
 * records now being sent. A scope pushes its record's address when built and takes it off when
 * destroyed, so FindCreationRecord can tell a real record from any other message word.
 */
#include "game/sim/location/Cells.h"

#include <algorithm>

uint32_t CellList::LowerBoundCell(const GridCell& cell) const
{
    return static_cast<uint32_t>(std::lower_bound(m_Cells.begin(), m_Cells.end(), cell) - m_Cells.begin());
}

uint32_t CellList::InsertCellSorted(const GridCell& cell)
{
    const uint32_t at = LowerBoundCell(cell);
    // Only the cell at the lower bound can equal the new one, so this single test keeps duplicates
    // out.
    if (at == m_Cells.size() || !(m_Cells[at] == cell))
        m_Cells.insert(m_Cells.begin() + at, cell);
    return at;
}

uint32_t CellList::FindCellSorted(const GridCell& cell) const
{
    const uint32_t at = LowerBoundCell(cell);
    return at < m_Cells.size() && m_Cells[at] == cell ? at : kCellNotFound;
}

uint32_t CellList::RemoveCellSorted(const GridCell& cell)
{
    const uint32_t at = FindCellSorted(cell);
    if (at != kCellNotFound)
        m_Cells.erase(m_Cells.begin() + at);
    return at;
}

namespace
{
std::vector<const CreationRecord*>& SendingRecords()
{
    static std::vector<const CreationRecord*> records;
    return records;
}
} // namespace

const CreationRecord* FindCreationRecord(uintptr_t word)
{
    if (word == 0)
        return nullptr;
    // The word is only compared, not dereferenced, so an arbitrary number is harmless here.
    for (const CreationRecord* record : SendingRecords())
        if (reinterpret_cast<uintptr_t>(record) == word)
            return record;
    return nullptr;
}

CCreationRecordScope::CCreationRecordScope(const CreationRecord& record) : m_Record(&record)
{
    SendingRecords().push_back(m_Record);
}

CCreationRecordScope::~CCreationRecordScope()
{
    std::vector<const CreationRecord*>& records = SendingRecords();
    const auto at = std::find(records.rbegin(), records.rend(), m_Record);
    // base() of a reverse iterator points one past its element, hence the std::next.
    if (at != records.rend())
        records.erase(std::next(at).base());
}
