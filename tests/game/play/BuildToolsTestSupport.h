// What the building tool tests share: the location tests' small map (32 cells a side, columns and
// rows 4 to 27 playable, ground at 10), construction types with the real building location and
// the real "BuildMode" of the build service, the build area, the player's faction, the play states
// (whose mode switch enters and leaves the tool), and the preview's nodes under
// "/Tarvion/Entity/Local/UI3D".
#pragma once

#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/instance/InstancerSlots.h"
#include "game/play/BuildTools.h"
#include "game/play/StatePlay.h"
#include "game/play/WallPlanning.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/service/ServiceBuild.h"
#include "tests/game/sim/location/LocationTestSupport.h"

#include <cmath>

/// A construction type: the building location and the build service with its "BuildMode".
class CTestBuilding : public CEntity
{
public:
    explicit CTestBuilding(const char16_t* name) : CEntity(name) {}
    ~CTestBuilding() override { DetachEmbeddedComponents(*this, {&location, &build}); }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, {&location, &build});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location, &build});
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, {&location, &build});
        CEntity::Destroy();
    }

    CComponentLocationBuilding location;
    CComponentBuild build;
};

class BuildToolsTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Construction:Structure", u"", &CreateNewNode<CTestBuilding>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Work:Group", u"", &CreateNewNode<CFootprintEntity>, true);
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        m_Play = CreateNodeAtPath(CName(u"State:Game:Play"), CName(u"Play"), m_Game);
        m_Local = CreateNodeAtPath(CName(u"State:Game:Play:Local"), CName(u"Local"), m_Play);

        m_Faction = MakeEntity<CEntityFaction>(u"Entity:Faction", u"Faction/Player", 4);
        m_Sites = MakeEntity<CEntityAreaBuild>(u"Entity:Area:Build", u"Area/Build", 256);
        m_Wall = Building(u"Wall", U32X2{1, 3}, kBuildModeStream);
        m_House = Building(u"House", U32X2{3, 3}, kBuildModeDefault);
        Map()->SetMapReady(true);

        const std::u16string preview = std::u16string(u"Tarvion/Entity/Local/UI3D/BuildingPreview");
        MakeNode(u"Tx", preview);
        m_Pool = MakeNode(u"Group:Instance", preview + u"/Pool");
        MakeNode(u"Reference", preview + u"/Mesh");
        MakeNode(u"Tx", preview + u"/Cursor");
        m_Cursor = MakeNode(u"Tx", preview + u"/Cursor/Tx");
        m_CursorRender = MakeNode(u"Tx", preview + u"/Cursor/Tx/Render");
        m_Snap = MakeNode(u"Group", preview + u"/Snap");
        m_SnapPool = MakeNode(u"Group:Instance", preview + u"/Snap/Pool");
        m_Services = MakeNode(u"Group:Clone", u"Tarvion/Entity/Local/UI3D/Service/Pool");
    }

    void TearDown() override
    {
        if (Play() != nullptr)
            Play()->UserModeProperty().SetIndex(kUserModeNone);
        LeaveBuildMode();
        SetPreviewAngle(0.0f);
        GetStrokePoints().clear();
        GetPlannedPlacements().clear();
        m_Local.Release();
        m_Play.Release();
        LocationTest::TearDown();
    }

    /// A construction type of the footprint and build mode.
    CTestBuilding* Building(const char16_t* name, U32X2 size, uint32_t mode)
    {
        auto* type = MakeEntity<CTestBuilding>(u"Entity:Construction:Structure",
                                               std::u16string(u"Construction/") + name + u"/Entity", 64);
        type->location.SizeProperty().Set(size);
        type->build.BuildModeProperty().SetIndex(mode);
        return type;
    }

    CStateGamePlay* Play() { return m_Play.As<CStateGamePlay>(); }
    CStateGamePlayView* Local() { return m_Local.As<CStateGamePlayView>(); }

    /// Picks the type in the blueprint panel and enters "Build".
    void StartBuilding(CEntity* type)
    {
        Local()->BlueprintNode() = type->GetHandle();
        Play()->UserModeProperty().SetIndex(kUserModeBuild);
    }

    /// The enabled children of a pool.
    static std::vector<CTx*> Enabled(CNode* pool)
    {
        std::vector<CTx*> found;
        for (const CHandle& child : pool->GetChildren())
            if (auto* tx = child.As<CTx>(); tx != nullptr && tx->GetStateIndex() == kStateEnabled)
                found.push_back(tx);
        return found;
    }

    /// A stroke of map points.
    static void Stroke(std::initializer_list<F32X2> points) { GetStrokePoints().assign(points); }

    CHandle m_Play;
    CHandle m_Local;
    CEntityFaction* m_Faction = nullptr;
    CEntityAreaBuild* m_Sites = nullptr;
    CTestBuilding* m_Wall = nullptr;
    CTestBuilding* m_House = nullptr;
    CNode* m_Pool = nullptr;
    CNode* m_Cursor = nullptr;
    CNode* m_CursorRender = nullptr;
    CNode* m_Snap = nullptr;
    CNode* m_SnapPool = nullptr;
    CNode* m_Services = nullptr;
};
