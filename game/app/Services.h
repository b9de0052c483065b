#pragma once
// Small services that the shell and the game's other parts share: the in-game tip panel and
// message box (node trees of the game's node files, driven by a few properties), the two
// operating-system boxes (which step the main window out of full screen while they are up), the
// game's folder below Documents, the time drift reported by the maker's time service, the
// decimal-text routine, the reader of hidden texts and the time-based authentication code that
// accompanies the reports to the maker's services. Main thread only.
#include "platform/Https.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

// ---- In-game panels ---------------------------------------------------------------------------
// The panels are "/Tarvion/GUI/Tip" and "/Tarvion/MsgBox"; below their child "Property" they hold
// the string value nodes "Accept", "Cancel" (message box only) and "Caption", and the message box
// a "Timer" node. A button shows when its node is Enabled; its `Value` is what the button sends.
// A null button text hides the button; an empty one shows it (it then only closes the panel).
// The tip's button sends "Tip:Close" for an empty text, which closes the tip.
// A panel missing from the node files is logged as a warning and nothing is shown.

inline constexpr const char16_t* kTipCloseEvent = u"Tip:Close";

/// Shows the tip panel with the formatted text (at most 1,024 units), restarting it when it is
/// already up.
void ShowTip(const char16_t* accept, const char16_t* format, ...);
void ShowTipV(const char16_t* accept, const char16_t* format, va_list arguments);
/// Shows a text as it stands. Localized tips and script outputs (which mods may write) go
/// through here, never as a format: a "%s" in them must show, not read arguments that are not
/// there.
void ShowTipText(const char16_t* accept, const char16_t* text);
/// Closes the tip panel when it is up (a tip about a step that is over, or of a game that ended).
void HideTip();

/// The event of the message box's button when the accept event given is empty: it closes the box.
inline constexpr const char16_t* kMessageBoxCloseEvent = u"MsgBox:Close";
/// Shows the in-game message box without its timer. An empty accept event gives a button that
/// only closes the box.
void ShowGameMessageBox(const char16_t* accept, const char16_t* cancel, const char16_t* format, ...);
void ShowGameMessageBoxV(const char16_t* accept, const char16_t* cancel, const char16_t* format,
                         va_list arguments);

/// Shows the in-game message box with neither button and with its timer, so it closes by itself.
void ShowTimedMessage(const char16_t* format, ...);
void ShowTimedMessageV(const char16_t* format, va_list arguments);

// ---- Operating-system boxes -------------------------------------------------------------------
// Both go through platform/Dialog.h. While a box is up the main window ("/System/Window") is in
// "Taskbar" mode and owns the box; without a window node, or before it has a native window, the
// box has no owner and is system-modal.

/// An OK/Cancel box; true when OK was chosen.
bool AskOkCancel(const char16_t* caption, const char16_t* text);
/// A box with an OK button only.
void ShowSystemMessage(const char16_t* caption, const char16_t* text);

/// Forgets the kept panel and window nodes (they are looked up again at the next use anyway
/// once they die); for tests and a restarted engine.
void ResetServiceNodeLookups();

// ---- Folder -----------------------------------------------------------------------------------

/// The Documents folder followed by "/Brevalin Games/Dunmereth"; built at the first call and kept.
const std::u16string& GetGameDocumentsPath();

// ---- Settings of the maker's services ----------------------------------------------------------

/// Posts a form over HTTPS; PostHttpsForm unless a test puts its own in.
using HttpsPoster = bool (*)(const HttpsPostRequest& request, HttpsPostAnswer& answer);

/// What the program agrees with the maker's services; the application fills it at start. Nothing
/// leaves the machine unless `timeServiceHost` names a host. None of it is ever logged.
struct ServiceSettings
{
    /// Host and path of the time service, stored hidden (MakeHiddenText); an empty host makes no
    /// request and the drift stays 0.
    std::u16string timeServiceHost;
    std::u16string timeServicePath;
    uint16_t timeServicePort = 443;
    /// The key of the hidden texts (4 units, used by position modulo its length); empty: the
    /// engine's own key (DescrambleText).
    std::u16string hiddenTextKey;
    /// The authentication code's digit table (digits 0 to 9) and multiplier; both are shared with
    /// the receiving services.
    uint16_t authTable[10] = {0x2F1B, 0x61A7, 0x0C53, 0x7E09, 0x3B6D, 0x5492, 0x18E4, 0x6D3F, 0x47C1, 0x2A88};
    uint32_t authMultiplier = 0x9E3779B1u;
    /// Seconds since 1970; null: the system clock (Time64).
    int64_t (*clock)() = nullptr;
    /// null: PostHttpsForm.
    HttpsPoster poster = nullptr;
};

/// Replaces the settings (the kept drift and code stay).
void SetServiceSettings(const ServiceSettings& settings);
const ServiceSettings& GetServiceSettings();
/// Back to the default settings, drift 0 and no code made; for tests.
void ResetServices();

// ---- Texts, time drift and authentication --------------------------------------------------------

/// A signed 64-bit number as decimal text, "-" in front of negative values; 0 gives "0".
std::u16string IntToText(int64_t value);

/// The readable text of a hidden text: standard Base64 of the UTF-16LE units, each combined by
/// exclusive or with the key unit at its position modulo 4. Decoding stops at the first unit
/// that is not Base64; an odd last byte is dropped.
std::u16string DecodeHiddenText(std::u16string_view hidden);
/// The hidden form of a readable text (the inverse of DecodeHiddenText), for whoever configures
/// the settings.
std::u16string MakeHiddenText(std::u16string_view text);

/// The drift that the time service's answer states: an optional "-" and the digits up to the
/// first non-digit (none: 0). False, with drift 0, when the number does not fit 32 bits.
bool ParseTimeDrift(std::string_view answer, int32_t& drift);
/// Asks the time service (blocking, short time-outs), keeps the drift and returns it; 0 when no
/// host is set or the service gives no sound answer.
int32_t GetTimeDrift();
/// The drift kept by the last GetTimeDrift (0 before).
int32_t GetKeptTimeDrift();

/// The current authentication code as decimal text: the digits of the time in seconds (plus the
/// drift) mapped through the table, times the multiplier, summed modulo 2^32. Changes only when
/// the second changes. Kept as the last code.
std::u16string MakeAuthCode();
/// The last code MakeAuthCode made; empty before.
const std::u16string& GetLastAuthCode();
