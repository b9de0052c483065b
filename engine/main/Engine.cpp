#include "engine/core/Engine.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Job.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Property.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/TypePasses.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"
#include "platform/Clock.h"

#include <string>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
// Frame state: written by EngineInit and EngineFrame only.
uint64_t g_FrameTime = 0;
uint64_t g_MonotonicReading = 0;
uint64_t g_PreviousReading = 0;
bool g_PreviousReadingTaken = false;
double g_FrameDelta = 0.0;
float g_FrameDeltaF32 = 0.0f;
uint64_t g_FrameStamp = 0;
uint32_t g_FrameCount = 0;

std::u16string g_OsName;

CFileSystem* g_WorkFolder = nullptr;
CFileSystem* g_DocumentsFolder = nullptr;
CFileSystem* g_NativeFileSystem = nullptr;

// Denormal results cost far more than they are worth in per-frame maths; only the main thread
// changes its mode, the workers keep the default.
void SetFlushToZero()
{
#if defined(__x86_64__) || defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8000u);
#endif
}

const std::u16string& BuildOsName()
{
    if (g_OsName.empty())
    {
        g_OsName = u"Linux";
        g_OsName += u' ';
        g_OsName += u"x64 64 bits";
        if (g_OsName.size() > 63)
            g_OsName.resize(63);
    }
    return g_OsName;
}

// The File property of a file node is a text; written as the value and then announced, so the
// node starts its load from the change notification.
void SetFileText(CNode* node, const char16_t* path)
{
    CProperty* file = node->GetProperty(u"File").As<CProperty>();
    if (file == nullptr)
    {
        PrintLog(8, u"The system node has no File property");
        return;
    }
    if (file->GetType() == ValueTypeString)
    {
        *static_cast<std::u16string*>(file->GetValuePointer()) = path;
        file->NotifyChanged();
    }
    else
        file->SetFromString(path);
}
}

bool EngineInit()
{
    SetFlushToZero();
    g_FrameTime = 0;
    g_FrameDelta = 0.0;
    g_FrameDeltaF32 = 0.0f;
    g_FrameStamp = 0;
    g_FrameCount = 0;
    g_PreviousReadingTaken = false;
    g_MonotonicReading = GetMonotonicMicroseconds();

    RegisterEventHandler(u"Control", EngineControlHandler, nullptr, nullptr, nullptr);
    PrintLog(2, u"%ls", BuildOsName().c_str());
    // Winsock start-up and the 1 ms system timer resolution are Windows steps: sockets need no
    // start-up here and the kernel's timers are already fine-grained.

    RegisterLinkConversions();
    RegisterEngineNodeTypes();

    CHandle system = CreateNode(CName(u"Group:File"), CName(u"System"), GetRootNode());
    CNode* node = system.As<CNode>();
    if (node == nullptr)
        return false;
    // The worker pool does not exist yet, so the load job runs here and now; its completion is
    // dispatched by the first frame, which builds the system nodes.
    SetFileText(node, kSystemFilePath);
    StartWorkerPool();
    system.Release();
    return true;
}

void EngineFrame()
{
    if (!g_PreviousReadingTaken)
    {
        g_PreviousReading = GetMonotonicMicroseconds();
        g_PreviousReadingTaken = true;
    }
    g_FrameTime = static_cast<uint64_t>(GetEngineClock());
    g_MonotonicReading = GetMonotonicMicroseconds();
    uint64_t delta = g_MonotonicReading - g_PreviousReading;
    g_FrameDelta = static_cast<double>(delta) * 0.000001;
    g_FrameDeltaF32 = static_cast<float>(g_FrameDelta);
    g_PreviousReading = g_MonotonicReading;

    DeleteFinishedJobs();
    CompactLinkList();
    RunFramePasses();
    PumpEvents();

    g_FrameStamp = NextChangeStamp();
    ++g_FrameCount;
}

void EngineShutdown()
{
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    CancelEvents(nullptr);
    StopWorkerPool();
    // Restoring the timer resolution and releasing Winsock are Windows steps; nothing to undo.
    UnregisterEventHandler(u"Control", EngineControlHandler, nullptr, nullptr, nullptr);

    delete g_WorkFolder;
    g_WorkFolder = nullptr;
    delete g_NativeFileSystem;
    g_NativeFileSystem = nullptr;
    delete g_DocumentsFolder;
    g_DocumentsFolder = nullptr;
}

uint64_t GetFrameTime()
{
    return g_FrameTime;
}

float GetFrameDelta()
{
    return g_FrameDeltaF32;
}

double GetFrameDeltaF64()
{
    return g_FrameDelta;
}

uint64_t GetFrameStamp()
{
    return g_FrameStamp;
}

uint32_t GetFrameCount()
{
    return g_FrameCount;
}

uint64_t GetFrameMonotonicReading()
{
    return g_MonotonicReading;
}

const char16_t* GetOsName()
{
    return BuildOsName().c_str();
}

CFileSystem* GetWorkFolder()
{
    if (g_WorkFolder == nullptr)
        g_WorkFolder = new CNativeFileSystem(GetCurrentPath().c_str());
    return g_WorkFolder;
}

CFileSystem* GetDocumentsFolder()
{
    if (g_DocumentsFolder == nullptr)
        g_DocumentsFolder = new CNativeFileSystem(GetDocumentsPath().c_str());
    return g_DocumentsFolder;
}

CFileSystem* GetNativeFileSystem()
{
    if (g_NativeFileSystem == nullptr)
        g_NativeFileSystem = new CNativeFileSystem(u"");
    return g_NativeFileSystem;
}
