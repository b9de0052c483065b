#include "engine/console/Console.h"

#include "engine/core/Event.h"

namespace
{
// The console's handlers: texts and input are kept; commands come with the command scripts.
bool OnConsoleControl(CEventPayload*, void*)
{
    return false;
}

bool OnConsoleLog(CEventPayload* event, void* userData)
{
    auto* console = static_cast<CConsole*>(userData);
    if (console == nullptr || event == nullptr)
        return false;
    event->SetPosition(0);
    std::u16string line;
    if (event->ReadString(line))
        console->AddLine(line);
    return true;
}

bool OnConsoleNodeChange(CEventPayload*, void*)
{
    return false;
}

bool OnConsoleClipboard(CEventPayload*, void*)
{
    return false;
}
} // namespace

CConsole::CConsole(const char16_t* name) : CNode(name)
{
    RegisterEventHandler(u"Control", OnConsoleControl, this, nullptr, nullptr);
    RegisterEventHandler(u"Log", OnConsoleLog, this, nullptr, nullptr);
    RegisterEventHandler(u"Script:NodeChange", OnConsoleNodeChange, this, nullptr, nullptr);
    RegisterEventHandler(u"Clipboard", OnConsoleClipboard, this, nullptr, nullptr);
}

CConsole::~CConsole()
{
    UnregisterEventHandler(u"Control", OnConsoleControl, this, nullptr, nullptr);
    UnregisterEventHandler(u"Log", OnConsoleLog, this, nullptr, nullptr);
    UnregisterEventHandler(u"Script:NodeChange", OnConsoleNodeChange, this, nullptr, nullptr);
    UnregisterEventHandler(u"Clipboard", OnConsoleClipboard, this, nullptr, nullptr);
}
