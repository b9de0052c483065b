// Definition lookups: culture folders before the general ones, the walk up and where it stops,
// lists and paths, the loader pick by seed, the variant levels in their order (the levels whose
// components are not built yet answered by small components), the picks among alternatives by
// fraction, seed and chance, and the lookups built on them.
#include "tests/game/entity/DefinitionTestSupport.h"

#include <cmath>
#include <limits>

TEST(DefinitionPick, NamesHashAndFractionsPickAsTheFilesExpect)
{
    // The hash starts at 7 and takes each character as hash x 31 + character. An empty name
    // therefore gives 7, and "Name" runs through 295, 9242 and 286611 to 8885042.
    EXPECT_EQ(HashName(u""), 7u);
    EXPECT_EQ(HashName(u"a"), 7u * 31u + 'a');
    EXPECT_EQ(HashName(u"Name"), 8885042u);
    // The expected children fit count x fraction cut to a whole number and held between 0 and
    // count - 1: 5 x 0.75 = 3.75 gives child 3, and 3 x 1.0 = 3 is held at 2. NaN counts as 0.
    struct
    {
        uint32_t count;
        float x;
        uint32_t child;
    } picks[] = {
        {3, 0.0f, 0},
        {3, 1.0f, 2},
        {3, 0.5f, 1},
        {3, -1.0f, 0},
        {3, 7.0f, 2},
        {3, std::numeric_limits<float>::quiet_NaN(), 0},
        {3, std::numeric_limits<float>::infinity(), 2},
        {1, 0.99f, 0},
        {5, 0.75f, 3},
    };
    for (const auto& pick : picks)
        EXPECT_EQ(PickByFraction(pick.count, pick.x), pick.child) << pick.count << " " << pick.x;
    // The expected fractions fit (value - threshold) / (1 - threshold) held between 0 and 1: 0.75
    // over a threshold of 0.5 is 0.25 / 0.5 = 0.5. A value below the threshold gives 0, and so do
    // NaN and a threshold of 1.
    struct
    {
        float value, threshold, fraction;
    } thresholds[] = {
        {0.75f, 0.5f, 0.5f},
        {0.25f, 0.5f, 0.0f},
        {2.0f, 0.5f, 1.0f},
        {0.3f, 0.0f, 0.3f},
        {0.9f, 1.0f, 0.0f},
        {1.0f, 1.0f, 0.0f}, // no 0/0
        {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.0f},
        {FLT_MAX, 0.5f, 1.0f},
    };
    for (const auto& t : thresholds)
        EXPECT_FLOAT_EQ(ThresholdFraction(t.value, t.threshold), t.fraction) << t.value << " " << t.threshold;
}

TEST_F(DefinitionTest, AnInstanceFindsItsCultureFolderBeforeTheGeneralDefinition)
{
    Text(u"Localization/Name", u"general");
    Text(u"Human/Culture/Neolithic/Localization/Name", u"neolithic");
    Text(u"Human/List/Culture/Mesolithic/Localization/Name", u"mesolithic (one level up)");
    Text(u"Culture/Culture/Far/Localization/Name", u"three levels up: never");
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/List/Alive");
    CComponentCulture culture;
    Start(*human, {&culture});
    // Made before any culture exists: a person made with cultures about but none to take is
    // refused.
    const uint16_t a = human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t b = human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t c = human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t d = human->CreateInstance(kNoInstanceHandle, 0);
    // The entity's node is just called "Entity", so the folder above it supplies the culture's
    // name, which has to match the folder under "Culture" in the definitions.
    auto* neolithic = Entity<CEntityCulture>(u"Entity:Culture", u"Culture/List/Neolithic/Entity");
    auto* mesolithic = Entity<CEntityCulture>(u"Entity:Culture", u"Culture/List/Mesolithic/Entity");
    auto* far = Entity<CEntityCulture>(u"Entity:Culture", u"Culture/List/Far/Entity");
    // Person a finds its culture's folder at "Human" and b at "Human/List", both before the
    // general text. The lookup for c meets no folder of its culture and falls back to the general
    // one.
    culture.SetCulture(a, neolithic);
    culture.SetCulture(b, mesolithic);
    culture.SetCulture(c, far);
    auto name = [&](uint16_t id) {
        return TextOf(human->FindDefinition(id, CName(u"Localization"), CName(u"Name"), LocalizationType(), 0.0f));
    };
    EXPECT_EQ(name(a), u"neolithic");
    EXPECT_EQ(name(b), u"mesolithic (one level up)");
    EXPECT_EQ(name(c), u"general");
    EXPECT_EQ(name(d), u"general") << "no culture";
    // kNoInstanceId asks for the entity as a whole, which is allowed and simply skips the culture
    // step.
    EXPECT_EQ(name(kNoInstanceId), u"general") << "the whole entity has no culture";
}

TEST_F(DefinitionTest, TheWalkUpEndsAtTheDefinitionsRootAndAWalkFromOutsideFindsNothing)
{
    Text(u"Localization/Name", u"inside");
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    Def(u"Group", u"Human/Localization"); // a category without the name: go on upwards
    EXPECT_EQ(
        TextOf(human->FindDefinition(kNoInstanceId, CName(u"Localization"), CName(u"Name"), LocalizationType(), 0.0f)),
        u"inside");

    // Above "/Tarvion/Entity" nothing is a definition, even what looks like one.
    CreateNodeAtPath(CName(u"String:Localization"), CName(u"Tarvion/Localization/Other"), m_Root);
    CreateNodeAtPath(CName(u"String:Localization"), CName(u"Localization/Other"), m_Root);
    // The walk starts inside the definitions and ends at their root, so it never reaches the two
    // "Other" texts placed above it.
    EXPECT_EQ(human->FindDefinition(kNoInstanceId, CName(u"Localization"), CName(u"Other"), LocalizationType(), 0.0f),
              nullptr);
    // This entity lies outside the definitions altogether. Its walk finds nothing, even though a
    // matching category folder hangs from the scene root above it.
    CProbeEntity* outside = Make(u"Entity:Player", u"Elsewhere/Player");
    EXPECT_EQ(outside->FindDefinition(kNoInstanceId, CName(u"Localization"), CName(u"Other"), LocalizationType(), 0.0f),
              nullptr);
    // The same holds when the caller names the starting node: what counts is where that node lies,
    // not which entity asks.
    EXPECT_EQ(outside->FindDefinitionUp(kNoInstanceId, m_Root.As<CNode>(), CName(u"Localization"), CName(u"Other"),
                                        LocalizationType(), 0.0f),
              nullptr);
}

TEST_F(DefinitionTest, ListsPathsAndTypesDecideWhatANameFinds)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    // The text sits in a "List" folder under the category, yet callers ask for it by its plain
    // name.
    Text(u"Localization/List/Listed", u"from the list");
    Text(u"Shared/Target", u"through the path");
    // The path node has the name that is asked for, but the answer is the node it points at, and
    // the wanted type is checked against that target.
    CNode* path = Def(u"Path", u"Localization/Pointed");
    dynamic_cast<CPath*>(path)->ValueProperty().GetLink().SetTextAndResolve(CName(u"/Tarvion/Entity/Shared/Target"));
    // The name exists but holds nothing of the wanted type, so the lookup must come back empty and
    // not hand out a group.
    Def(u"Group", u"Localization/Wrong/Inner");
    auto find = [&](const char16_t* name, const CHandle& type) {
        return TextOf(human->FindDefinition(kNoInstanceId, CName(u"Localization"), CName(name), type, 0.0f));
    };
    EXPECT_EQ(find(u"Listed", LocalizationType()), u"from the list");
    EXPECT_EQ(find(u"Pointed", LocalizationType()), u"through the path");
    EXPECT_EQ(find(u"Missing", LocalizationType()), u"") << "the category folder is no answer";
    EXPECT_EQ(find(u"Wrong", LocalizationType()), u"") << "a group of groups holds no text";
    // The path leads to a text, so asking it for a file group gives null. A null type, as in the
    // next check, accepts the target as it is.
    EXPECT_EQ(CEntity::ResolveTypedNode(path, GetDefinitionType(u"Group:File")), nullptr);
    EXPECT_EQ(CEntity::ResolveTypedNode(path, CHandle()), Def(u"String:Localization", u"Shared/Target"));

    // A folder named by the caller, in which the entity's own definition name is the category.
    Text(u"Animation/Human/Walk", u"walk");
    EXPECT_EQ(TextOf(human->FindDefinitionIn(kNoInstanceId, human, CName(u"Animation"), CName(u"Walk"),
                                             LocalizationType(), 0.0f)),
              u"walk");
    // The scene root lies outside the definitions, so it is refused as a starting folder.
    EXPECT_EQ(human->FindDefinitionIn(kNoInstanceId, m_Root.As<CNode>(), CName(u"Animation"), CName(u"Walk"),
                                      LocalizationType(), 0.0f),
              nullptr);
}

TEST_F(DefinitionTest, ALoaderOfFourFilesGivesEachInstanceTheFileAtItsSeed)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    // Under a loader the instance's seed chooses the file, and the lookup then goes on inside that
    // file only.
    Def(u"Group:Loader", u"Human/Look/Body");
    for (const char16_t* file : {u"F0", u"F1", u"F2", u"F3"})
    {
        Def(u"Group:File", std::u16string(u"Human/Look/Body/") + file);
        Text(std::u16string(u"Human/Look/Body/") + file + u"/Text", file);
    }
    CSeedProbe seeds;
    // The place in the list is the instance id. Seed modulo 4 names the file: 5, 6, 7, 8 and 12
    // give F1, F2, F3, F0 and F0, and 0xFFFFFFFF gives F3, so the seed has to be treated as
    // unsigned.
    seeds.seeds = {5, 6, 7, 8, 12, 0xFFFFFFFFu};
    Start(*human, {&seeds});
    for (uint16_t id = 0; id < seeds.seeds.size(); ++id)
    {
        const std::u16string expected = u"F" + std::u16string(1, char16_t(u'0' + seeds.seeds[id] % 4));
        // Asked twice because an instance must keep its file. FLT_MAX asks for a random pick, yet
        // that must not affect which file the loader gives.
        for (int again = 0; again < 2; ++again)
            EXPECT_EQ(TextOf(human->FindDefinition(id, CName(u"Look"), CName(u"Body"), LocalizationType(), FLT_MAX)),
                      expected)
                << id;
    }
    EXPECT_EQ(DrawCount(), 0) << "one text per file: nothing to draw";
    // A name that is not there gives null when the loader type itself is asked for, too.
    EXPECT_EQ(human->FindDefinition(0, CName(u"Look"), CName(u"Absent"), GetDefinitionType(u"Group:Loader"), 0.0f),
              nullptr);
}

TEST_F(DefinitionTest, FractionsSeedsAndChancePickAmongThreeAlternatives)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    for (const char16_t* name : {u"A", u"B", u"C"})
        Text(std::u16string(u"Localization/Name/") + name, name);
    CSeedProbe seeds;
    seeds.seeds = {123};
    Start(*human, {&seeds});
    // The last argument chooses the way of picking: 0 to 1 is a position among the alternatives,
    // FLT_MIN picks by the instance's seed, and FLT_MAX picks by chance.
    auto pick = [&](float fraction) {
        return TextOf(human->FindDefinition(0, CName(u"Localization"), CName(u"Name"), LocalizationType(), fraction));
    };
    EXPECT_EQ(pick(0.0f), u"A");
    EXPECT_EQ(pick(1.0f), u"C") << "not past the last";
    EXPECT_EQ(pick(0.5f), u"B");
    // NaN falls back to the first alternative and must not be used as an index.
    EXPECT_EQ(pick(std::numeric_limits<float>::quiet_NaN()), u"A");
    // Stable: Jenkins' steps over HashName("Name") + seed 123 give 1 of 3, on every lookup.
    EXPECT_EQ(pick(FLT_MIN), u"B");
    EXPECT_EQ(pick(FLT_MIN), u"B");
    // Picks by position and by seed take nothing from the random numbers, so the queue filled next
    // is used from its start.
    EXPECT_EQ(DrawCount(), 0);
    // Random: two draws t0, t1 and x = t0 x (1 + min(t1, 1)) / 2.
    Draws() = {0.9f, 1.0f, 0.9f, 0.0f, 0.2f, 5.0f};
    // Three alternatives: 0.9 x (1 + 1) / 2 = 0.9 gives the third, 0.9 x (1 + 0) / 2 = 0.45 the
    // second. In the last pick 5.0 counts as 1, so x stays 0.2 and gives the first.
    EXPECT_EQ(pick(FLT_MAX), u"C"); // 0.9
    EXPECT_EQ(pick(FLT_MAX), u"B"); // 0.45
    EXPECT_EQ(pick(FLT_MAX), u"A"); // 0.2, t1 capped at 1
    // Two draws for each of the three random picks.
    EXPECT_EQ(DrawCount(), 6);
}

TEST_F(DefinitionTest, HumansDescendThroughClimateLeadershipAgeAndSexInThatOrder)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    Def(u"Group:File", u"Trait/List/Leader");
    Def(u"Group:File", u"Trait/List/Pregnant");
    auto* leader = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Leader/Entity");
    auto* pregnant = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Pregnant/Entity");
    Entity(u"Entity:Global", u"Global/Entity");
    // The tree is uneven on purpose: a level whose variants are not in the folder is passed over,
    // so "Cold" answers at once while "Warm" goes on through leadership, age, sex and pregnancy.
    Text(u"Localization/Title/Cold/Default", u"cold");
    Text(u"Localization/Title/Warm/Leader/Adult/Male", u"warm leader man");
    Text(u"Localization/Title/Warm/Leader/Adult/Female/Pregnant", u"warm leader expecting");
    Text(u"Localization/Title/Warm/Leader/Adult/Female/Default", u"warm leader woman");
    Text(u"Localization/Title/Warm/Default/Young", u"warm youth");
    Text(u"Localization/Title/Warm/Default/Adult", u"warm adult");
    Text(u"Localization/Title/Hot", u"hot");
    CLocationProbe location;
    CAgeProbe age;
    CSexProbe sex;
    CComponentTrait traits;
    Start(*human, {&location, &age, &sex, &traits});
    const uint16_t id = human->CreateInstance(kNoInstanceHandle, 0);
    // Row three goes Warm, Leader, Adult, Female, Pregnant. In row six nobody leads, so Default
    // and Adult are taken, and that text ends the descent before sex or pregnancy is asked.
    // Climate 7 is beyond the three there are and ends at "Hot", as 2 does.
    struct
    {
        uint32_t climate, stage, sex;
        bool leads, expecting;
        const char16_t* text;
    } cases[] = {
        {0, 2, 1, true, false, u"cold"},
        {1, 2, 1, true, false, u"warm leader man"},
        {1, 2, 2, true, true, u"warm leader expecting"},
        {1, 2, 2, true, false, u"warm leader woman"},
        {1, 1, 1, false, false, u"warm youth"},
        {1, 2, 2, false, true, u"warm adult"},
        {2, 0, 0, false, false, u"hot"},
        {7, 3, 1, true, false, u"hot"},
    };
    for (const auto& c : cases)
    {
        location.climate = c.climate;
        age.stage = c.stage;
        sex.sex = c.sex;
        // All rows share one instance, so the traits of the row before must go first, or a leader
        // would stay one in the rows that expect "Default".
        RemoveTrait(human, id, leader, kNoInstanceHandle);
        RemoveTrait(human, id, pregnant, kNoInstanceHandle);
        if (c.leads)
            SetTraitValue(human, id, leader, 1.0f, kNoInstanceHandle);
        // Half a value is enough for the trait to count as present.
        if (c.expecting)
            SetTraitValue(human, id, pregnant, 0.5f, kNoInstanceHandle);
        EXPECT_EQ(TextOf(human->FindDefinition(id, CName(u"Localization"), CName(u"Title"), LocalizationType(), 0.0f)),
                  c.text)
            << c.climate << " " << c.stage << " " << c.sex << " " << c.leads << " " << c.expecting;
    }
}

TEST_F(DefinitionTest, AnEntityWithoutAgeOrSexPicksAmongTheNamedDefinitionsChildren)
{
    // The order of creation matters: Adult is the first child and Baby the second, so fractions 0
    // and 1 tell them apart for an entity without an age.
    Text(u"Localization/Word/Adult", u"adult");
    Text(u"Localization/Word/Baby", u"baby");
    CProbeEntity* plain = Entity(u"Entity:Object", u"Object/Rock");
    CProbeEntity* aged = Entity(u"Entity:Human:Alive", u"Human/Alive");
    CAgeProbe age;
    // Stage 0 is the baby. It has to win at fraction 0 as well, where a pick by position would
    // give the adult.
    age.stage = 0;
    Start(*plain, {});
    Start(*aged, {&age});
    const uint16_t p = plain->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t a = aged->CreateInstance(kNoInstanceHandle, 0);
    auto word = [](CEntity* e, uint16_t id, float f) {
        return TextOf(e->FindDefinition(id, CName(u"Localization"), CName(u"Word"), LocalizationType(), f));
    };
    EXPECT_EQ(word(plain, p, 0.0f), u"adult");
    EXPECT_EQ(word(plain, p, 1.0f), u"baby");
    EXPECT_EQ(word(aged, a, 0.0f), u"baby");
    EXPECT_EQ(word(aged, a, 1.0f), u"baby");
}

TEST_F(DefinitionTest, BuildingsResolveTheirConstructionStateVariant)
{
    CProbeEntity* hut = Entity(u"Entity:Object", u"Object/Hut");
    // Each variant is a folder with the text inside it, so the lookup first chooses the folder and
    // then finds the wanted type within.
    for (const char16_t* variant : {u"Default", u"Decay", u"Build", u"Full"})
        Text(std::u16string(u"Localization/Look/") + variant + u"/Text", variant);
    CConstructionProbe constitution;
    CCrowdingProbe crowding;
    Start(*hut, {&constitution, &crowding});
    const uint16_t id = hut->CreateInstance(kNoInstanceHandle, 0);
    // States 2 and 3 give Build, 1 gives Decay and 0 Default. Full needs both crowding and a level
    // of about 0.99 or more, and then goes before the state: 0.99 with state 1 is Full when
    // crowded, while 0.5 with state 0 stays Default despite the crowd.
    struct
    {
        float level;
        uint32_t state;
        bool crowded;
        const char16_t* text;
    } cases[] = {
        {0.5f, 2, false, u"Build"},  {0.5f, 3, false, u"Build"}, {0.5f, 1, false, u"Decay"},
        {0.5f, 0, true, u"Default"}, {1.0f, 2, true, u"Full"},   {0.995f, 0, false, u"Default"},
        {0.99f, 1, true, u"Full"},
    };
    for (const auto& c : cases)
    {
        constitution.level = c.level;
        constitution.state = c.state;
        crowding.crowded = c.crowded;
        EXPECT_EQ(TextOf(hut->FindDefinition(id, CName(u"Localization"), CName(u"Look"), LocalizationType(), 0.0f)),
                  c.text)
            << c.level << " " << c.state << " " << c.crowded;
    }
}

TEST_F(DefinitionTest, ThePlayersCitySizesItsLookByItsShareOfThePeople)
{
    auto* city = Entity<CCityProbe>(u"Entity:City", u"City/Entity");
    for (int i = 0; i < 5; ++i)
        Text(u"Localization/Look/Size/S" + std::u16string(1, char16_t(u'0' + i)), u"size");
    Start(*city, {});
    const uint16_t id = city->CreateInstance(kNoInstanceHandle, 0);
    city->playerShare = 0.5f; // fraction 0.5 x (2 - 0.5) = 0.75: child 3 of 5
    // The caller passes fraction 0, which alone would give S0, so the answer S3 shows that the
    // city's share decides.
    CNode* found = city->FindDefinition(id, CName(u"Localization"), CName(u"Look"), LocalizationType(), 0.0f);
    ASSERT_NE(found, nullptr);
    // All five texts read the same, so the node's name is what tells which one was picked.
    EXPECT_EQ(found->GetNameText(), u"S3");
}

TEST_F(DefinitionTest, ACityLivesByTheCultureOfTheFirstInstanceItHolds)
{
    // Stands in for a container: a component of kind 18 that also offers the contents interface,
    // through which the city learns who is inside.
    struct CContentsProbe : CComponent, CInstanceContents
    {
        CContentsProbe() : CComponent(u"Component:Container", 18) {}
        // Hands out the member itself and the same list for each instance, so a change to held
        // shows in the next lookup without any message.
        const std::vector<uint32_t>* GetContents(uint16_t) const override { return &held; }
        std::vector<uint32_t> held;
    } contents;
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    auto* city = Entity<CCityProbe>(u"Entity:City", u"City/Entity");
    Text(u"City/Culture/Neolithic/Localization/Name", u"neolithic town");
    Text(u"Localization/Name", u"town");
    CComponentCulture culture;
    Start(*human, {&culture});
    Start(*city, {&contents});
    // Made before the culture exists, which would leave it none to be born to.
    const uint16_t person = human->CreateInstance(kNoInstanceHandle, 0);
    auto* neolithic = Entity<CEntityCulture>(u"Entity:Culture", u"Culture/List/Neolithic/Entity");
    culture.SetCulture(person, neolithic);
    const uint16_t town = city->CreateInstance(kNoInstanceHandle, 0);
    auto name = [&] {
        return TextOf(city->FindDefinition(town, CName(u"Localization"), CName(u"Name"), LocalizationType(), 0.0f));
    };
    EXPECT_EQ(name(), u"town") << "nobody inside";
    // Contents are full instance handles, not bare ids, because the city has to find the entity as
    // well as the instance whose culture it takes.
    contents.held = {human->GetInstanceHandle(person)};
    // The city has no culture component of its own: the answer comes from the person's, by way of
    // the first handle held.
    EXPECT_EQ(city->GetInstanceCulture(town), neolithic);
    EXPECT_EQ(name(), u"neolithic town");
}

TEST_F(DefinitionTest, TraitsNotificationsAndComponentDefinitionsAreFoundThroughTheLookup)
{
    Entity(u"Entity:Global", u"Global/Entity");
    auto* leader = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Leader/Entity");
    Def(u"Group:File", u"Trait/List/Leader");
    // The trait is asked for by its folder's name, "Leader", and the entity inside that folder is
    // returned. An unknown name gives null.
    EXPECT_EQ(FindTraitEntity(CName(u"Leader"), CName(u"Trait")), leader);
    EXPECT_EQ(FindTrait(CName(u"Leader"), CName(u"Trait")), leader);
    EXPECT_EQ(FindTraitEntity(CName(u"Nobody"), CName(u"Trait")), nullptr);

    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    Def(u"Group:File", u"Human/Notification/Birth");
    // The notification is named by its folder under the human's own definitions, and the node
    // returned is the entity within it, not the folder.
    CNode* birth = Def(u"Entity:Notification:Target", u"Human/Notification/Birth/Entity");
    EXPECT_EQ(FindNotificationEntity(*human, CName(u"Birth")), birth);
    EXPECT_EQ(FindNotificationEntity(*human, CName(u"Death")), nullptr);

    // A component's own definition first, then the folders above it.
    CProbeComponent probe(31);
    // The component is attached to the human, yet its lookups start at its own folder,
    // "Component/Probe", and not at the human's.
    probe.SetOwner(human);
    Def(u"Group:File", u"Component/Probe");
    Text(u"Component/Probe/Localization/Name", u"own");
    Text(u"Component/Localization/Description", u"from above");
    EXPECT_EQ(TextOf(probe.FindDefinition(CName(u"Localization"), CName(u"Name"), LocalizationType())), u"own");
    EXPECT_EQ(TextOf(probe.FindDefinition(CName(u"Localization"), CName(u"Description"), LocalizationType())),
              u"from above");
    EXPECT_EQ(probe.FindDefinition(CName(u"Localization"), CName(u"None"), LocalizationType()), nullptr);
}
