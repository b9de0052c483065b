#pragma once
// Lights of a view, from the gathering to the shader: the view's per-kind lists and the records
// of six kinds in the light constant buffers (CViewBase::CollectLights, in LightGather.cpp), the
// choice of the lights that reach each object with the defines they bring, the per-object arrays
// of the other kinds and their uploads. Main thread only, with the context current.
#include "engine/core/Object.h"
#include "engine/render/view/Layer.h"

#include <cstdint>
#include <vector>

class CViewBase;
class CTxRender;

/// The kinds the records and index lists are kept for, in the order of SObjectLights.
enum : uint32_t
{
    kLightKindDirectional = 0,
    kLightKindCascade = 1,
    kLightKindEnvironment = 2,
    kLightKindSpot = 3,
    kLightKindOmni = 4,
    kLightKindFill = 5,
};
/// The array kinds, in the order of SObjectLights::counts.
enum : uint32_t
{
    kLightArrayMap = 0,
    kLightArrayMapDirectional = 1,
    kLightArrayPoint = 2,
    kLightArrayIrradiance = 3,
    kLightArrayReflection = 4,
    kLightArrayArea = 5,
};

/// Record sizes in bytes and the most records the shaders' blocks hold, per constant-buffer kind.
constexpr uint32_t kLightRecordBytes[6] = {192, 528, 96, 160, 128, 112};
constexpr uint32_t kLightRecordCapacity[6] = {16, 8, 8, 64, 128, 64};
/// The device's constant buffers of the six kinds.
constexpr int32_t kLightConstantBuffer[6] = {3, 5, 6, 2, 1, 4};

/// The lights of the list that act on the object (enabled, `Ready`, `Emission` above 0,
/// `AffectsNode`), at most maximum of them (0: no limit): their positions in the list, their
/// handles and the images their AddToList gave. Answers how many.
uint32_t SelectLightsForObject(const std::vector<CHandle>& lights, CTxRender& object, uint32_t maximum,
                               std::vector<int32_t>& indices, std::vector<CHandle>& accepted,
                               std::vector<CHandle>& packed);

/// The light defines and index lists of every lit object of the draw list (the constant-buffer
/// kinds), its shadow flag and "LIGHT_SHADOW".
void SelectLightDefines(CViewBase& view, const std::vector<CHandle>& drawList);
/// The array kinds of one object: counts and defines (appended to its pass defines) and the
/// per-object arrays they upload.
void PrepareObjectLightData(CViewBase& view, CTxRender& object);
/// Whether the layer being drawn shows its reflection volumes in test colours (its `Test` is
/// ReflectionVolume); the reflection uploads then carry one colour per probe.
void SetReflectionVolumeTest(bool on);
/// The object's light uniforms and blocks for the bound program.
void UploadObjectLightData(CViewBase& view, CTxRender& object);
/// The light arrays and shadow maps that exist on units 25 to 32, in the order 31, 32, 28, 27, 25,
/// 26, 30, 29.
void BindViewLightTextures(CViewBase& view);
