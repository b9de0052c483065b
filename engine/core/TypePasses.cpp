/*
 * Runs the recurring work of node types from a map that holds, by type name, a step function and
 * an optional gate. SetTypePassStep and SetTypePassGate fill the map. The plain passes go through
 * WalkInstalled, which finds the type, asks the gate and passes the step on. Wind, Time, Input,
 * Component:Projection, the text cursors and the materials fetch their step with GetTypePassStep.
 * All paths end in the WalkTypeInstances overload that takes a CNodeType, which calls the step on
 * each active instance. The map has no lock, so it belongs to the thread that runs the passes.
 */
#include "engine/core/TypePasses.h"

#include "engine/core/Frame.h"
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/Property.h"
#include "engine/core/PropertyValue.h"

#include <string>
#include <map>
#include <string_view>

namespace
{
// Looked up by view, so the passes' per-frame lookups allocate nothing.
struct SInstalledPass
{
    TypePassStep step = nullptr;
    // Null means that nothing holds the pass back.
    TypePassGate gate = nullptr;
};
using StepMap = std::map<std::u16string, SInstalledPass, std::less<>>;

// The map is built on first use, so a step can be installed from another file's static
// initialization whatever the order in which the files are initialized.
StepMap& Steps()
{
    static StepMap steps;
    return steps;
}

// The pass of a type whose step another subsystem installs.
void WalkInstalled(const CName& typeName, EWalkAhead ahead = EWalkAhead::kNode)
{
    // The type is looked up before the map and the gate, so the gate of an unregistered type is
    // not called.
    auto position = LookupNodeType(typeName);
    if (position == GetNodeTypeMap().end())
        return;
    auto found = Steps().find(std::u16string_view(typeName.text, static_cast<size_t>(typeName.length)));
    // A type without an entry gets an empty pass and is still walked, with a null step. Only a
    // gate that answers false skips the walk, and with it the partitioning that the walk does.
    const SInstalledPass installed = found != Steps().end() ? found->second : SInstalledPass{};
    if (installed.gate != nullptr && !installed.gate())
        return;
    WalkTypeInstances(GetNodeTypeSlot(position->second).As<CNodeType>(), installed.step, ahead);
}

// Constant names: the registry's lookup finds them by text pointer and length.
#define QOR_TYPE_NAME(variable, text) const CName variable(u"" text, sizeof(u"" text) / sizeof(char16_t) - 1)

// The length comes from the literal's size without its NUL: u"Server" takes 14 bytes, so 14 / 2 -
// 1 = 6. The macro therefore needs a string literal; a pointer would give the size of the pointer.
QOR_TYPE_NAME(kServer, "Server");
QOR_TYPE_NAME(kRemoteServer, "Remote:Server");
QOR_TYPE_NAME(kRemoteClient, "Remote:Client");
QOR_TYPE_NAME(kLinkRemote, "Link:Remote");
QOR_TYPE_NAME(kTimerOnce, "Timer:Once");
QOR_TYPE_NAME(kTimerLoop, "Timer:Loop");
QOR_TYPE_NAME(kF32Cooldown, "F32:Cooldown");
QOR_TYPE_NAME(kF32Goto, "F32:Goto");
QOR_TYPE_NAME(kTxFollow, "Tx:Follow");
QOR_TYPE_NAME(kTxTracker, "Tx:Tracker");
QOR_TYPE_NAME(kComponentVelocity, "Component:Velocity");
QOR_TYPE_NAME(kFlock, "Flock");
QOR_TYPE_NAME(kNearest, "Nearest");
QOR_TYPE_NAME(kNearestTx, "Nearest:Tx");
QOR_TYPE_NAME(kDockTx, "Dock:Tx");
QOR_TYPE_NAME(kGroupFileModule, "Group:File:Module");
QOR_TYPE_NAME(kSystemSound, "System:Sound");
QOR_TYPE_NAME(kTxBlend, "Tx:Blend");
QOR_TYPE_NAME(kComponentProjection, "Component:Projection");
QOR_TYPE_NAME(kSystemLayout, "System:Layout");
QOR_TYPE_NAME(kSystemUi, "System:Ui");
QOR_TYPE_NAME(kSystemRender, "System:Render");
QOR_TYPE_NAME(kWind, "Wind");
QOR_TYPE_NAME(kTime, "Time");
QOR_TYPE_NAME(kInput, "Input");

QOR_TYPE_NAME(kSkeletonTexture, "Skeleton:Texture");
QOR_TYPE_NAME(kInstancerTx, "Instancer:Tx");
QOR_TYPE_NAME(kInstancerInstance, "Instancer:Instance");
QOR_TYPE_NAME(kInstancerTerrain, "Instancer:Terrain");
QOR_TYPE_NAME(kInstancerParticle, "Instancer:Particle");
QOR_TYPE_NAME(kInstancerProxy, "Instancer:Proxy");
QOR_TYPE_NAME(kWindow, "Window");
QOR_TYPE_NAME(kTxParticleEmitter, "Tx:ParticleEmitter");
QOR_TYPE_NAME(kMeshTrail, "Mesh:Trail");
QOR_TYPE_NAME(kMeshPipeline, "Mesh:Pipeline");
QOR_TYPE_NAME(kNoiseTexture2, "Noise:Texture2");
QOR_TYPE_NAME(kWaveTexture2, "Wave:Texture2");
QOR_TYPE_NAME(kImage, "Image");

// The frame looks these three up itself and runs their passes only for a live type.
CNodeType* FindLiveType(const CName& name)
{
    return FindNodeType(name).As<CNodeType>();
}
}

// The whole entry is replaced, so a gate installed before its step is lost without notice. The map
// keeps its own copy of the name, so the caller's text need not outlive the call.
void SetTypePassStep(const char16_t* typeName, TypePassStep step)
{
    // A gate speaks for the step it was installed with.
    if (typeName != nullptr)
        Steps()[typeName] = SInstalledPass{step, nullptr};
}

void SetTypePassGate(const char16_t* typeName, TypePassGate gate)
{
    // For a name not in the map yet, this creates an entry with a null step. A step installed
    // later overwrites that entry, gate included.
    if (typeName != nullptr)
        Steps()[typeName].gate = gate;
}

TypePassStep GetTypePassStep(const char16_t* typeName)
{
    if (typeName == nullptr)
        return nullptr;
    auto found = Steps().find(std::u16string_view(typeName));
    // Null stands both for a name without an entry and for an entry with a null step, so callers
    // that supply a default treat the two alike.
    return found != Steps().end() ? found->second.step : nullptr;
}

void WalkTypeInstances(CNodeType* type, TypePassStep step, EWalkAhead ahead)
{
    // Callers pass on the result of a type lookup unchecked and rely on this test when the type is
    // not there.
    if (type == nullptr)
        return;
    // A pass without a step still partitions, so the list is in shape once a step arrives.
    type->ForEachActiveInstance(
        [step](CNode* node) {
            if (step != nullptr)
                step(node);
        },
        step != nullptr ? ahead : EWalkAhead::kNode);
}

void WalkTypeInstances(const CName& typeName, TypePassStep step)
{
    auto position = LookupNodeType(typeName);
    if (position == GetNodeTypeMap().end())
        return;
    // A name can still be in the map when its slot no longer yields a type. As then gives null,
    // which the overload called here accepts.
    WalkTypeInstances(GetNodeTypeSlot(position->second).As<CNodeType>(), step);
}

// The order of the calls is the order of effects within a frame: the server, remote and timer
// passes have finished when the Time pass starts, and the render pass comes after all the others.
// Moving a line changes which passes see another's results in the same frame.
void RunFramePasses()
{
    UpdateAllWind(FindLiveType(kWind));
    UpdateAllServer();
    UpdateAllRemoteServer();
    UpdateAllRemoteClient();
    UpdateAllLinkRemote();
    UpdateAllTimerOnce();
    UpdateAllTimerLoop();
    // The type is looked up at this point and not at the top of the function, so the result
    // reflects what the earlier passes of this frame did.
    UpdateAllTime(FindLiveType(kTime));
    UpdateAllF32Cooldown();
    UpdateAllF32Goto();
    UpdateAllTxFollow();
    UpdateAllTxTracker();
    UpdateAllComponentVelocity();
    UpdateAllFlock();
    UpdateAllNearest();
    UpdateAllNearestTx();
    UpdateAllDockTx();
    UpdateAllInput(FindLiveType(kInput));
    UpdateAllGroupFileModule();
    UpdateAllSystemSound();
    UpdateAllTxBlend();
    UpdateAllComponentProjection();
    UpdateAllSystemLayout();
    UpdateAllSystemUi();
    UpdateAllSystemRender();
}

// ---- Frame passes ----------------------------------------------------------------------------

void UpdateAllWind(CNodeType* type)
{
    // The step is found by this literal, while the type comes from the caller. The two must name
    // the same type, or the instances get another type's step.
    WalkTypeInstances(type, GetTypePassStep(u"Wind"));
}

// A pass of this form needs no code here beyond its name. Once the type is registered and a step
// is installed under the same text, the next frame runs it.
void UpdateAllServer() { WalkInstalled(kServer); }
void UpdateAllRemoteServer() { WalkInstalled(kRemoteServer); }
void UpdateAllRemoteClient() { WalkInstalled(kRemoteClient); }
void UpdateAllLinkRemote() { WalkInstalled(kLinkRemote); }
// A timer's step pushes its new position into its children's cursors: the walk asks for the
// timers and their children ahead.
void UpdateAllTimerOnce() { WalkInstalled(kTimerOnce, EWalkAhead::kPushChain); }
void UpdateAllTimerLoop() { WalkInstalled(kTimerLoop, EWalkAhead::kPushChain); }

// The time base's step reads its own copy of the node's state and keeps its fields in the
// node's first line: that line is all it reads.
void UpdateAllTime(CNodeType* type)
{
    WalkTypeInstances(type, GetTypePassStep(u"Time"), EWalkAhead::kFirstLine);
}

void UpdateAllF32Cooldown() { WalkInstalled(kF32Cooldown); }
void UpdateAllF32Goto() { WalkInstalled(kF32Goto); }
void UpdateAllTxFollow() { WalkInstalled(kTxFollow); }
void UpdateAllTxTracker() { WalkInstalled(kTxTracker); }
void UpdateAllComponentVelocity() { WalkInstalled(kComponentVelocity); }
void UpdateAllFlock() { WalkInstalled(kFlock); }
void UpdateAllNearest() { WalkInstalled(kNearest); }
void UpdateAllNearestTx() { WalkInstalled(kNearestTx); }
void UpdateAllDockTx() { WalkInstalled(kDockTx); }

// An installed step takes the place of ResetInputDelta and does not run in addition to it, so such
// a step must clear the delta itself if it wants that. With no step, or a null one, the reset
// runs.
void UpdateAllInput(CNodeType* type)
{
    TypePassStep step = GetTypePassStep(u"Input");
    WalkTypeInstances(type, step != nullptr ? step : ResetInputDelta);
}

void UpdateAllGroupFileModule() { WalkInstalled(kGroupFileModule); }
void UpdateAllSystemSound() { WalkInstalled(kSystemSound); }
void UpdateAllTxBlend() { WalkInstalled(kTxBlend); }

void UpdateAllComponentProjection()
{
    // The step is fetched once, before the walk, so one installed by a node's step during the walk
    // takes effect at the next pass. DirtyComponentProjection fills in when there is none.
    TypePassStep step = GetTypePassStep(kComponentProjection.text);
    WalkTypeInstances(kComponentProjection, step != nullptr ? step : DirtyComponentProjection);
}

void UpdateAllSystemLayout() { WalkInstalled(kSystemLayout); }
void UpdateAllSystemUi() { WalkInstalled(kSystemUi); }
void UpdateAllSystemRender() { WalkInstalled(kSystemRender); }

// ---- Render-side passes ----------------------------------------------------------------------

void UpdateAllSkeletonTexture() { WalkInstalled(kSkeletonTexture); }
// RunFramePasses does not call the passes of this group; whoever renders calls them one by one and
// so decides their order.
void UpdateAllInstancerTx() { WalkInstalled(kInstancerTx); }
void UpdateAllInstancerInstance() { WalkInstalled(kInstancerInstance); }
void UpdateAllInstancerTerrain() { WalkInstalled(kInstancerTerrain); }
void UpdateAllInstancerParticle() { WalkInstalled(kInstancerParticle); }
void UpdateAllInstancerProxy() { WalkInstalled(kInstancerProxy); }
void UpdateAllWindow() { WalkInstalled(kWindow); }
void UpdateAllTxParticleEmitter() { WalkInstalled(kTxParticleEmitter); }
void UpdateAllMeshTrail() { WalkInstalled(kMeshTrail); }
void UpdateAllMeshPipeline() { WalkInstalled(kMeshPipeline); }

void BlinkTextCursors(CNodeType* type)
{
    // No default step exists here: until one is installed under this name, the walk touches no
    // node.
    WalkTypeInstances(type, GetTypePassStep(u"Mesh:Text2"));
}

void UpdateAllNoiseTexture2() { WalkInstalled(kNoiseTexture2); }
void UpdateAllWaveTexture2() { WalkInstalled(kWaveTexture2); }

void UpdateRenderMaterials(const char16_t* typeName)
{
    // The test must come first, because both the name and the step lookup below are made from this
    // pointer.
    if (typeName == nullptr)
        return;
    // The same text selects both the type and its step, so each material type needs a step
    // installed under its own name.
    WalkTypeInstances(CName(typeName), GetTypePassStep(typeName));
}

void UpdateAllImage() { WalkInstalled(kImage); }

// ---- Steps -----------------------------------------------------------------------------------

void ResetInputDelta(CNode* node)
{
    CProperty* delta = node->GetProperty(u"Delta").As<CProperty>();
    // The type is checked before the value pointer is read as a float; a Delta of another type is
    // left alone, as is a node without one.
    if (delta == nullptr || delta->GetType() != ValueTypeF32)
        return;
    // Pull comes before the value is read, so the test below sees what the property holds
    // afterwards.
    delta->Pull();
    float* value = static_cast<float*>(delta->GetValuePointer());
    // A delta already at 0 is neither written nor announced, so an idle input causes no
    // notification each frame. A NaN differs from 0 and is reset too.
    if (*value != 0.0f)
    {
        *value = 0.0f;
        // The notification follows the write, so code that reacts to it finds 0 and not the old
        // delta.
        delta->NotifyChanged();
    }
}

void DirtyComponentProjection(CNode* node)
{
    // The two properties are handled independently, so a node that has only one of them still gets
    // that one marked. Only the dirty mark is set here; no value is computed.
    if (CProperty* xy = node->GetProperty(u"ProjectionXY").As<CProperty>())
        xy->SetDirty(true);
    if (CProperty* z = node->GetProperty(u"ProjectionZ").As<CProperty>())
        z->SetDirty(true);
}
