#include "engine/nodes/logic/Goto.h"

CF32Goto::CF32Goto(const char16_t* name) : CF32(name), m_TimeProperty(this)
{
    AddProperty(&m_TimeProperty);
}

// The time reference takes itself out of the property list when it is destroyed.
CF32Goto::~CF32Goto() = default;

void CF32Goto::Update() {}

CF32Cooldown::CF32Cooldown(const char16_t* name) : CF32(name) {}
void CF32Cooldown::Update() {}

CFunctionOutput::CFunctionOutput(const char16_t* name) : CNode(name) {}
CFunctionSwizzle::CFunctionSwizzle(const char16_t* name) : CFunctionOutput(name) {}
CFunctionSeed::CFunctionSeed(const char16_t* name) : CFunctionOutput(name) {}
