/*
 * Runs a water simulation by dispatching stages of one compute program, Fluid.glsl, over images
 * that hold the state between frames. Render collects the parameters into define lists, checks the
 * textures, turns frame time into a number of steps and calls RunStage for the stages of each
 * step, then publishes the textures. The step count ties the parts together: SetMark sends it back
 * to zero, which restarts a one-shot run, and Render publishes such a run when the count reaches
 * Iterations. Continuous mode has no end and publishes in each pass that gets through the checks.
 */
#include "engine/render/generators/FluidTexture2.h"

#include "engine/core/Frame.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

namespace
{
constexpr uint32_t kFluidTexture2Saved = kGeneratorSavedFlags;
// Goes to the shader as GROUP_SIZE and rounds the dispatch up to whole groups, so both sides
// follow this one value.
constexpr uint32_t kFluidTexture2GroupSide = 32;
constexpr uint32_t kFilterNone = 0;
constexpr uint32_t kWrapNone = 0;
constexpr uint32_t kPixelFormatR16 = 2;
constexpr uint32_t kPixelFormatRG8 = 3;
constexpr uint32_t kPixelFormatR16F = 18;
constexpr uint32_t kPixelFormatRG16F = 19;
constexpr uint32_t kPixelFormatR32F = 24;
constexpr uint32_t kPixelFormatRG32F = 25;
constexpr uint32_t kFluidTexture2BarrierImage = 0;
constexpr uint32_t kFluidTexture2BarrierFetch = 1;

// The pointer arrives as void, so it must have been handed over as a CObject; the dynamic cast
// then turns away other kinds of object. Nothing is dispatched here: the flag waits until a Render
// gets as far as its common defines, where it becomes STEP_CLEAR.
bool OnFluidClear(CEventPayload*, void* userData)
{
    auto* fluid = dynamic_cast<CFunctionTexture2Fluid*>(static_cast<CObject*>(userData));
    if (fluid == nullptr)
        return false;
    fluid->m_ClearRequest = true;
    return true;
}

/// A formatted define text, made once per value and kept: program keys stay stable.
const char16_t* Formatted(const char* format, uint32_t value)
{
    // Keyed by the finished text. Elements of an unordered_map keep their address when it grows,
    // and an entry is filled only once, so the returned pointer stays good while the map lives.
    static std::unordered_map<std::string, std::u16string> texts;
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    auto [it, added] = texts.try_emplace(buffer);
    if (added)
        it->second.assign(buffer, buffer + std::char_traits<char>::length(buffer));
    return it->second.c_str();
}

// Names the image format for the shader and doubles as the check: any other format gives false,
// and Render stops before it dispatches. R16 carries a second define of its own.
bool AddOutputFormat(ShaderDefines& defines, uint32_t format)
{
    switch (format)
    {
    case kPixelFormatR16:
        defines.push_back(u"FORMAT_FLUID r16");
        defines.push_back(u"FORMAT_FLUID_R16");
        return true;
    case kPixelFormatR16F: defines.push_back(u"FORMAT_FLUID r16f"); return true;
    case kPixelFormatR32F: defines.push_back(u"FORMAT_FLUID r32f"); return true;
    default: return false;
    }
}

// Two channels are the least accepted here, and RGBA8 passes as well. False ends the pass, as with
// the output.
bool AddFlowFormat(ShaderDefines& defines, uint32_t format)
{
    switch (format)
    {
    case kPixelFormatRG8: defines.push_back(u"FORMAT_FLOW rg8"); return true;
    case kPixelFormatRGBA8: defines.push_back(u"FORMAT_FLOW rgba8"); return true;
    case kPixelFormatRG16F: defines.push_back(u"FORMAT_FLOW rg16f"); return true;
    case kPixelFormatRG32F: defines.push_back(u"FORMAT_FLOW rg32f"); return true;
    default: return false;
    }
}

// Unlike the output, the base may be R8. A refused format ends the pass; it does not run on
// without the base.
bool AddBaseFormat(ShaderDefines& defines, uint32_t format)
{
    switch (format)
    {
    case kPixelFormatR8: defines.push_back(u"FORMAT_BASE r8"); return true;
    case kPixelFormatR16: defines.push_back(u"FORMAT_BASE r16"); return true;
    case kPixelFormatR16F: defines.push_back(u"FORMAT_BASE r16f"); return true;
    case kPixelFormatR32F: defines.push_back(u"FORMAT_BASE r32f"); return true;
    default: return false;
    }
}
} // namespace

uint32_t GetFluidOneShotSteps(float accumulated, uint32_t done, uint32_t iterations, uint32_t maxStep)
{
    // In unsigned arithmetic floor(200 T) - k wraps once k passes it, and a count that takes k
    // past the run's end leaves the run unpublished for ever.
    const double allowed = std::floor(static_cast<double>(kFluidStepsPerSecond) * accumulated);
    // With 0.5 s gathered, 100 steps are allowed; 90 done out of 95 and a limit of 8 give 10 due
    // and 5 left, so the result is 5. None of the three bounds is negative and one is a uint32_t
    // value, so the cast back is in range.
    const double due = std::max(allowed - static_cast<double>(done), 0.0);
    const uint32_t left = done < iterations ? iterations - done : 0;
    const double steps = std::min({due, static_cast<double>(maxStep), static_cast<double>(left)});
    return static_cast<uint32_t>(steps);
}

CFunctionTexture2Fluid::CFunctionTexture2Fluid(const char16_t* name)
    : CTextureGenerator(name), m_Rain(u"Rain", -FLT_MAX, FLT_MAX, 0.0f, kFluidTexture2Saved),
      m_Evaporation(u"Evaporation", -FLT_MAX, FLT_MAX, 0.0f, kFluidTexture2Saved),
      m_Absorption(u"Absorption", -FLT_MAX, FLT_MAX, 0.0f, kFluidTexture2Saved),
      m_Erosion(u"Erosion", false, kFluidTexture2Saved),
      m_ErosionConstant(u"ErosionConstant", -FLT_MAX, FLT_MAX, F32X3{0.01f, 0.01f, 0.01f}, kFluidTexture2Saved),
      m_ClosedBorders(u"ClosedBorders", true, kFluidTexture2Saved),
      m_Source(u"Source", nullptr, 0, u"Tx", kFluidTexture2Saved, 0),
      m_TextureFlow(u"TextureFlow", u"", u"Texture2", kFluidTexture2Saved, kMessageStateGlobal),
      m_TextureBase(u"TextureBase", u"", u"Texture2", kFluidTexture2Saved, kGeneratorInputMask),
      m_Height(u"Height", -FLT_MAX, FLT_MAX, 1.0f, kFluidTexture2Saved),
      m_Iterations(u"Iterations", 0u, 0xFFFFFFFFu, 1u, kFluidTexture2Saved),
      m_MaxStepIterations(u"MaxStepIterations", 0u, 0xFFFFFFFFu, 1u, kFluidTexture2Saved),
      m_Continuos(u"Continuos", false, kFluidTexture2Saved), m_Clear(u"Clear", u"FluidTexture:Clear", OnFluidClear)
{
    AddProperties({&m_Rain, &m_Evaporation, &m_Absorption, &m_Erosion, &m_ErosionConstant, &m_ClosedBorders,
                   &m_Source, &m_TextureFlow, &m_TextureBase, &m_Height, &m_Iterations, &m_MaxStepIterations,
                   &m_Continuos, &m_Clear});
}

CFunctionTexture2Fluid::~CFunctionTexture2Fluid()
{
    // The constructor adds m_Rain first, so it stands for the whole set; a property added ahead of
    // it would have to be named here instead. The call belongs in the destructor body, since the
    // members are destroyed right after it.
    RemovePropertiesDownTo(&m_Rain);
}

void CFunctionTexture2Fluid::SetMark(bool mark)
{
    if (CTexture2* output = GetReferencedTexture(m_OutputTexture))
        output->SetMark(mark);
    if (CTexture2* flow = GetReferencedTexture(m_TextureFlow))
        flow->SetMark(mark);
    // Either value of mark sets the count back, so a one-shot run counts afresh. The work textures
    // are kept.
    m_Steps = 0;
    CNode::SetMark(mark);
}

void CFunctionTexture2Fluid::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // No message restarts the run from here. Render itself touches the output, the flow and, with
    // erosion, the base, so a restart on touches could make the node answer its own.
    CNode::HandleMessage(message, sender, link);
}

void CFunctionTexture2Fluid::OnPropertyChanged(CProperty* property)
{
    if (property == &StateGlobalProperty())
    {
        if (IsDisabledGlobally())
        {
            // A disabled node holds no work textures; Render makes them again when it finds them
            // null.
            m_WorkA.reset();
            m_WorkB.reset();
        }
        else if (GetPreviousStateGlobal() == kStateDisabled)
            SetMark(true);
        CNode::OnPropertyChanged(property);
        return;
    }
    // These changes restart the run. While disabled nothing is marked, because leaving that state
    // marks anyway. Rain, Height and the other parameters not named in this method go on to the
    // base, and Render reads them anew in each pass.
    if (property == &m_TextureBase || property == &m_Iterations || property == &m_OutputMipmap)
    {
        if (!IsDisabledGlobally())
            SetMark(true);
        return;
    }
    if (property == &m_Continuos)
    {
        if (m_Continuos.Get())
            SetMark(true);
        else
        {
            // Continuous steps are counted too and may have passed Iterations. From zero, the
            // one-shot test for equality in Render can be met again.
            m_Steps = 0;
            Touch();
        }
        return;
    }
    CNode::OnPropertyChanged(property);
}

void CFunctionTexture2Fluid::RunStage(const ShaderDefines& stage, bool erosionUnits, uint32_t groupsX,
                                      uint32_t groupsY, const uint32_t* images)
{
    // A stage without a program is skipped; the others still run.
    if (UseGeneratorProgram(u"Fluid.glsl", {&m_Common, &stage}) == 0)
        return;
    // Units follow the array built in Render: 0 output, 1 flow, 2 m_WorkA, 3 base, 4 m_WorkB. The
    // last is bound for erosion and transport only. A zero id, as without a base, leaves its unit
    // alone.
    const uint32_t units = erosionUnits ? 5 : 4;
    for (uint32_t unit = 0; unit < units; ++unit)
        if (images[unit] != 0)
            BindImageReadWrite(unit, images[unit], -1);
    const float height = m_Height.Get();
    SetUniform("HeightScale", 1, &height, 1);
    // The stage is told by address, so Render has to pass the member itself and not a copy. The
    // tests against zero repeat those that add the defines, so a uniform is set just where its
    // define is present.
    if (&stage == &m_Velocity)
    {
        const float evaporation = m_Evaporation.Get();
        const float absorption = m_Absorption.Get();
        const float rain = m_Rain.Get();
        if (evaporation > 0.0f)
            SetUniform("Evaporation", 1, &evaporation, 1);
        if (absorption > 0.0f)
            SetUniform("Absorption", 1, &absorption, 1);
        if (rain > 0.0f)
            SetUniform("Rain", 1, &rain, 1);
        // The count is in sources, each of four floats, not in floats.
        if (m_LastSourceCount > 0)
            SetUniform("vSource", 4, m_Sources.data(), m_LastSourceCount);
    }
    // Transport also comes with erosionUnits set, so erosion is told by its list, which must keep
    // STEP_EROSION as its one entry.
    if (erosionUnits && stage.size() == 1 && stage[0] == std::u16string_view(u"STEP_EROSION"))
        SetUniform("Erosion", 3, &m_ErosionConstant.Get(), 1);
    DispatchCompute(groupsX, groupsY);
    // The next stage reads what this one wrote, and image writes of one dispatch are not sure to
    // be visible to the next without a barrier.
    MemoryBarrier(kFluidTexture2BarrierImage);
    MemoryBarrier(kFluidTexture2BarrierFetch);
}

void CFunctionTexture2Fluid::Render()
{
    // Cleared first, so a pass that ends at one of the returns below reports no steps.
    m_LastSteps = 0;
    if (m_Continuos.Get() && GetStateGlobalIndex() != kStateEnabled)
        return;
    const uint32_t iterations = m_Iterations.Get();
    if (iterations == 0 || m_Height.Get() == 0.0f)
        return;
    m_Flux.assign({u"STEP_FLUX"});
    if (m_Evaporation.Get() > 0.0f)
        m_Flux.push_back(u"EVAPORATION");
    if (m_Absorption.Get() > 0.0f)
        m_Flux.push_back(u"ABSORPTION");
    if (m_Rain.Get() > 0.0f)
        m_Flux.push_back(u"RAIN");
    if (m_ClosedBorders.Get())
        m_Flux.push_back(u"CLOSED_BORDER");
    m_Sources.clear();
    m_LastSourceCount = 0;
    // Links that cannot be used take no slot: of 70 usable sources the first 64 in link order go
    // in. Each gives the x and z of its position, its x scale and its y angle.
    for (const CPropertyLink& link : m_Source.GetLinks())
    {
        CTx* source = link.GetTargetNode().As<CTx>();
        if (source == nullptr || source->IsDisabledGlobally() || m_LastSourceCount >= kFluidMaxSources)
            continue;
        const F32X3 position = source->PositionGlobalProperty().Get();
        const F32X3 scale = source->ScaleGlobalProperty().Get();
        const F32X3 angle = source->AngleProperty().Get();
        m_Sources.insert(m_Sources.end(), {position.x, position.z, scale.x, angle.y});
        ++m_LastSourceCount;
    }
    if (m_LastSourceCount > 0)
    {
        m_Flux.push_back(u"SOURCE");
        m_Flux.push_back(Formatted("SOURCE_COUNT %u", m_LastSourceCount));
    }
    // The velocity stage changes each texel's water, so the water's own terms go with it.
    m_Velocity.assign({u"STEP_VELOCITY"});
    // For example STEP_FLUX, RAIN, CLOSED_BORDER, SOURCE, SOURCE_COUNT 2 becomes STEP_VELOCITY,
    // RAIN, SOURCE, SOURCE_COUNT 2. A define added to the flux list reaches this stage too unless
    // it is excluded here.
    for (const auto& define : m_Flux)
        if (std::u16string_view(define) != u"STEP_FLUX" && std::u16string_view(define) != u"CLOSED_BORDER")
            m_Velocity.push_back(define);
    static const ShaderDefines kErosion{u"STEP_EROSION"};
    static const ShaderDefines kTransport{u"STEP_TRANSPORT"};

    m_Common.clear();
    if (DebugProperty().Get())
        m_Common.push_back(u"DEBUG");
    if (m_ClearRequest)
    {
        m_Common.push_back(u"STEP_CLEAR");
        m_ClearRequest = false;
    }
    CTexture2* output = GetUsableTexture(m_OutputTexture);
    if (output == nullptr || !AddOutputFormat(m_Common, output->GetGpuTexture()->Format()))
        return;
    CTexture2* flow = GetUsableTexture(m_TextureFlow);
    if (flow == nullptr || !AddFlowFormat(m_Common, flow->GetGpuTexture()->Format()))
        return;
    // The base is optional, so a disabled one counts as absent. One that is present but not ready
    // holds the whole pass back.
    CTexture2* base = GetReferencedTexture(m_TextureBase);
    if (base != nullptr && base->IsDisabledGlobally())
        base = nullptr;
    if (base != nullptr)
    {
        if (!base->GetReady() || base->GetGpuTexture() == nullptr ||
            !AddBaseFormat(m_Common, base->GetGpuTexture()->Format()))
            return;
        m_Common.push_back(u"BASE");
    }
    m_Common.push_back(Formatted("GROUP_SIZE %u", kFluidTexture2GroupSide));
    m_Common.push_back(Formatted("PREFETCH_SIZE %u", 34));
    m_Common.push_back(Formatted("PREFETCH_DISTRIB %u", 2));

    const U32X2 size = output->SizeProperty().Get();
    // Both work textures follow the output's size; a resize drops them together with what they
    // hold.
    if (m_WorkA != nullptr && (m_WorkA->Width() != size.x || m_WorkA->Height() != size.y))
        m_WorkA.reset();
    if (m_WorkB != nullptr && (m_WorkB->Width() != size.x || m_WorkB->Height() != size.y))
        m_WorkB.reset();
    if (m_WorkA == nullptr)
        m_WorkA = CreateGpuTexture(size.x, size.y, kPixelFormatRGBA16F, kFilterNone, kWrapNone);
    if (m_WorkB == nullptr)
        m_WorkB = CreateGpuTexture(size.x, size.y, kPixelFormatR16, kFilterNone, kWrapNone);
    // The stages write through these images: without them there is nothing to step.
    if (m_WorkA == nullptr || m_WorkB == nullptr)
        return;
    const bool erosion = base != nullptr && m_Erosion.Get();

    const bool continuous = m_Continuos.Get();
    // Time is gathered only in passes that get this far, so waiting for a texture does not pile up
    // steps.
    m_Time += GetFrameDelta();
    const uint32_t maxStep = std::min(m_MaxStepIterations.Get(), kGeneratorMaxStepsPerFrame);
    uint32_t steps = 0;
    if (continuous)
    {
        // With 0.018 s gathered, 3 steps are due. A limit of 8 lets all 3 run and 0.003 s is
        // carried over; a limit of 1 runs one step and drops the rest of the time, so a slow frame
        // leaves no backlog. The minimum is taken as a double, before the cast, so a large value
        // cannot overflow it.
        const double due = std::floor(static_cast<double>(kFluidStepsPerSecond) * m_Time);
        steps = static_cast<uint32_t>(std::min(due, static_cast<double>(maxStep)));
        if (static_cast<double>(steps) < due)
            m_Time = 0.0f;
        else
            m_Time -= static_cast<float>(steps) / kFluidStepsPerSecond;
    }
    else
        steps = GetFluidOneShotSteps(m_Time, m_Steps, iterations, maxStep);

    // Rounded up so that the edge is covered: a width of 100 gives 131 / 32 = 4 groups, or 128
    // texels.
    const uint32_t groupsX = (size.x + kFluidTexture2GroupSide - 1) / kFluidTexture2GroupSide;
    const uint32_t groupsY = (size.y + kFluidTexture2GroupSide - 1) / kFluidTexture2GroupSide;
    const uint32_t images[5] = {output->GetDeviceTexture(), flow->GetDeviceTexture(), m_WorkA->Id(),
                                base != nullptr ? base->GetDeviceTexture() : 0u, m_WorkB->Id()};
    for (uint32_t i = 0; i < steps; ++i)
    {
        RunStage(m_Flux, false, groupsX, groupsY, images);
        RunStage(m_Velocity, false, groupsX, groupsY, images);
        if (erosion)
        {
            RunStage(kErosion, true, groupsX, groupsY, images);
            RunStage(kTransport, true, groupsX, groupsY, images);
        }
        ++m_Steps;
    }
    m_LastSteps = steps;
    // Equality is enough, since GetFluidOneShotSteps does not take the count past Iterations and a
    // change of Iterations starts it over. Until then the unfinished state stays unpublished.
    if (!continuous && m_Steps != iterations)
        return;
    // Mipmaps come before the touches, so whoever reacts to a touch finds them up to date.
    if (m_OutputMipmap.Get())
    {
        output->UpdateMipmaps();
        flow->UpdateMipmaps();
    }
    output->Touch();
    flow->Touch();
    // Erosion is true only with a base, so the pointer is not null here.
    if (erosion)
        base->Touch();
    if (!continuous)
        Touch();
}
