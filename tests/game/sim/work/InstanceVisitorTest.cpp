// Instance visitors as orders and areas drive them: a period begun after each minute (and
// rescaled when the speed changes mid-walk), a walk over every instance at once, and the
// per-instance lists of u32 values with their saved form.
#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/work/InstanceVisitor.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/support/VectorWriter.h"

namespace
{
/// An owner that records its visits.
class CVisitRecorder
{
public:
    explicit CVisitRecorder(CEntity* entity) : m_Entity(entity) {}
    CEntity* GetOwnerEntity() { return m_Entity; }
    void VisitInstance(uint16_t id) { visits.push_back(id); }
    std::vector<uint16_t> visits;

private:
    CEntity* m_Entity;
};

class InstanceVisitorTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        m_Owner = Make(u"Entity:Vegetal:Tree", u"Oak");
        m_Owner->CountLimitProperty().Set(32);
        m_Owner->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void Spawn(int count)
    {
        for (int i = 0; i < count; ++i)
            m_Owner->CreateInstance(kNoInstanceHandle, 0);
    }
    /// The owner's minute as an order drives it: the minute's share, then the next period.
    void Minute(float minutes, float factor, float speed)
    {
        m_Sweep.OnMinute(m_Visitor);
        m_Sweep.BeginPeriod(m_Visitor, minutes, factor, speed);
    }

    CProbeEntity* m_Owner = nullptr;
    CVisitRecorder m_Recorder{nullptr};
    TEntityInstanceVisitor<CVisitRecorder> m_Visitor{m_Recorder};
    CInstanceSweep m_Sweep;
};
} // namespace

TEST_F(InstanceVisitorTest, APeriodSpreadsTheVisitsAndTheLastComeAtItsEnd)
{
    m_Recorder = CVisitRecorder(m_Owner);
    Spawn(6);
    // The first minute begins a walk of round(max(1 x 0.75, 1) x 2) = 2 minutes.
    Minute(2.0f, 0.75f, 1.0f);
    EXPECT_FLOAT_EQ(m_Sweep.GetPeriod(), 2.0f);
    EXPECT_EQ(m_Sweep.GetCount(), 6u);
    EXPECT_TRUE(m_Recorder.visits.empty());
    // The steps of the walk's first minute visit its share: trunc(f / 2 x 6 + 0.5).
    m_Sweep.OnStep(m_Visitor, 0.5f);
    EXPECT_EQ(m_Recorder.visits.size(), 2u);
    m_Sweep.OnStep(m_Visitor, 0.5f);
    EXPECT_EQ(m_Recorder.visits.size(), 3u) << "round(1 / 2 x 6) at the end of the first minute";
    Minute(2.0f, 0.75f, 1.0f);
    EXPECT_EQ(m_Recorder.visits.size(), 3u);
    EXPECT_EQ(m_Sweep.GetCount(), 6u) << "the walk goes on";
    Minute(2.0f, 0.75f, 1.0f);
    EXPECT_EQ(m_Recorder.visits.size(), 6u) << "the rest when the period ends";
    EXPECT_EQ(m_Sweep.GetCount(), 6u) << "and a new walk began";
    EXPECT_FLOAT_EQ(m_Sweep.GetElapsed(), 0.0f);

    // At speed 4 the order's period is round(3 x 2) = 6 minutes.
    m_Sweep.BeginPeriod(m_Visitor, 2.0f, 0.75f, 4.0f);
    EXPECT_FLOAT_EQ(m_Sweep.GetPeriod(), 6.0f);
    m_Sweep.BeginPeriod(m_Visitor, 5.0f, 1.0f, 4.0f);
    EXPECT_FLOAT_EQ(m_Sweep.GetPeriod(), 5.0f) << "factor 1 keeps the minutes as given";
}

TEST_F(InstanceVisitorTest, ASpeedChangeMidWalkKeepsTheShareDone)
{
    m_Recorder = CVisitRecorder(m_Owner);
    Spawn(8);
    m_Sweep.BeginPeriod(m_Visitor, 4.0f, 1.0f, 1.0f);
    m_Sweep.OnMinute(m_Visitor);
    m_Sweep.OnMinute(m_Visitor);
    ASSERT_FLOAT_EQ(m_Sweep.GetElapsed(), 2.0f);
    // Half of a 4-minute walk is done; the period becomes 8 minutes: 4 of them are done.
    m_Sweep.BeginPeriod(m_Visitor, 8.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(m_Sweep.GetPeriod(), 8.0f);
    EXPECT_FLOAT_EQ(m_Sweep.GetElapsed(), 4.0f);
    EXPECT_EQ(m_Sweep.GetCount(), 8u) << "the walk goes on";
    // Shortened to 2 minutes: still half done; the next minute visits the half and then ends
    // the walk with the rest.
    ASSERT_EQ(m_Recorder.visits.size(), 2u);
    m_Sweep.BeginPeriod(m_Visitor, 2.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(m_Sweep.GetElapsed(), 1.0f);
    EXPECT_EQ(m_Recorder.visits.size(), 2u);
    m_Sweep.OnMinute(m_Visitor);
    EXPECT_EQ(m_Recorder.visits.size(), 4u) << "round(1 / 2 x 8)";
    m_Sweep.BeginPeriod(m_Visitor, 2.0f, 1.0f, 1.0f);
    EXPECT_EQ(m_Recorder.visits.size(), 8u) << "the rest visited";
    EXPECT_FLOAT_EQ(m_Sweep.GetElapsed(), 0.0f);
    // A period that is no number starts no walk.
    m_Sweep.BeginPeriod(m_Visitor, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(m_Sweep.GetPeriod(), 0.0f);
}

TEST_F(InstanceVisitorTest, AnEmptyOwnerCompletesWalksWithoutASnapshot)
{
    m_Recorder = CVisitRecorder(m_Owner);
    m_Sweep.BeginPeriod(m_Visitor, 2.0f, 1.0f, 1.0f);
    EXPECT_EQ(m_Sweep.GetCount(), 0u);
    EXPECT_TRUE(m_Sweep.GetSnapshot().empty());
    for (int i = 0; i < 5; ++i)
        Minute(2.0f, 1.0f, 1.0f);
    EXPECT_TRUE(m_Recorder.visits.empty());
    EXPECT_EQ(m_Sweep.VisitAll(m_Visitor, 3.0f), 0u);
    EXPECT_FLOAT_EQ(m_Sweep.GetElapsed(), m_Sweep.GetPeriod()) << "the walk is complete";
}

TEST_F(InstanceVisitorTest, VisitAllVisitsEveryInstanceOnceAndLeavesTheWalkComplete)
{
    m_Recorder = CVisitRecorder(m_Owner);
    Spawn(5);
    m_Owner->DestroyInstance(2, nullptr, nullptr);
    EXPECT_EQ(m_Sweep.VisitAll(m_Visitor, 3.0f), 4u);
    EXPECT_EQ(m_Recorder.visits, (std::vector<uint16_t>{0, 1, 3, 4}));
    EXPECT_FLOAT_EQ(m_Sweep.GetElapsed(), 3.0f);
    EXPECT_TRUE(m_Sweep.GetSnapshot().empty());
    // A complete walk: the next minute's period begins a new one.
    m_Sweep.BeginPeriod(m_Visitor, 3.0f, 1.0f, 1.0f);
    EXPECT_EQ(m_Sweep.GetCount(), 4u);
    EXPECT_EQ(m_Recorder.visits.size(), 4u);
}

TEST_F(InstanceVisitorTest, InstanceListsReadBackAndRefuseMoreListsThanInstances)
{
    CInstanceListArray lists(m_Owner);
    EXPECT_TRUE(lists.OnEvent(kGameMessageCreate, nullptr));
    ASSERT_EQ(lists.Size(), 32u);
    lists.Edit(3)->assign({7, 8, 9});
    lists.Edit(31)->push_back(1);
    EXPECT_EQ(lists.Edit(32), nullptr);
    EXPECT_TRUE(lists.Get(40).empty());
    CVectorWriter writer;
    ASSERT_TRUE(lists.OnEvent(kGameMessageWrite, &writer));

    CInstanceListArray copy(m_Owner);
    {
        CStreamFormReadScope scope;
        CMemoryReader reader(writer.data.data(), writer.data.size());
        EXPECT_TRUE(copy.OnEvent(kGameMessageRead, &reader));
    }
    EXPECT_EQ(copy.Get(3), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(copy.Get(31), (std::vector<uint32_t>{1}));

    // A record of 33 lists for 32 instances fails the read and leaves the lists empty.
    CVectorWriter bad;
    WriteVectorList32(bad, std::vector<std::vector<uint32_t>>(33, std::vector<uint32_t>{5}));
    {
        CStreamFormReadScope scope;
        CMemoryReader reader(bad.data.data(), bad.data.size());
        EXPECT_FALSE(copy.OnEvent(kGameMessageRead, &reader));
    }
    EXPECT_TRUE(copy.Get(3).empty());
    EXPECT_EQ(TakeLog(u"the saved per-instance lists are damaged"), 1u);
    TakeLog(u"Loading saved game");
    EXPECT_TRUE(copy.OnEvent(kGameMessageClear, nullptr));
    EXPECT_EQ(copy.Size(), 0u);
}
