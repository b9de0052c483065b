/*
 * Exercises CName, a UTF-16 view held as a pointer and a length, and CNameString, which can own
 * its text. The view tests feed tables of text pairs to Compare and CompareText and mostly check
 * just the sign of the result. The CNameString tests run several calls on one object, so each
 * expectation depends on the pointer, length and capacity that the calls before it left behind. In
 * them a capacity of 0 goes with text the string does not own, either borrowed or empty, and the
 * next write that adds units moves to a buffer of its own.
 */
#include "engine/core/Name.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Folds a comparison result to -1, 0 or 1, so the tables need not state its size: for -2 this is 0
// - 1 = -1.
int Sign(int32_t v)
{
    return (v > 0) - (v < 0);
}
}

TEST(Name, CompareDecidesByFirstDifferingUnitThenLength)
{
    const struct
    {
        const char16_t* view;
        int32_t viewLength;
        const char16_t* text;
        int32_t count;
        int sign;
    } cases[] = {
        {u"abc", 2, u"abc", 3, -1},        // the shorter sorts first
        {u"b", 1, u"abcdef", 6, 1},        // first unit decides whatever the lengths
        {u"abc", 3, u"b", 1, -1},
        {u"", 0, u"", 0, 0},
        {u"Group", 5, u"Group", 5, 0},
        {u"Group:File", 5, u"Group", 5, 0}, // a view of part of a longer text
        {u"\uFFFF", 1, u"a", 1, 1},       // units compare unsigned
        {u"a", 1, u"\uFFFF", 1, -1},
    };
    for (const auto& c : cases)
    {
        const CName view(c.view, c.viewLength);
        EXPECT_EQ(Sign(view.Compare(c.text, c.count)), c.sign)
            << std::string(c.view, c.view + c.viewLength).size() << " vs count " << c.count;
    }
    EXPECT_EQ(CName(u"b", 1).Compare(u"a", 1), 1);
    // With an equal prefix the result is the difference in length, 2 - 4 = -2, and not a bare -1.
    EXPECT_EQ(CName(u"ab", 2).Compare(u"abcd", 4), -2);
}

TEST(Name, CompareTextAgainstATerminatedText)
{
    const struct
    {
        const char16_t* view;
        int32_t viewLength;
        const char16_t* text;
        int sign;
    } cases[] = {
        {u"ab", 2, u"abc", -1}, {u"ab", 2, u"ab", 0}, {u"abc", 3, u"ab", 1},
        {u"ab", 2, u"ac", -1},  {u"", 0, u"", 0},     {u"", 0, u"a", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sign(CName(c.view, c.viewLength).CompareText(c.text)), c.sign);
    EXPECT_EQ(CName(u"ab", 2).CompareText(u"abc"), -1);

    // A view holding a NUL unit stops at the text's end instead of reading past it.
    const char16_t withNul[] = {u'a', 0, u'b'};
    const char16_t shortText[] = {u'a', 0};
    // 'a' matches, then the view's NUL meets the terminator. The view still has units left, so it
    // sorts after the text.
    EXPECT_GT(CName(withNul, 3).CompareText(shortText), 0);
}

TEST(Name, LengthMinusOneMeasuresAndClearKeepsTheText)
{
    const char16_t* text = u"Group";
    CName name(text, -1);
    EXPECT_EQ(name.length, 5);
    EXPECT_FALSE(name.IsEmpty());
    name.Clear();
    EXPECT_EQ(name.length, 0);
    EXPECT_TRUE(name.IsEmpty());
    // Clear drops the length and leaves the pointer, which is why SetLength(3) can bring back
    // "Gro".
    EXPECT_EQ(name.text, text);
    name.SetLength(3);
    EXPECT_EQ(name.ToString(), u"Gro");
    // A null text makes the view empty even though the count says 4.
    name.Set(nullptr, 4);
    EXPECT_TRUE(name.IsEmpty());
    // A default view points at a real NUL unit, so its text can be read without a null check.
    EXPECT_EQ(CName().text[0], u'\0');
}

TEST(Name, EqualityTestsPointerAndLengthThenUnits)
{
    // Two arrays give two addresses, where equal literals might share one. The equality below
    // therefore has to come from comparing units.
    const char16_t first[] = u"Node";
    const char16_t second[] = u"Node";
    EXPECT_TRUE(CName(first) == CName(second));
    // The same pointer is not enough: lengths 3 and 4 make the views differ.
    EXPECT_FALSE(CName(first, 3) == CName(first, 4));
    EXPECT_FALSE(CName(u"Node") == CName(u"Nods"));
    EXPECT_EQ(CName(first).Compare(CName(second)), 0);
}

TEST(NameString, WriteAndAppendBuildATypeName)
{
    CNameString name;
    EXPECT_TRUE(name.IsEmpty());
    // The arguments are text, count and start offset. Append takes no offset and continues at the
    // current length.
    name.Write(u"Group", 5, 0);
    name.Append(u":");
    // The count cuts the text to "File"; the rest of the literal is ignored.
    name.Append(u"File:Asset", 4);
    EXPECT_EQ(name.Name().ToString(), u"Group:File");
    EXPECT_EQ(name.Text()[name.Length()], u'\0');
    EXPECT_GE(name.Capacity(), name.Length());

    name.Write(u"Tx", 2, 0); // within the capacity: the length follows the write
    EXPECT_EQ(name.Name().ToString(), u"Tx");
    name.Append(u"", 0); // appending nothing keeps the string
    EXPECT_EQ(name.Name().ToString(), u"Tx");
    name.Write(u"x", 0, 0); // a count of 0 clears
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(name.Capacity(), 0);
}

TEST(NameString, WriteFromItsOwnTextAndPastTheEnd)
{
    CNameString name(u"abc");
    name.Append(name.Text(), name.Length()); // grows while reading its old buffer
    EXPECT_EQ(name.Name().ToString(), u"abcabc");
    // Units 1 to 3 of "abcabc" go to units 0 to 2, and the length falls from 6 to 3.
    name.Write(name.Text() + 1, 3, 0); // overlapping, in place; the length follows the write
    EXPECT_EQ(name.Name().ToString(), u"bca");

    CNameString gap(u"ab");
    // Offset 4 lies past the length of 2, so units 2 and 3 become NUL and the length ends at 4 + 1
    // = 5.
    gap.Write(u"z", 1, 4);
    EXPECT_EQ(gap.Name().ToString(), std::u16string(u"ab\0\0z", 5));
}

TEST(NameString, ResizeKeepsUnitsOnlyWithinTheCapacity)
{
    CNameString name(u"abcdef");
    const int32_t capacity = name.Capacity();
    name.Resize(3);
    EXPECT_EQ(name.Name().ToString(), u"abc");
    EXPECT_EQ(name.Capacity(), capacity);
    name.Resize(5); // units past the old length are what the buffer holds: the old NUL, then 'e'
    EXPECT_EQ(name.Name().ToString(), std::u16string(u"abc\0e", 5));
    // Growing past the capacity does not carry the old units over, unlike Append. Text that must
    // survive has to be saved first.
    name.Resize(capacity + 10); // a new buffer starts zeroed
    EXPECT_EQ(name.Length(), capacity + 10);
    EXPECT_EQ(name.Name().ToString(), std::u16string(static_cast<size_t>(capacity + 10), u'\0'));

    CNameString empty;
    empty.Resize(0); // the shared empty text is never written
    EXPECT_TRUE(empty.IsEmpty());
    empty.Resize(2);
    EXPECT_EQ(empty.Length(), 2);
    EXPECT_GT(empty.Capacity(), 0);
}

TEST(NameString, SetBorrowsAndNeverWritesTheBorrowedText)
{
    char16_t borrowed[] = u"Borrowed";
    CNameString name(u"Owned text");
    name.Set(borrowed, 3); // the owned buffer is given back (LeakSanitizer would see it)
    EXPECT_EQ(name.Text(), borrowed);
    EXPECT_EQ(name.Capacity(), 0);
    // The string has to leave the borrowed array before this write, or the 'X' would land in the
    // caller's text.
    name.Write(u"X", 1, 0);
    EXPECT_NE(name.Text(), borrowed);
    EXPECT_EQ(std::u16string(borrowed), u"Borrowed");
    EXPECT_EQ(name.Name().ToString(), u"X");

    // A length of -1 measures the borrowed text as 8 units, and Append must copy those into an
    // owned buffer before adding its own.
    name.Set(borrowed, -1);
    name.Append(u"!");
    EXPECT_EQ(name.Name().ToString(), u"Borrowed!");
    EXPECT_EQ(std::u16string(borrowed), u"Borrowed");
}

TEST(NameString, CopiesOwnTheirTextAndClearFreesIt)
{
    CNameString original(u"Name");
    CNameString copy(original);
    EXPECT_NE(copy.Text(), original.Text());
    EXPECT_EQ(copy.Name().ToString(), u"Name");
    CNameString moved(std::move(copy));
    // The source has to give its buffer up, since two owners would free it twice.
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(moved.Name().ToString(), u"Name");
    moved = original;
    moved = std::move(original);
    EXPECT_EQ(moved.Name().ToString(), u"Name");

    moved.SetText(u"Other");
    EXPECT_EQ(moved.Name().ToString(), u"Other");
    moved.Clear();
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(moved.Capacity(), 0);
    // Even with its buffer freed the string hands out a readable terminator, not null.
    EXPECT_EQ(moved.Text()[0], u'\0');
}
