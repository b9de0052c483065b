#pragma once
// `Layer:Blur`: blurs the view's colour in place. "Gauss" runs a separable blur level by level
// down the mip chain of the colour copy and reads it back at a fractional level; "Kawase" is an
// iterated compute blur ping-ponging between the colour target and its copy, optionally masked.
// "None", "Box" and "MovingAverage" draw nothing. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

class CViewBase;

extern const char16_t* const g_LayerBlurModeOptions[6];

class CLayerBlur : public CLayerPost
{
public:
    explicit CLayerBlur(const char16_t* name);
    ~CLayerBlur() override;

    bool Render(const CHandle& view) override;
    /// False when `Blur` is 0.
    bool RenderGauss(CViewBase& view);
    /// False when the colour target is neither RGBA16F nor RGBA8.
    bool RenderKawase(CViewBase& view);

    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyF32& BlurProperty() { return m_Blur; }
    CPropertyReference& MaskProperty() { return m_Mask; }

private:
    CPropertyEnumeration m_Mode;
    CPropertyF32 m_Blur;
    CPropertyReference m_Mask;
};

CNode* CreateLayerBlur(const char16_t* name);
/// The levels "Gauss" blurs through, 0 to the last: trunc(levels x blur) + 1 steps, never past
/// the last level of a chain of `levels` + 1 levels.
uint32_t GaussLastLevel(uint32_t levels, float blur);
