#include "game/platform/StateEdition.h"

#include "game/entity/Entity.h"

namespace
{
CHandle g_Edition;
CHandle g_EditionLanguage;
CHandle g_EditionGeneric;
}

CStateEditionLanguage::CStateEditionLanguage(const char16_t* name)
    : CState(name), m_Iso(u"ISO", u"", PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddProperty(&m_Iso);
}

CStateEditionLanguage::~CStateEditionLanguage()
{
    RemovePropertiesDownTo(&m_Iso);
}

CNode* CreateStateEditionNode(const char16_t* name)
{
    return MakeSingleInstance<CStateEdition>(g_Edition, name);
}

CNode* CreateStateEditionLanguageNode(const char16_t* name)
{
    return MakeSingleInstance<CStateEditionLanguage>(g_EditionLanguage, name);
}

CNode* CreateStateEditionGenericNode(const char16_t* name)
{
    return MakeSingleInstance<CStateEditionGeneric>(g_EditionGeneric, name);
}

const CHandle& GetStateEditionNode()
{
    return g_Edition;
}

const CHandle& GetStateEditionLanguageNode()
{
    return g_EditionLanguage;
}

const CHandle& GetStateEditionGenericNode()
{
    return g_EditionGeneric;
}
