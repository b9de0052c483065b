// The tool in the hand: the "Tool" slot of a real 3D:Tx tree, loaded from a small node file,
// pointed at the held tool's proxy for the holder's kind and switched on and off by the shown flag.
#include "game/sim/service/Tool.h"

#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/Reference.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/instance/InstanceTypes.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/Resource.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/game/sim/world/FlatLocal.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace
{
// The map source set in SetUp is a lambda that captures nothing, so it reaches the map through
// this pointer. SetUp fills it and TearDown clears it.
CEntityMap* g_ToolHandMap = nullptr;

/// People drawn from a pool whose tree has a "Tool" slot, and an axe whose "Instancer" folder
/// holds a proxy for people ("Person", the holders' definition name) and one for others.
const char16_t* const kToolHandDefinitions = u"Instancer/Tx:{ Name:\"Instancer\" }\n"
                                             u"Instancer/Tx:{ Name:\"Held\" }\n"
                                             u"Group/File/Asset:\n"
                                             u"{\n"
                                             u"  Name:\"Body\"\n"
                                             u"  Group:\n"
                                             u"  {\n"
                                             u"    Name:\"Instance\"\n"
                                             u"    Group:{ Name:\"Slot\" Reference:{ Name:\"Tool\" } }\n"
                                             u"  }\n"
                                             u"}\n"
                                             u"Group:\n"
                                             u"{\n"
                                             u"  Name:\"3D\"\n"
                                             u"  Group/Instance:{ Name:\"Pool\" Instancer:\"../../Instancer\" "
                                             u"Asset:\"../../Body\" }\n"
                                             u"}\n"
                                             u"Group:\n"
                                             u"{\n"
                                             u"  Name:\"Axe\"\n"
                                             u"  Group:\n"
                                             u"  {\n"
                                             u"    Name:\"Instancer\"\n"
                                             u"    Instancer/Proxy:{ Name:\"Person\" Instancer:\"../../../Held\" }\n"
                                             u"  }\n"
                                             u"}\n";

// Runs a person through the real path: the definitions are loaded from a file, the axe and the
// person get their entities inside the loaded tree, and the tests then look at the drawn person's
// "Tool" slot node. The location, drawing and tool components are members of the fixture, attached
// by hand to a probe entity.
class ToolHandTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterEngineNodeTypes();
        RegisterInstanceNodeTypes();
        // The node types are registered before the first CreateNodeAtPath call that names them.
        RegisterNodeType(u"Entity:Local", u"", &CreateNewNode<CFlatLocal>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        m_MapNode = CreateNodeAtPath(CName(u"Entity:Local"), CName(u"Tarvion/Entity/Local"), m_Root);
        auto* map = m_MapNode.As<CFlatLocal>();
        map->SizeProperty().Set(U32X2{56, 64});
        map->ClearOccupancyLayers();
        map->ComputeSlopeGrid();
        g_ToolHandMap = map;
        // Answers for the local kind and gives null for other kinds.
        SetLocationMapSource([](uint32_t kind) { return kind == kLocationKindLocal ? g_ToolHandMap : nullptr; });

        const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "ToolHand.qor";
        WriteFileBytes(file, Utf16File(kToolHandDefinitions));
        // What the file defines ends up below this node, so "Axe" in the text is found as
        // Tarvion/Entity/Person/Axe.
        m_File = CreateNodeAtPath(CName(u"Group:File"), CName(u"Tarvion/Entity/Person"), m_Root);
        auto* group = dynamic_cast<CGroupFile*>(m_File.Get());
        ASSERT_NE(group, nullptr);
        group->SetFile(file.u16string());
        // Loading goes on in jobs, so events are pumped and finished jobs cleared until the group
        // is neither loading nor counting running loads. The wait gives up after 2000 passes of at
        // least 1 ms, about two seconds.
        for (int i = 0; i < 2000 && (group->IsLoading() || group->GetRunningLoadCount() != 0); ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A load that failed or ran out of time is caught here: a fatal failure in SetUp keeps the
        // test body from running, while TearDown still runs.
        ASSERT_NE(Find(u"Tarvion/Entity/Person/Axe/Instancer/Person"), nullptr);

        // The resource's entity is created inside the loaded "Axe" folder, next to the "Instancer"
        // folder that holds its proxies.
        CHandle axe = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/Person/Axe/Entity"), m_Root);
        m_Nodes.push_back(axe);
        m_Axe = axe.As<CEntityResource>();
        ASSERT_NE(m_Axe, nullptr);
        m_Axe->SetState(kStateEnabled);

        m_Person = Make(u"Entity:Human:Alive", u"Tarvion/Entity/Person/Alive");
        // The count limit and the three components are in place before the create event is sent at
        // the end of SetUp.
        m_Person->CountLimitProperty().Set(8);
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Location, &m_Visual, &m_Tools})
            component->SetOwner(m_Person);
        m_Person->OnEvent(kGameMessageCreate, nullptr, 0);
    }
    void TearDown() override
    {
        // The components are detached in the reverse of the order they were attached, while the
        // person still exists; the base class tears down last.
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Tools, &m_Visual, &m_Location})
            component->SetOwner(nullptr);
        // The source goes before the pointer it reads and before the map node is released.
        SetLocationMapSource(nullptr);
        g_ToolHandMap = nullptr;
        m_MapNode.Release();
        m_File.Release();
        EntityTest::TearDown();
    }

    CNode* Find(const char16_t* path) { return FindNodeFrom(CName(path), false, m_Root).As<CNode>(); }
    // Sends the visible message for one person, which fills the slots of the person's drawn node
    // from the components.
    void Show(uint16_t id) { CEntity::Send(*m_Person, id, kInstanceMessageVisible, kNoInstanceHandle, 0); }
    // Gives null when the person has no "Tool" slot node or when that node is no reference. The
    // test looks the slot up again after Show instead of relying on an earlier pointer.
    CReference* Slot(uint16_t id)
    {
        return dynamic_cast<CReference*>(m_Visual.FindSlotNode(id, CName(u"Tool")).As<CNode>());
    }

    CHandle m_MapNode;
    CHandle m_File;
    CEntityResource* m_Axe = nullptr;
    CProbeEntity* m_Person = nullptr;
    CComponentLocationFootprint m_Location;
    CComponent3DTx m_Visual;
    CComponentTool m_Tools;
};
} // namespace

TEST_F(ToolHandTest, TheHandShowsTheToolsProxyAndTheShownFlagSwitchesTheSlot)
{
    const uint16_t id = m_Location.SpawnAt(20.0f, 30.0f, 0.0f, 10.0f, kNoInstanceHandle, 0);
    ASSERT_NE(id, kNoInstanceId);
    // The tool is set before the person is first shown, so the checks below cover the filling of a
    // fresh node, not a change to one already drawn.
    m_Tools.SetStoredResource(id, m_Axe);
    EXPECT_EQ(m_Tools.GetStoredResource(id), m_Axe);
    Show(id);
    CReference* slot = Slot(id);
    ASSERT_NE(slot, nullptr);
    // The axe's proxy is picked by the holders' definition name, "Person", and compared by node
    // identity.
    CNode* proxy = Find(u"Tarvion/Entity/Person/Axe/Instancer/Person");
    EXPECT_EQ(slot->ReferenceNodeProperty().GetTargetNode().Get(), proxy) << "a fresh node shows the held tool";
    EXPECT_EQ(slot->GetStateIndex(), kStateEnabled);

    // No visible message follows before the check, so hiding has to switch off the slot that is
    // already drawn.
    m_Tools.HideTool(id, false);
    EXPECT_EQ(slot->GetStateIndex(), kStateDisabled);
    // Filling the node again must follow the stored flag and not switch the slot back on just
    // because a tool is held.
    Show(id);
    EXPECT_EQ(Slot(id)->GetStateIndex(), kStateDisabled) << "hidden stays hidden";
    m_Tools.ShowTool(id, false);
    EXPECT_EQ(Slot(id)->GetStateIndex(), kStateEnabled);

    // Dropping the tool empties the hand; the same tool again writes nothing.
    m_Tools.SetStoredResource(id, nullptr);
    // The reference itself is emptied here, which is more than the disabled state that hiding
    // gives.
    EXPECT_EQ(Slot(id)->ReferenceNodeProperty().GetTargetNode().Get(), nullptr);
    m_Tools.SetStoredResource(id, m_Axe);
    // Taken once the axe is back in the hand. Comparing targets would miss a second write of the
    // same node; an equal change stamp shows that the property was not written.
    const uint32_t stamp = Slot(id)->ReferenceNodeProperty().GetChangeStamp();
    m_Tools.SetStoredResource(id, m_Axe);
    EXPECT_EQ(Slot(id)->ReferenceNodeProperty().GetChangeStamp(), stamp);
}
