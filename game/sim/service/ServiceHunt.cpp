#include "game/sim/service/ServiceHunt.h"

#include "engine/core/Log.h"
#include "game/sim/service/Tool.h"

#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace
{
/// The tool types already reported as having no usable range: one line per type for the run.
std::unordered_set<uint32_t>& ReportedEmptyRanges()
{
    static std::unordered_set<uint32_t> reported;
    return reported;
}
} // namespace

bool GetHeldHuntRange(CEntity& hunter, uint16_t row, float& nearRange, float& farRange)
{
    nearRange = farRange = 0.0f;
    auto* tools = dynamic_cast<CComponentTool*>(hunter.GetComponentOfKind(kComponentKindTool));
    CEntityResource* tool = tools != nullptr ? tools->GetStoredResource(row) : nullptr;
    if (tool == nullptr)
        return false;
    auto* hunt = dynamic_cast<CComponentToolHunt*>(tool->GetComponentOfKind(kComponentKindToolHunt));
    if (hunt == nullptr)
        return false;
    const F32X2 range = hunt->RangeProperty().Get();
    // The throw's chance is measured across the range: an empty (or unreadable) one would divide
    // by nothing and leave the hunter stalking and throwing for ever.
    if (!(std::isfinite(range.x) && std::isfinite(range.y) && range.y > range.x))
    {
        if (ReportedEmptyRanges().insert(tool->GetEntityTypeId()).second)
            PrintLog(kLogWarning, u"%ls: the hunting range (%g, %g) reaches nowhere; the tool is no hunting weapon",
                     tool->GetPathText().c_str(), double(range.x), double(range.y));
        return false;
    }
    nearRange = range.x;
    farRange = range.y;
    return true;
}
