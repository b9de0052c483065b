#include "engine/model/ModelFactories.h"

#include "engine/model/FbxMeshNode.h"
#include "engine/render/SystemRender.h"

void InstallModelPassSteps()
{
    SetModelNodeFactory(u"FBX:Mesh", CreateFbxMeshNode);
}
