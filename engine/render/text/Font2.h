#pragma once
// Bitmap fonts: `Font2:File`, a glyph table and kerning pairs read from a font descriptor in the
// BMFont binary form (version 3), plus the spacing settings text meshes read. The page image is
// not held here: glyph records carry texture coordinates into it, and a material draws it.
// Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

/// One glyph: id as stored in the file, size in page pixels, the corners' texture coordinates
/// (bottom-left, top-left, bottom-right, top-right; v runs upwards) and the pen offsets.
struct Font2Glyph
{
    uint32_t id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    F32X2 uv[4]{};
    int32_t offsetX = 0;
    int32_t offsetY = 0;
    int32_t advance = 0;
};

/// A kerning pair in file order.
struct Font2KerningPair
{
    uint32_t first = 0;
    uint32_t second = 0;
    int32_t amount = 0;
};

/// The font base: glyphs in 100 buckets by code mod 100, kerning pairs and spacing settings.
class CFont2 : public CNode
{
public:
    static constexpr uint32_t kBucketCount = 100;

    explicit CFont2(const char16_t* name);
    ~CFont2() override;

    /// The spacing settings touch the node, so the text meshes on it lay out again.
    void OnPropertyChanged(CProperty* property) override;

    /// The glyph of a UTF-16 code, or the first glyph of the lowest non-empty bucket when the
    /// font lacks it; null only when the table is empty.
    const Font2Glyph* FindGlyph(uint32_t code) const;
    /// The first glyph of the lowest non-empty bucket; null for an empty table.
    const Font2Glyph* GetFirstGlyph() const;
    /// Finds or inserts (zero-filled) the record of a code cut to 16 bits.
    Font2Glyph& InsertGlyph(uint32_t code);
    /// Kerning in font pixels between two UTF-16 units (the right one may be 0 past the text's
    /// end): the file's pair of the two glyph ids, plus every extra entry of the left character.
    int32_t GetKerning(char16_t left, char16_t right);
    /// Whether all buckets are empty.
    bool IsEmpty() const;
    void ClearGlyphs();

    uint32_t GetPageWidth() const { return m_PageWidth; }
    uint32_t GetPageHeight() const { return m_PageHeight; }
    float GetFontLineHeight() const { return m_FontLineHeight; }
    const std::vector<Font2KerningPair>& GetKerningPairs() const { return m_Kerning; }

    CPropertyF32& SizeProperty() { return m_Size; }
    CPropertyF32& LineHeightProperty() { return m_LineHeight; }
    CPropertyF32& LetterSpacingProperty() { return m_LetterSpacing; }
    CPropertyF32& TokenSpacingProperty() { return m_TokenSpacing; }
    CPropertyF32& SkewProperty() { return m_Skew; }
    CPropertyStringVector& KerningCharProperty() { return m_KerningChar; }
    CPropertyS32Vector& KerningValueProperty() { return m_KerningValue; }

protected:
    struct SBucket
    {
        std::vector<uint16_t> codes;
        std::vector<Font2Glyph> glyphs;
    };

    CPropertyF32 m_Size;
    CPropertyF32 m_LineHeight;
    CPropertyF32 m_LetterSpacing;
    CPropertyF32 m_TokenSpacing;
    CPropertyF32 m_Skew;
    CPropertyStringVector m_KerningChar;
    CPropertyS32Vector m_KerningValue;

    /// The bucket search behind FindGlyph.
    const Font2Glyph* FindInBuckets(uint16_t key) const;

    SBucket m_Buckets[kBucketCount];
    /// FindGlyph's answers for the first codes, read per character by the text layout; rebuilt
    /// on first use after the table changes.
    static constexpr uint16_t kDirectCount = 128;
    mutable const Font2Glyph* m_Direct[kDirectCount]{};
    mutable bool m_DirectValid = false;
    uint32_t m_PageWidth = 0;
    uint32_t m_PageHeight = 0;
    float m_FontLineHeight = 0.0f;
    std::vector<Font2KerningPair> m_Kerning;
    /// The first pair of each (first, second) id in file order, for lookups by key.
    std::unordered_map<uint64_t, int32_t> m_KerningIndex;
};

/// Node type `Font2:File`: the font's tables come from its file; saving always fails.
class CFont2File : public CFileNode<CFont2>
{
public:
    explicit CFont2File(const char16_t* name);

    /// Reads a BMFont binary version 3 descriptor. Every read is checked: a cut character record
    /// fails the read, a cut kerning record ends the pair list.
    bool ReadFile(const CHandle& node, CStreamReader* reader, CPostedEvent* event) override;
    bool OnLoadSucceeded(CEventPayload* event) override;
    /// Empties the glyph table after the template's failure step.
    bool OnLoadFailed(CEventPayload* event) override;
    void OnPropertyChanged(CProperty* property) override;
};

/// Factory of `Font2:File`.
CNode* CreateFont2FileNode(const char16_t* name);
