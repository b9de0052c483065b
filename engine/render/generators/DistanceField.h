#pragma once
// Distance fields of one-channel masks on the GPU by jump flooding: an initialization, one
// propagation pass per halving of the step length, a resolve into one of five output types, and
// a copy into the output. The caller owns the two work textures, which are remade only when the
// input's size changes. Main thread only, context current.
#include "engine/render/GpuTexture.h"

#include <cstdint>
#include <memory>
#include <vector>

/// The work pair of a distance-field computation.
struct SDistanceFieldWork
{
    std::unique_ptr<CGpuTexture> texture[2];
};

/// What a distance-field computation did (for tests): the propagation step lengths, the work
/// groups of each dispatch, and which work texture the resolve read.
struct SDistanceFieldTrace
{
    std::vector<uint32_t> stepLengths;
    uint32_t groupsX = 0;
    uint32_t groupsY = 0;
    uint32_t resolved = 0;
    bool boundInputInResolve = false;
};

/// Output types: "Distance", "DistanceSigned", "DistanceSignedNorm", "Direction", "Angle".
enum : uint32_t
{
    kDistanceOutputDistance = 0,
    kDistanceOutputSigned = 1,
    kDistanceOutputSignedNormalized = 2,
    kDistanceOutputDirection = 3,
    kDistanceOutputAngle = 4,
};

/// Whether the pixel format is one the computation reads ("R8", "R16", "R16F", "R32F").
bool IsDistanceFieldInputFormat(uint32_t format);
/// Writes the distance field of input into level 0 of output. False, with nothing written, when
/// the input's format is not accepted or a work texture cannot be made (the steps need both).
bool GenerateDistanceField(CGpuTexture& output, CGpuTexture& input, SDistanceFieldWork& work, uint32_t outputType,
                           float inputLimit, float distanceRange, bool invertShape, bool invertOutput,
                           SDistanceFieldTrace* trace = nullptr);
