#pragma once
// The mod editor states: `State:Edition` (id 4) holds the texts of the mod being made or edited,
// and its two panels `State:Edition:Generic` and `State:Edition:Language` check them, ask the
// player to confirm and then create or update the mod in the user mod folder. Below the editor
// the panels answer their own ids (5 and 6); on their own they stand for the editor and answer 4.
// The main menu opens the editor through SetEditedMod or ClearEditedMod; the editor always goes
// back to the menu. The panels reach the editor through the state table (slot 4), not the tree.
// Messages are shown literally: a title or a mod's localized text is never read as a format.
// Main thread only.
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "game/app/State.h"

#include <string>

struct IsoLanguage;

/// The events of the editor's interface and of its confirmation box.
inline constexpr const char16_t* kEditionCancelEvent = u"Edition:UI:Cancel";
inline constexpr const char16_t* kEditionAcceptEvent = u"Edition:UI:Accept";
inline constexpr const char16_t* kEditionConfirmEvent = u"Edition:Confirm";
inline constexpr const char16_t* kEditionConfirmCancelEvent = u"Edition:Cancel";

/// `Mode` of `State:Edition`.
enum EEditionMode : uint32_t
{
    kEditionModeCreation = 0,
    kEditionModeEdition = 1,
};

/// `State:Edition` (single).
class CStateEdition : public CState
{
public:
    explicit CStateEdition(const char16_t* name);
    ~CStateEdition() override;

    int32_t GetStateId() override { return kStateIdEdition; }
    /// Fills the texts from the edited mod (or empties them), then listens to "Edition:UI:Cancel".
    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override;
    /// "Edition:UI:Cancel" from a clicked button: back to the menu.
    void OnEvent(CEventPayload* event, const char16_t* name) override;

    /// Edits an existing mod node: "Edition" mode, then the panel of the mod's "Type".
    void SetEditedMod(const CHandle& mod);
    /// Starts a new mod: "Creation" mode, then the language panel for kind 1, else the generic one.
    void ClearEditedMod(int32_t kind);
    /// Appends the first missing text's complaint to the message and answers false; true (nothing
    /// appended) when Title, Description and Changelog all hold text.
    bool CheckFields(std::u16string& message);

    const CHandle& GetEditedMod() const { return m_EditedMod; }
    bool IsEditing() { return m_Mode.GetIndex() == kEditionModeEdition; }

    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyString& TitleProperty() { return m_Title; }
    CPropertyString& DescriptionProperty() { return m_Description; }
    CPropertyString& ChangelogProperty() { return m_Changelog; }

private:
    /// Sets the mode and enables a panel by its slot.
    void OpenPanel(uint32_t mode, int32_t panel);

    CPropertyEnumeration m_Mode;
    CPropertyString m_Title;
    CPropertyString m_Description;
    CPropertyString m_Changelog;
    CHandle m_EditedMod;
    bool m_Listening = false;
};

/// What the two panels share: the accept handler's registration, the confirmation's and the
/// message text reused from one use to the next.
class CStateEditionPanel : public CState
{
public:
    using CState::CState;
    ~CStateEditionPanel() override;

    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override;
    /// "Edition:UI:Accept" checks and asks; "Edition:Confirm" writes the mod, "Edition:Cancel"
    /// does not; both go back to the menu.
    void OnEvent(CEventPayload* event, const char16_t* name) override;

    /// Whether the panel waits for the confirmation box's answer.
    bool IsAwaitingConfirmation() const { return m_Confirming; }
    /// The message shown last.
    const std::u16string& GetMessage() const { return m_Message; }

protected:
    /// The panel's own enter step before the common one (the language panel reads its code).
    virtual void Prepare(CStateEdition* editor) { (void)editor; }
    /// The panel's check after the texts passed: false (the message appended to) refuses; true
    /// with the confirmation text in the message asks.
    virtual bool AskConfirmation(CStateEdition& editor, std::u16string& message) = 0;
    /// Creates or updates the mod; answers the outcome's text.
    virtual std::u16string Apply(CStateEdition& editor) = 0;

private:
    void SetConfirming(bool confirming);

    std::u16string m_Message;
    bool m_Accepting = false;
    bool m_Confirming = false;
};

/// `State:Edition:Language` (single): its `ISO` is the language code of the mod.
class CStateEditionLanguage : public CStateEditionPanel
{
public:
    explicit CStateEditionLanguage(const char16_t* name);
    ~CStateEditionLanguage() override;
    /// 6 below another state, else 4.
    int32_t GetStateId() override { return GetParentState().IsAlive() ? kStateIdEditionLanguage : kStateIdEdition; }

    CPropertyString& IsoProperty() { return m_Iso; }
    /// The table row of the code accepted last; null before any.
    const IsoLanguage* GetAcceptedLanguage() const { return m_Row; }

protected:
    void Prepare(CStateEdition* editor) override;
    bool AskConfirmation(CStateEdition& editor, std::u16string& message) override;
    std::u16string Apply(CStateEdition& editor) override;

private:
    CPropertyString m_Iso;
    const IsoLanguage* m_Row = nullptr;
};

/// `State:Edition:Generic` (single).
class CStateEditionGeneric : public CStateEditionPanel
{
public:
    using CStateEditionPanel::CStateEditionPanel;
    /// 5 below another state, else 4.
    int32_t GetStateId() override { return GetParentState().IsAlive() ? kStateIdEditionGeneric : kStateIdEdition; }

protected:
    bool AskConfirmation(CStateEdition& editor, std::u16string& message) override;
    std::u16string Apply(CStateEdition& editor) override;
};

CNode* CreateStateEditionNode(const char16_t* name);
CNode* CreateStateEditionLanguageNode(const char16_t* name);
CNode* CreateStateEditionGenericNode(const char16_t* name);
const CHandle& GetStateEditionNode();
const CHandle& GetStateEditionLanguageNode();
const CHandle& GetStateEditionGenericNode();
