/*
 * Lets a UI panel show that its subject is dead: the fill message enables the panel's "Dead"
 * child, and other codes change nothing.
 */
#include "game/sim/creature/HumanParts.h"

#include "game/sim/behavior/Wander.h"

CComponentDead::CComponentDead() : CComponent(u"Component:Dead", kComponentKindDead) {}

bool CComponentDead::OnInstanceMessage(uint16_t, uint32_t code, uint32_t, MessageWord second)
{
    if (code != kInstanceMessageFillUi)
        return true;
    if (CNode* panel = MessageNode(second))
        if (CNode* dead = panel->FindChild(CName(u"Dead")).As<CNode>())
            dead->SetState(kStateEnabled);
    return true;
}
