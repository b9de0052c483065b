// The instance sweep as an attribute drives it: visits spread over the minutes and steps of a
// cycle, the hour that finishes a cycle and starts the next, the dead leaving the snapshot, the
// saved record, and saved records that do not hold together.
#include "game/sim/creature/InstanceSweep.h"
#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Attribute.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cstring>
#include <functional>
#include <limits>

namespace
{
/// A capacity attribute that visits its instances every `period` minutes, as Unrest does.
class CSweptAttribute final : public CComponentAttributeCapacity
{
public:
    CSweptAttribute() : CComponentAttributeCapacity(u"Unrest", 34) {}
    void VisitInstance(uint16_t id)
    {
        visits.push_back(id);
        if (onVisit)
            onVisit(id);
    }
    std::vector<uint16_t> visits;
    std::function<void(uint16_t)> onVisit;
    float period = 120.0f;

protected:
    CInstanceVisitor* GetSweepVisitor() override { return &m_Visitor; }
    float GetSweepPeriod() override { return period; }

private:
    TEntityInstanceVisitor<CSweptAttribute> m_Visitor{*this};
};

class InstanceSweepTest : public EntityTest
{
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        m_Owner = Make(u"Entity:Vegetal:Tree", u"Oak");
        m_Owner->CountLimitProperty().Set(32);
        m_Sweep.SetOwner(m_Owner);
        m_Owner->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (int i = 0; i < 7; ++i)
            m_Owner->CreateInstance(kNoInstanceHandle, 0);
    }
    void TearDown() override
    {
        m_Sweep.SetOwner(nullptr);
        EntityTest::TearDown();
    }

    void Hour() { m_Owner->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle); }
    void Minute() { m_Owner->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle); }
    void Step(float minutes) { m_Owner->OnEvent(kGameMessageStep, &minutes, kNoInstanceHandle); }

    std::vector<uint8_t> Save()
    {
        CVectorWriter writer;
        m_Sweep.OnEvent(kGameMessageWrite, &writer);
        return writer.data;
    }
    bool Load(const std::vector<uint8_t>& bytes)
    {
        ClearSavedGameReadFailure();
        CStreamFormReadScope scope;
        CMemoryReader reader(bytes.data(), bytes.size());
        m_Sweep.OnEvent(kGameMessageRead, &reader);
        return !HasSavedGameReadFailed();
    }

    CProbeEntity* m_Owner = nullptr;
    CSweptAttribute m_Sweep;
};

/// The sweep record's fields at their offsets.
struct SSweepHeader
{
    float period, elapsed, fraction;
    uint16_t next, count;
    uint32_t n;
};
static_assert(sizeof(SSweepHeader) == 20);

SSweepHeader HeaderOf(const std::vector<uint8_t>& bytes)
{
    SSweepHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

void PutHeader(std::vector<uint8_t>& bytes, const SSweepHeader& header)
{
    std::memcpy(bytes.data(), &header, sizeof header);
}
} // namespace

TEST_F(InstanceSweepTest, VisitsSpreadOverTheCycleAndTheHourFinishesIt)
{
    Minute();
    EXPECT_TRUE(m_Sweep.visits.empty()) << "no cycle before the first hour";
    Hour();
    EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 7u);
    EXPECT_EQ(m_Sweep.GetSweep().GetPeriod(), 120.0f);
    // The minute that finds elapsed = 59 has done int(59 x 7 / 120 + 0.5) = 3, the one that finds
    // 60 brings it to int(60 x 7 / 120 + 0.5) = 4.
    for (int minute = 0; minute < 60; ++minute)
        Minute();
    EXPECT_EQ(m_Sweep.visits.size(), 3u);
    Minute();
    EXPECT_EQ(m_Sweep.visits.size(), 4u);
    EXPECT_EQ(m_Sweep.visits, (std::vector<uint16_t>{0, 1, 2, 3}));

    // Steps catch up within a minute: (61 + 0.6) x 7 / 120 + 0.5 = 4.09.
    Step(0.6f);
    EXPECT_EQ(m_Sweep.visits.size(), 4u);
    EXPECT_FLOAT_EQ(m_Sweep.GetSweep().GetFraction(), 0.6f);
    Step(5.0f);
    EXPECT_EQ(m_Sweep.GetSweep().GetFraction(), 1.0f) << "a step never passes the minute";

    // A dead instance never gets its visit; one born in the cycle waits for the next.
    m_Owner->DestroyInstance(5, nullptr, nullptr);
    EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 6u);
    m_Owner->DestroyInstance(1, nullptr, nullptr);
    EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 6u) << "already visited";
    const uint16_t born = m_Owner->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(born, 1);

    // An hour before the cycle ends does nothing; by its last minute every entry had its turn.
    Hour();
    EXPECT_EQ(m_Sweep.visits.size(), 4u);
    for (int minute = 61; minute < 120; ++minute)
        Minute();
    EXPECT_EQ(m_Sweep.visits, (std::vector<uint16_t>{0, 1, 2, 3, 4, 6}));
    Hour();
    EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 6u) << "the next cycle takes the live ones, the born one too";
    EXPECT_EQ(m_Sweep.GetSweep().GetNext(), 0u);
}

TEST_F(InstanceSweepTest, TheHourThatEndsACycleVisitsWhatTheMinutesLeft)
{
    m_Sweep.period = 2.0f;
    Hour();
    Minute();
    Minute();
    EXPECT_EQ(m_Sweep.visits.size(), 4u) << "int(1 x 7 / 2 + 0.5)";
    Hour();
    EXPECT_EQ(m_Sweep.visits, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m_Sweep.GetSweep().GetNext(), 0u);
    EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 7u);
}

TEST_F(InstanceSweepTest, AVisitThatKillsTheNextOnesSkipsThem)
{
    m_Sweep.onVisit = [&](uint16_t id) {
        if (id == 0)
        {
            m_Owner->DestroyInstance(1, nullptr, nullptr);
            m_Owner->DestroyInstance(6, nullptr, nullptr);
        }
    };
    Hour();
    for (int minute = 0; minute <= 120; ++minute)
        Minute();
    EXPECT_EQ(m_Sweep.visits, (std::vector<uint16_t>{0, 2, 3, 4, 5}));
}

TEST_F(InstanceSweepTest, ThePeriodsThatCannotBeScheduledStartNothing)
{
    for (float period : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        m_Sweep.period = period;
        Hour();
        for (int minute = 0; minute < 3; ++minute)
            Minute();
        Step(0.5f);
        EXPECT_TRUE(m_Sweep.visits.empty()) << period;
        EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 0u);
    }
}

TEST_F(InstanceSweepTest, TheRecordRoundTripsAheadOfTheCapacities)
{
    Hour();
    m_Owner->DestroyInstance(3, nullptr, nullptr);
    for (int minute = 0; minute < 40; ++minute)
        Minute();
    Step(0.25f);
    const std::vector<uint8_t> bytes = Save();
    const SSweepHeader header = HeaderOf(bytes);
    EXPECT_EQ(header.period, 120.0f);
    EXPECT_EQ(header.elapsed, 40.0f);
    EXPECT_EQ(header.fraction, 0.25f);
    EXPECT_EQ(header.next, 2);
    EXPECT_EQ(header.count, 6);
    EXPECT_EQ(header.n, 6u);
    // Then the capacities as a compressed vector and M.
    CMemoryReader rest(bytes.data() + sizeof header + 12, bytes.size() - sizeof header - 12);
    std::vector<float> capacities;
    ASSERT_TRUE(ReadCompressedVector32Inline(rest, capacities));
    EXPECT_EQ(capacities.size(), 32u);
    EXPECT_EQ(GetStreamBytesLeft(rest), 4u);

    m_Sweep.OnEvent(kGameMessageClear, nullptr);
    ASSERT_TRUE(Load(bytes));
    EXPECT_EQ(m_Sweep.GetSweep().GetNext(), 2u);
    EXPECT_EQ(m_Sweep.GetSweep().GetSnapshot(), (std::vector<uint16_t>{0, 1, 2, 4, 5, 6}));
    EXPECT_EQ(Save(), bytes);

    // The owner's pool is read first: an entry still to visit that is not alive there goes.
    m_Owner->DestroyInstance(5, nullptr, nullptr);
    ASSERT_TRUE(Load(bytes));
    EXPECT_EQ(m_Sweep.GetSweep().GetSnapshot(), (std::vector<uint16_t>{0, 1, 2, 4, 6}));
    EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 5u);
}

TEST_F(InstanceSweepTest, ASavedSweepThatDoesNotHoldTogetherIsRepairedOrRefused)
{
    Hour();
    for (int minute = 0; minute < 40; ++minute)
        Minute();
    const std::vector<uint8_t> sound = Save();
    const SSweepHeader header = HeaderOf(sound);

    // A cursor or a count beyond the snapshot is cut to it; the cycle goes on and ends.
    {
        std::vector<uint8_t> bytes = sound;
        SSweepHeader broken = header;
        broken.next = 60000;
        broken.count = 65535;
        PutHeader(bytes, broken);
        EXPECT_TRUE(Load(bytes));
        EXPECT_EQ(TakeLog(u"cursor or count is beyond its snapshot"), 1u);
        EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 7u);
        EXPECT_EQ(m_Sweep.GetSweep().GetNext(), 7u);
        m_Sweep.visits.clear();
        for (int minute = 40; minute <= 120; ++minute)
            Minute();
        Hour();
        EXPECT_TRUE(m_Sweep.visits.empty());
        EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 7u) << "a new cycle";
    }
    // A period that cannot be scheduled drops the cycle; the next hour starts a fresh one.
    for (float period : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -120.0f})
    {
        std::vector<uint8_t> bytes = sound;
        SSweepHeader broken = header;
        broken.period = period;
        PutHeader(bytes, broken);
        EXPECT_TRUE(Load(bytes)) << period;
        EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 0u);
        Hour();
        EXPECT_EQ(m_Sweep.GetSweep().GetCount(), 7u);
        EXPECT_EQ(m_Sweep.GetSweep().GetPeriod(), 120.0f);
    }
    // The log writes a repeated line once.
    EXPECT_EQ(TakeLog(u"the saved sweep's cycle is broken"), 1u);
    // More ids than the entity can hold, or an id beyond it, fail the load.
    {
        std::vector<uint8_t> bytes = sound;
        SSweepHeader broken = header;
        broken.n = 40;
        PutHeader(bytes, broken);
        EXPECT_FALSE(Load(bytes));
        EXPECT_EQ(TakeLog(u"a count is above its limit"), 1u);
    }
    {
        std::vector<uint8_t> bytes = sound;
        const uint16_t far = 32;
        std::memcpy(bytes.data() + sizeof header, &far, sizeof far);
        EXPECT_FALSE(Load(bytes));
        EXPECT_EQ(TakeLog(u"beyond the count limit"), 1u);
    }
    ClearSavedGameReadFailure();
}
