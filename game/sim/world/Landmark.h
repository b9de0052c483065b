#pragma once
// The landmarks of a map, common to the three scales: the landmark catalogue (Catalogue.h)
// turned into marker clones of the map's landmark pool, those of a year before the one asked.
// Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"
#include "game/entity/Component.h"
#include "game/sim/service/ComponentKinds.h"

class CGroupClone;

/// `Component:Landmark` (kind 96).
class CComponentLandmark : public CComponent
{
public:
    explicit CComponentLandmark(const char16_t* typeName = u"Component:Landmark");
    ~CComponentLandmark() override;

    virtual float GetPointSpacing() = 0;
    virtual F32X4 GetMapArea() = 0;
    virtual float GetMinRiverLengthKm() = 0;
    virtual F32X3 ToMapPosition(const F32X2& place, float height) = 0;
    /// Null when the content has none (nothing is shown).
    virtual CGroupClone* GetLandmarkPool() = 0;

    /// Shows the landmarks strictly inside the map whose year is below the given one, keeps
    /// the markers that still qualify by name and disables the rest.
    void FillLandmarkPool(int32_t year);
};

/// `Component:Landmark:Global`: the planet's landmarks on the menu's map.
class CComponentLandmarkGlobal : public CComponentLandmark
{
public:
    CComponentLandmarkGlobal();
    float GetPointSpacing() override { return 8e-6f; }
    F32X4 GetMapArea() override;
    float GetMinRiverLengthKm() override { return 50.0f; }
    /// Fractions of the window, y growing southwards.
    F32X3 ToMapPosition(const F32X2& place, float height) override;
    CGroupClone* GetLandmarkPool() override;
    /// On the loading state's end: builds the landmark catalogue.
    void OnEvent(uint32_t code, void* payload) override;

private:
    CHandle m_Pool;
};

/// Property utilities of the displays.
class CPropertyReference;
class CProperty;
/// Links a reference to a node (absolute or relative as the link's text was), or clears it.
void LinkReferenceToNode(CPropertyReference& link, CNode* node);
/// Parses a text into the property's value, stores and notifies it.
void SetPropertyText(CProperty& property, const char16_t* text);
