// The localization demo loaded under "/Tarvion", where the language walk reaches it: German labels
// from its language file, the plural script, and the switch to English through "Choice".
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/render/Device.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Text2.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace
{
// The helpers look their nodes up by absolute path on each call, so no pointer to a label has to
// stay valid across the language switch.
class LanguageDemoTest : public CEngineDemoTest
{
protected:
    // A path that leads to no text mesh yields "<missing>", so the comparison fails with a
    // readable value instead of a null dereference.
    static std::u16string Label(const char16_t* line)
    {
        const std::u16string path = u"/Tarvion/Demo/Interface/Root/" + std::u16string(line) + u"/Text/Glyphs";
        auto* text = FindNodeFrom(CName(path.c_str()), false, GetRootNode()).As<CMeshText2>();
        return text != nullptr ? text->TextProperty().Get() : u"<missing>";
    }
    static std::u16string Huts(int32_t count)
    {
        // The script gets its arguments as an address and a number: here the one by-value
        // parameter, alive for the length of the call.
        CName path(u"/Tarvion/Demo/Huts");
        return RunLocalizationScript(FindNodeFrom(path, false, GetRootNode()), &count, 1);
    }
};
} // namespace

TEST_F(LanguageDemoTest, LabelsFollowTheLanguageAndTheScriptCountsHutsXvfb)
{
    ASSERT_TRUE(m_Started);
    CLogCapture log;
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CHandle tarvion = CreateNode(CName(u"Group"), CName(u"Tarvion"), GetRootNode());
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), tarvion);
    CGroupFile* demo = m_Demo.As<CGroupFile>();
    demo->FileProperty().SetFromString(u"../../Data/Demo/Ui/Language.qor");
    // Leaves on success, on a failed load, or after 2000 rounds of at least 1 ms each, so a load
    // that never ends fails the assertion below instead of hanging.
    for (int frame = 0; frame < 2000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(demo->IsLoaded());
    EngineFrame();
    EXPECT_EQ(Label(u"Line1"), u"Hallo");
    EXPECT_EQ(Label(u"Line2"), u"Auf Wiedersehen");
    EXPECT_EQ(Huts(1), u"1 H\u00fctte");
    EXPECT_EQ(Label(u"Line3"), u"1 H\u00fctte");

    CName choice(u"/Tarvion/Demo/Choice");
    auto* value = dynamic_cast<CPropertyString*>(
        FindNodeFrom(choice, false, GetRootNode()).As<CNode>()->GetProperty(u"Value").As<CProperty>());
    ASSERT_NE(value, nullptr);
    // The value is a path relative to the Choice node, leading to its sibling English. A frame has
    // to run before the language is looked at.
    value->Set(u"../English");
    EngineFrame();
    EXPECT_EQ(GetLocalizationSystem()->LanguageIsoProperty().Get(), u"en");
    EXPECT_EQ(Label(u"Line1"), u"Hello");
    EXPECT_EQ(Label(u"Line2"), u"Goodbye");
    EXPECT_EQ(Huts(1), u"1 hut");
    EXPECT_EQ(Huts(3), u"3 huts");
    // Line3 is compared with the text of the script call just before it: 1 in German earlier, 3
    // here.
    EXPECT_EQ(Label(u"Line3"), u"3 huts");
    // Pending log lines are taken in first; without that the two counts could miss some.
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u""), 0u);
    EXPECT_EQ(log.Count(kLogError, u""), 0u);
    log.Clear();
}
