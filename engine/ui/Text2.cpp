#include "engine/ui/Text2.h"

#include "engine/core/Convert.h"
#include "engine/core/Property.h"
#include "engine/render/text/Font2.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cwctype>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const char16_t* const g_TextAlignOptions[4] = {u"Left", u"Right", u"Center", nullptr};
const char16_t* const g_TextWrapOptions[4] = {u"None", u"Char", u"Token", nullptr};

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Generated lists: neither saved nor copied.
constexpr uint32_t kListOnly = PropertyFlagBinary;

constexpr char16_t kTab = 9;
constexpr char16_t kLineFeed = 10;
constexpr char16_t kReturn = 13;

U8X4 ColorBytes(const F32X3& color, uint8_t alpha)
{
    auto byte = [](float c) { return static_cast<uint8_t>(static_cast<int>(c * 255.0f + 0.5f)); };
    return U8X4{byte(color.x), byte(color.y), byte(color.z), alpha};
}

/// The rest of a tab stop from a pen position; the whole stop when that is not positive.
float TabAdvance(float tabWidth, float pen)
{
    if (tabWidth <= 0.0f)
        return 0.0f;
    const float rest = tabWidth - std::fmod(pen, tabWidth);
    return rest > 0.0f ? rest : tabWidth;
}

/// Rounds four values down to whole numbers at once, exactly as std::floor does each: values
/// of 2^23 and more are whole already and pass unchanged, as do infinities and NaN, and a
/// negative zero stays negative.
inline void FloorFour(float& a, float& b, float& c, float& d)
{
#if defined(__SSE2__)
    const __m128 v = _mm_setr_ps(a, b, c, d);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    const __m128 down = _mm_sub_ps(truncated, _mm_and_ps(_mm_cmpgt_ps(truncated, v), _mm_set1_ps(1.0f)));
    const __m128 signedDown = _mm_or_ps(down, _mm_and_ps(v, sign));
    const __m128 inRange = _mm_cmplt_ps(_mm_andnot_ps(sign, v), _mm_set1_ps(8388608.0f));
    const __m128 result = _mm_or_ps(_mm_and_ps(inRange, signedDown), _mm_andnot_ps(inRange, v));
    alignas(16) float out[4];
    _mm_store_ps(out, result);
    a = out[0];
    b = out[1];
    c = out[2];
    d = out[3];
#else
    a = std::floor(a);
    b = std::floor(b);
    c = std::floor(c);
    d = std::floor(d);
#endif
}

/// The working state of one layout, reused between layouts.
struct STextScratch
{
    std::vector<uint8_t> breaks;
    std::vector<float> widths;
    /// Each character's glyph and kerning with its successor, looked up once per layout.
    std::vector<const Font2Glyph*> glyphs;
    std::vector<float> kerning;
    /// Glyphs of the codes below 128 and kerning of the pairs of such codes, each asked of the
    /// font once per layout: a text repeats few pairs. An entry is valid when its stamp is the
    /// layout's.
    static constexpr uint32_t kDirect = 128;
    const Font2Glyph* directGlyphs[kDirect]{};
    uint32_t pairStamps[kDirect * kDirect]{};
    int32_t pairAmounts[kDirect * kDirect]{};
    uint32_t stamp = 0;
};
STextScratch g_Scratch;
} // namespace

CMeshText2::CMeshText2(const char16_t* name)
    : CMesh(name), m_Font(u"Font", u"/System/Font/Font", u"Font2", kSavedFlags, kMessageReady | kMessageTouched),
      m_TextInput(u"TextInput", u"", u"Property", kSavedFlags, kMessagePropertyChanged),
      m_Text(u"Text", u"", kSavedFlags), m_CharCount(u"CharCount", 0, 0xFFFFFFFFu, 0, PropertyFlagCopied),
      m_Align(u"Align", TextAlignLeft, g_TextAlignOptions, kSavedFlags),
      m_Wrap(u"Wrap", TextWrapToken, g_TextWrapOptions, kSavedFlags), m_Token(u"Token", u" ", kSavedFlags),
      m_TokenSpacing(u"TokenSpacing", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, 1.0f, kSavedFlags), m_Cursor(u"Cursor", false, kSavedFlags),
      m_CursorPosition(u"CursorPosition", 0, 0xFFFFFFFFu, 0, kSavedFlags),
      m_Selection(u"Selection", false, kSavedFlags),
      m_SelectionPosition(u"SelectionPosition", 0, 0xFFFFFFFFu, 0, kSavedFlags),
      m_LineMaxWidth(u"LineMaxWidth", 0.0f, FLT_MAX, 0.0f, kSavedFlags),
      m_LineHeight(u"LineHeight", -FLT_MAX, FLT_MAX, 1.0f, kSavedFlags),
      m_LetterSpacing(u"LetterSpacing", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags),
      m_TabSpacing(u"TabSpacing", -FLT_MAX, FLT_MAX, 100.0f, kSavedFlags), m_Italic(u"Italic", false, kSavedFlags),
      m_Capitalize(u"Capitalize", false, kSavedFlags), m_CapitalizeFirst(u"CapitalizeFirst", false, kSavedFlags),
      m_FitToPixel(u"FitToPixel", true, kSavedFlags),
      m_ColorText(u"ColorText", 0.0f, 1.0f, F32X3{1.0f, 1.0f, 1.0f}, kSavedFlags),
      m_ColorSelection(u"ColorSelection", 0.0f, 1.0f, F32X3{1.0f, 1.0f, 1.0f}, kSavedFlags),
      m_ColorTextSelected(u"ColorTextSelected", 0.0f, 1.0f, F32X3{0.0f, 0.0f, 0.0f}, kSavedFlags),
      m_PickIndex(u"PickIndex", kListOnly), m_PickPosition(u"PickPosition", kListOnly),
      m_LastBlinkTime(GetMonotonicMicroseconds())
{
    AddProperties({&m_Font,
                   &m_TextInput,
                   &m_Text,
                   &m_CharCount,
                   &m_Align,
                   &m_Wrap,
                   &m_Token,
                   &m_TokenSpacing,
                   &m_Size,
                   &m_Cursor,
                   &m_CursorPosition,
                   &m_Selection,
                   &m_SelectionPosition,
                   &m_LineMaxWidth,
                   &m_LineHeight,
                   &m_LetterSpacing,
                   &m_TabSpacing,
                   &m_Italic,
                   &m_Capitalize,
                   &m_CapitalizeFirst,
                   &m_FitToPixel,
                   &m_ColorText,
                   &m_ColorSelection,
                   &m_ColorTextSelected,
                   &m_PickIndex,
                   &m_PickPosition});
    // The lists are always generated: never saved nor copied.
    for (CProperty* list : std::initializer_list<CProperty*>{&m_Index, &m_Position, &m_Normal, &m_Tangent, &m_UV,
                                                             &m_ColorOpacity, &m_Mask, &m_BoneIndex, &m_BoneWeight})
        list->SetFlags(kListOnly);
    m_ModeRGBA.SetIndex(2); // "ColorMask": the vertex colours tint the glyphs
    m_ModeRGBA.SetFlags(PropertyFlagCopied);
}

CMeshText2::~CMeshText2()
{
    RemovePropertiesDownTo(&m_Font);
}

bool CMeshText2::IsGenerated(const CProperty* property) const
{
    return property == &m_ColorOpacity || property == &m_Position || property == &m_Index || property == &m_UV ||
           property == &m_AABBOffset || property == &m_AABBSize || property == &m_PickPosition ||
           property == &m_PickIndex;
}

void CMeshText2::SetMark(bool mark)
{
    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_Position, &m_UV, &m_ColorOpacity, &m_Index, &m_AABBOffset, &m_AABBSize, &m_PickPosition, &m_PickIndex})
    {
        if (mark)
            property->AddFlags(PropertyFlagDirty);
        else
            property->ClearFlags(PropertyFlagDirty);
    }
    CNode::SetMark(mark);
}

void CMeshText2::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Font && (message & (kMessageReady | kMessageTouched)) != 0)
    {
        SetMark(true);
        return;
    }
    if (link.Get() == &m_TextInput && (message & kMessagePropertyChanged) != 0)
    {
        TakeTextInput();
        SetMark(true);
        return;
    }
    CMesh::HandleMessage(message, sender, link);
}

void CMeshText2::PullProperty(CProperty* property)
{
    if (IsGenerated(property))
    {
        if (!m_LayingOut)
            Layout();
        return;
    }
    CMesh::PullProperty(property);
}

void CMeshText2::TakeTextInput()
{
    m_TextInput.Pull();
    const CHandle& target = m_TextInput.GetLink().GetTargetProperty();
    CProperty* source = target.As<CProperty>();
    if (source == nullptr)
    {
        m_Text.SetFlags(kSavedFlags);
        return;
    }
    // The text follows another property now: it is not the node's to save.
    m_Text.SetFlags(PropertyFlagCopied);
    void* value = m_TextInput.GetTargetValue();
    if (value == nullptr)
        return;
    std::u16string text;
    if (ConvertValue(&text, ValueTypeString, value, m_TextInput.GetLink().GetPartType()))
    {
        m_Text.GetStored() = std::move(text);
        m_Text.ClearFlags(PropertyFlagDirty);
        m_Text.NotifyChanged();
    }
}

void CMeshText2::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Position)
    {
        m_VertexCount.SetDirty(true);
        return;
    }
    if (property == &m_CursorPosition)
    {
        // A caret past the text stands at its end.
        const uint32_t length = static_cast<uint32_t>(m_Text.Get().size());
        if (m_CursorPosition.GetStored() > length)
            m_CursorPosition.GetStored() = length;
        m_BlinkOn = true;
        m_LastBlinkTime = GetMonotonicMicroseconds();
        m_SelectionPosition.GetStored() = m_CursorPosition.GetStored();
        m_SelectionPosition.SetDirty(true);
        SetMark(true);
        return;
    }
    if (property == &m_SelectionPosition)
        return;
    if (property == &m_TextInput)
    {
        TakeTextInput();
        SetMark(true);
        return;
    }
    if (property == &m_LineMaxWidth)
    {
        if (m_LineMaxWidth.GetStored() != m_LastLineMaxWidth)
        {
            m_LastLineMaxWidth = m_LineMaxWidth.GetStored();
            SetMark(true);
        }
        return;
    }
    if (property == &m_Text)
    {
        m_CursorPosition.SetDirty(true);
        m_SelectionPosition.SetDirty(true);
        SetMark(true);
        return;
    }
    if (property == &m_DebugProperty || property == &m_Font || property == &m_FitToPixel || property == &m_Capitalize ||
        property == &m_CapitalizeFirst || property == &m_ColorText || property == &m_ColorTextSelected ||
        property == &m_ColorSelection || property == &m_Align || property == &m_Wrap || property == &m_Token ||
        property == &m_TokenSpacing || property == &m_LineHeight || property == &m_LetterSpacing ||
        property == &m_TabSpacing || property == &m_Italic || property == &m_Size || property == &m_Cursor ||
        property == &m_Selection)
    {
        SetMark(true);
        return;
    }
    CMesh::OnPropertyChanged(property);
}

void CMeshText2::ClampPosition(CPropertyU32& position, bool markWhen)
{
    const uint32_t n = static_cast<uint32_t>(m_Text.Get().size());
    position.ClearFlags(PropertyFlagDirty);
    if (n == 0 && position.GetStored() != 0)
    {
        position.GetStored() = 0;
        position.NotifyChanged();
    }
    else if (position.GetStored() > n)
    {
        position.GetStored() = n;
        position.NotifyChanged();
    }
    if (markWhen)
        SetMark(true);
}

void CMeshText2::OnPropertyDirty(CProperty* property)
{
    if (property == &m_CursorPosition)
    {
        ClampPosition(m_CursorPosition, m_Cursor.Get());
        return;
    }
    if (property == &m_SelectionPosition)
    {
        ClampPosition(m_SelectionPosition, m_Selection.Get());
        return;
    }
    CMesh::OnPropertyDirty(property);
}

bool CMeshText2::Raycast(CMeshRayHit& hit, const F32X3& origin, const F32X3& direction, uint32_t cullMode,
                         uint32_t first, int32_t count)
{
    hit.triangle = -1;
    const std::vector<F32X3>& positions = m_Position.Get();
    const std::vector<uint32_t>& indices = m_PickIndex.Get();
    if (positions.empty() || indices.empty())
        return false;
    return IntersectRay(hit, m_PickPosition.Get(), indices, origin, direction, cullMode, first, count);
}

uint32_t CMeshText2::FindPrevious(uint32_t position, char16_t character)
{
    const std::u16string& text = m_Text.Get();
    if (position <= 1)
        return 0;
    for (uint32_t k = std::min<uint32_t>(position, static_cast<uint32_t>(text.size())) - 1; k >= 1; --k)
        if (text[k] == character)
            return k;
    return 0;
}

uint32_t CMeshText2::FindNext(uint32_t position, char16_t character)
{
    const std::u16string& text = m_Text.Get();
    const uint32_t n = static_cast<uint32_t>(text.size());
    for (uint32_t k = position + 1; k < n; ++k)
        if (text[k] == character)
            return k;
    return n;
}

void CMeshText2::Blink(uint64_t now)
{
    if (now - m_LastBlinkTime > 499999)
    {
        m_LastBlinkTime = now;
        m_BlinkOn = !m_BlinkOn;
        SetMark(true);
    }
}

void CMeshText2::EmptyGenerated()
{
    m_Position.GetStored().clear();
    m_UV.GetStored().clear();
    m_ColorOpacity.GetStored().clear();
    m_Index.GetStored().clear();
    m_PickPosition.GetStored().clear();
    m_PickIndex.GetStored().clear();
    m_AABBSize.GetStored() = F32X3{};
    m_AABBOffset.GetStored() = F32X3{};
    const CHandle self(GetHandle());
    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_Position, &m_UV, &m_ColorOpacity, &m_Index, &m_PickPosition, &m_PickIndex, &m_AABBSize, &m_AABBOffset})
    {
        property->ClearFlags(PropertyFlagDirty);
        property->NotifyChanged();
        if (!self.IsAlive())
            return;
    }
}

bool CMeshText2::Layout()
{
    if (!IsMarked())
        return false;
    m_LayingOut = true;
    struct SGuard
    {
        bool& flag;
        ~SGuard() { flag = false; }
    } guard{m_LayingOut};

    m_Font.Pull();
    auto* font = dynamic_cast<CFont2*>(m_Font.GetTargetNode().As<CNode>());
    if (font == nullptr || !font->GetReady() || font->IsEmpty())
    {
        EmptyGenerated();
        return false;
    }
    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_Position, &m_UV, &m_ColorOpacity, &m_Index, &m_AABBOffset, &m_AABBSize, &m_PickPosition, &m_PickIndex})
        property->ClearFlags(PropertyFlagDirty);
    const std::u16string& text = m_Text.Get();
    const size_t n = text.size();
    m_CharCount.ClearFlags(PropertyFlagDirty);
    m_CharCount.GetStored() = static_cast<uint32_t>(n);
    m_CharCount.NotifyChanged();

    std::vector<F32X3>& positions = m_Position.GetStored();
    std::vector<F32X2>& uvs = m_UV.GetStored();
    std::vector<U8X4>& colors = m_ColorOpacity.GetStored();
    std::vector<uint32_t>& indices = m_Index.GetStored();
    std::vector<F32X3>& pickPositions = m_PickPosition.GetStored();
    std::vector<uint32_t>& pickIndices = m_PickIndex.GetStored();
    m_AABBSize.GetStored() = F32X3{};
    m_AABBOffset.GetStored() = F32X3{};
    const bool cursor = m_Cursor.Get();
    if (n == 0 && !cursor)
    {
        positions.clear();
        uvs.clear();
        colors.clear();
        indices.clear();
        pickPositions.clear();
        pickIndices.clear();
    }
    else
    {
        // Every record is written below: the arrays keep their storage and only change length.
        const size_t caret = cursor ? 1 : 0;
        positions.resize(4 * (n + caret));
        uvs.resize(4 * (n + caret));
        colors.resize(4 * (n + caret));
        indices.resize(6 * (n + caret));
        pickPositions.resize(6 * n);
        pickIndices.resize(12 * n);

        const float scale = m_Size.Get() * font->SizeProperty().Get();
        const float tabWidth = scale * m_TabSpacing.Get();
        const float ownLetter = m_LetterSpacing.Get();
        const float letterSpacing = scale * (ownLetter != 0.0f ? ownLetter : font->LetterSpacingProperty().Get());
        const float baseHeight = scale * font->GetFontLineHeight();
        const float ownLine = m_LineHeight.Get();
        const float lineHeight = std::max(ownLine != 0.0f ? ownLine : font->LineHeightProperty().Get(), baseHeight);
        const float extra = lineHeight - baseHeight;
        const float italic = m_Italic.Get() ? scale * font->SkewProperty().Get() : 0.0f;
        const float maxWidth = m_LineMaxWidth.Get();
        const uint32_t wrap = m_Wrap.GetIndex();
        const bool wrapOn = wrap != TextWrapNone && maxWidth > 0.0f;
        const float ownToken = m_TokenSpacing.Get();
        const float tokenSpacing = ownToken != 0.0f ? ownToken : font->TokenSpacingProperty().Get();
        const std::u16string& tokenText = m_Token.Get();
        const bool hasToken = !tokenText.empty();
        const char16_t token = hasToken ? tokenText[0] : 0;
        const bool capitalize = m_Capitalize.Get();
        const bool capitalizeFirst = m_CapitalizeFirst.Get();
        const bool fit = m_FitToPixel.Get();
        const uint32_t cursorPosition = m_CursorPosition.Get();
        const uint32_t selectionPosition = m_SelectionPosition.Get();
        const uint32_t selectedCount = m_Selection.Get()
                                           ? (cursorPosition > selectionPosition ? cursorPosition - selectionPosition
                                                                                 : selectionPosition - cursorPosition)
                                           : 0;
        const uint32_t selectFrom = std::min(cursorPosition, selectionPosition);
        const uint32_t selectTo = std::max(cursorPosition, selectionPosition);

        std::vector<const Font2Glyph*>& glyphs = g_Scratch.glyphs;
        std::vector<float>& kerning = g_Scratch.kerning;
        glyphs.resize(n);
        kerning.resize(n);
        {
            constexpr uint32_t direct = STextScratch::kDirect;
            // A new stamp voids every kept pair; at its wrap the stamps are cleared once.
            if (++g_Scratch.stamp == 0)
            {
                std::fill(std::begin(g_Scratch.pairStamps), std::end(g_Scratch.pairStamps), 0u);
                g_Scratch.stamp = 1;
            }
            const uint32_t stamp = g_Scratch.stamp;
            std::fill(std::begin(g_Scratch.directGlyphs), std::end(g_Scratch.directGlyphs), nullptr);
            const char16_t* chars = text.data();
            const Font2Glyph** glyphOut = glyphs.data();
            float* kerningOut = kerning.data();
            for (size_t i = 0; i < n; ++i)
            {
                uint32_t c = chars[i];
                if (capitalize || (capitalizeFirst && i == 0))
                    c = static_cast<uint32_t>(std::towupper(static_cast<wint_t>(c)));
                if (c < direct)
                {
                    const Font2Glyph*& kept = g_Scratch.directGlyphs[c];
                    if (kept == nullptr)
                        kept = font->FindGlyph(c);
                    glyphOut[i] = kept;
                }
                else
                    glyphOut[i] = font->FindGlyph(c);
                const char16_t left = chars[i], right = i + 1 < n ? chars[i + 1] : char16_t(0);
                if (left < direct && right < direct)
                {
                    const uint32_t slot = left * direct + right;
                    if (g_Scratch.pairStamps[slot] != stamp)
                    {
                        g_Scratch.pairAmounts[slot] = font->GetKerning(left, right);
                        g_Scratch.pairStamps[slot] = stamp;
                    }
                    kerningOut[i] = static_cast<float>(g_Scratch.pairAmounts[slot]);
                }
                else
                    kerningOut[i] = static_cast<float>(font->GetKerning(left, right));
            }
        }
        auto glyphAt = [&](size_t i) -> const Font2Glyph& { return *glyphs[i]; };
        auto kernAt = [&](size_t i) -> float { return kerning[i]; };
        auto separatorAdvance = [&](const Font2Glyph& g) {
            return tokenSpacing != 0.0f ? tokenSpacing : static_cast<float>(g.advance);
        };

        // Measuring pass: where lines break and how wide each line is.
        std::vector<uint8_t>& breaks = g_Scratch.breaks;
        std::vector<float>& widths = g_Scratch.widths;
        breaks.assign(n + 1, 0);
        widths.clear();
        float current = 0.0f;
        bool lineStart = true;
        char16_t previous = 0;
        if (wrap == TextWrapToken && hasToken)
        {
            size_t i = 0;
            while (i < n)
            {
                const char16_t c = text[i];
                float w = 0.0f;
                size_t end = i + 1;
                if (c == token)
                    w = lineStart ? 0.0f
                                  : (kernAt(i) + separatorAdvance(glyphAt(i))) * scale +
                                        (previous == kTab ? letterSpacing / 2.0f : letterSpacing);
                else if (c == kTab)
                    w = TabAdvance(tabWidth, current);
                else if (c == kLineFeed)
                    w = 0.0f;
                else
                {
                    lineStart = false;
                    for (size_t j = i;; ++j)
                    {
                        const float advance =
                            (kernAt(j) + static_cast<float>(glyphAt(j).advance)) * scale + letterSpacing;
                        // A word wider than the line is split where it overflows.
                        if (wrapOn && w + advance > maxWidth && j != i)
                        {
                            end = j;
                            break;
                        }
                        w += advance;
                        const char16_t next = j + 1 < n ? text[j + 1] : char16_t(0);
                        if (j + 1 >= n || next == kTab || next == kLineFeed || next == kReturn || next == token)
                        {
                            end = j + 1;
                            break;
                        }
                    }
                }
                if (wrapOn && current + w > maxWidth)
                {
                    breaks[i] = 1;
                    widths.push_back(current);
                    current = w;
                    lineStart = w == 0.0f;
                }
                else
                {
                    breaks[i] = 0;
                    lineStart = lineStart && previous == kTab;
                    if (c == kLineFeed)
                    {
                        widths.push_back(current);
                        current = 0.0f;
                        lineStart = true;
                    }
                    else
                        current += w;
                }
                previous = c;
                i = end;
            }
        }
        else
        {
            for (size_t i = 0; i < n; ++i)
            {
                const char16_t c = text[i];
                float w = 0.0f;
                if (hasToken && c == token)
                    w = lineStart ? 0.0f
                                  : (kernAt(i) + separatorAdvance(glyphAt(i))) * scale +
                                        (previous == kTab ? letterSpacing / 2.0f : letterSpacing);
                else if (c == kTab)
                    w = TabAdvance(tabWidth, current);
                else if (c == kLineFeed)
                    w = 0.0f;
                else
                    w = (kernAt(i) + static_cast<float>(glyphAt(i).advance)) * scale +
                        ((lineStart || previous == kTab) ? letterSpacing / 2.0f : letterSpacing);
                if (wrapOn && current + w > maxWidth)
                {
                    breaks[i] = 1;
                    lineStart = true;
                    widths.push_back(current);
                    current = w;
                }
                else
                {
                    breaks[i] = 0;
                    lineStart = false;
                    if (c == kLineFeed)
                    {
                        widths.push_back(current);
                        current = 0.0f;
                    }
                    else
                        current += w;
                }
                previous = c;
            }
        }
        widths.push_back(current);
        float widest = 0.0f;
        for (float w : widths)
            widest = std::max(widest, w);

        const float ref = maxWidth > 0.0f ? maxWidth : widest;
        const uint32_t align = m_Align.GetIndex();
        auto lineX0 = [&](size_t line) {
            if (line >= widths.size())
                return 0.0f;
            const float lw = widths[line];
            if (align == TextAlignRight)
                return ref - lw;
            if (align == TextAlignCenter)
                return (ref - lw) * 0.5f;
            return 0.0f;
        };
        auto floorIf = [fit](float v) { return fit ? std::floor(v) : v; };
        auto putQuad = [&](size_t at, float x, float y, float w, float h, const F32X2* uv, U8X4 color, float z) {
            x = floorIf(x);
            y = floorIf(y);
            w = floorIf(w);
            h = floorIf(h);
            const size_t v = at * 4;
            positions[v] = F32X3{x, y, z};
            positions[v + 1] = F32X3{x + italic, y + h, z};
            positions[v + 2] = F32X3{x + w, y, z};
            positions[v + 3] = F32X3{x + w + italic, y + h, z};
            for (size_t k = 0; k < 4; ++k)
            {
                uvs[v + k] = uv[k];
                colors[v + k] = color;
            }
            const uint32_t base = static_cast<uint32_t>(v);
            const size_t i = at * 6;
            indices[i] = base;
            indices[i + 1] = base + 2;
            indices[i + 2] = base + 1;
            indices[i + 3] = base + 1;
            indices[i + 4] = base + 2;
            indices[i + 5] = base + 3;
        };

        // Placing pass.
        const Font2Glyph& spaceGlyph = *font->FindGlyph(32);
        const F32X3 colorText = m_ColorText.Get();
        const F32X3 colorSelected = m_ColorTextSelected.Get();
        const U8X4 textBytes = ColorBytes(colorText, 255), selectedBytes = ColorBytes(colorSelected, 255);
        float lineY = -baseHeight - extra / 2.0f;
        // The pass is built twice, with and without whole-pixel snapping, so that the choice is
        // made once per layout and not at each of a character's nine values. It writes through
        // the arrays' storage, sized above.
        auto place = [&](auto snapConstant) {
            constexpr bool snap = decltype(snapConstant)::value;
            auto floorOf = [](float& a, float& b, float& c, float& d) {
                if constexpr (snap)
                    FloorFour(a, b, c, d);
            };
            F32X3* const outPositions = positions.data();
            F32X2* const outUvs = uvs.data();
            U8X4* const outColors = colors.data();
            uint32_t* const outIndices = indices.data();
            F32X3* const outPickPositions = pickPositions.data();
            uint32_t* const outPickIndices = pickIndices.data();
            const Font2Glyph* const* const glyphOf = glyphs.data();
            const float* const kerningOf = kerning.data();
            const uint8_t* const breakAt = breaks.data();
            const char16_t* const chars = text.data();
            auto quad = [&](size_t at, float x, float y, float w, float h, const F32X2* uv, U8X4 color) {
                floorOf(x, y, w, h);
                F32X3* const p = outPositions + at * 4;
                p[0] = F32X3{x, y, 0.0f};
                p[1] = F32X3{x + italic, y + h, 0.0f};
                p[2] = F32X3{x + w, y, 0.0f};
                p[3] = F32X3{x + w + italic, y + h, 0.0f};
                F32X2* const t = outUvs + at * 4;
                t[0] = uv[0];
                t[1] = uv[1];
                t[2] = uv[2];
                t[3] = uv[3];
                U8X4* const c = outColors + at * 4;
                c[0] = c[1] = c[2] = c[3] = color;
                const uint32_t base = static_cast<uint32_t>(at * 4);
                uint32_t* const q = outIndices + at * 6;
                q[0] = base;
                q[1] = base + 2;
                q[2] = base + 1;
                q[3] = base + 1;
                q[4] = base + 2;
                q[5] = base + 3;
            };
            const bool selection = selectedCount > 0 && cursorPosition != selectionPosition;
            size_t line = 0;
            float penX = lineX0(0);
            // The foot of the line's pick regions, snapped once per line.
            auto bottomOf = [&](float y) { return snap ? std::floor(y - extra / 2.0f) : y - extra / 2.0f; };
            float lineBottom = bottomOf(lineY);
            bool atLineStart = true;
            char16_t before = 0;
            for (size_t i = 0; i < n; ++i)
            {
                const bool selected = selection && selectFrom <= i && i < selectTo;
                const U8X4 color = selected ? selectedBytes : textBytes;
                const char16_t c = chars[i];
                const Font2Glyph& g = *glyphOf[i];
                const float k = kerningOf[i];
                const bool nextStartsLine = wrapOn && i + 1 < n && breakAt[i + 1] != 0;
                float a = 0.0f;
                float pickLeft = 0.0f, pickRight = 0.0f;
                float regionHeight = static_cast<float>(g.height) * scale + extra;
                const bool isToken = hasToken && c == token;
                if (isToken || (c == 32 && token != 32))
                {
                    const float advance = (k + separatorAdvance(g)) * scale;
                    const float h = static_cast<float>(g.height) * scale;
                    float x = penX;
                    if (atLineStart)
                        a = 0.0f;
                    else if (before == kTab)
                        a = letterSpacing / 2.0f + advance;
                    else
                    {
                        a = advance + letterSpacing;
                        x = penX + k * scale + letterSpacing / 2.0f;
                    }
                    quad(i, x, lineY, isToken ? static_cast<float>(g.width) * scale : advance, h, spaceGlyph.uv, color);
                    pickLeft = pickRight = a / 2.0f;
                    if (isToken && nextStartsLine)
                    {
                        pickLeft = ref - penX;
                        pickRight = 0.0f;
                    }
                }
                else if (c == kLineFeed || c == kReturn)
                {
                    quad(i, penX, lineY, static_cast<float>(g.width) * scale, static_cast<float>(g.height) * scale,
                         spaceGlyph.uv, color);
                    regionHeight = lineHeight;
                    pickLeft = ref - penX;
                    pickRight = 0.0f;
                }
                else if (c == kTab)
                {
                    a = TabAdvance(tabWidth, penX);
                    quad(i, penX, lineY, a, static_cast<float>(g.height) * scale, spaceGlyph.uv, color);
                    regionHeight = lineHeight;
                    pickLeft = pickRight = a / 2.0f;
                }
                else
                {
                    a = static_cast<float>(g.advance) * scale + letterSpacing;
                    if (!atLineStart && before != kTab)
                        a += k * scale;
                    quad(i, penX + k * scale + letterSpacing / 2.0f + static_cast<float>(g.offsetX) * scale, lineY,
                         static_cast<float>(g.width) * scale, static_cast<float>(g.height) * scale, g.uv, color);
                    pickLeft = pickRight = a / 2.0f;
                    if (nextStartsLine)
                        pickRight += ref - penX - a;
                }

                // The pick regions: the character's left and right halves, slanted like the glyphs.
                {
                    float px = penX, e = regionHeight, cl = pickLeft, dr = pickRight;
                    floorOf(px, e, cl, dr);
                    const float b = lineBottom;
                    F32X3* const p = outPickPositions + i * 6;
                    p[0] = F32X3{px, b, 0.0f};
                    p[1] = F32X3{px + italic, b + e, 0.0f};
                    p[2] = F32X3{px + cl, b, 0.0f};
                    p[3] = F32X3{px + cl + italic, b + e, 0.0f};
                    p[4] = F32X3{px + cl + dr, b, 0.0f};
                    p[5] = F32X3{px + cl + dr + italic, b + e, 0.0f};
                    const uint32_t gv = static_cast<uint32_t>(i * 6);
                    static constexpr uint32_t order[12] = {0, 2, 1, 2, 3, 1, 2, 4, 3, 4, 5, 3};
                    uint32_t* const q = outPickIndices + i * 12;
                    for (size_t o = 0; o < 12; ++o)
                        q[o] = gv + order[o];
                }

                if (c == kLineFeed || c == kReturn || nextStartsLine)
                {
                    lineY -= lineHeight;
                    lineBottom = bottomOf(lineY);
                    ++line;
                    penX = lineX0(line);
                    atLineStart = true;
                }
                else
                {
                    penX += a;
                    atLineStart = false;
                }
                before = c;
            }
        };
        if (fit)
            place(std::true_type{});
        else
            place(std::false_type{});
        m_AABBSize.GetStored() = F32X3{ref, extra / 2.0f - lineY, 0.0f};
        m_AABBOffset.GetStored() = F32X3{0.0f, lineY - extra / 2.0f, 0.0f};

        if (cursor)
        {
            const Font2Glyph& bar = *font->FindGlyph(u'|');
            const Font2Glyph& firstGlyph = *font->GetFirstGlyph();
            const size_t p = std::min<size_t>(cursorPosition, n);
            float x = 0.0f, y = -(static_cast<float>(firstGlyph.height) * scale) - extra / 2.0f;
            if (n > 0 && p > 0)
            {
                const char16_t before = text[p - 1];
                if (before != kLineFeed && before != kReturn)
                {
                    x = positions[4 * (p - 1) + 2].x;
                    y = positions[4 * (p - 1) + 2].y;
                }
                else
                    y = positions[4 * (p - 1)].y - static_cast<float>(firstGlyph.height) * scale - extra / 2.0f;
            }
            const float barWidth = static_cast<float>(bar.width) * scale;
            putQuad(n, x - barWidth / 2.0f, y, barWidth, static_cast<float>(bar.height) * scale, bar.uv,
                    ColorBytes(colorText, m_BlinkOn ? 255 : 0), 0.001f);
        }

        if (m_DebugProperty.Get())
        {
            const uint32_t offset = static_cast<uint32_t>(positions.size());
            for (const F32X3& p : pickPositions)
            {
                positions.push_back(p);
                uvs.push_back(F32X2{0.0f, 0.0f});
                colors.push_back(U8X4{0, 128, 255, 30});
            }
            for (uint32_t index : pickIndices)
                indices.push_back(index + offset);
        }
    }

    const CHandle self(GetHandle());
    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_Index, &m_Position, &m_UV, &m_ColorOpacity, &m_PickIndex, &m_PickPosition, &m_AABBSize, &m_AABBOffset})
    {
        property->ClearFlags(PropertyFlagDirty);
        property->NotifyChanged();
        if (!self.IsAlive())
            return true;
    }
    Touch();
    return true;
}

CNode* CreateMeshText2Node(const char16_t* name)
{
    return new CMeshText2(name);
}
