#pragma once
// Input as the engine sees it: the "Control" event records that the window procedure queues
// for every key, button, motion, character and dropped file, and the two key tables.
// Records are little-endian byte images, so handlers and the remote link read them as bytes.
#include "engine/core/Event.h"

#include <cstdint>
#include <string>
#include <vector>

/// Record devices.
enum : uint32_t
{
    ControlDeviceKeyboard = 1,
    ControlDeviceMouse = 2,
};

/// Record kinds.
enum : uint32_t
{
    ControlKindButton = 0,
    ControlKindMotion = 2,
    ControlKindChar = 3,
    ControlKindDrop = 4,
};

/// Mouse codes.
enum : uint32_t
{
    ControlMouseLeft = 1,
    ControlMouseMiddle = 2,
    ControlMouseRight = 3,
    ControlWheelForward = 4,
    ControlWheelBackward = 5,
};

/// Modifier bits of the record head.
enum : uint32_t
{
    ControlModifierShift = 1,
    ControlModifierControl = 2,
    ControlModifierAlt = 4,
    ControlModifierCapsLock = 8,
    ControlModifierNumLock = 16,
};

/// A "Control" event with the 20-byte head only: window, device, kind, code, modifiers.
class CControlEvent : public CEventPayload
{
public:
    CControlEvent(uint32_t window, uint32_t device, uint32_t kind, uint32_t code, uint32_t modifiers);

    const uint8_t* GetData() const override { return m_Record.data(); }
    uint64_t GetDataSize() const override { return m_Record.size(); }

    uint32_t GetWindow() const { return ReadU32At(0); }
    uint32_t GetDevice() const { return ReadU32At(4); }
    uint32_t GetKind() const { return ReadU32At(8); }
    uint32_t GetCode() const { return ReadU32At(12); }
    uint32_t GetModifiers() const { return ReadU32At(16); }

    /// Head size.
    static constexpr uint64_t HeadSize = 20;

protected:
    uint32_t ReadU32At(size_t offset) const;
    void WriteU32At(size_t offset, uint32_t value);

    /// The record's bytes; its size is the reported size.
    std::vector<uint8_t> m_Record;
};

/// Key or button, kind 0: pressed at 20, then x, y, dx, dy at 24, 28, 32, 36.
class CControlButtonEvent : public CControlEvent
{
public:
    CControlButtonEvent(uint32_t window, uint32_t device, uint32_t code, uint32_t modifiers, bool pressed,
                        int32_t x, int32_t y, int32_t dx, int32_t dy);

    /// The whole 40 bytes the record spans, so that readers of dy stay inside the payload.
    static constexpr uint64_t RecordSize = 40;

    bool IsPressed() const { return m_Record[20] != 0; }
    int32_t GetX() const { return int32_t(ReadU32At(24)); }
    int32_t GetY() const { return int32_t(ReadU32At(28)); }
    int32_t GetDeltaX() const { return int32_t(ReadU32At(32)); }
    int32_t GetDeltaY() const { return int32_t(ReadU32At(36)); }
};

/// Mouse motion, kind 2: x, y, dx, dy at 20, 24, 28, 32.
class CControlMotionEvent : public CControlEvent
{
public:
    CControlMotionEvent(uint32_t window, uint32_t modifiers, int32_t x, int32_t y, int32_t dx, int32_t dy);

    static constexpr uint64_t RecordSize = 36;

    int32_t GetX() const { return int32_t(ReadU32At(20)); }
    int32_t GetY() const { return int32_t(ReadU32At(24)); }
    int32_t GetDeltaX() const { return int32_t(ReadU32At(28)); }
    int32_t GetDeltaY() const { return int32_t(ReadU32At(32)); }
};

/// A character, kind 3: one UTF-16 unit at 20.
class CControlCharEvent : public CControlEvent
{
public:
    CControlCharEvent(uint32_t window, uint32_t modifiers, char16_t character);

    static constexpr uint64_t RecordSize = 22;

    char16_t GetCharacter() const { return char16_t(m_Record[20] | (m_Record[21] << 8)); }
};

/// A dropped file, kind 4: at 20 the path's length in units (64-bit, its NUL counted), at 28
/// the path's units with the NUL, then x and y of the drop point: 36 + 2 x length bytes.
class CControlDropEvent : public CControlEvent
{
public:
    /// The path as dropped; "\" becomes "/".
    CControlDropEvent(uint32_t window, uint32_t modifiers, const std::u16string& path, int32_t x, int32_t y);

    /// The path without its NUL.
    std::u16string GetPath() const;
    int32_t GetX() const;
    int32_t GetY() const;
};

/// A "Control" record read from an event's payload bytes, whatever class carried the event: a
/// peer's records arrive as plain posted events, and a payload posted under the name may be
/// short or hold anything. Handlers read records only through this, never by casting the event.
class CControlRecord
{
public:
    /// Views the event's payload; false (and nothing viewed) when it is not a whole record of its
    /// kind: shorter than the head, a button shorter than 40 bytes, a motion than 36, a character
    /// than 22, or a drop whose path does not end, with its point after it, inside the payload.
    /// Kinds the core does not know need the head only; their readers use ReadS32At and the like.
    bool Read(const CEventPayload* event);
    bool Read(const uint8_t* data, uint64_t size);

    uint32_t GetWindow() const { return ReadU32At(0); }
    uint32_t GetDevice() const { return ReadU32At(4); }
    uint32_t GetKind() const { return ReadU32At(8); }
    uint32_t GetCode() const { return ReadU32At(12); }
    uint32_t GetModifiers() const { return ReadU32At(16); }

    /// Button records: the pressed byte; false for any other kind.
    bool IsPressed() const;
    /// The point: x, y, dx, dy of a button or motion record; the drop point (dx, dy 0) of a drop.
    int32_t GetX() const;
    int32_t GetY() const;
    int32_t GetDeltaX() const;
    int32_t GetDeltaY() const;
    /// Character records: the unit; 0 for any other kind.
    char16_t GetCharacter() const;
    /// Drop records: the path without its NUL (cut at its first NUL); empty for any other kind.
    std::u16string GetDropPath() const;

    /// Fields at an offset, 0 when they lie past the payload.
    uint32_t ReadU32At(uint64_t offset) const;
    int32_t ReadS32At(uint64_t offset) const { return static_cast<int32_t>(ReadU32At(offset)); }
    float ReadF32At(uint64_t offset) const;
    const uint8_t* GetData() const { return m_Data; }
    uint64_t GetSize() const { return m_Size; }

private:
    const uint8_t* m_Data = nullptr;
    uint64_t m_Size = 0;
    /// A drop's path length in units, its NUL counted.
    uint64_t m_PathUnits = 0;
};

/// Entries in each key table.
constexpr uint32_t KeyTableSize = 323;

/// Engine key code of a Windows virtual key (0: the key gives no event, or out of range).
uint32_t GetKeyCodeOfVirtualKey(uint32_t virtualKey);
/// The name of an engine key code, null when it has none.
const char16_t* GetKeyName(uint32_t keyCode);

/// The engine code of a key message: either Shift and either Control by their scan code, either
/// Alt as the left Alt, any other key by the table. scanCode: the message's 9-bit scan code.
uint32_t MapVirtualKeyCode(uint32_t virtualKey, uint32_t scanCode);

/// Sets the window procedure's modifier bits from a message's key state and answers them.
uint32_t ReadModifierKeys(uint32_t keyState);
/// The modifier bits last read.
uint32_t GetModifierKeys();

/// The engine's own "Control" handler: it handles every record by doing nothing more.
bool EngineControlHandler(CEventPayload* event, void* userData);
