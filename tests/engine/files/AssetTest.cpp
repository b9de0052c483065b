/*
 * Checks where an asset node differs from a plain Group:File node: its state stays out of saves
 * and copies while its Reset value takes part in both, and paths that go up with ".." stop at it.
 * Each test builds its nodes by path under a live root, after the base, file and asset types have
 * been registered. The fixture pumps events both before and after it destroys the tree.
 */
#include "engine/files/Asset.h"

#include "engine/core/Event.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/files/GroupFile.h"

#include <gtest/gtest.h>

namespace
{
class AssetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The types are registered before the tests create nodes by type name. If the root is not
        // alive, the fatal assertion ends the set-up and gtest skips the test body.
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterAssetNodeTypes();
        root = GetRootNode();
        ASSERT_TRUE(root.IsAlive());
    }
    void TearDown() override
    {
        // Pending events are dispatched while the tree still exists. The fixture's handle is let
        // go before the root is destroyed, and the second pump deals with whatever the destruction
        // posted.
        PumpEvents();
        root.Release();
        DestroyRootNode();
        PumpEvents();
    }
    template <class T = CNode>
    T* Make(const char16_t* type, const char16_t* path)
    {
        // T only chooses the pointer type handed back; the node's real type comes from the type
        // name.
        return CreateNodeAtPath(CName(type), CName(path), root).As<T>();
    }
    CHandle root;
};

TEST_F(AssetTest, StartsDisabledWithAStateThatIsNeitherSavedNorCopied)
{
    CGroupFileAsset* asset = Make<CGroupFileAsset>(u"Group:File:Asset", u"/Asset");
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->StateProperty().GetIndex(), kStateDisabled);
    EXPECT_EQ(asset->StateGlobalProperty().GetIndex(), kStateDisabled);
    EXPECT_TRUE(asset->StateProperty().IsDefault());
    // The state carries no flags while Reset carries 7. The save and copy tests below show the
    // matching behaviour: Reset travels, the state does not.
    EXPECT_EQ(asset->StateProperty().GetFlags(), 0u);
    EXPECT_FALSE(asset->ResetProperty().Get());
    EXPECT_EQ(asset->ResetProperty().GetFlags(), 7u);
    // Reset comes right after Group:File's last property.
    const std::vector<CHandle>& properties = asset->GetProperties();
    // Stops the test on a shorter list, where size() - 2 would wrap round to a huge index.
    ASSERT_GE(properties.size(), 2u);
    EXPECT_EQ(std::u16string(properties[properties.size() - 2].As<CProperty>()->GetName()), u"Loaded");
    EXPECT_EQ(std::u16string(properties.back().As<CProperty>()->GetName()), u"Reset");
    const CNodeType* type = asset->GetNodeType();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetHelp().ToString(), u"Specific node for loading assets from file");
    EXPECT_TRUE(asset->IsKindOf(FindNodeType(CName(u"Group:File")).As<CNodeType>()));
}

TEST_F(AssetTest, DotDotNeverClimbsAboveAnAsset)
{
    CNode* asset = Make(u"Group:File:Asset", u"/Files/Asset");
    CNode* inner = Make(u"Group", u"/Files/Asset/Inner");
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(dynamic_cast<CGroupFileAsset*>(asset), nullptr);
    EXPECT_EQ(FindNodeFrom(CName(u".."), false, inner->GetHandle()).Get(), asset);
    // One ".." from Inner reaches the asset, but a second would leave it and gives null. That
    // holds even when the rest of the path would lead back in, as "../../Asset" does.
    EXPECT_TRUE(FindNodeFrom(CName(u"../.."), false, inner->GetHandle()).IsNull());
    EXPECT_TRUE(FindNodeFrom(CName(u"../../Asset"), false, inner->GetHandle()).IsNull());
    EXPECT_TRUE(FindNodeFrom(CName(u".."), false, asset->GetHandle()).IsNull());
    // A plain Group:File above does not stop the climb.
    CNode* file = Make(u"Group:File", u"/Files/File");
    CNode* below = Make(u"Group", u"/Files/File/Below");
    ASSERT_NE(file, nullptr);
    // From Below the path goes up to File, up to Files and down to Asset.
    EXPECT_EQ(FindNodeFrom(CName(u"../../Asset"), false, below->GetHandle()).Get(), asset);
    // A link resolved from inside notes that it climbed into the asset.
    CPropertyLink link;
    CName path(u"..");
    EXPECT_EQ(FindNode(inner, path, false, &link).Get(), asset);
    EXPECT_TRUE(link.HasClimbedIntoAsset());
}

TEST_F(AssetTest, SavingAnEnabledAssetWritesNoStateButItsReset)
{
    CGroupFile* outer = Make<CGroupFile>(u"Group:File", u"/Outer");
    CGroupFileAsset* asset = Make<CGroupFileAsset>(u"Group:File:Asset", u"/Outer/Asset");
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(asset, nullptr);
    // Both values are moved off what a new asset starts with, so a missing State attribute cannot
    // be explained by a default that was skipped.
    asset->SetState(kStateEnabled);
    asset->ResetProperty().SetBool(true);
    ASSERT_EQ(asset->StateGlobalProperty().GetIndex(), kStateEnabled);
    std::unique_ptr<CXmlDocument> document = outer->BuildDocument(outer->GetHandle());
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->GetChildren().size(), 1u);
    const CXmlElement* element = dynamic_cast<const CXmlElement*>(document->GetChildren()[0]);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetName(), u"Group:File:Asset");
    EXPECT_EQ(element->FindAttribute(u"State"), nullptr);
    ASSERT_NE(element->FindAttribute(u"Reset"), nullptr);
    EXPECT_EQ(*element->FindAttribute(u"Reset"), u"true");
}

TEST_F(AssetTest, CopiesLeaveTheAssetsStateAlone)
{
    CGroupFileAsset* source = Make<CGroupFileAsset>(u"Group:File:Asset", u"/Source");
    CGroupFileAsset* target = Make<CGroupFileAsset>(u"Group:File:Asset", u"/Target");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    source->SetState(kStateEnabled);
    source->ResetProperty().SetBool(true);
    // One copy, two outcomes: the target's state stays disabled although the source is enabled,
    // and its Reset turns true.
    target->CopyProperties(source->GetHandle(), 0);
    EXPECT_EQ(target->StateProperty().GetIndex(), kStateDisabled);
    EXPECT_TRUE(target->ResetProperty().Get());
}
}
