// Cameras, materials, Tx:Render and the render queue as nodes, with the render types registered
// over the test device (the cameras read the device's viewport).
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer3d.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Checks cameras, flat and map materials, drawables, sets, layers and windows as live nodes whose
// properties point at one another by path. Helpers make a node from a type name and property text;
// a test then changes a property and reads the derived value, define list or matrix. Drawing needs
// an order: the viewport is set first, the camera updates its projection from it, and the object
// updates its view against that camera before it draws. Other tests count what the nodes hold,
// such as the window's use counts and the live device buffers, to show that removal undoes adding.
class SceneNodesTest : public CRenderTypesTest
{
protected:
    using Properties = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

    // A null parent means the root, which is why paths such as ../Wide reach a node made by
    // another call. Properties are set after the node has joined the tree, in the order listed, so
    // a relative path can already be followed.
    static CNode* MakeNode(const char16_t* type, const char16_t* name, Properties properties, const CHandle& parent)
    {
        const CHandle made = CreateNode(CName(type), CName(name), parent.IsNull() ? GetRootNode() : parent);
        CNode* node = made.As<CNode>();
        EXPECT_NE(node, nullptr);
        if (node == nullptr)
            return nullptr;
        for (const auto& [property, text] : properties)
        {
            CProperty* target = node->GetProperty(property).As<CProperty>();
            EXPECT_NE(target, nullptr);
            if (target != nullptr)
                target->SetFromString(text);
        }
        return node;
    }

    // The cast is checked: a node of another class comes back as null, which callers test before
    // they use it.
    template <class T>
    T* Make(const char16_t* type, const char16_t* name, Properties properties = {},
            const CHandle& parent = GetNullHandle())
    {
        return dynamic_cast<T*>(MakeNode(type, name, properties, parent));
    }
};

// Puts a semicolon after each define, so one string comparison checks the names, their order and
// their number.
std::u16string SceneNodesJoined(const DefineList& list)
{
    std::u16string text;
    for (const char16_t* define : list)
        text += std::u16string(define) + u";";
    return text;
}
} // namespace

TEST_F(SceneNodesTest, PerspectiveAndParallelProjections)
{
    SetViewport(0, 0, 200, 100);
    auto* camera = Make<CTxCamera3>(u"Tx:Camera3", u"Eye", {{u"Fov", u"90"}});
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->NearProperty().Get(), 0.1f);
    EXPECT_FLOAT_EQ(camera->FarProperty().Get(), 1000.0f);
    EXPECT_EQ(camera->InheritProperty().Get().z, 0) << "a camera never inherits scale";
    const F32X4X4 infinitePrevious = camera->infiniteProjectionPrevious;
    camera->UpdateProjection(GetNullHandle());
    // Fov spans the width: 90 degrees gives 1 / tan(45) = 1 across, and the 200 x 100 viewport
    // doubles that to 2 upwards.
    EXPECT_NEAR(camera->projection.m[0], 1.0f, 1e-6f);
    EXPECT_NEAR(camera->projection.m[5], 2.0f, 1e-6f);
    // Updated twice with no view: the copy taken before the first update must still match after
    // the second.
    camera->UpdateProjection(GetNullHandle());
    EXPECT_EQ(0, std::memcmp(&infinitePrevious, &camera->infiniteProjectionPrevious, sizeof infinitePrevious))
        << "without a view whose Velocity is on the previous sky matrices stay";
    EXPECT_EQ(0, std::memcmp(&camera->viewProjection, &camera->viewProjectionPrevious, sizeof(F32X4X4)))
        << "the perspective camera keeps its previous view-projection too";

    auto* flat = Make<CTxCamera2>(u"Tx:Camera2", u"Flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_FLOAT_EQ(flat->FovProperty().Get(), 1.0f);
    flat->UpdateProjection(GetNullHandle());
    F32X4 clip;
    // With Fov 1 the flat camera maps one unit to one pixel. The corner 0,0 lands on clip -1,-1
    // and the corner 200,100 on 1,1, so the origin is a corner of the viewport and not its middle.
    TransformVector4(clip, F32X4{0, 0, -1, 1}, flat->viewProjection);
    EXPECT_NEAR(clip.x, -1.0f, 1e-6f);
    EXPECT_NEAR(clip.y, -1.0f, 1e-6f);
    TransformVector4(clip, F32X4{200, 100, -1, 1}, flat->viewProjection);
    EXPECT_NEAR(clip.x, 1.0f, 1e-6f);
    EXPECT_NEAR(clip.y, 1.0f, 1e-6f);
}

TEST_F(SceneNodesTest, QuadTreeWalkAndItsBadSettings)
{
    SetViewport(0, 0, 100, 100);
    auto* camera = Make<CTxCamera3>(u"Tx:Camera3", u"Eye", {{u"Position", u"100,5,120"}});
    camera->UpdateProjection(GetNullHandle());
    F32X4 planes[6];
    BuildFrustumPlanes(planes, camera->viewProjectionInverse, camera->viewProjection);
    std::vector<uint8_t> bitmaps[CTxCamera::kMaxQuadTreeLevels];
    // Zero levels is a valid setting and returns true; false is kept for counts that do not fit.
    EXPECT_TRUE(WalkQuadTree(bitmaps, 0, 100, {}, planes)) << "no levels: nothing marked";
    EXPECT_TRUE(bitmaps[0].empty());
    EXPECT_TRUE(WalkQuadTree(bitmaps, 1, 100, {1}, planes));
    ASSERT_EQ(bitmaps[0].size(), 1u);
    EXPECT_EQ(bitmaps[0][0], 1);
    std::vector<uint32_t> counts;
    // Level i has 2^i cells a side. Twenty counts are given while three levels are walked, so
    // counts past the last level do no harm.
    for (uint32_t i = 0; i < 20; ++i)
        counts.push_back(i < 31 ? 1u << std::min(i, 30u) : 0u);
    counts.resize(20);
    EXPECT_TRUE(WalkQuadTree(bitmaps, 3, 100, counts, planes));
    // Level 2 has 4 cells a side, so 4 * 4 = 16 entries, each 0 or 1 for hidden or seen.
    EXPECT_EQ(bitmaps[2].size(), 16u);
    uint32_t seen = 0;
    for (uint8_t cell : bitmaps[2])
        seen += cell;
    EXPECT_GT(seen, 0u);
    EXPECT_LT(seen, 16u) << "the camera sees part of the grid";

    CLogCapture log;
    // 7 is a value the walk does not write, so finding it afterwards shows that the counts are
    // checked before a bitmap is touched.
    bitmaps[1].assign(4, 7);
    EXPECT_FALSE(WalkQuadTree(bitmaps, 3, 100, {1, 3, 4}, planes)) << "a count other than 2^i";
    // Level 1 has the count 0, and level 2 has no entry at all.
    EXPECT_FALSE(WalkQuadTree(bitmaps, 3, 100, {1, 0}, planes)) << "a zero or missing count";
    EXPECT_EQ(bitmaps[1][0], 7) << "the bitmaps are left alone";
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"Quadtree level 1 has 3 cells a side, not 2: visibility is not walked"), 1u);
}

TEST_F(SceneNodesTest, MaterialDefinesAndLinearColour)
{
    auto* flat = Make<CRenderFlat>(u"Render:Flat", u"Flat");
    ASSERT_NE(flat, nullptr);
    flat->AddDefines();
    EXPECT_EQ(SceneNodesJoined(flat->GetDefineList()), u"") << "a new flat material writes no depth and is not opaque";
    // Collecting the defines must only read the property: asking for ZWrite leaves it at its
    // default.
    EXPECT_TRUE(flat->ZWriteProperty().IsDefault());

    auto* map = Make<CRenderQZNewMap>(u"Render:QZNewMap", u"Map");
    map->AddDefines();
    EXPECT_EQ(SceneNodesJoined(map->GetDefineList()), u"ZWRITE;OPAQUE;");
    // Setting the value text and announcing the change are two separate steps here; SetFromString
    // is the single call used for the other properties.
    map->SideProperty().SetValueText(u"Back");
    map->SideProperty().NotifyChanged();
    map->MaskLimitProperty().SetFromString(u"0.1,0");
    map->DitherProperty().SetFromString(u"0.001");
    map->AddDefines();
    // ZWRITE appears once although this is the second AddDefines, so the list is built anew each
    // time. The order is fixed by the material and not by the order in which the properties were
    // set.
    EXPECT_EQ(SceneNodesJoined(map->GetDefineList()), u"ZWRITE;SIDE_BACK;MASK_LIMIT;OPAQUE;DITHER;");
    map->BlendProperty().SetFromString(u"Alpha");
    EXPECT_FALSE(map->IsOpaque());

    flat->ColorProperty().SetFromString(u"0.5,0.5,0.5");
    EXPECT_NEAR(flat->ColorLinearProperty().Get().x, 0.2176f, 1e-4f);
    // Hue 0 with full saturation and value is pure red. As a tint it leaves the red of the grey at
    // 0.2176 and takes the green to 0, so ColorLinear depends on both Color and ColorHSV.
    flat->ColorHSVProperty().SetFromString(u"0,1,1");
    const F32X3 tinted = flat->ColorLinearProperty().Get();
    EXPECT_NEAR(tinted.x, 0.2176f, 1e-4f);
    EXPECT_NEAR(tinted.y, 0.0f, 1e-6f);
}

TEST_F(SceneNodesTest, RenderObjectBoundsTransformAndDefines)
{
    auto* object = Make<CTxRender>(u"Tx:Render", u"Object", {{u"Mesh", u""}});
    ASSERT_NE(object, nullptr);
    // With an empty Mesh the bounds are a unit cube around the origin, from -0.5 to 0.5.
    EXPECT_FLOAT_EQ(object->AABBOffsetProperty().Get().x, -0.5f);
    EXPECT_FLOAT_EQ(object->AABBSizeProperty().Get().y, 1.0f);
    object->DisplacementProperty().SetFromString(u"0.25");
    // Displacement can push the surface out on either side, so the box grows by 0.25 at both ends:
    // the offset goes to -0.75 and the size to 1 + 2 * 0.25 = 1.5.
    EXPECT_FLOAT_EQ(object->AABBOffsetProperty().Get().x, -0.75f);
    EXPECT_FLOAT_EQ(object->AABBSizeProperty().Get().z, 1.5f);

    object->PositionProperty().SetFromString(u"10.5,-3.5,0.2");
    object->PixelFitProperty().SetFromString(u"true");
    const F32X4X4& fitted = object->TxGlobalProperty().Get();
    // Halves round away from zero: 10.5 becomes 11, where rounding to even would give 10, and -3.5
    // becomes -4, where adding a half and flooring would give -3.
    EXPECT_EQ(fitted.m[12], 11.0f);
    EXPECT_EQ(fitted.m[13], -4.0f);
    EXPECT_EQ(fitted.m[14], 0.0f);
    // Turned off again so that the rounding has no part in the next check, in which the position
    // is still 10.5.
    object->PixelFitProperty().SetFromString(u"false");
    object->ZInfiniteProperty().SetFromString(u"0.5");
    EXPECT_EQ(object->TxGlobalProperty().Get().m[12], 0.0f) << "sky objects keep no translation";

    auto* mesh = Make<CNode>(u"Mesh", u"Wide", {{u"Position", u"(-2,0,0),(3,1,1),(0,1,0)"}, {u"Index", u"0,1,2"}});
    ASSERT_NE(mesh, nullptr);
    auto* aligned = Make<CTxRender>(u"Tx:Render", u"Aligned", {{u"Mesh", u"../Wide"}, {u"AlignH", u"Left"}});
    // The mesh runs from -2 to 3 on x. Left moves its left edge to 0, a shift of 2; Right does so
    // with the right edge, a shift of -3.
    EXPECT_FLOAT_EQ(aligned->TxGlobalProperty().Get().m[12], 2.0f);
    aligned->AlignHProperty().SetFromString(u"Right");
    EXPECT_FLOAT_EQ(aligned->TxGlobalProperty().Get().m[12], -3.0f);

    auto* plain = Make<CTxRender>(u"Tx:Render", u"Plain", {{u"Mesh", u"../Wide"}});
    // UV_COUNT is the highest uv set in use plus one: set 0 gives 1 and set 2 gives 3.
    EXPECT_EQ(SceneNodesJoined(plain->CollectDefines()), u"UV_COUNT 1;");
    plain->TAAProperty().SetFromString(u"false");
    plain->UvProperty().SetFromString(u"2");
    EXPECT_EQ(SceneNodesJoined(plain->CollectDefines()), u"TAA_EXCLUDE;UV_COUNT 3;");
}

TEST_F(SceneNodesTest, AMeshNamingMissingVerticesIsNotDrawn)
{
    SetViewport(0, 0, 64, 64);
    // Two positions allow the indices 0 and 1, so 7 would make the GPU read past the vertices.
    Make<CNode>(u"Mesh", u"Broken", {{u"Position", u"(0,0,-2),(1,0,-2)"}, {u"Index", u"0,1,7"}});
    Make<CRenderFlat>(u"Render:Flat", u"Flat");
    auto* camera = Make<CTxCamera3>(u"Tx:Camera3", u"Eye");
    camera->UpdateProjection(GetNullHandle());
    auto* object = Make<CTxRender>(u"Tx:Render", u"Object", {{u"Mesh", u"../Broken"}, {u"Render", u"../Flat"}});
    CLogCapture log;
    // The object is refused in UpdateView, before a draw. The second call must refuse again, this
    // time without another warning.
    EXPECT_FALSE(object->UpdateView(camera->GetHandle()));
    EXPECT_FALSE(object->UpdateView(camera->GetHandle()));
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"Mesh /Broken: its index list names vertex 7 of 2; it is not drawn"), 1u)
        << "once, not every frame";
}

TEST_F(SceneNodesTest, SetsFeedLayersAndTheRenderQueue)
{
    // Set First takes in nodes made beneath it, while Second gets the board through Add, so a
    // single node is found along two paths.
    CSet* first = Make<CSet>(u"Set", u"First", {{u"NodeType", u"Tx"}});
    CSet* second = Make<CSet>(u"Set", u"Second", {{u"NodeType", u"Tx"}});
    Make<CNode>(u"Tx:Billboard", u"Board", {}, first->GetHandle());
    CHandle board = FindNodeFrom(CName(u"/First/Board"), false, GetRootNode());
    Make<CTxRender>(u"Tx:Render", u"Object", {}, first->GetHandle());
    second->Add(board);
    // Set and Layer hold lists of paths, which is why each path stands in its own quotes.
    auto* a = Make<CLayer3d>(u"Layer:3d", u"A", {{u"Set", u"'../First'"}});
    auto* b = Make<CLayer3d>(u"Layer:3d", u"B", {{u"Set", u"'../Second'"}});
    auto* window = Make<CWindow>(u"Window", u"Window", {{u"Layer", u"'../A','../B'"}});
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(a->GetObjects().size(), 1u) << "only the Tx:Render reaches the layer's objects";
    EXPECT_TRUE(b->GetObjects().empty());
    // BillboardNodes and ObjectUseCounts run side by side: the count at an index tells how often
    // the node at that index was found. It is dropped once no set offers it any more.
    ASSERT_EQ(window->BillboardNodes.size(), 1u);
    ASSERT_EQ(window->ObjectUseCounts.size(), 1u);
    EXPECT_EQ(window->ObjectUseCounts[0], 2u) << "found in two sets, tracked once";

    // One find is taken back and the count falls from 2 to 1, so the node stays in the list.
    second->Remove(board);
    EXPECT_EQ(window->BillboardNodes.size(), 1u) << "the first set still holds it";
    // Disabling the set takes back the last find and also clears the layer's objects; enabling it
    // must bring both back, without duplicates.
    first->SetState(kStateDisabled);
    EXPECT_TRUE(window->BillboardNodes.empty());
    EXPECT_TRUE(a->GetObjects().empty());
    first->SetState(kStateEnabled);
    EXPECT_EQ(window->BillboardNodes.size(), 1u);
    EXPECT_EQ(a->GetObjects().size(), 1u);

    // Counts are 32 bits: 300 finds do not wrap to 44.
    for (int i = 0; i < 300; ++i)
        window->UpdateRenderQueue(board, false);
    // One find through the first set plus 300 more. An eight-bit count would hold 301 - 256 = 45.
    EXPECT_EQ(window->ObjectUseCounts[0], 301u);
}

TEST_F(SceneNodesTest, DestroyedMeshesGiveBackTheirDeviceBuffers)
{
    SetViewport(0, 0, 64, 64);
    Make<CRenderFlat>(u"Render:Flat", u"Flat");
    auto* camera = Make<CTxCamera3>(u"Tx:Camera3", u"Eye");
    camera->UpdateProjection(GetNullHandle());
    // One mesh drawn and destroyed; its lists (positions, indices, normals) get buffers as it draws.
    uint32_t indexWhileDrawn = 0;
    // Makes, draws and deletes a mesh under the same names each time, so ../Made always leads to
    // the new one. An ASSERT inside leaves just this lambda, not the whole test.
    auto drawOnce = [&]() {
        CNode* mesh = Make<CNode>(u"Mesh", u"Made",
                                  {{u"Position", u"(0,0,-2),(1,0,-2),(0,1,-2)"},
                                   {u"Normal", u"(0,0,1),(0,0,1),(0,0,1)"},
                                   {u"Index", u"0,1,2"}});
        auto* object = Make<CTxRender>(u"Tx:Render", u"Object", {{u"Mesh", u"../Made"}, {u"Render", u"../Flat"}});
        ASSERT_NE(mesh, nullptr);
        ASSERT_NE(object, nullptr);
        // UpdateView must accept the object before Draw is called with the same camera.
        EXPECT_TRUE(object->UpdateView(camera->GetHandle()));
        object->Draw(camera->GetHandle());
        // Read between the draw and the deletion, the one moment at which the mesh's index buffer
        // exists.
        indexWhileDrawn = GetLiveIndexBufferCount();
        CHandle objectHandle(object->GetHandle());
        CHandle meshHandle(mesh->GetHandle());
        // The object goes before the mesh it refers to, so no drawable is left pointing at a
        // deleted mesh.
        DeleteNode(objectHandle);
        DeleteNode(meshHandle);
    };
    // The index baseline can be taken before the first draw, because nothing that lasts beyond the
    // mesh uses an index buffer.
    const uint32_t indexBefore = GetLiveIndexBufferCount();
    drawOnce();
    EXPECT_EQ(indexWhileDrawn, indexBefore + 1) << "the draw keeps the mesh's indices in a buffer";
    EXPECT_EQ(GetLiveIndexBufferCount(), indexBefore);
    // Constant attribute streams the draw made stay; the mesh's own buffers do not.
    const uint32_t vertexAfterOne = GetLiveVertexBufferCount();
    // Fifty rounds let even a single buffer kept per mesh add up to a clear difference.
    for (int i = 0; i < 50; ++i)
        drawOnce();
    EXPECT_EQ(GetLiveVertexBufferCount(), vertexAfterOne);
    EXPECT_EQ(GetLiveIndexBufferCount(), indexBefore);
}

TEST_F(SceneNodesTest, APlaceAnnouncedUnchangedLeavesABuiltTransformClean)
{
    // Layouts announce a drawable's place on every solve: an unchanged one marks nothing, while a
    // changed one, or a local matrix another writer changed, is built again.
    auto* object = Make<CTxRender>(u"Tx:Render", u"Object", {{u"Mesh", u""}});
    ASSERT_NE(object, nullptr);
    object->ScaleProperty().Set(F32X3{2, 2, 2});
    object->PositionProperty().Set(F32X3{1, 2, 3});
    // Reading the global matrix is what builds it. Without this read the matrices would still be
    // dirty and the next check would prove nothing.
    ASSERT_EQ(object->TxGlobalProperty().Get().m[12], 1.0f);
    object->PositionProperty().Set(F32X3{1, 2, 3});
    EXPECT_FALSE(object->TxLocalProperty().IsDirty());
    EXPECT_FALSE(object->TxGlobalProperty().IsDirty());

    object->PositionProperty().Set(F32X3{5, 2, 3});
    // IsDirty is asked before Get, since Get would build the matrix and clear the mark.
    EXPECT_TRUE(object->TxGlobalProperty().IsDirty());
    object->PositionProperty().Set(F32X3{6, 2, 3}); // while the matrices wait to be built
    EXPECT_EQ(object->TxGlobalProperty().Get().m[12], 6.0f);
    // 5 was set before but replaced by 6 while no matrix had been built from it. If the announced
    // place were remembered instead of the built one, this 5 would count as unchanged and the
    // matrix would stay at 6.
    object->PositionProperty().Set(F32X3{5, 2, 3});
    EXPECT_EQ(object->TxGlobalProperty().Get().m[12], 5.0f);

    // Writes the local matrix directly, behind the position and scale. The global matrix follows
    // it, so its element 0 is 7.
    F32X4X4 written = object->TxLocalProperty().Get();
    written.m[0] = 7.0f;
    object->TxLocalProperty().Set(written);
    ASSERT_EQ(object->TxGlobalProperty().Get().m[0], 7.0f);
    // The same position as last time, yet it must rebuild, because the local matrix no longer
    // comes from it. Element 0 then returns from the written 7 to the scale of 2.
    object->PositionProperty().Set(F32X3{5, 2, 3});
    EXPECT_TRUE(object->TxGlobalProperty().IsDirty());
    EXPECT_EQ(object->TxGlobalProperty().Get().m[0], 2.0f);
}
