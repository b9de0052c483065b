// The tip's node file (GUI/Tip.qor), loaded with the engine's own data: a tip shown through the
// services lands in the box's text, its button closes the box, and loading it warns of nothing.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/files/GroupFile.h"
#include "engine/render/Device.h"
#include "engine/ui/Control.h"
#include "engine/ui/Text2.h"
#include "game/app/Services.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
class TipContentTest : public CEngineSceneTest
{
protected:
    void TearDown() override
    {
        m_Gui.Release();
        m_Texts.Release();
        CEngineSceneTest::TearDown();
    }
    CNode* At(const char16_t* path)
    {
        return FindNodeAtPath((std::u16string(u"/Tarvion/GUI/Tip/") + path).c_str()).As<CNode>();
    }
    CHandle m_Gui;
    CHandle m_Texts;
};
} // namespace

TEST_F(TipContentTest, ATipShowsItsTextAndItsButtonClosesItXvfb)
{
    ASSERT_TRUE(m_Started);
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    // The text meshes and fonts need the render device, hence a display.
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    // The box's button is captioned by the tip's own text, not the message box's answer.
    m_Texts = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Localization"), GetRootNode());
    for (const auto& [path, value] : {std::pair{u"/Tarvion/Localization/MsgBox/Accept", u"Yes"},
                                      std::pair{u"/Tarvion/Localization/InGameTip/Close", u"Got it"}})
    {
        CNode* node = CreateNodeAtPath(CName(u"String"), CName(path), GetRootNode()).As<CNode>();
        ASSERT_NE(node, nullptr);
        dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>())->Set(value);
    }
    m_Gui = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/GUI"), GetRootNode());
    auto* tip = CreateNode(CName(u"Group:File"), CName(u"Tip"), m_Gui).As<CGroupFile>();
    ASSERT_NE(tip, nullptr);
    const std::string file = (SourceTree() / "data/Tarvion/Data/Tarvion/GUI/Tip.qor").string();
    tip->AutoLoadProperty().SetBool(false);
    tip->FileProperty().Set(std::u16string(file.begin(), file.end()));
    tip->LoadProperty().Send(CHandle());
    for (int i = 0; i < 500 && !(tip->IsLoaded() && tip->GetRunningLoadCount() == 0 && !tip->IsLoading()); ++i)
        EngineFrame();
    ASSERT_TRUE(tip->IsLoaded());
    tip->SetState(kStateDisabled);

    // A localized tip goes as it stands, its percent sign too.
    const std::u16string text = u"Your people cannot cut more trees now: 100% of the woodcutters are busy.";
    ShowTipText(u"", text.c_str());
    EngineFrame();
    EngineFrame();
    EXPECT_EQ(tip->GetStateIndex(), kStateEnabled);
    auto* glyphs = dynamic_cast<CMeshText2*>(At(u"Main/Root/Window/Text/Text/Glyphs"));
    ASSERT_NE(glyphs, nullptr);
    EXPECT_EQ(glyphs->TextProperty().Get(), text);
    auto* button = dynamic_cast<CUiButton*>(At(u"Main/Accept"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(dynamic_cast<CMeshText2*>(At(u"Main/Accept/Label"))->TextProperty().Get(), u"Got it");
    ASSERT_NE(At(u"Overlay"), nullptr);
    ASSERT_NE(At(u"Picking"), nullptr);

    // The button sends what "Accept" holds: for a tip, the close.
    EXPECT_EQ(button->EventProperty().Get(), kTipCloseEvent);
    button->FireEvent();
    EngineFrame();
    EXPECT_EQ(tip->GetStateIndex(), kStateDisabled);
    log.Pump();
    log.ExpectNoUntakenWarnings();
}
