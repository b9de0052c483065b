// Placeholders until the local map's water and grid shapes are written; each section goes with
// the code that replaces it.
#include "game/sim/world/HydrologyLocal.h"
#include "game/sim/world/Map.h"

// ==== hydrology ====
CComponentHydrologyLocal::CComponentHydrologyLocal() : CComponentHydrology(u"Component:Hydrology:Local") {}
CComponentHydrologyLocal::~CComponentHydrologyLocal() = default;
F32X4 CComponentHydrologyLocal::GetMapArea() { return F32X4{0.0f, 0.0f, 0.0f, 0.0f}; }
F32X3 CComponentHydrologyLocal::ToMapPosition(const F32X2&, float height) { return F32X3{0.0f, height, 0.0f}; }
CGroupClone* CComponentHydrologyLocal::GetRiverPool() { return nullptr; }
CGroupClone* CComponentHydrologyLocal::GetLakePool() { return nullptr; }
void CComponentHydrologyLocal::RiverBuilt(CNode*) {}
void CComponentHydrologyLocal::OnEvent(uint32_t, void*) {}
void CComponentHydrologyLocal::BuildWater() {}
void CComponentHydrologyLocal::ReleaseOwnedObject() {}
// ==== end hydrology ====

