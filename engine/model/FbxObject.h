#pragma once
// The typed objects of an FBX scene: one per known child of "Objects", built by ParseFbxObjects,
// linked through the connections and post-processed. They live in the scene's arena and are never
// changed after the parse, so the thread that owns the scene may read them freely.
#include "engine/model/FbxElement.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

class CFbxScene;
struct FbxConnection;
class CFbxSkin;
class CFbxBlendShape;
class CFbxPose;
class CFbxGeometry;
class CFbxMaterial;
class CFbxTexture;
class CFbxCluster;
class CFbxBlendShapeChannel;
class CFbxShape;
class CFbxAnimationCurve;
class CFbxAnimationCurveNode;

enum class FbxObjectType : uint32_t
{
    Root = 0,
    Geometry = 1,
    Shape = 2,
    Material = 3,
    Mesh = 4,
    Texture = 5,
    LimbNode = 6,
    Null = 7,
    Camera = 8,
    Light = 9,
    /// Reserved: no object has it.
    NodeAttribute = 10,
    Cluster = 11,
    Skin = 12,
    BlendShape = 13,
    BlendShapeChannel = 14,
    AnimationStack = 15,
    AnimationLayer = 16,
    AnimationCurve = 17,
    AnimationCurveNode = 18,
    Pose = 19
};

/// The base record of every object.
class CFbxObject
{
public:
    CFbxObject(CFbxScene* scene, const CFbxElement* element, FbxObjectType type, bool isNode);
    virtual ~CFbxObject() = default;

    FbxObjectType GetType() const { return m_Type; }
    uint64_t GetId() const { return m_Id; }
    /// The element's second property up to its first NUL (binary files keep the class after one).
    const char* GetName() const { return m_Name; }
    const CFbxElement* GetElement() const { return m_Element; }
    bool IsNode() const { return m_IsNode; }
    CFbxScene* GetScene() const { return m_Scene; }

    /// The node this one is connected to as a child; the last such connection wins.
    CFbxObject* GetParent() const;

    FbxVec3 GetLocalTranslation() const;
    FbxVec3 GetLocalRotation() const;
    FbxVec3 GetLocalScaling() const;
    FbxVec3 GetPreRotation() const;
    FbxVec3 GetPostRotation() const;
    FbxVec3 GetRotationPivot() const;
    FbxVec3 GetScalingPivot() const;
    FbxVec3 GetRotationOffset() const;
    FbxVec3 GetScalingOffset() const;
    int32_t GetRotationOrder() const;

    /// T(t) T(Ro) T(Rp) R(Pre) R(r, order) R(-Post, order 5) T(-Rp) T(So) T(Sp) S(s) T(-Sp).
    FbxMatrix ComposeLocalMatrix(const FbxVec3& translation, const FbxVec3& rotation, const FbxVec3& scaling) const;
    FbxMatrix GetLocalTransform() const;
    /// The parents' global transforms times the local one; a parent chain that comes back to an
    /// object met before ends there.
    FbxMatrix GetGlobalTransform() const;

    uint64_t m_Id = 0;
    char m_Name[128] = {};
    const CFbxElement* m_Element;
    bool m_IsNode;
    CFbxScene* m_Scene;
    FbxObjectType m_Type;
};

/// The scene's root node ("RootNode", id 0).
class CFbxRoot : public CFbxObject
{
public:
    CFbxRoot(CFbxScene* scene, const CFbxElement* element);
};

/// A "Model" of a class other than Mesh and LimbNode, or an ignored one.
class CFbxNull : public CFbxObject
{
public:
    CFbxNull(CFbxScene* scene, const CFbxElement* element);
};

class CFbxLimbNode : public CFbxObject
{
public:
    CFbxLimbNode(CFbxScene* scene, const CFbxElement* element);
};

class CFbxMesh : public CFbxObject
{
public:
    CFbxMesh(CFbxScene* scene, const CFbxElement* element);

    CFbxPose* GetPose() const { return m_Pose; }
    CFbxGeometry* GetGeometry() const { return m_Geometry; }
    /// D G: the geometric scaling after the geometric rotation and translation.
    FbxMatrix GetGeometricMatrix() const;
    CFbxMaterial* GetMaterial(size_t index) const { return m_Materials[index]; }
    size_t GetMaterialCount() const { return m_Materials.size(); }

    CFbxPose* m_Pose = nullptr;
    CFbxGeometry* m_Geometry = nullptr;
    std::vector<CFbxMaterial*> m_Materials;
};

/// A polygon mesh; every attribute array runs parallel to the vertices.
class CFbxGeometry : public CFbxObject
{
public:
    CFbxGeometry(CFbxScene* scene, const CFbxElement* element);

    const FbxVec3* GetVertices() const { return m_Vertices.empty() ? nullptr : m_Vertices.data(); }
    size_t GetVertexCount() const { return m_Vertices.size(); }
    /// The polygon-vertex indices; each polygon's last corner is stored complemented.
    const int32_t* GetFaceIndices() const { return m_Indices.empty() ? nullptr : m_Indices.data(); }
    size_t GetIndexCount() const { return m_Indices.size(); }
    const FbxVec3* GetNormals() const { return m_Normals.empty() ? nullptr : m_Normals.data(); }
    const FbxVec2* GetUVs(uint32_t set) const
    {
        return set < 4 && !m_UVs[set].empty() ? m_UVs[set].data() : nullptr;
    }
    const FbxVec4* GetColors() const { return m_Colors.empty() ? nullptr : m_Colors.data(); }
    const FbxVec3* GetTangents() const { return m_Tangents.empty() ? nullptr : m_Tangents.data(); }
    CFbxSkin* GetSkin() const { return m_Skin; }
    CFbxBlendShape* GetBlendShape() const { return m_BlendShape; }
    /// One material index per triangle, or null.
    const int32_t* GetMaterials() const { return m_Materials.empty() ? nullptr : m_Materials.data(); }
    size_t GetMaterialCount() const { return m_Materials.size(); }
    /// For each output polygon vertex, the control point it came from.
    const std::vector<int32_t>& GetOldVertexMap() const { return m_OldVertices; }
    size_t GetControlPointCount() const { return m_ChainStart.empty() ? 0 : m_ChainStart.size() - 1; }
    /// The output positions made from a control point, ascending (empty when none or out of range).
    std::span<const int32_t> GetNewVertices(int64_t controlPoint) const;

    std::vector<FbxVec3> m_Vertices;
    std::vector<FbxVec3> m_Normals;
    std::vector<FbxVec2> m_UVs[4];
    std::vector<FbxVec4> m_Colors;
    std::vector<FbxVec3> m_Tangents;
    std::vector<int32_t> m_Materials;
    CFbxSkin* m_Skin = nullptr;
    CFbxBlendShape* m_BlendShape = nullptr;
    std::vector<int32_t> m_Indices;
    std::vector<int32_t> m_OldVertices;
    /// The chains of all control points in one list: control point c owns the positions from
    /// m_ChainStart[c] up to m_ChainStart[c + 1].
    std::vector<uint32_t> m_ChainStart;
    std::vector<int32_t> m_ChainPositions;
};

class CFbxMaterial : public CFbxObject
{
public:
    CFbxMaterial(CFbxScene* scene, const CFbxElement* element);

    const float* GetDiffuseColor() const { return m_DiffuseColor; }
    const float* GetSpecularColor() const { return m_SpecularColor; }
    const float* GetReflectionColor() const { return m_ReflectionColor; }
    const float* GetAmbientColor() const { return m_AmbientColor; }
    const float* GetEmissiveColor() const { return m_EmissiveColor; }
    float GetDiffuseFactor() const { return m_DiffuseFactor; }
    float GetSpecularFactor() const { return m_SpecularFactor; }
    float GetReflectionFactor() const { return m_ReflectionFactor; }
    float GetShininess() const { return m_Shininess; }
    float GetShininessExponent() const { return m_ShininessExponent; }
    float GetAmbientFactor() const { return m_AmbientFactor; }
    float GetBumpFactor() const { return m_BumpFactor; }
    float GetEmissiveFactor() const { return m_EmissiveFactor; }
    /// Slot 0 diffuse, 1 normal map, 2 specular, 3 shininess, 4 ambient, 5 emissive, 6 reflection.
    CFbxTexture* GetTexture(size_t slot) const { return m_Textures[slot]; }

    CFbxTexture* m_Textures[7] = {};
    float m_DiffuseColor[3] = {1.0f, 1.0f, 1.0f};
    float m_SpecularColor[3] = {};
    float m_ReflectionColor[3] = {};
    float m_AmbientColor[3] = {};
    float m_EmissiveColor[3] = {};
    float m_DiffuseFactor = 0.0f;
    float m_SpecularFactor = 0.0f;
    float m_ReflectionFactor = 0.0f;
    float m_Shininess = 0.0f;
    float m_ShininessExponent = 0.0f;
    float m_AmbientFactor = 0.0f;
    float m_BumpFactor = 0.0f;
    float m_EmissiveFactor = 0.0f;
};

class CFbxTexture : public CFbxObject
{
public:
    CFbxTexture(CFbxScene* scene, const CFbxElement* element);

    const FbxValueView& GetFileName() const { return m_FileName; }
    const FbxValueView& GetRelativeFileName() const { return m_RelativeFileName; }
    /// The content of the first video whose media name is the texture's media.
    FbxValueView GetEmbeddedData() const;

    FbxValueView m_Media;
    FbxValueView m_FileName;
    FbxValueView m_RelativeFileName;
};

class CFbxCamera : public CFbxObject
{
public:
    CFbxCamera(CFbxScene* scene, const CFbxElement* element);

    int32_t GetProjectionType() const { return m_ProjectionType; }
    int32_t GetApertureMode() const { return m_ApertureMode; }
    double GetFilmHeight() const { return m_FilmHeight; }
    double GetFilmWidth() const { return m_FilmWidth; }
    double GetAspectHeight() const { return m_AspectHeight; }
    double GetAspectWidth() const { return m_AspectWidth; }
    double GetNearPlane() const { return m_NearPlane; }
    double GetFarPlane() const { return m_FarPlane; }
    bool GetAutoComputeClipPlanes() const { return m_AutoComputeClipPlanes; }
    int32_t GetGateFit() const { return m_GateFit; }
    double GetFilmAspectRatio() const { return m_FilmAspectRatio; }
    double GetFocalLength() const { return m_FocalLength; }
    double GetFocusDistance() const { return m_FocusDistance; }
    FbxVec3 GetBackgroundColor() const { return m_BackgroundColor; }
    FbxVec3 GetInterestPosition() const { return m_InterestPosition; }
    /// Degrees, from the aperture mode, the film size and the focal length.
    double GetFieldOfView() const { return m_FieldOfView; }

    int32_t m_ProjectionType = 0;
    int32_t m_ApertureMode = 0;
    double m_FilmHeight = 36.0;
    double m_FilmWidth = 24.0;
    double m_AspectHeight = 1.0;
    double m_AspectWidth = 1.0;
    double m_NearPlane = 0.1;
    double m_FarPlane = 1000.0;
    bool m_AutoComputeClipPlanes = true;
    int32_t m_GateFit = 2;
    double m_FilmAspectRatio = 1.0;
    double m_FocalLength = 50.0;
    double m_FocusDistance = 50.0;
    FbxVec3 m_BackgroundColor = {};
    FbxVec3 m_InterestPosition = {};
    double m_FieldOfView = 60.0;
};

class CFbxLight : public CFbxObject
{
public:
    CFbxLight(CFbxScene* scene, const CFbxElement* element);

    int32_t GetLightType() const { return m_LightType; }
    bool CastsLight() const { return m_CastsLight; }
    bool IsVolumetric() const { return false; }
    bool IsVolumetricShadows() const { return false; }
    bool IsEnableNearAttenuation() const { return false; }
    const float* GetColor() const { return m_Color; }
    float GetIntensity() const { return m_Intensity; }
    float GetInnerAngle() const { return m_InnerAngle; }
    float GetOuterAngle() const { return m_OuterAngle; }
    double GetFog() const { return 50.0; }
    int32_t GetDecayType() const { return 2; }
    double GetDecayStart() const { return 1.0; }
    bool GetEnableNearAttenuation() const { return false; }
    double GetNearAttenuationStart() const { return 0.0; }
    double GetNearAttenuationEnd() const { return 0.0; }
    bool GetEnableFarAttenuation() const { return false; }
    double GetFarAttenuationStart() const { return 0.0; }
    double GetFarAttenuationEnd() const { return 0.0; }
    int64_t GetShadowTexture() const { return 0; }
    bool CastsShadows() const { return m_CastsShadows; }
    const float* GetShadowColor() const { return m_ShadowColor; }

    int32_t m_LightType = 0;
    bool m_CastsLight = true;
    float m_Color[3] = {1.0f, 1.0f, 1.0f};
    float m_Intensity = 100.0f;
    float m_InnerAngle = 0.0f;
    float m_OuterAngle = 45.0f;
    bool m_CastsShadows = true;
    float m_ShadowColor[3] = {};
};

class CFbxSkin : public CFbxObject
{
public:
    CFbxSkin(CFbxScene* scene, const CFbxElement* element);

    size_t GetClusterCount() const { return m_Clusters.size(); }
    CFbxCluster* GetCluster(size_t index) const { return m_Clusters[index]; }

    std::vector<CFbxCluster*> m_Clusters;
};

/// One bone's share of a skin: output-vertex indices with weights and the bind matrices.
class CFbxCluster : public CFbxObject
{
public:
    CFbxCluster(CFbxScene* scene, const CFbxElement* element);

    const int32_t* GetIndices() const { return m_Indices.empty() ? nullptr : m_Indices.data(); }
    size_t GetIndicesCount() const { return m_Indices.size(); }
    const double* GetWeights() const { return m_Weights.empty() ? nullptr : m_Weights.data(); }
    size_t GetWeightsCount() const { return m_Weights.size(); }
    const FbxMatrix& GetTransformMatrix() const { return m_Transform; }
    const FbxMatrix& GetTransformLinkMatrix() const { return m_TransformLink; }
    CFbxObject* GetLink() const { return m_Link; }
    CFbxSkin* GetSkin() const { return m_Skin; }

    /// Moves "Indexes" and "Weights" from control points to the linked geometry's output vertices.
    bool PostProcess(FbxArena& scratch);

    CFbxObject* m_Link = nullptr;
    CFbxSkin* m_Skin = nullptr;
    std::vector<int32_t> m_Indices;
    std::vector<double> m_Weights;
    FbxMatrix m_Transform = {};
    FbxMatrix m_TransformLink = {};
};

class CFbxBlendShape : public CFbxObject
{
public:
    CFbxBlendShape(CFbxScene* scene, const CFbxElement* element);

    size_t GetBlendShapeChannelCount() const { return m_Channels.size(); }
    CFbxBlendShapeChannel* GetBlendShapeChannel(size_t index) const { return m_Channels[index]; }

    std::vector<CFbxBlendShapeChannel*> m_Channels;
};

class CFbxBlendShapeChannel : public CFbxObject
{
public:
    CFbxBlendShapeChannel(CFbxScene* scene, const CFbxElement* element);

    double GetDeformPercent() const { return m_DeformPercent; }
    size_t GetShapeCount() const { return m_Shapes.size(); }
    CFbxShape* GetShape(size_t index) const { return m_Shapes[index]; }
    const std::vector<double>& GetFullWeights() const { return m_FullWeights; }

    bool PostProcess(FbxArena& scratch);

    CFbxBlendShape* m_BlendShape = nullptr;
    double m_DeformPercent = 0.0;
    std::vector<double> m_FullWeights;
    std::vector<CFbxShape*> m_Shapes;
};

/// A morph target: the geometry's output vertices and normals with the offsets added.
class CFbxShape : public CFbxObject
{
public:
    CFbxShape(CFbxScene* scene, const CFbxElement* element);

    const FbxVec3* GetVertices() const { return m_Vertices.empty() ? nullptr : m_Vertices.data(); }
    size_t GetVertexCount() const { return m_Vertices.size(); }
    const FbxVec3* GetNormals() const { return m_Normals.empty() ? nullptr : m_Normals.data(); }

    bool PostProcess(const CFbxGeometry* geometry, FbxArena& scratch);

    std::vector<FbxVec3> m_Vertices;
    std::vector<FbxVec3> m_Normals;
};

class CFbxPose : public CFbxObject
{
public:
    CFbxPose(CFbxScene* scene, const CFbxElement* element);

    const FbxMatrix& GetMatrix() const { return m_Matrix; }
    CFbxObject* GetNode() const { return m_Node; }

    FbxMatrix m_Matrix = {};
    CFbxObject* m_Node = nullptr;
    FbxValueView m_NodeId;
};

class CFbxAnimationStack : public CFbxObject
{
public:
    CFbxAnimationStack(CFbxScene* scene, const CFbxElement* element);

    /// The index-th layer connected to the stack, in connection order; null when fewer.
    class CFbxAnimationLayer* GetLayer(size_t index) const;
};

class CFbxAnimationLayer : public CFbxObject
{
public:
    CFbxAnimationLayer(CFbxScene* scene, const CFbxElement* element);

    /// The first curve node animating that property (exact name) of that bone.
    CFbxAnimationCurveNode* FindCurveNode(const CFbxObject* bone, std::string_view property) const;
    CFbxAnimationCurveNode* GetCurveNode(int64_t index) const;
    size_t GetCurveNodeCount() const { return m_CurveNodes.size(); }

    std::vector<CFbxAnimationCurveNode*> m_CurveNodes;
};

class CFbxAnimationCurveNode : public CFbxObject
{
public:
    CFbxAnimationCurveNode(CFbxScene* scene, const CFbxElement* element);

    CFbxAnimationCurve* GetCurve(size_t component) const { return m_Curves[component].curve; }
    /// The three components at that time, each linear between keys and clamped to the first and
    /// last key; a component without a curve gives its default.
    FbxVec3 Evaluate(double seconds) const;
    CFbxObject* GetBone() const { return m_Bone; }
    const FbxValueView& GetBoneLinkProperty() const { return m_BoneLinkProperty; }

    struct Link
    {
        CFbxAnimationCurve* curve = nullptr;
        const FbxConnection* connection = nullptr;
    };
    Link m_Curves[3];
    CFbxObject* m_Bone = nullptr;
    FbxValueView m_BoneLinkProperty;
    float m_Defaults[3] = {};
};

class CFbxAnimationCurve : public CFbxObject
{
public:
    CFbxAnimationCurve(CFbxScene* scene, const CFbxElement* element);

    size_t GetKeyCount() const { return m_Times.size(); }
    const int64_t* GetKeyTime() const { return m_Times.empty() ? nullptr : m_Times.data(); }
    const float* GetKeyValue() const { return m_Values.empty() ? nullptr : m_Values.data(); }

    std::vector<int64_t> m_Times;
    std::vector<float> m_Values;
};

/// What an object parser gives back: the object (or none) and whether it failed.
struct FbxParsed
{
    CFbxObject* object = nullptr;
    bool failed = false;
};

FbxParsed ParseFbxGeometry(const CFbxElement* element, bool triangulate, CFbxGeometry* geometry);
FbxParsed ParseFbxMaterial(CFbxScene* scene, const CFbxElement* element, FbxArena& arena);
FbxParsed ParseFbxTexture(CFbxScene* scene, const CFbxElement* element, FbxArena& arena);
FbxParsed ParseFbxCamera(CFbxScene* scene, const CFbxElement* element, FbxArena& arena);
FbxParsed ParseFbxLight(CFbxScene* scene, const CFbxElement* element, FbxArena& arena);
FbxParsed ParseFbxCluster(CFbxScene* scene, const CFbxElement* element, FbxArena& arena);
FbxParsed ParseFbxPose(CFbxScene* scene, const CFbxElement* element, FbxArena& arena);
FbxParsed ParseFbxAnimationCurve(CFbxScene* scene, const CFbxElement* element, FbxArena& arena);

/// Builds the objects of the scene's "Objects" element, links them and post-processes them.
bool ParseFbxObjects(const CFbxElement* root, CFbxScene* scene, uint16_t flags, FbxArena& arena);
/// The first geometry the object is connected to as a child, or null.
CFbxGeometry* FindLinkedGeometry(const CFbxObject* object);

/// The rotation by angles in degrees in the given order (0 ZYX ... 5 XYZ).
FbxMatrix GetRotationMatrix(const FbxVec3& degrees, int32_t order);
FbxMatrix FbxMultiply(const FbxMatrix& a, const FbxMatrix& b);
FbxMatrix FbxIdentity();
/// The point transformed by the matrix (column vector, w = 1).
FbxVec3 FbxTransformPoint(const FbxMatrix& matrix, const FbxVec3& point);
