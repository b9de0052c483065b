// A small game for the saved-game fuzz target and its seed: State:Game and the play state (its
// record: tutorial, wiki page, the windows' flags and places) and two entities that keep
// instances, each with a value and a link per instance (the array classes), so that a saved game
// holds every record form the kernel writes, and a store of berries in the middle of its decay
// cycle (the storage record: cycle state, snapshot, decays, amounts, service bytes), and a
// gatherers' and a choppers' work group with job counts, members and the gatherers' picks (the
// group record, the visitor record, the selections, the choppers' pairs) with the gather order the
// pick made (the order record), and two construction sites with their building types, placements
// and ordering groups (the site record), and of food and crafts: farms with their crops (the target
// array), fishers', herders', farmers' and crafters' groups (the herd's sizes, the crafters' picks)
// with the craft order the pick made, a craft job, the plant and craft behaviours' records, a
// processing place part way through a batch (progress, jobs done) and milk stores, and of hunting
// and expeditions: hunters' groups with their sizes and chosen species, and computer peoples with
// their trade pairs part way through a day's sweep, map features part way through their season's
// sweep, and the world's records: the planet (its year, sea, calendar and weather), the region map
// and the local map with its water and flow textures, goals of a group with target points and the
// group's goal set, and trait entries of the peoples with their definitions. Header only: the
// seed maker and the target share it.
#pragma once

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/Texture2.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "game/app/SavedGame.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/GameMessages.h"
#include "game/entity/InstanceArrays.h"
#include "game/entity/Notification.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/Cells.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceDisband.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/behavior/Craft.h"
#include "game/sim/behavior/Plant.h"
#include "game/sim/service/StorageMilk.h"
#include "game/sim/service/StorageProcess.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/Crafting.h"
#include "game/sim/faction/GroupSlot.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Migrant.h"
#include "game/sim/faction/WillLeave.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/faction/Fame.h"
#include "game/sim/work/Farm.h"
#include "game/sim/work/Fishing.h"
#include "game/sim/work/Hunt.h"
#include "game/sim/work/TaskChop.h"
#include "game/sim/work/TaskProcess.h"
#include "game/sim/work/WorkHerd.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/Work.h"
#include "game/sim/work/ExpeditionSteps.h"
#include "engine/render/Texture2.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "game/sim/world/Weather.h"
#include "game/sim/world/World.h"
#include "game/play/StatePlay.h"

#include <cfloat>

class CSavedWorldComponent : public CComponent
{
public:
    CSavedWorldComponent() : CComponent(u"SavedWorld", 30) {}
    void OnEvent(uint32_t code, void* payload) override
    {
        values.SetOwner(GetOwnerEntity());
        links.SetOwner(GetOwnerEntity());
        values.OnEvent(code, payload);
        links.OnEvent(code, payload);
    }
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord) override
    {
        return links.OnInstanceMessage(id, code, argument);
    }
    CInstanceArray values;
    CInstanceLinkArray links;
};

class CSavedWorldEntity : public CEntity
{
public:
    explicit CSavedWorldEntity(const char16_t* name, uint16_t countLimit = 32) : CEntity(name, countLimit) {}
    void OnCreate() override
    {
        CEntity::OnCreate();
        component.SetOwner(this);
    }
    void Destroy() override
    {
        component.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CSavedWorldComponent component;
};

/// People who learn: their trait entries and their known lists with the shown values.
class CSavedWorldLearners : public CEntity
{
public:
    explicit CSavedWorldLearners(const char16_t* name) : CEntity(name, 8) {}
    void OnCreate() override
    {
        CEntity::OnCreate();
        traits.SetOwner(this);
        knowledge.SetOwner(this);
    }
    void Destroy() override
    {
        knowledge.SetOwner(nullptr);
        traits.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CComponentTrait traits;
    CComponentKnowledge knowledge;
};

inline CNode* MakeSavedWorldEntity(const char16_t* name)
{
    return new CSavedWorldEntity(name);
}

/// A store of one resource for all its instances, as granaries are.
class CSavedWorldStore : public CEntity
{
public:
    explicit CSavedWorldStore(const char16_t* name) : CEntity(name, 16) {}
    void OnCreate() override
    {
        CEntity::OnCreate();
        storage.SetOwner(this);
        tool.SetOwner(this);
    }
    void Destroy() override
    {
        tool.SetOwner(nullptr);
        storage.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CComponentStorageFixed storage;
    /// A held tool per instance: its handle and shown arrays are in the record.
    CComponentTool tool;
};

inline CNode* MakeSavedWorldStore(const char16_t* name)
{
    return new CSavedWorldStore(name);
}

inline CNode* MakeSavedWorldResource(const char16_t* name)
{
    return new CEntityResource(name);
}

inline CNode* MakeSavedWorldGatherers(const char16_t* name)
{
    return new CEntityWorkGather(name);
}

inline CNode* MakeSavedWorldChoppers(const char16_t* name)
{
    return new CEntityWorkChop(name);
}

inline CNode* MakeSavedWorldGatherOrder(const char16_t* name)
{
    return new CEntityOrderGather(name);
}

inline constexpr const char16_t* kSavedWorldStorePath = u"/Tarvion/Entity/Store";
inline constexpr const char16_t* kSavedWorldGatherersPath = u"/Tarvion/Entity/Gatherers";
inline constexpr const char16_t* kSavedWorldChoppersPath = u"/Tarvion/Entity/Choppers";
inline constexpr const char16_t* kSavedWorldAreaPath = u"/Tarvion/Entity/Stockpile";

inline CNode* MakeSavedWorldArea(const char16_t* name)
{
    return new CEntityAreaStorage(name);
}

inline constexpr const char16_t* kSavedWorldSitesPath = u"/Tarvion/Entity/Sites";

inline CNode* MakeSavedWorldSites(const char16_t* name)
{
    return new CEntityAreaBuild(name);
}

/// A processing place: its store's batches, each with its progress and jobs done.
class CSavedWorldProcessPlace : public CEntity
{
public:
    explicit CSavedWorldProcessPlace(const char16_t* name) : CEntity(name, 8) {}
    void OnCreate() override
    {
        CEntity::OnCreate();
        storage.SetOwner(this);
    }
    void Destroy() override
    {
        storage.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CComponentStorageProcess storage;
};

/// Animals with milk stores.
class CSavedWorldMilker : public CEntity
{
public:
    explicit CSavedWorldMilker(const char16_t* name) : CEntity(name, 8) {}
    void OnCreate() override
    {
        CEntity::OnCreate();
        milk.SetOwner(this);
    }
    void Destroy() override
    {
        milk.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CComponentMilk milk;
};

/// Buildings whose slots hold members, some marked for disbanding.
class CSavedWorldSlotted : public CEntity
{
public:
    explicit CSavedWorldSlotted(const char16_t* name) : CEntity(name, 8) {}
    void OnCreate() override
    {
        CEntity::OnCreate();
        disband.SetOwner(this);
        slots.SetOwner(this);
    }
    void Destroy() override
    {
        slots.SetOwner(nullptr);
        disband.SetOwner(nullptr);
        CEntity::Destroy();
    }
    CComponentDisband disband;
    CComponentGroupSlot slots;
};

/// A people as far as its fame and cultures go: its trait entries hold the mixes.
class CSavedWorldTribe : public CEntity
{
public:
    explicit CSavedWorldTribe(const char16_t* name) : CEntity(name, 8) {}
    ~CSavedWorldTribe() override { DetachEmbeddedComponents(*this, attached); }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, attached);
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&traits, &culture, &fame}, attached);
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, attached);
        CEntity::Destroy();
    }
    CComponentTrait traits;
    CComponentCulture culture;
    CComponentFame fame;
    std::vector<CComponent*> attached;
};

template <class TNode>
CNode* MakeSavedWorldNode(const char16_t* name)
{
    return new TNode(name);
}

/// R16, the pixel format of the local map's terrain in the saved world.
inline constexpr uint32_t kSavedWorldHeightFormat = 2;
inline constexpr const char16_t* kSavedWorldFarmsPath = u"/Tarvion/Entity/Farms";
inline constexpr const char16_t* kSavedWorldCraftersPath = u"/Tarvion/Entity/Crafters";
inline constexpr const char16_t* kSavedWorldHerdersPath = u"/Tarvion/Entity/Herders";
inline constexpr const char16_t* kSavedWorldPlacesPath = u"/Tarvion/Entity/Places";
inline constexpr const char16_t* kSavedWorldMilkersPath = u"/Tarvion/Entity/Milkers";
inline constexpr const char16_t* kSavedWorldHallsPath = u"/Tarvion/Entity/Halls";
inline constexpr const char16_t* kSavedWorldHuntersPath = u"/Tarvion/Entity/Hunters";
inline constexpr const char16_t* kSavedWorldPeoplesPath = u"/Tarvion/Entity/Peoples";
inline constexpr const char16_t* kSavedWorldFeaturesPath = u"/Tarvion/Entity/Features";

/// Makes the game once per process (the engine's types exist already); answers its two entities.
inline void MakeSavedGameWorld(CSavedWorldEntity*& tree, CSavedWorldEntity*& human)
{
    static CHandle treeNode;
    static CHandle humanNode;
    if (!treeNode.IsAlive() || !humanNode.IsAlive())
    {
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"Entity:Vegetal:Tree", u"", &MakeSavedWorldEntity, false);
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakeSavedWorldEntity, false);
        InstallSavedGameServices();
        CHandle game = CreateNode(CName(u"State:Game"), CName(u"Game"), GetRootNode());
        // The play state's record among the game states', with a window flag and position that
        // it carries.
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, false);
        CreateNode(CName(u"State:Game:Play"), CName(u"Play"), game);
        if (CNode* open = CreateNodeAtPath(CName(u"Bool"), CName(u"/Tarvion/GUI/Property/Main/WindowGroup"), GetRootNode()).As<CNode>())
            open->FindProperty(CName(u"Value")).As<CProperty>()->SetBool(true);
        if (CNode* drag = CreateNodeAtPath(CName(u"F32x2"), CName(u"/Tarvion/GUI/WindowGroup/Main/Main/Drag"), GetRootNode()).As<CNode>())
            drag->FindProperty(CName(u"Value")).As<CProperty>()->SetF32X2(0.8403f, 0.5156f);
        CHandle folder = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Entity"), GetRootNode());
        treeNode = CreateNode(CName(u"Entity:Vegetal:Tree"), CName(u"Tree"), folder);
        humanNode = CreateNode(CName(u"Entity:Human:Alive"), CName(u"Human"), folder);
        treeNode.As<CNode>()->SetState(kStateEnabled);
        humanNode.As<CNode>()->SetState(kStateEnabled);
        // Berries that last a twentieth of a year, ten to a store.
        RegisterNodeType(u"Entity:Resource", u"", &MakeSavedWorldResource, false);
        RegisterNodeType(u"Entity:Object", u"", &MakeSavedWorldStore, false);
        CHandle berries = CreateNode(CName(u"Entity:Resource"), CName(u"Berries"), folder);
        CHandle store = CreateNode(CName(u"Entity:Object"), CName(u"Store"), folder);
        if (auto* resource = berries.As<CEntityResource>(); resource != nullptr)
            resource->DecayProperty().Set(0.05f);
        if (auto* stores = store.As<CSavedWorldStore>(); stores != nullptr)
        {
            stores->storage.StorageResourceProperty().SetNode(berries);
            stores->storage.StorageCountProperty().Set(10.0f);
        }
        berries.As<CNode>()->SetState(kStateEnabled);
        store.As<CNode>()->SetState(kStateEnabled);
        // A stockpile: its selections and locks follow the area's record.
        RegisterNodeType(u"Entity:Area:Storage", u"", &MakeSavedWorldArea, false);
        CHandle area = CreateNode(CName(u"Entity:Area:Storage"), CName(u"Stockpile"), folder);
        area.As<CNode>()->SetState(kStateEnabled);
        // Construction sites: their building types, placements and ordering groups.
        RegisterNodeType(u"Entity:Area:Build", u"", &MakeSavedWorldSites, false);
        CHandle sites = CreateNode(CName(u"Entity:Area:Build"), CName(u"Sites"), folder);
        sites.As<CNode>()->SetState(kStateEnabled);
        // Work groups and the order a gatherers' pick makes.
        RegisterNodeType(u"Entity:Order:Gather", u"", &MakeSavedWorldGatherOrder, false);
        RegisterNodeType(u"Entity:Work:Gather", u"", &MakeSavedWorldGatherers, false);
        RegisterNodeType(u"Entity:Work:Chop", u"", &MakeSavedWorldChoppers, false);
        const char16_t* const kinds[][2] = {{u"Entity:Order:Gather", u"GatherOrder"},
                                            {u"Entity:Work:Gather", u"Gatherers"},
                                            {u"Entity:Work:Chop", u"Choppers"}};
        for (const auto& kind : kinds)
        {
            CHandle node = CreateNode(CName(kind[0]), CName(kind[1]), folder);
            if (CNode* made = node.As<CNode>())
                made->SetState(kStateEnabled);
        }
        // Food and crafts: farms, the groups, orders, jobs and behaviours that save records of
        // their own, a processing place and milk stores.
        struct CSavedWorldKind
        {
            const char16_t* type;
            NodeFactory factory;
            const char16_t* name;
        };
        const CSavedWorldKind food[] = {
            {u"Entity:Area:Farm", &MakeSavedWorldNode<CEntityAreaFarm>, u"Farms"},
            {u"Entity:Order:Craft", &MakeSavedWorldNode<CEntityOrderCraft>, u"CraftOrder"},
            {u"Entity:Order:Fish", &MakeSavedWorldNode<CEntityOrderFish>, u"FishOrder"},
            {u"Entity:Task:Craft", &MakeSavedWorldNode<CEntityTaskCraft>, u"CraftTask"},
            {u"Entity:Task:Process", &MakeSavedWorldNode<CEntityTaskProcess>, u"ProcessTask"},
            {u"Entity:Behavior:Plant", &MakeSavedWorldNode<CEntityBehaviorPlant>, u"PlantBehavior"},
            {u"Entity:Behavior:Craft", &MakeSavedWorldNode<CEntityBehaviorCraft>, u"CraftBehavior"},
            {u"Entity:Work:Craft", &MakeSavedWorldNode<CEntityWorkCraft>, u"Crafters"},
            {u"Entity:Work:Herd", &MakeSavedWorldNode<CEntityWorkHerd>, u"Herders"},
            {u"Entity:Work:Fish", &MakeSavedWorldNode<CEntityWorkFish>, u"Fishers"},
            {u"Entity:Work:Farm", &MakeSavedWorldNode<CEntityWorkFarm>, u"Farmers"},
            {u"Entity:Heap", &MakeSavedWorldNode<CSavedWorldProcessPlace>, u"Places"},
            {u"Entity:Animal:Livestock", &MakeSavedWorldNode<CSavedWorldMilker>, u"Milkers"},
            {u"Entity:Construction:Building", &MakeSavedWorldNode<CSavedWorldSlotted>, u"Halls"},
            {u"Entity:Work:Hunt", &MakeSavedWorldNode<CEntityWorkHunt>, u"Hunters"},
            {u"Entity:Faction:AI", &MakeSavedWorldNode<CEntityFactionAI>, u"Peoples"},
            {u"Entity:Goal:Raid", &MakeSavedWorldNode<CEntityGoalRaid>, u"RaidGoals"},
            // Trait definitions (their greatest values) for the peoples' trait entries.
            {u"Entity:Trait", &MakeSavedWorldNode<CEntityTrait>, u"Brave"},
            {u"Entity:Policy", &MakeSavedWorldNode<CEntityPolicy>, u"Rationing"},
            {u"Entity:Faction", &CreatePlayerFactionNode, u"Faction"},
            {u"Entity:Knowledge", &MakeSavedWorldNode<CEntityKnowledge>, u"Lore"},
            {u"Entity:Human:Learner", &MakeSavedWorldNode<CSavedWorldLearners>, u"Learners"},
            {u"Entity:Feature", &MakeSavedWorldNode<CEntityFeature>, u"Features"},
            {u"Entity:Goal:Migrate", &MakeSavedWorldNode<CEntityGoalMigrate>, u"Migrations"},
            // Newcomers (their location, group and container records; none waits without
            // people), idlers' goals with their points and a will to leave part way.
            {u"Entity:Migrant", &MakeSavedWorldNode<CEntityMigrant>, u"Migrants"},
            {u"Entity:Goal:Mockup", &MakeSavedWorldNode<CEntityGoalMockup>, u"Idlers"},
            {u"Entity:Will:Leave", &MakeSavedWorldNode<CEntityWillLeave>, u"Leavers"},
            // The world: the planet's calendar, sea and weather, the region map and the local map
            // with its camera's place in the map's record.
            {u"Entity:Global", &CreateEntityGlobalNode, u"Global"},
            {u"Entity:Region", &CreateEntityRegionNode, u"Region"},
            {u"Entity:Local", &CreateEntityLocalNode, u"Local"},
            {u"Entity:Notification:Target", &MakeSavedWorldNode<CEntityNotificationTarget>, u"Notifications"},
            // Tribes with their cultures' mixes and fame.
            {u"Entity:Culture", &MakeSavedWorldNode<CEntityCulture>, u"Mesolithic"},
            {u"Entity:Group", &MakeSavedWorldNode<CSavedWorldTribe>, u"Tribes"},
        };
        for (const CSavedWorldKind& kind : food)
        {
            RegisterNodeType(kind.type, u"", kind.factory, false);
            CHandle node = CreateNode(CName(kind.type), CName(kind.name), folder);
            if (CNode* made = node.As<CNode>())
                made->SetState(kStateEnabled);
        }
        // The local map's water: its height texture behind the map's `WaterHeight` shape and the
        // flow texture at the path the water component draws into, both on the CPU.
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, false);
        RegisterNodeType(u"Shape:Heightmap", u"", FindRenderNodeFactory(u"Shape:Heightmap"), false);
        CHandle water = CreateNodeAtPath(CName(u"Texture2"), CName(u"/Tarvion/Entity/Local/Water/Texture/Height"),
                                         GetRootNode());
        CreateNodeAtPath(CName(u"Texture2"), CName(u"/Tarvion/Entity/Local/Water/Texture/Flow"), GetRootNode());
        CHandle shape = CreateNodeAtPath(CName(u"Shape:Heightmap"), CName(u"/Tarvion/Entity/Local/Water/Shape"),
                                         GetRootNode());
        auto* local = FindNodeAtPath(u"/Tarvion/Entity/Local").As<CEntityLocal>();
        if (auto* heightmap = shape.As<CShapeHeightmap>(); heightmap != nullptr && local != nullptr)
        {
            heightmap->TextureProperty().SetNode(water);
            local->WaterHeightProperty().SetNode(shape);
        }
        // The local map's terrain heights travel in its record: a small slope of its own. The
        // textures live on the CPU here (the render module brings their factory in the program).
        CHandle heights = CreateNode(CName(u"Texture2"), CName(u"LocalHeights"), folder);
        CHandle terrainShape = CreateNode(CName(u"Shape:Heightmap"), CName(u"LocalTerrain"), folder);
        auto* texture = dynamic_cast<CTexture2*>(heights.As<CNode>());
        auto* terrain = dynamic_cast<CShapeHeightmap*>(terrainShape.As<CNode>());
        if (texture != nullptr && terrain != nullptr && local != nullptr)
        {
            constexpr uint32_t kSide = 8;
            texture->SizeProperty().Set(U32X2{kSide, kSide});
            texture->PixelFormatProperty().SetIndex(kSavedWorldHeightFormat);
            std::vector<uint8_t> bytes(kSide * kSide * 2);
            for (size_t i = 0; i < bytes.size(); i += 2)
                bytes[i + 1] = static_cast<uint8_t>(i * 2);
            texture->BufferProperty().Set(bytes);
            terrain->TextureProperty().SetNode(heights);
            local->TerrainHeightProperty().SetNode(terrainShape);
        }
    }
    // The local map's mask textures beside it, in which the masks keep their cells.
    if (!FindNodeType(CName(u"Texture2")).IsAlive())
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, false);
    for (const char16_t* path : {u"/Tarvion/Entity/Terrain/Texture/Mask/Cover", u"/Tarvion/Entity/Terrain/Texture/Mask/Groove"})
        if (!FindNodeFrom(CName(path), false, GetRootNode()).IsAlive())
            CreateNodeAtPath(CName(u"Texture2"), CName(path), GetRootNode());
    tree = treeNode.As<CSavedWorldEntity>();
    human = humanNode.As<CSavedWorldEntity>();
}

/// A small local map, ready, with trodden and ploughed cells part way through their sweeps and
/// an hour of weather.
inline void PopulateSavedLocalMap()
{
    CEntityLocal* local = GetEntityLocal();
    if (local == nullptr)
        return;
    local->SizeProperty().Set(U32X2{4, 8});
    local->HeightRangeProperty().Set(F32X3{10000.0f, 10400.0f, 400.0f});
    local->SetMapReady(true);
    CComponentMask& tread = local->GetMaskTread();
    CComponentMask& plow = local->GetMaskPlow();
    tread.OnEvent(kGameMessagePreSimulationBegin, nullptr);
    plow.OnEvent(kGameMessagePreSimulationBegin, nullptr);
    tread.SetCell(3, 3, 0.0f, 0.0f, 1.0f);
    plow.SetCell(4, 4, 1.0f, 0.0f, 1.0f);
    tread.OnEvent(kGameMessageDay, nullptr);
    for (int minute = 0; minute < 300; ++minute)
        tread.OnEvent(kGameMessageMinute, nullptr);
    CComponentWeatherLocal& weather = local->GetWeather();
    weather.OnEvent(kGameMessageLocalMapCreated, nullptr);
    weather.OnEvent(kGameMessageHour, nullptr);
}

/// Two farms, one growing the trees; a group of each food and craft kind with a member, the
/// crafters having picked the berries; a processing place set to the berries with a batch part way
/// done; three milk stores, one full.
inline void PopulateSavedFoodAndCrafts(CSavedWorldStore& store, CSavedWorldEntity& tree, CSavedWorldEntity& human)
{
    CEntityResource* berries = store.storage.GetStoredResource(0);
    if (auto* farms = dynamic_cast<CEntityAreaFarm*>(FindNodeAtPath(kSavedWorldFarmsPath).As<CNode>()))
    {
        const uint16_t sown = farms->CreateInstance(kNoInstanceHandle, 0);
        farms->CreateInstance(kNoInstanceHandle, 0);
        if (sown != kNoInstanceId)
            farms->SetTarget(sown, tree.GetInstanceHandle(kNoInstanceId));
    }
    for (const char16_t* path : {kSavedWorldCraftersPath, kSavedWorldHerdersPath, u"/Tarvion/Entity/Fishers",
                                 u"/Tarvion/Entity/Farmers"})
    {
        auto* work = dynamic_cast<CWork*>(FindNodeAtPath(path).As<CNode>());
        const uint16_t group = work != nullptr ? work->CreateInstance(kNoInstanceHandle, 0) : kNoInstanceId;
        if (group == kNoInstanceId)
            continue;
        work->GetGroupWork().SetJobCount(group, 1u);
        work->GetGroupWork().AddMember(group, human.GetInstanceHandle(1));
        auto* crafters = dynamic_cast<CEntityWorkCraft*>(work);
        if (crafters != nullptr && berries != nullptr)
            crafters->SetResourceSelected(group, berries->GetInstanceHandle(kNoInstanceId), true);
    }
    if (auto* places = dynamic_cast<CSavedWorldProcessPlace*>(FindNodeAtPath(kSavedWorldPlacesPath).As<CNode>()))
        for (uint16_t i = 0; i < 2; ++i)
        {
            const uint16_t id = places->CreateInstance(kNoInstanceHandle, 0);
            if (id == kNoInstanceId || berries == nullptr)
                continue;
            places->storage.SetStoredResource(id, berries);
            places->storage.AddResource(id, 2.0f + float(i), 0.05f);
        }
    if (auto* milkers = dynamic_cast<CSavedWorldMilker*>(FindNodeAtPath(kSavedWorldMilkersPath).As<CNode>()))
        for (uint16_t i = 0; i < 3; ++i)
        {
            const uint16_t id = milkers->CreateInstance(kNoInstanceHandle, 0);
            if (id != kNoInstanceId && i == 0)
                milkers->milk.AddResource(id, 1.0f, 0.0f);
        }
    // Three buildings: one marked for disbanding, one whose slots hold a tree and a person.
    if (auto* halls = dynamic_cast<CSavedWorldSlotted*>(FindNodeAtPath(kSavedWorldHallsPath).As<CNode>()))
        for (uint16_t i = 0; i < 3; ++i)
        {
            const uint16_t id = halls->CreateInstance(kNoInstanceHandle, 0);
            if (id == kNoInstanceId)
                continue;
            if (i == 1)
                halls->disband.RequestDisband(id);
            if (i == 2)
            {
                halls->slots.AddMember(id, tree.GetInstanceHandle(0));
                halls->slots.AddMember(id, human.GetInstanceHandle(2));
            }
        }
}

/// Two hunters' groups, one of a size of its own that chose the trees as its species; three computer
/// peoples, one gone again, each with a trade pair of the berries and the trees, the sweep part way
/// through a day.
inline void PopulateSavedHuntingAndExpeditions(CSavedWorldStore& store, CSavedWorldEntity& tree,
                                               CSavedWorldEntity& human)
{
    CEntityResource* berries = store.storage.GetStoredResource(0);
    const uint32_t trees = tree.GetInstanceHandle(kNoInstanceId);
    if (auto* hunters = dynamic_cast<CEntityWorkHunt*>(FindNodeAtPath(kSavedWorldHuntersPath).As<CNode>()))
        for (uint16_t i = 0; i < 2; ++i)
        {
            const uint16_t group = hunters->CreateInstance(kNoInstanceHandle, 0);
            if (group == kNoInstanceId || i != 0)
                continue;
            hunters->GetGroupWork().SetJobCount(group, 2u);
            hunters->GetGroupWork().AddMember(group, human.GetInstanceHandle(0));
            hunters->SetSize(group, F32X2{0.25f, 0.75f});
            hunters->ChooseSpecies(group, trees, true);
        }
    if (auto* peoples = dynamic_cast<CEntityFactionAI*>(FindNodeAtPath(kSavedWorldPeoplesPath).As<CNode>()))
    {
        for (uint16_t i = 0; i < 3; ++i)
        {
            const uint16_t id = peoples->CreateInstance(kNoInstanceHandle, 0);
            if (id != kNoInstanceId && berries != nullptr)
                peoples->GetTradeResources().SetTradePair(id, berries->GetInstanceHandle(kNoInstanceId),
                                                          0.2f + 0.3f * float(i), trees, 0.9f - 0.2f * float(i));
        }
        // Trait entries (one keyed to another people, a policy at 0) with the hourly ageing part
        // way through its hour (the trait record).
        auto* brave = dynamic_cast<CEntityTrait*>(FindNodeAtPath(u"/Tarvion/Entity/Brave").As<CNode>());
        auto* rationing = dynamic_cast<CEntityTrait*>(FindNodeAtPath(u"/Tarvion/Entity/Rationing").As<CNode>());
        if (brave != nullptr)
        {
            brave->TimeModeProperty().SetIndex(kTraitTimeDecrease);
            brave->TimeProperty().Set(10.0f);
        }
        SetTraitValue(peoples, 0, brave, 0.6f, kNoInstanceHandle);
        SetTraitValue(peoples, 2, brave, 0.4f, peoples->GetInstanceHandle(0));
        SetTraitValue(peoples, 0, rationing, 0.0f, kNoInstanceHandle);
        peoples->GetTraits().OnEvent(kGameMessageHour, nullptr);
        peoples->GetTraits().OnEvent(kGameMessageMinute, nullptr);
        peoples->GetTraits().OnEvent(kGameMessageMinute, nullptr);
        peoples->DestroyInstance(1, nullptr, nullptr);
        peoples->GetTradeResources().OnEvent(kGameMessageDay, nullptr);
        peoples->GetTradeResources().OnEvent(kGameMessageMinute, nullptr);
        // A raid staying at its target part way through its hour (the goals' stays).
        if (auto* raids = dynamic_cast<CEntityGoalRaid*>(FindNodeAtPath(u"/Tarvion/Entity/RaidGoals").As<CNode>()))
            if (const uint16_t raid = raids->CreateFor(*peoples, 0, kNoInstanceHandle); raid != kNoInstanceId)
            {
                raids->SetStepState(raid, kTripAtTarget);
                raids->SetStayMinutes(raid, 42.0f);
            }
    }
    // Map features part way through their season sweep (the distribution's record), one gone.
    if (auto* features = dynamic_cast<CEntityFeature*>(FindNodeAtPath(kSavedWorldFeaturesPath).As<CNode>()))
    {
        // Held by a tree: the saved world's maps have no ground to stand features on.
        for (int i = 0; i < 4; ++i)
            features->GetLocation().Spawn(tree.GetInstanceHandle(0), kNoInstanceHandle);
        features->GetDistribution().OnEvent(kGameMessageSeason, nullptr);
        features->GetDistribution().OnEvent(kGameMessageMinute, nullptr);
        features->GetDistribution().OnEvent(kGameMessageMinute, nullptr);
        features->DestroyInstance(2, nullptr, nullptr);
    }
}

/// Goals of the gatherers' group heading for points (the goal records and the group's goal set):
/// three under two keys, one gone again, one part way through its steps; an idler's walk and a
/// will to leave at its drop.
inline void PopulateSavedGoals()
{
    auto* goals = dynamic_cast<CEntityGoalMigrate*>(FindNodeAtPath(u"/Tarvion/Entity/Migrations").As<CNode>());
    auto* gatherers = dynamic_cast<CEntityWorkGather*>(FindNodeAtPath(kSavedWorldGatherersPath).As<CNode>());
    if (goals == nullptr || gatherers == nullptr || gatherers->GetUsedIds().empty())
        return;
    const uint16_t group = gatherers->GetUsedIds().front();
    uint16_t made[3] = {kNoInstanceId, kNoInstanceId, kNoInstanceId};
    for (uint16_t i = 0; i < 3; ++i)
    {
        made[i] = goals->CreateFor(*gatherers, group, i == 2 ? 2u : 5u);
        const float angle = i == 0 ? kGoalPointAnyAngle : 1.5f;
        if (made[i] != kNoInstanceId)
            goals->SetTargetPoint(made[i], F32X4{12.5f * float(i + 1), 40.0f, 101.5f, angle});
    }
    goals->SetStepState(made[2], 17);
    goals->DestroyInstance(made[1], nullptr, nullptr);
    if (auto* idlers = dynamic_cast<CEntityGoalMockup*>(FindNodeAtPath(u"/Tarvion/Entity/Idlers").As<CNode>()))
    {
        const uint16_t idle = idlers->CreateFor(*gatherers, group, kNoInstanceHandle);
        idlers->SetTargetPoint(idle, F32X4{3.5f, 7.25f, 100.0f, kGoalPointAnyAngle});
        idlers->SetStepState(idle, kMockupStateWalk);
    }
    if (auto* leavers = dynamic_cast<CEntityWillLeave*>(FindNodeAtPath(u"/Tarvion/Entity/Leavers").As<CNode>()))
        leavers->SetStepState(leavers->CreateFor(*gatherers, group, kNoInstanceHandle), kLeaveStateDrop);
    // The player's people on their way (the faction location's targets and centres).
    if (auto* faction = dynamic_cast<CEntityFaction*>(FindNodeAtPath(u"/Tarvion/Entity/Faction").As<CNode>());
        faction != nullptr && faction->IsInstanceLive(0))
    {
        faction->GetLocation().SetTarget(0, PlacementRecord{21.5f, 9.5f, 10.25f, kGoalPointAnyAngle});
        faction->GetLocation().OnEvent(kGameMessageMinute, nullptr);
    }
}

/// People who know the lore (the knowledge record): three, one gone again, their shown values
/// behind the values and the daily sweep part way through its day.
inline void PopulateSavedKnowledge()
{
    auto* lore = dynamic_cast<CEntityTrait*>(FindNodeAtPath(u"/Tarvion/Entity/Lore").As<CNode>());
    auto* learners = dynamic_cast<CSavedWorldLearners*>(FindNodeAtPath(u"/Tarvion/Entity/Learners").As<CNode>());
    auto* brave = dynamic_cast<CEntityTrait*>(FindNodeAtPath(u"/Tarvion/Entity/Brave").As<CNode>());
    if (lore == nullptr || learners == nullptr)
        return;
    for (uint16_t i = 0; i < 3; ++i)
    {
        const uint16_t id = learners->CreateInstance(kNoInstanceHandle, 0);
        if (id == kNoInstanceId)
            continue;
        SetTraitValue(learners, id, lore, 0.2f + 0.3f * float(i), kNoInstanceHandle);
        SetTraitValue(learners, id, brave, 0.5f, kNoInstanceHandle);
        learners->knowledge.CopyShownValues(id);
        SetTraitValue(learners, id, lore, 0.9f, kNoInstanceHandle);
    }
    learners->knowledge.OnEvent(kGameMessageDay, nullptr);
    learners->knowledge.OnEvent(kGameMessageMinute, nullptr);
    learners->knowledge.OnEvent(kGameMessageMinute, nullptr);
    learners->DestroyInstance(1, nullptr, nullptr);
}

/// Notifications about two people, each shown once: their pool holds bare panels, so
/// each saves the record of a notification without a text.
inline void PopulateSavedNotifications(CSavedWorldEntity& human)
{
    if (!FindNodeFrom(CName(kNotificationPoolPath), false, GetRootNode()).IsAlive())
        CreateNodeAtPath(CName(u"Group:Clone"), CName(kNotificationPoolPath), GetRootNode());
    auto* notifications = dynamic_cast<CEntityNotificationTarget*>(
        FindNodeAtPath(u"/Tarvion/Entity/Notifications").As<CNode>());
    if (notifications == nullptr)
        return;
    notifications->RepeatProperty().SetIndex(kNotificationRepeatOnceInstance);
    notifications->Post(human, 0);
    notifications->Post(human, 1);
}

/// Three tribes, one gone again, born of a person (so they need no land): one with a culture and
/// a mix, fame won, and the day's fame sweep part way through (the culture and fame records).
inline void PopulateSavedTribes(CSavedWorldEntity& human)
{
    auto* tribes = dynamic_cast<CSavedWorldTribe*>(FindNodeAtPath(u"/Tarvion/Entity/Tribes").As<CNode>());
    auto* culture = dynamic_cast<CEntityCulture*>(FindNodeAtPath(u"/Tarvion/Entity/Mesolithic").As<CNode>());
    if (tribes == nullptr || culture == nullptr)
        return;
    for (uint16_t i = 0; i < 3; ++i)
    {
        const uint16_t id = tribes->CreateInstance(human.GetInstanceHandle(0), 0);
        tribes->fame.SetFame(id, 1000u * (i + 1u));
    }
    tribes->culture.SetCulture(0, culture);
    SetCultureProportions(tribes, 0, {culture->GetTraitHandle()}, {1.0f});
    tribes->fame.OnEvent(kGameMessageDay, nullptr);
    tribes->fame.OnEvent(kGameMessageMinute, nullptr);
    tribes->DestroyInstance(1, nullptr, nullptr);
}

/// A new game with a few trees (one dead again) and humans that watch them.
inline void PopulateSavedGameWorld(CSavedWorldEntity& tree, CSavedWorldEntity& human)
{
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    BroadcastEntityEvent(kGameMessageCreate, nullptr);
    for (int i = 0; i < 4; ++i)
        tree.CreateInstance(kNoInstanceHandle, 0);
    tree.DestroyInstance(1, nullptr, nullptr);
    for (uint16_t i = 0; i < 3; ++i)
    {
        const uint16_t id = human.CreateInstance(kNoInstanceHandle, 0);
        human.component.values.Set(id, 100u + i);
        human.component.links.SetLink(id, tree.GetInstanceHandle(i == 1 ? 3 : i));
    }
    // Five stores, one gone again, part way through an hour's cycle with part of their decay.
    auto* store = dynamic_cast<CSavedWorldStore*>(FindNodeAtPath(kSavedWorldStorePath).As<CNode>());
    if (store == nullptr)
        return;
    for (uint16_t i = 0; i < 5; ++i)
    {
        const uint16_t id = store->CreateInstance(kNoInstanceHandle, 0);
        store->storage.AddResource(id, 10.0f - float(i), 0.1f * float(i));
    }
    store->DestroyInstance(2, nullptr, nullptr);
    // The first store holds a tool: the berries stand in for one.
    auto* berries = store->storage.GetStoredResource(0);
    if (berries != nullptr)
        store->tool.SetStoredResource(0, berries);
    // Two stockpiles, one choosing berries and locked.
    if (auto* area = dynamic_cast<CEntityAreaStorage*>(FindNodeAtPath(kSavedWorldAreaPath).As<CNode>()))
    {
        const uint16_t chosen = area->CreateInstance(kNoInstanceHandle, 0);
        area->CreateInstance(kNoInstanceHandle, 0);
        if (berries != nullptr)
            area->SelectResource(chosen, berries->GetInstanceHandle(kNoInstanceId));
        area->SetLocked(chosen, true);
    }
    // A gatherers' group of three jobs with a member that picked the berries (its order comes
    // with it), and a choppers' group of two jobs with a member.
    auto* gatherers = dynamic_cast<CEntityWorkGather*>(FindNodeAtPath(kSavedWorldGatherersPath).As<CNode>());
    auto* choppers = dynamic_cast<CEntityWorkChop*>(FindNodeAtPath(kSavedWorldChoppersPath).As<CNode>());
    for (CWork* work : {static_cast<CWork*>(gatherers), static_cast<CWork*>(choppers)})
    {
        if (work == nullptr)
            continue;
        const uint16_t group = work->CreateInstance(kNoInstanceHandle, 0);
        if (group == kNoInstanceId)
            continue;
        work->GetGroupWork().SetJobCount(group, work == gatherers ? 3u : 2u);
        work->GetGroupWork().AddMember(group, human.GetInstanceHandle(work == gatherers ? 0 : 2));
        if (work == gatherers && berries != nullptr)
            gatherers->SetResourceSelected(group, berries->GetInstanceHandle(kNoInstanceId), true);
    }
    // Two sites for the store's kind of building, the second ordered by the gatherers' group; the
    // first gone again.
    if (auto* sites = dynamic_cast<CEntityAreaBuild*>(FindNodeAtPath(kSavedWorldSitesPath).As<CNode>()))
        for (uint16_t i = 0; i < 3; ++i)
        {
            CreationRecord record;
            record.placement = PlacementRecord{10.5f + 4.0f * float(i), 20.0f, FLT_MAX, 0.25f * float(i)};
            record.container = MakeInstanceHandle(store->GetEntityTypeId(), kNoInstanceId);
            CCreationRecordScope scope(record);
            const uint16_t id = sites->CreateInstance(kNoInstanceHandle, MessageWordOf(&record));
            if (i == 0 && id != kNoInstanceId)
                sites->DestroyInstance(id, nullptr, nullptr);
            else if (i == 2 && id != kNoInstanceId && gatherers != nullptr && gatherers->GetInstanceCount() != 0)
                if (auto* owner = dynamic_cast<CComponentGroupLink*>(sites->GetComponentOfKind(kComponentKindOwnerLink)))
                    owner->SetGroup(id, gatherers->GetInstanceHandle(gatherers->GetUsedIds().front()));
        }
    PopulateSavedLocalMap();
    PopulateSavedFoodAndCrafts(*store, tree, human);
    PopulateSavedHuntingAndExpeditions(*store, tree, human);
    PopulateSavedGoals();
    PopulateSavedKnowledge();
    PopulateSavedNotifications(human);
    PopulateSavedTribes(human);
    // The local map's water: a 4 x 4 surface (R16) and its flow (RG8), a river running down one
    // column.
    const char16_t* const waterPaths[2] = {u"/Tarvion/Entity/Local/Water/Texture/Height",
                                           u"/Tarvion/Entity/Local/Water/Texture/Flow"};
    for (int i = 0; i < 2; ++i)
        if (auto* texture = FindNodeAtPath(waterPaths[i]).As<CTexture2>())
        {
            texture->PixelFormatProperty().SetIndex(i == 0 ? 2u : 3u);
            texture->SizeProperty().Set(U32X2{4, 4});
            std::vector<uint8_t> pixels(32, 128);
            for (size_t k = 0; k < pixels.size(); ++k)
                pixels[k] = static_cast<uint8_t>(i == 0 ? 40 + k * 3 : ((k / 2) % 4 == 1 ? 255 : 128));
            texture->BufferProperty().Set(pixels);
        }
    store->storage.StartCycle(60.0f, 1.0f);
    for (int minute = 0; minute < 25; ++minute)
        store->storage.OnEvent(kGameMessageMinute, nullptr);
}
