// The stream forms of saved per-instance data: byte layouts, grow and exact readers, and readers
// that meet damaged or hostile bytes (counts above limits, counts beyond the stream, compressed
// arrays that inflate to the wrong size, streams cut anywhere) and answer false without crashing
// or allocating what the input cannot hold.
#include "game/entity/StreamForms.h"

#include "engine/core/Log.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Reads four bytes in the machine's own order. The copy through memcpy keeps this legal at offsets
// that are not aligned for a uint32_t. The caller makes sure that offset + 4 does not pass the end
// of the vector.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Overwrites four bytes in place and never grows the vector, so the same bound holds as for U32At.
// The tests use it to damage one field while the rest of a valid stream stays as written.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

struct CQuad
{
    float v[4];
    // Compares bits, not numbers: 0.0f and -0.0f differ here, and a NaN equals a copy of itself. A
    // round trip must keep the exact bytes, so this is stricter than comparing the floats.
    bool operator==(const CQuad& other) const { return std::memcmp(v, other.v, sizeof v) == 0; }
};

class SavedStreamFormsTest : public testing::Test
{
protected:
    void SetUp() override { StartEngineTest(); }
    void TearDown() override
    {
        m_Log.Pump();
        DestroyEngineTree();
    }

    /// Takes the failure lines a damaged input logged.
    size_t TakeFailures()
    {
        // Lines still waiting must reach the capture before they are counted. The clear after the
        // count makes each call answer only for the failures since the call before it.
        m_Log.Pump();
        const size_t count = m_Log.Count(kLogError, u"Loading saved game : ");
        m_Log.Clear();
        // The log drops a line equal to the one before; the next case's line must be heard.
        ResetLogForTesting();
        return count;
    }

    CLogCapture m_Log;
};

/// A reader over the same bytes that hides them, as a file stream does: the forms that scan a
/// memory stream in place must read alike through one that only copies out.
class CCopyingReader : public CStreamReader
{
public:
    CCopyingReader(const void* data, size_t size) : m_Inner(data, size) {}
    bool Seek(uint64_t offset) override { return m_Inner.Seek(offset); }
    int64_t Tell() override { return m_Inner.Tell(); }
    uint64_t Size() override { return m_Inner.Size(); }
    // No second reader can be had from this one, so a form has to get by with the stream it was
    // handed.
    std::unique_ptr<CStreamReader> Clone() override { return nullptr; }
    size_t Read(void* buffer, size_t count) override { return m_Inner.Read(buffer, count); }

private:
    CMemoryReader m_Inner;
};

/// A memory reader, or one that hides its memory.
std::unique_ptr<CStreamReader> MakeReader(bool inPlace, const std::vector<uint8_t>& bytes)
{
    // Neither branch owns a vector of its own, so every caller keeps the bytes alive and unchanged
    // while the reader is in use.
    if (inPlace)
        return std::make_unique<CMemoryReader>(bytes.data(), bytes.size());
    return std::make_unique<CCopyingReader>(bytes.data(), bytes.size());
}

/// One form: writes a sample and reads it back, answering whether the read succeeded and gave
/// the sample.
struct CFormCase
{
    // More than a trace label: the damage test compares it with "NodeData" to find where the count
    // lies, so renaming that case means changing that test too.
    const char* name;
    std::function<bool(CStreamWriter&)> write;
    // False covers both a refused read and a read that gave other values than the sample.
    std::function<bool(CStreamReader&)> readBack;
};

// The small samples are static, so the lambdas can use them without a capture after this function
// returns. The large one is a local, so its two lambdas each carry a copy.
std::vector<CFormCase> FormCases()
{
    static const std::vector<uint16_t> ids = {1, 5, 9, 0xFFFF};
    static const std::vector<uint32_t> handles = {0xFFFFFFFFu, 7, 0x00050003u};
    static const std::vector<uint8_t> bytes = {0, 1, 2, 250, 251};
    static const std::vector<uint64_t> pairs = {0x0123456789ABCDEFull, 42};
    static const std::vector<CQuad> quads = {{{1.0f, 2.0f, 3.0f, 4.0f}}, {{-1.0f, 0.5f, 0.0f, 9.0f}}};
    // The empty text comes first and the empty list below likewise, so a length of zero is
    // followed by more data that must still be found at the right place.
    static const std::vector<std::u16string> texts = {u"", u"a", u"Entity:Human"};
    static const std::vector<std::vector<uint32_t>> lists = {{}, {1, 2, 3}, {0xFFFFFFFFu}};
    std::vector<uint32_t> large(65536);
    // The product wraps modulo 2^32, so i = 2 gives 1013904226. The multiplier is odd, hence all
    // 65536 values differ and a misplaced element shows up in the comparison.
    for (uint32_t i = 0; i < large.size(); ++i)
        large[i] = i * 2654435761u;
    return {
        {"Vector16", [](CStreamWriter& w) { return WriteVector16(w, ids); },
         [](CStreamReader& r) {
             std::vector<uint16_t> v;
             return ReadVector16(r, v) && v == ids;
         }},
        {"Vector32", [](CStreamWriter& w) { return WriteVector32(w, handles); },
         [](CStreamReader& r) {
             std::vector<uint32_t> v;
             return ReadVector32(r, v) && v == handles;
         }},
        {"CompressedVector8", [](CStreamWriter& w) { return WriteCompressedVector8(w, bytes); },
         [](CStreamReader& r) {
             std::vector<uint8_t> v;
             return ReadCompressedVector8(r, v) && v == bytes;
         }},
        {"CompressedVector16", [](CStreamWriter& w) { return WriteCompressedVector16(w, ids); },
         [](CStreamReader& r) {
             std::vector<uint16_t> v;
             return ReadCompressedVector16(r, v) && v == ids;
         }},
        {"CompressedVector32Full", [large](CStreamWriter& w) { return WriteCompressedVector32(w, large); },
         [large](CStreamReader& r) {
             std::vector<uint32_t> v;
             return ReadCompressedVector32(r, v) && v == large;
         }},
        {"CompressedVector64", [](CStreamWriter& w) { return WriteCompressedVector64(w, pairs); },
         [](CStreamReader& r) {
             std::vector<uint64_t> v;
             return ReadCompressedVector64(r, v) && v == pairs;
         }},
        {"CompressedVector128", [](CStreamWriter& w) { return WriteCompressedVector128(w, quads); },
         [](CStreamReader& r) {
             std::vector<CQuad> v;
             return ReadCompressedVector128(r, v) && v == quads;
         }},
        {"CompressedArray32",
         [](CStreamWriter& w) { return WriteCompressedArray32(w, handles.data(), uint32_t(handles.size())); },
         [](CStreamReader& r) {
             // This form fills memory of a fixed size that the caller owns. The 3 must match the
             // number of handles, and a stream with a larger count must be refused, not written
             // past the array.
             std::array<uint32_t, 3> v{};
             return ReadCompressedArray32(r, v.data(), 3) && std::equal(v.begin(), v.end(), handles.begin());
         }},
        {"StringVector", [](CStreamWriter& w) { return WriteStringVector(w, texts); },
         [](CStreamReader& r) {
             std::vector<std::u16string> v;
             return ReadStringVector(r, v) && v == texts;
         }},
        {"VectorList32", [](CStreamWriter& w) { return WriteVectorList32(w, lists); },
         [](CStreamReader& r) {
             std::vector<std::vector<uint32_t>> v;
             return ReadVectorList32(r, v) && v == lists;
         }},
        {"NodeData", [](CStreamWriter& w) { return WriteNodeData(w, 0x1122334455667788ull, bytes); },
         [](CStreamReader& r) {
             uint64_t value = 0;
             std::vector<uint8_t> v;
             return ReadNodeData(r, value, v) && value == 0x1122334455667788ull && v == bytes;
         }},
    };
}

TEST_F(SavedStreamFormsTest, EveryFormReadsBackWhatItWroteAndEndsWhereItsWriterEnded)
{
    for (const bool inPlace : {true, false})
    {
        for (const CFormCase& form : FormCases())
        {
            SCOPED_TRACE(std::string(form.name) + (inPlace ? " in place" : " copied"));
            CVectorWriter writer;
            ASSERT_TRUE(form.write(writer));
            // Written straight after the form to show where its reader stopped. Reading a byte too
            // few would put a foreign byte into the value below, and a byte too many would leave
            // only three for it.
            const uint32_t marker = 0xA5A5A5A5u;
            ASSERT_TRUE(WriteStreamU32(writer, marker));
            const std::unique_ptr<CStreamReader> reader = MakeReader(inPlace, writer.data);
            EXPECT_TRUE(form.readBack(*reader));
            uint32_t after = 0;
            EXPECT_TRUE(ReadStreamU32(*reader, after));
            EXPECT_EQ(after, marker);
        }
    }
}

TEST_F(SavedStreamFormsTest, EveryFormCutShortOrWithItsFirstCountRaisedFailsWithoutCrashing)
{
    for (const bool inPlace : {true, false})
    {
        for (const CFormCase& form : FormCases())
        {
            SCOPED_TRACE(std::string(form.name) + (inPlace ? " in place" : " copied"));
            CVectorWriter writer;
            ASSERT_TRUE(form.write(writer));
            // Every byte of the small forms; about 500 cuts of the large one.
            const size_t step = std::max<size_t>(1, writer.data.size() / 512);
            // Runs from the empty stream up to one short of the whole. The StringVector sample
            // takes 4 + 4 + 6 + 28 = 42 bytes; 42 / 512 is 0, which the max above raises to 1, as
            // a step of 0 would never end.
            for (size_t cut = 0; cut < writer.data.size(); cut += step)
            {
                std::vector<uint8_t> bytes(writer.data.begin(), writer.data.begin() + cut);
                EXPECT_FALSE(form.readBack(*MakeReader(inPlace, bytes))) << "cut at " << cut;
            }
            // The first is one more than the 65536 entries of the large sample. The other two
            // overflow a byte size kept in 32 bits: 0x7FFFFFFF entries of four bytes need
            // 0x1FFFFFFFC.
            for (uint32_t count : {0x10001u, 0x7FFFFFFFu, 0xFFFFFFFFu})
            {
                std::vector<uint8_t> bytes = writer.data;
                // The node data's count follows its 8-byte value.
                PutU32(bytes, std::string(form.name) == "NodeData" ? 8 : 0, count);
                EXPECT_FALSE(form.readBack(*MakeReader(inPlace, bytes))) << "count " << count;
            }
            // Only some line is asked for, not one per read, because the log drops repeated equal
            // lines and many of these reads fail alike.
            EXPECT_GT(TakeFailures(), 0u);
        }
    }
}

TEST_F(SavedStreamFormsTest, AnEmptyVectorWritesAShortStreamAndReadsBackEmpty)
{
    CVectorWriter writer;
    ASSERT_TRUE(WriteCompressedVector32(writer, std::vector<uint32_t>()));
    // Guards the two reads below, which need the count at offset 0 and the compressed size at
    // offset 4.
    ASSERT_GE(writer.data.size(), 8u);
    EXPECT_EQ(U32At(writer.data, 0), 0u);
    // Compressing nothing still yields a few bytes, so an empty vector stays distinct from a
    // compressed size of 0, which the reader refuses.
    EXPECT_GT(U32At(writer.data, 4), 0u);
    EXPECT_EQ(writer.data.size(), 8u + U32At(writer.data, 4));
    CMemoryReader reader(writer.data.data(), writer.data.size());
    std::vector<uint32_t> read;
    EXPECT_TRUE(ReadCompressedVector32(reader, read));
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(GetStreamBytesLeft(reader), 0u);
}

TEST_F(SavedStreamFormsTest, GrowReadersKeepTheTailAndExactReadersCutIt)
{
    CVectorWriter writer;
    // Three forms share one stream, so the reads below must come in the order of these writes.
    ASSERT_TRUE(WriteCompressedVector32(writer, std::vector<uint32_t>{1, 2, 3}));
    ASSERT_TRUE(WriteVector32(writer, std::vector<uint32_t>{4, 5, 6}));
    ASSERT_TRUE(WriteCompressedVector16(writer, std::vector<uint16_t>{7, 8, 9}));
    CMemoryReader reader(writer.data.data(), writer.data.size());

    // The 77s stand for old contents. This reader overwrites the first three and leaves the size
    // at 10, so a caller cannot take the size afterwards as the number of entries read.
    std::vector<uint32_t> grown(10, 77);
    ASSERT_TRUE(ReadCompressedVector32(reader, grown));
    EXPECT_EQ(grown, (std::vector<uint32_t>{1, 2, 3, 77, 77, 77, 77, 77, 77, 77}));
    std::vector<uint32_t> exact(10, 77);
    ASSERT_TRUE(ReadVector32(reader, exact));
    EXPECT_EQ(exact, (std::vector<uint32_t>{4, 5, 6}));
    // Being compressed does not make a form a grow reader: this one cuts ten entries to three,
    // unlike its 32-bit counterpart above.
    std::vector<uint16_t> exact16(10, 77);
    ASSERT_TRUE(ReadCompressedVector16(reader, exact16));
    EXPECT_EQ(exact16, (std::vector<uint16_t>{7, 8, 9}));
}

TEST_F(SavedStreamFormsTest, AStringVectorOfAnEmptyTextAndALetterHasItsFixedBytes)
{
    CVectorWriter writer;
    ASSERT_TRUE(WriteStringVector(writer, {u"", u"a"}));
    // Count 2, then length 0 with no text, then length 1 and the letter as one little-endian
    // 16-bit unit. Lengths count units, not bytes, and no terminator is stored.
    const std::vector<uint8_t> expected = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x61, 0};
    EXPECT_EQ(writer.data, expected);
}

TEST_F(SavedStreamFormsTest, ACompressedArrayMustInflateToExactlyItsCount)
{
    CVectorWriter writer;
    ASSERT_TRUE(WriteCompressedVector32(writer, std::vector<uint32_t>{1, 2, 3}));
    struct CCase
    {
        const char* name;
        // The stream inflates to 12 bytes. A count of 4 asks for 16 and a count of 2 for 8, so
        // both must fail, the second even though it has enough data.
        uint32_t count;
    } cases[] = {{"fewer bytes than the count", 4}, {"more bytes than the count", 2}};
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = writer.data;
        PutU32(bytes, 0, c.count);
        CMemoryReader reader(bytes.data(), bytes.size());
        std::vector<uint32_t> read;
        EXPECT_FALSE(ReadCompressedVector32(reader, read));
        EXPECT_EQ(TakeFailures(), 1u);
    }
    // A compressed size of 0 is what a writer leaves when compression failed: nothing to read.
    std::vector<uint8_t> bytes = writer.data;
    // Offset 4 holds the compressed size; the count of 3 before it stays valid, so the size alone
    // causes the failure.
    PutU32(bytes, 4, 0);
    CMemoryReader reader(bytes.data(), bytes.size());
    std::vector<uint32_t> read;
    EXPECT_FALSE(ReadCompressedVector32(reader, read));
    EXPECT_EQ(TakeFailures(), 1u);
    // A flipped byte inside the zlib stream breaks its checksum.
    bytes = writer.data;
    // The zlib stream is the last thing in the buffer and ends with a four-byte checksum, so this
    // hits the checksum's second byte. The xor with a nonzero value is sure to change it.
    bytes[bytes.size() - 3] ^= 0x5A;
    CMemoryReader flipped(bytes.data(), bytes.size());
    EXPECT_FALSE(ReadCompressedVector32(flipped, read));
    EXPECT_EQ(TakeFailures(), 1u);
}

TEST_F(SavedStreamFormsTest, InsideAReadScopeTheFirstFailureIsLoggedOnceWithItsOwnerAndLaterReadsRefuse)
{
    CVectorWriter writer;
    // Stands where a vector's count belongs. The valid vector behind it would read well on its
    // own, which shows that the second refusal comes from the scope and not from the bytes.
    ASSERT_TRUE(WriteStreamU32(writer, 0x20000u));
    ASSERT_TRUE(WriteVector32(writer, std::vector<uint32_t>{1}));
    CMemoryReader reader(writer.data.data(), writer.data.size());
    {
        // The failure is remembered for as long as this object lives, which is why the inner
        // braces matter: the last check of the test expects the flag to be gone once they close.
        CStreamFormReadScope scope;
        SetStreamFormOwner(u"/Tarvion/Entity/Tree");
        std::vector<uint32_t> read;
        EXPECT_FALSE(ReadVector32(reader, read));
        EXPECT_TRUE(HasStreamFormFailed());
        // The good vector after the bad count is no longer read.
        EXPECT_FALSE(ReadVector32(reader, read));
        // Answers false like any failure but adds no line, since the scope has already reported
        // its first one.
        EXPECT_FALSE(FailStreamForm(u"an id is out of range"));
    }
    m_Log.Pump();
    // Counts the lines of every level, so a second message logged as a mere warning would be
    // caught too.
    EXPECT_EQ(m_Log.Count(u"Loading saved game : "), 1u);
    EXPECT_EQ(m_Log.Count(kLogError, u"Loading saved game : /Tarvion/Entity/Tree : a count is above its limit"), 1u);
    m_Log.Clear();
    EXPECT_FALSE(HasStreamFormFailed());
}

TEST_F(SavedStreamFormsTest, TextsLongerThanTheLimitAreRefused)
{
    CVectorWriter writer;
    // The writer accepts the long text and the vector's count is only 1, so the reader's check of
    // the text length is what refuses it.
    ASSERT_TRUE(WriteStringVector(writer, {std::u16string(kStreamFormMaxTextLength + 1, u'x')}));
    CMemoryReader reader(writer.data.data(), writer.data.size());
    std::vector<std::u16string> read;
    EXPECT_FALSE(ReadStringVector(reader, read));
    EXPECT_EQ(TakeFailures(), 1u);
}

TEST_F(SavedStreamFormsTest, SortedHelpersFindAndInsertInOrder)
{
    std::vector<uint16_t> ids = {2, 4, 4, 8};
    EXPECT_EQ(FindSortedU16(ids, 4, 0), 1);
    // The start index is inclusive: from 2 the second 4 is found at 2, while from 3 only the 8
    // remains and the answer is -1.
    EXPECT_EQ(FindSortedU16(ids, 4, 2), 2);
    EXPECT_EQ(FindSortedU16(ids, 4, 3), -1);
    EXPECT_EQ(FindSortedU16(ids, 5, 0), -1);
    // A negative start finds nothing, though the 2 sits at index 0.
    EXPECT_EQ(FindSortedU16(ids, 2, -1), -1);
    // The 8 is already there, so its index comes back and nothing is added; the final list holds a
    // single 8. The 6 and the 0 are absent and do go in, at 3 and at 0.
    EXPECT_EQ(InsertSortedU16(ids, 8), 3);
    EXPECT_EQ(InsertSortedU16Unique(ids, 6), 3);
    EXPECT_EQ(InsertSortedU16(ids, 0), 0);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 2, 4, 4, 6, 8}));

    std::vector<float> values = {1.0f, 2.0f, 2.0f, 3.0f};
    // Unlike the 16-bit insert, this one adds a value that is already present, placing it before
    // its equals: index 1, and the list grows from four to five.
    EXPECT_EQ(InsertSortedFloat(values, 2.0f), 1);
    EXPECT_EQ(values, (std::vector<float>{1.0f, 2.0f, 2.0f, 2.0f, 3.0f}));
}
} // namespace
