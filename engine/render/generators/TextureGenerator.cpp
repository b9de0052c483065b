/*
 * Decides when texture generators run and supplies the steps their passes share.
 * UpdateTextureGenerators collects the instances of seven node types, orders them by Sort and
 * renders those that are marked and Enabled, while the Evaluate event calls the same Render at
 * once, whatever the mark or state. For the passes there are helpers to test inputs, set the
 * device state, choose a program and publish the result. The gathering lists are shared at file
 * scope and refilled on each call, so UpdateTextureGenerators must not be entered again from a
 * Render.
 */
#include "engine/render/generators/TextureGenerator.h"

#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/generators/AnimatorTexture2.h"
#include "engine/render/generators/FluidTexture2.h"
#include "engine/render/generators/FunctionTexture2.h"
#include "engine/render/generators/ImageGenerators.h"
#include "engine/render/generators/TextureGenerators.h"

#include <algorithm>
#include <iterator>

namespace
{
// Holds its own handles and stays filled after the pass, until the next one clears it;
// GetGatheredTextureGenerators returns this very vector.
std::vector<CHandle> g_Gathered;
std::vector<uint32_t> g_GatheredKeys;
/// One gathered generator: its key, its place in the gathering, its handle in its type's list
/// (the lists do not change while the pass gathers).
struct SGathered
{
    uint32_t key;
    uint32_t sequence;
    // Borrowed from the type's instance list. It is copied into g_Gathered before the first
    // Render, since a render may destroy nodes and so change that list.
    const CHandle* handle;
};
// Kept between frames so its storage can be reused, but emptied within each pass so that no
// borrowed handle pointer outlives the gathering.
std::vector<SGathered> g_Entries;

// The property unregisters the handler when it goes, so the node named here is alive.
bool OnGeneratorEvaluate(CEventPayload*, void* userData)
{
    if (userData == nullptr)
        return false;
    // A void pointer carries no type, so it is first taken back as CObject; only then can
    // dynamic_cast check that the object really is a generator.
    auto* generator = dynamic_cast<CTextureGenerator*>(static_cast<CObject*>(userData));
    if (generator == nullptr)
        return false;
    // Render may destroy the node. The local handle can still be asked afterwards, whereas the
    // generator pointer must not be touched again after the call.
    CHandle keep(generator->GetHandle());
    generator->Render();
    return keep.IsAlive();
}

// Gives each class a plain factory function for ProvideRenderNodeType. The node comes from new and
// is handed to the caller.
template <class T>
CNode* MakeTextureGenerator(const char16_t* name)
{
    return new T(name);
}
} // namespace

CTexture2* GetReferencedTexture(const CPropertyReference& reference)
{
    return reference.GetTargetNode().As<CTexture2>();
}

CTexture2* GetUsableTexture(const CPropertyReference& reference)
{
    CTexture2* texture = GetReferencedTexture(reference);
    // The null test has to come first because the others use the pointer. A texture that reports
    // Ready but has device texture 0 is still refused, so callers can bind or attach what they get
    // without a further test.
    if (texture == nullptr || texture->IsDisabledGlobally() || !texture->GetReady() ||
        texture->GetDeviceTexture() == 0)
        return nullptr;
    return texture;
}

// Sets each state outright, because whatever was drawn before may have left other values. A
// channel passed as false keeps its old content in the output. The output needs a device texture
// by now, as it becomes the colour target here.
void BeginGeneratorPass(CTexture2& output, bool red, bool green, bool blue, bool alpha)
{
    SetRenderTargetCount(1);
    SetStencilTest(0, 0);
    SetColorMask(red, green, blue, alpha);
    SetDepthTarget(0, -1, 0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetBlendMode(0);
    SetCullMode(2);
    SetWireframe(false);
    const U32X2 size = output.SizeProperty().Get();
    SetViewport(0, 0, static_cast<int32_t>(size.x), static_cast<int32_t>(size.y));
    SetColorTarget(0, output.GetDeviceTexture(), -1, 0);
}

void BeginGeneratorPassByFormat(CTexture2& output)
{
    const uint32_t channels = GetPixelFormatChannels(output.PixelFormatProperty().GetIndex());
    // A format with two channels gives red and green true, blue and alpha false; a count of 0
    // would mask out every channel.
    BeginGeneratorPass(output, channels >= 1, channels >= 2, channels >= 3, channels >= 4);
}

uint32_t UseGeneratorProgram(const char16_t* file, std::initializer_list<const ShaderDefines*> lists)
{
    const uint32_t program = GetShaderProgram(file, lists);
    // On failure the program used before stays current, so a caller must test the result for 0
    // before drawing, or it would draw with a foreign program.
    if (program != 0)
        UseProgram(program);
    return program;
}

void BindGeneratorInput(uint32_t unit, const CTexture2* texture)
{
    // Null binds 0 rather than skipping the call, so a texture left on the unit by an earlier pass
    // is not sampled by mistake.
    BindTexture(unit, texture != nullptr ? texture->GetDeviceTexture() : 0);
}

// ---- The base ------------------------------------------------------------------------------------

CTextureGenerator::CTextureGenerator(const char16_t* name)
    : CNode(name), m_OutputTexture(u"OutputTexture", u"", u"Texture2", kGeneratorSavedFlags, kMessageMarked),
      m_OutputMipmap(u"OutputMipmap", true, kGeneratorSavedFlags), m_Sort(u"Sort", 0u, 0xFFFFFFFFu, 0u,
                                                                          kGeneratorSavedFlags),
      m_Evaluate(u"Evaluate", u"FunctionTexture:Evaluate", OnGeneratorEvaluate)
{
    // OutputTexture goes in first because the destructor names it as the point to remove down to.
    // Further base properties belong after it.
    AddProperties({&m_OutputTexture, &m_OutputMipmap, &m_Sort, &m_Evaluate});
}

CTextureGenerator::~CTextureGenerator()
{
    // Has to happen in the destructor body, while the property members are still there; they are
    // destroyed right after it, before the CNode destructor runs.
    RemovePropertiesDownTo(&m_OutputTexture);
}

void CTextureGenerator::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // The IsMarked test, with the comparison in MarkOutput, keeps a generator and its output from
    // marking each other without end.
    if (message == kMessageMarked && link.Get() == &m_OutputTexture && !IsMarked())
        SetMark(true);
    CNode::HandleMessage(message, sender, link);
}

void CTextureGenerator::Publish(CTexture2& output)
{
    // Mips come before the touch, because the touch tells readers that the texture was rewritten
    // and they may sample any level of it.
    if (m_OutputMipmap.Get())
        output.UpdateMipmaps();
    output.Touch();
    Touch();
}

void CTextureGenerator::MarkOutput(bool mark)
{
    if (CTexture2* output = GetReferencedTexture(m_OutputTexture))
        if (output->IsMarked() != mark)
            output->SetMark(mark);
}

bool CTextureGenerator::IsBeingEnabled(CProperty* property)
{
    // All three must hold: the changed property is StateGlobal, the node is not Disabled now, and
    // it was before. Disabled to Enabled gives true; a change between two other states gives
    // false.
    return property == &StateGlobalProperty() && !IsDisabledGlobally() &&
           GetPreviousStateGlobal() == kStateDisabled;
}

// ---- The per-frame pass ----------------------------------------------------------------------------

void UpdateTextureGenerators()
{
    g_Gathered.clear();
    g_GatheredKeys.clear();
    // `QZtmpAvg:Texture2` is not gathered: it runs only on "FunctionTexture:Evaluate".
    static const char16_t* const kGathered[] = {u"Atmosphere:Texture2", u"Function:Texture2",
                                                u"Function:Texture2:Fluid", u"DistanceField:Texture2",
                                                u"Normal:Texture2",         u"AO:Texture2",
                                                u"Erode:Texture2"};
    // Found once and kept while the registry holds them.
    static CHandle s_Types[std::size(kGathered)];
    for (size_t t = 0; t < std::size(kGathered); ++t)
    {
        // A dead handle, or a type not found last time, is looked up again on each pass, so a type
        // registered later is still picked up.
        if (!s_Types[t].IsAlive())
            s_Types[t] = FindNodeType(CName(kGathered[t]));
        const CHandle& typeHandle = s_Types[t];
        const CNodeType* type = typeHandle.As<CNodeType>();
        if (type == nullptr)
            continue;
        for (const CHandle& handle : type->GetInstances())
        {
            CNode* node = handle.As<CNode>();
            auto* generator = node != nullptr ? PassNodeAs<CTextureGenerator>(node) : nullptr;
            // A type's list also holds the nodes of the types below it (`Function:Texture2:Fluid`
            // under `Function:Texture2`): each node is gathered under its own type only, or it
            // would run twice a frame.
            if (generator == nullptr || generator->GetTypeHandle().Get() != typeHandle.Get())
                continue;
            // The sequence is the size before the push, so entries count 0, 1, 2 and so on across
            // all types. The loop variable must remain a reference, since the address of a copy
            // would dangle.
            g_Entries.push_back(SGathered{generator->SortProperty().Get(), static_cast<uint32_t>(g_Entries.size()),
                                          &handle});
        }
    }
    // The order of inserting each at the first position whose key is not less than its own:
    // ascending keys, and among equal keys the one gathered last first. Sorting the entries once
    // gives it without shifting counted handles at every insertion.
    std::sort(g_Entries.begin(), g_Entries.end(), [](const SGathered& a, const SGathered& b) {
        // Keys 5, 0, 5 gathered as sequences 0, 1, 2 run in the order 1, 2, 0. No two sequences
        // are equal, so the result is fixed even though std::sort is not stable.
        return a.key != b.key ? a.key < b.key : a.sequence > b.sequence;
    });
    for (const SGathered& entry : g_Entries)
    {
        g_GatheredKeys.push_back(entry.key);
        g_Gathered.push_back(*entry.handle);
    }
    g_Entries.clear();
    for (size_t i = 0; i < g_Gathered.size(); ++i)
    {
        // Gathered as generators; a node destroyed by an earlier render leaves a dead handle.
        auto* generator = g_Gathered[i].As<CTextureGenerator>();
        // Mark and state are read when the node's turn comes, not while gathering. A generator
        // marked by an earlier render therefore still runs in this pass, while one marked after
        // its turn waits for the next.
        if (generator != nullptr && generator->IsMarked() && generator->GetStateGlobalIndex() == kStateEnabled)
            generator->Render();
    }
}

const std::vector<CHandle>& GetGatheredTextureGenerators()
{
    return g_Gathered;
}

// ---- Registration ------------------------------------------------------------------------------------

void RegisterGeneratorNodeTypes()
{
    // The family in the order the render module has always registered it; node files and the
    // type table list them so.
    ProvideRenderNodeType(u"Noise:Texture2", u"its easy to create noise textures with this utility.",
                          MakeTextureGenerator<CNoiseTexture2>, true)
        .Release();
    // Noise is not among the types UpdateTextureGenerators gathers, so it gets a pass step of its
    // own; Wave below is treated the same way.
    SetTypePassStep(u"Noise:Texture2", RenderNoiseTexture2Node);
    ProvideRenderNodeType(u"Normal:Texture2", u"Create a tangent normal texture from a heighmap texture.",
                          MakeTextureGenerator<CNormalTexture2>, true)
        .Release();
    ProvideRenderNodeType(u"AO:Texture2", u"Calculate AO from heightfield.", MakeTextureGenerator<CAOTexture2>, true)
        .Release();
    // Has neither a pass step here nor a place in the gathered list, which leaves the Evaluate
    // event as its way to run.
    ProvideRenderNodeType(u"QZtmpAvg:Texture2", u"", MakeTextureGenerator<CQZtmpAvgTexture2>, true).Release();
    ProvideRenderNodeType(u"Atmosphere:Texture2", u"Create a procedural atmospheric sky dome",
                          MakeTextureGenerator<CAtmosphereTexture2>, true)
        .Release();
    ProvideRenderNodeType(u"Wave:Texture2", u"Create a procedural sea waves heightmap",
                          MakeTextureGenerator<CWaveTexture2>, true)
        .Release();
    SetTypePassStep(u"Wave:Texture2", UpdateWaveTexture2Node);
    ProvideRenderNodeType(
        u"Function:Texture2",
        u"To operate with textures use this texture operator. Add, mult, clamp, mask... and much more, "
        u"all of it self contained in this tiny node.",
        MakeTextureGenerator<CFunctionTexture2>, true)
        .Release();
    ProvideRenderNodeType(u"Function:Texture2:Fluid", u"Fluid simulation over a heightmap",
                          MakeTextureGenerator<CFunctionTexture2Fluid>, true)
        .Release();
    ProvideRenderNodeType(u"Erode:Texture2", u"Erode heightmaps using this nice node.",
                          MakeTextureGenerator<CErodeTexture2>, true)
        .Release();
    ProvideRenderNodeType(u"DistanceField:Texture2", u"Calculate a distance field output from R8 input data",
                          MakeTextureGenerator<CDistanceFieldTexture2>, true)
        .Release();
    RegisterTextureAnimationNodeTypes();
}
