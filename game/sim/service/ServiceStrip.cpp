/*
 * Rates a worker for stripping as tool factor x Skill x Fitness plus twice the general service
 * score; the cutting tool is looked up in the resource the worker's tool component holds for that
 * row.
 */
#include "game/sim/service/ServiceStrip.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/service/Tool.h"

namespace
{
/// The effective value of an attribute of the row; 1 without the component.
float StripScoreAttribute(CEntity& entity, uint16_t row, uint32_t kind)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}
} // namespace

bool HoldsCuttingTool(CEntity& holder, uint16_t row)
{
    auto* hands = dynamic_cast<CComponentTool*>(holder.GetComponentOfKind(kComponentKindTool));
    CEntityResource* tool = hands != nullptr ? hands->GetStoredResource(row) : nullptr;
    return tool != nullptr && tool->GetComponentOfKind(kComponentKindToolCut) != nullptr;
}

float CComponentStrip::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    const float tool = HoldsCuttingTool(requester, requesterRow) ? kStripCuttingToolFactor : 1.0f;
    const float skill = StripScoreAttribute(requester, requesterRow, kComponentKindSkill);
    const float fitness = StripScoreAttribute(requester, requesterRow, kComponentKindFitness);
    // A cutting tool, Skill 1.5 and Fitness 0.8 give 2 x 1.5 x 0.8 = 2.4; a service score of 1
    // adds 2, so 4.4.
    return tool * skill * fitness + 2.0f * CComponentService::GetScore(id, requester, requesterRow);
}
