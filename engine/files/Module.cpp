/*
 * Ties a native library's lifetime to a node's: construction loads the library, destruction
 * unloads it, and a rename does both in turn. Messages, property changes, pulls and frame steps
 * pass through hook pointers that stay null until the library's "Begin" answers true, so a node
 * without hooks simply skips them. The module folder is shared by all module nodes and is read at
 * each load, so a later change affects only later loads.
 */
#include "engine/files/Module.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "platform/File.h"
#include "platform/Library.h"

namespace
{
std::u16string& ModuleFolder()
{
    // Built on the first call, so it is usable even from other static initialisers.
    static std::u16string folder;
    return folder;
}
}

void StepModuleNode(CNode* node)
{
    // The pass walks the type's instance list, which also holds nodes of types registered
    // below it; only module objects have a library to step.
    if (CGroupFileModule* module = PassNodeAs<CGroupFileModule>(node))
        module->Step();
}

void SetModuleFolder(const char16_t* folder)
{
    ModuleFolder() = folder != nullptr ? folder : u"";
}

const std::u16string& GetModuleFolder()
{
    return ModuleFolder();
}

bool IsPlainModuleName(const std::u16string& name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
    {
        // A zero character would end the path early at c_str(), so a different file than the one
        // named would be asked for.
        if (c == u'/' || c == u'\\' || c == u':' || c == 0)
            return false;
    }
    return true;
}

CGroupFileModule::CGroupFileModule(const char16_t* name) : CGroupFile(name)
{
    // Not ready until a "Begin" answers true; a failed load leaves it so.
    SetOwnReady(false);
    LoadLibrary();
}

CGroupFileModule::~CGroupFileModule()
{
    UnloadLibrary();
}

bool CGroupFileModule::LoadLibrary()
{
    const std::u16string name = m_NameProperty.Get();
    if (!IsPlainModuleName(name))
    {
        PrintLog(kLogError, u"Module '%ls' not loaded: the name is not a plain library name", name.c_str());
        return false;
    }
    std::u16string folder = ModuleFolder();
    if (folder.empty())
        folder = GetPlatformCurrentFolder();
    // With one kind of separator, a single test below finds a trailing one: "C:\mods" becomes
    // "C:/mods/".
    for (char16_t& c : folder)
    {
        if (c == u'\\')
            c = u'/';
    }
    // back() must not be called on an empty string.
    if (folder.empty())
        return false;
    if (folder.back() != u'/')
        folder += u'/';
    const std::u16string path = folder + name;
    void* library = LoadLibraryFile(path.c_str());
    if (library == nullptr)
        return false;
    // Stored before "Begin" runs, so that a rename made inside it can unload this library.
    m_Library = library;
    CHandle self(GetHandle());
    ModuleBeginFunction begin = reinterpret_cast<ModuleBeginFunction>(GetLibrarySymbol(library, "Begin"));
    if (begin != nullptr && begin(&GetHandle()))
    {
        // "Begin" may have renamed the node, and so replaced the library already.
        if (m_Library != library)
            return true;
        m_Read = reinterpret_cast<ModulePropertyFunction>(GetLibrarySymbol(library, "Read"));
        m_Write = reinterpret_cast<ModulePropertyFunction>(GetLibrarySymbol(library, "Write"));
        m_Step = reinterpret_cast<ModuleStepFunction>(GetLibrarySymbol(library, "Step"));
        m_Notify = reinterpret_cast<ModuleNotifyFunction>(GetLibrarySymbol(library, "Notify"));
        SetOwnReady(true);
    }
    // Also reached when "Begin" is absent or answers false: the library stays loaded without
    // hooks, and "End" still runs at unload.
    return true;
}

void CGroupFileModule::UnloadLibrary()
{
    void* library = m_Library;
    if (library == nullptr)
        return;
    // Forgotten first, so that anything the library does from "End" finds no hooks to call.
    m_Library = nullptr;
    m_Read = nullptr;
    m_Write = nullptr;
    m_Step = nullptr;
    m_Notify = nullptr;
    if (ModuleEndFunction end = reinterpret_cast<ModuleEndFunction>(GetLibrarySymbol(library, "End")))
        end(&GetHandle());
    // Comes last, because the code of "End" lives in the library.
    FreeLibraryFile(library);
}

void CGroupFileModule::Step()
{
    if (m_Step != nullptr && !IsDisabledGlobally())
        m_Step();
}

void CGroupFileModule::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Taken before the hook runs: the library may destroy the node, and then no member may be
    // touched.
    CHandle self(GetHandle());
    if (m_Notify != nullptr)
    {
        m_Notify(message, &sender, &link);
        if (!self.IsAlive())
            return;
    }
    CGroupFile::HandleMessage(message, sender, link);
}

void CGroupFileModule::PullProperty(CProperty* property)
{
    if (m_Read != nullptr)
        m_Read(property);
}

void CGroupFileModule::OnPropertyChanged(CProperty* property)
{
    CHandle self(GetHandle());
    if (m_Write != nullptr)
    {
        m_Write(property);
        if (!self.IsAlive())
            return;
    }
    CGroupFile::OnPropertyChanged(property);
    // Checked again because the base handler may also end the node. The property is recognised by
    // its address, not its text.
    if (self.IsAlive() && property == &m_NameProperty)
    {
        // The library follows the node's name.
        UnloadLibrary();
        // Must follow the unload, since loading overwrites m_Library and the old library could
        // then no longer be released.
        LoadLibrary();
    }
}

CNode* CreateGroupFileModuleNode(const char16_t* name)
{
    return new CGroupFileModule(name);
}

void RegisterModuleNodeTypes()
{
    RegisterNodeType(u"Group:File:Module", u"Load a module with same name as node", &CreateGroupFileModuleNode, true);
    SetTypePassStep(u"Group:File:Module", &StepModuleNode);
}
