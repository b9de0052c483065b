// Component:UI on the real living human: a marker from the humans' "UI" pool when the instance's
// marker is shown, never a second one for the same instance, and the marker back in the pool
// when it is removed or the instance dies.
#include "game/sim/creature/ComponentUI.h"

#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/Panels.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

namespace
{
using ComponentUITest = CreatureTest;

TEST_F(ComponentUITest, AMarkerIsTakenOnceAndGivenBackWhenRemovedOrOnDeath)
{
    auto* pool = dynamic_cast<CGroupClone*>(Def(u"Group:Clone", u"Pool/UI"));
    ASSERT_NE(pool, nullptr);
    // The pool is looked up when the game is made.
    Alive()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    CComponentUI& markers = Alive()->GetMarkers();
    ASSERT_EQ(markers.GetPool().Get(), pool);

    const uint16_t a = SpawnPerson();
    const uint16_t b = SpawnPerson();
    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    Alive()->OnInstanceMessage(b, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    const CHandle first = markers.GetMarker(a);
    const CHandle second = markers.GetMarker(b);
    ASSERT_TRUE(first.IsAlive());
    ASSERT_TRUE(second.IsAlive());
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(pool->GetChildCount(), 2u) << "no second marker for one instance";
    EXPECT_EQ(first.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(GetPanelHandle(*first.As<CNode>()), Alive()->GetInstanceHandle(a));

    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerRemoved, kNoInstanceHandle, 0);
    EXPECT_FALSE(markers.GetMarker(a).IsAlive());
    EXPECT_EQ(first.As<CNode>()->GetStateIndex(), kStateDisabled);

    Alive()->DestroyInstance(b, nullptr, nullptr);
    EXPECT_FALSE(markers.GetMarker(b).IsAlive());
    EXPECT_EQ(second.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(pool->IsAllDisabled());

    // A marker given back is reused rather than a new one made.
    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    EXPECT_EQ(pool->GetChildCount(), 2u);
}
} // namespace
