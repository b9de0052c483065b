// Traits as far as names, texts and the attribute panels use them: value ranges, entries that
// erase below 0.0001, the entity-level operations, keys that follow their instance, and the
// effect of an entry on the attribute it names.
#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "tests/game/entity/DefinitionTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <limits>

namespace
{
class TraitTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        m_Human = Entity(u"Entity:Human:Alive", u"Human/Alive");
        m_Brave = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Brave/Entity");
        m_Calm = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Calm/Entity");
        Start(*m_Human, {&m_Traits});
        m_Id = m_Human->CreateInstance(kNoInstanceHandle, 0);
    }

    CComponentTrait m_Traits;
    CProbeEntity* m_Human = nullptr;
    CEntityTrait* m_Brave = nullptr;
    CEntityTrait* m_Calm = nullptr;
    uint16_t m_Id = 0;
};
}

TEST(TraitRange, ValuesMapThroughTheirRange)
{
    const F32X4 range{0.0f, 1.0f, 0.0f, 0.5f};
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, 2.0f), 1.0f) << "past x1 the line goes on";
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_FLOAT_EQ(EvaluateTraitRange({0.0f, 1.0f, 0.1f, 0.2f}, 1.0f / 3.0f), 0.13333f) << "5 decimals";
}

TEST_F(TraitTest, EntriesAppearAtZeroAndGoBelowTheErasingLimit)
{
    EXPECT_EQ(SetTraitValue(m_Human, m_Id, m_Brave, 0.0f, kNoInstanceHandle), 0.0f);
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave)) << "a new entry of value 0";
    EXPECT_EQ(ChangeTraitValue(m_Human, m_Id, m_Brave, 0.0001f, kNoInstanceHandle), 0.0001f);
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave)) << "exactly 0.0001 stays";
    SetTraitValue(m_Human, m_Id, m_Brave, 0.00009f, kNoInstanceHandle);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Brave));
    EXPECT_EQ(ChangeTraitValue(m_Human, m_Id, m_Calm, -0.5f, kNoInstanceHandle), 0.0f);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Calm)) << "a negative change creates nothing";

    EXPECT_FLOAT_EQ(ChangeTraitValueClamped(m_Human, m_Id, m_Calm, 0.8f, 1.0f), 0.8f);
    EXPECT_FLOAT_EQ(ChangeTraitValueClamped(m_Human, m_Id, m_Calm, 0.8f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(ChangeTraitValueClamped(m_Human, m_Id, m_Calm, -2.0f, 1.0f), 0.0f);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Calm));
    EXPECT_EQ(GetTraitValue(m_Human, m_Id, nullptr), 0.0f);
    EXPECT_EQ(GetTraitValue(Make(u"Entity:Player", u"NoTraits"), 0, m_Brave), 0.0f);
}

TEST_F(TraitTest, KeyedEntriesStandTogetherAndFollowTheirInstance)
{
    const uint16_t other = m_Human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t third = m_Human->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t otherHandle = m_Human->GetInstanceHandle(other);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.3f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Brave, 0.5f, otherHandle);
    SetTraitValue(m_Human, m_Id, m_Brave, 0.2f, m_Human->GetInstanceHandle(third));
    const std::vector<CTraitEntry>& row = m_Traits.GetRow(m_Id);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].trait, row[1].trait) << "one trait's entries stand together, newest first";
    EXPECT_EQ(GetTraitKey(m_Human, m_Id, m_Brave), m_Human->GetInstanceHandle(third));
    EXPECT_EQ(GetTraitKeyAt(m_Human, m_Id, 1), otherHandle);
    EXPECT_EQ(m_Human->GetLinkLists()[other], std::vector<uint32_t>{m_Human->GetInstanceHandle(m_Id)});

    m_Human->DestroyInstance(other, nullptr, nullptr);
    EXPECT_EQ(m_Traits.FindEntry(m_Id, m_Brave, otherHandle), -1) << "the entry died with its key";
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave));

    EXPECT_FLOAT_EQ(ReplaceTraitValue(m_Human, m_Id, m_Brave, 0.7f, kNoInstanceHandle), 0.7f);
    EXPECT_EQ(GetTraitKey(m_Human, m_Id, m_Brave), kNoInstanceHandle);
    EXPECT_TRUE(m_Human->GetLinkLists()[third].empty()) << "the replaced entry let go of its key";
    EXPECT_TRUE(RemoveTrait(m_Human, m_Id, m_Brave, kNoInstanceHandle));
    EXPECT_FALSE(RemoveTrait(m_Human, m_Id, m_Brave, kNoInstanceHandle));
    m_Human->DestroyInstance(m_Id, nullptr, nullptr);
    EXPECT_TRUE(m_Traits.GetRow(m_Id).empty());
}

TEST_F(TraitTest, AnEntrysEffectIsItsRangeTimesTheNamedAttributesScale)
{
    m_Brave->ValueAttributeNameProperty().Set({u"Fitness", u"Will", u"Unlisted"});
    m_Brave->ValueAttributeRangeProperty().Set({{0.0f, 1.0f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.0f, -1.0f}});
    struct CNamed : CComponent
    {
        CNamed() : CComponent(u"Fitness", 26) {}
    } named;
    CPropertyF32 scale(u"Fitness", 0.0f, FLT_MAX, 2.0f, 0);
    m_Human->AddProperty(&scale);
    named.SetOwner(m_Human);
    const int32_t column = m_Traits.SetValue(m_Id, m_Brave, 0.5f, kNoInstanceHandle);
    EXPECT_EQ(m_Brave->GetConditionCount(), 2u);
    EXPECT_FLOAT_EQ(m_Traits.GetEntryEffect(m_Id, column, 0), 0.25f * 2.0f);
    EXPECT_EQ(m_Traits.GetEntryEffect(m_Id, column, 1), 0.0f) << "no Will component";
    EXPECT_EQ(m_Traits.GetEntryEffect(m_Id, column, 2), 0.0f) << "past the shorter list";
    EXPECT_EQ(m_Traits.GetEntryEffect(m_Id, 5, 0), 0.0f);
    named.SetOwner(nullptr);
    m_Human->RemoveProperty(&scale);
}

TEST_F(TraitTest, TheSavedRecordBringsBackEveryEntryAndRefusesUnequalLists)
{
    const uint16_t other = m_Human->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.3f, kNoInstanceHandle);
    SetTraitValue(m_Human, other, m_Brave, 0.75f, m_Human->GetInstanceHandle(m_Id));
    CVectorWriter writer;
    m_Traits.OnEvent(kGameMessageWrite, &writer);
    const std::vector<CTraitEntry> first = m_Traits.GetRow(m_Id), second = m_Traits.GetRow(other);

    m_Traits.OnEvent(kGameMessageClear, nullptr);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    m_Traits.OnEvent(kGameMessageRead, &reader);
    ASSERT_EQ(m_Traits.GetRow(m_Id).size(), 1u);
    EXPECT_EQ(m_Traits.GetRow(m_Id)[0].value, first[0].value);
    ASSERT_EQ(m_Traits.GetRow(other).size(), 1u);
    EXPECT_EQ(m_Traits.GetRow(other)[0].key, second[0].key);
    EXPECT_EQ(m_Traits.GetRow(other)[0].trait, m_Brave->GetTraitHandle());
    EXPECT_EQ(reader.Tell(), static_cast<int64_t>(writer.data.size()));

    // A record whose handle list is one row short: the rows start empty and the load fails.
    CVectorWriter broken;
    const float zero = 0.0f;
    const uint16_t none = 0;
    for (int i = 0; i < 3; ++i)
        WriteStreamBytes(broken, &zero, 4);
    WriteStreamBytes(broken, &none, 2);
    WriteStreamBytes(broken, &none, 2);
    WriteStreamU32(broken, 0);
    WriteVectorList32(broken, {{1}, {}});
    WriteVectorList32(broken, {{kNoInstanceHandle}, {}});
    WriteVectorList32(broken, {{m_Calm->GetTraitHandle()}});
    ClearSavedGameReadFailure();
    CMemoryReader damaged(broken.data.data(), broken.data.size());
    {
        CStreamFormReadScope scope;
        m_Traits.OnEvent(kGameMessageRead, &damaged);
    }
    EXPECT_TRUE(m_Traits.GetRow(m_Id).empty());
    EXPECT_TRUE(HasSavedGameReadFailed());
    EXPECT_EQ(TakeLog(u"Loading saved game : /Tarvion/Entity/Human/Alive : trait lists of different lengths"), 1u);
    ClearSavedGameReadFailure();
}
