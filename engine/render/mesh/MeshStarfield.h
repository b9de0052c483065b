#pragma once
// `Mesh:Starfield`: stars on a sphere around the origin for night skies, one triangle each facing
// the centre, sized and coloured per star with its brightness in the alpha of `ColorOpacity`
// ("ColorMask"). The stars come from the built-in catalogue (`RealSky`) or are drawn from the
// second shared generator seeded with `Seed`, so the same settings give the same sky. Builds on the
// first read of a stale list. Main thread only (the generator is shared).
#include "engine/render/mesh/MeshPrimitive.h"

/// The most stars a field places; a real sky places no more than its catalogue holds (4404 in the
/// built-in one, GetStarCatalogue).
inline constexpr uint32_t kMaxPlacedStars = 5017;

/// Node type `Mesh:Starfield`.
class CMeshStarfield : public CMeshGenerated
{
public:
    explicit CMeshStarfield(const char16_t* name);
    ~CMeshStarfield() override;

    /// A stale `ColorOpacity` builds as the other generated lists do.
    void PullProperty(CProperty* property) override;
    /// A parameter change also makes the colours and the texture-set count stale.
    void OnPropertyChanged(CProperty* property) override;
    /// The lists hold three vertices per placed star (no room for stars that are not placed).
    bool Generate(CProperty* property) override;

    /// The box of the whole sphere, whatever `StarHemisphere` says.
    void ComputeAABB() { ComputeBounds(); }

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override;

private:
    /// Writes star i's triangle around P (rolled at random, side s), colour and brightness a.
    void WriteStar(uint32_t star, uint32_t vertexCount, const F32X3& centre, float size, const U8X4& color,
                   float alpha);

    CPropertyBool m_RealSky;
    CPropertyF32 m_Radius;
    CPropertyU32 m_Seed;
    CPropertyU32 m_StarCount;
    CPropertyF32X2 m_StarSize;
    CPropertyBool m_StarHemisphere;
    CPropertyF32X3 m_StarSizeDistrib;
    CPropertyF32X2 m_StarColor;
    CPropertyF32X3 m_StarColorDistrib;
    CPropertyBool m_BlinkUV;
};

/// 100 weights of a bell of spread a (at least 0.0001) around centre m over 0 .. 0.99, raised by
/// the floor c, scaled to sum 1 when their sum is above 0.
void BuildDistributionTable(float (&table)[100], float spread, float centre, float floor);
/// count factors, non-decreasing: each of the 100 buckets v = 0, 0.01, ... gives its share of the
/// count (rounded up past a fraction of 1 / count), the fullest bucket filling what is left.
void SampleDistribution(std::vector<float>& out, uint32_t count, float spread, float centre, float floor);

CNode* CreateMeshStarfieldNode(const char16_t* name);
