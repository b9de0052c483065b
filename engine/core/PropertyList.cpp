/*
 * Fills lists of numbers from a stream, either at once or, with flag 0x20, by keeping a cloned
 * reader and the place of the bytes. SetFromStream sets up that pending state, and
 * LoadPendingElements ends it by reading everything into memory, which the byte, string and stream
 * getters trigger before handing over to the base class. ReadElements instead fetches a slice and
 * leaves the list pending. Storage belongs to the subclass and is reached through the resize, free
 * and byte-address operations.
 */
#include "engine/core/PropertyList.h"

#include "engine/core/Log.h"
#include "engine/files/Stream.h"

namespace
{
// Short reads are a stream's normal end, so keep reading until the bytes are in or nothing comes.
bool ReadFully(CStreamReader* stream, uint8_t* destination, uint64_t size)
{
    // Size 0 succeeds without touching the stream or the destination, which may then be null.
    while (size != 0)
    {
        const size_t got = stream->Read(destination, static_cast<size_t>(size));
        if (got == 0)
            return false;
        destination += got;
        size -= got;
    }
    return true;
}
} // namespace

CPropertyList::CPropertyList(const char16_t* name, uint32_t flags) : CProperty(name, flags)
{
}

CPropertyList::~CPropertyList() = default;

void CPropertyList::DropPendingStream()
{
    m_PendingStream.reset();
    m_StreamOffset = 0;
    m_StreamByteCount = 0;
}

bool CPropertyList::CheckStreamRange(CStreamReader* stream, uint64_t offset, uint64_t byteCount)
{
    // The offset and count come from a node file: a broken one must not make us allocate or read
    // far beyond what the file holds.
    const uint64_t size = stream->Size();
    // Testing the offset first keeps the subtraction from wrapping, and offset + byteCount, which
    // could overflow, is never formed. With 100 bytes and offset 40, up to 60 bytes pass.
    if (offset <= size && byteCount <= size - offset)
        return true;
    PrintLog(kLogError, u"Property '%ls': %llu bytes at offset %llu lie past the end of the data (%llu bytes)", m_Name,
             static_cast<unsigned long long>(byteCount), static_cast<unsigned long long>(offset),
             static_cast<unsigned long long>(size));
    return false;
}

bool CPropertyList::SetFromStream(CStreamReader* stream, uint64_t offset, uint64_t byteCount)
{
    // Must happen here: on a deferred list without elements NotifyChanged keeps whatever stream it
    // finds, so an old one would survive a refused or empty load.
    DropPendingStream();
    bool ok = true;
    if (byteCount == 0)
        FreeElements();
    else
    {
        FreeElements();
        const size_t elementSize = GetElementSize();
        if (byteCount % elementSize != 0)
            PrintLog(kLogWarning, u"Property '%ls': %llu bytes are not whole elements of %u bytes; the rest is ignored",
                     m_Name, static_cast<unsigned long long>(byteCount), static_cast<unsigned>(elementSize));
        if (stream == nullptr || !CheckStreamRange(stream, offset, byteCount))
            ok = false;
        else if ((m_Flags & PropertyFlagDeferred) != 0)
        {
            // The clone is kept beyond this call, so later reads do not depend on the caller's
            // reader or its position.
            m_PendingStream = stream->Clone();
            if (m_PendingStream != nullptr)
            {
                m_StreamOffset = offset;
                m_StreamByteCount = byteCount;
            }
            else
                ok = false;
        }
        else
        {
            // Division drops a partial last element: 26 bytes of 12-byte elements give 2 elements,
            // and 24 bytes are read.
            const uint64_t count = byteCount / elementSize;
            uint8_t* data = ResizeElements(static_cast<size_t>(count));
            ok = stream->Seek(offset) && ReadFully(stream, data, count * elementSize);
        }
    }
    // A pending list keeps its stream through this: flag 0x20 is set and it has no elements.
    NotifyChanged();
    return ok;
}

void CPropertyList::LoadPendingElements()
{
    // Elements already in memory win over the file, so repeated calls cost nothing and overwrite
    // nothing.
    if ((m_Flags & PropertyFlagDeferred) == 0 || GetElementCount() != 0 || m_PendingStream == nullptr)
        return;
    const size_t elementSize = GetElementSize();
    const uint64_t count = m_StreamByteCount / elementSize;
    uint8_t* data = ResizeElements(static_cast<size_t>(count));
    if (!m_PendingStream->Seek(m_StreamOffset) || !ReadFully(m_PendingStream.get(), data, count * elementSize))
    {
        PrintLog(kLogError, u"Property '%ls': its elements could not be read from the file", m_Name);
        ResizeElements(static_cast<size_t>(count)); // zeroed, not half read
    }
    // Comes last because the reads above still use the stream and its offset. No notification
    // follows, since SetFromStream already sent one when the list became pending.
    DropPendingStream();
}

bool CPropertyList::GetAsBytes(ByteVector& bytes)
{
    LoadPendingElements();
    return CProperty::GetAsBytes(bytes);
}

bool CPropertyList::GetAsString(std::u16string& text)
{
    LoadPendingElements();
    return CProperty::GetAsString(text);
}

bool CPropertyList::WriteToStream(CStreamWriter* writer)
{
    LoadPendingElements();
    return CProperty::WriteToStream(writer);
}

void CPropertyList::NotifyChanged()
{
    // Elements now in memory replace the file's bytes, which must not be loaded over them later.
    if ((m_Flags & PropertyFlagDeferred) == 0 || GetElementCount() != 0)
        DropPendingStream();
    CProperty::NotifyChanged();
}

bool CPropertyList::IsDefault() const
{
    return m_ChangeStamp == 0 || (GetElementCount() == 0 && m_PendingStream == nullptr);
}

void* CPropertyList::GetElement(uint32_t element)
{
    if (element >= GetElementCount())
        return nullptr;
    return GetElementBytes() + static_cast<size_t>(element) * GetElementSize();
}

void* CPropertyList::GetComponent(uint32_t component, uint32_t element)
{
    // Pulling may change the element count, so it precedes the bounds check. A pending list still
    // counts 0 elements here and answers null.
    Pull();
    const uint32_t components = GetAddressableComponents();
    if (element >= GetElementCount() || component >= components)
        return nullptr;
    // For three floats per element, the component size is 12 / 3 = 4, so component 1 of element 2
    // lies at byte 24 + 4 = 28.
    const size_t componentSize = GetElementSize() / components;
    return GetElementBytes() + static_cast<size_t>(element) * GetElementSize() + component * componentSize;
}

bool CPropertyList::ReadElements(void* destination, uint32_t first, uint32_t count)
{
    const uint64_t elementSize = GetElementSize();
    // Summed in 64 bits, because first + count could wrap in 32 bits and slip past the bounds
    // checks.
    const uint64_t end = static_cast<uint64_t>(first) + count;
    if ((m_Flags & PropertyFlagDeferred) == 0 || GetElementCount() != 0)
    {
        if (end > GetElementCount())
            return false;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (count != 0)
            std::memcpy(destination, GetElementBytes() + first * elementSize, count * elementSize);
        return true;
    }
    // With 12-byte elements and 120 pending bytes, first 8 and count 2 end exactly at 120 and
    // pass; the read then starts 96 bytes past the stored offset.
    if (m_PendingStream == nullptr || end * elementSize > m_StreamByteCount)
        return false;
    return m_PendingStream->Seek(m_StreamOffset + first * elementSize) &&
           ReadFully(m_PendingStream.get(), static_cast<uint8_t*>(destination), count * elementSize);
}
