/*
 * Keeps each saved game as a folder on the save disk together with an entry node under the save
 * node's `Loader`. A save claims a new folder named after the time, writes Save.game, builds the
 * entry, then writes the screenshot and last the index, and once all that stands removes older
 * entries of the same name. File access goes through the disk object from GetSavedGameDisk, and
 * the files of a save are written under a temporary name and renamed. Before a load, the mods
 * recorded in the entry are compared with the configured ones. Looked-up nodes, a held frame and
 * the last folder live in file globals until ResetSavedGameLookups drops them.
 */
#include "game/app/SavedGameFolder.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringFormat.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/files/XmlDocument.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "game/app/SavedGame.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/ImageWrite.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace
{
// Takes the place of the real disk while set. It is not owned, so whoever sets it must keep it
// alive until it is set back to null.
CSavedGameDisk* g_TestDisk = nullptr;
// Null means the system's local time.
SavedGameClock g_Clock = nullptr;
// Set at the very end of a successful save, so a failed one leaves the previous folder here.
std::u16string g_LastSaveFolder;

/// The frame a covering menu took as it opened (rows as the device reads them); empty when none.
struct CHeldFrame
{
    // Four bytes per pixel, exactly width x height x 4 of them, as ReadLastFramePixels trims its
    // result.
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};
// While it holds pixels, MakeScreenshot uses them instead of reading the window again.
CHeldFrame g_HeldFrame;

// Nodes looked up at their first use and kept.
CHandle g_SaveNode;
CHandle g_ScreenTexture;
CHandle g_SaveSwitch;

constexpr const char16_t* kSaveNodePath = u"/Tarvion/User/Save";
constexpr const char16_t* kSaveSwitchPath = u"/Tarvion/Menu/Property/Save";
constexpr const char16_t* kScreenPath = u"/Tarvion/Layer/Scene/Screen";
constexpr const char16_t* kModListPath = u"/Tarvion/Mod/List";
constexpr const char16_t* kModIdPath = u"/Tarvion/User/Configuration/Mod/Id";
constexpr const char16_t* kModEnabledPath = u"/Tarvion/User/Configuration/Mod/Enabled";
// Stands before, between and after the texts of a mod list, neighbours sharing one: mods a and b
// give "##a##b##", no mods give "##".
constexpr const char16_t* kModFrame = u"##";
/// JPEG quality of the screenshot (1 to 100).
constexpr int kScreenshotQuality = 25;
/// Folder names tried after the time's own when two saves fall into one second.
constexpr uint32_t kMaxFolderSuffix = 99;

CNode* Find(const char16_t* path)
{
    return FindNodeFrom(CName(path), true, GetRootNode()).As<CNode>();
}

// Looks the path up again when the kept node has died, so a rebuilt tree is followed. A failed
// search keeps a null handle, which makes the next call search once more.
CNode* Kept(CHandle& kept, const char16_t* path)
{
    if (!kept.IsAlive())
    {
        CNode* node = Find(path);
        kept = node != nullptr ? node->GetHandle() : CHandle();
    }
    return kept.As<CNode>();
}

// Takes null and passes it on, so that lookups can be chained and tested once at the end.
CNode* ChildOf(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

// Null when the node is null, has no `Value`, or has one of another property type; callers need a
// single test for all three.
template <class TProperty>
TProperty* ValueOf(CNode* node)
{
    return node != nullptr ? dynamic_cast<TProperty*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
}

/// The `Value` text of a `String` node; false when there is none.
bool ReadText(CNode* node, std::u16string& text)
{
    // On failure the caller's text is left as it was, which GetSaveEntryName relies on to answer
    // an empty name.
    CPropertyString* value = ValueOf<CPropertyString>(node);
    if (value == nullptr)
        return false;
    text = value->Get();
    return true;
}

/// The save node, its files moved to the Documents folder its `UserFolder` names: nested node
/// files look in their own folder first and would otherwise put new saves there.
CNode* GetSaveNode()
{
    // The move below is done once per lookup of the node; while the node lives, later calls return
    // here.
    if (g_SaveNode.IsAlive())
        return g_SaveNode.As<CNode>();
    CNode* node = Find(kSaveNodePath);
    // Kept before the folder is settled, so the early returns below also count as done and are not
    // tried again until the node dies or the lookups are reset.
    g_SaveNode = node != nullptr ? node->GetHandle() : CHandle();
    CGroupFile* group = dynamic_cast<CGroupFile*>(node);
    // A folder override that is already there wins and is not replaced.
    if (group == nullptr || !group->GetFolderOverride().empty())
        return node;
    const StringVector& folders = group->UserFolderProperty().Get();
    const std::u16string documents = GetDocumentsPath();
    // With no folder name or no Documents path the node stays where its file puts it.
    if (folders.empty() || folders[0].empty() || documents.empty())
        return node;
    // The order matters: the override must be in place before the path is resolved, and both
    // before the loader reads its folder, or it would list the old place. A Documents path D and a
    // first folder S give D/S.
    group->SetFolderOverride(documents + u"/" + folders[0]);
    group->ResolvePath();
    if (CGroupLoader* loader = dynamic_cast<CGroupLoader*>(ChildOf(node, u"Loader")))
        loader->Load();
    return node;
}

// Null when the save node is missing or is no file node; CFileSystemSavedGameDisk then answers
// false or null to every call.
CFileSystem* GetSaveFileSystem()
{
    CNode* node = GetSaveNode();
    CFileNodeCore* file = node != nullptr ? AsFileNode(node) : nullptr;
    return file != nullptr ? file->GetFileSystem() : nullptr;
}

/// The configured mods, index by index: identifier and Enabled (missing values count as 0).
struct CConfiguredMod
{
    std::u16string id;
    // 0 and -1 both stand for a mod that is not in use, see IsModInUse.
    int64_t enabled = 0;
};

// Pairs two separate lists by position: the identifier at index i belongs to the Enabled value at
// index i. Without an identifier list the result is empty, which the callers treat as no mods
// configured.
std::vector<CConfiguredMod> ReadModConfiguration()
{
    std::vector<CConfiguredMod> mods;
    CNode* idNode = Find(kModIdPath);
    // A `String:Vector` holds its texts in "Data"; a plain list in "Value".
    CPropertyStringVector* ids =
        idNode != nullptr ? dynamic_cast<CPropertyStringVector*>(idNode->FindProperty(CName(u"Data")).As<CProperty>())
                          : nullptr;
    if (ids == nullptr)
        ids = ValueOf<CPropertyStringVector>(idNode);
    if (ids == nullptr)
        return mods;
    CNode* enabledNode = Find(kModEnabledPath);
    CProperty* enabled = enabledNode != nullptr ? enabledNode->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    for (const std::u16string& id : ids->Get())
    {
        CConfiguredMod mod;
        mod.id = id;
        // Taken before the mod is appended, so it equals the position of this identifier in the
        // list.
        const uint32_t index = static_cast<uint32_t>(mods.size());
        // The Enabled list may hold signed, unsigned or float numbers. An unsigned 0xFFFFFFFF is
        // cast to -1 so that it reads as not in use, and a float is truncated, 0.5 becoming 0. A
        // list shorter than the identifiers falls through all three tests and leaves 0.
        if (auto* s32 = dynamic_cast<CPropertyS32Vector*>(enabled); s32 != nullptr && index < s32->Get().size())
            mod.enabled = s32->Get()[index];
        else if (auto* u32 = dynamic_cast<CPropertyU32Vector*>(enabled); u32 != nullptr && index < u32->Get().size())
            mod.enabled = static_cast<int32_t>(u32->Get()[index]);
        else if (auto* f32 = dynamic_cast<CPropertyF32Vector*>(enabled); f32 != nullptr && index < f32->Get().size())
            mod.enabled = static_cast<int64_t>(f32->Get()[index]);
        mods.push_back(std::move(mod));
    }
    return mods;
}

// Any value but 0 and -1 counts, so 2 is in use here although the stricter test in IsRequiredMod,
// with exactlyOne, refuses it.
bool IsModInUse(const CConfiguredMod& mod)
{
    return mod.enabled != 0 && mod.enabled != -1;
}

/// The mod node under the list, its "Type" text (hasType false without one).
CNode* FindModNode(const std::u16string& id, bool& hasType, std::u16string& type)
{
    hasType = false;
    type.clear();
    // Identifiers come from the configuration; one that is empty or holds a path separator is not
    // looked up at all.
    if (id.empty() || !IsPlainSaveFolderName(id))
        return nullptr;
    CNode* node = ChildOf(Find(kModListPath), id.c_str());
    if (node != nullptr)
        hasType = ReadText(ChildOf(node, u"Type"), type);
    return node;
}

/// Mods that a save must have been made with: in use, listed, typed, and not a language pack.
bool IsRequiredMod(const CConfiguredMod& mod, bool exactlyOne)
{
    // exactlyOne narrows the test to an Enabled value of 1; CheckSavedGameMods uses it for entries
    // that have no "Mods" text.
    if (exactlyOne ? mod.enabled != 1 : !IsModInUse(mod))
        return false;
    // A listed mod without a "Type" is not required, though MakeSavedGameModTexts does record it;
    // such a mod is checked from the save's side only.
    bool hasType = false;
    std::u16string type;
    return FindModNode(mod.id, hasType, type) != nullptr && hasType && type != u"Language";
}

/// The saved identifiers of a "Mods" text; false when it is not framed by "##" throughout.
bool SplitSavedMods(const std::u16string& text, std::vector<std::u16string>& ids)
{
    // Each round starts on a frame and takes the text up to the next one. "##a##b##" has 8 units:
    // the frame at 3 gives a, the frame at 6 gives b, and with 2 units left the loop ends. "##"
    // alone gives no identifiers and succeeds, while "##a" finds no closing frame and fails.
    ids.clear();
    if (text.size() < 2 || text.compare(0, 2, kModFrame) != 0)
        return false;
    // Marks the start of a frame inside the text, so at least 2 units remain after it and the
    // subtraction in the loop cannot wrap.
    size_t position = 0;
    while (text.size() - position != 2)
    {
        const size_t next = text.find(kModFrame, position + 2);
        if (next == std::u16string::npos)
            return false;
        ids.push_back(text.substr(position + 2, next - position - 2));
        position = next;
    }
    return true;
}

CSavedGameTime SystemTime()
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    GetLocalDateTime(year, month, day, hour, minute, second);
    CSavedGameTime time;
    time.year = static_cast<uint32_t>(year);
    // GetLocalDateTime counts months from 0, so a March that arrives as 2 is stored as 3.
    time.month = static_cast<uint32_t>(month + 1);
    time.day = static_cast<uint32_t>(day);
    time.hour = static_cast<uint32_t>(hour);
    time.minute = static_cast<uint32_t>(minute);
    time.second = static_cast<uint32_t>(second);
    return time;
}

// Empty until SetSaveListHooks; without a select function UpdateMenu writes the selection into the
// save switch itself.
CSaveListHooks g_SaveListHooks;

// A null select leaves the selection alone and just refreshes the flag that says whether any save
// exists.
void UpdateMenu(const CHandle& menu, const std::u16string* select)
{
    // The game state and the scenarios save too, handing their own node: the hooks tell a menu.
    if (select != nullptr)
    {
        // An installed hook replaces the direct write completely, so it has to handle callers
        // whose node is not a menu.
        if (g_SaveListHooks.select != nullptr)
            g_SaveListHooks.select(menu, *select);
        else if (CNode* saveSwitch = Kept(g_SaveSwitch, kSaveSwitchPath))
            if (auto* value = dynamic_cast<CPropertyString*>(saveSwitch->FindProperty(CName(u"Value")).As<CProperty>()))
                value->Set(*select);
    }
    UpdateSavedGameExist();
}

struct CBytes
{
    // Borrowed: the vector must live until the write has returned.
    const std::vector<uint8_t>* bytes;
};

bool WriteBytes(CStreamWriter& writer, void* context)
{
    // Empty bytes count as written. SaveGameToFolder tests for an empty picture beforehand, so no
    // empty screenshot file comes from here.
    const std::vector<uint8_t>& bytes = *static_cast<CBytes*>(context)->bytes;
    return bytes.empty() || writer.Write(bytes.data(), bytes.size()) == bytes.size();
}

/// Copies the window's last frame into the screen texture, at the window's render size and with
/// the gamma the window shows it with. The window keeps the frame's image in its colour target
/// between frames, whereas its back buffer is undefined once swapped: that image is what the
/// player saw. Nothing without a running device, a window that has drawn, or a screen texture.
void CaptureLastFrame(CNode* screen)
{
    auto* texture = dynamic_cast<CTexture2*>(screen);
    auto* window = dynamic_cast<CWindow*>(Find(u"/System/Window"));
    if (texture == nullptr || window == nullptr || !IsRenderDeviceRunning())
        return;
    // With MSAA the finished image may be the multisample one; the gamma pass reads either.
    CGpuTexture* image = window->MSAAProperty().Get() && window->GetMultisampleColorTarget() != nullptr
                             ? window->GetMultisampleColorTarget()
                             : window->GetColorTarget();
    const uint32_t width = window->GetRenderWidth();
    const uint32_t height = window->GetRenderHeight();
    // The image may be larger than the render size but not smaller, since the texture made below
    // has exactly the render size and must be filled from it.
    if (image == nullptr || width == 0 || height == 0 || width > image->Width() || height > image->Height())
        return;
    if (texture->GetStateIndex() != kStateEnabled)
        texture->SetState(kStateEnabled);
    // Four bytes per pixel is what ReadLastFramePixels reckons with when it checks the buffer's
    // length, so the format is set before the texture is created.
    texture->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    texture->SizeProperty().Set(U32X2{width, height});
    if (!texture->CreateGpuTexture())
        return;
    // The texture is the single target of the gamma pass and is detached again afterwards, so that
    // it is no longer bound for drawing when its pixels are read.
    SetRenderTargetCount(1);
    SetColorTarget(0, texture->GetDeviceTexture(), -1, 0);
    window->ApplyGamma(image, 0, 0);
    SetRenderTargetCount(0);
    texture->Touch();
}

/// The save list shows a picture of this width at most; a larger frame is shrunk to it (averaging
/// the pixels each picture pixel covers), keeping its shape.
constexpr uint32_t kScreenshotMaxWidth = 512;

/// Shrinks rows-first RGBA pixels so that the width is at most the limit; smaller ones stay.
void ShrinkScreenshot(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height)
{
    // Also keeps an empty image out of the divisions below.
    if (width <= kScreenshotMaxWidth || height == 0)
        return;
    const uint32_t newWidth = kScreenshotMaxWidth;
    // 1920 by 1080 becomes 512 by 1080 x 512 / 1920 = 288. A very flat 4096 by 4 would come to 0
    // rows and is held at 1. The product is taken in 64 bits so that it cannot overflow.
    const uint32_t newHeight = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{height} * newWidth / width));
    std::vector<uint8_t> shrunk(size_t(newWidth) * newHeight * 4);
    for (uint32_t y = 0; y < newHeight; ++y)
    {
        // Neighbouring boxes share their border, so no source row is skipped or counted twice.
        // From 1080 to 288 rows, picture row 0 covers source rows 0 to 2 and row 1 covers rows 3
        // to 6.
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * height / newHeight);
        // At least one row per box, which keeps the pixel count from being 0 in the division.
        const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * height / newHeight));
        for (uint32_t x = 0; x < newWidth; ++x)
        {
            const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * width / newWidth);
            const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * width / newWidth));
            // 32 bits are ample: shrinking 16384 by 16384, the largest frame ReadLastFramePixels
            // lets through, gives boxes of 32 by 32, so a channel sums to at most 1024 x 255 =
            // 261120.
            uint32_t sum[4] = {};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += pixels[(size_t(sy) * width + sx) * 4 + c];
            // Half the count is added before dividing, which rounds to the nearest value: a sum of
            // 10 over 4 pixels gives (10 + 2) / 4 = 3 instead of 2.
            const uint32_t count = (y1 - y0) * (x1 - x0);
            for (int c = 0; c < 4; ++c)
                shrunk[(size_t(y) * newWidth + x) * 4 + c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
    // Pixels and both sizes change together, as callers use them as one image.
    pixels.swap(shrunk);
    width = newWidth;
    height = newHeight;
}

} // namespace

// Refreshes the screen texture from the window and then reads the texture's "Buffer" back. The
// rows come bottom first. On failure the pixels are empty and both sizes 0, which MakeScreenshot
// takes as its sign that there is no frame.
bool ReadLastFramePixels(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height)
{
    pixels.clear();
    width = height = 0;
    CNode* screen = Kept(g_ScreenTexture, kScreenPath);
    if (screen == nullptr)
        return false;
    // May do nothing, for instance without a running device; the texture is then read with
    // whatever it already holds.
    CaptureLastFrame(screen);
    // Found by property name instead of by node type, so any node with a matching "Size" and
    // "Buffer" serves as the screen.
    auto* size = dynamic_cast<CPropertyU32X2*>(screen->FindProperty(CName(u"Size")).As<CProperty>());
    auto* buffer = dynamic_cast<CPropertyByteVector*>(screen->FindProperty(CName(u"Buffer")).As<CProperty>());
    if (size == nullptr || buffer == nullptr)
        return false;
    const U32X2 extent = size->Get();
    // A buffer shorter than its size says (not pulled yet, another format) is not read past, and
    // an empty texture (size 0 by 0, nothing read back yet) is no frame.
    if (extent.x == 0 || extent.y == 0 || extent.x > 16384 || extent.y > 16384 ||
        uint64_t(extent.x) * extent.y * 4 > buffer->Get().size())
        return false;
    pixels = buffer->Get();
    // Cuts off bytes beyond the picture, such as a buffer larger than the size needs. The test
    // above ensures that this never lengthens it.
    pixels.resize(size_t(extent.x) * extent.y * 4);
    width = extent.x;
    height = extent.y;
    return true;
}

namespace
{
/// The screen image as a JPEG: the window's last frame, shrunk for the save list; a 1 by 1 black
/// image when there is no frame and the texture is missing or empty.
std::vector<uint8_t> MakeScreenshot()
{
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;
    std::vector<uint8_t> copy;
    bool read = false;
    // A frame held since a menu opened goes first, because the window's last frame would by now
    // show that menu.
    if (!g_HeldFrame.pixels.empty())
    {
        // A copy, since the flip and the shrink work in place and the held frame may serve a
        // further save.
        copy = g_HeldFrame.pixels;
        width = g_HeldFrame.width;
        height = g_HeldFrame.height;
        read = true;
    }
    else
    {
        read = ReadLastFramePixels(copy, width, height);
    }
    if (read)
    {
        // A texture read back from the device holds its bottom row first.
        const size_t stride = size_t(width) * 4;
        // Swaps rows from both ends inwards; with 5 rows it swaps 0 with 4 and 1 with 3, and row 2
        // stays. A read frame has at least one row, so height - 1 does not wrap.
        for (size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(copy.begin() + top * stride, copy.begin() + (top + 1) * stride,
                             copy.begin() + bottom * stride);
        ShrinkScreenshot(copy, width, height);
        // Taken after the shrink, which exchanges the vector's storage and would leave an earlier
        // pointer dangling.
        pixels = copy.data();
    }
    const uint8_t black[4] = {0, 0, 0, 0};
    // Both sizes are still 0 when nothing was read, so the encoder gets one black pixel instead of
    // a null pointer.
    if (width == 0 || height == 0)
    {
        width = 1;
        height = 1;
        pixels = black;
    }
    std::vector<uint8_t> jpeg;
    // An empty result tells SaveGameToFolder to go on without a screenshot.
    if (!EncodeJpegRgba8(jpeg, pixels, static_cast<int>(width), static_cast<int>(height), kScreenshotQuality))
        jpeg.clear();
    return jpeg;
}

/// Makes the loader entry with its four texts; the null holder when the types are missing.
CHandle MakeEntry(CNode* loader, const std::u16string& folder, const std::u16string& name, const std::u16string& date)
{
    // Named after the folder: the entry's name is how the other functions get from a list entry to
    // its files.
    CHandle entry = CreateNode(CName(u"Group:File"), CName(folder.c_str()), loader->GetHandle());
    CFileNodeCore* file = AsFileNode(entry);
    if (file == nullptr)
        return CHandle();
    // Turned off before the file is named, as Index.qor does not exist yet; it is written later
    // from this very node.
    file->AutoLoadProperty().SetBool(false);
    file->FileProperty().Set(folder + u"/Index.qor");
    std::u16string mods;
    std::u16string modsName;
    MakeSavedGameModTexts(mods, modsName);
    const std::pair<const char16_t*, const std::u16string*> texts[] = {
        {u"Name", &name}, {u"Date", &date}, {u"Mods", &mods}, {u"ModsName", &modsName}};
    for (const auto& [childName, text] : texts)
    {
        CHandle child = CreateNode(CName(u"String"), CName(childName), entry);
        CPropertyString* value = ValueOf<CPropertyString>(child.As<CNode>());
        if (value == nullptr)
        {
            // Removes the half-made entry with the texts it already has, so the list never keeps
            // an incomplete one.
            DeleteNode(entry);
            return CHandle();
        }
        value->Set(*text);
    }
    // Whole as made, as its index will be once written: a list rebuilt before the loader reads
    // the folder again must not take it for a damaged one.
    entry.As<CNode>()->SetOwnReady(true);
    return entry;
}

struct CIndexWrite
{
    // A handle and not a pointer, so that WriteIndex notices an entry that has gone and fails.
    CHandle entry;
};

bool WriteIndex(CStreamWriter& writer, void* context)
{
    // The index is the entry node written out as a file, so it holds the texts that MakeEntry set.
    CIndexWrite* index = static_cast<CIndexWrite*>(context);
    CGroupFile* group = index->entry.As<CGroupFile>();
    return group != nullptr && group->WriteFile(index->entry, &writer, nullptr);
}

/// The `Value` of the element named "Name" in a parsed index.
bool FindIndexName(const CXmlNode& node, std::u16string& name)
{
    // Searches depth first and stops at the first match in document order. Nodes that are not
    // elements, such as the document itself, are not tested but their children still are.
    if (node.GetKind() == XmlKindElement)
    {
        const CXmlElement& element = static_cast<const CXmlElement&>(node);
        const CMarkupText* own = element.FindAttribute(u"Name");
        const CMarkupText* value = element.FindAttribute(u"Value");
        // An element named "Name" without a `Value` does not end the search; its children and the
        // elements after it are still tried.
        if (own != nullptr && *own == std::u16string_view(u"Name") && value != nullptr)
        {
            name = value->str();
            return true;
        }
    }
    for (const CXmlNode* child : node.GetChildren())
    {
        if (child != nullptr && FindIndexName(*child, name))
            return true;
    }
    return false;
}

/// The saved name of a folder: its entry's, else read from its index.
bool ReadSaveName(const CHandle& entry, const std::u16string& folder, std::u16string& name)
{
    // The entry's own text spares opening and parsing the index, which is read just for entries
    // without a name.
    if (ReadText(ChildOf(entry.As<CNode>(), u"Name"), name))
        return true;
    std::unique_ptr<CStreamReader> stream = GetSavedGameDisk().OpenRead(folder + u"/Index.qor");
    if (stream == nullptr)
        return false;
    std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(*stream);
    return document != nullptr && FindIndexName(*document, name);
}

/// Undoes a save that did not complete: its folder and its entry go.
void DiscardNewSave(const std::u16string& folder, CHandle& entry)
{
    // Copes with each stage of a failed save: the entry is still null before MakeEntry, and the
    // folder is empty when none could be claimed.
    if (entry.IsAlive())
        DeleteNode(entry);
    if (!folder.empty() && GetSavedGameDisk().Exists(folder))
        GetSavedGameDisk().DestroyFolder(folder);
}
} // namespace

// ---- The file layer ------------------------------------------------------------------------------

bool CFileSystemSavedGameDisk::Exists(const std::u16string& path)
{
    return m_FileSystem != nullptr && m_FileSystem->Exists(path.c_str());
}

bool CFileSystemSavedGameDisk::CreateFolder(const std::u16string& path)
{
    // A folder that is already there is a failure, not a success, because the caller takes true to
    // mean that the folder is its own.
    if (m_FileSystem == nullptr || path.empty() || m_FileSystem->Exists(path.c_str()))
        return false;
    // The platform calls need a full path, whereas callers pass paths relative to the file
    // system's root.
    const char16_t* root = m_FileSystem->GetRoot(path.c_str());
    const std::u16string full = (root != nullptr ? std::u16string(root) : std::u16string()) + path;
    // The folders above may be missing (a first save); the folder itself must be new: making it
    // is what claims it, so two saves never share one.
    for (size_t slash = full.find(u'/', 1); slash != std::u16string::npos; slash = full.find(u'/', slash + 1))
    {
        // For "/a/b/c" the steps are "/a" and "/a/b"; the search starts at 1 so that a leading
        // slash gives no empty step. The last part is made after the loop, where its result
        // counts.
        const std::u16string step = full.substr(0, slash);
        if (!FileExists(step.c_str()))
            ::CreateFolder(step.c_str());
    }
    return ::CreateFolder(full.c_str());
}

std::unique_ptr<CStreamReader> CFileSystemSavedGameDisk::OpenRead(const std::u16string& path)
{
    return m_FileSystem != nullptr ? m_FileSystem->OpenRead(path.c_str()) : nullptr;
}

std::unique_ptr<CStreamWriter> CFileSystemSavedGameDisk::OpenWrite(const std::u16string& path)
{
    return m_FileSystem != nullptr ? m_FileSystem->OpenWrite(path.c_str()) : nullptr;
}

bool CFileSystemSavedGameDisk::Close(std::unique_ptr<CStreamWriter> writer)
{
    // The writer is handed over and destroyed by the end of the call, so the file is no longer
    // held open when WriteSaveFileAtomically renames or deletes it.
    return writer != nullptr && writer->Flush();
}

bool CFileSystemSavedGameDisk::Rename(const std::u16string& from, const std::u16string& to)
{
    if (m_FileSystem == nullptr)
        return false;
    const char16_t* fromRoot = m_FileSystem->GetRoot(from.c_str());
    // Copied into a string before the second GetRoot call, so the first pointer need not outlast
    // it.
    std::u16string source = (fromRoot != nullptr ? std::u16string(fromRoot) : std::u16string()) + from;
    const char16_t* toRoot = m_FileSystem->GetRoot(to.c_str());
    std::u16string target = (toRoot != nullptr ? std::u16string(toRoot) : std::u16string()) + to;
    return RenameFile(source.c_str(), target.c_str());
}

bool CFileSystemSavedGameDisk::FileDestroy(const std::u16string& path)
{
    return m_FileSystem != nullptr && m_FileSystem->FileDestroy(path.c_str());
}

bool CFileSystemSavedGameDisk::DestroyFolder(const std::u16string& path)
{
    return m_FileSystem != nullptr && m_FileSystem->DirectoryDestroy(path.c_str());
}

CSavedGameDisk& GetSavedGameDisk()
{
    // Checked at each call, so a disk set or removed between two calls takes effect at once.
    if (g_TestDisk != nullptr)
        return *g_TestDisk;
    static CFileSystemSavedGameDisk disk(nullptr);
    // The file system is looked up anew at each call because the save node may have been replaced.
    // The object stays the same one, so a reference a caller still holds sees the new file system
    // too.
    disk = CFileSystemSavedGameDisk(GetSaveFileSystem());
    return disk;
}

void SetSavedGameDisk(CSavedGameDisk* disk)
{
    g_TestDisk = disk;
}

// The target path itself is never opened for writing: the content goes to a ".tmp" file beside it,
// which takes the final name once it is written and closed in full. On failure the temporary file
// is deleted and a file already under the final name has not been written to.
bool WriteSaveFileAtomically(const std::u16string& path, bool (*write)(CStreamWriter& writer, void* context),
                             void* context)
{
    CSavedGameDisk& disk = GetSavedGameDisk();
    const std::u16string temporary = path + u".tmp";
    std::unique_ptr<CStreamWriter> writer = disk.OpenWrite(temporary);
    if (writer == nullptr)
    {
        PrintLog(kLogError, u"Saving game : %ls cannot be opened", temporary.c_str());
        return false;
    }
    const bool written = write(*writer, context);
    // Closed even when the write failed, since the temporary file is deleted below.
    const bool closed = disk.Close(std::move(writer));
    // Evaluated left to right, so the rename is not tried unless both the write and the close
    // succeeded.
    if (!written || !closed || !disk.Rename(temporary, path))
    {
        PrintLog(kLogError, u"Saving game : %ls could not be written", path.c_str());
        disk.FileDestroy(temporary);
        return false;
    }
    return true;
}

// ---- The clock ---------------------------------------------------------------------------------

void SetSavedGameClock(SavedGameClock clock)
{
    // Null goes back to the system time.
    g_Clock = clock;
}

CSavedGameTime GetSavedGameTime()
{
    return g_Clock != nullptr ? g_Clock() : SystemTime();
}

// Each field has a fixed width with leading zeros, month 3 as 03, so comparing two names as text
// compares their times. FindNewestSaveFolder depends on that.
std::u16string MakeSaveFolderName(const CSavedGameTime& time)
{
    std::u16string text;
    FormatString(text, 64, u"%04u%02u%02u%02u%02u%02u", time.year, time.month, time.day, time.hour, time.minute,
                 time.second);
    return text;
}

std::u16string MakeSaveDateText(const CSavedGameTime& time)
{
    std::u16string text;
    FormatString(text, 64, u"%04u.%02u.%02u - %02u:%02u:%02u", time.year, time.month, time.day, time.hour, time.minute,
                 time.second);
    return text;
}

// ---- Names and mods -------------------------------------------------------------------------------

bool IsPlainSaveFolderName(const std::u16string& name)
{
    // Accepts a single path step and nothing that could lead out of the save folder: no
    // separators, no colon, neither "." nor "..". 255 units still pass, 256 do not.
    if (name.empty() || name.size() > 255 || name == u"." || name == u"..")
        return false;
    for (char16_t unit : name)
    {
        if (unit < 0x20 || unit == 0x7F || unit == u'/' || unit == u'\\' || unit == u':')
            return false;
    }
    return true;
}

void MakeSavedGameModTexts(std::u16string& mods, std::u16string& modsName)
{
    // Both texts start with a frame and each mod adds its text and a closing frame, which gives
    // the form SplitSavedMods expects even with no mods at all.
    mods = kModFrame;
    modsName = kModFrame;
    const std::vector<CConfiguredMod> configured = ReadModConfiguration();
    // Walks from the last configured mod to the first, so mods a and b are saved as "##b##a##".
    for (auto it = configured.rbegin(); it != configured.rend(); ++it)
    {
        if (!IsModInUse(*it))
            continue;
        bool hasType = false;
        std::u16string type;
        CNode* node = FindModNode(it->id, hasType, type);
        // Mods that are not in the list and language packs are left out, so changing the language
        // does not shut the player out of a save.
        if (node == nullptr || (hasType && type == u"Language"))
            continue;
        mods += it->id + kModFrame;
        // An untyped mod stands in the identifiers but not in the names, so the two texts need not
        // have the same number of parts.
        if (!hasType)
            continue;
        std::u16string title;
        // A missing title leaves an empty name between two frames.
        ReadText(ChildOf(node, u"Title"), title);
        modsName += title + kModFrame;
    }
}

bool CheckSavedGameMods(const CHandle&, const std::u16string& folder)
{
    // Despite its name it also requires both files, a complete list item and a version that is not
    // too old, and it leaves the folder selected in the save switch even if a later test refuses
    // the save.
    if (!IsPlainSaveFolderName(folder))
        return false;
    CSavedGameDisk& disk = GetSavedGameDisk();
    // Closed on every path when it goes out of scope.
    std::unique_ptr<CStreamReader> stream = disk.OpenRead(folder + u"/Save.game");
    if (stream == nullptr || !disk.Exists(folder + u"/Index.qor"))
        return false;
    CNode* saveSwitch = Kept(g_SaveSwitch, kSaveSwitchPath);
    CPropertyString* selected = ValueOf<CPropertyString>(saveSwitch);
    if (selected == nullptr)
        return false;
    // Selected first, because the item in the switch's pool is then looked up under the selected
    // value.
    selected->Set(folder);
    CNode* item = ChildOf(ChildOf(saveSwitch, u"Pool"), selected->Get().c_str());
    CNode* properties = ChildOf(item, u"Property");
    if (ChildOf(properties, u"Name") == nullptr || ChildOf(properties, u"Obsolete") == nullptr)
        return false;
    // The version is the first four bytes of Save.game. Just the lower limit is tested here; a
    // version that is too new is refused when the file is loaded.
    uint32_t version = 0;
    if (stream->Read(&version, sizeof version) != sizeof version || version < kSavedGameOldestVersion)
        return false;
    CNode* loader = FindSaveLoader().As<CNode>();
    CNode* entry = ChildOf(loader, folder.c_str());
    // Without an entry there is no record of mods to compare with, so the save is accepted.
    if (entry == nullptr)
        return true;
    const std::vector<CConfiguredMod> configured = ReadModConfiguration();
    std::u16string saved;
    if (!ReadText(ChildOf(entry, u"Mods"), saved))
    {
        // No "Mods" text means the save recorded no mods, so any required mod enabled now with the
        // value 1 speaks against it.
        for (const CConfiguredMod& mod : configured)
        {
            if (IsRequiredMod(mod, true))
                return false;
        }
        return true;
    }
    std::vector<std::u16string> savedIds;
    if (!SplitSavedMods(saved, savedIds))
        return false;
    // First direction: each mod the save was made with must be in use now.
    for (const std::u16string& id : savedIds)
    {
        bool inUse = false;
        for (const CConfiguredMod& mod : configured)
            inUse = inUse || (mod.id == id && IsModInUse(mod));
        if (!inUse)
            return false;
    }
    // Second direction: each required mod in use now must have been in the save.
    for (const CConfiguredMod& mod : configured)
    {
        // The frames are part of the search, so mod a is not found in "##ab##".
        if (IsRequiredMod(mod, false) && saved.find(kModFrame + mod.id + kModFrame) == std::u16string::npos)
            return false;
    }
    return true;
}

// ---- Saves and the list ---------------------------------------------------------------------------

CHandle FindSaveLoader()
{
    // The first call may also move the save node to the Documents folder and load its list, see
    // GetSaveNode.
    CNode* loader = ChildOf(GetSaveNode(), u"Loader");
    return loader != nullptr ? loader->GetHandle() : CHandle();
}

std::u16string GetSaveEntryName(const CHandle& entry)
{
    // Stays empty when the entry is null or has no "Name" text.
    std::u16string name;
    ReadText(ChildOf(entry.As<CNode>(), u"Name"), name);
    return name;
}

std::u16string FindNewestSaveFolder(const std::u16string& name)
{
    CNode* loader = FindSaveLoader().As<CNode>();
    if (loader == nullptr)
        return std::u16string();
    std::u16string newest;
    for (size_t i = 0; i < loader->GetChildCount(); ++i)
    {
        CNode* entry = loader->GetChild(i).As<CNode>();
        if (entry == nullptr)
            continue;
        const std::u16string folder = entry->GetNameText();
        std::u16string saved;
        // The cheap tests stand first: an entry no later than the newest match so far is skipped
        // before ReadSaveName might have to open and parse its index.
        if (IsPlainSaveFolderName(folder) && folder > newest && ReadSaveName(entry->GetHandle(), folder, saved) &&
            saved == name)
            newest = folder;
    }
    return newest;
}

void HoldLastFrameForSaves()
{
    CHeldFrame frame;
    // A failed read also replaces a frame held earlier, so an outdated picture cannot get into a
    // save; MakeScreenshot then reads the window itself.
    if (!ReadLastFramePixels(frame.pixels, frame.width, frame.height))
        frame = CHeldFrame();
    g_HeldFrame = std::move(frame);
}

void ReleaseHeldFrame()
{
    g_HeldFrame = CHeldFrame();
}

const std::u16string& GetLastSaveFolder()
{
    return g_LastSaveFolder;
}

// The order of the steps carries the guarantee: whatever fails before the index is written removes
// the new folder and entry and leaves the older saves of that name untouched.
bool SaveGameToFolder(const CHandle& menu, const std::u16string& name)
{
    CSavedGameDisk& disk = GetSavedGameDisk();
    CNode* loader = FindSaveLoader().As<CNode>();
    // Read once, so the folder's name and the date shown in the list give the same second.
    const CSavedGameTime time = GetSavedGameTime();
    const std::u16string base = MakeSaveFolderName(time);
    std::u16string folder;
    // A second save within one second gets a folder of its own, never the first one's.
    for (uint32_t suffix = 1; suffix <= kMaxFolderSuffix && folder.empty(); ++suffix)
    {
        std::u16string candidate = base;
        // The first try is the bare time, the next ones add "_2", "_3" and so on up to "_99".
        if (suffix > 1)
        {
            std::u16string number;
            FormatString(number, 16, u"_%u", suffix);
            candidate += number;
        }
        // CreateFolder comes last because it is the one test that changes something; a name still
        // used by an entry in the list is passed over before its folder is made.
        if (!disk.Exists(candidate) && (loader == nullptr || !loader->FindChild(CName(candidate.c_str())).IsAlive()) &&
            disk.CreateFolder(candidate))
            folder = candidate;
    }
    // Declared before the lambda, which captures it by reference and so deletes the entry if it
    // has been made by the time of a failure.
    CHandle entry;
    const auto fail = [&](const char16_t* why) {
        PrintLog(kLogError, u"Saving game : '%ls' not saved: %ls", name.c_str(), why);
        DiscardNewSave(folder, entry);
        PostEvent(u"Game:Save:Fail", 0.0);
        return false;
    };
    // A folder may already have been claimed at this point; the failure path removes it again.
    if (loader == nullptr)
        return fail(u"no save loader");
    if (folder.empty())
        return fail(u"no new folder could be made");
    if (!WriteSaveGameFile(folder))
        return fail(u"Save.game could not be written");
    entry = MakeEntry(loader, folder, name, MakeSaveDateText(time));
    if (!entry.IsAlive())
        return fail(u"the index could not be made");
    // A screenshot that cannot be written is left out; the save stands without it.
    const std::vector<uint8_t> jpeg = MakeScreenshot();
    CBytes screenshot{&jpeg};
    if (jpeg.empty() || !WriteSaveFileAtomically(folder + u"/Screenshot.jpg", &WriteBytes, &screenshot))
        PrintLog(kLogWarning, u"Saving game : '%ls' has no screenshot", name.c_str());
    // Written after the other files. CheckSavedGameMods wants both Index.qor and Save.game, so a
    // save broken off before this point is not accepted.
    CIndexWrite index{entry};
    if (!WriteSaveFileAtomically(folder + u"/Index.qor", &WriteIndex, &index))
        return fail(u"Index.qor could not be written");

    // Only now that the new save is whole do the older ones of the name go.
    std::vector<std::u16string> older;
    // Names are gathered first and removed afterwards, because each removal takes a child out of
    // the loader and would shift the positions this loop counts by.
    for (size_t i = 0; i < loader->GetChildCount(); ++i)
    {
        CNode* child = loader->GetChild(i).As<CNode>();
        if (child != nullptr && child != entry.As<CNode>() && GetSaveEntryName(child->GetHandle()) == name)
            older.push_back(child->GetNameText());
    }
    for (const std::u16string& old : older)
        RemoveSavedGameEntry(menu, old);
    g_LastSaveFolder = folder;
    // No folder is passed, so the selection is left as it is; the new one can be had from
    // GetLastSaveFolder.
    UpdateMenu(menu, nullptr);
    PostEvent(u"Game:Save:Success", 0.0);
    return true;
}

bool RemoveSavedGameEntry(const CHandle& menu, const std::u16string& folder)
{
    if (!IsPlainSaveFolderName(folder))
        return false;
    CNode* loader = FindSaveLoader().As<CNode>();
    if (loader == nullptr)
        return false;
    const int32_t index = loader->FindChildIndex(CName(folder.c_str()));
    if (index < 0)
        return false;
    CHandle entry(loader->GetChild(static_cast<size_t>(index)));
    // The entry to select next, read before anything is deleted: the one before, else the one
    // after. Of A, B and C, removing B selects A and removing A selects B; removing the last
    // remaining entry selects nothing.
    std::u16string neighbour;
    if (index > 0 && loader->GetChild(static_cast<size_t>(index - 1)).IsAlive())
        neighbour = loader->GetChild(static_cast<size_t>(index - 1)).As<CNode>()->GetNameText();
    else if (size_t(index) + 1 < loader->GetChildCount() && loader->GetChild(size_t(index) + 1).IsAlive())
        neighbour = loader->GetChild(size_t(index) + 1).As<CNode>()->GetNameText();
    if (CGroupClone* pool = dynamic_cast<CGroupClone*>(ChildOf(Kept(g_SaveSwitch, kSaveSwitchPath), u"Pool")))
        pool->DestroyByName(CName(folder.c_str()));
    // Files that cannot all be deleted are logged, and the entry is still taken from the list.
    if (GetSavedGameDisk().Exists(folder) && !GetSavedGameDisk().DestroyFolder(folder))
        PrintLog(kLogWarning, u"Saved game folder %ls could not be deleted completely", folder.c_str());
    DeleteNode(entry);
    // With no neighbour the selection keeps its old value, and the flag for existing saves is
    // refreshed either way.
    UpdateMenu(menu, neighbour.empty() ? nullptr : &neighbour);
    return true;
}

void UpdateSavedGameExist()
{
    CNode* exist = Find(u"/Tarvion/Property/SavedGameExist");
    auto* flag = exist != nullptr ? dynamic_cast<CPropertyBool*>(exist->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
    if (flag == nullptr)
        return;
    CNode* loader = FindSaveLoader().As<CNode>();
    // Counts entries in the loader, not files on the disk, so it has to be refreshed after the
    // list changes; UpdateMenu does so after a save and a removal.
    flag->SetBool(loader != nullptr && loader->GetChildCount() != 0);
}

void SetSaveListHooks(const CSaveListHooks& hooks)
{
    g_SaveListHooks = hooks;
}

// Needed when the node tree is replaced: the next use finds the nodes again and settles the save
// node's folder anew. The disk, the clock and the hooks that were set from outside stay.
void ResetSavedGameLookups()
{
    g_SaveNode = CHandle();
    g_ScreenTexture = CHandle();
    g_SaveSwitch = CHandle();
    g_LastSaveFolder.clear();
    ReleaseHeldFrame();
}
