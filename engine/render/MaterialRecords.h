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
    /// Writes the material's 336-byte record.
    virtual void PackConstants(uint8_t* record) = 0;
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
/// instance), uploads it once and lists the packed nodes in the module's packed-material list.
void PackMaterialRecords(CSystemRender& render, CNodeType& type);
