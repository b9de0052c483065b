// The marks that dead bodies carry: "Component:Dead" shows the panel's "Dead" child when the
// panel is filled and accepts every instance message.
#include "game/sim/creature/HumanParts.h"

#include "game/sim/service/ComponentKinds.h"
#include "tests/game/entity/EntityTestSupport.h"

TEST_F(EntityTest, TheDeadMarkEnablesThePanelsDeadChildAndAcceptsEveryMessage)
{
    CProbeEntity* bodies = Make(u"Entity:Human:Alive", u"Bodies");
    CComponentDead dead;
    dead.SetOwner(bodies);
    EXPECT_EQ(bodies->GetComponent(kComponentKindDead), &dead);
    EXPECT_EQ(dead.GetCategory(), kComponentKindDead);

    CHandle panel = CreateNode(CName(u"Group"), CName(u"Panel"), m_Root);
    CHandle child = CreateNode(CName(u"Group"), CName(u"Dead"), panel);
    child.As<CNode>()->SetState(kStateDisabled);
    EXPECT_TRUE(dead.OnInstanceMessage(0, kInstanceMessageFillPanel, 0, MessageWordOf(panel.As<CNode>())));
    EXPECT_EQ(child.As<CNode>()->GetStateIndex(), kStateDisabled) << "only the name fill shows it";
    EXPECT_TRUE(dead.OnInstanceMessage(0, kInstanceMessageFillUi, 0, MessageWordOf(panel.As<CNode>())));
    EXPECT_EQ(child.As<CNode>()->GetStateIndex(), kStateEnabled);

    // A panel without the child, and no panel at all, change nothing and are accepted.
    CHandle bare = CreateNode(CName(u"Group"), CName(u"Bare"), m_Root);
    EXPECT_TRUE(dead.OnInstanceMessage(0, kInstanceMessageFillUi, 0, MessageWordOf(bare.As<CNode>())));
    EXPECT_TRUE(dead.OnInstanceMessage(0, kInstanceMessageFillUi, 0, 0));
    EXPECT_TRUE(dead.OnInstanceMessage(0, kInstanceMessageCreated, kNoInstanceHandle, 0));
    dead.SetOwner(nullptr);
    DeleteNode(panel);
    DeleteNode(bare);
}
