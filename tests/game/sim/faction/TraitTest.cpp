// Traits: value ranges, entries that erase below 0.0001, the entity-level operations, keys that
// follow their instance, exclusivity, the effects of an entry on attributes and fed traits, the
// hourly ageing, propagation to groups, panels told of changes above the threshold, and the saved
// record; policies that stay at 0 and are kept in their range.
#include "engine/files/Stream.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/StreamForms.h"
#include "tests/game/entity/DefinitionTestSupport.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/faction/Policy.h"
#include "tests/support/VectorWriter.h"

#include <limits>
#include <map>

namespace
{
// Fixture for the trait tests: one trait component sits on the human definition, and m_Id is a
// first instance whose row the tests fill. Values go in through the free functions or through
// m_Traits directly, while time, saving and loading are played by handing messages to the
// component's OnEvent. Other instances that a test creates serve as keys or as further holders of
// entries.
class TraitTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        // TraitDef creates nodes of these two types when a test asks for a thought or a policy, so
        // they have to be registered before that.
        RegisterNodeType(u"Entity:Thought", u"", &CreateNewNode<CEntityThought>, true);
        RegisterNodeType(u"Entity:Policy", u"", &CreateNewNode<CEntityPolicy>, true);
        Entity(u"Entity:Global", u"Global/Entity");
        m_Human = Entity(u"Entity:Human:Alive", u"Human/Alive");
        m_Brave = TraitDef(u"Brave");
        m_Calm = TraitDef(u"Calm");
        Start(*m_Human, {&m_Traits});
        m_Id = m_Human->CreateInstance(kNoInstanceHandle, 0);
    }

    /// A definition found by name in its category ("Trait", "Thought" ...).
    template <class TTrait = CEntityTrait>
    TTrait* TraitDef(const std::u16string& name, const std::u16string& category = u"Trait",
                     const char16_t* type = u"Entity:Trait")
    {
        // The enclosing group is made first and the definition goes under it. With the defaults,
        // Brave ends up at Trait/List/Brave/Entity, a layout that the relative link and the fed
        // trait names in later tests rely on.
        Def(u"Group:File", category + u"/List/" + name);
        return Entity<TTrait>(type, category + u"/List/" + name + u"/Entity");
    }
    /// Sends the clock's events of one game hour: 60 minutes of `steps` steps each.
    void PlayHour(int steps = 1)
    {
        // The hour message comes first because it takes the snapshot of instances that the
        // following minutes and steps work through.
        m_Traits.OnEvent(kGameMessageHour, nullptr);
        for (int minute = 0; minute < 60; ++minute)
        {
            // The step lengths of one minute add up to 1: with 3 steps each is a third. The
            // handler receives the address of the length, not the number itself.
            float length = 1.0f / static_cast<float>(steps);
            for (int step = 0; step < steps; ++step)
                m_Traits.OnEvent(kGameMessageStep, &length);
            m_Traits.OnEvent(kGameMessageMinute, nullptr);
        }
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
    // The order is input start, input end, output start, output end, so 0.5 lies halfway and gives
    // 0.25, and 2.0 goes on to 1.0.
    const F32X4 range{0.0f, 1.0f, 0.0f, 0.5f};
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, 2.0f), 1.0f) << "past x1 the line goes on";
    // The low side is not extended as the high side is: the plain line would give -0.5 here.
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(EvaluateTraitRange(range, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // The line gives 0.1 + 0.1 / 3 = 0.133333..., and the float comparison is tight enough to fail
    // if the result were not rounded to 0.13333.
    EXPECT_FLOAT_EQ(EvaluateTraitRange({0.0f, 1.0f, 0.1f, 0.2f}, 1.0f / 3.0f), 0.13333f) << "5 decimals";
    // The delta is the difference of the two mapped values, 1.0 - 0.25, and not the mapping of the
    // difference 1.5.
    EXPECT_FLOAT_EQ(EvaluateTraitRangeDelta(range, 0.5f, 2.0f), 0.75f);
}

TEST_F(TraitTest, EntriesAppearAtZeroAndGoBelowTheErasingLimit)
{
    EXPECT_EQ(SetTraitValue(m_Human, m_Id, m_Brave, 0.0f, kNoInstanceHandle), 0.0f);
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave)) << "a new entry of value 0";
    // The entry goes from 0 to 0.0001, which shows that the limit is strict: only a value below it
    // erases, as 0.00009 then does.
    EXPECT_EQ(ChangeTraitValue(m_Human, m_Id, m_Brave, 0.0001f, kNoInstanceHandle), 0.0001f);
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave)) << "exactly 0.0001 stays";
    SetTraitValue(m_Human, m_Id, m_Brave, 0.00009f, kNoInstanceHandle);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Brave));
    EXPECT_EQ(ChangeTraitValue(m_Human, m_Id, m_Calm, -0.5f, kNoInstanceHandle), 0.0f);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Calm)) << "a negative change creates nothing";

    // The change starts from 0 for a missing entry. The three calls give 0.8, then 1.6 cut to the
    // limit 1.0, then -1.0 raised to 0.0, and that last one erases the entry.
    EXPECT_FLOAT_EQ(ChangeTraitValueClamped(m_Human, m_Id, m_Calm, 0.8f, 1.0f), 0.8f);
    EXPECT_FLOAT_EQ(ChangeTraitValueClamped(m_Human, m_Id, m_Calm, 0.8f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(ChangeTraitValueClamped(m_Human, m_Id, m_Calm, -2.0f, 1.0f), 0.0f);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Calm));
    // Reading is tolerant: a null trait and an entity without a trait component both give 0 and no
    // failure.
    EXPECT_EQ(GetTraitValue(m_Human, m_Id, nullptr), 0.0f);
    EXPECT_EQ(GetTraitValue(Make(u"Entity:Player", u"NoTraits"), 0, m_Brave), 0.0f);
}

TEST_F(TraitTest, KeyedEntriesStandTogetherAndFollowTheirInstance)
{
    // m_Id holds the entries in this test, while the two new instances only serve as their keys.
    const uint16_t other = m_Human->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t third = m_Human->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t otherHandle = m_Human->GetInstanceHandle(other);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.3f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Brave, 0.5f, otherHandle);
    SetTraitValue(m_Human, m_Id, m_Brave, 0.2f, m_Human->GetInstanceHandle(third));
    // After the three calls the row reads Brave keyed to third, Brave keyed to other, Calm.
    // Columns are therefore not stable: a new entry can push older ones back, so a column must be
    // looked up again after a change.
    const std::vector<CTraitEntry>& row = m_Traits.GetRow(m_Id);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].trait, row[1].trait) << "one trait's entries stand together, newest first";
    EXPECT_EQ(GetTraitKey(m_Human, m_Id, m_Brave), m_Human->GetInstanceHandle(third));
    EXPECT_EQ(GetTraitKeyAt(m_Human, m_Id, 1), otherHandle);
    // The key's link list names the holder of the entry. This back link has to be kept in step
    // with the row, both when an entry is keyed and when it goes.
    EXPECT_EQ(m_Human->GetLinkLists()[other], std::vector<uint32_t>{m_Human->GetInstanceHandle(m_Id)});

    m_Human->DestroyInstance(other, nullptr, nullptr);
    EXPECT_EQ(m_Traits.FindEntry(m_Id, m_Brave, otherHandle), -1) << "the entry died with its key";
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave));

    // Replacing does not add a second Brave entry beside the one keyed to third: the key changes
    // to none along with the value, so a single removal afterwards leaves nothing for the next one
    // to find.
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
    // Three names stand against two ranges. Only indices present in both lists count as
    // conditions, which makes the condition count 2.
    m_Brave->ValueAttributeNameProperty().Set({u"Fitness", u"Will", u"Unlisted"});
    m_Brave->ValueAttributeRangeProperty().Set({{0.0f, 1.0f, 0.0f, 0.5f}, {0.0f, 1.0f, 0.0f, -1.0f}});
    // The effect needs two things under the name Fitness: a component on the entity and a float
    // property that supplies the scale. Will has a range but no component, so its effect is 0.
    struct CNamed : CComponent
    {
        CNamed() : CComponent(u"Fitness", 26) {}
    } named;
    CPropertyF32 scale(u"Fitness", 0.0f, FLT_MAX, 2.0f, 0);
    m_Human->AddProperty(&scale);
    named.SetOwner(m_Human);
    // This call returns the column of the entry, unlike SetTraitValue, which returns the value.
    const int32_t column = m_Traits.SetValue(m_Id, m_Brave, 0.5f, kNoInstanceHandle);
    EXPECT_EQ(m_Brave->GetConditionCount(), 2u);
    // The range maps 0.5 to 0.25, and the property's 2.0 doubles it to 0.5.
    EXPECT_FLOAT_EQ(m_Traits.GetEntryEffect(m_Id, column, 0), 0.25f * 2.0f);
    EXPECT_EQ(m_Traits.GetEntryEffect(m_Id, column, 1), 0.0f) << "no Will component";
    EXPECT_EQ(m_Traits.GetEntryEffect(m_Id, column, 2), 0.0f) << "past the shorter list";
    // The row has no column 5, and the answer is 0 instead of an access past the end.
    EXPECT_EQ(m_Traits.GetEntryEffect(m_Id, 5, 0), 0.0f);
    // The component and the property are locals, while the entity belongs to the fixture and lives
    // longer, so both must be detached before the test returns.
    named.SetOwner(nullptr);
    m_Human->RemoveProperty(&scale);
}

TEST_F(TraitTest, TheSavedRecordBringsBackEveryEntryAndRefusesUnequalLists)
{
    const uint16_t other = m_Human->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.3f, kNoInstanceHandle);
    // This entry is keyed to an instance, so the round trip covers a real key as well as the empty
    // one of Calm.
    SetTraitValue(m_Human, other, m_Brave, 0.75f, m_Human->GetInstanceHandle(m_Id));
    CVectorWriter writer;
    m_Traits.OnEvent(kGameMessageWrite, &writer);
    const std::vector<CTraitEntry> first = m_Traits.GetRow(m_Id), second = m_Traits.GetRow(other);

    // Clearing first makes sure that whatever the rows hold afterwards came from the record.
    m_Traits.OnEvent(kGameMessageClear, nullptr);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    m_Traits.OnEvent(kGameMessageRead, &reader);
    ASSERT_EQ(m_Traits.GetRow(m_Id).size(), 1u);
    EXPECT_EQ(m_Traits.GetRow(m_Id)[0].value, first[0].value);
    ASSERT_EQ(m_Traits.GetRow(other).size(), 1u);
    EXPECT_EQ(m_Traits.GetRow(other)[0].key, second[0].key);
    EXPECT_EQ(m_Traits.GetRow(other)[0].trait, m_Brave->GetTraitHandle());
    // The read must stop exactly at the end of what was written, or whatever follows in a stream
    // would be read from the wrong place.
    EXPECT_EQ(reader.Tell(), static_cast<int64_t>(writer.data.size()));

    // A record whose handle list is one row short: the rows start empty and the load fails.
    CVectorWriter broken;
    const float zero = 0.0f;
    const uint16_t none = 0;
    // These bytes stand ahead of the three lists, where the test of too many rows writes an empty
    // CInstanceSweep.
    for (int i = 0; i < 3; ++i)
        WriteStreamBytes(broken, &zero, 4);
    WriteStreamBytes(broken, &none, 2);
    WriteStreamBytes(broken, &none, 2);
    WriteStreamU32(broken, 0);
    // The first two lists have two rows and the last has one. The first row is complete in all
    // three, yet it is not kept: a mismatch in length refuses the whole record.
    WriteVectorList32(broken, {{1}, {}});
    WriteVectorList32(broken, {{kNoInstanceHandle}, {}});
    WriteVectorList32(broken, {{m_Calm->GetTraitHandle()}});
    // The failure flag outlives a single read, so it is cleared before the read to make the check
    // below speak of this one, and again at the end so that it does not reach another test.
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

namespace
{
/// An attribute whose capacity the tests read.
class CCapacityProbe : public CComponentAttribute
{
public:
    // The name Will is what ties this probe to the attribute name that the feeding test lists on
    // Brave.
    CCapacityProbe() : CComponentAttribute(u"Will", 28) {}
    // Amounts are summed per instance, so an effect that is applied and later taken back ends near
    // 0. An instance not seen before starts at 0, because the map creates its value on first use.
    float AddCapacity(uint16_t id, float amount) override
    {
        capacity[id] += amount;
        return capacity[id];
    }
    std::map<uint16_t, float> capacity;
};

/// A component that counts the messages 60 it is told, with their columns.
class CPanelProbe : public CComponent
{
public:
    // The kind is chosen by the test, since it has to equal the panel component kind that the
    // trait definition reports.
    explicit CPanelProbe(uint32_t kind) : CComponent(u"PanelProbe", kind) {}
    bool OnInstanceMessage(uint16_t, uint32_t code, uint32_t argument, MessageWord) override
    {
        if (code == kTraitMessageItem)
            columns.push_back(static_cast<int32_t>(argument));
        return true;
    }
    std::vector<int32_t> columns;
};

/// A member component (kind 14) whose instances belong to the groups a test gives them.
class CMemberProbe : public CComponent, public CInstanceGroupList
{
public:
    CMemberProbe() : CComponent(u"Member", kComponentKindMember) {}
    // An instance without an entry in the map gives null, meaning no groups. The returned pointer
    // refers into the map and lasts only as long as that entry.
    const std::vector<uint32_t>* GetGroups(uint16_t id) const override
    {
        const auto found = groups.find(id);
        return found != groups.end() ? &found->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> groups;
};
}

TEST_F(TraitTest, AnExclusiveTraitRemovesTheOtherUnderItsKeyOnlyWhenItIsCreated)
{
    // The link is relative to Brave's own node: two steps up from Trait/List/Brave/Entity lead to
    // the List level, and from there Calm/Entity is found. The temporary vector lives until the
    // call has ended.
    m_Brave->ExclusiveProperty().SetLinkTexts(std::vector<const char16_t*>{u"../../Calm/Entity"}.data(), 1);
    ASSERT_EQ(m_Brave->ExclusiveProperty().GetLinks().size(), 1u);
    ASSERT_EQ(m_Brave->ExclusiveProperty().GetLinks()[0].GetTargetNode().As<CNode>(), m_Calm);
    const uint16_t other = m_Human->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t key = m_Human->GetInstanceHandle(other);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.4f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.3f, key);

    SetTraitValue(m_Human, m_Id, m_Brave, 0.5f, key);
    EXPECT_EQ(m_Traits.FindEntry(m_Id, m_Calm, key), -1) << "the same key's entry went";
    EXPECT_GE(m_Traits.FindExactEntry(m_Id, m_Calm->GetTraitHandle(), kNoInstanceHandle), 0) << "another key's stays";

    // Calm can come back beside Brave because the link is set on Brave alone: creating Calm does
    // not remove Brave.
    SetTraitValue(m_Human, m_Id, m_Calm, 0.3f, key);
    ChangeTraitValue(m_Human, m_Id, m_Brave, 0.1f, key);
    EXPECT_GE(m_Traits.FindEntry(m_Id, m_Calm, key), 0) << "changing an existing entry excludes nothing";
    // 0.6 is 0.5 + 0.1, so Brave's entry was there all along and the change did not create a new
    // one.
    EXPECT_FLOAT_EQ(m_Traits.GetRow(m_Id)[static_cast<size_t>(m_Traits.FindEntry(m_Id, m_Brave, key))].value, 0.6f);
}

TEST_F(TraitTest, AnEntryFeedsTheAttributesAndTraitsItNamesAndTakesItBackWhenItGoes)
{
    CEntityThought* angry = TraitDef<CEntityThought>(u"AngryFood", u"Thought", u"Entity:Thought");
    // Missing has a range but no such component, and Nowhere below has no range at all. Neither
    // may disturb the effects that do find a target.
    m_Brave->ValueAttributeNameProperty().Set({u"Will", u"Missing"});
    // Will gets 0.1 at value 0 and 0.5 at value 1, so the effect has a constant part that exists
    // as soon as the entry does.
    m_Brave->ValueAttributeRangeProperty().Set({{0.0f, 1.0f, 0.1f, 0.5f}, {0.0f, 1.0f, 1.0f, 1.0f}});
    m_Brave->ValueTraitNameProperty().Set({u"Calm", u"Thought/AngryFood", u"Nowhere"});
    m_Brave->ValueTraitRangeProperty().Set({{0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.2f, 0.2f}});
    CCapacityProbe will;
    // The probe has to be on the entity before Brave is set, since the effects are handed out at
    // the moment the value changes.
    will.SetOwner(m_Human);
    ASSERT_EQ(m_Brave->GetFedTrait(1), angry) << "a category, a slash and a name";
    ASSERT_EQ(m_Brave->GetFedTrait(0), m_Calm) << "a name alone is a trait";

    SetTraitValue(m_Human, m_Id, m_Brave, 0.0f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(will.capacity[m_Id], 0.1f) << "the effect at 0 comes with the entry";
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Calm)) << "a fed trait's entry appears even at an effect of 0";
    EXPECT_EQ(GetTraitValue(m_Human, m_Id, m_Calm), 0.0f);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, angry), 0.2f);

    // Only differences are passed on. Will goes from 0.1 to 0.1 + 0.4 * 0.5 = 0.3, Calm rises by
    // 0.5, and AngryFood keeps its 0.2 because its range is flat.
    SetTraitValue(m_Human, m_Id, m_Brave, 0.5f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(will.capacity[m_Id], 0.3f);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Calm), 0.5f);
    EXPECT_FLOAT_EQ(m_Brave->GetGreatestValue(), 0.5f);

    RemoveTrait(m_Human, m_Id, m_Brave, kNoInstanceHandle);
    // The sum comes from several float additions and subtractions, so it is compared with a
    // tolerance instead of exactly.
    EXPECT_NEAR(will.capacity[m_Id], 0.0f, 1e-6f);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Calm)) << "the fed value went back to 0 and erased";
    EXPECT_FALSE(HasTrait(m_Human, m_Id, angry)) << "a positive effect at 0 is taken back";
    will.SetOwner(nullptr);
}

TEST_F(TraitTest, TraitsThatFeedEachOtherInACircleStop)
{
    m_Brave->ValueTraitNameProperty().Set({u"Calm"});
    m_Brave->ValueTraitRangeProperty().Set({{0.0f, 1.0f, 0.0f, 2.0f}});
    m_Calm->ValueTraitNameProperty().Set({u"Brave"});
    m_Calm->ValueTraitRangeProperty().Set({{0.0f, 1.0f, 0.0f, 2.0f}});
    // Each link doubles the change: 0.5 on Brave gives 1.0 on Calm, then 2.0 on Brave, and so on.
    // Without the depth limit this would never end, and the limit is logged once for the whole
    // chain.
    ChangeTraitValue(m_Human, m_Id, m_Brave, 0.5f, kNoInstanceHandle);
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave));
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Calm));
    EXPECT_EQ(TakeLog(u"Traits feed each other deeper than 16 steps: the change stops there"), 1u);
    // Destruction also takes effects back around the circle, and it still has to leave an empty
    // row.
    m_Human->DestroyInstance(m_Id, nullptr, nullptr);
    EXPECT_TRUE(m_Traits.GetRow(m_Id).empty());
    TakeLog(u"");
}

TEST_F(TraitTest, ADestroyedInstanceLosesEveryEntryEvenWhenARemovalBringsAnotherBack)
{
    // Taking Brave to 0 raises Calm (a falling range), which a policy-like Calm keeps at 0 when
    // Brave's effect at 0 is taken back: the row is no shorter after that removal.
    m_Brave->ValueTraitNameProperty().Set({u"Calm"});
    m_Brave->ValueTraitRangeProperty().Set({{0.0f, 1.0f, 1.0f, 0.0f}});
    m_Calm->EraseOnZeroProperty().SetBool(false);
    // The falling range gives 0 at a value of 1 and 1 at a value of 0, so Brave feeds nothing
    // while it is at 1.0.
    SetTraitValue(m_Human, m_Id, m_Brave, 1.0f, kNoInstanceHandle);
    // An explicit removal drops Calm even though it does not erase on zero. Destruction then
    // starts with Brave alone: removing it raises Calm by 1 and takes 1 back, leaving one entry,
    // the same length as before.
    RemoveTrait(m_Human, m_Id, m_Calm, kNoInstanceHandle);
    ASSERT_EQ(m_Traits.GetRow(m_Id).size(), 1u);
    m_Human->DestroyInstance(m_Id, nullptr, nullptr);
    EXPECT_TRUE(m_Traits.GetRow(m_Id).empty());
    EXPECT_EQ(TakeLog(u"/Tarvion/Entity/Human/Alive: removing a trait entry did not shorten the row; it is erased "
                      u"directly"),
              1u);
}

TEST_F(TraitTest, ASoftReferenceOutlivesItsKey)
{
    // Only Brave is made soft. Calm keeps the default and the same key, so it shows that the key's
    // death does remove a hard entry.
    m_Brave->ReferenceHardProperty().SetBool(false);
    const uint16_t other = m_Human->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(m_Human, m_Id, m_Brave, 0.5f, m_Human->GetInstanceHandle(other));
    SetTraitValue(m_Human, m_Id, m_Calm, 0.5f, m_Human->GetInstanceHandle(other));
    m_Human->DestroyInstance(other, nullptr, nullptr);
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Brave));
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Calm));
}

TEST_F(TraitTest, TheHourlySweepAgesEachInstanceAliveAtTheHourOnce)
{
    // The change per hour is 1 / Time: Brave loses 1.0 and Calm gains 1 / 4 = 0.25.
    m_Brave->TimeModeProperty().SetIndex(kTraitTimeDecrease);
    m_Brave->TimeProperty().Set(1.0f);
    m_Calm->TimeModeProperty().SetIndex(kTraitTimeIncrease);
    m_Calm->TimeProperty().Set(4.0f);
    const uint16_t doomed = m_Human->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(m_Human, m_Id, m_Brave, 1.5f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.9f, kNoInstanceHandle);
    SetTraitValue(m_Human, doomed, m_Brave, 1.0f, kNoInstanceHandle);

    // Minutes alone age nobody, because no hour message has filled the snapshot yet.
    for (int minute = 0; minute < 59; ++minute)
        m_Traits.OnEvent(kGameMessageMinute, nullptr);
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Brave), 1.5f) << "nothing before the first hour";
    m_Traits.OnEvent(kGameMessageHour, nullptr);
    // The snapshot holds m_Id and doomed. The instance made next is not added to it and waits for
    // the following hour.
    EXPECT_EQ(m_Traits.GetSweep().GetCount(), 2u);
    const uint16_t late = m_Human->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(m_Human, late, m_Brave, 1.0f, kNoInstanceHandle);
    for (int minute = 0; minute < 30; ++minute)
        m_Traits.OnEvent(kGameMessageMinute, nullptr);
    // Progress follows the clock: 30 of 60 minutes cover 1 of the 2 instances, which spreads the
    // work over the hour.
    EXPECT_EQ(m_Traits.GetSweep().GetNext(), 1u) << "half the snapshot by half the hour";
    m_Human->DestroyInstance(doomed, nullptr, nullptr);
    EXPECT_EQ(m_Traits.GetSweep().GetCount(), 1u) << "the dead leave the snapshot before their visit";
    for (int minute = 30; minute < 60; ++minute)
        m_Traits.OnEvent(kGameMessageMinute, nullptr);
    // 1.5 - 1.0 = 0.5 shows one visit only, although the snapshot shrank in the middle of the
    // hour. Calm would reach 0.9 + 0.25 = 1.15 and is held at 1.
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Brave), 0.5f) << "1 / Time per hour";
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, m_Id, m_Calm), 1.0f) << "rising stops at 1";
    EXPECT_FLOAT_EQ(GetTraitValue(m_Human, late, m_Brave), 1.0f) << "made after the snapshot";

    // The new snapshot holds m_Id and late. Brave would go from 0.5 to -0.5 on the first and from
    // 1.0 to 0 on the second, so both entries are erased.
    PlayHour(3);
    EXPECT_FALSE(HasTrait(m_Human, m_Id, m_Brave)) << "the visit that takes it below 0.0001 erases it";
    EXPECT_TRUE(HasTrait(m_Human, m_Id, m_Calm));
    EXPECT_FALSE(HasTrait(m_Human, late, m_Brave)) << "aged in the next hour, through the steps";
    EXPECT_EQ(m_Traits.GetSweep().GetNext(), 2u);
}

TEST_F(TraitTest, ARecursiveTraitClimbsToTheFirstGroupAndLeavesWithTheMember)
{
    CProbeEntity* groups = Entity(u"Entity:Player", u"Group/Player");
    CComponentTrait groupTraits;
    Start(*groups, {&groupTraits});
    const uint16_t group = groups->CreateInstance(kNoInstanceHandle, 0);
    CMemberProbe members;
    members.SetOwner(m_Human);
    m_Brave->RecursiveProperty().Set(1);

    SetTraitValue(m_Human, m_Id, m_Brave, 0.25f, kNoInstanceHandle);
    EXPECT_FALSE(HasTrait(groups, group, m_Brave)) << "no group yet";
    // The group list is filled before the message because the message carries no group: its
    // arguments are 0, so the group has to be found through the member component.
    members.groups[m_Id] = {groups->GetInstanceHandle(group)};
    m_Human->OnInstanceMessage(m_Id, kInstanceMessageJoinedGroup, 0, 0);
    EXPECT_FLOAT_EQ(GetTraitValue(groups, group, m_Brave), 0.25f) << "joining brings the value along";
    ChangeTraitValue(m_Human, m_Id, m_Brave, 0.5f, kNoInstanceHandle);
    // The group receives the change of 0.5 on top of its 0.25, not the member's new value on top
    // of the old sum.
    EXPECT_FLOAT_EQ(GetTraitValue(groups, group, m_Brave), 0.75f) << "each change climbs";
    SetTraitValue(m_Human, m_Id, m_Calm, 0.5f, kNoInstanceHandle);
    EXPECT_FALSE(HasTrait(groups, group, m_Calm)) << "only recursive traits climb";
    // The member list still names the group while the leaving message is handled, which is how the
    // 0.75 can be taken back from the right instance.
    m_Human->OnInstanceMessage(m_Id, kInstanceMessageLeftGroup, 0, 0);
    EXPECT_FALSE(HasTrait(groups, group, m_Brave)) << "leaving takes it back";
    members.SetOwner(nullptr);
}

TEST_F(TraitTest, BoundPanelsHearOfChangesAboveTheThresholdOnly)
{
    auto* policy = TraitDef<CEntityPolicy>(u"Labor", u"Policy", u"Entity:Policy");
    policy->UIThresholdProperty().Set(0.5f);
    CComponentPropertyGroup sheets;
    CPanelProbe panel(42);
    Start(*m_Human, {&sheets, &panel});
    const uint16_t id = m_Human->CreateInstance(kNoInstanceHandle, 0);
    const CHandle sheet = CreateNode(CName(u"Group"), CName(u"Sheet"), m_Root);
    m_Nodes.push_back(sheet);
    ASSERT_TRUE(sheets.Insert(id, sheet));
    // This kind is the link between the definition and the probe, which was built with the same
    // number.
    EXPECT_EQ(policy->GetPanelComponentKind(), 42u);

    struct CStep
    {
        float value;
        size_t told;
    };
    // With a threshold of 0.5 a change is told when the old or the new value lies above it. The
    // fall from 0.9 to 0.2 is therefore still told, so that a panel can drop the item, while 0.5
    // itself and the step from 0.2 to 0.4 are not.
    for (const CStep& step : {CStep{0.3f, 0}, CStep{0.5f, 0}, CStep{0.7f, 1}, CStep{0.9f, 2}, CStep{0.2f, 3},
                              CStep{0.4f, 3}})
    {
        SetTraitValue(m_Human, id, policy, step.value, kNoInstanceHandle);
        EXPECT_EQ(panel.columns.size(), step.told) << step.value;
    }
    SetTraitValue(m_Human, id, policy, 0.0f, kNoInstanceHandle);
    EXPECT_TRUE(HasTrait(m_Human, id, policy)) << "a policy stays at 0";
    sheets.SetOwner(nullptr);
    panel.SetOwner(nullptr);
}

TEST_F(TraitTest, APanelListsTheTraitsAboveTheirThresholdUnderTheirGroupsTemplate)
{
    const auto ui = [this](const char16_t* type, const std::u16string& path) {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    };
    ui(u"Group:File", u"Ui/TraitMaster");
    ui(u"Reference", u"Ui/TraitMaster/Main");
    CNode* panel = ui(u"Group", u"Ui/Person");
    CNode* section = ui(u"Group", u"Ui/Person/Trait");
    auto* neutral = dynamic_cast<CGroupClone*>(ui(u"Group:Clone", u"Ui/Person/Trait/Pool/Neutral"));
    ASSERT_NE(neutral, nullptr);
    // The clone takes its template from the file node created above, so that node and its Main
    // child have to exist for an item to be made.
    neutral->AssetProperty().SetLinkText(u"/Ui/TraitMaster");
    m_Brave->UIThresholdProperty().Set(0.2f);
    // Calm is at 0.9 but in UI group 1, which keeps it off the panel: the child count of 1 below
    // is Brave's item alone.
    m_Calm->UiGroupProperty().SetIndex(1);
    SetTraitValue(m_Human, m_Id, m_Brave, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_Human, m_Id, m_Calm, 0.9f, kNoInstanceHandle);

    CEntity::Send(*m_Human, m_Id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // An item is found by the sum of its trait's handle and a key, here the empty key that Brave
    // was set with. The sum is unsigned and may wrap before it becomes the signed tag.
    const int32_t tag = static_cast<int32_t>(m_Brave->GetTraitHandle() + kNoInstanceHandle);
    CNode* item = neutral->FindByTag(tag).As<CNode>();
    ASSERT_NE(item, nullptr) << "a trait above its threshold has an item";
    EXPECT_NE(item->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(neutral->GetChildCount(), 1u) << "a hidden trait has none";
    EXPECT_EQ(section->GetStateIndex(), kStateEnabled);

    // The condition runs first, so the value is already 0.1 when the column is looked up. At 0.1
    // the entry is below its threshold of 0.2 but not erased, so it still has a column to send.
    const int32_t column = SetTraitValue(m_Human, m_Id, m_Brave, 0.1f, kNoInstanceHandle) >= 0.0f
                               ? FindTraitIndex(m_Human, m_Id, m_Brave)
                               : -1;
    m_Traits.OnInstanceMessage(m_Id, kTraitMessageItem, static_cast<uint32_t>(column), MessageWordOf(panel));
    EXPECT_EQ(item->GetStateIndex(), kStateDisabled) << "fallen to its threshold: the item goes";
    // Brave's was the only item, so the whole section is switched off with it.
    EXPECT_EQ(section->GetStateIndex(), kStateDisabled);
}

TEST_F(TraitTest, AReadRefusesMoreRowsThanInstancesAndATruncatedRecord)
{
    SetTraitValue(m_Human, m_Id, m_Calm, 0.3f, kNoInstanceHandle);
    CVectorWriter good;
    m_Traits.OnEvent(kGameMessageWrite, &good);

    CVectorWriter tooMany;
    CInstanceSweep().Write(tooMany);
    // All three lists get the same length, one row more than the entity's count limit, so the row
    // count is the only reason to refuse them.
    const std::vector<std::vector<uint32_t>> rows(m_Human->GetCountLimit() + 1);
    for (int i = 0; i < 3; ++i)
        WriteVectorList32(tooMany, rows);
    const std::vector<uint8_t> truncated(good.data.begin(), good.data.end() - 3);
    // The cast gives both pointers one type, which a braced list in a range-based for needs.
    for (const std::vector<uint8_t>* bytes : {static_cast<const std::vector<uint8_t>*>(&tooMany.data), &truncated})
    {
        ClearSavedGameReadFailure();
        CMemoryReader reader(bytes->data(), bytes->size());
        {
            CStreamFormReadScope scope;
            m_Traits.OnEvent(kGameMessageRead, &reader);
        }
        EXPECT_TRUE(HasSavedGameReadFailed());
        // Calm was in the row before the first read, so a refused record also drops what was
        // there; nothing of the old state survives it.
        EXPECT_TRUE(m_Traits.GetRow(m_Id).empty());
        // The number of rows stays at the count limit even after a failure, so that instance ids
        // still have a row to index.
        EXPECT_EQ(m_Traits.GetRowCount(), m_Human->GetCountLimit());
    }
    TakeLog(u"");
    ClearSavedGameReadFailure();
}

TEST_F(TraitTest, ADefinitionKeepsItsGreatestValueInTheSavedGame)
{
    SetTraitValue(m_Human, m_Id, m_Brave, 0.8f, kNoInstanceHandle);
    // The lower value must not replace the 0.8: the definition remembers the peak, not the current
    // value.
    SetTraitValue(m_Human, m_Id, m_Brave, 0.1f, kNoInstanceHandle);
    CVectorWriter writer;
    m_Brave->OnEvent(kGameMessageWrite, &writer, 0);
    // The create message resets the peak to 0, so the 0.8 checked at the end can only come from
    // the record.
    m_Brave->OnEvent(kGameMessageCreate, nullptr, 0);
    EXPECT_EQ(m_Brave->GetGreatestValue(), 0.0f);
    // The version has to be in place before the read message is sent, and the position check at
    // the end confirms that the record is consumed in full under it.
    SetSavedGameReadVersion(m_Brave->CountLimitVersionProperty().Get());
    CMemoryReader reader(writer.data.data(), writer.data.size());
    m_Brave->OnEvent(kGameMessageRead, &reader, 0);
    EXPECT_FLOAT_EQ(m_Brave->GetGreatestValue(), 0.8f);
    EXPECT_EQ(reader.Tell(), static_cast<int64_t>(writer.data.size()));
}

// ---- Policies ------------------------------------------------------------------------------------

namespace
{
// Fixture for the policy tests: the people entity carries a trait component and a policy component
// together. Policy values live as entries in the trait component, and the policy component works
// on those same entries. Mood is an ordinary trait that shows what must be left alone.
class PolicyTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        RegisterNodeType(u"Entity:Policy", u"", &CreateNewNode<CEntityPolicy>, true);
        m_People = Entity(u"Entity:Player", u"People/Player");
        m_Rationing = Entity<CEntityPolicy>(u"Entity:Policy", u"Policy/List/Rationing/Entity");
        m_Labor = Entity<CEntityPolicy>(u"Entity:Policy", u"Policy/List/LaborTime/Entity");
        m_Mood = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Mood/Entity");
        Start(*m_People, {&m_Traits, &m_Policies});
        m_Id = m_People->CreateInstance(kNoInstanceHandle, 0);
    }
    void TearDown() override
    {
        // The components are members of the fixture and are still alive here, so they are detached
        // before the base class tears down the entity that refers to them.
        m_Policies.SetOwner(nullptr);
        m_Traits.SetOwner(nullptr);
        DefinitionTest::TearDown();
    }

    CComponentTrait m_Traits;
    CComponentPolicy m_Policies;
    CProbeEntity* m_People = nullptr;
    CEntityPolicy* m_Rationing = nullptr;
    CEntityPolicy* m_Labor = nullptr;
    CEntityTrait* m_Mood = nullptr;
    uint16_t m_Id = 0;
};
}

TEST_F(PolicyTest, APolicyIsOfItsOwnKindAndStaysAtZero)
{
    EXPECT_EQ(m_Rationing->GetKind(), static_cast<uint32_t>(kEntityKindPolicy));
    EXPECT_EQ(m_Rationing->GetFamily(), 5);
    EXPECT_FALSE(m_Rationing->CanEraseOnZero());
    // Starting at 0.4 matters: an ordinary trait may also be created at 0, but falling back to 0
    // would erase it.
    SetTraitValue(m_People, m_Id, m_Rationing, 0.4f, kNoInstanceHandle);
    SetTraitValue(m_People, m_Id, m_Rationing, 0.0f, kNoInstanceHandle);
    EXPECT_TRUE(HasTrait(m_People, m_Id, m_Rationing));
    EXPECT_EQ(GetTraitValue(m_People, m_Id, m_Rationing), 0.0f);
}

TEST_F(PolicyTest, ClampingBringsEachPolicyIntoItsRangeAndLeavesOtherTraits)
{
    EXPECT_EQ(GetPolicyRange(m_Labor).x, 0.0f);
    EXPECT_EQ(GetPolicyRange(m_Labor).y, 1.0f);
    // The entry has to exist first, because a negative change to a missing entry creates nothing.
    SetTraitValue(m_People, m_Id, m_Rationing, 0.0f, kNoInstanceHandle);
    ChangeTraitValue(m_People, m_Id, m_Rationing, -0.2f, kNoInstanceHandle);
    SetTraitValue(m_People, m_Id, m_Labor, 1.3f, kNoInstanceHandle);
    SetTraitValue(m_People, m_Id, m_Mood, 1.7f, kNoInstanceHandle);
    ASSERT_FLOAT_EQ(GetTraitValue(m_People, m_Id, m_Rationing), -0.2f) << "a policy goes below 0 without erasing";

    // Rationing goes from -0.2 up to 0 and stays in the row, Labor comes down from 1.3 to 1, and
    // Mood keeps its 1.7.
    m_Policies.ClampPolicies(m_Id);
    EXPECT_EQ(GetTraitValue(m_People, m_Id, m_Rationing), 0.0f);
    EXPECT_EQ(GetTraitValue(m_People, m_Id, m_Labor), 1.0f);
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, m_Id, m_Mood), 1.7f) << "not a policy";
    EXPECT_TRUE(HasTrait(m_People, m_Id, m_Rationing));
}

TEST_F(PolicyTest, ATooltipShowsTheRange)
{
    const CHandle panel = CreateNode(CName(u"Group"), CName(u"Tooltip"), m_Root);
    m_Nodes.push_back(panel);
    const CHandle range = CreateNode(CName(u"F32x2"), CName(u"Range"), panel);
    m_Nodes.push_back(range);
    auto* value = dynamic_cast<CF32x2*>(range.As<CNode>());
    ASSERT_NE(value, nullptr);
    // The starting pair 5, 5 lies outside the expected result, so finding 0 and 1 afterwards
    // proves that the message wrote both parts.
    value->ValueProperty().Set(F32X2{5.0f, 5.0f});
    // No instance is named, because the range belongs to the definition and not to anyone holding
    // the policy.
    m_Labor->OnInstanceMessage(kNoInstanceId, kInstanceMessageFillPanel, 0, MessageWordOf(panel.As<CNode>()));
    EXPECT_EQ(value->ValueProperty().Get().x, 0.0f);
    EXPECT_EQ(value->ValueProperty().Get().y, 1.0f);
}
