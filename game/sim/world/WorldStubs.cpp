// Placeholders that let the world's pieces build apart; each section goes when its piece lands.
#include "game/sim/world/Catalogue.h"
#include "game/sim/world/Climate.h"
#include "game/sim/world/HeightLayers.h"
#include "game/sim/world/Hydrology.h"
#include "game/sim/world/Landmark.h"
#include "game/sim/world/WeatherBase.h"

#include <cfloat>

// ==== layers ====
bool CHeightLayer::LoadWindow(const F32X4&) { return false; }
std::u16string CHeightLayers::Load(CNode*) { return {}; }
bool CHeightLayers::InsertSorted(CHeightLayer&&) { return false; }
void CHeightLayers::FreeWindows() {}
void CHeightLayers::Clear() { m_Layers.clear(); }
float CHeightLayers::GetHeightAt(float, float, const uint32_t*, uint32_t) const { return 32768.0f; }
bool CHeightLayers::BuildAreaHeightTexture(CTexture2*, uint32_t, float, float, float, float, F32X2*, float, float)
{
    return true;
}
void CHeightLayers::FillAreaHeightTexture(uint16_t*, uint32_t, uint32_t, const F32X4&, float, F32X2*, float, float) {}
void CHeightLayers::FillMenuHeightTexture(uint16_t*, uint32_t, uint32_t, const F32X4&) {}
void CHeightLayers::BuildMenuHeightTexture(CTexture2*, uint32_t, uint32_t, const F32X4&) {}
uint16_t EncodeHeightMetres(float) { return 32768; }
float DecodeHeightMetres(float) { return 0.0f; }
float SampleHeightBicubic(const uint16_t*, uint32_t, uint32_t, float, float) { return 32768.0f; }
float CatmullRomInterpolate(float, float p1, float, float, float) { return p1; }
// ==== end layers ====

// ==== catalogue ====
void CWorldCatalogues::BuildLandmarks(CNode*) {}
void CWorldCatalogues::BuildLakes(CNode*) {}
void CWorldCatalogues::BuildRivers(CNode*) {}
void CWorldCatalogues::Clear() {}
uint32_t CWorldCatalogues::FindLandmarksInRect(std::vector<uint32_t>& out, const F32X4&) const
{
    out.clear();
    return 0;
}
uint32_t CWorldCatalogues::FindLakesInRect(std::vector<uint32_t>& out, const F32X4&) const
{
    out.clear();
    return 0;
}
uint32_t CWorldCatalogues::FindRiversInRect(std::vector<uint32_t>& out, const F32X4&) const
{
    out.clear();
    return 0;
}
CComponentHydrology::CComponentHydrology(const char16_t* typeName) : CComponent(typeName, kComponentKindHydrology) {}
CComponentHydrology::~CComponentHydrology() = default;
void CComponentHydrology::ShowLakes() {}
void CComponentHydrology::ShowRivers() {}
CComponentHydrologyGlobal::CComponentHydrologyGlobal() : CComponentHydrology(u"Component:Hydrology:Global") {}
F32X4 CComponentHydrologyGlobal::GetMapArea() { return {}; }
F32X3 CComponentHydrologyGlobal::ToMapPosition(const F32X2&, float) { return {}; }
CGroupClone* CComponentHydrologyGlobal::GetRiverPool() { return nullptr; }
CGroupClone* CComponentHydrologyGlobal::GetLakePool() { return nullptr; }
void CComponentHydrologyGlobal::OnEvent(uint32_t, void*) {}
CComponentLandmark::CComponentLandmark(const char16_t* typeName) : CComponent(typeName, kComponentKindLandmark) {}
CComponentLandmark::~CComponentLandmark() = default;
void CComponentLandmark::FillLandmarkPool(int32_t) {}
CComponentLandmarkGlobal::CComponentLandmarkGlobal() : CComponentLandmark(u"Component:Landmark:Global") {}
F32X4 CComponentLandmarkGlobal::GetMapArea() { return {}; }
F32X3 CComponentLandmarkGlobal::ToMapPosition(const F32X2&, float) { return {}; }
CGroupClone* CComponentLandmarkGlobal::GetLandmarkPool() { return nullptr; }
void CComponentLandmarkGlobal::OnEvent(uint32_t, void*) {}
void LinkReferenceToNode(CPropertyReference&, CNode*) {}
void SetPropertyText(CProperty&, const char16_t*) {}
// ==== end catalogue ====
