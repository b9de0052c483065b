// The reading parts both syntaxes' readers share: the cursor over a stream's units (CMarkupReader),
// the arena their texts are kept in (CMarkupArena), and the scanning of tokens, entities, blanks
// and terminated texts.
#include "engine/files/XmlDocument.h"

#include "engine/files/MarkupScan.h"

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

// ---- Text functions shared by the readers ----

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
