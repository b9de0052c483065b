// Component:Favorite on the real living human: the flag survives a save and its load, a new
// instance in a reused id starts as no favourite.
#include "game/sim/creature/ComponentFavorite.h"

#include "tests/game/sim/creature/CreatureTestSupport.h"

namespace
{
using ComponentFavoriteTest = CreatureTest;

TEST_F(ComponentFavoriteTest, TheFlagSurvivesASaveAndANewInstanceInAReusedIdStartsWithout)
{
    for (int i = 0; i < 3; ++i)
        Alive()->CreateInstance(kNoInstanceHandle, 0);
    CComponentFavorite& favorite = Alive()->GetFavorite();
    favorite.SetFavorite(1, true);
    favorite.SetFavorite(2, true);

    ASSERT_TRUE(Load(*Alive(), Save(*Alive())));
    EXPECT_FALSE(favorite.IsFavorite(0));
    EXPECT_TRUE(favorite.IsFavorite(1));
    EXPECT_TRUE(favorite.IsFavorite(2));

    Alive()->DestroyInstance(1, nullptr, nullptr);
    EXPECT_EQ(Alive()->CreateInstance(kNoInstanceHandle, 0), 1);
    EXPECT_FALSE(favorite.IsFavorite(1));
    EXPECT_TRUE(favorite.IsFavorite(2));
}
} // namespace
