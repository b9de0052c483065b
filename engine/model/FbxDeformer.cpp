// Skins, clusters, blend shapes, shapes and poses, and the post-processing that moves their
// control-point indices to the output vertices of the deformed geometry.
#include "engine/model/FbxReader.h"

#include <cstring>
#include <type_traits>

CFbxCluster::CFbxCluster(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Cluster, false)
{
}

CFbxPose::CFbxPose(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Pose, false)
{
}

namespace
{
// The partly read object is returned along with the error flag, so the caller can still see which
// object failed.
FbxParsed Failed(CFbxObject* object, const char* text)
{
    SetFbxError(text);
    return {object, true};
}

// A missing child or one without a property reads as empty.
template <class T>
bool ReadChild(const CFbxElement* element, std::string_view name, std::vector<T>& values)
{
    // The vectors passed in are often the arena's scratch arrays, which still hold the values of
    // the previous cluster or shape.
    values.clear();
    const CFbxElement* child = FindChild(element, name);
    if (child == nullptr || child->m_FirstProperty == nullptr)
        return true;
    // Vectors may be stored as binary floats, which ReadVectorArray widens to doubles; ReadArray
    // would copy their bytes unchanged.
    if constexpr (std::is_same_v<T, FbxVec3>)
        return ReadVectorArray(child->m_FirstProperty, values);
    else
        return ReadArray(child->m_FirstProperty, values);
}
}

// Only the two matrices are read here. Indexes and weights wait for PostProcess, which needs the
// linked geometry. A missing matrix is accepted, an unreadable one is an error.
FbxParsed ParseFbxCluster(CFbxScene* scene, const CFbxElement* element, FbxArena& arena)
{
    CFbxCluster* cluster = arena.New<CFbxCluster>(scene, element);
    const CFbxElement* link = FindChild(element, "TransformLink");
    if (link != nullptr && link->m_FirstProperty != nullptr && !ReadFbxMatrix(link->m_FirstProperty, cluster->m_TransformLink))
        return Failed(cluster, "Failed to parse TransformLink");
    const CFbxElement* transform = FindChild(element, "Transform");
    if (transform != nullptr && transform->m_FirstProperty != nullptr &&
        !ReadFbxMatrix(transform->m_FirstProperty, cluster->m_Transform))
        return Failed(cluster, "Failed to parse Transform");
    return {cluster, false};
}

// Only the first PoseNode child is read, and a pose without one is valid.
FbxParsed ParseFbxPose(CFbxScene* scene, const CFbxElement* element, FbxArena& arena)
{
    CFbxPose* pose = arena.New<CFbxPose>(scene, element);
    const CFbxElement* poseNode = FindChild(element, "PoseNode");
    if (poseNode == nullptr)
        return {pose, false};
    const CFbxElement* node = FindChild(poseNode, "Node");
    const CFbxElement* matrix = FindChild(poseNode, "Matrix");
    // A pose node names a node and its matrix; one without either is broken.
    if (node == nullptr || node->m_FirstProperty == nullptr || matrix == nullptr || matrix->m_FirstProperty == nullptr ||
        !ReadFbxMatrix(matrix->m_FirstProperty, pose->m_Matrix))
        return Failed(pose, "Failed to parse pose");
    pose->m_NodeId = node->m_FirstProperty->m_Value;
    return {pose, false};
}

// Spreads each control point's weight over the output vertices made from it. If control point 5
// with weight 0.25 became vertices 9 and 12, the cluster gets the pairs (9, 0.25) and (12, 0.25).
// The skin must already be linked to its geometry.
bool CFbxCluster::PostProcess(FbxArena& scratch)
{
    const CFbxGeometry* geometry = FindLinkedGeometry(m_Skin);
    if (geometry == nullptr)
        return false;
    if (!ReadChild(m_Element, "Indexes", scratch.scratchIndices) || !ReadChild(m_Element, "Weights", scratch.scratchWeights))
        return false;
    const std::vector<int32_t>& indexes = scratch.scratchIndices;
    // Index i and weight i belong together, so unequal lengths leave no valid pairing.
    if (indexes.size() != scratch.scratchWeights.size())
        return false;
    for (size_t i = 0; i < indexes.size(); ++i)
    {
        // An index past the control points would read outside the chains.
        if (indexes[i] < 0 || static_cast<size_t>(indexes[i]) >= geometry->GetControlPointCount())
            return false;
        for (int32_t position : geometry->GetNewVertices(indexes[i]))
        {
            // Both lists grow together and are not cleared in this method, so running it twice
            // would enter every pair twice.
            m_Indices.push_back(position);
            m_Weights.push_back(scratch.scratchWeights[i]);
        }
    }
    return true;
}

// Reads the channel's own values, then lets each shape build its geometry from the same base. The
// first failure ends the run, and shapes done before it keep their results.
bool CFbxBlendShapeChannel::PostProcess(FbxArena& scratch)
{
    const CFbxGeometry* geometry = FindLinkedGeometry(m_BlendShape);
    if (geometry == nullptr)
        return false;
    const CFbxElement* percent = FindChild(m_Element, "DeformPercent");
    if (percent != nullptr && percent->m_FirstProperty != nullptr)
    {
        const CFbxElementProperty* value = percent->m_FirstProperty;
        // Text parses the same way whatever its letter, while binary form must be read at the
        // width its letter gives.
        if (!value->m_Value.isBinary)
            m_DeformPercent = value->m_Value.ToDouble();
        else if (value->GetType() == 'D')
            m_DeformPercent = value->m_Value.ToDouble();
        else if (value->GetType() == 'F')
        {
            const uint32_t bits = static_cast<uint32_t>(value->m_Value.ToInt());
            float number;
            std::memcpy(&number, &bits, 4);
            m_DeformPercent = number;
        }
        else
            return false;
    }
    const CFbxElement* weights = FindChild(m_Element, "FullWeights");
    if (weights != nullptr && weights->m_FirstProperty != nullptr && !ReadArray(weights->m_FirstProperty, m_FullWeights))
        return false;
    for (CFbxShape* shape : m_Shapes)
        if (!shape->PostProcess(geometry, scratch))
            return false;
    return true;
}

// Turns sparse offsets per control point into full vertex and normal arrays that line up with
// those of the geometry.
bool CFbxShape::PostProcess(const CFbxGeometry* geometry, FbxArena& scratch)
{
    const CFbxElement* vertices = FindChild(m_Element, "Vertices");
    const CFbxElement* indexes = FindChild(m_Element, "Indexes");
    if (vertices == nullptr || vertices->m_FirstProperty == nullptr || indexes == nullptr ||
        indexes->m_FirstProperty == nullptr)
        return false;
    if (!ReadChild(m_Element, "Vertices", scratch.scratchVertices) ||
        !ReadChild(m_Element, "Normals", scratch.scratchNormals) ||
        !ReadChild(m_Element, "Indexes", scratch.scratchIndices))
        return true;
    const size_t count = scratch.scratchIndices.size();
    // The three arrays are parallel. A missing Normals child reads as empty, so it fails here
    // unless the shape has no indexes either.
    if (scratch.scratchVertices.size() != count || scratch.scratchNormals.size() != count)
        return false;
    // The shape starts as a copy of the base and keeps absolute positions, not offsets: a vertex
    // at (1, 2, 3) with offset (0, 0.5, 0) ends at (1, 2.5, 3). Vertices no index reaches stay as
    // in the base.
    m_Vertices = geometry->m_Vertices;
    m_Normals = geometry->m_Normals;
    for (size_t i = 0; i < count; ++i)
    {
        const int32_t point = scratch.scratchIndices[i];
        // The point selects a chain in the geometry, so it has to be a real control point before
        // GetNewVertices is asked.
        if (point < 0 || static_cast<size_t>(point) >= geometry->GetControlPointCount())
            return false;
        const FbxVec3& offset = scratch.scratchVertices[i];
        const FbxVec3& turn = scratch.scratchNormals[i];
        for (int32_t p : geometry->GetNewVertices(point))
        {
            // Untriangulated geometry keeps its control points as vertices and may have no normals:
            // a position past either array has nothing there to move.
            const size_t at = static_cast<size_t>(p);
            if (at < m_Vertices.size())
                m_Vertices[at] = {m_Vertices[at].x + offset.x, m_Vertices[at].y + offset.y, m_Vertices[at].z + offset.z};
            // The normal offset is simply added; the sum is not brought back to unit length here.
            if (at < m_Normals.size())
                m_Normals[at] = {m_Normals[at].x + turn.x, m_Normals[at].y + turn.y, m_Normals[at].z + turn.z};
        }
    }
    return true;
}
