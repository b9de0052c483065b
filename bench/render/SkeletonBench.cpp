// The skeleton textures' two heavy steps, in one run. Run under a display (xvfb-run) with
// LIBGL_ALWAYS_SOFTWARE=1. AtlasPackAndUpload: a Skeleton:Texture of 60 bones packing and
// uploading 20 animations of 300 frames (a 120 x 6000 RGBA16F atlas), ending with glFinish.
// SkeletonBake: a Skeleton of 50 bone transforms baking 20 animations of 300 frames into its
// image through its timer (no animators: the bones' local transforms are read as they stand).
#include "bench/support/BenchRender.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/time/Timer.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/Skeleton.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "platform/Gl.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Times two jobs on skeleton data: packing animation images into one atlas and uploading it, and
// baking bone transforms into an animation image. Two fixture functions each build a small node
// scene on first use and keep its skeleton in a function-local static, so the building stays
// outside the timed loops and repeated runs of a benchmark share the same nodes. Both fixtures go
// through one start step, which readies the device and the node types before any node is created.
// A null fixture makes its benchmark report an error and skip.
CNode* Make(const char16_t* type, const std::u16string& name, const CHandle& parent)
{
    return CreateNode(CName(type), CName(name.c_str()), parent).As<CNode>();
}

// Registers the node types only if Skeleton:Texture is not found yet, so the second fixture, or
// another benchmark that registered them in this process, does not cause a second registration.
bool Start()
{
    // Must come before the device exists, because Mesa reads the variable when its driver loads.
    // The last argument, 1, overwrites a value already set in the environment.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    qor_bench::RequireRenderDevice();
    if (!FindNodeType(CName(u"Skeleton:Texture")).IsAlive())
    {
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
    }
    return true;
}

CSkeletonTexture* Atlas()
{
    static CSkeletonTexture* skeleton = []() -> CSkeletonTexture* {
        if (!Start())
            return nullptr;
        CNode* group = Make(u"Group", u"BenchAtlas", GetRootNode());
        auto* s = dynamic_cast<CSkeletonTexture*>(Make(u"Skeleton:Texture", u"Bones", group->GetHandle()));
        s->BoneCountProperty().Set(60u);
        // 20 animations of 300 rows stack to 6000 rows. The width of 120 is two texels for each of
        // the 60 bones.
        for (int a = 0; a < 20; ++a)
        {
            auto* animation = dynamic_cast<CAnimationSkinning*>(
                Make(u"Animation:Skinning:Image", u"A" + std::u16string(1, u'a' + a), group->GetHandle()));
            animation->PixelFormatProperty().SetIndex(kPixelFormatRGBA16F);
            animation->SizeProperty().Set(U32X2{120, 300});
            // No pixel buffer is set on these images, so readiness is declared by hand.
            animation->SetOwnReady(true);
            animation->SkeletonProperty().SetNode(s->GetHandle());
        }
        return s;
    }();
    return skeleton;
}

CSkeleton* Baker()
{
    static CSkeleton* skeleton = []() -> CSkeleton* {
        if (!Start())
            return nullptr;
        CNode* group = Make(u"Group", u"BenchBake", GetRootNode());
        auto* s = dynamic_cast<CSkeleton*>(Make(u"Skeleton", u"Skeleton", group->GetHandle()));
        std::vector<std::u16string> links;
        for (int b = 0; b < 50; ++b)
        {
            // Two letters keep 50 names distinct: b = 0 gives Baa, b = 27 gives Bbb and b = 49
            // gives Bbx.
            const std::u16string name = u"B" + std::u16string(1, u'a' + b / 26) + std::u16string(1, u'a' + b % 26);
            auto* bone = dynamic_cast<CTx*>(Make(u"Tx", name, group->GetHandle()));
            bone->PositionProperty().Set(F32X3{0.1f * b, 1, 0});
            links.push_back(u"../" + name);
        }
        // The pointers are taken only once links is complete. A later push_back could reallocate
        // the vector and move short strings held inside their objects, leaving earlier pointers
        // dangling.
        std::vector<const char16_t*> texts;
        for (const std::u16string& link : links)
            texts.push_back(link.c_str());
        s->BoneProperty().SetLinkTexts(texts.data(), texts.size());
        std::vector<std::u16string> groups;
        for (int a = 0; a < 20; ++a)
        {
            groups.push_back(u"../G" + std::u16string(1, u'a' + a));
            // Dropping the first three characters turns the link ../Ga into the node name Ga.
            Make(u"Group", groups.back().substr(3), group->GetHandle());
        }
        std::vector<const char16_t*> groupTexts;
        for (const std::u16string& g : groups)
            groupTexts.push_back(g.c_str());
        s->BakeAnimationProperty().SetLinkTexts(groupTexts.data(), groupTexts.size());
        // One duration for each of the 20 groups linked above; 300 frames over 10 is 30 frames per
        // unit of duration.
        s->BakeDurationProperty().Set(std::vector<float>(20, 10.0f));
        auto* image = Make(u"Animation:Skinning:Image", u"Image", group->GetHandle());
        auto* timer = Make(u"Timer:Once", u"Sequence", group->GetHandle());
        s->AnimationTextureProperty().SetNode(image->GetHandle());
        s->BakeSequenceProperty().SetNode(timer->GetHandle());
        // Comes after the bones have been placed and linked, so the pose is taken from the
        // finished set-up.
        s->CaptureNeutralPose();
        return s;
    }();
    return skeleton;
}

void BM_AtlasPackAndUpload(benchmark::State& state)
{
    CSkeletonTexture* skeleton = Atlas();
    if (skeleton == nullptr)
    {
        state.SkipWithError("no render device (run under xvfb-run)");
        return;
    }
    for (auto _ : state)
    {
        // Set again before every build, so an iteration does not depend on the state the previous
        // build left behind.
        skeleton->SetMark(true);
        skeleton->BuildAtlas();
        // GL may queue the upload and return early. Waiting here puts its full cost inside the
        // iteration.
        glFinish();
    }
    state.counters["height"] = skeleton->TextureSizeProperty().Get().y;
}

void BM_SkeletonBake(benchmark::State& state)
{
    CSkeleton* skeleton = Baker();
    if (skeleton == nullptr)
    {
        state.SkipWithError("no render device (run under xvfb-run)");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(skeleton->Bake());
    // A check more than a measurement: 6000 is reported only if the layout holds 40 values, two
    // for each of the 20 animations, and 0 otherwise.
    state.counters["rows"] = skeleton->AnimationLayoutProperty().Get().size() == 40 ? 6000 : 0;
}
} // namespace

BENCHMARK(BM_AtlasPackAndUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkeletonBake)->Unit(benchmark::kMillisecond);
