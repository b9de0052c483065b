// Reading the XML syntax: a small reader for the subset the engine writes (declaration, elements,
// attributes, text, comments and CDATA blobs), not a general XML parser.
#include "engine/core/Log.h"
#include "engine/files/XmlDocument.h"

#include <algorithm>

namespace
{
/// Reads the units of text one by one; false at the first that differs.
bool ExpectUnits(CMarkupReader& reader, std::u16string_view text)
{
    // On a mismatch the reader stays just past the differing unit and is not rewound, so the
    // callers give up instead of trying another reading.
    char16_t unit;
    for (char16_t expected : text)
        if (!reader.ReadUnit(unit) || unit != expected)
            return false;
    return true;
}

/// The declaration after "<?": its version and encoding; other names are passed over.
bool ReadDeclaration(CMarkupReader& reader, std::u16string& version, std::u16string& encoding)
{
    if (!ExpectUnits(reader, u"xml"))
        return false;
    // Each pass takes one pair of name and quoted value until a "?" ends the declaration. With
    // version="1.0"?> the first pass stores 1.0, and the second meets "?" and skips past ">". A
    // "?" inside a value ends nothing, because the value is read whole up to its closing quote.
    for (;;)
    {
        SkipMarkupBlanks(reader, false);
        char16_t unit;
        if (!reader.ReadUnit(unit))
            return false;
        if (unit == u'?')
            return SkipMarkupPast(reader, u'>');
        // The unit just tested is the first one of the name, so it goes back before the token is
        // read.
        reader.Unread();
        std::u16string name;
        std::u16string value;
        if (ReadMarkupToken(reader, u"=", name) != u'=' || !SkipMarkupPast(reader, u'"') ||
            ReadMarkupToken(reader, u"\"", value) != u'"')
            return false;
        if (name == u"version")
            version = std::move(value);
        else if (name == u"encoding")
            encoding = std::move(value);
    }
}
}

bool CXmlDocument::ReadXml(CMarkupReader& reader)
{
    reader.Seek(0);
    // The path from the document down to the innermost open element. The document stays at the
    // bottom, since a closing tag is refused while it is on top, so back() is valid on every pass.
    std::vector<CXmlNode*> open;
    open.reserve(101);
    open.push_back(this);
    while (!reader.AtEnd())
    {
        CXmlNode* top = open.back();
        if (top->GetKind() != XmlKindElement)
        {
            // Outside any element, text is dropped and finding no further tag is a normal end;
            // inside one, text that runs out before another "<" fails the read.
            if (!SkipMarkupPast(reader, u'<'))
                return true;
        }
        else
        {
            // Each run of text between two tags replaces the one before it.
            CXmlElement* element = static_cast<CXmlElement*>(top);
            std::u16string text;
            if (ReadMarkupToken(reader, u"<", text) != u'<')
                return false;
            element->SetText(std::move(text));
        }
        // Both branches have just consumed "<", one two-byte unit, so stepping back 2 gives its
        // byte offset: with Tell at 42, start is 40. Nodes are read again from there because their
        // own ReadXml expects the opening "<".
        const uint64_t start = reader.Tell() - 2;
        char16_t unit = 0;
        // Input that ends right after "<" counts as 0 and lands in the default case, where the
        // element's ReadXml answers false.
        if (!reader.ReadUnit(unit))
            unit = 0;
        switch (unit)
        {
        case u'!':
        {
            // One unit tells a blob from a comment. Anything but "[" goes to CXmlComment, whose
            // ReadXml answers false unless the tag starts as a comment does, so a DOCTYPE is not
            // accepted.
            char16_t kind = 0;
            reader.ReadUnit(kind);
            CXmlNode* node = kind == u'[' ? static_cast<CXmlNode*>(new CXmlText(reader.Stream()))
                                          : static_cast<CXmlNode*>(new CXmlComment());
            reader.Seek(start);
            if (!AttachRead(node, node->ReadXml(reader), top))
                return false;
            break;
        }
        case u'/':
        {
            if (top->GetKind() != XmlKindElement)
                return false;
            std::u16string name;
            if (ReadMarkupToken(reader, u">", name) != u'>')
                return false;
            // CXmlElement::ReadXml stores names with ":" in place of "-", so the closing name
            // needs the same change before the comparison: "a-b" is compared as "a:b".
            std::replace(name.begin(), name.end(), u'-', u':');
            if (name != static_cast<CXmlElement*>(top)->GetName())
                return false;
            open.pop_back();
            break;
        }
        case u'?':
            if (!ReadDeclaration(reader, m_Version, m_Encoding))
                return false;
            break;
        default:
        {
            CXmlElement* element = CXmlElement::MakeIn(reader);
            reader.Seek(start);
            if (!AttachRead(element, element->ReadXml(reader), top))
                return false;
            char16_t end = 0;
            if (reader.ReadUnit(end) && end == u'>')
            {
                // The stack also counts the document, so before the push its size equals the depth
                // the new element would have. Elements closed by "/>" are never pushed and skip
                // this test.
                if (open.size() > kMarkupMaxDepth)
                {
                    PrintLog(kLogError, u"Markup document nests elements deeper than %u levels at byte %llu",
                             static_cast<unsigned>(kMarkupMaxDepth), static_cast<unsigned long long>(start));
                    return false;
                }
                open.push_back(element);
            }
            else
            {
                reader.ReadUnit(end);  // the ">" of "/>"
            }
            break;
        }
        }
    }
    // Elements still open at the end stay in the tree.
    return true;
}

bool CXmlElement::ReadXml(CMarkupReader& reader)
{
    // Stops in front of the "/" or ">" that ends the tag; CXmlDocument::ReadXml reads that unit to
    // learn whether the element stays open for children.
    char16_t unit;
    if (!reader.ReadUnit(unit) || unit != u'<')
        return false;
    std::u16string& name = reader.Scratch(0);
    name.clear();
    const char16_t delimiter = ReadMarkupToken(reader, u" >/\t\n", name);
    if (delimiter == 0)
        return false;
    std::replace(name.begin(), name.end(), u'-', u':');
    SetName(name);
    if (delimiter == u'/' || delimiter == u'>')
    {
        reader.Unread();
        return true;
    }
    for (;;)
    {
        if (!SkipMarkupBlanks(reader, false) || !reader.ReadUnit(unit))
            return false;
        reader.Unread();
        if (unit == u'/' || unit == u'>')
            return true;
        if (unit == u'=')
            return false;
        // Slot 0 held the element's name until now, so SetName has to run before this loop reuses
        // it for keys.
        std::u16string& key = reader.Scratch(0);
        std::u16string& value = reader.Scratch(1);
        key.clear();
        value.clear();
        if (ReadMarkupToken(reader, u"=", key) != u'=' || !SkipMarkupPast(reader, u'"') ||
            ReadMarkupToken(reader, u"\"", value) != u'"')
            return false;
        AddAttribute(key, value);
    }
}

bool CXmlText::ReadXml(CMarkupReader& reader)
{
    if (!ExpectUnits(reader, u"<![CDATA["))
        return false;
    m_Name.clear();
    // The name must be read first, because the payload is read from where its NUL leaves the
    // reader.
    ReadMarkupToken(reader, u"", m_Name);  // ends at the NUL after the name
    return ReadBoundPayload(reader) && SkipMarkupPast(reader, u'>');
}

bool CXmlComment::ReadXml(CMarkupReader& reader)
{
    if (!ExpectUnits(reader, u"<!--"))
        return false;
    m_Text.clear();
    return ReadMarkupTextUntil(reader, u"-->", m_Text);
}
