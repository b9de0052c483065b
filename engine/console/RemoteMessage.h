#pragma once
// The remote link's messages: a value message (kind 3) carries a link text naming the receiving
// property and one value of type Reference, String, Bool, S32, F32 or F32X3; an event message
// (kind 4) carries an event's name and its payload bytes. Little-endian fields, UTF-16LE texts.
// A received packet is checked whole before anything of it is used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CNode;

constexpr int32_t kRemoteValueMessage = 3;
constexpr int32_t kRemoteEventMessage = 4;

/// Whether values of the type travel over the link.
bool IsRemoteValueType(uint32_t type);

/// Appends a value message for the value (the type's storage: std::u16string for String, the
/// link for Reference); false, with nothing appended, for a type that does not travel.
bool BuildValueMessage(std::vector<uint8_t>& out, std::u16string_view target, const void* value, uint32_t type);
/// Appends an event message; false when the payload is too large for its size field.
bool BuildEventMessage(std::vector<uint8_t>& out, std::u16string_view name, const uint8_t* payload, uint64_t size);

/// A checked message: its text and its body (the value's or payload's bytes) inside the packet.
struct CRemoteMessage
{
    int32_t kind = 0;
    /// The target link text (kind 3) or the event name (kind 4), without its NUL.
    std::u16string text;
    /// The value type id (kind 3) or the payload size (kind 4).
    uint32_t typeOrSize = 0;
    /// For a String or Reference value, its units start 4 bytes into the body.
    const uint8_t* body = nullptr;
    size_t bodyLength = 0;
};

/// Reads a whole packet: false when its kind is neither 3 nor 4, when a text has no NUL inside
/// the packet, or when a count, a size or the type's value runs past the end.
bool ParseRemoteMessage(const uint8_t* data, size_t length, CRemoteMessage& message);

/// Whether a received link text stays inside the receiving node's subtree: no root path, no home
/// path, and no ".." that climbs above the node it starts from.
bool IsLinkTextInsideNode(std::u16string_view text);

/// Writes a checked value message into the property its target names below the receiving node
/// and notifies the change. False (nothing written) when the target is outside the node's
/// subtree or missing, is a Reference, or has another type than the one sent.
bool ApplyRemoteValue(CNode& receiver, const CRemoteMessage& message);
