/*
 * Loads a binary bitmap font into hashed glyph buckets and answers glyph and kerning lookups for
 * text layout. ReadFile walks the descriptor's blocks, and each character record goes through
 * InsertGlyph, which keeps its bucket sorted. FindGlyph reads that table back, with low codes
 * answered from a table of pointers into the buckets; that table has to be dropped whenever
 * records move or vanish. GetKerning resolves both characters to glyphs first, because the file's
 * pairs are keyed by glyph id. The load events then decide whether the node counts as ready.
 */
#include "engine/render/text/Font2.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace
{
constexpr uint32_t kFont2SavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// Reads exactly count bytes; false on a short read.
bool ReadExact(CStreamReader* reader, void* buffer, size_t count)
{
    return reader->Read(buffer, count) == count;
}

uint16_t U16(const uint8_t* b)
{
    // Little-endian whatever the host: bytes 34 12 give 0x1234.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t U32(const uint8_t* b)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

int32_t S16(const uint8_t* b)
{
    // The cast brings back the sign: bytes FE FF read as 65534 and become -2.
    return static_cast<int16_t>(U16(b));
}
} // namespace

// ---- CFont2 ---------------------------------------------------------------------------------------

CFont2::CFont2(const char16_t* name)
    : CNode(name), m_Size(u"Size", -FLT_MAX, FLT_MAX, 1.0f, kFont2SavedFlags),
      m_LineHeight(u"LineHeight", -FLT_MAX, FLT_MAX, 1.0f, kFont2SavedFlags),
      m_LetterSpacing(u"LetterSpacing", -FLT_MAX, FLT_MAX, 0.0f, kFont2SavedFlags),
      m_TokenSpacing(u"TokenSpacing", -FLT_MAX, FLT_MAX, 0.0f, kFont2SavedFlags),
      m_Skew(u"Skew", -FLT_MAX, FLT_MAX, 0.0f, kFont2SavedFlags),
      m_KerningChar(u"KerningChar", nullptr, 0, kFont2SavedFlags), m_KerningValue(u"KerningValue", kFont2SavedFlags)
{
    AddProperties(
        {&m_Size, &m_LineHeight, &m_LetterSpacing, &m_TokenSpacing, &m_Skew, &m_KerningChar, &m_KerningValue});
    for (SBucket& bucket : m_Buckets)
    {
        bucket.codes.reserve(5);
        bucket.glyphs.reserve(5);
    }
}

CFont2::~CFont2()
{
    RemovePropertiesDownTo(&m_Size);
}

void CFont2::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size || property == &m_LineHeight || property == &m_LetterSpacing ||
        property == &m_TokenSpacing || property == &m_Skew || property == &m_KerningChar || property == &m_KerningValue)
    {
        Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
}

const Font2Glyph* CFont2::FindGlyph(uint32_t code) const
{
    // The code is cut exactly as InsertGlyph cuts it, so 0x10041 finds the record stored for 0x41.
    const uint16_t key = static_cast<uint16_t>(code);
    if (key < kDirectCount)
    {
        if (!m_DirectValid)
        {
            // All 128 answers are filled in one go, fallbacks included, so a code the font lacks
            // costs no repeated search either.
            for (uint16_t c = 0; c < kDirectCount; ++c)
                m_Direct[c] = FindInBuckets(c);
            m_DirectValid = true;
        }
        return m_Direct[key];
    }
    return FindInBuckets(key);
}

const Font2Glyph* CFont2::FindInBuckets(uint16_t key) const
{
    // The two vectors of a bucket run in parallel: the position of a code is the position of its
    // glyph. Code 8364 lives in bucket 64.
    const SBucket& bucket = m_Buckets[key % kBucketCount];
    const size_t count = bucket.codes.size();
    if (count < 4)
    {
        for (size_t i = 0; i < count; ++i)
            if (bucket.codes[i] == key)
                return &bucket.glyphs[i];
    }
    else
    {
        // The binary search relies on the ascending order InsertGlyph keeps; shorter buckets are
        // simply scanned.
        const auto found = std::lower_bound(bucket.codes.begin(), bucket.codes.end(), key);
        if (found != bucket.codes.end() && *found == key)
            return &bucket.glyphs[static_cast<size_t>(found - bucket.codes.begin())];
    }
    return GetFirstGlyph();
}

const Font2Glyph* CFont2::GetFirstGlyph() const
{
    // The order is by bucket, not by code: with codes 65 and 200 loaded, 200 sits in bucket 0 and
    // becomes the fallback.
    for (const SBucket& bucket : m_Buckets)
        if (!bucket.glyphs.empty())
            return &bucket.glyphs.front();
    return nullptr;
}

Font2Glyph& CFont2::InsertGlyph(uint32_t code)
{
    const uint16_t key = static_cast<uint16_t>(code);
    // Insertion moves the bucket's records, and the fallback may change.
    m_DirectValid = false;
    SBucket& bucket = m_Buckets[key % kBucketCount];
    const auto found = std::lower_bound(bucket.codes.begin(), bucket.codes.end(), key);
    // Kept as an index because inserting into codes may invalidate the iterator, while glyphs
    // still needs the same position. The reference returned holds only until the next insertion
    // into this bucket or a clear.
    const size_t at = static_cast<size_t>(found - bucket.codes.begin());
    if (found != bucket.codes.end() && *found == key)
        return bucket.glyphs[at];
    bucket.codes.insert(found, key);
    bucket.glyphs.insert(bucket.glyphs.begin() + static_cast<std::ptrdiff_t>(at), Font2Glyph{});
    return bucket.glyphs[at];
}

int32_t CFont2::GetKerning(char16_t left, char16_t right)
{
    int32_t amount = 0;
    const Font2Glyph* a = FindGlyph(left);
    const Font2Glyph* b = FindGlyph(right);
    if (a != nullptr && b != nullptr && !m_KerningIndex.empty())
    {
        // The left id fills the high 32 bits, so pair (65, 86) and pair (86, 65) have different
        // keys. A character the font lacks takes part with the id of its fallback glyph.
        const auto found = m_KerningIndex.find((uint64_t(a->id) << 32) | b->id);
        if (found != m_KerningIndex.end())
            amount = found->second;
    }
    const auto& chars = m_KerningChar.Get();
    const auto& values = m_KerningValue.Get();
    // Characters and values are matched by index, so three characters with two values make two
    // usable entries.
    const size_t extra = std::min(chars.size(), values.size());
    // Matching entries add up whatever the right character is: values 2 and -1 for the same left
    // character change the amount by 1. Just the first unit of each string is compared.
    for (size_t j = 0; j < extra; ++j)
        if (!chars[j].empty() && chars[j][0] == left)
            amount += values[j];
    return amount;
}

bool CFont2::IsEmpty() const
{
    return GetFirstGlyph() == nullptr;
}

// The direct table points into these vectors, so it is invalidated along with them. Kerning pairs
// stay until the next ReadFile.
void CFont2::ClearGlyphs()
{
    m_DirectValid = false;
    for (SBucket& bucket : m_Buckets)
    {
        bucket.codes.clear();
        bucket.glyphs.clear();
    }
}

// ---- CFont2File -----------------------------------------------------------------------------------

CFont2File::CFont2File(const char16_t* name) : CFileNode<CFont2>(name)
{
    // Not ready until a load has succeeded: text meshes wait for the ready message.
    SetOwnReady(false);
}

// Each block is a type byte, a 32-bit size and its content. Type 2 gives the page size, type 4 the
// characters, and others are skipped. Success is reported only from the character block, so a file
// that ends before one fails at the header read.
bool CFont2File::ReadFile(const CHandle&, CStreamReader* reader, CPostedEvent*)
{
    m_Kerning.clear();
    m_KerningIndex.clear();
    if (reader == nullptr)
        return false;
    uint8_t magic[4];
    if (!ReadExact(reader, magic, 4) || std::memcmp(magic, "BMF\3", 4) != 0)
        return false;
    for (;;)
    {
        uint8_t head[5];
        if (!ReadExact(reader, head, 1) || !ReadExact(reader, head + 1, 4))
            return false;
        const uint32_t size = U32(head + 1);
        if (head[0] == 2)
        {
            uint8_t common[15];
            if (!ReadExact(reader, common, sizeof(common)))
                return false;
            m_FontLineHeight = static_cast<float>(U16(common));
            m_PageWidth = U16(common + 4);
            m_PageHeight = U16(common + 6);
        }
        else if (head[0] == 4)
        {
            // The page size divides every texture coordinate below, so a zero here has to end the
            // read.
            if (m_PageWidth == 0 || m_PageHeight == 0)
                return false;
            const float w = static_cast<float>(m_PageWidth);
            const float h = static_cast<float>(m_PageHeight);
            // A record takes 20 bytes: a block of 1900 bytes holds 95 characters.
            for (uint32_t i = 0, count = size / 20; i < count; ++i)
            {
                uint8_t r[20];
                // A record cut by the end of the file would be read from unfilled bytes.
                if (!ReadExact(reader, r, sizeof(r)))
                    return false;
                const uint32_t id = U32(r);
                const float x = U16(r + 4), y = U16(r + 6), gw = U16(r + 8), gh = U16(r + 10);
                Font2Glyph& glyph = InsertGlyph(id);
                glyph.id = id;
                glyph.width = U16(r + 8);
                glyph.height = U16(r + 10);
                const float left = x / w, right = (x + gw) / w;
                // The file counts y downwards from the page top, so v is flipped. On a page 256
                // high, a glyph at y 64 with height 32 gets top 192/256 = 0.75 and bottom 160/256
                // = 0.625.
                const float top = (h - y) / h, bottom = (h - (y + gh)) / h;
                glyph.uv[0] = F32X2{left, bottom};
                glyph.uv[1] = F32X2{left, top};
                glyph.uv[2] = F32X2{right, bottom};
                glyph.uv[3] = F32X2{right, top};
                // Offsets and advance are signed, unlike the sizes: a glyph may start to the left
                // of the pen.
                glyph.offsetX = S16(r + 12);
                glyph.offsetY = S16(r + 14);
                glyph.advance = S16(r + 16);
            }
            uint8_t next[5];
            // Kerning is optional and looked for only directly after the characters. With no
            // further header, or one of another type, the pair lists stay empty and the read still
            // succeeds.
            if (ReadExact(reader, next, 1) && next[0] == 5 && ReadExact(reader, next + 1, 4))
            {
                uint8_t k[10];
                // The pairs run to the end of the file; a cut record ends them.
                while (ReadExact(reader, k, sizeof(k)))
                {
                    const int32_t amount = S16(k + 8);
                    // A zero pair is left out because a lookup that finds nothing already yields
                    // 0.
                    if (amount != 0)
                    {
                        m_Kerning.push_back(Font2KerningPair{U32(k), U32(k + 4), amount});
                        // The first pair of two ids in file order is the one that counts.
                        m_KerningIndex.emplace((uint64_t(U32(k)) << 32) | U32(k + 4), amount);
                    }
                }
            }
            return true;
        }
        else
        {
            // The sum is made in 64 bits, so a size near 4294967295 cannot wrap, and a negative
            // position is refused before it is cast.
            const int64_t at = reader->Tell();
            // A block claiming to run past the end of the file ends the read: nothing after it can
            // hold the characters.
            if (at < 0 || uint64_t(at) + size > reader->Size() || !reader->Seek(uint64_t(at) + size))
                return false;
        }
    }
}

bool CFont2File::OnLoadSucceeded(CEventPayload* event)
{
    // An event of another load goes to the base step alone and leaves the readiness as it is.
    if (!IsCurrentLoadEvent(event))
        return CFileNodeCore::OnLoadSucceeded(event);
    SetOwnReady(true);
    return CFileNodeCore::OnLoadSucceeded(event);
}

bool CFont2File::OnLoadFailed(CEventPayload* event)
{
    if (!IsCurrentLoadEvent(event))
        return CFileNodeCore::OnLoadFailed(event);
    const bool result = CFileNodeCore::OnLoadFailed(event);
    // ReadFile may have inserted some glyphs before it met a cut record, so the table can be
    // partly filled here. It is emptied before the node is marked not ready.
    ClearGlyphs();
    SetOwnReady(false);
    return result;
}

void CFont2File::OnPropertyChanged(CProperty* property)
{
    // The file properties get the first chance; what they do not claim goes on to the spacing
    // settings and then to CNode.
    if (!HandleFilePropertyChange(property))
        CFont2::OnPropertyChanged(property);
}

CNode* CreateFont2FileNode(const char16_t* name)
{
    return new CFont2File(name);
}
