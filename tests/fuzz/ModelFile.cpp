// Model files: binary (7400 and 7500), text and scrambled FBX, as the load jobs read them, with and
// without triangulation; then every object is walked as the loaders walk it (global transforms
// through the parents, curve evaluation, layers, embedded data). Nothing may crash or hang.
// Reader: engine/model/FbxReader.cpp engine/model/FbxText.cpp engine/model/FbxNumber.cpp engine/model/FbxElement.cpp
// Reader: engine/model/FbxObjects.cpp engine/model/FbxScene.cpp engine/model/FbxModel.cpp engine/model/FbxGeometry.cpp
// Reader: engine/model/FbxMaterial.cpp engine/model/FbxDeformer.cpp engine/model/FbxAnimation.cpp
// Reader: engine/model/FbxSamples.cpp engine/model/ModelScramble.cpp
#include "engine/model/FbxReader.h"
#include "engine/model/ModelScramble.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <vector>

namespace
{
void Walk(const CFbxScene& scene)
{
    for (size_t i = 0; i < scene.GetAllObjectCount(); ++i)
    {
        const CFbxObject* object = scene.GetAllObjects()[i];
        const FbxMatrix global = object->GetGlobalTransform();
        (void)global;
        switch (object->GetType())
        {
        case FbxObjectType::Mesh: (void)static_cast<const CFbxMesh*>(object)->GetGeometricMatrix(); break;
        case FbxObjectType::AnimationCurveNode:
            for (double t : {-1.0, 0.0, 0.5, 100.0})
                (void)static_cast<const CFbxAnimationCurveNode*>(object)->Evaluate(t);
            break;
        case FbxObjectType::AnimationStack: (void)static_cast<const CFbxAnimationStack*>(object)->GetLayer(0); break;
        case FbxObjectType::Texture: (void)static_cast<const CFbxTexture*>(object)->GetEmbeddedData(); break;
        case FbxObjectType::Geometry:
        {
            const auto* geometry = static_cast<const CFbxGeometry*>(object);
            // The indices name vertices the geometry has, triangulated or not.
            for (size_t k = 0; k < geometry->GetIndexCount(); ++k)
            {
                const int32_t raw = geometry->GetFaceIndices()[k];
                if (static_cast<size_t>(raw < 0 ? ~raw : raw) >= geometry->GetVertexCount())
                    FuzzAbort("a face index names a vertex the geometry does not have");
            }
            break;
        }
        default: break;
        }
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    UnscrambleModelFile(bytes.data(), bytes.size());
    for (uint16_t flags : {uint16_t(kFbxTriangulate), uint16_t(0), uint16_t(kFbxIgnoreGeometry)})
    {
        std::unique_ptr<CFbxScene> scene = ParseFbx(bytes.data(), bytes.size(), flags);
        if (scene == nullptr)
        {
            if (GetFbxError()[0] == '\0')
                FuzzAbort("a failed parse names its reason");
            continue;
        }
        Walk(*scene);
    }
    return 0;
}
