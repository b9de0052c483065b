// The render module's frame with its own device (under Xvfb): the material records and arrays,
// the light lists and the order of the views.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/MaterialRecords.h"
#include "engine/render/SystemRender.h"
#include "platform/Gl.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

namespace
{
/// A material that writes its tag into its record.
class CTestMaterial : public CNode, public IMaterialRecord
{
public:
    explicit CTestMaterial(const char16_t* name)
        : CNode(name), m_MaskFactor(u"MaskFactor", 0.0f, 1.0f, 1.0f, PropertyFlagCopied | PropertyFlagSaved)
    {
        // The node is given the address of a member. C++ destroys members before the CNode base,
        // so the destructor takes the property out again while it still exists.
        AddProperty(&m_MaskFactor);
    }
    ~CTestMaterial() override { RemovePropertiesDownTo(&m_MaskFactor); }
    float ReadMaskFactor() override { return m_MaskFactor.Get(); }
    // Repacks only when the tag has changed since the last call and otherwise returns the old
    // stamp, so a caller can tell from the stamp that the record is the same. The pointer leads
    // into this object and is good only as long as the material lives.
    const uint8_t* PackConstants(uint64_t& stamp) override
    {
        // A stamp of 0 means never packed. The tag comparison alone would miss a first call with
        // tag 0, because m_Packed starts at 0 too.
        if (m_Stamp == 0 || m_Packed != tag)
        {
            std::memset(m_Record, 0, kMaterialRecordBytes);
            // The tag takes the first four bytes of a zeroed record, which is where the test reads
            // it back from the GPU buffer.
            std::memcpy(m_Record, &tag, sizeof(tag));
            m_Packed = tag;
            m_Stamp = NextChangeStamp();
        }
        stamp = m_Stamp;
        return m_Record;
    }
    CPropertyF32 m_MaskFactor;
    uint32_t tag = 0;
    uint32_t m_Packed = 0;
    uint64_t m_Stamp = 0;
    uint8_t m_Record[kMaterialRecordBytes] = {};
};

CNode* MakeTestMaterial(const char16_t* name)
{
    return new CTestMaterial(name);
}

CNode* MakeTx(const char16_t* name)
{
    return new CTx(name);
}

// RecordView is a free function with no object to write to, so the names land in a global. A test
// has to clear it before it renders.
std::vector<std::u16string> g_ViewsRendered;

void RecordView(CNode* view)
{
    g_ViewsRendered.push_back(view->GetNameText());
}

class SystemRenderFrameTest : public testing::Test
{
protected:
    // The render node is made without starting the harness's device, so it brings up its own. That
    // is why the check for a running device comes after the node and not before it.
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        m_Render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
        if (!IsRenderDeviceRunning())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        // Registered after the render node, whose creation registers the module's types, so that
        // nodes of this type made from here on are CTestMaterial. The casts in the tests rely on
        // it.
        RegisterNodeType(u"Material:Render", u"", MakeTestMaterial, true).Release();
    }
    void TearDown() override
    {
        // The view step is a global hook. Left set, it would keep calling RecordView in later
        // tests.
        SetViewRenderStep(nullptr);
        // The handle is let go before the types and the root node are destroyed, so nothing here
        // still refers to the node when they go.
        m_Render.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    // The handle from CreateNode ends with this call, so callers get a plain pointer that does not
    // keep the node alive. It must not be used once the node is deleted.
    template <class T = CNode>
    T* Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), GetRootNode()).As<T>();
    }
    CSystemRender& Render() { return *m_Render.As<CSystemRender>(); }

    CHandle m_Render;
};
} // namespace

TEST_F(SystemRenderFrameTest, RecordsAreDenseAndSkipMaterialsMaskedOut)
{
    CTestMaterial* materials[3] = {Make<CTestMaterial>(u"Material:Render", u"M0"),
                                   Make<CTestMaterial>(u"Material:Render", u"M1"),
                                   Make<CTestMaterial>(u"Material:Render", u"M2")};
    for (uint32_t i = 0; i < 3; ++i)
        materials[i]->tag = 100 + i;
    // A mask factor of 0 takes the material out of the frame's records. M1 sits in the middle so
    // that a gap would show: M2 has to move up to index 1.
    materials[1]->m_MaskFactor.Set(0.0f);
    Render().Update();
    const std::vector<CHandle>& packed = Render().MaterialRecords();
    ASSERT_EQ(packed.size(), 2u);
    EXPECT_EQ(packed[0].Get(), static_cast<CNode*>(materials[0]));
    EXPECT_EQ(packed[1].Get(), static_cast<CNode*>(materials[2]));
    CGpuBuffer* buffer = GetConstantBufferAt(kMaterialConstantBuffer);
    ASSERT_NE(buffer, nullptr);
    // The buffer is sized by the number of instances, not by the records written: three materials
    // exist although only two are packed.
    EXPECT_GE(buffer->m_Size, 3u * kMaterialRecordBytes) << "room for every instance";
    EXPECT_LT(buffer->m_Size, 4u * kMaterialRecordBytes);
    // Nothing may still be waiting to be uploaded after the frame, or the reads below could see
    // old bytes.
    EXPECT_EQ(buffer->m_Staged, 0u);
    uint32_t tags[2] = {};
    glGetNamedBufferSubData(buffer->m_Name, 0, 4, &tags[0]);
    // The second record starts exactly one record size in. It holds 102, not 101, which shows that
    // the GPU side is as dense as the list.
    glGetNamedBufferSubData(buffer->m_Name, kMaterialRecordBytes, 4, &tags[1]);
    EXPECT_EQ(tags[0], 100u);
    EXPECT_EQ(tags[1], 102u);

    // A disabled material has no record either; the next frame starts the list afresh.
    materials[0]->SetState(kStateDisabled);
    Render().Update();
    ASSERT_EQ(Render().MaterialRecords().size(), 1u);
    EXPECT_EQ(Render().MaterialRecords()[0].Get(), static_cast<CNode*>(materials[2]));
}

TEST_F(SystemRenderFrameTest, MaterialArraysFollowTheirSettingsAndAreBoundOnlyWhenMade)
{
    // Each setting is a side length and a number of slots. The arrays are numbered in this order:
    // SRGBA8 is 0, RGBA8 is 1, SRGB8 is 2 and R8 is 3.
    Render().MaterialSRGBA8Property().Set(U32X2{64, 2});
    Render().MaterialRGBA8Property().Set(U32X2{64, 4});
    Render().MaterialSRGB8Property().Set(U32X2{32, 2});
    Render().MaterialR8Property().Set(U32X2{0, 0});
    Render().Update();
    EXPECT_EQ(Render().MaterialArray(0), nullptr) << "no Material:Render instance: nothing made";

    Make(u"Material:Render", u"M");
    Render().Update();
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_NE(Render().MaterialArray(i), nullptr) << i;
        // Array i belongs on texture unit kMaterialArrayFirstUnit + i, so the order of the arrays
        // also fixes the units.
        EXPECT_EQ(GetTextureUnitBinding(kMaterialArrayFirstUnit + i), Render().MaterialArray(i)->Id()) << i;
    }
    EXPECT_EQ(Render().MaterialArray(3), nullptr) << "R8 at 0, 0";
    EXPECT_EQ(Render().MaterialArray(1)->Slots().size(), 4u);
    // Kept only to compare addresses later. The pointer does not own the array and is not
    // followed.
    const CTextureArray* kept = Render().MaterialArray(0).get();

    Render().MaterialRGBA8Property().Set(U32X2{128, 4});
    Render().Update();
    EXPECT_EQ(Render().MaterialArray(0).get(), kept) << "an array whose setting is unchanged stays";
    ASSERT_NE(Render().MaterialArray(1), nullptr);
    EXPECT_EQ(Render().MaterialArray(1)->Width(), 128u);
    // The array was remade for its new width, so the unit must now carry the new texture. A
    // binding left from the last frame would name the old one.
    EXPECT_EQ(GetTextureUnitBinding(kMaterialArrayFirstUnit + 1), Render().MaterialArray(1)->Id());
}

TEST_F(SystemRenderFrameTest, LightListsPutEnabledLightsFirst)
{
    // The type is registered with a factory that makes plain transforms, as the test is about the
    // order of the instance list and not about what a probe does.
    RegisterNodeType(u"Tx:Light:Reflection", u"", MakeTx, true).Release();
    CNode* probes[3] = {Make(u"Tx:Light:Reflection", u"P0"), Make(u"Tx:Light:Reflection", u"P1"),
                        Make(u"Tx:Light:Reflection", u"P2")};
    // The first one made is disabled, so leaving the list in creation order would fail the test.
    probes[0]->SetState(kStateDisabled);
    Render().Update();
    const CNodeType* type = FindNodeType(CName(u"Tx:Light:Reflection")).As<CNodeType>();
    ASSERT_NE(type, nullptr);
    EXPECT_FALSE(type->IsDirty());
    // The active count marks the border in the list: entries 0 and 1 are enabled and the disabled
    // one follows. Which enabled probe comes first is left open below.
    EXPECT_EQ(type->GetActiveCount(), 2u);
    const std::vector<CHandle>& list = type->GetInstances();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_NE(list[0].Get(), static_cast<CObject*>(probes[0]));
    EXPECT_NE(list[1].Get(), static_cast<CObject*>(probes[0]));
    EXPECT_EQ(list[2].Get(), static_cast<CObject*>(probes[0]));
}

TEST_F(SystemRenderFrameTest, ViewsRenderLastMadeFirst)
{
    Make(u"View", u"First");
    Make(u"View", u"Second");
    g_ViewsRendered.clear();
    // Set after both views are made. The update calls the step once for each view, and the names
    // arrive in the order of the calls.
    SetViewRenderStep(RecordView);
    Render().Update();
    EXPECT_EQ(g_ViewsRendered, (std::vector<std::u16string>{u"Second", u"First"}));
}

TEST_F(SystemRenderFrameTest, TheModuleTouchesItselfOnceAFrame)
{
    // Shows that the frame takes the mark off again.
    Render().SetMark(true);
    const uint64_t before = Render().GetTouchStamp();
    Render().Update();
    const uint64_t first = Render().GetTouchStamp();
    EXPECT_GT(first, before);
    EXPECT_FALSE(Render().IsMarked());
    Render().Update();
    // Nothing changed between the two frames, yet the stamp must grow: the touch belongs to the
    // frame itself and does not depend on a setting being altered.
    EXPECT_GT(Render().GetTouchStamp(), first);
}
