#include "game/sim/service/ServiceDisband.h"

CComponentDisband::CComponentDisband()
    : CComponentService(u"Disband", kComponentKindDisband, GetComponentKindCategory(kComponentKindDisband))
{}

CComponentDisband::~CComponentDisband() = default;

bool CComponentDisband::IsDisbandRequested(uint16_t) const
{
    return false;
}

void CComponentDisband::RequestDisband(uint16_t) {}

float CComponentDisband::GetDisbandShare() const
{
    return 0.25f;
}
