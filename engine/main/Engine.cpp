#include "engine/main/Engine.h"

#include "engine/console/NetHost.h"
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

#include <string>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
std::u16string g_OsName;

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
        PrintLog(kLogError, u"The system node has no File property");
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
    ResetFrameState();

    RegisterEventHandler(u"Control", EngineControlHandler, nullptr, nullptr, nullptr);
    PrintLog(kLogInfo, u"%ls", BuildOsName().c_str());
    // The 1 ms system timer resolution is a Windows step: the kernel's timers are already
    // fine-grained. The remote link's network layer starts here.
    if (!InitNetwork())
        PrintLog(kLogWarning, u"The network layer could not start; remote links stay closed");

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
    BeginFrameClock();
    DeleteFinishedJobs();
    CompactLinkList();
    RunFramePasses();
    PumpEvents();

    EndFrameCount();
}

void EngineShutdown()
{
    UnregisterEngineNodeTypes();
    DestroyAllNodeTypes();
    CancelEvents(nullptr);
    StopWorkerPool();
    // Restoring the timer resolution is a Windows step; the network layer goes last, after the
    // nodes that held hosts.
    UnregisterEventHandler(u"Control", EngineControlHandler, nullptr, nullptr, nullptr);

    FreeEngineFolders();
    ShutdownNetwork();
}

const char16_t* GetOsName()
{
    return BuildOsName().c_str();
}
