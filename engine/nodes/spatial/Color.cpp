/*
 * Turns a colour given in one of several spaces into RGB, and does so only on demand. A change of
 * the input or of its space just marks the output dirty; the conversion runs when the output is
 * next pulled, picks a helper by the space index and stores the result. The helpers hold no state.
 */
#include "engine/nodes/spatial/Color.h"

#include "engine/core/MathUtil.h"

#include <cmath>

namespace
{
constexpr uint32_t kColorSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

const char16_t* const g_ColorSpaceOptions[] = {u"None", u"SRGB", u"SRGB255", u"HSV", u"HSL", nullptr};

// The whole part as an unsigned 32-bit number. Out-of-range floats would be undefined to convert,
// so a negative or NaN component reads as 0 and a huge one as the largest number.
float WholePart255(float component)
{
    if (!(component > 0.0f))
        return 0.0f;
    const uint32_t whole = component >= 4294967295.0f ? 4294967295u : static_cast<uint32_t>(component);
    // 127.9 becomes 127 and then about 0.498, so fractions of a step are lost.
    return static_cast<float>(whole) * 0.003921569f;
}
} // namespace

float HueToChannel(float p, float q, float t)
{
    // One wrap is enough because HslToRgb shifts the hue by a third of a turn at most. A NaN stays
    // NaN, fails each comparison below and ends as p.
    if (t < 0.0f || std::isnan(t))
        t += 1.0f;
    else if (t > 1.0f)
        t -= 1.0f;
    if (6.0f * t < 1.0f)
        return p + (q - p) * 6.0f * t;
    if (2.0f * t < 1.0f)
        return q;
    if (3.0f * t < 2.0f)
        return p + (q - p) * 6.0f * (0.6666667f - t);
    return p;
}

void HslToRgb(F32X3& out, const F32X3& in)
{
    // Copied before out is written, so out and in may be the same object.
    const float h = in.x, s = in.y, l = in.z;
    out = {l, l, l};
    if (!(s > 0.0f))
        return;
    // For h = 0, s = 1, l = 0.5 this gives q = 1 and p = 0. Red is then looked up at 1/3 and gets
    // q, green and blue get p: pure red.
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    out = {HueToChannel(p, q, h + 0.33333334f), HueToChannel(p, q, h), HueToChannel(p, q, h - 0.33333334f)};
}

void Srgb255ToRgb(F32X3& out, const F32X3& in)
{
    out = {WholePart255(in.x), WholePart255(in.y), WholePart255(in.z)};
}

CColor::CColor(const char16_t* name)
    : CNode(name), m_InputSpaceProperty(u"InputSpace", ColorSpaceNone, g_ColorSpaceOptions, kColorSavedFlags),
      m_InputProperty(u"Input", 0.0f, 255.0f, F32X3{1.0f, 1.0f, 1.0f}, kColorSavedFlags),
      m_ValueProperty(u"Value", 0.0f, 1.0f, F32X3{1.0f, 1.0f, 1.0f}, PropertyFlagCopied)
{
    AddProperties({&m_InputSpaceProperty, &m_InputProperty, &m_ValueProperty});
}

CColor::~CColor()
{
    RemovePropertiesDownTo(&m_InputSpaceProperty);
}

void CColor::OnPropertyChanged(CProperty* property)
{
    if (property == &m_InputSpaceProperty || property == &m_InputProperty)
    {
        m_ValueProperty.SetDirty(true);
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CColor::PullProperty(CProperty* property)
{
    if (property != &m_ValueProperty)
    {
        CNode::PullProperty(property);
        return;
    }
    const F32X3 input = m_InputProperty.Get();
    F32X3 rgb{};
    switch (m_InputSpaceProperty.GetIndex())
    {
    case ColorSpaceSRGB:
        rgb = input;
        break;
    case ColorSpaceSRGB255:
        Srgb255ToRgb(rgb, input);
        break;
    case ColorSpaceHSV:
        HsvToRgb(rgb, input);
        break;
    case ColorSpaceHSL:
        HslToRgb(rgb, input);
        break;
    default:
        // "None": the value stays as it was, and dirty.
        return;
    }
    m_ValueProperty.Set(rgb);
}
