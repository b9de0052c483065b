// Component:UI on the real living human: a marker from the humans' "UI" pool when the instance's
// marker is shown, never a second one for the same instance, and the marker back in the pool
// when it is removed or the instance dies; the frame's pass that decides which markers show and
// where they stand.
#include "game/sim/creature/ComponentUI.h"

#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/EntityText.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/ComponentKinds.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"
#include "tests/support/NarrowText.h"

namespace
{
using ComponentUITest = CreatureTest;

TEST_F(ComponentUITest, AMarkerIsTakenOnceAndGivenBackWhenRemovedOrOnDeath)
{
    auto* pool = dynamic_cast<CGroupClone*>(Def(u"Group:Clone", u"Pool/UI"));
    ASSERT_NE(pool, nullptr);
    // The pool is looked up when the game is made.
    Alive()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    CComponentUI& markers = Alive()->GetMarkers();
    ASSERT_EQ(markers.GetPool().Get(), pool);

    const uint16_t a = SpawnPerson();
    const uint16_t b = SpawnPerson();
    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    Alive()->OnInstanceMessage(b, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    const CHandle first = markers.GetMarker(a);
    const CHandle second = markers.GetMarker(b);
    ASSERT_TRUE(first.IsAlive());
    ASSERT_TRUE(second.IsAlive());
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(pool->GetChildCount(), 2u) << "no second marker for one instance";
    EXPECT_EQ(first.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(GetPanelHandle(*first.As<CNode>()), Alive()->GetInstanceHandle(a));

    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerRemoved, kNoInstanceHandle, 0);
    EXPECT_FALSE(markers.GetMarker(a).IsAlive());
    EXPECT_EQ(first.As<CNode>()->GetStateIndex(), kStateDisabled);

    Alive()->DestroyInstance(b, nullptr, nullptr);
    EXPECT_FALSE(markers.GetMarker(b).IsAlive());
    EXPECT_EQ(second.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(pool->IsAllDisabled());

    // A marker given back is reused rather than a new one made.
    Alive()->OnInstanceMessage(a, kInstanceMessageMarkerShown, kNoInstanceHandle, 0);
    EXPECT_EQ(pool->GetChildCount(), 2u);
}
} // namespace

// The marker pass on the real living human, through a view whose clip space is easy to read:
// clip x = (world x - X) / R, clip y = (world z - Z) / R, clip z = depth sign, w = 1; the distance
// comes from the camera position alone.
namespace
{
class MarkerPassTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
        Def(u"Group:File", u"Ui/Marker");
        Def(u"Group", u"Ui/Marker/Property");
        Def(u"F32", u"Ui/Marker/Property/Alpha");
        Def(u"F32x3", u"Ui/Marker/Property/Projection");
        Def(u"String", u"Ui/Marker/Property/Name");
        Def(u"Group", u"Ui/Marker/At");
        Def(u"Group", u"Ui/Marker/At/Plate");
        m_Pool = dynamic_cast<CGroupClone*>(Def(u"Group:Clone", u"Pool/UI"));
        ASSERT_NE(m_Pool, nullptr);
        m_Pool->AssetProperty().SetLinkText(u"/Tarvion/Entity/Human/Ui/Marker");
        Alive()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        for (uint16_t& id : m_Ids)
            id = SpawnPerson();
    }
    void TearDown() override
    {
        SetSelectionHook({});
        m_Traits.clear();
        CreatureTest::TearDown();
    }

    CComponentUI& Markers() { return Alive()->GetMarkers(); }
    /// Where the marker of the instance stands in the world: its position raised by its height
    /// and the offset.
    F32X3 Anchor(uint16_t id)
    {
        auto* visual = dynamic_cast<CComponent3D*>(Alive()->GetComponent(kComponentCategory3D));
        F32X3 p = visual->GetWorldPosition(id);
        p.y += Alive()->GetHeight().GetEffectiveValue(id) + Markers().UiOffsetProperty().Get();
        return p;
    }
    /// A view centred on (x, z) with half-width r, 1000 x 500 pixels, the camera at `camera`.
    static CMarkerView View(float x, float z, float r, const F32X3& camera, float depth = 1.0f)
    {
        CMarkerView view;
        view.viewProjection.m[0] = 1.0f / r;
        view.viewProjection.m[12] = -x / r;
        view.viewProjection.m[9] = 1.0f / r;
        view.viewProjection.m[13] = -z / r;
        view.viewProjection.m[14] = depth;
        view.viewProjection.m[15] = 1.0f;
        view.camera = camera;
        view.width = 1000.0f;
        view.height = 500.0f;
        return view;
    }
    /// A view around the first instance with the camera straight above the given one at distance d.
    CMarkerView ViewFrom(uint16_t id, float d)
    {
        const F32X3 a = Anchor(m_Ids[0]);
        const F32X3 p = Anchor(id);
        return View(a.x, a.z, 100.0f, F32X3{p.x, p.y + d, p.z});
    }
    CNode* Marker(uint16_t id) { return Markers().GetMarker(id).As<CNode>(); }
    float Alpha(uint16_t id)
    {
        auto* alpha = dynamic_cast<CF32*>(FindPropertyChild(Marker(id), u"Alpha").As<CNode>());
        return alpha != nullptr ? alpha->ValueProperty().Get() : -1.0f;
    }
    F32X3 Projection(uint16_t id)
    {
        F32X3 value{-1, -1, -1};
        if (CNode* node = FindPropertyChild(Marker(id), u"Projection").As<CNode>())
            GetUiF32X3(*node, value);
        return value;
    }
    /// A trait of the UI group with the threshold; "Color" traits get portrait colours by name.
    CEntityTrait* Trait(const std::u16string& name, uint32_t group, float threshold,
                        std::initializer_list<const char16_t*> colors = {})
    {
        const std::u16string folder = u"Tarvion/Entity/Trait/List/" + name;
        m_Traits.push_back(CreateNodeAtPath(CName(u"Group"), CName(folder.c_str()), m_Root));
        CHandle node = CreateNodeAtPath(CName(u"Entity:Trait"), CName((folder + u"/Entity").c_str()), m_Root);
        m_Traits.push_back(node);
        for (const char16_t* color : colors)
            m_Traits.push_back(CreateNodeAtPath(CName(u"Group"), CName((folder + u"/Portrait/Color/" + color).c_str()), m_Root));
        auto* trait = node.As<CEntityTrait>();
        trait->SetState(kStateEnabled);
        trait->UiGroupProperty().SetIndex(group);
        trait->UIThresholdProperty().Set(threshold);
        return trait;
    }

    CGroupClone* m_Pool = nullptr;
    uint16_t m_Ids[3] = {};
    std::vector<CHandle> m_Traits;
};

TEST_F(MarkerPassTest, WithoutARangeEveryInstanceOnScreenShowsAtItsPixels)
{
    const F32X3 a = Anchor(m_Ids[0]);
    const F32X3 camera{a.x, a.y + 30.0f, a.z};
    Markers().RunMarkerPass(View(a.x, a.z, 100.0f, camera));
    for (uint16_t id : m_Ids)
    {
        ASSERT_NE(Marker(id), nullptr) << id;
        const F32X3 p = Anchor(id);
        const float sx = (p.x - a.x) / 100.0f * 0.5f + 0.5f;
        const float hy = (p.z - a.z) / 100.0f * 0.5f;
        const float d = std::sqrt((p.x - camera.x) * (p.x - camera.x) + (p.y - camera.y) * (p.y - camera.y) +
                                  (p.z - camera.z) * (p.z - camera.z));
        const F32X3 at = Projection(id);
        EXPECT_EQ(at.x, std::round(sx * 1000.0f));
        EXPECT_EQ(at.y, std::round(500.0f * (0.5f - hy)));
        EXPECT_EQ(at.z, std::round(-d));
        EXPECT_EQ(Alpha(id), 1.0f);
        EXPECT_EQ(Marker(id)->GetStateIndex(), kStateEnabled);
    }
    EXPECT_EQ(m_Pool->GetChildCount(), 3u);

    // Every frame again: no new markers for instances that keep theirs.
    Markers().RunMarkerPass(View(a.x, a.z, 100.0f, camera));
    EXPECT_EQ(m_Pool->GetChildCount(), 3u);

    // The view widened by a tenth keeps a marker just past the edge; further out it goes.
    const struct
    {
        float clipX;
        bool kept;
    } edges[] = {{1.18f, true}, {1.22f, false}, {-1.18f, true}, {-1.22f, false}};
    for (const auto& edge : edges)
    {
        // The first instance sits at clip x = edge.clipX.
        Markers().RunMarkerPass(View(a.x - edge.clipX * 100.0f, a.z, 100.0f, camera));
        EXPECT_EQ(Marker(m_Ids[0]) != nullptr, edge.kept) << edge.clipX;
    }

    // Behind the camera nothing shows, and every marker is back in the pool.
    Markers().RunMarkerPass(View(a.x, a.z, 100.0f, camera, -1.0f));
    for (uint16_t id : m_Ids)
        EXPECT_EQ(Marker(id), nullptr);
    EXPECT_TRUE(m_Pool->IsAllDisabled());
}

TEST_F(MarkerPassTest, AMarkerWithAnEmptyNameShowsNoPlate)
{
    const F32X3 a = Anchor(m_Ids[0]);
    const CMarkerView view = View(a.x, a.z, 100.0f, F32X3{a.x, a.y + 30.0f, a.z});
    Markers().RunMarkerPass(view);
    CNode* marker = Marker(m_Ids[0]);
    ASSERT_NE(marker, nullptr);
    auto* name = dynamic_cast<CString*>(FindPropertyChild(marker, u"Name").As<CNode>());
    CNode* at = marker->FindChild(CName(u"At")).As<CNode>();
    CNode* plate = at != nullptr ? at->FindChild(CName(u"Plate")).As<CNode>() : nullptr;
    ASSERT_NE(name, nullptr);
    ASSERT_NE(plate, nullptr);
    // The name may be filled or emptied after the marker was taken: the next pass follows it.
    for (const std::u16string& text : {std::u16string(u"Ardan"), std::u16string(), std::u16string(u"Ela")})
    {
        name->ValueProperty().Set(text);
        Markers().RunMarkerPass(view);
        EXPECT_EQ(plate->GetStateIndex(), text.empty() ? kStateDisabled : kStateEnabled) << Narrow(text);
        EXPECT_EQ(marker->GetStateIndex(), kStateEnabled) << "the dot still shows";
    }
}

TEST_F(MarkerPassTest, WithARangeOnlyForcedOrNoteworthyInstancesShow)
{
    Markers().UiDistanceRangeProperty().Set(F32X2{10.0f, 50.0f});
    const uint16_t plain = m_Ids[0];
    Markers().RunMarkerPass(ViewFrom(plain, 30.0f));
    EXPECT_EQ(Marker(plain), nullptr) << "neither forced nor noteworthy";

    // A favourite shows wherever it is on screen, at full opacity.
    Alive()->GetFavorite().SetFavorite(plain, true);
    Markers().RunMarkerPass(ViewFrom(plain, 500.0f));
    ASSERT_NE(Marker(plain), nullptr);
    EXPECT_EQ(Alpha(plain), 1.0f);
    Alive()->GetFavorite().SetFavorite(plain, false);
    Markers().RunMarkerPass(ViewFrom(plain, 500.0f));
    EXPECT_EQ(Marker(plain), nullptr);

    // So does the selected one.
    static uint32_t s_Selected = kNoInstanceHandle;
    s_Selected = Alive()->GetInstanceHandle(plain);
    SetSelectionHook({nullptr, [] { return s_Selected; }});
    Markers().RunMarkerPass(ViewFrom(plain, 500.0f));
    EXPECT_NE(Marker(plain), nullptr);
    SetSelectionHook({});
    Markers().RunMarkerPass(ViewFrom(plain, 500.0f));
    EXPECT_EQ(Marker(plain), nullptr);

    // A critical trait above its threshold makes the instance noteworthy within the range only,
    // the bounds excluded; it fades as 1 - a^2 over the range.
    const uint16_t ill = m_Ids[1];
    CEntityTrait* critical = Trait(u"Wounded", 8, 0.2f);
    Alive()->GetTraits().SetValue(ill, critical, 0.5f, kNoInstanceHandle);
    const struct
    {
        float distance;
        float alpha; // < 0: no marker
    } cases[] = {{9.0f, -1}, {10.0f, -1}, {12.0f, 1.0f - 0.15f * 0.15f}, {30.0f, 0.75f}, {49.0f, 1.0f - 0.975f * 0.975f},
                 {50.0f, -1}, {60.0f, -1}};
    for (const auto& c : cases)
    {
        // Distances from the anchor, straight up: sqrt of the squared height is exact enough.
        Markers().RunMarkerPass(ViewFrom(ill, c.distance));
        if (c.alpha < 0.0f)
            EXPECT_EQ(Marker(ill), nullptr) << c.distance;
        else
        {
            ASSERT_NE(Marker(ill), nullptr) << c.distance;
            EXPECT_NEAR(Alpha(ill), c.alpha, 1e-4f) << c.distance;
        }
    }
    // At or below its threshold the trait does not count.
    Alive()->GetTraits().SetValue(ill, critical, 0.2f, kNoInstanceHandle);
    Markers().RunMarkerPass(ViewFrom(ill, 30.0f));
    EXPECT_EQ(Marker(ill), nullptr);

    // A "Color" trait counts when the colour its value picks is named "Critical".
    const uint16_t pale = m_Ids[2];
    // (Children made at a path are listed by name: the colours are named in their order.)
    CEntityTrait* color = Trait(u"Pallor", 4, 0.0f, {u"Bright", u"Critical"});
    Alive()->GetTraits().SetValue(pale, color, 0.2f, kNoInstanceHandle);
    Markers().RunMarkerPass(ViewFrom(pale, 30.0f));
    EXPECT_EQ(Marker(pale), nullptr) << "the low value picks \"Bright\"";
    Alive()->GetTraits().SetValue(pale, color, 0.9f, kNoInstanceHandle);
    Markers().RunMarkerPass(ViewFrom(pale, 30.0f));
    EXPECT_NE(Marker(pale), nullptr);
}

TEST(MarkerOpacity, RunsFromNearlyOpaqueToClearAcrossTheRange)
{
    const float inverse = 1.0f / 40.0f;
    EXPECT_FLOAT_EQ(CComponentUI::GetRangeOpacity(10.0f, 10.0f, inverse), 1.0f - 0.0225f);
    EXPECT_FLOAT_EQ(CComponentUI::GetRangeOpacity(50.0f, 10.0f, inverse), 0.0f);
    EXPECT_FLOAT_EQ(CComponentUI::GetRangeOpacity(90.0f, 10.0f, inverse), 0.0f);
    EXPECT_FLOAT_EQ(CComponentUI::GetRangeOpacity(std::nanf(""), 10.0f, inverse), 1.0f - 0.0225f);
}
} // namespace
