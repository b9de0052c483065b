#pragma once
// What the render module's frame asks of the nodes it packs and renders: a `Material:Render`
// node's mask factor and constant record, and the render operation of a `View` (installed by the
// views, which live above this file's callers). Main thread only.
#include "engine/core/Node.h"

#include <cstdint>

/// Bytes of one material constant record.
constexpr uint32_t kMaterialRecordBytes = 336;
/// The device's fixed-purpose constant buffer of the material records.
constexpr int32_t kMaterialConstantBuffer = 10;
/// The shader storage binding point the lit shaders read the records from: a uniform block holds
/// only 48 of them, the material arrays hold 256.
constexpr uint32_t kMaterialStorageBinding = 10;
/// The first of the four texture units of the material arrays (15 to 18).
constexpr uint32_t kMaterialArrayFirstUnit = 15;

/// A material that writes its own constant record.
class IMaterialRecord
{
public:
    virtual ~IMaterialRecord() = default;
    /// `MaskFactor`, read with pulling.
    virtual float ReadMaskFactor() = 0;
    /// Brings the material's 336-byte record up to date and answers it (valid until the next
    /// call or the material's end), with the change stamp of the last change of its bytes: the
    /// frame copies and uploads a record only when the stamp at its place differs. A material
    /// packs again only what changed since its last call.
    virtual const uint8_t* PackConstants(uint64_t& stamp) = 0;
};

/// The render operation of a `View` node; null until the views install theirs (views are then
/// skipped).
using ViewRenderStep = void (*)(CNode* view);
void SetViewRenderStep(ViewRenderStep step);
ViewRenderStep GetViewRenderStep();

class CSystemRender;
class CNodeType;
/// The frame's material arrays: each one whose setting changed is dropped, and a missing one
/// whose setting is not zero is made, given its anisotropy and bound to its unit (only then).
void UpdateMaterialArrays(CSystemRender& render);
/// Packs the records of the type's live, not Disabled instances whose `MaskFactor` is above 0,
/// densely and in list order, into the material constant buffer (room reserved for every
/// instance) and lists the packed nodes in the module's packed-material list. Only the span of
/// records that changed since the last upload is uploaded, in one call; a frame where none did
/// uploads nothing.
void PackMaterialRecords(CSystemRender& render, CNodeType& type);
