// Workshop packages as the mod list unpacks them: the versions are read, then every entry is
// extracted below the mod's folder. Nothing may be written outside that folder, no link made, and
// a package that fails leaves no folder behind.
// Reader: game/platform/ModList.cpp engine/files/Zip.cpp platform/Zip.cpp
#include "game/platform/ModList.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstdio>
#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    namespace fs = std::filesystem;
    const fs::path top = FuzzFolder();
    const fs::path item = top / "Item";
    const fs::path folder = top / "Mods" / "Copy";
    std::error_code ec;
    fs::remove_all(top / "Mods", ec);
    fs::create_directories(item, ec);
    fs::create_directories(top / "Mods", ec);
    if (FILE* file = std::fopen((item / "Mod.zip").c_str(), "wb"))
    {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    const CModPackageResult result = CheckAndUnpackModPackage(item.u16string().c_str(), folder.u16string().c_str(), u"", u"Fuzz");
    if (result.failed && fs::exists(folder, ec))
        FuzzAbort("a failed package leaves no folder behind");
    for (const fs::directory_entry& entry : fs::directory_iterator(top, ec))
    {
        const fs::path name = entry.path().filename();
        if (name != "Item" && name != "Mods" && name != "Log.txt" && name != "Documents")
            FuzzAbort("a package writes only below its mod folder");
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(top / "Mods", ec))
    {
        if (entry.path().filename() != "Copy")
            FuzzAbort("a package writes only below its mod folder");
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(item, ec))
    {
        if (entry.path().filename() != "Mod.zip")
            FuzzAbort("a package writes nothing into the workshop item");
    }
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    {
        if (it->is_symlink(ec))
            FuzzAbort("a package makes no link");
    }
    fs::remove_all(top / "Mods", ec);
    FuzzForgetEvents();
    return 0;
}
