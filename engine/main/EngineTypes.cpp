// The engine's own node types: the registration table (117 rows in their fixed order) and the
// order in which shutdown unregisters them. Factories of types built in other folders are looked
// up by name when the table is registered, so a type whose module is missing keeps its row (as
// an abstract type) and is logged instead of failing the start.
#include "engine/console/Remote.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/core/TypePasses.h"
#include "engine/files/Asset.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/files/Module.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/logic/Goto.h"
#include "engine/nodes/spatial/Spatial.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/time/Timer.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Mesh.h"
#include "engine/render/SystemRender.h"
#include "engine/sound/SystemSound.h"
#include "engine/ui/Ui.h"


#include <cstdint>

namespace
{
struct CEngineTypeRow
{
    const char16_t* name;
    const char16_t* help;
    /// Null: the factory is looked up by name at registration (engine/nodes).
    NodeFactory factory;
    bool flag;
    /// Declares `Clone` as explicit parent.
    bool cloneParent;
};

// clang-format off
const CEngineTypeRow kEngineTypes[] = {
    {u"Tx", u"Any 3D or 2D position in space that will not be rendered. Tx nodes can have another object node as a parent, so they will move solidarily to its parent object.", nullptr, true, false},
    {u"Group", u"The most basic qor node, used for grouping other nodes in the hierarchy. A project well organized its a easily maintainable project!", CreateGroupNode, true, false},
    {u"Group:File", u"This node is like a Group node, but it also allows to save its child nodes to a *.qor file. We thought would not be a very good idea if you have to create all the nodes every time from scratch, so storing your nodes in the hard drive seems like a good idea after all, isn't it?", CreateGroupFileNode, true, false},
    {u"Group:File:Module", u"Load a module with same name as node", CreateGroupFileModuleNode, true, false},
    {u"Group:File:Asset", u"Specific node for loading assets from file", CreateGroupFileAssetNode, true, false},
    {u"Group:Loader", u"Load files or folders of a type with filter", CreateGroupLoaderNode, true, false},
    {u"Reference", u"Represents other node", CreateReferenceNode, true, false},
    {u"Reference:Pool", u"Represents a previously disabled node from a group. Sets parent node as parent of referenced object ( if objects )", CreateReferencePoolNode, true, false},
    {u"Set", u"Set of nodes filtered by some criteria", nullptr, true, false},
    {u"Set:2D", u"Set of nodes filtered for 2D layers", nullptr, true, false},
    {u"Reset", u"A node that disables itself as soon as its enabled. This produces a instant enable then disable in all childs.", nullptr, true, false},
    {u"Event", u"This node will fire the event when its StateGlobal changes from Disabled to another state.", nullptr, true, false},
    {u"Input", u"...", CreateInputNode, true, false},
    {u"Log", u"Logs a message when enabled", nullptr, true, false},
    {u"Link", u"Update Target properties when Source property is updated", nullptr, true, false},
    {u"Link:Vector", u"Update Target[i] property when Source[i] is updated", nullptr, true, false},
    {u"Link:Sync", u"This node mantains sicronized a list of properties values.", nullptr, true, false},
    {u"Timer:Once", u"Generates real-time output value from 0 to 1, based in a duration in seconds. Mainly used to move the property cursor of any animartor. But being creative you can use them for many other nice stuff.", nullptr, true, false},
    {u"Timer:Loop", u"Generates real-time, and never ending, output value from 0 to 1, based in a duration in seconds. Mainly used to move the property cursor of any animartor. But being creative you can use them for many other nice stuff.", nullptr, true, false},
    {u"Time", u"Time base", nullptr, true, false},
    {u"Timeline", u"Lets you build complex hierachical timelines. Mainly used to move the property cursor of any animartor. But being creative you can use them for many other nice stuff.", nullptr, true, false},
    {u"Switch", u"This node changes the state of all of the immediate childs but the one whose name matches the text in the Node property to the same value. A very powerful node when used creatively. So, be creative!", nullptr, true, false},
    {u"Switch:Reference", u"This node changes the state of all of the immediate childs but the one whose name matches the text in the Node property to the same value. A very powerful node when used creatively. So, be creative!", nullptr, true, false},
    {u"Switch:Event", u"", nullptr, true, false},
    {u"Animator:Tx", u"Animated Tx. It animates the Position, Scale and Angle of any object using the keyframes contained in an Animation:Tx.", nullptr, true, false},
    {u"Animator:Vector", u"Animates lists of Txs and Meshes", nullptr, true, false},
    {u"Animation:Tx", u"Transformation data used by animated objects. It stores the keyframes coming from another program (like Maya) used to animate objects.", nullptr, true, false},
    {u"Tx:Mesh", u"Do you need an abstract not rendereable transformed shape or volume? Then shut up and use this node!", nullptr, true, false},
    {u"Tx:Pick", u"A transform that reports when the pointer picks it", CreateTxPickNode, true, false},
    {u"Tx:Follow", u"Follow its target, yes yes yes!", nullptr, true, false},
    {u"Tx:Heading", u"Motion tangent follower.", nullptr, true, false},
    {u"Tx:Array", u"This node create copy arrays of the master oject bellow it. The master object to be copy should be named 0. Caution: Any other object bellow this node will be deleted.", nullptr, true, false},
    {u"Tx:Shape", u"A transform with a collision shape", CreateTxShapeNode, true, false},
    {u"Shape:AABB", u"An axis-aligned box shape", CreateShapeNode, true, false},
    {u"Shape:Plane", u"A plane shape", CreateShapeNode, true, false},
    {u"Shape:Sphere", u"A sphere shape", CreateShapeNode, true, false},
    {u"Shape:Heightmap", u"A height-map shape", CreateShapeNode, true, false},
    {u"Shape:Spline", u"A spline shape", CreateShapeNode, true, false},
    {u"Shape:Mesh", u"A triangle-mesh shape", CreateShapeNode, true, false},
    {u"Clone", u"This node clone below another node tree. A children tree called Property can be created to keep local property values.", nullptr, true, false},
    {u"Tx:Clone", u"This node clone below another node tree.\nReserved names for childs:\n\nProperty: Nodes inside this child will be saved but not preserved on clone if mismatch.", nullptr, true, true},
    {u"Group:Clone", u"This group clones a referenced master object as many times as you want. Has also an special event that enable the next available cloned node.", nullptr, true, false},
    {u"Tx:Instance", u"Intance + Clone", CreateTxInstanceNode, false, true},
    {u"Group:Instance", u"Group for managing a pool of Tx:Instance", CreateGroupInstanceNode, true, false},
    {u"Bool", u"Bool", nullptr, true, false},
    {u"U32", u"U32", nullptr, true, false},
    {u"U32x2", u"U32x2", nullptr, true, false},
    {u"U32x3", u"U32x3", nullptr, true, false},
    {u"S32", u"S32", nullptr, true, false},
    {u"S32x2", u"S32x2", nullptr, true, false},
    {u"S32x3", u"S32x3", nullptr, true, false},
    {u"F32", u"F32", nullptr, true, false},
    {u"F32x2", u"F32x2", nullptr, true, false},
    {u"F32x3", u"F32x3", nullptr, true, false},
    {u"F32x4", u"F32x4", nullptr, true, false},
    {u"String", u"String", nullptr, true, false},
    {u"Path", u"Reference", nullptr, true, false},
    {u"Enumeration", u"Enumeration", nullptr, true, false},
    {u"Buffer", u"Raw Buffer", nullptr, true, false},
    {u"U32:Vector", u"List of U32", nullptr, true, false},
    {u"F32:Vector", u"List of F32", nullptr, true, false},
    {u"F32x2:Vector", u"List of F32x2", nullptr, true, false},
    {u"F32x3:Vector", u"List of F32x3", nullptr, true, false},
    {u"F32x4:Vector", u"List of F32x4", nullptr, true, false},
    {u"String:Vector", u"List of strings", nullptr, true, false},
    {u"Bool:Function", u"Simple logic operations with bools values", nullptr, true, false},
    {u"String:Function", u"Simple operations with string values", nullptr, true, false},
    {u"F32:Function", u"Simple math operations with F32 values", nullptr, true, false},
    {u"F32x2:Function", u"Simple math operations with F32x2 values", nullptr, true, false},
    {u"F32x3:Function", u"Simple math operations with F32x3 values", nullptr, true, false},
    {u"F32x4:Function", u"Simple math operations with F32x4 values", nullptr, true, false},
    {u"F32:Cooldown", u"A node for manage handy and easily your cooldowns", nullptr, true, false},
    {u"F32:Goto", u"A goto interpolator node", nullptr, true, false},
    {u"Function:Swizzle", u"F32 component swizzle", nullptr, true, false},
    {u"Function:Seed", u"Generates an U32 Seed from timer count", nullptr, true, false},
    {u"Noise:F32", u"F32 perlin noise generator. Now you can make your objects look nervous very easily.", nullptr, true, false},
    {u"Noise:F32x2", u"F32x2 perlin noise generator.", nullptr, true, false},
    {u"Noise:F32x3", u"F32x3 perlin noise generator.", nullptr, true, false},
    {u"U32:Animator", u"U32 Animator. It animates any U32 ( unsignet 32 integer ) property.", nullptr, true, false},
    {u"S32:Animator", u"S32 Animator. It animates any S32 ( signet 32 integer ) property", nullptr, true, false},
    {u"F32:Animator", u"F32 Animator. It animates any F32 ( float 32 ) property, including spare components of f32x3 or f32x2 vectors.", nullptr, true, false},
    {u"F32x2:Animator", u"F32x2 Animator. It animates any F32x2 ( 2 float 32 number, wich can be interpreted as a 2D vector ) property.", nullptr, true, false},
    {u"F32x3:Animator", u"F32x3 Animator. It animates any F32x3 ( 3 float 32 number, wich can be interpreted as a color or a 3D vector ) property.", nullptr, true, false},
    {u"String:Animator", u"String Animator. It animates any text or enumerable ( like the state ) property.", nullptr, true, false},
    {u"Animation:String", u"Table of strings. Think of this as a list of animation keyframes.", nullptr, true, false},
    {u"Animation:F32x3", u"Table of F32x3 values. Think of this as a list of 3D vectors animation keyframes.", nullptr, true, false},
    {u"Animation:F32x2", u"Table of F32x2 values. Think of this as a list of 2D vectors animation keyframes.", nullptr, true, false},
    {u"Animation:F32", u"Table of F32 values. Think of this as a list of animation keyframes.", nullptr, true, false},
    {u"Animation:S32", u"Table of S32 values. Think of this as a list of animation keyframes.", nullptr, true, false},
    {u"Animation:U32", u"Table of U32 values. Think of this as a list of animation keyframes.", nullptr, true, false},
    {u"System:Localization", u"Localization system: the current language and its texts", CreateSystemLocalizationNode, false, false},
    {u"System:Render", u"Render system is a unique node so you never should create one of these by yourself!. It manages and configures all the global render parameters, like enabling anti-alising or High Dynamic Range render (HDR).", CreateSystemRenderNode, false, false},
    {u"Color", u"Let you store and set color in a rabge of different formats.", nullptr, true, false},
    {u"System:Sound", u"Sound system is a unique node so you never should create one of these by yourself!. It manages and configures all the global sound parameters, like main global volume, Dppler Effect, the listener object or the sound speed.", CreateSystemSoundNode, false, false},
    {u"Flock", u"A flock system definition for your floking dreams.", nullptr, true, false},
    {u"Flock:Agent", u"If the prev is an object it will behave like a flock individual and will flock, flock, flock far away with its mates", nullptr, true, false},
    {u"Flock:Target", u"If the prev is an object it will atract or repulse the flocks agents", nullptr, true, false},
    {u"Wind", u"Node to define winds", nullptr, true, false},
    {u"Server", u"Listens for remote connections", CreateServerNode, true, false},
    {u"Remote:Server", u"The server side of a remote connection", CreateRemoteServerNode, true, false},
    {u"Remote:Client", u"Connects to a remote server", CreateRemoteClientNode, true, false},
    {u"Link:Remote", u"Link from local node or property to remote.Server for broadcasting. Remote for point to point", CreateLinkRemoteNode, true, false},
    {u"System:Layout", u"Layout system: places the interface elements every frame", CreateSystemLayoutNode, true, false},
    {u"System:Ui", u"Necessary node to create any Gui interface using Gui nodes.", CreateSystemUiNode, false, false},
    {u"Tx:Tracker", u"This node enables or disabled other nodes based on spatial relations between two objects.", nullptr, true, false},
    {u"Component:Velocity", u"Extracts information from the parent object in the hierarchy.", nullptr, true, false},
    {u"Component:Projection", u"Calculate parent object 2D projected position into a view", nullptr, true, false},
    {u"Heightmap:Tx", u"Parent object will be fitted to the heightmap", nullptr, true, false},
    {u"Range", u"Use this node to track the distance between two objects", nullptr, true, false},
    {u"Nearest", u"Calculates one object closest point in global space to a given global position", nullptr, true, false},
    {u"Nearest:Tx", u"This node is for you if you need to find the closest object in a set", nullptr, true, false},
    {u"Dock:Tx", u"This node will smothly move and rotate its parent object to match the tranform of the target object", nullptr, true, false},
    {u"Tx:Blend", u"Mix local transforms based on normalized weights", nullptr, true, false},
    {u"Polar:Tx", u"An object defined by polar coordinates.", nullptr, true, false},
    {u"Space:Move", u"Mimic space.", nullptr, true, false},
    {u"Orbit", u"Calculate orbits with this.", nullptr, true, false},
    {u"SkyBody", u"", nullptr, true, false},
};

const char16_t* const kUnregistrationOrder[] = {
    u"Set:2D", u"Set", u"Link:Sync", u"Link:Vector", u"Link", u"Reference", u"Reference:Pool", u"System:Render",
    u"System:Ui", u"System:Sound", u"Event", u"Color", u"Tx:Tracker", u"Component:Velocity", u"Component:Projection",
    u"Heightmap:Tx", u"Range", u"Tx:Mesh", u"Tx:Pick", u"Tx:Heading", u"Tx:Follow", u"Tx:Array", u"Tx:Shape",
    u"Shape:AABB", u"Shape:Plane", u"Shape:Sphere", u"Shape:Heightmap", u"Shape:Spline", u"Shape:Mesh",
    u"System:Localization", u"Animation:U32", u"U32:Animator", u"Animation:S32", u"S32:Animator", u"Animation:F32",
    u"F32:Animator", u"Animation:F32x2", u"F32x2:Animator", u"Animation:F32x3", u"F32x3:Animator",
    u"Animation:String", u"String:Animator", u"Animation:Tx", u"Animator:Vector", u"Noise:F32", u"Noise:F32x2",
    u"Noise:F32x3", u"Timer", u"Timer:Loop", u"Time", u"Timeline", u"Input", u"Log", u"Animator:Tx", u"Flock",
    u"Flock:Agent", u"Flock:Target", u"Wind", u"Nearest", u"Nearest:Tx", u"Dock:Tx", u"Tx:Blend", u"Polar:Tx",
    u"Space:Move", u"Orbit", u"SkyBody", u"Bool", u"S32", u"S32x2", u"S32x3", u"U32", u"U32x2", u"U32x3", u"F32",
    u"F32x2", u"F32x3", u"F32x4", u"String", u"Path", u"Buffer", u"U32:Vector", u"F32:Vector", u"F32x2:Vector",
    u"F32x3:Vector", u"F32x4:Vector", u"String:Vector", u"String:Function", u"Bool:Function", u"F32:Function",
    u"F32x2:Function", u"F32x3:Function", u"F32x4:Function", u"F32:Cooldown", u"F32:Goto", u"Function:Swizzle",
    u"Function:Seed", u"System:Layout", u"Tx", u"Reset", u"Switch", u"Switch:Reference", u"Switch:Event",
    u"Group:Clone", u"Tx:Clone", u"Clone", u"Group:Instance", u"Tx:Instance", u"Link:Remote", u"Remote:Client",
    u"Remote:Server", u"Server", u"Group:File:Asset", u"Group:File", u"Group:Loader", u"Group:File:Module", u"Group",
};
// clang-format on

constexpr uint32_t kEngineTypeCount = sizeof(kEngineTypes) / sizeof(kEngineTypes[0]);
constexpr uint32_t kUnregistrationCount = sizeof(kUnregistrationOrder) / sizeof(kUnregistrationOrder[0]);
static_assert(kEngineTypeCount == 117, "the engine registers 117 node types");
static_assert(kUnregistrationCount == 116, "shutdown unregisters 116 names");

// Types made in engine/nodes (value, logic, timing, animation, transform and spatial nodes).
NodeFactory LookUpFactory(const char16_t* name)
{
    return FindEngineNodeFactory(name);
}

// A pass step that runs a node class's update; nodes of another class (a type registered again
// with a foreign factory) are passed over.
template <class T, void (T::*Update)()>
void Step(CNode* node)
{
    if (T* typed = dynamic_cast<T*>(node))
        (typed->*Update)();
}

// The per-instance steps of the passes whose node classes live outside engine/core.
void InstallPassSteps()
{
    SetTypePassStep(u"Server", UpdateServerNode);
    SetTypePassStep(u"Remote:Server", UpdateRemoteServerNode);
    SetTypePassStep(u"Remote:Client", UpdateRemoteClientNode);
    SetTypePassStep(u"Link:Remote", UpdateLinkRemoteNode);
    SetTypePassStep(u"Input", ResetInputNodeDelta);
    SetTypePassStep(u"System:Sound", UpdateSystemSoundNode);
    SetTypePassStep(u"System:Layout", UpdateSystemLayoutNode);
    SetTypePassStep(u"System:Ui", UpdateSystemUiNode);
    SetTypePassStep(u"System:Render", UpdateSystemRenderNode);
    SetTypePassStep(u"Wind", Step<CWind, &CWind::Update>);
    SetTypePassStep(u"Time", Step<CTime, &CTime::Update>);
    SetTypePassStep(u"Timer:Once", Step<CTimerOnce, &CTimerOnce::Update>);
    SetTypePassStep(u"Timer:Loop", Step<CTimerLoop, &CTimerLoop::Update>);
    SetTypePassStep(u"F32:Goto", Step<CF32Goto, &CF32Goto::Update>);
    SetTypePassStep(u"F32:Cooldown", Step<CF32Cooldown, &CF32Cooldown::Update>);
    SetTypePassStep(u"Tx:Follow", Step<CTxFollow, &CTxFollow::Update>);
    SetTypePassStep(u"Tx:Tracker", Step<CTxTracker, &CTxTracker::Update>);
    SetTypePassStep(u"Component:Velocity", Step<CComponentVelocity, &CComponentVelocity::Update>);
    SetTypePassStep(u"Flock", Step<CFlock, &CFlock::Update>);
    SetTypePassStep(u"Nearest", Step<CNearest, &CNearest::Update>);
    SetTypePassStep(u"Nearest:Tx", Step<CNearestTx, &CNearestTx::Update>);
    SetTypePassStep(u"Dock:Tx", Step<CDockTx, &CDockTx::Update>);
    SetTypePassStep(u"Tx:Blend", Step<CTxBlend, &CTxBlend::Update>);
}
}

void RegisterEngineNodeTypes()
{
    InstallPassSteps();
    for (const CEngineTypeRow& row : kEngineTypes)
    {
        NodeFactory factory = row.factory != nullptr ? row.factory : LookUpFactory(row.name);
        if (factory == nullptr)
            PrintLog(4, u"Node type %ls has no factory yet; it is registered without one", row.name);
        CHandle parent;
        if (row.cloneParent)
            parent = FindNodeType(CName(u"Clone"));
        CHandle type = RegisterNodeType(row.name, row.help, factory, row.flag, parent);
        type.Release();
    }
}

void UnregisterEngineNodeTypes()
{
    for (const char16_t* name : kUnregistrationOrder)
        UnregisterNodeType(name);
}

const char16_t* GetEngineNodeTypeName(uint32_t index)
{
    return index < kEngineTypeCount ? kEngineTypes[index].name : nullptr;
}

uint32_t CountEngineNodeTypes()
{
    return kEngineTypeCount;
}

const char16_t* GetEngineUnregistrationName(uint32_t index)
{
    return index < kUnregistrationCount ? kUnregistrationOrder[index] : nullptr;
}

uint32_t CountEngineUnregistrationNames()
{
    return kUnregistrationCount;
}
