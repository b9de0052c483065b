#pragma once
// `FBX:Mesh`: fills the `Mesh` it is placed under with the model of an FBX file whose name is the
// node's own `Name`. A worker unscrambles and parses the file with triangulation, turns the
// triangle corners into de-duplicated vertices with indices and skinning data (bones numbered
// by the order of the file's limb-node names, compared as bytes) and hands the lists back as one
// payload, which the node copies into its parent's lists on the main thread.
#include "engine/files/FileNode.h"

#include <cstdint>
#include <string>
#include <vector>

class CFbxScene;

/// The working record of one imported vertex.
struct FbxMeshVertex
{
    float position[3];
    float normal[3];
    uint8_t colour[4];
    float uv0[2];
    float uv1[2];
    uint32_t index;
    uint64_t key;
};

/// The key of a vertex: its fields truncated to thousandths and mixed; bones take no part.
uint64_t HashVertexKey(const FbxMeshVertex& vertex);
/// Whether two vertices agree in every field after truncation to thousandths (what the key mixes).
bool SameQuantisedVertex(const FbxMeshVertex& a, const FbxMeshVertex& b);

/// What the load job hands back: the mesh payload bytes, or the failure's warning text.
class CFbxMeshLoadResult : public CFileLoadResult
{
public:
    std::vector<uint8_t> payload;
    std::u16string warning;
};

/// Builds the mesh payload of the model named model in a parsed (triangulated) scene; false
/// with warning set when the model is missing or the file holds more limb nodes than bone
/// numbers. path names the node in warnings.
bool BuildFbxMeshPayload(const CFbxScene& scene, const std::string& model, const std::u16string& path,
                         std::vector<uint8_t>& payload, std::u16string& warning);

class CFbxMeshNode : public CFileNode<CNode>
{
public:
    explicit CFbxMeshNode(const char16_t* name);

    bool StartLoad() override;
    bool OnLoadSucceeded(CEventPayload* event) override;

private:
    /// Logs and answers false unless the parent is a live mesh.
    bool CheckParent();
};

CNode* CreateFbxMeshNode(const char16_t* name);
