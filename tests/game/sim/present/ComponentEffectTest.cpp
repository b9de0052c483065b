// `Component:Effect`: the sorted list of instances with effects playing, the walk that lets go
// of finished effect nodes, the stop on death, and the empty answer of playback for now.
#include "game/sim/present/ComponentEffect.h"
#include "tests/game/entity/EntityTestSupport.h"

namespace
{
class ComponentEffectTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        m_People = Make(u"Entity:Human:Alive", u"Tarvion/Entity/Person/Alive");
        m_People->CountLimitProperty().Set(8);
        m_Effects.SetOwner(m_People);
        m_People->OnEvent(kGameMessageCreate, nullptr, 0);
    }
    void TearDown() override
    {
        m_Effects.SetOwner(nullptr);
        EntityTest::TearDown();
    }
    CHandle Node(const char16_t* name)
    {
        CHandle node = CreateNodeAtPath(CName(u"Group"), CName(name), m_Root);
        node.As<CNode>()->SetState(kStateEnabled);
        m_Nodes.push_back(node);
        return node;
    }

    CProbeEntity* m_People = nullptr;
    CComponentEffect m_Effects;
};

TEST_F(ComponentEffectTest, TheActiveListKeepsPlayingInstancesAndLetsFinishedOnesGo)
{
    EXPECT_EQ(GetEntityEffect(*m_People), &m_Effects);
    EXPECT_STREQ(reinterpret_cast<const char*>(m_Effects.GetTypeName()),
                 reinterpret_cast<const char*>(u"Component:Effect"));
    EXPECT_EQ(m_Effects.GetKind(), 10u);
    const uint16_t a = m_People->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t b = m_People->CreateInstance(kNoInstanceHandle, 0);
    // Playback answers no node yet, and plays nothing.
    EXPECT_EQ(m_Effects.PlayEffect(a, CName(u"Dust"), 0, 1.0f).Get(), nullptr);
    EXPECT_TRUE(m_Effects.GetActiveList().empty());

    const CHandle dust = Node(u"Dust"), splash = Node(u"Splash"), smoke = Node(u"Smoke");
    m_Effects.AddEffectNode(b, dust);
    m_Effects.AddEffectNode(a, splash);
    m_Effects.AddEffectNode(a, smoke);
    EXPECT_EQ(m_Effects.GetActiveList(), (std::vector<uint16_t>{a, b})) << "sorted, each once";
    EXPECT_EQ(m_Effects.GetCursor(), -1);
    m_Effects.OnEvent(kGameMessageStep, nullptr);
    EXPECT_EQ(m_Effects.GetActiveList().size(), 2u) << "all still playing";

    // A disabled or dead node has finished; an instance with none left leaves the list.
    CComponentEffect::DisableEffectNode(dust);
    EXPECT_EQ(dust.As<CNode>()->GetStateIndex(), kStateDisabled);
    CHandle doomed = splash;
    DeleteNode(doomed);
    m_Effects.OnEvent(kGameMessageStep, nullptr);
    EXPECT_EQ(m_Effects.GetActiveList(), (std::vector<uint16_t>{a}));
    EXPECT_EQ(m_Effects.GetEffectNodes(a).size(), 1u);
    EXPECT_TRUE(m_Effects.GetEffectNodes(b).empty());

    // A death stops the instance's effects.
    m_People->DestroyInstance(a, nullptr, nullptr);
    EXPECT_EQ(smoke.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(m_Effects.GetActiveList().empty());
    EXPECT_TRUE(m_Effects.GetEffectNodes(0xFFF0).empty());
}
} // namespace
