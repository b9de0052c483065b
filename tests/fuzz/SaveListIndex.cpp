// A save folder's "Index.qor" as the menu's save list reads it: the index is built as the save
// loader's entry would be, then the list is rebuilt and the entry selected. Whatever the index
// holds, nothing crashes and the save's folder stays on disk: a rebuild never deletes a save.
// Reader: game/platform/MenuSaves.cpp game/app/SavedGameFolder.cpp
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/files/XmlDocument.h"
#include "game/app/SavedGameFolder.h"
#include "game/platform/MenuPages.h"
#include "game/platform/StateMenu.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/support/SaveListFixture.h"

#include <filesystem>
#include <fstream>

namespace
{
constexpr const char16_t* kFolder = u"20260101000000";
CHandle g_Menu;
std::filesystem::path g_SaveFolder;

void MakeTree()
{
    if (g_Menu.IsAlive())
        return;
    RegisterStateBaseType();
    RegisterStateMenuType();
    const CHandle root = GetRootNode();
    CHandle save = MakeSaveListTree(root);
    save.As<CGroupFile>()->AutoLoadProperty().SetBool(false);
    g_SaveFolder = SaveListFolder();
    std::filesystem::create_directories(g_SaveFolder / "20260101000000");
    std::ofstream(g_SaveFolder / "20260101000000" / "Save.game", std::ios::binary).write("\xB3\0\0\0", 4);
    std::ofstream(g_SaveFolder / "20260101000000" / "Index.qor", std::ios::binary).write("\xFF\xFE", 2);
    // The folder's first use reads the list again: done here, before the entry is made by hand.
    GetSavedGameDisk();

    CreateNodeAtPath(CName(u"String"), CName(u"/Tarvion/Localization/Tooltip/GameSaveMods"), root);
    g_Menu = FindNodeType(CName(u"State:Menu")).As<CNodeType>()->CreateNode(CName(u"Menu"));
    g_Menu.As<CNode>()->SetParent(root);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    MakeTree();
    CStateMenu* menu = g_Menu.As<CStateMenu>();
    CNode* loader = FindSaveLoader().As<CNode>();
    if (menu == nullptr || loader == nullptr)
        FuzzAbort("the menu and its save loader can be made");
    // The loader's own read of the folder is replaced by an entry built from the input.
    while (loader->GetChildCount() != 0)
    {
        CHandle child = loader->GetChild(0);
        DeleteNode(child);
    }
    CHandle entry = CreateNode(CName(u"Group:File"), CName(kFolder), loader->GetHandle());
    auto* file = entry.As<CGroupFile>();
    if (file == nullptr)
        FuzzAbort("a save entry can be made");
    file->AutoLoadProperty().SetBool(false);
    {
        CMemoryReader reader(data, size);
        if (std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader))
        {
            file->BuildFromDocument(document.get(), &reader);
            if (entry.IsAlive())
                entry.As<CNode>()->SetOwnReady(true);
        }
        menu->RefreshSaveList();
        menu->SelectSave(kFolder);
        if (entry.IsAlive())
            DeleteNode(entry);
    }
    if (!std::filesystem::exists(g_SaveFolder / "20260101000000" / "Save.game"))
        FuzzAbort("rebuilding the save list keeps every save's files");
    FuzzForgetEvents();
    return 0;
}
