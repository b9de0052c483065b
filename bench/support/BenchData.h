// Where a benchmark program finds the source tree's data, and how it stops when something it needs
// is missing. The data is found from the program's own location (the source tree above the build
// folder), never from the working folder, so a run from anywhere reads the same files. A benchmark
// that cannot do its work exits with an error naming what is missing: a figure from a case that drew
// nothing, or read no file, would look like a fast one. Header-only; call from the main thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qor_bench
{
/// Prints "bench: cannot run: <what>" and ends the program with a failure. The process ends at once,
/// without running static destructors: a scene half built when the failure struck (a window without
/// its device) is not safe to tear down.
[[noreturn]] inline void ExitMissing(const std::string& what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "bench: cannot run: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

/// Ends the program naming `what` unless `ok`; `what` names the thing needed ("a render device").
inline void RequireOrExit(bool ok, const std::string& what)
{
    if (!ok)
        ExitMissing("missing " + what);
}

/// The source tree's root: the nearest folder above the program that holds data/Qor/Data.
/// Exits when there is none (a program copied out of its build tree).
inline const std::filesystem::path& SourceRoot()
{
    static const std::filesystem::path root = [] {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        RequireOrExit(!error, "the program's own location (/proc/self/exe)");
        for (std::filesystem::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path())
        {
            if (std::filesystem::is_directory(folder / "data" / "Qor" / "Data", error))
                return folder;
            if (folder == folder.parent_path())
                break;
        }
        ExitMissing("missing the source tree's data/Qor/Data above " + program.string());
    }();
    return root;
}

/// data/Qor/Data of the source tree.
inline std::filesystem::path DataFolder()
{
    return SourceRoot() / "data" / "Qor" / "Data";
}

/// A file or folder under data/Qor/Data (`relative` as "System/Texture/x.png"); exits when missing.
inline std::filesystem::path RequireData(const std::string& relative)
{
    const std::filesystem::path path = DataFolder() / relative;
    std::error_code error;
    RequireOrExit(std::filesystem::exists(path, error), "data " + path.string());
    return path;
}

/// The shader folder, ending in '/', as SetShaderFolder takes it. QOR_BENCH_SHADER_FOLDER replaces
/// it, which is how a run proves that a missing shader folder stops the render benchmarks. Exits
/// unless the folder exists and holds at least one file.
inline std::u16string RequireShaderFolder()
{
    const char* planted = std::getenv("QOR_BENCH_SHADER_FOLDER");
    const std::filesystem::path folder =
        planted != nullptr && planted[0] != '\0' ? std::filesystem::path(planted) : DataFolder() / "System" / "Shader";
    std::error_code error;
    bool any = false;
    if (std::filesystem::is_directory(folder, error))
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.is_regular_file(error))
            {
                any = true;
                break;
            }
    RequireOrExit(any, "the shader folder " + folder.string() + " (no shader files there)");
    std::u16string text = folder.u16string();
    if (text.empty() || text.back() != u'/')
        text += u'/';
    return text;
}
} // namespace qor_bench
