#pragma once
// `Shape:Heightmap`: a height field read from a `Texture2`, spread over a rectangle of the local
// x-z plane, and the engine's height service. Texture columns run along local z and rows along
// local x; `Size` is (extent along z, extent along x). The texels are converted once per texture
// change into a float grid the heightmap owns, so no reader keeps a pointer into the texture.
#include "engine/render/shape/Shape.h"

#include <cstdint>
#include <vector>

class CTexture2;

class CShapeHeightmap : public CShape
{
public:
    explicit CShapeHeightmap(const char16_t* name);
    ~CShapeHeightmap() override;

    /// `Size`, `Height` and `Texture` re-evaluate validity and grid size; `Offset` touches.
    void OnPropertyChanged(CProperty* property) override;
    /// A touch of the texture re-evaluates; other messages through the link change nothing.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    /// Corner `Offset`, size (`Size`.y, `Height`, `Size`.x).
    void GetBounds(F32X3& corner, F32X3& size) override;
    /// The coarse grid (a vertex every tenth texel), then the patches of the last ray test while
    /// `Debug` is on.
    void DrawDebug(CTx& transform) override;
    /// Quadrant subdivision down to patches of at most 10 grid vertices, two triangles a cell.
    bool IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction) override;
    bool ProjectPoint(F32X3&, const F32X3&) override { return false; }

    /// GridWidth x GridHeight heights (0..1 for integer formats) in row order, valid until the
    /// next re-evaluation; null while the heightmap is not ready or its texels cannot be read.
    const float* GetHeights();
    /// Height at local (z, x), the first argument along z. Slope: the height difference per
    /// texel step along z and along x. A heightmap that is not ready answers `Offset`.y.
    float SampleHeight(float z, float x, F32X2* slope = nullptr)
    {
        // Inside the grid (half a texel in from each edge) no index needs clamping: the core's
        // sample, inline, with the same arithmetic and so the same result. Edges, slopes and a
        // grid still to be converted go the whole way.
        if (slope == nullptr && IsOwnReady() && !m_Refresh && m_GridValid)
        {
            const F32X3& offset = m_Offset.Get();
            const float u = z * m_TexelScale.x + offset.z;
            const float v = x * m_TexelScale.y + offset.x;
            if (u >= 0.5f && v >= 0.5f && u < static_cast<float>(m_GridWidth) - 0.5f &&
                v < static_cast<float>(m_GridHeight) - 0.5f)
            {
                const int64_t ix = static_cast<int64_t>(u - 0.5f), iy = static_cast<int64_t>(v - 0.5f);
                const float fx = u - static_cast<float>(ix) - 0.5f;
                const float fy = v - static_cast<float>(iy) - 0.5f;
                const float* row0 = m_Grid.data() + static_cast<size_t>(iy) * m_GridWidth + static_cast<size_t>(ix);
                const float* row1 = row0 + m_GridWidth;
                const float sample =
                    ((1.0f - fx) * row0[0] + fx * row0[1]) * (1.0f - fy) + ((1.0f - fx) * row1[0] + fx * row1[1]) * fy;
                return sample * m_Height.Get() + offset.y;
            }
        }
        return SampleHeightAnywhere(z, x, slope);
    }
    /// SampleHeight without the inline shortcut.
    float SampleHeightAnywhere(float z, float x, F32X2* slope = nullptr);
    /// Height at a position in texel units (column, row).
    float SampleHeightTexel(float column, float row);

    /// Texture width and height at the last valid evaluation; 0 while not valid.
    uint32_t GridWidth() const { return m_GridWidth; }
    uint32_t GridHeight() const { return m_GridHeight; }
    /// Texels per unit along z and along x.
    const F32X2& GetTexelScale() const { return m_TexelScale; }

    /// The coarse debug grid: one vertex every tenth texel; empty when either count of cells is 0.
    void BuildDebugGrid(std::vector<uint32_t>& indices, std::vector<F32X3>& positions);
    const std::vector<F32X3>& GetDebugPositions() const { return m_DebugPositions; }
    const std::vector<uint32_t>& GetDebugIndices() const { return m_DebugIndices; }

    CPropertyF32& HeightProperty() { return m_Height; }
    CPropertyF32X2& SizeProperty() { return m_Size; }
    CPropertyReference& TextureProperty() { return m_Texture; }

private:
    /// Validity, grid size and texel scale from the current properties.
    void Evaluate();
    /// Converts the texture's texels into the float grid; false when they cannot be read.
    bool ConvertTexels(CTexture2& texture);

    CPropertyF32 m_Height;
    CPropertyF32X2 m_Size;
    CPropertyReference m_Texture;

    uint32_t m_GridWidth = 0;
    uint32_t m_GridHeight = 0;
    F32X2 m_TexelScale{0.0f, 0.0f};
    bool m_Refresh = true;
    bool m_GridValid = false;
    std::vector<float> m_Grid;
    std::vector<F32X3> m_DebugPositions;
    std::vector<uint32_t> m_DebugIndices;
};

/// Heights from the first count texels of a buffer: R8 / 255, R16 / 65535, R16F as halves, R32F as
/// they are. False for another format or a buffer shorter than its texels.
bool ConvertHeightTexels(uint32_t format, const std::vector<uint8_t>& bytes, uint64_t count, std::vector<float>& out);
/// Half-precision bits to float (subnormals, infinities and NaN included).
float HalfBitsToFloat(uint16_t bits);

CNode* CreateShapeHeightmapNode(const char16_t* name);
/// Points `Heightmap:Tx` at the heightmap's extent and height queries.
void InstallHeightmapHooks();
