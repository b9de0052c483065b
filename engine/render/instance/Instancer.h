#pragma once
// The instancer base: a node holding many placements of one drawable object, split once per
// frame into four level-of-detail lists and culled per view for the `Tx:Render` that draws it.
// The concrete instancers fill the position and rotation arrays from their own sources. Main
// thread only; the drawing side may read the arrays from several threads while it packs, when
// nothing writes them.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <xmmintrin.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

class CTx;
class CNodeType;

/// One draw entry: the instance index and its depth key.
struct SInstanceEntry
{
    uint32_t index;
    float depth;
};
static_assert(sizeof(SInstanceEntry) == 8, "draw entries are 8 bytes");

/// What a cull reads of the drawing node: three of its frustum planes and the camera, in the
/// drawing node's space, how it orders instances, and the radius of one instance at scale 1.
struct SInstanceCullView
{
    F32X4 nearPlane{};
    F32X4 rightPlane{};
    F32X4 leftPlane{};
    F32X3 camera{};
    bool billboard = false; ///< depth is the signed distance to the near plane
    float radius = 0.0f;
};

/// The level split's inputs apart from the instances themselves.
struct SLodSplitInput
{
    F32X3 camera{};
    float levelScale = 0.0f;           ///< K
    std::array<float, 4> thresholds{}; ///< D0 > D1 > D2 > D3
    uint32_t levels = 0;               ///< how many thresholds are used, 0 to 4
    float band = 0.0f;                 ///< M; 0 without cross-fade
};

/// The instancer base (no node type of its own).
class CInstancer : public CNode
{
public:
    explicit CInstancer(const char16_t* name);
    ~CInstancer() override;

    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    // ---- Operations every instancer answers --------------------------------------------------
    /// Empties entries, then one entry for each index of list level whose sphere is inside the
    /// near, right and left planes of the drawing node; key 0 unless wantDepth.
    virtual void CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing, bool wantDepth);
    /// Appends every index of list level with its depth key.
    virtual void ListInstancesByDepth(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing);
    /// Appends every index of list level with key 0.
    virtual void ListInstances(std::vector<SInstanceEntry>& entries, uint32_t level);
    virtual const CHandle& GetInstanceShape();
    virtual bool IsSkinned() { return false; }
    virtual const CHandle& GetSkeleton();
    /// The instance's type value, mask limit and colour mask for the drawing side.
    virtual void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) = 0;
    virtual const std::vector<F32X4>& GetLodWeights() { return m_LodWeights; }
    virtual const std::vector<F32X4>& GetPositions() { return m_Positions; }
    virtual const std::vector<F32X4>& GetRotations() { return m_Rotations; }
    virtual void ResetInstances() = 0;
    virtual uint8_t GetScreenId(uint32_t) { return 255; }
    virtual void AddDefines(std::vector<std::u16string>&) {}
    virtual void BindUniforms() {}

    /// The per-frame level split over count instance indices, listing those live(i) answers true
    /// for. The concrete types' passes call it with their own live test. With withSize the
    /// distance runs over all four coordinates against a camera point of w = 1, so an instance's
    /// size away from 1 counts as distance (the entity instancers' split).
    template <class Live>
    void SortByLod(uint32_t count, const Live& live, bool withSize = false);
    /// Empties the instancer: `InstanceCount` 0, the total 0, every array and list emptied.
    void ClearInstances();

    /// The cull of list level against a view already taken from a drawing node.
    void CullWith(std::vector<SInstanceEntry>& entries, uint32_t level, const SInstanceCullView& view,
                  bool wantDepth) const;
    /// The view of a drawing node: its frustum planes and camera in its own space, its mesh box
    /// (or the instance shape's bounds for skinned instancers) as the radius.
    bool TakeCullView(SInstanceCullView& view, CTx* drawing);

    const std::vector<uint32_t>& GetVisibleList(uint32_t level) const { return m_Visible[level & 3]; }
    std::vector<uint32_t>& VisibleList(uint32_t level) { return m_Visible[level & 3]; }
    uint32_t GetVisibleTotal() const { return m_VisibleTotal; }
    void SetVisibleTotal(uint32_t total) { m_VisibleTotal = total; }
    float GetLargestScale() const { return m_LargestScale; }
    float GetVisibleDistance() const { return m_VisibleDistance; }
    std::vector<F32X4>& Positions() { return m_Positions; }
    std::vector<F32X4>& Rotations() { return m_Rotations; }
    std::vector<F32X4>& LodWeights() { return m_LodWeights; }

    CPropertyF32Vector& LODDataProperty() { return m_LODData; }
    CPropertyF32& LODTransitionProperty() { return m_LODTransition; }
    CPropertyF32& LODSizeProperty() { return m_LODSize; }
    CPropertyU32& InstanceCountProperty() { return m_InstanceCount; }
    CPropertyF32X3& AABBOffsetProperty() { return m_AABBOffset; }
    CPropertyF32X3& AABBSizeProperty() { return m_AABBSize; }
    CPropertyReference& InstanceShapeProperty() { return m_InstanceShape; }

protected:
    /// Steps 1 to 5 of the split: false when it ends there (lists empty or published 0). With
    /// no camera or levels, input.levels is 0 and every live instance goes to list 0.
    bool BeginSplit(SLodSplitInput& input);
    /// Step 8 and 9: bounds, total, `InstanceCount`, touch.
    void FinishSplit(const F32X4& minimum, const F32X4& maximum);
    /// Stores the bounds and total as a finished split does (the proxy's own listing uses it).
    void PublishSplit(uint32_t total, const F32X3& offset, const F32X3& size, float largestScale);

    CPropertyF32Vector m_LODData;
    CPropertyF32 m_LODTransition;
    CPropertyF32 m_LODSize;
    CPropertyU32 m_InstanceCount;
    CPropertyF32X3 m_AABBOffset;
    CPropertyF32X3 m_AABBSize;
    CPropertyReference m_InstanceShape;

    float m_LargestScale = 0.0f;
    float m_VisibleDistance = FLT_MAX;
    std::vector<F32X4> m_LodWeights;
    std::vector<F32X4> m_Positions;
    std::vector<F32X4> m_Rotations;
    std::array<std::vector<uint32_t>, 4> m_Visible;
    uint32_t m_VisibleTotal = 0;
};

/// Where the split finds its camera and render settings; tests and the game may replace them.
struct SInstancerSettings
{
    /// The render module's `LODFactor` (1 without a render module).
    float (*lodFactor)() = nullptr;
    /// The render module's `LODTransition` (false without one).
    bool (*lodTransition)() = nullptr;
};
void SetInstancerSettings(const SInstancerSettings& settings);
const SInstancerSettings& GetInstancerSettings();

// ---- The split itself, inline so that the live test costs nothing ---------------------------

template <class Live>
void CInstancer::SortByLod(uint32_t count, const Live& live, bool withSize)
{
    SLodSplitInput input;
    const bool began = BeginSplit(input);
    if (!began || input.band <= 0.0f)
        m_LodWeights.clear();
    if (!began)
        return;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(m_Positions.size()));
    __m128 lo = _mm_set1_ps(FLT_MAX);
    __m128 hi = _mm_set1_ps(-FLT_MAX);
    const F32X4* positions = m_Positions.data();
    if (input.levels == 0)
    {
        std::vector<uint32_t>& list = m_Visible[0];
        for (uint32_t i = 0; i < n; ++i)
        {
            if (!live(i))
                continue;
            const __m128 p = _mm_loadu_ps(&positions[i].x);
            lo = _mm_min_ps(lo, p);
            hi = _mm_max_ps(hi, p);
            list.push_back(i);
        }
    }
    else
    {
        const __m128 camera = _mm_setr_ps(input.camera.x, input.camera.y, input.camera.z, withSize ? 1.0f : 0.0f);
        const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, withSize ? -1 : 0));
        const float k = input.levelScale;
        const float* d = input.thresholds.data();
        const uint32_t levels = input.levels;
        const float m = input.band;
        const float far = m > 0.0f ? k / (d[levels - 1] - m) : k / d[levels - 1];
        m_VisibleDistance = far;
        if (m > 0.0f)
            m_LodWeights.resize(m_Positions.size());
        F32X4* weights = m_LodWeights.data();
        const float inverseBand = m > 0.0f ? 1.0f / (2.0f * m) : 0.0f;
        for (uint32_t i = 0; i < n; ++i)
        {
            if (!live(i))
                continue;
            const __m128 p = _mm_loadu_ps(&positions[i].x);
            __m128 v = _mm_and_ps(_mm_sub_ps(p, camera), xyz);
            v = _mm_mul_ps(v, v);
            // The sum of the four squares (w is 0 unless withSize).
            __m128 sum = _mm_add_ps(v, _mm_movehl_ps(v, v));
            sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
            const float d2 = _mm_cvtss_f32(sum);
            const float s = positions[i].w;
            const float limit = s * far;
            if (d2 > limit * limit)
                continue;
            // The approximate reciprocal square root: the level choice does not need more.
            const float e = s * k * _mm_cvtss_f32(_mm_rsqrt_ss(sum));
            bool listed = false;
            if (m <= 0.0f)
            {
                for (uint32_t level = 0; level < levels; ++level)
                    if (e >= d[level])
                    {
                        m_Visible[level].push_back(i);
                        listed = true;
                        break;
                    }
            }
            else
            {
                float* w = &weights[i].x;
                for (uint32_t level = 0; level < levels; ++level)
                {
                    if (e >= d[level] + m)
                    {
                        w[level] = 0.0f;
                        m_Visible[level].push_back(i);
                        listed = true;
                        break;
                    }
                    if (e >= d[level] - m)
                    {
                        const float t = (e - (d[level] - m)) * inverseBand;
                        w[level] = 1.0f - t;
                        if (level + 1 < levels)
                        {
                            m_Visible[level + 1].push_back(i);
                            w[level + 1] = t;
                        }
                        m_Visible[level].push_back(i);
                        listed = true;
                        break;
                    }
                }
            }
            if (listed)
            {
                lo = _mm_min_ps(lo, p);
                hi = _mm_max_ps(hi, p);
            }
        }
    }
    F32X4 minimum;
    F32X4 maximum;
    _mm_storeu_ps(&minimum.x, lo);
    _mm_storeu_ps(&maximum.x, hi);
    FinishSplit(minimum, maximum);
}
