// Command-script text as a console line or a Script node's text hands it over: UTF-16LE lines
// split at line feeds. Each parse keeps only printable tokens; a run on a small tree never
// destroys the node that holds the script, and stops within its command limit.
// Reader: engine/console/CommandScript.cpp engine/console/CommandScriptProperties.cpp
// Reader: engine/console/CommandScriptFlow.cpp
#include "engine/console/CommandScript.h"
#include "engine/core/NodePath.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    const std::u16string text = FuzzUnits(data, size);
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == u'\n')
        {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    CHandle holder = CreateNodeAtPath(CName(u"Script"), CName(u"/Fuzz/Holder"), GetRootNode());
    {
        CCommandScript script;
        script.SetOwner(holder);
        script.SetActiveNode(holder);
        script.SetAccepting(true);
        script.SetCommandLimit(200);
        script.Parse(lines);
        if (script.GetCommands().size() > lines.size())
            FuzzAbort("a line gives at most one command");
        for (const CCommandScript::Command& command : script.GetCommands())
        {
            if (command.empty())
                FuzzAbort("a command has a keyword token");
            for (const std::u16string& token : command)
                for (char16_t c : token)
                    if (c < 32 || c > 126 || c == u' ')
                        FuzzAbort("tokens hold printable characters without spaces");
        }
        for (int run = 0; run < 3; ++run)
            script.Run();
        if (!holder.IsAlive())
            FuzzAbort("the running script's holder survives");
    }
    CHandle fuzz = FindNodeFrom(CName(u"/Fuzz"), false, GetRootNode());
    DeleteNode(fuzz);
    holder.Release();
    FuzzForgetEvents();
    return 0;
}
