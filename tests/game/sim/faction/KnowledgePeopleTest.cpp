// Knowledge with real people on a land: the place that teaches a learner up to its density and
// announces each rise, and the knowledge list of a person's panel.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "game/entity/Notification.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/world/World.h"

#include <deque>
#include <string>
#include <vector>

namespace
{
std::deque<float>& KnowledgeDraws()
{
    static std::deque<float> draws;
    return draws;
}

class KnowledgePeopleTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Knowledge", u"", &CreateNewNode<CEntityKnowledge>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Notification:Target", u"", &CreateNewNode<CEntityNotificationTarget>, true);
        RegisterNodeType(
            u"Texture2", u"", [](const char16_t* name) -> CNode* { return new CTexture2(name); }, true)
            .Release();
        Node(u"Entity:Global", u"Tarvion/Entity/Global");
        Node(u"Group:File", u"Tarvion/Entity/Notification/KnowledgeIncreased");
        Node(u"Entity:Notification:Target", u"Tarvion/Entity/Notification/KnowledgeIncreased/Entity");
        m_Fire = Knowledge(u"Fire");
        m_Pottery = Knowledge(u"Pottery");
        m_Id = SpawnPerson();
        ASSERT_NE(m_Id, kNoInstanceId);
        KnowledgeDraws().clear();
        SetGameRandomSource([] {
            if (KnowledgeDraws().empty())
                return 1.0f;
            const float value = KnowledgeDraws().front();
            KnowledgeDraws().pop_front();
            return value;
        });
    }
    void TearDown() override
    {
        SetGameRandomSource(nullptr);
        CreatureTest::TearDown();
    }

    CNode* Node(const char16_t* type, const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Made.push_back(node);
        if (CNode* made = node.As<CNode>())
            made->SetState(kStateEnabled);
        return node.As<CNode>();
    }
    /// A knowledge at home everywhere in every year (no image: density 1).
    CEntityKnowledge* Knowledge(const std::u16string& name)
    {
        const std::u16string folder = u"Tarvion/Entity/Knowledge/List/" + name;
        Node(u"Group:File", folder);
        auto* knowledge = dynamic_cast<CEntityKnowledge*>(Node(u"Entity:Knowledge", folder + u"/Entity"));
        if (knowledge != nullptr)
        {
            knowledge->GetDistribution().HistoryRangeYearProperty().Set(S32X2{-100000, 100000});
            knowledge->GetDistribution().SetYear(0.0f);
            knowledge->UIThresholdProperty().Set(0.1f);
        }
        return knowledge;
    }
    /// The whole planet one texel of the byte: the place's density is (byte / 255 - 0.25) x 4 / 3.
    void Density(CEntityKnowledge& knowledge, const std::u16string& name, uint8_t byte)
    {
        auto* texture = dynamic_cast<CTexture2*>(Node(u"Texture2", u"Tarvion/Entity/Knowledge/List/" + name + u"/Distribution"));
        ASSERT_NE(texture, nullptr);
        texture->SizeProperty().Set(U32X2{1, 1});
        texture->PixelFormatProperty().SetIndex(kPixelFormatR8);
        texture->BufferProperty().Set(std::vector<uint8_t>{byte});
        m_Log.Take(u"can't be created");
        // The image is looked up again with the year.
        knowledge.GetDistribution().OnEvent(kGameMessageCreate, nullptr);
        knowledge.GetDistribution().SetYear(0.0f);
    }

    CEntityKnowledge* m_Fire = nullptr;
    CEntityKnowledge* m_Pottery = nullptr;
    uint16_t m_Id = kNoInstanceId;
};
} // namespace

TEST_F(KnowledgePeopleTest, APlaceTeachesALearnerAheadOfItsPeopleUpToItsDensityAndAnnouncesEachRise)
{
    ASSERT_NE(m_Fire, nullptr);
    Density(*m_Fire, u"Fire", 153);
    const float b = (153.0f / 255.0f - 0.25f) * 1.3333334f;
    ASSERT_NEAR(m_Fire->GetDistribution().GetDensityAtGeo(0.0f, 40.0f), b, 1e-5f);
    CComponentKnowledge& knowledge = Alive()->GetKnowledge();
    // No people of its own: the learner is as far as its people. Draws: the try, the rise.
    const struct
    {
        float value;
        float rise;
        float after;
        size_t posted;
    } cases[] = {
        {0.3f, 0.0f, 0.35f, 1},      // up by 0.05
        {0.44f, 0.0f, b, 1},         // capped at the place's density
        {b, 0.0f, b, 0},             // the place teaches no more
        {0.46f, 0.0f, b, 1},         // just below it, up to it
        {0.3f, 0.99f, 0.3f, 0},      // the rise not drawn
    };
    for (const auto& c : cases)
    {
        SetTraitValue(Alive(), m_Id, m_Fire, c.value, kNoInstanceHandle);
        KnowledgeDraws() = {0.0f, c.rise};
        EXPECT_NEAR(knowledge.Learn(m_Id, m_Fire, 1.0f, false), c.after, 1e-5f) << c.value;
        EXPECT_EQ(TakeLog(u"Notification KnowledgeIncreased"), c.posted) << c.value;
        // The log drops a line that repeats the one before: each case starts a new one.
        PrintLog(kLogInfo, u"next case");
        TakeLog(u"next case");
    }
}

TEST_F(KnowledgePeopleTest, ThePersonsPanelListsWhatItKnowsAboveEachThresholdWithTheValueShownBefore)
{
    ASSERT_TRUE(m_Fire && m_Pottery);
    // The row every item copies: a node file's tree, ready from the start.
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    Node(u"Group:File", u"Ui/KnownMaster");
    Node(u"Reference", u"Ui/KnownMaster/Main");
    auto* previous = dynamic_cast<CF32*>(Node(u"F32", u"Ui/KnownMaster/Property/ValuePrevious"));
    CNode* panel = Node(u"Group", u"Ui/Card");
    Node(u"Group", u"Ui/Card/Knowledge");
    auto* pool = dynamic_cast<CGroupClone*>(Node(u"Group:Clone", u"Ui/Card/Knowledge/Pool"));
    ASSERT_TRUE(previous && panel && pool);
    pool->AssetProperty().SetLinkText(u"/Ui/KnownMaster");
    pool->SetState(kStateDisabled);

    CComponentKnowledge& knowledge = Alive()->GetKnowledge();
    SetTraitValue(Alive(), m_Id, m_Fire, 0.5f, kNoInstanceHandle);
    SetTraitValue(Alive(), m_Id, m_Pottery, 0.05f, kNoInstanceHandle);
    knowledge.CopyShownValues(m_Id);
    SetTraitValue(Alive(), m_Id, m_Fire, 0.6f, kNoInstanceHandle);
    knowledge.OnInstanceMessage(m_Id, kInstanceMessageFillUi, 0, MessageWordOf(panel));
    EXPECT_EQ(pool->GetStateIndex(), kStateEnabled);
    const auto item = [&](const char16_t* name) { return pool->FindChild(CName(name)).As<CNode>(); };
    ASSERT_NE(item(u"Fire"), nullptr) << "named after the knowledge";
    EXPECT_NE(item(u"Fire")->GetStateIndex(), kStateDisabled);
    EXPECT_TRUE(item(u"Pottery") == nullptr || item(u"Pottery")->GetStateIndex() == kStateDisabled)
        << "at or below its threshold";
    CNode* property = item(u"Fire")->FindChild(CName(u"Property")).As<CNode>();
    auto* shown = property != nullptr ? dynamic_cast<CF32*>(property->FindChild(CName(u"ValuePrevious")).As<CNode>()) : nullptr;
    ASSERT_NE(shown, nullptr);
    EXPECT_FLOAT_EQ(shown->ValueProperty().Get(), 0.5f) << "the value shown before the change";
    EXPECT_EQ(shown->GetStateIndex(), kStateEnabled);

    // One entry crossing its threshold (message 60 with its column) shows or drops its item.
    SetTraitValue(Alive(), m_Id, m_Pottery, 0.3f, kNoInstanceHandle);
    const int32_t pottery = Alive()->GetTraits().FindEntry(m_Id, m_Pottery, kNoInstanceHandle);
    knowledge.OnInstanceMessage(m_Id, kTraitMessageItem, uint32_t(pottery), MessageWordOf(panel));
    ASSERT_NE(item(u"Pottery"), nullptr);
    EXPECT_NE(item(u"Pottery")->GetStateIndex(), kStateDisabled);
    SetTraitValue(Alive(), m_Id, m_Fire, 0.05f, kNoInstanceHandle);
    const int32_t fire = Alive()->GetTraits().FindEntry(m_Id, m_Fire, kNoInstanceHandle);
    knowledge.OnInstanceMessage(m_Id, kTraitMessageItem, uint32_t(fire), MessageWordOf(panel));
    EXPECT_EQ(item(u"Fire")->GetStateIndex(), kStateDisabled);

    // The refresh keeps what is still shown; unbinding lets everything go.
    knowledge.OnInstanceMessage(m_Id, kInstanceMessageFillPanel, 0, MessageWordOf(panel));
    EXPECT_NE(item(u"Pottery")->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(item(u"Fire")->GetStateIndex(), kStateDisabled);
    knowledge.OnInstanceMessage(m_Id, kInstanceMessagePanelUnbound, 0, MessageWordOf(panel));
    EXPECT_TRUE(pool->IsAllDisabled());
}
