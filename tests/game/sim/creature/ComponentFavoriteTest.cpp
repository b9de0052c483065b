// Component:Favorite on the real living human: the flag survives a save and its load, a new
// instance in a reused id starts as no favourite.
#include "game/sim/creature/ComponentFavorite.h"

#include "engine/ui/Control.h"
#include "game/sim/creature/InstanceUtil.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

namespace
{
using ComponentFavoriteTest = CreatureTest;

TEST_F(ComponentFavoriteTest, TheFlagSurvivesASaveAndANewInstanceInAReusedIdStartsWithout)
{
    for (int i = 0; i < 3; ++i)
        SpawnPerson();
    CComponentFavorite& favorite = Alive()->GetFavorite();
    favorite.SetFavorite(1, true);
    favorite.SetFavorite(2, true);

    ASSERT_TRUE(Load(*Alive(), Save(*Alive())));
    EXPECT_FALSE(favorite.IsFavorite(0));
    EXPECT_TRUE(favorite.IsFavorite(1));
    EXPECT_TRUE(favorite.IsFavorite(2));

    Alive()->DestroyInstance(1, nullptr, nullptr);
    EXPECT_EQ(SpawnPerson(), 1);
    EXPECT_FALSE(favorite.IsFavorite(1));
    EXPECT_TRUE(favorite.IsFavorite(2));
}
} // namespace

namespace
{
TEST_F(ComponentFavoriteTest, TheFavoriteControlShowsAndSetsTheFlag)
{
    // A Bool value node, and the toggle button a person's panel shows.
    for (const char16_t* type : {u"Bool", u"Ui:Button"})
    {
        SCOPED_TRACE(Narrow(type));
        const uint16_t id = SpawnPerson();
        CNode* sheet = Sheet(type == std::u16string(u"Bool") ? u"Value" : u"Button", {{type, u"Favorite"}});
        auto* control = sheet->FindChild(CName(u"Favorite")).As<CNode>();
        if (auto* button = dynamic_cast<CUiButton*>(control))
            button->ToggleProperty().SetBool(true);
        CEntity::BindPanel(*Alive(), id, sheet->GetHandle());
        EXPECT_FALSE(GetUiBool(*control));
        EXPECT_EQ(control->GetStateIndex(), kStateEnabled);

        SetUiBool(*control, true);
        EXPECT_TRUE(Alive()->GetFavorite().IsFavorite(id));
        SetUiBool(*control, false);
        EXPECT_FALSE(Alive()->GetFavorite().IsFavorite(id));

        // Set elsewhere, the flag reaches the control with the next refresh.
        Alive()->GetFavorite().SetFavorite(id, true);
        CEntity::RefreshPanels(*Alive(), id);
        EXPECT_TRUE(GetUiBool(*control));
        EXPECT_TRUE(Alive()->GetFavorite().IsFavorite(id)) << "showing the flag is no click";
    }
}
} // namespace
