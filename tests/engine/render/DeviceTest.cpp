// The render device on Mesa's software driver: start-up, the vendor rules, pools, buffers and
// the cached state setters, checked against what OpenGL itself reports.
#include "engine/render/Device.h"

#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "platform/Gl.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class DeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    }
};

// Only for states with a single value: glGetIntegerv writes as many integers as the state has, so
// GL_VIEWPORT, with four, would write past this one.
GLint GetInt(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}
} // namespace

TEST_F(DeviceTest, StartsA45CompatibilityContextOnMesaAndNamesIt)
{
    EXPECT_TRUE(IsRenderDeviceRunning());
    EXPECT_EQ(GetGpuVendor(), static_cast<uint32_t>(kGpuVendorOther));
    EXPECT_EQ(GetGlslVersion(), 450u);
    const std::u16string& version = GetGpuVersionText();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(version.rfind(u"Opengl v4.5 (Compatibility Profile) Mesa", 0), 0u);
    EXPECT_NE(version.find(u" GLSL Shaders 4.50"), std::u16string::npos);
    EXPECT_NE(GetGpuRendererText().find(u"llvmpipe"), std::u16string::npos);
    EXPECT_GE(GetDeviceMaxSamples(), 4);
    EXPECT_GT(GetDeviceMaxUniformBlockSize(), 0);
    // The state the caches start from.
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    // With a zero write mask neither draws nor clears change the stencil buffer; OpenGL's own
    // default has all bits set.
    EXPECT_EQ(GetInt(GL_STENCIL_WRITEMASK), 0);
    // Rows are read back without padding. At OpenGL's default of 4, a row of five 3-byte pixels
    // would take 16 bytes instead of 15.
    EXPECT_EQ(GetInt(GL_PACK_ALIGNMENT), 1);
    EXPECT_NE(GetInt(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceTest, VendorAndDriverRulesFollowTheTexts)
{
    // fatal and box are separate because a driver can earn a message box and still be allowed to
    // run, as AMD 22.5.1 does below.
    struct SCase
    {
        const char16_t* vendor;
        const char16_t* version;
        int major, minor;
        uint32_t expectedVendor;
        bool fatal;
        bool box;
    };
    // Version parts must be compared as numbers: 22.10.3 is fatal like 22.7.1, though as text it
    // would sort before 22.5.1, which is not. "Intel AMD" has to come out as AMD, so that name
    // wins over Intel. For the Mesa rows the OpenGL version decides: 4.5 passes, 4.1 and 3.3 are
    // fatal.
    const SCase cases[] = {
        {u"ATI Technologies Inc.", u"Opengl v4.6.0 Compatibility Profile Context 23.4.1", 4, 6, kGpuVendorAmd, false,
         false},
        {u"AMD", u"Opengl v4.6.0 Compatibility Profile Context 22.7.1", 4, 6, kGpuVendorAmd, true, true},
        {u"AMD", u"Opengl v4.6.0 Compatibility Profile Context 22.10.3", 4, 6, kGpuVendorAmd, true, true},
        {u"AMD", u"Opengl v4.6.0 Compatibility Profile Context 22.5.1", 4, 6, kGpuVendorAmd, false, true},
        {u"Intel AMD", u"Opengl v4.6.0 Context 23.4.1", 4, 6, kGpuVendorAmd, false, false},
        {u"NVIDIA Corporation", u"Opengl v4.6.0 NVIDIA 472.12", 4, 6, kGpuVendorNvidia, false, true},
        {u"NVIDIA Corporation", u"Opengl v4.6.0 NVIDIA 531.41", 4, 6, kGpuVendorNvidia, false, false},
        {u"NVIDIA Corporation", u"Opengl v4.6", 4, 6, kGpuVendorNvidia, false, false}, // too short: no check
        {u"Intel", u"Opengl v4.6.0 - Build 31.0", 4, 6, kGpuVendorIntel, true, true},
        {u"Mesa/X.org", u"Opengl v4.5 (Compatibility Profile) Mesa 22.3.6", 4, 5, kGpuVendorOther, false, false},
        {u"Mesa/X.org", u"Opengl v4.1 Mesa 22.3.6", 4, 1, kGpuVendorOther, true, true},
        {u"Mesa/X.org", u"Opengl v3.3 Mesa", 3, 3, kGpuVendorOther, true, true},
    };
    for (const SCase& c : cases)
    {
        const SGpuVerdict verdict = JudgeGpu(c.vendor, c.version, c.major, c.minor);
        // Narrows the text one character at a time for the failure output, which is enough for
        // these ASCII strings.
        const std::string label(c.version, c.version + std::char_traits<char16_t>::length(c.version));
        EXPECT_EQ(verdict.vendor, c.expectedVendor) << label;
        EXPECT_EQ(verdict.fatal, c.fatal) << label;
        // An empty caption stands for no message box.
        EXPECT_EQ(!verdict.caption.empty(), c.box) << label;
    }
    EXPECT_EQ(JudgeGpu(u"Mesa", u"Opengl v3.0", 3, 0).caption,
              u"Unsupported graphics card or driver update required");
    EXPECT_EQ(JudgeGpu(u"NVIDIA", u"Opengl v4.6.0 NVIDIA 472.12", 4, 6).log,
              u"Detected outdated NVIDIA graphics card driver");
}

TEST_F(DeviceTest, StateSettersReachOpenGlOnlyWithTheirTables)
{
    // Stencil and depth have tables of their own: index 2 is GL_GREATER here but GL_LESS for
    // SetDepthFunc. Index 0 turns either test off.
    SetStencilTest(2, 7);
    EXPECT_EQ(GetInt(GL_STENCIL_FUNC), GL_GREATER);
    SetDepthFunc(2);
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LESS);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    SetDepthFunc(0);
    SetStencilTest(0, 0);
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));

    // Zero does not mean off for culling: 2 disables it, while 0 culls front faces.
    SetCullMode(2);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    SetCullMode(0);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GL_FRONT);
    SetCullMode(1);

    // Mode 3 adds to the colour but uses another destination factor for alpha, so the two are
    // queried separately.
    SetBlendMode(3);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(GetInt(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), GL_ONE);
    EXPECT_EQ(GetInt(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
    SetBlendMode(6); // outside the table: on, factors kept
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(GetInt(GL_BLEND_DST_RGB), GL_ONE);
    SetBlendMode(0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    SetDepthBias(2.0f);
    GLfloat units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    EXPECT_FLOAT_EQ(units, 2.0f);
    SetDepthBias(0.0f);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));

    // A count of 3 enables planes 0 to 2, so the checks sit on both sides of that edge.
    SetClipPlaneCount(3);
    EXPECT_TRUE(glIsEnabled(GL_CLIP_DISTANCE2));
    EXPECT_FALSE(glIsEnabled(GL_CLIP_DISTANCE3));
    SetClipPlaneCount(0);
    EXPECT_FALSE(glIsEnabled(GL_CLIP_DISTANCE0));

    // A setter that agrees with its cache does not reach OpenGL: a change made behind its back stays.
    SetViewport(0, 0, 16, 16);
    // Changes the viewport without the cache knowing. The cache still holds 16, so the next
    // SetViewport is skipped and the width read back is 5.
    glViewport(0, 0, 5, 5);
    SetViewport(0, 0, 16, 16);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 5);
    // A size that differs from the cached 16 forces a real call, which brings the cache and OpenGL
    // back into agreement.
    SetViewport(0, 0, 1, 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DeviceTest, PoolsHandOutTheirFirstIdsAndReuseReleasedOnes)
{
    const uint32_t first = CreateTexture2D(4, 4, 6);
    const uint32_t second = CreateTexture2D(4, 4, 6);
    EXPECT_GE(first, 1u);
    EXPECT_EQ(second, first + 1);
    // DestroyTexture sets the caller's variable to zero, so a copy is passed and first keeps the
    // id for the comparison below.
    uint32_t released = first;
    DestroyTexture(released);
    EXPECT_EQ(released, 0u);
    uint32_t again = CreateTexture2D(4, 4, 6);
    EXPECT_EQ(again, first) << "a released id comes back before the count grows";
    DestroyTexture(again);
    uint32_t keep = second;
    DestroyTexture(keep);

    const int32_t constant = CreateConstantBuffer();
    EXPECT_GE(constant, 32);
    DestroyConstantBuffer(constant);
}

TEST_F(DeviceTest, ExhaustedVertexPoolRefusesAndLogsOnce)
{
    std::vector<uint32_t> ids;
    const float data[3] = {};
    uint32_t id = 0;
    // Creates buffers until the pool answers 0, its sign for no buffer.
    while ((id = CreateVertexBuffer(data, 3, 1, 1)) != 0)
        ids.push_back(id);
    // Leaves room for up to 15 buffers that were already in use when the test began.
    EXPECT_GT(ids.size(), static_cast<size_t>(kBufferPoolSize) - 16);
    EXPECT_EQ(CreateVertexBuffer(data, 3, 1, 1), 0u);
    // With the pool full, the cache must report failure and store nothing; an entry with id 0
    // would look like a cached buffer.
    std::vector<F32X3> vector(2);
    EXPECT_FALSE(CacheVertexBuffer(vector, 0, 1)) << "the cache keeps no entry without a buffer";
    EXPECT_EQ(GetCachedVertexBuffer(&vector), 0u);
    for (uint32_t& each : ids)
        DestroyVertexBuffer(each);
    // Releasing the ids must make the pool usable again, for the tests that follow as well.
    EXPECT_NE(CreateVertexBuffer(data, 3, 1, 1), 0u);
}

TEST_F(DeviceTest, BuffersUploadOnlyNewerStampsAndAlignReservations)
{
    CGpuBuffer buffer(kGpuBufferVertex);
    const uint32_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Uploads the first four values, 16 bytes, with stamp 5. An update with stamp 5 is refused;
    // stamp 6 is taken, and its 32 bytes no longer fit the buffer.
    buffer.Create(eight, 16, 5);
    EXPECT_FALSE(buffer.Update(eight, 16, 5));
    EXPECT_TRUE(buffer.Update(eight, 32, 6));
    EXPECT_EQ(buffer.m_Size, 32u) << "grown by recreation";
    GLint size = 0;
    // Asks OpenGL for the size too, since m_Size alone would not show that the storage really
    // grew.
    glGetNamedBufferParameteriv(buffer.m_Name, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 32);
    buffer.Release();

    std::vector<F32X3> positions(3);
    EXPECT_TRUE(CacheVertexBuffer(positions, 0, 9));
    EXPECT_FALSE(CacheVertexBuffer(positions, 0, 9)) << "same stamp uploads once";
    // The first release finds the entry and the second finds none. Entries are looked up by the
    // vector's address, so release one before its vector goes away.
    EXPECT_TRUE(ReleaseVertexBuffer(positions));
    EXPECT_FALSE(ReleaseVertexBuffer(positions));

    const uint64_t alignment = GetBufferAlignment(kGpuBufferConstant);
    ASSERT_GT(alignment, 0u);
    CGpuBuffer constants(kGpuBufferConstant);
    const uint8_t* a = constants.Reserve(10);
    EXPECT_EQ(a, constants.m_Staging);
    // Each reservation starts on an aligned offset. With an alignment of 256, the first 10 bytes
    // push this one to 256, and its 20 bytes end at 276, which rounds up to 512 staged.
    const uint8_t* b = constants.Reserve(20);
    EXPECT_EQ(static_cast<uint64_t>(b - constants.m_Staging), alignment);
    EXPECT_EQ(constants.m_Staged, AlignUp(alignment + 20, alignment));
    constants.Release();
    // An alignment of zero means no rounding, so the value comes back unchanged.
    EXPECT_EQ(AlignUp(5, 0), 5u);
}

TEST_F(DeviceTest, ConstantAttributesKeepTheirMiddleAtZero)
{
    // The two numbers go to x and z; y is filled with zero.
    SetVertexAttrib3(1, 0.5f, 2.0f);
    GLfloat value[4] = {};
    glGetVertexAttribfv(1, GL_CURRENT_VERTEX_ATTRIB, value);
    EXPECT_FLOAT_EQ(value[0], 0.5f);
    EXPECT_FLOAT_EQ(value[1], 0.0f);
    EXPECT_FLOAT_EQ(value[2], 2.0f);

    // A half stores its exponent plus 15 above ten mantissa bits: 1.0 gives 15 << 10 = 0x3C00, and
    // -2.0 gives 16 << 10 plus the sign bit, 0xC000. 1e6 is beyond the largest half, 65504, and
    // becomes infinity.
    EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(FloatToHalf(-2.0f), 0xC000);
    EXPECT_EQ(FloatToHalf(1e6f), 0x7C00);
    // The next half above 1 is 1.0009765625. This input lies just below it, so rounding would set
    // the lowest mantissa bit and truncating leaves it zero.
    EXPECT_EQ(FloatToHalf(1.0009765f) & 0x3FF, 0u) << "truncated, not rounded";
    // Below 2^-14 halves count in steps of 2^-24, so 2^-15 is 512 steps, or 0x0200.
    EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -15)), 0x0200) << "denormal";
}

TEST_F(DeviceTest, HalfStreamsTakeEightBytesAndStrideEight)
{
    // Eight halves make two vertices of four halves each: 8 bytes per vertex, 16 in all.
    const uint16_t halves[8] = {};
    SetVertexStream(4, halves, 8, 2);
    GLint stride = 0;
    glGetVertexAttribiv(4, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
    EXPECT_EQ(stride, 8);
    GLint buffer = 0;
    // Finds the buffer through the attribute itself, so the size checked belongs to what a draw
    // would read.
    glGetVertexAttribiv(4, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
    GLint size = 0;
    glGetNamedBufferParameteriv(static_cast<GLuint>(buffer), GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 16);
}
