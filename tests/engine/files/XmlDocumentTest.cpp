// Markup documents: the brace form byte for byte, trees written and read back in both syntaxes,
// the readers' tolerances and quirks, and hostile input that must fail cleanly.
#include "engine/files/XmlDocument.h"

#include "engine/core/Log.h"
#include "engine/files/FileStream.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::literals;
using Bytes = std::vector<uint8_t>;

// Spells each unit as two bytes, low byte first, so "E:" becomes 45 00 3A 00 whatever the byte
// order of the host. Expected output can then be written as literals, without help from the writer
// being tested.
Bytes Units(std::u16string_view text)
{
    Bytes bytes;
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// Eight bytes, least significant first. A blob's count is in units of two bytes, so Count64(2)
// stands in front of four payload bytes.
Bytes Count64(uint64_t count)
{
    Bytes bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<uint8_t>(count >> (8 * i)));
    return bytes;
}

// The left side is taken by value and handed back, so a chain of additions keeps extending one
// vector and leaves named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// This loses information: each unit from 0x80 up becomes "?", so two different non-ASCII texts can
// look equal. Tests that need such units exact compare the written bytes or the strings
// themselves.
std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (char16_t unit : text)
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    return out;
}

// A failed write is recorded as a test failure but does not stop the test; the bytes collected so
// far are still returned.
Bytes WriteBrace(CXmlNode& node, int32_t depth = 0)
{
    CVectorWriter writer;
    EXPECT_TRUE(node.WriteBrace(writer, depth));
    return writer.data;
}

Bytes WriteXml(CXmlNode& node)
{
    CVectorWriter writer;
    EXPECT_TRUE(node.WriteXml(writer, 0));
    return writer.data;
}

/// Bytes kept alive with the reader over them, as bound blobs need.
struct SParsed
{
    // The order of the members matters. The input is moved into bytes first, then the reader takes
    // the pointer to its final place, and only then does the parse run. Destruction goes the other
    // way, so the document is gone before the reader and the bytes that its blobs refer to.
    explicit SParsed(Bytes input) : bytes(std::move(input)), reader(bytes.data(), bytes.size())
    {
        // The result is null when the input is refused, so tests look at document before they use
        // it.
        document = ParseMarkupDocument(reader);
    }
    Bytes bytes;
    CMemoryReader reader;
    std::unique_ptr<CXmlDocument> document;
};

/// The whole tree as one text, so that two trees compare in one expectation with a readable diff.
void Describe(const CXmlNode& node, int depth, std::string& out, bool skipBlankText)
{
    out.append(static_cast<size_t>(depth) * 2, ' ');
    switch (node.GetKind())
    {
    case XmlKindDocument:
        out += "document\n";
        break;
    case XmlKindElement:
    {
        const auto& element = static_cast<const CXmlElement&>(node);
        out += "element " + Narrow(element.GetName());
        for (const auto& [name, value] : element.GetAttributes())
            out += " [" + Narrow(name) + "=" + Narrow(value) + "]";
        // A carriage return does not count as blank here, and an empty text does. The empty case
        // makes no difference, because the next condition leaves out empty text anyway.
        const bool blank = element.GetText().find_first_not_of(u" \t\n") == std::u16string::npos;
        if (!element.GetText().empty() && !(skipBlankText && blank))
            out += " text=" + Narrow(element.GetText());
        out += "\n";
        break;
    }
    case XmlKindComment:
        out += "comment " + Narrow(static_cast<const CXmlComment&>(node).GetText()) + "\n";
        break;
    case XmlKindText:
    {
        const auto& blob = static_cast<const CXmlText&>(node);
        Bytes payload;
        // A parsed blob holds only a place in its stream, and GetPayload is empty for it.
        // LoadPayload serves both kinds, but it means that the stream must still be alive when a
        // parsed tree is described.
        EXPECT_TRUE(blob.LoadPayload(payload));
        out += "blob " + Narrow(blob.GetName()) + " (";
        for (uint8_t b : payload)
            out += std::to_string(b) + ",";
        out += ")\n";
        break;
    }
    }
    // Children follow in their stored order, two more spaces in for each level, so a changed order
    // or a wrong parent shows up in the text as well as a changed value.
    for (const CXmlNode* child : node.GetChildren())
        Describe(*child, depth + 1, out, skipBlankText);
}

/// skipBlankText leaves out the blank text that the XML reader keeps between an element's tags.
std::string Describe(const CXmlNode* node, bool skipBlankText = false)
{
    // A failed parse gets a text of its own, so the tables of accepted and of refused input can
    // use the same comparison.
    if (node == nullptr)
        return "(nothing)";
    std::string out;
    Describe(*node, 0, out, skipBlankText);
    return out;
}

CXmlElement* AddElement(CXmlNode* parent, std::u16string name,
                        std::vector<std::pair<std::u16string, std::u16string>> attributes = {})
{
    auto* element = new CXmlElement(std::move(name));
    for (auto& [key, value] : attributes)
        element->AddAttribute(key, value);
    // The parent owns the element from here on, and the returned pointer is only for further
    // edits. With a null parent the caller has to take ownership.
    element->SetParent(parent);
    return element;
}

// The same ownership as in AddElement. The payload is held in memory, unlike that of a parsed
// blob, which stays in the stream.
CXmlText* AddBlob(CXmlNode* parent, std::u16string name, Bytes payload)
{
    auto* blob = new CXmlText(std::move(name));
    blob->SetPayload(std::move(payload));
    blob->SetParent(parent);
    return blob;
}

/// A tree with every kind of node, nesting, and values that need escaping. Comments stand after a
/// child, where the brace reader recognises them.
std::unique_ptr<CXmlDocument> SampleDocument()
{
    auto document = std::make_unique<CXmlDocument>();
    // File is deliberately listed ahead of Name: the writer moves Name to the front, so the tree
    // that is read back has another order than the one built here.
    CXmlElement* root = AddElement(document.get(), u"Group:File",
                                   {{u"File", u"a.qor"}, {u"Name", u"Root"}, {u"Quote", u"say \"hi\""}});
    CXmlElement* light = AddElement(root, u"Tx:Light:Spot", {{u"Name", u"Lamp"}, {u"Colour", u"1,0.5,0"}});
    // Eight bytes are four whole units, so nothing is padded. The ")" and the quote inside would
    // end the blob early if the reader looked for its end instead of using the count.
    AddBlob(light, u"Positions", {1, 2, 3, ')', '"', 0, 0xFF, 0xFE});
    AddElement(light, u"Node", {{u"Name", u"Deep"}, {u"Text", u"x & y < z > 'w' &amp; tab\there\nline"}});
    auto* comment = new CXmlComment(u"a comment");
    comment->SetParent(light);
    AddElement(root, u"Empty");
    // The repeated key must survive as two attributes; a reader that kept attributes in a map
    // would lose one of them.
    AddElement(root, u"Two", {{u"A", u"1"}, {u"A", u"2"}});
    AddElement(document.get(), u"Second", {{u"Name", u""}});
    return document;
}

// The sample as it looks after a round trip, with Name ahead of File. It can't be compared with a
// description of the freshly built document, which still has File first. In the blob, 41 and 34
// are the ")" and the quote.
const char* const kSampleTree =
    "document\n"
    "  element Group:File [Name=Root] [File=a.qor] [Quote=say \"hi\"]\n"
    "    element Tx:Light:Spot [Name=Lamp] [Colour=1,0.5,0]\n"
    "      blob Positions (1,2,3,41,34,0,255,254,)\n"
    "      element Node [Name=Deep] [Text=x & y < z > 'w' &amp; tab\there\nline]\n"
    "      comment a comment\n"
    "    element Empty\n"
    "    element Two [A=1] [A=2]\n"
    "  element Second [Name=]\n";

// Searches everything below Documents and takes the first match, so the tests need not know the
// folder in between. Failures come back through the error code and end the search. Without a match
// the path is empty, the file does not open, and LogText gives an empty string.
fs::path FindLogFile()
{
    const fs::path documents = fs::path(std::getenv("HOME")) / "Documents";
    std::error_code error;
    for (fs::recursive_directory_iterator it(documents, error), end; !error && it != end; it.increment(error))
        if (it->path().filename() == "Log.txt")
            return it->path();
    return {};
}

/// The log's text since the last ResetLogForTesting.
std::string LogText()
{
    std::ifstream in(FindLogFile(), std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    // Joins two bytes to a unit, low byte first. The bound i + 1 leaves out a single byte at the
    // end, as a half-written unit would give.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return Narrow(text);
}
}

// ---- Writing the brace syntax byte for byte ----

struct SBraceForm
{
    const char* label;
    // Called once for each case inside the loop, so a node exists only while its own case is
    // checked.
    std::function<std::unique_ptr<CXmlNode>()> make;
    int32_t depth;
    Bytes expected;
};

TEST(XmlBraceWriter, WritesTheExactUnits)
{
    // The line after the opening brace belongs to Name. Without a Name it stays empty, unless the
    // element has just one attribute, which then takes that line. So K alone gives one line, A and
    // B give an empty line and two more, and an element without attributes gives the empty line
    // only.
    const SBraceForm cases[] = {
        {"empty element", [] { return std::make_unique<CXmlElement>(u"E"); }, 0, Units(u"\nE:\n{\n\n}\n")},
        {"colons become slashes",
         [] {
             auto e = std::make_unique<CXmlElement>(u"Group:File");
             e->AddAttribute(u"Name", u"n");
             return e;
         },
         0, Units(u"\nGroup/File:\n{\n\tName:\"n\"\n}\n")},
        {"Name first, the other after a line feed",
         [] {
             auto e = std::make_unique<CXmlElement>(u"Tx:Light:Spot");
             e->AddAttribute(u"Range", u"5");
             e->AddAttribute(u"Name", u"L");
             return e;
         },
         0, Units(u"\nTx/Light/Spot:\n{\n\tName:\"L\"\n\tRange:\"5\"\n}\n")},
        {"one attribute other than Name: no empty line",
         [] {
             auto e = std::make_unique<CXmlElement>(u"E");
             e->AddAttribute(u"K", u"v");
             return e;
         },
         0, Units(u"\nE:\n{\n\tK:\"v\"\n}\n")},
        {"two attributes without Name: an empty line",
         [] {
             auto e = std::make_unique<CXmlElement>(u"E");
             e->AddAttribute(u"A", u"1");
             e->AddAttribute(u"B", u"2");
             return e;
         },
         0, Units(u"\nE:\n{\n\n\tA:\"1\"\n\tB:\"2\"\n}\n")},
        {"nested at depth 1",
         [] {
             // Three line feeds follow the brace of A: one ends the brace's own line, one is the
             // empty line in place of Name, and one is the line feed that every element writes
             // ahead of its tag, here that of B.
             auto e = std::make_unique<CXmlElement>(u"A");
             AddElement(e.get(), u"B");
             return e;
         },
         1, Units(u"\n\tA:\n\t{\n\n\n\t\tB:\n\t\t{\n\n\t\t}\n\t}\n")},
        {"quote and ampersand escaped",
         [] {
             auto e = std::make_unique<CXmlElement>(u"E");
             // The value already holds the text of an entity. Its "&" has to be escaped again,
             // giving "&amp;amp;", or reading would turn it into a plain "&". The angle brackets
             // and the apostrophe mean nothing inside a quoted brace value and stay as they are.
             e->AddAttribute(u"Name", u"a\"b&amp;<'>");
             return e;
         },
         0, Units(u"\nE:\n{\n\tName:\"a&quot;b&amp;amp;<'>\"\n}\n")},
        {"blob", [] { return std::unique_ptr<CXmlNode>(AddBlob(nullptr, u"B", {0x41, 0x00, 0x29, 0x00})); }, 1,
         Units(u"\tB:(") + Count64(2) + Bytes{0x41, 0x00, 0x29, 0x00} + Units(u")\n")},
        {"empty in-memory blob writes nothing", [] { return std::make_unique<CXmlText>(u"B"); }, 0, Bytes{}},
        {"comment", [] { return std::make_unique<CXmlComment>(u" x "); }, 2, Units(u"\t\t/* x */\n")},
        {"default comment", [] { return std::make_unique<CXmlComment>(); }, 0, Units(u"/*No Comment*/\n")},
        {"document", [] { return std::make_unique<CXmlDocument>(); }, 0, Units(u"\uFEFF")},
    };
    for (const SBraceForm& form : cases)
    {
        std::unique_ptr<CXmlNode> node = form.make();
        // The check does not stop the loop, so one run reports each form that differs, by its
        // label.
        EXPECT_EQ(WriteBrace(*node, form.depth), form.expected) << form.label;
    }
}

TEST(XmlBraceWriter, PadsAnOddBlobToEvenAndWarns)
{
    ResetLogForTesting();
    CXmlDocument document;
    AddBlob(&document, u"Odd", {1, 2, 3});
    AddElement(&document, u"After", {{u"Name", u"x"}});
    const Bytes written = WriteBrace(document);
    // The first 28 bytes are the mark and "Odd:(" in 12 bytes, the count in 8, the padded payload
    // in 4, and ")" with a line feed in 4. The count is 2, since three bytes need two whole units.
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 28),
              (Units(u"\uFEFFOdd:(") + Count64(2) + Bytes{1, 2, 3, 0} + Units(u")\n")));
    EXPECT_NE(LogText().find("odd length of 3 bytes"), std::string::npos) << LogText();

    // The padding is not marked in the file, so the blob comes back with four bytes. The element
    // after it shows that the reader still stands at the right unit behind an odd payload.
    SParsed parsed(written);
    EXPECT_EQ(Describe(parsed.document.get()),
              "document\n  blob Odd (1,2,3,0,)\n  element After [Name=x]\n");
}

TEST(XmlBraceWriter, ReportsAWriterThatTakesNoMore)
{
    std::unique_ptr<CXmlDocument> document = SampleDocument();
    // Forty bytes are twenty units. The mark and the lines up to the first brace take sixteen, so
    // the space runs out within the first attribute's name. The writer only returns a smaller
    // count, and WriteBrace has to turn that into false.
    CMemoryWriter full(40);
    EXPECT_FALSE(document->WriteBrace(full, 0));
    CMemoryWriter fits(4096);
    EXPECT_TRUE(document->WriteBrace(fits, 0));
}

// ---- Round trips ----

TEST(XmlBraceRoundTrip, ReadsBackTheTreeItWrote)
{
    std::unique_ptr<CXmlDocument> document = SampleDocument();
    const Bytes written = WriteBrace(*document);
    // Works on a copy of the bytes, because written is needed again for the comparison at the end.
    SParsed parsed(written);
    ASSERT_NE(parsed.document, nullptr);
    EXPECT_EQ(Describe(parsed.document.get()), kSampleTree);
    // The brace syntax has no declaration to take these from, so the reader fills in "Unknown". A
    // document with that encoding is refused by WriteXml.
    EXPECT_EQ(parsed.document->GetVersion(), u"Unknown");
    EXPECT_EQ(parsed.document->GetEncoding(), u"Unknown");

    // Bound blobs copy their payload from the parsed stream: the second write equals the first.
    EXPECT_EQ(WriteBrace(*parsed.document), written);
}

TEST(XmlBraceRoundTrip, BlobsAreBoundNotLoaded)
{
    CXmlDocument document;
    Bytes payload(1000);
    // Multiples of 7 run through all 256 byte values before they repeat, so a payload loaded from
    // a slightly wrong offset would not compare equal.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    AddBlob(&document, u"Big", payload);
    SParsed parsed(WriteBrace(document));
    ASSERT_NE(parsed.document, nullptr);
    ASSERT_EQ(parsed.document->GetChildren().size(), 1u);
    const auto* blob = static_cast<const CXmlText*>(parsed.document->GetChildren()[0]);
    // The blob refers to the very reader that was parsed, not to a copy, so that reader has to
    // outlive any use of the payload.
    EXPECT_EQ(blob->GetStream(), &parsed.reader);
    EXPECT_TRUE(blob->GetPayload().empty());
    EXPECT_EQ(blob->GetByteSize(), 1000u);
    // The mark and "Big:(" are six units or 12 bytes, and the count adds 8, so the payload begins
    // at byte 20.
    EXPECT_EQ(blob->GetOffset(), Units(u"\uFEFFBig:(").size() + 8);
    Bytes loaded;
    EXPECT_TRUE(blob->LoadPayload(loaded));
    EXPECT_EQ(loaded, payload);
}

TEST(XmlBraceRoundTrip, ABoundBlobOfSizeZeroIsWrittenWithCountZero)
{
    // An empty blob made in memory writes nothing at all, but one that was read with a count of
    // zero keeps its name and count. Otherwise reading a file and writing it again would drop the
    // item.
    const Bytes input = Units(u"\uFEFFZ:(") + Count64(0) + Units(u")\n");
    SParsed parsed(input);
    ASSERT_NE(parsed.document, nullptr);
    EXPECT_EQ(WriteBrace(*parsed.document), input);
}

TEST(XmlBraceRoundTrip, ValuesComeBackAsTheyWere)
{
    // Control units (a carriage return, NUL) go as unit references and come back too.
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"a\"b", u"a\"b"},
        {u"&amp;", u"&amp;"},
        {u"&lt;x&gt;&quot;&apos;", u"&lt;x&gt;&quot;&apos;"},
        {u"& &am &amp", u"& &am &amp"},
        {u"<>'", u"<>'"},
        {u"CR\r\nLF", u"CR\r\nLF"},
        {std::u16string(u"NUL\0\x1F", 5), std::u16string(u"NUL\0\x1F", 5)},
        {u"", u""},
        {u"\u00e9\u4e2d\xD83D\xDE00", u"\u00e9\u4e2d\xD83D\xDE00"},
    };
    for (const auto& [value, expected] : cases)
    {
        CXmlDocument document;
        // Name gets a line of its own ahead of the other attributes, so each value is tried in
        // both positions.
        AddElement(&document, u"E", {{u"Name", value}, {u"Other", value}});
        SParsed parsed(WriteBrace(document));
        ASSERT_NE(parsed.document, nullptr) << Narrow(value);
        const auto* element = static_cast<const CXmlElement*>(parsed.document->GetChildren().at(0));
        EXPECT_EQ(*element->FindAttribute(u"Name"), expected) << Narrow(value);
        EXPECT_EQ(*element->FindAttribute(u"Other"), expected) << Narrow(value);
    }
}

TEST(XmlBraceRoundTrip, CommentsKeepTheirTextAndCannotEndEarly)
{
    ResetLogForTesting();
    CXmlDocument document;
    (new CXmlComment(u"lone * star &amp;"))->SetParent(&document);
    (new CXmlComment(u"holds */ its end"))->SetParent(&document);
    AddElement(&document, u"After");
    SParsed parsed(WriteBrace(document));
    EXPECT_EQ(Describe(parsed.document.get()),
              "document\n  comment lone * star &amp;\n  comment holds */ its end\n  element After\n");
}

// Names the reader would skip, end early or take for another item are written so that they read
// back as they were; type names keep their file form ("Group/File"), which older files hold.
TEST(XmlBraceRoundTrip, NamesComeBackAsTheyWere)
{
    // These names collide with the syntax: a colon ends a key, braces open and close elements, a
    // slash begins a comment and otherwise reads as a colon, and blanks in front are skipped.
    // "&#x3A;" is the spelling of a reference to a colon and must come back as those six
    // characters.
    const std::u16string names[] = {u":",  u":x", u" lead", u"\tlead", u"{b", u"}c", u"/d", u"a:b",
                                    u"a/b", u"q\"&", u"cr\r", u"",    u"&#x3A;", u"<x"};
    for (const std::u16string& name : names)
    {
        CXmlDocument document;
        // Each name is used as an attribute, a child element, a blob and an element at document
        // level. The attribute After shows that the reader finds the next key again behind the odd
        // name.
        CXmlElement* parent = AddElement(&document, u"Parent", {{name, u"v"}, {u"After", u"w"}});
        AddElement(parent, name, {{u"Name", u"n"}});
        AddBlob(parent, name, {1, 2});
        AddElement(&document, name);
        SParsed parsed(WriteBrace(document));
        ASSERT_NE(parsed.document, nullptr) << Narrow(name);
        EXPECT_EQ(Describe(parsed.document.get()), Describe(&document)) << Narrow(name);
    }
    // A colon in a type name is written as a plain slash, without any escape. A real slash, as in
    // "a/b" above, therefore needs another spelling, or the two names would come back the same.
    CXmlDocument typed;
    AddElement(&typed, u"Group:File");
    const Bytes written = WriteBrace(typed);
    EXPECT_EQ(written, Units(u"\uFEFF\nGroup/File:\n{\n\n}\n"));
}

// A comment that comes first inside an element, as the writer puts it after the attributes, is
// read as a comment rather than as the start of a key.
TEST(XmlBraceRoundTrip, ACommentBeforeTheFirstChildIsAComment)
{
    CXmlDocument document;
    CXmlElement* element = AddElement(&document, u"E", {{u"A", u"1"}});
    (new CXmlComment(u"first"))->SetParent(element);
    AddElement(element, u"Child");
    SParsed parsed(WriteBrace(document));
    EXPECT_EQ(Describe(parsed.document.get()), Describe(&document));
}

TEST(XmlBraceRoundTrip, ThroughAFileLargerThanTheReadBlock)
{
    const fs::path path = fs::path(std::getenv("HOME")) / "XmlBraceRoundTrip.qor";
    CXmlDocument document;
    for (int i = 0; i < 300; ++i)
    {
        CXmlElement* element = AddElement(&document, u"Item:Node", {{u"Name", std::u16string(u"n").append(200, u'x')}});
        // The sizes run from 500 to 1098 bytes and are all even, so no blob is padded and the
        // trees can be compared directly.
        AddBlob(element, u"Data", Bytes(static_cast<size_t>(500 + i * 2), static_cast<uint8_t>(i)));
    }
    {
        // The braces around this part destroy the writer before the file is opened again for
        // reading.
        std::unique_ptr<CFileWriter> writer = CFileWriter::Create(path.u16string().c_str());
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(document.WriteBrace(*writer, 0));
    }
    std::unique_ptr<CFileReader> reader = CFileReader::Open(path.u16string().c_str());
    ASSERT_NE(reader, nullptr);
    // Makes sure that the file really is larger than the block: the payloads come to 239700 bytes
    // and the names to 120600, against a limit of 262144.
    ASSERT_GT(reader->Size(), 256u * 1024);
    std::unique_ptr<CXmlDocument> parsed = ParseMarkupDocument(*reader);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(Describe(parsed.get()), Describe(&document));
    // The order matters: the blobs refer to the reader, so the document goes first, and the reader
    // lets go of the file before it is removed.
    parsed.reset();
    reader.reset();
    fs::remove(path);
}

/// A node file of tens of thousands of elements, nested, with every kind of value a reader has to
/// take apart (entities, unit references, long values that cross the read block and the arena's
/// blocks, empty and repeated names), comments and blobs. The XML syntax has no way to write a "/"
/// in an element's name or a control unit, so forXml leaves those out.
std::unique_ptr<CXmlDocument> LargeDocument(bool forXml)
{
    auto document = std::make_unique<CXmlDocument>();
    // The chain of open parents. The document stays at the bottom, because an entry is only taken
    // off while there is more than one, so back() is always valid.
    std::vector<CXmlNode*> open{document.get()};
    // A fixed start makes each run build the same document, so a failure can be repeated.
    uint32_t seed = 12345;
    const auto next = [&seed] {
        // The multiplication wraps at 32 bits by design. The lowest eight bits are dropped,
        // because the low bits of such a generator repeat after very few steps; the result lies
        // between 0 and 65535.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    const std::u16string pieces[] = {u"12.5,-3.25,1024", u"A & B", u"\"quoted\"", u"", u"tab\there", u"\u00e9\u4e2d\U0001F600",
                                     u"ctl\x01\x1f", u"/Path/To:Node", u"&amp;lt;", u"}{:", u"x"};
    for (int i = 0; i < 12000; ++i)
    {
        const unsigned r = next();
        if (open.size() > 1 && r % 7 == 0)
            open.pop_back();
        std::u16string name = (r % 3 == 0) ? u"Transform:Node" : (r % 3 == 1) ? u"Group" : u"Value:F32";
        if (r % 97 == 0 && !forXml)
            name += u"/odd&name";
        CXmlElement* element = AddElement(open.back(), name, {{u"Name", u"Node" + std::u16string(1, char16_t(u'A' + r % 26))}});
        const unsigned attributes = next() % 6;
        for (unsigned a = 0; a < attributes; ++a)
        {
            const unsigned k = next();
            const std::u16string& piece = pieces[k % std::size(pieces)];
            // Odd turns use the key Position, so an element with four or five attributes has it
            // twice. Both must come back, in order.
            element->AddAttribute(a % 2 ? u"Position" : u"K" + std::u16string(1, char16_t(u'a' + k % 5)),
                                  forXml && piece.starts_with(u"ctl") ? u"ctl" : piece);
        }
        // Hits at 17, 5017 and 10017, which gives three values of 100017, 105017 and 110017 units.
        if (i % 5000 == 17)
            element->AddAttribute(u"Long", std::u16string(100000 + i, char16_t(u'a' + i % 26)));
        if (i % 1000 == 3)
            (new CXmlComment(std::u16string(u"note */ ") + char16_t(u'0' + i % 10)))->SetParent(element);
        // Hits at 5, 1505 and so on. As 1500 is a multiple of 300, i % 300 is 5 each time and
        // every blob has ten bytes. The factor 2 keeps the length even; an odd payload would come
        // back with a padding byte and differ.
        if (i % 1500 == 5)
            AddBlob(element, u"Data", Bytes(static_cast<size_t>(2 * (i % 300)), static_cast<uint8_t>(i)));
        // At most 40 entries are open, the document included, so the nesting stays far below the
        // limit of the reader.
        if (r % 4 == 0 && open.size() < 40)
            open.push_back(element);
    }
    return document;
}

/// Where two long descriptions first differ, with a little context, or "" when they are equal
/// (a plain comparison of megabytes would make the failure message unreadable).
std::string FirstDifference(const std::string& a, const std::string& b)
{
    if (a == b)
        return "";
    size_t at = 0;
    // If one text is the beginning of the other, this stops at the end of the shorter one. The
    // start computed below is then still within both, so substr does not throw.
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const size_t from = at > 200 ? at - 200 : 0;
    return "at " + std::to_string(at) + ":\n" + a.substr(from, 400) + "\n----\n" + b.substr(from, 400);
}

TEST(XmlBraceRoundTrip, ALargeNodeFileReadsBackEqual)
{
    const std::unique_ptr<CXmlDocument> document = LargeDocument(false);
    const Bytes written = WriteBrace(*document);
    // Guards the purpose of the test: if changes to LargeDocument made it small, the parse might
    // no longer cross any block boundary.
    ASSERT_GT(written.size(), 1u << 20);
    SParsed parsed(written);
    ASSERT_NE(parsed.document, nullptr);
    EXPECT_EQ(FirstDifference(Describe(parsed.document.get()), Describe(document.get())), "");
    // Byte for byte: names and values with units that Describe shows as "?" come back too.
    EXPECT_TRUE(WriteBrace(*parsed.document) == written);

    // Through the XML syntax as well.
    const std::unique_ptr<CXmlDocument> forXml = LargeDocument(true);
    SParsed fromXml(WriteXml(*forXml));
    ASSERT_NE(fromXml.document, nullptr);
    // Blank text is left out on both sides, because the XML reader stores the line feeds between
    // tags as text that the built document never had.
    EXPECT_EQ(FirstDifference(Describe(fromXml.document.get(), true), Describe(forXml.get(), true)), "");
}

TEST(XmlBraceRoundTrip, ReadElementsOutliveTheirDocumentAndTakeEdits)
{
    CXmlDocument source;
    CXmlElement* top = AddElement(&source, u"Top:Node", {{u"Name", u"top"}, {u"Position", u"1,2,3"}});
    // The tree has no blob on purpose. A blob that was read needs its stream, so it could not be
    // loaded after the stream is gone, while names, values and comments must not depend on it.
    AddElement(top, u"Inner", {{u"Text", u"a & \"b\""}});
    (new CXmlComment(u"kept"))->SetParent(top);
    auto parsed = std::make_unique<SParsed>(WriteBrace(source));
    ASSERT_NE(parsed->document, nullptr);
    auto* first = static_cast<CXmlElement*>(parsed->document->GetChildren().at(0));
    const std::string before = Describe(first);
    // Detaching passes the ownership to the test, so destroying the document does not delete this
    // element. It must happen before the reset.
    first->SetParent(nullptr);
    parsed.reset();  // the document, its reader and the rest of its tree are gone
    EXPECT_EQ(Describe(first), before);

    const std::u16string oldName = first->GetName().str();
    first->SetName(u"Renamed");
    // Ten names are used ten times each, with values of 0 to 99 units. FindAttribute answers the
    // first of a name, so Added9 has nine units, while the last attribute in the list has 99. This
    // many additions also make the list grow beyond what was read.
    for (int i = 0; i < 100; ++i)
        first->AddAttribute(u"Added" + std::u16string(1, char16_t(u'0' + i % 10)), std::u16string(i, u'v'));
    EXPECT_EQ(first->GetName(), u"Renamed");
    // Reads the unit just behind the name: text that was set later must end in a NUL as well, for
    // callers that use c_str.
    EXPECT_EQ(first->GetName().c_str()[first->GetName().size()], u'\0');
    ASSERT_NE(first->FindAttribute(u"Added9"), nullptr);
    EXPECT_EQ(*first->FindAttribute(u"Added9"), std::u16string(9, u'v'));
    EXPECT_EQ(first->GetAttributes().back().second.size(), 99u);

    CXmlDocument other;
    // Gives the detached element an owner again; it is deleted with this document at the end of
    // the test.
    first->SetParent(&other);
    EXPECT_EQ(other.GetChildren().size(), 1u);
    EXPECT_NE(oldName, u"Renamed");
}

TEST(XmlRoundTrip, TheXmlFormReadsBackTheSameTree)
{
    std::unique_ptr<CXmlDocument> document = SampleDocument();
    const Bytes written = WriteXml(*document);
    SParsed parsed(written);
    ASSERT_NE(parsed.document, nullptr);
    // The XML reader keeps the blanks before a closing tag as the element's text.
    EXPECT_EQ(Describe(parsed.document.get(), true), kSampleTree);
    const auto* root = static_cast<const CXmlElement*>(parsed.document->GetChildren().at(0));
    // The reader keeps only the last run of text, here the line feed between the last child and
    // the closing tag. The root is written without indentation, so there are no tabs in it.
    EXPECT_EQ(root->GetText(), u"\n");
    EXPECT_EQ(parsed.document->GetVersion(), u"1.0");
    EXPECT_EQ(parsed.document->GetEncoding(), u"utf-16");

    // Read from XML, written in braces: the same bytes as the brace form of the original.
    EXPECT_EQ(WriteBrace(*parsed.document), WriteBrace(*document));
}

TEST(XmlWriter, WritesTheExactUnits)
{
    CXmlDocument document;
    // A is added first, yet Name is written first. Values here also escape the angle brackets,
    // which the brace form leaves alone, and the colon of the tag becomes a hyphen.
    CXmlElement* group = AddElement(&document, u"Group:File", {{u"A", u"<&>"}, {u"Name", u"g"}});
    AddElement(group, u"Leaf", {{u"K", u"v"}});
    AddElement(&document, u"Bare", {{u"A", u"1"}, {u"B", u"2"}});
    (new CXmlComment(u"c"))->SetParent(&document);
    AddBlob(&document, u"B", {1, 0});
    // In this syntax the name of a blob ends with a NUL, followed by the count and the raw
    // payload. The literal needs its sv suffix: converted from a plain pointer, the text would end
    // before that NUL and the expected bytes would be one unit short.
    EXPECT_EQ(WriteXml(document),
              (Units(u"\uFEFF<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
                    u"<Group-File  Name=\"g\"\n\tA=\"&lt;&amp;&gt;\">\n"
                    u"\t\t<Leaf \t\t\tK=\"v\"/>\n"
                    u"</Group-File>\n"
                    u"<Bare \n\tA=\"1\"\n\tB=\"2\"\n/>\n"
                    u"<!--c-->\n"
                    u"<![CDATA[B\0"sv) +
                  Count64(1) + Bytes{1, 0} + Units(u"]]>\n")));
}

TEST(XmlWriter, RefusesAnEncodingOtherThanUtf16)
{
    CXmlDocument document(u"Unknown", u"Unknown");
    AddElement(&document, u"E");
    CVectorWriter writer;
    EXPECT_FALSE(document.WriteXml(writer, 0));
    // The encoding is checked before anything is written, so not even the mark reaches the stream
    // and a refused write leaves no partial output.
    EXPECT_TRUE(writer.data.empty());
}

// ---- Reading: what the readers accept beyond what the writer writes ----

struct SReadCase
{
    const char* label;
    Bytes input;
    const char* tree;  ///< the expected tree, or "(nothing)" for a failed parse
};

TEST(ParseMarkupDocument, ReadsTheLenientAndQuirkyForms)
{
    // An opening brace may be missing or repeated, but each closing brace ends one element, so the
    // second form gives two siblings. The count alone decides where a payload ends, so ")" and a
    // quote may be part of it. In XML a blank before "=" stays in the attribute's name, hence "y
    // =2", and a later run of text replaces an earlier one.
    const SReadCase cases[] = {
        {"one line, no blanks", Units(u"\uFEFFE:{Name:\"n\"K:\"v\"}"), "document\n  element E [Name=n] [K=v]\n"},
        {"nothing between the braces", Units(u"\uFEFF" u"E:{}"), "document\n  element E\n"},
        {"no brace, or many", Units(u"\uFEFF" u"A: K:\"1\" } B:{{{ }"),
         "document\n  element A [K=1]\n  element B\n"},
        {"carriage returns between items", Units(u"\uFEFF\r\nE:\r\n{\r\n\tK:\"v\"\r\n}\r\n"),
         "document\n  element E [K=v]\n"},
        {"any units between key and quote", Units(u"\uFEFF" u"E:{ K: junk \"v\" }"), "document\n  element E [K=v]\n"},
        {"slash in a tag reads as a colon", Units(u"\uFEFF" u"A/B:{}"), "document\n  element A:B\n"},
        {"attribute after a child and at document level are dropped",
         Units(u"\uFEFF" u"Top:\"x\"\nE:{ C:{ } K:\"v\" }"), "document\n  element E\n    element C\n"},
        {"comment among the attributes is a child and the head goes on",
         Units(u"\uFEFF" u"E:{ /*c*/ K:\"v\" C:{ } /*d*/ }"),
         "document\n  element E [K=v]\n    comment c\n    element C\n    comment d\n"},
        {"blob payload may hold ')' and quotes; units before ')' ignored",
         Units(u"\uFEFF" u"E:{ B: (") + Count64(2) + Units(u")\"") + Units(u" junk ) }"),
         "document\n  element E\n    blob B (41,0,34,0,)\n"},
        {"duplicate attributes kept in order", Units(u"\uFEFF" u"E:{ A:\"1\" A:\"2\" }"),
         "document\n  element E [A=1] [A=2]\n"},
        {"blanks between key and quote, entities between plain pairs",
         Units(u"\uFEFF" u"E:{ A:\n\t\"1\" B:\"x&amp;y\r\" C:\"3\" D: {} }"),
         "document\n  element E [A=1] [B=x&y] [C=3]\n    element D\n"},
        {"cut off after a complete child leaves the open elements",
         Units(u"\uFEFF" u"A:{ B:{ }"), "document\n  element A\n    element B\n"},
        {"a NUL ends the document", Units(u"\uFEFF" u"A:{ }\n") + Units(std::u16string(1, u'\0')) + Units(u"}}}"),
         "document\n  element A\n"},
        {"a trailing odd byte is no unit", Units(u"\uFEFF" u"A:{ }") + Bytes{0x7D}, "document\n  element A\n"},
        {"BOM only", Units(u"\uFEFF"), "document\n"},
        {"BOM and blanks", Units(u"\uFEFF \r\n\t "), "document\n"},
        {"XML with the mark", Units(u"\uFEFF<?xml version=\"1.0\" encoding=\"utf-16\"?><a-b k=\"v\"/>"),
         "document\n  element a:b [k=v]\n"},
        {"XML after one blank without the mark", Units(u" <a/>"), "document\n  element a\n"},
        {"XML keeps the last run of text",
         Units(u"\uFEFF<a>first<b/>last &amp; more</a>"), "document\n  element a text=last & more\n    element b\n"},
        {"XML comment keeps single and double hyphens",
         Units(u"\uFEFF<!-- a - b -- c --->"), "document\n  comment  a - b -- c -\n"},
        {"XML attributes over lines", Units(u"\uFEFF<a\n\tx=\"1\"\n\ty = \"2\" >t</a>"),
         "document\n  element a [x=1] [y =2] text=t\n"},
        {"XML leaves open elements at the end", Units(u"\uFEFF<a><b>"), "document\n  element a\n    element b\n"},
    };
    for (const SReadCase& c : cases)
    {
        SParsed parsed(c.input);
        EXPECT_EQ(Describe(parsed.document.get()), c.tree) << c.label;
    }
}

TEST(ParseMarkupDocument, AValueNoElementHeadReadsIsLoggedByName)
{
    // The log file keeps the lines of the tests before: only what each parse adds is read.
    const auto addedBy = [](const Bytes& input) {
        // LogText gives one character for each unit, so the earlier length is also the place where
        // the new lines start.
        const size_t before = LogText().size();
        SParsed parsed(input);
        EXPECT_NE(parsed.document, nullptr);
        return LogText().substr(before);
    };
    // Values in the head are read, and nothing is said.
    EXPECT_EQ(addedBy(Units(u"\uFEFF" u"E:{ Speed:\"1\" C:{ } }")).find("is not read"), std::string::npos);
    const std::pair<const char*, Bytes> cases[] = {
        {"Speed", Units(u"\uFEFF" u"E:{ C:{ } Speed:\"1\" }")},
        {"Top", Units(u"\uFEFF" u"Top:\"x\"\nE:{ }")},
    };
    // Both values are well formed but stand where no element takes them: one after a child has
    // ended the list of attributes, one outside any element. The parse succeeds without them, so
    // the log line with the key is the only trace.
    for (const auto& [key, input] : cases)
    {
        const std::string added = addedBy(input);
        EXPECT_NE(added.find(std::string("the value '") + key + "'"), std::string::npos) << added;
    }
}

TEST(ParseMarkupDocument, RejectsMalformedInputCleanly)
{
    // Where the input ends decides the outcome. "E:{ " stops while attributes may still follow and
    // fails, whereas "A:{ B:{ }" in the table of accepted forms stops after a finished child and
    // is kept. Likewise "<" as the very first unit is refused without the mark, but one blank
    // ahead of it is accepted.
    const SReadCase cases[] = {
        {"empty file", Bytes{}, "(nothing)"},
        {"one byte", Bytes{0xFF}, "(nothing)"},
        {"XML without the mark", Units(u"<?xml version=\"1.0\"?><a/>"), "(nothing)"},
        {"brace without the mark", Units(u"E:{ }"), "(nothing)"},
        {"close at document level", Units(u"\uFEFF}"), "(nothing)"},
        {"element head cut off", Units(u"\uFEFF" u"E:{ "), "(nothing)"},
        {"no colon", Units(u"\uFEFF" u"Element"), "(nothing)"},
        {"unterminated value", Units(u"\uFEFF" u"E:{ Name:\"abc }\n"), "(nothing)"},
        {"unterminated document attribute", Units(u"\uFEFF" u"K:\"abc"), "(nothing)"},
        {"unterminated comment", Units(u"\uFEFF/* never ends *"), "(nothing)"},
        {"comment with one slash", Units(u"\uFEFF/ x"), "(nothing)"},
        {"blob count cut short", Units(u"\uFEFF" u"B:(") + Bytes{1, 0, 0}, "(nothing)"},
        {"blob without ')'", Units(u"\uFEFF" u"B:(") + Count64(1) + Units(u"x"), "(nothing)"},
        {"XML closing tag mismatch", Units(u"\uFEFF<a></b>"), "(nothing)"},
        {"XML closing tag at document level", Units(u"\uFEFF</a>"), "(nothing)"},
        {"XML unterminated attribute", Units(u"\uFEFF<a k=\"v/>"), "(nothing)"},
        {"XML attribute without a name", Units(u"\uFEFF<a =\"v\"/>"), "(nothing)"},
        {"XML text that never meets '<'", Units(u"\uFEFF<a>text"), "(nothing)"},
        {"XML bad declaration", Units(u"\uFEFF<?xmm?>"), "(nothing)"},
        {"XML declaration cut off", Units(u"\uFEFF<?xml version=\"1"), "(nothing)"},
        {"XML unterminated comment", Units(u"\uFEFF<!-- x --"), "(nothing)"},
        {"XML blob count cut short", Units(u"\uFEFF<![CDATA[b") + Bytes{0, 0, 1, 0}, "(nothing)"},
        {"XML lone '<'", Units(u"\uFEFF<"), "(nothing)"},
    };
    for (const SReadCase& c : cases)
    {
        SParsed parsed(c.input);
        // A refused parse must give null and not the part of the tree that was read up to the
        // fault.
        EXPECT_EQ(Describe(parsed.document.get()), c.tree) << c.label;
    }
}

TEST(ParseMarkupDocument, RefusesABlobThatRunsPastTheEndWithALogLine)
{
    // The first count asks for 20 bytes where only 6 follow. Doubling 0x8000000000000001 wraps to
    // 2 in 64 bits, which is just the size of the ")" behind it, so the count must be checked
    // before it is multiplied.
    const std::pair<const char*, Bytes> cases[] = {
        {"truncated brace blob", Units(u"\uFEFF" u"B:(") + Count64(10) + Bytes{1, 2, 3, 4} + Units(u")")},
        {"huge brace count", Units(u"\uFEFF" u"B:(") + Count64(UINT64_MAX) + Units(u"))")},
        {"count whose byte size wraps", Units(u"\uFEFF" u"B:(") + Count64(0x8000000000000001ull) + Units(u")")},
        {"truncated XML blob",
         Units(u"\uFEFF<![CDATA[b") + Units(std::u16string(1, u'\0')) + Count64(1u << 30) + Units(u"]]>")},
    };
    for (const auto& [label, input] : cases)
    {
        // Cleared for each case, so that the message of one case cannot satisfy the check of the
        // next.
        ResetLogForTesting();
        SParsed parsed(input);
        EXPECT_EQ(parsed.document, nullptr) << label;
        EXPECT_NE(LogText().find("runs past the end of the stream"), std::string::npos) << label << LogText();
    }
}

TEST(ParseMarkupDocument, RefusesNestingBeyondTheLimitWithALogLine)
{
    auto brace = [](size_t depth) {
        std::u16string text = u"\uFEFF";
        for (size_t i = 0; i < depth; ++i)
            text += u"E:{";
        text += std::u16string(depth, u'}');
        return Units(text);
    };
    auto xml = [](size_t depth) {
        std::u16string text = u"\uFEFF";
        for (size_t i = 0; i < depth; ++i)
            text += u"<e>";
        for (size_t i = 0; i < depth; ++i)
            text += u"</e>";
        return Units(text);
    };
    {
        // The limit itself is still accepted and one level more is refused, which fixes the
        // comparison exactly.
        SParsed parsed(brace(kMarkupMaxDepth));
        EXPECT_NE(parsed.document, nullptr);
        SParsed parsedXml(xml(kMarkupMaxDepth));
        EXPECT_NE(parsedXml.document, nullptr);
    }
    // At 200000 levels, unlimited recursion could exhaust the stack; the reader has to stop at the
    // limit instead. The explicit size_t gives both values the same type, which the list in braces
    // needs.
    for (size_t depth : {kMarkupMaxDepth + 1, size_t{200000}})
    {
        ResetLogForTesting();
        SParsed parsed(brace(depth));
        EXPECT_EQ(parsed.document, nullptr) << depth;
        // The number is spelled out here and not taken from kMarkupMaxDepth, so this text has to
        // follow if the reported limit changes.
        EXPECT_NE(LogText().find("deeper than 1000 levels"), std::string::npos) << LogText();

        ResetLogForTesting();
        SParsed parsedXml(xml(depth));
        EXPECT_EQ(parsedXml.document, nullptr) << depth;
        EXPECT_NE(LogText().find("deeper than 1000 levels"), std::string::npos) << LogText();
    }
}

/// A reader whose visible size can be cut, as a file that changed on disk after it was parsed.
class CShrinkingReader : public CMemoryReader
{
public:
    // The size starts at the full length, so the parse sees everything; the test lowers it
    // afterwards. Only a pointer to the bytes is kept, so they must outlive the reader.
    CShrinkingReader(const Bytes& bytes) : CMemoryReader(bytes.data(), bytes.size()), size(bytes.size()) {}
    uint64_t Size() override { return size; }
    size_t Read(void* buffer, size_t count) override
    {
        const uint64_t at = static_cast<uint64_t>(Tell());
        // The position may lie beyond the reduced size, and size - at would then wrap to a huge
        // number. That case is answered with 0 before the subtraction is made.
        return at >= size ? 0 : CMemoryReader::Read(buffer, std::min<uint64_t>(count, size - at));
    }
    uint64_t size;
};

TEST(XmlBraceWriter, ABoundBlobWhoseSourceShrankFailsTheWrite)
{
    const Bytes input = Units(u"\uFEFF" u"E:{ B:(") + Count64(4) + Bytes(8, 9) + Units(u") }");
    CShrinkingReader stream(input);
    std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(stream);
    ASSERT_NE(document, nullptr);
    // The input has 38 bytes, so 26 stay visible. The payload starts at byte 24, behind 16 bytes
    // of text and 8 of count, which leaves two of its eight bytes.
    stream.size = input.size() - 12;

    ResetLogForTesting();
    CVectorWriter writer;
    // Payloads are copied from the source stream only now, so a source that changed after the
    // parse shows up during the write and has to fail it.
    EXPECT_FALSE(document->WriteBrace(writer, 0));
    EXPECT_NE(LogText().find("cannot be written"), std::string::npos) << LogText();
    const auto* blob = static_cast<const CXmlText*>(document->GetChildren().at(0)->GetChildren().at(0));
    Bytes payload;
    EXPECT_FALSE(blob->LoadPayload(payload));
}

// ---- The text functions ----

TEST(ReadMarkupToken, DecodesEntitiesAndDropsControlUnits)
{
    struct SCase
    {
        std::u16string input;
        std::u16string delimiters;
        // The delimiter that ended the token, or 0 when the end of the input or a NUL came first.
        char16_t answer;
        std::u16string token;
    };
    // A raw carriage return or other control unit is dropped, while tab and line feed stay. A
    // quote that comes from "&quot;" is text and never ends the token. An "&" that starts no
    // complete entity is kept as it is, so "&&lt;" gives "&<".
    const SCase cases[] = {
        {u"abc:rest", u":", u':', u"abc"},
        {u"&lt;&gt;&amp;&quot;&apos;\"", u"\"", u'"', u"<>&\"'"},
        {u"&amp &ampx; &am", u"", 0, u"&amp &ampx; &am"},
        {u"&&lt;", u"", 0, u"&<"},
        {u"a\r\x01\tb\nc=", u"=", u'=', u"a\tb\nc"},
        {u"ab", u":", 0, u"ab"},
        {std::u16string(u"ab\0cd:", 6), u":", 0, u"ab"},
        {u"&quot;:", u"\"", 0, u"\":"},
        // Runs longer than the eight units the readers look at in one step, with TAB and LF in them.
        {u"0123456789abcdef\tghij\nklmnopq\"after", u"\"", u'"', u"0123456789abcdef\tghij\nklmnopq"},
        {u"0123456789abcdefghijklmn\x02op\"", u"\"", u'"', u"0123456789abcdefghijklmnop"},
        {u"0123456789abcdefghijklmn&amp;op:", u":", u':', u"0123456789abcdefghijklmn&op"},
        {u"0123456789abcdefghijklmnop", u"\"", 0, u"0123456789abcdefghijklmnop"},
        // An entity is only one when whole before the delimiter.
        {u"&#x41;&lt\"", u"\"", u'"', u"A&lt"},
        {u"x&#x41\";\"", u"\"", u'"', u"x&#x41"},
    };
    for (const SCase& c : cases)
    {
        const Bytes bytes = Units(c.input);
        CMemoryReader stream(bytes.data(), bytes.size());
        CMarkupReader reader(stream);
        std::u16string token;
        EXPECT_EQ(ReadMarkupToken(reader, c.delimiters, token), c.answer) << Narrow(c.input);
        EXPECT_EQ(token, c.token) << Narrow(c.input);
        const uint64_t after = reader.Tell();

        // Into an arena: the same answer, text and position, and a NUL after the text.
        CMemoryReader again(bytes.data(), bytes.size());
        // The first reader has already moved on, so the second way of reading starts with a fresh
        // stream over the same bytes.
        CMarkupReader arenaReader(again);
        std::u16string scratch;
        CMarkupText text;
        EXPECT_EQ(ReadMarkupTokenText(arenaReader, c.delimiters, arenaReader.Arena(), scratch, text), c.answer)
            << Narrow(c.input);
        EXPECT_EQ(text, c.token) << Narrow(c.input);
        EXPECT_EQ(text.c_str()[text.size()], u'\0');
        // Both functions must stop at the same unit, or a parser that mixes them would read the
        // following item from the wrong place.
        EXPECT_EQ(arenaReader.Tell(), after) << Narrow(c.input);
    }
}

TEST(ReadMarkupTextUntil, ResumesAfterAPartialTerminator)
{
    struct SCase
    {
        std::u16string input;
        std::u16string terminator;
        bool found;
        std::u16string text;
        std::u16string rest;
    };
    const SCase cases[] = {
        {u"a**/b", u"*/", true, u"a*", u"b"},
        {u"x*y*/", u"*/", true, u"x*y", u""},
        {u"a- b---->z", u"-->", true, u"a- b--", u"z"},
        {u"\r\n&amp;*/", u"*/", true, u"\r\n&", u""},
        {u"never *", u"*/", false, u"never *", u""},
    };
    for (const SCase& c : cases)
    {
        const Bytes bytes = Units(c.input);
        CMemoryReader stream(bytes.data(), bytes.size());
        CMarkupReader reader(stream);
        std::u16string text;
        EXPECT_EQ(ReadMarkupTextUntil(reader, c.terminator, text), c.found) << Narrow(c.input);
        EXPECT_EQ(text, c.text) << Narrow(c.input);
        if (c.found)
        {
            std::u16string rest;
            // Without delimiters this reads to the end of the input, so rest shows that the
            // terminator was consumed and nothing behind it.
            ReadMarkupToken(reader, u"", rest);
            EXPECT_EQ(rest, c.rest) << Narrow(c.input);
        }
    }
}

TEST(MarkupText, EscapesForEachSyntax)
{
    CVectorWriter brace;
    EXPECT_TRUE(EscapeBraceValue(brace, u"\"&<>'\n"));
    EXPECT_EQ(brace.data, Units(u"&quot;&amp;<>'\n"));
    CVectorWriter xml;
    EXPECT_TRUE(EscapeXmlValue(xml, u"\"&<>'\n"));
    EXPECT_EQ(xml.data, Units(u"&quot;&amp;&lt;&gt;&apos;\n"));
    CVectorWriter tabs;
    EXPECT_TRUE(WriteMarkupTabs(tabs, 3));
    // A negative depth counts as success and writes nothing, so tabs still holds just the three
    // from the line before.
    EXPECT_TRUE(WriteMarkupTabs(tabs, -1));
    EXPECT_EQ(tabs.data, Units(u"\t\t\t"));
}

// ---- The model ----

TEST(XmlNode, ParentsOwnAndDetachTheirChildren)
{
    CXmlDocument document;
    CXmlElement* a = AddElement(&document, u"A");
    CXmlElement* b = AddElement(&document, u"B");
    CXmlElement* c = AddElement(a, u"C");
    EXPECT_EQ(document.GetSize(), 24u);
    EXPECT_EQ(a->GetParent(), &document);

    // Setting a new parent also takes the node out of the old parent's list. If it stayed in both,
    // it would be deleted twice.
    c->SetParent(b);
    c->SetParent(b);  // same parent: nothing happens
    EXPECT_TRUE(a->GetChildren().empty());
    ASSERT_EQ(b->GetChildren().size(), 1u);

    a->SetParent(&document);  // unchanged: stays first
    EXPECT_EQ(document.GetChildren().front(), a);
    // After this no parent owns the element, so the test has to delete it. C has moved to B by
    // then and is not deleted with it.
    a->SetParent(nullptr);
    EXPECT_EQ(document.GetChildren(), std::vector<CXmlNode*>{b});
    delete a;

    // The destructor has to take the node out of its parent's list, or the document would delete
    // it again at the end of the test.
    delete b;  // deletes C and leaves the document
    EXPECT_TRUE(document.GetChildren().empty());
}

TEST(XmlElement, FindAttributeAnswersTheFirstExactMatch)
{
    CXmlElement element(u"E");
    element.AddAttribute(u"Name", u"one");
    element.AddAttribute(u"Name", u"two");
    element.AddAttribute(u"Names", u"three");
    ASSERT_NE(element.FindAttribute(u"Name"), nullptr);
    EXPECT_EQ(*element.FindAttribute(u"Name"), u"one");
    EXPECT_EQ(*element.FindAttribute(u"Names"), u"three");
    // The whole name has to match, with the same case: neither the beginning of a name nor another
    // spelling of it is found, and the answer is then null.
    EXPECT_EQ(element.FindAttribute(u"Nam"), nullptr);
    EXPECT_EQ(element.FindAttribute(u"name"), nullptr);
    EXPECT_EQ(element.GetAttributes().size(), 3u);
    EXPECT_EQ(CXmlElement().GetName(), u"Unnamed");
    EXPECT_EQ(CXmlDocument().GetEncoding(), u"utf-16");
}
