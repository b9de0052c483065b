/*
 * Exercises the notice protocol of properties: what a write, a dirty mark or a pull does to the
 * owner node, the change stamp and the links listening to the property. Probe nodes count the
 * calls they get as owners and record the messages they hear as listeners, so most tests bind one
 * node to a property of another, zero the counters and then act. Other tests cover typed setters,
 * part pointers, pushing a value to several nodes and one-off lookups by link text. Several cases
 * destroy the owner in the middle of a notice, so handles taken beforehand are the means of asking
 * whether it still lives. The last test runs the same protocol over a table of property classes.
 */
#include "engine/core/Property.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// A node that records what its member properties tell it, and can recompute "Computed".
class CProbeNode : public CNode
{
public:
    explicit CProbeNode(const char16_t* name) : CNode(name)
    {
        AddProperty(&value);
        AddProperty(&computed);
        AddProperty(&listen);
    }
    // Members are destroyed before the CNode base, so the properties are taken out here, while
    // they still exist, in the reverse order of adding.
    ~CProbeNode() override
    {
        RemoveProperty(&listen);
        RemoveProperty(&computed);
        RemoveProperty(&value);
    }

    // Runs when a dirty `computed` is read. Without an onPull hook it stores nothing, which leaves
    // the property dirty.
    void PullProperty(CProperty* property) override
    {
        if (property != &computed)
            return CNode::PullProperty(property);
        ++pulls;
        if (onPull)
            onPull(*this);
    }
    // Notices of the three member properties are counted and kept from the base; those of other
    // properties go on to CNode.
    void OnPropertyChanged(CProperty* property) override
    {
        if (property == &value || property == &computed || property == &listen)
            ++changes;
        else
            CNode::OnPropertyChanged(property);
    }
    void OnPropertyDirty(CProperty* property) override
    {
        if (property != &computed)
            return CNode::OnPropertyDirty(property);
        ++dirties;
        // Storing from inside the dirty call clears the mark before SetDirty goes on, which is how
        // the owner answers a mark at once.
        if (recomputeOnDirty)
            computed.SetF32(42.0f);
    }
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        // Only messages that arrive through a live link are recorded. With onHeard set, the hook
        // replaces the base handling.
        if (link.IsAlive())
        {
            heard.push_back(message);
            if (onHeard)
                return onHeard();
        }
        CNode::HandleMessage(message, sender, link);
    }

    CPropertyF32 value{u"Value", 0.0f, 100.0f, 1.0f, 7};
    // The flags 0x11 make the property dirty from the start, so its first read pulls. Tests that
    // need a clean start read it once or call SetDirty(false).
    CPropertyF32 computed{u"Computed", 0.0f, 100.0f, 0.0f, 0x11};
    // The link text is empty until a test sets it, and each bit of the message mask is set.
    CPropertyReference listen{u"Listen", u"", nullptr, 7, 0xFFFFFFFFu};
    int pulls = 0;
    int changes = 0;
    int dirties = 0;
    bool recomputeOnDirty = false;
    std::function<void(CProbeNode&)> onPull;
    std::function<void()> onHeard;
    std::vector<uint32_t> heard;
};

class PropertyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterBaseNodeTypes();
        // A fatal failure here makes the test framework skip the test body, so the tests may use
        // the root unchecked.
        ASSERT_TRUE(GetRootNode().IsAlive());
    }
    void TearDown() override
    {
        // Destroying the root takes the probe nodes with it; the link list is compacted only after
        // that.
        DestroyRootNode();
        CompactLinkList();
    }
    /// A probe node under the parent (the root when null); the tree owns it.
    CProbeNode* MakeProbe(const char16_t* name, CNode* parent = nullptr)
    {
        auto* node = new CProbeNode(name);
        node->SetParent(parent != nullptr ? parent->GetHandle() : GetRootNode());
        return node;
    }
};
} // namespace

TEST(PropertyRules, FreshPropertyIsDefaultAndFirstAnnouncementTakesNextStamp)
{
    CPropertyF32 property(u"P", 0.0f, 1.0f, 0.5f, 7);
    EXPECT_TRUE(property.IsDefault());
    EXPECT_EQ(property.GetChangeStamp(), 0u);
    // The stamp counter is shared by all properties in the process, so the test compares with its
    // present value instead of a fixed number.
    const uint64_t before = GetCurrentChangeStamp();
    property.SetF32(0.25f);
    EXPECT_EQ(property.GetChangeStamp(), before + 1);
    EXPECT_FALSE(property.IsDefault());
    // Being default depends on the stamp and not on the value: after the reset the property counts
    // as default though it still holds 0.25 and not the initial 0.5.
    property.ResetChangeStamp();
    EXPECT_TRUE(property.IsDefault());
    EXPECT_EQ(property.Get(), 0.25f);
}

TEST(PropertyRules, DestroyedPropertyReadsNoObjectThroughItsHandle)
{
    CHandle held;
    {
        CPropertyF32 property(u"P", 0.0f, 1.0f, 0.5f, 7);
        // The handle outlives the property, which is a local of the inner block; destroying the
        // property must make the handle dead.
        held = property.GetHandle();
        EXPECT_EQ(held.Get(), &property);
    }
    EXPECT_FALSE(held.IsAlive());
}

TEST_F(PropertyTest, SameValueSetterStillCallsOwnerStampsAndTellsListeners)
{
    CProbeNode* a = MakeProbe(u"A");
    CProbeNode* b = MakeProbe(u"B");
    b->listen.SetLinkText(u"/A.Value");
    ASSERT_NE(b->listen.GetTargetValue(), nullptr);
    ASSERT_EQ(a->value.GetListenerCount(), 1u);

    // Setting up the link may already have caused calls, so the counters start from zero here.
    a->changes = 0;
    b->heard.clear();
    a->value.SetF32(1.0f);
    const uint64_t first = a->value.GetChangeStamp();
    // Setters do not compare with the old value: two writes of 1.0 give two owner calls, two
    // stamps and two messages.
    a->value.SetF32(1.0f);
    EXPECT_EQ(a->changes, 2);
    EXPECT_GT(a->value.GetChangeStamp(), first);
    ASSERT_EQ(b->heard.size(), 2u);
    EXPECT_EQ(b->heard[0], NodeMessagePropertyChanged);
}

TEST_F(PropertyTest, SetFromStringNotifiesOnlyWhenTheCellConverts)
{
    CProbeNode* a = MakeProbe(u"A");
    a->changes = 0;
    // 2.5 has an exact float form, so both the equality check and the text written back are exact.
    EXPECT_TRUE(a->value.SetFromString(u"2.5"));
    EXPECT_EQ(a->value.Get(), 2.5f);
    EXPECT_EQ(a->changes, 1);
    std::u16string text;
    EXPECT_TRUE(a->value.GetAsString(text));
    EXPECT_EQ(text, u"2.5");
}

TEST_F(PropertyTest, DirtyRecomputedByOwnerAtOnceTakesNoStampAndSendsNothing)
{
    CProbeNode* a = MakeProbe(u"A");
    CProbeNode* b = MakeProbe(u"B");
    b->listen.SetLinkText(u"/A.Computed");
    // Without this read the property would still carry the dirty mark from its construction when
    // SetDirty is called below.
    a->computed.GetValue(); // the first read computes (nothing set it yet)
    a->recomputeOnDirty = true;
    a->computed.ResetChangeStamp();
    a->changes = 0;
    b->heard.clear();
    // The owner recomputes inside OnPropertyDirty with a setter: that notification is the one
    // announcement; SetDirty itself adds nothing.
    a->computed.SetDirty(true);
    EXPECT_FALSE(a->computed.IsDirty());
    EXPECT_EQ(a->dirties, 1);
    EXPECT_EQ(a->changes, 1);
    // One message and not two: the one sent by the setter. A second would mean that SetDirty had
    // announced the change again after the owner had dealt with it.
    EXPECT_EQ(b->heard.size(), 1u);
    EXPECT_EQ(a->computed.Get(), 42.0f);
}

TEST_F(PropertyTest, DirtyStaysUntilReadThenOwnerPullsWithoutAnnouncing)
{
    CProbeNode* a = MakeProbe(u"A");
    CProbeNode* b = MakeProbe(u"B");
    b->listen.SetLinkText(u"/A.Computed");
    // The hook uses the ordinary setter, which would normally call the owner, stamp and announce.
    // During a pull it must do none of these.
    a->onPull = [](CProbeNode& node) { node.computed.SetF32(7.0f); };
    // This read uses up the initial dirty mark and the pull it causes, so the mark set below
    // starts from a clean property.
    a->computed.GetValue();
    a->pulls = 0;
    a->changes = 0;
    b->heard.clear();

    const uint64_t before = GetCurrentChangeStamp();
    a->computed.SetDirty(true);
    EXPECT_TRUE(a->computed.IsDirty());
    // The stamp is taken when the mark is set and not when the value is computed, so anyone
    // comparing stamps sees the change before the read.
    EXPECT_EQ(a->computed.GetChangeStamp(), before + 1);
    ASSERT_EQ(b->heard.size(), 1u);
    EXPECT_EQ(b->heard[0], NodeMessagePropertyChanged);

    // The read finds the mark, has the owner store 7 through onPull and then answers the new
    // value.
    EXPECT_EQ(a->computed.Get(), 7.0f);
    EXPECT_EQ(a->pulls, 1);
    EXPECT_FALSE(a->computed.IsDirty());
    // The value stored during the pull is neither called back, stamped nor announced.
    EXPECT_EQ(a->changes, 0);
    EXPECT_EQ(a->computed.GetChangeStamp(), before + 1);
    EXPECT_EQ(b->heard.size(), 1u);
    // The mark is gone, so a second read answers the stored value and the pull count stays at 1.
    a->computed.GetValue();
    EXPECT_EQ(a->pulls, 1);
}

TEST_F(PropertyTest, ReadFromInsideThePullAnswersStoredValueWithoutRecursion)
{
    CProbeNode* a = MakeProbe(u"A");
    // Writing through the stored reference bypasses the setter, so there is no notice and the
    // dirty mark stays as it was.
    a->computed.GetStored() = 3.0f;
    float seen = 0.0f;
    // This reads the very property being pulled. If the read pulled again, the two would call each
    // other without end; instead it answers the 3.0 already stored.
    a->onPull = [&seen](CProbeNode& node) { seen = node.computed.Get(); };
    a->pulls = 0;
    a->computed.SetDirty(true);
    a->computed.GetValue();
    EXPECT_EQ(a->pulls, 1);
    EXPECT_EQ(seen, 3.0f);
    // The owner stored nothing: the property is still dirty and the next read pulls again.
    EXPECT_TRUE(a->computed.IsDirty());
    a->computed.GetValue();
    EXPECT_EQ(a->pulls, 2);
}

TEST_F(PropertyTest, NoticesTheOwnerIgnoresSkipOnlyItsCallAndOnlyWhileDeclared)
{
    CProbeNode* a = MakeProbe(u"A");
    CProbeNode* b = MakeProbe(u"B");
    CProbeNode* c = MakeProbe(u"C");
    const CHandle aHandle = a->GetHandle();
    CPropertyF32 orphan(u"Orphan", 0.0f, 1.0f, 0.0f, 7);
    // With no owner there is nobody to leave out, so the declaration is not kept.
    orphan.SetUnheardByOwner(kUnheardChange);
    EXPECT_EQ(orphan.GetUnheardByOwner(), kUnheardNone);

    // Declared before its listener came: the listener hears, only the owner's call is left out,
    // and the write leaves the stamp and flags a heard one leaves.
    a->value.SetUnheardByOwner(kUnheardChange);
    b->listen.SetLinkText(u"/A.Value");
    ASSERT_EQ(a->value.GetListenerCount(), 1u);
    a->changes = 0;
    b->heard.clear();
    // Both waiting flags are set by hand so that the write can be seen to clear them, leaving just
    // the 7 the property was made with.
    a->value.AddFlags(PropertyFlagDirty | PropertyFlagChangePending);
    const uint64_t before = GetCurrentChangeStamp();
    a->value.Set(3.0f);
    EXPECT_EQ(a->changes, 0);
    EXPECT_EQ(a->value.GetChangeStamp(), before + 1);
    EXPECT_EQ(GetCurrentChangeStamp(), before + 1);
    EXPECT_EQ(b->heard, std::vector<uint32_t>{NodeMessagePropertyChanged});
    EXPECT_EQ(a->value.GetFlags(), 7u);
    EXPECT_EQ(a->value.Get(), 3.0f);
    // Stored inside the owner's pull: neither stamped nor announced, as ever.
    a->value.AddFlags(PropertyFlagPulling);
    a->value.Set(4.0f);
    a->value.ClearFlags(PropertyFlagPulling);
    EXPECT_EQ(a->value.GetChangeStamp(), before + 1);
    EXPECT_EQ(b->heard.size(), 1u);
    // The declaration ended: the owner hears again.
    a->value.SetUnheardByOwner(kUnheardNone);
    a->value.Set(5.0f);
    EXPECT_EQ(a->changes, 1);

    // A dirty mark: set, stamped and announced without the owner's call; a change of the same
    // property is still heard, as only the mark was declared.
    c->listen.SetLinkText(u"/A.Computed");
    // Clears the mark the property was constructed with, so that the next SetDirty(true) is a real
    // change of state.
    a->computed.SetDirty(false);
    a->dirties = 0;
    a->changes = 0;
    c->heard.clear();
    a->computed.SetUnheardByOwner(kUnheardDirty);
    a->computed.SetDirty(true);
    EXPECT_EQ(a->dirties, 0);
    EXPECT_TRUE(a->computed.IsDirty());
    EXPECT_EQ(a->computed.GetChangeStamp(), GetCurrentChangeStamp());
    EXPECT_EQ(c->heard, std::vector<uint32_t>{NodeMessagePropertyChanged});
    // Only kUnheardDirty was declared, so the change call still reaches the owner. The write also
    // clears the dirty mark.
    a->computed.SetF32(1.0f);
    EXPECT_EQ(a->changes, 1);

    // Neither a clone nor a new owner takes the declaration over.
    EXPECT_EQ(a->computed.Clone(u"Copy")->GetUnheardByOwner(), kUnheardNone);
    // Taking the property from its node drops the declaration. After it is added again, the same
    // SetDirty(true) that was silent above reaches OnPropertyDirty and brings dirties from 0 to 1.
    a->RemoveProperty(&a->computed);
    EXPECT_EQ(a->computed.GetUnheardByOwner(), kUnheardNone);
    a->AddProperty(&a->computed);
    a->computed.SetDirty(true);
    EXPECT_EQ(a->dirties, 1);

    // A listener that deletes the owner from inside an unheard write: nothing of it is touched
    // after (the sanitizer build tells).
    a->value.SetUnheardByOwner(kUnheardChange);
    // This runs inside a->value.Set, so the property being written is destroyed while its own
    // setter is still on the stack. The setter must find that out before touching its members
    // again.
    b->onHeard = [&a]() {
        CHandle doomed = a->GetHandle();
        DeleteNode(doomed);
    };
    a->value.Set(6.0f);
    // The pointer `a` dangles by now; the handle taken at the start of the test can still be
    // asked.
    EXPECT_FALSE(aHandle.IsAlive());
}

TEST(PropertyRules, UnownedDirtyPropertyAnswersStoredValueAndStaysDirty)
{
    // There is no owner to pull from, so the read answers the initial 0.5 and keeps the mark, as
    // nothing was computed.
    CPropertyF32 property(u"P", 0.0f, 1.0f, 0.5f, 0x11);
    EXPECT_EQ(property.Get(), 0.5f);
    EXPECT_TRUE(property.IsDirty());
}

// ---- Typed setters ---------------------------------------------------------------------------

namespace
{
// One typed setter, called through the CProperty base so that it can be tried on a property of any
// type; the name labels failures.
struct SetterCase
{
    const char* name;
    std::function<bool(CProperty&)> call;
};

const SetterCase kSetters[] = {
    {"SetBool", [](CProperty& p) { return p.SetBool(true); }},
    {"SetF32", [](CProperty& p) { return p.SetF32(1.0f); }},
    {"SetU32", [](CProperty& p) { return p.SetU32(7u); }},
    {"SetF32X2", [](CProperty& p) { return p.SetF32X2(1.0f, 2.0f); }},
    {"SetU32X2", [](CProperty& p) { return p.SetU32X2(1u, 2u); }},
    {"SetU32X2From", [](CProperty& p) { const uint32_t v[2] = {1, 2}; return p.SetU32X2From(v); }},
    {"SetF32X3", [](CProperty& p) { return p.SetF32X3(F32X3{1, 2, 3}); }},
    {"SetXYZ", [](CProperty& p) { return p.SetXYZ(1, 2, 3); }},
    {"SetF32X4", [](CProperty& p) { return p.SetF32X4(F32X4{1, 2, 3, 4}); }},
    {"SetF32X4X4", [](CProperty& p) { return p.SetF32X4X4(F32X4X4{}); }},
};
} // namespace

TEST(PropertySetters, EachSetterWritesTheTypesItIsFor)
{
    CPropertyBool b(u"B", false, 7);
    CPropertyF32 f(u"F", 0, 1, 0, 7);
    CPropertyU32 u(u"U", 0, 9, 0, 7);
    CPropertyS32 s(u"S", -9, 9, 0, 7);
    CPropertyF32X2 f2(u"F2", 0, 1, F32X2{}, 7);
    CPropertyS32X2 s2(u"S2", 0, 1, S32X2{}, 7);
    CPropertyU32X2 u2(u"U2", 0, 1, U32X2{}, 7);
    CPropertyU32X3 u3(u"U3", 0, 1, U32X3{}, 7);
    CPropertyF32X3 f3(u"F3", 0, 1, F32X3{}, 7);
    CPropertyU32X4 u4(u"U4", 0, 1, U32X4{}, 7);
    CPropertyF32X4X4 m(u"M", F32X4X4{}, 7);
    EXPECT_TRUE(b.SetBool(true));
    EXPECT_TRUE(b.Get());
    EXPECT_TRUE(f.SetF32(0.5f));
    EXPECT_TRUE(u.SetU32(5));
    EXPECT_TRUE(s.SetS32(-4));
    EXPECT_EQ(s.Get(), -4);
    EXPECT_TRUE(f2.SetF32X2(1, 2));
    // The setter moves bits without converting: uint32_t(-1) is 0xFFFFFFFF, which reads back as -1
    // from the signed component.
    EXPECT_TRUE(s2.SetU32X2(static_cast<uint32_t>(-1), 3));
    EXPECT_EQ(s2.Get().x, -1);
    const uint32_t pair[2] = {8, 9};
    EXPECT_TRUE(u2.SetU32X2From(pair));
    EXPECT_EQ(u2.Get().y, 9u);
    const uint32_t triple[3] = {1, 2, 3};
    // The const void* form copies raw components whatever their type. The integers reach the U32X3
    // unchanged, where a conversion to float would leave 3 as the bits of 3.0f.
    EXPECT_TRUE(u3.SetF32X3(static_cast<const void*>(triple)));
    EXPECT_EQ(u3.Get().z, 3u);
    EXPECT_TRUE(f3.SetXYZ(4, 5, 6));
    EXPECT_EQ(f3.Get().y, 5.0f);
    const uint32_t four[4] = {1, 2, 3, 4};
    EXPECT_TRUE(u4.SetF32X4(static_cast<const void*>(four)));
    EXPECT_EQ(u4.Get().w, 4u);
    F32X4X4 identity{};
    // The matrix is a flat array of 16 floats, so the diagonal of its four rows of four lies five
    // apart: 0, 5, 10, 15.
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    EXPECT_TRUE(m.SetF32X4X4(identity));
    EXPECT_EQ(m.Get().m[15], 1.0f);
}

TEST(PropertySetters, SetterOnAPropertyOfAnotherTypeIsRefused)
{
    // A one-float property: every setter but SetF32 would write past it.
    for (const SetterCase& setter : kSetters)
    {
        // SetF32 is the setter that fits this property and would succeed, so it is left out.
        if (std::string(setter.name) == "SetF32")
            continue;
        SCOPED_TRACE(setter.name);
        // The property starts dirty and unstamped, so a refused setter that still sent its notice
        // would show by a cleared mark or a stamp.
        CPropertyF32 property(u"P", 0.0f, 1.0f, 0.5f, 0x11);
#ifdef NDEBUG
        // With NDEBUG the refusal is a false result that leaves value, mark and stamp as they
        // were.
        EXPECT_FALSE(setter.call(property));
        EXPECT_EQ(property.GetStored(), 0.5f);
        EXPECT_TRUE(property.IsDirty());
        EXPECT_EQ(property.GetChangeStamp(), 0u);
#else
        // Without NDEBUG the setter ends the process. EXPECT_DEATH runs the call in a child
        // process and matches its error output, so the loop can go on to the next setter.
        EXPECT_DEATH(setter.call(property), "typed property setter");
#endif
    }
}

// ---- Part pointers ---------------------------------------------------------------------------

TEST(PropertyPartPointer, AddressesWholeValueComponentsAndElements)
{
    CPropertyF32X3 vector(u"V", 0, 1, F32X3{1, 2, 3}, 7);
    CPropertyF32 scalar(u"S", 0, 1, 0.5f, 7);
    CPropertyF32X4X4 matrix(u"M", F32X4X4{}, 7);
    CPropertyF32X3Vector list(u"L", 7);
    list.Set(std::vector<F32X3>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    CPropertyF32Vector scalars(u"F", 7);
    scalars.Set(std::vector<float>{1, 2});
    // Passed as element it means the value as a whole, and as component it means all components.
    const uint32_t none = PropertyIndexNone;

    // The expected pointers lead into the storage of the properties above, so the lists must be
    // filled before this table is built and not resized afterwards.
    struct Case
    {
        CProperty* property;
        uint32_t element, component;
        const void* pointer;
        uint32_t type;
    } cases[] = {
        {&vector, none, none, &vector.GetStored(), ValueTypeF32X3},
        {&vector, none, 1, &vector.GetStored().y, ValueTypeF32},
        {&vector, none, 3, nullptr, ValueTypeError},
        {&vector, 3, none, nullptr, ValueTypeError},
        {&scalar, 3, none, nullptr, ValueTypeError},
        {&scalar, none, 2, &scalar.GetStored(), ValueTypeF32},
        {&matrix, none, 5, &matrix.GetStored(), ValueTypeF32},
        {&list, 1, none, &list.GetStored()[1], ValueTypeF32X3},
        {&list, 3, none, nullptr, ValueTypeError},
        {&list, 2, 2, &list.GetStored()[2].z, ValueTypeF32},
        {&list, 3, 0, nullptr, ValueTypeError},
        {&list, 0, 3, nullptr, ValueTypeError},
        {&list, none, 0, nullptr, ValueTypeError},
        {&scalars, 1, 0, &scalars.GetStored()[1], ValueTypeF32},
        {&scalars, 1, 1, nullptr, ValueTypeError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.property->GetType() << " [" << c.element << "] ." << c.component);
        // A component index is checked for vectors and list elements: component 3 of an F32X3
        // gives null. A lone scalar or matrix instead answers the address of its whole value with
        // type F32, even for component 2 or 5. A list needs an element before it can answer a
        // component, and an element index on a single value is refused.
        const PartPointer part = c.property->GetPartPointer(c.element, c.component);
        EXPECT_EQ(part.pointer, c.pointer);
        EXPECT_EQ(part.type, c.type);
    }
}

// ---- Pushing and one-off lookups ---------------------------------------------------------------

namespace
{
// Its property has the same name as the probe's but another type, so a lookup by name finds it and
// only the type check can keep a float out.
class CU32ValueNode : public CNode
{
public:
    explicit CU32ValueNode(const char16_t* name) : CNode(name) { AddProperty(&value); }
    ~CU32ValueNode() override { RemoveProperty(&value); }
    CPropertyU32 value{u"Value", 0, 10, 3, 7};
};
} // namespace

TEST_F(PropertyTest, PushToNodesWritesOnlySameTypedAcceptingProperties)
{
    CProbeNode* accepting = MakeProbe(u"A");
    CProbeNode* closed = MakeProbe(u"B");
    // The usual flags are 7; without the bit 0x2 the property no longer accepts pushed values.
    closed->value.SetFlags(0x5);
    auto* otherType = new CU32ValueNode(u"C");
    otherType->SetParent(GetRootNode());
    CProbeNode* gone = MakeProbe(u"D");
    const CHandle goneHandle = gone->GetHandle();
    // DeleteNode gets a copy, so goneHandle stays as it was and can be pushed to as a dead target.
    CHandle doomed = goneHandle;
    DeleteNode(doomed);

    CPropertyF32 source(u"Value", 0, 100, 9.0f, 7);
    accepting->changes = 0;
    closed->changes = 0;
    // The first target takes the 9.0; the closed one, the one of another type and the dead one are
    // each passed over without ending the push.
    source.PushToNodes({accepting->GetHandle(), closed->GetHandle(), otherType->GetHandle(), goneHandle},
                       u"Value");
    EXPECT_EQ(accepting->value.Get(), 9.0f);
    EXPECT_EQ(accepting->changes, 1);
    EXPECT_EQ(closed->value.Get(), 1.0f);
    EXPECT_EQ(closed->changes, 0);
    EXPECT_EQ(otherType->value.Get(), 3u);
}

namespace
{
/// A node whose Value, once written, destroys another node (the one pushing into it).
class CDestroyingTarget : public CNode
{
public:
    explicit CDestroyingTarget(const char16_t* name) : CNode(name) { AddProperty(&value); }
    ~CDestroyingTarget() override { RemoveProperty(&value); }
    void OnPropertyChanged(CProperty* property) override
    {
        // The check on the victim lets a node without one, or with one already dead, behave like
        // an ordinary node.
        if (property == &value && victim.IsAlive())
            DeleteNode(victim);
        CNode::OnPropertyChanged(property);
    }
    CPropertyF32 value{u"Value", 0, 100, 1.0f, 7};
    CHandle victim;
};
} // namespace

TEST_F(PropertyTest, PushToNodesStopsWhenATargetDestroysThePusher)
{
    auto* pusher = new CDestroyingTarget(u"Pusher");
    pusher->SetParent(GetRootNode());
    // The pusher has no victim of its own, so this write destroys nothing. The value 5.0 differs
    // from the targets' initial 1.0, which shows who was written.
    pusher->value.SetF32(5.0f);
    auto* first = new CDestroyingTarget(u"First");
    first->SetParent(GetRootNode());
    first->victim = pusher->GetHandle();
    CProbeNode* second = MakeProbe(u"Second");
    const CHandle pusherHandle = pusher->GetHandle();

    // Writing to First deletes Pusher, and with it the property whose PushToNodes is running. The
    // loop must notice this and return before it reads its value again, so Second keeps 1.0.
    pusher->value.PushToNodes({first->GetHandle(), second->GetHandle()}, u"Value");
    EXPECT_FALSE(pusherHandle.IsAlive());
    EXPECT_EQ(first->value.Get(), 5.0f);
    EXPECT_EQ(second->value.Get(), 1.0f);
}

TEST_F(PropertyTest, FindPropertyByLinkTextResolvesOnceFromBaseOrRoot)
{
    CProbeNode* a = MakeProbe(u"A");
    // B is a child of A, so its absolute path is /A/B.
    CProbeNode* b = MakeProbe(u"B", a);
    PartPointer part;

    CHandle found = FindPropertyByLinkText(b->GetHandle(), u"/A.Value", part);
    EXPECT_EQ(found.Get(), &a->value);
    EXPECT_EQ(part.pointer, &a->value.GetStored());
    EXPECT_EQ(part.type, ValueTypeF32);

    // The same absolute text from another base answers the same property.
    found = FindPropertyByLinkText(a->GetHandle(), u"/A/B.Value", part);
    EXPECT_EQ(found.Get(), &b->value);
    found = FindPropertyByLinkText(b->GetHandle(), u"/A/B.Value", part);
    EXPECT_EQ(found.Get(), &b->value);

    // Relative from the base; no property part answers nothing.
    found = FindPropertyByLinkText(b->GetHandle(), u"../B.Computed", part);
    EXPECT_EQ(found.Get(), &b->computed);
    found = FindPropertyByLinkText(b->GetHandle(), u"/A", part);
    EXPECT_TRUE(found.IsNull());
    // A failed lookup also resets the part, which still held the result of the lookup before, so
    // no old pointer is left to the caller.
    EXPECT_EQ(part.pointer, nullptr);
    EXPECT_EQ(part.type, ValueTypeError);
    found = FindPropertyByLinkText(b->GetHandle(), u"/A.Missing", part);
    EXPECT_TRUE(found.IsNull());

    // A dead base: a relative path is taken from the root.
    CProbeNode* dead = MakeProbe(u"Dead");
    CHandle deadHandle = dead->GetHandle();
    CHandle doomed = deadHandle;
    DeleteNode(doomed);
    // Without a leading slash the path is relative. The base is dead, so A/B is looked up below
    // the root and gives the same property as /A/B.
    found = FindPropertyByLinkText(deadHandle, u"A/B.Value", part);
    EXPECT_EQ(found.Get(), &b->value);
    EXPECT_EQ(part.type, ValueTypeF32);
}

TEST_F(PropertyTest, ReferenceVectorCallsOwnerOnlyWhenItsLinkCountChanges)
{
    class CVectorNode : public CNode
    {
    public:
        explicit CVectorNode(const char16_t* name) : CNode(name) { AddProperty(&links); }
        ~CVectorNode() override { RemoveProperty(&links); }
        void OnPropertyChanged(CProperty* property) override
        {
            if (property == &links)
                ++changes;
            else
                CNode::OnPropertyChanged(property);
        }
        CPropertyReferenceVector links{u"Links", nullptr, 0, nullptr, 7, 0};
        int changes = 0;
    };
    auto* node = new CVectorNode(u"V");
    node->SetParent(GetRootNode());
    // Links to missing nodes stay unresolved, so they never report a target change of their own
    // and every call of the owner below comes from NotifyChanged.
    const char16_t* one[] = {u"/Missing1"};
    // Going from no links to one changes the count, so the owner is called.
    node->links.SetLinkTexts(one, 1);
    EXPECT_EQ(node->changes, 1);
    // The text is replaced in place and the count stays 1, so the notice that follows does not
    // reach the owner.
    node->links.GetLinks()[0].SetText(CName(u"/Missing3"));
    node->links.NotifyChanged();
    EXPECT_EQ(node->changes, 1);
    node->links.GetLinks().emplace_back(u"/Missing2");
    node->links.NotifyChanged();
    EXPECT_EQ(node->changes, 2);
    // Shrinking counts as well: going from two links to one brings the third owner call.
    node->links.GetLinks().pop_back();
    node->links.NotifyChanged();
    EXPECT_EQ(node->changes, 3);
    EXPECT_EQ(node->links.GetElementCount(), 1u);
}

TEST_F(PropertyTest, NewOwnerReleasesLinksIntoThePropertyToTheWaitingList)
{
    CProbeNode* a = MakeProbe(u"A");
    CProbeNode* b = MakeProbe(u"B");
    b->listen.SetLinkText(u"/A.Value");
    // The link caches a pointer straight into the property's storage, which is why it has to let
    // go when the property leaves its node.
    ASSERT_EQ(b->listen.GetTargetValue(), &a->value.GetStored());
    a->RemoveProperty(&a->value);
    EXPECT_EQ(b->listen.GetLink().GetCachedPartPointer(), nullptr);
    EXPECT_TRUE(b->listen.GetLink().IsInGlobalList());
    // The probe's destructor takes `value` out again, so it is put back first.
    a->AddProperty(&a->value);
}

namespace
{
// No count is passed along with these names; the null entry marks the end of the three options.
const char16_t* const g_ThreeOptions[4] = {u"A", u"B", u"C", nullptr};

// A node owning one property of any class, named "P"; it counts its change calls and, when
// asked, deletes itself from inside one.
class CSingleOwner : public CNode
{
public:
    CSingleOwner(const char16_t* name, std::unique_ptr<CProperty> property) : CNode(name), owned(std::move(property))
    {
        // The node is given a raw pointer while `owned` keeps the ownership, so the destructor
        // must remove the property before the unique_ptr deletes it.
        AddProperty(owned.get());
    }
    ~CSingleOwner() override { RemoveProperty(owned.get()); }
    void OnPropertyChanged(CProperty* property) override
    {
        if (property != owned.get())
            return CNode::OnPropertyChanged(property);
        ++changes;
        // DeleteNode destroys this node and the property whose notice is running, so nothing of
        // the object may be used after it. The call has been counted by then.
        if (deleteOnChange)
        {
            CHandle self = GetHandle();
            DeleteNode(self);
        }
    }
    std::unique_ptr<CProperty> owned;
    int changes = 0;
    bool deleteOnChange = false;
};

struct SNoticeCase
{
    const char* name;
    // Builds a new property for each run, as the one before was destroyed along with its owner.
    std::unique_ptr<CProperty> (*make)();
    /// Makes the property announce a change (round counts from 1).
    void (*change)(CProperty& property, int round);
};

// Announces without storing anything, for classes where the notice alone is of interest; the round
// does not matter here.
void NotifyOnly(CProperty& property, int)
{
    property.NotifyChanged();
}

// Single values take a shorter notice than lists and link holders; every class must tell the
// same things in the same cases.
const SNoticeCase kNoticeCases[] = {
    {"F32", [] { return std::unique_ptr<CProperty>(new CPropertyF32(u"P", 0, 10, 1, 7)); }, NotifyOnly},
    {"F32X3", [] { return std::unique_ptr<CProperty>(new CPropertyF32X3(u"P", 0, 10, F32X3{1, 2, 3}, 7)); },
     [](CProperty& p, int round) { static_cast<CPropertyF32X3&>(p).Set(F32X3{float(round), 0, 0}); }},
    {"U32X4", [] { return std::unique_ptr<CProperty>(new CPropertyU32X4(u"P", 0, 10, U32X4{}, 7)); }, NotifyOnly},
    {"Bool", [] { return std::unique_ptr<CProperty>(new CPropertyBool(u"P", true, 7)); }, NotifyOnly},
    {"BoolX3", [] { return std::unique_ptr<CProperty>(new CPropertyBoolX3(u"P", BoolX3{1, 0, 1}, 7)); }, NotifyOnly},
    {"F32X4X4", [] { return std::unique_ptr<CProperty>(new CPropertyF32X4X4(u"P", F32X4X4{}, 7)); }, NotifyOnly},
    {"Enumeration",
     [] { return std::unique_ptr<CProperty>(new CPropertyEnumeration(u"P", 0, g_ThreeOptions, 7)); },
     [](CProperty& p, int round) { static_cast<CPropertyEnumeration&>(p).SetIndex(uint32_t(round % 3)); }},
    {"String", [] { return std::unique_ptr<CProperty>(new CPropertyString(u"P", u"text", 7)); }, NotifyOnly},
    {"Event", [] { return std::unique_ptr<CProperty>(new CPropertyEvent(u"P", u"Test:Notice", nullptr)); },
     NotifyOnly},
    {"F32Vector", [] { return std::unique_ptr<CProperty>(new CPropertyF32Vector(u"P", 7)); }, NotifyOnly},
    {"StringVector",
     [] { return std::unique_ptr<CProperty>(new CPropertyStringVector(u"P", nullptr, 0, 7)); }, NotifyOnly},
};
} // namespace

TEST_F(PropertyTest, EveryClassAnnouncesOnceSkipsNoticesInsideAPullAndStopsWhenItsOwnerDies)
{
    for (const SNoticeCase& c : kNoticeCases)
    {
        SCOPED_TRACE(c.name);
        auto* owner = new CSingleOwner(u"Owner", c.make());
        owner->SetParent(GetRootNode());
        // The last step deletes the owner, after which `owner` and `p` dangle and only this handle
        // may be asked.
        const CHandle ownerHandle = owner->GetHandle();
        CProbeNode* listener = MakeProbe(u"Listener");
        listener->listen.SetLinkText(u"/Owner.P");
        CProperty& p = *owner->owned;
        ASSERT_EQ(p.GetListenerCount(), 1u);

        // A plain notice: one owner call, a new stamp, one message; the waiting flags are cleared.
        p.AddFlags(PropertyFlagDirty | PropertyFlagChangePending);
        const uint64_t before = GetCurrentChangeStamp();
        // Rounds 1, 2 and 3 give the enumeration the indices 1, 2 and 0, so each write differs
        // from the value before it, starting at 0.
        c.change(p, 1);
        EXPECT_EQ(owner->changes, 1);
        // Only a later stamp is asked for, not exactly the next one.
        EXPECT_GT(p.GetChangeStamp(), before);
        EXPECT_EQ(listener->heard, std::vector<uint32_t>{NodeMessagePropertyChanged});
        EXPECT_FALSE(p.HasFlags(PropertyFlagDirty));
        EXPECT_FALSE(p.HasFlags(PropertyFlagChangePending));
        // The flag that marks a running change call must not stay set once the notice is over.
        EXPECT_FALSE(p.HasFlags(PropertyFlagInChanged));

        // Stored by the owner inside its own pull: neither called back, stamped nor announced.
        const uint64_t stamp = p.GetChangeStamp();
        p.AddFlags(PropertyFlagPulling | PropertyFlagDirty);
        c.change(p, 2);
        p.ClearFlags(PropertyFlagPulling);
        EXPECT_EQ(owner->changes, 1);
        EXPECT_EQ(p.GetChangeStamp(), stamp);
        EXPECT_EQ(listener->heard.size(), 1u);
        // A store inside a pull is silent but still counts as the new value, so it clears the
        // dirty mark.
        EXPECT_FALSE(p.IsDirty());

        // An owner deleted by its own change call: the notice ends there, announcing nothing.
        owner->deleteOnChange = true;
        c.change(p, 3);
        EXPECT_FALSE(ownerHandle.IsAlive());
        // The owner is called before the listeners, so its death in that call leaves the listener
        // with the single message of round 1.
        EXPECT_EQ(listener->heard.size(), 1u);

        CHandle listenerHandle = listener->GetHandle();
        // The next case uses the same node names again, so the listener is removed here instead of
        // waiting for TearDown.
        DeleteNode(listenerHandle);
        CompactLinkList();
    }
}
