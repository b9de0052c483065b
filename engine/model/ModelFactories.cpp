/*
 * Ties three model node type names to the functions that create those nodes, with one
 * SetModelNodeFactory call for each.
 */
#include "engine/model/ModelFactories.h"

#include "engine/model/FbxMeshNode.h"
#include "engine/model/FbxSkeletonNodes.h"
#include "engine/render/SystemRender.h"

void InstallModelPassSteps()
{
    SetModelNodeFactory(u"FBX:Mesh", CreateFbxMeshNode);
    SetModelNodeFactory(u"Skeleton:Texture:FBX", CreateSkeletonTextureFbxNode);
    SetModelNodeFactory(u"Animation:Skinning:FBX", CreateAnimationSkinningFbxNode);
}
