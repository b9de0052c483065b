// Resources: the type walk (loops end it), the weight that never divides by nothing, the pile and
// load folders beside a resource, and the count of the goods an instance can reach: the stores of
// the local map or the contents of its container, with early stop, filters and carried goods.
#include "game/sim/service/Resource.h"

#include "engine/core/StringTable.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/sim/creature/InstanceUtil.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace
{
// Adds resources and their type links to the store fixture, from which the berries, stone, piles,
// people and carried goods come. The tests build a small world of piles, people and containers and
// compare the counted sums with the amounts put in. Types are links from one resource to others,
// so a test can shape chains and loops freely.
class ResourceTest : public StoreTest
{
protected:
    CEntityResource* Resource(const std::u16string& path)
    {
        return MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/" + path);
    }
    /// Points the resource's "Type" links at the others.
    static void SetTypes(CEntityResource* resource, std::initializer_list<CEntityResource*> types)
    {
        std::vector<std::u16string> paths;
        for (CEntityResource* type : types)
            paths.push_back(type->GetPathText());
        // The pointers are collected in a second loop, once the paths are complete. Taken while
        // the vector still grows, they could dangle, because a reallocation moves the strings and
        // short ones keep their text inside the object.
        std::vector<const char16_t*> texts;
        for (const std::u16string& path : paths)
            texts.push_back(path.c_str());
        resource->TypeProperty().SetLinkTexts(texts.data(), texts.size());
    }
};

// The links run A to B to C and are followed in that direction only, so A is a C but C is no A. A
// null type accepts any resource, while a null resource fails even with an empty filter.
TEST_F(ResourceTest, TypesAreFoundAtAnyDepthAndALoopEndsTheWalk)
{
    CEntityResource* a = Resource(u"A");
    CEntityResource* b = Resource(u"B");
    CEntityResource* c = Resource(u"C");
    SetTypes(a, {b});
    SetTypes(b, {c});
    EXPECT_TRUE(IsResourceOfType(a, a));
    EXPECT_TRUE(IsResourceOfType(a, nullptr)) << "no type given";
    EXPECT_TRUE(IsResourceOfType(a, c));
    EXPECT_FALSE(IsResourceOfType(c, a));
    EXPECT_FALSE(IsResourceOfType(nullptr, a));
    EXPECT_TRUE(IsResourceOrSubtypeFilter(a, CResourceFilterArgument{c, 0}));
    EXPECT_FALSE(IsResourceOrSubtypeFilter(nullptr, CResourceFilterArgument{}));

    // C leads back to A: the walk still ends, and says so once.
    SetTypes(c, {a});
    m_Log.Take(u"");
    // Stone is never reached, so this walk goes A, B, C and meets A again, where it must stop.
    // Both calls run into the loop, yet the log holds one message.
    EXPECT_FALSE(IsResourceOfType(a, m_Stone));
    EXPECT_FALSE(IsResourceOfType(a, m_Stone));
    EXPECT_TRUE(IsResourceOfType(c, b));
    EXPECT_EQ(m_Log.Take(u"lead back to it"), 1u);
}

TEST_F(ResourceTest, AWeightThatIsNoNumberAbove0CountsAs1WithOneWarning)
{
    CEntityResource* sand = Resource(u"Sand");
    EXPECT_EQ(sand->GetWeight(), 1.0f) << "the default";
    sand->WeightProperty().Set(2.5f);
    EXPECT_EQ(sand->GetWeight(), 2.5f);
    // NaN is in the list because it compares false with everything, so a test for weight <= 0
    // would let it through. Three values read twice make six bad reads but three warnings.
    for (const float weight : {0.0f, -3.0f, std::nanf("")})
    {
        sand->WeightProperty().Set(weight);
        EXPECT_EQ(sand->GetWeight(), 1.0f) << weight;
        EXPECT_EQ(sand->GetWeight(), 1.0f) << weight;
    }
    // Each change allows one more warning; repeated reads add none.
    EXPECT_EQ(m_Log.Take(u"is no weight above 0"), 3u);
    EXPECT_EQ(sand->GetKind(), uint32_t(kEntityKindResource));
}

TEST_F(ResourceTest, ThePileAndTheLoadModelsLieBesideTheResource)
{
    CEntityResource* apple = Resource(u"Apple/Entity");
    EXPECT_EQ(GetPileEntity(apple), nullptr);
    EXPECT_EQ(apple->GetLoadProxy(*m_People, 0, FLT_MIN), nullptr);
    EXPECT_EQ(GetPileEntity(nullptr), nullptr);
    // The pile is found through the folder both share: Apple/Entity leads to Apple/Pile/Entity.
    // Before this node exists the lookup gives null.
    auto* pile = MakeEntity<CEntityPile>(u"Entity:Pile", u"Resource/Apple/Pile/Entity");
    EXPECT_EQ(GetPileEntity(apple), pile);
    MakeNode(u"Group", u"Tarvion/Entity/Resource/Apple/Load");
    EXPECT_EQ(apple->GetLoadProxy(*m_People, 0, FLT_MIN), nullptr) << "no model for people";
}

// The piles hold 5 + 5 + 5 berries and 7 stone, 22 in all. A wanted amount ends the count after
// the store that reaches it: for 6 the first pile is too little, the second makes 10, and that
// whole sum is returned rather than 6.
TEST_F(ResourceTest, ThePlacedCountEveryStoreOfTheMapOnceAndStopWhenEnoughIsFound)
{
    Pile(10, 10, m_Berries, 5.0f);
    Pile(12, 10, m_Berries, 5.0f);
    Pile(14, 10, m_Berries, 5.0f);
    Pile(16, 10, m_Stone, 7.0f);
    const uint16_t person = Person(8.5f, 8.5f);
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, m_Berries, false), 15.0f);
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, m_Stone, false), 7.0f);
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, nullptr, false), 22.0f) << "anything";
    const CResourceFilterArgument berries{m_Berries, 0};
    EXPECT_FLOAT_EQ(CountAccessibleResource(*m_People, person, &IsResourceOrSubtypeFilter, berries, 6.0f, false),
                    10.0f);
    EXPECT_TRUE(HasAccessibleResourceOfType(*m_People, person, m_Berries, 15.0f));
    EXPECT_FALSE(HasAccessibleResourceOfType(*m_People, person, m_Berries, 15.5f));
    EXPECT_TRUE(HasAccessibleResourceWithComponent(*m_People, person, m_Food.GetKind()));

    // A store kind whose one resource for all instances fails is passed over whole.
    m_Piles->GetStorage().StorageResourceProperty().SetTargetNode(m_Stone->GetHandle());
    // The property on the species speaks for all its piles. With stone there the berry filter
    // fails once for the whole kind, and the three berry piles are not looked at.
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, m_Berries, false), 0.0f);
}

// The hut holds a pile of 4, and 5 lie outside. Seen from the map the count is 5, or 5 + 2 + 3 =
// 10 with carried goods. Once person and guest are inside it is 4, or 4 + 2 = 6, as the walker's 3
// stay outside.
TEST_F(ResourceTest, FromInsideAContainerOnlyItsContentsAndWhatItsPeopleCarryCount)
{
    CFootprintEntity* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Object/Hut");
    CComponentContainer contents;
    contents.SetOwner(huts);
    // The component is attached after the hut entity was made, so it gets its create message
    // directly.
    contents.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t hut = huts->location.SpawnAt(20.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    const uint32_t inside = huts->GetInstanceHandle(hut);
    const uint16_t stored = Pile(10, 10, m_Berries, 4.0f);
    Pile(12, 10, m_Berries, 5.0f);
    m_Piles->GetLocation().SetContainer(stored, inside);

    const uint16_t person = Person(8.5f, 8.5f);
    const uint16_t guest = Person(9.5f, 8.5f);
    const uint16_t walker = Person(6.5f, 8.5f);
    m_Carried.Add(guest, m_Berries, 2.0f);
    m_Carried.Add(walker, m_Berries, 3.0f);
    // On the map: the pile outside and what the people outside carry.
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, m_Berries, false), 5.0f);
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, m_Berries, true), 10.0f);

    m_People->location.SetContainer(person, inside);
    m_People->location.SetContainer(guest, inside);
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, m_Berries, false), 4.0f);
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*m_People, person, m_Berries, true), 6.0f);
    // Everything is taken out of the hut while its container component is still attached. That
    // component is a local object, so the entity has to let go of it before the test returns.
    m_People->location.SetContainer(person, kNoInstanceHandle);
    m_People->location.SetContainer(guest, kNoInstanceHandle);
    m_Piles->GetLocation().SetContainer(stored, kNoInstanceHandle);
    contents.SetOwner(nullptr);
}
} // namespace

namespace
{
// A band standing free on the region map counts its own contents, the 4 packed berries. Once it is
// inside another group that is not the player's faction, the count moves to the local map's
// stores: the 5 lying outside, without the 4, which are still in the band.
TEST_F(ResourceTest, OnTheRegionMapAGroupCountsWhatItHolds)
{
    CRegionEntity* groups = MakeEntity<CRegionEntity>(u"Entity:Animal", u"Animal/Band");
    CComponentContainer held;
    held.SetOwner(groups);
    held.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t band = groups->location.SpawnAt(5.5f, 5.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(band, kNoInstanceId);
    const uint16_t packed = Pile(10, 10, m_Berries, 4.0f);
    Pile(12, 10, m_Berries, 5.0f);
    m_Piles->GetLocation().SetContainer(packed, groups->GetInstanceHandle(band));
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*groups, band, m_Berries, false), 4.0f) << "its own contents";

    // Inside something that is not the player's faction: the stores of the local map.
    const uint16_t outer = groups->location.SpawnAt(8.5f, 5.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    groups->location.SetContainer(band, groups->GetInstanceHandle(outer));
    EXPECT_FLOAT_EQ(CountAccessibleResourceOfType(*groups, band, m_Berries, false), 5.0f);
    groups->location.SetContainer(band, kNoInstanceHandle);
    m_Piles->GetLocation().SetContainer(packed, kNoInstanceHandle);
    held.SetOwner(nullptr);
}
} // namespace

namespace
{
// Builds the interface tree the item list works on: a master entry with a Selected box, and a list
// with the groups Plum and Fruit, which clone that master, and Other, which matches no candidate.
// The requirement check answers no throughout, so a resource can be listed only because it exists.
class ResourceItemListTest : public ResourceTest
{
protected:
    void SetUp() override
    {
        ResourceTest::SetUp();
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        Ui(u"Group:File", u"Ui/ItemMaster");
        Ui(u"Reference", u"Ui/ItemMaster/Main");
        Ui(u"Bool", u"Ui/ItemMaster/Property/Item/Selected");
        m_List = Ui(u"Group", u"Ui/List");
        for (const char16_t* group : {u"Ui/List/Plum", u"Ui/List/Fruit"})
            dynamic_cast<CGroupClone*>(Ui(u"Group:Clone", group))->AssetProperty().SetLinkText(u"/Ui/ItemMaster");
        Ui(u"Group", u"Ui/List/Other");
        m_Plum = Resource(u"Plum/Entity");
        m_Fruit = Resource(u"Fruit/Entity");
        SetTypes(m_Plum, {m_Fruit});
        SetResourceRequirementCheck([](CEntityResource&) { return false; });
    }
    void TearDown() override
    {
        // The check is set globally, not on the fixture, so it is removed before later tests run.
        SetResourceRequirementCheck(nullptr);
        ResourceTest::TearDown();
    }
    CNode* Ui(const char16_t* type, const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }
    /// The plum's entry in a group, null when it has none.
    CNode* Entry(const char16_t* group)
    {
        CNode* pool = m_List->FindChild(CName(group)).As<CNode>();
        // Entries are named by the number of the resource's entity type, not by its path.
        return pool->FindChild(GetNumberName(m_Plum->GetEntityTypeId())).As<CNode>();
    }
    // The entry must exist, since nothing here tests for null; callers assert on Entry first.
    bool Selected(const char16_t* group)
    {
        CNode* check = Entry(group)->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(u"Item")).As<CNode>()
                           ->FindChild(CName(u"Selected")).As<CNode>();
        return GetUiBool(*check);
    }

    CNode* m_List = nullptr;
    CEntityResource* m_Plum = nullptr;
    CEntityResource* m_Fruit = nullptr;
};

TEST_F(ResourceItemListTest, AResourceNeverSeenIsListedOnceItExistsUnderItselfAndItsTypes)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 1.0f);
    // A handle made with kNoInstanceId names the resource type, not one plum, so it can be a
    // candidate before any plum exists.
    const std::vector<uint32_t> candidates{m_Plum->GetInstanceHandle(kNoInstanceId)};
    const std::vector<uint32_t> selected = candidates;
    FillResourceItemList(*m_Piles, pile, *m_List, candidates, selected);
    EXPECT_EQ(m_List->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Entry(u"Plum"), nullptr) << "no plum yet, and the faction may not have one";
    EXPECT_EQ(m_List->FindChild(CName(u"Other")).As<CNode>()->GetStateIndex(), kStateDisabled);

    m_Plum->CreateInstance(kNoInstanceHandle, 0);
    FillResourceItemList(*m_Piles, pile, *m_List, candidates, selected);
    ASSERT_NE(Entry(u"Plum"), nullptr);
    ASSERT_NE(Entry(u"Fruit"), nullptr) << "a plum counts as fruit";
    EXPECT_EQ(m_List->FindChild(CName(u"Plum")).As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_TRUE(Selected(u"Plum"));
    EXPECT_TRUE(Selected(u"Fruit"));

    // Only the boxes change: the plum stays a candidate, and with an empty selection its entries
    // in both groups lose their mark.
    UpdateResourceItemSelection(*m_Piles, pile, *m_List, candidates, {});
    EXPECT_FALSE(Selected(u"Plum"));
    EXPECT_FALSE(Selected(u"Fruit"));
}
} // namespace
