// The writers of both syntaxes, brace and XML: each node's text with its names and values escaped
// so that the readers take back what was written, and the blobs' payloads, written as counted units.
#include "engine/files/XmlDocument.h"

#include "engine/files/MarkupScan.h"

#include "engine/core/Log.h"

#include <algorithm>
#include <bit>

namespace
{
/// Bytes a bound blob's payload is copied in, so a large payload needs no buffer of its size.
constexpr size_t kCopyBlock = 64 * 1024;

bool WriteAll(CStreamWriter& writer, const void* bytes, size_t count)
{
    return count == 0 || writer.Write(bytes, count) == count;
}

bool WriteCount(CStreamWriter& writer, uint64_t count)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(count >> (8 * i));
    return WriteAll(writer, bytes, sizeof bytes);
}

void AppendTabs(std::u16string& out, int32_t count)
{
    if (count > 0)
        out.append(static_cast<size_t>(count), u'\t');
}

/// A unit as "&#x" hex ";", which the readers decode to the unit itself.
void AppendUnitReference(std::u16string& out, char16_t unit)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u"&#x";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4)
    {
        const unsigned digit = (unit >> shift) & 0xF;
        if (digit != 0 || started || shift == 0)
        {
            out += kHex[digit];
            started = true;
        }
    }
    out += u';';
}

/// "&" must be escaped as well as the quote: the readers decode every "&" sequence, so a bare
/// "&amp;" in a value would come back as "&". Control units other than TAB and LF are dropped by
/// the readers (and NUL ends the text), so they go as unit references.
void AppendBraceEscaped(std::u16string& out, std::u16string_view text)
{
    for (char16_t unit : text)
    {
        if (unit == u'"')
            out += u"&quot;";
        else if (unit == u'&')
            out += u"&amp;";
        else if (IsDroppedUnit(unit))
            AppendUnitReference(out, unit);
        else
            out += unit;
    }
}

/// What a name is in the brace syntax: an element's, whose ":" the file form writes as "/", or an
/// attribute's or a blob's, which ends at the first ":".
enum class EBraceName
{
    Element,
    Key
};

/// A name as the brace reader reads it back: escaped as a value, with a ":" that would end the key
/// written as a reference, and a first unit that the reader would skip (a blank, "{") or take for
/// another item ("}", "/", ":", and "<", which tells the XML syntax) written as a reference too.
/// An element's "/" is a reference, since a bare "/" is how the file form writes ":".
void AppendBraceName(std::u16string& out, std::u16string_view name, EBraceName kind)
{
    for (size_t i = 0; i < name.size(); ++i)
    {
        const char16_t unit = name[i];
        const bool first = i == 0;
        // A "<" first would make the whole file read as XML when the element comes first.
        if (first && (unit <= u' ' || unit == u'{' || unit == u'}' || unit == u'/' || unit == u':' || unit == u'<'))
            AppendUnitReference(out, unit);
        else if (unit == u':')
        {
            if (kind == EBraceName::Element)
                out += u'/';
            else
                AppendUnitReference(out, unit);
        }
        else if (unit == u'/' && kind == EBraceName::Element)
            AppendUnitReference(out, unit);
        else
            AppendBraceEscaped(out, std::u16string_view(&name[i], 1));
    }
}

void AppendXmlEscaped(std::u16string& out, std::u16string_view text)
{
    for (char16_t unit : text)
    {
        switch (unit)
        {
        case u'"': out += u"&quot;"; break;
        case u'&': out += u"&amp;"; break;
        case u'\'': out += u"&apos;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        default: out += unit; break;
        }
    }
}

/// A comment's text as it can be read back: its "&" escaped (the reader decodes them) and the last
/// unit of any terminator inside it written as a unit reference, since a terminator would end the
/// comment early and turn the rest of it into items of the file.
std::u16string CommentForWriting(const std::u16string& text, std::u16string_view terminator)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char16_t unit = text[i];
        if (unit == u'&')
            out += u"&amp;";
        else if (i + 1 >= terminator.size() && unit == terminator.back() &&
                 text.compare(i + 1 - terminator.size(), terminator.size(), terminator) == 0)
            AppendUnitReference(out, unit);
        else
            out += unit;
    }
    return out;
}

/// The position of the attribute that the writers put first, or npos.
size_t FindNameAttribute(std::span<const SMarkupAttribute> attributes)
{
    for (size_t i = 0; i < attributes.size(); ++i)
        if (attributes[i].first == u"Name")
            return i;
    return std::u16string::npos;
}

} // namespace

bool WriteMarkupUnits(CStreamWriter& writer, std::u16string_view units)
{
    if (units.empty())
        return true;
    if constexpr (std::endian::native == std::endian::little)
        return WriteAll(writer, units.data(), units.size() * 2);
    std::vector<uint8_t> bytes(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i)
    {
        bytes[2 * i] = static_cast<uint8_t>(units[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    return WriteAll(writer, bytes.data(), bytes.size());
}

bool EscapeBraceValue(CStreamWriter& writer, std::u16string_view text)
{
    std::u16string out;
    AppendBraceEscaped(out, text);
    return WriteMarkupUnits(writer, out);
}

bool EscapeXmlValue(CStreamWriter& writer, std::u16string_view text)
{
    std::u16string out;
    AppendXmlEscaped(out, text);
    return WriteMarkupUnits(writer, out);
}

bool WriteMarkupTabs(CStreamWriter& writer, int32_t count)
{
    std::u16string out;
    AppendTabs(out, count);
    return WriteMarkupUnits(writer, out);
}

// ---- CXmlNode ----

bool CXmlNode::WriteChildrenXml(CStreamWriter& writer, int32_t depth)
{
    for (CXmlNode* child : m_Children)
        if (!child->WriteXml(writer, depth))
            return false;
    return true;
}

bool CXmlNode::WriteChildrenBrace(CStreamWriter& writer, int32_t depth)
{
    for (CXmlNode* child : m_Children)
        if (!child->WriteBrace(writer, depth))
            return false;
    return true;
}

bool CXmlNode::WriteXml(CStreamWriter& writer, int32_t depth)
{
    return WriteChildrenXml(writer, depth);
}

bool CXmlNode::WriteBrace(CStreamWriter& writer, int32_t depth)
{
    return WriteChildrenBrace(writer, depth);
}

// ---- CXmlElement ----

bool CXmlElement::WriteBrace(CStreamWriter& writer, int32_t depth)
{
    std::u16string out;
    out += u'\n';
    AppendTabs(out, depth);
    AppendBraceName(out, m_Name, EBraceName::Element);
    out += u":\n";
    AppendTabs(out, depth);
    out += u"{\n";
    const std::span<const SMarkupAttribute> attributes = GetAttributes();
    const size_t nameIndex = FindNameAttribute(attributes);
    if (nameIndex != std::u16string::npos)
    {
        AppendTabs(out, depth + 1);
        out += u"Name:\"";
        AppendBraceEscaped(out, attributes[nameIndex].second);
        out += u'"';
    }
    for (size_t i = 0; i < attributes.size(); ++i)
    {
        if (i == nameIndex)
            continue;
        if (attributes.size() > 1)
            out += u'\n';
        AppendTabs(out, depth + 1);
        AppendBraceName(out, attributes[i].first, EBraceName::Key);
        out += u":\"";
        AppendBraceEscaped(out, attributes[i].second);
        out += u'"';
    }
    out += u'\n';
    bool written = WriteMarkupUnits(writer, out);
    // A child that could not be written (a bound blob whose stream is gone, a full disk) makes the
    // file incomplete, so the failure goes up instead of being answered as success.
    written = WriteChildrenBrace(writer, depth + 1) && written;
    out.clear();
    AppendTabs(out, depth);
    out += u"}\n";
    return WriteMarkupUnits(writer, out) && written;
}

bool CXmlElement::WriteXml(CStreamWriter& writer, int32_t depth)
{
    std::u16string name = m_Name.str();
    std::replace(name.begin(), name.end(), u':', u'-');
    std::u16string out;
    AppendTabs(out, depth);
    out += u'<';
    AppendXmlEscaped(out, name);
    out += u' ';
    const std::span<const SMarkupAttribute> attributes = GetAttributes();
    const size_t nameIndex = FindNameAttribute(attributes);
    if (nameIndex != std::u16string::npos)
    {
        out += u" Name=\"";
        AppendXmlEscaped(out, attributes[nameIndex].second);
        out += u'"';
    }
    for (size_t i = 0; i < attributes.size(); ++i)
    {
        if (i == nameIndex)
            continue;
        if (attributes.size() > 1)
            out += u'\n';
        AppendTabs(out, depth + 1);
        AppendXmlEscaped(out, attributes[i].first);
        out += u"=\"";
        AppendXmlEscaped(out, attributes[i].second);
        out += u'"';
    }
    if (m_Text.empty() && GetChildren().empty())
    {
        if (attributes.size() > 1)
        {
            out += u'\n';
            AppendTabs(out, depth);
        }
        out += u"/>\n";
        return WriteMarkupUnits(writer, out);
    }
    out += u">\n";
    if (!m_Text.empty())
    {
        AppendTabs(out, depth + 1);
        AppendXmlEscaped(out, m_Text);
        out += u'\n';
    }
    bool written = WriteMarkupUnits(writer, out);
    written = WriteChildrenXml(writer, depth + 2) && written;
    out.clear();
    AppendTabs(out, depth);
    out += u"</";
    AppendXmlEscaped(out, name);
    out += u">\n";
    return WriteMarkupUnits(writer, out) && written;
}

// ---- CXmlComment ----

bool CXmlComment::WriteBrace(CStreamWriter& writer, int32_t depth)
{
    std::u16string out;
    AppendTabs(out, depth);
    out += u"/*";
    out += CommentForWriting(m_Text, u"*/");
    out += u"*/\n";
    return WriteMarkupUnits(writer, out);
}

bool CXmlComment::WriteXml(CStreamWriter& writer, int32_t depth)
{
    std::u16string out;
    AppendTabs(out, depth);
    out += u"<!--";
    out += CommentForWriting(m_Text, u"-->");
    out += u"-->\n";
    return WriteMarkupUnits(writer, out);
}

// ---- CXmlDocument ----

bool CXmlDocument::WriteBrace(CStreamWriter& writer, int32_t depth)
{
    return WriteMarkupUnits(writer, u"\uFEFF") && WriteChildrenBrace(writer, depth);
}

bool CXmlDocument::WriteXml(CStreamWriter& writer, int32_t depth)
{
    if (m_Encoding != u"utf-16")
        return false;
    std::u16string out = u"\uFEFF<?xml version=\"";
    out += m_Version;
    out += u"\" encoding=\"";
    out += m_Encoding;
    out += u"\"?>\n";
    return WriteMarkupUnits(writer, out) && WriteChildrenXml(writer, depth);
}

// ---- CXmlText ----

bool CXmlText::WritePayload(CStreamWriter& writer, std::u16string& head, const char16_t* tail)
{
    if (m_Stream == nullptr)
    {
        // The count is in 16-bit units: an odd byte would be lost and shift every unit after it.
        const bool odd = (m_Payload.size() & 1) != 0;
        if (odd)
            PrintLog(kLogWarning, u"Blob '%ls' has an odd length of %llu bytes: padded with a zero byte", m_Name.c_str(),
                     static_cast<unsigned long long>(m_Payload.size()));
        const uint8_t pad = 0;
        return WriteMarkupUnits(writer, head) && WriteCount(writer, (m_Payload.size() + 1) >> 1) &&
               WriteAll(writer, m_Payload.data(), m_Payload.size()) && (!odd || WriteAll(writer, &pad, 1)) &&
               WriteMarkupUnits(writer, tail);
    }
    // A bound blob copies its payload from the stream it was parsed from, piece by piece; a stream
    // that no longer holds it would leave a count that promises bytes that are not there.
    const uint64_t streamSize = m_Stream->Size();
    if (m_ByteSize > streamSize || m_Offset > streamSize - m_ByteSize || !m_Stream->Seek(m_Offset))
    {
        PrintLog(kLogError, u"Blob '%ls' cannot be written: its source no longer holds %llu bytes at offset %llu",
                 m_Name.c_str(), static_cast<unsigned long long>(m_ByteSize),
                 static_cast<unsigned long long>(m_Offset));
        return false;
    }
    if (!WriteMarkupUnits(writer, head) || !WriteCount(writer, m_ByteSize >> 1))
        return false;
    std::vector<uint8_t> scratch(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, m_ByteSize)));
    uint64_t left = m_ByteSize;
    while (left > 0)
    {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(scratch.size(), left));
        size_t got = 0;
        while (got < piece)
        {
            const size_t read = m_Stream->Read(scratch.data() + got, piece - got);
            if (read == 0)
                break;
            got += read;
        }
        if (got != piece)
        {
            PrintLog(kLogError, u"Blob '%ls' cannot be written: its source ended %llu bytes early", m_Name.c_str(),
                     static_cast<unsigned long long>(left - got));
            return false;
        }
        if (!WriteAll(writer, scratch.data(), piece))
            return false;
        left -= piece;
    }
    return WriteMarkupUnits(writer, tail);
}

bool CXmlText::WriteBrace(CStreamWriter& writer, int32_t depth)
{
    if (m_Stream == nullptr && m_Payload.empty())
        return true;
    std::u16string head;
    AppendTabs(head, depth);
    AppendBraceName(head, m_Name, EBraceName::Key);
    head += u":(";
    return WritePayload(writer, head, u")\n");
}

bool CXmlText::WriteXml(CStreamWriter& writer, int32_t depth)
{
    if (m_Stream == nullptr && m_Payload.empty())
        return true;
    std::u16string head;
    AppendTabs(head, depth);
    head += u"<![CDATA[";
    AppendXmlEscaped(head, m_Name);
    head += u'\0';
    return WritePayload(writer, head, u"]]>\n");
}
