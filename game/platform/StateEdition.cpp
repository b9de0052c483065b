/*
 * Drives the mod editor from the opening of a panel to the written mod. The editor state stores
 * the mode and the edited mod before it enables a panel, and fills its three texts from that mod
 * on entry. The shared panel code then takes an accept click, has the editor check the texts, lets
 * the concrete panel word the question, and registers for the box's two answers only while one is
 * pending. A confirmed answer runs the panel's create or update function, shows the returned text
 * and enables the menu state. Handlers are registered with a raw pointer to the state, so flags
 * track them and the destructors remove what is left.
 */
#include "game/platform/StateEdition.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/ui/Control.h"
#include "engine/ui/Localization.h"
#include "game/app/Services.h"
#include "game/entity/Entity.h"
#include "game/platform/ModCreation.h"

namespace
{
CHandle g_Edition;
CHandle g_EditionLanguage;
CHandle g_EditionGeneric;

// Positions must match EEditionMode, since the mode is set and compared by index: 0 is "Creation",
// 1 is "Edition". The null ends the list.
const char16_t* const g_EditionModeOptions[] = {u"Creation", u"Edition", nullptr};

constexpr const char16_t* kGenericConfirmationScript = u"/Tarvion/Menu/Localization/Menu/Mods/Create/InfoNewGeneric";
constexpr const char16_t* kLanguageConfirmationScript = u"/Tarvion/Menu/Localization/Menu/Mods/Create/InfoNewLanguage";
constexpr const char16_t* kMessageBoxPath = u"/Tarvion/MsgBox";
constexpr const char16_t* kMessageStart = u"Ops! ";
// Compared with the text's size in UTF-16 units, so "eng" is refused before the language table is
// searched.
constexpr size_t kIsoCodeLength = 2;
/// Ui:Button's ControlEvent of a click.
constexpr uint32_t kButtonClick = 3;
/// ClearEditedMod's kind of a language mod.
constexpr int32_t kLanguageModKind = 1;

/// Whether an event comes from a `Ui:Button` that was clicked (not a key, a press or a release).
bool FromClickedButton(CEventPayload* event)
{
    if (event == nullptr)
        return false;
    // The target is preferred and the source is used only when there is no target. Anything that
    // is not a CUiButton, null included, fails the cast and counts as no click.
    const CObject* from = event->GetTarget() != nullptr ? event->GetTarget() : event->GetSource();
    auto* button = dynamic_cast<CUiButton*>(const_cast<CObject*>(from));
    return button != nullptr && button->ControlEventProperty().GetIndex() == kButtonClick;
}

void EnableState(int32_t slot)
{
    if (CNode* state = GetStateTableEntry(slot).As<CNode>())
        state->SetState(kStateEnabled);
}

CStateEdition* Editor()
{
    // Null when slot 4 is empty or holds something other than a CStateEdition, such as a panel
    // standing there on its own. Callers have to test for it.
    return dynamic_cast<CStateEdition*>(GetStateTableEntry(kStateIdEdition).As<CNode>());
}

/// The text of a node's `Value`; empty for none.
std::u16string ValueText(CNode* node)
{
    if (node == nullptr)
        return std::u16string();
    // A `Value` of another property type fails the cast and reads as empty text, just like a
    // missing one.
    auto* value = dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>());
    return value != nullptr ? value->Get() : std::u16string();
}

std::u16string ChildText(const CHandle& parent, const char16_t* name)
{
    CNode* node = parent.As<CNode>();
    return node != nullptr ? ValueText(node->FindChild(CName(name)).As<CNode>()) : std::u16string();
}

/// Shows a text in the game's message box as it stands; no events: the accept button only closes.
void ShowLiteral(const std::u16string& text, bool withEvents)
{
    // These two names must stay the pair that SetConfirming registers, otherwise the player's
    // answer never reaches the panel.
    if (withEvents)
        ShowGameMessageBox(kEditionConfirmEvent, kEditionConfirmCancelEvent, u"%ls", text.c_str());
    else
        ShowGameMessageBox(u"", nullptr, u"%ls", text.c_str());
}

/// The text a confirmation script produces for one argument; without the script, the argument.
std::u16string RunConfirmationScript(const char16_t* path, const std::u16string& argument)
{
    const CHandle script = FindNodeAtPath(path);
    if (!script.IsAlive())
    {
        // A missing script does not stop the editor: the question is then the bare argument, for
        // example just the mod's title.
        PrintLog(kLogWarning, u"Mod editor: no confirmation text %ls", path);
        return argument;
    }
    return RunLocalizationScript(script, LocalizationArguments{CLocalizationArgument::Text(argument)});
}
} // namespace

// ---- State:Edition ------------------------------------------------------------------------------

CStateEdition::CStateEdition(const char16_t* name)
    : CState(name), m_Mode(u"Mode", kEditionModeCreation, g_EditionModeOptions, PropertyFlagCopied),
      m_Title(u"Title", u"", PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_Description(u"Description", u"", PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved),
      m_Changelog(u"Changelog", u"", PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddProperties({&m_Mode, &m_Title, &m_Description, &m_Changelog});
}

CStateEdition::~CStateEdition()
{
    // Covers destruction without a preceding Leave; a handler left registered would be called with
    // a dangling pointer.
    if (m_Listening)
        UnregisterEventHandler(kEditionCancelEvent, &ForwardEventToState, this, nullptr, nullptr);
    // m_Mode was added first, so removing down to it takes out all four properties before the
    // members themselves are destroyed.
    RemovePropertiesDownTo(&m_Mode);
}

void CStateEdition::Enter(const CHandle& previous)
{
    // Relies on the mode and the edited mod being set already. In creation mode the texts are
    // emptied, so nothing of a mod edited earlier carries over into a new one.
    const bool editing = IsEditing();
    m_Title.Set(editing ? ChildText(m_EditedMod, u"Title") : std::u16string());
    m_Description.Set(editing ? ChildText(m_EditedMod, u"Description") : std::u16string());
    m_Changelog.Set(editing ? ChildText(m_EditedMod, u"Changelog") : std::u16string());
    // The flag keeps the registration single if Enter runs again without a Leave between.
    if (!m_Listening)
    {
        RegisterEventHandler(kEditionCancelEvent, &ForwardEventToState, this, nullptr, nullptr);
        m_Listening = true;
    }
    EnterCommon(previous);
}

void CStateEdition::Leave(const CHandle& next)
{
    if (m_Listening)
    {
        UnregisterEventHandler(kEditionCancelEvent, &ForwardEventToState, this, nullptr, nullptr);
        m_Listening = false;
    }
    LeaveCommon(next);
}

void CStateEdition::OnEvent(CEventPayload* event, const char16_t* name)
{
    // The null test must come first, as a string_view cannot be built from a null pointer. A
    // cancel event that is not a click is swallowed here and does not reach CState.
    if (name != nullptr && std::u16string_view(name) == kEditionCancelEvent)
    {
        if (FromClickedButton(event))
            EnableState(kStateIdMenu);
        return;
    }
    CState::OnEvent(event, name);
}

void CStateEdition::SetEditedMod(const CHandle& mod)
{
    m_EditedMod = mod;
    // Only the exact text "Language" selects the language panel; a mod with another `Type`, or
    // none, opens in the generic one.
    const bool language = ChildText(mod, u"Type") == u"Language";
    OpenPanel(kEditionModeEdition, language ? kStateIdEditionLanguage : kStateIdEditionGeneric);
}

void CStateEdition::ClearEditedMod(int32_t kind)
{
    m_EditedMod = CHandle();
    OpenPanel(kEditionModeCreation, kind == kLanguageModKind ? kStateIdEditionLanguage : kStateIdEditionGeneric);
}

void CStateEdition::OpenPanel(uint32_t mode, int32_t panel)
{
    // The change notice may run code that destroys this node, so the handle is taken beforehand
    // and tested before the panel is enabled.
    const CHandle self(GetHandle());
    m_Mode.SetIndex(mode);
    m_Mode.NotifyChanged();
    if (self.IsAlive())
        EnableState(panel);
}

bool CStateEdition::CheckFields(std::u16string& message)
{
    // Only the first gap is reported. With a title but no description, "Ops! " becomes "Ops!
    // Description is missing" even if the changelog is empty too. The test is for emptiness alone,
    // so a single space passes.
    if (m_Title.Get().empty())
        message += u"Title is missing";
    else if (m_Description.Get().empty())
        message += u"Description is missing";
    else if (m_Changelog.Get().empty())
        message += u"Changelog is missing";
    else
        return true;
    return false;
}

// ---- The panels ---------------------------------------------------------------------------------

CStateEditionPanel::~CStateEditionPanel()
{
    if (m_Accepting)
        UnregisterEventHandler(kEditionAcceptEvent, &ForwardEventToState, this, nullptr, nullptr);
    // Does nothing unless a question is still open; then it removes both answer handlers before
    // the object goes.
    SetConfirming(false);
}

void CStateEditionPanel::SetConfirming(bool confirming)
{
    // Makes repeated calls harmless: accepting again while a question is open does not register
    // the answer handlers twice.
    if (confirming == m_Confirming)
        return;
    m_Confirming = confirming;
    for (const char16_t* name : {kEditionConfirmEvent, kEditionConfirmCancelEvent})
    {
        if (confirming)
            RegisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
        else
            UnregisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
    }
}

void CStateEditionPanel::Enter(const CHandle& previous)
{
    // Runs before the accept handler is registered, so the language panel's code is filled in by
    // the time an accept can read it. The editor passed may be null.
    Prepare(Editor());
    if (!m_Accepting)
    {
        RegisterEventHandler(kEditionAcceptEvent, &ForwardEventToState, this, nullptr, nullptr);
        m_Accepting = true;
    }
    EnterCommon(previous);
}

void CStateEditionPanel::Leave(const CHandle& next)
{
    // Only the accept handler goes here. The answer handlers stay until the answer arrives or the
    // panel is destroyed.
    if (m_Accepting)
    {
        UnregisterEventHandler(kEditionAcceptEvent, &ForwardEventToState, this, nullptr, nullptr);
        m_Accepting = false;
    }
    LeaveCommon(next);
}

void CStateEditionPanel::OnEvent(CEventPayload* event, const char16_t* name)
{
    // A null name becomes an empty view, matches none of the three events and goes on to CState
    // unchanged.
    const std::u16string_view which(name != nullptr ? name : u"");
    const bool accept = which == kEditionAcceptEvent;
    const bool confirm = which == kEditionConfirmEvent;
    const bool cancel = which == kEditionConfirmCancelEvent;
    if (!accept && !confirm && !cancel)
    {
        CState::OnEvent(event, name);
        return;
    }
    if (!FromClickedButton(event))
        return;
    CStateEdition* editor = Editor();
    const CHandle self(GetHandle());

    if (accept)
    {
        // Starts the reused text afresh at each accept. A refusal appends to it, giving for
        // example "Ops! ISO is not compliant", while a passed check replaces it with the whole
        // question.
        m_Message = kMessageStart;
        if (editor == nullptr || !editor->CheckFields(m_Message))
        {
            ShowLiteral(m_Message, false);
            return;
        }
        if (!AskConfirmation(*editor, m_Message))
        {
            ShowLiteral(m_Message, false);
            return;
        }
        ShowLiteral(m_Message, true);
        SetConfirming(true);
        return;
    }

    // An answer counts only while a question is pending.
    if (!m_Confirming)
        return;
    // Unregistered before Apply, so one question cannot write the mod twice.
    SetConfirming(false);
    // Answered: the question goes before the outcome is shown.
    if (CNode* box = FindNodeAtPath(kMessageBoxPath).As<CNode>())
        box->SetState(kStateDisabled);
    // On cancel, or when the editor is gone, nothing is written, but the menu is still enabled
    // below.
    if (confirm && editor != nullptr)
    {
        m_Message = Apply(*editor);
        ShowLiteral(m_Message, false);
    }
    // Closing the box, writing the mod and showing the outcome all run other code, so the panel
    // checks that it still exists.
    if (self.IsAlive())
        EnableState(kStateIdMenu);
}

CStateEditionLanguage::CStateEditionLanguage(const char16_t* name)
    : CStateEditionPanel(name), m_Iso(u"ISO", u"", PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved)
{
    AddProperty(&m_Iso);
}

CStateEditionLanguage::~CStateEditionLanguage()
{
    RemovePropertiesDownTo(&m_Iso);
}

void CStateEditionLanguage::Prepare(CStateEdition* editor)
{
    std::u16string iso;
    if (editor != nullptr && editor->IsEditing())
    {
        // `Content` holds the path of the mod's language node, whose `Definition` child carries
        // the code in `Iso`. If any link in that chain is missing, the code stays empty.
        const std::u16string content = ChildText(editor->GetEditedMod(), u"Content");
        CNode* language = content.empty() ? nullptr : FindNodeAtPath(content.c_str()).As<CNode>();
        CNode* definition = language != nullptr ? language->FindChild(CName(u"Definition")).As<CNode>() : nullptr;
        auto* code = definition != nullptr
                         ? dynamic_cast<CPropertyString*>(definition->FindProperty(CName(u"Iso")).As<CProperty>())
                         : nullptr;
        if (code != nullptr)
            iso = code->Get();
    }
    // Set in every case, so a new mod does not start with the code of the one edited before.
    m_Iso.Set(iso);
}

bool CStateEditionLanguage::AskConfirmation(CStateEdition&, std::u16string& message)
{
    const std::u16string& iso = m_Iso.Get();
    // A text of the right length must also have a row in the table. The check applies when editing
    // too, although the update does not use the code.
    const IsoLanguage* row = iso.size() == kIsoCodeLength ? FindIsoLanguage(iso) : nullptr;
    if (row == nullptr)
    {
        message += u"ISO is not compliant";
        return false;
    }
    // Stored only on success, so a refused code leaves the previously accepted row in place.
    m_Row = row;
    message = RunConfirmationScript(kLanguageConfirmationScript, row->name);
    return true;
}

std::u16string CStateEditionLanguage::Apply(CStateEdition& editor)
{
    // The code is passed only on creation; an update hands over the existing mod's handle and the
    // three texts.
    if (editor.IsEditing())
        return UpdateLanguageMod(editor.GetEditedMod(), editor.TitleProperty().Get(),
                                 editor.DescriptionProperty().Get(), editor.ChangelogProperty().Get());
    return CreateLanguageMod(m_Iso.Get(), editor.TitleProperty().Get(), editor.DescriptionProperty().Get(),
                             editor.ChangelogProperty().Get());
}

bool CStateEditionGeneric::AskConfirmation(CStateEdition& editor, std::u16string& message)
{
    // There is nothing further to check for a generic mod, so the question is asked as soon as the
    // editor's texts pass.
    message = RunConfirmationScript(kGenericConfirmationScript, editor.TitleProperty().Get());
    return true;
}

std::u16string CStateEditionGeneric::Apply(CStateEdition& editor)
{
    if (editor.IsEditing())
        return UpdateGenericMod(editor.GetEditedMod(), editor.TitleProperty().Get(),
                                editor.DescriptionProperty().Get(), editor.ChangelogProperty().Get());
    return CreateGenericMod(editor.TitleProperty().Get(), editor.DescriptionProperty().Get(),
                            editor.ChangelogProperty().Get());
}

CNode* CreateStateEditionNode(const char16_t* name)
{
    // The same handle is returned by GetStateEditionNode; the two panels pair their own handles
    // and getters in the same way.
    return MakeSingleInstance<CStateEdition>(g_Edition, name);
}

CNode* CreateStateEditionLanguageNode(const char16_t* name)
{
    return MakeSingleInstance<CStateEditionLanguage>(g_EditionLanguage, name);
}

CNode* CreateStateEditionGenericNode(const char16_t* name)
{
    return MakeSingleInstance<CStateEditionGeneric>(g_EditionGeneric, name);
}

const CHandle& GetStateEditionNode()
{
    return g_Edition;
}

const CHandle& GetStateEditionLanguageNode()
{
    return g_EditionLanguage;
}

const CHandle& GetStateEditionGenericNode()
{
    return g_EditionGeneric;
}
