/*
 * Maps the type names of engine nodes to the functions that create them, and gives some of those
 * types a step to run in the update pass. A single constant table holds the names and factories;
 * lookup by name, the count and access by index all read it, so a new row reaches all three at
 * once. The pass steps are a separate list tied to the table only by the spelling of the type
 * name. Nothing here creates a node until a caller invokes the factory it was given.
 */
#include "engine/nodes/NodeFactories.h"

#include "engine/core/TypePasses.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/logic/EventLog.h"
#include "engine/nodes/logic/Goto.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/logic/Link.h"
#include "engine/nodes/logic/Switch.h"
#include "engine/nodes/spatial/Spatial.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/time/Timeline.h"
#include "engine/nodes/time/Timer.h"
#include "engine/nodes/transform/Billboard.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/nodes/value/Function.h"
#include "engine/nodes/value/Noise.h"
#include "engine/nodes/value/Set.h"
#include "engine/nodes/value/StringVector.h"
#include "engine/nodes/value/ValueNode.h"

#include <string_view>

namespace
{
// Gives each node class a plain function of one shared signature, so that its address fits in the
// table. T needs a constructor that takes the name and must convert to CNode. The node comes from
// new, so whoever calls the factory has to arrange for its release.
template <class T>
CNode* Make(const char16_t* name)
{
    return new T(name);
}

struct SFactoryRow
{
    // Points at a string literal, so a name handed out by GetEngineNodeFactoryName stays valid for
    // the whole run.
    const char16_t* name;
    NodeFactory factory;
};

// In the engine's registration order, so that a caller walking the table registers them in it.
const SFactoryRow g_Factories[] = {
    {u"Tx", &Make<CTx>},
    {u"Set", &Make<CSet>},
    {u"Set:2D", &Make<CSet2D>},
    {u"Reset", &Make<CReset>},
    {u"Event", &Make<CEventNode>},
    {u"Log", &Make<CLog>},
    {u"Link", &Make<CLink>},
    {u"Link:Vector", &Make<CLinkVector>},
    {u"Link:Sync", &Make<CLinkSync>},
    {u"Timer:Once", &CreateTimerOnceNode},
    {u"Timer:Loop", &CreateTimerLoopNode},
    {u"Time", &CreateTimeNode},
    {u"Timeline", &Make<CTimeline>},
    {u"Switch", &Make<CSwitch>},
    {u"Switch:Reference", &Make<CSwitchReference>},
    {u"Switch:Event", &Make<CSwitchEvent>},
    {u"Animator:Tx", &Make<CAnimatorTx>},
    {u"Animator:Vector", &Make<CAnimatorVector>},
    {u"Animation:Tx", &Make<CAnimationTx>},
    {u"Tx:Mesh", &Make<CTxMesh>},
    {u"Tx:Follow", &Make<CTxFollow>},
    {u"Tx:Heading", &Make<CTxHeading>},
    {u"Tx:Array", &Make<CTxArray>},
    {u"Clone", &Make<CClone>},
    {u"Tx:Clone", &Make<CTxClone>},
    {u"Group:Clone", &Make<CGroupClone>},
    {u"Bool", &Make<CBool>},
    {u"U32", &Make<CU32>},
    {u"U32x2", &Make<CU32x2>},
    {u"U32x3", &Make<CU32x3>},
    {u"S32", &Make<CS32>},
    {u"S32x2", &Make<CS32x2>},
    {u"S32x3", &Make<CS32x3>},
    {u"F32", &Make<CF32>},
    {u"F32x2", &Make<CF32x2>},
    {u"F32x3", &Make<CF32x3>},
    {u"F32x4", &Make<CF32x4>},
    {u"String", &Make<CString>},
    {u"Path", &Make<CPath>},
    {u"Enumeration", &Make<CEnumeration>},
    {u"Buffer", &Make<CBuffer>},
    {u"U32:Vector", &Make<CU32Vector>},
    {u"F32:Vector", &Make<CF32Vector>},
    {u"F32x2:Vector", &Make<CF32x2Vector>},
    {u"F32x3:Vector", &Make<CF32x3Vector>},
    {u"F32x4:Vector", &Make<CF32x4Vector>},
    {u"String:Vector", &Make<CStringVector>},
    {u"Bool:Function", &Make<CBoolFunction>},
    {u"String:Function", &Make<CStringFunction>},
    {u"F32:Function", &Make<CF32Function>},
    {u"F32x2:Function", &Make<CF32x2Function>},
    {u"F32x3:Function", &Make<CF32x3Function>},
    {u"F32x4:Function", &Make<CF32x4Function>},
    {u"F32:Cooldown", &Make<CF32Cooldown>},
    {u"F32:Goto", &Make<CF32Goto>},
    {u"Function:Swizzle", &Make<CFunctionSwizzle>},
    {u"Function:Seed", &Make<CFunctionSeed>},
    {u"Noise:F32", &Make<CNoiseF32>},
    {u"Noise:F32x2", &Make<CNoiseF32x2>},
    {u"Noise:F32x3", &Make<CNoiseF32x3>},
    {u"U32:Animator", &Make<CU32Animator>},
    {u"S32:Animator", &Make<CS32Animator>},
    {u"F32:Animator", &Make<CF32Animator>},
    {u"F32x2:Animator", &Make<CF32x2Animator>},
    {u"F32x3:Animator", &Make<CF32x3Animator>},
    {u"String:Animator", &Make<CStringAnimator>},
    {u"Animation:String", &Make<CAnimationString>},
    {u"Animation:F32x3", &Make<CAnimationF32x3>},
    {u"Animation:F32x2", &Make<CAnimationF32x2>},
    {u"Animation:F32", &Make<CAnimationF32>},
    {u"Animation:S32", &Make<CAnimationS32>},
    {u"Animation:U32", &Make<CAnimationU32>},
    {u"Color", &Make<CColor>},
    {u"Flock", &Make<CFlock>},
    {u"Flock:Agent", &Make<CFlockAgent>},
    {u"Flock:Target", &Make<CFlockTarget>},
    {u"Wind", &Make<CWind>},
    {u"Tx:Tracker", &Make<CTxTracker>},
    {u"Component:Velocity", &Make<CComponentVelocity>},
    {u"Component:Projection", &Make<CComponentProjection>},
    {u"Heightmap:Tx", &Make<CHeightmapTx>},
    {u"Range", &Make<CRange>},
    {u"Nearest", &Make<CNearest>},
    {u"Nearest:Tx", &Make<CNearestTx>},
    {u"Dock:Tx", &Make<CDockTx>},
    {u"Tx:Blend", &Make<CTxBlend>},
    {u"Polar:Tx", &Make<CPolarTx>},
    {u"Space:Move", &Make<CSpaceMove>},
    {u"Orbit", &Make<COrbit>},
    {u"SkyBody", &Make<CSkyBody>},
};

// Worked out from the table itself, so it follows when rows are added or removed.
constexpr unsigned kFactoryCount = sizeof(g_Factories) / sizeof(g_Factories[0]);
} // namespace

// Finds the factory by a walk from the first row, so the first match would win if a name were
// listed twice. Null stands for both a null name and an unknown one, and callers must test for it
// before they call the result.
NodeFactory FindEngineNodeFactory(const char16_t* typeName)
{
    // A string view must not be built from a null pointer, as it would read through it to find the
    // length.
    if (typeName == nullptr)
        return nullptr;
    const std::u16string_view name(typeName);
    // The views compare characters, not addresses, and the whole name has to match with its case:
    // "Tx" does not find "Tx:Mesh", nor does "tx" find "Tx".
    for (const SFactoryRow& row : g_Factories)
        if (name == row.name)
            return row.factory;
    return nullptr;
}

// Valid indexes for GetEngineNodeFactoryName run from 0 to one below this number.
unsigned CountEngineNodeFactories()
{
    return kFactoryCount;
}

// An index past the last row gives null rather than a read outside the table, so a walk can stop
// at the count or at the first null.
const char16_t* GetEngineNodeFactoryName(unsigned index)
{
    return index < kFactoryCount ? g_Factories[index].name : nullptr;
}

// Registers an update step for the types that need one from this layer; other rows, such as "Tx"
// or "Color", get none here. Each name must be spelled as in the table, and the class must be the
// one its factory creates, because the step calls that class's Update. A new type with such an
// Update needs a line here as well as its row.
void InstallNodesPassSteps()
{
    // The class and its Update are template arguments, so each type gets a step function of its
    // own and no node object is needed at this point.
    SetTypePassStep(u"Wind", RunPassUpdate<CWind, &CWind::Update>);
    SetTypePassStep(u"Time", RunPassUpdate<CTime, &CTime::Update>);
    SetTypePassStep(u"Timer:Once", RunPassUpdate<CTimerOnce, &CTimerOnce::Update>);
    SetTypePassStep(u"Timer:Loop", RunPassUpdate<CTimerLoop, &CTimerLoop::Update>);
    SetTypePassStep(u"F32:Goto", RunPassUpdate<CF32Goto, &CF32Goto::Update>);
    SetTypePassStep(u"F32:Cooldown", RunPassUpdate<CF32Cooldown, &CF32Cooldown::Update>);
    SetTypePassStep(u"Tx:Follow", RunPassUpdate<CTxFollow, &CTxFollow::Update>);
    SetTypePassStep(u"Tx:Tracker", RunPassUpdate<CTxTracker, &CTxTracker::Update>);
    SetTypePassStep(u"Component:Velocity", RunPassUpdate<CComponentVelocity, &CComponentVelocity::Update>);
    SetTypePassStep(u"Flock", RunPassUpdate<CFlock, &CFlock::Update>);
    SetTypePassStep(u"Nearest", RunPassUpdate<CNearest, &CNearest::Update>);
    SetTypePassStep(u"Nearest:Tx", RunPassUpdate<CNearestTx, &CNearestTx::Update>);
    SetTypePassStep(u"Dock:Tx", RunPassUpdate<CDockTx, &CDockTx::Update>);
    SetTypePassStep(u"Tx:Blend", RunPassUpdate<CTxBlend, &CTxBlend::Update>);
}
