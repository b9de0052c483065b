/*
 * Sets up one temporary, engine-ready process for the fuzz targets and checks that markup survives
 * being written and read again. FuzzStartEngine has to run first, because g_Folder stays empty
 * until then. The round trip writes a document to memory, parses those bytes and walks both trees
 * together through SameMarkup, which first evens out the changes the brace writer makes itself. A
 * broken rule ends in FuzzAbort, which never returns.
 */
#include "tests/fuzz/support/FuzzSupport.h"

#include "engine/main/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyLink.h"
#include "engine/files/XmlDocument.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace
{
// Empty until FuzzStartEngine succeeds, so it also serves as the "already started" flag.
std::string g_Folder;

void RemoveFolder()
{
    // With an error code, remove_all reports a failure without throwing; an exception leaving an
    // atexit handler would terminate the process.
    std::error_code ec;
    std::filesystem::remove_all(g_Folder, ec);
}

/// The attributes in the order the brace writer puts them.
std::vector<std::pair<std::u16string, std::u16string>> WrittenOrder(const CXmlElement& element)
{
    std::vector<std::pair<std::u16string, std::u16string>> attributes;
    for (const auto& [name, value] : element.GetAttributes())
        attributes.emplace_back(name.str(), value.str());
    for (size_t i = 0; i < attributes.size(); ++i)
    {
        if (attributes[i].first == u"Name")
        {
            // Copied because the erase invalidates references into the vector. Only the first Name
            // moves: a, Name, b becomes Name, a, b, and a later Name keeps its place.
            auto name = attributes[i];
            attributes.erase(attributes.begin() + static_cast<std::ptrdiff_t>(i));
            attributes.insert(attributes.begin(), name);
            break;
        }
    }
    return attributes;
}

/// Blobs with no payload are not written.
bool IsWritten(const CXmlNode* node)
{
    if (node->GetKind() != XmlKindText)
        return true;
    const CXmlText* blob = static_cast<const CXmlText*>(node);
    return blob->GetStream() != nullptr || !blob->GetPayload().empty();
}
}

void FuzzStartEngine()
{
    if (!g_Folder.empty())
        return;
    std::string pattern = (std::filesystem::temp_directory_path() / "qor-fuzz-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0)
        FuzzAbort("a temporary folder for the run");
    g_Folder = pattern;
    std::atexit(RemoveFolder);
    // Set before the engine starts, so that a lookup of HOME during its setup already gets the
    // temporary folder.
    setenv("HOME", g_Folder.c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    RegisterEngineNodeTypes();
    GetRootNode();
}

const std::string& FuzzFolder()
{
    return g_Folder;
}

void FuzzForgetEvents()
{
    CancelEvents(nullptr);
    CompactLinkList();
}

void FuzzAbort(const char* rule)
{
    std::fprintf(stderr, "fuzz rule broken: %s\n", rule);
    std::abort();
}

std::u16string FuzzUnits(const uint8_t* data, size_t size)
{
    std::u16string units(size / 2, u'\0');
    // The low byte comes first: bytes 34 12 (hex) give the unit 0x1234.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

bool SameMarkup(const CXmlNode& a, const CXmlNode& b)
{
    // Equal kinds are what make the paired static_casts below valid.
    if (a.GetKind() != b.GetKind())
        return false;
    switch (a.GetKind())
    {
    case XmlKindElement:
    {
        const auto& ea = static_cast<const CXmlElement&>(a);
        const auto& eb = static_cast<const CXmlElement&>(b);
        if (ea.GetName() != eb.GetName() || WrittenOrder(ea) != WrittenOrder(eb))
            return false;
        break;
    }
    case XmlKindComment:
        if (static_cast<const CXmlComment&>(a).GetText() != static_cast<const CXmlComment&>(b).GetText())
            return false;
        break;
    case XmlKindText:
    {
        const auto& ta = static_cast<const CXmlText&>(a);
        const auto& tb = static_cast<const CXmlText&>(b);
        std::vector<uint8_t> pa;
        std::vector<uint8_t> pb;
        // A payload that fails to load on either side counts as a difference.
        if (ta.GetName() != tb.GetName() || !ta.LoadPayload(pa) || !tb.LoadPayload(pb) || pa != pb)
            return false;
        break;
    }
    default:
        break;
    }
    // Unwritten blobs are left out before counting, since the reread tree cannot contain them.
    std::vector<const CXmlNode*> ca;
    std::vector<const CXmlNode*> cb;
    for (const CXmlNode* child : a.GetChildren())
        if (IsWritten(child))
            ca.push_back(child);
    for (const CXmlNode* child : b.GetChildren())
        if (IsWritten(child))
            cb.push_back(child);
    if (ca.size() != cb.size())
        return false;
    for (size_t i = 0; i < ca.size(); ++i)
        if (!SameMarkup(*ca[i], *cb[i]))
            return false;
    return true;
}

void CheckBraceRoundTrip(CXmlDocument& document)
{
    CVectorWriter writer;
    if (!document.WriteBrace(writer, 0))
        FuzzAbort("a document that was read can be written");
    CMemoryReader again(writer.data.data(), writer.data.size());
    std::unique_ptr<CXmlDocument> reread = ParseMarkupDocument(again);
    if (reread == nullptr)
        FuzzAbort("a written document can be read");
    if (!SameMarkup(document, *reread))
    {
        // QOR_FUZZ_DUMP names a file for the written form, to see where the two differ.
        if (const char* dump = std::getenv("QOR_FUZZ_DUMP"))
            if (FILE* file = std::fopen(dump, "wb"))
            {
                // After FuzzStartEngine a relative dump path lands in the temporary folder;
                // std::abort skips the atexit cleanup, so the file remains there.
                std::fwrite(writer.data.data(), 1, writer.data.size(), file);
                std::fclose(file);
            }
        FuzzAbort("a written document reads back equal");
    }
}
