#pragma once
// The fog volumes of the 3D layer's shading pass: one ambient fog, up to 8 box fogs and up to 8
// sphere fogs of the view, each optionally lit by one light, turned once per pass into defines and
// uniform arrays that every object then receives. Main thread only.
#include "engine/render/view/Layer.h"

class CViewBase;

/// The most box fogs and sphere fogs one pass hands on; further ones are ignored.
constexpr uint32_t kMaxFogVolumes = 8;

/// Computes the pass's fog data for the camera from the view's fog lists and appends the fog
/// defines; answers the fog flag (false, with nothing appended, when fog is off).
bool PrepareFogVolumes(CViewBase& view, const CHandle& camera, bool fog, DefineList& passDefines);
/// Sets the fog uniforms of the last preparation on the current program.
void UploadFogVolumes();

/// What the last preparation computed (for tests and tools).
struct SFogVolumeData
{
    bool ambient = false;
    uint32_t boxes = 0;
    uint32_t spheres = 0;
    F32X4 ambientColorEmission{};
    F32X2 ambientDensityBias{};
    F32X3 ambientPosition{};
    F32X3 ambientDirection{};
    F32X3 ambientLightDirection{};
    F32X4 ambientLightColorScatter{};
    F32X4 boxColorDensity[kMaxFogVolumes]{};
    float boxDensityBias[kMaxFogVolumes]{};
    F32X4X4 boxCameraToFog[kMaxFogVolumes]{};
    F32X4X4 boxFogToCamera[kMaxFogVolumes]{};
    F32X3 boxLightDirection[kMaxFogVolumes]{};
    F32X4 boxLightColorScatter[kMaxFogVolumes]{};
    F32X4 sphereColorDensity[kMaxFogVolumes]{};
    F32X4X4 sphereCameraToFog[kMaxFogVolumes]{};
    F32X4X4 sphereFogToCamera[kMaxFogVolumes]{};
    F32X4 sphereLightDirectionScatter[kMaxFogVolumes]{};
    F32X4 sphereLightColorEmission[kMaxFogVolumes]{};
};
const SFogVolumeData& GetFogVolumeData();
