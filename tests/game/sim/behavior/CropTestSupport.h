// What the cropping and stripping tests share: the storage tests' small map, people who carry a
// load and hold tools, real bushes, plants and grass of a berry species, the resources they
// yield, a carcass species whose remains become a skeleton, a farm area, and the crop and strip
// behaviours and jobs.
#pragma once

#include "game/sim/behavior/Crop.h"
#include "game/sim/behavior/Strip.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/location/Area.h"
#include "game/sim/service/ServiceCrop.h"
#include "game/sim/service/ServiceStrip.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/TaskStrip.h"
#include "tests/game/sim/creature/ConstitutionTestSupport.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <cfloat>
#include <vector>

// Builds the world the cropping and stripping tests act in, on top of the storage tests' map,
// people and load. SetUp registers the node types, makes the species, tasks, behaviours and tools
// from them, and then attaches the tool components, an order each later part depends on. Tests
// then place single instances with the spawning helpers and claim cells for farms. The tool
// components are members of the fixture while their owners are entities, so TearDown takes them
// apart before the base fixture is torn down.
class CropTestBase : public StoreTest
{
protected:
    void SetUp() override
    {
        // Must come first: the berries, stone and people used below are set up by the base
        // fixture.
        StoreTest::SetUp();
        // A type has to be registered before MakeEntity can build an entity from its name, so all
        // the registrations stand ahead of the first species.
        RegisterNodeType(u"Entity:Vegetal:Bush", u"", &CreateEntityVegetalBushNode, true);
        RegisterNodeType(u"Entity:Vegetal:Plant", u"", &CreateEntityVegetalPlantNode, true);
        RegisterNodeType(u"Entity:Grass", u"", &CreateEntityGrassNode, true);
        RegisterNodeType(u"Entity:Animal:Dead", u"", &CreateNewNode<CEntityAnimalDead>, true);
        RegisterNodeType(u"Entity:Animal:Skeleton", u"", &CreateNewNode<CEntityAnimalSkeleton>, true);
        RegisterNodeType(u"Entity:Task:Crop", u"", &CreateKeptNode<CEntityTaskCrop>, true);
        RegisterNodeType(u"Entity:Task:Strip", u"", &CreateKeptNode<CEntityTaskStrip>, true);
        RegisterNodeType(u"Entity:Behavior:Crop", u"", &CreateBehaviorNode<CEntityBehaviorCrop>, true);
        RegisterNodeType(u"Entity:Behavior:Strip", u"", &CreateBehaviorNode<CEntityBehaviorStrip>, true);
        // A weight of 1 keeps the sums simple: a bare-handed crop stroke at speed 0 is (0 + 1) x
        // 0.15 / 1 = 0.15 units.
        m_Berries->WeightProperty().Set(1.0f);
        m_Stone->WeightProperty().Set(1.0f);
        m_Meat = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Meat");
        m_Meat->WeightProperty().Set(2.0f);
        m_Hide = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Hide");
        m_Hide->WeightProperty().Set(1.0f);

        // One stage of 5 berries, so a progress of 0.8 leaves 5 x 0.8 = 4 on the bush.
        m_Bushes = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Bush", u"Vegetal/Berry/Entity", 32);
        SetConstitutionStages(m_Bushes->GetConstitution(), {{m_Berries, 5.0f}});
        m_Grain = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Vegetal/Grain/Entity", 32);
        m_RipeGrain = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Vegetal/Grain/Ripe/Entity", 32);
        // Gives grain a successor species. Tests use the link to tell a farm's crop from what it
        // turns into, and to check that cropping leaves no ripe grain behind.
        m_Grain->OnInstanceDestroyProperty().SetNode(m_RipeGrain->GetHandle());
        for (CEntityVegetal* species : {m_Grain, m_RipeGrain})
            SetConstitutionStages(species->GetConstitution(), {{m_Berries, 2.0f}});
        m_Grass = MakeEntity<CEntityGrass>(u"Entity:Grass", u"Grass/Meadow/Entity", 32);

        m_Dead = MakeEntity<CEntityAnimalDead>(u"Entity:Animal:Dead", u"Animal/Deer/Dead/Entity", 8);
        m_Skeletons = MakeEntity<CEntityAnimalSkeleton>(u"Entity:Animal:Skeleton", u"Animal/Deer/Skeleton/Entity", 8);
        // The successor link for carcasses, so the skeleton species has to exist before this line.
        m_Dead->OnInstanceDestroyProperty().SetNode(m_Skeletons->GetHandle());
        // Stripped from the last stage back: the hide first, then the meat.
        SetConstitutionStages(m_Dead->GetConstitution(), {{m_Meat, 4.0f}, {m_Hide, 1.0f}});

        m_Farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Area/Farm/Entity", 4);
        m_CropTasks = MakeEntity<CEntityTaskCrop>(u"Entity:Task:Crop", u"Task/Crop/Entity", 16);
        m_StripTasks = MakeEntity<CEntityTaskStrip>(u"Entity:Task:Strip", u"Task/Strip/Entity", 16);
        // The sequences are named after the node above each behaviour's entity.
        m_Crop = MakeEntity<CEntityBehaviorCrop>(u"Entity:Behavior:Crop", u"Behavior/Crop/Entity", 16);
        m_Strip = MakeEntity<CEntityBehaviorStrip>(u"Entity:Behavior:Strip", u"Behavior/Strip/Entity", 16);

        // Tools: a sickle crops, a knife cuts, a spear hunts and has no edge for cutting.
        m_Sickle = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Sickle");
        m_Knife = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Knife");
        m_Spear = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Spear");
        // The edges belong to the resource and not to the person: a worker has the edge of
        // whichever tool resource is stored in the hands.
        Attach(m_SickleEdge, m_Sickle);
        Attach(m_KnifeEdge, m_Knife);
        Attach(m_SpearPoint, m_Spear);
        // Only the spear gets its strength here; a test that needs a certain sickle or knife sets
        // that scale itself.
        m_SpearPoint.ScaleProperty().Set(1.0f);
        // Attached to the people and not to a tool, since this component stores which tool each
        // person holds.
        Attach(m_Hands, m_People);
    }
    void TearDown() override
    {
        // Detaches the components while their entities still exist; after the base teardown the
        // owner pointers could lead to destroyed entities.
        for (CComponent* component : m_Attached)
            component->SetOwner(nullptr);
        StoreTest::TearDown();
    }

    // Takes a component by reference and keeps its address, so it must live until TearDown; a
    // local variable of a test would be gone by then.
    void Attach(CComponent& component, CEntity* entity)
    {
        component.SetOwner(entity);
        // Sent after the owner is set, so that the component can reach its entity while it handles
        // the creation.
        component.OnEvent(kGameMessageCreate, nullptr);
        m_Attached.push_back(&component);
    }
    /// A grown, whole instance of the species at the cell.
    uint16_t Grow(CEntityVegetal& species, uint32_t column, uint32_t row, float ageLevel = 0.5f)
    {
        // Adding 0.5 aims at the middle of the cell: column 10 becomes x = 10.5.
        const uint16_t id = species.GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX,
                                                          kNoInstanceHandle, kNoInstanceHandle);
        // A refused spawn is passed on as kNoInstanceId, and the setters are skipped because there
        // is no instance to set; callers check the id.
        if (id != kNoInstanceId)
        {
            // The default of 0.5 counts as grown; a test passes 0 to get a sapling that may not be
            // cropped.
            species.GetAge().SetAgeLevel(id, ageLevel);
            species.GetConstitution().SetProgress(id, 1.0f);
        }
        return id;
    }
    // Sets no age and no progress, unlike Grow: grass has no age, so its crop service does not
    // depend on one.
    uint16_t GrassAt(uint32_t column, uint32_t row)
    {
        return m_Grass->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX,
                                              kNoInstanceHandle, kNoInstanceHandle);
    }
    /// A whole carcass at the cell.
    uint16_t Carcass(uint32_t column, uint32_t row)
    {
        // Spawned like a plant, but with only the progress set: 1 means that meat and hide are
        // both still whole.
        const uint16_t id = m_Dead->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, FLT_MAX,
                                                          kNoInstanceHandle, kNoInstanceHandle);
        if (id != kNoInstanceId)
            m_Dead->GetConstitution().SetProgress(id, 1.0f);
        return id;
    }
    /// A farm that claims the cells, growing the crop (-1: none).
    uint16_t Farm(std::initializer_list<GridCell> cells, uint32_t crop)
    {
        const uint16_t id = m_Farms->CreateInstance(kNoInstanceHandle, 0);
        // Writes the farm's handle straight into the area layer. A cell named by two farms belongs
        // to the one made last, as the later handle replaces the earlier.
        for (const GridCell& cell : cells)
            SetLayer(kOccupancyAreas, cell.x, cell.y, m_Farms->GetInstanceHandle(id));
        // The crop is a handle to a whole species, as Whole makes it, so any instance of that
        // species on these cells counts as the farm's own.
        m_Farms->SetTarget(id, crop);
        return id;
    }
    // A handle with no instance id in it stands for the species itself and not for one plant.
    static uint32_t Whole(CEntity& entity) { return entity.GetInstanceHandle(kNoInstanceId); }
    static CComponentCrop& CropOf(CEntity& entity)
    {
        // The cast result is dereferenced unchecked, so pass only species that carry a crop
        // service, such as the bushes, the grain or the grass.
        return *dynamic_cast<CComponentCrop*>(entity.GetComponentOfKind(kComponentKindServiceCrop));
    }

    CEntityResource* m_Meat = nullptr;
    CEntityResource* m_Hide = nullptr;
    CEntityVegetal* m_Bushes = nullptr;
    CEntityVegetal* m_Grain = nullptr;
    CEntityVegetal* m_RipeGrain = nullptr;
    CEntityGrass* m_Grass = nullptr;
    CEntityAnimalDead* m_Dead = nullptr;
    CEntityAnimalSkeleton* m_Skeletons = nullptr;
    CEntityAreaFarm* m_Farms = nullptr;
    CEntityTaskCrop* m_CropTasks = nullptr;
    CEntityTaskStrip* m_StripTasks = nullptr;
    CEntityBehaviorCrop* m_Crop = nullptr;
    CEntityBehaviorStrip* m_Strip = nullptr;
    CEntityResource* m_Sickle = nullptr;
    CEntityResource* m_Knife = nullptr;
    CEntityResource* m_Spear = nullptr;
    // The kind is what a tool search goes by, so the sickle's edge serves cropping and the knife's
    // serves cutting.
    CComponentToolAttribute m_SickleEdge{u"Crop", kComponentKindToolCrop};
    CComponentToolAttribute m_KnifeEdge{u"Cut", kComponentKindToolCut};
    CComponentToolHunt m_SpearPoint;
    CComponentTool m_Hands;
    // Holds addresses only and owns nothing; it lists what TearDown has to detach.
    std::vector<CComponent*> m_Attached;
};
