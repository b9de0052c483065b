// `String:Vector` shows text number `Index` of `Data` as its `Value`; "Prev", "Next" and "Random"
// step the index, and every index change is handed on to the children's `Index`.
#include "engine/nodes/value/StringVector.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Gives each test a list with the texts a, b and c. Nodes are made through Make, which also
// records a handle to each for TearDown.
class StringVectorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        for (const char16_t* type : {u"String:Vector", u"S32"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        m_List = Make(u"List", GetRootNode());
        m_List->DataProperty().Set(StringVector{u"a", u"b", u"c"});
    }
    void TearDown() override
    {
        // The handles are given up before the tree is destroyed, so the fixture holds no node past
        // the end of the tree.
        for (CHandle& h : m_Held)
            h.Release();
        DestroyEngineTree();
    }
    CStringVector* Make(const char16_t* name, const CHandle& parent)
    {
        CHandle node = CreateNode(CName(u"String:Vector"), CName(name), parent);
        m_Held.push_back(node);
        return node.As<CStringVector>();
    }
    // Reads through Get, so a value marked dirty by a new index or new data is computed first.
    std::u16string Value() { return m_List->ValueProperty().Get(); }

    std::vector<CHandle> m_Held;
    CStringVector* m_List = nullptr;
};

TEST_F(StringVectorTest, NextAndPrevWrapAroundTheList)
{
    m_List->IndexProperty().Set(1);
    EXPECT_EQ(Value(), u"b");
    const struct
    {
        const char16_t* event;
        uint32_t index;
        // Starting from index 1 with three texts: Next gives 2, then wraps to 0; Prev wraps back
        // to 2, then gives 1. Each step builds on the one before.
        const char16_t* value;
    } steps[] = {{u"Next", 2, u"c"}, {u"Next", 0, u"a"}, {u"Prev", 2, u"c"}, {u"Prev", 1, u"b"}};
    for (const auto& s : steps)
    {
        SendEvent(s.event, m_List, m_List);
        EXPECT_EQ(m_List->IndexProperty().Get(), s.index);
        EXPECT_EQ(Value(), s.value);
    }
}

TEST_F(StringVectorTest, AnIndexPastTheEndReadsTheFirstText)
{
    // The index is stored as given, without being cut to the size of the list; the fallback to the
    // first text happens when Value is read.
    m_List->IndexProperty().Set(7);
    EXPECT_EQ(Value(), u"a");
    EXPECT_TRUE(m_List->Next());
    EXPECT_EQ(m_List->IndexProperty().Get(), 0u);
    m_List->IndexProperty().Set(7);
    EXPECT_TRUE(m_List->Prev());
    // Prev just subtracts one here. 6 is still past the end of three texts, so the value stays the
    // first one, while Next from 7 goes straight to 0.
    EXPECT_EQ(m_List->IndexProperty().Get(), 6u);
    EXPECT_EQ(Value(), u"a");
    // The largest 32-bit number: adding one overflows to 0, which is also where Next goes from any
    // index past the end.
    m_List->IndexProperty().Set(4294967295u);
    EXPECT_TRUE(m_List->Next());
    EXPECT_EQ(m_List->IndexProperty().Get(), 0u);
}

TEST_F(StringVectorTest, AnEmptyOrDisabledListHandlesNoEvent)
{
    m_List->IndexProperty().Set(1);
    m_List->SetState(kStateDisabled);
    EXPECT_FALSE(m_List->Next());
    EXPECT_FALSE(m_List->Prev());
    EXPECT_FALSE(m_List->Random());
    EXPECT_EQ(m_List->IndexProperty().Get(), 1u);

    m_List->SetState(kStateEnabled);
    // Random takes its number modulo the count, so an empty list has to be turned away before
    // that. The index keeps its 1 in both halves of the test.
    m_List->DataProperty().Set(StringVector{});
    EXPECT_EQ(Value(), u"");
    EXPECT_FALSE(m_List->Next());
    EXPECT_FALSE(m_List->Prev());
    EXPECT_FALSE(m_List->Random());
    EXPECT_EQ(m_List->IndexProperty().Get(), 1u);
}

TEST_F(StringVectorTest, ANewDataListIsReadAfresh)
{
    m_List->IndexProperty().Set(1);
    EXPECT_EQ(Value(), u"b");
    // The index stays 1, so the same position now shows the second text of the new list.
    m_List->DataProperty().Set(StringVector{u"x", u"y"});
    EXPECT_TRUE(m_List->ValueProperty().IsDirty());
    EXPECT_EQ(Value(), u"y");
}

TEST_F(StringVectorTest, RandomPicksTheGeneratorNumberModuloTheCount)
{
    SetRandomSeed(4242);
    const uint32_t expected = NextRandom() % 3;
    // Drawing the expected number moved the generator on; the same seed again lets the node draw
    // that very number.
    SetRandomSeed(4242);
    EXPECT_TRUE(m_List->Random());
    EXPECT_EQ(m_List->IndexProperty().Get(), expected);
}

TEST_F(StringVectorTest, ChildListsFollowTheIndexAndOtherIndexTypesAreLeftAlone)
{
    CStringVector* child = Make(u"Descriptions", m_List->GetHandle());
    child->DataProperty().Set(StringVector{u"first", u"second", u"third"});
    CHandle other = CreateNode(CName(u"S32"), CName(u"Other"), m_List->GetHandle());
    m_Held.push_back(other);
    CS32* number = other.As<CS32>();
    // An S32 node has no Index: give it one of the wrong type.
    CPropertyS32 index(u"Index", -100, 100, 5, PropertyFlagCopied | PropertyFlagAcceptsValues);
    number->AddProperty(&index);

    // The index starts at 0, so two events bring it to 2, the last of the three texts.
    SendEvent(u"Next", m_List, m_List);
    SendEvent(u"Next", m_List, m_List);
    EXPECT_EQ(child->IndexProperty().Get(), 2u);
    EXPECT_EQ(child->ValueProperty().Get(), u"third");
    // The parent's index is an unsigned number and this one is signed, so it keeps its 5 although
    // name and flags would fit.
    EXPECT_EQ(index.Get(), 5);
    // The property lives on the stack of this test while the node lasts until TearDown, so it has
    // to leave the node before the scope ends.
    number->RemoveProperty(&index);
}
} // namespace
