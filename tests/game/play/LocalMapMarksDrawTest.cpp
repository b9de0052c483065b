// The local map's marks on screen, under Xvfb: the marks' node file loaded where the local map's
// "UI3D" places it, a brushed cell written into "Edition" and drawn by a 3-D layer through the
// file's "Drawn" set, seen from above: the cell's centre shows the fine colour, its neighbours
// stay clear.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/render/Window.h"
#include "game/play/LocalMapMarks.h"
#include "game/play/StatePlay.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
class LocalMapMarksDrawTest : public CEngineSceneTest
{
protected:
    void TearDown() override
    {
        ResetLocalMapMarks();
        m_Tarvion.Release();
        CEngineSceneTest::TearDown();
    }
    CHandle m_Tarvion;
};
} // namespace

TEST_F(LocalMapMarksDrawTest, ABrushedCellIsDrawnInTheFineColourXvfb)
{
    ASSERT_TRUE(m_Started);
    m_Tarvion = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Entity/Local/UI3D"), GetRootNode());
    auto* area = CreateNode(CName(u"Group:File"), CName(u"Area"), m_Tarvion).As<CGroupFile>();
    ASSERT_NE(area, nullptr);
    const std::string file = (SourceTree() / "data/Tarvion/Data/Tarvion/Entity/Local/UI3DArea.qor").string();
    area->AutoLoadProperty().SetBool(false);
    area->FileProperty().Set(std::u16string(file.begin(), file.end()));
    area->LoadProperty().Send(CHandle());
    for (int i = 0; i < 500 && !(area->IsLoaded() && area->GetRunningLoadCount() == 0 && !area->IsLoading()); ++i)
        EngineFrame();
    ASSERT_TRUE(area->IsLoaded());

    // Cell (column 2, row 3): world x 3 to 4, z 2 to 3.
    CellList cellSet;
    const std::vector<GridCell> brush{{2, 3}};
    CLocalMapMarkInput input;
    input.enabled = true;
    input.layer = kMarkLayerArea;
    input.userMode = kUserModeAreaCreation;
    input.areaEdition = 3; // Brush
    input.cellSet = &cellSet;
    input.brushCells = &brush;
    UpdateLocalMapMarks(input);

    // From 6 above the cell, looking straight down.
    Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", u"3.5,6,2.5"}, {u"Angle", u"-90,0,0"}});
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'/Tarvion/Entity/Local/UI3D/Area/Drawn'"}});
    auto* window = static_cast<CWindow*>(
        Make(u"Window", u"Window", m_Root,
             {{u"Size", u"64,64"}, {u"Mode", u"Desktop"}, {u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}}));
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const F32X3 cell = ColourAt(F32X3{3.5f, 0.0f, 2.5f});
    EXPECT_GT(cell.y, 0.3f);
    EXPECT_GT(cell.y, cell.x + 0.1f);
    EXPECT_GT(cell.y, cell.z + 0.1f);
    for (const F32X3& beside : {F32X3{5.0f, 0.0f, 2.5f}, F32X3{3.5f, 0.0f, 4.0f}, F32X3{2.0f, 0.0f, 2.5f}})
    {
        const F32X3 clear = ColourAt(beside);
        EXPECT_LT(clear.y, 0.1f) << beside.x << "," << beside.z;
    }
}
