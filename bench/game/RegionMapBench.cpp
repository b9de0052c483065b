// A new game's region map, made as the game makes it: event 1 on `Entity:Region` over the shipped
// height layers (data/Tarvion/.../Entity/Global/Heightmap, read in place and never written: they are
// baked): its place, the 4096 x 4096 visual height texture from the layers, its quarter as the
// simulation's heightmap, the ground colours and the slope grid. Reported in milliseconds.
#include "bench/support/BenchData.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/FileNode.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/Texture2.h"
#include "game/entity/GameMessages.h"
#include "game/sim/world/World.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
CNode* MakeRegionNode(const char16_t* type, const char16_t* path)
{
    return CreateNodeAtPath(CName(type), CName(path), GetRootNode()).As<CNode>();
}

/// A layer node as the shipped node file makes it, pointing at the shipped folder.
void AddShippedLayer(CNode* folder, const char16_t* name, const F32X4& area, bool bathymetry)
{
    const std::filesystem::path file = qor_bench::SourceRoot() / "data/Tarvion/Data/Tarvion/Entity/Global/Heightmap" /
                                       std::filesystem::path(name) / (std::u16string(name) + u".qor");
    qor_bench::RequireOrExit(std::filesystem::exists(file.parent_path() / "Heightmap.tif"),
                             "the shipped height layer " + file.parent_path().string());
    CHandle layer = CreateNode(CName(u"Group:File"), CName(name), folder->GetHandle());
    CFileNodeCore* core = AsFileNode(layer);
    qor_bench::RequireOrExit(core != nullptr, "the node type Group:File");
    core->AutoLoadProperty().SetBool(false);
    core->SetFile(file.u16string());
    dynamic_cast<CF32x4*>(CreateNode(CName(u"F32x4"), CName(u"Area"), layer).As<CNode>())->ValueProperty().Set(area);
    dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Baked"), layer).As<CNode>())->ValueProperty().SetBool(true);
    if (bathymetry)
        dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Bathymetry"), layer).As<CNode>())
            ->ValueProperty()
            .SetBool(true);
}

/// The planet with its layers read, the region with the textures and shape its creation fills.
CEntityRegion& RegionWorld()
{
    static CHandle region;
    if (!region.IsAlive())
    {
        RegisterEngineNodeTypes();
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true)
            .Release();
        RegisterNodeType(u"Shape:Heightmap", u"", FindRenderNodeFactory(u"Shape:Heightmap"), true).Release();
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Region", u"", &CreateEntityRegionNode, true);
        auto* global = dynamic_cast<CEntityGlobal*>(MakeRegionNode(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        qor_bench::RequireOrExit(global != nullptr, "the planet entity");
        CNode* folder = MakeRegionNode(u"Group", u"Tarvion/Entity/Global/Heightmap");
        AddShippedLayer(folder, u"Menu", F32X4{-30.0f, 10.0f, 60.0f, 70.0f}, false);
        AddShippedLayer(folder, u"Region", F32X4{8.0f, 35.0f, 22.0f, 45.0f}, true);
        const std::u16string problem = global->LoadHeightLayers();
        qor_bench::RequireOrExit(problem.empty(), "readable shipped height layers");
        auto* setting = MakeRegionNode(u"F32x2", u"Tarvion/User/Configuration/Game/Region");
        static_cast<CPropertyF32X2*>(setting->FindProperty(CName(u"Value")).As<CProperty>())->Set(F32X2{0.5f, 0.5f});
        MakeRegionNode(u"Tx", u"Tarvion/Entity/Region/Entity/Center");
        MakeRegionNode(u"Texture2", u"Tarvion/Entity/Region/Terrain/ShapeVisual/Heightmap/Texture");
        MakeRegionNode(u"Texture2", u"Tarvion/Entity/Region/Terrain/ShapeVisual/Colour");
        auto* shape = MakeRegionNode(u"Shape:Heightmap", u"Tarvion/Entity/Region/Terrain/Shape/Heightmap");
        MakeRegionNode(u"Texture2", u"Tarvion/Entity/Region/Terrain/Shape/Heightmap/Texture");
        qor_bench::RequireOrExit(shape != nullptr, "the node type Shape:Heightmap");
        shape->FindProperty(CName(u"Texture")).As<CProperty>()->SetFromString(u"./Texture");
        CNode* node = MakeRegionNode(u"Entity:Region", u"Tarvion/Entity/Region/Entity");
        qor_bench::RequireOrExit(dynamic_cast<CEntityRegion*>(node) != nullptr, "the region entity");
        node->SetState(kStateEnabled);
        region = node->GetHandle();
    }
    return *region.As<CEntityRegion>();
}

void BM_RegionMapCreate(benchmark::State& state)
{
    CEntityRegion& region = RegionWorld();
    for (auto _ : state)
        region.OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    // The ground was made from the layers: the slope grid has its cells.
    qor_bench::RequireOrExit(region.GetTerrainShape() != nullptr, "the region's heightmap shape after creation");
}
} // namespace

BENCHMARK(BM_RegionMapCreate)->Unit(benchmark::kMillisecond)->Iterations(3);
