/*
 * Builds "Control" events and reads them back, and maps virtual keys to key codes, names and
 * modifier bits. The event constructors write a record byte by byte, low byte first: a head of
 * five 32-bit fields, then fields whose offsets depend on the kind. CControlRecord views such
 * bytes in an event's payload; its Read checks the size against the kind, and the getters rely on
 * that check. Offsets in constructors and getters must therefore change together. The key tables
 * are filled once at start-up, while the modifier mask is atomic and replaced whole by
 * ReadModifierKeys.
 */
#include "engine/core/Input.h"

#include "platform/Window.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

namespace
{
std::atomic<uint32_t> g_Modifiers{0};

// Two lookups that share the key code: virtual key to code, then code to name. KeyTableSize must
// exceed 322, the highest code named below.
struct CKeyTables
{
    // Indexed by virtual key; 0 means that the key has no code.
    std::array<uint32_t, KeyTableSize> codes{};
    // Indexed by key code; null where no name is set, as for 37. The pointers are borrowed from
    // static literals or from worldNames.
    std::array<const char16_t*, KeyTableSize> names{};
    /// Texts of the generated names ("world 0"...), which need storage of their own.
    std::array<std::u16string, 96> worldNames;

    CKeyTables()
    {
        auto code = [this](uint32_t virtualKey, uint32_t keyCode) { codes[virtualKey] = keyCode; };
        code(3, 318);
        code(8, 8);
        code(9, 9);
        code(12, 12);
        code(13, 13);
        code(19, 19);
        code(20, 301);
        code(27, 27);
        code(32, 32);
        code(33, 280);
        code(34, 281);
        code(35, 279);
        code(36, 278);
        code(37, 276);
        code(38, 273);
        code(39, 275);
        code(40, 274);
        code(42, 316);
        code(44, 316);
        code(45, 277);
        code(46, 127);
        code(47, 315);
        for (uint32_t k = 48; k <= 57; ++k)
            code(k, k);
        // Letters get the code of their lower-case character: 65 ('A') becomes 97 ('a').
        for (uint32_t k = 65; k <= 90; ++k)
            code(k, k + 32);
        code(91, 311);
        code(92, 312);
        code(93, 319);
        // The number pad gets codes of its own, 256 to 265, so that its digits stay distinct from
        // 48 to 57.
        for (uint32_t k = 96; k <= 105; ++k)
            code(k, k + 160);
        code(106, 268);
        code(107, 270);
        code(109, 269);
        code(110, 266);
        code(111, 267);
        // Function keys: 112 becomes 282 ("f1") and 126 becomes 296 ("f15").
        for (uint32_t k = 112; k <= 126; ++k)
            code(k, k + 170);
        code(144, 300);
        code(145, 302);
        code(160, 304);
        code(161, 303);
        code(162, 306);
        code(163, 305);
        code(164, 308);
        code(165, 307);
        code(186, 59);
        code(187, 43);
        code(188, 44);
        code(189, 45);
        code(190, 46);
        code(191, 47);
        code(192, 96);
        code(219, 39);
        code(220, 92);
        code(221, 161);
        code(223, 96);
        code(226, 60);

        static const struct { uint32_t code; const char16_t* name; } named[] = {
            {8, u"backspace"}, {9, u"tab"}, {12, u"clear"}, {13, u"return"}, {19, u"pause"},
            {27, u"escape"}, {32, u"space"}, {33, u"!"}, {34, u"\""}, {35, u"#"}, {36, u"$"},
            {38, u"&"}, {39, u"'"}, {40, u"("}, {41, u")"}, {42, u"*"}, {43, u"+"}, {44, u","},
            {45, u"-"}, {46, u"."}, {47, u"/"}, {58, u":"}, {59, u";"}, {60, u"<"}, {61, u"="},
            {62, u">"}, {63, u"?"}, {64, u"@"}, {91, u"["}, {92, u"\\"}, {93, u"]"}, {94, u"^"},
            {95, u"_"}, {96, u"`"}, {123, u"{"}, {125, u"}"}, {127, u"delete"},
            {256, u"[0]"}, {257, u"[1]"}, {258, u"[2]"}, {259, u"[3]"}, {260, u"[4]"},
            {261, u"[5]"}, {262, u"[6]"}, {263, u"[7]"}, {264, u"[8]"}, {265, u"[9]"},
            {266, u"[.]"}, {267, u"[/]"}, {268, u"[*]"}, {269, u"[-]"}, {270, u"[+]"},
            {271, u"enter"}, {272, u"equals"}, {273, u"up"}, {274, u"down"}, {275, u"right"},
            {276, u"left"}, {277, u"insert"}, {278, u"home"}, {279, u"end"}, {280, u"page up"},
            {281, u"page down"}, {282, u"f1"}, {283, u"f2"}, {284, u"f3"}, {285, u"f4"},
            {286, u"f5"}, {287, u"f6"}, {288, u"f7"}, {289, u"f8"}, {290, u"f9"}, {291, u"f10"},
            {292, u"f11"}, {293, u"f12"}, {294, u"f13"}, {295, u"f14"}, {296, u"f15"},
            {300, u"numlock"}, {301, u"caps lock"}, {302, u"scroll lock"}, {303, u"right shift"},
            {304, u"left shift"}, {305, u"right ctrl"}, {306, u"left ctrl"}, {307, u"right alt"},
            {308, u"left alt"}, {309, u"right meta"}, {310, u"left meta"}, {311, u"left super"},
            {312, u"right super"}, {313, u"alt gr"}, {314, u"compose"}, {315, u"help"},
            {316, u"print screen"}, {317, u"sys req"}, {318, u"break"}, {319, u"menu"},
            {320, u"power"}, {321, u"euro"}, {322, u"undo"},
        };
        for (const auto& entry : named)
            names[entry.code] = entry.name;
        static const char16_t* digits[10] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"};
        for (uint32_t k = 0; k < 10; ++k)
            names[48 + k] = digits[k];
        // One literal holds 26 strings of two units each, letter and NUL, so letter k starts at 2
        // * k: k = 1 points at "b". It is static because the table keeps the pointers.
        static const char16_t letters[] = u"a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\0p\0q\0r\0s\0t\0u\0v\0w\0x\0y\0z";
        for (uint32_t k = 0; k < 26; ++k)
            names[97 + k] = letters + 2 * k;
        for (uint32_t k = 0; k < 96; ++k)
        {
            std::string text = "world " + std::to_string(k);
            worldNames[k].assign(text.begin(), text.end());
            // The pointer leads into this object's own string, so worldNames must not change
            // afterwards, and a copied table would still point into the first one. Codes 160 to
            // 255 are named here.
            names[160 + k] = worldNames[k].c_str();
        }
    }
};

// Filled at start-up, before the engine runs, and never changed afterwards.
const CKeyTables g_KeyTables;
}

// Writes the head shared by all kinds: window, device, kind, code and modifiers at offsets 0, 4,
// 8, 12 and 16. Derived constructors then append their fields to the same record.
CControlEvent::CControlEvent(uint32_t window, uint32_t device, uint32_t kind, uint32_t code, uint32_t modifiers)
    : CEventPayload(u"Control"), m_Record(HeadSize, 0)
{
    // Records are queued with due time 0: they come due at the next pump whatever the clock.
    m_DueTime = 0;
    WriteU32At(0, window);
    WriteU32At(4, device);
    WriteU32At(8, kind);
    WriteU32At(12, code);
    WriteU32At(16, modifiers);
}

// Puts the value together from single bytes, so neither alignment nor the machine's byte order
// matters; answers 0 when the four bytes do not all lie inside the record.
uint32_t CControlEvent::ReadU32At(size_t offset) const
{
    if (offset + 4 > m_Record.size())
        return 0;
    return uint32_t(m_Record[offset]) | uint32_t(m_Record[offset + 1]) << 8 |
           uint32_t(m_Record[offset + 2]) << 16 | uint32_t(m_Record[offset + 3]) << 24;
}

// Grows the record with zeros when the field lies past its end, then stores the low byte first:
// 0x0102 becomes 02 01 00 00.
void CControlEvent::WriteU32At(size_t offset, uint32_t value)
{
    if (offset + 4 > m_Record.size())
        m_Record.resize(offset + 4, 0);
    for (size_t i = 0; i < 4; ++i)
        m_Record[offset + i] = uint8_t(value >> (8 * i));
}

CControlButtonEvent::CControlButtonEvent(uint32_t window, uint32_t device, uint32_t code, uint32_t modifiers,
                                         bool pressed, int32_t x, int32_t y, int32_t dx, int32_t dy)
    : CControlEvent(window, device, ControlKindButton, code, modifiers)
{
    // Growing keeps the head written by the base constructor and fills the new bytes with zero.
    m_Record.resize(RecordSize, 0);
    // The pressed flag takes one byte; the coordinates start at 24, which keeps them on a 4-byte
    // boundary.
    m_Record[20] = pressed ? 1 : 0;
    // Negative coordinates are stored as their two's complement bits: -5 becomes 0xFFFFFFFB.
    WriteU32At(24, uint32_t(x));
    WriteU32At(28, uint32_t(y));
    WriteU32At(32, uint32_t(dx));
    WriteU32At(36, uint32_t(dy));
}

// There is no pressed flag here, so the coordinates start at 20, four bytes earlier than in a
// button record. The head's code is 0.
CControlMotionEvent::CControlMotionEvent(uint32_t window, uint32_t modifiers, int32_t x, int32_t y, int32_t dx, int32_t dy)
    : CControlEvent(window, ControlDeviceMouse, ControlKindMotion, 0, modifiers)
{
    m_Record.resize(RecordSize, 0);
    WriteU32At(20, uint32_t(x));
    WriteU32At(24, uint32_t(y));
    WriteU32At(28, uint32_t(dx));
    WriteU32At(32, uint32_t(dy));
}

CControlCharEvent::CControlCharEvent(uint32_t window, uint32_t modifiers, char16_t character)
    : CControlEvent(window, ControlDeviceKeyboard, ControlKindChar, 0, modifiers)
{
    m_Record.resize(RecordSize, 0);
    // One UTF-16 unit, low byte first, as GetCharacter puts it together again.
    m_Record[20] = uint8_t(character & 0xFF);
    m_Record[21] = uint8_t(character >> 8);
}

// After the head come a 64-bit unit count at 20, the path with its NUL at 28, then x and y.
// Backslashes become slashes. The path C:\a gives 4 units and a count of 5, so the record takes 46
// bytes, with x at 38 and y at 42.
CControlDropEvent::CControlDropEvent(uint32_t window, uint32_t modifiers, const std::u16string& path, int32_t x, int32_t y)
    : CControlEvent(window, ControlDeviceMouse, ControlKindDrop, 0, modifiers)
{
    // A path with a NUL inside ends there, so the counted length always matches the text.
    std::u16string text = path.substr(0, path.find(u'\0'));
    for (char16_t& unit : text)
        if (unit == u'\\')
            unit = u'/';
    uint64_t length = text.size() + 1;
    // 36 is the head (20), the count (8) and the two coordinates (8). The zero fill also supplies
    // the path's NUL, which the copy loop does not write.
    m_Record.resize(36 + 2 * length, 0);
    WriteU32At(20, uint32_t(length));
    WriteU32At(24, uint32_t(length >> 32));
    for (size_t i = 0; i < text.size(); ++i)
    {
        m_Record[28 + 2 * i] = uint8_t(text[i] & 0xFF);
        m_Record[29 + 2 * i] = uint8_t(text[i] >> 8);
    }
    WriteU32At(28 + 2 * length, uint32_t(x));
    WriteU32At(32 + 2 * length, uint32_t(y));
}

std::u16string CControlDropEvent::GetPath() const
{
    uint64_t length = ReadU32At(20);
    std::u16string text;
    // The count includes the NUL, so the loop stops one unit before it; writing i + 1 < length
    // also keeps a count of 0 from wrapping.
    for (uint64_t i = 0; i + 1 < length; ++i)
        text += char16_t(m_Record[28 + 2 * i] | (m_Record[29 + 2 * i] << 8));
    return text;
}

int32_t CControlDropEvent::GetX() const
{
    // x lies right behind the path, so its offset follows from the stored count.
    return int32_t(ReadU32At(28 + 2 * size_t(ReadU32At(20))));
}

int32_t CControlDropEvent::GetY() const
{
    return int32_t(ReadU32At(32 + 2 * size_t(ReadU32At(20))));
}

// A null event also clears the record, so nothing from an earlier read remains.
bool CControlRecord::Read(const CEventPayload* event)
{
    if (event == nullptr)
    {
        *this = CControlRecord();
        return false;
    }
    return Read(event->GetData(), event->GetDataSize());
}

// Checks the bytes and then views them without copying, so the record is usable only while the
// payload lives unchanged. On failure it is left empty.
bool CControlRecord::Read(const uint8_t* data, uint64_t size)
{
    *this = CControlRecord();
    if (data == nullptr || size < CControlEvent::HeadSize)
        return false;
    // Built aside and assigned only after the checks pass, so a refused payload never shows
    // through the getters.
    CControlRecord record;
    record.m_Data = data;
    record.m_Size = size;
    // Each known kind needs its full size, since some getters index the bytes directly. Other
    // kinds pass with the head alone, and the getters for kind-specific fields answer 0 for them.
    switch (record.GetKind())
    {
    case ControlKindButton:
        if (size < CControlButtonEvent::RecordSize)
            return false;
        break;
    case ControlKindMotion:
        if (size < CControlMotionEvent::RecordSize)
            return false;
        break;
    case ControlKindChar:
        if (size < CControlCharEvent::RecordSize)
            return false;
        break;
    case ControlKindDrop:
    {
        // The length is 64-bit and comes from outside: it is checked against what the payload
        // holds (36 bytes beside the path) before any unit is read.
        if (size < 36)
            return false;
        const uint64_t units = uint64_t(record.ReadU32At(20)) | uint64_t(record.ReadU32At(24)) << 32;
        // Dividing the room instead of doubling the count avoids overflow with a huge count. For
        // 46 bytes the limit is (46 - 36) / 2 = 5 units. A count of 0 is refused because the NUL
        // is always counted.
        if (units == 0 || units > (size - 36) / 2)
            return false;
        record.m_PathUnits = units;
        break;
    }
    default:
        break;
    }
    *this = record;
    return true;
}

uint32_t CControlRecord::ReadU32At(uint64_t offset) const
{
    // The offset is compared first, so the subtraction cannot wrap; adding 4 to a huge offset
    // could.
    if (m_Data == nullptr || offset > m_Size || m_Size - offset < 4)
        return 0;
    return uint32_t(m_Data[offset]) | uint32_t(m_Data[offset + 1]) << 8 | uint32_t(m_Data[offset + 2]) << 16 |
           uint32_t(m_Data[offset + 3]) << 24;
}

float CControlRecord::ReadF32At(uint64_t offset) const
{
    const uint32_t bits = ReadU32At(offset);
    float value;
    // Copies the bits unchanged; a cast would convert the integer's value instead.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool CControlRecord::IsPressed() const
{
    // Byte 20 is indexed directly, which relies on Read having refused button records that are too
    // short.
    return m_Data != nullptr && GetKind() == ControlKindButton && m_Data[20] != 0;
}

// The offset depends on the kind. For a drop it depends on the path length too, which Read has
// already bounded by the payload size.
int32_t CControlRecord::GetX() const
{
    switch (GetKind())
    {
    case ControlKindButton:
        return ReadS32At(24);
    case ControlKindMotion:
        return ReadS32At(20);
    case ControlKindDrop:
        return ReadS32At(28 + 2 * m_PathUnits);
    default:
        return 0;
    }
}

int32_t CControlRecord::GetY() const
{
    switch (GetKind())
    {
    case ControlKindButton:
        return ReadS32At(28);
    case ControlKindMotion:
        return ReadS32At(24);
    case ControlKindDrop:
        return ReadS32At(32 + 2 * m_PathUnits);
    default:
        return 0;
    }
}

// Only button and motion records carry a movement; the other kinds answer 0.
int32_t CControlRecord::GetDeltaX() const
{
    const uint32_t kind = GetKind();
    return kind == ControlKindButton ? ReadS32At(32) : kind == ControlKindMotion ? ReadS32At(28) : 0;
}

int32_t CControlRecord::GetDeltaY() const
{
    const uint32_t kind = GetKind();
    return kind == ControlKindButton ? ReadS32At(36) : kind == ControlKindMotion ? ReadS32At(32) : 0;
}

char16_t CControlRecord::GetCharacter() const
{
    if (m_Data == nullptr || GetKind() != ControlKindChar)
        return 0;
    return char16_t(m_Data[20] | (m_Data[21] << 8));
}

// Leaves out the last counted unit, the NUL's place, and also stops at an earlier NUL, since a
// payload from elsewhere may hold one inside the counted path.
std::u16string CControlRecord::GetDropPath() const
{
    std::u16string text;
    if (m_Data == nullptr || GetKind() != ControlKindDrop)
        return text;
    for (uint64_t i = 0; i + 1 < m_PathUnits; ++i)
    {
        const char16_t unit = char16_t(m_Data[28 + 2 * i] | (m_Data[29 + 2 * i] << 8));
        if (unit == 0)
            break;
        text += unit;
    }
    return text;
}

// Answers 0 both for a key outside the table and for one without a code.
uint32_t GetKeyCodeOfVirtualKey(uint32_t virtualKey)
{
    return virtualKey < KeyTableSize ? g_KeyTables.codes[virtualKey] : 0;
}

// Null for an unnamed or out-of-range code, so callers must check. Other pointers stay valid as
// long as the key tables do.
const char16_t* GetKeyName(uint32_t keyCode)
{
    return keyCode < KeyTableSize ? g_KeyTables.names[keyCode] : nullptr;
}

// Virtual keys 16 and 17 do not tell left from right, so the scan code decides: a match with the
// right key gives 303 or 305, anything else the left key's 304 or 306. Key 18 always gives 308,
// the left one.
uint32_t MapVirtualKeyCode(uint32_t virtualKey, uint32_t scanCode)
{
    // Only the low nine bits take part in the comparisons below.
    scanCode &= 0x1FF;
    switch (virtualKey)
    {
    case 16:  // Shift
        return GetKeyCodeOfVirtualKey(scanCode == GetVirtualKeyScanCode(161) ? 161 : 160);
    case 17:  // Control
        return GetKeyCodeOfVirtualKey(scanCode == GetVirtualKeyScanCode(163) ? 163 : 162);
    case 18:  // Alt
        return GetKeyCodeOfVirtualKey(164);
    default:
        return GetKeyCodeOfVirtualKey(virtualKey);
    }
}

// Translates the window's key-state bits into the engine's modifier bits and remembers the result
// for GetModifierKeys.
uint32_t ReadModifierKeys(uint32_t keyState)
{
    uint32_t modifiers = 0;
    if (keyState & KeyStateShift)
        modifiers |= ControlModifierShift;
    if (keyState & KeyStateControl)
        modifiers |= ControlModifierControl;
    if (keyState & KeyStateAlt)
        modifiers |= ControlModifierAlt;
    if (keyState & KeyStateCapsLock)
        modifiers |= ControlModifierCapsLock;
    if (keyState & KeyStateNumLock)
        modifiers |= ControlModifierNumLock;
    // Stored once, when complete, so another thread never sees a half-built mask; bits of released
    // keys disappear because the mask starts from 0.
    g_Modifiers.store(modifiers);
    return modifiers;
}

// The mask from the last ReadModifierKeys call, not a fresh look at the keyboard; 0 before the
// first call.
uint32_t GetModifierKeys()
{
    return g_Modifiers.load();
}

// Reports each event as handled without looking at it; by the EventCallback contract this does not
// keep other handlers from receiving it.
bool EngineControlHandler(CEventPayload*, void*)
{
    return true;
}
