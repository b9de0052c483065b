/*
 * Runs the two states that end a game, the won and the lost one. Entering subscribes to the answer
 * events, switches the play tool off, clears the selection and then shows either a message box or
 * a written report. An answer counts when it comes from a clicked button; it ends the
 * subscriptions first and then enables the next state. Texts from language files pass through
 * FormatLocalizedText, which rebuilds them into a format that takes at most one integer before
 * they reach the formatter.
 */
#include "game/play/StateEnd.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/PropertyString.h"
#include "engine/core/StringFormat.h"
#include "engine/ui/Control.h"
#include "engine/ui/Localization.h"
#include "game/app/Services.h"
#include "game/app/StateGame.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"

#include <algorithm>
#include <string_view>

namespace
{
/// The fame of the player's people (instance 0 of the faction), 0 without one.
uint32_t PlayerFactionFame()
{
    CEntityFaction* faction = FindPlayerFaction();
    auto* fame = faction != nullptr ? dynamic_cast<CComponentFame*>(faction->GetComponentOfKind(kComponentKindFame)) : nullptr;
    return fame != nullptr ? fame->GetFame(0) : 0u;
}

// Called when the lose state is entered. A null source stands for a fame of 0.
EndReportFameSource g_FameSource = &PlayerFactionFame;

constexpr const char16_t* kWinConfirm = u"Game:Win:Confirm";
constexpr const char16_t* kWinCancel = u"Game:Win:Cancel";
constexpr const char16_t* kLoseConfirm = u"Game:Lose:Confirm";
// Ui:Button's ControlEvent when it was clicked.
constexpr uint32_t kEndButtonClick = 3;
// Longest fame text and time text in the report, in UTF-16 units, after formatting.
constexpr size_t kFameTextLength = 64;
constexpr size_t kTimeTextLength = 32;

/// Whether the event comes from a `Ui:Button` that was clicked (not a key bound to the same name).
bool FromClickedButton(CEventPayload* event)
{
    if (event == nullptr)
        return false;
    // The target is preferred and the source is the fallback. The cast drops const because the
    // property accessor is not const; the button is just read.
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    const auto* button = dynamic_cast<const CUiButton*>(from);
    return button != nullptr && const_cast<CUiButton*>(button)->ControlEventProperty().GetIndex() == kEndButtonClick;
}

void EnableEndTarget(int32_t id)
{
    if (CNode* node = GetStateTableEntry(id).As<CNode>())
        node->SetState(kStateEnabled);
}

/// The play state's tool off and its selection cleared.
void SettlePlayState()
{
    if (auto* play = GetStateGamePlayNode().As<CStateGamePlay>())
    {
        // The tool goes before the selection, so its take-down still finds the instance it worked
        // on.
        play->UserModeProperty().SetIndex(kUserModeNone);
        play->SetSelection(kNoInstanceHandle);
    }
}

/// The current text of a localized string (or of any String node); empty when there is none.
std::u16string LocalizedText(const char16_t* path)
{
    // A localization node gives its text directly; another node gives its `Value` as a string. A
    // missing node or property gives an empty text, which formats to an empty line.
    CNode* node = FindNodeAtPath(path).As<CNode>();
    if (auto* localization = dynamic_cast<CStringLocalization*>(node))
        return localization->GetText({});
    CProperty* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    std::u16string text;
    if (value != nullptr)
        value->GetAsString(text);
    return text;
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

/// Reads up to three digits at i; false for more.
bool SkipDigits(const std::u16string& text, size_t& i)
{
    // "128" passes and leaves i behind the 8; with "1024" the fourth digit makes n 4 and the scan
    // fails. No digit at all passes as well, since width and precision are optional.
    size_t n = 0;
    while (i < text.size() && IsDigit(text[i]))
    {
        ++i;
        if (++n > 3)
            return false;
    }
    return true;
}
}

CStateGamePlayWin::~CStateGamePlayWin()
{
    // The registrations hold a plain pointer to this object, so they must not outlive it.
    if (m_Listening)
        for (const char16_t* name : {kWinConfirm, kWinCancel})
            UnregisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
}

void CStateGamePlayWin::Enter(const CHandle& previous)
{
    // Entering again before an answer came must not register the handlers a second time; the flag
    // also tells the destructor whether there is something to undo.
    if (!m_Listening)
    {
        for (const char16_t* name : {kWinConfirm, kWinCancel})
            RegisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
        m_Listening = true;
    }
    SettlePlayState();
    // The caption comes from a language file or a mod: it is shown, never used as a format.
    const std::u16string caption =
        FormatLocalizedText(LocalizedText(u"/Tarvion/Localization/MsgBox/Win"), nullptr, 1024);
    ShowGameMessageBox(kWinConfirm, kWinCancel, u"%ls", caption.c_str());
    EnterCommon(previous);
}

void CStateGamePlayWin::OnEvent(CEventPayload* event, const char16_t* name)
{
    if (name == nullptr || !FromClickedButton(event))
        return;
    const std::u16string_view n(name);
    if (n != kWinConfirm && n != kWinCancel)
        return;
    // One answer is enough: with the subscriptions gone, a second click cannot enable another
    // state while this one is being left. The next Enter subscribes again.
    if (m_Listening)
    {
        UnregisterEventHandler(kWinConfirm, &ForwardEventToState, this, nullptr, nullptr);
        UnregisterEventHandler(kWinCancel, &ForwardEventToState, this, nullptr, nullptr);
        m_Listening = false;
    }
    // Answered: the message box goes.
    if (CNode* box = FindNodeAtPath(u"/Tarvion/MsgBox").As<CNode>())
        box->SetState(kStateDisabled);
    if (n == kWinCancel)
    {
        EnableEndTarget(kStateIdMenu);
        return;
    }
    // The map view the win interrupted is this state's own previous one: State:Game records only
    // what came before the game itself, and asking it would leave the player in the win state.
    int32_t previous = GetPreviousStateId();
    // If this state was not entered from a map view, the game state's previous one is tried. When
    // neither is a map view, no state is enabled here.
    if (previous != kStateIdGamePlayLocal && previous != kStateIdGamePlayRegion)
        if (auto* game = GetStateGameNode().As<CState>())
            previous = game->GetPreviousStateId();
    if (previous == kStateIdGamePlayLocal || previous == kStateIdGamePlayRegion)
        EnableEndTarget(previous);
}

CStateGamePlayLose::~CStateGamePlayLose()
{
    if (m_Listening)
        UnregisterEventHandler(kLoseConfirm, &ForwardEventToState, this, nullptr, nullptr);
}

void CStateGamePlayLose::Enter(const CHandle& previous)
{
    if (!m_Listening)
    {
        RegisterEventHandler(kLoseConfirm, &ForwardEventToState, this, nullptr, nullptr);
        m_Listening = true;
    }
    SettlePlayState();
    const uint32_t fame = g_FameSource != nullptr ? g_FameSource() : 0;
    uint32_t months = 0;
    // Without a game state the report shows 0 months.
    if (auto* game = GetStateGameNode().As<CStateGame>())
        months = GetEndReportMonths(game->GetElapsedMinutes(), game->GetSpeed());
    const std::u16string report = BuildEndReport(LocalizedText(u"/Tarvion/Localization/EndReport/Fame"), fame,
                                                 LocalizedText(u"/Tarvion/Localization/EndReport/Time"), months);
    CNode* resume = FindNodeAtPath(u"/Tarvion/GUI/Lose/Property/Resume").As<CNode>();
    auto* value =
        resume != nullptr ? dynamic_cast<CPropertyString*>(resume->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
    // A missing GUI node costs the report text alone; the state is still entered, so the player
    // can confirm and reach the menu.
    if (value != nullptr)
        value->Set(report);
    else
        PrintLog(kLogWarning, u"Lose: no String /Tarvion/GUI/Lose/Property/Resume for the end report");
    EnterCommon(previous);
}

void CStateGamePlayLose::OnEvent(CEventPayload* event, const char16_t* name)
{
    if (name == nullptr || std::u16string_view(name) != kLoseConfirm || !FromClickedButton(event))
        return;
    if (m_Listening)
    {
        UnregisterEventHandler(kLoseConfirm, &ForwardEventToState, this, nullptr, nullptr);
        m_Listening = false;
    }
    EnableEndTarget(kStateIdMenu);
}

void SetEndReportFameSource(EndReportFameSource source)
{
    g_FameSource = source;
}

uint32_t GetEndReportMonths(uint32_t elapsedMinutes, uint32_t speed)
{
    // At speed 0 a month is 4320 minutes, so 4321 minutes give (4321 + 4319) / 4320 = 2, and 0
    // minutes give 0. The 64-bit sum cannot overflow for elapsed times near the 32-bit limit.
    const uint64_t month = 4320u - 1440u * std::min<uint32_t>(speed, kMaxGameSpeed);
    return static_cast<uint32_t>((uint64_t(elapsedMinutes) + month - 1) / month);
}

std::u16string FormatLocalizedText(const std::u16string& format, const int64_t* value, size_t maxLength)
{
    // Checked before anything reads it: a text with conversions the caller does not supply would
    // read past the arguments.
    std::u16string safe;
    // `plain` marks a text that cannot serve as a format; it is then returned unformatted.
    uint32_t conversions = 0;
    bool plain = false;
    for (size_t i = 0; i < format.size() && !plain; ++i)
    {
        if (format[i] != u'%')
        {
            safe += format[i];
            continue;
        }
        // Kept doubled, because the formatter turns it into a single percent sign. Other text is
        // copied unit by unit.
        if (i + 1 < format.size() && format[i + 1] == u'%')
        {
            safe += u"%%";
            ++i;
            continue;
        }
        // j walks over flags, width, precision and length while i stays on the percent sign. For
        // "%5hd" j ends on the d.
        size_t j = i + 1;
        while (j < format.size() && std::u16string_view(u"-+ 0#").find(format[j]) != std::u16string_view::npos)
            ++j;
        if (!SkipDigits(format, j))
        {
            plain = true;
            break;
        }
        if (j < format.size() && format[j] == u'.')
        {
            ++j;
            if (!SkipDigits(format, j))
            {
                plain = true;
                break;
            }
        }
        while (j < format.size() && std::u16string_view(u"hljztL").find(format[j]) != std::u16string_view::npos)
            ++j;
        // Fails at the end of the text, on a type that takes no integer, without a value, or on a
        // second conversion. So "50% of" without a value comes back unchanged, although "% o"
        // reads as a conversion.
        if (j >= format.size() || std::u16string_view(u"diuxXo").find(format[j]) == std::u16string_view::npos ||
            value == nullptr || ++conversions > 1)
        {
            plain = true;
            break;
        }
        // The argument goes as long long whatever size the text named.
        safe.append(format, i, j - i);
        // Strips the copied length: "%5h" becomes "%5", then "%5lld". The loop ends at the percent
        // sign at the latest, which was just appended.
        while (std::u16string_view(u"hljztL").find(safe.back()) != std::u16string_view::npos)
            safe.pop_back();
        safe += u"ll";
        safe += format[j];
        i = j;
    }
    // Returns the original text, not the half-built one, cut to the length limit.
    if (plain)
        return format.substr(0, maxLength);
    std::u16string out;
    if (conversions == 1)
        FormatString(out, maxLength, safe.c_str(), static_cast<long long>(*value));
    else
        FormatString(out, maxLength, safe.c_str());
    return out;
}

std::u16string BuildEndReport(const std::u16string& fameText, uint32_t fame, const std::u16string& timeText,
                              uint32_t months)
{
    // Widened from unsigned, so values above 2147483647 stay positive under a signed conversion.
    const int64_t fameValue = fame;
    const int64_t monthValue = months;
    std::u16string report = u"\n\n\n\n";
    report += FormatLocalizedText(fameText, &fameValue, kFameTextLength);
    report += u"\n\n";
    report += FormatLocalizedText(timeText, &monthValue, kTimeTextLength);
    return report;
}
