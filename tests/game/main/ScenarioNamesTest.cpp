// The peoples' names in a new game over the real data: NewGame on a small generated land with the
// clock moved by the test. The player's people and every computer people carry a name from their
// own list in the definitions; the entity window shows the player's people's name once it is set
// down; the names come back from a save, and a new game of the same seed names them alike. Their
// portraits show the peoples' sign over a colour of their own.
#include "engine/core/NodePath.h"
#include "engine/ui/Localization.h"
#include "game/entity/Definition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/FactionAI.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
class ScenarioNamesTest : public ScenarioMeadowFixture
{
protected:
    static CEntityFactionAI* Peoples()
    {
        return FindNodeAtPath(u"/Tarvion/Entity/Faction/AI/Entity").As<CEntityFactionAI>();
    }
    /// The entries of the entity's "Name" list for the instance; empty without one.
    static std::vector<std::u16string> NameList(CEntity& entity, uint16_t id)
    {
        std::vector<std::u16string> lines;
        auto* list = dynamic_cast<CStringLocalizationVector*>(entity.FindDefinition(
            id, CName(u"Localization"), CName(u"Name"), GetDefinitionType(u"String:Localization:Vector"),
            kSelectionRandom));
        if (list != nullptr)
            for (const char16_t* line : list->GetLines())
                lines.emplace_back(line);
        return lines;
    }
    static bool Holds(const std::vector<std::u16string>& lines, const std::u16string& name)
    {
        return std::find(lines.begin(), lines.end(), name) != lines.end();
    }
    /// The names of the live computer peoples by id.
    static std::map<uint16_t, std::u16string> PeopleNames(CEntityFactionAI& peoples)
    {
        std::map<uint16_t, std::u16string> names;
        for (uint16_t id : peoples.GetUsedIds())
            names[id] = peoples.GetNames().GetName(id);
        return names;
    }
    /// What the entity window's name line shows.
    static std::u16string ShownName()
    {
        CNode* name = FindNodeAtPath(u"/Tarvion/GUI/WindowEntity/Window/Property/Name").As<CNode>();
        return name != nullptr ? GetUiText(*name) : std::u16string(u"(no name line)");
    }
    /// The portrait the entity's portrait component fills for the instance into a bare sheet:
    /// its colour and the path of its sign; false when the sheet could not be made.
    static bool FillPortrait(CComponentPortrait& portrait, uint16_t id, F32X3& color, std::u16string& sign)
    {
        static char16_t sheets = u'A';
        const std::u16string path = u"/Tarvion/Test/PeoplePortrait" + std::u16string(1, sheets++);
        CNode* sheet = CreateNodeAtPath(CName(u"Group"), CName(path.c_str()), GetRootNode()).As<CNode>();
        CNode* face = CreateNodeAtPath(CName(u"Group"), CName((path + u"/Portrait").c_str()), GetRootNode()).As<CNode>();
        CNode* tint = CreateNodeAtPath(CName(u"F32x3"), CName((path + u"/Portrait/Color").c_str()), GetRootNode()).As<CNode>();
        CNode* layer = CreateNodeAtPath(CName(u"String"), CName((path + u"/Portrait/Sign").c_str()), GetRootNode()).As<CNode>();
        if (sheet == nullptr || face == nullptr || tint == nullptr || layer == nullptr)
            return false;
        // Blank as a portrait without definitions shows.
        SetUiF32X3(*tint, F32X3{1.0f, 1.0f, 1.0f});
        portrait.OnInstanceMessage(id, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(sheet));
        return GetUiF32X3(*tint, color) && !(sign = GetUiText(*layer)).empty();
    }
    /// Plays on until the day's top-up has brought the computer peoples, at most a day; false
    /// when the game ended or none came.
    bool PlayUntilPeoples()
    {
        for (uint32_t minutes = 0; minutes <= 24 * 60 + 10; minutes += 10)
        {
            CEntityFactionAI* peoples = Peoples();
            if (peoples != nullptr && !peoples->GetUsedIds().empty())
                return true;
            if (!AdvanceMinutes(10))
                return false;
        }
        return false;
    }
    /// Another new game of seed 7 in the same program, the tribe set down and played until the
    /// computer peoples come; false when any step failed.
    bool PlayAnotherGameUntilPeoples()
    {
        return RestartScenario(SmallNewGameOptions(7)) && DeployTribeNearMiddle() && PlayUntilPeoples();
    }
};
} // namespace

TEST_F(ScenarioNamesTest, PeoplesAreNamedFromTheirListsKeepTheirNamesThroughASaveAndAlikeForOneSeed)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_TRUE(faction != nullptr && faction->IsInstanceLive(0));
    const std::vector<std::u16string> clans = NameList(*faction, 0);
    ASSERT_GE(clans.size(), 8u) << "the player's people have a list of names";
    const std::u16string player = faction->GetNames().GetName(0);
    EXPECT_TRUE(Holds(clans, player)) << "the player's people are called \"" << ToUtf8(player.c_str()) << "\"";

    // Set down, the people are selected and the entity window shows their name.
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    for (int frame = 0; frame < 20 && ShownName() != player; ++frame)
        RunFrame();
    EXPECT_EQ(ShownName(), player);

    // The first day brings the computer peoples, each named from a list of their own.
    ASSERT_TRUE(PlayUntilPeoples());
    CEntityFactionAI* peoples = Peoples();
    ASSERT_TRUE(peoples != nullptr && !peoples->GetUsedIds().empty());
    const std::map<uint16_t, std::u16string> others = PeopleNames(*peoples);
    for (const auto& [id, name] : others)
    {
        const std::vector<std::u16string> folk = NameList(*peoples, id);
        ASSERT_GE(folk.size(), 8u) << "people " << id;
        EXPECT_TRUE(Holds(folk, name)) << "people " << id << " is called \"" << ToUtf8(name.c_str()) << "\"";
        EXPECT_FALSE(Holds(clans, name)) << "people " << id << " took a name of the player's list";
    }

    // Each people's portrait is the sign over a colour of the list, not the blank white.
    const auto checkPortrait = [](CEntity& entity, CComponentPortrait& portrait, uint16_t id) {
        F32X3 color{};
        std::u16string sign;
        ASSERT_TRUE(FillPortrait(portrait, id, color, sign)) << ToUtf8(entity.GetPathText().c_str()) << " " << id;
        EXPECT_NE(sign.find(u"Sign"), std::u16string::npos) << ToUtf8(sign.c_str());
        EXPECT_FALSE(color.x == 1.0f && color.y == 1.0f && color.z == 1.0f) << ToUtf8(entity.GetPathText().c_str());
    };
    checkPortrait(*faction, faction->GetPortrait(), 0);
    checkPortrait(*peoples, peoples->GetPortrait(), peoples->GetUsedIds().front());
    EXPECT_NE(faction->GetPortrait().GetPortraitPool(), nullptr) << "the peoples have a portrait pool";

    // A save loads back with every name.
    const std::string saved = SaveAndRead(u"Names");
    ASSERT_FALSE(saved.empty());
    CScenarioOptions load = SmallNewGameOptions(7);
    load.load = u"Names";
    ASSERT_TRUE(RestartScenario(load)) << "the load stopped at phase " << Runner().GetPhase();
    faction = FindPlayerFaction();
    peoples = Peoples();
    ASSERT_TRUE(faction != nullptr && faction->IsInstanceLive(0) && peoples != nullptr);
    EXPECT_EQ(faction->GetNames().GetName(0), player);
    EXPECT_EQ(PeopleNames(*peoples), others);

    // A new game of the same seed names the peoples as the first did.
    ASSERT_TRUE(PlayAnotherGameUntilPeoples()) << "the second game stopped at phase " << Runner().GetPhase();
    faction = FindPlayerFaction();
    peoples = Peoples();
    ASSERT_TRUE(faction != nullptr && faction->IsInstanceLive(0) && peoples != nullptr);
    EXPECT_EQ(faction->GetNames().GetName(0), player);
    EXPECT_EQ(PeopleNames(*peoples), others);
}
