#pragma once
// `Mesh:Text2`: a mesh whose lists are a laid-out text drawn with a bitmap font (one quad per
// UTF-16 unit, an optional caret quad), a second, invisible pick mesh of two regions per
// character, and the text's box. Lazy: a change only marks the node; reading a generated list
// (an upload, a layout reading `AABBSize`) lays the text out. Main thread only.
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/mesh/Mesh.h"

#include <cstdint>
#include <vector>

class CFont2;
struct Font2Glyph;

/// "Left", "Right", "Center".
extern const char16_t* const g_TextAlignOptions[4];
/// "None", "Char", "Token".
extern const char16_t* const g_TextWrapOptions[4];

enum : uint32_t
{
    TextAlignLeft = 0,
    TextAlignRight = 1,
    TextAlignCenter = 2,
    TextWrapNone = 0,
    TextWrapChar = 1,
    TextWrapToken = 2,
};

class CMeshText2 : public CMesh
{
public:
    explicit CMeshText2(const char16_t* name);
    ~CMeshText2() override;

    /// Marks (or clears) the generated lists and the node's mark; a set mark tells listeners.
    void SetMark(bool mark) override;
    /// Font ready or touched: marked. `TextInput`'s target changed: text taken again, marked.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// A generated list or the box read while marked lays the text out.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Clamps `CursorPosition` and `SelectionPosition` to the text length.
    void OnPropertyDirty(CProperty* property) override;
    /// Against the pick mesh: triangle t belongs to character t / 4, its left half for t mod 4 of
    /// 0 or 1.
    bool Raycast(CMeshRayHit& hit, const F32X3& origin, const F32X3& direction, uint32_t cullMode, uint32_t first,
                 int32_t count) override;

    /// Lays the text out when marked; false when nothing was built (not marked, or no usable font).
    bool Layout();
    /// The highest k with 1 <= k < position whose unit is the character; 0 when none.
    uint32_t FindPrevious(uint32_t position, char16_t character);
    /// The lowest k with position < k < length whose unit is the character; the length when none.
    uint32_t FindNext(uint32_t position, char16_t character);
    /// The blink step: past 499,999 microseconds since the last toggle, flips the caret and marks.
    void Blink(uint64_t now);
    bool IsBlinkOn() const { return m_BlinkOn; }
    uint64_t GetLastBlinkTime() const { return m_LastBlinkTime; }

    CPropertyReference& FontProperty() { return m_Font; }
    CPropertyReference& TextInputProperty() { return m_TextInput; }
    CPropertyString& TextProperty() { return m_Text; }
    CPropertyU32& CharCountProperty() { return m_CharCount; }
    CPropertyEnumeration& AlignProperty() { return m_Align; }
    CPropertyEnumeration& WrapProperty() { return m_Wrap; }
    CPropertyString& TokenProperty() { return m_Token; }
    CPropertyF32& TokenSpacingProperty() { return m_TokenSpacing; }
    CPropertyF32& SizeProperty() { return m_Size; }
    CPropertyBool& CursorProperty() { return m_Cursor; }
    CPropertyU32& CursorPositionProperty() { return m_CursorPosition; }
    CPropertyBool& SelectionProperty() { return m_Selection; }
    CPropertyU32& SelectionPositionProperty() { return m_SelectionPosition; }
    CPropertyF32& LineMaxWidthProperty() { return m_LineMaxWidth; }
    CPropertyF32& LineHeightProperty() { return m_LineHeight; }
    CPropertyF32& LetterSpacingProperty() { return m_LetterSpacing; }
    CPropertyF32& TabSpacingProperty() { return m_TabSpacing; }
    CPropertyBool& ItalicProperty() { return m_Italic; }
    CPropertyBool& CapitalizeProperty() { return m_Capitalize; }
    CPropertyBool& CapitalizeFirstProperty() { return m_CapitalizeFirst; }
    CPropertyBool& FitToPixelProperty() { return m_FitToPixel; }
    CPropertyF32X3& ColorTextProperty() { return m_ColorText; }
    CPropertyF32X3& ColorSelectionProperty() { return m_ColorSelection; }
    CPropertyF32X3& ColorTextSelectedProperty() { return m_ColorTextSelected; }
    CPropertyU32Vector& PickIndexProperty() { return m_PickIndex; }
    CPropertyF32X3Vector& PickPositionProperty() { return m_PickPosition; }

private:
    bool IsGenerated(const CProperty* property) const;
    /// Empties the generated data and notifies it (no usable font); the node stays marked.
    void EmptyGenerated();
    /// Takes `Text` from `TextInput`'s target, or makes `Text` saved again without one.
    void TakeTextInput();
    /// Clamps one caret position to the text length.
    void ClampPosition(CPropertyU32& position, bool markWhen);

    CPropertyReference m_Font;
    CPropertyReference m_TextInput;
    CPropertyString m_Text;
    CPropertyU32 m_CharCount;
    CPropertyEnumeration m_Align;
    CPropertyEnumeration m_Wrap;
    CPropertyString m_Token;
    CPropertyF32 m_TokenSpacing;
    CPropertyF32 m_Size;
    CPropertyBool m_Cursor;
    CPropertyU32 m_CursorPosition;
    CPropertyBool m_Selection;
    CPropertyU32 m_SelectionPosition;
    CPropertyF32 m_LineMaxWidth;
    CPropertyF32 m_LineHeight;
    CPropertyF32 m_LetterSpacing;
    CPropertyF32 m_TabSpacing;
    CPropertyBool m_Italic;
    CPropertyBool m_Capitalize;
    CPropertyBool m_CapitalizeFirst;
    CPropertyBool m_FitToPixel;
    CPropertyF32X3 m_ColorText;
    CPropertyF32X3 m_ColorSelection;
    CPropertyF32X3 m_ColorTextSelected;
    CPropertyU32Vector m_PickIndex;
    CPropertyF32X3Vector m_PickPosition;

    bool m_BlinkOn = true;
    uint64_t m_LastBlinkTime = 0;
    float m_LastLineMaxWidth = 0.0f;
    bool m_LayingOut = false;
    /// How many leading quads of `Index`, and characters of `PickIndex`, hold the lists' fixed
    /// pattern (it depends only on the count), so a layout writes only what the count added.
    size_t m_PatternQuads = 0;
    size_t m_PatternPicks = 0;
    /// The colours the leading characters' vertices hold: they depend on the colours and the
    /// selection only, so a layout with the same ones writes only the characters added.
    struct SWrittenColors
    {
        uint32_t text = 0;
        uint32_t selected = 0;
        size_t selectedFrom = 0;
        size_t selectedCount = 0;
        size_t characters = 0;
    };
    SWrittenColors m_WrittenColors;
    /// The list the layout is announcing, whose change is its own and keeps what it holds.
    const CProperty* m_Announcing = nullptr;
};

CNode* CreateMeshText2Node(const char16_t* name);
