// The living and dead humans embed this family's components under the kinds and categories the
// component table places them at, with their properties on the entity node for node files to set.
#include "game/sim/creature/Creature.h"

#include "engine/core/PropertyValue.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

namespace
{
TEST_F(CreatureTest, TheHumansHoldTheirComponentsAtTheirKindsAndCategories)
{
    struct Place
    {
        const char16_t* typeName;
        uint32_t kind;
        uint32_t category;
        bool dead;
    };
    const Place places[] = {
        {u"Component:Seed", 2, 2, true},   {u"Component:Property:Group", 3, 3, true},
        {u"Component:UI", 11, 11, false},  {u"Component:Favorite", 12, 12, false},
        {u"Component:Name", 47, 47, true}, {u"Component:Portrait", 48, 48, true},
    };
    for (const Place& place : places)
    {
        SCOPED_TRACE(Narrow(place.typeName));
        for (CEntity* entity : {static_cast<CEntity*>(Alive()), static_cast<CEntity*>(Dead())})
        {
            CComponent* component = entity->GetComponentOfKind(place.kind);
            if (entity == Dead() && !place.dead)
            {
                EXPECT_EQ(component, nullptr);
                continue;
            }
            ASSERT_NE(component, nullptr);
            EXPECT_EQ(std::u16string(component->GetTypeName()), place.typeName);
            EXPECT_EQ(component->GetCategory(), place.category);
            EXPECT_EQ(entity->GetComponent(place.category), component);
            EXPECT_EQ(component->GetOwner(), entity);
        }
    }

    // The marker's properties stand on the living human's node, where node files set them.
    auto* offset = dynamic_cast<CPropertyF32*>(Alive()->FindProperty(CName(u"UIOffset")).As<CProperty>());
    ASSERT_NE(offset, nullptr);
    EXPECT_FLOAT_EQ(offset->Get(), 0.5f);
    EXPECT_FALSE(Dead()->FindProperty(CName(u"UIOffset")).IsAlive());
}
} // namespace
