#pragma once
// `Layer:DOF`: blurs the view's colour by depth around a focus distance: the distance to a focus
// target, a fixed distance, or, with neither, one the shader finds itself ("AUTOFOCUS"). Main
// thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

extern const char16_t* const g_LayerDOFQualityOptions[5];

class CLayerDOF : public CLayerPost
{
public:
    explicit CLayerDOF(const char16_t* name);
    ~CLayerDOF() override;

    /// False without a camera or with `DOFRadius` not above 0.
    bool Render(const CHandle& view) override;
    /// The focus distance of the last render.
    float GetFocus() const { return m_Focus; }

private:
    CPropertyEnumeration m_DOFQuality;
    CPropertyF32 m_DOFRadius;
    CPropertyF32 m_DOFRange;
    CPropertyF32 m_DOFFocus;
    CPropertyReference m_DOFFocusTarget;
    float m_Focus = 0;
};

CNode* CreateLayerDOF(const char16_t* name);
