// Lights as nodes over the test device: ranges and their edge cases, colours from temperature and
// in linear form, the bounds and surface emissions of the kinds, which nodes a light reaches, the
// shadow-layer protocol, the records the view packs, the objects' light defines and Render:Full's
// defines.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/Set.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/TextureArray.h"
#include "engine/render/Window.h"
#include "engine/render/light/LightKinds.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/MaterialFull.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer3d.h"
#include "engine/render/view/LightGather.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
// Builds light, camera, window and material nodes by type name, sets their properties from text
// and checks what is derived from them. MakeNode creates and fills a node, and Make casts it to
// the class a test wants. Tests of packed light data first run CollectLights on a window, then
// read the staging bytes of the constant buffers through Word and IntWord. Define lists are
// flattened by LightNodesJoined, so one string comparison covers both content and order. The
// LightRangeTest cases call plain functions and need no nodes.
class LightNodesTest : public CRenderTypesTest
{
protected:

    using Properties = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

    // Properties are set in list order, after the node has its parent. A node that can't be made
    // records a failure and gives null; a property that isn't found records a failure and the rest
    // are still set.
    static CNode* MakeNode(const char16_t* type, const char16_t* name, Properties properties, const CHandle& parent)
    {
        // A null parent means the root, which makes such nodes siblings: that is why paths like
        // "../Lit" find them.
        const CHandle made = CreateNode(CName(type), CName(name), parent.IsNull() ? GetRootNode() : parent);
        CNode* node = made.As<CNode>();
        EXPECT_NE(node, nullptr);
        // The ASSERT macros need a function returning void, so the failure is recorded by EXPECT
        // and the early return is written out.
        if (node == nullptr)
            return nullptr;
        for (const auto& [property, text] : properties)
        {
            CProperty* target = node->GetProperty(property).As<CProperty>();
            EXPECT_NE(target, nullptr) << "a property of the node";
            if (target != nullptr)
                target->SetFromString(text);
        }
        return node;
    }

    // dynamic_cast passes null through, so a node that wasn't made and a node of another class
    // both come back as null.
    template <class T>
    T* Make(const char16_t* type, const char16_t* name, Properties properties = {},
            const CHandle& parent = GetNullHandle())
    {
        return dynamic_cast<T*>(MakeNode(type, name, properties, parent));
    }
};

// Every define ends in a semicolon, so a search for "UNLIT;" can't stop at the start of a longer
// name, and an empty list gives an empty string.
std::u16string LightNodesJoined(const DefineList& list)
{
    std::u16string text;
    for (const char16_t* define : list)
        text += std::u16string(define) + u";";
    return text;
}

// The record and word arguments are indices, while size is the record's stride in bytes. Word 33
// of record 0 is read at byte 132, the second component of the ninth group of four floats.
float Word(int32_t buffer, uint32_t record, uint32_t size, uint32_t word)
{
    float value = 0;
    std::memcpy(&value, GetConstantBufferAt(buffer)->m_Staging + record * size + word * 4, 4);
    return value;
}

// Slot numbers need their bits read as an integer: the bytes of -1 seen as a float are a NaN,
// which compares equal to nothing.
int32_t IntWord(int32_t buffer, uint32_t record, uint32_t size, uint32_t word)
{
    int32_t value = 0;
    std::memcpy(&value, GetConstantBufferAt(buffer)->m_Staging + record * size + word * 4, 4);
    return value;
}
} // namespace

TEST(LightRangeTest, RangesAreFiniteWhereTheFormulaHasNoAnswer)
{
    struct SCase
    {
        // A negative cone marks a point light; otherwise it is the spot's angle in degrees.
        float emission, cutoff, cone, far;
    };
    // The point rows fit sqrt(emission / cutoff - 1): 1 / 0.05 - 1 = 19. Emission equal to the
    // cutoff gives 0, a weaker one would need the root of a negative number, and a cutoff of 0
    // would divide by zero, so those rows expect 0 and 1e6.
    const SCase cases[] = {
        {1.0f, 0.05f, -1.0f, std::sqrt(19.0f)}, // the usual point light
        {0.05f, 0.05f, -1.0f, 0.0f},            // never above the cutoff
        {0.01f, 0.05f, -1.0f, 0.0f},
        {1.0f, 0.0f, -1.0f, 1e6f},              // no cutoff at all
        {1.0f, 0.05f, 90.0f, std::sqrt(34.0f)}, // a spot of 90 degrees
        {0.0f, 0.05f, 90.0f, 0.0f},
        {1.0f, 0.0f, 90.0f, 1e6f},
    };
    for (const SCase& c : cases)
    {
        const float far = c.cone < 0 ? PointLightRange(c.emission, c.cutoff)
                                     : SpotLightRange(c.emission, c.cutoff, c.cone);
        // Floats near 1e6 lie 0.0625 apart, so with this tolerance the rows without a cutoff
        // accept exactly 1e6.
        EXPECT_NEAR(far, c.far, 1e-3f) << c.emission << " / " << c.cutoff << " cone " << c.cone;
    }
}

TEST(LightRangeTest, ColourFromTemperature)
{
    F32X3 c;
    ColorFromTemperature(c, 6600.0f);
    EXPECT_NEAR(c.x, 1.0f, 1e-5f);
    EXPECT_NEAR(c.y, 1.0f, 1e-5f);
    EXPECT_NEAR(c.z, 1.0f, 1e-5f);
    ColorFromTemperature(c, 1500.0f);
    EXPECT_NEAR(c.x, 1.0f, 1e-5f);
    // The formula works on hundreds of degrees: 1500 gives ln(15), about 2.708, so green is
    // (269.37 - 161.12) / 255, about 0.425.
    EXPECT_NEAR(c.y, (99.4708f * std::log(15.0f) - 161.11957f) / 255.0f, 1e-4f);
    EXPECT_EQ(c.z, 0.0f);
    // ln(1) is 0, which leaves -161.12 for green, and the result is clamped.
    ColorFromTemperature(c, 100.0f); // green's formula falls below 0
    EXPECT_EQ(c.y, 0.0f);
}

TEST_F(LightNodesTest, ColoursRangesBoundsAndSurfaceEmissions)
{
    auto* sun = Make<CTxLightDirectional>(u"Tx:Light:Directional", u"Sun", {{u"Color", u"1,0.5,0"}});
    ASSERT_NE(sun, nullptr);
    EXPECT_NEAR(sun->ColorLinearProperty().Get().y, std::pow(0.5f, 2.2f), 1e-5f);
    EXPECT_EQ(sun->NearProperty().Get(), -0.5f);
    EXPECT_EQ(sun->FarProperty().Get(), 0.5f);
    // Blue was 0 in the colour given at creation, so reading 1 shows that the temperature replaced
    // it.
    sun->ColorTemperatureProperty().SetFromString(u"6600");
    EXPECT_NEAR(sun->ColorProperty().Get().z, 1.0f, 1e-5f) << "the temperature gives the colour";
    // The temperature is still 6600 here; whichever of the two was set last decides the colour.
    sun->ColorProperty().SetFromString(u"0.2,0.2,0.2");
    EXPECT_NEAR(sun->ColorProperty().Get().x, 0.2f, 1e-6f) << "a hand-set colour stays";

    auto* omni = Make<CTxLightOmni>(u"Tx:Light:Omni", u"Omni");
    EXPECT_EQ(omni->EmissionSurfaceProperty().Get(), 0.0f) << "nothing computed before a change";
    omni->EmissionProperty().SetFromString(u"1");
    EXPECT_NEAR(omni->FarProperty().Get(), std::sqrt(19.0f), 1e-4f);
    EXPECT_NEAR(omni->EmissionSurfaceProperty().Get(), 1.0f / 1.01f, 1e-5f);
    // The bounds span the range on both sides of the light: 2 * 4.359, about 8.72.
    EXPECT_NEAR(omni->AABBSizeProperty().Get().x, 2 * std::sqrt(19.0f), 1e-3f);
    omni->EmissionProperty().SetFromString(u"0.01");
    EXPECT_EQ(omni->FarProperty().Get(), 0.0f) << "a light below its cutoff reaches nothing";

    auto* fill = Make<CTxLightFill>(u"Tx:Light:Fill", u"Fill", {{u"FalloffShape", u"Box"}, {u"Falloff", u"2,0.5"}});
    EXPECT_NEAR(fill->AABBSizeProperty().Get().x, 3.0f, 1e-5f);
    // The offset is minus half the size, which keeps the bounds centred on the node.
    EXPECT_NEAR(fill->AABBOffsetProperty().Get().z, -1.5f, 1e-5f);
    EXPECT_TRUE(fill->GetProperty(u"Map").IsNull()) << "hidden";
    // Only the shape changes; the bounds must be worked out again from the same falloff.
    fill->FalloffShapeProperty().SetFromString(u"Sphere");
    EXPECT_NEAR(fill->AABBSizeProperty().Get().y, 5.0f, 1e-5f);
    // Reading the matrix first makes it computed before the scale changes, so the later read shows
    // that it is refreshed, not merely built for the first time.
    fill->TxGlobalProperty().Get();
    fill->ScaleProperty().SetFromString(u"1,2,3");
    EXPECT_EQ(fill->ScaleProperty().Get().z, 1.0f) << "a sphere is never stretched";
    EXPECT_NEAR(fill->TxGlobalProperty().Get().m[10], 1.0f, 1e-5f) << "and its matrix follows";

    auto* spot = Make<CTxLightSpot>(u"Tx:Light:Spot", u"Spot", {{u"Emission", u"1"}});
    // Same value as the 90-degree row of the range table, with the spot's cone and cutoff left at
    // their defaults.
    EXPECT_NEAR(spot->FarProperty().Get(), std::sqrt(34.0f), 1e-4f);

    auto* area = Make<CTxLightArea>(u"Tx:Light:Area", u"Area", {{u"Scale", u"2,1,1"}});
    // The divisor is 2 pi times the area of the emitter, 2 * 1 from Scale.
    EXPECT_NEAR(area->EmissionSurfaceProperty().Get(), 1.0f / (6.2831855f * 2.0f), 1e-5f);

    auto* map = Make<CTxLightMap>(u"Tx:Light:Map", u"Map");
    EXPECT_TRUE(map->GetProperty(u"Far").IsNull());
    EXPECT_FALSE(map->UpdateView(GetNullHandle())) << "no image";
}

TEST_F(LightNodesTest, WhatALightReachesAndItsShadowBias)
{
    auto* set = Make<CSet>(u"Set", u"Lit", {{u"NodeType", u"Tx:Render"}});
    auto* near = Make<CTxRender>(u"Tx:Render", u"Near", {{u"Position", u"0,0,-2"}}, set->GetHandle());
    auto* far = Make<CTxRender>(u"Tx:Render", u"Far", {{u"Position", u"0,0,-50"}});
    auto* member = Make<CTxRender>(u"Tx:Render", u"FarMember", {{u"Position", u"0,0,-60"}}, set->GetHandle());
    // Emission 1 reaches about 4.36 units, so Near at distance 2 is inside, while Far at 50 and
    // FarMember at 60 are outside.
    auto* point = Make<CTxLightPoint>(u"Tx:Light:Point", u"Point", {{u"Emission", u"1"}});
    EXPECT_TRUE(point->AffectsNode(near->GetHandle()));
    EXPECT_FALSE(point->AffectsNode(far->GetHandle())) << "beyond its range";
    point->LitProperty().SetFromString(u"../Lit");
    EXPECT_FALSE(point->AffectsNode(far->GetHandle())) << "not in its set";
    EXPECT_FALSE(point->AffectsNode(member->GetHandle()));
    // Overshoot drops the range test but not the set: FarMember was refused just above for its
    // distance alone.
    point->OvershootProperty().SetFromString(u"true");
    EXPECT_TRUE(point->AffectsNode(member->GetHandle())) << "a member however far";

    near->ShadowBiasProperty().SetFromString(u"0.2");
    EXPECT_NEAR(point->GetShadowBias(near->GetHandle()), 1.2f, 1e-6f);
    // The extra 1 in the bias goes away once all three Shadow values are true.
    near->ShadowProperty().SetFromString(u"true,true,true");
    EXPECT_NEAR(point->GetShadowBias(near->GetHandle()), 0.2f, 1e-6f);
}

TEST_F(LightNodesTest, ShadowLayersAreAnsweredOnlyToTheLightHoldingThem)
{
    // Two layers for three lights, so one light must go without.
    std::unique_ptr<CTextureArray> array = CreateTextureArray(16, 16, 2, 11, 1, 0);
    ASSERT_NE(array, nullptr);
    auto* a = Make<CTxLightSpot>(u"Tx:Light:Spot", u"A");
    auto* b = Make<CTxLightSpot>(u"Tx:Light:Spot", u"B");
    auto* c = Make<CTxLightSpot>(u"Tx:Light:Spot", u"C");
    const std::vector<CHandle> lights{a->GetHandle(), b->GetHandle(), c->GetHandle()};
    // MapShadowSlots returns how many of the lights hold a layer and leaves one entry per light,
    // in the order given, with -1 for none.
    EXPECT_EQ(MapShadowSlots(array.get(), lights), 0u) << "free layers are nobody's shadow";
    EXPECT_EQ(GetMappedShadowSlots(), (std::vector<int32_t>{-1, -1, -1}));

    // FindSlot only proposes a layer; the assignment makes the light its holder. A must be
    // assigned before B asks, so that B is given layer 1.
    AssignStampedHandle(*array, array->FindSlot(a->GetHandle()), a->GetHandle());
    AssignStampedHandle(*array, array->FindSlot(b->GetHandle()), b->GetHandle());
    EXPECT_EQ(array->FindSlot(c->GetHandle()), -1) << "both layers held by live lights";
    EXPECT_EQ(MapShadowSlots(array.get(), lights), 2u);
    EXPECT_EQ(GetMappedShadowSlots(), (std::vector<int32_t>{0, 1, -1}));

    b->StateProperty().SetFromString(u"Disabled");
    EXPECT_EQ(array->FindSlot(c->GetHandle()), 1) << "a disabled holder's layer is free to take";
    // FindSlot answers which layer a light could take, FindHeldShadowSlot which one it already
    // holds. Drawing with the first answer would show C the shadow of B.
    EXPECT_EQ(FindHeldShadowSlot(array.get(), c->GetHandle()), -1) << "but not C's shadow yet";

    ReleaseTextureArraySlot(*array, 0);
    EXPECT_TRUE(array->Slots()[0].node.IsNull());
    EXPECT_EQ(FindHeldShadowSlot(array.get(), a->GetHandle()), -1) << "a released layer is nobody's shadow";
}

TEST_F(LightNodesTest, TheViewWritesLinearColoursAndConesIntoTheRecords)
{
    auto* eye = Make<CTxCamera3>(u"Tx:Camera3", u"Eye");
    auto* window = Make<CWindow>(u"Window", u"Window");
    auto* sun = Make<CTxLightDirectional>(u"Tx:Light:Directional", u"Sun",
                                          {{u"Color", u"1,0.5,0"}, {u"Overshoot", u"true"}, {u"Shadow", u"false"}});
    auto* spot = Make<CTxLightSpot>(u"Tx:Light:Spot", u"Spot", {{u"Overshoot", u"true"}, {u"Shadow", u"false"}});
    auto* fill = Make<CTxLightFill>(u"Tx:Light:Fill", u"Fill", {{u"Color", u"1,0.5,0"}, {u"Overshoot", u"true"}});
    ASSERT_NE(window, nullptr);
    // CollectLights sorts these nodes into the lists per kind and writes their records, so it has
    // to run before any Word read.
    window->LightNodes = {sun->GetHandle(), spot->GetHandle(), fill->GetHandle()};
    EXPECT_TRUE(window->CollectLights(eye->GetHandle()));
    ASSERT_EQ(window->DirectionalLights.size(), 1u);
    ASSERT_EQ(window->SpotLights.size(), 1u);
    ASSERT_EQ(window->FillLights.size(), 1u);
    // Green in linear form once, not raised again.
    EXPECT_NEAR(Word(3, 0, 192, 33), std::pow(0.5f, 2.2f), 1e-5f);
    EXPECT_EQ(IntWord(3, 0, 192, 45), -1) << "no shadow without Shadow";
    // 0.5^2.2 is about 0.218; raising it a second time would give about 0.035.
    EXPECT_NEAR(Word(4, 0, 112, 17), std::pow(0.5f, 2.2f), 1e-5f);
    // The record holds the cosine of half the cone: 45 degrees, or 0.7853982 radians.
    EXPECT_NEAR(Word(2, 0, 160, 32), std::cos(0.7853982f), 1e-5f);
    EXPECT_EQ(IntWord(2, 0, 160, 37), -1) << "no colour array, no image slot";

    // A map-directional array of size 0 is none.
    window->LMapDirTextureProperty().SetFromString(u"2,0");
    EXPECT_EQ(window->GetMapDirectionalArray(), nullptr);
}

TEST_F(LightNodesTest, ObjectLightDefinesCapsAndStaleIndexLists)
{
    auto* eye = Make<CTxCamera3>(u"Tx:Camera3", u"Eye");
    auto* window = Make<CWindow>(u"Window", u"Window");
    auto* material = Make<CRenderFull>(u"Render:Full", u"Lit", {{u"Lighting", u"Diffuse"}});
    auto* object = Make<CTxRender>(u"Tx:Render", u"Object", {{u"Render", u"../Lit"}});
    ASSERT_NE(material, nullptr);
    ASSERT_NE(object, nullptr);
    for (int i = 0; i < 9; ++i)
    {
        const std::u16string name = u"Sun" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        auto* sun = Make<CTxLightDirectional>(u"Tx:Light:Directional", name.c_str(),
                                              {{u"Overshoot", u"true"}, {u"Shadow", u"false"}});
        window->LightNodes.push_back(sun->GetHandle());
    }
    // SelectLightDefines works from the lists that CollectLights fills, so the order of these two
    // calls matters.
    window->CollectLights(eye->GetHandle());
    const std::vector<CHandle> drawList{object->GetHandle()};
    SelectLightDefines(*window, drawList);
    EXPECT_EQ(object->ObjectLights().indices[kLightKindDirectional].size(), 8u) << "the first eight";
    EXPECT_EQ(LightNodesJoined(object->PassDefines()), u"LIGHT_DIRECTIONAL;");

    // The object keeps its index lists between calls. With no lights left they must be emptied, or
    // they would point at records that no longer belong to any collected light.
    window->LightNodes.clear();
    window->CollectLights(eye->GetHandle());
    SelectLightDefines(*window, drawList);
    EXPECT_TRUE(object->ObjectLights().indices[kLightKindDirectional].empty()) << "no stale indices";
    EXPECT_EQ(LightNodesJoined(object->PassDefines()), u"");
}

TEST_F(LightNodesTest, LayerAndFullMaterialDefines)
{
    auto* layer3d = Make<CLayer3d>(u"Layer:3d", u"Scene", {{u"Test", u"Light temp"}});
    // Same class and same Test value as the layer above; only the node type differs, and it alone
    // leaves the list empty.
    auto* layer2d = Make<CLayer3d>(u"Layer:2d", u"Flat", {{u"Test", u"Light temp"}});
    layer3d->SelectDefines(GetNullHandle());
    layer2d->SelectDefines(GetNullHandle());
    // rfind from position 0 matches only at the start, so other defines may follow these two.
    EXPECT_EQ(LightNodesJoined(layer3d->GetDefines()).rfind(u"TEST_FAKELIGHT;TEST_ONLYLIGHT;", 0), 0u);
    EXPECT_TRUE(layer2d->GetDefines().empty());

    auto* full = Make<CRenderFull>(u"Render:Full", u"Full", {{u"Lighting", u"Diffuse"}, {u"Detail", u"1,0,128"}});
    full->AddDefines();
    EXPECT_EQ(LightNodesJoined(full->GetDefineList()).find(u"SPECULAR"), std::u16string::npos);
    EXPECT_EQ(LightNodesJoined(full->GetDefineList()).find(u"DETAIL"), std::u16string::npos);
    full->LightingProperty().SetFromString(u"GGX");
    // A negative depth adds MASK_DEPTH_INVERSE next to MASK_DEPTH.
    full->GetProperty(u"MaskDepth").As<CProperty>()->SetFromString(u"-0.5");
    // The list is read only after AddDefines has run again, since that call turns the changed
    // properties into defines.
    full->AddDefines();
    const std::u16string defines = LightNodesJoined(full->GetDefineList());
    EXPECT_NE(defines.find(u"MASK_DEPTH;MASK_DEPTH_INVERSE;"), std::u16string::npos);
    EXPECT_NE(defines.find(u"SPECULAR;NDF_GGX;"), std::u16string::npos);
    EXPECT_FALSE(full->IsOpaque());
    full->LightingProperty().SetFromString(u"None");
    full->AddDefines();
    EXPECT_NE(LightNodesJoined(full->GetDefineList()).find(u"UNLIT;"), std::u16string::npos);
}
