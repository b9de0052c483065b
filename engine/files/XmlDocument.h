#pragma once
// Markup documents: the tree of elements, attributes, blobs and comments that node files hold, read
// in the brace syntax (every node file) or the XML syntax (also shader files) and written in the
// brace syntax. Text in both syntaxes is UTF-16LE units behind the byte-order mark.
//
// A document and its nodes are used by one thread at a time.
#include "engine/files/Stream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A text a document holds: a view of units followed by a NUL, so that c_str() is as safe as a
/// string's. Valid while the element that answered it lives and its text is not set again.
class CMarkupText : public std::u16string_view
{
public:
    constexpr CMarkupText() : std::u16string_view(u"", 0) {}
    /// text must be followed by a NUL unit at text[size].
    constexpr CMarkupText(const char16_t* text, size_t size) : std::u16string_view(text, size) {}

    const char16_t* c_str() const { return data(); }
    std::u16string str() const { return std::u16string(data(), size()); }
};

/// A name-value pair of an element.
using SMarkupAttribute = std::pair<CMarkupText, CMarkupText>;

/// The storage of a document's elements, their names and attribute texts: memory taken in large
/// blocks and given back all at once when the last node made in it is gone, so that reading a big
/// document costs a few allocations rather than several for each element, and destroying it does
/// not free them one by one. Counted: every node made in it holds it, and so does the reader.
class CMarkupArena
{
public:
    /// A new arena counted once (for the caller); firstBlock is the size of its first block.
    static CMarkupArena* Create(size_t firstBlock = 64 * 1024);
    CMarkupArena(const CMarkupArena&) = delete;
    CMarkupArena& operator=(const CMarkupArena&) = delete;

    void AddRef(uint32_t count = 1) { m_Refs.fetch_add(count, std::memory_order_relaxed); }
    void Release(uint32_t count = 1)
    {
        if (m_Refs.fetch_sub(count, std::memory_order_acq_rel) == count)
            Destroy();
    }

    /// Uninitialised memory for bytes, aligned to align (at most alignof(std::max_align_t)).
    void* Allocate(size_t bytes, size_t align)
    {
        uintptr_t at = (reinterpret_cast<uintptr_t>(m_At) + (align - 1)) & ~(uintptr_t(align) - 1);
        if (at + bytes > reinterpret_cast<uintptr_t>(m_End) || m_At == nullptr)
            return AllocateSlow(bytes, align);
        m_At = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }
    /// Takes back the unused end of the last allocation: bytes from at, which must reach its end.
    void GiveBack(void* at, size_t bytes)
    {
        if (static_cast<char*>(at) + bytes == m_At)
            m_At = static_cast<char*>(at);
    }
    /// A copy of text with its NUL.
    CMarkupText Copy(std::u16string_view text);

private:
    struct SBlock
    {
        SBlock* next;
        size_t size;
    };

    explicit CMarkupArena(size_t firstBlock) : m_NextBlock(firstBlock) {}
    ~CMarkupArena() = default;
    void* AllocateSlow(size_t bytes, size_t align);
    void Destroy();

    std::atomic<uint32_t> m_Refs{1};
    char* m_At = nullptr;
    char* m_End = nullptr;
    SBlock* m_Blocks = nullptr;
    size_t m_NextBlock;
};

/// A buffered cursor over a reader's 16-bit units that can step back: the markup readers look
/// ahead and step back unit by unit, which would cost a call into the stream for every unit.
/// It reads the stream in blocks, so the stream's own position is not kept in step with the cursor.
/// The scanning loops work on the block itself (Window), so that a run of plain units costs a
/// pointer step each rather than a call.
class CMarkupReader
{
public:
    explicit CMarkupReader(CStreamReader& stream);
    ~CMarkupReader();
    CMarkupReader(const CMarkupReader&) = delete;
    CMarkupReader& operator=(const CMarkupReader&) = delete;

    /// The next unit; false when fewer than two bytes are left or the stream fails.
    bool ReadUnit(char16_t& unit)
    {
        if (m_Position >= m_BufferStart && m_Position + 2 <= m_BufferStart + m_BufferLength)
        {
            const uint8_t* at = m_Data + (m_Position - m_BufferStart);
            unit = static_cast<char16_t>(at[0] | (at[1] << 8));
            m_Position += 2;
            return true;
        }
        return ReadUnitFilling(unit);
    }
    /// The next unit, left unread; false as ReadUnit.
    bool PeekUnit(char16_t& unit)
    {
        if (!ReadUnit(unit))
            return false;
        m_Position -= 2;
        return true;
    }
    /// Steps back by one unit (two bytes); nothing before the start.
    void Unread() { m_Position = m_Position >= 2 ? m_Position - 2 : 0; }
    /// Copies exactly count bytes; false (position unchanged) when fewer are left.
    bool ReadBytes(void* bytes, size_t count);
    /// Any byte offset up to and including the stream's size.
    bool Seek(uint64_t offset)
    {
        if (offset > m_Size)
            return false;
        m_Position = offset;
        return true;
    }
    uint64_t Tell() const { return m_Position; }
    uint64_t Size() const { return m_Size; }
    /// No whole unit is left.
    bool AtEnd() const { return m_Size - m_Position < 2; }
    CStreamReader& Stream() { return m_Stream; }
    /// The arena the readers make elements and their texts in; one per reader, made on first use
    /// and held by every element made in it, so that it outlives the reader as long as they do.
    CMarkupArena& Arena()
    {
        if (m_Arena == nullptr)
            m_Arena = CMarkupArena::Create();
        return *m_Arena;
    }
    /// The arena, counted once more for a node made in it. The reader takes the counts in batches
    /// and hands them out one by one, so that making a node costs no atomic step; it gives back
    /// what it did not hand out when it goes.
    CMarkupArena& CountedArena()
    {
        CMarkupArena& arena = Arena();
        if (m_SpareRefs == 0)
        {
            m_SpareRefs = kRefBatch;
            arena.AddRef(kRefBatch);
        }
        --m_SpareRefs;
        return arena;
    }

    /// The buffered bytes from the position on, cut to whole units (at least one); false when no
    /// whole unit is left or the stream fails. Valid until the next call that moves the cursor.
    bool Window(const uint8_t*& begin, const uint8_t*& end)
    {
        if (m_Position < m_BufferStart || m_Position + 2 > m_BufferStart + m_BufferLength)
        {
            if (!FillForWindow())
                return false;
        }
        const size_t index = static_cast<size_t>(m_Position - m_BufferStart);
        begin = m_Data + index;
        end = begin + ((m_BufferLength - index) & ~size_t(1));
        return true;
    }
    /// Moves the position to a point of the window last answered (its end included).
    void SetWindowPosition(const uint8_t* at) { m_Position = m_BufferStart + static_cast<uint64_t>(at - m_Data); }

    /// Name-value pairs (texts already in the arena) an element head collects before it takes them
    /// all at once, kept here so that their storage is reused from one element to the next.
    std::vector<SMarkupAttribute>& PendingAttributes() { return m_Pending; }
    /// Reusable token buffers: a token read into one of them and then copied costs one exact
    /// allocation at most, where a token grown in its own string may reallocate on the way.
    std::u16string& Scratch(size_t index) { return m_Scratch[index]; }

private:
    bool Fill();
    bool ReadUnitFilling(char16_t& unit);
    bool FillForWindow();

    CStreamReader& m_Stream;
    uint64_t m_Size;
    uint64_t m_Position = 0;
    std::vector<uint8_t> m_Buffer;
    const uint8_t* m_Data = nullptr;  ///< m_Buffer.data()
    uint64_t m_BufferStart = 0;  ///< byte offset of m_Buffer[0] in the stream
    size_t m_BufferLength = 0;   ///< valid bytes in m_Buffer
    std::vector<SMarkupAttribute> m_Pending;
    std::u16string m_Scratch[2];
    CMarkupArena* m_Arena = nullptr;
    static constexpr uint32_t kRefBatch = 1024;
    uint32_t m_SpareRefs = 0;  ///< counts of m_Arena taken and not yet handed to a node
};

/// The kind codes of the node classes.
enum EXmlKind : int
{
    XmlKindElement = 1,
    XmlKindComment = 2,
    XmlKindDocument = 3,
    XmlKindText = 4
};

/// The base of every node of a document: owns its children, knows its parent.
/// Nodes are made with new, or by the readers in their arena; delete suits both.
class CXmlNode
{
public:
    CXmlNode() = default;
    CXmlNode(const CXmlNode&) = delete;
    CXmlNode& operator=(const CXmlNode&) = delete;
    /// Detaches from the parent, then deletes the children.
    virtual ~CXmlNode();
    /// Runs the destructor, then gives the memory back to the heap or lets go of the arena.
    void operator delete(CXmlNode* node, std::destroying_delete_t);

    /// Eight times (children + 1); kept for callers that size things by it, nothing depends on it.
    virtual size_t GetSize() const;
    virtual int GetKind() const = 0;
    /// Writes the node in the XML syntax at depth tab units; the base writes the children.
    virtual bool WriteXml(CStreamWriter& writer, int32_t depth);
    virtual bool ReadXml(CMarkupReader& reader) = 0;
    /// Writes the node in the brace syntax at depth tab units; the base writes the children.
    virtual bool WriteBrace(CStreamWriter& writer, int32_t depth);
    virtual bool ReadBrace(CMarkupReader& reader) = 0;

    /// Moves the node to the end of parent's children; null only detaches; the same parent does nothing.
    void SetParent(CXmlNode* parent);
    CXmlNode* GetParent() const { return m_Parent; }
    const std::vector<CXmlNode*>& GetChildren() const { return m_Children; }

protected:
    bool WriteChildrenXml(CStreamWriter& writer, int32_t depth);
    bool WriteChildrenBrace(CStreamWriter& writer, int32_t depth);

    /// The arena this node's memory is in (held), or null for a node made with new.
    CMarkupArena* m_Home = nullptr;

private:
    std::vector<CXmlNode*> m_Children;
    CXmlNode* m_Parent = nullptr;
};

/// An element: a name, attributes in order (duplicates allowed) and, in the XML syntax, text content.
class CXmlElement : public CXmlNode
{
public:
    explicit CXmlElement(std::u16string_view name = u"Unnamed");
    ~CXmlElement() override;
    /// An element whose memory and texts are in the reader's arena (held until the element is deleted).
    static CXmlElement* MakeIn(CMarkupReader& reader);

    int GetKind() const override { return XmlKindElement; }
    bool WriteXml(CStreamWriter& writer, int32_t depth) override;
    bool ReadXml(CMarkupReader& reader) override;
    bool WriteBrace(CStreamWriter& writer, int32_t depth) override;
    /// Reads the head: the name and the attributes up to the first child or the closing "}".
    bool ReadBrace(CMarkupReader& reader) override;

    /// Appends the pair; an existing pair of the same name stays.
    void AddAttribute(std::u16string_view name, std::u16string_view value);
    /// The value of the first pair of exactly that name, or null.
    const CMarkupText* FindAttribute(std::u16string_view name) const;
    /// The pairs in order; valid until the next AddAttribute.
    std::span<const SMarkupAttribute> GetAttributes() const { return {m_Attributes, m_AttributeCount}; }

    const CMarkupText& GetName() const { return m_Name; }
    void SetName(std::u16string_view name) { m_Name = Texts().Copy(name); }
    const std::u16string& GetText() const { return m_Text; }
    void SetText(std::u16string text) { m_Text = std::move(text); }

private:
    struct SInArena
    {
    };
    explicit CXmlElement(SInArena) {}

    /// Where the element's texts go: its home arena, or one of its own for an element made with new.
    CMarkupArena& Texts();
    /// Appends count pairs whose texts are already in Texts().
    void TakeAttributes(const SMarkupAttribute* pairs, size_t count);

    CMarkupText m_Name;
    std::u16string m_Text;
    SMarkupAttribute* m_Attributes = nullptr;
    uint32_t m_AttributeCount = 0;
    uint32_t m_AttributeCapacity = 0;
    CMarkupArena* m_OwnArena = nullptr;
};

/// A comment; its text is written as it stands.
class CXmlComment : public CXmlNode
{
public:
    explicit CXmlComment(std::u16string text = u"No Comment");

    int GetKind() const override { return XmlKindComment; }
    bool WriteXml(CStreamWriter& writer, int32_t depth) override;
    bool ReadXml(CMarkupReader& reader) override;
    bool WriteBrace(CStreamWriter& writer, int32_t depth) override;
    bool ReadBrace(CMarkupReader& reader) override;

    const std::u16string& GetText() const { return m_Text; }
    void SetText(std::u16string text) { m_Text = std::move(text); }

private:
    std::u16string m_Text;
};

/// The root of a tree; owns every node below it.
class CXmlDocument : public CXmlNode
{
public:
    /// Documents built for writing are "1.0" / "utf-16"; the parser starts with "Unknown" twice.
    CXmlDocument(std::u16string version = u"1.0", std::u16string encoding = u"utf-16");

    int GetKind() const override { return XmlKindDocument; }
    /// Writes nothing and answers false unless the encoding is exactly "utf-16".
    bool WriteXml(CStreamWriter& writer, int32_t depth) override;
    bool ReadXml(CMarkupReader& reader) override;
    bool WriteBrace(CStreamWriter& writer, int32_t depth) override;
    bool ReadBrace(CMarkupReader& reader) override;

    const std::u16string& GetVersion() const { return m_Version; }
    const std::u16string& GetEncoding() const { return m_Encoding; }

private:
    std::u16string m_Version;
    std::u16string m_Encoding;
};

/// A blob: a named block of raw bytes, held in memory (built for writing) or bound to the reader it
/// was parsed from by offset and size, so parsing never reads payloads.
class CXmlText : public CXmlNode
{
public:
    /// An empty in-memory payload.
    explicit CXmlText(std::u16string name);
    /// Bound to stream (not owned: it must stay open and unchanged while the blob may be read).
    explicit CXmlText(CStreamReader& stream);

    int GetKind() const override { return XmlKindText; }
    bool WriteXml(CStreamWriter& writer, int32_t depth) override;
    bool ReadXml(CMarkupReader& reader) override;
    bool WriteBrace(CStreamWriter& writer, int32_t depth) override;
    bool ReadBrace(CMarkupReader& reader) override;

    const std::u16string& GetName() const { return m_Name; }
    void SetName(std::u16string name) { m_Name = std::move(name); }
    /// The in-memory payload (empty for a bound blob).
    const std::vector<uint8_t>& GetPayload() const { return m_Payload; }
    void SetPayload(std::vector<uint8_t> payload) { m_Payload = std::move(payload); }
    void SetPayload(const void* bytes, size_t count);
    /// The bound stream, or null for an in-memory blob.
    CStreamReader* GetStream() const { return m_Stream; }
    uint64_t GetOffset() const { return m_Offset; }
    /// The payload's size in bytes: the bound size, or the in-memory payload's.
    uint64_t GetByteSize() const { return m_Stream != nullptr ? m_ByteSize : m_Payload.size(); }
    /// The payload whichever way it is held; false when a bound stream cannot give all of it.
    bool LoadPayload(std::vector<uint8_t>& out) const;

private:
    /// Reads the count after the name, records offset and size and skips the payload.
    bool ReadBoundPayload(CMarkupReader& reader);
    /// The count and the payload bytes as both syntaxes write them; an odd length is padded.
    bool WritePayload(CStreamWriter& writer, std::u16string& head, const char16_t* tail);

    std::u16string m_Name;
    std::vector<uint8_t> m_Payload;
    CStreamReader* m_Stream = nullptr;
    uint64_t m_Offset = 0;
    uint64_t m_ByteSize = 0;
};

/// Deepest nesting of elements the readers accept; deeper files are refused (with a log line) so
/// that a hostile file cannot exhaust the stack of the recursive walks over the tree.
constexpr size_t kMarkupMaxDepth = 1000;

/// Reads a whole stream in the brace or the XML syntax (decided by its first significant unit);
/// null when the text is malformed.
std::unique_ptr<CXmlDocument> ParseMarkupDocument(CStreamReader& stream);

/// Appends units to out until one of delimiters is read (consumed, answered, not appended); decodes
/// "&lt;" "&gt;" "&amp;" "&quot;" "&apos;" and drops control units other than TAB and LF. Answers 0
/// at the end of the stream or at a NUL unit.
char16_t ReadMarkupToken(CMarkupReader& reader, std::u16string_view delimiters, std::u16string& out);
/// ReadMarkupToken into text held by arena: a token that ends in the buffered window with no "&"
/// or control unit in it is copied once, straight from the window; any other goes through scratch.
char16_t ReadMarkupTokenText(CMarkupReader& reader, std::u16string_view delimiters, CMarkupArena& arena,
                             std::u16string& scratch, CMarkupText& out);
/// Appends units up to terminator (consumed, not appended), control units included, decoding the
/// "&" sequences; false when the stream ends first.
bool ReadMarkupTextUntil(CMarkupReader& reader, std::u16string_view terminator, std::u16string& out);
/// Writes text with QUOTE as "&quot;" and "&" as "&amp;", so every value reads back as it was.
bool EscapeBraceValue(CStreamWriter& writer, std::u16string_view text);
/// Writes text with QUOTE, "&", "'", "<" and ">" as their entities.
bool EscapeXmlValue(CStreamWriter& writer, std::u16string_view text);
/// Writes count TAB units (none for count <= 0).
bool WriteMarkupTabs(CStreamWriter& writer, int32_t count);

// Pieces shared by the two readers and the writers.

/// Writes units as UTF-16LE; false when the writer takes fewer bytes.
bool WriteMarkupUnits(CStreamWriter& writer, std::u16string_view units);
/// Passes over units up to U+0020 (and "{" when braceIsBlank) and leaves the next one unread;
/// false at the end of the stream or at a NUL unit, which stays unread as if the input ended there.
bool SkipMarkupBlanks(CMarkupReader& reader, bool braceIsBlank);
/// Passes over every unit up to and including the next target; false at the end of the stream.
bool SkipMarkupPast(CMarkupReader& reader, char16_t target);
/// After a "&": appends the unit of the entity that follows and moves past it, or appends "&".
void DecodeMarkupEntity(CMarkupReader& reader, std::u16string& out);
/// Attaches a node the readers made to its parent, or deletes it when it could not be read.
bool AttachRead(CXmlNode* node, bool read, CXmlNode* parent);

/// In node files, lists of more elements than this, and every Byte Vector list, are written as
/// blobs rather than attributes.
inline constexpr uint32_t kNodeFileMaxAttributeElements = 256;
