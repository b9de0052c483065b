/*
 * Checks how virtual keys become engine key codes and names, and how control events are laid out
 * as bytes and read back. The key tests go through listed values and then the whole key table,
 * with code 0 standing for no mapping. The record tests build typed events and compare their
 * sizes, getters and raw bytes. The last test copies such bytes out, damages some of them, posts
 * them as a plain payload and views that through one record type, so writer and reader must agree
 * on every offset used here. The modifier test relies on state kept between calls.
 */
#include "engine/core/Input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

TEST(InputTest, VirtualKeysMapToEngineCodes)
{
    // The rows sit mostly at the ends of runs that share one offset: 65 to 97 and 90 to 122 add
    // 32, 96 to 256 and 105 to 265 add 160, 112 to 282 and 126 to 296 add 170. Keys 16, 17 and 18
    // do not tell left from right and give 0, while 160 to 165 name a side and have codes. The
    // last rows check that large values, up to 0xFFFFFFFF, give 0.
    struct Case
    {
        uint32_t virtualKey;
        uint32_t code;
    } cases[] = {
        {0, 0}, {3, 318}, {8, 8}, {9, 9}, {12, 12}, {13, 13}, {16, 0}, {17, 0}, {18, 0}, {19, 19}, {20, 301},
        {27, 27}, {32, 32}, {33, 280}, {34, 281}, {35, 279}, {36, 278}, {37, 276}, {38, 273}, {39, 275},
        {40, 274}, {42, 316}, {44, 316}, {45, 277}, {46, 127}, {47, 315}, {48, 48}, {57, 57}, {65, 97},
        {90, 122}, {91, 311}, {92, 312}, {93, 319}, {96, 256}, {105, 265}, {106, 268}, {107, 270}, {108, 0},
        {109, 269}, {110, 266}, {111, 267}, {112, 282}, {126, 296}, {127, 0}, {144, 300}, {145, 302},
        {160, 304}, {161, 303}, {162, 306}, {163, 305}, {164, 308}, {165, 307}, {186, 59}, {187, 43},
        {188, 44}, {189, 45}, {190, 46}, {191, 47}, {192, 96}, {219, 39}, {220, 92}, {221, 161}, {222, 0},
        {223, 96}, {226, 60}, {322, 0}, {323, 0}, {0xFFFFFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetKeyCodeOfVirtualKey(c.virtualKey), c.code) << "virtual key " << c.virtualKey;
}

TEST(InputTest, KeyNames)
{
    struct Case
    {
        uint32_t code;
        const char16_t* name;
    } cases[] = {
        {8, u"backspace"}, {27, u"escape"}, {34, u"\""}, {42, u"*"}, {48, u"0"}, {57, u"9"}, {92, u"\\"},
        {95, u"_"}, {96, u"`"}, {97, u"a"}, {122, u"z"}, {127, u"delete"}, {160, u"world 0"},
        {255, u"world 95"}, {256, u"[0]"}, {270, u"[+]"}, {271, u"enter"}, {282, u"f1"}, {296, u"f15"},
        {300, u"numlock"}, {303, u"right shift"}, {304, u"left shift"}, {308, u"left alt"}, {322, u"undo"},
    };
    for (const Case& c : cases)
    {
        // Stops the test on a missing name, because building a string from a null pointer on the
        // next line would be undefined.
        ASSERT_NE(GetKeyName(c.code), nullptr) << c.code;
        EXPECT_EQ(std::u16string(GetKeyName(c.code)), c.name) << c.code;
    }
    // Gaps between the named runs and a code far past the table must give null. 65 and 90 have no
    // name because letters are named under their lowercase codes, 97 and 122.
    for (uint32_t code : {0u, 1u, 37u, 65u, 90u, 124u, 126u, 128u, 159u, 297u, 299u, 323u, 100000u})
        EXPECT_EQ(GetKeyName(code), nullptr) << code;
    // The total catches a name gained or lost at a code that no row above lists; adding a name on
    // purpose means changing this number too.
    int named = 0;
    for (uint32_t code = 0; code < KeyTableSize; ++code)
        named += GetKeyName(code) != nullptr;
    EXPECT_EQ(named, 233);
}

TEST(InputTest, EveryMappedKeyHasAName)
{
    for (uint32_t key = 0; key < KeyTableSize; ++key)
    {
        // Ties the two tables together: a new mapping whose code has no name fails here, even if
        // the listed cases were not extended.
        uint32_t code = GetKeyCodeOfVirtualKey(key);
        if (code != 0)
        {
            EXPECT_NE(GetKeyName(code), nullptr) << "virtual key " << key << " code " << code;
        }
    }
}

TEST(InputTest, RecordsReportTheirSizes)
{
    CControlEvent head(1, 2, 0, 4, 5);
    CControlButtonEvent button(1, 1, 97, 0, true, 0, 0, 0, 0);
    CControlMotionEvent motion(1, 0, 1, 2, 3, 4);
    CControlCharEvent character(1, 0, u'x');
    CControlDropEvent drop(1, 0, u"ab", 0, 0);
    EXPECT_EQ(head.GetDataSize(), 20u);
    // The record spans 40 bytes up to the end of dy, so 40 is reported.
    EXPECT_EQ(button.GetDataSize(), 40u);
    EXPECT_EQ(motion.GetDataSize(), 36u);
    EXPECT_EQ(character.GetDataSize(), 22u);
    // 20 bytes of head, 8 of path length, 2 for each UTF-16 unit with the NUL counted, and 8 for
    // the point: "ab" gives 20 + 8 + 6 + 8 = 42.
    EXPECT_EQ(drop.GetDataSize(), 36u + 2 * 3);
    for (const CEventPayload* event : {static_cast<const CEventPayload*>(&head), static_cast<const CEventPayload*>(&button),
                                       static_cast<const CEventPayload*>(&drop)})
        EXPECT_EQ(std::u16string(event->GetName()), u"Control");
}

TEST(InputTest, ButtonRecordReadsBackEveryField)
{
    // The values differ from field to field and some are negative, so swapped fields or a lost
    // sign show up.
    CControlButtonEvent button(0xA1B2C3D4, 2, 3, 17, true, -5, 6, -7, 8);
    EXPECT_EQ(button.GetWindow(), 0xA1B2C3D4u);
    EXPECT_EQ(button.GetDevice(), 2u);
    EXPECT_EQ(button.GetKind(), 0u);
    EXPECT_EQ(button.GetCode(), 3u);
    EXPECT_EQ(button.GetModifiers(), 17u);
    EXPECT_TRUE(button.IsPressed());
    EXPECT_EQ(button.GetX(), -5);
    EXPECT_EQ(button.GetY(), 6);
    EXPECT_EQ(button.GetDeltaX(), -7);
    EXPECT_EQ(button.GetDeltaY(), 8);
    // The raw bytes fix the layout as little-endian: the window's low byte 0xD4 comes first, and
    // x, which is -5 or 0xFFFFFFFB, fills bytes 24 to 27.
    const uint8_t* data = button.GetData();
    EXPECT_EQ(data[0], 0xD4);
    EXPECT_EQ(data[3], 0xA1);
    EXPECT_EQ(data[24], 0xFB);
    EXPECT_EQ(data[27], 0xFF);
    // A handler reads the record through the event's readers like any payload.
    button.SetPosition(12);
    uint32_t code = 0;
    EXPECT_TRUE(button.ReadU32(code));
    EXPECT_EQ(code, 3u);
    button.SetPosition(36);
    uint32_t dy = 0;
    EXPECT_TRUE(button.ReadU32(dy));
    EXPECT_EQ(dy, 8u);
}

TEST(InputTest, DropRecordTurnsBackslashesAndEndsThePathAtItsNul)
{
    CControlDropEvent drop(1, 4, u"C:\\a\\b.qor", 10, -20);
    EXPECT_EQ(drop.GetPath(), u"C:/a/b.qor");
    EXPECT_EQ(drop.GetX(), 10);
    EXPECT_EQ(drop.GetY(), -20);
    EXPECT_EQ(drop.GetModifiers(), 4u);
    EXPECT_EQ(drop.GetDataSize(), 36u + 2 * 11);
    // The text starts at 28, after the 20-byte head and the 8-byte length.
    drop.SetPosition(28);
    std::u16string path;
    EXPECT_TRUE(drop.ReadString(path));
    EXPECT_EQ(path, u"C:/a/b.qor");

    // The explicit length 5 keeps the inner NUL in the argument. The record must cut there,
    // storing "a" and one NUL, and the point must follow the shortened text, so y still reads as
    // 2.
    CControlDropEvent cut(1, 0, std::u16string(u"a\0bcd", 5), 1, 2);
    EXPECT_EQ(cut.GetPath(), u"a");
    EXPECT_EQ(cut.GetDataSize(), 36u + 2 * 2);
    EXPECT_EQ(cut.GetY(), 2);

    CControlDropEvent empty(1, 0, u"", 3, 4);
    EXPECT_EQ(empty.GetDataSize(), 38u);
    EXPECT_EQ(empty.GetPath(), u"");
    EXPECT_EQ(empty.GetX(), 3);
}

TEST(InputTest, ModifierBitsFollowTheKeyState)
{
    EXPECT_EQ(ReadModifierKeys(0), 0u);
    // The value read is also remembered: GetModifierKeys returns 1 + 4 + 16 = 21 until the next
    // read. 0xFFFFFFE0 sets bits 5 to 31 only, and none of them may come through.
    EXPECT_EQ(ReadModifierKeys(1 | 4 | 16), 1u | 4u | 16u);
    EXPECT_EQ(GetModifierKeys(), 21u);
    EXPECT_EQ(ReadModifierKeys(0xFFFFFFE0), 0u);
    EXPECT_EQ(GetModifierKeys(), 0u);
}

TEST(InputTest, MapVirtualKeyCodeIgnoresBitsAboveTheScanCode)
{
    // Keys 16 and 17 alone map to 0, so the scan code has to pick the side. 0x36 is the right
    // shift, and in 0x11D the bit 0x100 marks the extended, right-hand control key. The added
    // 0x10000 and 0x400 lie above those bits and must not change the answer.
    EXPECT_EQ(MapVirtualKeyCode(16, 0x36 | 0x10000), 303u);
    EXPECT_EQ(MapVirtualKeyCode(17, 0x11D | 0x400), 305u);
    EXPECT_EQ(MapVirtualKeyCode(65, 0), 97u);
    EXPECT_EQ(MapVirtualKeyCode(400, 0), 0u);
}

namespace
{
/// A posted event holding exactly the bytes, as a peer's record arrives.
std::unique_ptr<CPostedEvent> Posted(const std::vector<uint8_t>& bytes)
{
    auto event = std::make_unique<CPostedEvent>(u"Control");
    event->WriteBytes(bytes.data(), bytes.size());
    event->SetPosition(0);
    return event;
}

// Copies the record out, so that a case can damage the bytes without touching the event.
std::vector<uint8_t> Bytes(const CEventPayload& event)
{
    return std::vector<uint8_t>(event.GetData(), event.GetData() + event.GetDataSize());
}

// Makes a payload of the given size with zeros after the head. The copy is limited to the smaller
// size, so 19 bytes hold a head cut short instead of being overrun.
std::vector<uint8_t> Head(uint32_t kind, size_t size)
{
    std::vector<uint8_t> bytes(size, 0);
    const uint32_t head[5] = {9, ControlDeviceMouse, kind, 3, 1};
    std::memcpy(bytes.data(), head, std::min(size, sizeof head));
    return bytes;
}
} // namespace

TEST(InputTest, RecordsAreReadFromAnyPayloadOnlyWhenWholeForTheirKind)
{
    CControlDropEvent drop(1, 0, u"a/b", 5, -6);
    std::vector<uint8_t> hugeDrop = Bytes(drop);
    // Sets the 64-bit path length to its maximum. Doubled and added to the 36 fixed bytes it wraps
    // round to 34, which would seem to fit the 44-byte payload.
    std::memset(hugeDrop.data() + 20, 0xFF, 8);
    std::vector<uint8_t> longDrop = Bytes(drop);
    // "a/b" takes 4 units with its NUL. A length of 5 needs 28 + 10 + 8 = 46 bytes where there are
    // 44.
    longDrop[20] = 5;
    std::vector<uint8_t> emptyDrop = Bytes(drop);
    std::memset(emptyDrop.data() + 20, 0, 8);
    std::vector<uint8_t> longButton = Bytes(CControlButtonEvent(1, ControlDeviceKeyboard, 97, 0, true, 1, 2, 3, 4));
    // Bytes after a whole button are accepted; the filler is nonzero so that reading it by mistake
    // would be noticed.
    longButton.resize(300, 0xAB);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool whole;
    } cases[] = {
        {"nothing", {}, false},
        {"part of a head", Head(ControlKindMotion, 19), false},
        {"a head of an unknown kind", Head(7, 20), true},
        {"a button's head alone", Head(ControlKindButton, 20), false},
        {"a button one byte short", Head(ControlKindButton, 39), false},
        {"a button", Bytes(CControlButtonEvent(1, ControlDeviceKeyboard, 97, 0, true, 1, 2, 3, 4)), true},
        {"a button with bytes after it", longButton, true},
        {"a motion one byte short", Head(ControlKindMotion, 35), false},
        {"a motion", Bytes(CControlMotionEvent(1, 0, 1, 2, 3, 4)), true},
        {"a character one byte short", Head(ControlKindChar, 21), false},
        {"a character", Bytes(CControlCharEvent(1, 0, u'x')), true},
        {"a drop without its point", Head(ControlKindDrop, 35), false},
        {"a drop", Bytes(drop), true},
        {"a drop whose path length wraps the size", hugeDrop, false},
        {"a drop whose path runs past the payload", longDrop, false},
        {"a drop without even its NUL", emptyDrop, false},
    };
    for (const Case& c : cases)
    {
        // An unknown kind needs no more than its head, while a known kind must reach its own full
        // size.
        auto event = Posted(c.bytes);
        CControlRecord record;
        EXPECT_EQ(record.Read(event.get()), c.whole) << c.what;
        if (!c.whole)
        {
            EXPECT_EQ(record.GetSize(), 0u) << c.what << ": nothing is viewed";
        }
    }

    // One record is reused for several kinds, so nothing from the previous event may show through
    // after the next Read.
    CControlRecord record;
    auto button = Posted(longButton);
    ASSERT_TRUE(record.Read(button.get()));
    EXPECT_TRUE(record.IsPressed());
    EXPECT_EQ(record.GetCode(), 97u);
    EXPECT_EQ(record.GetDeltaY(), 4);
    // The payload has 300 bytes and the field would need 298 to 301; it gives 0, not the two
    // filler bytes that exist.
    EXPECT_EQ(record.ReadU32At(298), 0u) << "a field past the payload reads as 0";
    auto dropped = Posted(Bytes(drop));
    ASSERT_TRUE(record.Read(dropped.get()));
    EXPECT_EQ(record.GetDropPath(), u"a/b");
    EXPECT_EQ(record.GetX(), 5);
    EXPECT_EQ(record.GetY(), -6);
    EXPECT_FALSE(record.IsPressed());
    auto motion = Posted(Bytes(CControlMotionEvent(1, 0, 10, 20, -3, 4)));
    ASSERT_TRUE(record.Read(motion.get()));
    EXPECT_EQ(record.GetX(), 10);
    EXPECT_EQ(record.GetDeltaX(), -3);
    // Asking for another kind's field gives 0, although the bytes after a motion's head hold
    // nonzero coordinates.
    EXPECT_EQ(record.GetCharacter(), 0);
    CControlCharEvent character(1, 0, u'\u00e9');
    // A typed event can be read directly, without being posted first.
    ASSERT_TRUE(record.Read(&character));
    EXPECT_EQ(record.GetCharacter(), u'\u00e9');
    EXPECT_FALSE(record.Read(nullptr));
}
