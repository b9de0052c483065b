// Reading the brace syntax: the document loop that finds items and keeps the open elements, and the
// readers of each kind of item.
#include "engine/core/Log.h"
#include "engine/files/XmlDocument.h"

#include <algorithm>

bool CXmlDocument::ReadBrace(CMarkupReader& reader)
{
    char16_t unit;
    if (!reader.ReadUnit(unit) || unit != 0xFEFF)
        return false;
    std::vector<CXmlNode*> open;
    open.reserve(101);
    open.push_back(this);
    for (;;)
    {
        if (reader.AtEnd() || !SkipMarkupBlanks(reader, false))
            return true;
        const uint64_t start = reader.Tell();
        reader.ReadUnit(unit);
        // The unit that tells the kind of item: "}" or "/" itself, else the first one after the
        // key's ":" ("{" an element, "(" a blob, QUOTE an attribute).
        char16_t decisive = unit;
        if (unit != u'}' && unit != u'/')
        {
            bool colon = unit == u':' || SkipMarkupPast(reader, u':');
            SkipMarkupBlanks(reader, false);
            if (!colon || !reader.ReadUnit(decisive))
                decisive = 0;
        }
        CXmlNode* top = open.back();
        switch (decisive)
        {
        case u'"':
        {
            // An attribute where no element head reads it: read so that the file stays in step, then dropped.
            reader.Seek(start);
            std::u16string name;
            std::u16string value;
            if (ReadMarkupToken(reader, u":", name) != u':' || !SkipMarkupPast(reader, u'"') ||
                ReadMarkupToken(reader, u"\"", value) != u'"')
                return false;
            break;
        }
        case u'(':
        {
            CXmlText* blob = new CXmlText(reader.Stream());
            reader.Seek(start);
            if (!AttachRead(blob, blob->ReadBrace(reader), top))
                return false;
            break;
        }
        case u'/':
        {
            CXmlComment* comment = new CXmlComment();
            reader.Seek(start);
            if (!AttachRead(comment, comment->ReadBrace(reader), top))
                return false;
            break;
        }
        case u'}':
            if (top->GetKind() != XmlKindElement)
                return false;
            open.pop_back();
            SkipMarkupBlanks(reader, false);
            break;
        default:
        {
            if (open.size() > kMarkupMaxDepth)
            {
                PrintLog(kLogError, u"Markup document nests elements deeper than %u levels at byte %llu",
                         static_cast<unsigned>(kMarkupMaxDepth), static_cast<unsigned long long>(start));
                return false;
            }
            CXmlElement* element = CXmlElement::MakeIn(reader.Arena());
            reader.Seek(start);
            if (!AttachRead(element, element->ReadBrace(reader), top))
                return false;
            open.push_back(element);
            break;
        }
        }
    }
}

bool CXmlElement::ReadBrace(CMarkupReader& reader)
{
    std::u16string& key = reader.Scratch(0);
    std::u16string& name = reader.Scratch(1);
    CMarkupArena& texts = Texts();
    // A bare "/" is how the file form writes ":" in a type name; a "/" of the name itself comes as
    // a unit reference, so the "/" are replaced before the references are decoded.
    name.clear();
    for (;;)
    {
        key.clear();
        const char16_t end = ReadMarkupToken(reader, u":&", key);
        std::replace(key.begin(), key.end(), u'/', u':');
        name += key;
        if (end == u':')
            break;
        if (end != u'&')
            return false;
        DecodeMarkupEntity(reader, name);
    }
    m_Name = texts.Copy(name);
    // The pairs are collected first and taken in one step, so that the list is sized once.
    std::vector<SMarkupAttribute>& pending = reader.PendingAttributes();
    pending.clear();
    const auto take = [this, &pending](bool read) {
        TakeAttributes(pending.data(), pending.size());
        pending.clear();
        return read;
    };
    CMarkupText keyText;
    CMarkupText valueText;
    for (;;)
    {
        // Any number of "{" (or none) may open the element.
        if (!SkipMarkupBlanks(reader, true))
            return take(false);
        const uint64_t start = reader.Tell();
        char16_t unit;
        reader.ReadUnit(unit);
        reader.Seek(start);
        if (unit == u'}')
            return take(true);  // the document loop closes the element
        if (unit == u'/')
        {
            // A comment among the attributes (the writer puts one there when it is the first
            // child) is a child; the head goes on after it.
            CXmlComment* comment = new CXmlComment();
            if (!AttachRead(comment, comment->ReadBrace(reader), this))
                return take(false);
            continue;
        }
        if (ReadMarkupTokenText(reader, u":", texts, key, keyText) != u':' || !SkipMarkupBlanks(reader, false) ||
            !reader.ReadUnit(unit))
            return take(false);
        if (unit == u'{' || unit == u'(')
        {
            // The key named the first child; the document loop reads it from its start.
            reader.Seek(start);
            return take(true);
        }
        if ((unit != u'"' && !SkipMarkupPast(reader, u'"')) ||
            ReadMarkupTokenText(reader, u"\"", texts, key, valueText) != u'"')
            return take(false);
        pending.emplace_back(keyText, valueText);
    }
}

bool CXmlText::ReadBrace(CMarkupReader& reader)
{
    m_Name.clear();
    if (ReadMarkupToken(reader, u":", m_Name) != u':' || !SkipMarkupPast(reader, u'('))
        return false;
    // The payload is skipped by its count and may hold any units, ")" among them.
    return ReadBoundPayload(reader) && SkipMarkupPast(reader, u')');
}

bool CXmlComment::ReadBrace(CMarkupReader& reader)
{
    char16_t slash;
    char16_t star;
    if (!reader.ReadUnit(slash) || slash != u'/' || !reader.ReadUnit(star) || star != u'*')
        return false;
    m_Text.clear();
    return ReadMarkupTextUntil(reader, u"*/", m_Text);
}
