/*
 * Draws light shafts in screen space: the CPU lays out a 2D sample kernel, then GPU passes smear
 * each source with it. Render builds the kernel once and shares it between the sources. For each
 * source it draws a mask, builds the mask's mip chain and adds the smeared result to a sum cleared
 * once before the loop. The view's colour copy target serves as the mask and its scratch target as
 * the sum, so both lose their former contents. The scene colour is read during the loop and
 * written only by the last pass.
 */
#include "engine/render/view/LayerShaft.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

namespace
{
constexpr uint32_t kLayerShaftSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kLayerShaftMatrixType = 5;
constexpr uint32_t kDepthLessEqual = 4;
constexpr float kLayerShaftPi = 3.14159265358979f;
constexpr float kLayerShaftDegrees = 0.017453294f;

// Render passes the index of the SShape option straight to BuildShaftKernel, so these values must
// follow the order of g_LayerShaftShapeOptions.
enum : uint32_t
{
    kShapeSpiral = 0,
    kShapePolygon = 1,
    kShapeStar = 2,
    kShapeDisk = 3,
};

/// Places samples up to the cap: the 129th due sample stops the kernel at 127.
class CKernelWriter
{
public:
    explicit CKernelWriter(SShaftKernel& kernel) : m_Kernel(kernel) { kernel.count = 0; }
    /// False once the cap stopped the kernel.
    bool Add(float x, float y)
    {
        if (m_Stopped)
            return false;
        // Only a sample beyond a full kernel trips this. A disk of morphology 6 and quality 7
        // needs 6 * (1 + ... + 6) = 126 samples and fits; quality 8 needs 168 and ends at 127.
        if (m_Kernel.count == kShaftMostSamples)
        {
            m_Stopped = true;
            m_Kernel.count = kShaftMostSamples - 1;
            return false;
        }
        m_Kernel.offsets[m_Kernel.count * 2] = x;
        m_Kernel.offsets[m_Kernel.count * 2 + 1] = y;
        m_Kernel.weights[m_Kernel.count] = 1.0f;
        ++m_Kernel.count;
        return true;
    }
    // Each sample was added with weight 1, so dividing by the sum gives 1 / count each; 36 samples
    // weigh 1/36. An empty kernel skips the division and answers 0.
    uint32_t Finish()
    {
        float sum = 0;
        for (uint32_t i = 0; i < m_Kernel.count; ++i)
            sum += m_Kernel.weights[i];
        if (m_Kernel.count > 0)
            for (uint32_t i = 0; i < m_Kernel.count; ++i)
                m_Kernel.weights[i] /= sum;
        return m_Kernel.count;
    }

private:
    SShaftKernel& m_Kernel;
    bool m_Stopped = false;
};
} // namespace

// The closing nullptr ends the list, which is why four shapes take five entries.
const char16_t* const g_LayerShaftShapeOptions[5] = {u"Spiral", u"Polygon", u"Star", u"Disk", nullptr};

uint32_t BuildShaftKernel(SShaftKernel& kernel, uint32_t shape, uint32_t quality, uint32_t morphology,
                          float rotationDegrees)
{
    // The sign is flipped, so a rotation of 90 degrees turns the offsets by -pi/2.
    const float rho = -rotationDegrees * kLayerShaftDegrees;
    CKernelWriter writer(kernel);
    switch (shape)
    {
    case kShapeDisk:
    {
        // Ring k carries k * s evenly spaced samples at radius k / rings. Quality 3 with
        // morphology 6 gives 6 samples at 1/3 and 12 at 2/3, so neither the centre nor the full
        // radius 1 gets one.
        const uint32_t s = std::max(morphology, 3u), rings = std::max(quality, 2u);
        for (uint32_t k = 1; k < rings; ++k)
            for (uint32_t j = 0; j < k * s; ++j)
            {
                const float angle = 2.0f * kLayerShaftPi / static_cast<float>(k * s) * static_cast<float>(j) + rho;
                const float radius = static_cast<float>(k) / static_cast<float>(rings);
                if (!writer.Add(radius * std::cos(angle), radius * std::sin(angle)))
                    return writer.Finish();
            }
        break;
    }
    case kShapePolygon:
    {
        // Below 3 corners there is no polygon: s becomes 1, the single corner is its own
        // neighbour, its side has length 0 and the kernel stays empty.
        const uint32_t s = morphology >= 3 ? morphology : 1, rings = quality;
        const uint32_t corners = std::min(s, kShaftMostSamples);
        for (uint32_t k = 0; k < rings; ++k)
        {
            const float c = 1.0f - static_cast<float>(k) / static_cast<float>(rings);
            auto corner = [&](uint32_t j) {
                const float a =
                    static_cast<float>(j) * 2.0f * kLayerShaftPi / static_cast<float>(s) + kLayerShaftPi / 2.0f;
                return std::pair{c * std::cos(a), c * std::sin(a)};
            };
            for (uint32_t j = 0; j < corners; ++j)
            {
                const auto [vx, vy] = corner(j);
                const auto [nx, ny] = corner(j + 1 < corners ? j + 1 : 0);
                const float dx = nx - vx, dy = ny - vy;
                const float length = std::sqrt(dx * dx + dy * dy);
                // Sides get samples in proportion to their length, rounded to nearest. With
                // quality 3 and morphology 6 the three hexagons have sides 1, 2/3 and 1/3, which
                // gives 3, 2 and 1 samples a side and 36 in all. A side that rounds to 0 is
                // skipped, which also keeps the divisions below from dividing by zero.
                const uint32_t m = static_cast<uint32_t>(std::floor(static_cast<float>(rings) * length + 0.5f));
                if (m == 0 || length <= 0.0f)
                    continue;
                const float step = length / static_cast<float>(m);
                // The walk stops one step short of the next corner, because the next side starts
                // there and would place it twice.
                for (uint32_t t = 0; t < m; ++t)
                {
                    const float px = vx + dx / length * step * static_cast<float>(t);
                    const float py = vy + dy / length * step * static_cast<float>(t);
                    if (!writer.Add(std::cos(rho) * px - std::sin(rho) * py, std::cos(rho) * py + std::sin(rho) * px))
                        return writer.Finish();
                }
            }
        }
        break;
    }
    case kShapeStar:
    {
        const uint32_t arms = std::max(morphology, 1u), q = std::max(quality, 1u);
        for (uint32_t i = 0; i < arms; ++i)
        {
            const float theta =
                static_cast<float>(i) * 2.0f * kLayerShaftPi / static_cast<float>(arms) + kLayerShaftPi / 2.0f;
            for (uint32_t t = 0; t < q; ++t)
            {
                // An arm runs from its tip at radius 1 inwards to 1 / q and leaves the centre out;
                // q = 3 gives 1, 2/3 and 1/3.
                const float radius = 1.0f - static_cast<float>(t) / static_cast<float>(q);
                if (!writer.Add(radius * std::cos(theta + rho), radius * std::sin(theta + rho)))
                    return writer.Finish();
            }
        }
        break;
    }
    default:
    {
        // The clamp keeps the spiral within the cap, so the result of Add needs no check here.
        const uint32_t n = std::clamp(quality, 1u, kShaftMostSamples);
        const float turns = static_cast<float>(morphology);
        for (uint32_t i = 0; i < n; ++i)
        {
            const float a = static_cast<float>(i) * 2.0f * kLayerShaftPi * turns / static_cast<float>(n);
            // The turns cancel out: r is i / n * pi / 3, so morphology changes how tightly the
            // spiral winds but not how far it reaches. With n = 3 the radii are 0, about 0.35 and
            // about 0.70. With no turns every sample sits at the centre.
            const float r = turns > 0.0f ? a / (6.0f * turns) : 0.0f;
            writer.Add(r * std::cos(a + rho), r * std::sin(a + rho));
        }
        break;
    }
    }
    return writer.Finish();
}

CLayerShaft::CLayerShaft(const char16_t* name)
    : CLayerPost(name), m_SShape(u"SShape", kShapePolygon, g_LayerShaftShapeOptions, kLayerShaftSavedFlags),
      m_SQuality(u"SQuality", 1u, 128u, 3u, kLayerShaftSavedFlags),
      m_SMorphology(u"SMorphology", 1u, 40u, 6u, kLayerShaftSavedFlags),
      m_SRotation(u"SRotation", 0.0f, 360.0f, 0.0f, kLayerShaftSavedFlags),
      m_Tx(u"Tx", nullptr, 0, nullptr, kLayerShaftSavedFlags, 0),
      m_ShaftThreshold(u"ShaftThreshold", -FLT_MAX, FLT_MAX, 0.9f, kLayerShaftSavedFlags),
      m_ShaftRadius(u"ShaftRadius", 0.0f, 100.0f, 20.0f, kLayerShaftSavedFlags),
      m_ShaftBlur(u"ShaftBlur", 0.0f, 1.0f, 0.5f, kLayerShaftSavedFlags),
      m_ShaftPower(u"ShaftPower", 0.0f, 100.0f, 100.0f, kLayerShaftSavedFlags),
      m_ShaftColor(u"ShaftColor", 0.0f, 1.0f, F32X3{1, 1, 1}, kLayerShaftSavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_SShape, &m_SQuality, &m_SMorphology, &m_SRotation, &m_Tx, &m_ShaftThreshold, &m_ShaftRadius,
                   &m_ShaftBlur, &m_ShaftPower, &m_ShaftColor});
}

CLayerShaft::~CLayerShaft()
{
    // Must name the first property the constructor adds, so that the whole set is unregistered
    // before the members are destroyed.
    RemovePropertiesDownTo(&m_SShape);
}

void CLayerShaft::OnPropertyChanged(CProperty* property)
{
    // Only a flag is set here; the gathering waits for the next Render that has a camera, so
    // several changes in a row cost one gathering.
    if (property == &m_Tx)
        m_GatherNeeded = true;
    CNode::OnPropertyChanged(property);
}

void CLayerShaft::Gather()
{
    m_Sources = GatherLinkedOfType(m_Tx, u"Tx:Render");
    m_GatherNeeded = false;
}

bool CLayerShaft::Render(const CHandle& viewHandle)
{
    CViewBase* view = PostViewOf(viewHandle);
    // A missing view gives an empty handle, so it leaves through the same test as a missing
    // camera.
    const CHandle cameraHandle = view != nullptr ? view->Camera3Property().GetTargetNode() : CHandle();
    auto* camera = dynamic_cast<CTxCamera*>(cameraHandle.Get());
    if (camera == nullptr)
        return false;
    camera->UpdateProjection(viewHandle);
    if (m_GatherNeeded)
        Gather();
    const uint32_t w = view->GetRenderWidth(), h = view->GetRenderHeight();
    SetViewport(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));
    SShaftKernel kernel;
    const uint32_t count =
        BuildShaftKernel(kernel, m_SShape.GetIndex(), m_SQuality.Get(), m_SMorphology.Get(), m_SRotation.Get());
    if (m_Sources.empty())
        return false;
    CGpuTexture* color = view->GetColorTarget();
    CGpuTexture* depth = view->GetSingleDepthTarget();
    CGpuTexture* emission = view->GetColorCopyTarget();
    CGpuTexture* sum = view->GetColorScratchTarget();
    // Missing targets still answer true, since the result reports that there were sources, not
    // that something was drawn.
    if (color == nullptr || depth == nullptr || emission == nullptr || sum == nullptr)
        return true;

    BeginPostPass(*sum, 0, kPostBlendNone);
    // Cleared once, outside the loop, because each source adds its shafts to what is already
    // there.
    ClearColor(0, 0, 0, 1);
    static const ShaderDefines kNone;
    for (const CHandle& handle : m_Sources)
    {
        auto* source = dynamic_cast<CTxRender*>(handle.Get());
        if (source == nullptr || !source->UpdateView(cameraHandle))
            continue;
        auto* mesh = dynamic_cast<CMesh*>(source->MeshProperty().GetTargetNode().Get());
        if (mesh == nullptr || mesh->IsDisabledGlobally())
            continue;
        const std::vector<uint32_t>& index = mesh->IndexProperty().Get();
        const std::vector<F32X3>& position = mesh->PositionProperty().Get();
        if (index.empty() || position.empty())
            continue;

        // The emission mask: the source where the scene does not hide it.
        BeginPostPass(*emission, 0, kPostBlendNone);
        // The sources share this target, so the mask of the previous one must be wiped first.
        ClearColor(0, 0, 0, 1);
        SetDepthTarget(depth->Id(), 0, 0);
        // Less-or-equal lets a source pass where its own surface is already in the scene's depth.
        // Depth writes are off, so the scene's depth stays intact for the next source.
        SetDepthFunc(kDepthLessEqual);
        SetDepthWrite(false);
        SetCullMode(2);
        SetPositionStream(position);
        BindTexture(0, color->Id());
        if (UsePostProgram(u"TxEmission.glsl", {&kNone}))
        {
            SetUniform("TxModelViewProjection", kLayerShaftMatrixType, &source->GetModelViewProjection(), 1);
            DrawIndexed(index, 1);
        }
        SetDepthFunc(0);
        // Detached before the full-screen pass, which must not be tested against the scene's
        // depth.
        SetDepthTarget(0, 0, 0);

        // The shafts are added straight into the sum: the pass samples the mask's whole mip
        // chain, so it must not draw into the mask's own level 0.
        GenerateMipmaps(emission->Id(), -1, 0);
        BeginPostPass(*sum, 0, kPostBlendAdd);
        BindTexture(0, emission->Id());
        if (!UsePostProgram(u"Shaft.glsl", {&kNone}))
            continue;
        SetPostUint("nSamples", count);
        // Both arrays go up at full size whatever the shape; nSamples tells how many entries
        // count.
        SetUniform("vOffset", 1, kernel.offsets, kShaftMostSamples * 2);
        SetUniform("vWeight", 1, kernel.weights, kShaftMostSamples);
        SetPostFloat("nThreshold", m_ShaftThreshold.Get());
        SetPostFloat3("vColor", m_ShaftColor.Get());
        // The properties are scaled down for the shader: the default radius 20 becomes 0.2 and the
        // default power 100 becomes 0.1.
        SetPostFloat("nRadius", m_ShaftRadius.Get() * 0.01f);
        SetPostFloat("nPower", m_ShaftPower.Get() * 0.001f);
        const F32X4X4& global = source->TxGlobalProperty().Get();
        const float* m = &camera->viewProjection.m[0];
        const float t[4] = {global.m[12], global.m[13], global.m[14], 1.0f};
        float c[4];
        // Carries the source's world position to clip space as a row vector times the matrix.
        // After the division by w, x and y go from -1..1 to 0..1: clip x = 1, y = -2, w = 4 gives
        // 0.625 and 0.25. A w of 0 gives the screen centre instead of a division by zero.
        for (int j = 0; j < 4; ++j)
            c[j] = t[0] * m[j] + t[1] * m[4 + j] + t[2] * m[8 + j] + t[3] * m[12 + j];
        const float wInverse = c[3] != 0.0f ? 1.0f / c[3] : 0.0f;
        SetPostFloat3("vLight",
                      F32X3{(c[0] * wInverse + 1.0f) * 0.5f, (c[1] * wInverse + 1.0f) * 0.5f, c[2] * wInverse});
        DrawPostTriangle();
    }
    SetBlendMode(kPostBlendNone);
    if (m_ShaftBlur.Get() > 0.0f)
    {
        // The mask is no longer needed after the loop, so its target is lent to the blur. The
        // default blur of 0.5 gives a radius of 50 both ways.
        F32X2 radius{100.0f * m_ShaftBlur.Get(), 100.0f * m_ShaftBlur.Get()};
        BlurTexturePass(*sum, radius, *emission, 0);
    }
    // The shafts reach the colour target only here, so no source's mask pass has read the shafts
    // of another.
    CopyTexturePass(*color, *sum, 0.0f, nullptr, kPostBlendAdd, 0);
    return true;
}

CNode* CreateLayerShaft(const char16_t* name)
{
    return new CLayerShaft(name);
}
