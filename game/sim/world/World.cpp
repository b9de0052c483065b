#include "game/sim/world/World.h"

namespace
{
CHandle g_EntityGlobal;
CHandle g_EntityRegion;
CHandle g_EntityLocal;
}

CEntityGlobal::CEntityGlobal(const char16_t* name)
    : CEntity(name),
      m_YearPercent(u"YearPercent", 0.0f, 1.0f, 0.0f, PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_Month(u"Month", 0, 11, 0, PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    AddProperties({&m_YearPercent, &m_Month});
}

CEntityGlobal::~CEntityGlobal()
{
    RemovePropertiesDownTo(&m_YearPercent);
}

void CEntityGlobal::ApplySeaLevel()
{
}

CNode* CreateEntityGlobalNode(const char16_t* name)
{
    return MakeSingleInstance<CEntityGlobal>(g_EntityGlobal, name);
}

CNode* CreateEntityRegionNode(const char16_t* name)
{
    return MakeSingleInstance<CEntityRegion>(g_EntityRegion, name);
}

CNode* CreateEntityLocalNode(const char16_t* name)
{
    return MakeSingleInstance<CEntityLocal>(g_EntityLocal, name);
}

const CHandle& GetEntityGlobalNode()
{
    return g_EntityGlobal;
}

const CHandle& GetEntityRegionNode()
{
    return g_EntityRegion;
}

const CHandle& GetEntityLocalNode()
{
    return g_EntityLocal;
}

void ApplyGlobalSeaLevel()
{
    if (CEntityGlobal* global = g_EntityGlobal.As<CEntityGlobal>())
        global->ApplySeaLevel();
}
