/*
 * Fills a group with children made from the files or folders that match a filter. Load removes the
 * children made earlier, takes the file system of the nearest CGroupFile above and enumerates it;
 * the static callbacks pass the entries to AddFileChild or AddFolderChild, which create the child
 * and set its File. Setting properties can run code that destroys the loader, so the enumeration
 * carries a handle that is tested before each use. Load messages from below are counted and passed
 * up as one start and one end.
 */
#include "engine/files/Loader.h"

#include "engine/core/Convert.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/files/FileSystem.h"
#include "engine/files/GroupFile.h"

#include <string>
#include <vector>

namespace
{
constexpr uint32_t kSavedCopiedAccepting = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

CGroupLoader* LoaderFrom(void* userData)
{
    // Unchecked casts: the pointer must be a loader stored as a CObject, as it is for the two
    // events this class owns.
    return static_cast<CGroupLoader*>(static_cast<CNode*>(static_cast<CObject*>(userData)));
}

bool OnLoaderLoad(CEventPayload*, void* userData)
{
    if (userData == nullptr)
        return false;
    CGroupLoader* loader = LoaderFrom(userData);
    CHandle keep(loader->GetHandle());
    if (keep.IsAlive())
        loader->Load();
    // Other handlers of "File:Load" go on regardless; the loader does not claim the event.
    return false;
}

bool OnLoaderRandom(CEventPayload*, void* userData)
{
    if (userData == nullptr)
        return false;
    CGroupLoader* loader = LoaderFrom(userData);
    CHandle keep(loader->GetHandle());
    return keep.IsAlive() && loader->PickRandomChild();
}

bool HasFileProperty(const CNode* node)
{
    // The presence of the property decides, not its value. A child added by hand whose type has a
    // File therefore counts as made from a file: Load deletes it and a save leaves it out.
    return node != nullptr && node->FindProperty(CName(u"File")).IsAlive();
}

/// The enumeration's context: the loader and a counted reference that tells whether it still
/// lives (a child's load may run code that destroys it).
struct CEnumeration
{
    CGroupLoader* loader;
    CHandle self;
};
}

CGroupLoader::CGroupLoader(const char16_t* name)
    : CClearableGroup(name),
      m_Type(u"Type", u"Group:File", kSavedCopiedAccepting),
      m_Filter(u"Filter", u"*", kSavedCopiedAccepting),
      m_PropertyName(u"PropertyName", nullptr, 0, kSavedCopiedAccepting),
      m_PropertyValue(u"PropertyValue", nullptr, 0, kSavedCopiedAccepting),
      m_Child(u"Child", u"", PropertyFlagCopied),
      m_Random(u"Random", u"File:Random", &OnLoaderRandom),
      m_Load(u"Load", u"File:Load", &OnLoaderLoad)
{
    AddProperties({&m_Type, &m_Filter, &m_PropertyName, &m_PropertyValue, &m_Child, &m_Random, &m_Load});
    // A new loader is inert, and being Disabled is its default, so that state is not saved.
    SetState(kStateDisabled);
    m_StateProperty.ResetChangeStamp();
    // Written into the stored index directly, and the stamp is reset after it, so the default does
    // not count as a change.
    m_StateGlobalProperty.GetStoredIndex() = kStateDisabled;
    m_StateGlobalProperty.ResetChangeStamp();
}

CGroupLoader::~CGroupLoader()
{
    // m_Type is the first property the constructor adds, so this withdraws the loader's own
    // properties before the members die.
    RemovePropertiesDownTo(&m_Type);
}

bool CGroupLoader::IsReady()
{
    if (!m_OwnReady)
        return false;
    for (size_t i = 0; i < GetChildCount(); ++i)
    {
        CHandle holder(GetChild(i));
        CNode* child = holder.As<CNode>();
        if (child == nullptr)
            continue;
        // One child that is not ready or is Disabled holds the whole loader back. Without
        // children, the loader's own flag decides.
        if (!child->GetReady() || child->StateProperty().GetIndex() == kStateDisabled)
            return false;
    }
    return true;
}

void CGroupLoader::WalkStep(CNodeStack& stack)
{
    // The loader takes itself off the stack, as the saving walk expects, then pushes just the
    // children without a File. The others are made anew by Load and need no place in the node
    // file.
    stack.Pop();
    std::vector<CHandle> handMade;
    for (const CHandle& holder : GetChildren())
    {
        const CNode* child = holder.As<CNode>();
        if (child != nullptr && !HasFileProperty(child))
            handMade.push_back(holder);
    }
    stack.PushAll(handMade);
}

bool CGroupLoader::LoadProperties(CXmlElement* element)
{
    CNode::LoadProperties(element);
    // Posted after the properties were read, so the handler finds Type and Filter set, and the
    // listing does not run as a direct call inside the build of the enclosing node file.
    m_Load.Post(GetHandle(), 0.0);
    return true;
}

void CGroupLoader::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageLoadStarted)
    {
        // Passes on the first start and the last end. Two overlapping loads count 0, 1, 2, 1, 0
        // and send the parent one message at each end.
        if (m_RunningLoads++ == 0)
            SendToParent(kMessageLoadStarted, GetHandle());
        return;
    }
    if (message == kMessageLoadFinished)
    {
        if (--m_RunningLoads == 0)
        {
            CHandle self(GetHandle());
            NotifyListeners(kMessageFileLoadEnded, self, GetNullHandle());
            // A listener may have destroyed the loader, so the handle is asked before the parent
            // is told.
            if (self.IsAlive())
                SendToParent(kMessageLoadFinished, self);
        }
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

CFileSystem* CGroupLoader::FindFileSystem() const
{
    for (CNode* node = GetParent(); node != nullptr; node = node->GetParent())
    {
        // The nearest group above decides, whatever its file system is; the work folder serves
        // loaders that have no such group above them.
        if (CGroupFile* file = dynamic_cast<CGroupFile*>(node))
            return file->GetFileSystem();
    }
    return GetWorkFolder();
}

void CGroupLoader::Load()
{
    CHandle self(GetHandle());
    SetOwnReady(false);
    // The children made from files go; those made by hand (without a File) stay.
    for (size_t i = GetChildCount(); i-- > 0;)
    {
        // Deleting one child can run code that removes others. If five children shrink to two
        // after index 4 is deleted, indexes 3 and 2 are skipped and the loop goes on at 1.
        if (i >= GetChildCount())
            continue;
        CHandle child(GetChild(i));
        if (HasFileProperty(child.As<CNode>()))
            DeleteNode(child);
        if (!self.IsAlive())
            return;
    }
    CFileSystem* fileSystem = FindFileSystem();
    if (fileSystem != nullptr)
    {
        CEnumeration context{this, self};
        m_EnumerationFileSystem = fileSystem;
        // A copy, because handlers that run during the enumeration may change Filter.
        const std::u16string pattern = m_Filter.Get();
        if (pattern.find(u'.') != std::u16string::npos)
            fileSystem->Enumerate(nullptr, &OnFileEntry, &context, pattern.c_str());
        else
            fileSystem->Enumerate(&OnFolderEntry, nullptr, &context, pattern.c_str());
        if (!self.IsAlive())
            return;
        // AddFolderChild uses this pointer, which is meant to be valid during an enumeration only.
        m_EnumerationFileSystem = nullptr;
    }
    SetOwnReady(true);
}

bool CGroupLoader::OnFileEntry(const char16_t* name, void* context)
{
    CEnumeration* enumeration = static_cast<CEnumeration*>(context);
    // The handle is tested first: once the loader is gone, the plain pointer beside it must not be
    // followed.
    return enumeration->self.IsAlive() && enumeration->loader->AddFileChild(name);
}

bool CGroupLoader::OnFolderEntry(const char16_t* name, void* context)
{
    CEnumeration* enumeration = static_cast<CEnumeration*>(context);
    return enumeration->self.IsAlive() && enumeration->loader->AddFolderChild(name);
}

CHandle CGroupLoader::MakeChild(const std::u16string& name)
{
    const std::u16string typeName = m_Type.Get();
    CNodeType* type = FindNodeType(CName(typeName.c_str())).As<CNodeType>();
    if (type == nullptr)
    {
        PrintLog(kLogError, u"Loader '%ls' cannot make '%ls': node type '%ls' is not registered", GetPathText().c_str(),
                 name.c_str(), typeName.c_str());
        return CHandle();
    }
    CHandle child = type->CreateNode(CName(name.c_str()));
    // Attached before the callers set File, so that change reaches a node which already has its
    // place in the tree.
    if (CNode* node = child.As<CNode>())
        node->SetParent(GetHandle());
    return child;
}

bool CGroupLoader::AddFileChild(const char16_t* fileName)
{
    const std::u16string file(fileName);
    // Cut at the first dot: "town.day.qor" gives "town", and ".hidden" gives an empty name.
    const std::u16string name = file.substr(0, file.find(u'.'));
    // A name that begins with "." gives no node name; a child without a name cannot be made.
    if (name.empty())
        return true;
    // Files that share a stem share a child: "a.png" and "a.jpg" both lead to "a", and the one
    // listed later sets File last.
    CHandle child(FindChild(CName(name.c_str())));
    if (!child.IsAlive())
    {
        child = MakeChild(name);
        if (!child.IsAlive())
            return false;
    }
    CNode* node = child.As<CNode>();
    CProperty* fileProperty = node->FindProperty(CName(u"File")).As<CProperty>();
    if (fileProperty == nullptr || fileProperty->GetType() != ValueTypeString)
    {
        PrintLog(kLogError, u"Loader '%ls': node type '%ls' has no text property File", GetPathText().c_str(),
                 m_Type.Get().c_str());
        return false;
    }
    const std::u16string& filter = m_Filter.Get();
    const size_t slash = filter.find_last_of(u'/');
    std::u16string text = slash == std::u16string::npos ? std::u16string() : filter.substr(0, slash + 1);
    text += file;
    CPropertyString* fileText = static_cast<CPropertyString*>(fileProperty);
    if (fileText->Get() != text)
        fileText->Set(text);
    if (!child.IsAlive())
        return true;

    // Copies: a child's change handling may run code that edits the loader's lists.
    const StringVector names = m_PropertyName.Get();
    const StringVector values = m_PropertyValue.Get();
    // Names and values pair up by index and the surplus of the longer list is ignored: names {A,
    // B} with values {1} set A alone.
    for (size_t k = 0; k < names.size() && k < values.size(); ++k)
    {
        if (!child.IsAlive())
            break;
        CProperty* property = node->FindProperty(CName(names[k].c_str())).As<CProperty>();
        if (property == nullptr)
            continue;
        property->Pull();
        // The conversion writes straight into the property's storage, so the change has to be
        // announced separately. A text that does not convert is not announced.
        if (ConvertValue(property->GetValuePointer(), property->GetType(), &values[k], ValueTypeString))
            property->NotifyChanged();
    }
    return true;
}

bool CGroupLoader::AddFolderChild(const char16_t* folderName)
{
    const std::u16string folder(folderName);
    // Folders whose names begin with "_" are kept out of the listing; the others still count.
    if (folder.empty() || folder[0] == u'_')
        return true;
    if (FindChild(CName(folder.c_str())).IsAlive())
        return true;
    // The sub-folder's index file, next to where the pattern looked.
    const std::u16string& filter = m_Filter.Get();
    const size_t slash = filter.find_last_of(u'/');
    std::u16string index = slash == std::u16string::npos ? std::u16string() : filter.substr(0, slash + 1);
    index += folder;
    index += u"/Index.qor";
    if (m_EnumerationFileSystem == nullptr || !m_EnumerationFileSystem->Exists(index.c_str()))
        return true;
    CHandle child = MakeChild(folder);
    CNode* node = child.As<CNode>();
    if (node == nullptr)
        return false;
    CProperty* fileProperty = node->FindProperty(CName(u"File")).As<CProperty>();
    if (fileProperty != nullptr && fileProperty->GetType() == ValueTypeString)
    {
        CPropertyString* fileText = static_cast<CPropertyString*>(fileProperty);
        if (fileText->Get() != index)
            fileText->Set(index);
    }
    return true;
}

bool CGroupLoader::PickRandomChild()
{
    const size_t count = GetChildCount();
    // Also keeps the remainder below from dividing by zero.
    if (count == 0)
    {
        m_Child.Set(u"");
        return true;
    }
    // The remainder stays within 0 to count - 1: a draw of 17 with 5 children picks index 2.
    const uint32_t index = NextRandom() % static_cast<uint32_t>(count);
    CHandle child(GetChild(index));
    CNode* node = child.As<CNode>();
    m_Child.Set(node != nullptr ? std::u16string_view(node->GetPathText()) : std::u16string_view());
    return true;
}

CNode* CreateGroupLoaderNode(const char16_t* name)
{
    return new CGroupLoader(name);
}

void RegisterLoaderNodeTypes()
{
    RegisterNodeType(u"Group:Loader", u"Load files or folders of a type with filter", &CreateGroupLoaderNode, true);
}
