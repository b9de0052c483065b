// The render benchmarks' device and shaders: one device for the program, whichever case starts
// it, and the shaders of the source tree above the program. A case without either exits naming
// what is missing rather than timing a frame that draws nothing. Main thread only.
#pragma once

#include "bench/support/BenchData.h"
#include "engine/render/Device.h"
#include "engine/render/Shader.h"

namespace qor_bench
{
/// Points the shader folder at the source tree's, once per program; exits when it holds no shaders.
inline void RequireShaders()
{
    [[maybe_unused]] static const bool set = [] {
        SetShaderFolder(RequireShaderFolder());
        return true;
    }();
}

/// The shaders, then the render device: started here unless a case (or the render module it made)
/// started it already, as one program runs many cases. Exits when there is no device.
inline void RequireRenderDevice()
{
    RequireShaders();
    if (!IsRenderDeviceRunning())
        RequireOrExit(StartRenderDevice(), "a render device (no display? run under xvfb-run)");
}
} // namespace qor_bench
