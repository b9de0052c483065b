#pragma once
// File nodes: a node class with a backing file. CFileNode<TBase> wraps a node class and adds the
// properties AutoLoad, File, Save, Load, ReadOnly, Loading, Saving and Folder, the resolution of
// the file name against a virtual file system, loading and saving with the completion events
// "File:Load:Success", "File:Load:Failure", "File:Save:Success" and "File:Save:Failure" (target:
// the file node), the check for a changed file on disk, and the load-start / load-end messages
// (0x80000 / 0x100000) that tell enclosing nodes when the loads below them have ended.
//
// Everything runs on the main thread except a load job's Parse, which runs on a worker and never
// touches the node: the file is opened on the main thread when the load starts, the job parses
// into a result object shared with the node, and the node takes the result on the main thread
// when the completion event is dispatched.
//
// The code common to every instantiation lives in the non-template CFileNodeCore (FileNode.cpp);
// the template only routes the wrapped class's virtual operations to it.
#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileSystem.h"
#include "engine/files/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

// The event names of file nodes.
inline constexpr const char16_t* kFileLoadEvent = u"File:Load";
inline constexpr const char16_t* kFileSaveEvent = u"File:Save";
inline constexpr const char16_t* kFileCheckEvent = u"File:Check";
inline constexpr const char16_t* kFileLoadSuccessEvent = u"File:Load:Success";
inline constexpr const char16_t* kFileLoadFailureEvent = u"File:Load:Failure";
inline constexpr const char16_t* kFileSaveSuccessEvent = u"File:Save:Success";
inline constexpr const char16_t* kFileSaveFailureEvent = u"File:Save:Failure";

/// What a load job hands back to its node. Written by the job on a worker, read by the node on
/// the main thread after the completion event (the pending-event lock orders the two). Concrete
/// jobs derive from it to carry their own results.
class CFileLoadResult
{
public:
    virtual ~CFileLoadResult() = default;
};

/// The background load of one file node. The file was opened on the main thread when the load
/// started, so the job reads nothing of the node: its inputs are the reader, the node's identity
/// (for the event) and the result slot. Parse must not touch the node or the tree.
class CFileLoadJob : public CJob
{
public:
    /// owner: the file node. reader: its file, or null when it could not be opened. result: the
    /// slot shared with the node (may be null when the job has nothing to hand back).
    CFileLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader, std::shared_ptr<CFileLoadResult> result);
    ~CFileLoadJob() override;

    /// Makes "File:Load:Success", calls Parse when there is a reader (renaming the event
    /// "File:Load:Failure" when there is none or Parse answers false) and queues the event when
    /// the node still exists.
    bool Run() override;
    /// Turns the reader's bytes into the result; on a worker. May append to the event's payload.
    virtual bool Parse(CPostedEvent* event) = 0;

    /// Set by CFileNodeCore::StartLoadJob on the main thread before the job starts.
    void SetEventIdentity(const CObject* source, uint64_t loadSerial)
    {
        m_EventSource = source;
        m_LoadSerial = loadSerial;
    }
    const std::shared_ptr<CFileLoadResult>& GetResult() const { return m_Result; }

protected:
    std::unique_ptr<CStreamReader> m_Reader;
    std::shared_ptr<CFileLoadResult> m_Result;

private:
    /// The node's owner file node when the load started (compared, never dereferenced).
    const CObject* m_EventSource = nullptr;
    uint64_t m_LoadSerial = 0;
};

/// What a file node asks of the node file (`Group:File`) it lies in, declared here because that
/// class is built on this one: the nearest such ancestor lends its file system to relative paths
/// and its owner file to the nodes loaded below it.
class CFileGroupOwner
{
public:
    /// The file system the group's own file came from, folder override and overlays applied.
    virtual CFileSystem* GetGroupFileSystem() = 0;
    /// The node file that owns what is loaded below the group.
    virtual const CHandle& GetGroupOwnerFile() const = 0;

protected:
    ~CFileGroupOwner() = default;
};

/// The file-node part of every instantiation: members, properties and the twelve operations.
/// Owned as a base by CFileNode<TBase>; node is the same object seen as a CNode.
class CFileNodeCore
{
public:
    explicit CFileNodeCore(CNode* node);
    virtual ~CFileNodeCore();
    CFileNodeCore(const CFileNodeCore&) = delete;
    CFileNodeCore& operator=(const CFileNodeCore&) = delete;

    // ---- The twelve virtual operations (results true/false as the comments say) ------------
    /// Starts a load; false when a load or save runs or File is empty. The event may be null.
    virtual bool Load(CEventPayload* event);
    /// Begins reading once Load prepared the node. This version reads at once through RunLoad;
    /// classes that load in the background start a CFileLoadJob through StartLoadJob instead.
    virtual bool StartLoad();
    /// Main thread, when "File:Load:Success" of the current load is dispatched; answers true.
    virtual bool OnLoadSucceeded(CEventPayload* event);
    /// Main thread, when "File:Load:Failure" of the current load is dispatched; answers true.
    virtual bool OnLoadFailed(CEventPayload* event);
    /// Writes the file at once; false when a load or save runs, true otherwise (written, failed
    /// or skipped).
    virtual bool Save(CEventPayload* event);
    virtual bool OnSaveSucceeded(CEventPayload* event);
    virtual bool OnSaveFailed(CEventPayload* event);
    /// Requests a load when the file on disk is newer or gone, else schedules the next
    /// "File:Check" 7.5 to 15 s later; answers true.
    virtual bool CheckFile();
    /// Recomputes the file system and the resolved full path; whether the full path changed.
    virtual bool ResolvePath();
    /// The file system through which the node reads and writes (not owned by the caller).
    virtual CFileSystem* GetFileSystem();
    /// Turns the file's bytes into the node's data (main thread); reader null when opening
    /// failed. This version answers false.
    virtual bool ReadFile(const CHandle& node, CStreamReader* reader, CPostedEvent* event);
    /// Writes the node's data; writer null when the file name is empty. This version answers false.
    virtual bool WriteFile(const CHandle& node, CStreamWriter* writer, CPostedEvent* event);

    // ---- Other operations -------------------------------------------------------------------
    /// The owner becomes the event's target; without one the node itself, then the owner of the
    /// nearest Group:File ancestor (the outermost file node that loaded or saved on its own).
    void BindOwnerFile(CEventPayload* event);
    /// Opens and reads the file at once on the calling thread (ReadFile), queues the completion event.
    bool RunLoad(const CHandle& node);
    /// Writes the file at once (WriteFile) into a temporary file beside it, which replaces the
    /// file only when the whole write succeeded; queues the completion event.
    bool RunSave(const CHandle& node);
    /// Whether the file on disk is newer than the loaded one; a missing file counts as newer.
    bool IsFileNewer();
    bool IsLoading();
    bool IsSaving();

    /// Opens the file for a load job (main thread); null when it cannot be opened.
    std::unique_ptr<CStreamReader> OpenFileForLoad();
    /// Gives the job its event identity, keeps its result slot as the current load's, and starts
    /// it on the worker pool; without a pool it runs at once on this thread. Answers true.
    bool StartLoadJob(std::unique_ptr<CFileLoadJob> job);
    /// The result slot of the current load (null when the load has none); main thread.
    const std::shared_ptr<CFileLoadResult>& GetLoadResult() const { return m_LoadResult; }
    /// Takes the result slot out of the node.
    std::shared_ptr<CFileLoadResult> TakeLoadResult() { return std::move(m_LoadResult); }
    /// Whether a completion event belongs to the load that is running now (a stale or foreign
    /// event is ignored by the handlers).
    bool IsCurrentLoadEvent(CEventPayload* event);

    /// Sets File (normalised, resolved, loaded when AutoLoad is true) through its notification.
    void SetFile(const std::u16string& file);

    // ---- Accessors --------------------------------------------------------------------------
    CNode* GetFileNodeBase() const { return m_Node; }
    CPropertyBool& AutoLoadProperty() { return m_AutoLoad; }
    CPropertyString& FileProperty() { return m_File; }
    CPropertyEvent& SaveProperty() { return m_SaveEvent; }
    CPropertyEvent& LoadProperty() { return m_LoadEvent; }
    CPropertyBool& ReadOnlyProperty() { return m_ReadOnly; }
    CPropertyF32& LoadingProperty() { return m_Loading; }
    CPropertyF32& SavingProperty() { return m_Saving; }
    CPropertyString& FolderProperty() { return m_Folder; }
    /// stem + "." + extension (the stem alone when the extension is empty).
    const std::u16string& GetFileName() const { return m_FileName; }
    const std::u16string& GetFolderPart() const { return m_FolderPart; }
    const std::u16string& GetStem() const { return m_Stem; }
    const std::u16string& GetExtension() const { return m_Extension; }
    /// The file system's root + the file name, as of the last ResolvePath.
    const std::u16string& GetFullPath() const { return m_FullPath; }
    /// The modification time recorded at the last load or save (1 after a File change, 0 after
    /// a failed save or a missing file).
    int64_t GetRecordedTime() const { return m_RecordedTime; }
    const CHandle& GetOwnerFile() const { return m_OwnerFile; }

protected:
    // Hooks the template routes its node's virtual operations through.
    /// Handles a change of File; false for every other property (the wrapped class's then).
    bool HandleFilePropertyChange(CProperty* property);
    /// Before the wrapped class's routing: 0x20000 resolves again, 0x100000 tells listeners.
    void HandleFileMessageBefore(uint32_t message);
    /// After it: 2048 requests a reload when the file on disk is newer.
    void HandleFileMessageAfter(uint32_t message, const CHandle& sender);
    /// Before the node's Destroy: a running load counts as ended for the enclosing nodes.
    void BeforeFileNodeDestroy();
    /// Adds the eight properties to the node (the template's constructor, after the wrapped class).
    void AttachFileProperties();
    /// Removes them (the template's destructor).
    void DetachFileProperties();

    /// The file system of a relative File text: the nearest Group:File ancestor's, else the
    /// working folder's; narrowed to the folder part when it has one (own rooted file system).
    CFileSystem* GetTemplateFileSystem();
    /// Forgets the cached file system (the next GetFileSystem builds it again).
    void ForgetFileSystem() { m_FileSystem = nullptr; }
    /// Replaces the own rooted file system (deleting the previous one).
    CFileSystem* MakeOwnRootedFileSystem(CFileSystem* inner, const std::u16string& root);
    CFileSystem* GetOwnRootedFileSystem() const { return m_OwnFileSystem.get(); }
    void SetCachedFileSystem(CFileSystem* fileSystem) { m_FileSystem = fileSystem; }
    CFileSystem* GetCachedFileSystem() const { return m_FileSystem; }

    CNode* m_Node;
    CPropertyBool m_AutoLoad;
    CPropertyString m_File;
    CPropertyEvent m_SaveEvent;
    CPropertyEvent m_LoadEvent;
    CPropertyBool m_ReadOnly;
    CPropertyF32 m_Loading;
    CPropertyF32 m_Saving;
    CPropertyString m_Folder;

private:
    int64_t m_RecordedTime = 1;
    bool m_LoadFailureLogged = false;
    CFileSystem* m_FileSystem = nullptr;
    std::unique_ptr<CFileSystem> m_OwnFileSystem;
    std::u16string m_FileName;
    std::u16string m_Stem;
    std::u16string m_FolderPart;
    std::u16string m_Extension;
    std::u16string m_FullPath;
    CHandle m_OwnerFile;
    /// The load that runs now: its serial (global, never reused) and its job's result slot.
    uint64_t m_LoadSerial = 0;
    std::shared_ptr<CFileLoadResult> m_LoadResult;
};

/// The file-node template over its node class (CNode, or a node class that has the node base's
/// constructor form). Instantiations differ only in the wrapped class.
template <class TBase>
class CFileNode : public TBase, public CFileNodeCore
{
public:
    explicit CFileNode(const char16_t* name) : TBase(name), CFileNodeCore(static_cast<CNode*>(this))
    {
        AttachFileProperties();
    }
    ~CFileNode() override { DetachFileProperties(); }

    void Destroy() override
    {
        BeforeFileNodeDestroy();
        TBase::Destroy();
    }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        HandleFileMessageBefore(message);
        TBase::HandleMessage(message, sender, link);
        HandleFileMessageAfter(message, sender);
    }
    void OnPropertyChanged(CProperty* property) override
    {
        if (!HandleFilePropertyChange(property))
            TBase::OnPropertyChanged(property);
    }
};

/// The file-node part of a node, or null when the node is no file node.
CFileNodeCore* AsFileNode(CNode* node);
CFileNodeCore* AsFileNode(const CHandle& node);
