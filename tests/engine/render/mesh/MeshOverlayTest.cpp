// The interface, map and marker meshes: ticks, cells, point spheres, graphs, rounded planes,
// outlines (headless) and the nine-slice frame over a real texture on the test device.
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/core/Event.h"
#include "engine/main/Engine.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "tests/engine/render/mesh/MeshFixture.h"
#include "tests/support/GlHarness.h"

#include <cmath>

namespace
{
using Properties = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

// Sets properties from text, in the order listed. The looked-up property is used without a check,
// so each name must exist on the node.
void SetAll(CNode* node, Properties properties)
{
    for (const auto& [name, text] : properties)
        node->GetProperty(name).As<CProperty>()->SetFromString(text);
}

class CMeshOverlayTest : public CMeshTest
{
protected:
    // Creates the node first and then sets its properties, so a shape is built from the final
    // values when a list is read. The default name is part of the node's path, which the warning
    // text in the outline test relies on; a second mesh in one test passes its own name.
    CMesh* Build(const char16_t* type, Properties properties = {}, const char16_t* name = u"Built")
    {
        CMesh* mesh = Make<CMesh>(type, name);
        SetAll(mesh, properties);
        return mesh;
    }
};

void ExpectNear2(const F32X2& actual, const F32X2& expected, float tolerance = 1e-6f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}
} // namespace

TEST_F(CMeshOverlayTest, IndentationTicksAndTheirBox)
{
    CMesh* ticks = Build(u"Mesh:Indentation");
    const std::vector<F32X3> p = ticks->PositionProperty().Get();
    // 4 ticks of 4 vertices. The default row is 1 wide with 3 steps, so tick i is centred at -0.5
    // + i / 3; tick 1 lands on -1/6.
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(ticks->IndexProperty().Get().size(), 24u);
    const float centres[4] = {-0.5f, -1.0f / 6, 1.0f / 6, 0.5f};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR((p[4 * i].x + p[4 * i + 1].x) / 2, centres[i], 1e-6f);
        EXPECT_NEAR(p[4 * i + 1].x - p[4 * i].x, 0.1f, 1e-6f);
        EXPECT_NEAR(p[4 * i].y - p[4 * i + 2].y, 1.0f, 1e-6f);
    }
    // The box is the row's, without the end ticks' half width.
    ExpectNear3(ticks->AABBSizeProperty().Get(), {1, 1, 0.00001f});
    // The end ticks reach from -0.55 to 0.55, yet the box starts at -0.5.
    ExpectNear3(ticks->AABBOffsetProperty().Get(), {-0.5f, -0.5f, 0});

    SetAll(ticks, {{u"External", u"false"}});
    EXPECT_EQ(ticks->PositionProperty().Get().size(), 8u) << "only the inner ticks";
    // One step has no inner boundary, so with the end ticks off nothing is left to draw.
    SetAll(ticks, {{u"StepCount", u"1"}});
    EXPECT_TRUE(ticks->PositionProperty().Get().empty());
    SetAll(ticks, {{u"External", u"true"}});
    EXPECT_EQ(ticks->PositionProperty().Get().size(), 8u) << "the two end ticks";
}

TEST_F(CMeshOverlayTest, CellsAreSquaresWithATallBox)
{
    auto* cells = dynamic_cast<CMeshQZCell*>(Build(u"Mesh:QZCell"));
    ASSERT_NE(cells, nullptr);
    EXPECT_TRUE(cells->PositionProperty().Get().empty());
    ExpectNear3(cells->AABBSizeProperty().Get(), {1, 1, 1});
    ExpectNear3(cells->AABBOffsetProperty().Get(), {-0.5f, -0.5f, -0.5f});

    // GetStored gives the list itself for editing in place, which passes by the change handling of
    // Set. NotifyChanged must follow, or the mesh would keep its empty build.
    cells->CellProperty().GetStored() = {{2, 3}, {4, 3}};
    cells->CellProperty().NotifyChanged();
    const std::vector<F32X3> p = cells->PositionProperty().Get();
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(cells->IndexProperty().Get().size(), 12u);
    // Cell (2, 3) covers x 2 to 3 and z 3 to 4. The uv is the plain x and z of the corner, not a 0
    // to 1 range per cell.
    ExpectNear3(p[0], {2, 0, 3});
    ExpectNear3(p[2], {3, 0, 4});
    ExpectNear2(cells->UVProperty().Get()[2], {3, 4});
    EXPECT_TRUE(cells->NormalProperty().Get().empty());
    // Cell (4, 3) ends at x = 5, so the box spans 5 - 2 = 3 in x and 1 in z. Its height is fixed
    // at 50000 and centred on y = 0.
    ExpectNear3(cells->AABBSizeProperty().Get(), {3, 50000, 1});
    ExpectNear3(cells->AABBOffsetProperty().Get(), {2, -25000, 3});
    // Facing +y.
    const std::vector<uint32_t> index = cells->IndexProperty().Get();
    EXPECT_GT(MeshFaceNormal(p[index[0]], p[index[1]], p[index[2]]).y, 0.0f);
}

TEST_F(CMeshOverlayTest, LineSpheresAndTheFixedBox)
{
    CMesh* line = Build(u"Mesh:Line", {{u"Data", u"(0,0,0),(10,0,0)"}, {u"Size", u"0.5"}});
    // Two points with 25 vertices and 72 indices each, which are the counts of a sphere with 4
    // columns and 4 rings.
    ASSERT_EQ(line->PositionProperty().Get().size(), 50u);
    const std::vector<uint32_t> index = line->IndexProperty().Get();
    ASSERT_EQ(index.size(), 144u);
    // The second sphere's indices must start at 25; without the offset they would draw the first
    // sphere twice.
    for (size_t i = 72; i < 144; ++i)
        EXPECT_GE(index[i], 25u);
    ExpectNear3(line->AABBSizeProperty().Get(), {4098, 4098, 4098});
    ExpectNear3(line->AABBOffsetProperty().Get(), {0, 0, 0});

    // A stale Data read by the build does not build the spheres twice.
    line->GetProperty(u"Data").As<CProperty>()->SetDirty(true);
    // With both stale, reading the positions starts a build that itself refreshes Data. If that
    // refresh started a build of its own, the spheres would be appended twice and the count would
    // be 100.
    line->PositionProperty().SetDirty(true);
    EXPECT_EQ(line->PositionProperty().Get().size(), 50u);

    CMesh* empty = Build(u"Mesh:Line", {}, u"Empty");
    EXPECT_TRUE(empty->IndexProperty().Get().empty());
    // The box does not depend on the points, so a line without any has the same one.
    ExpectNear3(empty->AABBSizeProperty().Get(), {4098, 4098, 4098});
}

TEST_F(CMeshOverlayTest, LineGraphColumnsJoinValueToValue)
{
    CMesh* graph = Build(u"Mesh:LineGraph");
    auto* data = graph->GetProperty(u"Data").As<CPropertyF32Vector>();
    ASSERT_NE(data, nullptr);
    data->Set({0, 1});
    const std::vector<F32X3> p = graph->PositionProperty().Get();
    ASSERT_EQ(p.size(), 4u);
    // Each value makes a pair of vertices half a unit above and below it. Columns are 1 / count
    // apart, so two values sit at x = 0 and 0.5, and value 1 spans 0.5 to 1.5.
    ExpectNear3(p[0], {0, 0.5f, 0});
    ExpectNear3(p[1], {0, -0.5f, 0});
    ExpectNear3(p[2], {0.5f, 1.5f, 0});
    ExpectNear3(p[3], {0.5f, 0.5f, 0});
    EXPECT_EQ(graph->IndexProperty().Get(), (std::vector<uint32_t>{2, 0, 3, 3, 0, 1}));
    ExpectNear2(graph->UVProperty().Get()[2], {0, 1});
    ExpectNear2(graph->UVProperty().Get()[3], {0, 0});

    data->Set({5});
    EXPECT_TRUE(graph->PositionProperty().Get().empty()) << "one value draws nothing";
    data->Set({1, 2, 3, 4});
    // With four values the last column is at 3 / 4, not at 1.
    EXPECT_FLOAT_EQ(graph->PositionProperty().Get().back().x, 0.75f);
}

TEST_F(CMeshOverlayTest, RoundedPlanesLimitTheirRadiiByTheirEdges)
{
    CMesh* plane = Build(u"Mesh:PlaneRounded");
    // A centre vertex and 32 for each of the 4 corners; the fan has one triangle per rim vertex,
    // 128 * 3 = 384 indices.
    ASSERT_EQ(plane->PositionProperty().Get().size(), 129u);
    EXPECT_EQ(plane->IndexProperty().Get().size(), 384u);
    // The rim begins where the top left arc meets the top edge: -0.5 + 0.25 = -0.25.
    ExpectNear3(plane->PositionProperty().Get()[1], {-0.25f, 0.5f, 0});
    ExpectNear2(plane->UVProperty().Get()[1], {0.25f, 1});
    ExpectNear2(plane->UVProperty().Get()[0], {0.5f, 0.5f});

    SetAll(plane, {{u"Radius", u"0,0,0,0"}, {u"Size", u"2,1"}});
    const std::vector<F32X3> sharp = plane->PositionProperty().Get();
    // A radius of 0 reduces a corner to one vertex. The rim runs top left, bottom left, bottom
    // right, top right, and the last triangle returns to vertex 1.
    ASSERT_EQ(sharp.size(), 5u);
    ExpectNear3(sharp[1], {-1, 0.5f, 0});
    ExpectNear3(sharp[2], {-1, -0.5f, 0});
    ExpectNear3(sharp[3], {1, -0.5f, 0});
    ExpectNear3(sharp[4], {1, 0.5f, 0});
    EXPECT_EQ(plane->IndexProperty().Get(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1}));

    SetAll(plane, {{u"Radius", u"0.25,0.25,0.25,0.25"}, {u"Resolution", u"1"}});
    EXPECT_EQ(plane->PositionProperty().Get().size(), 13u) << "three vertices per rounded corner";

    // Wide: the top pair keeps radius 1 (the bottom pair sums to 0 and sets no limit).
    SetAll(plane, {{u"Size", u"4,1"}, {u"Radius", u"1,1,0,0"}, {u"Resolution", u"3"}});
    // The top pair sums to 2, which fits a width of 4, and the left pair to 1, which fits the
    // height of 1. The arc starts at -2 + 1 = -1.
    ExpectNear3(plane->PositionProperty().Get()[1], {-1, 0.5f, 0});
    // Tall: the top pair is halved and meets in the middle of the top edge.
    SetAll(plane, {{u"Size", u"1,4"}});
    // The radii are still 1,1,0,0. Their sum of 2 exceeds the width of 1, so both are scaled by 1
    // / 2 and the arc starts at -0.5 + 0.5 = 0.
    ExpectNear3(plane->PositionProperty().Get()[1], {0, 2, 0}, 1e-6f);
    ExpectNear3(plane->AABBSizeProperty().Get(), {1, 4, 0});
    ExpectNear3(plane->AABBOffsetProperty().Get(), {-0.5f, -2, 0});
    // Every triangle faces +z.
    const std::vector<F32X3> p = plane->PositionProperty().Get();
    const std::vector<uint32_t> index = plane->IndexProperty().Get();
    // The two top arcs meet at one point here, so the triangle between them has no area and a z of
    // 0; the test therefore asks for at least 0, not more.
    for (size_t t = 0; t < index.size(); t += 3)
        EXPECT_GE(MeshFaceNormal(p[index[t]], p[index[t + 1]], p[index[t + 2]]).z, 0.0f) << t / 3;
}

TEST_F(CMeshOverlayTest, OutlineRingsAndTheShapesThatBuildNothing)
{
    auto* outline = dynamic_cast<CMeshOutline*>(Build(u"Mesh:Outline"));
    ASSERT_NE(outline, nullptr);
    const std::vector<F32X3> p = outline->PositionProperty().Get();
    // 10 pairs of an inner and an outer vertex, starting at +z. The step is 2 * pi / 10 =
    // 0.62831855, the angle of the second pair below.
    ASSERT_EQ(p.size(), 20u);
    EXPECT_EQ(outline->IndexProperty().Get().size(), 60u);
    ExpectNear3(p[0], {0, 0, 1}, 1e-6f);
    ExpectNear3(p[1], {0, 0, 2}, 1e-6f);
    ExpectNear3(p[2], {std::sin(0.62831855f), 0, std::cos(0.62831855f)}, 1e-6f);
    const std::vector<uint32_t> index = outline->IndexProperty().Get();
    // Indices 54 to 59 belong to the last segment. Counting on would give vertices 20 and 21,
    // which do not exist, so they wrap to 0 and 1.
    EXPECT_EQ(index[55], 0u) << "the last segment closes on the first pair";
    EXPECT_EQ(index[58], 1u);
    EXPECT_GT(MeshFaceNormal(p[index[0]], p[index[1]], p[index[2]]).y, 0.0f);

    SetAll(outline, {{u"Type", u"Rectangle"}});
    EXPECT_TRUE(outline->PositionProperty().Get().empty());
    SetAll(outline, {{u"Type", u"Circle"}, {u"Size", u"0,5"}});
    // The first Size number is the inner radius: at 0 the inner ring collapses to the centre while
    // the outline is still built.
    ExpectNear3(outline->PositionProperty().Get()[0], {0, 0, 0}, 1e-6f);
    SetAll(outline, {{u"Size", u"0,0"}});
    EXPECT_FALSE(outline->Generate(nullptr));
    EXPECT_TRUE(outline->PositionProperty().Get().empty());
    // 9000000 pairs would be 18000000 vertices, above the limit of 16777216.
    SetAll(outline, {{u"Size", u"1,1"}, {u"Resolution", u"9000000,1"}});
    EXPECT_TRUE(outline->PositionProperty().Get().empty());
    // The captured log is pumped before counting. The count of exactly 1 also fails if the refused
    // build warns again.
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(kLogWarning, u"Mesh /Built builds nothing: it would pass 16777216 vertices"), 1u);
}

namespace
{
/// The frame needs a real texture: the render types over the test device.
class MeshFrameTest : public CRenderTypesTest
{
};
} // namespace

TEST_F(MeshFrameTest, BordersKeepTheirTexelsAndTheFrameWaitsForItsTextureXvfb)
{
    CMesh* frame = CreateNode(CName(u"Mesh:Frame"), CName(u"Frame"), GetRootNode()).As<CMesh>();
    ASSERT_NE(frame, nullptr);
    SetAll(frame, {{u"Texture", u"../Border"}, {u"Padding", u"0.5,0.5"}, {u"CellSize", u"16,16,16,16"}});
    // The link names a node that has not been created yet, so the build is refused and the lists
    // stay empty.
    EXPECT_FALSE(frame->Generate(nullptr)) << "no texture yet";
    EXPECT_TRUE(frame->PositionProperty().Get().empty());

    auto* texture = CreateNode(CName(u"Texture2"), CName(u"Border"), GetRootNode()).As<CTexture2>();
    ASSERT_NE(texture, nullptr);
    SetAll(texture, {{u"Size", u"64,64"}, {u"PixelFormat", u"RGBA8"}});
    // The same link text is set again now that the node exists.
    SetAll(frame, {{u"Texture", u"../Border"}});
    ASSERT_TRUE(texture->GetReady());
    const std::vector<F32X3> p = frame->PositionProperty().Get();
    // A 4 x 4 grid with 9 cells of 6 indices. Vertices 5 and 10 are opposite corners of the inner
    // rectangle, and 0 is the outer corner at -0.5 - 16 = -16.5.
    ASSERT_EQ(p.size(), 16u);
    EXPECT_EQ(frame->IndexProperty().Get().size(), 54u);
    // The inner rectangle spans the padding; the borders reach one unit per texel beyond it.
    ExpectNear3(p[5], {-0.5f, -0.5f, 0});
    ExpectNear3(p[10], {0.5f, 0.5f, 0});
    ExpectNear3(p[0], {-16.5f, -16.5f, 0});
    // The borders are 16 texels of a 64 texel texture: 16 / 64 = 0.25 and 48 / 64 = 0.75.
    ExpectNear2(frame->UVProperty().Get()[5], {0.25f, 0.25f});
    ExpectNear2(frame->UVProperty().Get()[10], {0.75f, 0.75f});
    // The box covers the inner rectangle, not the borders around it.
    ExpectNear3(frame->AABBSizeProperty().Get(), {1, 1, 0});

    SetAll(frame, {{u"Fill", u"false"}});
    EXPECT_EQ(frame->IndexProperty().Get().size(), 48u);
    // A touch of the texture rebuilds at once, without a read.
    SetAll(frame, {{u"Fill", u"true"}});
    texture->Touch();
    // Checked through the flag and GetStored, because a Get could run the build itself and hide
    // that the touch had not.
    EXPECT_FALSE(frame->IndexProperty().HasFlags(PropertyFlagDirty));
    EXPECT_EQ(frame->IndexProperty().GetStored().size(), 54u);
}
