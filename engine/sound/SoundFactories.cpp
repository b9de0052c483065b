/*
 * Maps the type name `System:Sound` to its factory through a one-row table and installs the step
 * that updates that node.
 */
#include "engine/sound/SoundFactories.h"

#include "engine/core/CoreFactories.h"
#include "engine/core/TypePasses.h"
#include "engine/sound/SystemSound.h"

namespace
{
const CNodeFactoryRow kFactories[] = {
    {u"System:Sound", CreateSystemSoundNode},
};
}

NodeFactory FindSoundNodeFactory(const char16_t* typeName)
{
    return FindNodeFactoryIn(kFactories, typeName);
}

void InstallSoundPassSteps()
{
    SetTypePassStep(u"System:Sound", UpdateSystemSoundNode);
}
