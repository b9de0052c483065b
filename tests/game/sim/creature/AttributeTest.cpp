// Attributes: the values of the three layouts, the start level by age and the growth with it, the
// saved records and what a damaged one becomes, the debug lines, the entity and instance panels
// with their trait effects, and the services that derive from the base.
#include "game/sim/creature/Attribute.h"
#include "engine/files/Stream.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/service/Components.h"
#include "tests/game/entity/DefinitionTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/// The age the attributes ask about: one age for every instance, and the stage thresholds.
class CAgeAnswer : public CComponentAttributeCapacity, public CAgeQuery
{
public:
    // Takes the Age component's kind, so an attribute on the same owner asks this object for ages
    // and stage thresholds.
    CAgeAnswer() : CComponentAttributeCapacity(u"Age", kComponentKindAge) {}
    // The id is ignored: a test sets the age field before it creates an instance or sends a
    // message.
    float GetAgeOf(uint16_t) override { return age; }
    F32X3 GetAgeStageThresholds() override { return stages; }
    float age = 30.0f;
    // Young begins at 10, adult at 20 and old at 60; the start levels expected below are worked
    // out from the first two.
    F32X3 stages{10.0f, 20.0f, 60.0f};
};

/// A trait-like attribute shown as a pool row under "Attribute".
class CListedAttribute : public CComponentAttributeLevel
{
public:
    CListedAttribute() : CComponentAttributeLevel(u"Charisma", 30) {}
    // The category is also the name of the panel group that holds the pool: "Attribute" here leads
    // to "Attribute/Pool".
    const char16_t* GetDefinitionCategory() const override { return u"Attribute"; }
};

// Used both as an amount to add and as a damaged saved maximum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fixture with one bare animal entity and helpers that build small panels and read them back. A
// test attaches its components with Start, sends a message, then reads the panel through TextAt
// and BarAt.
class AttributeTest : public DefinitionTest
{
protected:
    void SetUp() override
    {
        DefinitionTest::SetUp();
        // A bare entity of an animal type: the tests attach the attributes they measure.
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CEntity>, true);
        m_Animal = Entity<CEntity>(u"Entity:Animal:Wild", u"Animal/Deer");
        // The limit sets the length of the per-instance vectors, which is why the tests below
        // expect 16 slots after creating a single instance.
        m_Animal->CountLimitProperty().Set(16);
    }

    /// A node of the type at the path under the root.
    CNode* Ui(const char16_t* type, const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }
    /// A panel "Ui/<name>" with an "Item" that has every child the attribute fills.
    CNode* Panel(const std::u16string& name)
    {
        // The children are made by full path, so the "Item" between the panel and its fields needs
        // no call of its own.
        CNode* panel = Ui(u"Group", u"Ui/" + name);
        Ui(u"String", u"Ui/" + name + u"/Item/ValueString");
        Ui(u"F32x2", u"Ui/" + name + u"/Item/ValueNormalized");
        Ui(u"String", u"Ui/" + name + u"/Item/ValueNormalizedString");
        Ui(u"S32", u"Ui/" + name + u"/Item/Value");
        Ui(u"String", u"Ui/" + name + u"/Item/Name");
        return panel;
    }
    // Walks down one child per path segment and gives null when a step is missing. For
    // "Item/Value" the segments are 0 to 4 and 5 to 10; start then becomes 11, past the size of
    // 10, and the loop ends.
    static CNode* Child(CNode* node, const std::u16string& path)
    {
        CNode* at = node;
        size_t start = 0;
        while (at != nullptr && start <= path.size())
        {
            // The last segment has no slash after it, so find gives npos and the minimum turns
            // that into the end of the path.
            const size_t end = std::min(path.find(u'/', start), path.size());
            at = at->FindChild(CName(path.substr(start, end - start).c_str())).As<CNode>();
            start = end + 1;
        }
        return at;
    }
    static std::u16string TextAt(CNode* panel, const std::u16string& path)
    {
        auto* node = dynamic_cast<CString*>(Child(panel, path));
        // A visible marker keeps a missing text node apart from one whose text is empty.
        return node != nullptr ? node->ValueProperty().Get() : u"<none>";
    }
    static F32X2 BarAt(CNode* panel)
    {
        auto* node = dynamic_cast<CF32x2*>(Child(panel, u"Item/ValueNormalized"));
        // A pair that no test expects, so a missing bar fails the comparison instead of passing as
        // an empty bar.
        return node != nullptr ? node->ValueProperty().Get() : F32X2{-1.0f, -1.0f};
    }

    CEntity* m_Animal = nullptr;
};

// Sends the write message to the component alone, so the bytes hold its record without anything
// from the entity around it.
std::vector<uint8_t> Save(CComponent& component)
{
    CVectorWriter writer;
    component.OnEvent(kGameMessageWrite, &writer);
    return writer.data;
}

void PutF32(std::vector<uint8_t>& bytes, size_t offset, float value)
{
    // The offset need not be aligned for a float, which memcpy allows. The caller must leave room
    // for four bytes after it.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}
} // namespace

TEST_F(AttributeTest, TheLayoutsAnswerTheirValues)
{
    CComponentAttribute plain(u"Height", 31);
    CComponentAttributeCapacity capacity(u"Unrest", 34);
    CComponentAttributeLevel level(u"Charisma", 30);
    Start(*m_Animal, {&plain, &capacity, &level});
    const uint16_t id = m_Animal->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_EQ(id, 0);

    // The scale is the property named after the type; 0 counts as 1.
    auto* scale = m_Animal->FindProperty(CName(u"Charisma")).As<CPropertyF32>();
    // Compares addresses: the entity must list the component's own property, not a copy, or
    // setting it here would not reach the attribute.
    ASSERT_EQ(scale, &level.ScaleProperty());
    scale->Set(0.0f);
    EXPECT_EQ(level.GetEffectiveValue(id), 1.0f) << "scale 0, capacity 1, level 1";
    // The stored scale stays 0; the replacement by 1 happens when a value is worked out.
    EXPECT_EQ(level.GetScale(), 0.0f);
    scale->Set(2.0f);
    // Scale 2 times capacity 1 times level 1.
    EXPECT_EQ(level.GetEffectiveValue(id), 2.0f);

    EXPECT_EQ(plain.GetEffectiveValue(id), 1.0f);
    EXPECT_EQ(plain.AddCapacity(id, 5.0f), 1.0f) << "the plain layout keeps nothing";
    EXPECT_EQ(plain.GetMaximum(), 1.0f);

    // Capacity goes below 0, every read counts it as 0.
    EXPECT_EQ(capacity.AddCapacity(id, -3.0f), 0.0f);
    EXPECT_EQ(capacity.GetRawCapacity(id), -2.0f);
    EXPECT_EQ(capacity.GetRatio(id), 0.0f);
    // Asking about no instance answers a full ratio, not an empty one.
    EXPECT_EQ(capacity.GetRatio(kNoInstanceId), 1.0f);
    // A sum with NaN is NaN, so one such amount let through would spoil the capacity for good.
    EXPECT_EQ(capacity.AddCapacity(id, kNaN), 0.0f) << "a number that is none changes nothing";
    EXPECT_EQ(capacity.GetRawCapacity(id), -2.0f);

    // Levels stay within 0..1; amounts are parts of the full value.
    level.AddLevel(id, -0.5f);
    // Up from 0.5 by 5 is cut to 1. The excess is not remembered, so the next step down starts
    // from 1.
    level.AddLevel(id, 5.0f);
    EXPECT_EQ(level.GetLevel(id), 1.0f);
    level.AddLevel(id, -5.0f);
    EXPECT_EQ(level.GetLevel(id), 0.0f);
    // The full value is scale 2 times capacity 1, and the level was 0 before, so an amount of 1
    // adds 1 / 2.
    level.AddAmount(id, 1.0f);
    EXPECT_FLOAT_EQ(level.GetLevel(id), 0.5f) << "1 of a full value of 2";
    EXPECT_FLOAT_EQ(level.GetRatio(id), 0.5f);
    // A scaled amount is divided by the scale first: 4 / 2 = 2 is added to capacity 1. The value
    // is then 2 * 3 * 0.5 = 3, which becomes the new maximum.
    level.AddScaledCapacity(id, 4.0f);
    EXPECT_FLOAT_EQ(level.GetCapacity(id), 3.0f);
    EXPECT_FLOAT_EQ(level.GetMaximum(), 3.0f) << "M is the largest value reached";
    // Capacity 3 - 3 = 0 makes the full value 0. AddAmount has to notice this before it divides by
    // it.
    level.AddCapacity(id, -3.0f);
    level.AddAmount(id, 1.0f);
    EXPECT_FLOAT_EQ(level.GetLevel(id), 0.5f) << "capacity 0: nothing to add to";
    EXPECT_FLOAT_EQ(level.GetMaximum(), 3.0f) << "M only grows";

    m_Animal->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    // The create message is what lowers the maximum again, from 3 to the scale of 2, where s' is
    // the scale with 0 counted as 1.
    EXPECT_EQ(level.GetMaximum(), 2.0f) << "a new game starts at s'";
    EXPECT_EQ(level.GetCapacities(), std::vector<float>(16, 0.0f));
    m_Animal->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(level.GetLevels().empty());
    // After the clear the vectors are empty, so a read by id must answer 0 and not index into
    // them.
    EXPECT_EQ(level.GetEffectiveValue(3), 0.0f);
}

TEST_F(AttributeTest, CreaturesWithoutTraitsStartAndGrowByAge)
{
    CAgeAnswer age;
    CComponentAttributeLevel height(u"Height", 31);
    Start(*m_Animal, {&age, &height});
    struct SCase
    {
        float age;
        uint32_t creator;
        float level;
    };
    // Each case is an age, a creator and the start level expected. Only the creator
    // kNoInstanceHandle lets the age decide, so the last case repeats age 5 with another handle
    // and expects 1 instead of 0.
    const SCase cases[] = {
        {5.0f, kNoInstanceHandle, 0.0f},                                    // below Young
        {15.0f, kNoInstanceHandle, 0.5f},                                   // (15 - 10) / (20 - 10)
        {10.0f, kNoInstanceHandle, 0.0f}, {30.0f, kNoInstanceHandle, 1.0f}, // adult
        {80.0f, kNoInstanceHandle, 1.0f},                                   // old
        {5.0f, 0x00050001u, 1.0f}, // born of someone: the birth decides, not the age
    };
    for (const SCase& c : cases)
    {
        // Has to be set before CreateInstance, because the start level is worked out while the
        // instance is created.
        age.age = c.age;
        const uint16_t id = m_Animal->CreateInstance(c.creator, 0);
        EXPECT_FLOAT_EQ(height.GetLevel(id), c.level) << "age " << c.age;
        // The age rule touches the level alone; the capacity starts at 1 at every age tried.
        EXPECT_EQ(height.GetCapacity(id), 1.0f);
    }

    // Growth with each age step, on an owner without traits only.
    CAgeChange change;
    change.growth = 0.25f;
    // Instance 0 comes from the first case, age 5 with level 0, so one step of growth 0.25 brings
    // it to exactly 0.25.
    CEntity::Send(*m_Animal, 0, kInstanceMessageAged, kNoInstanceHandle, MessageWordOf(&change));
    EXPECT_FLOAT_EQ(height.GetLevel(0), 0.25f);
    CComponentTrait traits;
    // Attaching a trait component turns growth by age off: the same message sent again must leave
    // 0.25 and not give 0.5.
    traits.SetOwner(m_Animal);
    CEntity::Send(*m_Animal, 0, kInstanceMessageAged, kNoInstanceHandle, MessageWordOf(&change));
    EXPECT_FLOAT_EQ(height.GetLevel(0), 0.25f);
    // Without traits this age would start at level 0, so the 1 expected below can only come from
    // the traits rule.
    age.age = 5.0f;
    const uint16_t withTraits = m_Animal->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(height.GetLevel(withTraits), 1.0f) << "traits decide a person's start";
    // Detached before the next check, or the level of 1 there could still be the work of the
    // traits.
    traits.SetOwner(nullptr);

    // Without an Age component the rule is off.
    age.SetOwner(nullptr);
    // The age is still 5, which gave 0 in the first case; with no Age component to ask, the level
    // starts full.
    EXPECT_EQ(height.GetLevel(m_Animal->CreateInstance(kNoInstanceHandle, 0)), 1.0f);
}

TEST_F(AttributeTest, RecordsRoundTripInTheirSavedOrder)
{
    CComponentAttributeLevel level(u"Charisma", 30);
    Start(*m_Animal, {&level});
    const uint16_t id = m_Animal->CreateInstance(kNoInstanceHandle, 0);
    // The order matters for the saved maximum. With the level still at 1 the value reaches 1.5,
    // which is kept when the level drops; lowering the level first would reach no more than 1.5 *
    // 0.75 = 1.125.
    level.AddCapacity(id, 0.5f);
    level.AddLevel(id, -0.25f);
    const std::vector<uint8_t> bytes = Save(level);

    // Levels, then capacities, each a compressed vector of CountLimit floats, then M.
    CMemoryReader layout(bytes.data(), bytes.size());
    std::vector<float> levels, capacities;
    float maximum = 0.0f;
    ASSERT_TRUE(ReadCompressedVector32Inline(layout, levels));
    ASSERT_TRUE(ReadCompressedVector32Inline(layout, capacities));
    ASSERT_TRUE(ReadStreamBytes(layout, &maximum, sizeof maximum));
    // Nothing may follow the maximum; the damage test below relies on it being the last four
    // bytes.
    EXPECT_EQ(GetStreamBytesLeft(layout), 0u);
    EXPECT_EQ(levels.size(), 16u);
    // 0.75 and 1.5 are exact in binary, so plain equality is right here.
    EXPECT_EQ(levels[id], 0.75f);
    EXPECT_EQ(capacities[id], 1.5f);
    EXPECT_EQ(maximum, 1.5f);

    // Empties the component first, so the values compared below must come from the record.
    m_Animal->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    CMemoryReader reader(bytes.data(), bytes.size());
    level.OnEvent(kGameMessageRead, &reader);
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_EQ(level.GetLevels(), levels);
    EXPECT_EQ(level.GetCapacities(), capacities);
    EXPECT_EQ(level.GetMaximum(), 1.5f);
}

TEST_F(AttributeTest, ADamagedRecordFailsTheLoadOrIsMadeSound)
{
    CComponentAttributeLevel level(u"Charisma", 30);
    Start(*m_Animal, {&level});
    // Makes s' equal to 2, so the saved 0.5 below is a sound number that is still too small.
    level.ScaleProperty().Set(2.0f);
    const std::vector<uint8_t> sound = Save(level);

    // A saved maximum that is no number, or below s', becomes s'.
    for (float saved : {kNaN, std::numeric_limits<float>::infinity(), 0.5f, -1.0f})
    {
        // Each case damages its own copy, so the record stays whole for the next case and for the
        // reads after the loop.
        std::vector<uint8_t> bytes = sound;
        PutF32(bytes, bytes.size() - 4, saved);
        CMemoryReader reader(bytes.data(), bytes.size());
        level.OnEvent(kGameMessageRead, &reader);
        EXPECT_FALSE(HasSavedGameReadFailed());
        EXPECT_EQ(level.GetMaximum(), 2.0f) << saved;
    }

    // More levels than the entity has ids, or a stream cut short, fail the load.
    m_Animal->CountLimitProperty().Set(8);
    {
        CStreamFormReadScope scope;
        CMemoryReader reader(sound.data(), sound.size());
        level.OnEvent(kGameMessageRead, &reader);
        EXPECT_TRUE(HasSavedGameReadFailed());
    }
    EXPECT_EQ(TakeLog(u"a count is above its limit"), 1u);
    // Back to the saved size, so the next read can fail for its length alone.
    m_Animal->CountLimitProperty().Set(16);
    {
        CStreamFormReadScope scope;
        // Two bytes fewer cut into the maximum at the end. The levels and capacities before it are
        // complete, yet the load still has to fail.
        CMemoryReader reader(sound.data(), sound.size() - 2);
        level.OnEvent(kGameMessageRead, &reader);
        EXPECT_TRUE(HasSavedGameReadFailed());
        // The vectors stay as long as the count limit even after a failed read, so later reads by
        // id stay in range.
        EXPECT_EQ(level.GetLevels().size(), 16u) << "every id keeps a slot";
    }
    EXPECT_EQ(TakeLog(u"the stream ends early"), 1u);
    // The failure flag outlives the read scopes, so it is reset here and not left for a later
    // test.
    ClearSavedGameReadFailure();
}

TEST_F(AttributeTest, DebugLinesShowEachLayout)
{
    CComponentAttribute plain(u"Height", 31);
    CComponentAttributeCapacity capacity(u"Unrest", 34);
    CComponentAttributeLevel level(u"Charisma", 30);
    Start(*m_Animal, {&plain, &capacity, &level});
    const uint16_t id = m_Animal->CreateInstance(kNoInstanceHandle, 0);
    level.ScaleProperty().Set(2.0f);
    // Capacity 1.2 gives the 120% in the text, and a value of 1.20 that is also the maximum.
    capacity.AddCapacity(id, 0.2f);
    // 0.125 is exact in binary, so 87.5% is a true half and not a nearby number. The value shown
    // is 2 * 0.875 = 1.75.
    level.AddLevel(id, -0.125f);
    std::u16string text;
    // Each call appends to the same string, so the three lines come out in call order.
    plain.AppendDebugText(id, text);
    capacity.AppendDebugText(id, text);
    level.AppendDebugText(id, text);
    // Percentages round halves up: level 0.875 shows 88%.
    EXPECT_EQ(Narrow(text), " Height: 1.00 \n"
                            " Unrest: 1.20 (120%) / 1.00 / 1.20 \n"
                            " Charisma: 1.75 (88%) / 2.00 / 2.00 / 2.00 \n");
}

TEST_F(AttributeTest, TheEntityPanelShowsTheScaleAgainstTheMaximum)
{
    Def(u"Group:File", u"Component/Unrest");
    // The text shown as the item's name is looked up by the attribute's type name under
    // "Component".
    Text(u"Component/Unrest/Localization/Name", u"Unrest");
    CComponentAttributeCapacity unrest(u"Unrest", 34);
    Start(*m_Animal, {&unrest});
    unrest.ScaleProperty().Set(1.25f);
    // Capacity 1 + 1 = 2 on scale 1.25 reaches 2.5, the maximum the bar is measured against.
    unrest.AddCapacity(m_Animal->CreateInstance(kNoInstanceHandle, 0), 1.0f);
    ASSERT_FLOAT_EQ(unrest.GetMaximum(), 2.5f);
    CNode* panel = Panel(u"Entity");
    // A group named after the attribute is a second target: its Value gets the same 125 as the
    // item's text.
    CNode* row = Ui(u"Group", u"Ui/Entity/Unrest");
    Ui(u"S32", u"Ui/Entity/Unrest/Value");

    // Sent for the entity with no instance, so the panel shows the scale, 1.25 as 125, and not the
    // 2.5 of the one instance.
    m_Animal->OnEvent(kGameMessageFillUi, panel, kNoInstanceHandle);
    EXPECT_EQ(TextAt(panel, u"Item/ValueString"), u"125");
    EXPECT_FLOAT_EQ(BarAt(panel).x, 1.25f / 2.5f);
    EXPECT_EQ(BarAt(panel).y, 1.0f);
    EXPECT_EQ(TextAt(panel, u"Item/ValueNormalizedString"), u"50%");
    EXPECT_EQ(TextAt(panel, u"Item/Name"), u"Unrest");
    EXPECT_EQ(dynamic_cast<CS32*>(Child(row, u"Value"))->ValueProperty().Get(), 125);
    EXPECT_EQ(Child(panel, u"Item")->GetStateIndex(), kStateEnabled);
}

TEST_F(AttributeTest, TheInstancePanelAddsTheTraitEffects)
{
    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    auto* bold = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Bold/Entity");
    auto* proud = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Proud/Entity");
    for (CEntityTrait* trait : {bold, proud})
    {
        // Names and ranges are matched by position, so two names need two ranges. Charisma is the
        // second of each.
        trait->ValueAttributeNameProperty().Set({u"Will", u"Charisma"});
        // This range passes the trait's value through unchanged: 0.10 on the trait is an effect of
        // 0.10.
        trait->ValueAttributeRangeProperty().Set({{0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}});
    }
    // A permanent trait counts in both numbers of the text, a temporary one only in the first.
    proud->PermanentProperty().SetFromString(u"true");
    CComponentTrait traits;
    CComponentAttributeLevel charisma(u"Charisma", 30);
    Start(*human, {&traits, &charisma});
    const uint16_t id = human->CreateInstance(kNoInstanceHandle, 0);
    CNode* panel = Panel(u"Person");

    // Without effects the value is the instance's own.
    charisma.AddLevel(id, -0.2f);
    CEntity::Send(*human, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(TextAt(panel, u"Item/ValueString"), u"80/100");

    // +10 temporary and +5 permanent on scale 1: 115, against the 105 the permanent one gives.
    SetTraitValue(human, id, bold, 0.10f, kNoInstanceHandle);
    SetTraitValue(human, id, proud, 0.05f, kNoInstanceHandle);
    CEntity::Send(*human, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // With effects the sum starts from the scale and not from the instance's level: 1 + 0.10 +
    // 0.05 = 1.15 and 1 + 0.05 = 1.05. The 0.2 taken off above no longer shows.
    EXPECT_EQ(TextAt(panel, u"Item/ValueString"), u"115/105");
    // The bar's value may pass 1, while its mark may not.
    EXPECT_FLOAT_EQ(BarAt(panel).x, 1.15f);
    EXPECT_FLOAT_EQ(BarAt(panel).y, 1.0f) << "the mark is clamped to the bar";
}

TEST_F(AttributeTest, ServicesCarryTheirScaleOnTheEntity)
{
    // The component sits one level down, inside a group, and must still attach to the entity
    // above.
    CHandle node = CreateNode(CName(u"Group"), CName(u"Parts"), m_Animal->GetHandle());
    m_Nodes.push_back(node);
    // The plus turns the lambda into a plain function pointer, which works because it captures
    // nothing. The number 60 is the kind under which the component is fetched below, and "Rest"
    // also names its scale property.
    RegisterNodeType(
        u"Component:Service:Rest", u"",
        +[](const char16_t* name) -> CNode* { return new TComponentNode<CComponentService>(name, u"Rest", 60u); },
        true);
    CHandle rest = CreateNode(CName(u"Component:Service:Rest"), CName(u"Rest"), node);
    m_Nodes.push_back(rest);
    // The cast is part of the test: it gives null unless the service derives from the attribute
    // base.
    auto* component = dynamic_cast<CComponentAttribute*>(m_Animal->GetComponent(60));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetCategory(), kComponentCategoryAttribute);
    auto* scale = m_Animal->FindProperty(CName(u"Rest")).As<CPropertyF32>();
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->Get(), 1.0f);
    scale->Set(3.0f);
    // No instance was created; the value follows the scale alone.
    EXPECT_EQ(component->GetEffectiveValue(0), 3.0f);
    EXPECT_EQ(component->GetMaximum(), 3.0f);
}

TEST_F(AttributeTest, AnAttributeWithACategoryShowsAsARowOfThePool)
{
    // A master that is ready at once: a group standing for a loaded file.
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    // The rows are copies of this master, so a row is later read by the same
    // "Property/Item/ValueString" path that is built here.
    Ui(u"Group:File", u"Ui/RowMaster");
    Ui(u"Reference", u"Ui/RowMaster/Main");
    Ui(u"String", u"Ui/RowMaster/Property/Item/ValueString");
    CNode* panel = Ui(u"Group", u"Ui/Person");
    // The pool has to sit under the name that the attribute answers as its category.
    auto* pool = dynamic_cast<CGroupClone*>(Ui(u"Group:Clone", u"Ui/Person/Attribute/Pool"));
    ASSERT_NE(pool, nullptr);
    // The link must be in place before the first fill, which is when the row is made.
    pool->AssetProperty().SetLinkText(u"/Ui/RowMaster");
    CListedAttribute charisma;
    Start(*m_Animal, {&charisma});
    const uint16_t id = m_Animal->CreateInstance(kNoInstanceHandle, 0);
    charisma.AddLevel(id, -0.3f);

    CEntity::Send(*m_Animal, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // The row carries the attribute's type name, which is how the test finds it.
    CNode* row = pool->FindChild(CName(u"Charisma")).As<CNode>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(Child(panel, u"Attribute")->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(TextAt(row, u"Property/Item/ValueString"), u"70/100") << "the row's sheet is filled for the instance";

    // A second fill takes the same row; clearing lets it go.
    CEntity::Send(*m_Animal, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // The row count stays at one, so filling an open panel again and again does not pile up rows.
    EXPECT_EQ(pool->GetChildCount(), 1u);
    CEntity::Send(*m_Animal, id, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    // The row is disabled, not deleted, so the pointer taken above can still be used.
    EXPECT_EQ(row->GetStateIndex(), kStateDisabled);
}

TEST_F(AttributeTest, EachTraitEffectGetsARowStrongestFirst)
{
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    Ui(u"Group:File", u"Ui/EffectMaster");
    Ui(u"Reference", u"Ui/EffectMaster/Main");
    Ui(u"String", u"Ui/EffectMaster/Property/Item/ValueString");
    Ui(u"F32x2", u"Ui/EffectMaster/Property/Item/ValueNormalized");
    CNode* panel = Panel(u"Person");
    // Effect rows go into a pool inside the attribute's own item, not into the category pool of
    // the test before.
    auto* pool = dynamic_cast<CGroupClone*>(Ui(u"Group:Clone", u"Ui/Person/Item/Trait/PoolEffect"));
    pool->AssetProperty().SetLinkText(u"/Ui/EffectMaster");

    CProbeEntity* human = Entity(u"Entity:Human:Alive", u"Human/Alive");
    auto* bold = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Bold/Entity");
    auto* shy = Entity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Shy/Entity");
    for (CEntityTrait* trait : {bold, shy})
    {
        trait->ValueAttributeNameProperty().Set({u"Charisma"});
        trait->ValueAttributeRangeProperty().Set({{0.0f, 1.0f, 0.0f, 1.0f}});
    }
    CComponentTrait traits;
    CComponentAttributeLevel charisma(u"Charisma", 30);
    Start(*human, {&traits, &charisma});
    charisma.ScaleProperty().Set(2.0f);
    const uint16_t id = human->CreateInstance(kNoInstanceHandle, 0);
    // Capacity 1 + 1 = 2 on scale 2 gives the maximum of 4 checked next.
    charisma.AddCapacity(id, 1.0f);
    ASSERT_EQ(charisma.GetMaximum(), 4.0f);
    // An effect is the trait's value times the scale: 0.1 * 2 = 0.2 here and 0.3 * 2 = 0.6 for the
    // next one.
    SetTraitValue(human, id, bold, 0.1f, kNoInstanceHandle);
    SetTraitValue(human, id, shy, 0.3f, kNoInstanceHandle);

    CEntity::Send(*human, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // Effects 0.2 and 0.6 on scale 2: +10 and +30 percent of the scale.
    CNode* boldRow = pool->FindByTag(static_cast<int32_t>(bold->GetTraitHandle() + kNoInstanceHandle)).As<CNode>();
    CNode* shyRow = pool->FindByTag(static_cast<int32_t>(shy->GetTraitHandle() + kNoInstanceHandle)).As<CNode>();
    ASSERT_NE(boldRow, nullptr);
    ASSERT_NE(shyRow, nullptr);
    // The text is the effect as a part of the scale: 0.2 / 2 is +10, and 0.6 / 2 is +30.
    EXPECT_EQ(TextAt(boldRow, u"Property/Item/ValueString"), u"+10");
    EXPECT_EQ(TextAt(shyRow, u"Property/Item/ValueString"), u"+30");
    const F32X2 bar = dynamic_cast<CF32x2*>(Child(shyRow, u"Property/Item/ValueNormalized"))->ValueProperty().Get();
    // The traits' effects raised the capacity too, and with it the greatest value reached.
    ASSERT_FLOAT_EQ(charisma.GetMaximum(), 4.8f);
    // The bar ends at the scale plus this one effect, 2.6 / 4.8 or about 0.54; its mark is the
    // scale alone, about 0.42.
    EXPECT_FLOAT_EQ(bar.x, (0.6f + 2.0f) / 4.8f);
    EXPECT_FLOAT_EQ(bar.y, 2.0f / 4.8f) << "the scale's mark";
    // The pool itself remembers which instance its rows were filled for.
    const CTraitEffectRecord* record = FindTraitEffectRecord(*pool);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->instance, human->GetInstanceHandle(id));

    // A trait that went lets its row go at the next fill.
    RemoveTrait(human, id, bold, kNoInstanceHandle);
    CEntity::Send(*human, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // Removing the trait does not touch the panel by itself, so the fill is sent before the row is
    // checked.
    EXPECT_EQ(boldRow->GetStateIndex(), kStateDisabled);
    EXPECT_NE(shyRow->GetStateIndex(), kStateDisabled);
}
