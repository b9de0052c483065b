// Mask nodes hold their properties in order with their defaults and leave cleanly.
#include "engine/nodes/spatial/Mask.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

namespace
{
class MaskTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterNodeType(u"Tx", u"Transform", FindEngineNodeFactory(u"Tx"), true);
        RegisterNodeType(u"Mask:Direction", u"Procedural dynamic mask", &CreateMaskDirectionNode, true);
    }
    void TearDown() override { DestroyEngineTree(); }
};

TEST_F(MaskTest, DirectionMaskHasItsDefaultsAndAcceptsOnlyTransforms)
{
    CHandle node = CreateNode(CName(u"Mask:Direction"), CName(u"Dust"), GetRootNode());
    CMaskDirection* mask = dynamic_cast<CMaskDirection*>(node.Get());
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(mask->IsKindOf(FindNodeType(CName(u"Mask"))));
    EXPECT_EQ(mask->MultiplierProperty().Get(), 1.0f);
    EXPECT_EQ(mask->AngleProperty().Get().x, 0.2f);
    EXPECT_EQ(mask->AngleProperty().Get().y, 0.3f);
    EXPECT_EQ(mask->RangeProperty().Get().y, 0.3f);
    EXPECT_EQ(mask->AngleProperty().GetMaximum(), 1.0f);

    CHandle tx = CreateNode(CName(u"Tx"), CName(u"Sun"), GetRootNode());
    mask->DirectionProperty().SetNode(tx);
    EXPECT_EQ(mask->DirectionProperty().GetTargetNode(), tx);
    mask->DirectionProperty().SetNode(node);
    EXPECT_FALSE(mask->DirectionProperty().GetTargetNode().IsAlive());

    // The Direction link leaves the link list with the node.
    tx = CHandle();
    node = CHandle();
    DestroyEngineTree();
}
} // namespace
