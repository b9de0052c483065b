// Packing the per-instance blocks a `Tx:Render` draws with: each block's stride and size, the half
// floats most of them hold, the chunk and bucket sizes, and the packing itself, spread over the
// worker pool for large counts.
#include "engine/render/scene/TxRender.h"

#include "engine/core/JobRanges.h"
#include "engine/render/HalfFloat.h"
#include "engine/render/instance/InstancerSlots.h"

#include <algorithm>
#include <cstring>

namespace
{
/// Entries below which a range is not worth handing to a worker: packing one takes a few dozen
/// nanoseconds, waking a worker and taking its range back some microseconds.
constexpr uint32_t kMinInstancesPerRange = 2048;
} // namespace

// Gives the bytes from one element to the next. Unpacked values are padded to 16 bytes, the array
// stride of a std140 block, while packed ones sit tight: 4 for a float, 8 for four halves, 2 for a
// single half. The integer blocks use 4 either way.
uint32_t InstanceStride(uint32_t block, bool packed)
{
    switch (block)
    {
    case kInstanceInstancerId:
    case kInstanceRigidBone:
    case kInstanceScreenId:
        return 4;
    case kInstancePositionX:
    case kInstancePositionY:
    case kInstancePositionZ:
        return packed ? 4 : 16;
    case kInstanceQuaternion:
    case kInstanceColorMask:
        return packed ? 8 : 16;
    default:
        return packed ? 2 : 16;
    }
}

uint64_t InstanceBlockBytes(uint32_t block, uint32_t count, bool packed)
{
    // Four integers share 16 bytes, and the division is rounded up by always adding one: 5 entries
    // take 32 bytes, 4 also take 32, and 0 still takes 16.
    if (block == kInstanceInstancerId || block == kInstanceRigidBone || block == kInstanceScreenId)
        return uint64_t{count / 4 + 1} * 16;
    return uint64_t{InstanceStride(block, packed)} * count;
}

// Packs one instancer's entries straight into the mapped chunks. There must be a target for each
// started chunk, and chunk must not be 0. Position, scale and type blocks are written without a
// null test; the other blocks may be null and are then skipped.
void PackInstancer(const std::vector<SInstanceTargets>& chunks, uint32_t chunk, CInstancer& instancer,
                   const SInstanceEntry* entries, uint32_t count, uint32_t lod, bool inheritRotation, bool parallel)
{
    const F32X4* positions = instancer.GetPositions().data();
    const F32X4* rotations = instancer.GetRotations().data();
    const std::vector<F32X4>& weights = instancer.GetLodWeights();
    const uint32_t positionCount = static_cast<uint32_t>(instancer.GetPositions().size());
    const uint32_t rotationCount = static_cast<uint32_t>(instancer.GetRotations().size());
    auto* slots = dynamic_cast<CInstancerSlots*>(&instancer);
    auto pack = [&](uint32_t first, uint32_t last) {
        for (uint32_t e = first; e < last; ++e)
        {
            // Entry 2500 with chunks of 1024 lands in target 2 as element 452.
            const SInstanceTargets& targets = chunks[e / chunk];
            uint8_t* const* blocks = targets.blocks;
            const uint32_t* stride = targets.stride;
            const uint32_t k = e % chunk;
            const uint32_t i = entries[e].index;
            // An index past the list gives the origin with scale 1, since w carries the scale.
            const F32X4 p = i < positionCount ? positions[i] : F32X4{0, 0, 0, 1};
            std::memcpy(blocks[kInstancePositionX] + size_t{k} * stride[kInstancePositionX], &p.x, 4);
            std::memcpy(blocks[kInstancePositionY] + size_t{k} * stride[kInstancePositionY], &p.y, 4);
            std::memcpy(blocks[kInstancePositionZ] + size_t{k} * stride[kInstancePositionZ], &p.z, 4);
            const uint16_t scale = InstanceHalf(p.w);
            std::memcpy(blocks[kInstanceScale] + size_t{k} * stride[kInstanceScale], &scale, 2);
            // Set before the call so that a slot without data of its own still has type 0, no mask
            // limit below 1 and a white colour mask.
            float type = 0.0f, maskLimit = 1.0f;
            F32X4 colorMask{1, 1, 1, 1};
            instancer.GetSlotData(i, type, maskLimit, colorMask);
            if (uint8_t* q = blocks[kInstanceQuaternion])
            {
                // The identity rotation is used when rotation is not inherited or the list is too
                // short.
                const F32X4 r = inheritRotation && i < rotationCount ? rotations[i] : F32X4{0, 0, 0, 1};
                const uint16_t h[4] = {InstanceHalf(r.x), InstanceHalf(r.y), InstanceHalf(r.z), InstanceHalf(r.w)};
                std::memcpy(q + size_t{k} * stride[kInstanceQuaternion], h, 8);
            }
            if (uint8_t* m = blocks[kInstanceColorMask])
            {
                const uint16_t h[4] = {InstanceHalf(colorMask.x), InstanceHalf(colorMask.y), InstanceHalf(colorMask.z),
                                       InstanceHalf(colorMask.w)};
                std::memcpy(m + size_t{k} * stride[kInstanceColorMask], h, 8);
            }
            const uint16_t t = InstanceHalf(type);
            std::memcpy(blocks[kInstanceType] + size_t{k} * stride[kInstanceType], &t, 2);
            if (uint8_t* m = blocks[kInstanceMaskLimit])
            {
                const uint16_t h = InstanceHalf(maskLimit);
                std::memcpy(m + size_t{k} * stride[kInstanceMaskLimit], &h, 2);
            }
            if (uint8_t* m = blocks[kInstanceTransition])
            {
                // Picks the weight of this level by treating x, y, z and w as an array. The mask
                // keeps the index within 0 to 3, and an instance without weights gets 0.
                const uint16_t h = InstanceHalf(i < weights.size() ? (&weights[i].x)[lod & 3] : 0.0f);
                std::memcpy(m + size_t{k} * stride[kInstanceTransition], &h, 2);
            }
            if (uint8_t* m = blocks[kInstanceInstancerId])
            {
                // The rigid bone is written only together with the instancer id. An instancer
                // without slots gives -1.
                if (uint8_t* bone = blocks[kInstanceRigidBone])
                {
                    const int32_t b = slots != nullptr ? slots->GetRigidBone(i) : -1;
                    std::memcpy(bone + size_t{k} * 4, &b, 4);
                }
                std::memcpy(m + size_t{k} * 4, &i, 4);
            }
            if (uint8_t* m = blocks[kInstanceScreenId])
            {
                const uint32_t v = instancer.GetScreenId(i);
                // Shifts the ids by one so that 0 can stand for none: 255 becomes 0, 0 becomes 1
                // and 254 becomes 255.
                const uint32_t id = v == 255 ? 0 : v + 1;
                std::memcpy(m + size_t{k} * 4, &id, 4);
            }
        }
    };
    if (!parallel)
    {
        pack(0, count);
        return;
    }
    // Each range writes the elements of its own entries only: no two touch the same bytes.
    RunRanges(count, kMinInstancesPerRange, pack);
}

uint16_t InstanceHalf(float value)
{
    return FloatToHalfRounded(value);
}

// The helper takes its output first, the reverse of the order here, so the arguments are swapped
// on purpose.
void InstanceHalves(const float* in, uint16_t* out, size_t count)
{
    FloatsToHalves(out, in, count);
}

// Computes how many instances fit one uniform block. A limit of 16384 bytes with a stride of 16
// gives 1024. An unknown limit or stride gives the maximum, and the result is at least 1 so that
// chunk loops advance.
uint32_t InstanceChunkSize(int32_t maxUniformBlockSize, uint32_t largestStride)
{
    if (maxUniformBlockSize <= 0 || largestStride == 0)
        return kMaxInstanceChunk;
    const uint32_t fits = static_cast<uint32_t>(maxUniformBlockSize) / largestStride;
    return std::max(1u, std::min(kMaxInstanceChunk, fits));
}

// Rounds a count up to one of a few sizes, then caps it at the chunk: 300 gives 1024, but 512 if
// the chunk is 512. A negative count is treated as 0 and gives 256.
uint32_t InstanceBucket(int32_t count, uint32_t chunk)
{
    const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
    const uint32_t bucket = n <= 256 ? 256 : n <= 1024 ? 1024 : n <= 4096 ? 4096 : kMaxInstanceChunk;
    return std::min(bucket, chunk);
}

// Packs a single block set from a list of sources, taking source indices[k] for element k. Each
// index must lie within sources. Transition and rigid bone blocks are not written here.
void PackInstances(const SInstanceTargets& targets, const std::vector<SInstanceSource>& sources,
                   const uint32_t* indices, uint32_t count, bool parallel)
{
    auto pack = [&](uint32_t first, uint32_t last) {
        for (uint32_t k = first; k < last; ++k)
        {
            const SInstanceSource& s = sources[indices[k]];
            // Skips a block that has no target, so every block is optional here, including
            // position and scale. The offset is widened before multiplying.
            auto put = [&](uint32_t block, const void* value, size_t bytes) {
                if (targets.blocks[block] != nullptr)
                    std::memcpy(targets.blocks[block] + static_cast<size_t>(k) * targets.stride[block], value, bytes);
            };
            put(kInstancePositionX, &s.positionScale.x, 4);
            put(kInstancePositionY, &s.positionScale.y, 4);
            put(kInstancePositionZ, &s.positionScale.z, 4);
            const uint16_t scale = InstanceHalf(s.positionScale.w);
            put(kInstanceScale, &scale, 2);
            const uint16_t rotation[4] = {InstanceHalf(s.rotation.x), InstanceHalf(s.rotation.y),
                                          InstanceHalf(s.rotation.z), InstanceHalf(s.rotation.w)};
            put(kInstanceQuaternion, rotation, 8);
            const uint16_t mask[4] = {InstanceHalf(s.colorMask.x), InstanceHalf(s.colorMask.y),
                                      InstanceHalf(s.colorMask.z), InstanceHalf(s.colorMask.w)};
            put(kInstanceColorMask, mask, 8);
            const uint16_t type = InstanceHalf(s.type);
            put(kInstanceType, &type, 2);
            const uint16_t limit = InstanceHalf(s.maskLimit);
            put(kInstanceMaskLimit, &limit, 2);
            // Stores the index into sources, not k, so the id stays with its source when the drawn
            // order changes.
            const uint32_t id = indices[k];
            put(kInstanceInstancerId, &id, 4);
            const uint32_t screen = s.screenId == 255 ? 0 : s.screenId + 1;
            put(kInstanceScreenId, &screen, 4);
        }
    };
    // Ranges can run at the same time because each k writes only its own elements.
    if (!parallel)
    {
        pack(0, count);
        return;
    }
    RunRanges(count, kMinInstancesPerRange, pack);
}
