// Mesh upload on the test device (Mesa under Xvfb): which streams are sent and when, their device
// layout, the tangents, and the lists that are refused.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/HalfFloat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/mesh/Mesh.h"
#include "platform/Gl.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Uploads meshes and reads the buffers back from the device, so the tests compare what actually
// arrived. An id from a mesh is a place in the engine's buffer records, with 0 for none; the
// device's own name for the buffer is in the record's m_Name.
class MeshUploadTest : public CRenderTypesTest
{
protected:

    /// A quad of four vertices with normals and one texture set, tangents asked for.
    CMesh* MakeQuad(const char16_t* name = u"Quad")
    {
        CMesh* mesh = CreateNode(CName(u"Mesh"), CName(name), GetRootNode()).As<CMesh>();
        mesh->PositionProperty().Set({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        mesh->NormalProperty().Set({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
        mesh->UVProperty().Set({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        mesh->IndexProperty().Set({0, 1, 2, 0, 2, 3});
        // Without this switch no tangents are made. They also need normals, which is why the quad
        // brings both normals and texture coordinates.
        mesh->TangentSpaceProperty().SetFromString(u"true");
        return mesh;
    }

    // The stamp is that of the list last sent, so an unchanged stamp means the stream was not sent
    // again. 0 stands for no buffer.
    static uint64_t StampOf(uint32_t id)
    {
        const CGpuBuffer* buffer = GetVertexBufferRecord(id);
        return buffer != nullptr ? buffer->m_Stamp : 0;
    }

    // Reads from the start of the buffer, two bytes for each half. The id must belong to a live
    // buffer, because the record is used unchecked; the tests make sure of the id or the upload
    // first.
    static std::vector<uint16_t> ReadHalves(uint32_t id, size_t count)
    {
        std::vector<uint16_t> halves(count);
        glGetNamedBufferSubData(GetVertexBufferRecord(id)->m_Name, 0, static_cast<GLsizeiptr>(count * 2),
                                halves.data());
        return halves;
    }
};
} // namespace

TEST_F(MeshUploadTest, StreamsGoUpOnceAndAgainOnlyAfterAChangeXvfb)
{
    CMesh* mesh = MakeQuad();
    ASSERT_TRUE(mesh->Upload());
    ASSERT_NE(mesh->GetNormalBuffer(), 0u);
    ASSERT_NE(mesh->GetTangentBuffer(), 0u);
    ASSERT_NE(mesh->GetUVBuffer(), 0u);
    EXPECT_NE(GetCachedIndexBuffer(&mesh->IndexProperty().GetStored()), 0u);
    EXPECT_NE(GetCachedVertexBuffer(&mesh->PositionProperty().GetStored()), 0u);
    // Normals as three halves and a padding half per vertex.
    const std::vector<uint16_t> normals = ReadHalves(mesh->GetNormalBuffer(), 16);
    // Four vertices of four halves are 32 bytes. The fourth half pads a normal to 8 bytes, so
    // vertex v starts at half 4 * v.
    EXPECT_EQ(GetVertexBufferRecord(mesh->GetNormalBuffer())->m_Size, 32u);
    for (int v = 0; v < 4; ++v)
    {
        EXPECT_EQ(normals[4 * v], 0x0000);
        // 0x3C00 is 1.0 as a half float.
        EXPECT_EQ(normals[4 * v + 2], 0x3C00) << "z of vertex " << v;
    }
    // The quad's u grows along +x: every tangent points that way.
    for (const F32X3& t : mesh->TangentProperty().Get())
    {
        EXPECT_GT(t.x, 0.0f);
        EXPECT_EQ(t.y, 0.0f);
    }

    // Taken before the second upload, to tell a stream left alone from one sent again with the
    // same contents.
    const uint64_t tangentStamp = mesh->TangentProperty().GetChangeStamp();
    const uint64_t normalBuffer = StampOf(mesh->GetNormalBuffer()), tangentBuffer = StampOf(mesh->GetTangentBuffer()),
                   uvBuffer = StampOf(mesh->GetUVBuffer());
    // A second upload (another view of the same frame) sends nothing and computes nothing.
    uint32_t id = mesh->GetNormalBuffer();
    // Asked directly with the stamp the buffer already has, the sender reports that it sent
    // nothing. Upload itself still returns true below, since its answer is whether the mesh can be
    // drawn.
    EXPECT_FALSE(
        UploadHalfStream(id, 3, &mesh->NormalProperty().Get()[0].x, 4, mesh->NormalProperty().GetChangeStamp()));
    EXPECT_TRUE(mesh->Upload());
    EXPECT_EQ(mesh->TangentProperty().GetChangeStamp(), tangentStamp);
    EXPECT_EQ(StampOf(mesh->GetNormalBuffer()), normalBuffer);
    EXPECT_EQ(StampOf(mesh->GetTangentBuffer()), tangentBuffer);
    EXPECT_EQ(StampOf(mesh->GetUVBuffer()), uvBuffer);

    // Only the texture coordinates change (u now grows along +y): the tangents follow.
    mesh->UVProperty().Set({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    EXPECT_TRUE(mesh->Upload());
    EXPECT_GT(mesh->TangentProperty().GetChangeStamp(), tangentStamp);
    EXPECT_EQ(StampOf(mesh->GetTangentBuffer()), mesh->TangentProperty().GetChangeStamp()) << "sent again";
    EXPECT_EQ(StampOf(mesh->GetNormalBuffer()), normalBuffer) << "the normals were not";
    const F32X3 t = mesh->TangentProperty().Get()[0];
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_GT(t.y, 0.0f);
    const std::vector<uint16_t> tangents = ReadHalves(mesh->GetTangentBuffer(), 4);
    // Half 1 is the y of the first tangent, converted with rounding. Comparing with the same
    // conversion avoids a tolerance.
    EXPECT_EQ(tangents[1], FloatToHalfRounded(t.y));
}

TEST_F(MeshUploadTest, NothingToDrawIsRefusedAndABrokenIndexListIsLoggedOnceXvfb)
{
    CLogCapture log;
    CMesh* bare = CreateNode(CName(u"Mesh"), CName(u"Bare"), GetRootNode()).As<CMesh>();
    bare->PositionProperty().Set({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_FALSE(bare->Upload()) << "positions without indices";
    // The refusal comes before anything is sent, so the positions take no buffer either.
    EXPECT_EQ(GetCachedVertexBuffer(&bare->PositionProperty().GetStored()), 0u);

    CMesh* quad = MakeQuad();
    // Uploaded once while enabled, so that the refusal below can come only from the state and not
    // from lists still waiting to be sent.
    ASSERT_TRUE(quad->Upload());
    quad->StateProperty().SetFromString(u"Disabled");
    EXPECT_FALSE(quad->Upload()) << "disabled, its lists current";

    CMesh* broken = CreateNode(CName(u"Mesh"), CName(u"Broken"), GetRootNode()).As<CMesh>();
    broken->PositionProperty().Set({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Three positions allow the indices 0 to 2, so 3 is the first one out of range.
    broken->IndexProperty().Set({0, 1, 3});
    EXPECT_FALSE(broken->Upload());
    // The second refusal repeats the first one's answer without a second log line; the count at
    // the end checks this.
    EXPECT_FALSE(broken->Upload());
    EXPECT_EQ(GetCachedIndexBuffer(&broken->IndexProperty().GetStored()), 0u) << "no index reaches the device";
    // A trailing partial triangle is never drawn, so it cannot break the list.
    broken->IndexProperty().Set({0, 1, 2, 7});
    EXPECT_TRUE(broken->Upload());
    // The sound list in between ended the first complaint, so this one is a new fault and gets its
    // own line.
    broken->IndexProperty().Set({0, 1, 9});
    EXPECT_FALSE(broken->Upload());
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"Mesh /Broken: its index list names vertex 3 of 3; it is not drawn"), 1u);
    EXPECT_EQ(log.Count(kLogWarning, u"Mesh /Broken: its index list names vertex 9 of 3; it is not drawn"), 1u)
        << "logged again once the list was sound in between";
}

TEST_F(MeshUploadTest, AChangedIndexListArrivesWholeAndABrokenOneTakesItsBufferXvfb)
{
    CMesh* mesh = MakeQuad(u"Changing");
    // A reference to the stored list itself, because the cache finds a buffer by the list's
    // address. It also follows each Set below, so "sent" can be compared with the current
    // contents.
    const std::vector<uint32_t>& list = mesh->IndexProperty().GetStored();
    // Gives the indices on the device, or an empty list when there is no buffer or it carries an
    // older stamp, which then differs from the list expected. Cached ids start at 1 because 0
    // means not cached, hence the step down to the place in the table.
    auto sent = [&]() {
        const CGpuBuffer* buffer = GetIndexBufferAt(static_cast<int32_t>(GetCachedIndexBuffer(&list)) - 1);
        std::vector<uint32_t> indices(list.size());
        if (buffer == nullptr || buffer->m_Stamp != mesh->IndexProperty().GetChangeStamp())
            return std::vector<uint32_t>{};
        glGetNamedBufferSubData(buffer->m_Name, 0, static_cast<GLsizeiptr>(indices.size() * 4), indices.data());
        return indices;
    };
    ASSERT_TRUE(mesh->Upload());
    EXPECT_EQ(sent(), list);
    // Longer, with a partial triangle at the end that is sent but never checked.
    mesh->IndexProperty().Set({3, 2, 1, 0, 1, 2, 0, 3, 2, 9});
    ASSERT_TRUE(mesh->Upload());
    EXPECT_EQ(sent(), list);
    // Vertex 4 is one past the last. The buffer of the list before has to go too, or the mesh
    // could be drawn with triangles it no longer has.
    mesh->IndexProperty().Set({0, 1, 2, 0, 2, 4});
    EXPECT_FALSE(mesh->Upload());
    EXPECT_EQ(GetCachedIndexBuffer(&list), 0u) << "neither the broken list nor the one before stays";
    // Back to a sound list, shorter than the first: the buffer is made anew and must match it
    // exactly.
    mesh->IndexProperty().Set({2, 1, 0});
    ASSERT_TRUE(mesh->Upload());
    EXPECT_EQ(sent(), list);
}

TEST_F(MeshUploadTest, AListSwappedWithoutANewStampIsCheckedAgainXvfb)
{
    CLogCapture log;
    CMesh* mesh = CreateNode(CName(u"Mesh"), CName(u"Swapped"), GetRootNode()).As<CMesh>();
    mesh->PositionProperty().Set({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    mesh->IndexProperty().Set({0, 1, 2});
    ASSERT_TRUE(mesh->Upload());
    // Another list in its place, the stamp untouched: the first one's verdict must not carry over.
    mesh->IndexProperty().GetStored() = std::vector<uint32_t>{0, 1, 2, 0, 2, 5};
    EXPECT_FALSE(mesh->Upload());
    log.Pump();
    EXPECT_EQ(log.Count(kLogWarning, u"Mesh /Swapped: its index list names vertex 5 of 3; it is not drawn"), 1u);
}

TEST_F(MeshUploadTest, ARestartedDeviceGivesBackTheListCacheAndSendsListsAgainXvfb)
{
    CMesh* mesh = MakeQuad();
    const std::vector<F32X3>& positions = mesh->PositionProperty().GetStored();
    const uint32_t liveBefore = GetLiveVertexBufferCount();
    ASSERT_TRUE(mesh->Upload());
    // The quad takes four vertex buffers: positions, normals, tangents and texture coordinates.
    // The index buffer is looked up through a cache of its own.
    const uint32_t liveUploaded = GetLiveVertexBufferCount();
    ASSERT_NE(GetCachedVertexBuffer(&positions), 0u);
    ASSERT_NE(GetCachedIndexBuffer(&mesh->IndexProperty().GetStored()), 0u);

    // The buffers on the device go with its context, but the mesh and its lists live on.
    DestroyRenderDevice();
    EXPECT_EQ(GetCachedVertexBuffer(&positions), 0u);
    EXPECT_EQ(GetCachedIndexBuffer(&mesh->IndexProperty().GetStored()), 0u);
    // Only the positions go through the list cache and give up their slot. Normals, tangents and
    // texture coordinates belong to the mesh, which keeps their slots for the next upload.
    EXPECT_EQ(GetLiveVertexBufferCount(), liveUploaded - 1) << "the cached positions' slot comes back";
    ASSERT_TRUE(StartRenderDevice());

    // The lists go up again into the new context, in no more slots than the first time.
    ASSERT_TRUE(mesh->Upload());
    // The same number as after the first upload: the mesh's streams went back into their old
    // slots, and only the positions took one again.
    EXPECT_EQ(GetLiveVertexBufferCount(), liveUploaded);
    EXPECT_GT(liveUploaded, liveBefore);
    const uint32_t id = GetCachedVertexBuffer(&positions);
    ASSERT_NE(id, 0u);
    const CGpuBuffer* buffer = GetVertexBufferRecord(id);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(buffer->m_Name, 0u);
    std::vector<float> sent(12);
    // Positions are sent as full floats without padding, unlike the normals: 4 x 3 floats are 48
    // bytes.
    glGetNamedBufferSubData(buffer->m_Name, 0, 48, sent.data());
    EXPECT_EQ(sent, (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}));
}

TEST_F(MeshUploadTest, TangentsNeedNormalsAndTextureSetsFollowEachOtherXvfb)
{
    CMesh* mesh = MakeQuad();
    // The quad still asks for tangents, but without normals none can be made. That must not stop
    // the rest of the upload.
    mesh->NormalProperty().Set({});
    // Two texture sets on four vertices: eight pairs, set 1 from byte 32.
    mesh->UVProperty().Set({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {5, 5}, {6, 5}, {6, 6}, {5, 6}});
    ASSERT_EQ(mesh->UvCountProperty().Get(), 2u);
    ASSERT_TRUE(mesh->Upload());
    EXPECT_EQ(mesh->GetTangentBuffer(), 0u) << "no normals, no tangents";
    EXPECT_TRUE(mesh->TangentProperty().Get().empty());
    ASSERT_NE(mesh->GetUVBuffer(), 0u);
    // Eight pairs in 64 bytes are 8 bytes a pair, so texture coordinates stay full floats and are
    // not shortened to halves.
    EXPECT_EQ(GetVertexBufferRecord(mesh->GetUVBuffer())->m_Size, 64u);
    float second[2] = {};
    glGetNamedBufferSubData(GetVertexBufferRecord(mesh->GetUVBuffer())->m_Name, 32, 8, second);
    EXPECT_EQ(second[0], 5.0f);

    mesh->MaskProperty().Set({0.5f, 1.0f, 65520.0f, -2.0f});
    mesh->BoneWeightProperty().Set({{1, 0, 0, 0}, {0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}});
    mesh->ColorOpacityProperty().Set({{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {9, 9, 9, 9}});
    ASSERT_TRUE(mesh->Upload());
    // The largest finite half is 65504, and 65520 is the first value that rounds to infinity,
    // 0x7C00. Negative values keep their sign: -2 is 0xC000.
    EXPECT_EQ(ReadHalves(mesh->GetMaskBuffer(), 4), (std::vector<uint16_t>{0x3800, 0x3C00, 0x7C00, 0xC000}));
    // Weights take four halves a vertex, so half 4 is the first weight of vertex 1, which is 0.5.
    EXPECT_EQ(ReadHalves(mesh->GetBoneWeightBuffer(), 8)[4], 0x3800);
    EXPECT_NE(GetCachedVertexBuffer(&mesh->ColorOpacityProperty().GetStored()), 0u);

    // The destruction gives every stream back.
    const uint32_t live = GetLiveVertexBufferCount();
    CHandle holder(mesh->GetHandle());
    // The node is gone after this, and with it what "mesh" points to; the checks below use only
    // the count taken before.
    DeleteNode(holder);
    EXPECT_EQ(GetLiveVertexBufferCount(), live - 5) << "positions, colours, UV, mask and bone weights";
}

// Needs no device: the tangents are computed from plain lists. One output vector is passed to each
// call, so leftovers from the call before would show.
TEST(ComputeTangentsTest, MissingCoordinatesAndFlatMappingsStayFinite)
{
    const std::vector<F32X3> positions{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<uint32_t> triangle{0, 1, 2};
    std::vector<F32X3> tangents;
    // Two coordinates for three vertices: the result still has an entry for each position, filled
    // with zeros, so code that walks both lists together stays in range.
    ComputeTangents(tangents, triangle, positions, {{0, 0}, {0, 0}});
    ASSERT_EQ(tangents.size(), 3u);
    EXPECT_EQ(tangents[2].x, 0.0f) << "short texture coordinates: zero";
    // All three coordinates equal: the determinant is only the added 2^-23.
    ComputeTangents(tangents, triangle, positions, {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}});
    EXPECT_TRUE(std::isfinite(tangents[0].x));
    // The coordinate differences are 0 as well, so 0 is divided by 2^-23 and gives 0 rather than
    // the NaN of 0 / 0.
    EXPECT_EQ(tangents[0].x, 0.0f);
    ComputeTangents(tangents, triangle, positions, {{0, 0}, {1, 0}, {0, 1}});
    // Here u grows by 1 along the edge from (0, 0, 0) to (1, 0, 0) and the determinant is 1, so
    // the tangent is that edge. The small number added to it is lost within the float tolerance.
    EXPECT_FLOAT_EQ(tangents[1].x, 1.0f);
    // A triangle naming a missing vertex adds nothing.
    ComputeTangents(tangents, {0, 1, 5}, positions, {{0, 0}, {1, 0}, {0, 1}});
    // The vector last held the tangents of a sound triangle, so a zero here also shows that a call
    // starts afresh instead of adding to old values.
    EXPECT_EQ(tangents[0].x, 0.0f);
}
