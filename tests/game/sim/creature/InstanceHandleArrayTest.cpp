// The per-instance node arrays on the real living human: markers let go of when their instance
// dies; node references saved as paths and found again, read with the count rule of the save's
// version, and hostile records refused with a failed load instead of a crash or a large
// allocation.
#include "game/sim/creature/InstanceHandleArray.h"

#include "game/sim/creature/InstanceUtil.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cstring>

namespace
{
/// Bytes of a hand-made record.
struct CRecord
{
    std::vector<uint8_t> bytes;
    CRecord& U16(uint16_t value)
    {
        const auto* at = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), at, at + sizeof value);
        return *this;
    }
    CRecord& U32(uint32_t value)
    {
        const auto* at = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), at, at + sizeof value);
        return *this;
    }
    /// The text's units without the closing zero.
    CRecord& Units(const std::u16string& text)
    {
        const auto* at = reinterpret_cast<const uint8_t*>(text.data());
        bytes.insert(bytes.end(), at, at + text.size() * sizeof(char16_t));
        return *this;
    }
    CRecord& Text(const std::u16string& text) { return Units(text).U16(0); }
};

constexpr uint32_t kSentinel = 0x5A5A1234;

class InstanceStringArrayTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        m_Array.SetOwner(Alive());
        m_Array.OnEvent(kGameMessageCreate, nullptr);
        m_Walk = CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/Animation/Walk"), m_Root);
        m_Sit = CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/Animation/Sit"), m_Root);
    }
    void TearDown() override
    {
        m_Array.OnEvent(kGameMessageClear, nullptr);
        m_Walk.Release();
        m_Sit.Release();
        CreatureTest::TearDown();
    }

    /// Reads the record as a save of the version would, then the sentinel that follows it;
    /// answers whether the array's read succeeded and sets whether the sentinel was next.
    bool Read(const std::vector<uint8_t>& bytes, uint32_t version, bool* sentinelNext = nullptr)
    {
        CMemoryReader reader(bytes.data(), bytes.size());
        CStreamFormReadScope scope;
        SetStreamFormOwner(u"/Tarvion/Entity/Human/Alive");
        SetSavedGameReadVersion(version);
        m_Array.OnEvent(kGameMessageRead, &reader);
        const bool read = !HasSavedGameReadFailed();
        SetSavedGameReadVersion(0);
        uint32_t next = 0;
        if (sentinelNext != nullptr)
            *sentinelNext = reader.Read(&next, sizeof next) == sizeof next && next == kSentinel;
        return read;
    }

    CInstanceStringArray m_Array;
    CHandle m_Walk;
    CHandle m_Sit;
};

TEST_F(InstanceStringArrayTest, PathsAreSavedAndFoundAgainAndAGoneNodeReadsAsEmpty)
{
    m_Array.Set(0, m_Walk);
    m_Array.Set(3, m_Sit);
    CVectorWriter writer;
    m_Array.OnEvent(kGameMessageWrite, &writer);

    // 16 entries: the count, two paths and fourteen lone zeros.
    const std::u16string walk = u"/Tarvion/Animation/Walk";
    const std::u16string sit = u"/Tarvion/Animation/Sit";
    EXPECT_EQ(writer.data.size(), 2 + (walk.size() + 1 + sit.size() + 1 + 14) * 2);

    m_Sit.As<CNode>()->Destroy();
    m_Array.OnEvent(kGameMessageClear, nullptr);
    ASSERT_TRUE(Read(writer.data, kSavedGameVersion));
    EXPECT_EQ(m_Array.Size(), 16u);
    EXPECT_EQ(m_Array.Get(0).Get(), m_Walk.Get());
    EXPECT_FALSE(m_Array.Get(3).IsAlive());
    EXPECT_FALSE(m_Array.Get(1).IsAlive());
}

TEST_F(InstanceStringArrayTest, SavesBeforeVersion169TakeTheCountFromTheCapacityOfTheirTime)
{
    struct Case
    {
        const char* what;
        uint32_t version;
        uint32_t countLimitVersion;
        uint32_t countLimitPrevious;
        /// The entries the record holds (no count stored below 169).
        uint32_t entries;
    };
    const Case cases[] = {
        {"older than the capacity change: the previous capacity", 168, 170, 4, 4},
        {"previous capacity unknown: the current one", 168, 170, 0, 16},
        {"newer than the capacity change: the current one", 168, 165, 4, 16},
        {"old and previous capacity above the current one: all read, the rest dropped", 165, 170, 20, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Alive()->CountLimitVersionProperty().Set(c.countLimitVersion);
        Alive()->CountLimitPreviousProperty().Set(c.countLimitPrevious);
        CRecord record;
        record.Text(u"/Tarvion/Animation/Walk");
        for (uint32_t i = 1; i < c.entries; ++i)
            record.U16(0);
        record.U32(kSentinel);
        bool sentinelNext = false;
        ASSERT_TRUE(Read(record.bytes, c.version, &sentinelNext));
        EXPECT_TRUE(sentinelNext);
        EXPECT_EQ(m_Array.Size(), 16u);
        EXPECT_EQ(m_Array.Get(0).Get(), m_Walk.Get());
    }

    // From 169 on the stored count counts, whatever the capacity was.
    Alive()->CountLimitVersionProperty().Set(170);
    Alive()->CountLimitPreviousProperty().Set(4);
    CRecord record;
    record.U16(2).U16(0).Text(u"/Tarvion/Animation/Sit").U32(kSentinel);
    bool sentinelNext = false;
    ASSERT_TRUE(Read(record.bytes, 169, &sentinelNext));
    EXPECT_TRUE(sentinelNext);
    EXPECT_EQ(m_Array.Get(1).Get(), m_Sit.Get());
}

TEST_F(InstanceStringArrayTest, AHostileRecordFailsTheLoadWithALineAndLeavesTheArrayEmpty)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char16_t* line;
    };
    const std::u16string longText(kStreamFormMaxTextLength + 1, u'a');
    // The log drops a line that repeats the one before, so equal lines stand apart.
    const Case cases[] = {
        {"count cut short", CRecord().bytes, u"the stream ends early"},
        {"count above CountLimit", CRecord().U16(0xFFFF).bytes, u"a node path count is above CountLimit"},
        {"count larger than the stream", CRecord().U16(16).U16(0).bytes,
         u"a node path count is larger than the stream"},
        {"text longer than a saved text may be", CRecord().U16(1).Units(longText).U16(0).bytes,
         u"a text is longer than a saved text may be"},
        {"text without its zero at the end", CRecord().U16(2).U16(0).Units(u"/Tarvion/Animation/Walk").bytes,
         u"the stream ends early"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_Array.Set(0, m_Walk);
        EXPECT_FALSE(Read(c.bytes, kSavedGameVersion));
        EXPECT_EQ(TakeLog(std::u16string(u"Loading saved game : /Tarvion/Entity/Human/Alive : ") + c.line), 1u);
        EXPECT_EQ(m_Array.Size(), 16u);
        for (uint16_t id = 0; id < 16; ++id)
            EXPECT_FALSE(m_Array.Get(id).IsAlive()) << id;
    }
}

TEST_F(CreatureTest, ADeadInstancesNodeIsDisabledAndLetGo)
{
    CInstanceHandleArray markers(Alive());
    markers.OnEvent(kGameMessageCreate);
    CHandle marker = CreateNodeAtPath(CName(u"Group"), CName(u"Marker"), m_Root);
    marker.As<CNode>()->SetState(kStateEnabled);
    markers.Set(5, marker);

    markers.OnInstanceMessage(4, kInstanceMessageDestroyed);
    EXPECT_EQ(markers.Get(5).Get(), marker.Get());
    markers.OnInstanceMessage(5, kInstanceMessageDestroyed);
    EXPECT_FALSE(markers.Get(5).IsAlive());
    EXPECT_EQ(marker.As<CNode>()->GetStateIndex(), kStateDisabled);
    markers.OnEvent(kGameMessageClear);
    EXPECT_EQ(markers.Size(), 0u);
}
} // namespace
