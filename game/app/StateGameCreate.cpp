/*
 * Carries a game from its creation or loading to the moment play can start, as a set of states
 * driven by events. The create, load and simulate states wait for the begin event, do their work
 * by sending game messages or calling the saved-game services, and post success or fail. Local
 * creation instead watches the time from its entry and posts fail when the limit is reached. Local
 * simulation runs one whole year for each Update call, then part of a last year, driving the
 * global entity's `YearPercent` as it goes. The services must be set before a load can succeed.
 */
#include "game/app/StateGameCreate.h"

#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "game/entity/GameMessages.h"
#include "game/app/Services.h"
#include "game/app/StateGame.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cfloat>
#include <string_view>

namespace
{
CHandle g_CreateNode;
CHandle g_LoadNode;
CHandle g_LocalCreateNode;
CHandle g_LocalSimulateNode;
CSavedGameServices g_SavedGameServices;

// The saved game stores the position in this list, so reordering the options would change what
// existing saves mean. The order must also match `kGameStateRegion` and `kGameStateLocal`; the
// null entry ends the list.
const char16_t* const kGameStateOptions[] = {u"Region", u"Local", nullptr};

// Compares the text, not the pointer; a null name counts as no begin event.
bool IsBegin(const char16_t* name)
{
    return name != nullptr && std::u16string_view(name) == kStateBeginEvent;
}

/// Minutes of a day, and of the days of a Speed-0 year (36 days) and the part Speed takes off.
constexpr uint32_t kDayMinutes = 1440;
// 51840 is 36 x 1440 and 17280 is 12 x 1440, so Speed 2 leaves 51840 - 34560 = 17280 minutes,
// which is 12 days.
constexpr uint32_t kLongYearMinutes = 51840;
constexpr uint32_t kYearMinutesPerSpeed = 17280;

/// Sets the global entity's `YearPercent` (change notified) when it has a float one.
void SetYearPercent(const CHandle& global, float value)
{
    CNode* node = global.As<CNode>();
    if (node == nullptr)
        return;
    CProperty* property = node->FindProperty(CName(u"YearPercent")).As<CProperty>();
    if (property != nullptr && property->GetType() == ValueTypeF32)
        property->SetF32(value);
}

/// The global entity's `Month` (the current period) as the index of its option; false when
/// there is none to read, so that a failed read never lets the pre-simulation run to the end of
/// its last year.
bool ReadMonth(const CHandle& global, int64_t& month)
{
    CNode* node = global.As<CNode>();
    if (node == nullptr)
        return false;
    CProperty* property = node->FindProperty(CName(u"Month")).As<CProperty>();
    if (property == nullptr)
        return false;
    // The value is read according to the property's type. An enumeration gives its index, an
    // unsigned number fits `int64_t` without loss, and other types must convert to a signed 32-bit
    // number. On failure `month` keeps the caller's value.
    if (property->GetType() == ValueTypeEnumeration)
    {
        month = static_cast<CPropertyEnumeration*>(property)->GetIndex();
        return true;
    }
    if (property->GetType() == ValueTypeU32)
    {
        month = *static_cast<const uint32_t*>(property->GetValue());
        return true;
    }
    int32_t value = 0;
    if (!ConvertValue(&value, ValueTypeS32, property->GetValue(), property->GetType()))
        return false;
    month = value;
    return true;
}
}

// ---- Services -----------------------------------------------------------------------------

void SetSavedGameServices(const CSavedGameServices& services)
{
    g_SavedGameServices = services;
}

// A missing reader and a failed read both give false, which the load state turns into the fail
// event.
bool LoadSavedGame(const std::u16string& folder)
{
    if (g_SavedGameServices.loadSavedGame == nullptr)
    {
        PrintLog(kLogError, u"LoadSavedGame : no saved-game reader for \"%ls\"", folder.c_str());
        return false;
    }
    return g_SavedGameServices.loadSavedGame(folder);
}

// There is no result: without a writer the request ends in a warning, and the caller can't tell
// that nothing was written.
void SaveGame(const CHandle& node, const char16_t* name)
{
    if (g_SavedGameServices.saveGame == nullptr)
    {
        PrintLog(kLogWarning, u"SaveGame : no saved-game writer; \"%ls\" not written", name != nullptr ? name : u"");
        return;
    }
    g_SavedGameServices.saveGame(node, name);
}

// Searches the type's instances on each call and skips handles whose node has died. The result is
// an empty handle when the type is not registered or no instance lives, so callers check for null
// after the cast.
CHandle FindGlobalEntity()
{
    CNodeType* type = FindNodeType(CName(u"Entity:Global")).As<CNodeType>();
    if (type == nullptr)
        return CHandle();
    for (const CHandle& instance : type->GetInstances())
    {
        if (instance.IsAlive())
            return instance;
    }
    return CHandle();
}

// ---- State:Game:Create --------------------------------------------------------------------

CStateGameCreate::CStateGameCreate(const char16_t* name) : CState(name) {}

CStateGameCreate::~CStateGameCreate() = default;

void CStateGameCreate::OnEvent(CEventPayload* event, const char16_t* name)
{
    // The base handler and the messages sent later can run code that destroys this node. The
    // handle makes that visible, and members must not be touched once it is no longer alive. The
    // other states follow the same pattern.
    CHandle self(GetHandle());
    CState::OnEvent(event, name);
    if (!self.IsAlive() || !IsBegin(name))
        return;

    CHandle global = FindGlobalEntity();
    CNode* globalNode = global.As<CNode>();
    // A missing or unready entity is only logged; creation goes on regardless.
    if (globalNode == nullptr || !globalNode->GetReady())
        PrintLog(kLogError, u"GameCreate : Global entity should be ready");

    // The clear goes out before the create, since the other order would wipe what the create
    // handlers had just made.
    SendGameMessage(kGameMessageClear, nullptr);
    SendGameMessage(kGameMessageCreate, nullptr);
    PostEvent(kStateSuccessEvent, 0.0);
}

void CStateGameCreate::Leave(const CHandle& next)
{
    CHandle self(GetHandle());
    SleepMicroseconds(1000);
    // Sent while this state has not yet been through the common leave step, so the receivers of
    // the message run before that step does.
    SendGameMessage(kGameMessageCreated, nullptr);
    if (!self.IsAlive())
        return;
    LeaveCommon(next);
}

// ---- State:Game:Load ----------------------------------------------------------------------

CStateGameLoad::CStateGameLoad(const char16_t* name)
    : CState(name), m_GameFile(u"GameFile", u"", PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_GameState(u"GameState", kGameStateRegion, kGameStateOptions, PropertyFlagCopied)
{
    AddProperties({&m_GameFile, &m_GameState});
}

CStateGameLoad::~CStateGameLoad()
{
    // Members are destroyed before the base class, so the properties must leave the node's list
    // here, while they still exist. The argument is the first one the constructor added.
    RemovePropertiesDownTo(&m_GameFile);
}

void CStateGameLoad::OnEvent(CEventPayload* event, const char16_t* name)
{
    CHandle self(GetHandle());
    CState::OnEvent(event, name);
    if (!self.IsAlive() || !IsBegin(name))
        return;
    // Copied: the load rebuilds the world and may replace this node's values.
    const std::u16string folder = m_GameFile.Get();
    const bool loaded = LoadSavedGame(folder);
    PostEvent(loaded ? kStateSuccessEvent : kStateFailEvent, 0.0);
}

// Finds the state that counts as being played at the moment of saving, looking through the menus
// laid over it. From the exit it goes back two steps, from the in-game menu one, and otherwise it
// takes the current state itself. An empty handle means a link was missing, and the writer then
// falls back to Region.
CHandle CStateGameLoad::FindSavingPlayState()
{
    const int32_t currentId = GetCurrentStateId();
    CState* current = GetStateTableEntry(currentId).As<CState>();
    if (current == nullptr)
        return CHandle();
    if (currentId == kStateIdExit)
    {
        // The exit is reached through the in-game menu, which was opened over the play state.
        CState* menu = current->GetPreviousState().As<CState>();
        if (menu == nullptr)
            return CHandle();
        return menu->GetPreviousState();
    }
    if (currentId == kStateIdMenuInGame)
        return current->GetPreviousState();
    return current->GetHandle();
}

void CStateGameLoad::OnGameMessage(uint32_t code, void* argument)
{
    if (code == kGameMessageWrite)
    {
        CState* play = FindSavingPlayState().As<CState>();
        const bool local = play != nullptr && play->GetStateId() == kStateIdGamePlayLocal;
        // The property is brought up to date before writing, as its old value may date from the
        // last load and not from the state now being played.
        m_GameState.SetIndex(local ? kGameStateLocal : kGameStateRegion);
        const uint32_t index = m_GameState.GetIndex();
        CStreamWriter* writer = static_cast<CStreamWriter*>(argument);
        if (writer == nullptr || writer->Write(&index, sizeof index) != sizeof index)
            PrintLog(kLogError, u"GameLoad : GameState could not be written to the saved game");
    }
    else if (code == kGameMessageRead)
    {
        CStreamReader* reader = static_cast<CStreamReader*>(argument);
        uint32_t index = 0;
        size_t got = 0;
        // A reader may deliver fewer bytes than asked for, such as 3 and then 1, so the loop
        // continues until all 4 have arrived or a read returns 0. A null reader leaves `got` at 0
        // and takes the error path below.
        while (reader != nullptr && got < sizeof index)
        {
            const size_t n = reader->Read(reinterpret_cast<uint8_t*>(&index) + got, sizeof index - got);
            if (n == 0)
                break;
            got += n;
        }
        if (got != sizeof index)
        {
            PrintLog(kLogError, u"GameLoad : the saved game ends before GameState; kept \"%ls\"", m_GameState.GetValueText());
            return;
        }
        // A damaged save must not leave an index past the options for the play state to use.
        if (index >= kGameStateCount)
        {
            PrintLog(kLogWarning, u"GameLoad : GameState %u read from the saved game is not an option; \"Region\" is used",
                     index);
            index = kGameStateRegion;
        }
        // The index goes straight into storage, so the change has to be announced by hand. This
        // happens even when it equals the old one.
        m_GameState.GetStoredIndex() = index;
        m_GameState.NotifyChanged();
    }
}

// ---- State:Game:LocalCreate ---------------------------------------------------------------

CStateGameLocalCreate::CStateGameLocalCreate(const char16_t* name)
    : CState(name), m_Progress(u"Progress", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_TimeOut(u"TimeOut", 0.0f, FLT_MAX, kDefaultTimeOut, PropertyFlagCopied | PropertyFlagAcceptsValues)
{
    AddProperties({&m_Progress, &m_TimeOut});
}

CStateGameLocalCreate::~CStateGameLocalCreate()
{
    RemovePropertiesDownTo(&m_Progress);
}

void CStateGameLocalCreate::Enter(const CHandle& previous)
{
    CHandle self(GetHandle());
    m_Progress.Set(0.0f);
    if (!self.IsAlive())
        return;
    // The time limit counts from the entry, not from the begin event.
    m_EnteredMicroseconds = GetMonotonicMicroseconds();
    m_TimedOut = false;
    EnterCommon(previous);
}

void CStateGameLocalCreate::Update()
{
    // Once the limit has passed, the flag keeps later updates from showing the message box and
    // posting the fail event again.
    if (!m_TimedOut)
    {
        const double seconds = static_cast<double>(GetMonotonicMicroseconds() - m_EnteredMicroseconds) * 1e-6;
        const double limit = m_TimeOut.Get();
        if (seconds >= limit)
        {
            // A broken or modded generation file never touches its terrain: the game must not
            // wait for it for ever. The state files lead back to the menu on the failure.
            m_TimedOut = true;
            PrintLog(kLogError, u"GameLocalCreate : the local map was not made within %g seconds; the new game is given up",
                     limit);
            ShowGameMessageBox(u"", nullptr, u"The land of the new game could not be made within %g seconds.", limit);
            PostEvent(kStateFailEvent, 0.0);
            return;
        }
    }
    // Up in steps of 0.02, then held at exactly 1 (a step may pass it: 0.99 becomes 1.01).
    const float progress = m_Progress.Get();
    // At exactly 1 neither branch runs, so the property is no longer set on every update. Reaching
    // 1 posts nothing here; the value is only a display of progress, not a sign that the map is
    // done.
    if (progress < 1.0f)
        m_Progress.Set(progress + 0.02f);
    else if (progress > 1.0f)
        m_Progress.Set(1.0f);
}

// ---- State:Game:LocalSimulate -------------------------------------------------------------

CStateGameLocalSimulate::CStateGameLocalSimulate(const char16_t* name)
    : CState(name), m_Progress(u"Progress", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
    AddProperty(&m_Progress);
}

CStateGameLocalSimulate::~CStateGameLocalSimulate()
{
    RemovePropertiesDownTo(&m_Progress);
}

void CStateGameLocalSimulate::Enter(const CHandle& previous)
{
    CHandle self(GetHandle());
    m_Progress.Set(0.0f);
    if (!self.IsAlive())
        return;
    EnterCommon(previous);
    // -1 marks the simulation as idle: Update returns at once until the begin event sets the year
    // to 0.
    if (self.IsAlive())
        m_Year = -1;
}

void CStateGameLocalSimulate::OnEvent(CEventPayload* event, const char16_t* name)
{
    CHandle self(GetHandle());
    CState::OnEvent(event, name);
    if (!self.IsAlive() || !IsBegin(name))
        return;
    m_Year = 0;
    m_Progress.Set(0.0f);
    if (!self.IsAlive())
        return;
    SendGameMessage(kGameMessagePreSimulationBegin, nullptr);
}

// Ends the run. The year becomes -1 first, so that an Update during or after the messages does
// nothing. `YearPercent` goes back to the real calendar's fraction, or 0 without a game node,
// because the simulated days have overwritten it.
void CStateGameLocalSimulate::Finish()
{
    m_Year = -1;
    CStateGame* game = GetStateGameNode().As<CStateGame>();
    SetYearPercent(FindGlobalEntity(), game != nullptr ? game->GetYearFraction() : 0.0f);
    SendGameMessage(kGameMessagePreSimulationEnd, nullptr);
    PostEvent(kStateSuccessEvent, 0.0);
}

// One call simulates a full year of 4 seasons with 3 periods each, sending a message after every
// day, period and season. Years 0 to `kYears` - 1 run in full; year `kYears` stops at the period
// that matches the global entity's `Month`.
void CStateGameLocalSimulate::Update()
{
    if (m_Year == -1)
        return;
    CHandle self(GetHandle());

    CStateGame* game = GetStateGameNode().As<CStateGame>();
    // The clamp keeps `3 - speed` at 1 or more; these are unsigned numbers, so a Speed of 4 would
    // wrap to a huge day count.
    const uint32_t speed = std::min(game != nullptr ? game->GetSpeed() : 0u, kMaxGameSpeed);
    // Twelve periods of this length fill the year exactly: at Speed 1, 12 x 2 = 24 days, and 51840
    // - 17280 = 34560 minutes is also 24 days.
    const uint32_t daysPerPeriod = 3 - speed;
    const float yearMinutes = static_cast<float>(kLongYearMinutes - kYearMinutesPerSpeed * speed);

    SetYearPercent(FindGlobalEntity(), 0.0f);
    if (!self.IsAlive())
        return;
    m_Season = 0;
    m_Period = 0;

    for (m_Season = 0; m_Season < 4; ++m_Season)
    {
        for (uint32_t inSeason = 0; inSeason < 3; ++inSeason, ++m_Period)
        {
            // Tested before the period's days are run, so the current period itself is not
            // simulated. With `Month` at 5 the last year covers periods 0 to 4, and with 0 it has
            // no days at all.
            if (m_Year == kYears)
            {
                int64_t month = -1;
                if (ReadMonth(FindGlobalEntity(), month) && month == static_cast<int64_t>(m_Period))
                {
                    Finish();
                    return;
                }
            }
            for (uint32_t day = 0; day < daysPerPeriod; ++day)
            {
                SendGameMessage(kGameMessagePreSimulatedDay, nullptr);
                if (!self.IsAlive())
                    return;
                // The minute at which this day starts. At Speed 1, period 4, day 1 gives 2 x 4 x
                // 1440 + 1440 = 12960, and 12960 / 34560 sets `YearPercent` to 0.375.
                const float minutes = static_cast<float>(daysPerPeriod * m_Period * kDayMinutes + day * kDayMinutes);
                SetYearPercent(FindGlobalEntity(), std::min(minutes / yearMinutes, 1.0f));
            }
            SendGameMessage(kGameMessagePreSimulatedPeriod, nullptr);
            // A year of -1 here means that a message handler led to Enter or Finish, so the rest
            // of this year must not run.
            if (!self.IsAlive() || m_Year == -1)
                return;
        }
        SendGameMessage(kGameMessagePreSimulatedSeason, nullptr);
        if (!self.IsAlive() || m_Year == -1)
            return;
    }

    // A `Month` outside the year (or none to read) never matches a period: the last year ends
    // at its end instead of running for ever.
    if (m_Year == kYears)
    {
        Finish();
        return;
    }
    // Only full years get here, so the last one ends through Finish without a year message. The
    // first finished year sets the progress to 0.02.
    ++m_Year;
    m_Progress.Set(static_cast<float>(m_Year) * 0.02f);
    if (!self.IsAlive())
        return;
    SendGameMessage(kGameMessagePreSimulatedYear, nullptr);
}

// ---- Types --------------------------------------------------------------------------------

CNode* CreateStateGameCreateNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGameCreate>(g_CreateNode, name);
}

CNode* CreateStateGameLoadNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGameLoad>(g_LoadNode, name);
}

CNode* CreateStateGameLocalCreateNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGameLocalCreate>(g_LocalCreateNode, name);
}

CNode* CreateStateGameLocalSimulateNode(const char16_t* name)
{
    return MakeSingleInstance<CStateGameLocalSimulate>(g_LocalSimulateNode, name);
}

// Returns the kept handle by reference, not a copy, so what a caller holds on to can change when
// the factory runs again. The three getters below do the same.
const CHandle& GetStateGameCreateNode()
{
    return g_CreateNode;
}

const CHandle& GetStateGameLoadNode()
{
    return g_LoadNode;
}

const CHandle& GetStateGameLocalCreateNode()
{
    return g_LocalCreateNode;
}

const CHandle& GetStateGameLocalSimulateNode()
{
    return g_LocalSimulateNode;
}

void RegisterStateGameCreateTypes()
{
    RegisterNodeType(u"State:Game:Create", u"", &CreateStateGameCreateNode, true);
    RegisterNodeType(u"State:Game:Load", u"", &CreateStateGameLoadNode, true);
    RegisterNodeType(u"State:Game:LocalCreate", u"", &CreateStateGameLocalCreateNode, true);
    RegisterNodeType(u"State:Game:LocalSimulate", u"", &CreateStateGameLocalSimulateNode, true);
}

// Goes in the reverse order of registration; a type added above needs its line here too.
void UnregisterStateGameCreateTypes()
{
    UnregisterNodeType(u"State:Game:LocalSimulate");
    UnregisterNodeType(u"State:Game:LocalCreate");
    UnregisterNodeType(u"State:Game:Load");
    UnregisterNodeType(u"State:Game:Create");
}
