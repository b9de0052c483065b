#pragma once
// Group:File:Module: a node file that also drives a native library named after the node. The
// library gets the node's messages, property changes and pulls, and a step every frame; it is
// loaded when the node is made and again whenever the node is renamed. Libraries are loaded
// only from the module folder, by a name that is a plain file name (no folder part), because
// node names come from node files.
#include "engine/files/GroupFile.h"

#include <cstdint>
#include <string>

class CHandle;
class CProperty;

// The library's exports, C functions.
/// "Begin" (the node's own handle): true keeps the other hooks.
using ModuleBeginFunction = bool (*)(const CHandle* node);
/// "End" (the node's own handle), before the library is released.
using ModuleEndFunction = void (*)(const CHandle* node);
/// "Read" (the property being pulled) and "Write" (the property that changed).
using ModulePropertyFunction = void (*)(CProperty* property);
/// "Step", once per frame for each module node that is not Disabled.
using ModuleStepFunction = void (*)();
/// "Notify" (message, sender, link), before the node handles the message.
using ModuleNotifyFunction = void (*)(uint32_t message, const CHandle* sender, const CHandle* link);

/// The node type `Group:File:Module`.
class CGroupFileModule : public CGroupFile
{
public:
    /// Loads the library of the node's name.
    explicit CGroupFileModule(const char16_t* name);
    /// Releases the library ("End" first).
    ~CGroupFileModule() override;

    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    /// "Write" first; a change of Name loads the library of the new name.
    void OnPropertyChanged(CProperty* property) override;

    /// Loads the library named after the node and calls its "Begin"; false when it cannot be
    /// loaded (or its name is refused), the node then acting as a plain Group:File.
    bool LoadLibrary();
    /// Calls "End", releases the library and forgets the hooks; nothing without a library.
    void UnloadLibrary();
    /// The per-frame step: "Step" when the node is not Disabled.
    void Step();

    bool IsLibraryLoaded() const { return m_Library != nullptr; }

private:
    void* m_Library = nullptr;
    ModulePropertyFunction m_Read = nullptr;
    ModulePropertyFunction m_Write = nullptr;
    ModuleStepFunction m_Step = nullptr;
    ModuleNotifyFunction m_Notify = nullptr;
};

/// The folder from which module libraries are loaded; empty (the default) means the process's
/// current folder at the time of loading. The application sets it before it makes its module.
void SetModuleFolder(const char16_t* folder);
const std::u16string& GetModuleFolder();
/// Whether a node name may name a library: not empty, no folder separators, no drive or stream
/// colon, not "." or "..".
bool IsPlainModuleName(const std::u16string& name);

CNode* CreateGroupFileModuleNode(const char16_t* name);
/// The per-frame step of the "Group:File:Module" pass for one instance.
void StepModuleNode(CNode* node);
/// Registers `Group:File:Module` and installs its per-frame step (the engine start calls it;
/// registering again only redefines).
void RegisterModuleNodeTypes();
