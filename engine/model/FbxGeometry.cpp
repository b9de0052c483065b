// Polygon meshes: control points and polygons, optionally split into fans of triangles, and the
// layer elements (normals, UV sets, colours, tangents, materials) spread over the output vertices.
#include "engine/model/FbxReader.h"

#include <algorithm>
#include <atomic>

CFbxGeometry::CFbxGeometry(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Geometry, false)
{
}

std::span<const int32_t> CFbxGeometry::GetNewVertices(int64_t controlPoint) const
{
    if (controlPoint < 0 || static_cast<uint64_t>(controlPoint) >= GetControlPointCount())
        return {};
    return std::span<const int32_t>(m_ChainPositions.data() + m_ChainStart[controlPoint],
                                    m_ChainStart[controlPoint + 1] - m_ChainStart[controlPoint]);
}

namespace
{
std::atomic<uint64_t> g_GeometryByteLimit{uint64_t(1) << 30};

/// What one output corner takes while a mesh is built: its position, its source control point,
/// its index and its place in the chains of its control point.
constexpr uint64_t kBytesPerCorner = sizeof(FbxVec3) + 3 * sizeof(int32_t);

enum class EMapping
{
    PolygonVertex,
    Polygon,
    ControlPoint
};

FbxParsed Failed(const char* text)
{
    SetFbxError(text);
    return {nullptr, true};
}

const FbxValueView* ChildText(const CFbxElement* element, std::string_view name)
{
    const CFbxElement* child = FindChild(element, name);
    return child != nullptr && child->m_FirstProperty != nullptr ? &child->m_FirstProperty->m_Value : nullptr;
}

// The output's polygon vertices: where each came from in the index list as read (its source
// position, worked out only when a layer needs it) and which control point it is.
struct Build
{
    const std::vector<int32_t>* indices;
    const std::vector<int32_t>* old;
    bool triangulate;
    std::vector<uint32_t> source;

    const std::vector<uint32_t>& Source()
    {
        if (!source.empty() || old->empty())
            return source;
        ReserveFbxArray(source, old->size());
        if (!triangulate)
        {
            for (uint32_t i = 0; i < old->size(); ++i)
                source.push_back(i);
            return source;
        }
        uint32_t corner = 0;
        uint32_t first = 0;
        for (uint32_t i = 0; i < indices->size(); ++i)
        {
            if (corner == 0)
                first = i;
            if (corner >= 3)
            {
                source.push_back(first);
                source.push_back(i - 1);
            }
            source.push_back(i);
            corner = (*indices)[i] < 0 ? 0 : corner + 1;
        }
        return source;
    }
};

template <class T>
void Spread(const std::vector<T>& entries, const std::vector<uint32_t>& source, std::vector<T>& target)
{
    target.clear();
    ReserveFbxArray(target, source.size());
    for (uint32_t at : source)
        target.push_back(at < entries.size() ? entries[at] : T{});
}

// One vector layer read into `target`; false when the layer is broken.
template <class T>
bool ReadLayer(const CFbxElement* layer, std::string_view dataName, std::string_view indexName, Build& build,
               std::vector<T>& target, bool uvs)
{
    const CFbxElement* data = FindChild(layer, dataName);
    if (data == nullptr || data->m_FirstProperty == nullptr)
        return false;
    // Without a mapping of its own, a layer is taken as one entry per polygon vertex.
    EMapping mapping = EMapping::PolygonVertex;
    if (const FbxValueView* text = ChildText(layer, "MappingInformationType"))
    {
        if (text->Equals("ByPolygonVertex"))
            mapping = EMapping::PolygonVertex;
        else if (text->Equals("ByPolygon"))
            mapping = EMapping::Polygon;
        else if (text->Equals("ByVertice") || text->Equals("ByVertex"))
            mapping = EMapping::ControlPoint;
        else
            return false;
    }
    std::vector<int32_t> indices;
    bool indexed = false;
    if (const FbxValueView* text = ChildText(layer, "ReferenceInformationType"))
    {
        if (text->Equals("IndexToDirect"))
        {
            if (const CFbxElement* list = FindChild(layer, indexName); list != nullptr && list->m_FirstProperty != nullptr)
            {
                if (!ReadArray(list->m_FirstProperty, indices))
                    return false;
                indexed = true;
            }
        }
        else if (!text->Equals("Direct"))
            return false;
    }
    std::vector<T> values;
    if (!ReadVectorArray(data->m_FirstProperty, values))
        return false;
    if (uvs && indexed && !indices.empty() && indices[0] == -1)
        return true;
    if (values.empty())
        return true;
    if (mapping == EMapping::Polygon)
    {
        // A UV set stays one (zero) entry per output vertex; other layers are left out.
        if (uvs)
            target.assign(build.old->size(), T{});
        else
            target.clear();
        return true;
    }
    if (mapping == EMapping::ControlPoint)
    {
        // The entry of an output vertex is the data of the control point it came from.
        target.clear();
        ReserveFbxArray(target, build.old->size());
        for (int32_t point : *build.old)
            target.push_back(static_cast<uint32_t>(point) < values.size() ? values[point] : T{});
        return true;
    }
    if (indexed)
    {
        std::vector<T> remapped(indices.size());
        for (size_t i = 0; i < indices.size(); ++i)
            if (indices[i] >= 0 && static_cast<size_t>(indices[i]) < values.size())
                remapped[i] = values[indices[i]];
        Spread(remapped, build.Source(), target);
    }
    else
        Spread(values, build.Source(), target);
    return true;
}

// The material index of every fan triangle; an empty result for "AllSame".
const char* ReadMaterials(const CFbxElement* layer, const std::vector<int32_t>& indices, std::vector<int32_t>& out)
{
    const FbxValueView* mapping = ChildText(layer, "MappingInformationType");
    const FbxValueView* reference = ChildText(layer, "ReferenceInformationType");
    if (mapping == nullptr || reference == nullptr)
        return "Invalid LayerElementMaterial";
    if (mapping->Equals("AllSame"))
        return nullptr;
    if (!mapping->Equals("ByPolygon") || !reference->Equals("IndexToDirect"))
        return "Mapping not supported";
    const CFbxElement* list = FindChild(layer, "Materials");
    if (list == nullptr || list->m_FirstProperty == nullptr)
        return "Invalid LayerElementMaterial";
    std::vector<int32_t> materials;
    if (!ReadArray(list->m_FirstProperty, materials))
        return "Failed to parse material indices";
    std::vector<uint32_t> corners;
    uint32_t count = 0;
    for (int32_t raw : indices)
    {
        ++count;
        if (raw < 0)
        {
            corners.push_back(count);
            count = 0;
        }
    }
    if (count != 0)
        corners.push_back(count);
    if (materials.size() > corners.size())
        return "More material entries than polygons";
    for (size_t k = 0; k < materials.size(); ++k)
        for (uint32_t t = 2; t < corners[k]; ++t)
            out.push_back(materials[k]);
    return nullptr;
}
}

void SetFbxGeometryByteLimit(uint64_t bytes)
{
    g_GeometryByteLimit.store(bytes, std::memory_order_relaxed);
}

uint64_t GetFbxGeometryByteLimit()
{
    return g_GeometryByteLimit.load(std::memory_order_relaxed);
}

FbxParsed ParseFbxGeometry(const CFbxElement* element, bool triangulate, CFbxGeometry* geometry)
{
    const CFbxElement* verticesElement = FindChild(element, "Vertices");
    if (verticesElement == nullptr || verticesElement->m_FirstProperty == nullptr)
        return {geometry, false};
    const CFbxElement* indexElement = FindChild(element, "PolygonVertexIndex");
    if (indexElement == nullptr || indexElement->m_FirstProperty == nullptr)
        return Failed("Indices missing");
    std::vector<FbxVec3> points;
    if (!ReadVectorArray(verticesElement->m_FirstProperty, points))
        return Failed("Failed to parse vertices");
    // Of a list longer than its points can use, one corner past the limit is read, enough for the
    // checks below to refuse it with their reason: a compressed list of a hundred kilobytes
    // inflates to a hundred megabytes and took seconds to read whole.
    const uint64_t cornerLimit = kFbxCornersPerControlPoint * (uint64_t{points.size()} + 1);
    std::vector<int32_t> indices;
    if (!ReadIntArrayHead(indexElement->m_FirstProperty, indices, cornerLimit + 1))
        return Failed("Failed to parse indices");
    for (int32_t raw : indices)
        if (static_cast<uint32_t>(raw < 0 ? ~raw : raw) >= points.size())
            return Failed("A polygon index passes the control points");
    // Counted before anything is sized: a compressed list of one repeated index is small in the
    // file and would take gigabytes as triangles.
    uint64_t outputCorners = 0;
    {
        const uint64_t polygonLimit = 2 * uint64_t{points.size()} + 2;
        uint64_t corner = 0;
        for (int32_t raw : indices)
        {
            ++corner;
            if (corner > polygonLimit)
                return Failed("A polygon has more corners than its mesh can give");
            if (raw < 0)
            {
                outputCorners += triangulate && corner >= 3 ? 3 * (corner - 2) : corner;
                corner = 0;
            }
        }
        outputCorners += triangulate && corner >= 3 ? 3 * (corner - 2) : corner;
    }
    if (outputCorners > cornerLimit)
        return Failed("More polygon corners than the control points can have");
    if (outputCorners * kBytesPerCorner > g_GeometryByteLimit.load(std::memory_order_relaxed))
        return Failed("The mesh passes the geometry size limit");

    const size_t pointCount = points.size();
    std::vector<int32_t>& old = geometry->m_OldVertices;
    Build build{&indices, &old, triangulate, {}};
    if (triangulate)
    {
        size_t count = 0;
        uint32_t corner = 0;
        for (int32_t raw : indices)
        {
            count += corner >= 3 ? 3 : 1;
            corner = raw < 0 ? 0 : corner + 1;
        }
        ReserveFbxArray(old, count);
        corner = 0;
        int32_t firstPoint = 0;
        int32_t previous = 0;
        for (int32_t raw : indices)
        {
            const int32_t point = raw < 0 ? ~raw : raw;
            if (corner == 0)
                firstPoint = point;
            if (corner >= 3)
            {
                old.push_back(firstPoint);
                old.push_back(previous);
            }
            old.push_back(point);
            previous = point;
            corner = raw < 0 ? 0 : corner + 1;
        }
        ReserveFbxArray(geometry->m_Vertices, old.size());
        ReserveFbxArray(geometry->m_Indices, old.size());
        for (size_t i = 0; i < old.size(); ++i)
        {
            geometry->m_Vertices.push_back(points[old[i]]);
            geometry->m_Indices.push_back(i % 3 == 2 ? ~static_cast<int32_t>(i) : static_cast<int32_t>(i));
        }
    }
    else
    {
        ReserveFbxArray(old, indices.size());
        for (int32_t raw : indices)
            old.push_back(raw < 0 ? ~raw : raw);
        // Taken over rather than copied: the lists as read are the output as they stand.
        geometry->m_Vertices = std::move(points);
        geometry->m_Indices = std::move(indices);
        build.indices = &geometry->m_Indices;
    }

    // The chains of output positions per control point, ascending, in one list.
    std::vector<uint32_t>& start = geometry->m_ChainStart;
    start.assign(pointCount + 1, 0);
    for (int32_t point : old)
        ++start[point + 1];
    for (size_t c = 0; c < pointCount; ++c)
        start[c + 1] += start[c];
    ReserveFbxArray(geometry->m_ChainPositions, old.size());
    geometry->m_ChainPositions.resize(old.size());
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t j = 0; j < old.size(); ++j)
        geometry->m_ChainPositions[fill[old[j]]++] = static_cast<int32_t>(j);

    if (const CFbxElement* layer = FindChild(element, "LayerElementMaterial"))
        if (const char* error = ReadMaterials(layer, *build.indices, geometry->m_Materials))
            return Failed(error);
    for (const CFbxElement* layer = element->m_FirstChild; layer != nullptr; layer = layer->m_Sibling)
    {
        if (!layer->m_Name.Equals("LayerElementUV"))
            continue;
        const uint32_t set = layer->m_FirstProperty != nullptr ? static_cast<uint32_t>(layer->m_FirstProperty->m_Value.ToInt()) : 0;
        if (set > 3)
            continue;
        if (!ReadLayer(layer, "UV", "UVIndex", build, geometry->m_UVs[set], true))
            return Failed("Invalid UVs");
    }
    const CFbxElement* tangents = FindChild(element, "LayerElementTangents");
    if (tangents == nullptr)
        tangents = FindChild(element, "LayerElementTangent");
    if (tangents != nullptr)
    {
        const bool plural = FindChild(tangents, "Tangents") != nullptr;
        if (!ReadLayer(tangents, plural ? "Tangents" : "Tangent", plural ? "TangentsIndex" : "TangentIndex", build,
                       geometry->m_Tangents, false))
            return Failed("Invalid tangets");
    }
    if (const CFbxElement* colors = FindChild(element, "LayerElementColor"))
        if (!ReadLayer(colors, "Colors", "ColorIndex", build, geometry->m_Colors, false))
            return Failed("Invalid colors");
    if (const CFbxElement* normals = FindChild(element, "LayerElementNormal"))
        if (!ReadLayer(normals, "Normals", "NormalsIndex", build, geometry->m_Normals, false))
            return Failed("Invalid normals");
    return {geometry, false};
}
