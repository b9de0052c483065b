// The panel refresh's cost: 500 instances each shown in a bound panel, refreshed through their
// lists (message 58 to each panel, which a name component answers by writing the panel's
// "Name" text), against a hand loop writing the same 500 texts into the same nodes.
#include "bench/support/Pairs.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Entity.h"
#include "game/entity/Panels.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
constexpr uint16_t kPanelCount = 500;

CNode* MakeEntity(const char16_t* name)
{
    return new CEntity(name);
}

/// Answers 58 as a name component does: the panel's "Name" shows the instance's name.
class CNameFiller : public CComponent
{
public:
    CNameFiller() : CComponent(u"Component:Name", 47) {}
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second) override
    {
        if (code != kInstanceMessageFillPanel || id >= names.size())
            return true;
        if (CNode* sheet = MessageNode(second))
            if (auto* text = dynamic_cast<CString*>(sheet->FindChild(CName(u"Name")).As<CNode>()))
                text->ValueProperty().Set(names[id]);
        return true;
    }
    std::vector<std::u16string> names;
};

/// One entity of 500 instances, each shown in a panel of its own under "/Bench".
class CPanelWorld
{
public:
    CPanelWorld()
    {
        static bool registered = false;
        if (!registered)
        {
            RegisterBaseNodeTypes();
            for (const char16_t* name : {u"String", u"Path"})
                RegisterNodeType(name, u"", FindEngineNodeFactory(name), true);
            RegisterNodeType(u"Entity:Object", u"", &MakeEntity, true);
            registered = true;
        }
        m_Folder = CreateNode(CName(u"Group"), CName(u"Bench"), GetRootNode());
        m_Entity = dynamic_cast<CEntity*>(CreateNode(CName(u"Entity:Object"), CName(u"People"), m_Folder).As<CNode>());
        m_Group.SetOwner(m_Entity);
        m_Names.SetOwner(m_Entity);
        m_Entity->SetState(kStateEnabled);
        m_Entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint16_t i = 0; i < kPanelCount; ++i)
        {
            const uint16_t id = m_Entity->CreateInstance(kNoInstanceHandle, 0);
            m_Names.names.push_back(u"Person " + std::u16string(1, u'A' + i % 26) + std::u16string(1, u'a' + i / 26));
            const std::u16string panelName =
                u"Panel" + std::u16string(1, u'a' + i % 26) + std::u16string(1, u'a' + i / 26);
            CHandle panel = CreateNode(CName(u"Group"), CName(panelName.c_str()), m_Folder);
            CHandle name = CreateNode(CName(u"String"), CName(u"Name"), panel);
            CEntity::ShowInPanel(m_Entity, id, panel, CHandle());
            m_Texts.push_back(dynamic_cast<CString*>(name.As<CNode>()));
        }
    }
    ~CPanelWorld()
    {
        m_Group.SetOwner(nullptr);
        m_Names.SetOwner(nullptr);
        DeleteNode(m_Folder);
        ClearEntityTypeTable();
    }

    CEntity* m_Entity = nullptr;
    CComponentPropertyGroup m_Group;
    CNameFiller m_Names;
    std::vector<CString*> m_Texts;
    CHandle m_Folder;
};

/// Each instance's panels refreshed through its list: 58 to the components for each sheet.
void BM_RefreshBoundPanels(benchmark::State& state)
{
    CPanelWorld world;
    for (auto _ : state)
        for (uint16_t id = 0; id < kPanelCount; ++id)
            CEntity::RefreshPanels(*world.m_Entity, id);
    benchmark::DoNotOptimize(world.m_Texts.back()->ValueProperty().Get());
    state.SetItemsProcessed(state.iterations() * kPanelCount);
}
BENCHMARK(BM_RefreshBoundPanels)->Unit(benchmark::kMicrosecond);

/// The yardstick: the same 500 texts written into the same text nodes from a list made before.
void BM_HandSetPanelTexts(benchmark::State& state)
{
    CPanelWorld world;
    for (auto _ : state)
        for (uint16_t id = 0; id < kPanelCount; ++id)
            world.m_Texts[id]->ValueProperty().Set(world.m_Names.names[id]);
    benchmark::DoNotOptimize(world.m_Texts.back()->ValueProperty().Get());
    state.SetItemsProcessed(state.iterations() * kPanelCount);
}
BENCHMARK(BM_HandSetPanelTexts)->Unit(benchmark::kMicrosecond);

QOR_BENCH_PAIR("Refreshing 500 bound panels against setting their 500 texts", "BM_RefreshBoundPanels",
               "BM_HandSetPanelTexts", qor_bench::kNoAim);
}
