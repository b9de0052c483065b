// The definition lookup's cost: a person's "Name" found through the culture folder and two
// variant levels (age, sex), against a hash-map lookup that answers the same node from a key
// made beforehand. The lookup walks the tree because definitions are chosen when used, never
// stored per instance.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/sim/faction/Culture.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

namespace
{
// Gives every instance stage 2, which the fixture expects to select the "Adult" branch: the
// prepared keys spell out "Adult", so a different stage here needs different keys there.
class CBenchAge : public CComponent, public CInstanceAgeStage
{
public:
    CBenchAge() : CComponent(u"Age", 24) {}
    uint32_t GetAgeStage(uint16_t) const override { return 2; }
};

// Even ids answer 1 and odd ids 2. The keys pair even ids with "Male" and odd ids with "Female",
// so the two rules must change together.
class CBenchSex : public CComponent, public CInstanceSexValue
{
public:
    CBenchSex() : CComponent(u"Component:Sex", 35) {}
    uint32_t GetSexValue(uint16_t id) const override { return id % 2 == 0 ? 1 : 2; }
};

CNode* MakeHuman(const char16_t* name)
{
    return new CEntity(name);
}

/// One person entity in a definition tree with a general and a culture "Name", each split by
/// age stage and sex, and 64 people of that culture.
class CPeople
{
public:
    CPeople()
    {
        // The nodes created below are asked for by type name, so the types are registered first.
        RegisterEngineNodeTypes();
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakeHuman, true);
        RegisterNodeType(u"Entity:Culture", u"", &CreateNewNode<CEntityCulture>, true);
        const CHandle& root = GetRootNode();
        m_System = CreateNode(CName(u"System:Localization"), CName(u"Localization"), root);
        // Four stages by two sexes make eight variants, each built once under the general path and
        // once under the culture, 16 nodes in all.
        for (const char16_t* stage : {u"Baby", u"Young", u"Adult", u"Old"})
            for (const char16_t* sex : {u"Male", u"Female"})
            {
                const std::u16string tail = std::u16string(stage) + u"/" + sex;
                Keep(u"Tarvion/Entity/Localization/Name/" + tail);
                // Only the culture's node goes into the map. The general one has the same tail,
                // for example "Adult/Female", so a lookup that missed the culture folder would
                // return a different pointer.
                CNode* own = Keep(u"Tarvion/Entity/Human/Culture/Neolithic/Localization/Name/" + tail);
                m_Map[u"Neolithic/Name/" + tail] = own;
            }
        m_Culture =
            CreateNodeAtPath(CName(u"Entity:Culture"), CName(u"Tarvion/Entity/Culture/List/Neolithic/Entity"), root);
        m_Culture.As<CNode>()->SetState(kStateEnabled);
        m_Human = CreateNodeAtPath(CName(u"Entity:Human:Alive"), CName(u"Tarvion/Entity/Human/Alive"), root);
        CEntity* human = Human();
        human->SetState(kStateEnabled);
        // The components are members of this fixture, not of the entity, and are attached before
        // the create message and the first instance.
        for (CComponent* component : {static_cast<CComponent*>(&m_Cultures), static_cast<CComponent*>(&m_Age),
                                      static_cast<CComponent*>(&m_Sex)})
            component->SetOwner(human);
        human->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // The keys and both loops take the ids of these instances to be 0 to 63.
        for (int i = 0; i < 64; ++i)
            m_Cultures.SetCulture(human->CreateInstance(kNoInstanceHandle, 0), m_Culture.As<CEntityBase>());
        // Keys are built here so that the timed map lookup hashes and compares a finished string
        // instead of assembling one.
        m_Keys.resize(64);
        for (uint16_t id = 0; id < 64; ++id)
            m_Keys[id] = std::u16string(u"Neolithic/Name/Adult/") + (id % 2 == 0 ? u"Male" : u"Female");
    }
    // Components are detached first, while the entity still exists. The handles go before the root
    // node, and the node types go last, after the nodes made from them.
    ~CPeople()
    {
        for (CComponent* component : {static_cast<CComponent*>(&m_Cultures), static_cast<CComponent*>(&m_Age),
                                      static_cast<CComponent*>(&m_Sex)})
            component->SetOwner(nullptr);
        m_Human.Release();
        m_Culture.Release();
        m_System.Release();
        m_Nodes.clear();
        DestroyRootNode();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
    }

    CEntity* Human() const { return m_Human.As<CEntity>(); }
    // Neither the id nor the search result is checked: the id must be below 64, and its key must
    // be one the constructor put in the map.
    CNode* Mapped(uint16_t id) const { return m_Map.find(m_Keys[id])->second; }

private:
    // Stores the handle for the fixture's lifetime and returns the bare pointer that the map keeps
    // without owning it.
    CNode* Keep(const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(u"String:Localization"), CName(path.c_str()), GetRootNode());
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }

    CHandle m_System;
    CHandle m_Culture;
    CHandle m_Human;
    std::vector<CHandle> m_Nodes;
    CComponentCulture m_Cultures;
    CBenchAge m_Age;
    CBenchSex m_Sex;
    std::unordered_map<std::u16string, CNode*> m_Map;
    std::vector<std::u16string> m_Keys;
};

void BM_FindDefinitionName(benchmark::State& state)
{
    CPeople people;
    CEntity* human = people.Human();
    const CHandle& type = GetDefinitionType(u"String:Localization");
    const CName category(u"Localization");
    const CName name(u"Name");
    // Id 1 is odd, so the expected node is "Neolithic/Name/Adult/Female". Checking before the loop
    // keeps a wrong answer from being timed as a valid one.
    if (human->FindDefinition(1, category, name, type, 0.0f) != people.Mapped(1))
        state.SkipWithError("the lookup found another node");
    uint16_t id = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(human->FindDefinition(id, category, name, type, 0.0f));
        // The mask works because 64 is a power of two: 63 + 1 wraps to 0. Successive ids alternate
        // between the sexes.
        id = static_cast<uint16_t>((id + 1) & 63);
    }
}
BENCHMARK(BM_FindDefinitionName);

void BM_MapLookupName(benchmark::State& state)
{
    CPeople people;
    uint16_t id = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(people.Mapped(id));
        id = static_cast<uint16_t>((id + 1) & 63);
    }
}
BENCHMARK(BM_MapLookupName);
}

QOR_BENCH_PAIR("Name through a culture folder and two variant levels", "BM_FindDefinitionName", "BM_MapLookupName",
               qor_bench::kNoAim);
