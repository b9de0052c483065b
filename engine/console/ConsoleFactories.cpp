/*
 * Ties the type names of the console and remote-link nodes to the functions that create them, and
 * registers the frame functions of the four networked types under those same names.
 */
#include "engine/console/ConsoleFactories.h"

#include "engine/console/CommandScript.h"
#include "engine/console/Console.h"
#include "engine/console/Remote.h"
#include "engine/core/CoreFactories.h"
#include "engine/core/TypePasses.h"

namespace
{
const CNodeFactoryRow kFactories[] = {
    {u"Server", CreateServerNode},
    {u"Remote:Server", CreateRemoteServerNode},
    {u"Remote:Client", CreateRemoteClientNode},
    {u"Link:Remote", CreateLinkRemoteNode},
    {u"Console", CreateConsoleNode},
    {u"Script", CreateCommandScriptNode},
};
}

NodeFactory FindConsoleNodeFactory(const char16_t* typeName)
{
    return FindNodeFactoryIn(kFactories, typeName);
}

void InstallConsolePassSteps()
{
    // These names must match the rows of kFactories; Console and Script get no step here.
    SetTypePassStep(u"Server", UpdateServerNode);
    SetTypePassStep(u"Remote:Server", UpdateRemoteServerNode);
    SetTypePassStep(u"Remote:Client", UpdateRemoteClientNode);
    SetTypePassStep(u"Link:Remote", UpdateLinkRemoteNode);
    SetTypePassGate(u"Link:Remote", AnyLinkRemoteMarked);
}
