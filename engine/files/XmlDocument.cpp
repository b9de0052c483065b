// The document model, the shared text functions, the writers of both syntaxes and the detection of
// the syntax. The readers are in XmlBraceReader.cpp and XmlReader.cpp.
#include "engine/files/XmlDocument.h"
#include "engine/files/MarkupScan.h"

#include "engine/core/Log.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
/// Bytes the cursor reads from its stream at a time.
constexpr size_t kReadBlock = 64 * 1024;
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

/// Appends the units in [begin, end) of a window.
void AppendUnits(std::u16string& out, const uint8_t* begin, const uint8_t* end)
{
    const size_t count = static_cast<size_t>(end - begin) / 2;
    if (count == 0)
        return;
    if constexpr (std::endian::native == std::endian::little)
    {
        if ((reinterpret_cast<uintptr_t>(begin) & (alignof(char16_t) - 1)) == 0)
        {
            out.append(reinterpret_cast<const char16_t*>(begin), count);
            return;
        }
    }
    const size_t old = out.size();
    out.resize(old + count);
    for (size_t i = 0; i < count; ++i)
        out[old + i] = LoadUnit(begin + 2 * i);
}

/// The units that end a run of plain units in a token: the delimiters, "&" and the control units
/// that are dropped (TAB and LF are plain unless they are delimiters).
class CStopSet
{
public:
    explicit CStopSet(std::u16string_view delimiters) : m_Delimiters(delimiters)
    {
        m_Bits[0] = ~((uint64_t(1) << u'\t') | (uint64_t(1) << u'\n')) & 0xFFFFFFFFu;
        m_Bits[0] |= uint64_t(1) << u'&';
        for (char16_t unit : delimiters)
        {
            if (unit < 128)
                m_Bits[unit >> 6] |= uint64_t(1) << (unit & 63);
            else
                m_Wide = true;
        }
    }
    bool Has(char16_t unit) const
    {
        if (unit < 128)
            return (m_Bits[unit >> 6] >> (unit & 63)) & 1;
        return m_Wide && m_Delimiters.find(unit) != std::u16string_view::npos;
    }

    /// The first unit in [at, end) that is in the set, or end.
    const uint8_t* Scan(const uint8_t* at, const uint8_t* end) const
    {
#if defined(__SSE2__)
        // Eight units at a time: a block with no control unit, "&" or delimiter is passed whole;
        // otherwise the units are looked at one by one from the first candidate, since TAB and LF
        // are candidates here that may turn out plain.
        if (m_Delimiters.size() <= kWideDelimiters && std::endian::native == std::endian::little)
        {
            const __m128i below = _mm_set1_epi16(0x1F);
            const __m128i zero = _mm_setzero_si128();
            const __m128i amp = _mm_set1_epi16(u'&');
            __m128i delimiters[kWideDelimiters];
            for (size_t i = 0; i < kWideDelimiters; ++i)
                delimiters[i] = _mm_set1_epi16(static_cast<short>(i < m_Delimiters.size() ? m_Delimiters[i] : u'&'));
            for (;;)
            {
                while (end - at >= 16)
                {
                    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
                    __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(units, below), zero),
                                               _mm_cmpeq_epi16(units, amp));
                    for (size_t i = 0; i < m_Delimiters.size(); ++i)
                        hit = _mm_or_si128(hit, _mm_cmpeq_epi16(units, delimiters[i]));
                    const int mask = _mm_movemask_epi8(hit);
                    if (mask != 0)
                    {
                        at += std::countr_zero(static_cast<unsigned>(mask));
                        break;
                    }
                    at += 16;
                }
                if (end - at < 16)
                    break;
                if (Has(LoadUnit(at)))
                    return at;
                at += 2;
            }
        }
#endif
        while (at < end && !Has(LoadUnit(at)))
            at += 2;
        return at;
    }

private:
    static constexpr size_t kWideDelimiters = 6;

    uint64_t m_Bits[2] = {0, 0};
    bool m_Wide = false;
    std::u16string_view m_Delimiters;
};

/// The five entities both readers know, in the order they are tried.
struct SEntity
{
    std::u16string_view text;
    char16_t unit;
};
constexpr SEntity kEntities[] = {
    {u"lt;", u'<'}, {u"gt;", u'>'}, {u"amp;", u'&'}, {u"quot;", u'"'}, {u"apos;", u'\''}};
/// The longest entity after its "&": "#xFFFF;".
constexpr size_t kLongestEntity = 7;

/// The length in units of the entity that seen (the units after a "&") starts with, and its unit;
/// 0 when it starts with none, and the "&" stands for itself.
size_t MatchEntity(std::u16string_view seen, char16_t& unit)
{
    for (const SEntity& entity : kEntities)
    {
        if (seen.substr(0, entity.text.size()) == entity.text)
        {
            unit = entity.unit;
            return entity.text.size();
        }
    }
    // "#x" and one to four hex digits and ";": the unit the brace writer cannot write bare (a
    // control unit, or a unit that would end or start an item where it stands in a name).
    if (seen.substr(0, 2) == u"#x")
    {
        uint32_t value = 0;
        size_t i = 2;
        for (; i < seen.size() && i < 6; ++i)
        {
            const char16_t c = seen[i];
            const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                              : c >= u'a' && c <= u'f' ? c - u'a' + 10
                              : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                         : -1;
            if (digit < 0)
                break;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        if (i > 2 && i < seen.size() && seen[i] == u';')
        {
            unit = static_cast<char16_t>(value);
            return i + 1;
        }
    }
    return 0;
}

/// MatchEntity of the units of a window from at (after a "&") up to limit, at most the longest
/// entity's.
size_t MatchEntityIn(const uint8_t* at, const uint8_t* limit, char16_t& unit)
{
    char16_t ahead[kLongestEntity];
    const size_t count = std::min<size_t>(kLongestEntity, static_cast<size_t>(limit - at) / 2);
    for (size_t i = 0; i < count; ++i)
        ahead[i] = LoadUnit(at + 2 * i);
    return MatchEntity(std::u16string_view(ahead, count), unit);
}

/// Decodes the units of a window in [at, close), a token's units before its delimiter (which no
/// entity holds), into units: entities decoded, dropped units left out. Answers how many it wrote.
size_t DecodeTokenIn(const uint8_t* at, const uint8_t* close, char16_t delimiter, char16_t* units)
{
    size_t count = 0;
    while (at < close)
    {
        const char16_t next = LoadUnit(at);
        if (next == u'&')
        {
            char16_t decoded;
            const size_t length = MatchEntityIn(at + 2, close, decoded);
            units[count++] = length != 0 ? decoded : u'&';
            at += 2 * (length + 1);
        }
        else if (IsDroppedUnit(next))
            at += 2;
        else
        {
            const uint8_t* run = ScanForOne(at, close, delimiter);
            std::memcpy(units + count, at, static_cast<size_t>(run - at));
            count += static_cast<size_t>(run - at) / 2;
            at = run;
        }
    }
    return count;
}

/// No entity holds the unit, so a token's end at it is found before its entities are decoded.
constexpr bool OutsideEveryEntity(char16_t unit)
{
    return !(unit >= u'0' && unit <= u'9') && !(unit >= u'a' && unit <= u'z') && !(unit >= u'A' && unit <= u'Z') &&
           unit != u'#' && unit != u';' && unit != u'&';
}

/// The first unit in [at, end) that is target or NUL, or end.
const uint8_t* ScanForUnitOrNul(const uint8_t* at, const uint8_t* end, char16_t target)
{
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i wanted = _mm_set1_epi16(static_cast<short>(target));
        while (end - at >= 16)
        {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const int mask =
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(units, zero), _mm_cmpeq_epi16(units, wanted)));
            if (mask != 0)
                return at + std::countr_zero(static_cast<unsigned>(mask));
            at += 16;
        }
    }
#endif
    while (at < end && LoadUnit(at) != target && LoadUnit(at) != 0)
        at += 2;
    return at;
}
}

// ---- Text functions shared by the readers and writers ----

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

bool SkipMarkupBlanks(CMarkupReader& reader, bool braceIsBlank)
{
    const uint8_t* at;
    const uint8_t* end;
    while (reader.Window(at, end))
    {
        for (; at < end; at += 2)
        {
            const char16_t unit = LoadUnit(at);
            if (unit == 0)
            {
                // Left in place, so that every later loop meets it too and ends there.
                reader.SetWindowPosition(at);
                return false;
            }
            if (unit <= u' ' || (braceIsBlank && unit == u'{'))
                continue;
            reader.SetWindowPosition(at);
            return true;
        }
        reader.SetWindowPosition(end);
    }
    return false;
}

bool SkipMarkupPast(CMarkupReader& reader, char16_t target)
{
    const uint8_t* at;
    const uint8_t* end;
    while (reader.Window(at, end))
    {
        for (; at < end; at += 2)
        {
            if (LoadUnit(at) == target)
            {
                reader.SetWindowPosition(at + 2);
                return true;
            }
        }
        reader.SetWindowPosition(end);
    }
    return false;
}

bool AttachRead(CXmlNode* node, bool read, CXmlNode* parent)
{
    if (!read)
    {
        delete node;
        return false;
    }
    node->SetParent(parent);
    return true;
}

void DecodeMarkupEntity(CMarkupReader& reader, std::u16string& out)
{
    // Most of the time the longest entity's units are all in the window.
    const uint8_t* at;
    const uint8_t* end;
    const uint64_t start = reader.Tell();
    char16_t unit;
    size_t length;
    if (reader.Window(at, end) && static_cast<size_t>(end - at) >= 2 * kLongestEntity)
        length = MatchEntityIn(at, end, unit);
    else
    {
        char16_t ahead[kLongestEntity];
        size_t count = 0;
        while (count < kLongestEntity && reader.ReadUnit(ahead[count]))
            ++count;
        length = MatchEntity(std::u16string_view(ahead, count), unit);
    }
    out += length != 0 ? unit : u'&';
    reader.Seek(start + 2 * length);
}

char16_t ReadMarkupToken(CMarkupReader& reader, std::u16string_view delimiters, std::u16string& out)
{
    const CStopSet stops(delimiters);
    const uint8_t* at;
    const uint8_t* end;
    while (reader.Window(at, end))
    {
        // The plain units up to the next one that needs a decision go in as one piece.
        const uint8_t* run = at;
        at = stops.Scan(at, end);
        AppendUnits(out, run, at);
        if (at == end)
        {
            reader.SetWindowPosition(end);
            continue;
        }
        const char16_t unit = LoadUnit(at);
        reader.SetWindowPosition(at + 2);
        if (IsDroppedUnit(unit))
        {
            if (unit == 0)
                return 0;
            continue;
        }
        if (delimiters.find(unit) != std::u16string_view::npos)
            return unit;
        DecodeMarkupEntity(reader, out);  // the only other unit that stops a run is "&"
    }
    return 0;
}

char16_t ReadMarkupTokenText(CMarkupReader& reader, std::u16string_view delimiters, CMarkupArena& arena,
                             std::u16string& scratch, CMarkupText& out)
{
    const uint8_t* at;
    const uint8_t* end;
    if (std::endian::native == std::endian::little && reader.Window(at, end))
    {
        const bool single = delimiters.size() == 1;
        const uint8_t* stop = single ? ScanForOne(at, end, delimiters[0]) : CStopSet(delimiters).Scan(at, end);
        if (stop != end)
        {
            const char16_t unit = LoadUnit(stop);
            if (!IsDroppedUnit(unit) && unit != u'&' &&
                delimiters.find(unit) != std::u16string_view::npos)
            {
                const size_t count = static_cast<size_t>(stop - at) / 2;
                auto* units = static_cast<char16_t*>(arena.Allocate((count + 1) * sizeof(char16_t), alignof(char16_t)));
                std::memcpy(units, at, count * sizeof(char16_t));
                units[count] = 0;
                out = CMarkupText(units, count);
                reader.SetWindowPosition(stop + 2);
                return unit;
            }
            // A token with entities or dropped units, whose delimiter no entity holds: where the
            // window holds its end, it is decoded from the window into the arena in one pass.
            const char16_t delimiter = single ? delimiters[0] : u'\0';
            if (delimiter >= u' ' && OutsideEveryEntity(delimiter))
            {
                const uint8_t* close = ScanForUnitOrNul(stop, end, delimiter);
                if (close != end && LoadUnit(close) == delimiter)
                {
                    const size_t most = static_cast<size_t>(close - at) / 2;
                    auto* units =
                        static_cast<char16_t*>(arena.Allocate((most + 1) * sizeof(char16_t), alignof(char16_t)));
                    const size_t count = DecodeTokenIn(at, close, delimiter, units);
                    units[count] = 0;
                    arena.GiveBack(units + count + 1, (most - count) * sizeof(char16_t));
                    out = CMarkupText(units, count);
                    reader.SetWindowPosition(close + 2);
                    return delimiter;
                }
            }
        }
    }
    scratch.clear();
    const char16_t unit = ReadMarkupToken(reader, delimiters, scratch);
    out = arena.Copy(scratch);
    return unit;
}

bool ReadMarkupTextUntil(CMarkupReader& reader, std::u16string_view terminator, std::u16string& out)
{
    if (terminator.empty())
        return false;
    char16_t unit;
    while (reader.ReadUnit(unit))
    {
        if (unit == u'&')
        {
            DecodeMarkupEntity(reader, out);
            continue;
        }
        if (unit == terminator[0])
        {
            const uint64_t after = reader.Tell();
            size_t matched = 1;
            char16_t next;
            while (matched < terminator.size() && reader.ReadUnit(next) && next == terminator[matched])
                ++matched;
            if (matched == terminator.size())
                return true;
            // A partial match: the units after the first one are looked at again.
            reader.Seek(after);
        }
        out += unit;
    }
    return false;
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

// ---- CMarkupReader ----

CMarkupReader::CMarkupReader(CStreamReader& stream) : m_Stream(stream), m_Size(stream.Size())
{
    // A stream held in memory is the window itself: nothing is copied out block by block.
    if (const uint8_t* memory = stream.GetMemory(); memory != nullptr)
    {
        m_Data = memory;
        m_BufferStart = 0;
        m_BufferLength = static_cast<size_t>(m_Size);
    }
}

CMarkupReader::~CMarkupReader()
{
    if (m_Arena != nullptr)
        m_Arena->Release(1 + m_SpareRefs);
}

// ---- CMarkupArena ----

namespace
{
/// The largest block an arena takes at once; larger requests get a block of their own size.
constexpr size_t kArenaMaxBlock = 1u << 20;
constexpr size_t kArenaHeader = (sizeof(void*) * 2 + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

CMarkupArena* CMarkupArena::Create(size_t firstBlock)
{
    return new CMarkupArena(std::max<size_t>(firstBlock, 256));
}

void* CMarkupArena::AllocateSlow(size_t bytes, size_t align)
{
    const size_t need = bytes + align;
    size_t size = std::max(m_NextBlock, need + kArenaHeader);
    m_NextBlock = std::min(m_NextBlock * 2, kArenaMaxBlock);
    auto* block = static_cast<SBlock*>(::operator new(size));
    block->next = m_Blocks;
    block->size = size;
    m_Blocks = block;
    m_At = reinterpret_cast<char*>(block) + kArenaHeader;
    m_End = reinterpret_cast<char*>(block) + size;
    return Allocate(bytes, align);
}

CMarkupText CMarkupArena::Copy(std::u16string_view text)
{
    auto* units = static_cast<char16_t*>(Allocate((text.size() + 1) * sizeof(char16_t), alignof(char16_t)));
    if (!text.empty())
        std::memcpy(units, text.data(), text.size() * sizeof(char16_t));
    units[text.size()] = 0;
    return CMarkupText(units, text.size());
}

void CMarkupArena::Destroy()
{
    for (SBlock* block = m_Blocks; block != nullptr;)
    {
        SBlock* next = block->next;
        ::operator delete(block);
        block = next;
    }
    delete this;
}

bool CMarkupReader::Fill()
{
    if (m_Position >= m_Size || !m_Stream.Seek(m_Position))
        return false;
    if (m_Buffer.empty())
    {
        m_Buffer.resize(kReadBlock);
        m_Data = m_Buffer.data();
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kReadBlock, m_Size - m_Position));
    size_t got = 0;
    while (got < wanted)
    {
        const size_t read = m_Stream.Read(m_Buffer.data() + got, wanted - got);
        if (read == 0)
            break;
        got += read;
    }
    m_BufferStart = m_Position;
    m_BufferLength = got;
    return got != 0;
}

bool CMarkupReader::ReadUnitFilling(char16_t& unit)
{
    if (AtEnd() || !Fill() || m_BufferLength < 2)
        return false;
    unit = static_cast<char16_t>(m_Data[0] | (m_Data[1] << 8));
    m_Position += 2;
    return true;
}

bool CMarkupReader::FillForWindow()
{
    return !AtEnd() && Fill() && m_BufferLength >= 2;
}

bool CMarkupReader::ReadBytes(void* bytes, size_t count)
{
    if (m_Size - m_Position < count)
        return false;
    const uint64_t start = m_Position;
    uint8_t* target = static_cast<uint8_t*>(bytes);
    while (count > 0)
    {
        if (m_Position < m_BufferStart || m_Position >= m_BufferStart + m_BufferLength)
        {
            if (!Fill())
            {
                m_Position = start;
                return false;
            }
        }
        const size_t index = static_cast<size_t>(m_Position - m_BufferStart);
        const size_t piece = std::min(count, m_BufferLength - index);
        std::memcpy(target, m_Data + index, piece);
        target += piece;
        count -= piece;
        m_Position += piece;
    }
    return true;
}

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

CXmlComment::CXmlComment(std::u16string text) : m_Text(std::move(text))
{
}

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

CXmlDocument::CXmlDocument(std::u16string version, std::u16string encoding)
    : m_Version(std::move(version)), m_Encoding(std::move(encoding))
{
}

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
