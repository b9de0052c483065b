// The engine's own node types: the registration table (119 rows in their fixed order) and the
// order in which shutdown unregisters them. Each folder offers the factories of its types by
// name, so the table names types only; a type whose factory no folder offers keeps its row (as
// an abstract type) and is logged instead of failing the start.
#include "engine/main/Engine.h"

#include "engine/console/ConsoleFactories.h"
#include "engine/core/CoreFactories.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/files/FilesFactories.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/render/RenderFactories.h"
#include "engine/sound/SoundFactories.h"
#include "engine/model/ModelFactories.h"
#include "engine/ui/UiFactories.h"

#include <cstdint>

namespace
{
// Startup walks a constant table of rows: for each row it asks the folders' finder functions for a
// factory, looks up a tree parent if the row wants one, and hands the result to the node type
// registry. Shutdown walks a second, separate list of bare names and takes the types out again.
// The two lists are not derived from each other, so a change to the set of types has to be made in
// both. Nothing here changes at run time; the index and count functions at the end only expose the
// two lists for reading.
struct CEngineTypeRow
{
    // The key of the type. The folder finders and the registry are both asked with exactly this
    // text, colons included, so a spelling that differs from the one a folder answers to leaves
    // the row without a factory.
    const char16_t* name;
    // Passed on to the registry and not read here. It may be empty, as for Switch:Event and
    // SkyBody, and may contain line breaks, as for Tx:Clone.
    const char16_t* help;
    // Goes unchanged to the registry as the fourth argument of RegisterNodeType. It is false for
    // six rows: Tx:Instance, System:Localization, System:Render, System:Sound, System:Ui and
    // Console. The System prefix does not decide it, since System:Layout has true, so set it per
    // row and not by the name.
    bool flag;
    /// Declares `Clone` as explicit parent.
    bool cloneParent;
};

// Node files, saved games and peers name types only, but the registry hands out slots in this
// order and a type's tree parent must exist before a row that declares it: keep the order.
// clang-format off
const CEngineTypeRow kEngineTypes[] = {
    {u"Tx", u"Any 3D or 2D position in space that will not be rendered. Tx nodes can have another object node as a parent, so they will move solidarily to its parent object.", true, false},
    {u"Group", u"The most basic qor node, used for grouping other nodes in the hierarchy. A project well organized its a easily maintainable project!", true, false},
    {u"Group:File", u"This node is like a Group node, but it also allows to save its child nodes to a *.qor file. We thought would not be a very good idea if you have to create all the nodes every time from scratch, so storing your nodes in the hard drive seems like a good idea after all, isn't it?", true, false},
    {u"Group:File:Module", u"Load a module with same name as node", true, false},
    {u"Group:File:Asset", u"Specific node for loading assets from file", true, false},
    {u"Group:Loader", u"Load files or folders of a type with filter", true, false},
    {u"Reference", u"Represents other node", true, false},
    {u"Reference:Pool", u"Represents a previously disabled node from a group. Sets parent node as parent of referenced object ( if objects )", true, false},
    {u"Set", u"Set of nodes filtered by some criteria", true, false},
    {u"Set:2D", u"Set of nodes filtered for 2D layers", true, false},
    {u"Reset", u"A node that disables itself as soon as its enabled. This produces a instant enable then disable in all childs.", true, false},
    {u"Event", u"This node will fire the event when its StateGlobal changes from Disabled to another state.", true, false},
    {u"Input", u"...", true, false},
    {u"Log", u"Logs a message when enabled", true, false},
    {u"Link", u"Update Target properties when Source property is updated", true, false},
    {u"Link:Vector", u"Update Target[i] property when Source[i] is updated", true, false},
    {u"Link:Sync", u"This node mantains sicronized a list of properties values.", true, false},
    {u"Timer:Once", u"Generates real-time output value from 0 to 1, based in a duration in seconds. Mainly used to move the property cursor of any animartor. But being creative you can use them for many other nice stuff.", true, false},
    {u"Timer:Loop", u"Generates real-time, and never ending, output value from 0 to 1, based in a duration in seconds. Mainly used to move the property cursor of any animartor. But being creative you can use them for many other nice stuff.", true, false},
    {u"Time", u"Time base", true, false},
    {u"Timeline", u"Lets you build complex hierachical timelines. Mainly used to move the property cursor of any animartor. But being creative you can use them for many other nice stuff.", true, false},
    {u"Switch", u"This node changes the state of all of the immediate childs but the one whose name matches the text in the Node property to the same value. A very powerful node when used creatively. So, be creative!", true, false},
    {u"Switch:Reference", u"This node changes the state of all of the immediate childs but the one whose name matches the text in the Node property to the same value. A very powerful node when used creatively. So, be creative!", true, false},
    {u"Switch:Event", u"", true, false},
    {u"Animator:Tx", u"Animated Tx. It animates the Position, Scale and Angle of any object using the keyframes contained in an Animation:Tx.", true, false},
    {u"Animator:Vector", u"Animates lists of Txs and Meshes", true, false},
    {u"Animation:Tx", u"Transformation data used by animated objects. It stores the keyframes coming from another program (like Maya) used to animate objects.", true, false},
    {u"Tx:Mesh", u"Do you need an abstract not rendereable transformed shape or volume? Then shut up and use this node!", true, false},
    {u"Tx:Pick", u"Define mouse pick areas or volumes with the ultimate Pick node: this node!", true, false},
    {u"Tx:Follow", u"Follow its target, yes yes yes!", true, false},
    {u"Tx:Heading", u"Motion tangent follower.", true, false},
    {u"Tx:Array", u"This node create copy arrays of the master oject bellow it. The master object to be copy should be named 0. Caution: Any other object bellow this node will be deleted.", true, false},
    {u"Tx:Shape", u"Local shape for scene queries with no physical response", true, false},
    {u"Shape:AABB", u"AABB", true, false},
    {u"Shape:Plane", u"Plane", true, false},
    {u"Shape:Sphere", u"Sphere", true, false},
    {u"Shape:Heightmap", u"Heighmap", true, false},
    {u"Shape:Spline", u"Do you need an spline?", true, false},
    {u"Shape:Mesh", u"Do you need a mesh shaping", true, false},
    {u"Clone", u"This node clone below another node tree. A children tree called Property can be created to keep local property values.", true, false},
    {u"Tx:Clone", u"This node clone below another node tree.\nReserved names for childs:\n\nProperty: Nodes inside this child will be saved but not preserved on clone if mismatch.", true, true},
    {u"Group:Clone", u"This group clones a referenced master object as many times as you want. Has also an special event that enable the next available cloned node.", true, false},
    {u"Tx:Instance", u"Intance + Clone", false, true},
    {u"Group:Instance", u"Group for managing a pool of Tx:Instance", true, false},
    {u"Bool", u"Bool", true, false},
    {u"U32", u"U32", true, false},
    {u"U32x2", u"U32x2", true, false},
    {u"U32x3", u"U32x3", true, false},
    {u"S32", u"S32", true, false},
    {u"S32x2", u"S32x2", true, false},
    {u"S32x3", u"S32x3", true, false},
    {u"F32", u"F32", true, false},
    {u"F32x2", u"F32x2", true, false},
    {u"F32x3", u"F32x3", true, false},
    {u"F32x4", u"F32x4", true, false},
    {u"String", u"String", true, false},
    {u"Path", u"Reference", true, false},
    {u"Enumeration", u"Enumeration", true, false},
    {u"Buffer", u"Raw Buffer", true, false},
    {u"U32:Vector", u"List of U32", true, false},
    {u"F32:Vector", u"List of F32", true, false},
    {u"F32x2:Vector", u"List of F32x2", true, false},
    {u"F32x3:Vector", u"List of F32x3", true, false},
    {u"F32x4:Vector", u"List of F32x4", true, false},
    {u"String:Vector", u"List of strings", true, false},
    {u"Bool:Function", u"Simple logic operations with bools values", true, false},
    {u"String:Function", u"Simple operations with string values", true, false},
    {u"F32:Function", u"Simple math operations with F32 values", true, false},
    {u"F32x2:Function", u"Simple math operations with F32x2 values", true, false},
    {u"F32x3:Function", u"Simple math operations with F32x3 values", true, false},
    {u"F32x4:Function", u"Simple math operations with F32x4 values", true, false},
    {u"F32:Cooldown", u"A node for manage handy and easily your cooldowns", true, false},
    {u"F32:Goto", u"A goto interpolator node", true, false},
    {u"Function:Swizzle", u"F32 component swizzle", true, false},
    {u"Function:Seed", u"Generates an U32 Seed from timer count", true, false},
    {u"Noise:F32", u"F32 perlin noise generator. Now you can make your objects look nervous very easily.", true, false},
    {u"Noise:F32x2", u"F32x2 perlin noise generator.", true, false},
    {u"Noise:F32x3", u"F32x3 perlin noise generator.", true, false},
    {u"U32:Animator", u"U32 Animator. It animates any U32 ( unsignet 32 integer ) property.", true, false},
    {u"S32:Animator", u"S32 Animator. It animates any S32 ( signet 32 integer ) property", true, false},
    {u"F32:Animator", u"F32 Animator. It animates any F32 ( float 32 ) property, including spare components of f32x3 or f32x2 vectors.", true, false},
    {u"F32x2:Animator", u"F32x2 Animator. It animates any F32x2 ( 2 float 32 number, wich can be interpreted as a 2D vector ) property.", true, false},
    {u"F32x3:Animator", u"F32x3 Animator. It animates any F32x3 ( 3 float 32 number, wich can be interpreted as a color or a 3D vector ) property.", true, false},
    {u"String:Animator", u"String Animator. It animates any text or enumerable ( like the state ) property.", true, false},
    {u"Animation:String", u"Table of strings. Think of this as a list of animation keyframes.", true, false},
    {u"Animation:F32x3", u"Table of F32x3 values. Think of this as a list of 3D vectors animation keyframes.", true, false},
    {u"Animation:F32x2", u"Table of F32x2 values. Think of this as a list of 2D vectors animation keyframes.", true, false},
    {u"Animation:F32", u"Table of F32 values. Think of this as a list of animation keyframes.", true, false},
    {u"Animation:S32", u"Table of S32 values. Think of this as a list of animation keyframes.", true, false},
    {u"Animation:U32", u"Table of U32 values. Think of this as a list of animation keyframes.", true, false},
    {u"System:Localization", u"Change localization languaje using this node", false, false},
    {u"System:Render", u"Render system is a unique node so you never should create one of these by yourself!. It manages and configures all the global render parameters, like enabling anti-alising or High Dynamic Range render (HDR).", false, false},
    {u"Color", u"Let you store and set color in a rabge of different formats.", true, false},
    {u"System:Sound", u"Sound system is a unique node so you never should create one of these by yourself!. It manages and configures all the global sound parameters, like main global volume, Dppler Effect, the listener object or the sound speed.", false, false},
    {u"Flock", u"A flock system definition for your floking dreams.", true, false},
    {u"Flock:Agent", u"If the prev is an object it will behave like a flock individual and will flock, flock, flock far away with its mates", true, false},
    {u"Flock:Target", u"If the prev is an object it will atract or repulse the flocks agents", true, false},
    {u"Wind", u"Node to define winds", true, false},
    {u"Server", u"Server", true, false},
    {u"Remote:Server", u"RemoteServer", true, false},
    {u"Remote:Client", u"RemoteClient", true, false},
    {u"Link:Remote", u"Link from local node or property to remote.Server for broadcasting. Remote for point to point", true, false},
    {u"System:Layout", u"Layout system", true, false},
    {u"System:Ui", u"Necessary node to create any Gui interface using Gui nodes.", false, false},
    {u"Tx:Tracker", u"This node enables or disabled other nodes based on spatial relations between two objects.", true, false},
    {u"Component:Velocity", u"Extracts information from the parent object in the hierarchy.", true, false},
    {u"Component:Projection", u"Calculate parent object 2D projected position into a view", true, false},
    {u"Heightmap:Tx", u"Parent object will be fitted to the heightmap", true, false},
    {u"Range", u"Use this node to track the distance between two objects", true, false},
    {u"Nearest", u"Calculates one object closest point in global space to a given global position", true, false},
    {u"Nearest:Tx", u"This node is for you if you need to find the closest object in a set", true, false},
    {u"Dock:Tx", u"This node will smothly move and rotate its parent object to match the tranform of the target object", true, false},
    {u"Tx:Blend", u"Mix local transforms based on normalized weights", true, false},
    {u"Polar:Tx", u"An object defined by polar coordinates.", true, false},
    {u"Space:Move", u"Mimic space.", true, false},
    {u"Orbit", u"Calculate orbits with this.", true, false},
    {u"SkyBody", u"", true, false},
    {u"Console", u"The developer console: type commands and read the log while the game runs. F1 opens and closes it.", false, false},
    {u"Script", u"Holds a command script in its Text; every new text is parsed at once.", true, false},
};

// Shutdown unregisters in this order, and a type's unregistration destroys its nodes: the order
// decides which nodes are still there when others go, so it is kept as the engine has it.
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
    u"Remote:Server", u"Server", u"Console", u"Script", u"Group:File:Asset", u"Group:File", u"Group:Loader", u"Group:File:Module", u"Group",
};
// clang-format on

constexpr uint32_t kEngineTypeCount = sizeof(kEngineTypes) / sizeof(kEngineTypes[0]);
// The elements are pointers, so the division gives the number of names and not of characters. It
// is also the bound that GetEngineUnregistrationName checks against.
constexpr uint32_t kUnregistrationCount = sizeof(kUnregistrationOrder) / sizeof(kUnregistrationOrder[0]);
// Stops the build when a row is added or dropped without the number being changed on purpose. It
// sees only the length: two swapped rows still compile, although they swap the slots the registry
// hands out.
static_assert(kEngineTypeCount == 119, "the engine registers 119 node types");
// Counted apart from the table, because this list has its own length. Adding a type normally means
// a new row, a new name in the shutdown list at a well-chosen place, and both numbers raised by
// one. The check does not compare the names of the two lists.
static_assert(kUnregistrationCount == 118, "shutdown unregisters 118 names");

// The folders in the order they are asked for a type's factory: each answers only its own names.
NodeFactory LookUpFactory(const char16_t* name)
{
    using Finder = NodeFactory (*)(const char16_t*);
    // The array is static, so it is set up once and not for each of the 119 lookups. Model has no
    // finder in it, though it does install pass steps below; a folder that starts to offer
    // factories must be added here, or its types are registered without one.
    static const Finder kFolders[] = {FindCoreNodeFactory,  FindFilesNodeFactory, FindEngineNodeFactory,
                                      FindRenderNodeFactory, FindUiNodeFactory,   FindSoundNodeFactory,
                                      FindConsoleNodeFactory};
    // The first finder that returns a factory wins and the rest are not asked. If two folders
    // answered to the same name, the earlier one in kFolders would silently take the type, which
    // is why their names must not overlap.
    for (Finder find : kFolders)
        if (NodeFactory factory = find(name))
            return factory;
    // Null is a normal answer and not a failure: RegisterEngineNodeTypes logs it and registers the
    // row all the same.
    return nullptr;
}
}

// Works in two stages, first the pass steps of the folders and then the types, row by row from the
// top of the table. It returns nothing, so a row without a factory shows up only as a warning in
// the log.
void RegisterEngineNodeTypes()
{
    // These seven calls all run before the first type is registered. They are a list of their own
    // and not a copy of kFolders: model appears here and core does not, so a new folder may need
    // an entry in one, the other or both.
    InstallFilesPassSteps();
    InstallNodesPassSteps();
    InstallRenderPassSteps();
    InstallModelPassSteps();
    InstallUiPassSteps();
    InstallSoundPassSteps();
    InstallConsolePassSteps();
    // The position in the table becomes the order of registration: Tx goes first, Group second,
    // Script last. Putting a new row in the middle moves every row after it one place on.
    for (const CEngineTypeRow& row : kEngineTypes)
    {
        NodeFactory factory = LookUpFactory(row.name);
        // Only a warning, with no continue after it. Skipping the row would move all later types
        // one slot forward and leave the name unknown to the registry.
        if (factory == nullptr)
            PrintLog(kLogWarning, u"Node type %ls has no factory yet; it is registered without one", row.name);
        // Declared inside the loop so that each row starts with a fresh handle. Declared outside,
        // the Clone parent found for Tx:Clone would still be set for Group:Clone, the next row,
        // which does not ask for it.
        CHandle parent;
        // The lookup works on what has been registered so far. Clone stands at index 39, and the
        // two rows that set this field come after it, Tx:Clone at 40 and Tx:Instance at 42. Moved
        // above Clone, either of them would be looking for a type that is not there yet.
        if (row.cloneParent)
            parent = FindNodeType(CName(u"Clone"));
        // The arguments do not follow the order of the row's fields: the factory, which is null
        // for a type no folder offers, sits between the help text and the flag.
        CHandle type = RegisterNodeType(row.name, row.help, factory, row.flag, parent);
        // The loop has no further use for the handle. Later steps reach a type by its name, as the
        // lookup of Clone does above and UnregisterEngineNodeTypes does at shutdown.
        type.Release();
    }
}

// The counterpart of RegisterEngineNodeTypes for the types. It does not run the table backwards:
// Set:2D is the tenth type registered but the first to go, while Group is the second registered
// and the last to go.
void UnregisterEngineNodeTypes()
{
    // Only names are needed, because the handles were given up at registration. The loop runs
    // strictly from front to back, so moving a name in the list changes which nodes still exist
    // when the others are destroyed.
    for (const char16_t* name : kUnregistrationOrder)
        UnregisterNodeType(name);
}

// Reads the registration table by position: index 0 gives Tx, 118 gives Script, and 119 or more
// gives null. The pointer refers to a string literal, so it stays valid for the whole run and the
// caller must not free it.
const char16_t* GetEngineNodeTypeName(uint32_t index)
{
    // The index is unsigned, so one comparison covers both ends: a caller's -1 arrives as
    // 4294967295 and gives null.
    return index < kEngineTypeCount ? kEngineTypes[index].name : nullptr;
}

// The upper bound for GetEngineNodeTypeName, so a loop from 0 to one below this count never meets
// null.
uint32_t CountEngineNodeTypes()
{
    return kEngineTypeCount;
}

// Same contract as GetEngineNodeTypeName, but over the shutdown list, and the positions of the two
// do not correspond: index 1 is Group there and Set here. To match entries between the lists,
// compare the text and not the index.
const char16_t* GetEngineUnregistrationName(uint32_t index)
{
    // Checked against the shutdown list's own count. Index 117 gives Group, the last name, and 118
    // gives null, although 118 is still a valid row of the registration table.
    return index < kUnregistrationCount ? kUnregistrationOrder[index] : nullptr;
}

// Use this count, and not CountEngineNodeTypes, to loop over the shutdown names; with the other
// one the last step, index 118, would get a null name.
uint32_t CountEngineUnregistrationNames()
{
    return kUnregistrationCount;
}
