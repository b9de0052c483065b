// The mod editor in the program's own states and node files: the pages' ids, the checks of the
// texts and of the language code, which triggers are heard, the confirmation that writes the mod
// (or not) and the way back to the menu, and the texts an edited mod opens with.
#include "game/platform/StateEdition.h"

#include "tests/game/platform/MenuProgramSupport.h"

#include "engine/nodes/value/ValueNode.h"

#include <string>

namespace
{
class StateEditionTest : public CMenuProgramTest
{
protected:
    static void TearDownTestSuite()
    {
        if (s_Lone.IsAlive())
            DeleteNode(s_Lone);
        s_Lone.Release();
        CMenuProgramTest::TearDownTestSuite();
    }

    static CStateEdition* Editor() { return GetStateEditionNode().As<CStateEdition>(); }
    static CStateEditionGeneric* Generic() { return GetStateEditionGenericNode().As<CStateEditionGeneric>(); }
    static CStateEditionLanguage* Language() { return GetStateEditionLanguageNode().As<CStateEditionLanguage>(); }

    /// Opens the editor from the menu on a new mod of the kind (1: language) with the three texts.
    void OpenNew(int32_t kind, const char16_t* title, const char16_t* description, const char16_t* changelog)
    {
        BackToMenu();
        Editor()->ClearEditedMod(kind);
        Editor()->TitleProperty().Set(title);
        Editor()->DescriptionProperty().Set(description);
        Editor()->ChangelogProperty().Set(changelog);
    }

    /// The message box's caption.
    static std::u16string Caption()
    {
        auto* caption = dynamic_cast<CString*>(FindNodeAtPath(u"/Tarvion/MsgBox/Property/Caption").As<CNode>());
        return caption != nullptr ? caption->ValueProperty().Get() : std::u16string(u"<no message box>");
    }

    /// Whether the mod list holds a record of that id.
    static bool IsListedMod(const char16_t* id)
    {
        CNode* list = FindNodeAtPath(u"/Tarvion/Mod/List").As<CNode>();
        return list != nullptr && list->FindChild(CName(id)).IsAlive();
    }

    static inline CHandle s_Lone;
};

std::string EditionNarrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}
} // namespace

TEST_F(StateEditionTest, PagesAnswerTheirOwnIdsBelowTheEditorAndTheEditorsAlone)
{
    ASSERT_NE(Editor(), nullptr);
    ASSERT_NE(Generic(), nullptr);
    ASSERT_NE(Language(), nullptr);
    EXPECT_EQ(Editor()->GetStateId(), kStateIdEdition);
    EXPECT_EQ(Generic()->GetStateId(), kStateIdEditionGeneric);
    EXPECT_EQ(Language()->GetStateId(), kStateIdEditionLanguage);
    // A page with no state above it stands for the editor. It stays out of the tree and lives
    // until the suite ends: a state taking its slot as it goes would take the editor's.
    auto* made = new CStateEditionLanguage(u"LoneLanguage");
    s_Lone = made->GetHandle();
    EXPECT_EQ(made->GetStateId(), kStateIdEdition);
}

TEST_F(StateEditionTest, AcceptNamesTheFirstMissingTextAndTheEditorStaysOpen)
{
    struct SCase
    {
        const char16_t* title;
        const char16_t* description;
        const char16_t* changelog;
        const char16_t* message;
    } cases[] = {
        {u"", u"", u"", u"Ops! Title is missing"},
        {u"Tall Trees", u"", u"", u"Ops! Description is missing"},
        {u"Tall Trees", u"Taller trees", u"", u"Ops! Changelog is missing"},
        {u"", u"Taller trees", u"First", u"Ops! Title is missing"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(EditionNarrow(c.message));
        OpenNew(0, c.title, c.description, c.changelog);
        ASSERT_EQ(GetCurrentStateId(), kStateIdEditionGeneric);
        Click(kEditionAcceptEvent);
        EXPECT_EQ(Generic()->GetMessage(), c.message);
        EXPECT_EQ(Caption(), c.message);
        EXPECT_FALSE(Generic()->IsAwaitingConfirmation());
        EXPECT_EQ(GetCurrentStateId(), kStateIdEditionGeneric);
    }
}

TEST_F(StateEditionTest, OnlyAClickOfAButtonIsHeard)
{
    // A clicked accept names the missing description; with the title gone too, an accept that
    // were heard would name the title instead.
    OpenNew(0, u"Tall Trees", u"", u"");
    Click(kEditionAcceptEvent);
    ASSERT_EQ(Generic()->GetMessage(), u"Ops! Description is missing");
    Editor()->TitleProperty().Set(u"");
    for (const CHandle* from : {&m_Press, &m_Plain})
    {
        Send(kEditionAcceptEvent, *from);
        EXPECT_EQ(Generic()->GetMessage(), u"Ops! Description is missing");
        Send(kEditionCancelEvent, *from);
        EXPECT_EQ(GetCurrentStateId(), kStateIdEditionGeneric);
    }
    Click(kEditionCancelEvent);
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
}

TEST_F(StateEditionTest, ALanguageCodeMustBeTwoLettersOfTheTableExactly)
{
    for (const char16_t* code : {u"EN", u"e", u"eng", u"", u"zz"})
    {
        SCOPED_TRACE(EditionNarrow(code));
        OpenNew(1, u"Lingua", u"A language", u"First");
        ASSERT_EQ(GetCurrentStateId(), kStateIdEditionLanguage);
        Language()->IsoProperty().Set(code);
        Click(kEditionAcceptEvent);
        EXPECT_EQ(Language()->GetMessage(), u"Ops! ISO is not compliant");
        EXPECT_FALSE(Language()->IsAwaitingConfirmation());
    }
    // "en" passes the editor; the mod operation refuses a language that ships with the game.
    Language()->IsoProperty().Set(u"en");
    Click(kEditionAcceptEvent);
    EXPECT_TRUE(Language()->IsAwaitingConfirmation());
    EXPECT_EQ(Caption().rfind(u"A new language mod for English will be made", 0), 0u) << EditionNarrow(Caption());
    ASSERT_NE(Language()->GetAcceptedLanguage(), nullptr);
    Click(kEditionConfirmEvent);
    EXPECT_EQ(Language()->GetMessage(), u"Can't recreate a system language");
    EXPECT_EQ(Caption(), u"Can't recreate a system language");
    EXPECT_FALSE(Language()->IsAwaitingConfirmation());
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
}

TEST_F(StateEditionTest, ConfirmingWritesTheModAndCancellingWritesNothing)
{
    // Cancelling the question: nothing written, no handler left, back in the menu; a late
    // confirmation is not heard.
    OpenNew(0, u"Quiet Mod", u"Nothing", u"First");
    Click(kEditionAcceptEvent);
    ASSERT_TRUE(Generic()->IsAwaitingConfirmation());
    Click(kEditionConfirmCancelEvent);
    EXPECT_FALSE(Generic()->IsAwaitingConfirmation());
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
    Click(kEditionConfirmEvent);
    EXPECT_FALSE(IsListedMod(u"Quiet Mod"));

    // Confirming: the mod is made, its answer shown, and the menu takes over. A title that
    // would read as a format shows as it stands in the question.
    OpenNew(0, u"Tall %s Trees", u"Taller trees", u"First");
    Click(kEditionAcceptEvent);
    ASSERT_TRUE(Generic()->IsAwaitingConfirmation());
    EXPECT_NE(Caption().find(u"Tall %s Trees"), std::u16string::npos) << EditionNarrow(Caption());
    // The question is the confirmation script's, read after the languages, not the bare title.
    EXPECT_EQ(Caption().rfind(u"Your new mod Tall %s Trees will be made", 0), 0u) << EditionNarrow(Caption());
    Click(kEditionConfirmEvent);
    // The mod operation's answer is shown as it stands, whatever it says.
    EXPECT_TRUE(IsListedMod(u"Tall %s Trees"));
    EXPECT_FALSE(Generic()->GetMessage().empty());
    EXPECT_EQ(Generic()->GetMessage().rfind(u"Ops! ", 0), std::u16string::npos) << EditionNarrow(Generic()->GetMessage());
    EXPECT_EQ(Caption(), Generic()->GetMessage());
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
}

TEST_F(StateEditionTest, AnEditedModOpensWithItsTextsAndItsLanguagesCode)
{
    CHandle list = FindNodeAtPath(u"/Tarvion/Mod/List");
    ASSERT_TRUE(list.IsAlive());
    // A language mod record whose content names a language node with a definition, and one
    // whose content leads nowhere.
    CHandle language = CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/Language/List/xx"), GetRootNode());
    CHandle definition = CreateNode(CName(u"Language"), CName(u"Definition"), language);
    ASSERT_TRUE(definition.IsAlive());
    static_cast<CPropertyString*>(definition.As<CNode>()->FindProperty(CName(u"Iso")).As<CProperty>())->Set(u"xx");
    auto record = [&list](const char16_t* name, const char16_t* content) {
        CHandle mod = CreateNode(CName(u"Group"), CName(name), list);
        for (auto [child, value] : {std::pair{u"Type", u"Language"}, std::pair{u"Title", name},
                                    std::pair{u"Description", u"Words"}, std::pair{u"Changelog", u"First"},
                                    std::pair{u"Content", content}})
            CreateNode(CName(u"String"), CName(child), mod).As<CString>()->ValueProperty().Set(value);
        return mod;
    };
    CHandle found = record(u"Found", u"/Tarvion/Language/List/xx");
    CHandle lost = record(u"Lost", u"/Tarvion/Language/List/nowhere");

    Editor()->SetEditedMod(found);
    ASSERT_EQ(GetCurrentStateId(), kStateIdEditionLanguage);
    EXPECT_TRUE(Editor()->IsEditing());
    EXPECT_EQ(Editor()->TitleProperty().Get(), u"Found");
    EXPECT_EQ(Editor()->DescriptionProperty().Get(), u"Words");
    EXPECT_EQ(Language()->IsoProperty().Get(), u"xx");

    BackToMenu();
    Editor()->SetEditedMod(lost);
    ASSERT_EQ(GetCurrentStateId(), kStateIdEditionLanguage);
    EXPECT_EQ(Editor()->TitleProperty().Get(), u"Lost");
    EXPECT_TRUE(Language()->IsoProperty().Get().empty());

    // A new mod after an edited one starts empty, in the generic panel for any other kind.
    BackToMenu();
    Editor()->ClearEditedMod(0);
    EXPECT_EQ(GetCurrentStateId(), kStateIdEditionGeneric);
    EXPECT_FALSE(Editor()->IsEditing());
    EXPECT_TRUE(Editor()->TitleProperty().Get().empty());
    for (CHandle* node : {&found, &lost, &language})
        DeleteNode(*node);
}
