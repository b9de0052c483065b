// The document model: the nodes of a markup document (elements, comments, the document itself and
// its texts and blobs), how they hold and free one another, and the detection of a stream's syntax.
// The writers of both syntaxes are in MarkupWriter.cpp, the reading parts both readers share in
// MarkupReader.cpp, and the readers in XmlBraceReader.cpp and XmlReader.cpp.
#include "engine/files/XmlDocument.h"

#include "engine/core/Log.h"

#include <algorithm>

// ---- CXmlNode ----

void CXmlNode::operator delete(CXmlNode* node, std::destroying_delete_t)
{
    CMarkupArena* home = node->m_Home;
    node->~CXmlNode();
    if (home != nullptr)
        home->Release();
    else
        ::operator delete(node);
}

CXmlNode::~CXmlNode()
{
    SetParent(nullptr);
    // The last child goes first, each taken off the list before it is deleted, as it would take
    // itself off; handing it over here spares it the search. Children made in one arena let go
    // of it together, one count step for a run of them: the counts not yet given back keep the
    // arena, and the memory of the children already destroyed, until then.
    CMarkupArena* held = nullptr;
    uint32_t counts = 0;
    while (!m_Children.empty())
    {
        CXmlNode* child = m_Children.back();
        m_Children.pop_back();
        child->m_Parent = nullptr;
        CMarkupArena* home = child->m_Home;
        if (home == nullptr)
        {
            delete child;
            continue;
        }
        if (home != held)
        {
            if (held != nullptr)
                held->Release(counts);
            held = home;
            counts = 0;
        }
        child->~CXmlNode();
        ++counts;
    }
    if (held != nullptr)
        held->Release(counts);
}

size_t CXmlNode::GetSize() const
{
    return 8 * (m_Children.size() + 1);
}

void CXmlNode::SetParent(CXmlNode* parent)
{
    if (parent == m_Parent)
        return;
    if (m_Parent != nullptr)
    {
        std::vector<CXmlNode*>& siblings = m_Parent->m_Children;
        const auto found = std::find(siblings.rbegin(), siblings.rend(), this);
        if (found != siblings.rend())
            siblings.erase(std::next(found).base());
    }
    m_Parent = parent;
    if (parent != nullptr)
    {
        // A parent usually gets several children; the first few go in without regrowing.
        if (parent->m_Children.capacity() == 0)
            parent->m_Children.reserve(8);
        parent->m_Children.push_back(this);
    }
}

// ---- CXmlElement ----

CXmlElement::CXmlElement(std::u16string_view name)
{
    m_Name = Texts().Copy(name);
}

CXmlElement::~CXmlElement()
{
    if (m_OwnArena != nullptr)
        m_OwnArena->Release();
}

CXmlElement* CXmlElement::MakeIn(CMarkupReader& reader)
{
    CMarkupArena& arena = reader.CountedArena();
    auto* element = new (arena.Allocate(sizeof(CXmlElement), alignof(CXmlElement))) CXmlElement(SInArena{});
    element->m_Home = &arena;
    return element;
}

CMarkupArena& CXmlElement::Texts()
{
    if (m_Home != nullptr)
        return *m_Home;
    if (m_OwnArena == nullptr)
        m_OwnArena = CMarkupArena::Create(256);
    return *m_OwnArena;
}

void CXmlElement::TakeAttributes(const SMarkupAttribute* pairs, size_t count)
{
    if (count == 0)
        return;
    if (m_AttributeCount + count > m_AttributeCapacity)
    {
        // The old array stays in the arena until the element goes; growth doubles, so the waste
        // is at most what the list holds.
        const size_t capacity = std::max<size_t>(m_AttributeCount + count, 2 * size_t(m_AttributeCapacity));
        auto* grown = static_cast<SMarkupAttribute*>(Texts().Allocate(capacity * sizeof(SMarkupAttribute), alignof(SMarkupAttribute)));
        for (size_t i = 0; i < m_AttributeCount; ++i)
            new (grown + i) SMarkupAttribute(m_Attributes[i]);
        m_Attributes = grown;
        m_AttributeCapacity = static_cast<uint32_t>(capacity);
    }
    for (size_t i = 0; i < count; ++i)
        new (m_Attributes + m_AttributeCount + i) SMarkupAttribute(pairs[i]);
    m_AttributeCount += static_cast<uint32_t>(count);
}

void CXmlElement::AddAttribute(std::u16string_view name, std::u16string_view value)
{
    CMarkupArena& texts = Texts();
    const SMarkupAttribute pair(texts.Copy(name), texts.Copy(value));
    TakeAttributes(&pair, 1);
}

const CMarkupText* CXmlElement::FindAttribute(std::u16string_view name) const
{
    for (const auto& attribute : GetAttributes())
        if (attribute.first == name)
            return &attribute.second;
    return nullptr;
}

// ---- CXmlComment ----

CXmlComment::CXmlComment(std::u16string text) : m_Text(std::move(text))
{
}

// ---- CXmlDocument ----

CXmlDocument::CXmlDocument(std::u16string version, std::u16string encoding)
    : m_Version(std::move(version)), m_Encoding(std::move(encoding))
{
}

// ---- CXmlText ----

CXmlText::CXmlText(std::u16string name) : m_Name(std::move(name))
{
}

CXmlText::CXmlText(CStreamReader& stream) : m_Name(u"Unnamed"), m_Stream(&stream)
{
}

void CXmlText::SetPayload(const void* bytes, size_t count)
{
    const uint8_t* begin = static_cast<const uint8_t*>(bytes);
    m_Payload.assign(begin, begin + (begin != nullptr ? count : 0));
}

bool CXmlText::LoadPayload(std::vector<uint8_t>& out) const
{
    if (m_Stream == nullptr)
    {
        out = m_Payload;
        return true;
    }
    out.clear();
    if (m_ByteSize > m_Stream->Size() || m_Offset > m_Stream->Size() - m_ByteSize || !m_Stream->Seek(m_Offset))
        return false;
    out.resize(static_cast<size_t>(m_ByteSize));
    size_t got = 0;
    while (got < out.size())
    {
        const size_t read = m_Stream->Read(out.data() + got, out.size() - got);
        if (read == 0)
            break;
        got += read;
    }
    if (got != out.size())
    {
        out.clear();
        return false;
    }
    return true;
}

bool CXmlText::ReadBoundPayload(CMarkupReader& reader)
{
    uint8_t bytes[8];
    if (!reader.ReadBytes(bytes, sizeof bytes))
        return false;
    uint64_t count = 0;
    for (int i = 7; i >= 0; --i)
        count = (count << 8) | bytes[i];
    // The count comes from the file: one that runs past the end would bind the blob to bytes that
    // are not there (and count * 2 may not even fit), so it is refused here.
    const uint64_t left = reader.Size() - reader.Tell();
    if (count > left / 2)
    {
        PrintLog(kLogError, u"Blob '%ls' of %llu units at byte %llu runs past the end of the stream (%llu bytes)",
                 m_Name.c_str(), static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(reader.Tell()), static_cast<unsigned long long>(reader.Size()));
        return false;
    }
    m_Stream = &reader.Stream();
    m_Payload.clear();
    m_ByteSize = count * 2;
    m_Offset = reader.Tell();
    return reader.Seek(m_Offset + m_ByteSize);
}

// ---- Detection ----

std::unique_ptr<CXmlDocument> ParseMarkupDocument(CStreamReader& stream)
{
    auto document = std::make_unique<CXmlDocument>(u"Unknown", u"Unknown");
    CMarkupReader reader(stream);
    char16_t unit = 0;
    reader.ReadUnit(unit);  // the byte-order mark, checked by the brace reader only
    SkipMarkupBlanks(reader, false);
    char16_t first = 0;
    if (!reader.ReadUnit(first))
        first = 0;
    reader.Seek(0);
    const bool read = first == u'<' ? document->ReadXml(reader) : document->ReadBrace(reader);
    if (!read)
        return nullptr;
    return document;
}
