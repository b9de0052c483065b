// The milk store of livestock: it holds milk by the resource's path, tops up females of milking
// age once a day and empties the others, serves one milker while it holds milk, and shows its
// panel section only then.
#include "tests/game/sim/work/MilkTestSupport.h"

namespace
{
// Checks the milk store from outside: each test places its own goats, acts on them through store
// calls or messages, and reads the outcome back. The instance id returned by Goat ties a goat to
// its entry in the store. The class adds nothing to its base and only gives the tests their own
// suite name.
class StorageMilkTest : public MilkTestBase
{
};

TEST_F(StorageMilkTest, TheStoreHoldsMilkByItsPathAndIsTheAnimalsStorage)
{
    EXPECT_EQ(m_Milk->GetStoredResource(kNoInstanceId), m_MilkResource);
    EXPECT_EQ(FindStorage(m_Goats), m_Milk) << "the storage look-ups find it by its category";
    const uint16_t goat = Goat(10, 10);
    EXPECT_FLOAT_EQ(m_Milk->GetUnitCapacity(goat), 3.0f);
}

TEST_F(StorageMilkTest, AGameDayFillsFemalesOfMilkingAgeAndEmptiesTheOthers)
{
    struct Case
    {
        const char* what;
        float years;
        uint8_t sex;
        float before;
        float after;
    };
    // Sex 2 marks the females and 1 the male. At 4 years a female goes to the full 3.0; at 0.5,
    // 1.5 and 9 she loses her 1.2.
    const Case cases[] = {
        {"an adult female", 4.0f, 2, 1.2f, 3.0f},
        {"an empty adult female", 4.0f, 2, 0.0f, 3.0f},
        {"an old female", 9.0f, 2, 1.2f, 0.0f},
        {"a young female", 1.5f, 2, 1.2f, 0.0f},
        {"a kid", 0.5f, 2, 1.2f, 0.0f},
        {"a male keeps what it holds", 4.0f, 1, 1.2f, 1.2f},
    };
    std::vector<uint16_t> goats;
    for (uint32_t at = 0; at < std::size(cases); ++at)
    {
        // Goats stand two apart, at x 6 to 16, and are stored in case order, so goats[at] belongs
        // to cases[at] below.
        goats.push_back(Goat(6 + 2 * at, 10, cases[at].years, cases[at].sex, cases[at].before));
        ASSERT_NE(goats.back(), kNoInstanceId);
    }
    // The message goes to the goats rather than to the store, once for all six.
    m_Goats->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    for (uint32_t at = 0; at < std::size(cases); ++at)
    {
        SCOPED_TRACE(cases[at].what);
        EXPECT_NEAR(m_Milk->GetAmount(goats[at]), cases[at].after, 1e-5f);
    }
    EXPECT_EQ(m_Milk->GetDecay(goats[0]), 0.0f) << "fresh milk";
}

TEST_F(StorageMilkTest, OneMilkerIsServedWhileThereIsMilk)
{
    const uint16_t goat = Goat(10, 10);
    const uint16_t person = Person(12.5f, 10.5f);
    EXPECT_FALSE(m_Milk->IsUsable(goat));
    m_Milk->AddResource(goat, 0.5f, 0.0f);
    EXPECT_TRUE(m_Milk->IsUsable(goat));
    EXPECT_EQ(m_Milk->GetPlaceCapacity(goat), 1u);
    // The qualified call skips the store's own override, so the check pins just the 2.0 added to
    // the base score.
    EXPECT_FLOAT_EQ(m_Milk->GetScore(goat, *Alive(), person),
                    m_Milk->CComponentService::GetScore(goat, *Alive(), person) + 2.0f);
    EXPECT_TRUE(m_Milk->AllowsSourceFor(goat, Alive(), person));
    // A dead animal serves nobody, whatever its store held.
    m_Goats->DestroyInstance(goat, nullptr, nullptr);
    // The 0.5 was never taken out, so only the goat's death can explain the refusal.
    EXPECT_FALSE(m_Milk->IsUsable(goat));
}

TEST_F(StorageMilkTest, ThePanelShowsTheStorageSectionOnlyWhileThereIsMilk)
{
    const uint16_t goat = Goat(10, 10);
    CNode* sheet = Node(u"Group", u"Panel");
    CNode* section = CreateNode(CName(u"Group"), CName(u"Storage"), sheet->GetHandle()).As<CNode>();
    ASSERT_NE(section, nullptr);
    // Enabled beforehand, so that the first fill has to switch the section off itself.
    section->SetState(kStateEnabled);
    m_Milk->OnInstanceMessage(goat, kInstanceMessageFillUi, 0, reinterpret_cast<MessageWord>(sheet));
    EXPECT_EQ(section->GetStateIndex(), kStateDisabled);
    m_Milk->AddResource(goat, 1.0f, 0.0f);
    m_Milk->OnInstanceMessage(goat, kInstanceMessageFillPanel, 0, reinterpret_cast<MessageWord>(sheet));
    EXPECT_EQ(section->GetStateIndex(), kStateEnabled);
}
} // namespace
