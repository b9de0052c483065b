/*
 * Shares one device texture array, plain or cube, among many nodes by giving each a slot, which is
 * one layer or one cube. A request finds or reserves a slot, compares the slot's upload stamp with
 * the node's touch stamp, and writes the image only when it is out of date. Writing uploads bytes
 * or copies from another texture; where mips are lacking, the image goes through a one-layer
 * scratch array that generates them. m_Slots records who holds each slot and m_SlotOf is the
 * lookup back from node to slot, so both must change together, as Place and FreeSlot do. Images
 * are matched by side length, and -1 stands for failure.
 */
#include "engine/render/TextureArray.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/HalfFloat.h"
#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
// Not held at 1: a side of 4 runs 4, 2, 1, 0, and MatchChains takes 0 as past the end of the
// chain. The test on level is needed because shifting a 32-bit value by 32 or more is undefined.
uint32_t Side(uint32_t side, uint32_t level)
{
    return level < 32 ? side >> level : 0;
}

bool NodeUsable(CNode* node)
{
    return node != nullptr && node->GetStateGlobalIndex() != kStateDisabled;
}

// The first source level that fits the array (larger ones are passed over while any remain
// beyond them) and the array level of its size; false when none fits.
bool MatchChains(uint32_t arrayWidth, uint32_t arrayMaxLevel, uint32_t sourceWidth, uint32_t maxSourceLevel,
                 uint32_t& sourceLevel, uint32_t& arrayLevel)
{
    // For an array 256 wide, a 1024 source with all its mips starts at source level 2 and array
    // level 0, and a 64 source starts at source level 0 and array level 2. A 512 source with only
    // level 0 fails, as nothing smaller remains. So does a 300 source: its level 1 is 150 wide,
    // and no array level has that side.
    sourceLevel = 0;
    while (Side(sourceWidth, sourceLevel) > arrayWidth && sourceLevel < maxSourceLevel)
        ++sourceLevel;
    const uint32_t side = Side(sourceWidth, sourceLevel);
    if (side == 0 || side > arrayWidth)
        return false;
    for (uint32_t level = 0; level <= arrayMaxLevel; ++level)
        if (Side(arrayWidth, level) == side)
        {
            arrayLevel = level;
            return true;
        }
    return false;
}
} // namespace

// There is one slot per layer; in a cube array a slot stands for a whole cube of six faces. The
// top mip level is asked of the device texture, not worked out from the size.
CTextureArray::CTextureArray(uint32_t kind, uint32_t id, uint32_t width, uint32_t height, uint32_t layers,
                             uint32_t format, uint32_t filter, uint32_t wrap)
    : CGpuTexture(kind, id, width, height, format, filter, wrap), m_Slots(layers),
      m_MaxLevel(GetTextureMaxLevel(id))
{
}

CTextureArray::~CTextureArray()
{
    m_Scratch.reset();
    m_SlotOf.clear();
    m_Slots.clear();
}

// A slot whose node is gone or disabled counts as free, so slots come back without an explicit
// FreeSlot.
bool CTextureArray::SlotTakeable(const STextureSlot& slot) const
{
    return !NodeUsable(slot.node.As<CNode>());
}

// Although const, this moves m_Hint, so a lookup changes the state the next one starts from.
int32_t CTextureArray::FindSlot(const CHandle& node) const
{
    // The node's own slot first: a request for an unchanged image costs one lookup, not a scan.
    // Users ask in the same order frame after frame, so the slot after the last one found is
    // tried before the map.
    if (!node.IsNull())
    {
        // The hint may stand one past the last slot, hence the bounds test. If it is 3 and slot 3
        // holds the node, the answer is 3 and the hint becomes 4.
        if (m_Hint < m_Slots.size() && m_Slots[m_Hint].node == node)
        {
            m_Hint = m_Hint + 1;
            return static_cast<int32_t>(m_Hint - 1);
        }
        const auto found = m_SlotOf.find(node.Block());
        if (found != m_SlotOf.end())
        {
            m_Hint = static_cast<size_t>(found->second) + 1;
            return found->second;
        }
    }
    // New nodes and null handles get the first takeable slot. Nothing is reserved here, so a
    // second new node gets the same answer until Place has run for the first.
    for (size_t i = 0; i < m_Slots.size(); ++i)
        if (SlotTakeable(m_Slots[i]))
            return static_cast<int32_t>(i);
    return -1;
}

// Works in two passes. The first only reserves slots, so m_SlotOf stays unchanged while it is
// being searched; the second writes the images. The result counts list entries that were placed,
// so a node listed twice counts twice.
uint32_t CTextureArray::AssignSlots(const std::vector<CHandle>& nodes, std::vector<int32_t>& indices)
{
    indices.assign(nodes.size(), -1);
    // Each free slot is reserved as it is found, so that two new nodes of one call never share it.
    std::vector<bool> reserved(m_Slots.size(), false);
    // Only moves forward, so the search for free slots passes over the array once for the whole
    // list.
    size_t nextFree = 0;
    for (size_t n = 0; n < nodes.size(); ++n)
    {
        int32_t index = -1;
        const auto own = nodes[n].IsNull() ? m_SlotOf.end() : m_SlotOf.find(nodes[n].Block());
        // The node's own slot may already be reserved, either because the node was listed before
        // or because its holder was disabled and a new node earlier in the list took the slot.
        if (own != m_SlotOf.end() && !reserved[static_cast<size_t>(own->second)])
            index = own->second;
        else if (const auto earlier = std::find(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(n), nodes[n]);
                 !nodes[n].IsNull() && earlier != nodes.begin() + static_cast<std::ptrdiff_t>(n))
        {
            // One image listed twice (a light naming it for two of its maps) shares its slot.
            indices[n] = indices[static_cast<size_t>(earlier - nodes.begin())];
            continue;
        }
        else
        {
            for (; nextFree < m_Slots.size(); ++nextFree)
                if (!reserved[nextFree] && SlotTakeable(m_Slots[nextFree]))
                {
                    index = static_cast<int32_t>(nextFree++);
                    break;
                }
        }
        // The loop goes on when no slot is free, because later nodes may still have slots of their
        // own.
        if (index < 0)
            continue;
        reserved[static_cast<size_t>(index)] = true;
        indices[n] = index;
        m_Slots[static_cast<size_t>(index)].requestStamp = NextChangeStamp();
    }
    uint32_t placed = 0;
    // An index stays set even when its write fails; only the returned count leaves that node out.
    for (size_t n = 0; n < nodes.size(); ++n)
        if (indices[n] >= 0 && AssignSlot(nodes[n], indices[n]) >= 0)
            ++placed;
    return placed;
}

// A negative index means the slot is still to be found; otherwise the given one is used. The image
// is written only if the node is usable and was touched after the slot's last upload.
int32_t CTextureArray::AssignSlotChanged(const CHandle& node, int32_t index)
{
    CNode* object = node.As<CNode>();
    if (object == nullptr)
        return -1;
    // The node's own slot found by the map (out of last frame's order), written since its last
    // touch: as AssignSlot's inline case. A node a slot holds was an image with a size when it
    // was placed, and an image whose size drops to nothing empties its buffer, which touches it.
    const int32_t own = index >= 0 ? index : FindSlot(node);
    if (own >= 0 && static_cast<size_t>(own) < m_Slots.size())
    {
        const STextureSlot& slot = m_Slots[static_cast<size_t>(own)];
        // An upload stamp of 40 is current for a node touched at 40 and stale for one touched at
        // 41.
        if (slot.node == node && slot.uploadStamp >= object->GetTouchStamp())
        {
            // The pixels are current, so only the node's state and readiness decide the answer.
            const bool usable = object->StateGlobalProperty().GetStoredIndex() != kStateDisabled &&
                                object->ReadyProperty().GetStored() != 0;
            return usable ? own : -1;
        }
    }
    if (!NodeUsable(object) || !object->GetReady())
        return -1;
    CImage* image = dynamic_cast<CImage*>(object);
    if (image == nullptr)
        return -1;
    const U32X2 size = image->SizeProperty().Get();
    if (size.x == 0 && size.y == 0)
        return -1;
    if (index < 0)
    {
        index = FindSlot(node);
        if (index < 0)
        {
            // The message names one slot more than there are: an array of 8 reports that it should
            // be 9.
            PrintLog(kLogError, u"%ls: Texture array has not enough slots, should be %d", object->GetPathText().c_str(),
                     static_cast<int32_t>(m_Slots.size()) + 1);
            return -1;
        }
    }
    if (static_cast<size_t>(index) >= m_Slots.size())
        return -1;
    STextureSlot& slot = m_Slots[static_cast<size_t>(index)];
    // Must be worked out before Place changes the holder. WriteImage needs it to know whether the
    // layer already contains an earlier state of this same image.
    const bool sameNode = slot.node == node;
    if (sameNode && slot.uploadStamp >= object->GetTouchStamp())
        return index;
    // A CImageTexture is copied from its source texture on the device; other images are uploaded
    // from their byte buffer.
    const int32_t written = dynamic_cast<CImageTexture*>(object) != nullptr ? WriteImageTexture(*object, index)
                                                                             : WriteImage(*object, index, sameNode);
    if (written < 0)
        return -1;
    // The slot changes hands only after a successful write, so a failure leaves the records as
    // they were and the next request tries again.
    if (!sameNode)
        Place(index, node);
    // Read after the write, so a touch that happens during it counts as uploaded.
    slot.uploadStamp = object->GetTouchStamp();
    return index;
}

void CTextureArray::Place(int32_t index, const CHandle& node)
{
    STextureSlot& slot = m_Slots[static_cast<size_t>(index)];
    if (!slot.node.IsNull())
    {
        const auto old = m_SlotOf.find(slot.node.Block());
        // Only an entry that points at this slot is erased. A node recorded in slots 2 and 5 is
        // mapped to 5, and when slot 2 is given away that entry has to stay.
        if (old != m_SlotOf.end() && old->second == index)
            m_SlotOf.erase(old);
    }
    slot.node = node;
    // A node placed twice (an earlier slot taken while it held another) is found at its newest.
    m_SlotOf[node.Block()] = index;
}

// Records the node as holder without writing any pixels, so the caller answers for the layer's
// contents. The stamp is what AssignSlotChanged later compares with the node's touch stamp.
void CTextureArray::HoldSlot(int32_t index, const CHandle& node, uint64_t stamp)
{
    if (index < 0 || static_cast<size_t>(index) >= m_Slots.size() || node.IsNull())
        return;
    Place(index, node);
    m_Slots[static_cast<size_t>(index)].uploadStamp = stamp;
}

// Clears the records only; the layer's pixels stay until the next write. With a null handle the
// slot is takeable at once.
void CTextureArray::FreeSlot(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_Slots.size())
        return;
    STextureSlot& slot = m_Slots[static_cast<size_t>(index)];
    if (!slot.node.IsNull())
    {
        const auto old = m_SlotOf.find(slot.node.Block());
        if (old != m_SlotOf.end() && old->second == index)
            m_SlotOf.erase(old);
    }
    slot.node = CHandle();
    slot.uploadStamp = 0;
    slot.requestStamp = 0;
}

void CTextureArray::StampSlotRequest(int32_t index, uint64_t stamp)
{
    // An index of -1 from a failed assignment is ignored.
    if (index >= 0 && static_cast<size_t>(index) < m_Slots.size())
        m_Slots[static_cast<size_t>(index)].requestStamp = stamp;
}

int32_t CTextureArray::WriteImageTexture(CNode& node, int32_t index)
{
    auto& image = static_cast<CImageTexture&>(node);
    CGpuTexture* source = image.GetSourceTexture();
    // Slots are matched by one side length, so an oblong source cannot be placed.
    if (source == nullptr || source->Width() != source->Height())
        return -1;
    const uint32_t sourceMax = GetTextureMaxLevel(source->Id());
    // The source has at least as many levels as the array and can be copied directly: with 11
    // levels at 1024 and an array of 9 levels at 256, source levels 2 to 10 fill array levels 0 to
    // 8. A shorter chain takes the way through the scratch array below.
    if (sourceMax >= m_MaxLevel)
    {
        if (CopyMips(static_cast<uint32_t>(index), *source, sourceMax) >= 0)
            return index;
        PrintLog(kLogError, u"%ls: Texture resolution %d does not fit in texture array with %d resolution.",
                 node.GetPathText().c_str(), static_cast<int32_t>(source->Width()), static_cast<int32_t>(Height()));
        return -1;
    }
    CTextureArray* scratch = GetScratchArray(source->Width());
    if (scratch == nullptr)
        return -1;
    // The scratch array has a single layer, so its slot is 0. The result is the scratch level
    // where the copy began, and mip generation is given that level.
    const int32_t first = scratch->CopyMips(0, *source, sourceMax);
    if (first < 0)
        return -1;
    GenerateMipmaps(scratch->Id(), -1, static_cast<uint32_t>(first));
    return CopyMips(static_cast<uint32_t>(index), *scratch, scratch->MaxLevel()) >= 0 ? index : -1;
}

int32_t CTextureArray::WriteImage(CNode& node, int32_t index, bool sameNode)
{
    auto& image = static_cast<CImage&>(node);
    const U32X2 size = image.SizeProperty().Get();
    const uint32_t format = image.PixelFormatProperty().GetIndex();
    const uint32_t lodMax = image.LodMaxProperty().Get();
    const std::vector<uint8_t>& buffer = image.BufferProperty().Get();
    const uint32_t layer = static_cast<uint32_t>(index);
    const auto& rects = image.GetDirtyRects();
    // Uploading only the changed rows relies on the layer already holding the rest of this image,
    // on equal widths so that level 0 maps to level 0, and on a format whose rows can be addressed
    // one by one.
    if (sameNode && !rects.empty() && Kind() == KindArray && size.x == Width() && !IsCompressedFormat(format))
    {
        // Only the changed rows of level 0, each row in full.
        const uint64_t rowBytes = static_cast<uint64_t>(GetTransferBytesPerPixel(format)) * size.x;
        for (const U32X4& rect : rects)
        {
            const uint32_t top = std::min(rect.y, size.y);
            const uint32_t bottom = std::min(rect.w, std::min(size.y, Height()));
            // The rect's y and w are its first row and the row after its last. At 256 pixels of 4
            // bytes a row takes 1024 bytes, so rows 10 to 20 start at byte 10240 and need a buffer
            // of at least 20480; a rect reaching past the buffer is skipped.
            if (bottom <= top || rowBytes * bottom > buffer.size())
                continue;
            UploadTextureRegion(Id(), 0, static_cast<int32_t>(top), size.x, bottom - top, layer,
                                buffer.data() + rowBytes * top, format);
        }
        return index;
    }
    // An array without mips can take the image straight away if one of its levels fits. If none
    // does, as with a single-level 512 image and an array of 256, the scratch array takes the 512
    // level, generates the 256 one and hands that over.
    if (m_MaxLevel == 0 && UploadMips(layer, buffer.data(), buffer.size(), size.x, format, lodMax) >= 0)
        return index;
    CTextureArray* scratch = GetScratchArray(size.x);
    if (scratch == nullptr)
        return -1;
    const int32_t first = scratch->UploadMips(0, buffer.data(), buffer.size(), size.x, format, lodMax);
    if (first < 0)
        return -1;
    GenerateMipmaps(scratch->Id(), -1, static_cast<uint32_t>(first));
    // The scratch array is at least as wide as this one, so CopyMips passes over its larger
    // levels: from 1024 to 256 it starts at scratch level 2.
    return CopyMips(layer, *scratch, scratch->MaxLevel()) >= 0 ? index : -1;
}

// Needs an exact match: in an array 256 wide with full mips, 64 gives level 2 and 100 gives -1.
int32_t CTextureArray::MatchLevel(uint32_t side) const
{
    for (uint32_t level = 0; level <= m_MaxLevel; ++level)
        if (Side(Width(), level) == side)
            return static_cast<int32_t>(level);
    return -1;
}

int32_t CTextureArray::UploadMips(uint32_t layer, const uint8_t* pixels, uint64_t bytes, uint32_t width,
                                  uint32_t format, uint32_t maxSourceLevel)
{
    // The layer is a slot number here, so for cube arrays too it is checked against the slot
    // count.
    if (pixels == nullptr || layer >= m_Slots.size() || format == 0 || format >= kPixelFormatCount)
        return -1;
    uint32_t sourceLevel = 0;
    uint32_t arrayLevel = 0;
    if (!MatchChains(Width(), m_MaxLevel, width, maxSourceLevel, sourceLevel, arrayLevel))
        return -1;
    uint64_t offset = 0;
    for (uint32_t s = 0; s < sourceLevel; ++s)
        offset += GetImageByteSize(format, Side(width, s), Side(width, s), 0);
    // A cube slot takes six faces of each level, one after another.
    const uint64_t faces = Kind() == KindCubeArray ? 6 : 1;
    // Source and array levels advance together, and the loop ends with whichever chain is shorter.
    for (uint32_t s = sourceLevel, a = arrayLevel; s <= maxSourceLevel && a <= m_MaxLevel; ++s, ++a)
    {
        const uint64_t levelBytes = GetImageByteSize(format, Side(width, s), Side(width, s), 0) * faces;
        // A level that is not complete in the buffer ends the upload, so nothing is read past the
        // last byte.
        if (levelBytes == 0 || offset + levelBytes > bytes)
            break;
        UploadTextureLevel(Id(), layer, a, pixels + offset, format);
        offset += levelBytes;
    }
    // Callers pass this level on to GenerateMipmaps.
    return static_cast<int32_t>(arrayLevel);
}

int32_t CTextureArray::CopyMips(uint32_t layer, const CGpuTexture& source, uint32_t maxSourceLevel)
{
    if (layer >= m_Slots.size() || source.Id() == 0)
        return -1;
    // A 2D source for a cube slot holds the six faces side by side in one row, so its height is
    // the face side: 1536 x 256 holds faces of 256.
    const bool cubeFromStrip = Kind() == KindCubeArray && source.Kind() == Kind2D;
    // A cube has six faces and a plain slot only one layer, so this pairing is refused.
    if (Kind() == KindArray && source.Kind() == KindCubeArray)
        return -1;
    const uint32_t sourceSide = cubeFromStrip ? source.Height() : source.Width();
    uint32_t sourceLevel = 0;
    uint32_t arrayLevel = 0;
    if (!MatchChains(Width(), m_MaxLevel, sourceSide, maxSourceLevel, sourceLevel, arrayLevel))
        return -1;
    for (uint32_t s = sourceLevel, a = arrayLevel; s <= maxSourceLevel && a <= m_MaxLevel; ++s, ++a)
    {
        if (Kind() == KindArray)
            CopyTexture(Id(), source.Id(), a, s, layer, 0, 0, 0, -1);
        else if (cubeFromStrip)
        {
            // The face offsets shrink with the level. For faces of 256 they are 0, 256 and so on
            // to 1280 at level 0, and 0 to 640 in steps of 128 at level 1. On the array side slot
            // 2 covers layers 12 to 17.
            const int32_t face = static_cast<int32_t>(Side(sourceSide, s));
            for (int32_t f = 0; f < 6; ++f)
                CopyTexture(Id(), source.Id(), a, s, layer * 6 + static_cast<uint32_t>(f), 0, f * face, 0, face);
        }
        else
            for (uint32_t f = 0; f < 6; ++f)
                CopyTexture(Id(), source.Id(), a, s, layer * 6 + f, f, 0, 0, -1);
    }
    return static_cast<int32_t>(arrayLevel);
}

// Any compression is removed first, then the linear counterpart of that format is taken.
uint32_t GetScratchPixelFormat(uint32_t format)
{
    return GetLinearPixelFormat(GetDecompressedPixelFormat(format));
}

// The scratch array is made on first need and kept for reuse. It only grows: after a request for
// 1024, one for 512 gets the same array. It stays owned by this object, and a later, larger
// request invalidates the returned pointer.
CTextureArray* CTextureArray::GetScratchArray(uint32_t minimumSize)
{
    const uint32_t size = std::max(Width(), minimumSize);
    if (m_Scratch != nullptr && m_Scratch->Width() >= size)
        return m_Scratch.get();
    // The old array is released before the larger one is made. If that fails the result is null,
    // and the next call tries again.
    m_Scratch.reset();
    const uint32_t format = GetScratchPixelFormat(Format());
    if (Kind() == KindCubeArray)
        m_Scratch = CreateTextureCubeArray(size, size, 1, format, 3);
    else
        m_Scratch = CreateTextureArray(size, size, 1, format, 3, 3);
    return m_Scratch.get();
}

std::unique_ptr<CTextureArray> CreateTextureArray(uint32_t width, uint32_t height, uint32_t layers, uint32_t format,
                                                  uint32_t filter, uint32_t wrap)
{
    // Without a running device (no display) there are no GL entry points to call.
    if (width == 0 || height == 0 || layers == 0 || !IsRenderDeviceRunning())
        return nullptr;
    // Filters 0 and 1 get level 0 alone, others a full chain. The scratch arrays pass 3 because
    // they exist to hold mips.
    const uint32_t levels = filter >= 2 ? GetMaxMipLevel(format, width, height) : 0;
    const uint32_t id = CreateTexture2DArray(width, height, layers, format, levels);
    // An id of 0 means the device made no texture, and callers have to expect null.
    if (id == 0)
        return nullptr;
    return std::make_unique<CTextureArray>(CGpuTexture::KindArray, id, width, height, layers, format, filter, wrap);
}

// The layer count is in cubes: it becomes the number of slots, and CopyMips spreads each slot over
// six faces. Wrapping is fixed at 3 instead of being a parameter.
std::unique_ptr<CTextureArray> CreateTextureCubeArray(uint32_t width, uint32_t height, uint32_t layers,
                                                      uint32_t format, uint32_t filter)
{
    if (width == 0 || height == 0 || layers == 0 || !IsRenderDeviceRunning())
        return nullptr;
    const uint32_t levels = filter >= 2 ? GetMaxMipLevel(format, width, height) : 0;
    const uint32_t id = CreateTextureCubeArrayDevice(width, height, layers, format, levels);
    if (id == 0)
        return nullptr;
    return std::make_unique<CTextureArray>(CGpuTexture::KindCubeArray, id, width, height, layers, format, filter, 3);
}

uint16_t PackHalf(float value)
{
    return FloatToHalfRounded(value);
}

std::array<uint16_t, 4> PackHalf4(float x, float y, float z, float w)
{
    const float values[4] = {x, y, z, w};
    // All four values are converted in one call instead of one PackHalf each.
    std::array<uint16_t, 4> halves{};
    FloatsToHalves(halves.data(), values, 4);
    return halves;
}
