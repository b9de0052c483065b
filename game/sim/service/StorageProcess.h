#pragma once
#include "game/sim/service/Storage.h"

/// "Storage" (kind 50): the store that a process works on.
class CComponentStorageProcess : public CComponentStorageSelection
{
public:
    CComponentStorageProcess()
        : CComponentStorageSelection(u"Storage", kComponentKindStorageProcess),
          m_TaskCount(u"ProcessTaskCount", 0, UINT32_MAX, 0,
                      PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
          m_TaskWorkPercent(u"ProcessTaskWorkPercent", -FLT_MAX, FLT_MAX, 1.0f,
                            PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
    {
        AddComponentProperties({&m_TaskCount, &m_TaskWorkPercent});
    }
    ~CComponentStorageProcess() override { ReleaseProperties({&m_TaskCount, &m_TaskWorkPercent}); }
    /// Unlike the selection storage it is built on, its definitions stand among the components.
    const char16_t* GetDefinitionCategory() const override { return nullptr; }
    void SetOwner(CNode* node) override
    {
        LeaveOwnerWith(node, {&m_TaskCount, &m_TaskWorkPercent});
        CComponentStorageSelection::SetOwner(node);
        JoinOwnerWith({&m_TaskCount, &m_TaskWorkPercent});
    }

    /// How many jobs a batch is divided into (0: processed by time alone), and one job's share.
    CPropertyU32& TaskCountProperty() { return m_TaskCount; }
    CPropertyF32& TaskWorkPercentProperty() { return m_TaskWorkPercent; }

private:
    CPropertyU32 m_TaskCount;
    CPropertyF32 m_TaskWorkPercent;
};
