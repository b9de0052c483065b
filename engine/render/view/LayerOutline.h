#pragma once
// `Layer:Outline`: coloured outlines around objects, found in the view's screen-id buffer (one
// id + 1 per object pixel, 0 for none). A compute pass paints, on each pixel not of an object
// but within `Width` of it, that object's entry of `OutlineColor` into the colour target. Needs
// the view's `ScreenId` and an RGBA16F colour target. Main thread only.
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

class CLayerOutline : public CLayerPost
{
public:
    explicit CLayerOutline(const char16_t* name);
    ~CLayerOutline() override;

    /// False when a precondition fails (no screen ids, a colour target not RGBA16F, no camera
    /// with `Depth` on, no outline colour); the colour target is then untouched.
    bool Render(const CHandle& view) override;

    CPropertyU32& WidthProperty() { return m_Width; }
    CPropertyF32X3Vector& OutlineColorProperty() { return m_OutlineColor; }
    CPropertyBool& EarlyTestProperty() { return m_EarlyTest; }

private:
    CPropertyU32 m_Width;
    CPropertyF32 m_Gradient;
    CPropertyF32 m_Depth;
    CPropertyF32X3Vector m_OutlineColor;
    CPropertyBool m_EarlyTest;
};

CNode* CreateLayerOutline(const char16_t* name);
