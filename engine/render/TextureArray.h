#pragma once
// Texture arrays whose layers are slots holding the images of texture nodes (the render module's
// material arrays, shadow arrays, probe arrays). A node puts its image into a slot by a device
// copy from its GPU texture or an upload of its CPU pixels, re-sampled through a scratch array
// when the sizes or mip chains do not match; a slot is rewritten only when another node takes it
// or the node was touched since its last write. Also the engine's float-to-half packing.
// Main thread only, with the context current (PackHalf4: any thread).
#include "engine/core/Node.h"
#include "engine/core/Object.h"
#include "engine/render/GpuTexture.h"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CNode;

/// One layer of a texture array.
struct STextureSlot
{
    /// The node whose image the layer holds (null: free).
    CHandle node;
    /// The node's touch stamp when its image was last written here.
    uint64_t uploadStamp = 0;
    /// The global change stamp when the slot was last found for a request.
    uint64_t requestStamp = 0;
};

/// A 2D array (kind 1) or a cube-map array (kind 2; layer L is layer-faces 6L to 6L + 5).
class CTextureArray : public CGpuTexture
{
public:
    CTextureArray(uint32_t kind, uint32_t id, uint32_t width, uint32_t height, uint32_t layers, uint32_t format,
                  uint32_t filter, uint32_t wrap);
    ~CTextureArray() override;

    /// The node's own slot, else the first slot that is free or holds a dead or disabled node;
    /// -1 when there is none.
    int32_t FindSlot(const CHandle& node) const;
    /// Finds every node's slot before placing any, reserving each slot as it is found so that two
    /// new nodes never share one; indices (-1: none) go to the out list. Answers how many nodes
    /// got a slot.
    uint32_t AssignSlots(const std::vector<CHandle>& nodes, std::vector<int32_t>& indices);
    /// Writes the node's image into the slot (-1: found here) when it changed; answers the slot
    /// index or -1.
    int32_t AssignSlot(const CHandle& node, int32_t index)
    {
        // The frame's common case, kept inline: a node asking in the same order as last frame
        // for its own slot, written since its last touch. Only its state is read then.
        if (CNode* object = node.As<CNode>())
        {
            const size_t own = index >= 0 ? static_cast<size_t>(index) : m_Hint;
            if (own < m_Slots.size())
            {
                const STextureSlot& slot = m_Slots[own];
                if (slot.node == node && slot.uploadStamp >= object->GetTouchStamp())
                {
                    if (index < 0)
                        m_Hint = own + 1;
                    // StateGlobal and Ready are computed as soon as they go stale, so their
                    // stored values are current and need no pull.
                    const bool usable = object->StateGlobalProperty().GetStoredIndex() != kStateDisabled &&
                                        object->ReadyProperty().GetStored() != 0;
                    return usable ? static_cast<int32_t>(own) : -1;
                }
            }
        }
        return AssignSlotChanged(node, index);
    }
    /// Uploads a square chain (level 0 first) into the array levels of the same sizes; answers the
    /// first array level written or -1. bytes bounds what pixels holds.
    int32_t UploadMips(uint32_t layer, const uint8_t* pixels, uint64_t bytes, uint32_t width, uint32_t format,
                       uint32_t maxSourceLevel);
    /// The same from a device texture, copied on the device; a plain 2D source filling a cube
    /// slot holds its six faces side by side, left to right, each as wide as the source is high.
    int32_t CopyMips(uint32_t layer, const CGpuTexture& source, uint32_t maxSourceLevel);
    /// The one-layer square re-sampling array of at least this size (and this array's), made or
    /// grown on demand; null when the device cannot make it.
    CTextureArray* GetScratchArray(uint32_t minimumSize);

    const std::vector<STextureSlot>& Slots() const { return m_Slots; }
    /// Layers written by the device itself (shadow maps): the node holds the slot, with the stamp
    /// as its upload stamp.
    void HoldSlot(int32_t index, const CHandle& node, uint64_t stamp);
    /// No holder, both stamps 0.
    void FreeSlot(int32_t index);
    void StampSlotRequest(int32_t index, uint64_t stamp);
    uint32_t MaxLevel() const { return m_MaxLevel; }

private:
    /// The first array level whose side equals the side, or -1.
    int32_t MatchLevel(uint32_t side) const;
    /// AssignSlot beyond its common case: finding the slot, checking the node, writing the image.
    int32_t AssignSlotChanged(const CHandle& node, int32_t index);
    void Place(int32_t index, const CHandle& node);
    bool SlotTakeable(const STextureSlot& slot) const;
    int32_t WriteImageTexture(CNode& node, int32_t index);
    int32_t WriteImage(CNode& node, int32_t index, bool sameNode);

    std::vector<STextureSlot> m_Slots;
    /// Slot by the node's handle block (a slot's counted handle keeps the block alive).
    std::unordered_map<const void*, int32_t> m_SlotOf;
    std::unique_ptr<CTextureArray> m_Scratch;
    uint32_t m_MaxLevel = 0;
    /// The slot after the last one found for a node.
    mutable size_t m_Hint = 0;
};

/// A 2D texture array of empty slots, with mip levels up to the highest when filter is 2 or more.
std::unique_ptr<CTextureArray> CreateTextureArray(uint32_t width, uint32_t height, uint32_t layers, uint32_t format,
                                                  uint32_t filter, uint32_t wrap);
/// A cube-map array of that many cubes (wrap mode 3).
std::unique_ptr<CTextureArray> CreateTextureCubeArray(uint32_t width, uint32_t height, uint32_t layers,
                                                      uint32_t format, uint32_t filter);
/// The uncompressed, linear counterpart of a format (what a scratch array holds).
uint32_t GetScratchPixelFormat(uint32_t format);

/// Four IEEE 754 binary16 values of four floats, rounded half up, overflow to infinity, NaN kept.
std::array<uint16_t, 4> PackHalf4(float x, float y, float z, float w);
uint16_t PackHalf(float value);
