#include "engine/sound/SystemSound.h"

namespace
{
CHandle g_SystemSound;
}

CNode* CreateSystemSoundNode(const char16_t* name)
{
    if (CNode* live = g_SystemSound.As<CNode>())
        return live;
    CSystemSound* node = new CSystemSound(name);
    g_SystemSound = node->GetHandle();
    return node;
}

void UpdateSystemSoundNode(CNode* node)
{
    if (CSystemSound* sound = dynamic_cast<CSystemSound*>(node))
        sound->Update();
}
