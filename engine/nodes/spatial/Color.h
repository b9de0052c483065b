#pragma once
// The `Color` node: a colour typed in one of several colour spaces, published as linear 0..1 RGB
// for other nodes to link to.
#include "engine/core/Node.h"
#include "engine/core/PropertyValue.h"

/// Indices of `InputSpace`.
enum EColorSpace : uint32_t
{
    ColorSpaceNone = 0,
    ColorSpaceSRGB = 1,
    ColorSpaceSRGB255 = 2,
    ColorSpaceHSV = 3,
    ColorSpaceHSL = 4
};

/// Node type `Color`: `Input` read as `InputSpace` gives `Value` (red, green, blue), computed when
/// read after a change.
class CColor : public CNode
{
public:
    explicit CColor(const char16_t* name);
    ~CColor() override;

    /// Computes `Value` from `Input`; in "None" it leaves `Value` as it is (still dirty).
    void PullProperty(CProperty* property) override;
    /// `InputSpace` or `Input` marks `Value` dirty, which tells its listeners.
    void OnPropertyChanged(CProperty* property) override;

    CPropertyEnumeration& InputSpaceProperty() { return m_InputSpaceProperty; }
    CPropertyF32X3& InputProperty() { return m_InputProperty; }
    CPropertyF32X3& ValueProperty() { return m_ValueProperty; }

private:
    CPropertyEnumeration m_InputSpaceProperty;
    CPropertyF32X3 m_InputProperty;
    CPropertyF32X3 m_ValueProperty;
};

/// One channel of the HSL to RGB conversion: hue t (turns, shifted per channel) between p and q.
float HueToChannel(float p, float q, float t);
/// HSL (hue in turns, saturation, lightness) to RGB.
void HslToRgb(F32X3& out, const F32X3& in);
/// 0..255 components to 0..1: each whole part (negative and NaN as 0) over 255.
void Srgb255ToRgb(F32X3& out, const F32X3& in);
