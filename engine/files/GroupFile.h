#pragma once
// Group:File: a group node whose children are stored in a node file. Loading destroys the
// children and rebuilds them from the file; saving writes the subtree below the node, but not
// into nested Group:File nodes, which keep their own files. `Loaded` is false while any load in
// the subtree runs (nested node files, textures, models) and turns true when the last has ended.
//
// The node-file schema: one element per node, named after its type, with "Name" (or "Path") and
// the saved properties as attributes; lists of more than 256 elements and Byte Vector lists are
// blobs of raw bytes named after the property.
#include "engine/files/FileNode.h"
#include "engine/files/XmlDocument.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class COverlayFileSystem;

/// A node file's Name longer than this many units is refused (the element is skipped): every
/// node name and path is kept in the process's string table for good, so a hostile file must
/// not be able to make them as long as it likes.
inline constexpr size_t kNodeFileMaxNameLength = 256;
/// Likewise the path a node file's element would make (or addresses with "Path").
inline constexpr size_t kNodeFileMaxPathLength = 2048;

/// The node type `Group:File`.
class CGroupFile : public CFileNode<CNode>, public CFileGroupOwner
{
public:
    CFileSystem* GetGroupFileSystem() override { return GetFileSystem(); }
    const CHandle& GetGroupOwnerFile() const override { return GetOwnerFile(); }

    explicit CGroupFile(const char16_t* name);
    ~CGroupFile() override;

    // Node operations.
    /// A subtree with loads still running counts them as ended for the parent, once.
    void Destroy() override;
    /// Pops the node without pushing its children: walks never enter a nested node file.
    void WalkStep(CNodeStack& stack) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Nothing to compute.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    // File-node operations.
    /// Clears the own-ready flag, destroys the children and starts the parse on the worker pool.
    bool StartLoad() override;
    /// Rebuilds the tree from the parsed document, then the template's completion.
    bool OnLoadSucceeded(CEventPayload* event) override;
    /// Remembers that the last load failed (see WriteFile), then the template's completion.
    bool OnLoadFailed(CEventPayload* event) override;
    /// The template's; when the full path changed the children resolve again (message 0x20000).
    bool ResolvePath() override;
    /// The folder override, or the template's file system, overlaid by UserFolder and OtherFolder.
    CFileSystem* GetFileSystem() override;
    /// Builds the document and writes it in the brace syntax. Refuses (false, logged) when the
    /// last load of an existing file failed, so that an empty tree never replaces the user's file.
    bool WriteFile(const CHandle& node, CStreamWriter* writer, CPostedEvent* event) override;

    /// The document of the subtree below the node (nested Group:File nodes are asked to save
    /// themselves); owned by the caller; null when the node is gone.
    std::unique_ptr<CXmlDocument> BuildDocument(const CHandle& node);
    /// Rebuilds the subtree from a document (main thread). blobReader: the stream the document
    /// was parsed from (its blobs are read there; it must stay open while lists defer reading).
    void BuildFromDocument(CXmlDocument* document, CStreamReader* blobReader = nullptr);
    /// The new or reused node of an element, or an empty handle (neither "Name" nor "Path").
    CHandle CreateNodeFromElement(CXmlElement* element, const std::u16string& parentPath);
    /// The "File:Clear" request: when no load and no save runs, empties the node; else false.
    bool Clear();

    /// Code outside the node files (the mod manager) sets it, then calls ResolvePath; when not
    /// empty the node's file system is the native one rooted at this folder.
    void SetFolderOverride(const std::u16string& folder) { m_FolderOverride = folder; }
    const std::u16string& GetFolderOverride() const { return m_FolderOverride; }
    /// Loads running in the subtree.
    int32_t GetRunningLoadCount() const { return m_RunningLoads; }
    /// Whether the last load of this node's file failed (until a load succeeds or File changes).
    bool LastLoadFailed() const { return m_LastLoadFailed; }
    bool IsLoaded() { return m_LoadedProperty.Get(); }

    CPropertyEvent& ClearProperty() { return m_ClearProperty; }
    CPropertyStringVector& UserFolderProperty() { return m_UserFolderProperty; }
    CPropertyStringVector& OtherFolderProperty() { return m_OtherFolderProperty; }
    CPropertyBool& LoadedProperty() { return m_LoadedProperty; }

protected:
    CPropertyEvent m_ClearProperty;
    CPropertyStringVector m_UserFolderProperty;
    CPropertyStringVector m_OtherFolderProperty;
    CPropertyBool m_LoadedProperty;

private:
    void ClearOverlayMembers();

    std::u16string m_FolderOverride;
    std::unique_ptr<COverlayFileSystem> m_Overlay;
    /// Members of the overlay owned by the node (the own rooted file system is not among them).
    std::vector<std::unique_ptr<CFileSystem>> m_OverlayMembers;
    int32_t m_RunningLoads = 0;
    bool m_LastLoadFailed = false;
    /// Set by Destroy: load messages of the dying subtree no longer move the count.
    bool m_Destroying = false;
};

/// The parse of a node file: the document, and the reader it was parsed from (its blobs are
/// bound to that reader).
class CGroupFileLoadResult : public CFileLoadResult
{
public:
    std::unique_ptr<CXmlDocument> document;
    std::unique_ptr<CStreamReader> reader;
};

/// The load job of Group:File: parses the reader with ParseMarkupDocument into its result.
class CGroupFileLoadJob : public CFileLoadJob
{
public:
    CGroupFileLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader,
                      std::shared_ptr<CGroupFileLoadResult> result);
    bool Parse(CPostedEvent* event) override;
};

/// What the node-file reader and writer ask of the localization layer above them: the language
/// files of a node file are read after its nodes were built and written when it is written.
class CNodeFileLocalization
{
public:
    virtual void OnNodeFileBuilt(const CHandle& groupFile) = 0;
    virtual void OnNodeFileWritten(const CHandle& groupFile) = 0;

protected:
    ~CNodeFileLocalization() = default;
};
/// Installs the localization layer (null: none; language files are then left alone).
void SetNodeFileLocalization(CNodeFileLocalization* localization);

/// The factory of `Group:File`.
CNode* CreateGroupFileNode(const char16_t* name);
/// Registers `Group:File` (the engine start calls it; tests too; twice only redefines).
void RegisterFileNodeTypes();

/// The reader of the node file whose tree is being built, for the blobs that
/// CNode::LoadProperties reads; null outside a build or when the file could not be opened.
CStreamReader* GetNodeFileBlobReader();
