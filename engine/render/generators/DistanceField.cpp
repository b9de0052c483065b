/*
 * Computes a distance, direction or angle texture from a shape texture with compute shaders. An
 * initialization step fills the first of two work textures, propagation passes with halving step
 * lengths then read one and write the other in turn, and a resolve step converts the last written
 * one in place before it is copied to the output. One list of shader defines serves all three
 * steps, with its first entry naming the step. The work textures belong to the caller and are
 * reused while the input size stays the same.
 */
#include "engine/render/generators/DistanceField.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/generators/TextureGenerator.h"

#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t kPixelFormatR16 = 2;
constexpr uint32_t kPixelFormatRG16 = 4;
constexpr uint32_t kPixelFormatR16F = 18;
constexpr uint32_t kPixelFormatR32F = 24;
constexpr uint32_t kDistanceFieldFilterBilinear = 1;
constexpr uint32_t kWrapBorder = 0;
constexpr uint32_t kDistanceFieldGroupSide = 32;
constexpr uint32_t kDistanceFieldBarrierImage = 0;

// Serves both as the shader define and as the list of accepted input formats: null means the
// format is refused.
const char16_t* FormatDefine(uint32_t format)
{
    switch (format)
    {
    case kPixelFormatR8: return u"ORIGIN_FORMAT r8";
    case kPixelFormatR16: return u"ORIGIN_FORMAT r16";
    case kPixelFormatR16F: return u"ORIGIN_FORMAT r16f";
    case kPixelFormatR32F: return u"ORIGIN_FORMAT r32f";
    default: return nullptr;
    }
}

// Indexed by the output type, so the order must follow its values.
const char16_t* const g_OutputDefines[5] = {u"DISTANCE", u"DISTANCE_SIGNED", u"DISTANCE_SIGNED_NORMALIZED",
                                            u"DIRECTION", u"ANGLE"};

bool Fits(const std::unique_ptr<CGpuTexture>& texture, const CGpuTexture& input)
{
    return texture != nullptr && texture->Width() == input.Width() && texture->Height() == input.Height() &&
           texture->Format() == kPixelFormatRG16;
}

// Makes the program current, so it must come before the SetUniform calls of a step.
bool Use(const ShaderDefines& defines)
{
    return UseGeneratorProgram(u"Texture2DistanceField.glsl", {&defines}) != 0;
}
} // namespace

bool IsDistanceFieldInputFormat(uint32_t format)
{
    return FormatDefine(format) != nullptr;
}

bool GenerateDistanceField(CGpuTexture& output, CGpuTexture& input, SDistanceFieldWork& work, uint32_t outputType,
                           float inputLimit, float distanceRange, bool invertShape, bool invertOutput,
                           SDistanceFieldTrace* trace)
{
    const char16_t* format = FormatDefine(input.Format());
    if (format == nullptr)
        return false;
    for (std::unique_ptr<CGpuTexture>& texture : work.texture)
    {
        if (!Fits(texture, input))
        {
            // The old texture is released before its replacement is created, so the two never take
            // up memory together.
            texture.reset();
            texture = CreateGpuTexture(input.Width(), input.Height(), kPixelFormatRG16, kDistanceFieldFilterBilinear,
                                       kWrapBorder);
        }
    }
    // A missing work texture would leave a dispatch writing nowhere: the caller stays pending.
    if (work.texture[0] == nullptr || work.texture[1] == nullptr)
        return false;
    // Rounded up so that the edge is covered: a width of 100 gives (100 + 31) / 32 = 4 groups, a
    // width of 64 gives 2.
    const uint32_t groupsX = (input.Width() + kDistanceFieldGroupSide - 1) / kDistanceFieldGroupSide;
    const uint32_t groupsY = (input.Height() + kDistanceFieldGroupSide - 1) / kDistanceFieldGroupSide;
    if (trace != nullptr)
        *trace = SDistanceFieldTrace{{}, groupsX, groupsY, 0, false};
    const bool isSigned = outputType == kDistanceOutputSigned || outputType == kDistanceOutputSignedNormalized;
    // The step must stay at index 0, since later steps overwrite that entry and keep the format
    // and shape flags behind it.
    ShaderDefines defines{u"STEP_INITIALIZATION", format};
    if (isSigned)
        defines.push_back(u"SIGNED");
    if (invertShape)
        defines.push_back(u"INVERT_SHAPE");

    // Initialization.
    if (!Use(defines))
        return false;
    BindImageRead(0, input.Id(), 0);
    BindImageWrite(1, work.texture[0]->Id());
    SetUniform("InputLimit", 1, &inputLimit, 1);
    DispatchCompute(groupsX, groupsY);

    // Propagation, the step length halving from half the longer side.
    const uint32_t longest = std::max(input.Width(), input.Height());
    // For 100 x 60 the longer side is 100, log2 is about 6.6, so 6 passes run with steps 50, 25,
    // 12, 6, 3 and 1. A 1 x 1 input has no pass, and the resolve works directly on the
    // initialization result.
    const uint32_t passes = static_cast<uint32_t>(std::floor(std::log2(static_cast<float>(longest))));
    defines[0] = u"STEP_PROCESS";
    uint32_t last = 0;
    if (passes > 0 && !Use(defines))
        return false;
    for (uint32_t k = 0; k < passes; ++k)
    {
        // `last` is the texture holding the newest result and is the source here; the other one is
        // the target, so a pass never reads what it is writing.
        BindImageRead(0, input.Id(), 0);
        BindImageRead(1, work.texture[last]->Id(), 0);
        BindImageWrite(2, work.texture[1 - last]->Id());
        const int32_t stepLength = static_cast<int32_t>(longest >> (k + 1));
        SetUniform("StepLength", 0, &stepLength, 1);
        SetUniform("InputLimit", 1, &inputLimit, 1);
        // Makes the image writes of the previous dispatch visible before this one reads them.
        MemoryBarrier(kDistanceFieldBarrierImage);
        DispatchCompute(groupsX, groupsY);
        if (trace != nullptr)
            trace->stepLengths.push_back(static_cast<uint32_t>(stepLength));
        // After 6 passes `last` is 0 again, after 7 it is 1.
        last = 1 - last;
    }

    // Resolve into the texture written last.
    defines[0] = u"STEP_RESOLVE";
    // A type beyond the table adds no output define instead of reading past its end.
    if (outputType < 5)
        defines.push_back(g_OutputDefines[outputType]);
    if (invertOutput)
        defines.push_back(u"INVERT");
    if (!Use(defines))
        return false;
    // Read and written through one binding, so no third work texture is needed. The input is bound
    // again only for the two signed types.
    BindImageReadWrite(0, work.texture[last]->Id(), -1);
    if (isSigned)
        BindImageRead(1, input.Id(), 0);
    // A range of 8 gives 0.125; a range of 0 gives 0 rather than a division by zero.
    const float rangeInverse = distanceRange != 0.0f ? 1.0f / distanceRange : 0.0f;
    SetUniform("DistanceRangei", 1, &rangeInverse, 1);
    SetUniform("InputLimit", 1, &inputLimit, 1);
    MemoryBarrier(kDistanceFieldBarrierImage);
    DispatchCompute(groupsX, groupsY);
    if (trace != nullptr)
    {
        trace->resolved = last;
        trace->boundInputInResolve = isSigned;
    }
    // Texture fetches of the copy read what the image stores wrote.
    MemoryBarrier(1);
    // The output is written only here, so each earlier return of false leaves its contents
    // untouched, and a later call starts over from the initialization.
    CopyTexturePass(output, *work.texture[last], 0.0f, nullptr, 0, 0);
    return true;
}
