#pragma once
// `Instancer:Terrain`: a height field drawn as square patches of one grid mesh. Every frame a grid
// of root cells is laid over the heightmap and each cell is refined as a quadtree around the
// camera; every resulting cell is one instance whose position entry carries its centre, its
// level's distance and its edge length. The terrain shader lifts the grid onto the heights. Main
// thread only, like every instancer.
#include "engine/render/instance/Instancer.h"

#include <cstdint>
#include <string>
#include <vector>

class CShapeHeightmap;

/// `Instancer:Terrain`.
class CInstancerTerrain : public CInstancer
{
public:
    explicit CInstancerTerrain(const char16_t* name);
    ~CInstancerTerrain() override;

    /// Leaving for Disabled drops the patches; everything else goes to the node base.
    void OnPropertyChanged(CProperty* property) override;

    /// Appends the patches of list level whose boxes are not wholly outside the drawing node's
    /// right or left plane; nothing without a heightmap.
    void CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing, bool wantDepth) override;
    void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) override;
    void ResetInstances() override {}
    void AddDefines(std::vector<std::u16string>& defines) override;
    /// "TerrainCameraPosition" and "TerrainGridResolution", then what the shader needs to read the
    /// heights: the heightmap's texture on unit kTerrainHeightUnit and its extents.
    void BindUniforms() override;

    /// The per-frame pass: the quadtree around the window's camera, from nothing.
    void BuildPatches();

    /// The cull with planes already taken from a drawing node; appends.
    void CullPatches(std::vector<SInstanceEntry>& entries, uint32_t level, const SInstanceCullView& view,
                     bool wantDepth);

    /// The heightmap node when `Heightmap` names a `Shape:Heightmap`, else null.
    CShapeHeightmap* GetHeightmap() const;
    /// The camera's x and z and its height above the ground under it, as the last pass saw them.
    const F32X3& GetCameraGround() const { return m_CameraGround; }

    CPropertyReference& HeightmapProperty() { return m_Heightmap; }
    CPropertyU32& GridResolutionProperty() { return m_GridResolution; }
    CPropertyU32& LODSizeMaxProperty() { return m_LODSizeMax; }
    CPropertyU32& LODSizeMinProperty() { return m_LODSizeMin; }
    CPropertyF32& LODMorphProperty() { return m_LODMorph; }
    CPropertyF32& MaxVisibleDistanceProperty() { return m_MaxVisibleDistance; }

    /// The texture unit the terrain shader reads the heights from.
    static constexpr uint32_t kTerrainHeightUnit = 21;

private:
    /// The cube of that edge around the cell (y from -edge/2 to edge/2) is within the level's
    /// distance of the camera point.
    bool Near(uint32_t level, float x, float z, float edge) const;
    /// False when the cell is too far for its level; else emits it or its four children.
    bool Subdivide(uint32_t level, float x, float z, float edge);
    void Emit(uint32_t level, float x, float z, float edge);

    CPropertyReference m_Heightmap;
    CPropertyU32 m_GridResolution;
    CPropertyU32 m_LODSizeMax;
    CPropertyU32 m_LODSizeMin;
    CPropertyF32 m_LODMorph;
    CPropertyF32 m_MaxVisibleDistance;

    F32X3 m_CameraGround{0, 0, 0};
    /// `LODData` as the recursion reads it, one distance per level.
    std::vector<float> m_Distances;
};

CNode* CreateInstancerTerrainNode(const char16_t* name);
/// The render module's per-frame pass step of `Instancer:Terrain`.
void UpdateInstancerTerrainNode(CNode* node);
