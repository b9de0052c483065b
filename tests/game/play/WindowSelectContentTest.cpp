// The selection window's node file (GUI/WindowSelect.qor), loaded with the engine's own data: the
// nodes the action panels look up are there with their types, the box shows only while the panel
// animation says "Show", with the title of the panel that is on, and loading it warns of nothing.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/render/Device.h"
#include "engine/ui/Control.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

namespace
{
class WindowSelectContentTest : public CEngineSceneTest
{
protected:
    void TearDown() override
    {
        m_Gui.Release();
        CEngineSceneTest::TearDown();
    }
    CNode* At(const char16_t* path)
    {
        return FindNodeAtPath((std::u16string(u"/Tarvion/GUI/WindowSelect/") + path).c_str()).As<CNode>();
    }
    CHandle m_Gui;
};
} // namespace

TEST_F(WindowSelectContentTest, TheBoxShowsTheOpenPanelsTitleWhileThePanelIsShownXvfb)
{
    ASSERT_TRUE(m_Started);
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    // The text meshes and fonts need the render device, hence a display.
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    m_Gui = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/GUI"), GetRootNode());
    auto* window = CreateNode(CName(u"Group:File"), CName(u"WindowSelect"), m_Gui).As<CGroupFile>();
    ASSERT_NE(window, nullptr);
    const std::string file = (SourceTree() / "data/Tarvion/Data/Tarvion/GUI/WindowSelect.qor").string();
    window->AutoLoadProperty().SetBool(false);
    window->FileProperty().Set(std::u16string(file.begin(), file.end()));
    window->LoadProperty().Send(CHandle());
    for (int i = 0; i < 500 && !(window->IsLoaded() && window->GetRunningLoadCount() == 0 && !window->IsLoading()); ++i)
        EngineFrame();
    ASSERT_TRUE(window->IsLoaded());

    const char16_t* const panels[] = {u"Group", u"Craft", u"Gather", u"Hunt", u"Farm", u"Store", u"Blueprint"};
    for (const char16_t* panel : panels)
    {
        ASSERT_NE(At((std::u16string(u"Property/") + panel).c_str()), nullptr) << Narrow(panel);
        EXPECT_EQ(At((std::u16string(u"Property/") + panel).c_str())->GetStateIndex(), kStateDisabled);
    }
    EXPECT_NE(dynamic_cast<CUiSwitch*>(At(u"Main/0_Header/Tab")), nullptr);
    auto* action = dynamic_cast<CSwitch*>(At(u"Sequence/Action"));
    ASSERT_NE(action, nullptr);
    CNode* box = At(u"Interface/Root/Panel");
    ASSERT_NE(box, nullptr);
    EngineFrame();
    EXPECT_EQ(box->GetStateIndex(), kStateDisabled);

    At(u"Property/Craft")->SetState(kStateEnabled);
    action->CursorProperty().Set(u"Show");
    EngineFrame();
    EXPECT_EQ(box->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(At(u"Interface/Root/Panel/Craft")->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(At(u"Interface/Root/Panel/Gather")->GetStateIndex(), kStateDisabled);

    At(u"Property/Craft")->SetState(kStateDisabled);
    action->CursorProperty().Set(u"Hide");
    EngineFrame();
    EXPECT_EQ(box->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(At(u"Interface/Root/Panel/Craft")->GetStateIndex(), kStateDisabled);
    log.Pump();
    log.ExpectNoUntakenWarnings();
}
