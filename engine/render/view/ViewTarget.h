#pragma once
// The three small node types beside `Window`: `View`, a view that renders its layers off screen
// into a `Texture2`, the six faces of a `TextureCube` (all at once, or one a frame) or the colour
// texture of another view; `Impostor`, the settings and output textures of an impostor with its
// update event; and `Cursor`, the hot spot and image the render module builds the system mouse
// cursor from. Main thread only, with the render device's context current while rendering.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/View.h"

#include <cstdint>
#include <memory>

class CTexture2;
class CTextureCube;

/// `View`.
class CView : public CViewBase
{
public:
    explicit CView(const char16_t* name);
    ~CView() override;

    /// One frame into `Target`: nothing unless the view is enabled and the target is a live,
    /// ready `Texture2`, `TextureCube` or `View` that is not disabled.
    void Render() override;

    CPropertyReference& TargetProperty() { return m_Target; }
    CPropertyBool& DistributeProperty() { return m_Distribute; }
    /// The next cube face to render (0 to 5).
    uint32_t GetFaceCounter() const { return m_Face; }

    /// The 3D camera's `Angle` (degrees) that renders cube face f (0 to 5).
    static F32X3 GetFaceAngle(uint32_t face);

private:
    void RenderIntoTexture(CTexture2& texture);
    void RenderIntoCube(CTextureCube& cube);
    void RenderIntoView(CViewBase& view);

    CPropertyReference m_Target;
    CPropertyBool m_Distribute;
    uint32_t m_Face = 0;
};

/// `Impostor`: only holds its settings; a change of `Mode` or `OutSize` drops the GPU object made
/// for the former settings.
class CImpostor : public CNode
{
public:
    explicit CImpostor(const char16_t* name);
    ~CImpostor() override;

    void OnPropertyChanged(CProperty* property) override;

    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyU32& OutSizeProperty() { return m_OutSize; }
    CPropertyReference& SetProperty() { return m_Set; }
    CPropertyReference& OutColorMaskProperty() { return m_OutColorMask; }
    CPropertyReference& OutNormalGlossProperty() { return m_OutNormalGloss; }
    CPropertyReference& OutThicknessScatterProperty() { return m_OutThicknessScatter; }
    CPropertyEvent& UpdateProperty() { return m_Update; }
    CGpuTexture* GetGpuObject() const { return m_Gpu.get(); }
    /// Hands the impostor the GPU object made for its present settings (owned from then on).
    void SetGpuObject(std::unique_ptr<CGpuTexture> gpu) { m_Gpu = std::move(gpu); }

private:
    CPropertyEnumeration m_Mode;
    CPropertyU32 m_OutSize;
    CPropertyReference m_Set;
    CPropertyReference m_OutColorMask;
    CPropertyReference m_OutNormalGloss;
    CPropertyReference m_OutThicknessScatter;
    CPropertyEvent m_Update;
    std::unique_ptr<CGpuTexture> m_Gpu;
};

/// `Cursor`: the mouse pointer's image and hot spot; a touch of the image, or a change of
/// either property, is passed on as a touch of the cursor, so the render module rebuilds the
/// pointer.
class CCursor : public CNode
{
public:
    explicit CCursor(const char16_t* name);
    ~CCursor() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    CPropertyU32X2& HotSpotProperty() { return m_HotSpot; }
    CPropertyReference& ImageProperty() { return m_Image; }

private:
    CPropertyU32X2 m_HotSpot;
    CPropertyReference m_Image;
};

extern const char16_t* const g_ImpostorModeOptions[6];

CNode* CreateViewNode(const char16_t* name);
CNode* CreateImpostorNode(const char16_t* name);
CNode* CreateCursorNode(const char16_t* name);
/// The render module's per-frame step of a `View` instance.
void RenderViewNode(CNode* view);
