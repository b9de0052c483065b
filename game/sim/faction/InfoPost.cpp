/*
 * Collects facts about the running game into a form, adds a reduced screenshot and posts it from a
 * background thread. PostGameInfo checks the settings, reads the game state and captures the frame
 * on the caller's thread, so the job handed to SubmitInfoPost needs no further look at the game.
 * The worker, started by the first submitted job, takes jobs in order, encodes the picture and
 * sends the form. Both sides share the queue and its flags, guarded by one mutex. Services have to
 * be set before a post that should use them.
 */
#include "game/sim/faction/InfoPost.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyString.h"
#include "engine/core/StringUtil.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/ComponentName.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Fame.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Global.h"
#include "platform/ImageWrite.h"
#include "platform/Thread.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
constexpr uint32_t kInfoPictureWidth = 384;
constexpr int kInfoPictureQuality = 90;
/// A frame larger than any window the game opens is not a frame.
constexpr uint32_t kInfoPictureLargestSide = 16384;
constexpr const char16_t* kInfoVersion = u"1.0.3.19";

// Plain copy without a lock. Either callback may be null: without authCode the token is "0",
// without capture no picture is taken.
CInfoPostServices g_InfoServices;

/// A configuration node, kept once found and looked up again while missing.
CNode* InfoSetting(CHandle& kept, const char16_t* path)
{
    // While the kept handle is alive the path is not looked at, so each handle must be used with
    // one path only.
    if (!kept.IsAlive())
        if (CNode* root = GetRootNode().As<CNode>())
        {
            CName view(path);
            kept = FindNode(root, view, false);
        }
    return kept.As<CNode>();
}

// Empty text stands for a missing node, a missing "Value" and a value that is not a string alike;
// IsInfoPostWanted relies on this to treat an unset host as switched off.
std::u16string InfoText(CHandle& kept, const char16_t* path)
{
    CNode* node = InfoSetting(kept, path);
    auto* value = node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
    return value != nullptr ? value->Get() : std::u16string();
}

CHandle g_OptionNode;
CHandle g_HostNode;
CHandle g_PathNode;

/// `State:Game`'s "Difficulty" as set; 0 without the state.
uint32_t InfoDifficulty()
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(u"Difficulty")).As<CProperty>() : nullptr;
    if (property == nullptr || property->GetType() != ValueTypeU32)
        return 0;
    // The static_cast relies on the type check just above.
    return static_cast<CPropertyU32*>(property)->Get();
}

std::u16string Decimal(int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string Fraction(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// ---- The worker ---------------------------------------------------------------------------------

struct CInfoWorker
{
    std::mutex lock;
    std::condition_variable changed;
    // Runs in step with the flags in `daily`: both are pushed and popped together under the lock,
    // so the last flag describes the last job.
    std::deque<CInfoPostJob> waiting;
    /// Whether the job at the queue's front is a daily post not yet begun (the one a newer daily
    /// post replaces).
    std::deque<bool> daily;
    // True from the moment a job leaves the queue until its sending has ended; an empty queue
    // alone does not mean that everything is sent.
    bool busy = false;
    bool stopping = false;
    std::thread thread;

    // A program that ends without ShutdownInfoPosts still lets the post under way finish (the
    // short time-outs bound the wait) rather than ending with a thread that was never joined.
    ~CInfoWorker()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
            changed.notify_all();
        }
        if (thread.joinable())
            thread.join();
    }
};

CInfoWorker& Worker()
{
    static CInfoWorker worker;
    return worker;
}

void SendInfoJob(CInfoPostJob& job)
{
    // The picture is encoded here rather than when the form is built, so its cost falls on the
    // worker. A job without pixels gets "0".
    for (HttpFormField& field : job.fields)
        if (field.first == u"screenshot")
            field.second = EncodeInfoPicture(job.pixels, job.width, job.height);
    // Drops the raw frame before the network call, which may take a while; a 1920 x 1080 frame is
    // about 8 MB. clear() alone would keep the memory.
    job.pixels.clear();
    job.pixels.shrink_to_fit();
    std::string failure;
    PostServiceForm(true, job.host, job.path, job.port, job.fields.size(), job.fields.data(), &failure);
    // A failed post is logged and not queued again.
    if (!failure.empty())
        PrintLog(kLogWarning, u"Game information : the post failed (%hs)", failure.c_str());
}

void RunInfoWorker()
{
    SetThreadPriorityLevel(GetCurrentThreadId(), ThreadPriorityBelowNormal);
    CInfoWorker& worker = Worker();
    std::unique_lock<std::mutex> guard(worker.lock);
    for (;;)
    {
        worker.changed.wait(guard, [&] { return worker.stopping || !worker.waiting.empty(); });
        // Stopping ends the loop only once the queue is empty, so jobs still waiting are sent
        // before a join returns.
        if (worker.waiting.empty())
            break; // stopping with nothing left
        CInfoPostJob job = std::move(worker.waiting.front());
        worker.waiting.pop_front();
        worker.daily.pop_front();
        // Set under the same lock as the pop; otherwise WaitForInfoPosts could see an empty queue
        // and return while this job is still unsent.
        worker.busy = true;
        // Sending without the lock lets SubmitInfoPost queue further jobs meanwhile instead of
        // blocking its caller.
        guard.unlock();
        SendInfoJob(job);
        guard.lock();
        worker.busy = false;
        worker.changed.notify_all();
    }
}
} // namespace

void SetInfoPostServices(const CInfoPostServices& services)
{
    g_InfoServices = services;
}

const CInfoPostServices& GetInfoPostServices()
{
    return g_InfoServices;
}

// Returns the frame as Base64 text of a JPEG, or "0" when the size is zero or too large, the
// buffer is too short or the encoding fails. Four bytes per pixel are expected.
std::u16string EncodeInfoPicture(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > kInfoPictureLargestSide || height > kInfoPictureLargestSide ||
        pixels.size() < size_t(width) * height * 4)
        return u"0";
    // Keeps the aspect: 1920 x 1080 gives 1080 * 384 / 1920 = 216 rows. The side limit above keeps
    // the product within 32 bits. A very flat frame, such as 1000 x 2, comes to 0 rows and is
    // refused.
    const uint32_t scaledHeight = height * kInfoPictureWidth / width;
    if (scaledHeight == 0)
        return u"0";
    std::vector<uint8_t> scaled(size_t(kInfoPictureWidth) * scaledHeight * 4);
    for (uint32_t j = 0; j < scaledHeight; ++j)
    {
        // The frame comes bottom row first; the picture is written top row first.
        const uint32_t upright = static_cast<uint32_t>(uint64_t{j} * height / scaledHeight);
        // Nearest-row sampling, flipped: for 1080 rows reduced to 216, j = 0 reads source row 1079
        // and j = 215 reads row 1079 - 1075 = 4.
        const uint8_t* row = pixels.data() + size_t(height - 1 - upright) * width * 4;
        uint8_t* out = scaled.data() + size_t(j) * kInfoPictureWidth * 4;
        for (uint32_t k = 0; k < kInfoPictureWidth; ++k)
        {
            const uint8_t* pixel = row + size_t(uint64_t{k} * width / kInfoPictureWidth) * 4;
            std::copy(pixel, pixel + 4, out + size_t(k) * 4);
        }
    }
    std::vector<uint8_t> jpeg;
    if (!EncodeJpegRgba8(jpeg, scaled.data(), static_cast<int>(kInfoPictureWidth), static_cast<int>(scaledHeight),
                         kInfoPictureQuality))
        return u"0";
    std::u16string text;
    Base64Encode(text, jpeg.data(), jpeg.size());
    return text;
}

std::vector<HttpFormField> MakeInfoPostFields(CEntityFaction* faction)
{
    const std::u16string code = g_InfoServices.authCode != nullptr ? g_InfoServices.authCode() : std::u16string(u"0");
    // The assignments below address these entries by index, so their order must not change without
    // them. "screenshot" (index 11) stays "0" here, and SendInfoJob finds it by name.
    std::vector<HttpFormField> fields = {
        {u"authtoken", code.empty() ? std::u16string(u"0") : code},
        {u"id", Decimal(GetGameSeed())},
        {u"username", u"0"},
        {u"year", u"0"},
        {u"mode", u"0"},
        {u"lat", u"0"},
        {u"lon", u"0"},
        {u"name", u"0"},
        {u"culture", u"0"},
        {u"played", u"0"},
        {u"people", u"0"},
        {u"screenshot", u"0"},
        {u"version", u"0"},
    };
    // A closing post carries only the token and the seed; the rest stays "0".
    if (faction == nullptr)
        return fields;
    fields[2].second = GetPersonaName();
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    const float year = calendar.yearHistory;
    // The bounds keep the cast to int64_t defined. Truncation goes toward zero, so -43.7 is sent
    // as "-43".
    fields[3].second = std::isfinite(year) && std::fabs(year) < 1e15f ? Decimal(static_cast<int64_t>(std::trunc(year))) : u"0";
    static const char16_t* const kModes[] = {u"Beginner", u"Expert", u"Hardcore", u"Sandbox"};
    const uint32_t difficulty = InfoDifficulty();
    // An unknown difficulty sends an empty text, while a missing game state reads as 0 and so
    // sends "Beginner".
    fields[4].second = difficulty < 4 ? kModes[difficulty] : u"";
    double lat = 0.0, lon = 0.0;
    if (CComponentLocation* location = CComponentLocation::Of(faction); location != nullptr && faction->IsInstanceLive(0))
    {
        const F32X2 geo = location->GetGeoPosition(0);
        if (CEntityGlobal* global = GetEntityGlobal())
        {
            const F32X4 area = global->GlobalAreaProperty().Get();
            const F32X2 size = global->GetSize();
            // Position as a fraction of the global area: an offset of 25 in a width of 100 is sent
            // as "0.250000". A zero size gives 0 instead of a division by zero.
            lon = size.x != 0.0f ? (double(geo.x) - area.x) / size.x : 0.0;
            lat = size.y != 0.0f ? (double(geo.y) - area.y) / size.y : 0.0;
        }
    }
    fields[5].second = Fraction(lat);
    fields[6].second = Fraction(lon);
    if (auto* name = dynamic_cast<CComponentName*>(faction->GetComponentOfKind(kComponentKindName)))
        fields[7].second = name->GetName(0);
    if (auto* culture = dynamic_cast<CComponentCulture*>(faction->GetComponentOfKind(kComponentKindCulture)))
        if (CEntity* entity = ResolveInstanceEntity(culture->GetCulture(0)))
            fields[8].second = entity->GetDefinitionName();
    if (CEntityGlobal* global = GetEntityGlobal())
        fields[9].second = Decimal(global->GetYear());
    fields[10].second = Decimal(CountFactionPeople());
    fields[12].second = kInfoVersion;
    return fields;
}

bool IsInfoPostWanted()
{
    CNode* option = InfoSetting(g_OptionNode, u"/Tarvion/User/Configuration/Input/SendInfoMap");
    auto* value = option != nullptr ? dynamic_cast<CPropertyBool*>(option->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
    if (value == nullptr || !value->Get())
        return false;
    return !InfoText(g_HostNode, u"/Tarvion/User/Configuration/Input/SendInfoHost").empty();
}

// True means the job was handed over, not that it arrived. A null faction makes the closing post,
// which takes no picture.
bool PostGameInfo(CEntityFaction* faction)
{
    if (!IsInfoPostWanted())
        return false;
    CInfoPostJob job;
    job.host = InfoText(g_HostNode, u"/Tarvion/User/Configuration/Input/SendInfoHost");
    job.path = InfoText(g_PathNode, u"/Tarvion/User/Configuration/Input/SendInfoPath");
    job.port = g_InfoServices.port;
    job.fields = MakeInfoPostFields(faction);
    job.closing = faction == nullptr;
    if (faction != nullptr && g_InfoServices.capture != nullptr &&
        !g_InfoServices.capture(job.pixels, job.width, job.height))
    {
        // A failed capture does not stop the post: without pixels the picture is sent as "0".
        job.pixels.clear();
        job.width = job.height = 0;
    }
    SubmitInfoPost(std::move(job));
    return true;
}

void SubmitInfoPost(CInfoPostJob job)
{
    CInfoWorker& worker = Worker();
    const bool daily = !job.closing;
    std::lock_guard<std::mutex> guard(worker.lock);
    // While ShutdownInfoPosts waits for the worker, new jobs are dropped.
    if (worker.stopping)
        return;
    if (!worker.thread.joinable())
        worker.thread = std::thread(&RunInfoWorker);
    // Only the last entry is replaced, and only if it is daily too. With a daily and then a
    // closing job waiting, a new daily job is appended, so closing posts are kept and the order
    // holds. A job already taken by the worker is no longer in the queue and cannot be replaced.
    if (daily && !worker.daily.empty() && worker.daily.back())
        worker.waiting.back() = std::move(job); // the newer day's values replace a post not yet sent
    else
    {
        worker.waiting.push_back(std::move(job));
        worker.daily.push_back(daily);
    }
    // The worker and WaitForInfoPosts wait on the same condition, so waking just one thread could
    // miss the worker.
    worker.changed.notify_all();
}

void WaitForInfoPosts()
{
    CInfoWorker& worker = Worker();
    std::unique_lock<std::mutex> guard(worker.lock);
    // Blocks until the queue is empty and the last send has ended; returns at once if nothing was
    // submitted.
    worker.changed.wait(guard, [&] { return worker.waiting.empty() && !worker.busy; });
}

void ShutdownInfoPosts()
{
    CInfoWorker& worker = Worker();
    {
        std::lock_guard<std::mutex> guard(worker.lock);
        if (!worker.thread.joinable())
            return;
        worker.stopping = true;
        worker.changed.notify_all();
    }
    // Joined with the lock released: the worker has to take it again after a send, and holding it
    // here would deadlock.
    worker.thread.join();
    std::lock_guard<std::mutex> guard(worker.lock);
    worker.thread = std::thread();
    // Cleared so that a later SubmitInfoPost is accepted again and starts a new thread.
    worker.stopping = false;
}
