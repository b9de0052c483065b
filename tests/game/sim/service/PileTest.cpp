// The pile entity: its kind, capacity and composition, the version of its vacancies, the one
// cell of the objects' layer it holds, and its refreshed look as its fill changes.
#include "game/sim/service/Pile.h"

#include "tests/game/sim/service/StoreTestSupport.h"

namespace
{
using PileTest = StoreTest;
} // namespace

TEST_F(PileTest, APileIsKind27WithItsStorageServicesAndVacancies)
{
    CHandle node = CreateNode(CName(u"Entity:Pile"), CName(u"Fresh"), GetNullHandle());
    auto* fresh = node.As<CEntityPile>();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetCountLimit(), 256u);
    EXPECT_EQ(fresh->GetKind(), uint32_t(kEntityKindPile));
    EXPECT_EQ(fresh->GetComponent(20), &fresh->GetLocation()) << "the location, of the local map";
    for (const uint32_t kind : {22u, 8u, 10u, kComponentKindStorage, kComponentKindServiceLoad,
                                kComponentKindServiceUnload, kComponentKindVacant})
        EXPECT_NE(fresh->GetComponentOfKind(kind), nullptr) << kind;
    EXPECT_EQ(fresh->GetComponentOfKind(kComponentKindVacant)->GetVersion(), 154u);
    EXPECT_EQ(fresh->GetComponentOfKind(kComponentKindStorage)->GetVersion(),
              fresh->GetComponentOfKind(kComponentKindServiceLoad)->GetVersion());
    EXPECT_STREQ(reinterpret_cast<const char*>(fresh->GetLocation().GetTypeName()),
                 reinterpret_cast<const char*>(u"Component:Location:Pile"));
    EXPECT_TRUE(fresh->FindProperty(CName(u"StorageResource")).IsAlive());
    DeleteNode(node);
}

TEST_F(PileTest, APileHoldsOneCellOfTheObjectsLayerAndLetsItGoWhenItDies)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 5.0f);
    ASSERT_NE(pile, kNoInstanceId);
    EXPECT_EQ(CellsHeld(kOccupancyObjects, PileHandle(pile)), (std::vector<GridCell>{{10, 10}}));
    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, PileHandle(pile)).empty());
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 0.0f) << "a dead pile holds nothing";
}
