#pragma once
// Production: an entity's storage that fills by itself once a day in its season.
#include "game/sim/service/Components.h"

/// "Production" (kind 52): the season in which an instance's storage fills ("ProductionStart", a
/// month, and "ProductionDuration", in months: 0 no season, 12 all year).
class CComponentProduction : public CComponent
{
public:
    CComponentProduction();
    ~CComponentProduction() override;
    void SetOwner(CNode* node) override;

    CPropertyEnumeration& StartProperty() { return m_Start; }
    CPropertyU32& DurationProperty() { return m_Duration; }

private:
    CPropertyEnumeration m_Start;
    CPropertyU32 m_Duration;
};
