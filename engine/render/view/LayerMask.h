#pragma once
// `Layer:Mask`: draws the `Tx:Mesh` shapes found under its `Tx` roots into the stencil of the
// view's depth targets, then leaves the stencil test set so that later layers of the frame draw
// only outside the shapes (`Invert`) or only inside them. No colour is written. A mask layer
// without shapes turns the stencil test off. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

#include <vector>

extern const char16_t* const g_LayerMaskSideOptions[4];

class CLayerMask : public CLayer
{
public:
    explicit CLayerMask(const char16_t* name);
    ~CLayerMask() override;

    /// Joined and left messages through `Tx` mark the shapes for a rebuild.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    /// False without a live camera (the stencil state of earlier layers is left as it was).
    bool Render(const CHandle& view) override;
    /// Draws the shapes into the attached depth target's stencil.
    void DrawShapes(const CHandle& camera);

    /// The shapes, rebuilt at the next render when marked.
    const std::vector<CHandle>& GetShapes() const { return m_Shapes; }
    void RebuildShapes();

    CPropertyReferenceVector& TxProperty() { return m_Tx; }
    CPropertyReference& CameraProperty() { return m_Camera; }
    CPropertyBool& InvertProperty() { return m_Invert; }
    CPropertyEnumeration& SideProperty() { return m_Side; }
    CPropertyBool& ClearProperty() { return m_Clear; }

private:
    CPropertyReferenceVector m_Tx;
    CPropertyReference m_Camera;
    CPropertyBool m_Invert;
    CPropertyEnumeration m_Side;
    CPropertyBool m_Clear;
    bool m_ShapesDirty = false;
    std::vector<CHandle> m_Shapes;
};

CNode* CreateLayerMask(const char16_t* name);
