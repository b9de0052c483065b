#include "platform/Dialog.h"

#include "platform/Utf.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{
std::atomic<MessageBoxHandler> g_Handler{nullptr};
std::atomic<bool> g_Answer{true};

// Without a window layer nobody could answer a box: show it on standard error and go on.
bool DefaultMessageBox(const char16_t* caption, const char16_t* text, intptr_t, bool withCancel)
{
    std::string line = "[message box] ";
    line += ToUtf8(caption);
    line += ": ";
    line += ToUtf8(text);
    const bool answer = withCancel ? g_Answer.load() : true;
    line += withCancel ? (answer ? " -> OK\n" : " -> Cancel\n") : "\n";
    std::fputs(line.c_str(), stderr);
    return answer;
}

bool ShowBox(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel)
{
    const MessageBoxHandler handler = g_Handler.load();
    return (handler != nullptr ? handler : DefaultMessageBox)(caption, text, owner, withCancel);
}
}

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    g_Handler.store(handler);
}

void SetMessageBoxAnswer(bool ok)
{
    g_Answer.store(ok);
}

bool ShowOkCancelBox(const char16_t* caption, const char16_t* text, intptr_t owner)
{
    return ShowBox(caption, text, owner, true);
}

void ShowOsMessageBox(const char16_t* caption, const char16_t* text, intptr_t owner)
{
    ShowBox(caption, text, owner, false);
}
