#include "game/sim/world/World.h"

namespace
{
CHandle g_EntityGlobal;
CHandle g_EntityRegion;
CHandle g_EntityLocal;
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

CEntityGlobal* GetEntityGlobal()
{
    return g_EntityGlobal.As<CEntityGlobal>();
}

CEntityLocal* GetEntityLocal()
{
    return g_EntityLocal.As<CEntityLocal>();
}

CEntityRegion* GetEntityRegion()
{
    return g_EntityRegion.As<CEntityRegion>();
}

void ApplyGlobalSeaLevel()
{
    if (CEntityGlobal* global = g_EntityGlobal.As<CEntityGlobal>())
        global->ApplySeaLevel();
}
