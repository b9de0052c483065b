// The window's pick pass against a yardstick in the same run.
// Run under a display (xvfb-run): the cameras take their aspect from one real render.
// PickPassThousandAreas: one pick pass at a screen point over a Layer:Pick of 1,000 Tx:Pick boxes
// (every one in view, so every one is ray-tested), against HandRayBoxLoop: the same rays through
// the same clip-to-object matrices, slab tests and depths over plain arrays.
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "engine/render/view/PickPass.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Scene() lays these out as 40 columns, so 1,000 makes 25 rows. A larger count adds rows and may
// push areas out of view, which PickPassThousandAreas refuses to time.
constexpr int kAreas = 1000;
// In pixels of the 400 x 300 window. 200,150 is its centre, where Scene() puts area 500: column 20
// gives x = 20 * 0.2 - 4 = 0 and row 12 gives y = 12 * 0.2 - 2.4 = 0.
constexpr float kPointX = 200.0f;
constexpr float kPointY = 150.0f;

// The four arrays run in parallel: one loop in Scene() fills them in the order of the visible
// list, so index i means the same area in each.
struct SPickScene
{
    CWindow* window = nullptr;
    CLayerPick* layer = nullptr;
    /// The yardstick's copies: clip-to-object matrix, box corners, model-view of each area.
    std::vector<F32X4X4> clipToObject;
    std::vector<F32X4X4> modelView;
    std::vector<F32X3> boxMin;
    std::vector<F32X3> boxMax;
};

// Widens char by char, which holds for ASCII only; the callers pass numbers and commas.
std::u16string Text(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The lambda runs once, on the first call, and both benchmarks share its result, so none of the
// set-up falls inside a timed loop.
SPickScene& Scene()
{
    static SPickScene scene = [] {
        SPickScene s;
        // The cameras take their aspect from the device's viewport: the scene renders once.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        const CHandle& top = GetRootNode();
        auto make = [&](const char16_t* type, const std::u16string& name, const CHandle& parent,
                        std::initializer_list<std::pair<const char16_t*, std::u16string>> properties) {
            CNode* node = CreateNode(CName(type), CName(name.c_str()), parent).As<CNode>();
            for (const auto& [property, text] : properties)
                node->GetProperty(property).As<CProperty>()->SetFromString(text.c_str());
            return node;
        };
        make(u"Tx:Camera3", u"Eye", top, {{u"Near", u"0.1"}, {u"Far", u"100"}});
        CNode* boxes = make(u"Group", u"Boxes", top, {});
        for (int i = 0; i < kAreas; ++i)
        {
            // The division by 40 is an integer one and gives the row. For i = 43: column 3, row 1,
            // so x = 3 * 0.2 - 4 = -3.4 and y = 0.2 - 2.4 = -2.2.
            const std::u16string at = Text(std::to_string((i % 40) * 0.2 - 4) + "," +
                                           std::to_string((i / 40) * 0.2 - 2.4) + ",-40");
            CNode* box = make(u"Tx", u"B" + Text(std::to_string(i)), boxes->GetHandle(),
                              {{u"Position", at}, {u"Scale", u"0.15,0.15,0.15"}});
            make(u"Tx:Pick", u"Area", box->GetHandle(), {{u"Parent", u"../"}});
        }
        // The nodes find each other by path: the window names the layer, the layer this set, the
        // set the boxes. A node renamed here must be renamed in the text that points to it.
        make(u"Set", u"Areas", top, {{u"NodeType", u"Tx:Pick"}, {u"NodeTree", u"'../Boxes'"}});
        s.layer = static_cast<CLayerPick*>(make(u"Layer:Pick", u"Picking", top, {{u"Set", u"'../Areas'"}}));
        s.window = static_cast<CWindow*>(make(u"Window", u"Window", top,
                                              {{u"Size", u"400,300"},
                                               {u"Mode", u"Desktop"},
                                               {u"Camera3", u"../Eye"},
                                               {u"Layer", u"'../Picking'"}}));
        PumpEvents();
        s.window->Update();
        s.window->Render(0);
        auto* eye = dynamic_cast<CTx*>(s.layer->GetCameraHandle().As<CNode>());
        // Read only after Render(0), since the matrices copied here depend on the camera's aspect.
        for (const CHandle& handle : s.layer->GetVisibleList())
        {
            auto* area = handle.As<CTx>();
            s.clipToObject.push_back(area->GetModelViewProjectionInverse());
            F32X4X4 mv;
            MultiplyMatrix4x4(mv, area->TxGlobalProperty().Get(), eye->TxGlobalInverseProperty().Get());
            s.modelView.push_back(mv);
            const F32X3 offset = area->AABBOffsetProperty().Get();
            const F32X3 size = area->AABBSizeProperty().Get();
            // The offset is used as the box's lower corner, not its centre: offset -0.5 with size
            // 1 would give -0.5 to 0.5.
            s.boxMin.push_back(offset);
            s.boxMax.push_back(F32X3{offset.x + size.x, offset.y + size.y, offset.z + size.z});
        }
        return s;
    }();
    return scene;
}

void PickPassThousandAreas(benchmark::State& state)
{
    SPickScene& scene = Scene();
    if (scene.layer == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }
    // With fewer areas in the list the pass would test fewer boxes, yet the item count below still
    // multiplies by kAreas.
    if (scene.layer->GetVisibleList().size() != static_cast<size_t>(kAreas))
    {
        state.SkipWithError(("not every area is in view: " + std::to_string(scene.layer->GetVisibleList().size()) + " of " +
                             std::to_string(scene.layer->GetObjects().size()))
                                .c_str());
        return;
    }
    for (auto _ : state)
    {
        // PumpEvents sits inside the timed loop, so its cost counts towards the pass; the hand
        // loop has no such step.
        RunPickPass(*scene.window, kPointX, kPointY, 0, false, 0, std::u16string());
        PumpEvents();
    }
    if (!scene.window->PickState().hovered.IsAlive())
        state.SkipWithError("the pass picked nothing");
    state.SetItemsProcessed(state.iterations() * kAreas);
}
BENCHMARK(PickPassThousandAreas)->Unit(benchmark::kMicrosecond);

void HandRayBoxLoop(benchmark::State& state)
{
    SPickScene& scene = Scene();
    if (scene.layer == nullptr)
    {
        state.SkipWithError("no display");
        return;
    }
    // Pixels to clip space, with y flipped because pixel rows grow downwards. The 400 and 300
    // repeat the window's Size and must change with it. Here x = 2 * 0.5 - 1 = 0 and y = 1 - 2 *
    // 0.5 = 0.
    const float x = 2.0f * (kPointX / 400.0f) - 1.0f, y = 1.0f - 2.0f * (kPointY / 300.0f);
    const size_t count = scene.clipToObject.size();
    for (auto _ : state)
    {
        int best = -1;
        float bestDepth = FLT_MAX;
        F32X3 bestHit{};
        for (size_t i = 0; i < count; ++i)
        {
            const float* m = scene.clipToObject[i].m;
            // Row vector (x, y, z, 1) times the matrix, so the translation sits in m[12] to m[14];
            // dividing by w undoes the perspective.
            auto point = [&](float z, F32X3& out) {
                const float w = x * m[3] + y * m[7] + z * m[11] + m[15];
                out = F32X3{(x * m[0] + y * m[4] + z * m[8] + m[12]) / w, (x * m[1] + y * m[5] + z * m[9] + m[13]) / w,
                            (x * m[2] + y * m[6] + z * m[10] + m[14]) / w};
            };
            F32X3 n, f;
            // In GL's depth range of -1 to 1, z = -2 lies in front of the near plane and z = 1 on
            // the far one, so the ray starts before anything visible.
            point(-2.0f, n);
            point(1.0f, f);
            F32X3 d{f.x - n.x, f.y - n.y, f.z - n.z};
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + 1.1920929e-7f;
            d = F32X3{d.x / length, d.y / length, d.z / length};
            const float o[3] = {n.x, n.y, n.z}, dir[3] = {d.x, d.y, d.z};
            const float lo[3] = {scene.boxMin[i].x, scene.boxMin[i].y, scene.boxMin[i].z};
            const float hi[3] = {scene.boxMax[i].x, scene.boxMax[i].y, scene.boxMax[i].z};
            // t0 starts at 0, so a box wholly behind the origin fails with t1 < 0, and an origin
            // inside a box hits at once.
            float t0 = 0.0f, t1 = FLT_MAX;
            bool hit = true;
            for (int a = 0; a < 3 && hit; ++a)
            {
                // A zero direction gives an infinite inv. If the origin lies between the two
                // faces, ta and tb become -inf and +inf and the axis sets no limit; if both faces
                // lie on one side, both get the same infinity and the box is missed.
                const float inv = 1.0f / dir[a];
                float ta = (lo[a] - o[a]) * inv, tb = (hi[a] - o[a]) * inv;
                if (ta > tb)
                    std::swap(ta, tb);
                t0 = std::max(t0, ta);
                t1 = std::min(t1, tb);
                hit = t0 <= t1;
            }
            if (!hit)
                continue;
            const F32X3 p{o[0] + t0 * dir[0], o[1] + t0 * dir[1], o[2] + t0 * dir[2]};
            const float* v = scene.modelView[i].m;
            // View space looks down -Z, so a point at z = -40 has depth 40. t0 can't rank the
            // areas, because each ray is normalised in its own area's object space and the boxes
            // are scaled.
            const float depth = -(v[2] * p.x + v[6] * p.y + v[10] * p.z + v[14]);
            // On equal depth the later area wins.
            if (depth <= bestDepth)
            {
                best = static_cast<int>(i);
                bestDepth = depth;
                bestHit = p;
            }
        }
        benchmark::DoNotOptimize(best);
        benchmark::DoNotOptimize(bestHit);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(HandRayBoxLoop)->Unit(benchmark::kMicrosecond);
// The pick pass against the same ray-box tests over plain arrays: within 3x.
QOR_BENCH_PAIR("Pick pass, 1,000 areas", "PickPassThousandAreas", "HandRayBoxLoop", 3.0);
} // namespace
