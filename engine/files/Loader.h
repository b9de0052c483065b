#pragma once
// Group:Loader: a group that fills itself from a folder listing. With a file pattern (a Filter
// holding ".") each matching file becomes a child file node of one type; with a folder pattern
// each sub-folder that holds an "Index.qor" becomes a child node file. The children it makes
// from files are rebuilt at every load and are never written into an enclosing node file.
#include "engine/core/Node.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyString.h"

#include <cstdint>

class CFileSystem;

/// The node type `Group:Loader`.
class CGroupLoader : public CClearableGroup
{
public:
    explicit CGroupLoader(const char16_t* name);
    ~CGroupLoader() override;

    /// Own-ready, and every live child Ready and not Disabled by its own State: a loader waits
    /// for all it made, whether enabled yet or not.
    bool IsReady() override;
    /// Walks only the children that did not come from files (those without a File property).
    void WalkStep(CNodeStack& stack) override;
    /// The node base's reading, then a load at the next event dispatch.
    bool LoadProperties(CXmlElement* element) override;
    /// Counts the loads running below and reports the first start and the last end upwards.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    /// Removes the children made from files and makes them again from the current listing.
    void Load();
    /// Sets Child to the Path of a child picked with the shared random generator (empty when
    /// there are none); answers true.
    bool PickRandomChild();

    CPropertyString& TypeProperty() { return m_Type; }
    CPropertyString& FilterProperty() { return m_Filter; }
    CPropertyStringVector& PropertyNameProperty() { return m_PropertyName; }
    CPropertyStringVector& PropertyValueProperty() { return m_PropertyValue; }
    CPropertyString& ChildProperty() { return m_Child; }
    CPropertyEvent& RandomProperty() { return m_Random; }
    CPropertyEvent& LoadProperty() { return m_Load; }
    int32_t GetRunningLoadCount() const { return m_RunningLoads; }

private:
    static bool OnFileEntry(const char16_t* name, void* context);
    static bool OnFolderEntry(const char16_t* name, void* context);
    /// The file system of the nearest Group:File ancestor, else the working folder's.
    CFileSystem* FindFileSystem() const;
    /// Makes a child of the type named by Type under this node; the empty handle when that type
    /// is not registered or makes nothing.
    CHandle MakeChild(const std::u16string& name);
    bool AddFileChild(const char16_t* fileName);
    bool AddFolderChild(const char16_t* folderName);

    CPropertyString m_Type;
    CPropertyString m_Filter;
    CPropertyStringVector m_PropertyName;
    CPropertyStringVector m_PropertyValue;
    CPropertyString m_Child;
    CPropertyEvent m_Random;
    CPropertyEvent m_Load;
    /// Loads running below the loader (messages 0x80000 minus 0x100000).
    int32_t m_RunningLoads = 0;
    /// The file system of the enumeration in progress.
    CFileSystem* m_EnumerationFileSystem = nullptr;
};

CNode* CreateGroupLoaderNode(const char16_t* name);

/// Registers `Group:Loader` (the engine start calls it; registering again only redefines).
void RegisterLoaderNodeTypes();
