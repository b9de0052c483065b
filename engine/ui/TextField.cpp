// `Ui:TextField`: editing keys, typed characters filtered by type and length, caret and selection by
// pointer, clipboard, and the exchange of the text with the bound property.
#include "engine/core/Window.h"
#include "engine/ui/Control.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"
#include "platform/Clock.h"

#include <algorithm>

namespace
{
// ControlState and TextEvent are built with PropertyFlagCopied alone, so the live state of the
// control does not carry the saved flag. The text and its settings take this full set.
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

// The position of a name in each of these lists is the value its property holds, and the null
// pointer ends the list. A name put in the middle shifts the values that the constants below rely
// on.
const char16_t* const kControlStateOptions[] = {u"Released", u"Pressed", u"Over", nullptr};
const char16_t* const kTextEventOptions[] = {u"None", u"Press", u"Release", u"Edit", u"Change", nullptr};
const char16_t* const kTextTypeOptions[] = {u"Default", u"Integer", u"Real", u"Letter", nullptr};
const char16_t* const kTextUpdateOptions[] = {u"Never", u"OnEdit", u"OnChange", nullptr};

// The kText, kType and kUpdate values are indices into the option lists above and must move with
// them. The kPick values are compared with the index of the event property that a pick area sends
// to OnPick, so they must match that property's own order.
enum : uint32_t
{
    kTextPress = 1,
    kTextRelease = 2,
    kTextEdit = 3,
    kTextChange = 4,
    kTypeInteger = 1,
    kTypeReal = 2,
    kTypeLetter = 3,
    kUpdateNever = 0,
    kUpdateOnEdit = 1,
    kUpdateOnChange = 2,
    kPickPress = 1,
    kPickRelease = 2,
    kPickMove = 4,
    kPickLoose = 6,
    kPickClick = 7,
    kPickDblClick = 8,
    kModShift = 1,
    kModCtrl = 2,
};

// The longest gap between two clicks that selects the whole text, 0.3 seconds; a gap of exactly
// this length is already too long.
constexpr uint64_t kSelectAllMicroseconds = 300000;

// One clock for all text fields. While it is null, TextClickNow reads the monotonic clock. A
// replacement must count microseconds too, as its values are compared with kSelectAllMicroseconds.
uint64_t (*g_TextClickClock)() = nullptr;

uint64_t TextClickNow()
{
    return g_TextClickClock != nullptr ? g_TextClickClock() : GetMonotonicMicroseconds();
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

/// Units the character before the position takes: 2 for a whole surrogate pair, else 1.
uint32_t UnitsBefore(const std::u16string& text, uint32_t position)
{
    if (position >= 2 && position <= text.size() && IsLowSurrogate(text[position - 1]) &&
        IsHighSurrogate(text[position - 2]))
        return 2;
    return 1;
}

/// Units the character at the position takes.
uint32_t UnitsAt(const std::u16string& text, uint32_t position)
{
    if (position + 1 < text.size() && IsHighSurrogate(text[position]) && IsLowSurrogate(text[position + 1]))
        return 2;
    return 1;
}

/// Whether a text type lets the unit in: "Integer" digits and "-", "Real" also ".", "Letter"
/// the letters A to Z in both cases and "-", "Default" everything.
bool TypeAccepts(uint32_t type, char16_t unit)
{
    const bool digit = unit >= u'0' && unit <= u'9';
    const bool letter = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
    switch (type)
    {
    case kTypeInteger:
        return digit || unit == u'-';
    case kTypeReal:
        return digit || unit == u'-' || unit == u'.';
    case kTypeLetter:
        return letter || unit == u'-';
    default:
        return true;
    }
}

// Word boundaries for the double click in OnPick. The full stop and the underscore are not listed,
// so "3.14" and "a_b" each count as one word.
bool IsDelimiter(char16_t u)
{
    switch (u)
    {
    case u'\t': case u'\n': case u'\r': case u' ': case u'"': case u'!': case u'&': case u'\'': case u'(':
    case u')': case u'*': case u'+': case u',': case u'-': case u'/': case u':': case u';': case u'<':
    case u'=': case u'>': case u'?': case u'[': case u'\\': case u']': case u'{': case u'}': case 161:
    case 191:
        return true;
    default:
        return false;
    }
}

// An area that is missing, or has no enumeration called Status, counts as 0, the lowest value, so
// it cannot win when OnPick takes the larger of two areas.
uint32_t StatusOfArea(CNode* area)
{
    if (area == nullptr)
        return 0;
    auto* status = dynamic_cast<CPropertyEnumeration*>(area->FindProperty(CName(u"Status")).As<CProperty>());
    return status != nullptr ? status->GetIndex() : 0;
}
} // namespace

// Passing null brings the monotonic clock back. The change reaches every text field, as the
// pointer is shared.
void CUiTextField::SetClickClock(uint64_t (*clock)())
{
    g_TextClickClock = clock;
}

CUiTextField::CUiTextField(const char16_t* name)
    : CGuiControl(name), m_ControlState(u"ControlState", 0, kControlStateOptions, PropertyFlagCopied),
      m_TextEvent(u"TextEvent", 0, kTextEventOptions, PropertyFlagCopied), m_Text(u"Text", u"", kSavedFlags),
      m_TextType(u"TextType", 0, kTextTypeOptions, kSavedFlags),
      m_TextMaxChar(u"TextMaxChar", 0, 0xFFFFFFFFu, 0, kSavedFlags), m_TextMultiline(u"TextMultiline", false, kSavedFlags),
      m_TextUpdate(u"TextUpdate", kUpdateOnChange, kTextUpdateOptions, kSavedFlags),
      m_RefText(u"RefText", u"./Text", u"Mesh:Text2", kSavedFlags, 0)
{
    // The stored value is written directly and the change stamp reset, so being focusable is this
    // control's starting state and not a change made to it.
    m_Focusable.GetStored() = 1;
    m_Focusable.ResetChangeStamp();
    m_Focusable.SetFlags(PropertyFlagCopied);
    // ControlState has to stay first in this list, because the destructor names it as the point
    // down to which properties are removed.
    AddProperties({&m_ControlState, &m_TextEvent, &m_Text, &m_TextType, &m_TextMaxChar, &m_TextMultiline,
                   &m_TextUpdate, &m_RefText});
}

CUiTextField::~CUiTextField()
{
    // The properties are members of this class and die right after this body, so they are taken
    // off the node's list while they still exist.
    RemovePropertiesDownTo(&m_ControlState);
}

// Resolves the reference anew on each call, since RefText can be pointed at another node at any
// time. The answer is null when the target is missing or is not a text mesh, and callers then do
// nothing.
CMeshText2* CUiTextField::GetMesh()
{
    m_RefText.Pull();
    return dynamic_cast<CMeshText2*>(m_RefText.GetTargetNode().As<CNode>());
}

// Puts one unit at the cursor in place of any selection, then reports an edit. Filtering by type
// and length is left to the caller.
void CUiTextField::InsertChar(char16_t unit)
{
    CMeshText2* mesh = GetMesh();
    if (mesh == nullptr)
        return;
    // Setting a property can run event handlers and binding code that may destroy this control or
    // the mesh. The handles reveal that where the plain pointers cannot, so they are checked
    // before either object is used again.
    const CHandle self(GetHandle());
    const CHandle meshHandle(mesh->GetHandle());
    const uint32_t a = mesh->CursorPositionProperty().Get();
    const uint32_t b = mesh->SelectionPositionProperty().Get();
    if (mesh->SelectionProperty().Get() && a != b)
        DeleteText(false);
    if (!self.IsAlive() || !meshHandle.IsAlive())
        return;
    std::u16string text = m_Text.Get();
    // The cursor is read again here because DeleteText moves it to the low end of the removed
    // selection. It is also held to the text's length, so that the insertion cannot start past the
    // end.
    const uint32_t at = std::min<uint32_t>(mesh->CursorPositionProperty().Get(), static_cast<uint32_t>(text.size()));
    text.insert(text.begin() + at, unit);
    m_Text.Set(text);
    if (!self.IsAlive() || !meshHandle.IsAlive())
        return;
    // The text is set before the cursor, so that the new position already exists in it: typing at
    // the end of a text of 4 units gives 5 units and then cursor 5.
    mesh->CursorPositionProperty().Set(at + 1);
    if (self.IsAlive())
        m_TextEvent.SetIndex(kTextEdit);
}

// The counterpart of InsertChar for a whole string, taken as it comes; OnKey passes a paste
// through FitPaste first. Unlike InsertChar it sets no TextEvent. An empty string still removes
// the selection.
void CUiTextField::InsertString(const std::u16string& insert)
{
    CMeshText2* mesh = GetMesh();
    if (mesh == nullptr)
        return;
    const CHandle self(GetHandle());
    const CHandle meshHandle(mesh->GetHandle());
    const uint32_t a = mesh->CursorPositionProperty().Get();
    const uint32_t b = mesh->SelectionPositionProperty().Get();
    if (mesh->SelectionProperty().Get() && a != b)
        DeleteText(false);
    if (insert.empty() || !self.IsAlive() || !meshHandle.IsAlive())
        return;
    std::u16string text = m_Text.Get();
    const uint32_t at = std::min<uint32_t>(mesh->CursorPositionProperty().Get(), static_cast<uint32_t>(text.size()));
    text.insert(at, insert);
    m_Text.Set(text);
    if (self.IsAlive() && meshHandle.IsAlive())
        mesh->CursorPositionProperty().Set(at + static_cast<uint32_t>(insert.size()));
}

// Removes the selection if there is one, whatever the direction; otherwise one character before
// the cursor when `backwards` is set, or the one after it.
void CUiTextField::DeleteText(bool backwards)
{
    CMeshText2* mesh = GetMesh();
    if (mesh == nullptr)
        return;
    std::u16string text = m_Text.Get();
    if (text.empty())
        return;
    const CHandle self(GetHandle());
    const CHandle meshHandle(mesh->GetHandle());
    const uint32_t size = static_cast<uint32_t>(text.size());
    // Both positions live in the mesh, apart from the text, and may lie beyond its end, so they
    // are limited before they serve as indices.
    const uint32_t cursor = std::min(mesh->CursorPositionProperty().Get(), size);
    const uint32_t other = std::min(mesh->SelectionPositionProperty().Get(), size);
    const uint32_t lo = std::min(cursor, other);
    const uint32_t hi = std::max(cursor, other);
    if (mesh->SelectionProperty().Get() && lo != hi)
    {
        // The range may have been selected in either direction. With the cursor at 5 and the other
        // end at 2, three units go from position 2 and the cursor ends at 2.
        text.erase(lo, hi - lo);
        m_Text.Set(text);
        if (!self.IsAlive() || !meshHandle.IsAlive())
            return;
        mesh->SelectionProperty().SetBool(false);
        mesh->CursorPositionProperty().Set(lo);
        return;
    }
    if (backwards)
    {
        if (cursor == 0)
            return;
        // A surrogate pair goes as one character, so no half of it is left behind.
        const uint32_t units = UnitsBefore(text, cursor);
        // The cursor steps back before the text shrinks, so it does not stand past the end when
        // the shorter text is set. Deleting backwards at the end of 5 units moves it to 4 first.
        mesh->CursorPositionProperty().Set(cursor - units);
        if (!self.IsAlive())
            return;
        text.erase(cursor - units, units);
    }
    else
    {
        if (cursor >= size)
            return;
        text.erase(cursor, UnitsAt(text, cursor));
    }
    m_Text.Set(text);
}

void CUiTextField::CopySelection()
{
    CMeshText2* mesh = GetMesh();
    if (mesh == nullptr)
        return;
    const std::u16string& text = m_Text.Get();
    const uint32_t size = static_cast<uint32_t>(text.size());
    const uint32_t a = std::min(mesh->CursorPositionProperty().Get(), size);
    const uint32_t b = std::min(mesh->SelectionPositionProperty().Get(), size);
    if (text.empty() || a == b)
        return;
    // Ordering the two ends makes the direction of the selection irrelevant: cursor 7 and
    // selection end 3 copy the four units from position 3.
    const std::u16string copy = text.substr(std::min(a, b), std::max(a, b) - std::min(a, b));
    SetClipboardText(copy.c_str());
    // A paste right after the copy must find it, whether or not the window system reports the
    // program's own clipboard change back (X11 does not).
    if (CSystemUi* ui = GetUiSystem())
        ui->KeepClipboardText(copy);
}

// Units below 31 stop here, among them backspace, tab, return and escape, which OnKey handles by
// key code. The length limit counts UTF-16 units, so a surrogate pair uses two of them, and a
// limit of 0 means none.
void CUiTextField::OnChar(char16_t unit)
{
    if (GetMesh() == nullptr || unit < 31)
        return;
    const uint32_t limit = m_TextMaxChar.Get();
    if (limit != 0 && m_Text.Get().size() >= limit)
        return;
    if (!TypeAccepts(m_TextType.GetIndex(), unit))
        return;
    InsertChar(unit);
}

// Drops the units the text type refuses, then cuts the rest to the room left. Filtering comes
// first so that refused units use up no room.
std::u16string CUiTextField::FitPaste(const std::u16string& paste)
{
    std::u16string fit;
    for (char16_t unit : paste)
        if (TypeAccepts(m_TextType.GetIndex(), unit))
            fit.push_back(unit);
    const uint32_t limit = m_TextMaxChar.Get();
    CMeshText2* mesh = GetMesh();
    if (limit == 0 || mesh == nullptr)
        return fit;
    // The room left once the selection the paste replaces is gone.
    const std::u16string& text = m_Text.Get();
    const size_t size = text.size();
    const size_t a = std::min<size_t>(mesh->CursorPositionProperty().Get(), size);
    const size_t b = std::min<size_t>(mesh->SelectionPositionProperty().Get(), size);
    // The selected units are about to be replaced and so do not count. With a limit of 10, a text
    // of 8 units and 3 of them selected, 5 are kept and the paste may bring 5.
    const size_t kept = mesh->SelectionProperty().Get() ? size - (std::max(a, b) - std::min(a, b)) : size;
    size_t room = kept < limit ? limit - kept : 0;
    if (fit.size() > room)
    {
        // If the cut would fall between the halves of a surrogate pair, the whole pair is left
        // out, as a lone first half is not a character.
        if (room > 0 && IsHighSurrogate(fit[room - 1]))
            --room;
        fit.resize(room);
    }
    return fit;
}

void CUiTextField::OnKey(bool down, uint32_t code, uint32_t modifiers)
{
    CMeshText2* mesh = GetMesh();
    if (mesh == nullptr)
        return;
    const CHandle self(GetHandle());
    const bool shift = (modifiers & kModShift) != 0;
    const bool ctrl = (modifiers & kModCtrl) != 0;
    if (code == 13)
    {
        if (down)
        {
            // A line break is inserted on the press, and the release with shift held then does
            // nothing, so that starting a new line does not also commit the text.
            if (shift && m_TextMultiline.Get())
                InsertChar(u'\n');
            return;
        }
        if (shift)
            return;
        // The bound value is written before the event is raised, so a handler of "Change" finds it
        // up to date.
        if (m_TextUpdate.GetIndex() == kUpdateOnChange)
            CommitText();
        if (!self.IsAlive())
            return;
        m_TextEvent.SetIndex(kTextChange);
        if (!self.IsAlive())
            return;
        // The event handler may have replaced or removed the mesh, so it is looked up again
        // instead of using the earlier pointer.
        mesh = GetMesh();
        if (mesh != nullptr && mesh->CharCountProperty().Get() != 0)
            if (CSystemUi* ui = GetUiSystem())
                ui->FocusProperty().Clear();
        return;
    }
    if (code == 27)
    {
        if (!down)
            if (CSystemUi* ui = GetUiSystem())
                ui->FocusProperty().Clear();
        return;
    }
    if (!down)
        return;
    const std::u16string& text = m_Text.Get();
    const uint32_t size = static_cast<uint32_t>(text.size());
    const uint32_t cursor = std::min(mesh->CursorPositionProperty().Get(), size);
    const uint32_t other = std::min(mesh->SelectionPositionProperty().Get(), size);
    const uint32_t lo = std::min(cursor, other);
    const uint32_t hi = std::max(cursor, other);
    const bool selection = mesh->SelectionProperty().Get() && lo != hi;
    // The cursor position is the fixed end of a selection and the selection position is the end
    // that moves. Extending therefore changes only the latter, and the caret is hidden while a
    // range is shown.
    auto select = [&](uint32_t q) {
        mesh->SelectionPositionProperty().Set(q);
        mesh->CursorProperty().SetBool(false);
        mesh->SelectionProperty().SetBool(true);
    };
    // Moves the caret and ends the selection by clearing its flag; the selection position itself
    // is not touched here.
    auto place = [&](uint32_t q) {
        mesh->CursorPositionProperty().Set(q);
        mesh->CursorProperty().SetBool(true);
        mesh->SelectionProperty().SetBool(false);
    };
    switch (code)
    {
    case 8:
        DeleteText(true);
        return;
    case 127:
        DeleteText(false);
        return;
    case 9:
        return;
    case 99:
    case 118:
    case 120:
        if (!ctrl)
            return;
        if (code == 99)
            CopySelection();
        else if (code == 118)
        {
            if (CSystemUi* ui = GetUiSystem())
            {
                // A paste keeps to the text type and the length limit, as typing does.
                const std::u16string paste = FitPaste(ui->GetClipboardText());
                InsertString(paste);
            }
        }
        else
        {
            // The copy has to come first, as it reads the range that the deletion removes.
            CopySelection();
            DeleteText(false);
        }
        return;
    case 273:
    case 278:
    {
        // With shift the search for the line feed starts at the moving end of the selection,
        // without it at the caret. The forward search below does the same.
        const uint32_t p = shift ? other : cursor;
        const uint32_t q = mesh->FindPrevious(p, u'\n');
        shift ? select(q) : place(q);
        return;
    }
    case 274:
    case 279:
    {
        const uint32_t p = shift ? other : cursor;
        const uint32_t q = mesh->FindNext(p, u'\n');
        shift ? select(q) : place(q);
        return;
    }
    case 275:
        // Without shift, an existing selection collapses to its far end and the caret takes no
        // further step: a range from 2 to 5 leaves it at 5. The case below mirrors this with the
        // near end.
        if (shift)
            select(other < size ? other + UnitsAt(text, other) : other);
        else if (selection)
            place(hi);
        else
            place(cursor < size ? cursor + UnitsAt(text, cursor) : cursor);
        return;
    case 276:
        if (shift)
            select(other > 0 ? other - UnitsBefore(text, other) : 0);
        else if (selection)
            place(lo);
        else
            place(cursor > 0 ? cursor - UnitsBefore(text, cursor) : 0);
        return;
    // These keys change nothing when pressed alone. Without their own cases they would reach the
    // default branch, which can delete the selection.
    case 303:
    case 304:
    case 305:
    case 306:
        return;
    default:
        if (!text.empty() && lo != hi)
            DeleteText(false);
        return;
    }
}

void CUiTextField::SelectAll(CMeshText2& mesh)
{
    const uint32_t size = static_cast<uint32_t>(m_Text.Get().size());
    mesh.CursorProperty().SetBool(false);
    mesh.CursorPositionProperty().Set(0);
    mesh.SelectionPositionProperty().Set(size);
    mesh.SelectionProperty().SetBool(true);
}

// Handles events from the control's two pick areas in three steps: the positions are set from
// where the pointer is, then the control state and the event are updated, and last the caret is
// matched to the outcome. `link` is the area's event property, and its owner is the area itself.
void CUiTextField::OnPick(const CHandle& sender, const CHandle& link)
{
    CMeshText2* mesh = GetMesh();
    CNode* from = sender.As<CNode>();
    if (mesh == nullptr || from == nullptr)
        return;
    const CHandle self(GetHandle());
    const CHandle meshHandle(mesh->GetHandle());
    auto* eventProperty = dynamic_cast<CPropertyEnumeration*>(link.As<CProperty>());
    CNode* area = eventProperty != nullptr ? eventProperty->GetOwnerNode() : nullptr;
    const uint32_t happening = eventProperty != nullptr ? eventProperty->GetIndex() : 0;
    const std::u16string& senderName = from->GetNameText();
    const bool isMain = senderName == u"PickMain";
    const bool isText = senderName == u"PickText";
    // A copy, since the property setters below may lead to a changed text while the indices and
    // `size` still refer to this one.
    const std::u16string text = m_Text.Get();
    const uint32_t size = static_cast<uint32_t>(text.size());
    if (isMain)
    {
        if (happening == kPickPress)
        {
            mesh->SelectionPositionProperty().Set(size);
            mesh->CursorPositionProperty().Set(size);
        }
        else if (happening == kPickDblClick)
        {
            mesh->CursorPositionProperty().Set(size);
            mesh->SelectionPositionProperty().Set(0);
            mesh->SelectionProperty().SetBool(true);
        }
    }
    else if (isText)
    {
        auto* pick = dynamic_cast<CTxPick*>(area);
        const int32_t g = pick != nullptr ? pick->GetHitPrimitive() : -1;
        if (g >= 0 && static_cast<uint64_t>(g) < 6ull * size)
        {
            // Each character has four pick triangles, two for its left half and two for its right,
            // and the added half rounds to the nearer edge. Triangles 0 and 1 give position 0, 2
            // to 5 give position 1, and 6 gives 2.
            const uint32_t i = static_cast<uint32_t>(static_cast<float>(g) * 0.25f + 0.5f);
            if (happening == kPickPress)
                mesh->CursorPositionProperty().Set(i);
            else if (happening == kPickMove)
            {
                // The state is still the one left by the previous event, as it is updated only
                // further down. Index 1 is "Pressed", so moving extends the selection only during
                // a drag.
                if (m_ControlState.GetIndex() == 1)
                {
                    mesh->SelectionPositionProperty().Set(i);
                    mesh->SelectionProperty().SetBool(true);
                }
            }
            else if (happening == kPickDblClick && i < size)
            {
                uint32_t start = 0;
                uint32_t end = size;
                if (text[i] == u'\n' || text[i] == u'\r')
                {
                    // A double click on a line break selects the line it ends, without the break.
                    // In "ab\ncd\n" the break at 5 gives start 3 and end 5, which is "cd".
                    for (uint32_t k = i; k > 0; --k)
                        if (text[k - 1] == u'\n' || text[k - 1] == u'\r')
                        {
                            start = k;
                            break;
                        }
                    end = i;
                }
                else
                {
                    for (uint32_t k = i; k >= 1; --k)
                        if (IsDelimiter(text[k]))
                        {
                            start = k + 1;
                            break;
                        }
                    // The word runs up to the next delimiter, or to the end of the text if none
                    // follows. In "one two" a double click at 5 gives start 4 and end 7.
                    for (uint32_t k = i; k < size; ++k)
                        if (IsDelimiter(text[k]))
                        {
                            end = k;
                            break;
                        }
                    // On a delimiter that one unit is the word.
                    if (IsDelimiter(text[i]))
                    {
                        start = i;
                        end = i + 1;
                    }
                }
                mesh->CursorPositionProperty().Set(start);
                if (meshHandle.IsAlive())
                    mesh->SelectionPositionProperty().Set(end);
                if (meshHandle.IsAlive())
                    mesh->SelectionProperty().SetBool(true);
            }
        }
    }
    if (!self.IsAlive() || !meshHandle.IsAlive())
        return;
    if ((isMain || isText) && happening != 0)
    {
        // The areas' Status index is used directly as the ControlState index, so the two
        // enumerations have to agree. The larger value wins: if one area reports 0 and the other
        // 1, the control is "Pressed".
        const uint32_t state =
            std::max(StatusOfArea(FindNamedChild(u"PickMain")), StatusOfArea(FindNamedChild(u"PickText")));
        m_ControlState.SetIndex(state);
        if (!self.IsAlive() || !meshHandle.IsAlive())
            return;
        switch (happening)
        {
        case kPickPress:
            m_GuiState.SetIndex(GuiStateFocus);
            if (self.IsAlive())
                m_TextEvent.SetIndex(kTextPress);
            if (self.IsAlive() && meshHandle.IsAlive())
            {
                // A press starts afresh with a caret and no range; a later move with the state
                // still "Pressed" turns the selection on again.
                mesh->CursorProperty().SetBool(true);
                mesh->SelectionProperty().SetBool(false);
            }
            break;
        case kPickRelease:
            m_TextEvent.SetIndex(kTextRelease);
            break;
        case kPickLoose:
            m_GuiState.SetIndex(GuiStateActive);
            break;
        case kPickClick:
        {
            const uint64_t now = TextClickNow();
            // Zero means that no click has come yet. After a click at 1000000, one at 1250000
            // selects everything, and one at 1300000 does not. The time is stored on each click,
            // so the gap is measured from the latest one.
            if (m_LastClickTime != 0 && now - m_LastClickTime < kSelectAllMicroseconds)
                SelectAll(*mesh);
            m_LastClickTime = now;
            break;
        }
        default:
            break;
        }
    }
    if (!self.IsAlive() || !meshHandle.IsAlive())
        return;
    // The steps above may have turned on both caret and selection, and this settles which one
    // shows: a range hides the caret, and otherwise the caret shows while the control has the
    // focus state.
    const uint32_t a = mesh->CursorPositionProperty().Get();
    const uint32_t b = mesh->SelectionPositionProperty().Get();
    if (a != b && mesh->SelectionProperty().Get())
        mesh->CursorProperty().SetBool(false);
    else if (m_GuiState.GetIndex() == GuiStateFocus)
        mesh->CursorProperty().SetBool(true);
}

void CUiTextField::OnFocusChanged(bool focused)
{
    CMeshText2* mesh = GetMesh();
    if (mesh == nullptr)
        return;
    const CHandle self(GetHandle());
    if (focused)
    {
        mesh->CursorProperty().SetBool(true);
        return;
    }
    // Caret and selection are switched off before the commit and the event, whose handlers may
    // destroy the control. The "Change" event is set whether or not the commit wrote anything.
    mesh->CursorProperty().SetBool(false);
    mesh->SelectionProperty().SetBool(false);
    if (self.IsAlive() && m_TextUpdate.GetIndex() == kUpdateOnChange)
        CommitText();
    if (self.IsAlive())
        m_TextEvent.SetIndex(kTextChange);
}

// Only marks the text as out of date and tells the listeners; PullProperty does the reading later.
// With "Never" the text is cut off in both directions, since CommitText stops on it as well.
void CUiTextField::OnValueChanged()
{
    if (m_TextUpdate.GetIndex() == kUpdateNever || !HasBoundValue())
        return;
    // Fetched on the next read of `Text`.
    m_Text.SetDirty(true);
    m_Text.TakeChangeStamp();
    NotifyListeners(kMessagePropertyChanged, GetHandle(), m_Text.GetHandle());
}

void CUiTextField::PullProperty(CProperty* property)
{
    if (property != &m_Text)
    {
        CGuiControl::PullProperty(property);
        return;
    }
    // The mark is cleared before the read, so a failed read leaves the old text standing and it is
    // not marked again until the next OnValueChanged.
    m_Text.ClearFlags(PropertyFlagDirty);
    std::u16string value;
    if (ReadBound(&value, ValueTypeString))
        m_Text.Set(value);
}

// Writes the text to the bound property unless the control is disabled or inactive, the update
// mode is "Never", or nothing is bound. A bound value that cannot be read as a string is not
// written either.
void CUiTextField::CommitText()
{
    if (IsDisabledGlobally() || IsInactive() || m_TextUpdate.GetIndex() == kUpdateNever || !HasBoundValue())
        return;
    std::u16string bound;
    if (!ReadBound(&bound, ValueTypeString))
        return;
    const std::u16string text = m_Text.Get();
    // Equal texts end here, so a text that PullProperty has just fetched is not sent back to its
    // source.
    if (bound == text)
        return;
    WriteBound(&text, ValueTypeString);
}

// A ControlState set before the children existed found no "State" child to show it, so it is
// applied once more now.
void CUiTextField::OnChildrenBuilt()
{
    ShowControlState();
}

void CUiTextField::ShowControlState()
{
    const char16_t* state = m_ControlState.GetValueText();
    if (CNode* node = FindNamedChild(u"State"))
        if (CProperty* cursor = node->FindProperty(CName(u"Cursor")).As<CProperty>())
            cursor->SetFromString(state != nullptr ? state : u"Released");
}

void CUiTextField::OnPropertyChanged(CProperty* property)
{
    if (property == &m_ControlState)
    {
        ShowControlState();
        return;
    }
    if (property == &m_TextEvent)
    {
        FireEvent();
        return;
    }
    if (property == &m_Text)
    {
        // In "OnEdit" mode each reported change of the text is committed at once. In "OnChange"
        // mode the commit waits for the release of return or the loss of focus.
        if (m_TextUpdate.GetIndex() == kUpdateOnEdit)
            CommitText();
        return;
    }
    if (property == &m_TextUpdate)
    {
        // Switching to "OnChange" commits the present text right away, without waiting for the
        // focus to leave.
        if (m_TextUpdate.GetStoredIndex() == kUpdateOnChange)
            CommitText();
        return;
    }
    CGuiControl::OnPropertyChanged(property);
}
