// The remote link's message bytes, and what a receiving node does with packets a peer may have
// built to harm it: cut short, with counts past the end, or aimed outside the node.
#include "engine/console/Remote.h"
#include "engine/console/RemoteMessage.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Reference.h"
#include "engine/core/CoreFactories.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/Property.h"
#include "engine/core/ValueType.h"
#include "engine/nodes/value/ValueNode.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

/// A peer node with an F32, an S32, a String and an F32x3 node below it, and an F32 beside it.
class RemoteMessageTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartNodeTest({u"F32", u"S32", u"String", u"F32x3"});
        RegisterNodeType(u"Remote:Client", u"RemoteClient", CreateRemoteClientNode, true);
        RegisterNodeType(u"Reference", u"", FindCoreNodeFactory(u"Reference"), true);
        peer = Make<CRemoteClient>(u"Remote:Client", u"Peer");
        ASSERT_NE(peer, nullptr);
        peer->SetState(kStateEnabled);
        f32 = Make<CF32>(u"F32", u"Speed", peer);
        s32 = Make<CS32>(u"S32", u"Count", peer);
        text = Make<CString>(u"String", u"Text", peer);
        position = Make<CF32x3>(u"F32x3", u"Position", peer);
        outside = Make<CF32>(u"F32", u"Outside");
    }

    /// Checks the packet as a peer does, its text left in the packet, and applies it through the
    /// peer.
    bool Apply(const std::vector<uint8_t>& packet)
    {
        CRemoteMessage message;
        return ParseRemoteMessage(packet.data(), packet.size(), message, false) && peer->ApplyValue(message);
    }

    static std::vector<uint8_t> F32Message(const std::u16string& target, float value)
    {
        std::vector<uint8_t> out;
        BuildValueMessage(out, target, &value, ValueTypeF32);
        return out;
    }

    CRemoteClient* peer = nullptr;
    CF32* f32 = nullptr;
    CS32* s32 = nullptr;
    CString* text = nullptr;
    CF32x3* position = nullptr;
    CF32* outside = nullptr;
};
} // namespace

TEST(RemoteMessageBytes, ValueAndEventMessagesByteForByte)
{
    const std::u16string s = u"hé";
    const uint8_t yes = 1;
    const int32_t minusTwo = -2;
    const float one = 1.0f;
    const float xyz[3] = {1.0f, -2.0f, 0.5f};
    CPropertyLink link(u"/A.B");
    struct Case
    {
        const char* name;
        const void* value;
        uint32_t type;
        std::vector<uint8_t> tail; // after kind, "X.V\0"
    };
    const std::vector<Case> cases = {
        {"Bool", &yes, ValueTypeBool, Bytes({7, 0, 0, 0, 1})},
        {"S32", &minusTwo, ValueTypeS32, Bytes({10, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"F32", &one, ValueTypeF32, Bytes({18, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F})},
        {"F32X3", xyz, ValueTypeF32X3,
         Bytes({20, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F})},
        {"String", &s, ValueTypeString, Bytes({5, 0, 0, 0, 2, 0, 0, 0, 'h', 0, 0xE9, 0})},
        {"Reference", &link, ValueTypeReference, Bytes({3, 0, 0, 0, 4, 0, 0, 0, '/', 0, 'A', 0, '.', 0, 'B', 0})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> expected = Bytes({3, 0, 0, 0, 'X', 0, '.', 0, 'V', 0, 0, 0});
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        std::vector<uint8_t> built;
        ASSERT_TRUE(BuildValueMessage(built, u"X.V", c.value, c.type));
        EXPECT_EQ(built, expected);
        CRemoteMessage read;
        ASSERT_TRUE(ParseRemoteMessage(built.data(), built.size(), read));
        EXPECT_EQ(read.text, u"X.V");
        EXPECT_EQ(read.typeOrSize, c.type);
        // Left in the packet, the text is only pointed at.
        CRemoteMessage inPacket;
        inPacket.text = u"stale";
        ASSERT_TRUE(ParseRemoteMessage(built.data(), built.size(), inPacket, false));
        EXPECT_TRUE(inPacket.text.empty());
        EXPECT_EQ(inPacket.textBytes, built.data() + 4);
        EXPECT_EQ(inPacket.textUnits, 3u);
    }

    // Types that do not travel build nothing.
    const uint32_t u32 = 5;
    std::vector<uint8_t> none;
    EXPECT_FALSE(BuildValueMessage(none, u"X.V", &u32, ValueTypeU32));
    EXPECT_TRUE(none.empty());

    // An event: its name, the payload size, the payload; an empty payload is the size 0 alone.
    const uint8_t payload[3] = {9, 8, 7};
    std::vector<uint8_t> event;
    ASSERT_TRUE(BuildEventMessage(event, u"Go", payload, 3));
    EXPECT_EQ(event, Bytes({4, 0, 0, 0, 'G', 0, 'o', 0, 0, 0, 3, 0, 0, 0, 9, 8, 7}));
    std::vector<uint8_t> empty;
    ASSERT_TRUE(BuildEventMessage(empty, u"Go", nullptr, 0));
    EXPECT_EQ(empty, Bytes({4, 0, 0, 0, 'G', 0, 'o', 0, 0, 0, 0, 0, 0, 0}));
}

TEST(RemoteMessageBytes, EveryTruncationAndOverlongCountIsRefused)
{
    const std::u16string s = u"abc";
    std::vector<uint8_t> value;
    ASSERT_TRUE(BuildValueMessage(value, u"Text.Value", &s, ValueTypeString));
    const float xyz[3] = {1, 2, 3};
    std::vector<uint8_t> vector3;
    ASSERT_TRUE(BuildValueMessage(vector3, u"P.Value", xyz, ValueTypeF32X3));
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> event;
    ASSERT_TRUE(BuildEventMessage(event, u"Ping", payload, 5));
    for (const std::vector<uint8_t>* whole : {&value, &vector3, &event})
    {
        CRemoteMessage message;
        ASSERT_TRUE(ParseRemoteMessage(whole->data(), whole->size(), message));
        for (size_t length = 0; length < whole->size(); ++length)
        {
            // A copy of exactly that length, so that the sanitizer sees any read past it.
            std::vector<uint8_t> cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_FALSE(ParseRemoteMessage(cut.data(), cut.size(), message)) << "length " << length;
        }
    }

    struct Hostile
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Hostile> hostile = {
        {"string count past the end", Bytes({3, 0, 0, 0, 'A', 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 'x', 0})},
        {"string count near 2^32", Bytes({3, 0, 0, 0, 'A', 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"reference count past the end", Bytes({3, 0, 0, 0, 'A', 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0})},
        {"payload size past the end", Bytes({4, 0, 0, 0, 'E', 0, 0, 0, 4, 0, 0, 0, 1, 2, 3})},
        {"payload size near 2^32", Bytes({4, 0, 0, 0, 'E', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1})},
        {"name without its NUL", Bytes({4, 0, 0, 0, 'E', 0, 'F', 0})},
        {"odd byte where the NUL should be", Bytes({4, 0, 0, 0, 'E', 0, 0})},
        {"type that does not travel", Bytes({3, 0, 0, 0, 'A', 0, 0, 0, 14, 0, 0, 0, 1, 0, 0, 0})},
        {"unknown kind", Bytes({5, 0, 0, 0, 'A', 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Hostile& h : hostile)
    {
        CRemoteMessage message;
        EXPECT_FALSE(ParseRemoteMessage(h.bytes.data(), h.bytes.size(), message)) << h.name;
    }
}

TEST(RemoteMessageBytes, ReceivedTargetsStayInsideTheReceivingNode)
{
    struct Case
    {
        const char16_t* text;
        bool inside;
    };
    const Case cases[] = {
        {u"Speed.Value", true},
        {u"A/B/../C.Value", true},
        {u"./Speed.Value", true},
        {u".State", true},
        {u"*Ref.Value", true},
        {u"/System/Window.Title", false},
        {u"*/Outside.Value", false},
        {u"~/Outside.Value", false},
        {u"../Outside.Value", false},
        {u"A/../../Outside.Value", false},
        {u"A/.x/../../Outside.Value", false},
        {u".x/Speed.Value", true},
        {u"...Value", false},
        {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsLinkTextInsideNode(c.text), c.inside) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST_F(RemoteMessageTest, ValuesLandOnlyWhereTheyMatch)
{
    ASSERT_TRUE(Apply(F32Message(u"Speed.Value", 2.5f)));
    EXPECT_EQ(f32->ValueProperty().Get(), 2.5f);

    // Only the x component of a vector.
    position->ValueProperty().Set({1, 2, 3});
    ASSERT_TRUE(Apply(F32Message(u"Position.Value.x", 9.0f)));
    EXPECT_EQ(position->ValueProperty().Get().x, 9.0f);
    EXPECT_EQ(position->ValueProperty().Get().y, 2.0f);
    EXPECT_EQ(position->ValueProperty().Get().z, 3.0f);

    // An S32 sent as F32 is refused and leaves the value.
    s32->ValueProperty().Set(7);
    EXPECT_FALSE(Apply(F32Message(u"Count.Value", 1.0f)));
    EXPECT_EQ(s32->ValueProperty().Get(), 7);

    // A string of no units empties the local one.
    text->ValueProperty().Set(u"full");
    const std::u16string emptyText;
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildValueMessage(packet, u"Text.Value", &emptyText, ValueTypeString));
    ASSERT_TRUE(Apply(packet));
    EXPECT_EQ(text->ValueProperty().Get(), u"");

    // A Reference is never written, not even into the peer's own Asset.
    CPropertyLink link(u"/Outside");
    packet.clear();
    ASSERT_TRUE(BuildValueMessage(packet, u".Asset", &link, ValueTypeReference));
    EXPECT_FALSE(Apply(packet));
    EXPECT_TRUE(peer->AssetProperty().GetLink().GetText().IsEmpty());
}

TEST_F(RemoteMessageTest, AbsoluteAndClimbingTargetsAreRefusedSilently)
{
    outside->ValueProperty().Set(1.0f);
    for (const char16_t* target : {u"/Outside.Value", u"../Outside.Value", u"Speed/../../Outside.Value",
                                   u"~/Outside.Value", u"Speed/.x/../../Outside.Value"})
    {
        EXPECT_FALSE(Apply(F32Message(target, 5.0f)));
        EXPECT_EQ(outside->ValueProperty().Get(), 1.0f);
    }
    // A reference node inside the subtree that leads outside does not open a way out either.
    CReference* ref = Make<CReference>(u"Reference", u"Ref", peer);
    ASSERT_NE(ref, nullptr);
    ref->ReferenceNodeProperty().SetLinkText(u"/Outside");
    EXPECT_FALSE(Apply(F32Message(u"Ref.Value", 5.0f)));
    EXPECT_EQ(outside->ValueProperty().Get(), 1.0f);
}

TEST_F(RemoteMessageTest, ResolvedTargetsFollowRenamesMovesAndDeaths)
{
    const CResolvedTargets& held = peer->GetResolvedTargets();
    ASSERT_TRUE(Apply(F32Message(u"Speed.Value", 1.0f)));
    ASSERT_TRUE(held.Holds(u"Speed.Value"));
    // Nodes coming and going outside the receiving node leave its targets alone.
    CHandle elsewhere(Make<CF32>(u"F32", u"Elsewhere")->GetHandle());
    DeleteNode(elsewhere);
    EXPECT_TRUE(held.Holds(u"Speed.Value"));

    // Renamed: the old text names nothing, the new one the same node.
    f32->SetName(u"Fast");
    EXPECT_FALSE(Apply(F32Message(u"Speed.Value", 2.0f)));
    EXPECT_EQ(f32->ValueProperty().Get(), 1.0f);
    ASSERT_TRUE(Apply(F32Message(u"Fast.Value", 2.0f)));
    EXPECT_EQ(f32->ValueProperty().Get(), 2.0f);

    // A new node takes the old name: the text now names it.
    ASSERT_TRUE(Apply(F32Message(u"Fast.Value", 2.5f)));
    CF32* second = Make<CF32>(u"F32", u"Speed", peer);
    ASSERT_TRUE(Apply(F32Message(u"Speed.Value", 3.0f)));
    EXPECT_EQ(second->ValueProperty().Get(), 3.0f);
    EXPECT_EQ(f32->ValueProperty().Get(), 2.5f);

    // Moved deeper, then out of the receiving node altogether.
    CNode* group = Make(u"Group", u"G", peer);
    CNode* inner = Make(u"Group", u"Inner", group);
    second->SetParent(inner->GetHandle());
    EXPECT_FALSE(Apply(F32Message(u"Speed.Value", 4.0f)));
    ASSERT_TRUE(Apply(F32Message(u"G/Inner/Speed.Value", 4.0f)));
    EXPECT_EQ(second->ValueProperty().Get(), 4.0f);
    // A rename higher up the way counts too.
    inner->SetName(u"Other");
    EXPECT_FALSE(Apply(F32Message(u"G/Inner/Speed.Value", 5.0f)));
    ASSERT_TRUE(Apply(F32Message(u"G/Other/Speed.Value", 5.0f)));
    second->SetParent(GetRootNode());
    EXPECT_FALSE(Apply(F32Message(u"G/Other/Speed.Value", 6.0f)));
    EXPECT_EQ(second->ValueProperty().Get(), 5.0f);

    // Destroyed: nothing is written through what was held (the sanitizer would see it).
    ASSERT_TRUE(Apply(F32Message(u"Fast.Value", 7.0f)));
    CHandle fast(f32->GetHandle());
    DeleteNode(fast);
    EXPECT_FALSE(Apply(F32Message(u"Fast.Value", 8.0f)));
    EXPECT_EQ(held.GetSize(), 0u);
}

TEST_F(RemoteMessageTest, TargetsThroughAReferenceFollowItsChanges)
{
    CF32* first = Make<CF32>(u"F32", u"First", peer);
    CF32* other = Make<CF32>(u"F32", u"Other", peer);
    CReference* ref = Make<CReference>(u"Reference", u"Ref", peer);
    ASSERT_NE(ref, nullptr);
    ref->ReferenceNodeProperty().SetLinkText(u"../First");
    ASSERT_TRUE(Apply(F32Message(u"Ref.Value", 1.0f)));
    EXPECT_EQ(first->ValueProperty().Get(), 1.0f);
    // The reference changes where it leads while no node joins, leaves or is renamed.
    ref->ReferenceNodeProperty().SetLinkText(u"../Other");
    ASSERT_TRUE(Apply(F32Message(u"Ref.Value", 2.0f)));
    EXPECT_EQ(other->ValueProperty().Get(), 2.0f);
    EXPECT_EQ(first->ValueProperty().Get(), 1.0f);
    EXPECT_FALSE(peer->GetResolvedTargets().Holds(u"Ref.Value"));
}

TEST_F(RemoteMessageTest, ResolvedTargetsStayWithinTheirCapacity)
{
    CResolvedTargets targets(4);
    PartPointer part;
    // Distinct texts naming the same value: the oldest entries make room for the newest.
    std::u16string text = u"Speed.Value";
    std::vector<std::u16string> sent;
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(targets.Resolve(*peer, text, part), &f32->ValueProperty());
        EXPECT_EQ(part.pointer, f32->ValueProperty().GetValuePointer());
        EXPECT_LE(targets.GetSize(), 4u);
        sent.push_back(text);
        text = u"./" + text;
    }
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(targets.Holds(sent[i]), i >= sent.size() - 4) << i;
    // Refused texts and overlong ones take no entry.
    EXPECT_EQ(targets.Resolve(*peer, u"../Outside.Value", part), nullptr);
    EXPECT_EQ(targets.Resolve(*peer, u"/Outside.Value", part), nullptr);
    EXPECT_EQ(targets.Resolve(*peer, u"Missing.Value", part), nullptr);
    std::u16string overlong = u"Speed.Value";
    while (overlong.size() <= CResolvedTargets::kMaxTextLength)
        overlong = u"./" + overlong;
    EXPECT_EQ(targets.Resolve(*peer, overlong, part), &f32->ValueProperty());
    EXPECT_FALSE(targets.Holds(overlong));
    EXPECT_TRUE(targets.Holds(sent.back()));

    // A peer sending ever new texts through the real node meets the same bound, and the values
    // still land.
    const auto flood = [](int n) {
        std::u16string out;
        for (int bit = 0; bit < 13; ++bit)
            out += (n >> bit & 1) != 0 ? u"Speed/../" : u"./";
        return out + u"Speed.Value";
    };
    for (int n = 0; n < 5000; ++n)
        ASSERT_TRUE(Apply(F32Message(flood(n), static_cast<float>(n))));
    EXPECT_EQ(peer->GetResolvedTargets().GetSize(), peer->GetResolvedTargets().GetCapacity());
    EXPECT_EQ(f32->ValueProperty().Get(), 4999.0f);
}

TEST_F(RemoteMessageTest, TargetsMetInTurnLandWhileTheOnesAheadDie)
{
    // Texts met in the same order round after round, as a peer sends them: the entries ahead of
    // the one met are asked for early, and an entry whose node died meanwhile must be neither
    // read nor written through (the sanitizer would see it).
    CResolvedTargets targets;
    std::vector<CHandle> held;
    std::vector<std::u16string> texts;
    for (int i = 0; i < 12; ++i)
    {
        // Some texts too long for a place's own copy of them.
        std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i));
        if (i % 3 == 0)
            name += u"WithANameTooLongToKeep";
        held.push_back(Make<CF32>(u"F32", name.c_str(), peer)->GetHandle());
        texts.push_back(name + u".Value");
    }
    PartPointer part;
    // Each round looks the texts up as strings or as the units a packet holds.
    const auto round = [&](float value, bool asPacket) {
        int landed = 0;
        for (size_t i = 0; i < texts.size(); ++i)
        {
            std::vector<uint8_t> units;
            for (char16_t unit : texts[i])
                units.insert(units.end(), {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)});
            CProperty* property = asPacket ? targets.Resolve(*peer, units.data(), texts[i].size(), part)
                                           : targets.Resolve(*peer, texts[i], part);
            if (property != nullptr)
            {
                EXPECT_EQ(property, &held[i].As<CF32>()->ValueProperty()) << i;
                *static_cast<float*>(part.pointer) = value;
                ++landed;
            }
        }
        return landed;
    };
    EXPECT_EQ(round(1.0f, false), 12);
    EXPECT_EQ(round(2.0f, true), 12);
    for (size_t dead : {size_t{5}, size_t{6}, size_t{9}})
        DeleteNode(held[dead]);
    EXPECT_EQ(round(3.0f, true), 9);
    EXPECT_EQ(round(4.0f, false), 9);
    for (size_t i = 0; i < held.size(); ++i)
    {
        if (held[i].IsAlive())
        {
            EXPECT_EQ(held[i].As<CF32>()->ValueProperty().Get(), 4.0f) << i;
        }
    }
    for (CHandle& handle : held)
        handle.Release();
}

namespace
{
struct CHeard
{
    int count = 0;
    const CObject* source = nullptr;
    const CObject* target = nullptr;
    std::vector<uint8_t> payload;
};

bool OnHeard(CEventPayload* event, void* userData)
{
    auto* heard = static_cast<CHeard*>(userData);
    ++heard->count;
    heard->source = event->GetSource();
    heard->target = event->GetTarget();
    heard->payload.assign(event->GetData(), event->GetData() + event->GetDataSize());
    return true;
}
} // namespace

TEST_F(RemoteMessageTest, ReceivedEventHasNoTargetAndThePeerAsTrigger)
{
    CHeard heard;
    RegisterEventHandler(u"Test:Remote", OnHeard, &heard, nullptr, nullptr);
    const uint8_t payload[2] = {0xAB, 0xCD};
    std::vector<uint8_t> packet;
    ASSERT_TRUE(BuildEventMessage(packet, u"Test:Remote", payload, 2));
    peer->Receive(packet.data(), packet.size());
    PumpEvents();
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.source, peer);
    EXPECT_EQ(heard.target, nullptr);
    EXPECT_EQ(heard.payload, Bytes({0xAB, 0xCD}));

    // A disabled peer hears nothing.
    peer->SetState(kStateDisabled);
    peer->Receive(packet.data(), packet.size());
    PumpEvents();
    EXPECT_EQ(heard.count, 1);
    UnregisterEventHandler(u"Test:Remote", OnHeard, &heard, nullptr, nullptr);
}
