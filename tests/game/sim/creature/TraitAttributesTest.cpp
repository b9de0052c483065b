// The trait attributes: the threshold trait a new instance draws, Fitness's death and "Dying"
// and its stamina follow-up (skipped for a raw scale of 0), Height's seeded size and its model
// change, Unrest's threshold and the goal it asks for, and the humans' compositions.
#include "game/sim/creature/Stamina.h"
#include "tests/game/sim/creature/AgeTestSupport.h"

#include <cmath>

namespace
{
// Holds just the people entity. The components are locals of each test, which passes to Start the
// ones it needs, so a test can show what happens when a component is absent.
class TraitAttributesTest : public AgeWorldTest
{
protected:
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        m_People = Entity<CEntity>(u"Entity:Human:Alive", u"Human/Alive");
        m_People->CountLimitProperty().Set(16);
    }

    CEntity* m_People = nullptr;
};
} // namespace

TEST_F(TraitAttributesTest, ANewInstanceDrawsALowOrAHighTraitPastAQuarter)
{
    CEntityTrait* repellent = TraitDef(u"Repellent");
    CEntityTrait* charismatic = TraitDef(u"Charismatic");
    CComponentTrait traits;
    CComponentCharisma charisma;
    Start(*m_People, {&traits, &charisma});
    struct Case
    {
        float draw;
        float low;
        float high;
    };
    // x = mean of four draws x 2 - 1.
    const Case cases[] = {{0.5f, 0.0f, 0.0f}, {0.9f, 0.0f, 0.8f}, {0.3f, 0.4f, 0.0f}, {0.625f, 0.0f, 0.0f}};
    // A draw of 0.9 gives x = 0.8 and so Charismatic at 0.8; 0.3 gives x = -0.4 and so Repellent
    // at 0.4. The draw 0.625 gives exactly 0.25, which is not past the quarter, so neither trait
    // is given.
    for (const Case& c : cases)
    {
        SetDraws({c.draw, c.draw, c.draw, c.draw});
        DrawCount() = 0;
        const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);
        // Four draws are used even when no trait comes of them.
        EXPECT_EQ(DrawCount(), 4) << c.draw;
        EXPECT_NEAR(GetTraitValue(m_People, id, repellent), c.low, 1e-5f) << c.draw;
        EXPECT_NEAR(GetTraitValue(m_People, id, charismatic), c.high, 1e-5f) << c.draw;
        // The drawn trait does not move the charisma value itself, which stays at 1 in every case.
        EXPECT_FLOAT_EQ(charisma.GetEffectiveValue(id), 1.0f);
    }

    // Without traits nothing is drawn.
    auto* deer = Entity<CEntity>(u"Entity:Animal:Wild", u"Animal/Deer");
    CComponentCharisma animalCharisma;
    Start(*deer, {&animalCharisma});
    DrawCount() = 0;
    deer->CreateInstance(kNoInstanceHandle, 0);
    // The deer has charisma but no trait component to put a result in, so the draws are skipped
    // and later draws do not shift.
    EXPECT_EQ(DrawCount(), 0);
}

TEST_F(TraitAttributesTest, FitnessAtZeroKillsAndBelowATenthMarksTheInstanceAsDying)
{
    CEntityTrait* dying = TraitDef(u"Dying");
    CComponentTrait traits;
    CComponentFitness fitness;
    Start(*m_People, {&traits, &fitness});
    auto* bodies = Entity<CEntity>(u"Entity:Animal:Dead", u"Human/Dead");
    bodies->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    // The link that turns a death into a body: when a person is destroyed, the new instance is
    // made in this entity.
    m_People->OnInstanceDestroyProperty().SetNode(bodies->GetHandle());
    const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);

    // Leaves fitness at 0.05, halfway between 0.1 and death, so Dying is 0.5.
    fitness.AddLevel(id, -0.95f);
    EXPECT_NEAR(GetTraitValue(m_People, id, dying), 0.5f, 1e-5f);
    fitness.AddLevel(id, 0.05f);
    EXPECT_FALSE(HasTrait(m_People, id, dying)) << "0.1 is fit enough";
    // Back to 0.05 after the recovery, which shows that the mark can come again and is not given
    // just once.
    fitness.AddLevel(id, -0.05f);
    EXPECT_TRUE(HasTrait(m_People, id, dying));
    // Takes the level past 0, so the person is gone by the time the call returns and its id may
    // not be used as a live one.
    fitness.AddLevel(id, -1.0f);
    EXPECT_FALSE(m_People->IsInstanceLive(id));
    EXPECT_EQ(bodies->GetInstanceCount(), 1u) << "the body takes its place";
}

TEST_F(TraitAttributesTest, StaminaFollowsHalfTheFitnessChangeUnlessTheScaleIsZero)
{
    CComponentFitness fitness;
    CComponentStamina stamina;
    Start(*m_People, {&stamina, &fitness});
    const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);
    // Brings fitness down first, so the two rises that follow have room below full.
    fitness.AddLevel(id, -0.5f);
    const float before = stamina.GetCapacity(id);
    fitness.AddLevel(id, 0.2f);
    EXPECT_NEAR(stamina.GetCapacity(id) - before, 0.1f, 1e-6f);

    fitness.ScaleProperty().Set(2.0f);
    // The level moves by 0.2 again. Its value moves by 0.4, the scale of 2 divides that back to
    // 0.2, and half of it, 0.1, goes to stamina, for 0.2 in total since `before`.
    fitness.AddLevel(id, 0.2f);
    EXPECT_NEAR(stamina.GetCapacity(id) - before, 0.2f, 1e-6f) << "0.4 of value over a scale of 2";

    // A scale of 0 counts as 1 for the value, but there is no unit to move stamina by.
    fitness.ScaleProperty().Set(0.0f);
    const float held = stamina.GetCapacity(id);
    fitness.AddLevel(id, -0.3f);
    EXPECT_TRUE(m_People->IsInstanceLive(id));
    // Compared exactly, with no tolerance: stamina must not be touched at all, where a division by
    // the raw scale of 0 would have spoilt it.
    EXPECT_EQ(stamina.GetCapacity(id), held);
}

TEST_F(TraitAttributesTest, HeightSeedsItsSizeFromDrawsOrFromTheCreator)
{
    auto* deer = Entity<CEntity>(u"Entity:Animal:Wild", u"Animal/Deer");
    CComponentHeight height;
    Start(*deer, {&height});
    // Set before the first deer is created, because the mode decides how a new instance gets its
    // size.
    height.ScaleModeProperty().SetIndex(kHeightScaleScale);

    // From nothing: capacity 1 + (r1 + r2 + r3) x 0.18333334 - 0.25, 0.75 to 1.3.
    SetDraws({0.0f, 0.0f, 0.0f});
    // The lowest draws give 1 + 0 - 0.25 = 0.75; the highest, below, give 1 + 3 x 0.18333334 -
    // 0.25 = 1.3.
    const uint16_t small = deer->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_NEAR(height.GetCapacity(small), 0.75f, 1e-6f);
    SetDraws({1.0f, 1.0f, 1.0f});
    const uint16_t big = deer->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_NEAR(height.GetCapacity(big), 1.3f, 1e-6f);
    EXPECT_FLOAT_EQ(height.GetLevel(big), 1.0f);

    // Young of the same kind start at level 0, within 0.1 of the parent's capacity.
    SetDraws({0.5f, 0.5f, 0.5f});
    // Draws of 0.5 are the middle of the range, so the fawn gets the parent's 1.3 unchanged.
    const uint16_t fawn = deer->CreateInstance(deer->GetInstanceHandle(big), 0);
    EXPECT_FLOAT_EQ(height.GetLevel(fawn), 0.0f);
    EXPECT_NEAR(height.GetCapacity(fawn), 1.3f, 1e-6f);

    // A carcass keeps the deer's size; a creator without Height gives level 0.
    auto* carcasses = Entity<CEntity>(u"Entity:Animal:Dead", u"Animal/DeerDead");
    CComponentHeight carcassHeight;
    Start(*carcasses, {&carcassHeight});
    carcassHeight.ScaleModeProperty().SetIndex(kHeightScaleScale);
    // Made from the small deer, whose 0.75 differs from the usual capacity of 1, so a size that
    // was not carried over would show.
    const uint16_t body = carcasses->CreateInstance(deer->GetInstanceHandle(small), 0);
    EXPECT_NEAR(carcassHeight.GetCapacity(body), 0.75f, 1e-6f);
    EXPECT_FLOAT_EQ(carcassHeight.GetLevel(body), 1.0f);
    // The handle names a row of the people, who have no Height in this test, so there is no size
    // to take over.
    const uint16_t strange = carcasses->CreateInstance(m_People->GetInstanceHandle(0), 0);
    EXPECT_FLOAT_EQ(carcassHeight.GetLevel(strange), 0.0f);

    // "None" leaves the shared rule alone and draws nothing.
    height.ScaleModeProperty().SetIndex(kHeightScaleNone);
    DrawCount() = 0;
    const uint16_t plain = deer->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(DrawCount(), 0);
    // The shared rule's capacity of 1, not a seeded size.
    EXPECT_FLOAT_EQ(height.GetCapacity(plain), 1.0f);
}

TEST_F(TraitAttributesTest, HeightWithTraitsDrawsSmallOrBigAndABodyKeepsIt)
{
    TraitDef(u"Small");
    CEntityTrait* big = TraitDef(u"Big");
    CComponentTrait traits;
    CComponentHeight height;
    Start(*m_People, {&traits, &height});
    height.ScaleModeProperty().SetIndex(kHeightScaleBoth);
    // Four draws, as for charisma: a mean of 0.9 gives x = 0.8 and so Big at 0.8.
    SetDraws({0.9f, 0.9f, 0.9f, 0.9f});
    const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_NEAR(GetTraitValue(m_People, id, big), 0.8f, 1e-5f);

    auto* bodies = Entity<CEntity>(u"Entity:Animal:Dead", u"Human/Dead");
    CComponentTrait bodyTraits;
    CComponentHeight bodyHeight;
    Start(*bodies, {&bodyTraits, &bodyHeight});
    bodyHeight.ScaleModeProperty().SetIndex(kHeightScaleBoth);
    // Moves the level off 1, so the 0.75 found on the body can only have come from the person and
    // not from a fresh start at full.
    height.AddLevel(id, -0.25f);
    const uint16_t body = bodies->CreateInstance(m_People->GetInstanceHandle(id), 0);
    EXPECT_FLOAT_EQ(bodyHeight.GetLevel(body), 0.75f);
    EXPECT_NEAR(GetTraitValue(bodies, body, big), 0.8f, 1e-5f);
}

// Needs no world, since the change is computed from plain arguments. In the rows that set an
// offset, it equals (ratio - size) x scale: Elevation at 0.25 keeps size 1 and sinks by 0.75 x 2 =
// 1.5, and Both at 0.2 has size 0.4 and sinks by 0.2 x 2 = 0.4.
TEST(HeightModel, TheModesLowerAndSizeTheModel)
{
    struct Case
    {
        uint32_t mode;
        float ratio;
        float scale;
        bool tx;
        bool offset;
        float height;
        bool sized;
        float size;
    };
    const Case cases[] = {
        {kHeightScaleElevation, 0.25f, 2.0f, false, true, -1.5f, false, 1.0f},
        {kHeightScaleBoth, 0.2f, 2.0f, false, true, -0.4f, true, 0.4f},
        {kHeightScaleBoth, 0.8f, 2.0f, false, true, 0.0f, true, 0.8f},
        {kHeightScaleScale, 0.6f, 2.0f, false, false, 0.0f, true, 0.6f},
        {kHeightScaleScale, 0.6f, 2.0f, true, false, 0.0f, true, 0.7f}, // softened on transform trees
        {kHeightScaleScale, 0.0f, 2.0f, true, false, 0.0f, true, 0.0f},
        {kHeightScaleNone, 0.5f, 2.0f, false, false, 0.0f, false, 1.0f},
    };
    for (const Case& c : cases)
    {
        const CHeightModelChange change = ComputeHeightModelChange(c.mode, c.ratio, c.scale, c.tx);
        // The flags are checked apart from the numbers, because a height of 0 with the flag set
        // (Both at 0.8) is not the same as leaving the offset alone.
        EXPECT_EQ(change.setOffset, c.offset) << c.mode << " " << c.ratio;
        EXPECT_NEAR(change.heightAboveGround, c.height, 1e-6f) << c.mode << " " << c.ratio;
        EXPECT_EQ(change.setScale, c.sized) << c.mode << " " << c.ratio;
        EXPECT_NEAR(change.scale, c.size, 1e-6f) << c.mode << " " << c.ratio;
    }
}

TEST(UnrestThreshold, WillAndDifficultyMoveIt)
{
    EXPECT_NEAR(CComponentUnrest::LeaveThreshold(1.0f, 1), 0.75f, 1e-6f);
    // Difficulty 3 is the highest number but not the hardest setting. It gives 0.85, a tenth above
    // difficulty 1 with the same will.
    EXPECT_NEAR(CComponentUnrest::LeaveThreshold(1.0f, 3), 0.85f, 1e-6f) << "Sandbox counts as Beginner";
    EXPECT_NEAR(CComponentUnrest::LeaveThreshold(2.0f, 0), 0.8f, 1e-6f) << "a strong will holds longer";
    EXPECT_NEAR(CComponentUnrest::LeaveThreshold(0.0f, 2), 0.7f, 1e-6f);
}

TEST_F(TraitAttributesTest, UnrestStartsAtZeroAndStaysInTheDark)
{
    CEntityTrait* unrestTrait = TraitDef(u"Unrest");
    CComponentTrait traits;
    CComponentUnrest unrest;
    CComponentGoalSet goals;
    Start(*m_People, {&traits, &goals, &unrest});
    const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);
    // Unlike fitness or stamina, which start with a capacity of 1, unrest starts with none.
    EXPECT_EQ(unrest.GetCapacity(id), 0.0f);
    // 0.95 lies above every threshold checked in the test before, so a low value cannot be the
    // reason why Step asks for no goal.
    SetTraitValue(m_People, id, unrestTrait, 0.95f, kNoInstanceHandle);
    unrest.Step(id);
    EXPECT_TRUE(m_People->IsInstanceLive(id));
    EXPECT_TRUE(goals.GetEntries(id).empty());
}

TEST_F(TraitAttributesTest, AGoalIsKeptOncePerOwnerAndKeyAndDiesWithItsOwner)
{
    CComponentGoalSet goals;
    Start(*m_People, {&goals});
    auto* leave = Entity<CEntity>(u"Entity:Will:Leave", u"Will/Leave");
    leave->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t a = m_People->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t b = m_People->CreateInstance(kNoInstanceHandle, 0);

    // The handle stands for the pair of owner and key. The same call for the same person must give
    // it back, while person b gets a goal of its own.
    const uint32_t first = CTask::GetOrCreateFor(*leave, *m_People, a, kNoInstanceHandle);
    ASSERT_NE(HandleInstanceId(first), kNoInstanceId);
    EXPECT_EQ(CTask::GetOrCreateFor(*leave, *m_People, a, kNoInstanceHandle), first);
    const uint32_t second = CTask::GetOrCreateFor(*leave, *m_People, b, kNoInstanceHandle);
    EXPECT_NE(second, first);
    EXPECT_EQ(dynamic_cast<CGoal*>(leave)->GetOwnerOf(HandleInstanceId(first)), m_People->GetInstanceHandle(a));
    EXPECT_EQ(leave->GetCountLimit(), 256u);
    // The set's debug text keeps what came before it and holds each goal's own text.
    std::u16string own, text = u"kept ";
    // The goal's own text is fetched first and built into the expected string, so the check covers
    // the set's framing and not the wording of a goal.
    leave->GetDebugText(HandleInstanceId(first), own);
    goals.AppendDebugText(a, text);
    EXPECT_EQ(text, u"kept Goal:Set :\n-" + own + u"\n");

    // The goal's death takes it off the list; the owner's death takes its goals with it.
    leave->DestroyInstance(HandleInstanceId(second), nullptr, nullptr);
    // Both directions are covered: here a goal is destroyed and must leave its owner's list, and
    // below an owner is destroyed and must take its goal along.
    EXPECT_TRUE(goals.GetEntries(b).empty());
    m_People->DestroyInstance(a, nullptr, nullptr);
    EXPECT_FALSE(leave->IsInstanceLive(HandleInstanceId(first)));
    EXPECT_EQ(leave->GetInstanceCount(), 0u);

    // Without a set, or into a full goal entity, nothing is made.
    auto* deer = Entity<CEntity>(u"Entity:Animal:Wild", u"Animal/Deer");
    // Started with no components, so the deer has no goal set to list a goal in.
    Start(*deer, {});
    EXPECT_EQ(HandleInstanceId(
                  CTask::GetOrCreateFor(*leave, *deer, deer->CreateInstance(kNoInstanceHandle, 0), kNoInstanceHandle)),
              kNoInstanceId);
    leave->CountLimitProperty().Set(1);
    // The create message is sent again after the limit is changed, so that the goal entity is set
    // up for a single instance.
    leave->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t c = m_People->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t d = m_People->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_NE(HandleInstanceId(CTask::GetOrCreateFor(*leave, *m_People, c, kNoInstanceHandle)), kNoInstanceId);
    EXPECT_EQ(HandleInstanceId(CTask::GetOrCreateFor(*leave, *m_People, d, kNoInstanceHandle)), kNoInstanceId);
    // The one place went to c. The refused request for d must not leave an entry behind that
    // points at no goal.
    EXPECT_TRUE(goals.GetEntries(d).empty());
}
