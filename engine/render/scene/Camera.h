#pragma once
// Cameras: the base `CTxCamera` (also the base of every light, which is a camera for its shadow
// map), the perspective `Tx:Camera3` and the parallel `Tx:Camera2`. A view asks each of its
// cameras for a projection once per frame, after setting the viewport to its size; the camera
// then holds every matrix later passes read, the world-space frustum planes and a quadtree
// visibility map. Main thread only.
#include "engine/nodes/transform/Tx.h"

#include <cstdint>
#include <vector>

/// The base of cameras and lights; no node type of its own.
class CTxCamera : public CTx
{
public:
    /// The deepest quadtree level walked.
    static constexpr uint32_t kMaxQuadTreeLevels = 16;

    CTxCamera(const char16_t* name, float fovMinimum, float fovMaximum);
    ~CTxCamera() override;

    /// The matrices the transforms read in their per-view step (valid after the first projection).
    const CCameraMatrices* GetCameraMatrices() override { return &m_Matrices; }
    /// The base only remembers the view that asked.
    virtual void UpdateProjection(const CHandle& view);
    /// projectionInverse, viewProjection(Inverse) and the frustum planes from projection and the
    /// current transform.
    void UpdateFrustum();
    /// Refills the quadtree bitmaps from the render module's grid (see Camera.cpp).
    void UpdateQuadTreeVisibility();

    CPropertyF32& NearProperty() { return m_Near; }
    CPropertyF32& FarProperty() { return m_Far; }
    CPropertyF32& FovProperty() { return m_Fov; }

    const CHandle& GetRenderView() const { return m_RenderView; }
    /// Lends the camera another camera's view (a cascaded light's debug camera takes the view's).
    void SetRenderView(const CHandle& view) { m_RenderView = view; }
    const F32X4& GetUpInView() const { return m_UpInView; }
    const std::vector<uint8_t>& GetQuadTreeVisibility(uint32_t level) const { return m_QuadTree[level]; }
    /// Near, far, right, left, top, bottom in world space (perspective cameras).
    const F32X4 (&GetCameraFrustumPlanes() const)[6] { return m_CameraFrustum; }

    F32X4X4 projection;
    F32X4X4 projectionInverse;
    F32X4X4 viewProjection;
    /// The parallel camera's viewProjection of its previous update; the perspective camera keeps
    /// it too, since the motion blur of the lens reads it from both.
    F32X4X4 viewProjectionPrevious;
    F32X4X4 viewProjectionInverse;
    F32X4X4 skyViewProjection;
    F32X4X4 skyViewProjectionInverse;
    F32X4X4 infiniteProjectionInverse;
    F32X4X4 infiniteProjection;
    F32X4X4 rotationView;
    /// Written only by the view at the end of its frame.
    F32X4X4 viewPrevious;
    F32X4X4 projectionPrevious;
    F32X4X4 globalPrevious;
    F32X4X4 infiniteProjectionPrevious;
    F32X4X4 infiniteProjectionInversePrevious;
    F32X4X4 rotationViewPrevious;

protected:
    /// Copies the matrices into the block the transforms read.
    void PublishMatrices();
    /// The viewport's width / height.
    static float ViewportAspect(float& width, float& height);

    CPropertyF32 m_Near;
    CPropertyF32 m_Far;
    CPropertyF32 m_Fov;
    CHandle m_RenderView;
    F32X4 m_UpInView{0, 1, 0, 0};
    F32X4 m_CameraFrustum[6] = {};
    std::vector<uint8_t> m_QuadTree[kMaxQuadTreeLevels];
    CCameraMatrices m_Matrices;
};

/// `Tx:Camera3`: perspective; `Fov` is the horizontal angle.
class CTxCamera3 : public CTxCamera
{
public:
    explicit CTxCamera3(const char16_t* name);
    ~CTxCamera3() override;

    void UpdateProjection(const CHandle& view) override;
    /// TxGlobalInverse is the rigid inverse (cameras take no scale).
    void PullProperty(CProperty* property) override;
    /// The camera's body, its visible quadtree cells and its frustum to 10 units, as debug lines.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    CPropertyF32X2& OffsetProperty() { return m_Offset; }
    CPropertyF32& CamApertureProperty() { return m_CamAperture; }
    CPropertyF32& CamShutterSpeedProperty() { return m_CamShutterSpeed; }
    CPropertyF32& CamSensitivityProperty() { return m_CamSensitivity; }
    CPropertyBool& CamAutoExposureProperty() { return m_CamAutoExposure; }

private:
    CPropertyF32X2 m_Offset;
    CPropertyF32 m_CamAperture;
    CPropertyF32 m_CamShutterSpeed;
    CPropertyF32 m_CamSensitivity;
    CPropertyBool m_CamAutoExposure;
};

/// `Tx:Camera2`: parallel; `Fov` is the zoom (one unit is one pixel at 1).
class CTxCamera2 : public CTxCamera
{
public:
    explicit CTxCamera2(const char16_t* name);
    ~CTxCamera2() override;

    void UpdateProjection(const CHandle& view) override;

    CPropertyBool& CenterFocusProperty() { return m_CenterFocus; }

private:
    CPropertyBool m_CenterFocus;
};

/// The quadtree grid's cells per side at each level (the render module's list; empty: no walk).
void SetQuadTreeCellCounts(std::vector<uint32_t> counts);
const std::vector<uint32_t>& GetQuadTreeCellCounts();
/// The walk over a grid of size S: fills bitmaps[0 .. levels) (each 4^i bytes) with the cells
/// inside planes 1 to 5. False, with one log line and the bitmaps untouched, when a count is
/// missing or is not 2^i at level i (the bitmap index would run past its end).
bool WalkQuadTree(std::vector<uint8_t>* bitmaps, uint32_t levels, uint32_t size, const std::vector<uint32_t>& counts,
                  const F32X4 (&planes)[6]);

CNode* CreateTxCamera3(const char16_t* name);
CNode* CreateTxCamera2(const char16_t* name);
