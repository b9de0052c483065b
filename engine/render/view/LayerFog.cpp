/*
 * Gathers the view's fogs into one shared block of camera-space data and sends it to shader
 * programs. PrepareFogVolumes runs first, once per pass: it resets the counts, fills the block and
 * appends the defines that size the shader's fog arrays. UploadFogVolumes then copies the block to
 * whichever program is current and can be repeated for further programs. Both work on the same
 * global, so a preparation for another camera replaces the data, and uploads for the earlier pass
 * have to be done by then.
 */
#include "engine/render/view/LayerFog.h"

#include "engine/core/NodeType.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/light/Light.h"
#include "engine/render/scene/Fog.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace
{
// Overwritten by each preparation; the ambient flag and the two counts decide which parts an
// upload sends.
SFogVolumeData g_Fog;

/// "FOG_BOX 3" and the like, formatted once and kept: define lists point at them.
const char16_t* CountDefine(const char16_t* stem, uint32_t count)
{
    // Entries are never erased, and an unordered_map does not move its elements when it grows, so
    // the pointers handed out stay valid. With both counts capped at 8 there are at most 16 texts.
    static std::unordered_map<std::u16string, std::u16string> texts;
    std::u16string key = stem;
    key += u' ';
    for (char c : std::to_string(count))
        key += static_cast<char16_t>(c);
    auto [entry, inserted] = texts.try_emplace(key, key);
    return entry->second.c_str();
}

F32X3 Row3(const F32X4X4& m, int row)
{
    // Matrices keep their axes in rows: row 1 is the Y axis, row 2 the Z axis, and the translation
    // sits in elements 12 to 14.
    return {m.m[4 * row], m.m[4 * row + 1], m.m[4 * row + 2]};
}

F32X3 Unit(F32X3 v)
{
    // The parameter is a copy, so normalising in place leaves the caller's vector alone.
    NormalizeVector3(v);
    return v;
}

/// b' = (1 - b) 0.01 + b 0.99.
float BiasMix(float bias)
{
    // Maps 0 to 0.01, 0.5 to 0.5 and 1 to 0.99. For a bias from 0 to 1 the result stays clear of
    // 0, which matters because the box fogs divide by it.
    return (1.0f - bias) * 0.01f + bias * 0.99f;
}

/// The fog's light when its link resolves to a light node.
CTxLight* FogLight(CTxFog& fog)
{
    // An empty link means unlit and is answered without resolving a node. A link to some other
    // kind of node ends the same way, through the failed cast below.
    if (fog.LightProperty().GetLink().GetText().IsEmpty())
        return nullptr;
    return dynamic_cast<CTxLight*>(fog.LightProperty().GetTargetNode().Get());
}

/// Towards the light in camera space: its position, pushed far along its axis for the lights
/// that shine from infinitely far.
F32X3 LightDirection(CTxLight& light, const F32X4X4& cameraInverse)
{
    const F32X4X4& global = light.TxGlobalProperty().Get();
    F32X3 position;
    TransformPoint3(position, F32X3{global.m[12], global.m[13], global.m[14]}, cameraInverse);
    // Matched by prefix, so type names that continue after these words count too.
    if (light.TypeNameStartsWith(CName(u"Tx:Light:Directional")) ||
        light.TypeNameStartsWith(CName(u"Tx:Light:Cascade")))
    {
        F32X4X4 modelView;
        MultiplyMatrix4x4(modelView, global, cameraInverse);
        // The third row is the light's Z axis in camera space. Over 100000 units the light's own
        // place hardly counts: position (10, 0, 0) with axis (0, 0, 1) gives (10, 0, 100000),
        // which normalises to about (0.0001, 0, 1).
        const F32X3 axis = Unit(Row3(modelView, 2));
        position = F32X3{position.x + axis.x * 100000.0f, position.y + axis.y * 100000.0f,
                         position.z + axis.z * 100000.0f};
    }
    return Unit(position);
}

F32X3 Scaled(const F32X3& v, float s)
{
    return {v.x * s, v.y * s, v.z * s};
}

/// camera TxGlobal x fog TxGlobalInverse and fog TxGlobal x camera TxGlobalInverse.
void FogMatrices(CTxFog& fog, CTx& camera, F32X4X4& cameraToFog, F32X4X4& fogToCamera)
{
    // The products read left to right: camera to world, then world to fog, and the reverse for the
    // second.
    MultiplyMatrix4x4(cameraToFog, camera.TxGlobalProperty().Get(), fog.TxGlobalInverseProperty().Get());
    MultiplyMatrix4x4(fogToCamera, fog.TxGlobalProperty().Get(), camera.TxGlobalInverseProperty().Get());
}
} // namespace

const SFogVolumeData& GetFogVolumeData()
{
    // A live reference, not a snapshot: its contents change with the next preparation.
    return g_Fog;
}

bool PrepareFogVolumes(CViewBase& view, const CHandle& cameraHandle, bool fog, DefineList& passDefines)
{
    // Reset before the early return, so with fog off or no camera a later upload sends nothing,
    // even though the arrays still hold the previous pass.
    g_Fog.ambient = false;
    g_Fog.boxes = g_Fog.spheres = 0;
    auto* camera = dynamic_cast<CTx*>(cameraHandle.Get());
    if (!fog || camera == nullptr)
        return false;
    const F32X4X4& cameraInverse = camera->TxGlobalInverseProperty().Get();
    bool flag = false;

    // Colours go out linear once: ColorLinear is already the colour raised to 2.2.
    if (!view.AmbientFogs.empty())
    {
        g_Fog.ambient = true;
        passDefines.push_back(u"FOG_AMBIENT");
        flag = true;
        // Only the first ambient fog of the list is used; further ones have no effect.
        if (auto* ambient = dynamic_cast<CTxFog*>(view.AmbientFogs.front().Get()))
        {
            const F32X3 c = ambient->ColorLinearProperty().Get();
            // Colour and emission stay apart here, whereas the boxes and spheres below multiply
            // them together and use w for density.
            g_Fog.ambientColorEmission = F32X4{c.x, c.y, c.z, ambient->EmissionProperty().Get()};
            // The bias goes out inverted: 0.25 mixes to 0.0075 + 0.2475 = 0.255 and is sent as
            // 0.745.
            g_Fog.ambientDensityBias = F32X2{ambient->DensityProperty().Get() * 0.001f,
                                             1.0f - BiasMix(ambient->DensityBiasProperty().Get())};
            const F32X4X4& global = ambient->TxGlobalProperty().Get();
            TransformPoint3(g_Fog.ambientPosition, F32X3{global.m[12], global.m[13], global.m[14]}, cameraInverse);
            F32X4X4 modelView;
            MultiplyMatrix4x4(modelView, global, cameraInverse);
            // The fog's Y axis as the camera sees it, with any scale removed.
            g_Fog.ambientDirection = Unit(Row3(modelView, 1));
            if (CTxLight* light = FogLight(*ambient))
            {
                passDefines.push_back(u"FOG_AMBIENT_LIGHT");
                g_Fog.ambientLightDirection = LightDirection(*light, cameraInverse);
                const F32X3 lc = Scaled(light->ColorLinearProperty().Get(), light->EmissionProperty().Get());
                g_Fog.ambientLightColorScatter = F32X4{lc.x, lc.y, lc.z, ambient->LightScatteringProperty().Get()};
            }
        }
    }

    // Clamped as size_t before narrowing: 11 boxes give 8, and the list's first 8 are taken.
    g_Fog.boxes = static_cast<uint32_t>(std::min<size_t>(kMaxFogVolumes, view.BoxFogs.size()));
    if (g_Fog.boxes > 0)
    {
        // The count is part of the define's text, so passes with different numbers of boxes ask
        // for different shader variants.
        passDefines.push_back(CountDefine(u"FOG_BOX", g_Fog.boxes));
        flag = true;
        for (uint32_t i = 0; i < g_Fog.boxes; ++i)
        {
            auto* box = dynamic_cast<CTxFog*>(view.BoxFogs[i].Get());
            if (box == nullptr)
                continue;
            const F32X3 c = Scaled(box->ColorLinearProperty().Get(), box->EmissionProperty().Get());
            g_Fog.boxColorDensity[i] = F32X4{c.x, c.y, c.z, box->DensityProperty().Get() * 0.001f};
            FogMatrices(*box, *camera, g_Fog.boxCameraToFog[i], g_Fog.boxFogToCamera[i]);
            // Needs the matrix FogMatrices has just written. The length of its Y row is the box's
            // vertical scale, so the factor is one over mixed bias times scale: bias 0.5 and scale
            // 4 give 1 / (0.5 x 4) = 0.5.
            const F32X3 up = Row3(g_Fog.boxFogToCamera[i], 1);
            const float length = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
            g_Fog.boxDensityBias[i] = 1.0f / (BiasMix(box->DensityBiasProperty().Get()) * length);
            // There is no define for a single box's light, so an unlit box is marked by zero light
            // colour and scatter, and its direction is not rewritten.
            if (CTxLight* light = FogLight(*box))
            {
                // The factor 0.3 applies to boxes only; ambient and sphere fogs take the light's
                // full emission.
                const F32X3 lc = Scaled(light->ColorLinearProperty().Get(), 0.3f * light->EmissionProperty().Get());
                g_Fog.boxLightColorScatter[i] = F32X4{lc.x, lc.y, lc.z, box->LightScatteringProperty().Get()};
                g_Fog.boxLightDirection[i] = LightDirection(*light, cameraInverse);
            }
            else
                g_Fog.boxLightColorScatter[i] = F32X4{0, 0, 0, 0};
        }
    }

    g_Fog.spheres = static_cast<uint32_t>(std::min<size_t>(kMaxFogVolumes, view.SphereFogs.size()));
    if (g_Fog.spheres > 0)
    {
        passDefines.push_back(CountDefine(u"FOG_SPHERE", g_Fog.spheres));
        flag = true;
        for (uint32_t i = 0; i < g_Fog.spheres; ++i)
        {
            auto* sphere = dynamic_cast<CTxFog*>(view.SphereFogs[i].Get());
            if (sphere == nullptr)
                continue;
            const F32X3 c = Scaled(sphere->ColorLinearProperty().Get(), sphere->EmissionProperty().Get());
            g_Fog.sphereColorDensity[i] = F32X4{c.x, c.y, c.z, sphere->DensityProperty().Get() * 0.001f};
            FogMatrices(*sphere, *camera, g_Fog.sphereCameraToFog[i], g_Fog.sphereFogToCamera[i]);
            if (CTxLight* light = FogLight(*sphere))
            {
                const F32X3 d = LightDirection(*light, cameraInverse);
                // Packed differently from the boxes: scatter travels with the direction, and the
                // colour's w holds the light's emission, which is already multiplied into the
                // colour as well.
                g_Fog.sphereLightDirectionScatter[i] = F32X4{d.x, d.y, d.z, sphere->LightScatteringProperty().Get()};
                const float emission = light->EmissionProperty().Get();
                const F32X3 lc = Scaled(light->ColorLinearProperty().Get(), emission);
                g_Fog.sphereLightColorEmission[i] = F32X4{lc.x, lc.y, lc.z, emission};
            }
            else
                g_Fog.sphereLightColorEmission[i] = F32X4{0, 0, 0, 0};
        }
    }
    // True when at least one of the three lists had an entry, which is also when defines were
    // appended.
    return flag;
}

void UploadFogVolumes()
{
    // Each block is sent under the condition that appended its define, so the uniforms match what
    // the program was built with. That program has to be current already.
    if (g_Fog.ambient)
    {
        SetUniform("FogAmbientColorEmission", kUniformVec4, &g_Fog.ambientColorEmission, 1);
        SetUniform("FogAmbientDensityBias", kUniformVec2, &g_Fog.ambientDensityBias, 1);
        SetUniform("FogAmbientPosition", kUniformVec3, &g_Fog.ambientPosition, 1);
        SetUniform("FogAmbientDirection", kUniformVec3, &g_Fog.ambientDirection, 1);
        SetUniform("FogAmbientLightDirection", kUniformVec3, &g_Fog.ambientLightDirection, 1);
        SetUniform("FogAmbientLightColorScatter", kUniformVec4, &g_Fog.ambientLightColorScatter, 1);
    }
    // Only the first n elements of each array are sent, the same n that the define carries; slots
    // beyond it may be left from an earlier pass.
    if (const uint32_t n = g_Fog.boxes; n > 0)
    {
        SetUniform("vFogBoxColorDensity", kUniformVec4, g_Fog.boxColorDensity, n);
        SetUniform("vFogBoxDensityBias", kUniformFloat, g_Fog.boxDensityBias, n);
        SetUniform("vFogBoxTxCameraToFog", kUniformMat4, g_Fog.boxCameraToFog, n);
        SetUniform("vFogBoxTxFogToCamera", kUniformMat4, g_Fog.boxFogToCamera, n);
        SetUniform("vFogBoxLightDirection", kUniformVec3, g_Fog.boxLightDirection, n);
        SetUniform("vFogBoxLightColorScatter", kUniformVec4, g_Fog.boxLightColorScatter, n);
    }
    if (const uint32_t n = g_Fog.spheres; n > 0)
    {
        SetUniform("vFogSphereColorDensity", kUniformVec4, g_Fog.sphereColorDensity, n);
        SetUniform("vFogSphereTxCameraToFog", kUniformMat4, g_Fog.sphereCameraToFog, n);
        SetUniform("vFogSphereTxFogToCamera", kUniformMat4, g_Fog.sphereFogToCamera, n);
        SetUniform("vFogSphereLightDirectionScatter", kUniformVec4, g_Fog.sphereLightDirectionScatter, n);
        SetUniform("vFogSphereLightColorEmission", kUniformVec4, g_Fog.sphereLightColorEmission, n);
    }
}
