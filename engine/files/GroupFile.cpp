/*
 * Keeps a subtree of nodes in a markup file. A load goes from StartLoad, which empties the group
 * and hands a reader to a job, through Parse, which fills a shared result, to OnLoadSucceeded,
 * which builds nodes from that result. A save walks the children into a new document and writes it
 * as text. Load messages from below are counted, so the parent sees one start and one end per busy
 * period. File lookups use a cached file system that can layer further folders around the group's
 * own. The blob reader and the localization hook are globals shared by all groups.
 */
#include "engine/files/GroupFile.h"

#include "engine/files/FileSystem.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"

#include <unordered_map>
#include <utility>

namespace
{
constexpr uint32_t kFlagsFileSetting = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// Set while BuildFromDocument reads properties (main thread only).
CStreamReader* g_BlobReader = nullptr;

bool OnClearRequest(CEventPayload*, void* userData)
{
    if (userData == nullptr)
        return false;
    // A void pointer must be cast back to the type it was stored as, here CObject, before stepping
    // down to CNode. The dynamic_cast then turns a node of another class into null.
    CGroupFile* group = dynamic_cast<CGroupFile*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
    if (group == nullptr)
        return false;
    // Holds the group for the length of Clear, which destroys children and so may run code that
    // lets go of it.
    CHandle keep(group->GetHandle());
    return group->Clear();
}

// Not owned: the layer must outlive its installation, or null must be installed before it goes.
// Both uses test for null.
CNodeFileLocalization* g_Localization = nullptr;

// Passes the length along, so the text needs no terminator at that point. Treat the result as a
// view and keep the source text alive while it is in use.
CName ViewOf(std::u16string_view text)
{
    return CName(text.data(), static_cast<int32_t>(text.size()));
}

std::u16string TypeNameOf(const CNode* node)
{
    if (const CNodeType* type = node->GetNodeType())
    {
        const CName& name = type->GetName();
        return std::u16string(name.text, static_cast<size_t>(name.length));
    }
    // A node without a type is written as "Group", the same type CreateNodeFromElement falls back
    // to for element names it cannot resolve.
    return u"Group";
}

/// Names that would break paths (or make a second root) are refused.
bool IsUsableNodeName(std::u16string_view name)
{
    // The dot names are compared whole: "." and ".." are refused while "..a" passes. A "/" is
    // refused at any position, because "a/b" would read as two path steps.
    return !name.empty() && name.find(u'/') == std::u16string::npos && name != u"." && name != u"..";
}

/// One entry of the build's walk: a document node and the path of the node its elements go under.
struct BuildEntry
{
    // Points into the document, which must outlive the walk.
    CXmlNode* node;
    std::u16string parentPath;
};
} // namespace

CStreamReader* GetNodeFileBlobReader()
{
    return g_BlobReader;
}

// ---- Construction and destruction -----------------------------------------------------------

CGroupFile::CGroupFile(const char16_t* name)
    : CFileNode<CNode>(name),
      m_ClearProperty(u"Clear", u"File:Clear", &OnClearRequest),
      m_UserFolderProperty(u"UserFolder", nullptr, 0, kFlagsFileSetting),
      m_OtherFolderProperty(u"OtherFolder", nullptr, 0, kFlagsFileSetting),
      m_LoadedProperty(u"Loaded", false, PropertyFlagCopied)
{
    AddProperties({&m_ClearProperty, &m_UserFolderProperty, &m_OtherFolderProperty, &m_LoadedProperty});
}

CGroupFile::~CGroupFile()
{
    // The file systems below the overlay may be the inner ones of the own rooted one.
    SetCachedFileSystem(nullptr);
    // Runs before the reset because the overlay holds plain pointers to members that
    // m_OverlayMembers owns.
    ClearOverlayMembers();
    m_Overlay.reset();
    // m_ClearProperty is the first property the constructor adds, so it marks where this class's
    // properties begin. They are withdrawn here, before the member objects themselves are
    // destroyed.
    RemovePropertiesDownTo(&m_ClearProperty);
}

void CGroupFile::Destroy()
{
    CHandle self(GetHandle());
    // Must be read before m_Destroying is set on the next line. A second Destroy then finds the
    // flag set and does not report another end to the parent.
    const bool counting = m_RunningLoads > 0 && !m_Destroying;
    m_Destroying = true;
    // The parent saw one start for every load in this subtree, its own included: it gets one end.
    m_Loading.GetStored() = 1.0f;
    if (counting)
    {
        // Zeroed before the listeners run, so code they call already sees no running loads.
        m_RunningLoads = 0;
        NotifyListeners(kMessageFileLoadEnded, self, GetNullHandle());
        SendToParent(kMessageLoadFinished, self);
    }
    CFileNode<CNode>::Destroy();
}

CNode* CreateGroupFileNode(const char16_t* name)
{
    return new CGroupFile(name);
}

void RegisterFileNodeTypes()
{
    RegisterNodeType(u"Group:File",
                     u"This node is like a Group node, but it also allows to save its child nodes to a *.qor file. "
                     u"We thought would not be a very good idea if you have to create all the nodes every time from "
                     u"scratch, so storing your nodes in the hard drive seems like a good idea after all, isn't it?",
                     &CreateGroupFileNode, true);
}

// ---- Node operations ---------------------------------------------------------------------------

void CGroupFile::WalkStep(CNodeStack& stack)
{
    stack.Pop();
}

void CGroupFile::PullProperty(CProperty*) {}

void CGroupFile::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.IsAlive())
    {
        CFileNode<CNode>::HandleMessage(message, sender, link);
        return;
    }
    CHandle self(GetHandle());
    switch (message)
    {
    // ResolvePath broadcasts this same message to the children, so moving one group makes the
    // nested ones resolve again, level by level.
    case kMessageNewParent:
        ResolvePath();
        return;
    case kMessageLoadStarted:
        if (m_Destroying)
            return;
        // Only the edges of the count are passed on. With two overlapping loads it goes 0, 1, 2,
        // 1, 0: the first step sends a start, the last sends an end, and the two between are
        // silent.
        if (m_RunningLoads++ == 0)
        {
            m_LoadedProperty.SetBool(false);
            SendToParent(kMessageLoadStarted, self);
        }
        return;
    case kMessageLoadFinished:
        if (m_Destroying || m_RunningLoads <= 0)
            return; // an end without a start would leave the count unable to reach 0 again
        if (--m_RunningLoads == 0)
        {
            // Set before the listeners are told, so a listener that reads Loaded already finds it
            // true.
            m_LoadedProperty.SetBool(true);
            NotifyListeners(kMessageFileLoadEnded, self, GetNullHandle());
            SendToParent(kMessageLoadFinished, self);
        }
        return;
    case kMessageRefresh:
        // The children check their files; this node's own file is not reloaded by a refresh.
        BroadcastToChildren(kMessageRefresh, self);
        return;
    default:
        CFileNode<CNode>::HandleMessage(message, sender, link);
        return;
    }
}

void CGroupFile::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        CFileNode<CNode>::OnPropertyChanged(property);
        // Derived classes may react to AutoLoad whenever the node's global state changes.
        OnPropertyChanged(&m_AutoLoad);
        return;
    }
    // Ends the call that the branch above makes. That call is virtual, so an override in a derived
    // class sees m_AutoLoad first and can act on it.
    if (property == &m_AutoLoad)
        return;
    if (property == &m_File)
    {
        std::u16string& text = m_File.GetStored();
        // "levels/town" becomes "levels/town.qor" and is announced again; the nested call finds
        // ".qor" and goes on to the code below. The search accepts ".qor" at any position, so
        // "town.qor.bak" is left as it is.
        if (!text.empty() && text.find(u".qor") == std::u16string::npos)
        {
            // The notification handles the completed text through this same operation.
            text += u".qor";
            m_File.NotifyChanged();
            return;
        }
        // A failure belongs to the file that was named before. Keeping the flag would make
        // WriteFile refuse to save over an existing file under the new name.
        m_LastLoadFailed = false;
        CFileNode<CNode>::OnPropertyChanged(property);
        return;
    }
    if (property == &m_UserFolderProperty || property == &m_OtherFolderProperty)
    {
        ResolvePath();
        return;
    }
    CFileNode<CNode>::OnPropertyChanged(property);
}

// ---- File system -------------------------------------------------------------------------------

void CGroupFile::ClearOverlayMembers()
{
    // The overlay forgets its plain pointers first and the objects are freed second. In the other
    // order it would hold dangling pointers in between.
    if (m_Overlay != nullptr)
        m_Overlay->ClearMembers();
    m_OverlayMembers.clear();
}

bool CGroupFile::ResolvePath()
{
    const bool changed = CFileNodeCore::ResolvePath();
    // The file system objects were built anew even when the path text stayed: the children's
    // rooted file systems stand on them and must be rebuilt too.
    BroadcastToChildren(kMessageNewParent, GetHandle());
    return changed;
}

CFileSystem* CGroupFile::GetFileSystem()
{
    // The folder settings below are read only while nothing is cached. Changing one of them
    // therefore has to be followed by ResolvePath, as OnPropertyChanged does for UserFolder and
    // OtherFolder.
    if (CFileSystem* cached = GetCachedFileSystem())
        return cached;
    ClearOverlayMembers();
    // The override returns before the overlay is considered, so UserFolder and OtherFolder have no
    // effect while it is set.
    if (!m_FolderOverride.empty())
    {
        CFileSystem* own = MakeOwnRootedFileSystem(GetNativeFileSystem(), m_FolderOverride);
        SetCachedFileSystem(own);
        return own;
    }
    CFileSystem* base = GetTemplateFileSystem();
    const StringVector& userFolders = m_UserFolderProperty.Get();
    const StringVector& otherFolders = m_OtherFolderProperty.Get();
    if (base != nullptr && (!userFolders.empty() || !otherFolders.empty()))
    {
        if (m_Overlay == nullptr)
            m_Overlay = std::make_unique<COverlayFileSystem>();
        // Either way the overlay member is the group's own rooted file system. It is reused when
        // the template already returned it, else made around base with an empty folder.
        CFileSystem* own = base == GetOwnRootedFileSystem() ? base : MakeOwnRootedFileSystem(base, u"");
        // A top-level node file is looked for in the user's and the other folders first; a deeper
        // one in its own folder first, which also receives its new files.
        CNode* parent = GetParent();
        // Top level means directly below a nameless node that has no parent itself. With
        // UserFolder {A} and OtherFolder {B}, the member order is A, B, own for a top-level group
        // and own, A, B for a deeper one.
        const bool topLevel = parent != nullptr && parent->GetParent() == nullptr && parent->GetNameText().empty();
        if (!topLevel)
            m_Overlay->AddMember(own);
        for (const std::u16string& folder : userFolders)
        {
            // Without a Documents folder the user folders are left out and the rest of the overlay
            // still works.
            if (CFileSystem* documents = GetDocumentsFolder())
            {
                m_OverlayMembers.push_back(std::make_unique<CRootedFileSystem>(documents, folder.c_str()));
                // The overlay gets a plain pointer. It stays valid when m_OverlayMembers grows,
                // because the vector moves the unique_ptrs and not the objects behind them.
                m_Overlay->AddMember(m_OverlayMembers.back().get());
            }
        }
        for (const std::u16string& folder : otherFolders)
        {
            m_OverlayMembers.push_back(std::make_unique<CRootedFileSystem>(GetNativeFileSystem(), folder.c_str()));
            m_Overlay->AddMember(m_OverlayMembers.back().get());
        }
        if (topLevel)
            m_Overlay->AddMember(own);
        base = m_Overlay.get();
    }
    SetCachedFileSystem(base);
    return base;
}

// ---- Loading -----------------------------------------------------------------------------------------

CGroupFileLoadJob::CGroupFileLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader,
                                     std::shared_ptr<CGroupFileLoadResult> result)
    : CFileLoadJob(owner, std::move(reader), std::move(result))
{
}

// Runs on the worker pool, so it touches only the reader and the result; nodes are built later, in
// OnLoadSucceeded.
bool CGroupFileLoadJob::Parse(CPostedEvent*)
{
    // The static_cast holds because the job's constructor accepts no other result type. A null
    // reader is how StartLoad hands over a file that did not open or that was refused.
    auto* result = static_cast<CGroupFileLoadResult*>(m_Result.get());
    if (result == nullptr || m_Reader == nullptr)
        return false;
    std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(*m_Reader);
    if (document == nullptr)
        return false;
    result->document = std::move(document);
    // The document's blobs are bound to the reader they were parsed from.
    result->reader = std::move(m_Reader);
    return true;
}

bool CGroupFile::StartLoad()
{
    // Readiness is withdrawn before the children go, so code that runs during their destruction
    // does not see a ready group.
    SetOwnReady(false);
    DestroyChildren();
    std::unique_ptr<CStreamReader> reader = OpenFileForLoad();
    // A node file that (through nested node files) includes itself would grow the tree for ever.
    for (CNode* ancestor = GetParent(); ancestor != nullptr && reader != nullptr; ancestor = ancestor->GetParent())
    {
        CGroupFile* group = dynamic_cast<CGroupFile*>(ancestor);
        if (group != nullptr && !GetFullPath().empty() && group->GetFullPath() == GetFullPath())
        {
            PrintLog(kLogError, u"Node '%ls' not loaded: File '%ls' is already loaded by its ancestor '%ls'",
                     GetPathText().c_str(), GetFullPath().c_str(), group->GetPathText().c_str());
            reader.reset();
        }
    }
    auto result = std::make_shared<CGroupFileLoadResult>();
    // The job is started even without a reader, so a refused or unopened file ends through the
    // same route as a failed parse.
    return StartLoadJob(std::make_unique<CGroupFileLoadJob>(GetHandle(), std::move(reader), result));
}

bool CGroupFile::OnLoadSucceeded(CEventPayload* event)
{
    CHandle self(GetHandle());
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* result = dynamic_cast<CGroupFileLoadResult*>(taken.get());
    m_LastLoadFailed = false;
    if (result != nullptr && result->document != nullptr)
        BuildFromDocument(result->document.get(), result->reader.get());
    taken.reset();
    // Building runs property and state handlers that may destroy this group. In that case no
    // member may be touched, and the template's completion is skipped.
    if (!self.IsAlive())
        return true;
    return CFileNodeCore::OnLoadSucceeded(event);
}

bool CGroupFile::OnLoadFailed(CEventPayload* event)
{
    m_LastLoadFailed = true;
    return CFileNodeCore::OnLoadFailed(event);
}

// Works in two passes: first the nodes are created from the elements, then their properties are
// read. While a property is being read, the nodes that the file describes have thus already been
// created, including those further down in it.
void CGroupFile::BuildFromDocument(CXmlDocument* document, CStreamReader* blobReader)
{
    if (document == nullptr)
        return;
    CHandle self(GetHandle());
    const uint32_t previousState = GetStateIndex();
    // Remembers whether this call did the disabling. A group that was Disabled beforehand is left
    // so at the end.
    const bool disabledHere = previousState != kStateDisabled;
    if (disabledHere)
        SetState(kStateDisabled);

    // An explicit stack instead of recursion, so a deeply nested document does not use up the
    // thread's call stack.
    std::vector<BuildEntry> stack;
    stack.reserve(256);
    stack.push_back({document, GetPathText()});
    // This list and createdElements run in parallel: index i holds a node and the element it came
    // from. Nodes are kept as handles because a later step may destroy them.
    std::vector<CHandle> createdNodes;
    std::vector<CXmlElement*> createdElements;


    while (!stack.empty() && self.IsAlive())
    {
        BuildEntry entry = std::move(stack.back());
        stack.pop_back();
        std::u16string childPath = std::move(entry.parentPath);
        if (entry.node->GetKind() == XmlKindElement)
        {
            auto* element = static_cast<CXmlElement*>(entry.node);
            CHandle node = CreateNodeFromElement(element, childPath);
            // When no node was made, childPath keeps the parent's path, and so the element's
            // children go to the enclosing node.
            if (CNode* made = node.As<CNode>())
            {
                createdNodes.push_back(node);
                createdElements.push_back(element);
                // Read back from the node instead of being put together here, because an element
                // with "Path" may have landed somewhere else in the tree.
                childPath = made->GetPathText();
            }
        }
        const std::vector<CXmlNode*>& children = entry.node->GetChildren();
        // Pushed last to first, so they are popped in document order: children A, B, C go in as C,
        // B, A, and A's whole subtree is handled before B.
        for (size_t i = children.size(); i-- > 0;)
            stack.push_back({children[i], childPath});
    }

    // Saved and put back after the loop, so a build started from inside LoadProperties returns the
    // outer build's reader. The loop has no early return that could leave the global pointing at a
    // reader about to be freed.
    CStreamReader* const previousReader = g_BlobReader;
    g_BlobReader = blobReader;
    for (size_t i = 0; i < createdNodes.size() && self.IsAlive(); ++i)
    {
        CHandle node = createdNodes[i];
        if (CNode* made = node.As<CNode>())
            made->LoadProperties(createdElements[i]);
    }
    g_BlobReader = previousReader;

    if (disabledHere && self.IsAlive())
        SetState(previousState);
    // The texts of the localized strings just built live in the node file's language files.
    if (g_Localization != nullptr && self.IsAlive())
        g_Localization->OnNodeFileBuilt(self);
}

CHandle CGroupFile::CreateNodeFromElement(CXmlElement* element, const std::u16string& parentPath)
{
    if (element == nullptr)
        return CHandle();
    // "Name" wins when both attributes are present; "Path" is looked at only without it.
    if (const CMarkupText* name = element->FindAttribute(u"Name"))
    {
        if (!IsUsableNodeName(*name))
        {
            PrintLog(kLogWarning, u"Node file '%ls': element '%ls' has an unusable Name '%ls'; its children go to the enclosing node",
                     GetFullPath().c_str(), element->GetName().c_str(), name->c_str());
            return CHandle();
        }
        // The 1 stands for the separator. Under a parent path of 1800 units a name of 247 gives
        // 2048 and passes, while one of 248 gives 2049 and is refused.
        if (name->size() > kNodeFileMaxNameLength || parentPath.size() + 1 + name->size() > kNodeFileMaxPathLength)
        {
            PrintLog(kLogWarning,
                     u"Node file '%ls': element '%ls' has a Name of %u units under a path of %u, over the limits of %u "
                     u"and %u; it is skipped and its children go to the enclosing node",
                     GetFullPath().c_str(), element->GetName().c_str(), static_cast<unsigned>(name->size()),
                     static_cast<unsigned>(parentPath.size()), static_cast<unsigned>(kNodeFileMaxNameLength),
                     static_cast<unsigned>(kNodeFileMaxPathLength));
            return CHandle();
        }
        CName pathView = ViewOf(parentPath);
        CHandle parent = FindNode(this, pathView, true);
        // If the enclosing path does not resolve, plain Group nodes stand in for it, so the
        // element still gets a parent.
        if (!parent.IsAlive())
            parent = CreateNodeAtPath(CName(u"Group"), ViewOf(parentPath), GetHandle());
        if (!parent.IsAlive())
            return CHandle();
        CHandle type = FindNodeType(ViewOf(element->GetName()));
        CNodeType* nodeType = type.As<CNodeType>();
        // An unknown type, or one without a factory, becomes a Group, so the nodes below it keep
        // their place in the tree.
        if (nodeType == nullptr || nodeType->GetFactory() == nullptr)
        {
            type = FindNodeType(CName(u"Group"));
            nodeType = type.As<CNodeType>();
        }
        if (nodeType == nullptr)
            return CHandle();
        // The name view must stay valid while the node takes it in.
        CHandle node = nodeType->CreateNode(ViewOf(*name));
        if (CNode* made = node.As<CNode>())
            made->SetParent(parent);
        return node;
    }
    if (const CMarkupText* path = element->FindAttribute(u"Path"))
    {
        // An element may address any node by path, but never the file node or the nodes above
        // it: replacing one of them would destroy the tree that is being built.
        if (path->size() > kNodeFileMaxPathLength)
        {
            PrintLog(kLogWarning,
                     u"Node file '%ls': element '%ls' has a Path of %u units, over the limit of %u; it is skipped",
                     GetFullPath().c_str(), element->GetName().c_str(), static_cast<unsigned>(path->size()),
                     static_cast<unsigned>(kNodeFileMaxPathLength));
            return CHandle();
        }
        CHandle existing = FindNodeFrom(ViewOf(*path), false, GetHandle());
        // The lookup starts at this group. A path that leads to no node yet passes the test, and a
        // node is made there.
        if (path->empty() || (existing.IsAlive() && IsUnder(existing)))
        {
            PrintLog(kLogWarning, u"Node file '%ls': element '%ls' with Path '%ls' would replace the file node or its ancestors",
                     GetFullPath().c_str(), element->GetName().c_str(), path->c_str());
            return CHandle();
        }
        return CreateNodeAtPath(ViewOf(element->GetName()), ViewOf(*path), GetHandle());
    }
    return CHandle();
}

bool CGroupFile::Clear()
{
    // A running load would build its nodes into the emptied group afterwards, and a save still
    // needs the children it walks.
    if (IsLoading() || IsSaving())
        return false;
    SetOwnReady(false);
    DestroyChildren();
    m_LoadedProperty.SetBool(false);
    return true;
}

// ---- Saving ----------------------------------------------------------------------------------------

std::unique_ptr<CXmlDocument> CGroupFile::BuildDocument(const CHandle& node)
{
    // The argument serves as a liveness test; the walk below takes the children of this group.
    if (!node.IsAlive())
        return nullptr;
    CNodeStack stack;
    stack.PushAll(GetChildren());
    auto document = std::make_unique<CXmlDocument>(u"1.0", u"utf-16");
    // Finds the element of a node's parent. A parent is visited before its children, so it is
    // already entered; the group itself is not in the map, which sends its direct children to the
    // document.
    std::unordered_map<const CObject*, CXmlElement*> elements;
    while (!stack.IsEmpty())
    {
        CHandle top = stack.Top();
        CNode* current = top.As<CNode>();
        if (current == nullptr)
        {
            // WalkStep does the popping for live nodes. An entry whose node is gone has to be
            // popped here, or the loop would not end.
            stack.Pop();
            continue;
        }
        auto* element = new CXmlElement(TypeNameOf(current));
        // A nested group adds its own element and properties to this document, while its content
        // goes to its own file through this event. Its WalkStep pushes no children.
        if (dynamic_cast<CGroupFile*>(current) != nullptr)
            PostEventTo(kFileSaveEvent, current, GetOwnerFile().Get(), 0.0);
        elements[current] = element;
        const auto parent = elements.find(current->GetParent());
        element->SetParent(parent != elements.end() ? static_cast<CXmlNode*>(parent->second) : document.get());
        current->SaveProperties(element);
        // Virtual: the node type decides which children are saved. An override must pop the node
        // itself, since the loop relies on the stack shrinking.
        current->WalkStep(stack);
    }
    // Called once the document is complete but before WriteFile writes it, and also for callers
    // that only build a document.
    if (g_Localization != nullptr && node.IsAlive())
        g_Localization->OnNodeFileWritten(GetHandle());
    return document;
}

bool CGroupFile::WriteFile(const CHandle& node, CStreamWriter* writer, CPostedEvent*)
{
    if (m_LastLoadFailed)
    {
        CFileSystem* fileSystem = GetFileSystem();
        // Where no file exists nothing can be replaced, so a group whose file is still missing can
        // be saved and thereby creates it.
        if (fileSystem != nullptr && fileSystem->Exists(GetFileName().c_str()))
        {
            PrintLog(kLogError, u"Node '%ls' not saved: its last load of File '%ls' failed, and its tree would replace the file",
                     GetPathText().c_str(), GetFullPath().c_str());
            return false;
        }
    }
    if (writer == nullptr)
        return false;
    std::unique_ptr<CXmlDocument> document = BuildDocument(node);
    if (document == nullptr)
        return false;
    return document->WriteBrace(*writer, 0);
}

void SetNodeFileLocalization(CNodeFileLocalization* localization)
{
    g_Localization = localization;
}
