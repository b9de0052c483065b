#include "platform/Dialog.h"

#include "platform/Utf.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace
{
std::atomic<MessageBoxHandler> g_Handler{nullptr};
std::atomic<bool> g_Answer{true};

void WriteBoxLine(const char16_t* caption, const char16_t* text, bool withCancel, bool answer)
{
    std::string line = "[message box] ";
    line += ToUtf8(caption);
    line += ": ";
    line += ToUtf8(text);
    line += withCancel ? (answer ? " -> OK\n" : " -> Cancel\n") : "\n";
    std::fputs(line.c_str(), stderr);
}

// Nobody could answer a box here: show it on standard error and go on.
bool DefaultMessageBox(const char16_t* caption, const char16_t* text, intptr_t, bool withCancel)
{
    const bool answer = withCancel ? g_Answer.load() : true;
    WriteBoxLine(caption, text, withCancel, answer);
    return answer;
}

bool ShowBox(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel)
{
    const MessageBoxHandler handler = g_Handler.load();
    return (handler != nullptr ? handler : DefaultMessageBox)(caption, text, owner, withCancel);
}
}

bool ShowNativeMessageBox(const char16_t* caption, const char16_t* text, intptr_t, bool withCancel)
{
    const std::string title = ToUtf8(caption != nullptr ? caption : u"");
    const std::string message = ToUtf8(text != nullptr ? text : u"");
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
    };
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_ERROR;
    data.title = title.c_str();
    data.message = message.c_str();
    data.numbuttons = withCancel ? 2 : 1;
    data.buttons = buttons;
    int chosen = 1;
    // SDL's box opens its own connection to the display and needs neither SDL_Init nor a window;
    // without a display it fails at once.
    const bool shown = SDL_ShowMessageBox(&data, &chosen) == 0;
    const bool answer = !shown || chosen != 0;
    WriteBoxLine(caption != nullptr ? caption : u"", text != nullptr ? text : u"", withCancel, answer);
    return answer;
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
