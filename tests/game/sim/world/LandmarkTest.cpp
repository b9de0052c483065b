// The planet's landmark markers: which landmarks a year shows, markers kept by name between
// fills, and the property utilities the displays use.
#include <cmath>
#include "tests/game/sim/world/CatalogueTestSupport.h"

// Checks which catalogue landmarks end up as enabled clones in the marker pool, and what those
// clones link to. Each landmark is written as nodes under a fixed path; BuildLandmarkCatalogue
// must then run before FillLandmarkPool, which takes the year to show. The same component and pool
// serve several fills within a test, so a later fill is checked against the markers an earlier one
// left. The last test needs no pool and exercises the link and text helpers alone.
class LandmarkTest : public CatalogueTest
{
protected:
    CNode* Landmark(const std::u16string& name, F32X2 point, int32_t year)
    {
        const std::u16string path = u"Tarvion/Entity/Global/Landmark/" + name;
        Value<CF32x2>(path + u"/Point", u"F32x2")->ValueProperty().Set(point);
        Value<CS32>(path + u"/Year", u"S32")->ValueProperty().Set(year);
        Value<CString>(path + u"/Name", u"String")->ValueProperty().Set(name);
        Make(u"String", (path + u"/Description").c_str());
        return Make(u"Group", path.c_str());
    }
    // Follows the clone's Name link to the catalogue's String node and returns the name of that
    // node's parent, so it tells which landmark the clone points at whatever the clone itself is
    // called. The link must be set.
    static std::u16string Shown(CNode* clone)
    {
        return dynamic_cast<CReference*>(Child(clone, u"Property/Name"))
            ->ReferenceNodeProperty()
            .GetTargetNode()
            .As<CNode>()
            ->GetParent()
            ->GetNameText();
    }

    CComponentLandmarkGlobal m_Landmarks;
};

TEST_F(LandmarkTest, YearBelowShowsAndASmallerYearKeepsTheRestByName)
{
    CGroupClone* pool = LandmarkPool();
    Landmark(u"Cave", {15.0f, 40.0f}, -40000);
    Landmark(u"Henge", {0.0f, 50.0f}, 100);
    Landmark(u"Tower", {20.0f, 30.0f}, 200);
    // On the world's western edge: not inside.
    Landmark(u"Edge", {-30.0f, 40.0f}, -50000);
    // Repeats the same values only to get hold of the landmark's node, whose picture is compared
    // below.
    CNode* henge = Landmark(u"Henge", {0.0f, 50.0f}, 100);
    Make(u"Path", u"Tarvion/Entity/Global/Landmark/Henge/Pictures/Image");
    m_Global->BuildLandmarkCatalogue();

    m_Landmarks.FillLandmarkPool(200);
    std::vector<CNode*> shown = Enabled(pool);
    // Tower fails on its year (200 is not below 200), while Edge passes on its year and is left
    // out by its position alone.
    ASSERT_EQ(shown.size(), 2u) << "a year equal to the one asked is not shown";
    EXPECT_EQ(Shown(shown[0]), u"Cave");
    EXPECT_EQ(shown[0]->GetNameText(), u"Cave");
    EXPECT_EQ(Shown(shown[1]), u"Henge");
    // Fractions of the window, y growing southwards: the centre of the world is the middle.
    const F32X3 centre = dynamic_cast<CF32x3*>(Child(shown[0], u"Property/Point"))->ValueProperty().Get();
    EXPECT_NEAR(centre.x, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-6f);
    const F32X3 north = dynamic_cast<CF32x3*>(Child(shown[1], u"Property/Point"))->ValueProperty().Get();
    // Henge lies 15 degrees west of the centre longitude 15 in a world 90 wide: 0.5 - 0.167 =
    // 0.333.
    EXPECT_NEAR(north.x, 0.5f - 15.0f / 90.0f, 1e-6f);
    EXPECT_NEAR(north.y, 0.5f - 10.0f / 60.0f, 1e-6f);
    // The landmark's own picture is named by path; a landmark without one clears the link.
    auto* image = dynamic_cast<CReference*>(Child(shown[1], u"Property/Image"));
    EXPECT_EQ(image->ReferenceNodeProperty().GetTargetNode().As<CNode>(), Child(henge, u"Pictures/Image"));
    EXPECT_FALSE(dynamic_cast<CReference*>(Child(shown[0], u"Property/Image"))->ReferenceNodeProperty().GetTargetNode().IsAlive());
    EXPECT_TRUE(dynamic_cast<CReference*>(Child(shown[0], u"Property/Description"))->ReferenceNodeProperty().GetTargetNode().IsAlive());

    // A smaller year: Henge goes, Cave keeps its marker.
    CNode* cave = shown[0];
    m_Landmarks.FillLandmarkPool(0);
    shown = Enabled(pool);
    ASSERT_EQ(shown.size(), 1u);
    // Comparing pointers shows that the same clone was kept, which an equal name would not prove.
    EXPECT_EQ(shown[0], cave);
    EXPECT_EQ(pool->ActiveCountProperty().Get(), 1u);
    // Years compare signed: no landmark lies before the oldest.
    m_Landmarks.FillLandmarkPool(-40000);
    // Cave's year is not below itself. Compared as unsigned, -40000 would be a huge year and Henge
    // and Tower would appear.
    EXPECT_TRUE(Enabled(pool).empty());
}

TEST_F(LandmarkTest, NoPoolOrBrokenPointsShowNothing)
{
    Landmark(u"Lost", {NAN, 40.0f}, 0);
    m_Global->BuildLandmarkCatalogue();
    m_Landmarks.FillLandmarkPool(1000);
    EXPECT_EQ(TakeLog(u"no landmark pool"), 1u);
    CGroupClone* pool = LandmarkPool();
    m_Landmarks.FillLandmarkPool(1000);
    EXPECT_TRUE(Enabled(pool).empty());
    // No clone was even taken from the pool, which the check for enabled ones alone would miss.
    EXPECT_EQ(pool->GetChildCount(), 0u);
}

TEST_F(LandmarkTest, PropertyUtilitiesLinkAndParse)
{
    CNode* target = Make(u"Group", u"Tarvion/Target");
    auto* reference = dynamic_cast<CReference*>(Make(u"Reference", u"Tarvion/Menu/Link"));
    CPropertyReference& link = reference->ReferenceNodeProperty();
    LinkReferenceToNode(link, target);
    EXPECT_EQ(link.GetTargetNode().As<CNode>(), target);
    EXPECT_EQ(link.GetLink().GetText().ToString(), u"/Tarvion/Target") << "an empty link becomes absolute";
    LinkReferenceToNode(link, nullptr);
    EXPECT_FALSE(link.GetTargetNode().IsAlive());

    // The link was cleared just above, so the target found next can only come from resolving this
    // text.
    SetPropertyText(link, u"/Tarvion/Target");
    EXPECT_EQ(link.GetTargetNode().As<CNode>(), target);
    auto* number = Value<CF32>(u"Tarvion/Number", u"F32");
    SetPropertyText(number->ValueProperty(), u"2.5");
    EXPECT_EQ(number->ValueProperty().Get(), 2.5f);
}
