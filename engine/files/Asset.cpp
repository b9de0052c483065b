#include "engine/files/Asset.h"

#include "engine/core/NodeType.h"

CGroupFileAsset::CGroupFileAsset(const char16_t* name)
    : CGroupFile(name), m_Reset(u"Reset", false, PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddProperty(&m_Reset);
    // Disabled is where an asset starts and stays unless its users enable it; the state is
    // neither saved to node files nor copied, so an enabled asset is never written back so.
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
    m_StateProperty.SetFlags(0);
}

CGroupFileAsset::~CGroupFileAsset()
{
    RemovePropertiesDownTo(&m_Reset);
}

CNode* CreateGroupFileAssetNode(const char16_t* name)
{
    return new CGroupFileAsset(name);
}

void RegisterAssetNodeTypes()
{
    RegisterNodeType(u"Group:File:Asset", u"Specific node for loading assets from file", &CreateGroupFileAssetNode, true);
}
