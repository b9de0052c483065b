#include "platform/Dialog.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct CShown
{
    std::u16string caption;
    std::u16string text;
    intptr_t owner = 0;
    bool withCancel = false;
    int count = 0;
};
CShown g_Shown;

bool RecordBox(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel)
{
    g_Shown = {caption, text, owner, withCancel, g_Shown.count + 1};
    return false;
}
}

TEST(Dialog, HeadlessBoxesAnswerTheSetAnswerAtOnce)
{
    EXPECT_TRUE(ShowOkCancelBox(u"Caption", u"Proceed? \u00e9\U0001F600", -1)); // OK at start
    SetMessageBoxAnswer(false);
    EXPECT_FALSE(ShowOkCancelBox(u"Caption", u"Proceed?", -1));
    ShowOsMessageBox(u"Caption", u"Just so you know", -1);
    SetMessageBoxAnswer(true);
    EXPECT_TRUE(ShowOkCancelBox(u"Caption", u"Proceed?", 0));
}

TEST(Dialog, APluggedHandlerShowsEveryBoxUntilRemoved)
{
    SetMessageBoxHandler(RecordBox);
    EXPECT_FALSE(ShowOkCancelBox(u"Quit", u"Really quit?", 1234));
    EXPECT_EQ(g_Shown.caption, u"Quit");
    EXPECT_EQ(g_Shown.text, u"Really quit?");
    EXPECT_EQ(g_Shown.owner, 1234);
    EXPECT_TRUE(g_Shown.withCancel);

    ShowOsMessageBox(u"Game Crashed!", u"Press Ok to continue", -1);
    EXPECT_EQ(g_Shown.count, 2);
    EXPECT_EQ(g_Shown.owner, -1);
    EXPECT_FALSE(g_Shown.withCancel);

    SetMessageBoxHandler(nullptr);
    EXPECT_TRUE(ShowOkCancelBox(u"Quit", u"Really quit?", 0));
    EXPECT_EQ(g_Shown.count, 2);
}
