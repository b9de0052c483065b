// The mods page's list in the program's own states and node files, with more mods than it has
// room for: the rows past its end are clipped and the list scrolls to reach them. A program of
// its own: the mods page's suite plays the start again, after which its list is not read anew.
#include "game/platform/MenuMods.h"

#include "tests/game/platform/MenuProgramSupport.h"

#include "engine/nodes/transform/Tx.h"
#include "engine/ui/Control.h"
#include "game/platform/StateEdition.h"
#include "game/platform/StateMenu.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
class MenuModsScrollProgramTest : public CModsProgramTest
{
};
} // namespace

// More mods than the page's list has room for: the rows past its end are clipped, and scrolling
// the list to its end brings the last row into view, its first out.
TEST_F(MenuModsScrollProgramTest, AListLongerThanThePageScrollsToItsLastMod)
{
    for (int i = 1; i <= 7; ++i)
    {
        // As a player goes: the page shows the mod made last before the next is made.
        Menu()->SetMode(kMenuModeMod);
        if (i > 1)
        {
            const std::u16string last = u"Long List " + std::u16string(1, char16_t(u'0' + i - 1));
            ASSERT_TRUE(RunFramesUntil([&] { return Entry(last.c_str()) != nullptr; }, 2000));
        }
        SendEvent(u"Menu:UI:Mod:Create:Generic", nullptr, nullptr);
        ASSERT_EQ(GetCurrentStateId(), kStateIdEditionGeneric);
        CStateEdition* editor = GetStateEditionNode().As<CStateEdition>();
        editor->TitleProperty().Set(u"Long List " + std::u16string(1, char16_t(u'0' + i)));
        editor->DescriptionProperty().Set(u"One of many");
        editor->ChangelogProperty().Set(u"First");
        Click(kEditionAcceptEvent);
        Click(kEditionConfirmEvent);
        ASSERT_EQ(GetCurrentStateId(), kStateIdMenu);
    }
    Menu()->SetMode(kMenuModeMod);
    ASSERT_TRUE(RunFramesUntil([] { return Entry(u"Long List 7") != nullptr; }, 2000));
    RunFramesUntil([] { return false; }, 20);

    const std::u16string listPath = u"/Tarvion/Menu/Page/Mod/Page/Interface/Root/Window/List";
    auto* list = dynamic_cast<CTx*>(FindNodeAtPath(listPath.c_str()).As<CNode>());
    auto* scroll = dynamic_cast<CComponentScroll*>(FindNodeAtPath((listPath + u"/Rows/Scroll").c_str()).As<CNode>());
    ASSERT_NE(list, nullptr);
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->ActiveProperty().Get()) << "the rows fit the list";
    const float top = list->PositionGlobalProperty().Get().y + list->ScaleGlobalProperty().Get().y / 2;
    const float bottom = list->PositionGlobalProperty().Get().y - list->ScaleGlobalProperty().Get().y / 2;
    // The rows' middles, top first.
    const auto rows = [] {
        std::vector<float> heights;
        CNode* pool = FindNodeAtPath(kModPoolPath).As<CNode>();
        for (const CHandle& child : pool->GetChildren())
            if (CNode* row = child.As<CNode>(); row != nullptr && row->GetStateIndex() != kStateDisabled)
                if (auto* main = dynamic_cast<CTx*>(row->FindChild(CName(u"Main")).As<CNode>()))
                    heights.push_back(main->PositionGlobalProperty().Get().y);
        std::sort(heights.rbegin(), heights.rend());
        return heights;
    };
    const std::vector<float> before = rows();
    ASSERT_GE(before.size(), 7u);
    EXPECT_LT(top - before.front(), 100.0f) << "the first row is not at the top";
    EXPECT_LT(before.back(), bottom) << "the last row is within the list before any scrolling";

    scroll->ScrollTo(1.0f);
    RunFramesUntil([] { return false; }, 20);
    const std::vector<float> after = rows();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_GT(after.back(), bottom) << "the last row cannot be reached";
    EXPECT_GT(after.front(), top) << "the first row is still in view";
    EXPECT_GT(scroll->ValueProperty().Get(), 0.99f);
    scroll->ScrollTo(0.0f);
    RunFramesUntil([] { return false; }, 20);
    Menu()->SetMode(kMenuModeNone);
}
