/*
 * Maps the node type names of this folder to their factories through one constant table and
 * registers the module type's pass step with the core; no node is created here.
 */
#include "engine/files/FilesFactories.h"

#include "engine/core/CoreFactories.h"
#include "engine/core/TypePasses.h"
#include "engine/files/Asset.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/files/Module.h"

namespace
{
const CNodeFactoryRow kFactories[] = {
    {u"Group:File", CreateGroupFileNode},
    {u"Group:File:Module", CreateGroupFileModuleNode},
    {u"Group:File:Asset", CreateGroupFileAssetNode},
    {u"Group:Loader", CreateGroupLoaderNode},
};
}

NodeFactory FindFilesNodeFactory(const char16_t* typeName)
{
    return FindNodeFactoryIn(kFactories, typeName);
}

void InstallFilesPassSteps()
{
    SetTypePassStep(u"Group:File:Module", StepModuleNode);
}
