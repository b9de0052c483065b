#include "engine/render/SystemRender.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/MaterialRecords.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Window.h"
#include "engine/render/generators/AnimatorTexture2.h"
#include "engine/render/generators/TextureGenerator.h"
#include "engine/render/mesh/MeshTypes.h"
#include "platform/Gl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace
{
ViewRenderStep g_ViewRenderStep = nullptr;

/// The material arrays: setting, pixel format, anisotropy; unit 15 + index.
struct SMaterialArrayRow
{
    CPropertyU32X2& (CSystemRender::*setting)();
    uint32_t format;
    float anisotropy;
};
constexpr uint32_t kPixelFormatSRGBA8DXT5 = 50;
constexpr uint32_t kPixelFormatSRGB8DXT1 = 47;
constexpr uint32_t kPixelFormatR8BC4 = 51;
constexpr uint32_t kArrayFilter = 2;
constexpr uint32_t kArrayWrap = 1;
const SMaterialArrayRow kMaterialArrays[4] = {
    {&CSystemRender::MaterialSRGBA8Property, kPixelFormatSRGBA8DXT5, 4.0f},
    {&CSystemRender::MaterialRGBA8Property, kPixelFormatRGBA8, 8.0f},
    {&CSystemRender::MaterialSRGB8Property, kPixelFormatSRGB8DXT1, 4.0f},
    {&CSystemRender::MaterialR8Property, kPixelFormatR8BC4, 4.0f},
};

/// A type found on the first frame and kept; found again only once the registry has dropped it
/// (the module's types go with it).
CNodeType* KeptType(CHandle& kept, const char16_t* name)
{
    if (!kept.IsAlive())
        kept = FindNodeType(CName(name));
    return kept.As<CNodeType>();
}

/// The record stamps the material buffer holds, by record place, as last uploaded, and the stamp
/// the buffer was given then: a buffer made again since (a new device, a larger size) has lost it
/// and takes every record again. Whichever render module packs, the buffer is the device's one.
std::vector<uint64_t> g_UploadedRecordStamps;
uint64_t g_UploadedRecordsStamp = 0;

/// Uploads that span of the staged records only; the staging is then empty.
void UploadRecordSpan(CGpuBuffer& buffer, uint64_t offset, uint64_t bytes)
{
    BindGpuBuffer(kGpuBufferConstant, buffer.m_Name);
    glInvalidateBufferSubData(buffer.m_Name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes));
    glBufferSubData(GL_UNIFORM_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes),
                    buffer.m_Staging + offset);
    buffer.m_Staged = 0;
}

void PartitionLights(const char16_t* name)
{
    CNodeType* type = FindNodeType(CName(name)).As<CNodeType>();
    if (type != nullptr && type->IsDirty())
        type->Partition();
}
} // namespace

void SetViewRenderStep(ViewRenderStep step)
{
    g_ViewRenderStep = step;
}

ViewRenderStep GetViewRenderStep()
{
    return g_ViewRenderStep;
}

void UpdateMaterialArrays(CSystemRender& render)
{
    for (uint32_t i = 0; i < 4; ++i)
    {
        const SMaterialArrayRow& row = kMaterialArrays[i];
        const U32X2 setting = (render.*row.setting)().Get();
        std::unique_ptr<CTextureArray>& array = render.MaterialArray(i);
        if (array != nullptr && (array->Width() != setting.x || array->Slots().size() != setting.y))
            array.reset();
        if (array != nullptr || setting.x == 0 || setting.y == 0)
            continue;
        // A failed creation leaves the unit with whatever was bound before.
        array = CreateTextureArray(setting.x, setting.x, setting.y, row.format, kArrayFilter, kArrayWrap);
        if (array == nullptr)
            continue;
        SetTextureAnisotropy(array->Id(), row.anisotropy);
        BindTexture(kMaterialArrayFirstUnit + i, array->Id());
    }
}

void PackMaterialRecords(CSystemRender& render, CNodeType& type)
{
    const std::vector<CHandle>& materials = type.GetInstances();
    std::vector<CHandle>& packed = render.MaterialRecords();
    std::vector<uint64_t>& stamps = g_UploadedRecordStamps;
    CGpuBuffer* buffer = GetConstantBufferAt(kMaterialConstantBuffer);
    // Every instance reserves its record's room, enabled or not; only the packed ones are written.
    // The staging memory keeps the records of the last frame, so only changed ones are copied.
    uint8_t* block = BeginConstantBuffer(kMaterialConstantBuffer, kMaterialRecordBytes * materials.size());
    if (buffer == nullptr || block == nullptr)
    {
        packed.clear();
        stamps.clear();
        return;
    }
    const bool whole = buffer->m_Name == 0 || buffer->m_Stamp == 0 || buffer->m_Stamp != g_UploadedRecordsStamp ||
                       buffer->m_Size < buffer->m_Staged;
    if (whole)
        stamps.clear();
    size_t count = 0;
    size_t firstChanged = SIZE_MAX;
    size_t endChanged = 0;
    for (const CHandle& handle : materials)
    {
        CNode* node = handle.As<CNode>();
        if (node == nullptr || node->IsDisabledGlobally())
            continue;
        auto* material = dynamic_cast<IMaterialRecord*>(node);
        if (material == nullptr || !(material->ReadMaskFactor() > 0.0f))
            continue;
        // The list is rewritten only where it differs: copying handles costs their counts.
        if (count < packed.size())
        {
            if (!(packed[count] == handle))
                packed[count] = handle;
        }
        else
            packed.push_back(handle);
        uint64_t stamp = 0;
        const uint8_t* record = material->PackConstants(stamp);
        if (count >= stamps.size() || stamps[count] != stamp)
        {
            std::memcpy(block + count * kMaterialRecordBytes, record, kMaterialRecordBytes);
            if (count < stamps.size())
                stamps[count] = stamp;
            else
                stamps.push_back(stamp);
            firstChanged = std::min(firstChanged, count);
            endChanged = count + 1;
        }
        ++count;
    }
    packed.erase(packed.begin() + static_cast<std::ptrdiff_t>(count), packed.end());
    stamps.resize(count);
    if (whole)
        FlushConstantBuffer(kMaterialConstantBuffer);
    else if (endChanged > firstChanged)
        UploadRecordSpan(*buffer, firstChanged * kMaterialRecordBytes,
                         (endChanged - firstChanged) * kMaterialRecordBytes);
    else
        ResetConstantBuffer(kMaterialConstantBuffer);
    if (whole && buffer->m_Name != 0)
    {
        buffer->m_Stamp = NextChangeStamp();
        g_UploadedRecordsStamp = buffer->m_Stamp;
    }
}

void CSystemRender::Update()
{
    static CHandle s_MaterialType;
    static CHandle s_ViewType;
    const bool device = IsRenderDeviceRunning();
    if (device)
        SetRenderTargetCount(1);
    UpdateAllSkeletonTexture();
    UpdateAllInstancerTx();
    UpdateAllInstancerInstance();
    UpdateAllInstancerTerrain();
    UpdateAllInstancerParticle();
    UpdateAllInstancerProxy();
    UpdateAllWindow();
    UpdateAllTxParticleEmitter();
    UpdateAllMeshTrail();
    UpdateAllMeshPipeline();
    BlinkTextCursors(FindNodeType(CName(u"Mesh:Text2")).As<CNodeType>());
    // The views read these lists with the enabled lights first.
    PartitionLights(u"Tx:Light:Irradiance");
    PartitionLights(u"Tx:Light:Reflection");
    PartitionLights(u"Tx:Light:Environment");
    if (device)
    {
        UpdateTexture2Animators();
        UpdateAllNoiseTexture2();
        UpdateAllWaveTexture2();
        UpdateTextureGenerators();
    }
    CNodeType* materials = KeptType(s_MaterialType, u"Material:Render");
    if (device && materials != nullptr && !materials->GetInstances().empty())
    {
        UpdateMaterialArrays(*this);
        PackMaterialRecords(*this, *materials);
    }
    else
        m_MaterialRecords.clear();
    UpdateRenderMaterials(u"Render:Flat");
    UpdateRenderMaterials(u"Render:Full");
    UpdateRenderMaterials(u"Render:QZNewMap");
    UpdateAllImage();
    // Views render into what the windows show: every view first, the last made first.
    CNodeType* views = KeptType(s_ViewType, u"View");
    if (device && views != nullptr && g_ViewRenderStep != nullptr)
    {
        const std::vector<CHandle> list = views->GetInstances();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
        {
            CNode* view = it->As<CNode>();
            if (view != nullptr && view->GetTypeHandle().Get() == views)
                g_ViewRenderStep(view);
        }
    }
    RenderAllWindows();
    Touch();
}

void CSystemRender::RenderAllWindows()
{
    static CHandle s_WindowType;
    CNodeType* type = KeptType(s_WindowType, u"Window");
    if (type == nullptr || !IsRenderDeviceRunning())
        return;
    // The last window made is rendered first.
    const std::vector<CHandle> windows = type->GetInstances();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (CWindow* window = it->As<CWindow>())
            window->Render(m_VSync.GetIndex());
    // The context stays on the window drawn last until the next frame. Work between frames
    // (uploads, generators, views, picking) draws into the engine's own framebuffer and needs only
    // a current context, which any of our windows gives; a window that closes hands it back to the
    // device's own window first. Moving it there after every frame would cost each window's next
    // frame a fresh back buffer, allocated and cleared by software drivers such as Mesa's.
}
