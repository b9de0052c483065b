// The nodes the menu's save list works on, as the game's node files declare them: the save node
// "/Tarvion/User/Save" over the Documents save folder with its loader of save folders, the save
// entry's master and the list's switch with its pool, texts and picture. The menu tests and the
// save-index fuzz target build the same tree. Needs the base, file, loader, clone, interface and
// texture node types registered.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/files/FileUtil.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/nodes/logic/GroupClone.h"

#include <filesystem>
#include <string>

/// The save folder below Documents, as the save node's user folder names it.
inline std::filesystem::path SaveListFolder()
{
    const std::u16string documents = GetDocumentsPath();
    return std::filesystem::path(std::string(documents.begin(), documents.end())) / "Brevalin Games" / "Dunmereth" /
           "Save";
}

/// Builds the save node, its loader, the entry master and the list below the root; answers the
/// save node.
inline CHandle MakeSaveListTree(const CHandle& root)
{
    CHandle save = CreateNodeAtPath(CName(u"Group:File"), CName(u"/Tarvion/User/Save"), root);
    save.As<CGroupFile>()->UserFolderProperty().Set(StringVector{u"Brevalin Games/Dunmereth/Save"});
    CHandle loader = CreateNode(CName(u"Group:Loader"), CName(u"Loader"), save);
    loader.As<CGroupLoader>()->TypeProperty().Set(u"Group:File");

    // The entries' master is a node file's node, as the pools require.
    CHandle master = CreateNodeAtPath(CName(u"Group:File"), CName(u"/Tarvion/Menu/Clone/SaveEntry"), root);
    master.As<CGroupFile>()->AutoLoadProperty().SetBool(false);
    master.As<CNode>()->SetOwnReady(true);
    CHandle property = CreateNode(CName(u"Group"), CName(u"Property"), master);
    for (const char16_t* name : {u"Name", u"Date", u"Requirement"})
        CreateNode(CName(u"String"), CName(name), property);
    CreateNode(CName(u"Group"), CName(u"Obsolete"), property);
    CHandle list = CreateNodeAtPath(CName(u"Ui:Switch"), CName(u"/Tarvion/Menu/Property/Save"), root);
    CHandle pool = CreateNode(CName(u"Group:Clone"), CName(u"Pool"), list);
    pool.As<CGroupClone>()->AssetTypeProperty().Set(u"Ui:Button");
    pool.As<CGroupClone>()->AssetProperty().SetLinkText(u"/Tarvion/Menu/Clone/SaveEntry");
    CreateNode(CName(u"String"), CName(u"Name"), list);
    CreateNode(CName(u"String"), CName(u"Requirement"), list);
    CreateNode(CName(u"Texture2"), CName(u"Screenshot"), list);
    return save;
}
