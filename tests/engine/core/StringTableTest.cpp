// Interning: one pointer per text, number names, and what happens at the table's limits.
#include "engine/core/StringTable.h"

#include "engine/core/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Copies by length and not up to a terminator, so a name with a zero unit inside is compared in
// full.
std::u16string Text(const CName& name)
{
    return std::u16string(name.text, static_cast<size_t>(name.length));
}

// Decimal digits are plain ASCII, so each can be widened on its own: stem "n" and 12 give "n12".
std::u16string Numbered(const char16_t* stem, int n)
{
    std::u16string text = stem;
    for (char c : std::to_string(n))
        text += static_cast<char16_t>(c);
    return text;
}

/// How many lines of the test's log files (UTF-16LE, somewhere under HOME) contain the text.
int CountLogLines(const std::u16string& text)
{
    int count = 0;
    std::error_code ec;
    // If the directory cannot be opened, the error code takes the failure, the loop has nothing to
    // visit and the count is 0.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::getenv("HOME"), ec))
    {
        if (entry.path().filename() != "Log.txt")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::u16string line;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        {
            // The low byte comes first. The casts to uint8_t keep a byte of 0x80 or more from
            // being sign-extended into the upper half of the unit.
            const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
            if (unit != u'\n')
            {
                line += unit;
                continue;
            }
            // A line is judged only when its newline arrives and counts once, however often the
            // text occurs in it.
            count += line.find(text) != std::u16string::npos ? 1 : 0;
            line.clear();
        }
    }
    return count;
}

TEST(StringTableTest, EqualTextsShareOneTerminatedCopy)
{
    // Two separate buffers hold the same text, so equal pointers can come only from the table.
    const std::u16string first = u"Group:File";
    const std::u16string second = u"Group:File";
    const CName a = InternName(first.c_str());
    const CName b = InternNameFromString(second);
    // The unit after the tenth is ':' in the source, so the table has to add the terminator to its
    // own copy.
    const CName c = InternString(CName(u"Group:File:Asset", 10)); // a view that is not terminated at its end
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.length, 10);
    EXPECT_EQ(c.length, 10);
    EXPECT_NE(a.text, first.c_str());
    EXPECT_EQ(a.text[10], u'\0');
    EXPECT_EQ(Text(a), u"Group:File");

    const CName other = InternName(u"Group:Files");
    EXPECT_NE(other.text, a.text);
    // The explicit length cuts "Group:File" to its first 5 units, which is the same name as
    // "Group".
    EXPECT_EQ(InternName(u"Group:File", 5).text, InternName(u"Group").text);
}

TEST(StringTableTest, EmptyNameIsTheSharedEmptyText)
{
    // Empty, null and default-constructed names all have length 0, and the empty text is one
    // shared address, so it can be recognised by pointer.
    EXPECT_EQ(InternName(u"").text, g_EmptyNameText);
    EXPECT_EQ(InternName(nullptr).length, 0);
    EXPECT_EQ(InternString(CName()).text, g_EmptyNameText);
}

TEST(StringTableTest, AnyUnitsIntern)
{
    // The length decides where the name ends, so a zero unit inside belongs to it and the result
    // differs from plain "a".
    const char16_t withNul[] = {u'a', u'\0', u'b'};
    const CName a = InternName(withNul, 3);
    const CName b = InternName(u"a");
    EXPECT_EQ(a.length, 3);
    EXPECT_NE(a.text, b.text);
    EXPECT_EQ(InternName(withNul, 3).text, a.text);
    // The last character lies outside the basic plane and takes two UTF-16 units, which must come
    // back unchanged.
    EXPECT_EQ(Text(InternName(u"\u00e9\u4e2d\U0001F600")), u"\u00e9\u4e2d\U0001F600");
}

struct NumberCase
{
    uint32_t n;
    const char16_t* text;
};

TEST(StringTableTest, NumberNamesHaveSixDigitsAndAreCached)
{
    const NumberCase cases[] = {{0, u"000000"}, {7, u"000007"}, {42, u"000042"}, {99999, u"099999"}};
    for (const NumberCase& c : cases)
    {
        const CName name = GetNumberName(c.n);
        EXPECT_EQ(Text(name), c.text);
        EXPECT_EQ(GetNumberName(c.n).text, name.text);
        // Number names live in the same table as other names, so interning the padded digits as
        // text gives the same pointer.
        EXPECT_EQ(InternName(c.text).text, name.text);
    }
}

TEST(StringTableTest, NumbersAboveTheCacheAreLoggedOnceAndStillNamed)
{
    const CName big = GetNumberName(100000);
    // Another line stands between the two oversized requests, so the single count at the end does
    // not depend on the two warnings being neighbours in the log.
    PrintLog(kLogInfo, u"a line between");
    const CName biggest = GetNumberName(4294967295u);
    EXPECT_EQ(Text(big), u"100000");
    EXPECT_EQ(Text(biggest), u"4294967295");
    EXPECT_EQ(InternName(u"100000").text, big.text);
    EXPECT_EQ(GetNumberName(100000).text, big.text);
    EXPECT_EQ(CountLogLines(u" ERROR - Constant string number out of range...prepare for a crash"), 1);
}

TEST(StringTableTest, FullPoolRefusesWithAKeptCopyAndLogsOnce)
{
    // 20 units of pool in blocks of 8.
    CStringTable table(20, 8, 100);
    // A name costs its length plus one terminator, so the three take 4 + 5 + 8 = 17 units. The
    // count holds only the names' own units, although they do not fill the blocks of 8 evenly.
    const CName abc = table.Intern(CName(u"abc"));          // 4 units
    const CName defg = table.Intern(CName(u"defg"));        // 5
    const CName hijklmn = table.Intern(CName(u"hijklmn"));  // 8
    EXPECT_EQ(table.GetUsedUnits(), 17u);

    const CName refused = table.Intern(CName(u"wxyz"));     // 5 more would make 22
    EXPECT_EQ(Text(refused), u"wxyz");
    EXPECT_EQ(refused.text[4], u'\0');
    PrintLog(kLogInfo, u"a line between");
    const CName again = table.Intern(CName(u"wxyz"));
    EXPECT_EQ(Text(again), u"wxyz");
    // A refused name gets a fresh copy on each call, so pointer equality no longer means equal
    // text for it. Neither the used units nor the name count changes.
    EXPECT_NE(again.text, refused.text);
    EXPECT_EQ(table.GetUsedUnits(), 17u);
    EXPECT_EQ(table.GetNameCount(), 3u);
    EXPECT_EQ(CountLogLines(u" ERROR - String char table full..prepare for crashes"), 1);

    // What fits still goes in, to the last unit, and the names in it stay as they were.
    const CName pq = table.Intern(CName(u"pq"));
    EXPECT_EQ(table.GetUsedUnits(), 20u);
    EXPECT_EQ(table.Intern(CName(u"pq")).text, pq.text);
    EXPECT_EQ(table.Intern(CName(u"abc")).text, abc.text);
    EXPECT_EQ(table.Intern(CName(u"defg")).text, defg.text);
    EXPECT_EQ(table.Intern(CName(u"hijklmn")).text, hijklmn.text);
    EXPECT_EQ(Text(hijklmn), u"hijklmn");
}

TEST(StringTableTest, RefusedCopiesStopAtTheirLimitWithTheEmptyName)
{
    // 8 units of pool; refused copies may take 10 units in all.
    CStringTable table(8, 8, 100, 10);
    const CName kept = table.Intern(CName(u"abcdefg"));     // 8: the pool is full
    EXPECT_EQ(Text(table.Intern(CName(u"wxyz"))), u"wxyz"); // copy, 5
    EXPECT_EQ(Text(table.Intern(CName(u"wxyz"))), u"wxyz"); // copy, 10
    // The two copies used 5 + 5 = 10 units, so the overflow is spent and each further new name
    // comes back empty. A thousand tries still give a single log line.
    for (int i = 0; i < 1000; ++i)
        EXPECT_TRUE(table.Intern(CName(Numbered(u"n", i).c_str())).IsEmpty());
    EXPECT_EQ(CountLogLines(u" ERROR - String char table overflow spent: new names are answered empty"), 1);
    // What is in the table is still answered.
    EXPECT_EQ(table.Intern(CName(u"abcdefg")).text, kept.text);
    EXPECT_EQ(table.GetNameCount(), 1u);
}

TEST(StringTableTest, TextsNeverMoveAsThePoolAndIndexGrow)
{
    // Blocks of 64 units and an index reserve of 16 are both far too small for 10000 names, so the
    // pool and the index have to grow many times.
    CStringTable table(CStringTable::kPoolUnits, 64, 16);
    std::vector<CName> names;
    for (int i = 0; i < 5000; ++i)
        names.push_back(table.Intern(CName(Numbered(u"Node", i).c_str())));
    // It needs 201 units with its terminator, more than a normal block of 64 holds, and must still
    // be stored in one piece.
    const std::u16string longText(200, u'L'); // longer than a block
    const CName longName = table.Intern(CName(longText.c_str()));
    // These results are not kept; the calls only force more growth after the first 5000 pointers
    // were taken.
    for (int i = 5000; i < 10000; ++i)
        table.Intern(CName(Numbered(u"Node", i).c_str()));

    // 5000 names before the long one, the long one itself and 5000 after it make 10001.
    EXPECT_EQ(table.GetNameCount(), 10001u);
    for (int i = 0; i < 5000; ++i)
    {
        const std::u16string text = Numbered(u"Node", i);
        ASSERT_EQ(table.Intern(CName(text.c_str())).text, names[static_cast<size_t>(i)].text) << i;
        ASSERT_EQ(Text(names[static_cast<size_t>(i)]), text);
    }
    EXPECT_EQ(table.Intern(CName(longText.c_str())).text, longName.text);
    EXPECT_EQ(Text(longName), longText);
}

TEST(StringTableTest, IndexBeyondItsReserveWarnsOnceAndKeepsWorking)
{
    // Ten names of 2 units and a terminator use 30 of the 1000 pool units, so only the index
    // reserve of 4 is exceeded.
    CStringTable table(1000, 100, 4);
    std::vector<const char16_t*> texts;
    for (int i = 0; i < 10; ++i)
        texts.push_back(table.Intern(CName(Numbered(u"n", i).c_str())).text);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(table.Intern(CName(Numbered(u"n", i).c_str())).text, texts[static_cast<size_t>(i)]);
    EXPECT_EQ(CountLogLines(u" ERROR - Constant string table full..prepare for bad performance"), 1);
}

TEST(StringTableTest, ThreadsInterningTheSameNamesGetTheSamePointers)
{
    constexpr int kThreads = 4;
    constexpr int kNames = 3000;
    // Each thread writes only to its own row, and the rows have their full size beforehand, so the
    // results need no lock.
    std::vector<std::vector<const char16_t*>> seen(kThreads, std::vector<const char16_t*>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t, &seen] {
            for (int k = 0; k < kNames; ++k)
            {
                // Even threads count up and odd ones count down from 2999, so the same name may be
                // new to either direction. Storing by i and not by k keeps the rows comparable.
                const int i = t % 2 == 0 ? k : kNames - 1 - k; // half of them from the other end
                seen[static_cast<size_t>(t)][static_cast<size_t>(i)] = InternNameFromString(Numbered(u"Shared", i)).text;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]);
}

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // The prefix is 6 characters long; strtol skips the blanks after it and stops at the unit.
        // The result is 0 if no such line is found.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

TEST(StringTableTest, PoolMemoryIsTakenAsItFills)
{
    // The reading is taken before the table is built, so the difference covers its construction as
    // well as the first name.
    const long before = ResidentKilobytes();
    CStringTable table;
    table.Intern(CName(u"one name"));
    const long after = ResidentKilobytes();
    // The whole pool would be 160 MB; one block and the index reserve are a few.
    EXPECT_LT(after - before, 32 * 1024);
}
}
