#include "platform/Dialog.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{
std::atomic<MessageBoxHandler> g_Handler{nullptr};
std::atomic<bool> g_Answer{true};

void AppendUtf8(std::string& out, const char16_t* text)
{
    for (const char16_t* p = text; p != nullptr && *p != 0; ++p)
    {
        uint32_t c = *p;
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD; // a lone surrogate
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
}

// Without a window layer nobody could answer a box: show it on standard error and go on.
bool DefaultMessageBox(const char16_t* caption, const char16_t* text, intptr_t, bool withCancel)
{
    std::string line = "[message box] ";
    AppendUtf8(line, caption);
    line += ": ";
    AppendUtf8(line, text);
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
