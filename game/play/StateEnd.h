#pragma once
// The end of a game: `State:Game:Play:Win` (id 18) asks in the game's message box whether to play
// on, `State:Game:Play:Lose` (id 19) writes the end report (the people's fame and the months they
// lasted) into "/Tarvion/GUI/Lose/Property/Resume" for the lose window and goes back to the menu
// when the player confirms. The play state enables them on "Game:Win" and "Game:Lose"; both hear
// only clicked buttons, so a key bound to the same event name cannot end the game. Main thread
// only.
#include "game/app/State.h"

#include <cstdint>
#include <string>

/// `State:Game:Play:Win` (single).
class CStateGamePlayWin : public CState
{
public:
    using CState::CState;
    ~CStateGamePlayWin() override;

    void OnPropertyChanged(CProperty* property) override { CState::OnPropertyChanged(property); }
    /// "Game:Win:Confirm" plays on in the map view that was left, "Game:Win:Cancel" goes to the
    /// menu; both end the subscriptions.
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    int32_t GetStateId() override { return kStateIdGamePlayWin; }
    void OnGameMessage(uint32_t, void*) override {}
    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override { LeaveCommon(next); }

private:
    bool m_Listening = false;
};

/// `State:Game:Play:Lose` (single).
class CStateGamePlayLose : public CState
{
public:
    using CState::CState;
    ~CStateGamePlayLose() override;

    void OnPropertyChanged(CProperty* property) override { CState::OnPropertyChanged(property); }
    /// "Game:Lose:Confirm" ends the subscription and goes to the menu.
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    int32_t GetStateId() override { return kStateIdGamePlayLose; }
    void OnGameMessage(uint32_t, void*) override {}
    /// Writes the end report afresh, then enters.
    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override { LeaveCommon(next); }

private:
    bool m_Listening = false;
};

/// The player faction's fame for the end report; installed by the layer that holds the fame
/// component (null: 0).
using EndReportFameSource = uint32_t (*)();
void SetEndReportFameSource(EndReportFameSource source);

/// Months of play in the end report: elapsed game minutes over a month of 4320 - 1440 x speed
/// minutes (speed clamped to 0..2), rounded up.
uint32_t GetEndReportMonths(uint32_t elapsedMinutes, uint32_t speed);

/// A text from the language files or a mod used as a format: with value, at most one integer
/// conversion (d i u x X o; flags, width and precision of at most three digits, a length of h l j z
/// t L or none)
/// and any "%%"; without, "%%" only. Any other text, a conversion it cannot take or one too
/// many, comes back as it stands. The result holds at most maxLength units.
std::u16string FormatLocalizedText(const std::u16string& format, const int64_t* value, size_t maxLength);

/// The end report as the lose state writes it: four line feeds, the fame text, two line feeds,
/// the time text.
std::u16string BuildEndReport(const std::u16string& fameText, uint32_t fame, const std::u16string& timeText,
                              uint32_t months);
