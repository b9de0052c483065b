// The terrain of a new local map, made while `State:Game:LocalCreate` runs: the planet's heights
// around the place are sampled into the generation file's two textures, the file's generators
// erode them into the terrain's height texture and touch it, and the water is laid on the result.
// Each step waits for a node message through one of the map's links, whose mask is open only
// while that step is awaited. The heights of a saved game travel as the terrain texture's
// node data.
#include "game/sim/world/Map.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/PropertyString.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Stream.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/HydrologyLocal.h"

#include <algorithm>

namespace
{
/// The game-state slot of `State:Game:LocalCreate` (its state id).
constexpr int32_t kLocalCreateStateSlot = 12;
/// The wide view: samples a side and kilometres a side before the map's scale.
constexpr uint32_t kFarSamples = 1024;
constexpr float kFarExtentKm = 80.0f;
/// Metres of height added above and below the sampled range.
constexpr float kHeightMargin = 25.0f;
/// The event that ends a state well.
constexpr const char16_t* kSuccessEvent = u"State:Success";

/// Writes a switch's cursor text (notified); nothing without the switch or its `Cursor`.
void SetCursor(CNode* node, const char16_t* text)
{
    CProperty* cursor = node != nullptr ? node->FindProperty(CName(u"Cursor")).As<CProperty>() : nullptr;
    if (cursor != nullptr && cursor->GetType() == ValueTypeString)
        static_cast<CPropertyString*>(cursor)->Set(text);
}

CTexture2* FindTexture(CNode* parent, const char16_t* name)
{
    return parent != nullptr ? dynamic_cast<CTexture2*>(parent->FindChild(CName(name)).Get()) : nullptr;
}

uint32_t ScaleOf(uint32_t createScale)
{
    return createScale < 1 ? 1 : createScale;
}

/// The node-data value of a height texture: its buffer's pixel format, then its width and height.
uint64_t PackHeightValue(uint32_t format, uint32_t width, uint32_t height)
{
    return uint64_t{format & 0xFFFF} | uint64_t{width & 0xFFFFFF} << 16 | uint64_t{height & 0xFFFFFF} << 40;
}
} // namespace

bool IsLocalCreateState(const void* payload)
{
    return payload != nullptr && static_cast<const CNode*>(payload) ==
                                     GetGameStateSlot(kLocalCreateStateSlot).As<CNode>();
}

CTerrainArea GetTerrainAreaFar(uint32_t createScale)
{
    return {kFarSamples, kFarExtentKm, static_cast<float>(ScaleOf(createScale))};
}

CTerrainArea GetTerrainAreaNear(uint32_t createScale, uint32_t side)
{
    return {side, static_cast<float>(side) * 0.001f, static_cast<float>(ScaleOf(createScale))};
}

// ---- The four steps ---------------------------------------------------------------------------

void CEntityLocal::BeginTerrainGeneration()
{
    // "State:Begin" may come again while this creation runs: it must neither ask for a load the
    // file refuses (and close the wait for the one that runs) nor start the erosion over.
    if (m_TerrainGeneration.GetMessageMask() != 0 || m_TerrainHeight.GetMessageMask() != 0)
    {
        PrintLog(kLogInfo, u"%ls: the terrain is being made already", GetPathText().c_str());
        return;
    }
    m_TerrainGenerated = false;
    m_SlopeFresh = false;
    auto* generation = dynamic_cast<CGroupFile*>(GetGenerationNode());
    if (generation == nullptr)
    {
        PrintLog(kLogError, u"%ls: TerrainGeneration \"%ls\" names no node file: the terrain cannot be made",
                 GetPathText().c_str(), m_TerrainGeneration.GetLink().GetText().ToString().c_str());
        return;
    }
    CHandle hold(generation->GetHandle());
    CHandle self(GetHandle());
    generation->SetState(kStatePaused);
    if (!hold.IsAlive() || !self.IsAlive())
        return;
    m_TerrainGeneration.SetMessageMask(kMessageReady);
    if (!generation->Load(nullptr))
    {
        m_TerrainGeneration.SetMessageMask(0);
        PrintLog(kLogError, u"%ls: the terrain generation file %ls could not be loaded (loading %g, saving %d, file \"%ls\")",
                 GetPathText().c_str(), generation->GetPathText().c_str(), generation->LoadingProperty().Get(),
                 int(generation->IsSaving()), generation->FileProperty().Get().c_str());
    }
}

void CEntityLocal::StartErosion()
{
    m_TerrainGeneration.SetMessageMask(0);
    CNode* generation = GetGenerationNode();
    if (generation == nullptr)
        return;
    CHandle self(GetHandle());
    CHandle hold(generation->GetHandle());
    CHandle terrain = generation->FindChild(CName(u"Terrain"));
    SetCursor(terrain.As<CNode>(), u"None");
    if (!hold.IsAlive() || !self.IsAlive())
        return;
    generation->SetState(kStateEnabled);
    if (!hold.IsAlive() || !self.IsAlive())
        return;
    m_HeightRange.Set(F32X3{0.0f, 0.0f, 0.0f});
    if (!self.IsAlive())
        return;

    F32X2 range{0.0f, 0.0f};
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        PrintLog(kLogWarning, u"%ls: no planet to take the terrain's heights from: the map is flat",
                 GetPathText().c_str());
    const F32X2 place = GlobalLocationProperty().Get();
    const CTerrainArea areas[2] = {GetTerrainAreaFar(m_CreateScale.Get()),
                                   GetTerrainAreaNear(m_CreateScale.Get(), GetSide())};
    const char16_t* const names[2] = {u"HeightGlobalFar", u"HeightGlobal"};
    for (int i = 0; i < 2 && global != nullptr && hold.IsAlive(); ++i)
    {
        CTexture2* texture = FindTexture(generation, names[i]);
        if (texture == nullptr || areas[i].samples == 0)
            continue;
        // The near texture's range is the one that stays.
        global->BuildAreaHeightTexture(texture, areas[i].samples, place.x, place.y, areas[i].extentKm, areas[i].scale,
                                       &range, kHeightMargin);
        if (!self.IsAlive())
            return;
    }
    m_HeightRange.Set(F32X3{range.x, range.y, range.y - range.x});
    if (!self.IsAlive())
        return;
    m_SeaLevel.Set(global != nullptr ? global->GetSeaLevel() * 1000.0f : 10000.0f);
    if (!self.IsAlive() || !hold.IsAlive())
        return;
    m_TerrainHeight.SetMessageMask(kMessageTouched);
    PrintLog(kLogInfo, u"%ls: eroding %u x %u cells of %.0f to %.0f m around %.3f, %.3f", GetPathText().c_str(),
             GetSide(), GetSide(), range.x, range.y, place.x, place.y);
    SetCursor(terrain.As<CNode>(), u"Erode");
}

void CEntityLocal::FinishTerrain()
{
    m_TerrainHeight.SetMessageMask(0);
    m_TerrainGenerated = true;
    PrintLog(kLogInfo, u"%ls: the terrain is made; laying its water", GetPathText().c_str());
    CHandle self(GetHandle());
    m_Hydrology->BuildWater();
    if (self.IsAlive())
        PostEvent(kSuccessEvent, 0.0);
}

void CEntityLocal::EndTerrainGeneration()
{
    m_TerrainGeneration.SetMessageMask(0);
    m_TerrainHeight.SetMessageMask(0);
    CHandle self(GetHandle());
    if (auto* generation = dynamic_cast<CGroupFile*>(GetGenerationNode()))
    {
        CHandle hold(generation->GetHandle());
        generation->SetState(kStateDisabled);
        if (hold.IsAlive())
            generation->Clear();
    }
    if (!self.IsAlive())
        return;
    if (!m_TerrainGenerated)
    {
        // Left on a failure (the generators never finished): a half-made map is never ready.
        PrintLog(kLogWarning, u"%ls: the local map's creation ended before its terrain was made", GetPathText().c_str());
        return;
    }
    ClearOccupancyLayers();
    ComputeSlopeGrid();
    m_SlopeFresh = true;
    FrameCamera();
    if (!self.IsAlive())
        return;
    BroadcastEntityEvent(kGameMessageLocalMapCreated, nullptr);
    if (self.IsAlive())
        m_SlopeFresh = false;
}

void CEntityLocal::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    const CObject* holder = link.Get();
    if (holder == &m_TerrainGeneration && message == kMessageReady && m_TerrainGeneration.GetMessageMask() != 0)
    {
        StartErosion();
        return;
    }
    if (holder == &m_TerrainHeight && message == kMessageTouched && m_TerrainHeight.GetMessageMask() != 0)
    {
        FinishTerrain();
        return;
    }
    CEntityMap::HandleMessage(message, sender, link);
}

// ---- Heights in the saved game ------------------------------------------------------------------

bool WriteHeightmapNodeData(CStreamWriter& writer, CShapeHeightmap* shape)
{
    CTexture2* texture = shape != nullptr ? shape->TextureProperty().GetTargetNode().As<CTexture2>() : nullptr;
    if (texture == nullptr)
        return WriteNodeData(writer, 0, {});
    CPropertyByteVector& buffer = texture->BufferProperty();
    // Heights made on the device are read back for the save.
    if (buffer.Get().empty())
        buffer.SetDirty(true);
    const U32X2 size = texture->SizeProperty().Get();
    return WriteNodeData(writer, PackHeightValue(texture->GetBufferFormat(), size.x, size.y), buffer.Get());
}

bool ReadHeightmapNodeData(CStreamReader& reader, CShapeHeightmap* shape)
{
    uint64_t value = 0;
    std::vector<uint8_t> bytes;
    // A map's float heights at the largest side are the most a record holds.
    constexpr uint32_t kLimit = kMaxMapSide * kMaxMapSide * 4u;
    if (!ReadNodeData(reader, value, bytes, kLimit))
        return FailStreamForm(u"terrain heights cut short");
    if (bytes.empty())
        return true;
    const uint32_t format = static_cast<uint32_t>(value & 0xFFFF);
    const uint32_t width = static_cast<uint32_t>(value >> 16 & 0xFFFFFF);
    const uint32_t height = static_cast<uint32_t>(value >> 40 & 0xFFFFFF);
    std::vector<float> check;
    if (width == 0 || height == 0 || width > kMaxMapSide || height > kMaxMapSide ||
        GetImageByteSize(format, width, height, 0) != bytes.size() ||
        !ConvertHeightTexels(format, bytes, uint64_t{width} * height, check))
        return FailStreamForm(u"terrain heights do not fill their size");
    CTexture2* texture = shape != nullptr ? shape->TextureProperty().GetTargetNode().As<CTexture2>() : nullptr;
    if (texture == nullptr)
    {
        PrintLog(kLogWarning, u"Saved terrain heights of %u x %u have no texture to go to", width, height);
        return true;
    }
    CHandle hold(texture->GetHandle());
    if (texture->PixelFormatProperty().GetIndex() != format)
        texture->PixelFormatProperty().SetIndex(format);
    if (hold.IsAlive() && (texture->SizeProperty().Get().x != width || texture->SizeProperty().Get().y != height))
        texture->SizeProperty().Set(U32X2{width, height});
    if (hold.IsAlive())
        texture->BufferProperty().Set(bytes);
    // The shape reads the heights again on the touch; the pixels just set are the texture's own
    // (the device has them from the set), so they are not read back from it.
    if (hold.IsAlive())
        texture->CNode::Touch();
    return true;
}
