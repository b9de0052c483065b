// Component:Name on the real humans: a name from the seed for an instance made from nothing, a
// drawn name for a newborn of the same entity ("None" without a list), the living human's name
// for its body, names through a save, and the player's edit through the panel's "Name" control.
#include "game/sim/creature/ComponentName.h"

#include "engine/core/PropertyString.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <limits>

namespace
{
using ComponentNameTest = CreatureTest;

const std::vector<std::u16string> kNames = {u"Ayla", u"Bruna", u"Corr", u"Dagna", u"Eshe"};

TEST(PickNameIndex, SpreadsTheDrawOverTheListWithoutPassingItsEnd)
{
    struct Case
    {
        uint32_t n;
        float draw;
        uint32_t index;
    };
    const Case cases[] = {
        {5, 0.0f, 0},  {5, 0.5f, 2},  {5, 0.99f, 4},
        {5, 1.0f, 4},  {5, 7.0f, 4},  {1, 1.0f, 0},
        {2, 0.5f, 0},  {2, 0.51f, 1}, {5, std::numeric_limits<float>::quiet_NaN(), 0},
        {5, -1.0f, 0}, {0, 0.5f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PickNameIndex(c.n, c.draw), c.index) << c.n << " " << c.draw;
}

TEST_F(ComponentNameTest, AnInstanceMadeFromNothingIsNamedByItsSeed)
{
    NameList(kNames);
    for (int i = 0; i < 6; ++i)
    {
        const uint16_t id = SpawnPerson();
        const uint32_t seed = Alive()->GetInstanceSeed(id);
        EXPECT_EQ(Alive()->GetNames().GetName(id), kNames[seed % kNames.size()]) << id;
    }
    // Naming by the seed draws nothing beyond the seed itself (and the attributes' draws, and
    // those of treading the land the person is placed on).
    const uint32_t cursor = Game()->GetRandomCursor();
    SpawnPerson();
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 1 + kSpawnAttributeDraws + kTreadDraws);
}

TEST_F(ComponentNameTest, ANewbornDrawsItsOwnNameAndWithoutAListIsCalledNone)
{
    NameList(kNames);
    const uint16_t mother = SpawnPerson();
    // The seed takes the first draw, the child's treading of the land it is placed on its own,
    // the attributes theirs, then the name one.
    const float nameDraw = NextDraw(1 + kTreadDraws + kBirthAttributeDraws);
    const uint16_t child = SpawnPerson(Alive()->GetInstanceHandle(mother));
    EXPECT_EQ(Alive()->GetNames().GetName(child), kNames[PickNameIndex(5, nameDraw)]);

    // An empty list, then none at all.
    dynamic_cast<CStringLocalizationVector*>(m_Defs.back().As<CNode>())->ListProperty().Set({});
    const uint16_t second = SpawnPerson(Alive()->GetInstanceHandle(mother));
    EXPECT_EQ(Alive()->GetNames().GetName(second), u"None");
    const uint16_t spawned = SpawnPerson();
    EXPECT_EQ(Alive()->GetNames().GetName(spawned), u"") << "made from nothing, an empty list names nobody";
    m_Defs.back().As<CNode>()->Destroy();
    const uint16_t third = SpawnPerson(Alive()->GetInstanceHandle(mother));
    EXPECT_EQ(Alive()->GetNames().GetName(third), u"None");
}

TEST_F(ComponentNameTest, TheBodyKeepsTheNameTheLivingHumanWasGivenAndSavesKeepBoth)
{
    NameList(kNames);
    const uint16_t id = SpawnPerson();
    Alive()->GetNames().SetName(id, u"Renamed by the player");
    SpawnPerson();

    Alive()->DestroyInstance(id, Dead(), nullptr);
    ASSERT_EQ(Dead()->GetUsedIds().size(), 1u);
    const uint16_t body = Dead()->GetUsedIds().front();
    EXPECT_EQ(Dead()->GetNames().GetName(body), u"Renamed by the player");

    const std::vector<std::u16string> living = Alive()->GetNames().GetNames();
    ASSERT_TRUE(Load(*Dead(), Save(*Dead())));
    ASSERT_TRUE(Load(*Alive(), Save(*Alive())));
    EXPECT_EQ(Dead()->GetNames().GetName(body), u"Renamed by the player");
    EXPECT_EQ(Alive()->GetNames().GetName(1), living[1]);
}

TEST_F(ComponentNameTest, EditingTheNameControlRenamesAndOtherControlsDoNot)
{
    NameList(kNames);
    const uint16_t id = SpawnPerson();
    const std::u16string given = Alive()->GetNames().GetName(id);
    CNode* sheet = Sheet(u"Person", {{u"String", u"Name"}, {u"String", u"Nickname"}});
    CEntity::BindPanel(*Alive(), id, sheet->GetHandle());
    auto* name = dynamic_cast<CString*>(sheet->FindChild(CName(u"Name")).As<CNode>());
    auto* nickname = dynamic_cast<CString*>(sheet->FindChild(CName(u"Nickname")).As<CNode>());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->ValueProperty().Get(), given);
    EXPECT_EQ(name->GetStateIndex(), kStateEnabled);

    // Another control of the panel reporting a change leaves the name alone.
    SetPanelCallback(*Alive(), id, nickname->GetHandle(), &PanelClickCallback);
    nickname->ValueProperty().Set(u"Stone");
    EXPECT_EQ(Alive()->GetNames().GetName(id), given);

    name->ValueProperty().Set(u"Tarn");
    EXPECT_EQ(Alive()->GetNames().GetName(id), u"Tarn");

    // Unbound, the control no longer speaks for the instance.
    CEntity::UnbindPanel(*Alive(), id, sheet->GetHandle());
    name->ValueProperty().Set(u"Ghost");
    EXPECT_EQ(Alive()->GetNames().GetName(id), u"Tarn");
}
} // namespace
