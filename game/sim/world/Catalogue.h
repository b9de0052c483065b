#pragma once
// The world's catalogues of landmarks, lakes and rivers: content trees under
// "/Tarvion/Entity/Global/Landmark", ".../Lake" and ".../River" turned into flat lists when the
// loading state ends, so that maps of every scale find what lies in their rectangle without
// walking node trees. Building fills in a lake's or river's missing `Area` and a river's missing
// `Width`, and saves the file that gained them. Main thread only.
#include "engine/core/Object.h"
#include "engine/core/MathUtil.h"

#include <cstdint>
#include <vector>

class CNode;

struct CLandmarkEntry
{
    CHandle node;
    F32X2 point{0.0f, 0.0f};
    int32_t year = 0;
    CHandle name;
    CHandle description;
};

struct CLakeEntry
{
    CHandle node;
    F32X4 area{0.0f, 0.0f, 0.0f, 0.0f};
    float elevation = 0.0f;
    /// The `F32x2List` outline node.
    CHandle points;
    CHandle name;
};

struct CRiverEntry
{
    CHandle node;
    F32X4 area{0.0f, 0.0f, 0.0f, 0.0f};
    /// The `F32x2List` course, source to mouth.
    CHandle points;
    CHandle name;
    /// The `F32x2List` width profile.
    CHandle width;
    bool alwaysVisible = false;
};

class CWorldCatalogues
{
public:
    /// Rebuild one list from its root (null: empty list).
    void BuildLandmarks(CNode* root);
    void BuildLakes(CNode* root);
    void BuildRivers(CNode* root);
    void Clear();

    const std::vector<CLandmarkEntry>& GetLandmarks() const { return m_Landmarks; }
    const std::vector<CLakeEntry>& GetLakes() const { return m_Lakes; }
    const std::vector<CRiverEntry>& GetRivers() const { return m_Rivers; }

    /// Indices of the landmarks strictly inside the rectangle (lon min, lat min, lon max, lat max).
    uint32_t FindLandmarksInRect(std::vector<uint32_t>& out, const F32X4& rectangle) const;
    /// Indices of the lakes and rivers whose area overlaps the rectangle with open edges.
    uint32_t FindLakesInRect(std::vector<uint32_t>& out, const F32X4& rectangle) const;
    uint32_t FindRiversInRect(std::vector<uint32_t>& out, const F32X4& rectangle) const;

private:
    std::vector<CLandmarkEntry> m_Landmarks;
    std::vector<CLakeEntry> m_Lakes;
    std::vector<CRiverEntry> m_Rivers;
};
