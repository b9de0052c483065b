/*
 * Works on path texts and on small whole-file tasks. NormalizePath brings a path to "/" separators
 * and folds its "." and ".." steps, and the two folder getters run the platform's answer through
 * it before it serves as a root. Copying goes through the file system interface, so source and
 * destination may be of different kinds, whereas the encoding check opens its path directly.
 */
#include "engine/files/FileUtil.h"

#include "engine/files/FileStream.h"
#include "engine/files/FileSystem.h"
#include "platform/File.h"

#include <vector>

namespace
{
/// A first step that a ".." may not climb above: the empty step before a leading "/", a drive
/// ("C:") or a network server ("\\server").
bool IsRootStep(const std::u16string& step)
{
    // Searching backwards from position 0 can match only at the front, so the last test asks
    // whether the step begins with two backslashes.
    return step.empty() || step.find(u':') != std::u16string::npos || step.rfind(u"\\\\", 0) == 0;
}

void StripFinalSlash(std::u16string& path)
{
    // The last character is kept, so "/" does not become an empty, relative path.
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
}
}

bool IsAbsolutePath(const char16_t* text)
{
    if (text == nullptr || text[0] == 0)
        return false;
    if (text[0] == u'/')
        return true;
    // A colon counts at any place in the text, not only behind a drive letter.
    for (const char16_t* p = text; *p != 0; ++p)
    {
        if (*p == u':')
            return true;
    }
    return false;
}

// Splits at "/" into a stack of steps on which ".." removes the step before it, then joins the
// rest: "a/./b/../c" becomes "a/c". Empty steps are kept, so a final "/" survives.
void NormalizePath(std::u16string& text)
{
    for (char16_t& c : text)
    {
        if (c == u'\\')
            c = u'/';
    }
    // Turned back into backslashes so that the split below keeps the server as one step:
    // "//srv/share" gives "\\srv" and "share".
    if (text.size() >= 2 && text[0] == u'/' && text[1] == u'/')
    {
        text[0] = u'\\';
        text[1] = u'\\';
    }

    std::vector<std::u16string> steps;
    size_t start = 0;
    for (;;)
    {
        const size_t slash = text.find(u'/', start);
        const std::u16string step = text.substr(start, slash == std::u16string::npos ? std::u16string::npos : slash - start);
        if (step == u"..")
        {
            // With nothing left to remove, ".." has to stay: "a/../../b" becomes "../b".
            if (steps.empty() || steps.back() == u"..")
                steps.push_back(step);
            else if (steps.size() == 1 && IsRootStep(steps.front()))
                ; // "/.." is "/": a path above the root stays absolute.
            else
                steps.pop_back();
        }
        else if (step != u".")
        {
            steps.push_back(step);
        }
        if (slash == std::u16string::npos)
            break;
        start = slash + 1;
    }

    // Has to be read before the text is cleared. "/a/.." leaves only the empty first step, which
    // joins to nothing.
    const bool rooted = !text.empty() && text[0] == u'/';
    text.clear();
    for (size_t i = 0; i < steps.size(); ++i)
    {
        if (i > 0)
            text += u'/';
        text += steps[i];
    }
    // Everything below the root folded away: the root itself, not an empty (relative) text.
    if (rooted && text.empty())
        text.push_back(u'/');
}

void SplitPath(std::u16string& folder, std::u16string& stem, std::u16string& extension, const char16_t* text)
{
    // The three outputs keep their old values here.
    if (text == nullptr || text[0] == 0)
        return;
    const std::u16string path = text;
    size_t separator = path.rfind(u'/');
    if (separator == std::u16string::npos)
        separator = path.rfind(u'\\');
    std::u16string name;
    if (separator != std::u16string::npos && separator > 0)
    {
        folder = path.substr(0, separator) + u'/';
        name = path.substr(separator + 1);
    }
    else
    {
        folder.clear();
        name = path;
    }
    // Only the name is searched, so a dot in a folder does not count. "Data/map.v2.txt" gives
    // "Data/", "map.v2" and "txt"; ".cfg" gives an empty stem.
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos)
    {
        stem = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    else
    {
        stem = name;
        extension.clear();
    }
}

std::u16string GetCurrentPath()
{
    std::u16string path = GetPlatformCurrentFolder();
    NormalizePath(path);
    StripFinalSlash(path);
    return path;
}

std::u16string GetDocumentsPath()
{
    std::u16string path = GetPlatformDocumentsFolder();
    NormalizePath(path);
    StripFinalSlash(path);
    return path;
}

bool CopyFileBetween(CFileSystem* destination, const char16_t* destinationPath, CFileSystem* source,
                     const char16_t* sourcePath)
{
    if (destination == nullptr || source == nullptr)
        return false;
    // The source is opened first, so a missing one leaves the destination untouched; OpenWrite
    // would already have emptied it.
    std::unique_ptr<CStreamReader> reader = source->OpenRead(sourcePath);
    if (reader == nullptr)
        return false;
    std::unique_ptr<CStreamWriter> writer = destination->OpenWrite(destinationPath);
    if (writer == nullptr)
        return false;
    uint8_t piece[4096];
    for (;;)
    {
        const size_t got = reader->Read(piece, sizeof(piece));
        if (got > 0 && writer->Write(piece, got) != got)
            return false;
        // A source of 8192 bytes takes three reads, 4096, 4096 and 0; the last writes nothing and
        // ends the copy.
        if (got < sizeof(piece))
            return true;
    }
}

int DetectTextEncoding(const char16_t* path)
{
    std::unique_ptr<CFileReader> reader = CFileReader::Open(path);
    if (reader == nullptr)
        return 3;
    // Zeros keep a file shorter than three bytes from matching by chance; the bytes FF FE alone
    // are still recognised.
    uint8_t mark[3] = {0, 0, 0};
    reader->Read(mark, sizeof(mark));
    if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        return 0;
    if (mark[0] == 0xFE && mark[1] == 0xFF)
        return 1;
    if (mark[0] == 0xFF && mark[1] == 0xFE)
        return 2;
    return 3;
}
