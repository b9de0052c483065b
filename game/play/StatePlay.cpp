#include "game/play/StatePlay.h"

#include "engine/core/Frame.h"
#include "game/app/StateGame.h"
#include "game/entity/EntityText.h"
#include "game/entity/Instancer.h"
#include "game/play/CameraRadial.h"
#include "game/play/NotificationPlay.h"

#include <cmath>
#include <cstdint>

namespace
{
CHandle g_Play;
CHandle g_PlayLocal;
CHandle g_PlayRegion;
CHandle g_PlayWin;
CHandle g_PlayLose;

double g_ClockScale = 1.0;
uint64_t g_ClockStop = kNoPlayClockStop;

/// Past the stop's whole minute by this much, so that the clock's running sum of fractions,
/// rounded differently from the difference taken here, still completes the last minute.
constexpr double kStopOvershoot = 1e-6;

const char16_t* const g_LayerOptions[] = {u"None", u"Debug",     u"Block", u"Building", u"Area",
                                          u"Group", u"Selection", nullptr};
}

namespace
{
/// The selection as the layers below the play state reach it (-1 without a play state).
void SetPlaySelection(uint32_t handle)
{
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
        play->SetSelection(handle);
}

uint32_t GetPlaySelection()
{
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    return play != nullptr ? play->GetSelection() : kNoInstanceHandle;
}

/// The selection's destroy watch: a selected instance that dies hands the selection to its
/// successor (a building site that became a building), or clears it.
void OnSelectedDestroyed(uint32_t, uint32_t dying, uint32_t successor, uintptr_t)
{
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    if (play == nullptr || play->GetSelection() != dying)
        return;
    play->SetSelection(IsInstanceHandle(successor) ? successor : kNoInstanceHandle);
}
}

CStateGamePlay::CStateGamePlay(const char16_t* name)
    : CState(name),
      m_TimeSpeed(u"TimeSpeed", 0, UINT32_MAX, 1, PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    AddProperty(&m_TimeSpeed);
    SetSelectionHook({&SetPlaySelection, &GetPlaySelection});
    SetSelectionDestroyWatch(&OnSelectedDestroyed);
    InstallNotificationHooks();
}

CStateGamePlay::~CStateGamePlay()
{
    RemovePropertiesDownTo(&m_TimeSpeed);
}

void CStateGamePlay::SetSelection(uint32_t handle)
{
    if (handle == m_Selection)
        return;
    const uint32_t previous = m_Selection;
    m_Selection = handle;
    if (CEntity* old = ResolveInstanceEntity(previous))
    {
        const uint16_t id = HandleInstanceId(previous);
        if (id != kNoInstanceId)
            old->RemoveDestroyWatch(id);
        CEntity::Send(*old, id, kInstanceMessageDeselected, previous, 0);
    }
    // A handler of 51 may have selected something else already.
    if (m_Selection != handle)
        return;
    if (CEntity* entity = ResolveInstanceEntity(handle))
    {
        const uint16_t id = HandleInstanceId(handle);
        if (id != kNoInstanceId)
            entity->AddDestroyWatch(id);
        CEntity::Send(*entity, id, kInstanceMessageSelected, handle, 0);
    }
}

void CStateGamePlay::Update()
{
    // The cameras move by real time, so they keep moving while the game is paused.
    const CHandle self(GetHandle());
    RunRadialCameraPass();
    if (!self.IsAlive())
        return;
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
        return;
    game->AdvanceClock(GetPlayFrameMinutes(GetFrameDeltaF64(), m_TimeSpeed.Get(), game->GetElapsedMinutes(),
                                           game->GetMinuteAccumulator()));
    // The frame's visibility pass gave the entities their slots: split them into the levels of
    // detail the renderer draws.
    RunEntityInstancerPass();
    // The entity a developer debugs marks its instances each frame.
    if (auto* debugged = GetDebuggedEntity().As<CEntityBase>())
        debugged->DrawDebug();
}

void SetPlayClockScale(double scale)
{
    g_ClockScale = std::isfinite(scale) && scale > 0.0 ? scale : 0.0;
}

double GetPlayClockScale()
{
    return g_ClockScale;
}

void SetPlayClockStop(uint64_t elapsedMinutes)
{
    g_ClockStop = elapsedMinutes;
}

uint64_t GetPlayClockStop()
{
    return g_ClockStop;
}

double GetPlayFrameMinutes(double seconds, uint32_t timeSpeed, uint32_t elapsed, double accumulator)
{
    double minutes = seconds * static_cast<double>(timeSpeed) * g_ClockScale;
    if (!std::isfinite(minutes) || minutes < 0.0)
        minutes = 0.0;
    if (g_ClockStop == kNoPlayClockStop)
        return minutes;
    const double left = static_cast<double>(g_ClockStop) - (static_cast<double>(elapsed) + accumulator);
    if (left <= 0.0)
        return 0.0;
    return minutes >= left ? left + kStopOvershoot : minutes;
}

CStateGamePlayView::CStateGamePlayView(const char16_t* name)
    : CState(name), m_Layer(u"Layer", 0, g_LayerOptions, PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    AddProperty(&m_Layer);
}

CStateGamePlayView::~CStateGamePlayView()
{
    RemovePropertiesDownTo(&m_Layer);
}

CNode* CreateStateGamePlayNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlay>(g_Play, name);
}

CNode* CreateStateGamePlayLocalNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayLocal>(g_PlayLocal, name);
}

CNode* CreateStateGamePlayRegionNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayRegion>(g_PlayRegion, name);
}

CNode* CreateStateGamePlayWinNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayWin>(g_PlayWin, name);
}

CNode* CreateStateGamePlayLoseNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGamePlayLose>(g_PlayLose, name);
}

const CHandle& GetStateGamePlayNode()
{
    return g_Play;
}

const CHandle& GetStateGamePlayLocalNode()
{
    return g_PlayLocal;
}

const CHandle& GetStateGamePlayRegionNode()
{
    return g_PlayRegion;
}

const CHandle& GetStateGamePlayWinNode()
{
    return g_PlayWin;
}

const CHandle& GetStateGamePlayLoseNode()
{
    return g_PlayLose;
}

namespace
{
bool IsActive(CNode* node)
{
    return node != nullptr && !node->IsDisabledGlobally();
}
}

void UpdateGamePlay()
{
    CStateGamePlay* play = g_Play.As<CStateGamePlay>();
    if (IsActive(play))
        play->Update();
}

void UpdateGamePlayLocal()
{
    CStateGamePlayLocal* local = g_PlayLocal.As<CStateGamePlayLocal>();
    if (IsActive(local))
        local->Update();
}

void UpdateGamePlayRegion()
{
    CStateGamePlayRegion* region = g_PlayRegion.As<CStateGamePlayRegion>();
    if (IsActive(region))
        region->Update();
}
