#pragma once
// The placing pass of `Mesh:Text2`'s layout and what the layout's other passes share with it:
// each character code's glyph form, each character's record and the pass's input. Internal to
// the text layout (Text2Layout.cpp, Text2Place.cpp). Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Value.h"

#include <cstddef>
#include <cstdint>

namespace TextPlace
{
constexpr char16_t kTab = 9;
constexpr char16_t kLineFeed = 10;
constexpr char16_t kReturn = 13;

/// How the placing pass treats a character, by its own code (not its capital's).
enum EPlaceKind : uint8_t
{
    kPlaceGlyph,
    kPlaceToken,
    kPlaceSpace,
    kPlaceBreak,
    kPlaceTab,
};

/// What a layout needs of one character code's glyph, worked out once per code and layout.
struct SGlyphForm
{
    /// The quad's corners: the glyph's own, or the space's for separators, breaks and tabs.
    const F32X2* uv = nullptr;
    /// Font pixels.
    float advance = 0.0f;
    /// A separator's advance in font pixels: the token spacing when set.
    float separatorAdvance = 0.0f;
    /// Scaled advance plus the letter spacing.
    float spacedAdvance = 0.0f;
    float offsetX = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    /// Width and height, and the pick regions' height, rounded down when the layout snaps.
    float snappedWidth = 0.0f;
    float snappedHeight = 0.0f;
    float snappedRegion = 0.0f;
    /// The same as added to the lanes the vertex writer fills: -0 where a lane takes its value
    /// unchanged (adding -0 keeps any value, a negative zero included).
    float widths[4]{};       // -0, w, w, -0
    float quadRises[2][4]{}; // h, -0, -0, -0 and -0, -0, h, -0
    float pickRises[2][4]{}; // the same with the region's height
    EPlaceKind kind = kPlaceGlyph;
};

/// A character's form and its kerning with its successor, read together by both passes.
struct SCharacter
{
    uint32_t form;
    float kerning;
};

/// What the placing pass reads and where it writes.
struct SPlaceInput
{
    const char16_t* chars;
    size_t count;
    const SGlyphForm* forms;
    const SCharacter* characters;
    /// Per character, whether a line starts there; one past the last is 0.
    const uint8_t* breaks;
    const float* widths;
    size_t lineCount;
    uint32_t align;
    /// The width lines align in.
    float ref;
    float scale;
    float letterSpacing;
    float lineHeight;
    float extra;
    float tabWidth;
    float italic;
    /// The first line's top.
    float lineY;
    F32X3* positions;
    F32X2* uvs;
    F32X3* pickPositions;
};

/// The rest of a tab stop from a pen position; the whole stop when that is not positive.
float TabAdvance(float tabWidth, float pen);

/// The placing pass: each character's quad and pick regions, written through the input's
/// storage, lines one below another; answers the last line's top.
float Place(const SPlaceInput& in, bool snap);
} // namespace TextPlace
