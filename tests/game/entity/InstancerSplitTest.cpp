// The entity instancers' frame split through the play pass: levels by size over distance with the
// size counted in the distance, culling, the transition bands, the bounds and the frame after an
// empty one; the pass leaves Disabled instancers alone.
#include "game/entity/Instancer.h"
#include "tests/engine/render/instance/InstanceFixture.h"

#include <cmath>

namespace
{
class InstancerSplitTest : public CInstanceTest
{
protected:
    void SetUp() override
    {
        CInstanceTest::SetUp();
        RegisterNodeType(
            u"Instancer:Entity", u"", [](const char16_t* name) -> CNode* { return new CInstancerEntity(name); }, true)
            .Release();
        m_Instancer = Make<CInstancerEntity>(u"Instancer:Entity", u"Trees");
        ASSERT_NE(m_Instancer, nullptr);
        m_Instancer->SetState(kStateEnabled);
    }

    /// Slots at the positions (x, y, z, size).
    void Place(std::initializer_list<F32X4> records)
    {
        for (const F32X4& record : records)
        {
            const uint32_t slot = m_Instancer->AddSlot(0x00070000u + m_Instancer->GetSlotCount());
            m_Instancer->Positions()[slot] = record;
        }
    }
    std::vector<uint32_t> List(uint32_t level) const { return m_Instancer->GetVisibleList(level); }

    CInstancerEntity* m_Instancer = nullptr;
};
} // namespace

// With a unit projection, a level factor of 1 and no AMD device the scale is 50: a record of size
// w at distance d has the value w x 50 / d, level 0 from 10 and level 1 from 5, culled beyond
// w x 50 / 5. The size's distance from 1 adds to the distance.
TEST_F(InstancerSplitTest, LevelsComeFromSizeOverDistanceWithTheSizeInTheDistance)
{
    ASSERT_NE(MakeWindowCamera(1.0f), nullptr);
    m_Instancer->LODDataProperty().Set(std::vector<float>{10.0f, 5.0f});
    Place({
        F32X4{0.0f, 0.0f, 4.0f, 1.0f},  // 12.5: level 0
        F32X4{3.0f, 0.0f, 3.0f, 1.0f},  // 11.8: level 0
        F32X4{0.0f, 0.0f, 15.0f, 3.0f}, // 10 by x, y, z alone; (w - 1)^2 = 4 takes it below: level 1
        F32X4{0.0f, -1.0f, 8.0f, 1.0f}, // 6.2: level 1
        F32X4{0.0f, 0.0f, 10.5f, 1.0f}, // beyond 10: culled
        F32X4{0.0f, 0.0f, 10.5f, 0.5f}, // smaller still: culled
    });
    RunEntityInstancerPass();
    EXPECT_EQ(List(0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(List(1), (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(List(2).empty() && List(3).empty());
    EXPECT_EQ(m_Instancer->GetVisibleTotal(), 4u);
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 4u);
    const F32X3 offset = m_Instancer->AABBOffsetProperty().Get();
    const F32X3 size = m_Instancer->AABBSizeProperty().Get();
    EXPECT_EQ((std::vector<float>{offset.x, offset.y, offset.z}), (std::vector<float>{0.0f, -1.0f, 3.0f}));
    EXPECT_EQ((std::vector<float>{size.x, size.y, size.z}), (std::vector<float>{3.0f, 1.0f, 12.0f}));
    EXPECT_EQ(m_Instancer->GetLargestScale(), 3.0f);
    EXPECT_TRUE(m_Instancer->GetLodWeights().empty()) << "no blend weights without transitions";
}

// With transitions the band is the factor x LODTransition x 0.35 on each side of a level's value:
// in it the instance is drawn in both levels with weights that add up to 1.
TEST_F(InstancerSplitTest, TransitionBandsDrawAnInstanceInTwoLevelsWithBlendWeights)
{
    ASSERT_NE(MakeWindowCamera(1.0f), nullptr);
    s_Transition = true;
    m_Instancer->LODDataProperty().Set(std::vector<float>{10.0f, 5.0f});
    m_Instancer->LODTransitionProperty().Set(1.0f / 0.35f); // band 1
    Place({
        F32X4{0.0f, 0.0f, 4.0f, 1.0f},  // 12.5: above 10 + 1, level 0 alone
        F32X4{0.0f, 0.0f, 5.0f, 1.0f},  // 10: the middle of level 0's band
        F32X4{0.0f, 0.0f, 11.0f, 1.0f}, // 4.55: in level 1's band (4 to 6), no level below it
    });
    RunEntityInstancerPass();
    EXPECT_EQ(List(0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(List(1), (std::vector<uint32_t>{1, 2}));
    const std::vector<F32X4>& weights = m_Instancer->GetLodWeights();
    ASSERT_EQ(weights.size(), 3u) << "four weights for every instance";
    EXPECT_EQ(weights[0].x, 0.0f);
    EXPECT_NEAR(weights[1].x, 0.5f, 0.01f);
    EXPECT_NEAR(weights[1].y, 0.5f, 0.01f);
    EXPECT_NEAR(weights[2].y, 1.0f - (50.0f / 11.0f - 4.0f) / 2.0f, 0.01f);
    // 11 is beyond the cull distance without the band (50 / 5 = 10), within it with the band
    // (50 / (5 - 1) = 12.5).
    EXPECT_EQ(m_Instancer->GetVisibleTotal(), 4u);
    EXPECT_EQ(m_Instancer->GetVisibleDistance(), 12.5f);
}

TEST_F(InstancerSplitTest, WithoutACameraOrLevelsEveryRecordIsLevelZero)
{
    m_Instancer->LODDataProperty().Set(std::vector<float>{10.0f, 5.0f});
    Place({F32X4{0.0f, 0.0f, 400.0f, 1.0f}, F32X4{-2.0f, 5.0f, 0.0f, 2.0f}});
    RunEntityInstancerPass();
    EXPECT_EQ(List(0), (std::vector<uint32_t>{0, 1})) << "no camera";
    EXPECT_EQ(m_Instancer->GetVisibleDistance(), FLT_MAX);
    ASSERT_NE(MakeWindowCamera(1.0f), nullptr);
    m_Instancer->LODDataProperty().Set(std::vector<float>{});
    RunEntityInstancerPass();
    EXPECT_EQ(List(0), (std::vector<uint32_t>{0, 1})) << "no levels";
    const F32X3 size = m_Instancer->AABBSizeProperty().Get();
    EXPECT_EQ((std::vector<float>{size.x, size.y, size.z}), (std::vector<float>{2.0f, 5.0f, 400.0f}));
}

// After a frame with nothing visible, a frame that finds InstanceCount set only clears it; the one
// after splits again.
TEST_F(InstancerSplitTest, TheFrameAfterAnEmptyOneOnlyClearsTheCount)
{
    ASSERT_NE(MakeWindowCamera(1.0f), nullptr);
    m_Instancer->LODDataProperty().Set(std::vector<float>{10.0f, 5.0f});
    Place({F32X4{0.0f, 0.0f, 100.0f, 1.0f}});
    RunEntityInstancerPass();
    ASSERT_EQ(m_Instancer->GetVisibleTotal(), 0u);
    const F32X3 offset = m_Instancer->AABBOffsetProperty().Get();
    EXPECT_EQ((std::vector<float>{offset.x, offset.y, offset.z}), (std::vector<float>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(m_Instancer->GetLargestScale(), 0.0f);

    m_Instancer->Positions()[0] = F32X4{0.0f, 0.0f, 4.0f, 1.0f};
    m_Instancer->InstanceCountProperty().Set(7);
    RunEntityInstancerPass();
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 0u);
    EXPECT_TRUE(List(0).empty()) << "no split this frame";
    RunEntityInstancerPass();
    EXPECT_EQ(List(0), (std::vector<uint32_t>{0}));
    EXPECT_EQ(m_Instancer->InstanceCountProperty().Get(), 1u);
}

TEST_F(InstancerSplitTest, ThePassLeavesDisabledInstancersAlone)
{
    Place({F32X4{0.0f, 0.0f, 4.0f, 1.0f}});
    auto* other = Make<CInstancerEntity>(u"Instancer:Entity", u"Bushes");
    ASSERT_NE(other, nullptr);
    other->AddSlot(0x00080000u);
    other->SetState(kStateDisabled);
    RunEntityInstancerPass();
    EXPECT_EQ(List(0), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(other->GetVisibleList(0).empty());
    other->SetState(kStateEnabled);
    RunEntityInstancerPass();
    EXPECT_EQ(other->GetVisibleList(0), (std::vector<uint32_t>{0}));
}
