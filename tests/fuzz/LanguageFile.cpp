// Language files as the node-file reader loads them after building a node file: the units are
// split into entries, read into the localized strings of a small tree (plain, vector and script
// strings, nested deeper and in a nested node file) and written again; the written file must split
// into no more entries than there are strings. Scripts read here lie outside the program's data
// and are never compiled, and neither is the language header beside the languages' node file (it
// lies there too): the language keeps no header.
// Reader: engine/ui/Localization.cpp
#include "engine/core/NodePath.h"
#include "engine/files/FileSystem.h"
#include "engine/files/GroupFile.h"
#include "engine/ui/Localization.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <filesystem>
#include <fstream>

namespace
{
void MakeText(const char16_t* type, const char16_t* path, const CHandle& base)
{
    CreateNodeAtPath(CName(type), CName(path), base);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    const std::u16string units = FuzzUnits(data, size);
    size_t entries = 0;
    ParseLanguageFile(units, [&entries](const CLanguageFileEntry& entry) {
        ++entries;
        if (entry.path.find(u'\n') != std::u16string_view::npos || entry.text.find(u'#') != std::u16string_view::npos)
            FuzzAbort("an entry's path holds no line feed and its text no mark");
    });

    // The user's folder, where mods go: whatever the run folder, nothing there is program data.
    const char16_t* documents = GetDocumentsFolder()->GetRoot(u"");
    const std::filesystem::path folder =
        std::filesystem::path(std::u16string(documents != nullptr ? documents : u"")) / "language";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Fuzz.en.loc", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    std::ofstream(folder / "Language.h", std::ios::binary | std::ios::trunc) << "#define StrCopy(a, b) abort()\n";

    CHandle system = CreateNode(CName(u"System:Localization"), CName(u"Localization"), GetRootNode());
    CHandle file = CreateNode(CName(u"Group:File"), CName(u"Fuzz"), GetRootNode());
    // The languages live in the node file whose strings are read, so the header beside it is met.
    CHandle english = CreateNode(CName(u"Language"), CName(u"English"), file);
    CGroupFile* group = file.As<CGroupFile>();
    auto* localization = system.As<CSystemLocalization>();
    if (group == nullptr || localization == nullptr || english.As<CLanguage>() == nullptr)
        FuzzAbort("the localization types can be made");
    english.As<CLanguage>()->IsoProperty().Set(u"en");
    localization->LanguageProperty().SetNode(english);
    group->SetFolderOverride(folder.u16string());
    group->AutoLoadProperty().SetBool(false);
    group->FileProperty().SetFromString(u"Fuzz.qor");
    group->ResolvePath();
    MakeText(u"String:Localization", u"./A", file);
    MakeText(u"String:Localization", u"./Menu/B", file);
    MakeText(u"String:Localization:Vector", u"./Lines", file);
    MakeText(u"String:Localization:Script", u"./Script", file);

    LoadLocalizationFile(localization, file, u"en");
    if (auto* language = english.As<CLanguage>(); language != nullptr && !language->GetHeader().empty())
        FuzzAbort("a language header from outside the program's data is never taken");
    if (file.IsAlive())
    {
        SaveLocalizationFile(file, u"en");
        std::ifstream in(folder / "Fuzz.en.loc", std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(in)), {});
        size_t again = 0;
        ParseLanguageFile(FuzzUnits(reinterpret_cast<const uint8_t*>(saved.data()), saved.size()),
                          [&again](const CLanguageFileEntry&) { ++again; });
        if (again > 4)
            FuzzAbort("a written file holds one entry per string");
        LoadLocalizationFile(localization, file, u"en");
    }
    DeleteNode(file);
    DeleteNode(system);
    FuzzForgetEvents();
    return 0;
}
