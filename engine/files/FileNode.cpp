/*
 * Runs the loads and saves of a node's backing file and reports each outcome through a queued
 * event. A change of the file name is split and resolved against a file system; with AutoLoad on,
 * Load then draws a serial, sets Loading to 0 and reads, either at once or in a job. Both ways end
 * in a completion event carrying that serial, and the handler that accepts it sets Loading back to
 * 1. Saves take the same route without a serial. Loading and Saving double as busy flags: while
 * either is below 1, new loads and saves are refused.
 */
#include "engine/files/FileNode.h"

#include "engine/files/FileSystem.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/files/FileStream.h"
#include "engine/files/FileUtil.h"
#include "platform/File.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
constexpr uint32_t kFlagsFileSetting = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// Load serials are process-wide and never reused, so a completion event can only ever match the
/// load that made it, even when a later node happens to live at a dead node's address.
std::atomic<uint64_t> g_LoadSerial{0};

/// The suffix of the temporary file a save writes before it replaces the real one.
constexpr const char16_t* kSaveTemporarySuffix = u".saving~";

// The pointer was registered as a CObject*, so it must be turned back into exactly that type
// before the step down to CNode; a direct cast to CNode could give a wrong address. Null comes
// back for null user data and for a node that is no file node.
CFileNodeCore* FileNodeFromUserData(void* userData)
{
    if (userData == nullptr)
        return nullptr;
    return AsFileNode(static_cast<CNode*>(static_cast<CObject*>(userData)));
}

// Save completions are not matched against a serial as load completions are: Save refuses a second
// run until a handler has put Saving back to 1.
bool OnSaveSucceededEvent(CEventPayload* event, void* userData)
{
    CFileNodeCore* node = FileNodeFromUserData(userData);
    if (node == nullptr)
        return false;
    CHandle keep(node->GetFileNodeBase()->GetHandle());
    return node->OnSaveSucceeded(event);
}

bool OnSaveFailedEvent(CEventPayload* event, void* userData)
{
    CFileNodeCore* node = FileNodeFromUserData(userData);
    if (node == nullptr)
        return false;
    CHandle keep(node->GetFileNodeBase()->GetHandle());
    return node->OnSaveFailed(event);
}

// An event of an earlier or abandoned load answers false here, before the node's virtual handler
// can change any state.
bool OnLoadSucceededEvent(CEventPayload* event, void* userData)
{
    CFileNodeCore* node = FileNodeFromUserData(userData);
    if (node == nullptr || !node->IsCurrentLoadEvent(event))
        return false;
    CHandle keep(node->GetFileNodeBase()->GetHandle());
    return node->OnLoadSucceeded(event);
}

bool OnLoadFailedEvent(CEventPayload* event, void* userData)
{
    CFileNodeCore* node = FileNodeFromUserData(userData);
    if (node == nullptr || !node->IsCurrentLoadEvent(event))
        return false;
    CHandle keep(node->GetFileNodeBase()->GetHandle());
    return node->OnLoadFailed(event);
}

bool OnSaveRequest(CEventPayload* event, void* userData)
{
    CFileNodeCore* node = FileNodeFromUserData(userData);
    if (node == nullptr)
        return false;
    CHandle keep(node->GetFileNodeBase()->GetHandle());
    return node->Save(event);
}

bool OnLoadRequest(CEventPayload* event, void* userData)
{
    CFileNodeCore* node = FileNodeFromUserData(userData);
    if (node == nullptr)
        return false;
    CHandle keep(node->GetFileNodeBase()->GetHandle());
    return node->Load(event);
}

/// The serial rides at the end of the payload, behind whatever a Parse appended.
void AppendLoadSerial(CPostedEvent* event, uint64_t serial)
{
    // Moving to the end keeps the bytes a Parse wrote, and going back to 0 lets handlers read them
    // from the start. Nothing may be appended afterwards, because IsCurrentLoadEvent takes the
    // last eight bytes as the serial.
    event->SetPosition(event->GetDataSize());
    event->WriteU64(serial);
    event->SetPosition(0);
}

/// Replaces target by source in one step, so that a reader of target sees the old file or the
/// new one, never a part of either.
bool ReplaceFile(const std::u16string& source, const std::u16string& target)
{
    // Counts on the POSIX rename, which replaces an existing target but cannot cross file systems;
    // the temporary file therefore has to lie beside the target.
    return std::rename(PathToNative(source.c_str()).c_str(), PathToNative(target.c_str()).c_str()) == 0;
}

const CHandle& HandleOf(const CObject* object)
{
    return object != nullptr ? object->GetHandle() : GetNullHandle();
}
} // namespace

// ---- CFileLoadJob ----------------------------------------------------------------------------

CFileLoadJob::CFileLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader,
                           std::shared_ptr<CFileLoadResult> result)
    : CJob(owner, 0, true), m_Reader(std::move(reader)), m_Result(std::move(result))
{
}

CFileLoadJob::~CFileLoadJob() = default;

bool CFileLoadJob::Run()
{
    auto event = std::make_unique<CPostedEvent>(kFileLoadSuccessEvent);
    // With the node already gone, parsing would be wasted work, and there is nobody to tell.
    if (!m_Owner.IsAlive())
        return false;
    bool answer = false;
    if (m_Reader != nullptr)
        answer = Parse(event.get());
    // Closes the file before the event is queued, so that a handler which saves or reloads does
    // not meet this reader still open.
    m_Reader.reset();
    if (!answer)
        event->SetName(kFileLoadFailureEvent);
    AppendLoadSerial(event.get(), m_LoadSerial);
    // The node may have been destroyed while Parse ran, hence the second test; the event is then
    // freed here and not queued.
    CObject* node = m_Owner.Get();
    if (node == nullptr)
        return false;
    event->SetSource(m_EventSource);
    event->SetTarget(node);
    QueueEvent(event.release());
    return answer;
}

// ---- Construction and destruction -------------------------------------------------------------

CFileNodeCore::CFileNodeCore(CNode* node)
    : m_Node(node),
      m_AutoLoad(u"AutoLoad", true, kFlagsFileSetting),
      m_File(u"File", u"", kFlagsFileSetting | PropertyFlagFileName),
      m_SaveEvent(u"Save", kFileSaveEvent, &OnSaveRequest),
      m_LoadEvent(u"Load", kFileLoadEvent, &OnLoadRequest),
      m_ReadOnly(u"ReadOnly", true, kFlagsFileSetting),
      m_Loading(u"Loading", 0.0f, 1.0f, 1.0f, 0),
      m_Saving(u"Saving", 0.0f, 1.0f, 1.0f, 0),
      m_Folder(u"Folder", u"", PropertyFlagCopied)
{
}

CFileNodeCore::~CFileNodeCore()
{
    m_OwnerFile.Release();
}

void CFileNodeCore::AttachFileProperties()
{
    // AutoLoad has to stay the first of the list: DetachFileProperties names it as the property
    // down to which everything is removed.
    m_Node->AddProperties(
        {&m_AutoLoad, &m_File, &m_SaveEvent, &m_LoadEvent, &m_ReadOnly, &m_Loading, &m_Saving, &m_Folder});
    // A file node is not Ready until its first load succeeds.
    m_Node->SetOwnReady(false);
    // Converted to CObject* first, because the handlers receive it as void* and
    // FileNodeFromUserData casts it back to that type.
    CObject* self = m_Node;
    RegisterEventHandler(kFileSaveSuccessEvent, &OnSaveSucceededEvent, self, nullptr, self);
    RegisterEventHandler(kFileSaveFailureEvent, &OnSaveFailedEvent, self, nullptr, self);
    RegisterEventHandler(kFileLoadSuccessEvent, &OnLoadSucceededEvent, self, nullptr, self);
    RegisterEventHandler(kFileLoadFailureEvent, &OnLoadFailedEvent, self, nullptr, self);
}

void CFileNodeCore::DetachFileProperties()
{
    // The arguments must repeat those of AttachFileProperties, so a handler added there needs its
    // counterpart here.
    CObject* self = m_Node;
    UnregisterEventHandler(kFileSaveSuccessEvent, &OnSaveSucceededEvent, self, nullptr, self);
    UnregisterEventHandler(kFileSaveFailureEvent, &OnSaveFailedEvent, self, nullptr, self);
    UnregisterEventHandler(kFileLoadSuccessEvent, &OnLoadSucceededEvent, self, nullptr, self);
    UnregisterEventHandler(kFileLoadFailureEvent, &OnLoadFailedEvent, self, nullptr, self);
    m_Node->RemovePropertiesDownTo(&m_AutoLoad);
    m_LoadResult.reset();
    // The cached pointer may refer to the node's own rooted file system, so it is cleared before
    // that object is deleted.
    m_FileSystem = nullptr;
    m_OwnFileSystem.reset();
}

void CFileNodeCore::BeforeFileNodeDestroy()
{
    if (!IsLoading())
        return;
    // The enclosing file nodes counted this load's start; it must count as ended for them.
    CHandle self(m_Node->GetHandle());
    // Written to the stored value directly, not through Set. From here on IsCurrentLoadEvent
    // refuses the event of a job that is still parsing, so the end of this load is not reported a
    // second time.
    m_Loading.GetStored() = 1.0f;
    m_LoadResult.reset();
    m_Node->NotifyListeners(kMessageFileLoadEnded, self, GetNullHandle());
    m_Node->SendToParent(kMessageLoadFinished, self);
}

CFileNodeCore* AsFileNode(CNode* node)
{
    // CFileNodeCore is not derived from CNode but sits beside it in CFileNode, so only a dynamic
    // cast can cross over. It gives null for null and for other nodes.
    return dynamic_cast<CFileNodeCore*>(node);
}

CFileNodeCore* AsFileNode(const CHandle& node)
{
    return AsFileNode(node.As<CNode>());
}

// ---- Properties and messages ------------------------------------------------------------------

bool CFileNodeCore::HandleFilePropertyChange(CProperty* property)
{
    if (property != &m_File)
        return false;
    // The text is normalised in place and not through Set, whose notification is what leads here.
    std::u16string& text = m_File.GetStored();
    NormalizePath(text);
    m_FolderPart.clear();
    m_Stem.clear();
    m_Extension.clear();
    // For maps/town.txt the stem is town and the extension txt, without its dot, so the name is
    // joined again below as town.txt. The folder part is left to GetTemplateFileSystem.
    SplitPath(m_FolderPart, m_Stem, m_Extension, text.c_str());
    // A name without an extension is the stem alone: this platform would not ignore a trailing dot.
    m_FileName = m_Extension.empty() ? m_Stem : m_Stem + u"." + m_Extension;
    // 1 is lower than any real modification time, so IsFileNewer reports the new file as newer
    // until a load or save records its time.
    m_RecordedTime = 1;
    // ResolvePath sets Folder, and what reacts to that change may destroy the node; the handle is
    // tested before any member is used again.
    CHandle self(m_Node->GetHandle());
    ResolvePath();
    if (self.IsAlive() && m_AutoLoad.Get())
        Load(nullptr);
    return true;
}

void CFileNodeCore::SetFile(const std::u16string& file)
{
    m_File.Set(file);
}

void CFileNodeCore::HandleFileMessageBefore(uint32_t message)
{
    // A relative name depends on the nearest group ancestor, so a new parent can lead to another
    // file. Only the path is renewed here; no load starts.
    if (message == kMessageNewParent)
        ResolvePath();
    else if (message == kMessageLoadFinished)
        m_Node->NotifyListeners(kMessageFileLoadEnded, m_Node->GetHandle(), GetNullHandle());
}

void CFileNodeCore::HandleFileMessageAfter(uint32_t message, const CHandle& sender)
{
    if (message != kMessageRefresh)
        return;
    // A node without a file has nothing to reload; Load would refuse the request anyway.
    if (m_FileName.empty())
        return;
    // Posted instead of calling Load, so that the load begins from the event queue and not in the
    // middle of routing this message.
    if (IsFileNewer())
        PostEventTo(kFileLoadEvent, m_Node, sender.Get(), 0.0);
}

// ---- File system --------------------------------------------------------------------------------

CFileSystem* CFileNodeCore::MakeOwnRootedFileSystem(CFileSystem* inner, const std::u16string& root)
{
    // Deletes the previous rooted file system, so a cached pointer to it must be cleared or
    // replaced by the caller; GetFileSystem does this by storing the new answer.
    m_OwnFileSystem = std::make_unique<CRootedFileSystem>(inner, root.c_str());
    return m_OwnFileSystem.get();
}

CFileSystem* CFileNodeCore::GetTemplateFileSystem()
{
    const std::u16string& file = m_File.Get();
    CFileSystem* chosen = nullptr;
    // An absolute name goes to the native file system, whatever groups enclose the node.
    if (IsAbsolutePath(file.c_str()))
    {
        chosen = GetNativeFileSystem();
    }
    else
    {
        for (CNode* ancestor = m_Node->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent())
        {
            if (CFileGroupOwner* group = dynamic_cast<CFileGroupOwner*>(ancestor))
            {
                chosen = group->GetGroupFileSystem();
                // The nearest group decides: if it answers null, the working folder is used and no
                // group further out is asked.
                break;
            }
        }
        if (chosen == nullptr)
            chosen = GetWorkFolder();
    }
    if (!m_FolderPart.empty() && chosen != nullptr)
        chosen = MakeOwnRootedFileSystem(chosen, m_FolderPart);
    return chosen;
}

CFileSystem* CFileNodeCore::GetFileSystem()
{
    // A null answer is not remembered, so the next call searches again.
    if (m_FileSystem != nullptr)
        return m_FileSystem;
    m_FileSystem = GetTemplateFileSystem();
    return m_FileSystem;
}

bool CFileNodeCore::ResolvePath()
{
    // Without clearing the cache, GetFileSystem would hand back the file system of the old name or
    // parent.
    m_FileSystem = nullptr;
    CFileSystem* fileSystem = GetFileSystem();
    std::u16string root;
    if (fileSystem != nullptr)
    {
        if (const char16_t* text = fileSystem->GetRoot(m_FileName.c_str()))
            root = text;
        NormalizePath(root);
    }
    // With root /data/maps/ and name town.txt the full path is /data/maps/town.txt, and Folder
    // becomes /data/maps. Without a root the full path is the bare name.
    std::u16string full = root + m_FileName;
    if (full == m_FullPath)
        return false;
    m_FullPath = std::move(full);
    // Only a separator is dropped: a root that does not end in one keeps all its text.
    if (!root.empty() && root.back() == u'/')
        root.pop_back();
    // Set comes last because its notification may run other code, which should find the new full
    // path in place.
    m_Folder.Set(root);
    return true;
}

// ---- Loading ----------------------------------------------------------------------------------------

bool CFileNodeCore::IsLoading()
{
    // Any value below 1 counts as loading, so a progress value such as 0.5 still keeps the node
    // busy.
    return m_Loading.Get() < 1.0f;
}

bool CFileNodeCore::IsSaving()
{
    return m_Saving.Get() < 1.0f;
}

void CFileNodeCore::BindOwnerFile(CEventPayload* event)
{
    if (event != nullptr && event->GetTarget() != nullptr)
    {
        m_OwnerFile = HandleOf(event->GetTarget());
        return;
    }
    // The node remains its own owner only when no ancestor is a group.
    m_OwnerFile = m_Node->GetHandle();
    for (CNode* ancestor = m_Node->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent())
    {
        if (CFileGroupOwner* group = dynamic_cast<CFileGroupOwner*>(ancestor))
        {
            m_OwnerFile = group->GetGroupOwnerFile();
            break;
        }
    }
}

bool CFileNodeCore::Load(CEventPayload* event)
{
    if (IsLoading() || IsSaving())
        return false;
    if (m_File.Get().empty())
        return false;
    CHandle self(m_Node->GetHandle());
    // Bound after the refusals above, so that a rejected request cannot change the owner of a load
    // or save still running.
    BindOwnerFile(event);
    CancelFileCheckEvents(m_Node, m_Node);
    // fetch_add answers the old value, so the first serial is 1 and 0 keeps meaning that no load
    // was ever started. Relaxed order is enough, since the number only has to be unique.
    m_LoadSerial = g_LoadSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    m_LoadResult.reset();
    if (m_Loading.Get() != 0.0f)
        m_Loading.Set(0.0f);
    m_Node->HandleMessage(kMessageLoadStarted, self, GetNullHandle());
    // Whoever receives the message may destroy the node. The request still counts as accepted, but
    // no member may be touched.
    if (!self.IsAlive())
        return true;
    // The answer can be ignored: a failed read is reported by its completion event.
    StartLoad();
    return true;
}

bool CFileNodeCore::StartLoad()
{
    // The node stays not Ready until OnLoadSucceeded; after a failed reload it remains so.
    m_Node->SetOwnReady(false);
    return RunLoad(m_Node->GetHandle());
}

bool CFileNodeCore::RunLoad(const CHandle& node)
{
    auto event = std::make_unique<CPostedEvent>(kFileLoadSuccessEvent);
    event->SetSource(m_OwnerFile.Get());
    event->SetTarget(m_Node);
    CFileSystem* fileSystem = GetFileSystem();
    std::unique_ptr<CStreamReader> reader;
    if (fileSystem != nullptr && !m_FileName.empty())
        reader = fileSystem->OpenRead(m_FileName.c_str());
    // ReadFile is called even with a null reader, which leaves it to the class what a missing file
    // means.
    const bool answer = ReadFile(node, reader.get(), event.get());
    reader.reset();
    if (!answer)
        event->SetName(kFileLoadFailureEvent);
    AppendLoadSerial(event.get(), m_LoadSerial);
    // The reading is done, but Loading stays at 0 until the queued event is dispatched, just as
    // with a background job.
    QueueEvent(event.release());
    return answer;
}

std::unique_ptr<CStreamReader> CFileNodeCore::OpenFileForLoad()
{
    CFileSystem* fileSystem = GetFileSystem();
    if (fileSystem == nullptr || m_FileName.empty())
        return nullptr;
    return fileSystem->OpenRead(m_FileName.c_str());
}

bool CFileNodeCore::StartLoadJob(std::unique_ptr<CFileLoadJob> job)
{
    if (job == nullptr)
        return false;
    // Identity and result slot are settled before Start, because a worker may be using the job
    // from then on.
    job->SetEventIdentity(m_OwnerFile.Get(), m_LoadSerial);
    m_LoadResult = job->GetResult();
    if (job->Start())
    {
        // The pool releases it on the main thread once it has run.
        job.release();
        return true;
    }
    // No worker: the load runs here, and its event still arrives through the next dispatch.
    job->Run();
    job->Cancel();
    // The handle is taken while job still points to the object. The unique_ptr must then let go,
    // as DeleteNode does the deleting and a second delete would follow otherwise.
    CHandle holder(job->GetHandle());
    job.release();
    DeleteNode(holder);
    return true;
}

bool CFileNodeCore::IsCurrentLoadEvent(CEventPayload* event)
{
    if (event == nullptr || m_LoadSerial == 0 || !(m_Loading.GetStored() < 1.0f))
        return false;
    // If Parse appended 12 bytes, the payload is 20 bytes long and the serial is read at offset
    // 12. A payload under eight bytes cannot hold one and is refused. memcpy is used because that
    // offset need not be aligned.
    const uint64_t size = event->GetDataSize();
    if (size < sizeof(uint64_t))
        return false;
    uint64_t serial = 0;
    std::memcpy(&serial, event->GetData() + (size - sizeof serial), sizeof serial);
    return serial == m_LoadSerial;
}

bool CFileNodeCore::OnLoadSucceeded(CEventPayload*)
{
    CHandle self(m_Node->GetHandle());
    // Success is logged only after a logged failure, so repeated attempts on a bad file give one
    // error and one recovery line.
    if (m_LoadFailureLogged)
    {
        PrintLog(kLogInfo, u"Node '%ls' loaded File '%ls'", m_Node->GetPathText().c_str(), m_FullPath.c_str());
        m_LoadFailureLogged = false;
    }
    CFileSystem* fileSystem = GetFileSystem();
    m_RecordedTime = fileSystem != nullptr ? fileSystem->GetTime(m_FileName.c_str()) : 0;
    // Drops the node's share of the result, so an override has to take it before calling this
    // version.
    m_LoadResult.reset();
    // Set before the finished message goes out, so that its receivers see an idle node and may
    // start another load.
    m_Loading.Set(1.0f);
    m_Node->SetOwnReady(true);
    if (self.IsAlive())
        m_Node->HandleMessage(kMessageLoadFinished, self, GetNullHandle());
    return true;
}

// The recorded time is left alone, so a later IsFileNewer still finds the unread file newer and
// the load can be tried again.
bool CFileNodeCore::OnLoadFailed(CEventPayload*)
{
    CHandle self(m_Node->GetHandle());
    if (!m_LoadFailureLogged)
    {
        PrintLog(kLogError, u"Node '%ls' failed to load File '%ls'", m_Node->GetPathText().c_str(), m_FullPath.c_str());
        m_LoadFailureLogged = true;
    }
    m_LoadResult.reset();
    m_Loading.Set(1.0f);
    if (self.IsAlive())
        m_Node->HandleMessage(kMessageLoadFinished, self, GetNullHandle());
    return true;
}

bool CFileNodeCore::ReadFile(const CHandle&, CStreamReader*, CPostedEvent*)
{
    // A class that loads through RunLoad without overriding this sees each of its loads reported
    // as failed.
    return false;
}

// ---- Saving ------------------------------------------------------------------------------------------

bool CFileNodeCore::Save(CEventPayload* event)
{
    if (IsLoading() || IsSaving())
        return false;
    BindOwnerFile(event);
    // A save that another file node asked for leaves read-only files alone.
    if (m_OwnerFile.Get() != m_Node && m_ReadOnly.Get())
        return true;
    // A skipped read-only save has returned above without an event. From here on a completion
    // event must follow, since its handler is what sets Saving back to 1.
    m_Saving.Set(0.0f);
    RunSave(m_Node->GetHandle());
    return true;
}

bool CFileNodeCore::RunSave(const CHandle& node)
{
    auto event = std::make_unique<CPostedEvent>(kFileSaveSuccessEvent);
    event->SetSource(m_OwnerFile.Get());
    event->SetTarget(m_Node);
    // Nothing the save touches may start a load of this node.
    const bool autoLoadCleared = m_AutoLoad.GetStored() != 0;
    // Cleared and later restored through the stored value, without Set. A return added in between
    // would leave AutoLoad switched off.
    if (autoLoadCleared)
        m_AutoLoad.GetStored() = 0;

    CFileSystem* fileSystem = GetFileSystem();
    bool answer = false;
    if (fileSystem == nullptr || m_FileName.empty())
    {
        answer = WriteFile(node, nullptr, event.get());
    }
    else
    {
        // The bytes go to a temporary file beside the target, which replaces the target only
        // once the whole write has succeeded: a failed save leaves the user's file as it was.
        const char16_t* name = m_FileName.c_str();
        // Remembered so that a failed save can tell a file it created itself from one that was
        // there before.
        const bool existed = fileSystem->Exists(name);
        bool created = false;
        if (!existed)
            created = fileSystem->CreateFile(name); // its folders too, where OpenWrite would put it
        std::u16string target;
        if (existed || created)
        {
            if (const char16_t* root = fileSystem->GetRoot(name))
                target = root;
            NormalizePath(target);
            target += m_FileName;
        }
        // For /data/maps/town.txt this is /data/maps/town.txt.saving~, in the same folder as
        // rename needs it.
        const std::u16string temporary = target + kSaveTemporarySuffix;
        std::unique_ptr<CFileWriter> writer;
        // An empty target means the file neither existed nor could be created; WriteFile then gets
        // a null writer.
        if (!target.empty())
            writer = CFileWriter::Create(temporary.c_str());
        answer = WriteFile(node, writer.get(), event.get());
        if (writer != nullptr)
        {
            // The file ends where WriteFile left the position. After 100 bytes it is cut to 100,
            // but a WriteFile that went back to offset 4 to patch a value and stayed there would
            // leave 4 bytes. A negative position counts as a failed write.
            const int64_t end = writer->Tell();
            bool written = end >= 0 && writer->Truncate(static_cast<uint64_t>(end));
            // Flush stands on the left so that it runs even when Truncate failed.
            written = writer->Flush() && written;
            // Closed before the rename, so that nothing is still held back in the writer when the
            // file takes its final name.
            writer.reset();
            answer = answer && written && ReplaceFile(temporary, target);
            if (!answer)
                RemoveFile(temporary.c_str());
        }
        if (answer)
        {
            // Recording the new time keeps the node from taking its own save for a change made
            // outside.
            m_RecordedTime = fileSystem->GetTime(name);
        }
        else
        {
            // With 0 recorded, whatever file is on disk counts as newer, so the next check asks
            // for a load.
            m_RecordedTime = 0;
            // Only a file this save created is removed; an existing one was never touched.
            if (created)
                fileSystem->FileDestroy(name);
        }
    }

    // Restored before the event is queued, so that the completion handlers find the user's
    // setting.
    if (autoLoadCleared)
        m_AutoLoad.GetStored() = 1;
    if (!answer)
        event->SetName(kFileSaveFailureEvent);
    QueueEvent(event.release());
    return answer;
}

bool CFileNodeCore::WriteFile(const CHandle&, CStreamWriter*, CPostedEvent*)
{
    return false;
}

bool CFileNodeCore::OnSaveSucceeded(CEventPayload*)
{
    CHandle self(m_Node->GetHandle());
    m_Saving.Set(1.0f);
    // Setting Saving may have led to the node's destruction, so listeners are told only if it
    // still exists.
    if (self.IsAlive())
        m_Node->NotifyListeners(kMessageSaved, self, GetNullHandle());
    return true;
}

// Listeners get no kMessageSaved here; the log line and Saving going back to 1 are the signs of a
// failure.
bool CFileNodeCore::OnSaveFailed(CEventPayload*)
{
    PrintLog(kLogError, u"File %ls failed to save", m_FullPath.c_str());
    m_Saving.Set(1.0f);
    return true;
}

// ---- Polling ------------------------------------------------------------------------------------------

bool CFileNodeCore::IsFileNewer()
{
    CFileSystem* fileSystem = GetFileSystem();
    const int64_t time = fileSystem != nullptr && !m_FileName.empty() ? fileSystem->GetTime(m_FileName.c_str()) : 0;
    if (time != 0)
        return m_RecordedTime < time;
    // The test changes state: once a file is found missing, 0 is recorded, so a file that appears
    // later counts as newer whatever its age.
    m_RecordedTime = 0;
    return true;
}

bool CFileNodeCore::CheckFile()
{
    if (IsFileNewer())
    {
        PostEventTo(kFileLoadEvent, m_Node, m_Node, 0.0);
        return true;
    }
    const uint32_t draw = NextEffectRandom();
    // The factor is 7.5 / 65535: a draw of 0 waits 7.5 s, one of 65535 waits 15 s. The spread
    // keeps many nodes from asking the disk at the same moment.
    PostEventTo(kFileCheckEvent, m_Node, m_Node, 7.5 + draw * 0.00011444266422522316);
    return true;
}
