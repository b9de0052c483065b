// Mask nodes hold their properties in order with their defaults, leave cleanly, and come with the
// render module's types, so node files can make them and save them back.
#include "engine/nodes/spatial/Mask.h"

#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/SystemRender.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/support/EngineReset.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
// These tests create direction masks in code and from node files, and check their defaults, their
// links and their saved text. The fixture adds the engine tree and the file, transform and render
// node types to a temporary folder. For files, a helper starts a load and pumps events until it
// ends, and another turns a node's saved properties into text. The round trip saves a loaded
// group, loads a copy of the file as a second group and compares the two masks.
class MaskTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        // The transform type is needed as the target of the mask's Direction, both in code and in
        // the node file.
        RegisterNodeType(u"Tx", u"Transform", FindEngineNodeFactory(u"Tx"), true);
        // The render module's own registration, where the direction mask belongs.
        RegisterRenderNodeTypes();
    }
    void TearDown() override
    {
        // Torn down in the reverse order of SetUp: handles, then the tree, then the temporary
        // folder.
        m_Held.clear();
        DestroyEngineTree();
        TempFolderTest::TearDown();
    }
    CHandle Make(const char16_t* type, const char16_t* name)
    {
        m_Held.push_back(CreateNode(CName(type), CName(name), GetRootNode()));
        return m_Held.back();
    }
    /// A Group:File reading the file, once its load has ended (bounded).
    CGroupFile* Load(const char16_t* name, const std::string& file)
    {
        CGroupFile* group = dynamic_cast<CGroupFile*>(Make(u"Group:File", name).Get());
        if (group == nullptr)
            return nullptr;
        // Setting the file is what starts the load, and the loop below waits for it.
        group->SetFile(Wide(file));
        // Waits for the running loads to finish as well as for the group to leave its loading
        // state. With a sleep of at least 1 ms per turn, a load that never ends gives up after
        // 2000 turns and does not hang the test.
        for (int i = 0; i < 2000 && (group->GetRunningLoadCount() != 0 || group->IsLoading()); ++i)
        {
            // The load depends on this thread being pumped, so sleeping alone would not do.
            PumpEvents();
            DeleteFinishedJobs();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A failed load and a timeout both come back as null, which the callers assert on.
        return group->IsLoaded() ? group : nullptr;
    }
    /// The saved properties of a node as "Name=text" lines.
    static std::u16string SavedText(CNode* node)
    {
        std::u16string out;
        for (const CHandle& holder : node->GetProperties())
        {
            CProperty* p = holder.As<CProperty>();
            std::u16string text;
            // Properties that are not saved, or that have no text form, are left out. The rest
            // keep their list order, so two equal results mean the same names, order and values.
            if (p->HasFlags(PropertyFlagSaved) && p->GetAsString(text))
                out += std::u16string(p->GetName()) + u"=" + text + u"\n";
        }
        return out;
    }
    std::vector<CHandle> m_Held;
};

TEST_F(MaskTest, DirectionMaskHasItsDefaultsAndAcceptsOnlyTransforms)
{
    CHandle node = CreateNode(CName(u"Mask:Direction"), CName(u"Dust"), GetRootNode());
    CMaskDirection* mask = dynamic_cast<CMaskDirection*>(node.Get());
    ASSERT_NE(mask, nullptr);
    // The direction mask derives from the general Mask type, which the reference check further
    // down relies on.
    EXPECT_TRUE(mask->IsKindOf(FindNodeType(CName(u"Mask"))));
    EXPECT_EQ(mask->GetNodeType()->GetHelp().CompareText(u"Procedural dynamic mask"), 0);
    EXPECT_EQ(mask->MultiplierProperty().Get(), 1.0f);
    EXPECT_EQ(mask->AngleProperty().Get().x, 0.2f);
    EXPECT_EQ(mask->AngleProperty().Get().y, 0.3f);
    EXPECT_EQ(mask->RangeProperty().Get().y, 0.3f);
    EXPECT_EQ(mask->AngleProperty().GetMaximum(), 1.0f);

    CHandle tx = CreateNode(CName(u"Tx"), CName(u"Sun"), GetRootNode());
    mask->DirectionProperty().SetNode(tx);
    EXPECT_EQ(mask->DirectionProperty().GetTargetNode(), tx);
    // A mask is not a transform, so the link must not take it. The earlier link to the transform
    // is gone as well.
    mask->DirectionProperty().SetNode(node);
    EXPECT_FALSE(mask->DirectionProperty().GetTargetNode().IsAlive());

    // A reference that asks for any "Mask" takes it.
    CPropertyReference anyMask(u"DustMask", u"", u"Mask", PropertyFlagCopied, 0);
    // The property is a local variable lent to the node, so it has to be removed again before the
    // test body ends.
    tx.As<CNode>()->AddProperty(&anyMask);
    anyMask.SetNode(node);
    EXPECT_EQ(anyMask.GetTargetNode(), node);
    tx.As<CNode>()->RemoveProperty(&anyMask);

    // The Direction link leaves the link list with the node.
    tx = CHandle();
    // Both handles are let go before the tree is destroyed, so the mask goes while its Direction
    // property still exists. TearDown destroys the tree a second time, which has to be harmless.
    node = CHandle();
    DestroyEngineTree();
}

TEST_F(MaskTest, NodeFileMakesADirectionMaskThatSavesAndReadsBackEqual)
{
    // The file writes the type with a slash where code uses a colon. The Direction path is
    // relative to the mask: up to the group, then down to its sibling.
    WriteBytes("Masks.qor", Utf16File(u"Tx:{Name:\"Sun\"}\n"
                                      u"Mask/Direction:{Name:\"Dust\" Multiplier:\"2.5\" Direction:\"../Sun\""
                                      u" Angle:\"0.1,0.9\" Range:\"4,8\"}\n"));
    CGroupFile* first = Load(u"First", "Masks.qor");
    ASSERT_NE(first, nullptr);
    auto* mask = dynamic_cast<CMaskDirection*>(first->FindChild(CName(u"Dust")).Get());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->MultiplierProperty().Get(), 2.5f);
    EXPECT_EQ(mask->AngleProperty().Get().y, 0.9f);
    EXPECT_EQ(mask->RangeProperty().Get().x, 4.0f);
    // The link resolves inside the loaded group, to the transform from the same file.
    EXPECT_EQ(mask->DirectionProperty().GetTargetNode().Get(), first->FindChild(CName(u"Sun")).Get());

    // Saving writes back to the file the group was loaded from, so the bytes read below are the
    // saved ones and not the text written above.
    ASSERT_TRUE(first->Save(nullptr));
    PumpEvents();
    // A second file name lets both groups exist side by side, each with its own source.
    WriteBytes("Copy.qor", ReadBytes("Masks.qor"));
    CGroupFile* second = Load(u"Second", "Copy.qor");
    ASSERT_NE(second, nullptr);
    auto* copy = dynamic_cast<CMaskDirection*>(second->FindChild(CName(u"Dust")).Get());
    ASSERT_NE(copy, nullptr);
    // Compares the whole saved state, so a property that is lost or rounded on the way through the
    // file would show up here.
    EXPECT_EQ(SavedText(copy), SavedText(mask));
    // Equal text is not enough for a link: the copy must point to the transform in its own group
    // and not to the first group's.
    EXPECT_EQ(copy->DirectionProperty().GetTargetNode().Get(), second->FindChild(CName(u"Sun")).Get());
}
} // namespace
