// Languages, localized strings, their language files and their scripts, on the real node types:
// the exact units of a saved file, a file read back, the faults of "#" in a text and of a moved
// string of another file, scripts compiled with libtcc (from the run folder, where the program
// finds tcc's headers), their faults, and scripts refused from outside the program's data.
#include "engine/ui/Localization.h"

#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/ui/LocalizationScript.h"
#include "platform/ScriptCompiler.h"
#include "platform/Utf.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace
{
// Gives the bytes a saved file must hold: two for each UTF-16 unit, low byte first, with no byte
// order mark. 'A' becomes 41 00 and U+FF03 becomes 03 FF, whatever the byte order of the machine.
std::string Units(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<char>(unit & 0xff));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Gives each test a fresh node tree with a localization system and two languages, and a folder of
// its own for the language files. The tests build node files with MakeFile, fill them through Text
// and choose the current language with Use.
class LocalizationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Kept so that TearDown can put the process back, since the current folder is shared by
        // all tests in the program.
        m_Previous = std::filesystem::current_path();
        // The scripts find tcc's headers relative to the run folder, as the program does.
        std::filesystem::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
        // The counter keeps the folders of the tests in one run apart (loc-1, loc-2 and so on).
        // Lying under HOME, they also serve as the user's folder, which the script tests rely on.
        m_Folder = std::filesystem::path(std::getenv("HOME")) / ("loc-" + std::to_string(++s_Count));
        std::filesystem::create_directories(m_Folder);
        // The node types must exist before the first Make, which creates nodes by type name.
        RegisterEngineNodeTypes();
        m_System = Make(u"System:Localization", u"Localization");
        m_English = MakeLanguage(u"en", u"English");
        m_German = MakeLanguage(u"de", u"Deutsch");
    }
    void TearDown() override
    {
        // The handles are members and would outlive TearDown, so they are released before the
        // types and the root node go away.
        m_System.Release();
        m_English.Release();
        m_German.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        std::filesystem::current_path(m_Previous);
    }

    // The default parent is evaluated at each call, so it is the root of the test that is running.
    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent = GetRootNode())
    {
        return CreateNode(CName(type), CName(name), parent);
    }
    // The code serves both as the node's name and as its Iso property; the display name is what
    // the system later reports as the current language's name.
    CHandle MakeLanguage(const char16_t* iso, const char16_t* display)
    {
        CHandle language = Make(u"Language", iso);
        language.As<CLanguage>()->IsoProperty().Set(iso);
        language.As<CLanguage>()->LanguageProperty().Set(display);
        return language;
    }
    /// A node file whose files lie in the folder (it need not exist on disk).
    CHandle MakeFile(const char16_t* name, const std::filesystem::path& folder, const CHandle& parent = GetRootNode())
    {
        CHandle file = Make(u"Group:File", name, parent);
        CGroupFile* group = file.As<CGroupFile>();
        group->SetFolderOverride(std::u16string(folder.u16string()));
        // Switched off before the file is named, so naming it starts no load of an Index.qor that
        // may not exist.
        group->AutoLoadProperty().SetBool(false);
        group->FileProperty().SetFromString(u"Index.qor");
        // Resolves the path once folder and name are both set. The language files then lie beside
        // it, as Index.en.loc for "en".
        group->ResolvePath();
        return file;
    }
    // Also makes the derived vector type, returned through its base class. A new text belongs to
    // the language in use at that time, so tests call Use first.
    CStringLocalization* Text(const CHandle& parent, const char16_t* name, const char16_t* value,
                              const char16_t* type = u"String:Localization")
    {
        auto* text = Make(type, name, parent).As<CStringLocalization>();
        text->ValueProperty().Set(value);
        return text;
    }
    // Changing this property is not passive: it also loads the language files below the game root,
    // as a later test checks.
    void Use(const CHandle& language) { m_System.As<CSystemLocalization>()->LanguageProperty().SetNode(language); }

    // Static, because gtest builds a new fixture object for every test and an ordinary member
    // would start again at zero.
    static inline int s_Count = 0;
    std::filesystem::path m_Previous;
    std::filesystem::path m_Folder;
    CHandle m_System;
    CHandle m_English;
    CHandle m_German;
};
} // namespace

TEST_F(LocalizationTest, AGermanFileMarksUntranslatedTextsAndReadsOnlyTranslatedOnes)
{
    // Set before the texts are made, so A counts as German. B is put back to English below to
    // stand for a text nobody has translated.
    Use(m_German);
    CHandle file = MakeFile(u"Menu", m_Folder);
    CStringLocalization* a = Text(file, u"A", u"Start");
    CStringLocalization* b = Text(file, u"B", u"Quit");
    b->SetLanguage(m_English);
    EXPECT_TRUE(SaveLocalizationFile(file, u"de"));
    // A single '#' opens an entry in the file's language and '##' one still in another. Entries
    // are separated by one line break, with none after the last.
    EXPECT_EQ(ReadFileBytes(m_Folder / "Index.de.loc"), Units(u"#./A\nStart\n##./B\nQuit"));

    // Both values are overwritten, so the checks can tell a text that was loaded from one that was
    // left alone.
    a->ValueProperty().Set(u"x");
    b->ValueProperty().Set(u"y");
    LoadLocalizationFile(m_System.As<CSystemLocalization>(), file, u"de");
    EXPECT_EQ(a->ValueProperty().Get(), u"Start");
    EXPECT_EQ(b->ValueProperty().Get(), u"y") << "untranslated texts are never loaded";
    EXPECT_EQ(a->GetLanguage().Get(), m_German.Get());
}

TEST_F(LocalizationTest, AnEnglishFileSavedAndReadBackIsIdentical)
{
    Use(m_English);
    CHandle file = MakeFile(u"Menu", m_Folder);
    CHandle group = Make(u"Group", u"Buttons", file);
    Text(group, u"Play", u"Play\nnow");
    // The vector type splits its value at line breaks, so "one\ntwo" becomes a list of two
    // strings.
    CStringLocalization* linesText = Text(file, u"Lines", u"one\ntwo", u"String:Localization:Vector");
    auto* lines = dynamic_cast<CStringLocalizationVector*>(linesText);
    // The value's own final line break plus the separator leaves an empty line in the file, and
    // that is how it survives the reading back.
    Text(file, u"Middle", u"Ends in a line\n");
    // A nested node file keeps its strings in its own file.
    CHandle nested = MakeFile(u"Nested", m_Folder / "nested", file);
    Text(nested, u"Inner", u"Inside");
    Text(file, u"Zend", u"Ende");
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->ListProperty().Get(), (StringVector{u"one", u"two"}));
    SaveLocalizationFile(file, u"en");
    const std::string saved = ReadFileBytes(m_Folder / "Index.en.loc");
    // Inner is absent while Zend, made after the nested file, is present: the walk skips the
    // nested file's strings and carries on behind it.
    EXPECT_EQ(saved, Units(u"#./Buttons/Play\nPlay\nnow\n#./Lines\none\ntwo\n#./Middle\nEnds in a line\n\n#./Zend\nEnde"));
    EXPECT_FALSE(std::filesystem::exists(m_Folder / "nested" / "Index.en.loc"));

    // Every saved string is replaced, so the second save can only match the first if the load
    // restored them all.
    for (const char16_t* path : {u"/Menu/Buttons/Play", u"/Menu/Lines", u"/Menu/Middle", u"/Menu/Zend"})
    {
        CName view(path);
        FindNode(GetRootNode().As<CNode>(), view, false).As<CStringLocalization>()->ValueProperty().Set(u"-");
    }
    LoadLocalizationFile(m_System.As<CSystemLocalization>(), file, u"en");
    EXPECT_EQ(lines->ListProperty().Get(), (StringVector{u"one", u"two"}));
    // Removed so that the comparison below cannot read the first save again.
    std::filesystem::remove(m_Folder / "Index.en.loc");
    SaveLocalizationFile(file, u"en");
    EXPECT_EQ(ReadFileBytes(m_Folder / "Index.en.loc"), saved);
}

TEST_F(LocalizationTest, AHashInATextIsWrittenAsAFullWidthMarkAndSparesTheLaterEntries)
{
    Use(m_English);
    CHandle file = MakeFile(u"Menu", m_Folder);
    CLogCapture log;
    // A raw '#' would look like the start of an entry, so saving puts U+FF03 in its place and logs
    // an error.
    CStringLocalization* price = Text(file, u"Cost", u"Item #3");
    CStringLocalization* after = Text(file, u"Later", u"Later");
    SaveLocalizationFile(file, u"en");
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"holds '#'"), 1u);
    log.Clear();
    EXPECT_EQ(ReadFileBytes(m_Folder / "Index.en.loc"), Units(u"#./Cost\nItem \uFF033\n#./Later\nLater"));
    price->ValueProperty().Set(u"");
    after->ValueProperty().Set(u"");
    LoadLocalizationFile(m_System.As<CSystemLocalization>(), file, u"en");
    // Loading does not turn the mark back, so the text keeps the full width form from then on.
    EXPECT_EQ(price->ValueProperty().Get(), u"Item \uFF033");
    EXPECT_EQ(after->ValueProperty().Get(), u"Later");
}

TEST_F(LocalizationTest, ThePathHashFindsOnlyStringsOfTheFileBeingRead)
{
    Use(m_English);
    // Separate folders, so each node file has an Index.en.loc of its own.
    CHandle first = MakeFile(u"First", m_Folder / "first");
    CHandle second = MakeFile(u"Second", m_Folder / "second");
    // Made as /Second/Moved, then moved into the first file: its hash still names /Second/Moved.
    CStringLocalization* moved = Text(second, u"Moved", u"mine");
    moved->SetParent(first);
    // Made as /Second/Here, then moved deeper in its own file: found through its hash.
    CHandle deeper = Make(u"Group", u"Deeper", second);
    CStringLocalization* here = Text(second, u"Here", u"old");
    here->SetParent(deeper);
    // Neither path fits the tree any more, so both entries depend on the hash. It leads Moved to a
    // node now under First, which is passed over, and Here to /Second/Deeper/Here, which is still
    // in the file being read.
    WriteFileBytes(m_Folder / "second" / "Index.en.loc", Units(u"#./Moved\nstolen\n#./Here\nnew"));
    LoadLocalizationFile(m_System.As<CSystemLocalization>(), second, u"en");
    EXPECT_EQ(moved->ValueProperty().Get(), u"mine") << "a string of another file keeps its text";
    EXPECT_EQ(here->ValueProperty().Get(), u"new");
}

TEST_F(LocalizationTest, ChangingTheLanguageLoadsEveryFileUnderTheGameRootEnglishFirst)
{
    CHandle root = Make(u"Group", u"Tarvion");
    CHandle file = MakeFile(u"Menu", m_Folder, root);
    CStringLocalization* a = Text(file, u"A", u"");
    CStringLocalization* b = Text(file, u"B", u"");
    // Both files must be on disk before Use, which does the loading in this test.
    WriteFileBytes(m_Folder / "Index.en.loc", Units(u"#./A\nStart\n#./B\nQuit"));
    WriteFileBytes(m_Folder / "Index.de.loc", Units(u"#./A\nLos\n##./B\nQuit"));
    // English is read first and German over it. A goes from "Start" to "Los", while the '##' entry
    // for B is skipped and leaves the English "Quit".
    Use(m_German);
    EXPECT_EQ(a->ValueProperty().Get(), u"Los");
    EXPECT_EQ(b->ValueProperty().Get(), u"Quit");
    EXPECT_EQ(m_System.As<CSystemLocalization>()->LanguageNameProperty().Get(), u"Deutsch");
    // "Quit" stands in both files, so only the language recorded on the text shows that it came
    // from the English one.
    EXPECT_EQ(b->GetLanguage().Get(), m_English.Get());

    CLogCapture log;
    // Saving everything is refused unless English is current, whereas saving one file, further
    // down, works in German too.
    EXPECT_FALSE(m_System.As<CSystemLocalization>()->SaveAllLocalizations());
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"Localizations NOT saved, current language (de) need to be english"), 1u);
    log.Clear();
    EXPECT_TRUE(SaveFileLocalization(file));
    // The file comes out as it was read: B is still English, so it gets its '##' again.
    EXPECT_EQ(ReadFileBytes(m_Folder / "Index.de.loc"), Units(u"#./A\nLos\n##./B\nQuit"));
}

TEST_F(LocalizationTest, ScriptsRunWithTheirArguments)
{
    // Parameters are taken in order, and a missing integer reads as 0. The Add functions append,
    // so StrEqual over two characters (1), StrEqual with limit 0 (0) and IntAbs(-4) (4) join to
    // "104". A limit of 0 therefore does not mean that nothing is compared. FloatAdd's last
    // argument sets the decimals: 2.5 with 2 gives "2.50".
    struct Case
    {
        const char16_t* body;
        LocalizationArguments arguments;
        const char16_t* text;
    } cases[] = {
        {u"ParamInt(n);\nIntAdd(sOut,n);", {CLocalizationArgument::Int(7)}, u"7"},
        {u"ParamInt(n);\nIntAdd(sOut,n);", {}, u"0"},
        {u"ParamFloat(f);\nFloatAdd(sOut,f,2);", {CLocalizationArgument::Real(2.5f)}, u"2.50"},
        {u"ParamStr(s);\nStrCopy(sOut,StrUpper(s));StrAdd(sOut,StrCap(L\"x\"));", {CLocalizationArgument::Text(u"abc\U0001F600")},
         u"ABC\U0001F600X"},
        {u"IntAdd(sOut,StrEqual(L\"abc\",L\"abd\",2));IntAdd(sOut,StrEqual(L\"abc\",L\"abd\",0));IntAdd(sOut,IntAbs(-4));",
         {}, u"104"},
        {u"ParamStrArray(v);\nStrCopy(sOut,v[1]);", {CLocalizationArgument::Texts({u"a", u"b"})}, u"b"},
        {u"ParamInt(n);\nIntAdd(sOut,n);\nStrAdd(sOut,n==1?L\" hut\":L\" huts\");", {CLocalizationArgument::Int(3)}, u"3 huts"},
    };
    for (const Case& c : cases)
    {
        auto* script = Make(u"String:Localization:Script", u"Script").As<CStringLocalizationScript>();
        script->ScriptProperty().Set(c.body);
        EXPECT_EQ(script->GetText(c.arguments), c.text) << ToUtf8(c.body);
        // GetText leaves its result in Value as well as returning it.
        EXPECT_EQ(script->ValueProperty().Get(), c.text);
        // Each case gets a new node under the same name, so no compiled script or earlier result
        // carries over.
        script->Destroy();
    }
}

// A long argument (a name the player typed) is cut at the end of the output buffer, whichever
// text function writes it, and what is added after a full buffer is dropped.
TEST_F(LocalizationTest, ScriptTextsAreCutAtTheEndOfTheOutputBuffer)
{
    const std::u16string longName(10000, u'n');
    // One unit of the buffer is kept for the terminating zero, so this is the longest text a
    // script can produce.
    const size_t full = kScriptOutputUnits - 1;
    // In the first case "a" takes one unit, full - 1 units of the name follow and "z" is dropped.
    // The third fills the end of the buffer, then writes "ab" at its start, and the result stops
    // there. The last appends the buffer to itself, so the source length must be fixed before
    // writing: "xy", "xyxy", "xyxyxyxy".
    struct Case
    {
        const char16_t* body;
        std::u16string text;
    } cases[] = {
        {u"ParamStr(s);\nStrAdd(sOut,L\"a\");StrAdd(sOut,s);StrAdd(sOut,L\"z\");", u"a" + longName.substr(0, full - 1)},
        {u"ParamStr(s);\nStrCopy(sOut,s);IntAdd(sOut,12345);FloatAdd(sOut,1.5f,2);", longName.substr(0, full)},
        {u"ParamStr(s);\nStrCopy(sOut+4000,s);StrCopy(sOut,L\"ab\");", u"ab"},
        {u"ParamStr(s);\nStrCopy(sOut,L\"xy\");StrAdd(sOut,sOut);StrAdd(sOut,sOut);", u"xyxyxyxy"},
    };
    for (const Case& c : cases)
    {
        auto* script = Make(u"String:Localization:Script", u"Long").As<CStringLocalizationScript>();
        script->ScriptProperty().Set(c.body);
        const std::u16string text = script->GetText({CLocalizationArgument::Text(longName)});
        // The lengths are compared first and the contents only as true or false, which keeps
        // thousands of characters out of a failure message.
        EXPECT_EQ(text.size(), c.text.size()) << ToUtf8(c.body);
        EXPECT_TRUE(text == c.text) << ToUtf8(c.body);
        // Running over the end is cut short quietly and is not treated as a fault of the script.
        EXPECT_FALSE(script->HasFaulted());
        script->Destroy();
    }
}

TEST_F(LocalizationTest, ASyntaxErrorIsLoggedOnceWithTheGeneratedLinesAroundIt)
{
    auto* script = Make(u"String:Localization:Script", u"Broken").As<CStringLocalizationScript>();
    CLogCapture log;
    script->ScriptProperty().Set(u"ParamInt(n);\nStrAdd(sOut L\"a\");\nIntAdd(sOut,n);");
    const std::u16string first = script->GetText({});
    log.Pump();
    ASSERT_EQ(log.Lines().size(), 1u);
    const std::u16string& report = log.Lines()[0].text;
    EXPECT_EQ(log.Lines()[0].level, kLogWarning);
    EXPECT_NE(report.find(u"Compiling error in /Broken\n<string>:26: error:"), std::u16string::npos) << ToUtf8(report.c_str());
    // Line 1 is the prologue's first; the header is empty, then the three lines of the head.
    EXPECT_NE(report.find(u"\n24 - int iArg = 0;\n25 - ParamInt(n);\n26 - StrAdd(sOut L\"a\");\n27 - IntAdd(sOut,n);\n28 - }\n"),
              std::u16string::npos)
        << ToUtf8(report.c_str());
    // The excerpt reaches two lines to either side of the error, so 24 is its first line and 23
    // must not appear.
    EXPECT_EQ(report.find(u"\n23 - "), std::u16string::npos);
    EXPECT_EQ(first, script->ValueProperty().Get());
    // Searching backwards from position 0 tests for a prefix: the returned text opens with the
    // compiler's message, without the heading the log entry has.
    EXPECT_EQ(first.rfind(u"<string>:26: error:", 0), 0u);
    EXPECT_EQ(script->GetText({}), first);
    log.Pump();
    EXPECT_EQ(log.Lines().size(), 1u) << "compiled once until the source changes";
    log.Clear();
}

TEST_F(LocalizationTest, AScriptThatWritesThroughANullPointerAnswersScriptError)
{
    auto* script = Make(u"String:Localization:Script", u"Crash").As<CStringLocalizationScript>();
    CLogCapture log;
    // The script writes "ran" before it faults, so the checks also show that a partly written
    // output is discarded in favour of the error text.
    script->ScriptProperty().Set(u"StrCopy(sOut,L\"ran\");\nint* p = 0;\n*p = 1;");
    EXPECT_EQ(script->GetText({}), kScriptErrorText);
    EXPECT_EQ(script->ValueProperty().Get(), kScriptErrorText);
    EXPECT_EQ(script->GetText({}), kScriptErrorText) << "not run again";
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"faulted"), 1u);
    log.Clear();
    // A new source clears the faulted state, and the same node runs again.
    script->ScriptProperty().Set(u"StrCopy(sOut,L\"fixed\");");
    EXPECT_EQ(script->GetText({}), u"fixed");
}

TEST_F(LocalizationTest, ScriptsFromOutsideTheProgramsDataAreNotCompiled)
{
    Use(m_English);
    // The user's folder, where mods go.
    CHandle file = MakeFile(u"Mod", m_Folder);
    auto* script = Make(u"String:Localization:Script", u"Plural", file).As<CStringLocalizationScript>();
    // For a script node the entry holds the source of the script, not its finished text.
    WriteFileBytes(m_Folder / "Index.en.loc", Units(u"#./Plural\nStrCopy(sOut,L\"native code\");"));
    CLogCapture log;
    LoadLocalizationFile(m_System.As<CSystemLocalization>(), file, u"en");
    // The source is still read and stored; the refusal comes only when the text is asked for.
    EXPECT_EQ(script->ScriptProperty().Get(), u"StrCopy(sOut,L\"native code\");");
    EXPECT_EQ(script->GetText({}), u"");
    // Asked twice, the script answers with the same empty text and, as the count below shows, logs
    // its warning once.
    EXPECT_EQ(script->GetText({}), u"");
    EXPECT_EQ(script->ValueProperty().Get(), u"");
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"not compiled: its source comes from outside the program's data"), 1u);
    log.Clear();
    // Set by the program (or the console), the same source runs.
    script->ScriptProperty().Set(u"StrCopy(sOut,L\"native code\");");
    EXPECT_EQ(script->GetText({}), u"native code");
}

// The header is compiled in front of every script of its language, the program's own included:
// one beside a languages node file in the user's folder would run as code.
TEST_F(LocalizationTest, ALanguageHeaderIsTakenOnlyFromTheProgramsData)
{
    const std::filesystem::path programData =
        SourceTree() / "data" / "Tarvion" / "Data" / "Tarvion" / "Language" / "en";
    // Checked first, so that the second case cannot pass merely because there was no header to
    // refuse.
    ASSERT_TRUE(std::filesystem::exists(programData / "Language.h"));
    // This header redefines StrCopy, so if it were compiled in, the script would answer "from the
    // header" and not "plain".
    WriteFileBytes(m_Folder / "Language.h", "#define StrCopy(a, b) wcscpy(a, L\"from the header\")\n");
    struct Case
    {
        const char* what;
        std::filesystem::path folder;
        const char16_t* body;
        const char16_t* text;
        size_t refusals;
    } cases[] = {
        {"the user's folder", m_Folder, u"StrCopy(sOut,L\"plain\");", u"plain", 1},
        {"the program's data", programData, u"StrCopy(sOut,Plural(2,L\"hut\",L\"huts\"));", u"huts", 0},
    };
    for (const Case& c : cases)
    {
        // The languages node file decides which folder the header is looked for in; the language
        // below it is the one the script is compiled for.
        CHandle languages = MakeFile(u"Languages", c.folder);
        CHandle language = Make(u"Language", u"xx", languages);
        language.As<CLanguage>()->IsoProperty().Set(u"xx");
        Use(language);
        CLogCapture log;
        // Loading twice must still give a single warning in the refused case and none in the
        // other.
        for (int round = 0; round < 2; ++round)
            LoadLocalizationFile(m_System.As<CSystemLocalization>(), languages, u"xx");
        log.Pump();
        EXPECT_EQ(log.Count(kLogWarning, u"/Language.h' not used: it lies outside the program's data (a mod or the "
                                         u"user's folder)"),
                  c.refusals)
            << c.what << ": logged once";
        // The warning also has to name the folder, so a user can find the header that was left
        // out.
        EXPECT_EQ(log.Count(kLogWarning, c.folder.u16string()), c.refusals) << c.what;
        log.Clear();
        // Set by the program, so trusted: only the header could bring code from elsewhere.
        auto* script = Make(u"String:Localization:Script", u"Huts").As<CStringLocalizationScript>();
        script->ScriptProperty().Set(c.body);
        EXPECT_EQ(script->GetText({}), c.text) << c.what;
        script->Destroy();
        // The system is switched to a language outside this tree before the tree is destroyed, so
        // its property does not go on naming a node that is about to vanish.
        Use(m_English);
        languages.As<CNode>()->Destroy();
    }
}

TEST(LocalizationLocale, ALanguageCodeMapsToAnInstalledLocaleOfItsCountryElseCUtf8)
{
    // A fixed list makes the result independent of the locales on the machine. It is static so
    // that the lambda below can use it without a capture.
    static const std::set<std::string> installed = {"de_AT.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8", "pt_BR.UTF-8"};
    // Without a capture the lambda converts to a plain function pointer, which the unary plus at
    // the call forces.
    auto isInstalled = [](const std::string& name) { return installed.count(name) != 0; };
    // "de" takes de_DE although de_AT is installed too, and "pt" falls to pt_BR because pt_PT is
    // not in the list. A country in the code is honoured: "de-AT" gives de_AT. An unknown
    // language, an empty code and codes with other characters all end at C.UTF-8.
    const struct
    {
        const char16_t* code;
        const char* locale;
    } cases[] = {
        {u"de", "de_DE.UTF-8"}, {u"en", "en_GB.UTF-8"}, {u"pt", "pt_BR.UTF-8"}, {u"de-AT", "de_AT.UTF-8"},
        {u"fr", "C.UTF-8"},     {u"", "C.UTF-8"},       {u"de;rm", "C.UTF-8"},  {u"x\u00e9", "C.UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindCharacterLocale(c.code, +isInstalled), c.locale) << ToUtf8(c.code);
    // The real search never answers a locale that is not there.
    EXPECT_EQ(FindCharacterLocale(u"zz"), "C.UTF-8");
}
