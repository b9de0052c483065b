// The tool people hold: the capacity that follows the held tool, the value of a tool kind, the
// take-over by the body a human becomes, showing and hiding, and the saved record with damaged
// saves. The drawn hand is in ToolHandTest.cpp.
#include "game/sim/service/Tool.h"

#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "tests/game/sim/service/StoreTestSupport.h"
#include "tests/support/VectorWriter.h"

namespace
{
// Adds tools to the storage tests' people. Two entities hold tools, the people through m_Tools and
// the bodies through m_BodyTools, so a spawn in the second with a creator from the first exercises
// the take-over. The axe gets its worth from the attribute attached to it.
class ToolTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_Axe = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/Axe");
        m_Chop.SetOwner(m_Axe);
        // The tests compare with the attribute's effective value and do not assume that it equals
        // this scale.
        m_Chop.ScaleProperty().Set(1.5f);
        m_Tools.SetOwner(m_People);
        // The people come from the base set-up, so the create event is sent once the tool stock
        // has joined them.
        m_People->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // A second entity of the same node type at another path: what makes it the body's side is
        // the creator passed at the spawn, not its type.
        m_Bodies = MakeEntity<CStoreTestPeople>(u"Entity:Human:Alive", u"Human/Dead", 8);
        m_BodyTools.SetOwner(m_Bodies);
        m_Bodies->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    void TearDown() override
    {
        // The components are fixture members while their owners belong to the base set-up, so they
        // are detached before the base tears down.
        m_BodyTools.SetOwner(nullptr);
        m_Tools.SetOwner(nullptr);
        m_Chop.SetOwner(nullptr);
        StoreTest::TearDown();
    }
    /// A person holding one axe of the given wear.
    uint16_t Holder(float decay = 0.0f)
    {
        const uint16_t row = Person(16.5f, 16.5f);
        // The tool comes before the unit, because the capacity is 0 while no tool is set and there
        // would be no room for the axe.
        m_Tools.SetStoredResource(row, m_Axe);
        m_Tools.AddResource(row, 1.0f, decay);
        return row;
    }

    CEntityResource* m_Axe = nullptr;
    // The kind given here is what GetHeldToolValue is asked for; the axe has no attribute for
    // cutting.
    CComponentToolAttribute m_Chop{u"Chop", kComponentKindToolChop};
    CComponentTool m_Tools;
    CStoreTestPeople* m_Bodies = nullptr;
    CComponentTool m_BodyTools;
};

// Returns the bytes the component writes for the write event, which the tests can load again or
// splice.
std::vector<uint8_t> SaveTools(CComponentTool& tools)
{
    CVectorWriter writer;
    tools.OnEvent(kGameMessageWrite, &writer);
    return writer.data;
}

bool LoadTools(CComponentTool& tools, const std::vector<uint8_t>& bytes)
{
    // The failure flag is shared and outlasts a read, so one left by an earlier load would make
    // this one look refused.
    ClearSavedGameReadFailure();
    // The scope has to stay open while the read event is handled.
    CStreamFormReadScope scope;
    CMemoryReader reader(bytes.data(), bytes.size());
    tools.OnEvent(kGameMessageRead, &reader);
    return !HasSavedGameReadFailed();
}
} // namespace

TEST_F(ToolTest, AHumanHoldsOneUnitOfATool)
{
    const uint16_t row = Person(16.5f, 16.5f);
    EXPECT_EQ(m_Tools.GetKind(), kComponentKindTool);
    EXPECT_EQ(m_Tools.GetCategory(), 23u);
    EXPECT_EQ(m_People->GetComponentOfKind(kComponentKindTool), &m_Tools);
    EXPECT_EQ(m_Tools.GetUnitCapacity(row), 0.0f) << "no tool, no room for one";

    m_Tools.SetStoredResource(row, m_Axe);
    // The held tool is a handle for the whole resource, its entity type id with no instance, since
    // a person holds a kind of tool and not one particular instance.
    EXPECT_EQ(m_Tools.GetHeldTool(row), MakeInstanceHandle(m_Axe->GetEntityTypeId(), kNoInstanceId));
    EXPECT_EQ(m_Tools.GetStoredResource(row), m_Axe);
    EXPECT_EQ(m_Tools.GetStoredResource(kNoInstanceId), nullptr);
    EXPECT_EQ(m_Tools.GetUnitCapacity(row), 1.0f);
    // The result is the amount taken in: of the 3 units offered, the capacity of 1 lets in 1.
    EXPECT_EQ(m_Tools.AddResource(row, 3.0f, 0.0f), 1.0f) << "one unit at most";
    EXPECT_TRUE(m_Tools.IsFull(row));

    // The same tool again changes nothing; dropping it empties the hand.
    m_Tools.SetStoredResource(row, m_Axe);
    // A setter that emptied the hand on every call would leave 0 here.
    EXPECT_EQ(m_Tools.GetAmount(row), 1.0f);
    m_Tools.SetStoredResource(row, nullptr);
    EXPECT_EQ(m_Tools.GetHeldTool(row), kNoInstanceHandle);
    EXPECT_EQ(m_Tools.GetUnitCapacity(row), 0.0f);
}

TEST_F(ToolTest, TheHeldToolIsWorthItsAttributeForItsKindOnly)
{
    const uint16_t empty = Person(12.5f, 12.5f);
    const uint16_t row = Holder();
    const float chop = m_Chop.GetEffectiveValue(kNoInstanceId);
    // Without this check, a value of 0 on both sides would let the comparisons below pass.
    EXPECT_GT(chop, 0.0f);
    EXPECT_EQ(m_Tools.GetHeldToolValue(row, kComponentKindToolChop), chop);
    // The free function starts from the entity and has to agree with the component it finds there.
    EXPECT_EQ(GetHeldToolValue(*m_People, row, kComponentKindToolChop), chop);
    EXPECT_EQ(m_Tools.GetHeldToolValue(row, kComponentKindToolCut), 0.0f) << "an axe does not cut";
    EXPECT_EQ(m_Tools.GetHeldToolValue(empty, kComponentKindToolChop), 0.0f);
    // The piles have no tool component, and the free function answers 0 for that case as well.
    EXPECT_EQ(GetHeldToolValue(*m_Piles, 0, kComponentKindToolChop), 0.0f) << "no tool stock at all";
    EXPECT_TRUE(HasToolFeature(*m_People, row, kComponentKindToolChop));
    EXPECT_FALSE(HasToolFeature(*m_People, empty, kComponentKindToolChop));
}

TEST_F(ToolTest, TheBodyOfAHumanHoldsItsToolAndOthersStartEmptyHanded)
{
    const uint16_t row = Holder(0.25f);
    // Wear and a hidden flag are both set on the person, so the checks can tell them apart: the
    // wear of 0.25 goes over to the body, the hidden flag does not.
    m_Tools.HideTool(row, false);
    // The creator handle names the person, and the spawn itself hands over the tool.
    const uint16_t body = m_Bodies->location.SpawnAt(22.5f, 22.5f, 0.0f, 0.0f, m_People->GetInstanceHandle(row), 0);
    ASSERT_NE(body, kNoInstanceId);
    EXPECT_EQ(m_BodyTools.GetStoredResource(body), m_Axe);
    EXPECT_EQ(m_BodyTools.GetAmount(body), 1.0f);
    EXPECT_FLOAT_EQ(m_BodyTools.GetDecay(body), 0.25f);
    EXPECT_TRUE(m_BodyTools.IsToolShown(body)) << "a new holder shows its tool";

    struct Case
    {
        const char* what;
        uint32_t creator;
    };
    const uint16_t emptyHanded = Person(12.5f, 12.5f);
    // In the second case the creator does hold an axe, taken over above, so it is refused for
    // belonging to the same entity and not for having empty hands.
    const Case cases[] = {
        {"no creator", kNoInstanceHandle},
        {"an instance of its own entity", m_Bodies->GetInstanceHandle(body)},
        {"a creator holding nothing", m_People->GetInstanceHandle(emptyHanded)},
        {"a creator with no tool stock", m_Piles->GetInstanceHandle(Pile(20, 20, m_Berries, 1.0f))},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint16_t other = m_Bodies->location.SpawnAt(18.5f, 18.5f, 0.0f, 0.0f, c.creator, 0);
        ASSERT_NE(other, kNoInstanceId);
        EXPECT_EQ(m_BodyTools.GetHeldTool(other), kNoInstanceHandle);
        EXPECT_EQ(m_BodyTools.GetAmount(other), 0.0f);
        // Removed so that the next case finds the cell and the row free again.
        m_Bodies->DestroyInstance(other, nullptr, nullptr);
    }
}

TEST_F(ToolTest, AHiddenToolStaysHiddenWhenItsHolderMoves)
{
    const uint16_t row = Holder();
    EXPECT_TRUE(m_Tools.IsToolShown(row));
    m_Tools.HideTool(row, false);
    EXPECT_FALSE(m_Tools.IsToolShown(row));
    // The message goes to the whole entity, as in play, and not straight to the tool component;
    // the flag must come through it unchanged, here hidden and below shown.
    m_People->OnInstanceMessage(row, kInstanceMessageVisible, kNoInstanceHandle, MessageWord(0));
    EXPECT_FALSE(m_Tools.IsToolShown(row));
    m_Tools.ShowTool(row, false);
    m_People->OnInstanceMessage(row, kInstanceMessageVisible, kNoInstanceHandle, MessageWord(0));
    EXPECT_TRUE(m_Tools.IsToolShown(row));
}

TEST_F(ToolTest, TheSavedToolsComeBackAndDamagedOnesAreRefused)
{
    const uint16_t row = Holder(0.5f);
    const uint16_t hidden = Holder();
    m_Tools.HideTool(hidden, false);
    const std::vector<uint8_t> bytes = SaveTools(m_Tools);

    // This is the same component under another name. The create event wipes it and the check after
    // it proves the hands empty, so what is found later can only come from the saved bytes.
    CComponentTool& loaded = m_Tools;
    loaded.OnEvent(kGameMessageCreate, nullptr);
    ASSERT_EQ(loaded.GetHeldTool(row), kNoInstanceHandle);
    ASSERT_TRUE(LoadTools(loaded, bytes));
    EXPECT_EQ(loaded.GetStoredResource(row), m_Axe);
    EXPECT_EQ(loaded.GetAmount(row), 1.0f);
    EXPECT_FLOAT_EQ(loaded.GetDecay(row), 0.5f);
    EXPECT_TRUE(loaded.IsToolShown(row));
    EXPECT_FALSE(loaded.IsToolShown(hidden));

    // A handle that names no resource holds nothing; a count beyond the holders is refused whole.
    const uint32_t limit = m_People->GetCountLimit();
    std::vector<uint32_t> handles(limit, kNoInstanceHandle);
    // Row 0 names an entity that exists but is no resource, and row 1 a number not made from an
    // entity here. Both rows must come back empty while the load as a whole succeeds.
    handles[0] = MakeInstanceHandle(m_People->GetEntityTypeId(), kNoInstanceId);
    handles[1] = 0x12345678u;
    CVectorWriter foreign;
    WriteCompressedVector32(foreign, handles);
    // The second array holds the shown flags; 7 stands for a value other than 0 and 1.
    WriteCompressedVector32(foreign, std::vector<uint32_t>(limit, 7u));
    {
        // The stock's and the service's records as they were saved follow the two arrays.
        CStreamFormReadScope scope;
        CMemoryReader reader(bytes.data(), bytes.size());
        std::vector<uint32_t> skipped;
        // The arrays are compressed, so their length in bytes is found by reading past them; the
        // reader's position is then where the remaining records begin.
        ASSERT_TRUE(ReadCompressedVector32(reader, skipped, limit) && ReadCompressedVector32(reader, skipped, limit));
        foreign.data.insert(foreign.data.end(), bytes.begin() + std::ptrdiff_t(reader.Tell()), bytes.end());
    }
    ASSERT_TRUE(LoadTools(loaded, foreign.data));
    EXPECT_EQ(loaded.GetHeldTool(0), kNoInstanceHandle);
    EXPECT_EQ(loaded.GetHeldTool(1), kNoInstanceHandle);
    EXPECT_TRUE(loaded.IsToolShown(0)) << "any set flag reads as shown";

    CVectorWriter damaged;
    // One entry more than the count limit, for example 9 handles where 8 holders fit, makes the
    // read fail.
    WriteCompressedVector32(damaged, std::vector<uint32_t>(limit + 1, kNoInstanceHandle));
    EXPECT_FALSE(LoadTools(loaded, damaged.data));
    EXPECT_EQ(loaded.GetHeldTool(row), kNoInstanceHandle);
    EXPECT_EQ(loaded.GetAmount(row), 0.0f);
    // The refused load leaves the shared failure flag set, and it must not reach later tests.
    ClearSavedGameReadFailure();
}

TEST_F(ToolTest, ThePanelListsTheHeldToolUnderItsToolChild)
{
    const uint16_t row = Holder();
    const uint16_t empty = Person(12.5f, 12.5f);
    CNode* panel = MakeNode(u"Group", u"Panel/Human");
    CNode* child = MakeNode(u"Group", u"Panel/Human/Tool");
    ASSERT_NE(child, nullptr);
    m_Tools.OnInstanceMessage(row, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    // The tag is signed because -1 marks a child bound to nothing, so it is cast before it is
    // compared with a handle.
    EXPECT_EQ(static_cast<uint32_t>(child->GetTag()), MakeInstanceHandle(m_Axe->GetEntityTypeId(), kNoInstanceId));
    m_Tools.OnInstanceMessage(row, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(child->GetTag(), -1);

    // Empty hands show nothing: the child is bound to no one.
    m_Tools.OnInstanceMessage(row, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // The panel was just filled for the axe's holder, so -1 afterwards shows that empty hands
    // clear an old binding.
    m_Tools.OnInstanceMessage(empty, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(child->GetTag(), -1);
    // A panel without the child is left alone.
    CNode* bare = MakeNode(u"Group", u"Panel/Bare");
    // The message still counts as handled when there is no "Tool" child to fill.
    EXPECT_TRUE(m_Tools.OnInstanceMessage(row, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(bare)));
}
