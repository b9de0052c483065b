/*
 * Turns the lake and river catalogues into display clones taken from the pools a map variant
 * supplies, and holds the variant for the whole planet. Both passes follow one path: select
 * entries by the map's rectangle, take a clone, convert its points through ToMapPosition into the
 * clone's stored list, compact that list in place, then publish and enable it. The river pass also
 * thins close knots, records springs in m_RiverSources and can join a mouth to an earlier river
 * before handing the clone to RiverBuilt. The planet builds its catalogues when the loading state
 * ends and shows the rivers after, because the selection reads them.
 */
#include "game/sim/world/Hydrology.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/shape/ShapeSpline.h"
#include "game/sim/world/Landmark.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The loading state's slot (its id): the catalogues are read once the content is.
constexpr int32_t kLoadStateSlot = 0;

/// More points than this in one outline or course is no river a map can draw: a broken or
/// hostile mod, skipped rather than turned into a spline that stalls every frame.
constexpr size_t kMaxDisplayPoints = 65536;

// A null clone, a missing "Property" sheet and a missing child all come back as null, so callers
// need only one test.
CNode* DisplayChild(CNode* clone, const char16_t* name)
{
    CNode* sheet = clone != nullptr ? clone->FindChild(CName(u"Property")).As<CNode>() : nullptr;
    return sheet != nullptr ? sheet->FindChild(CName(name)).As<CNode>() : nullptr;
}

void LinkDisplayName(CNode* clone, const CHandle& name)
{
    if (auto* reference = dynamic_cast<CReference*>(DisplayChild(clone, u"Name")))
        LinkReferenceToNode(reference->ReferenceNodeProperty(), name.As<CNode>());
}

bool IsFinite(const F32X2& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// Borders count as inside; a NaN coordinate fails its comparisons and counts as outside.
bool IsInside(const F32X2& p, const F32X4& area)
{
    return p.x >= area.x && p.x <= area.z && p.y >= area.y && p.y <= area.w;
}

/// Whether the straight course from a to b passes over the area (clipped as a line segment): a
/// map smaller than the spacing of a course's points can lie between two of them.
bool SegmentMeetsArea(const F32X2& a, const F32X2& b, const F32X4& area)
{
    if (!IsFinite(a) || !IsFinite(b))
        return false;
    // t0 and t1 bound the part of the segment still inside, as fractions of the way from a to b,
    // and each axis narrows them. From (0, 0) to (10, 0) over longitudes 4 to 5 and latitudes -1
    // to 1, longitude leaves 0.4 to 0.5 and latitude changes nothing, so the area is met although
    // neither end lies in it.
    float t0 = 0.0f, t1 = 1.0f;
    const float d[2] = {b.x - a.x, b.y - a.y};
    const float from[2] = {a.x, a.y};
    const float low[2] = {area.x, area.y};
    const float high[2] = {area.z, area.w};
    for (int axis = 0; axis < 2; ++axis)
    {
        // Without movement on this axis there is nothing to divide by: the segment lies between
        // the two borders throughout or misses the area.
        if (d[axis] == 0.0f)
        {
            if (from[axis] < low[axis] || from[axis] > high[axis])
                return false;
            continue;
        }
        float enter = (low[axis] - from[axis]) / d[axis];
        float leave = (high[axis] - from[axis]) / d[axis];
        if (enter > leave)
            std::swap(enter, leave);
        t0 = std::max(t0, enter);
        t1 = std::min(t1, leave);
        if (t0 > t1)
            return false;
    }
    return true;
}

// Height is left out, so knots are merged and joined by their place in the x-z plane alone.
float PlaneDistanceSquared(const F32X3& a, const F32X3& b)
{
    const float dx = a.x - b.x;
    const float dz = a.z - b.z;
    return dx * dx + dz * dz;
}

bool SamePosition(const F32X3& a, const F32X3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

/// The great-circle diagonal of a river's area in km.
float AreaDiagonalKm(const F32X4& area, float radius)
{
    constexpr float kRadians = 0.017453292f;
    const float latitudeMin = area.y * kRadians;
    const float latitudeMax = area.w * kRadians;
    // Haversine formula, accurate for short diagonals too. An area one degree high without
    // longitude span gives 0.01745 x radius, about 111 km for a radius of 6371.
    const float s1 = std::sin((latitudeMax - latitudeMin) * 0.5f);
    const float s2 = std::sin((area.z - area.x) * kRadians * 0.5f);
    const float a = s1 * s1 + std::cos(latitudeMin) * std::cos(latitudeMax) * s2 * s2;
    // Rounding can push a just past 1; the clamp keeps the square root from giving NaN.
    return 2.0f * std::atan2(std::sqrt(a), std::sqrt(std::max(1.0f - a, 0.0f))) * radius;
}

/// The points of a catalogue outline or course; null when the node is gone.
const std::vector<F32X2>* CataloguePoints(const CHandle& node)
{
    auto* list = dynamic_cast<CF32x2Vector*>(node.Get());
    return list != nullptr ? &list->ValueProperty().Get() : nullptr;
}

CGroupClone* HeldPool(CHandle& held, const char16_t* path)
{
    // The path is searched only while the handle is dead, so a pool that was missing or destroyed
    // is looked for again on the next call.
    if (!held.IsAlive())
    {
        CName name(path);
        held = FindNode(GetRootNode().As<CNode>(), name, false);
    }
    return dynamic_cast<CGroupClone*>(held.Get());
}
}

CComponentHydrology::CComponentHydrology(const char16_t* typeName) : CComponent(typeName, kComponentKindHydrology) {}

CComponentHydrology::~CComponentHydrology() = default;

void CComponentHydrology::ShowLakes()
{
    CGroupClone* pool = GetLakePool();
    CEntityGlobal* global = GetEntityGlobal();
    if (pool == nullptr || global == nullptr)
    {
        PrintLog(kLogWarning, u"%ls: no lake pool or no world; lakes are not shown", GetTypeName());
        return;
    }
    // Lakes of the previous display are switched off first, or they would stay on the map beside
    // the new ones.
    pool->DisableAll();
    CWorldCatalogues& catalogues = global->GetCatalogues();
    std::vector<uint32_t> selected;
    catalogues.FindLakesInRect(selected, GetMapArea());
    for (const uint32_t index : selected)
    {
        const CLakeEntry& lake = catalogues.GetLakes()[index];
        const std::vector<F32X2>* points = CataloguePoints(lake.points);
        if (points == nullptr || points->size() < 2 || points->size() > kMaxDisplayPoints)
        {
            PrintLog(kLogWarning, u"%ls: a lake of %u points is not drawn", GetTypeName(),
                     points != nullptr ? static_cast<uint32_t>(points->size()) : 0u);
            continue;
        }
        const CHandle clone = pool->AcquireByName(CName());
        auto* outline = dynamic_cast<CF32x3Vector*>(DisplayChild(clone.As<CNode>(), u"Point"));
        if (outline == nullptr)
        {
            PrintLog(kLogWarning, u"%ls: the lake clone has no Property/Point list; lakes are not shown",
                     GetTypeName());
            CGroupClone::Release(pool, clone);
            return;
        }
        LinkDisplayName(clone.As<CNode>(), lake.name);
        // The catalogue is read through a copy: linking and notifying may run content code.
        const std::vector<F32X2> outlinePoints = *points;
        const size_t n = outlinePoints.size();
        std::vector<F32X3>& written = outline->ValueProperty().GetStored();
        written.assign(n, F32X3{});
        // An elevation of 500 gives a height of 10.5. The local variant samples the ground only
        // for a height of exactly 0 and keeps other heights as given.
        const float height = lake.elevation * 0.001f + 10.0f;
        // j is the slot being written. It moves on only when a point is kept, so a rejected point
        // is overwritten by the next one and the resize below cuts off what is left.
        size_t j = 0;
        for (size_t k = 0; k < n; ++k)
        {
            if (!IsFinite(outlinePoints[k]))
                continue;
            const F32X3 position = ToMapPosition(outlinePoints[k], height);
            written[j] = position;
            // The first point written and a finite last point are kept without a distance test, so
            // the outline ends in its true place even close to its neighbour.
            bool advance = k == 0 || k + 1 == n || j == 0;
            if (!advance)
            {
                const F32X3& before = written[j - 1];
                const float dx = position.x - before.x, dy = position.y - before.y, dz = position.z - before.z;
                advance = dx * dx + dy * dy + dz * dz > 0.1f * 0.1f;
            }
            if (advance)
                ++j;
        }
        written.resize(j);
        outline->ValueProperty().NotifyChanged();
        if (CNode* node = clone.As<CNode>())
            node->SetState(kStateEnabled);
    }
}

// Unlike ShowLakes, this does not switch off the pool's clones: BuildWater and the planet's
// OnEvent do so beforehand, or old rivers would stay beside the new ones. Rivers are built in
// selection order, so a mouth can join only rivers handled before it.
void CComponentHydrology::ShowRivers()
{
    // Cleared before the early return, so a display that fails leaves no springs from the previous
    // one.
    m_RiverSources.clear();
    CGroupClone* pool = GetRiverPool();
    CEntityGlobal* global = GetEntityGlobal();
    if (pool == nullptr || global == nullptr)
    {
        PrintLog(kLogWarning, u"%ls: no river pool or no world; rivers are not shown", GetTypeName());
        return;
    }
    CWorldCatalogues& catalogues = global->GetCatalogues();
    const F32X4 area = GetMapArea();
    std::vector<uint32_t> selected;
    catalogues.FindRiversInRect(selected, area);
    const float spacing = GetPointSpacing();
    const float minimumKm = GetMinRiverLengthKm();
    const float radius = global->GetRadius();
    const bool joins = JoinsRivers();
    auto* map = dynamic_cast<CEntityMap*>(GetOwner());
    const bool local = map != nullptr && map->GetLocationKind() == kLocationKindLocal;
    std::vector<F32X3> run;
    for (const uint32_t index : selected)
    {
        // Copied: the river's nodes may change while its clone is filled.
        const CRiverEntry river = catalogues.GetRivers()[index];
        // Negated so that a NaN diagonal counts as too short.
        if (!river.alwaysVisible && !(AreaDiagonalKm(river.area, radius) >= minimumKm))
            continue;
        const std::vector<F32X2>* source = CataloguePoints(river.points);
        if (source == nullptr || source->size() > kMaxDisplayPoints)
        {
            PrintLog(kLogWarning, u"%ls: a river of %u points is not drawn", GetTypeName(),
                     source != nullptr ? static_cast<uint32_t>(source->size()) : 0u);
            continue;
        }
        const std::vector<F32X2> points = *source;
        const CHandle clone = pool->AcquireByName(CName());
        auto* spline = dynamic_cast<CShapeSpline*>(DisplayChild(clone.As<CNode>(), u"Spline"));
        if (spline == nullptr)
        {
            PrintLog(kLogWarning, u"%ls: the river clone has no Property/Spline; rivers are not shown",
                     GetTypeName());
            CGroupClone::Release(pool, clone);
            return;
        }
        // Runs before the river's first point is converted, so a variant can start its state for
        // each river here.
        BeginRiver();
        LinkDisplayName(clone.As<CNode>(), river.name);
        const size_t n = points.size();
        std::vector<F32X3>& knots = spline->PositionProperty().GetStored();
        knots.assign(n, F32X3{});
        // j is the next slot; first and last are catalogue positions of kept knots. last is set
        // from the second knot on: with point 3 alone kept, first is 3 and last is 0, and the test
        // after the loop drops the river.
        size_t first = 0, last = 0, j = 0;
        uint32_t broken = 0;
        for (size_t k = 0; k < n; ++k)
        {
            const F32X2& point = points[k];
            if (!IsFinite(point))
            {
                ++broken;
                continue;
            }
            // A point is kept when the course next to it crosses the map, not only when it or a
            // neighbour lies on the map.
            const bool kept = IsInside(point, area) || (k > 0 && SegmentMeetsArea(points[k - 1], point, area)) ||
                              (k + 1 < n && SegmentMeetsArea(point, points[k + 1], area));
            if (!kept)
                continue;
            // The slot is filled before the spacing test. A point that fails the test leaves j
            // alone and is overwritten; the first knot and the course's last point are exempt.
            knots[j] = ToMapPosition(point, 0.0f);
            // A spring is marked where the map holds it.
            if (k == 0 && IsInside(point, area))
                m_RiverSources.push_back(F32X3{knots[j].z, knots[j].x, knots[j].y});
            else if (j > 0 && k + 1 != n && !(PlaneDistanceSquared(knots[j], knots[j - 1]) > spacing * spacing))
                continue;
            if (joins)
            {
                // Only the course's last point, its mouth, looks for a junction: the nearest knot
                // of the run closer than two spacings.
                if (k + 1 == n)
                {
                    const float reach = 2.0f * spacing;
                    float nearest = reach * reach;
                    const F32X3* junction = nullptr;
                    for (const F32X3& candidate : run)
                    {
                        const float d = PlaneDistanceSquared(candidate, knots[j]);
                        if (!(d < nearest))
                            continue;
                        // The run already holds this river's own knots, so positions found among
                        // them are passed over; otherwise the mouth could join its own course.
                        bool own = false;
                        for (size_t i = 0; i <= j && !own; ++i)
                            own = SamePosition(candidate, knots[i]);
                        if (own)
                            continue;
                        nearest = d;
                        junction = &candidate;
                    }
                    if (junction != nullptr)
                    {
                        const F32X3 p = *junction;
                        knots[j] = p;
                        // Heights near the junction are drawn towards it. The factor 4.0000004e-6
                        // is about 1 / 500 squared: a knot 250 away has o = 62500 and takes 0.75
                        // of the junction's height and 0.25 of its own, and at 500 its own height
                        // is reached without a step. The first knot keeps its height.
                        for (size_t i = 1; j > 1 && i < j; ++i)
                        {
                            const float o = PlaneDistanceSquared(knots[i], p);
                            if (o > 1.0f && o < 250000.0f)
                                knots[i].y = (1.0f - o * 4.0000004e-6f) * p.y + o * 4.0000004e-6f * knots[i].y;
                        }
                    }
                }
                run.push_back(knots[j]);
            }
            if (j == 0)
                first = k;
            else
                last = k;
            ++j;
        }
        if (broken != 0)
            PrintLog(kLogWarning, u"%ls: %u river points are not numbers; left out", GetTypeName(), broken);
        // No knot or a single one makes no spline. The list is emptied because the reused clone
        // would otherwise keep the zeros it was filled with.
        if (last <= first)
        {
            knots.clear();
            spline->PositionProperty().NotifyChanged();
            CGroupClone::Release(pool, clone);
            continue;
        }
        // Cut to the kept knots before the control points are computed, or the unused zero slots
        // would become part of the course.
        knots.resize(j);
        spline->ComputeControlPoints();
        CNode* node = clone.As<CNode>();
        if (auto* width = dynamic_cast<CF32x2Vector*>(DisplayChild(node, u"Width")))
        {
            auto* own = dynamic_cast<CF32x2Vector*>(river.width.Get());
            if (own != nullptr && own->ValueProperty().Get().size() > 1)
            {
                if (local)
                    width->ValueProperty().Set({{0.0f, 20.0f}, {0.25f, 30.0f}, {0.5f, 50.0f}, {1.0f, 80.0f}});
                else
                    width->ValueProperty().Set({{0.0f, 25.0f}, {1.0f, 50.0f}});
            }
        }
        // The local map's RiverBuilt reads this flag: true makes it draw into the water and flow
        // textures as well as the terrain.
        if (auto* water = dynamic_cast<CBool*>(DisplayChild(node, u"Water")))
            water->ValueProperty().SetBool(true);
        // Enabled before RiverBuilt, because the local variant returns early for a disabled clone.
        if (node != nullptr)
            node->SetState(kStateEnabled);
        RiverBuilt(node);
    }
}

// ---- The planet ------------------------------------------------------------------------------

CComponentHydrologyGlobal::CComponentHydrologyGlobal() : CComponentHydrology(u"Component:Hydrology:Global") {}

F32X4 CComponentHydrologyGlobal::GetMapArea()
{
    CEntityGlobal* global = GetEntityGlobal();
    return global != nullptr ? global->GetGlobalArea() : F32X4{};
}

F32X3 CComponentHydrologyGlobal::ToMapPosition(const F32X2& place, float)
{
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        return {};
    const F32X2 size = global->GetSize();
    const F32X4 area = global->GetGlobalArea();
    // A broken frame gives the map's centre rather than infinities.
    if (!(size.x > 0.0f) || !(size.y > 0.0f))
        return {};
    // An area as wide as the size runs from -0.5 to 0.5 with 0 at its centre: for a size of 360
    // starting at -180, longitude 90 gives 0.25.
    return F32X3{(place.x - (size.x * 0.5f + area.x)) / size.x, (place.y - (size.y * 0.5f + area.y)) / size.y, 0.0f};
}

CGroupClone* CComponentHydrologyGlobal::GetRiverPool()
{
    return HeldPool(m_RiverPool, u"/Tarvion/Menu/Property/Map/River");
}

CGroupClone* CComponentHydrologyGlobal::GetLakePool()
{
    return HeldPool(m_LakePool, u"/Tarvion/Menu/Property/Map/Lake");
}

void CComponentHydrologyGlobal::OnEvent(uint32_t code, void* payload)
{
    CComponentHydrology::OnEvent(code, payload);
    // The payload is the state that has just ended; the end of a state other than the loading one
    // changes nothing here.
    if (code != kGameMessageStateLeft || payload == nullptr ||
        static_cast<CNode*>(payload) != GetGameStateSlot(kLoadStateSlot).As<CNode>())
        return;
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        return;
    global->BuildRiverCatalogue();
    global->BuildLakeCatalogue();
    if (CGroupClone* pool = GetRiverPool())
        pool->DisableAll();
    ShowRivers();
}
