#pragma once
// The crash report: offers the player to send a report to the maker's report service, then posts
// a form of 22 fields (the game, the machine, the player and the log), answered by a report
// number, and three attachments under that number (the compressed dump, a screenshot of the last
// frame and the compressed save of the running game), each a post of its own. The player sees a
// box at each step and may retry every failed post as often as wanted.
//
// A fault cannot run the report: the crash guard only writes the dump and a marker, then ends.
// The next start reports that crash once the user settings have loaded, with the dump, the
// crashed run's log before the current one, and neither screenshot nor save. A "Report" sent
// while a game runs reports the running game with all three attachments.
//
// The service is the setting "/Tarvion/User/Configuration/Service/Report": its `Host`, `Path`,
// `Port` and `Authority` (a file of certificate authorities trusted besides the system's). With
// no host nothing is asked or sent, and the log names the dump. Main thread only.
#include "platform/Https.h"

#include <cstdint>
#include <string>

inline constexpr const char16_t* kReportServiceSetting = u"/Tarvion/User/Configuration/Service/Report";
/// The game's name and version as every post of a report gives them.
inline constexpr const char16_t* kReportGameId = u"Dunmereth";
inline constexpr const char16_t* kReportGameVersion = u"1.0.3.19";
/// The service's answers to the report form besides a report number.
inline constexpr const char16_t* kReportAnswerRetry = u"000000";
inline constexpr const char16_t* kReportAnswerOutdated = u"000001";

inline constexpr const char16_t* kReportQuestionCaption = u"Do you want to send a report to the developers?";
inline constexpr const char16_t* kReportQuestionText =
    u"This allows us to help you with any problem you could have with the game.";
inline constexpr const char16_t* kReportWaitCaption = u"Reporting to Brevalin Games";
inline constexpr const char16_t* kReportWaitText = u"Please don't close the program until the final prompt !";
inline constexpr const char16_t* kReportRetryCaption = u"Error sending report...";
inline constexpr const char16_t* kReportRetryText = u"Do you want to try again?";
inline constexpr const char16_t* kReportOutdatedCaption = u"Update your game";
inline constexpr const char16_t* kReportOutdatedText = u"Your copy is outdated.";
inline constexpr const char16_t* kReportFinalText =
    u"Please, contact us at Steam forums posting your issue and report number";

/// Where the reports go, as the settings say.
struct CReportService
{
    std::u16string host;     ///< empty: no report is offered
    std::u16string path;
    uint16_t port = 443;
    std::u16string authority; ///< a certificate-authority file; empty: the system's alone
};
/// The settings below kReportServiceSetting; the defaults where a setting is missing. A port
/// outside 1 to 65535 is logged and 443 taken.
CReportService ReadReportService();

/// What a report describes: the previous run's crash (its dump file; its log is "Log.old.txt";
/// no screenshot, no save), or the running game when the dump path is empty.
struct CReportOrigin
{
    std::u16string previousDump;
};

/// The report, as the "Report" handler runs it. True when a report number was obtained. The
/// answer "000001" shows "Update your game" and ends the process with exit code 1 through the
/// end handler.
bool ReportCrash(const CReportOrigin& origin = {});

/// Posts one attachment under the report number until the service answers that number or the
/// player gives up; an empty text counts as sent and posts nothing.
bool UploadReportAttachment(const std::u16string& reportNumber, const char16_t* field, const std::u16string& text);

/// The screenshot text: the Base64 of a quality-90 JPEG of the window's last frame, taken once
/// and kept until the report empties it; one black pixel at quality 25 when the frame has no
/// size or cannot be read; empty without a window node.
const std::u16string& CaptureReportScreenshot();
/// Saves the running game as "Report", keeps the compressed Base64 of its "Save.game" as the
/// save-game text and removes that save again (only the folder the save just wrote). Empty
/// without a running game.
void SaveReportGame();
/// Reads the dump file into the minidump text (compressed, Base64); empty when it cannot be read.
void LoadReportDump(const std::u16string& path);
/// "Log.txt" of the user's folder as UTF-16 text (an odd last byte dropped); withPreviousRun:
/// "Log.old.txt" first. A log that cannot be read is logged and left out.
std::u16string ReadGameLog(bool withPreviousRun = false);

/// The three attachment texts (for the report and its tests).
const std::u16string& GetReportMinidumpText();
const std::u16string& GetReportSaveGameText();
/// Empties the three texts.
void ClearReportAttachments();

/// zlib (fastest level) then Base64; empty when the bytes cannot be compressed.
std::u16string CompressReportAttachment(const uint8_t* bytes, size_t size);

/// Ends the process after the outdated answer (exit code 1); the program's own ends the main
/// loop through the normal shutdown. Null: std::exit.
using ReportEndHandler = void (*)(int exitCode);
void SetReportEndHandler(ReportEndHandler handler);
