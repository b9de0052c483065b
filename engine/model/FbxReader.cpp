/*
 * Turns FBX bytes in memory into a scene. The input is copied into the scene, its first bytes
 * choose the binary or the text tokenizer, and the resulting element tree feeds the passes for
 * connections, takes, objects and global settings. Binary names and values are views into that
 * copy, so they last only as long as the scene does. One cursor is shared by the whole recursive
 * binary read and is checked against the end before it moves. Failures come back as null or false,
 * with the text kept per thread.
 */
#include "engine/model/FbxReader.h"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// Parses may run on several workers at once: each keeps its own text.
thread_local std::string t_Error;

constexpr char kBinaryMagic[] = "Kaydara FBX Binary";
constexpr size_t kMagicSize = 18;
constexpr size_t kHeaderSize = 27;
constexpr uint32_t kFirstWideVersion = 7500;
constexpr uint32_t kOldestVersion = 6200;
constexpr char kPastEnd[] = "Reading past the end";
constexpr char kTooDeep[] = "Elements nest deeper than 256 levels";

// Record end offsets in the data count from the start of the file, which is why `begin` stays
// fixed while `current` advances. Left is unsigned, so `current` must never pass `end`.
struct Cursor
{
    const uint8_t* current;
    const uint8_t* begin;
    const uint8_t* end;

    size_t Left() const { return static_cast<size_t>(end - current); }
    int64_t Offset() const { return current - begin; }
};

bool ReadU32(Cursor& cursor, uint32_t& value)
{
    if (cursor.Left() < 4)
        return false;
    std::memcpy(&value, cursor.current, 4);
    cursor.current += 4;
    return true;
}

// A record field: 32 bits below version 7500, 64 bits from it on.
bool ReadField(Cursor& cursor, bool wide, uint64_t& value)
{
    if (!wide)
    {
        uint32_t narrow;
        if (!ReadU32(cursor, narrow))
            return false;
        value = narrow;
        return true;
    }
    if (cursor.Left() < 8)
        return false;
    std::memcpy(&value, cursor.current, 8);
    cursor.current += 8;
    return true;
}

bool Fail(const char* text)
{
    SetFbxError(text);
    return false;
}

CFbxElementProperty* ReadBinaryProperty(Cursor& cursor, FbxArena& arena)
{
    if (cursor.Left() == 0)
        return Fail(kPastEnd), nullptr;
    CFbxElementProperty* property = arena.New<CFbxElementProperty>();
    const uint8_t type = *cursor.current++;
    property->m_Type = type;
    property->m_Value.isBinary = true;
    property->m_Value.dataEnd = cursor.end;
    const uint8_t* start = cursor.current;
    size_t size = 0;
    switch (type)
    {
    case 'C': size = 1; break;
    case 'Y': size = 2; break;
    case 'I':
    case 'F': size = 4; break;
    case 'L':
    case 'D': size = 8; break;
    case 'S':
    case 'R':
    {
        uint32_t length;
        if (!ReadU32(cursor, length))
            return Fail(kPastEnd), nullptr;
        // A string view starts after its length, but raw data starts at it: an 'R' holding 10
        // bytes gives a view of 14.
        if (type == 'S')
            start = cursor.current;
        size = length;
        break;
    }
    case 'b':
    case 'c':
    case 'd':
    case 'f':
    case 'i':
    case 'l':
    {
        uint32_t header[3];
        if (cursor.Left() < sizeof(header))
            return Fail(kPastEnd), nullptr;
        std::memcpy(header, cursor.current, sizeof(header));
        cursor.current += sizeof(header);
        // The third header word is the byte count that follows. As `start` is left in front of the
        // 12-byte header, a count of 40 gives a view of 52 bytes.
        size = header[2];
        break;
    }
    default:
    {
        char text[32];
        std::snprintf(text, sizeof(text), "Unknown property type: %c", static_cast<char>(type));
        return Fail(text), nullptr;
    }
    }
    if (cursor.Left() < size)
        return Fail(kPastEnd), nullptr;
    cursor.current += size;
    property->m_Value.begin = start;
    property->m_Value.end = cursor.current;
    return property;
}

// Null with `failed` clear for the null record that closes a list.
CFbxElement* ReadBinaryElement(Cursor& cursor, bool wide, FbxArena& arena, int depth, bool& failed)
{
    // Set first so that an early null return counts as a failure; it is cleared only on the ways
    // out that succeed.
    failed = true;
    // The reader calls itself for each child, so this limit bounds the stack use. Top-level
    // elements come in at depth 1.
    if (depth > kFbxMaxDepth)
        return Fail(kTooDeep), nullptr;
    uint64_t endOffset;
    if (!ReadField(cursor, wide, endOffset))
        return Fail(kPastEnd), nullptr;
    if (endOffset == 0)
    {
        failed = false;
        return nullptr;
    }
    uint64_t propertyCount, propertyBytes;
    if (!ReadField(cursor, wide, propertyCount) || !ReadField(cursor, wide, propertyBytes) || cursor.Left() < 1)
        return Fail(kPastEnd), nullptr;
    const size_t nameLength = *cursor.current++;
    if (cursor.Left() < nameLength)
        return Fail(kPastEnd), nullptr;
    CFbxElement* element = arena.New<CFbxElement>();
    element->m_Name = {cursor.current, cursor.current + nameLength, true, cursor.end};
    cursor.current += nameLength;

    CFbxElementProperty** nextProperty = &element->m_FirstProperty;
    // Every property takes at least one byte, so a count beyond the data fails in the loop without
    // first spending the arena on it.
    for (uint64_t i = 0; i < propertyCount; ++i)
    {
        CFbxElementProperty* property = ReadBinaryProperty(cursor, arena);
        if (property == nullptr)
            return nullptr;
        *nextProperty = property;
        nextProperty = &property->m_Next;
    }
    const int64_t end = static_cast<int64_t>(endOffset);
    // A record that ends with its properties has no child list and no closing null record to skip.
    if (cursor.Offset() >= end)
    {
        failed = false;
        return element;
    }
    // The closing null record is three fields and a name length byte: 3 * 4 + 1 = 13 or 3 * 8 + 1
    // = 25 bytes. For a narrow record ending at 200, children are read while the offset is below
    // 187.
    const int64_t sentinel = wide ? 25 : 13;
    CFbxElement** nextChild = &element->m_FirstChild;
    while (cursor.Offset() < end - sentinel)
    {
        bool childFailed;
        CFbxElement* child = ReadBinaryElement(cursor, wide, arena, depth + 1, childFailed);
        if (childFailed)
            return nullptr;
        if (child == nullptr)
            break;
        *nextChild = child;
        nextChild = &child->m_Sibling;
    }
    if (cursor.Left() < static_cast<size_t>(sentinel))
        return Fail(kPastEnd), nullptr;
    cursor.current += sentinel;
    failed = false;
    return element;
}
}

// The pointer is good until the next SetFbxError on the same thread. Success does not clear the
// text, so read it only after a failed call.
const char* GetFbxError()
{
    return t_Error.c_str();
}

void SetFbxError(const char* text)
{
    t_Error = text;
}

// The root is an added element without name or properties that holds the top-level list. Only a
// null record ends that list; running out of data first is an error.
CFbxElement* TokenizeFbxBinary(const uint8_t* begin, const uint8_t* end, FbxArena& arena, uint32_t& version)
{
    version = 0;
    if (static_cast<size_t>(end - begin) < kHeaderSize)
        return Fail("Invalid header"), nullptr;
    std::memcpy(&version, begin + 23, 4);
    Cursor cursor{begin + kHeaderSize, begin, end};
    CFbxElement* root = arena.New<CFbxElement>();
    const bool wide = version >= kFirstWideVersion;
    CFbxElement** next = &root->m_FirstChild;
    for (;;)
    {
        bool failed;
        CFbxElement* element = ReadBinaryElement(cursor, wide, arena, 1, failed);
        if (failed)
            return nullptr;
        if (element == nullptr)
            return root;
        *next = element;
        next = &element->m_Sibling;
    }
}

std::unique_ptr<CFbxScene> ParseFbx(const void* data, size_t size, uint16_t flags)
{
    // Sizes past this could not have come from a file in memory; they would wrap the copy's size.
    if (size > (SIZE_MAX >> 1))
    {
        SetFbxError("Invalid size");
        return nullptr;
    }
    auto scene = std::make_unique<CFbxScene>();
    // Eight zero bytes after the copy: the text conversions and the widest scalar read always meet
    // an end inside it.
    // Not zeroed first: the copy is large and every byte but the eight is written at once.
    scene->m_File.reset(new uint8_t[size + 8]);
    AdviseLargePages(scene->m_File.get(), size + 8);
    if (size != 0)
        std::memcpy(scene->m_File.get(), data, size);
    std::memset(scene->m_File.get() + size, 0, 8);
    const uint8_t* begin = scene->m_File.get();
    const uint8_t* end = begin + size;
    FbxArena& arena = scene->m_Arena;

    CFbxElement* root = nullptr;
    if (size >= kMagicSize && std::memcmp(begin, kBinaryMagic, kMagicSize) == 0)
    {
        uint32_t version = 0;
        root = TokenizeFbxBinary(begin, end, arena, version);
        // Tested before `root`, so an old file reports its version and not whatever stopped the
        // tokenizer: 6100 is refused, 6200 passes. Below 27 bytes no version was read, and the
        // "Invalid header" text stands.
        if (size >= kHeaderSize && version < kOldestVersion)
        {
            SetFbxError("Unsupported FBX file format version. Minimum supported version is 6.2");
            return nullptr;
        }
        scene->m_Version = version;
    }
    else
        root = TokenizeFbxText(begin, end, arena);
    if (root == nullptr)
        return nullptr;

    scene->m_RootElement = root;
    // Connections come first because ParseFbxObjects walks them to link its objects. On failure
    // the scene is freed together with its copy of the data.
    if (!ParseFbxConnections(root, scene.get()) || !ParseFbxTakes(scene.get()) ||
        !ParseFbxObjects(root, scene.get(), flags, arena))
        return nullptr;
    ParseFbxGlobalSettings(root, scene.get());
    return scene;
}
