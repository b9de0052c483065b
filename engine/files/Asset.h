#pragma once
// Group:File:Asset: a node file of shared content. It starts Disabled and never stores or copies
// its state; node paths cannot climb above it with "..", and the cloning nodes read its Reset
// flag when they copy from it.
#include "engine/core/PropertyValue.h"
#include "engine/files/GroupFile.h"

/// The node type `Group:File:Asset`.
class CGroupFileAsset : public CGroupFile
{
public:
    explicit CGroupFileAsset(const char16_t* name);
    ~CGroupFileAsset() override;

    /// Read by the cloning nodes when they copy from this asset.
    CPropertyBool& ResetProperty() { return m_Reset; }

private:
    CPropertyBool m_Reset;
};

CNode* CreateGroupFileAssetNode(const char16_t* name);
/// Registers `Group:File:Asset` (the engine start calls it; registering again only redefines).
void RegisterAssetNodeTypes();
