// The objects pass: one object per known child of "Objects", the links the connections make
// between them, and the post-processing that needs all links in place.
#include "engine/model/FbxReader.h"

#include <algorithm>
#include <cstring>

CFbxObject::CFbxObject(CFbxScene* scene, const CFbxElement* element, FbxObjectType type, bool isNode)
    : m_Element(element), m_IsNode(isNode), m_Scene(scene), m_Type(type)
{
    // Counting from zero, property 1 follows the id that ParseFbxObjects takes from the first
    // property. At most sizeof(m_Name) - 1 bytes are copied and no terminator is written, so
    // m_Name must already be zeroed to read as a C string.
    const CFbxElementProperty* name = element != nullptr ? element->GetProperty(1) : nullptr;
    if (name != nullptr && name->m_Value.begin != nullptr)
        std::memcpy(m_Name, name->m_Value.begin, std::min<size_t>(name->m_Value.Size(), sizeof(m_Name) - 1));
}

CFbxRoot::CFbxRoot(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Root, true)
{
    std::strcpy(m_Name, "RootNode");
}

// Besides plain nulls, MakeObject uses this for a Model of any other class and for meshes or limbs
// that the flags turn off, so their place among the nodes is kept.
CFbxNull::CFbxNull(CFbxScene* scene, const CFbxElement* element) : CFbxObject(scene, element, FbxObjectType::Null, true)
{
}

CFbxLimbNode::CFbxLimbNode(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::LimbNode, true)
{
}

CFbxMesh::CFbxMesh(CFbxScene* scene, const CFbxElement* element) : CFbxObject(scene, element, FbxObjectType::Mesh, true)
{
}

CFbxSkin::CFbxSkin(CFbxScene* scene, const CFbxElement* element) : CFbxObject(scene, element, FbxObjectType::Skin, false)
{
}

CFbxBlendShape::CFbxBlendShape(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::BlendShape, false)
{
}

CFbxBlendShapeChannel::CFbxBlendShapeChannel(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::BlendShapeChannel, false)
{
}

CFbxShape::CFbxShape(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::Shape, false)
{
}

// Walks the whole connection list on each call and does not stop at a match, so the last one wins:
// with links to nodes 5 and then 9, the object with id 9 is returned. Only nodes count, and the
// object itself is passed over. Null means no node was found.
CFbxObject* CFbxObject::GetParent() const
{
    CFbxObject* parent = nullptr;
    for (const FbxConnection& connection : m_Scene->m_Connections)
    {
        if (connection.from != m_Id)
            continue;
        const CFbxIdMap::Entry* entry = m_Scene->m_IdMap.Find(connection.to);
        if (entry != nullptr && entry->object != nullptr && entry->object->m_IsNode && entry->object != this)
            parent = entry->object;
    }
    return parent;
}

// Unlike GetParent, this returns the first match. A geometry can be found only once the job loop
// in ParseFbxObjects has put it in its entry; until then the result is null.
CFbxGeometry* FindLinkedGeometry(const CFbxObject* object)
{
    if (object == nullptr || object->m_Element == nullptr || object->m_Element->m_FirstProperty == nullptr)
        return nullptr;
    // The id is read from the element and not from m_Id, which ParseFbxObjects fills in only after
    // MakeObject has returned, so this does not depend on the object being registered yet.
    const uint64_t id = object->m_Element->m_FirstProperty->m_Value.ToU64();
    CFbxScene* scene = object->m_Scene;
    for (const FbxConnection& connection : scene->m_Connections)
    {
        if (connection.from != id)
            continue;
        const CFbxIdMap::Entry* entry = scene->m_IdMap.Find(connection.to);
        if (entry != nullptr && entry->object != nullptr && entry->object->m_Type == FbxObjectType::Geometry)
            return static_cast<CFbxGeometry*>(entry->object);
    }
    return nullptr;
}

namespace
{
bool Fail(const char* text)
{
    SetFbxError(text);
    return false;
}

// "Geometry" and "NodeAttribute" name their class last, "Model" and "Deformer" third.
FbxValueView ClassOf(const CFbxElement* element, bool last)
{
    if (!last)
    {
        const CFbxElementProperty* third = element->GetProperty(2);
        return third != nullptr ? third->m_Value : FbxValueView{};
    }
    // Walks to the end of the property list, so id, name and class give the third, and a lone
    // property gives that one. An element without properties gives an empty view.
    const CFbxElementProperty* property = element->m_FirstProperty;
    while (property != nullptr && property->m_Next != nullptr)
        property = property->m_Next;
    return property != nullptr ? property->m_Value : FbxValueView{};
}

// A mesh geometry waiting for its parse. The entry pointer holds only while no id is inserted in
// the map, since that may move the entries; the jobs therefore run before the pose step, which
// does insert.
struct GeometryJob
{
    const CFbxElement* element;
    CFbxGeometry* geometry;
    CFbxIdMap::Entry* entry;
};

// The object an element calls for; `failed` set when its parser failed.
CFbxObject* MakeObject(CFbxScene* scene, const CFbxElement* element, uint16_t flags, FbxArena& arena,
                       std::vector<GeometryJob>& jobs, CFbxIdMap::Entry& entry, bool& failed)
{
    // Null with `failed` clear means the element is skipped, which is no error. Branches that call
    // a parser leave through the end of the function; the others return directly and do not touch
    // `failed`.
    const FbxValueView& name = element->m_Name;
    FbxParsed parsed;
    if (name.Equals("Geometry"))
    {
        if (flags & kFbxIgnoreGeometry)
            return nullptr;
        const FbxValueView kind = ClassOf(element, true);
        if (kind.Equals("Mesh"))
        {
            // The geometry is created here but parsed later from its job. The null returned here
            // goes into the entry, and the job loop replaces it once the parse succeeds.
            CFbxGeometry* geometry = arena.New<CFbxGeometry>(scene, element);
            scene->m_Geometries.push_back(geometry);
            jobs.push_back({element, geometry, &entry});
            return nullptr;
        }
        if (kind.Equals("Shape"))
            return arena.New<CFbxShape>(scene, element);
        return nullptr;
    }
    if (name.Equals("Material"))
    {
        if (flags & kFbxIgnoreMaterials)
            return nullptr;
        parsed = ParseFbxMaterial(scene, element, arena);
    }
    else if (name.Equals("AnimationStack") || name.Equals("AnimationLayer") || name.Equals("AnimationCurve") ||
             name.Equals("AnimationCurveNode"))
    {
        if (flags & kFbxIgnoreAnimations)
            return nullptr;
        if (name.Equals("AnimationStack"))
        {
            CFbxAnimationStack* stack = arena.New<CFbxAnimationStack>(scene, element);
            scene->m_AnimationStacks.push_back(stack);
            return stack;
        }
        if (name.Equals("AnimationLayer"))
            return arena.New<CFbxAnimationLayer>(scene, element);
        if (name.Equals("AnimationCurveNode"))
            return arena.New<CFbxAnimationCurveNode>(scene, element);
        parsed = ParseFbxAnimationCurve(scene, element, arena);
    }
    else if (name.Equals("Deformer"))
    {
        if ((flags & kFbxIgnoreDeformers) || element->GetProperty(2) == nullptr)
            return nullptr;
        const FbxValueView kind = ClassOf(element, false);
        if (kind.Equals("Cluster"))
            parsed = ParseFbxCluster(scene, element, arena);
        else if (kind.Equals("Skin"))
            return arena.New<CFbxSkin>(scene, element);
        else if (kind.Equals("BlendShape"))
            return arena.New<CFbxBlendShape>(scene, element);
        else if (kind.Equals("BlendShapeChannel"))
            return arena.New<CFbxBlendShapeChannel>(scene, element);
        else
            return nullptr;
    }
    else if (name.Equals("NodeAttribute"))
    {
        const FbxValueView kind = ClassOf(element, true);
        if (kind.Equals("Light") && !(flags & kFbxIgnoreLights))
            parsed = ParseFbxLight(scene, element, arena);
        else if (kind.Equals("Camera") && !(flags & kFbxIgnoreCameras))
            parsed = ParseFbxCamera(scene, element, arena);
        else
            return nullptr;
    }
    else if (name.Equals("Model"))
    {
        if ((flags & kFbxIgnoreModels) || element->GetProperty(2) == nullptr)
            return nullptr;
        const FbxValueView kind = ClassOf(element, false);
        // With kFbxIgnoreMeshes a mesh is not dropped but falls through to CFbxNull below. Its
        // children still find a parent and clusters can still link to it, though it takes no
        // geometry or materials.
        if (kind.Equals("Mesh") && !(flags & kFbxIgnoreMeshes))
        {
            CFbxMesh* mesh = arena.New<CFbxMesh>(scene, element);
            scene->m_Meshes.push_back(mesh);
            return mesh;
        }
        if (kind.Equals("LimbNode") && !(flags & kFbxIgnoreLimbs))
            return arena.New<CFbxLimbNode>(scene, element);
        return arena.New<CFbxNull>(scene, element);
    }
    else if (name.Equals("Texture"))
    {
        if (flags & kFbxIgnoreTextures)
            return nullptr;
        parsed = ParseFbxTexture(scene, element, arena);
    }
    else if (name.Equals("Video"))
    {
        if (flags & kFbxIgnoreVideos)
            return nullptr;
        // A video makes no object, so connections to it are passed over later. It is recorded only
        // when name, content and file name are all present with the expected types; otherwise it
        // is skipped without failing the load.
        const CFbxElementProperty* media = element->GetProperty(1);
        const CFbxElement* content = FindChild(element, "Content");
        const CFbxElement* file = FindChild(element, "Filename");
        if (media != nullptr && media->GetType() == 'S' && content != nullptr && content->m_FirstProperty != nullptr &&
            content->m_FirstProperty->GetType() == 'R' && file != nullptr && file->m_FirstProperty != nullptr &&
            file->m_FirstProperty->GetType() == 'S')
            scene->m_Videos.push_back({file->m_FirstProperty->m_Value, content->m_FirstProperty->m_Value, media->m_Value});
        return nullptr;
    }
    else if (name.Equals("Pose"))
    {
        if (flags & kFbxIgnorePoses)
            return nullptr;
        parsed = ParseFbxPose(scene, element, arena);
    }
    else
        return nullptr;
    failed = parsed.failed;
    return parsed.object;
}

template <class T>
T* As(CFbxObject* object, FbxObjectType type)
{
    return object != nullptr && object->m_Type == type ? static_cast<T*>(object) : nullptr;
}

// Records one connection on the parent, chosen by the parent's type and then the child's. Pairs it
// has no use for are accepted, so false comes only from a link that clashes with an earlier one.
// Plain node-under-node links are not stored; GetParent searches for them instead.
bool Link(const FbxConnection& connection, CFbxObject* child, CFbxObject* parent)
{
    const FbxObjectType childType = child->m_Type;
    switch (parent->m_Type)
    {
    case FbxObjectType::Geometry:
    {
        auto* geometry = static_cast<CFbxGeometry*>(parent);
        if (childType == FbxObjectType::Skin)
            geometry->m_Skin = static_cast<CFbxSkin*>(child);
        else if (childType == FbxObjectType::BlendShape)
            geometry->m_BlendShape = static_cast<CFbxBlendShape*>(child);
        return true;
    }
    case FbxObjectType::Material:
    {
        if (childType != FbxObjectType::Texture)
            return true;
        // The position of a name here is the index in m_Textures: "NormalMap" fills slot 1.
        // Reordering the names changes what each slot means to readers of the material.
        static const char* const kSlots[] = {"DiffuseColor",      "NormalMap",     "SpecularColor",   "ShininessExponent",
                                             "AmbientColor",      "EmissiveColor", "ReflectionFactor"};
        auto* material = static_cast<CFbxMaterial*>(parent);
        // The first texture for a slot wins and later ones are ignored. The bound of 7 has to
        // match the number of names.
        for (size_t slot = 0; slot < 7; ++slot)
            if (connection.toProperty.Equals(kSlots[slot]) && material->m_Textures[slot] == nullptr)
                material->m_Textures[slot] = static_cast<CFbxTexture*>(child);
        return true;
    }
    case FbxObjectType::Mesh:
    {
        auto* mesh = static_cast<CFbxMesh*>(parent);
        if (childType == FbxObjectType::Geometry)
        {
            // A mesh takes one geometry, and even the same connection given twice fails. Materials
            // below are simply appended, so their order is that of the connections.
            if (mesh->m_Geometry != nullptr)
                return Fail("Invalid mesh");
            mesh->m_Geometry = static_cast<CFbxGeometry*>(child);
        }
        else if (childType == FbxObjectType::Material)
            mesh->m_Materials.push_back(static_cast<CFbxMaterial*>(child));
        return true;
    }
    case FbxObjectType::Cluster:
    {
        if (childType != FbxObjectType::LimbNode && childType != FbxObjectType::Mesh && childType != FbxObjectType::Null)
            return true;
        auto* cluster = static_cast<CFbxCluster*>(parent);
        if (cluster->m_Link != nullptr && cluster->m_Link != child)
            return Fail("Invalid cluster");
        cluster->m_Link = child;
        return true;
    }
    case FbxObjectType::Skin:
    {
        auto* cluster = As<CFbxCluster>(child, FbxObjectType::Cluster);
        if (cluster == nullptr)
            return true;
        // A cluster belongs to one skin, so a second skin link fails, even to the same skin. Both
        // directions are set together so that they agree.
        if (cluster->m_Skin != nullptr)
            return Fail("Invalid cluster");
        auto* skin = static_cast<CFbxSkin*>(parent);
        skin->m_Clusters.push_back(cluster);
        cluster->m_Skin = skin;
        return true;
    }
    case FbxObjectType::BlendShape:
    {
        auto* channel = As<CFbxBlendShapeChannel>(child, FbxObjectType::BlendShapeChannel);
        if (channel == nullptr)
            return true;
        if (channel->m_BlendShape != nullptr)
            return Fail("Invalid blend shape");
        auto* shape = static_cast<CFbxBlendShape*>(parent);
        shape->m_Channels.push_back(channel);
        channel->m_BlendShape = shape;
        return true;
    }
    case FbxObjectType::BlendShapeChannel:
        if (auto* shape = As<CFbxShape>(child, FbxObjectType::Shape))
            static_cast<CFbxBlendShapeChannel*>(parent)->m_Shapes.push_back(shape);
        return true;
    case FbxObjectType::AnimationLayer:
        if (auto* node = As<CFbxAnimationCurveNode>(child, FbxObjectType::AnimationCurveNode))
            static_cast<CFbxAnimationLayer*>(parent)->m_CurveNodes.push_back(node);
        return true;
    case FbxObjectType::AnimationCurveNode:
    {
        auto* curve = As<CFbxAnimationCurve>(child, FbxObjectType::AnimationCurve);
        if (curve == nullptr)
            return true;
        // The name is compared as the first 31 characters of the property name.
        const std::string_view name = connection.toProperty.Text().substr(0, 31);
        const int component = name == "d|X" ? 0 : name == "d|Y" ? 1 : name == "d|Z" ? 2 : -1;
        // The address of the connection is kept, so the scene's connection list must not move its
        // elements after this pass. A later curve for the same component replaces the earlier one.
        if (component >= 0)
            static_cast<CFbxAnimationCurveNode*>(parent)->m_Curves[component] = {curve, &connection};
        return true;
    }
    default: return true;
    }
}
}

// Works in passes whose order matters: enter all ids, make the objects, parse the geometries,
// link, then post-process. The connection list must be filled before the call. The first failure
// ends the work and leaves the scene half built. Input without "Objects" succeeds, but no root
// object is made.
bool ParseFbxObjects(const CFbxElement* root, CFbxScene* scene, uint16_t flags, FbxArena& arena)
{
    const CFbxElement* objects = FindChild(root, "Objects");
    if (objects == nullptr)
        return true;
    CFbxIdMap& ids = scene->m_IdMap;
    scene->m_Root = arena.New<CFbxRoot>(scene, nullptr);
    scene->m_Root->m_Element = root;
    // Id 0 stands for the scene root, so a connection to 0 resolves to the root object like any
    // other node.
    ids.FindOrInsert(0) = {0, root, scene->m_Root};

    // The ids are entered before the first object is made, because inserting may move entries and
    // the next loop keeps references and pointers to them.
    for (const CFbxElement* element = objects->m_FirstChild; element != nullptr; element = element->m_Sibling)
    {
        const CFbxElementProperty* id = element->m_FirstProperty;
        if (id == nullptr || id->GetType() != 'L')
            return Fail("Invalid");
        // If two elements carry the same id they share one entry, and the later element is the one
        // that gets an object.
        CFbxIdMap::Entry& entry = ids.FindOrInsert(id->m_Value.ToU64());
        entry.element = element;
        entry.object = nullptr;
    }

    std::vector<GeometryJob> jobs;
    for (CFbxIdMap::Entry& entry : ids.Entries())
    {
        if (entry.object == scene->m_Root || entry.element == nullptr)
            continue;
        bool failed = false;
        CFbxObject* object = MakeObject(scene, entry.element, flags, arena, jobs, entry, failed);
        // A parser that failed still made its object: the list is what destroys it with the scene.
        if (object != nullptr)
        {
            scene->m_AllObjects.push_back(object);
            object->m_Id = entry.id;
        }
        if (failed)
            return false;
        entry.object = object;
    }
    // These parses wait until the other objects have been made and entered. An entry gets its
    // geometry only after a successful parse, so the link pass does not meet an unparsed one.
    for (const GeometryJob& job : jobs)
    {
        // Made before its parse, the geometry is destroyed with the scene whatever the outcome.
        scene->m_AllObjects.push_back(job.geometry);
        job.geometry->m_Id = job.entry->id;
        if (ParseFbxGeometry(job.element, (flags & kFbxTriangulate) != 0, job.geometry).failed)
            return false;
        job.entry->object = job.geometry;
    }

    for (const FbxConnection& connection : scene->m_Connections)
    {
        if (connection.kind == FbxConnectionKind::PropertyProperty)
            continue;
        // Links to something the flags left out or the data does not define are passed over, so a
        // filtered load still succeeds.
        const CFbxIdMap::Entry* from = ids.Find(connection.from);
        const CFbxIdMap::Entry* to = ids.Find(connection.to);
        if (from == nullptr || to == nullptr || from->object == nullptr || to->object == nullptr)
            continue;
        // Link has no case that stores a curve node under a scene node, so the bone is recorded
        // here. With several such links the last one holds.
        if (auto* node = As<CFbxAnimationCurveNode>(from->object, FbxObjectType::AnimationCurveNode);
            node != nullptr && to->object->m_IsNode)
        {
            node->m_Bone = to->object;
            node->m_BoneLinkProperty = connection.toProperty;
        }
        if (!Link(connection, from->object, to->object))
            return false;
    }

    // This skips the poses as well as the clusters and channels: with geometry ignored, no pose is
    // tied to its node here.
    if (flags & kFbxIgnoreGeometry)
        return true;
    // Goes by index with the size read afresh on each turn, because FindOrInsert below can grow
    // the list and would break iterators held over it.
    for (size_t i = 0; i < ids.Entries().size(); ++i)
    {
        CFbxObject* object = ids.Entries()[i].object;
        if (auto* cluster = As<CFbxCluster>(object, FbxObjectType::Cluster))
        {
            if (!cluster->PostProcess(arena))
                return Fail("Failed to postprocess cluster");
        }
        else if (auto* channel = As<CFbxBlendShapeChannel>(object, FbxObjectType::BlendShapeChannel))
        {
            if (!channel->PostProcess(arena))
                return Fail("Failed to postprocess blend shape channel");
        }
        else if (auto* pose = As<CFbxPose>(object, FbxObjectType::Pose))
        {
            if (pose->m_NodeId.begin == nullptr)
                continue;
            // Entering an absent id may move the entries: nothing here keeps a reference across it.
            CFbxObject* node = ids.FindOrInsert(pose->m_NodeId.ToU64()).object;
            pose->m_Node = node;
            // As accepts a null node, so an id with no object is no error here. If several poses
            // name one mesh, the last one visited stays.
            if (auto* mesh = As<CFbxMesh>(node, FbxObjectType::Mesh))
                mesh->m_Pose = pose;
        }
    }
    return true;
}
