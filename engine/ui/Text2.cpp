/*
 * Keeps a text mesh's generated geometry in step with the properties it is made from. A change of
 * text, font or style goes through SetMark, which flags the eight outputs as dirty, and
 * PullProperty runs Layout when one of them is next pulled. The text can also follow another
 * property: TakeTextInput copies it in when the `TextInput` link changes or reports a change.
 * Caret and selection are positions in UTF-16 units, held to the text's length. The remaining
 * methods serve callers with ray tests on the pick geometry, character searches, the blinking
 * caret and emptying the outputs.
 */
#include "engine/ui/Text2.h"

#include "engine/core/Convert.h"
#include "engine/core/Property.h"
#include "engine/render/text/Font2.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cfloat>

const char16_t* const g_TextAlignOptions[4] = {u"Left", u"Right", u"Center", nullptr};
const char16_t* const g_TextWrapOptions[4] = {u"None", u"Char", u"Token", nullptr};

namespace
{
// TakeTextInput switches `Text` between these flags and plain Copied, depending on whether
// `TextInput` has a target.
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Generated lists: neither saved nor copied.
constexpr uint32_t kListOnly = PropertyFlagBinary;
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
    // The destructor removes properties down to m_Font, so m_Font has to stay first in this list.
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

// SetMark and EmptyGenerated go through these same eight properties. One that is added there but
// not here would be pulled through CMesh and never trigger a layout.
bool CMeshText2::IsGenerated(const CProperty* property) const
{
    return property == &m_ColorOpacity || property == &m_Position || property == &m_Index || property == &m_UV ||
           property == &m_AABBOffset || property == &m_AABBSize || property == &m_PickPosition ||
           property == &m_PickIndex;
}

void CMeshText2::SetMark(bool mark)
{
    // The outputs are flagged together because they describe one layout: positions from a new text
    // with indices from the old one would not fit each other.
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
    // The link's address tells which property the message is about, and the message is a bit mask.
    // A font that becomes ready or is touched can alter the glyphs, so the layout is redone.
    if (link.Get() == &m_Font && (message & (kMessageReady | kMessageTouched)) != 0)
    {
        SetMark(true);
        return;
    }
    if (link.Get() == &m_TextInput && (message & kMessagePropertyChanged) != 0)
    {
        // The text is fetched before marking, so the next layout works on the new one.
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
        // Layout may touch its own outputs while they are still dirty; the flag keeps such a pull
        // from starting a second layout inside the first.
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
        // With no target the node owns its text again: `Text` becomes saveable and keeps the
        // characters it last had.
        m_Text.SetFlags(kSavedFlags);
        return;
    }
    // The text follows another property now: it is not the node's to save.
    m_Text.SetFlags(PropertyFlagCopied);
    void* value = m_TextInput.GetTargetValue();
    // No value to read: `Text` keeps its characters, but is already flagged as following the link.
    // A failed conversion below leaves it the same way.
    if (value == nullptr)
        return;
    std::u16string text;
    if (ConvertValue(&text, ValueTypeString, value, m_TextInput.GetLink().GetPartType()))
    {
        // The text goes straight into storage, so the dirty flag has to be cleared and the change
        // announced by hand.
        m_Text.GetStored() = std::move(text);
        m_Text.ClearFlags(PropertyFlagDirty);
        m_Text.NotifyChanged();
    }
}

void CMeshText2::OnPropertyChanged(CProperty* property)
{
    // The index lists keep their fixed pattern, and the colours theirs, between layouts unless
    // someone else wrote them.
    if (property == &m_Index || property == &m_PickIndex || property == &m_ColorOpacity)
    {
        // A change of the property m_Announcing points at keeps the list's count and uses up that
        // mark. For a change from elsewhere the count drops to 0, so the list no longer passes as
        // holding its pattern.
        if (m_Announcing == property)
            m_Announcing = nullptr;
        else if (property == &m_Index)
            m_PatternQuads = 0;
        else if (property == &m_PickIndex)
            m_PatternPicks = 0;
        else
            m_WrittenColors.characters = 0;
    }
    if (property == &m_Position)
    {
        // Position is an output, so its change affects the vertex count but must not call SetMark,
        // which would flag the finished layout as outdated.
        m_VertexCount.SetDirty(true);
        return;
    }
    if (property == &m_CursorPosition)
    {
        // A caret past the text stands at its end.
        const uint32_t length = static_cast<uint32_t>(m_Text.Get().size());
        // With a text of 5 units, 9 becomes 5, while 5 itself stays as the place behind the last
        // character. Writing through GetStored corrects the value without raising another change.
        if (m_CursorPosition.GetStored() > length)
            m_CursorPosition.GetStored() = length;
        // Restarts the blink, so a caret that has just moved is visible at once and stays so for a
        // full interval.
        m_BlinkOn = true;
        m_LastBlinkTime = GetMonotonicMicroseconds();
        // Moving the caret collapses the selection onto it. To select a range, set
        // `CursorPosition` first and `SelectionPosition` after it; the other way round the range
        // is lost.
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
        // Writing the same width again costs no layout; only a value that differs from the last
        // one seen marks the node.
        if (m_LineMaxWidth.GetStored() != m_LastLineMaxWidth)
        {
            m_LastLineMaxWidth = m_LineMaxWidth.GetStored();
            SetMark(true);
        }
        return;
    }
    if (property == &m_Text)
    {
        // A shorter text can leave both positions behind its end, so they are flagged to be
        // checked against the new length; ClampPosition does that.
        m_CursorPosition.SetDirty(true);
        m_SelectionPosition.SetDirty(true);
        SetMark(true);
        return;
    }
    // These properties feed the layout without needing any work of their own, so marking is
    // enough.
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

// Holds a position to the text's length and announces it only if it had to move: when a text
// shrinks from 10 units to 4, position 7 becomes 4 and position 4 stays. markWhen tells whether
// the position shows on screen, so that a hidden caret or selection causes no layout.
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
    // Set before the early return, so a caller that looks only at the hit also sees that nothing
    // was struck.
    hit.triangle = -1;
    const std::vector<F32X3>& positions = m_Position.Get();
    const std::vector<uint32_t>& indices = m_PickIndex.Get();
    if (positions.empty() || indices.empty())
        return false;
    // The ray is tested against the pick geometry, not the drawn quads; `Position` serves only to
    // tell whether there is any text geometry.
    return IntersectRay(hit, m_PickPosition.Get(), indices, origin, direction, cullMode, first, count);
}

// Searches backwards from the unit before the position: in "ab cd" a space is found at 2 from
// position 5 and also from 3. The result 0 means the start of the text, whether or not the
// character stands there.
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

// Searches forward from the unit after the position, so a match at the position itself is skipped:
// in "ab cd" a space is found at 2 from position 0, while from 2 there is none left and the length
// 5 comes back.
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
    // Times are in microseconds, so the caret toggles once 500000, half a second, have passed.
    // `now` has to come from the same clock as m_LastBlinkTime and not lie before it, as the
    // unsigned difference would wrap to a huge value.
    if (now - m_LastBlinkTime > 499999)
    {
        // Counts from now and not from the missed moment, so a long pause gives one toggle instead
        // of a burst.
        m_LastBlinkTime = now;
        m_BlinkOn = !m_BlinkOn;
        SetMark(true);
    }
}

void CMeshText2::EmptyGenerated()
{
    // The counts describe what the lists hold. With the lists emptied they must be 0, or a later
    // layout could take the patterns as still present.
    m_PatternQuads = 0;
    m_PatternPicks = 0;
    m_WrittenColors.characters = 0;
    m_Position.GetStored().clear();
    m_UV.GetStored().clear();
    m_ColorOpacity.GetStored().clear();
    m_Index.GetStored().clear();
    m_PickPosition.GetStored().clear();
    m_PickIndex.GetStored().clear();
    m_AABBSize.GetStored() = F32X3{};
    m_AABBOffset.GetStored() = F32X3{};
    // A listener may destroy this node while it is being notified. The handle lives on the stack,
    // so it can still be asked afterwards, and the loop ends before touching a member again.
    const CHandle self(GetHandle());
    for (CProperty* property : std::initializer_list<CProperty*>{
             &m_Position, &m_UV, &m_ColorOpacity, &m_Index, &m_PickPosition, &m_PickIndex, &m_AABBSize, &m_AABBOffset})
    {
        // All storage is emptied before the first notification, so a listener that reads another
        // output finds it empty as well. Clearing the dirty flag marks the empty value as current.
        property->ClearFlags(PropertyFlagDirty);
        property->NotifyChanged();
        if (!self.IsAlive())
            return;
    }
}

CNode* CreateMeshText2Node(const char16_t* name)
{
    return new CMeshText2(name);
}
