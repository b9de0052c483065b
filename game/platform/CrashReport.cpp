/*
 * Gathers what describes a crash or a running game and posts it in two stages, with the player
 * asked before the first. ReportCrash drives it: it reads the service setting, fills the file-wide
 * attachment texts, posts the form until an answer counts as a report number, then posts each text
 * under that number. The texts and the service are shared state that the upload step reads, so
 * they must be set before it runs. An empty text means "nothing to send" throughout, which lets a
 * failed dump, picture or save drop out without stopping the report.
 */
#include "game/platform/CrashReport.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringUtil.h"
#include "engine/core/Window.h"
#include "engine/files/FileUtil.h"
#include "engine/render/Window.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/platform/DataDigest.h"
#include "game/platform/SteamLayer.h"
#include "game/platform/HttpPost.h"
#include "game/platform/SystemFacts.h"
#include "platform/Compress.h"
#include "platform/CrashGuard.h"
#include "platform/File.h"
#include "platform/ImageWrite.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// These three hold Base64 text, ready to be a form field. The screenshot text also serves as the
// mark that a picture was already taken, so it must be emptied before another report can take a
// new one.
std::u16string g_ReportMinidumpText;
std::u16string g_ReportScreenshotText;
std::u16string g_ReportSaveGameText;
ReportEndHandler g_ReportEndHandler = nullptr;

constexpr int kReportScreenshotQuality = 90;
constexpr int kEmptyReportScreenshotQuality = 25;
/// Larger files are not read whole into a report: a dump or save this big is not ours.
constexpr int64_t kLargestReportFile = 512ll << 20;

// Accepts a null parent, so lookups can be nested without a test at each level: a missing "Host"
// node simply ends as an empty text in ReportPropertyText.
CNode* ReportChildNode(CNode* parent, const char16_t* name)
{
    return parent != nullptr ? parent->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// The text of a node's string or enumeration property; empty for anything else.
std::u16string ReportPropertyText(CNode* node, const char16_t* name)
{
    // A null node or a missing property leaves this null. Both casts below then fail as well, and
    // the empty text at the end is returned.
    CProperty* property = node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
    if (auto* text = dynamic_cast<CPropertyString*>(property))
        return text->Get();
    if (auto* option = dynamic_cast<CPropertyEnumeration*>(property))
    {
        // A null text must not reach the returned string, since building a std::u16string from a
        // null pointer is undefined.
        const char16_t* value = option->GetValueText();
        return value != nullptr ? value : u"";
    }
    return u"";
}

std::u16string ReportUserFile(const char16_t* name)
{
    return GetGameDocumentsPath() + u"/" + name;
}

/// A whole file of the operating system; false when it cannot be opened, read or is too large.
bool ReadReportFile(const std::u16string& path, std::vector<uint8_t>& bytes)
{
    // Cleared first and again on failure, so the caller never sees bytes of an earlier or
    // half-read file. An empty file counts as success with no bytes.
    bytes.clear();
    PlatformFile* file = OpenFile(path.c_str(), EFileOpenMode::Read);
    if (file == nullptr)
        return false;
    bool ok = SeekFileToEnd(file);
    const int64_t size = ok ? TellFile(file) : -1;
    // The size is checked before the buffer is made, so a huge file costs no memory. The seek back
    // is needed because measuring the size left the position at the end, where the read would
    // return nothing.
    ok = ok && size >= 0 && size <= kLargestReportFile && SeekFile(file, 0);
    if (ok)
    {
        bytes.resize(static_cast<size_t>(size));
        ok = ReadFile(file, bytes.data(), bytes.size()) == bytes.size();
    }
    CloseFile(file);
    if (!ok)
        bytes.clear();
    return ok;
}

/// The install folder (the one holding "Qor" and "Tarvion"): the platform's, else as seen from the
/// run folder.
std::u16string ReportInstallFolder()
{
    const char16_t* known = GetGameInstallFolder();
    if (known != nullptr && known[0] != 0)
        return known;
    // The fallback takes the run folder to lie three levels below the install folder: from
    // "/g/a/b/c" it arrives at "/g".
    std::u16string folder = GetPlatformCurrentFolder() + u"/../../..";
    NormalizePath(folder);
    return folder;
}

// The result of the check is not used here: CheckDataDigest logs the outcome itself, so changed
// data files show up in the log and do not hold back the report.
void LogDataDigestCheck()
{
    const std::u16string install = ReportInstallFolder();
    CheckDataDigest(install.c_str());
}

/// The game's situation, for whoever reads the report's log.
void LogReportSituation()
{
    // A negative id means there is no current state to look up; without a state node the whole
    // description is left out.
    const int32_t id = GetCurrentStateId();
    CNode* state = id >= 0 ? GetStateTableEntry(id).As<CNode>() : nullptr;
    if (state == nullptr)
        return;
    PrintLog(kLogInfo, u"State Path: %ls", state->GetPathText().c_str());
    if (id == kStateIdMenu || id == kStateIdMenuInGame)
        PrintLog(kLogInfo, u"Menu: %ls", ReportPropertyText(FindNodeAtPath(u"/Tarvion/Menu/Property/Menu").As<CNode>(), u"Value").c_str());
    CNode* shader = GetStateTableEntry(kStateIdLoadShader).As<CNode>();
    if (shader != nullptr && shader->GetStateIndex() == kStateEnabled)
    {
        CNode* cache = ReportChildNode(FindNodeAtPath(u"/Tarvion/User/ShaderCache").As<CNode>(), u"Value");
        CProperty* list = cache != nullptr ? cache->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
        CProperty* progress = shader->FindProperty(CName(u"Progress")).As<CProperty>();
        auto* count = dynamic_cast<CPropertyStringVector*>(list);
        auto* fraction = dynamic_cast<CPropertyF32*>(progress);
        // The number is the length of the cache list times the progress fraction, cut to a whole
        // number: 200 entries at 0.25 log 50. Both properties must have the expected type, or the
        // line is skipped.
        if (count != nullptr && fraction != nullptr)
            PrintLog(kLogInfo, u"Shaders processed: %d",
                     static_cast<int32_t>(static_cast<float>(count->Get().size()) * fraction->Get()));
    }
    CNode* play = GetStateTableEntry(kStateIdGamePlay).As<CNode>();
    if (play != nullptr && play->GetStateIndex() == kStateEnabled)
    {
        // The seed belongs to the game state, while the two modes below are read from the play
        // state.
        CNode* game = GetStateTableEntry(kStateIdGame).As<CNode>();
        CProperty* seed = game != nullptr ? game->FindProperty(CName(u"Seed")).As<CProperty>() : nullptr;
        if (auto* value = dynamic_cast<CPropertyU32*>(seed))
            PrintLog(kLogInfo, u"Game seed: %u", value->Get());
        PrintLog(kLogInfo, u"oUserMode: %ls", ReportPropertyText(play, u"UserMode").c_str());
        PrintLog(kLogInfo, u"oAreaEdition: %ls", ReportPropertyText(play, u"AreaEdition").c_str());
    }
}

// Built anew for each attempt, so a retry carries a new authentication code and the log as it
// stands by then. "reportid" is empty because the service has yet to give a number; the attachment
// posts fill it in.
std::vector<HttpFormField> MakeReportForm(bool withPreviousRun)
{
    return {
        {u"authtoken", MakeAuthCode()},
        {u"reportid", u""},
        {u"gameid", kReportGameId},
        {u"gameversion", kReportGameVersion},
        {u"cpuvendor", GetCpuVendor()},
        {u"cpumodel", GetCpuModel()},
        {u"cpucores", GetCpuCores()},
        {u"cpuspeed", GetCpuSpeed()},
        {u"memtype", GetMemoryType()},
        {u"memsize", GetMemorySize()},
        {u"memspeed", GetMemorySpeed()},
        {u"mbvendor", GetBoardVendor()},
        {u"mbmodel", GetBoardModel()},
        {u"gpuvendor", GetAdapterVendor()},
        {u"gpumodel", GetAdapterModel()},
        {u"gpumemory", GetAdapterRam()},
        {u"gpuresolution", GetAdapterResolution()},
        {u"osedition", GetOsCaption()},
        {u"osarchitecture", GetOsArchitecture()},
        {u"osversion", GetOsVersion()},
        {u"gamelog", ReadGameLog(withPreviousRun)},
        {u"username", GetPersonaName()},
    };
}

std::u16string PostToReportService(const CReportService& service, const std::vector<HttpFormField>& form)
{
    return HttpPost(false, service.host, service.path, service.port, static_cast<uint32_t>(form.size()), form.data(),
                    service.authority);
}

// A handler may return, unlike std::exit, so the caller must still leave its own function properly
// after this call.
void EndReportedProcess(int code)
{
    if (g_ReportEndHandler != nullptr)
        g_ReportEndHandler(code);
    else
        std::exit(code);
}

/// The service the running report posts to; set for the length of ReportCrash.
CReportService g_ReportService;
}

CReportService ReadReportService()
{
    CReportService service;
    CNode* setting = FindNodeAtPath(kReportServiceSetting).As<CNode>();
    if (setting == nullptr)
        return service;
    service.host = ReportPropertyText(ReportChildNode(setting, u"Host"), u"Value");
    service.path = ReportPropertyText(ReportChildNode(setting, u"Path"), u"Value");
    service.authority = ReportPropertyText(ReportChildNode(setting, u"Authority"), u"Value");
    CNode* portNode = ReportChildNode(setting, u"Port");
    uint32_t port = 443;
    // The port is checked while still 32 bits wide. Narrowed first, 70000 would turn into 4464 and
    // pass as a valid port.
    if (portNode != nullptr && ReadNodeValueU32(portNode->GetHandle(), port))
    {
        if (port == 0 || port > std::numeric_limits<uint16_t>::max())
        {
            PrintLog(kLogWarning, u"Crash report: the service port %u is not a port; 443 is used", port);
            port = 443;
        }
    }
    service.port = static_cast<uint16_t>(port);
    return service;
}

std::u16string CompressReportAttachment(const uint8_t* bytes, size_t size)
{
    // The compressor takes a 32-bit length, so a larger size is refused here; cutting it down
    // would pack only part of the bytes.
    if (size > std::numeric_limits<uint32_t>::max())
        return u"";
    const uint32_t length = static_cast<uint32_t>(size);
    std::vector<uint8_t> packed(static_cast<size_t>(ZlibStreamBound(length)));
    // Goes in as the room in the buffer and comes back as the bytes really written. Only that many
    // are encoded below, as the buffer is sized for the worst case.
    uint64_t written = packed.size();
    if (!DeflateZlibStream(packed.data(), written, bytes, length))
        return u"";
    std::u16string text;
    Base64Encode(text, packed.data(), static_cast<size_t>(written));
    return text;
}

void LoadReportDump(const std::u16string& path)
{
    // Emptied before reading, so a failed read cannot leave an earlier dump to be sent under the
    // new report's number.
    g_ReportMinidumpText.clear();
    std::vector<uint8_t> bytes;
    if (!ReadReportFile(path, bytes))
    {
        PrintLog(kLogError, u"Crash report: the dump %ls cannot be read", path.c_str());
        return;
    }
    g_ReportMinidumpText = CompressReportAttachment(bytes.data(), bytes.size());
    if (g_ReportMinidumpText.empty())
        PrintLog(kLogError, u"Error compressing minidump.");
}

const std::u16string& CaptureReportScreenshot()
{
    if (!g_ReportScreenshotText.empty())
        return g_ReportScreenshotText;
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (window == nullptr)
        return g_ReportScreenshotText;
    const U32X2 size = window->SizeProperty().Get();
    PrintLog(kLogInfo, window->ModeProperty().GetIndex() == WindowModeDesktop ? u"Window Size: %d x %d" : u"Screen Size: %d x %d",
             static_cast<int32_t>(size.x), static_cast<int32_t>(size.y));
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> jpeg;
    // The row copies below rely on exactly four bytes per pixel: 1920 x 1080 needs 8,294,400
    // bytes. Any other size takes the fallback picture, as copying would run past the buffer or
    // misplace rows.
    if (ReadLastFramePixels(pixels, width, height) && width != 0 && height != 0 &&
        pixels.size() == static_cast<size_t>(width) * height * 4)
    {
        // The device reads the bottom row first; the picture is written upright.
        const size_t row = static_cast<size_t>(width) * 4;
        std::vector<uint8_t> upright(pixels.size());
        // Row y is taken from row height - 1 - y: with four rows, row 0 comes from row 3 and row 3
        // from row 0.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(upright.data() + y * row, pixels.data() + (height - 1 - y) * row, row);
        EncodeJpegRgba8(jpeg, upright.data(), static_cast<int>(width), static_cast<int>(height), kReportScreenshotQuality);
    }
    else
    {
        const uint8_t black[4] = {0, 0, 0, 255};
        EncodeJpegRgba8(jpeg, black, 1, 1, kEmptyReportScreenshotQuality);
    }
    // If encoding gave nothing the text stays empty, so the upload skips it and a later call tries
    // again.
    if (!jpeg.empty())
        Base64Encode(g_ReportScreenshotText, jpeg.data(), jpeg.size());
    return g_ReportScreenshotText;
}

void SaveReportGame()
{
    // Cleared before the tests below, so each early return leaves no save from a previous report
    // behind.
    g_ReportSaveGameText.clear();
    CNode* game = GetStateTableEntry(kStateIdGame).As<CNode>();
    if (game == nullptr || game->GetStateIndex() != kStateEnabled)
        return;
    PrintLog(kLogInfo, u"Saving report game");
    if (!SaveGameToFolder(CHandle(), u"Report"))
    {
        PrintLog(kLogError, u"Failed to save the report game");
        return;
    }
    // Only the folder this save made: the newest by name may be another save ("Autosave").
    const std::u16string folder = GetLastSaveFolder();
    // The reader lives only as long as this block, so the save file is closed before its folder is
    // removed below.
    if (std::unique_ptr<CStreamReader> reader = GetSavedGameDisk().OpenRead(folder + u"/Save.game"))
    {
        PrintLog(kLogInfo, u"Compressing savegame %ls", folder.c_str());
        const uint64_t size = reader->Size();
        std::vector<uint8_t> bytes;
        if (size <= static_cast<uint64_t>(kLargestReportFile))
        {
            bytes.resize(static_cast<size_t>(size));
            // A short read is treated like a file over the size limit: the bytes are dropped, the
            // text ends up empty and the error is logged, so no cut-off save is sent.
            if (reader->Read(bytes.data(), bytes.size()) != bytes.size())
                bytes.clear();
        }
        g_ReportSaveGameText = bytes.empty() ? std::u16string() : CompressReportAttachment(bytes.data(), bytes.size());
        if (g_ReportSaveGameText.empty())
            PrintLog(kLogError, u"Error compressing savegame %ls", folder.c_str());
    }
    // Reached whether or not the save could be opened or packed, so a temporary save does not stay
    // in the player's list.
    RemoveSavedGameEntry(CHandle(), folder);
}

std::u16string ReadGameLog(bool withPreviousRun)
{
    std::u16string text;
    const auto append = [&](const char16_t* name) {
        std::vector<uint8_t> bytes;
        if (!ReadReportFile(ReportUserFile(name), bytes))
        {
            PrintLog(kLogError, u"Log file %ls can't be loaded", name);
            return;
        }
        const size_t start = text.size();
        // Grows the text by one unit per two bytes, keeping what an earlier log already added. The
        // low byte comes first: 0x41 0x00 becomes 0x0041, "A". Five bytes give two units, and the
        // loop's i + 1 test leaves the fifth unread.
        text.resize(start + bytes.size() / 2);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text[start + i / 2] = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    };
    if (withPreviousRun)
        append(u"Log.old.txt");
    append(u"Log.txt");
    return text;
}

// Relies on the service that ReportCrash stored beforehand. True covers both "sent" and "nothing
// to send"; false means only that the player declined another try.
bool UploadReportAttachment(const std::u16string& reportNumber, const char16_t* field, const std::u16string& text)
{
    if (text.empty())
        return true;
    for (;;)
    {
        const std::vector<HttpFormField> form = {
            {u"authtoken", MakeAuthCode()},
            {u"reportid", reportNumber},
            {u"gameversion", kReportGameVersion},
            {field, text},
        };
        // Success is the service repeating the report number. Any other answer, including a failed
        // post, leads to the retry question, and the next round makes a new authentication code.
        if (PostToReportService(g_ReportService, form) == reportNumber)
            return true;
        std::u16string caption;
        FormatString(caption, 128, u"Error sending %ls data to report...", field);
        if (!AskOkCancel(caption.c_str(), kReportRetryText))
            return false;
    }
}

bool ReportCrash(const CReportOrigin& origin)
{
    const bool previousRun = !origin.previousDump.empty();
    // Read again for each report, so a changed setting takes effect at the next one.
    // UploadReportAttachment uses the stored copy, so this must come before any upload.
    g_ReportService = ReadReportService();
    if (g_ReportService.host.empty())
    {
        // Nothing leaves the machine; the dump stays for whoever looks.
        if (previousRun)
            PrintLog(kLogInfo, u"Crash report: no report service is set; the dump of the last run is %ls",
                     origin.previousDump.c_str());
        else
            PrintLog(kLogInfo, u"Crash report: no report service is set");
        return false;
    }
    // The previous run's frame is gone: a picture of this start would mislead.
    if (!previousRun)
        CaptureReportScreenshot();
    if (!AskOkCancel(kReportQuestionCaption, kReportQuestionText))
    {
        // Without this, the next report would find the kept text and send this older picture.
        g_ReportScreenshotText.clear();
        return false;
    }
    // These log lines are written before the form is made, because the form carries the log;
    // logged later, they would miss it.
    LogDataDigestCheck();
    LogReportSituation();
    PrintLog(kLogInfo, u"Username: %ls", GetPersonaName().c_str());
    ShowSystemMessage(kReportWaitCaption, kReportWaitText);
    PrintLog(kLogInfo, u" %ls ", std::u16string(66, u'-').c_str());

    std::u16string dump = origin.previousDump;
    if (!previousRun)
    {
        // The running game did not fault: its dump is where it stands now.
        dump = ReportUserFile(kCrashDumpFileName);
        if (!WriteStackDump(dump.c_str()))
            PrintLog(kLogError, u"Crash report: the dump %ls cannot be written", dump.c_str());
    }
    LoadReportDump(dump);

    std::u16string number;
    for (;;)
    {
        // Two answers lead to the retry question and one to the outdated message; any other text
        // is taken as the report number. Each way out of the loop without a number empties the
        // attachments first.
        const std::u16string answer = PostToReportService(g_ReportService, MakeReportForm(previousRun));
        if (answer == kHttpPostError || answer == kReportAnswerRetry)
        {
            if (AskOkCancel(kReportRetryCaption, kReportRetryText))
                continue;
            ClearReportAttachments();
            return false;
        }
        if (answer == kReportAnswerOutdated)
        {
            ShowSystemMessage(kReportOutdatedCaption, kReportOutdatedText);
            ClearReportAttachments();
            EndReportedProcess(1);
            return false;
        }
        number = answer;
        break;
    }

    // Saved only once a number exists, so a refused or failed form costs no save. It must still
    // precede the uploads, which read the text it fills.
    if (!previousRun)
        SaveReportGame();
    std::u16string caption;
    FormatString(caption, 256, u"Report #%ls partially submitted", number.c_str());
    // The chain stops at the first attachment the player gives up on: declining the dump means
    // neither screenshot nor save is tried, and the caption stays "partially submitted". The
    // function still returns true, as the number was obtained.
    if (UploadReportAttachment(number, u"minidump", g_ReportMinidumpText) &&
        UploadReportAttachment(number, u"screenshot", g_ReportScreenshotText) &&
        UploadReportAttachment(number, u"savegame", g_ReportSaveGameText))
        FormatString(caption, 256, u"Report #%ls submitted in full", number.c_str());
    ShowSystemMessage(caption.c_str(), kReportFinalText);
    ClearReportAttachments();
    return true;
}

// Returns the shared text itself, not a copy, so its content changes with the next load or clear.
const std::u16string& GetReportMinidumpText()
{
    return g_ReportMinidumpText;
}

const std::u16string& GetReportSaveGameText()
{
    return g_ReportSaveGameText;
}

void ClearReportAttachments()
{
    g_ReportMinidumpText.clear();
    g_ReportScreenshotText.clear();
    g_ReportSaveGameText.clear();
}

// The handler stays in place for later reports until replaced, so it must be set before a report
// can receive the outdated answer.
void SetReportEndHandler(ReportEndHandler handler)
{
    g_ReportEndHandler = handler;
}
