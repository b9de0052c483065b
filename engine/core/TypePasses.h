#pragma once
// The per-type update passes: the node types that must act every frame are walked type by type,
// in a fixed order, over the live and not Disabled instances (Paused ones included). A node
// made during a pass lies past the walked front and waits for the next frame; a node destroyed
// during a pass cuts the walk at its position. A pass of a type that is not registered (yet)
// does nothing.
#include "engine/core/CastCache.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"

#include <typeinfo>
#include <utility>
#include <vector>

/// The per-instance step of a pass.
using TypePassStep = void (*)(CNode* node);

/// Installs the per-instance step of a type's pass; subsystems whose node classes drive a pass
/// install theirs when they register the type. A null step makes the pass walk without acting.
void SetTypePassStep(const char16_t* typeName, TypePassStep step);
TypePassStep GetTypePassStep(const char16_t* typeName);
/// Answers whether a pass has anything to do this frame.
using TypePassGate = bool (*)();
/// Installs a gate on a type's pass, after its step: a frame whose gate answers false does not
/// walk the type's instances (a pass whose steps act only on nodes that something marked, when
/// none is). Installing another step removes the gate.
void SetTypePassGate(const char16_t* typeName, TypePassGate gate);

/// Walks the live, not Disabled instances of the type named (a constant name) and runs the step
/// on each; nothing when the type is not registered or is gone.
void WalkTypeInstances(const CName& typeName, TypePassStep step);
/// The same walk over a type already found; ahead says what the step reads, which the walk asks
/// for some entries ahead (EWalkAhead in NodeType.h).
void WalkTypeInstances(CNodeType* type, TypePassStep step, EWalkAhead ahead = EWalkAhead::kNode);

/// The node as the class a pass step acts on, or null when it is of another class. A type's
/// instance list also holds the nodes of the types below it, whose classes may be unrelated
/// (`Flock:Agent` nodes stand in the `Flock` list); the answer is learnt once per class, found
/// from the class pointer that the step's own calls read anyway, so the walk asks nothing else
/// of the node.
template <class T>
T* PassNodeAs(CNode* node)
{
    // Main thread only, as the passes are; classes are fixed for the program's life, so an
    // answer never goes stale.
    static CClassAnswers<bool> known;
    const std::type_info* type = &typeid(*node);
    if (const bool* isT = known.Find(type))
        return *isT ? static_cast<T*>(node) : nullptr;
    T* typed = dynamic_cast<T*>(node);
    known.Add(type, typed != nullptr);
    return typed;
}

/// The pass step that runs a node class's update on the nodes of that class.
template <class T, void (T::*Update)()>
void RunPassUpdate(CNode* node)
{
    if (T* typed = PassNodeAs<T>(node))
        (typed->*Update)();
}

/// The 25 frame passes in their fixed order (EngineFrame's step 6). Wind, Time and Input are
/// looked up by the frame itself and passed in.
void RunFramePasses();

// ---- Frame passes, in frame order --------------------------------------------------------
void UpdateAllWind(CNodeType* type);
void UpdateAllServer();
void UpdateAllRemoteServer();
void UpdateAllRemoteClient();
void UpdateAllLinkRemote();
void UpdateAllTimerOnce();
void UpdateAllTimerLoop();
void UpdateAllTime(CNodeType* type);
void UpdateAllF32Cooldown();
void UpdateAllF32Goto();
void UpdateAllTxFollow();
void UpdateAllTxTracker();
void UpdateAllComponentVelocity();
void UpdateAllFlock();
void UpdateAllNearest();
void UpdateAllNearestTx();
void UpdateAllDockTx();
void UpdateAllInput(CNodeType* type);
void UpdateAllGroupFileModule();
void UpdateAllSystemSound();
void UpdateAllTxBlend();
void UpdateAllComponentProjection();
void UpdateAllSystemLayout();
void UpdateAllSystemUi();
void UpdateAllSystemRender();

// ---- Render-side passes, in the order the System:Render update runs them ------------------
void UpdateAllSkeletonTexture();
void UpdateAllInstancerTx();
void UpdateAllInstancerInstance();
void UpdateAllInstancerTerrain();
void UpdateAllInstancerParticle();
void UpdateAllInstancerProxy();
void UpdateAllWindow();
void UpdateAllTxParticleEmitter();
void UpdateAllMeshTrail();
void UpdateAllMeshPipeline();
/// The cursor blink of the `Mesh:Text2` type found by the render update (null: nothing).
void BlinkTextCursors(CNodeType* type);
void UpdateAllNoiseTexture2();
void UpdateAllWaveTexture2();
/// The material pass of one material type (`Render:Flat`, `Render:Full`, `Render:QZNewMap`).
void UpdateRenderMaterials(const char16_t* typeName);
void UpdateAllImage();

// ---- Steps specified with the passes (reads and assignments only) --------------------------
/// Input step: a `Delta` float that is not 0 becomes 0, change notified.
void ResetInputDelta(CNode* node);
/// `Component:Projection` step: `ProjectionXY` and `ProjectionZ` become dirty.
void DirtyComponentProjection(CNode* node);
