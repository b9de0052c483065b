/*
 * Waits over repeated polls for the local map to be ready, then draws the world picture and writes
 * it to the screenshot path within a single call.
 */
#include "engine/core/Log.h"
#include "game/main/scenario/Scenario.h"
#include "game/main/scenario/WorldPicture.h"
#include "game/sim/world/World.h"
#include "platform/Utf.h"

EScenarioStatus PollWorldMapScenario(const CScenarioOptions& options, double seconds)
{
    if (options.screenshot.empty())
    {
        PrintLog(kLogError, u"Scenario WorldMap: there is nowhere to write the picture (--screenshot F.png)");
        return kScenarioFailed;
    }
    CEntityLocal* local = GetEntityLocal();
    // A missing map is waited for like an unready one; only the message after the limit tells them
    // apart.
    if (local == nullptr || !local->IsMapReady())
    {
        if (seconds <= kWorldMapReadyLimit)
            return kScenarioRunning;
        PrintLog(kLogError, u"Scenario WorldMap: the local map was not ready after %.0f seconds%ls", kWorldMapReadyLimit,
                 local == nullptr ? u" (the game has no local map)" : u"");
        return kScenarioFailed;
    }
    CWorldPicture picture;
    // A null region does not fail the drawing: its half is filled grey. A failed drawing is never
    // written, as || stops there.
    if (!DrawWorldPicture(*local, GetEntityRegion(), picture) || !WriteWorldPicture(picture, options.screenshot))
        return kScenarioFailed;
    PrintLog(kLogInfo, u"Scenario WorldMap: the picture of the world is in %ls",
             ToUtf16(options.screenshot.c_str()).c_str());
    return kScenarioDone;
}
