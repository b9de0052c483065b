// Reading the brace syntax: the document loop that finds items and keeps the open elements, and the
// readers of each kind of item.
#include "engine/core/Log.h"
#include "engine/files/MarkupScan.h"
#include "engine/files/XmlDocument.h"

#include <algorithm>
#include <cstring>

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
            // Said in the log: a value written after an element's first child is silently lost
            // otherwise, and the element keeps its default.
            reader.Seek(start);
            std::u16string name;
            std::u16string value;
            if (ReadMarkupToken(reader, u":", name) != u':' || !SkipMarkupPast(reader, u'"') ||
                ReadMarkupToken(reader, u"\"", value) != u'"')
                return false;
            PrintLog(kLogWarning, u"Markup document: the value '%ls' at byte %llu stands %ls and is not read",
                     name.c_str(), static_cast<unsigned long long>(start),
                     top->GetKind() == XmlKindElement ? u"after a child of its element (values come first)"
                                                      : u"outside any element");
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
            CXmlElement* element = CXmlElement::MakeIn(reader);
            reader.Seek(start);
            if (!AttachRead(element, element->ReadBrace(reader), top))
                return false;
            open.push_back(element);
            break;
        }
        }
    }
}

namespace
{
/// The element's name up to its ":", in arena. A bare "/" is how the file form writes ":" in a type
/// name; a "/" of the name itself comes as a unit reference, so the "/" are replaced before the
/// references are decoded.
bool ReadElementName(CMarkupReader& reader, CMarkupArena& arena, CMarkupText& out)
{
    // The usual name, plain and whole in the window, is copied from it at once.
    const uint8_t* at;
    const uint8_t* end;
    if (reader.Window(at, end))
    {
        const uint8_t* stop = ScanForOne(at, end, u':');
        if (stop != end && LoadUnit(stop) == u':')
        {
            const size_t count = static_cast<size_t>(stop - at) / 2;
            auto* units = static_cast<char16_t*>(arena.Allocate((count + 1) * sizeof(char16_t), alignof(char16_t)));
            for (size_t i = 0; i < count; ++i)
            {
                const char16_t next = LoadUnit(at + 2 * i);
                units[i] = next == u'/' ? u':' : next;
            }
            units[count] = 0;
            out = CMarkupText(units, count);
            reader.SetWindowPosition(stop + 2);
            return true;
        }
    }
    std::u16string& key = reader.Scratch(0);
    std::u16string& name = reader.Scratch(1);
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
    out = arena.Copy(name);
    return true;
}

/// Reads the pairs of an element head that are plain and whole in the window straight from it:
/// keys and values with no "&" or dropped unit, each pair's two texts in one piece of the arena.
/// True at the end of the head ("}" or the key of the first child, left unread); false at any
/// other item, left unread for the general reader.
bool ReadPlainPairs(CMarkupReader& reader, CMarkupArena& arena, std::vector<SMarkupAttribute>& pending)
{
    const uint8_t* at;
    const uint8_t* end;
    if (std::endian::native != std::endian::little || !reader.Window(at, end))
        return false;
    for (;;)
    {
        // Any number of "{" (or none) may open the element.
        while (at < end && LoadUnit(at) != 0 && (LoadUnit(at) <= u' ' || LoadUnit(at) == u'{'))
            at += 2;
        reader.SetWindowPosition(at);
        if (at == end)
            return false;
        const char16_t first = LoadUnit(at);
        if (first == u'}')
            return true;
        if (first == 0 || first == u'/')
            return false;
        const uint8_t* colon = ScanForOne(at, end, u':');
        if (colon == end || LoadUnit(colon) != u':')
            return false;
        const uint8_t* open = colon + 2;
        while (open < end && LoadUnit(open) != 0 && LoadUnit(open) <= u' ')
            open += 2;
        if (open == end)
            return false;
        const char16_t kind = LoadUnit(open);
        if (kind == u'{' || kind == u'(')
            return true;  // the key named the first child; the document loop reads it from its start
        if (kind != u'"')
            return false;
        const uint8_t* value = open + 2;
        const uint8_t* close = ScanForOne(value, end, u'"');
        if (close == end || LoadUnit(close) != u'"')
            return false;
        const size_t keyCount = static_cast<size_t>(colon - at) / 2;
        const size_t valueCount = static_cast<size_t>(close - value) / 2;
        auto* units = static_cast<char16_t*>(
            arena.Allocate((keyCount + valueCount + 2) * sizeof(char16_t), alignof(char16_t)));
        std::memcpy(units, at, keyCount * sizeof(char16_t));
        units[keyCount] = 0;
        char16_t* valueUnits = units + keyCount + 1;
        std::memcpy(valueUnits, value, valueCount * sizeof(char16_t));
        valueUnits[valueCount] = 0;
        pending.emplace_back(CMarkupText(units, keyCount), CMarkupText(valueUnits, valueCount));
        at = close + 2;
    }
}
} // namespace

bool CXmlElement::ReadBrace(CMarkupReader& reader)
{
    CMarkupArena& texts = Texts();
    if (!ReadElementName(reader, texts, m_Name))
        return false;
    // The pairs are collected first and taken in one step, so that the list is sized once. Each
    // text is read straight into its place there: read into a local first, the pair would be
    // copied from stores still on their way.
    std::vector<SMarkupAttribute>& pending = reader.PendingAttributes();
    pending.clear();
    const auto take = [this, &pending](bool read) {
        TakeAttributes(pending.data(), pending.size());
        pending.clear();
        return read;
    };
    const auto fail = [&pending, &take] {
        pending.pop_back();
        return take(false);
    };
    std::u16string& scratch = reader.Scratch(0);
    for (;;)
    {
        if (ReadPlainPairs(reader, texts, pending))
            return take(true);  // the document loop closes the element or reads its first child
        // One item of any other kind, read by the general readers.
        char16_t unit;
        if (!reader.PeekUnit(unit))
            return take(false);
        if (unit <= u' ' || unit == u'{')
        {
            if (!SkipMarkupBlanks(reader, true))
                return take(false);
            reader.PeekUnit(unit);
        }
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
        const uint64_t start = reader.Tell();
        SMarkupAttribute& pair = pending.emplace_back();
        if (ReadMarkupTokenText(reader, u":", texts, scratch, pair.first) != u':' || !reader.ReadUnit(unit))
            return fail();
        if (unit <= u' ')
        {
            reader.Unread();
            if (!SkipMarkupBlanks(reader, false) || !reader.ReadUnit(unit))
                return fail();
        }
        if (unit == u'{' || unit == u'(')
        {
            // The key named the first child; the document loop reads it from its start.
            pending.pop_back();
            reader.Seek(start);
            return take(true);
        }
        if ((unit != u'"' && !SkipMarkupPast(reader, u'"')) ||
            ReadMarkupTokenText(reader, u"\"", texts, scratch, pair.second) != u'"')
            return fail();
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
