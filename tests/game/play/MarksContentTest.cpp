// The node files of the local map's marks (Entity/Local/UI3DArea.qor and UI3DService.qor): loaded
// where the local map's "UI3D" places them, every node the marks and service markers look up is
// there with its type and without a warning, and their pools make clones of the parts the code
// fills.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/files/GroupFile.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/render/SystemRender.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/scene/TxRender.h"
#include "game/play/ActionPanels.h"
#include "game/play/LocalMapMarks.h"
#include "game/sim/service/StorageArea.h"

#include <filesystem>

namespace
{
std::u16string ContentFile(const char* name)
{
    const std::filesystem::path path =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "data" / "Tarvion" /
        "Data" / "Tarvion" / "Entity" / "Local" / name;
    const std::string text = path.string();
    return std::u16string(text.begin(), text.end());
}

class MarksContentTest : public LocationTest
{
protected:
    void SetUp() override
    {
        // The base makes the tree first. The render node types must be registered before a node
        // file is loaded, since the file names its nodes by type.
        LocationTest::SetUp();
        RegisterRenderNodeTypes();
        ResetLocalMapMarks();
    }
    void TearDown() override
    {
        // The marks are reached through free functions, not through the fixture, so they are reset
        // while the nodes they looked up are still in the tree.
        ResetLocalMapMarks();
        LocationTest::TearDown();
    }
    // Puts a file group at the path where the marks look for it and runs the load to its end. The
    // group is returned even when the load did not finish, so callers check IsLoaded themselves.
    CGroupFile* Load(const char16_t* name, const char* file)
    {
        auto* group =
            dynamic_cast<CGroupFile*>(MakeNode(u"Group:File", std::u16string(u"Tarvion/Entity/Local/UI3D/") + name));
        // Switched off before the file name is set, so that the load is started by the Send below
        // and by nothing earlier.
        group->AutoLoadProperty().SetBool(false);
        group->FileProperty().Set(ContentFile(file));
        group->LoadProperty().Send(CHandle());
        // Finished means loaded, no longer loading and no running loads counted, and each round
        // gives events and finished jobs a chance to move this on. The limit of 50 rounds lets a
        // load that never completes fail the test instead of hanging it.
        for (int i = 0; i < 50 && !(group->IsLoaded() && group->GetRunningLoadCount() == 0 && !group->IsLoading()); ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
        }
        return group;
    }
    // Gives null both for a missing node and for a node of another type, so one null check covers
    // presence and type.
    template <class T>
    T* At(const char16_t* path)
    {
        return dynamic_cast<T*>(
            FindNodeAtPath((std::u16string(u"/Tarvion/Entity/Local/UI3D/") + path).c_str()).As<CNode>());
    }
};
} // namespace

TEST_F(MarksContentTest, EveryLookedUpNodeIsThereAndThePoolsMakeWholeClones)
{
    // Both loads must succeed before anything is looked up; otherwise each later failure would
    // only repeat this one.
    ASSERT_TRUE(Load(u"Area", "UI3DArea.qor")->IsLoaded());
    ASSERT_TRUE(Load(u"Service", "UI3DService.qor")->IsLoaded());

    for (const char16_t* path :
         {u"Area/Mesh", u"Area/Edition/Mesh", u"Area/EditionWarning/Mesh", u"Area/EditionCritical/Mesh"})
        EXPECT_NE(At<CMeshQZCell>(path), nullptr) << Narrow(path);
    ASSERT_NE(At<CNode>(u"Area/MaterialDistance"), nullptr);
    CProperty* distance = At<CNode>(u"Area/MaterialDistance")->FindProperty(CName(u"MaskDistance")).As<CProperty>();
    ASSERT_NE(distance, nullptr);
    EXPECT_GT(static_cast<CPropertyF32X2*>(distance)->Get().y, 0.0f);

    // An area entity's clone, as the marks take it.
    auto* stores = MakeEntity<CEntityAreaStorage>(u"Entity:Area:Storage", u"Storage/Entity");
    // The storage entity gets one area of two cells, which is the count its clone's mesh must show
    // further down.
    const uint16_t id = stores->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_TRUE(stores->AddCells(id, {{8, 8}, {9, 8}}));
    CLocalMapMarkInput input;
    input.enabled = true;
    input.layer = kMarkLayerArea;
    UpdateLocalMapMarks(input);
    auto* pool = At<CGroupClone>(u"Area/Pool");
    ASSERT_NE(pool, nullptr);
    // The clone's tag is the handle of the whole entity: its type id joined with kNoInstanceId in
    // place of an area's own id. Searching by the area's id would look for a different tag.
    CNode* clone =
        pool->FindByTag(static_cast<int32_t>(MakeInstanceHandle(stores->GetEntityTypeId(), kNoInstanceId))).As<CNode>();
    ASSERT_NE(clone, nullptr);
    auto* mesh = dynamic_cast<CMeshQZCell*>(clone->FindChild(CName(u"Mesh")).As<CNode>());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->CellProperty().Get().size(), 2u);
    EXPECT_NE(dynamic_cast<CTxRender*>(clone->FindChild(CName(u"Render")).As<CNode>()), nullptr);
    EXPECT_NE(dynamic_cast<CSwitch*>(clone->FindChild(CName(u"MaterialType")).As<CNode>()), nullptr);

    // A service marker's parts.
    auto* markers = At<CGroupClone>(u"Service/Pool");
    ASSERT_NE(markers, nullptr);
    // Tag 0 is enough here, as only the clone's parts are checked. The clone stays acquired until
    // HideServiceMarkers, which must leave the pool with nothing enabled.
    CNode* marker = markers->AcquireByTag(0).As<CNode>();
    ASSERT_NE(marker, nullptr);
    EXPECT_NE(dynamic_cast<CTx*>(marker->FindChild(CName(u"Main")).As<CNode>()), nullptr);
    CNode* property = marker->FindChild(CName(u"Property")).As<CNode>();
    ASSERT_NE(property, nullptr);
    EXPECT_NE(property->FindChild(CName(u"Blocked")).As<CNode>(), nullptr);
    EXPECT_NE(property->FindChild(CName(u"Required")).As<CNode>(), nullptr);
    HideServiceMarkers();
    EXPECT_TRUE(markers->IsAllDisabled());
}
