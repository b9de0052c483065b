// Mod archives as the workshop download hands them over: the archive is opened and every entry
// extracted below a fresh folder. Nothing may be written outside that folder and no link made.
// Reader: engine/files/Zip.cpp platform/Zip.cpp
#include "engine/files/Zip.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstdio>
#include <filesystem>

namespace
{
std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    namespace fs = std::filesystem;
    const fs::path top = FuzzFolder();
    const fs::path archive = top / "In.zip";
    const fs::path folder = top / "Out";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directory(folder, ec);
    if (FILE* file = std::fopen(archive.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    {
        CZipReader reader(Wide(archive.string()).c_str());
        reader.SetEntrySizeLimit(1 << 20);
        if (reader.IsOpen())
        {
            const std::u16string out = Wide(folder.string());
            for (uint32_t i = 0; i < reader.EntryCount() && i < 256; ++i)
                reader.ExtractToFolder(i, out.c_str());
        }
    }
    // The run's folder holds the archive, the extraction folder and what the log wrote, and no
    // entry below it is a link.
    for (const fs::directory_entry& entry : fs::directory_iterator(top, ec))
    {
        const fs::path name = entry.path().filename();
        if (name != "In.zip" && name != "Out" && name != "Log.txt" && name != "Documents")
            FuzzAbort("an archive writes only below its extraction folder");
    }
    for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
    {
        if (it->is_symlink(ec))
            FuzzAbort("an archive makes no link");
    }
    fs::remove_all(folder, ec);
    FuzzForgetEvents();
    return 0;
}
