/*
 * Checks the registration of the game's node types: their names and order, the abstract ancestors
 * they bring in, what their factories make, and what is left after they are unregistered. The
 * first test reads the name tables without an engine. The others use a fixture that moves the
 * process into a temporary run folder, starts the engine, registers the game types, and undoes
 * these steps afterwards. Working folder, type table, clock source and entity list are shared by
 * the whole process, so a test that leaves one changed would disturb the next. Most factory tests
 * create a type twice, compare the two handles, then delete what was made.
 */
#include "game/main/GameTypes.h"

#include "engine/main/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/files/XmlDocument.h"
#include "game/entity/GameMessages.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/play/StatePlay.h"
#include "game/platform/SteamLayer.h"
#include "game/sim/world/World.h"
#include "platform/Steam.h"
#include "tests/support/SavedPropertiesSweep.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;

// The expected names in registration order, compared index by index, so moving a row fails as
// surely as removing one. The list also drives the tests that look up each type after registration
// and after removal. A new type needs a row here and in kUnregistrationOrder, a new value for the
// literal 194 used below, and an entry in kImpliedAncestors when its name brings in an ancestor
// that is not yet known.
const char16_t* const kRegistrationOrder[] = {
    u"Instancer:Entity", u"Tx:Camera3:Radial", u"Tx:Global", u"State", u"State:Load", u"State:LoadShader",
    u"State:Menu", u"State:Exit", u"State:Game", u"State:Game:Create", u"State:Game:Load",
    u"State:Game:LocalCreate", u"State:Game:LocalSimulate", u"State:Game:Play", u"State:Game:Play:Local",
    u"State:Game:Play:Region", u"State:Game:Play:Win", u"State:Game:Play:Lose", u"State:Edition",
    u"State:Edition:Language", u"State:Edition:Generic", u"Entity:Player", u"Entity:Global", u"Entity:Region",
    u"Entity:Local", u"Entity:Navigation:Region", u"Entity:Navigation:Human", u"Entity:Navigation:Animal",
    u"Entity:Notification:Target", u"Entity:Trait", u"Entity:Culture", u"Entity:Knowledge", u"Entity:Role",
    u"Entity:Policy", u"Entity:Thought", u"Entity:Resource", u"Entity:Faction", u"Entity:City",
    u"Entity:Migrant", u"Entity:Feature", u"Entity:Faction:AI", u"Entity:Work:Trade", u"Entity:Work:Raid",
    u"Entity:Human:Alive", u"Entity:Human:Dead", u"Entity:Animal:Wild", u"Entity:Animal:Livestock",
    u"Entity:Animal:Dead", u"Entity:Animal:Skeleton", u"Entity:Object", u"Entity:Pile", u"Entity:Heap",
    u"Entity:Flock", u"Entity:Vegetal:Plant", u"Entity:Vegetal:Bush", u"Entity:Vegetal:Tree", u"Entity:Grass",
    u"Entity:Area:Chop", u"Entity:Area:Build", u"Entity:Area:Storage", u"Entity:Area:Farm",
    u"Entity:Work:Gather", u"Entity:Work:Fish", u"Entity:Work:Hunt", u"Entity:Work:Chop",
    u"Entity:Work:Build", u"Entity:Work:Craft", u"Entity:Work:Farm", u"Entity:Work:Herd", u"Entity:Location",
    u"Entity:Construction:Building", u"Entity:Construction:Structure", u"Entity:Construction:Gate",
    u"Entity:Task:Fish", u"Entity:Task:Hunt", u"Entity:Task:Gather", u"Entity:Task:Crop",
    u"Entity:Task:Strip", u"Entity:Task:Slaughter", u"Entity:Task:Milk", u"Entity:Task:Chop",
    u"Entity:Task:Empty", u"Entity:Task:Level", u"Entity:Task:Fill", u"Entity:Task:Build",
    u"Entity:Task:Disband", u"Entity:Task:Craft", u"Entity:Task:Process", u"Entity:Task:Plant",
    u"Entity:Task:Plow", u"Entity:Task:Bury", u"Entity:Order:Gather", u"Entity:Order:Craft",
    u"Entity:Order:Fish", u"Entity:Order:Chop", u"Entity:Goal:Migrate", u"Entity:Goal:Mockup",
    u"Entity:Goal:Raid", u"Entity:Goal:Trade", u"Entity:Task:Raid", u"Entity:Task:Trade",
    u"Entity:Will:Leave", u"Entity:Need:Nutrition", u"Entity:Need:Sleep", u"Entity:Behavior:Destroy",
    u"Entity:Behavior:Wait", u"Entity:Behavior:Stand", u"Entity:Behavior:Depart",
    u"Entity:Behavior:Group:Camp", u"Entity:Behavior:Group:Uncamp", u"Entity:Behavior:Goto",
    u"Entity:Behavior:Move", u"Entity:Behavior:Look", u"Entity:Behavior:Route", u"Entity:Behavior:Wander",
    u"Entity:Behavior:Meet", u"Entity:Behavior:Follow", u"Entity:Behavior:Herd",
    u"Entity:Behavior:MoveAround", u"Entity:Behavior:Flee", u"Entity:Behavior:Stamina",
    u"Entity:Behavior:Animation:Loop", u"Entity:Behavior:Animation:Once", u"Entity:Behavior:Sequence:Loop",
    u"Entity:Behavior:Sequence:Once", u"Entity:Behavior:Gather", u"Entity:Behavior:DropLoad",
    u"Entity:Behavior:PickLoad", u"Entity:Behavior:Enter", u"Entity:Behavior:Exit", u"Entity:Behavior:Crop",
    u"Entity:Behavior:Strip", u"Entity:Behavior:Slaughter", u"Entity:Behavior:Milk", u"Entity:Behavior:Chop",
    u"Entity:Behavior:Empty", u"Entity:Behavior:Fill", u"Entity:Behavior:Nutrition", u"Entity:Behavior:Sleep",
    u"Entity:Behavior:Speak", u"Entity:Behavior:Dance", u"Entity:Behavior:Build", u"Entity:Behavior:Fish",
    u"Entity:Behavior:Hunt", u"Entity:Behavior:Craft", u"Entity:Behavior:DropTool",
    u"Entity:Behavior:PickTool", u"Entity:Behavior:Disband", u"Entity:Behavior:Plant",
    u"Entity:Behavior:Plow", u"Entity:Behavior:Process", u"Entity:Behavior:Pray", u"Entity:Behavior:Bury",
    u"Entity:Behavior:Nutrition:Animal", u"Component:Service:Rest", u"Component:Service:Enter",
    u"Component:Service:Exit", u"Component:Service:Crop", u"Component:Service:Strip",
    u"Component:Service:Chop", u"Component:Service:Load", u"Component:Service:Unload",
    u"Component:Service:Nutrition", u"Component:Service:Sleep", u"Component:Service:Speak",
    u"Component:Service:Dance", u"Component:Service:Fish", u"Component:Service:Hunt",
    u"Component:Service:Craft", u"Component:Service:Process", u"Component:Service:Gather",
    u"Component:Service:Pray", u"Component:Service:Container", u"Component:Resource:Food",
    u"Component:Resource:Craft", u"Component:Resource:Trade", u"Component:Tool:Fish", u"Component:Tool:Hunt",
    u"Component:Tool:Chop", u"Component:Tool:Cut", u"Component:Tool:Crop", u"Component:Tool:Plant",
    u"Component:Tool:Plow", u"Component:Group", u"Component:Container", u"Component:Storage:Selection",
    u"Component:Storage:Process", u"Component:Storage:Delivery", u"Component:Storage:Fixed",
    u"Component:Production", u"Component:Service:Milk", u"Component:Property:Group", u"Component:Panel:Group", u"Constitution",
};

// This is not the registration order reversed. Constitution and the component types go first, then
// the entity types, and the instancer, the Tx types and the states come last. The names must be
// the same set as in kRegistrationOrder, since a name found in only one of the lists would be a
// type that is added and not removed, or the reverse.
const char16_t* const kUnregistrationOrder[] = {
    u"Constitution", u"Component:Property:Group", u"Component:Panel:Group", u"Component:Container", u"Component:Group", u"Component:Storage:Selection", u"Component:Storage:Process",
    u"Component:Storage:Delivery", u"Component:Storage:Fixed", u"Component:Production",
    u"Component:Service:Milk", u"Component:Resource:Food", u"Component:Resource:Craft",
    u"Component:Resource:Trade", u"Component:Tool:Fish", u"Component:Tool:Hunt", u"Component:Tool:Chop",
    u"Component:Tool:Cut", u"Component:Tool:Crop", u"Component:Tool:Plant", u"Component:Tool:Plow",
    u"Component:Service:Rest", u"Component:Service:Enter", u"Component:Service:Exit",
    u"Component:Service:Crop", u"Component:Service:Strip", u"Component:Service:Chop",
    u"Component:Service:Load", u"Component:Service:Unload", u"Component:Service:Nutrition",
    u"Component:Service:Sleep", u"Component:Service:Speak", u"Component:Service:Dance",
    u"Component:Service:Fish", u"Component:Service:Hunt", u"Component:Service:Craft",
    u"Component:Service:Process", u"Component:Service:Gather", u"Component:Service:Pray",
    u"Component:Service:Container", u"Entity:Location", u"Entity:Construction:Structure",
    u"Entity:Construction:Building", u"Entity:Construction:Gate", u"Entity:Area:Chop", u"Entity:Area:Build",
    u"Entity:Area:Storage", u"Entity:Area:Farm", u"Entity:Behavior:Destroy", u"Entity:Behavior:Wait",
    u"Entity:Behavior:Stand", u"Entity:Behavior:Depart", u"Entity:Behavior:Group:Camp",
    u"Entity:Behavior:Group:Uncamp", u"Entity:Behavior:Goto", u"Entity:Behavior:Move",
    u"Entity:Behavior:Look", u"Entity:Behavior:Route", u"Entity:Behavior:Wander", u"Entity:Behavior:Meet",
    u"Entity:Behavior:Follow", u"Entity:Behavior:Herd", u"Entity:Behavior:MoveAround",
    u"Entity:Behavior:Flee", u"Entity:Behavior:Stamina", u"Entity:Behavior:Animation:Loop",
    u"Entity:Behavior:Animation:Once", u"Entity:Behavior:Sequence:Loop", u"Entity:Behavior:Sequence:Once",
    u"Entity:Behavior:Gather", u"Entity:Behavior:DropLoad", u"Entity:Behavior:PickLoad",
    u"Entity:Behavior:Enter", u"Entity:Behavior:Exit", u"Entity:Behavior:Crop", u"Entity:Behavior:Strip",
    u"Entity:Behavior:Slaughter", u"Entity:Behavior:Milk", u"Entity:Behavior:Chop", u"Entity:Behavior:Empty",
    u"Entity:Behavior:Fill", u"Entity:Behavior:Nutrition", u"Entity:Behavior:Sleep", u"Entity:Behavior:Speak",
    u"Entity:Behavior:Dance", u"Entity:Behavior:Build", u"Entity:Behavior:Fish", u"Entity:Behavior:Hunt",
    u"Entity:Behavior:Craft", u"Entity:Behavior:DropTool", u"Entity:Behavior:PickTool",
    u"Entity:Behavior:Disband", u"Entity:Behavior:Plant", u"Entity:Behavior:Plow", u"Entity:Behavior:Process",
    u"Entity:Behavior:Pray", u"Entity:Behavior:Bury", u"Entity:Behavior:Nutrition:Animal",
    u"Entity:Goal:Migrate", u"Entity:Goal:Mockup", u"Entity:Goal:Raid", u"Entity:Goal:Trade",
    u"Entity:Task:Raid", u"Entity:Task:Trade", u"Entity:Task:Gather", u"Entity:Task:Fish",
    u"Entity:Task:Hunt", u"Entity:Task:Crop", u"Entity:Task:Strip", u"Entity:Task:Slaughter",
    u"Entity:Task:Milk", u"Entity:Task:Chop", u"Entity:Task:Empty", u"Entity:Task:Level", u"Entity:Task:Fill",
    u"Entity:Task:Build", u"Entity:Task:Disband", u"Entity:Task:Craft", u"Entity:Task:Process",
    u"Entity:Task:Plant", u"Entity:Task:Plow", u"Entity:Task:Bury", u"Entity:Order:Gather",
    u"Entity:Order:Craft", u"Entity:Order:Fish", u"Entity:Order:Chop", u"Entity:Need:Nutrition",
    u"Entity:Need:Sleep", u"Entity:Will:Leave", u"Entity:Resource", u"Entity:Human:Alive",
    u"Entity:Human:Dead", u"Entity:Animal:Wild", u"Entity:Animal:Livestock", u"Entity:Animal:Dead",
    u"Entity:Animal:Skeleton", u"Entity:Object", u"Entity:Pile", u"Entity:Heap", u"Entity:Flock",
    u"Entity:Grass", u"Entity:Vegetal:Tree", u"Entity:Vegetal:Plant", u"Entity:Vegetal:Bush",
    u"Entity:Work:Craft", u"Entity:Work:Build", u"Entity:Work:Gather", u"Entity:Work:Fish",
    u"Entity:Work:Hunt", u"Entity:Work:Chop", u"Entity:Work:Farm", u"Entity:Work:Herd", u"Entity:City",
    u"Entity:Faction", u"Entity:Migrant", u"Entity:Feature", u"Entity:Faction:AI", u"Entity:Work:Trade",
    u"Entity:Work:Raid", u"Entity:Thought", u"Entity:Policy", u"Entity:Role", u"Entity:Culture",
    u"Entity:Knowledge", u"Entity:Trait", u"Entity:Notification:Target", u"Entity:Local", u"Entity:Region",
    u"Entity:Global", u"Entity:Navigation:Region", u"Entity:Navigation:Human", u"Entity:Navigation:Animal",
    u"Entity:Player", u"Instancer:Entity", u"Tx:Camera3:Radial", u"Tx:Global", u"State", u"State:Load",
    u"State:LoadShader", u"State:Menu", u"State:Exit", u"State:Game", u"State:Game:Create",
    u"State:Game:Load", u"State:Game:LocalCreate", u"State:Game:LocalSimulate", u"State:Game:Play",
    u"State:Game:Play:Local", u"State:Game:Play:Region", u"State:Game:Play:Win", u"State:Game:Play:Lose",
    u"State:Edition", u"State:Edition:Language", u"State:Edition:Generic",
};

// The abstract types the game's names imply beyond the engine's: each is registered without a
// factory the first time a row needs it, and stays until the engine's shutdown.
const char16_t* const kImpliedAncestors[] = {
    u"Instancer", u"Tx:Camera3", u"Entity", u"Entity:Navigation", u"Entity:Notification", u"Entity:Work",
    u"Entity:Human", u"Entity:Animal", u"Entity:Vegetal", u"Entity:Area", u"Entity:Construction",
    u"Entity:Task", u"Entity:Order", u"Entity:Goal", u"Entity:Will", u"Entity:Need", u"Entity:Behavior",
    u"Entity:Behavior:Group", u"Entity:Behavior:Animation", u"Entity:Behavior:Sequence",
    u"Component:Service", u"Component:Resource", u"Component:Tool", u"Component:Storage", u"Component:Property",
    u"Component:Panel",
};

// Takes the length from the name itself, so the copy does not depend on a terminating zero.
std::u16string Text(const CName& name)
{
    return std::u16string(name.text, static_cast<size_t>(name.length));
}

// Answers null for a name that is not registered. The unregistration test relies on this to show
// that a type is gone.
CNodeType* TypeOf(const char16_t* name)
{
    return FindNodeType(CName(name)).As<CNodeType>();
}

// The engine's run layout in a temporary folder, as the program finds it.
class CRunLayout
{
public:
    // Runs before the fixture's SetUp, so EngineInit already sees the temporary folder as the
    // working folder.
    CRunLayout()
    {
        // Kept for the destructor, because the working folder belongs to the process and not to
        // this object.
        m_Previous = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "qor-gametypes-XXXXXX").string();
        // mkdtemp writes the unique name over the six X characters, so it needs the string's own
        // writable buffer and not a constant text.
        m_Root = mkdtemp(pattern.data());
        fs::create_directories(m_Root / "Qor" / "Data" / "System");
        fs::create_directories(m_Root / "Qor" / "Bin" / "x64");
        const char* source = std::getenv("QOR_SOURCE_DIR");
        // QOR_SOURCE_DIR wins when it is set. Otherwise the tree is found from this source's own
        // path: three steps up from tests/game/main lead through tests/game and tests to the root.
        fs::path tree = source != nullptr ? fs::path(source) : fs::path(__FILE__).parent_path() / ".." / ".." / "..";
        fs::path system = tree / "data" / "Qor" / "Data" / "System" / "System.qor";
        // Without a System.qor in the tree the layout is still built, only without that settings
        // file.
        if (fs::exists(system))
            fs::copy_file(system, m_Root / "Qor" / "Data" / "System" / "System.qor");
        // From Qor/Bin/x64 the copied file is reached as ../../Data/System/System.qor, so the
        // folder depth made above has to stay as it is.
        fs::current_path(m_Root / "Qor" / "Bin" / "x64");
    }
    ~CRunLayout()
    {
        // Goes back before the folder is removed, so that the process is never left standing in a
        // deleted folder. It also covers a test that changed the working folder itself and stopped
        // early on a failed assertion.
        fs::current_path(m_Previous);
        std::error_code error;
        // The overload with an error code reports a failed removal without throwing, as an
        // exception leaving a destructor would end the whole test program.
        fs::remove_all(m_Root, error);
    }

private:
    fs::path m_Previous;
    fs::path m_Root;
};

// The time that TestClock answers. It moves only when a test adds to it, so waits in the event
// queue pass without real waiting. A step of 1'100'000 is used as a little more than one second.
int64_t g_TestClock = 0;
// A plain function over a global, because the event queue is handed a function pointer, which has
// no place for captured state.
int64_t TestClock()
{
    return g_TestClock;
}

// Gives each test a running engine with the game types registered over the engine's own. Members
// are built before SetUp and destroyed after TearDown, so the run folder is there from before
// EngineInit until after EngineShutdown.
class GameTypesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineInit();
        // Counted between the two calls, so it holds the engine's types alone. The tests add the
        // game's numbers to it and so do not depend on how many types the engine has.
        m_EngineTypes = CountNodeTypes();
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so
        // TearDown also has to cope with a registration that failed.
        ASSERT_TRUE(RegisterGameTypes(GetNullHandle()));
    }
    void TearDown() override
    {
        // A test that has called Unregister has already done this step, and the flag keeps it from
        // being repeated here.
        if (!m_Unregistered)
            UnregisterGameTypes();
        // Takes the test clock away even if the test stopped early, so the next test does not run
        // on a clock that stands still.
        SetEventClockSource(nullptr);
        EngineShutdown();
        // The root node, the state table and the game entities are cleared by calls of their own
        // after the engine's shutdown, so that the next test in this process does not start with
        // nodes or entries from this one.
        DestroyRootNode();
        ClearStateTable();
        ClearGameEntities();
    }
    // For tests that look at what is left after unregistration. They should call this and not
    // UnregisterGameTypes directly, since only this sets the flag that TearDown reads.
    void Unregister()
    {
        UnregisterGameTypes();
        m_Unregistered = true;
    }

    // Declared as a member so that its constructor and destructor enclose both SetUp and TearDown.
    CRunLayout m_Layout;
    uint32_t m_EngineTypes = 0;
    bool m_Unregistered = false;
};
}

// Uses TEST without the fixture: the names are read from the tables by index, with neither an
// engine nor any registered type.
TEST(GameTypeTable, RegistersAndUnregistersTheGameTypesInTheirOrders)
{
    // The two sizes are fatal checks because the loops below run to the game's counts while
    // indexing the expected arrays. With one row too many in the game's table they would read past
    // the end of the array.
    ASSERT_EQ(CountGameNodeTypes(), std::size(kRegistrationOrder));
    ASSERT_EQ(CountGameUnregistrationNames(), std::size(kUnregistrationOrder));
    for (uint32_t i = 0; i < CountGameNodeTypes(); ++i)
        EXPECT_EQ(std::u16string(GetGameNodeTypeName(i)), kRegistrationOrder[i]) << i;
    for (uint32_t i = 0; i < CountGameUnregistrationNames(); ++i)
        EXPECT_EQ(std::u16string(GetGameUnregistrationName(i)), kUnregistrationOrder[i]) << i;
    // Valid indexes run from 0 to 193, so 194 is the first one outside the table and must answer
    // null.
    EXPECT_EQ(GetGameNodeTypeName(194), nullptr);
    // Both lists name the same 194 types once each.
    std::set<std::u16string> registered(std::begin(kRegistrationOrder), std::end(kRegistrationOrder));
    std::set<std::u16string> unregistered(std::begin(kUnregistrationOrder), std::end(kUnregistrationOrder));
    // A set drops duplicates, so 194 elements left out of 194 rows mean that no name is registered
    // twice.
    EXPECT_EQ(registered.size(), 194u);
    EXPECT_EQ(registered, unregistered);
}

// Shows that a type name brings in its missing prefixes. Entity:Behavior:Group:Camp, for example,
// needs Entity, Entity:Behavior and Entity:Behavior:Group, none of which is a row of its own.
TEST_F(GameTypesTest, AddsTheGameTypesAndTheAncestorsTheirNamesImply)
{
    // The 194 rows and the 26 implied ancestors make 220 types on top of the engine's. An ancestor
    // missing from the list, or one the engine already has, would shift this sum.
    EXPECT_EQ(CountNodeTypes(), m_EngineTypes + 194u + std::size(kImpliedAncestors));
    for (const char16_t* name : kRegistrationOrder)
    {
        CNodeType* type = TypeOf(name);
        // Fatal, since the next line uses the pointer. The message gives the length of the name
        // because a narrow output stream does not print char16_t text.
        ASSERT_NE(type, nullptr) << Text(CName(name)).size();
        EXPECT_TRUE(type->GetFlag());
    }
    for (const char16_t* name : kImpliedAncestors)
    {
        CNodeType* type = TypeOf(name);
        ASSERT_NE(type, nullptr);
        // Having no factory is what marks a type as abstract: it takes part in the hierarchy, but
        // no node can be made from it.
        EXPECT_EQ(type->GetFactory(), nullptr);
    }
    // State is a row of the table and not an implied ancestor, yet it is registered without a
    // factory as well.
    EXPECT_EQ(TypeOf(u"State")->GetFactory(), nullptr);
}

// Covers what a row can carry besides its name: a help text, and a parent that differs from the
// one its name suggests.
TEST_F(GameTypesTest, KeepsHelpTextsAndExplicitParents)
{
    struct Case
    {
        const char16_t* type;
        const char16_t* help;
    };
    const Case cases[] = {
        {u"Entity:Trait", u"Traits everywhere!"},
        {u"Entity:Work:Craft", u"Crafters's Work Group"},
        {u"Entity:Work:Herd", u"Herding Work Group"},
        {u"Entity:Construction:Gate", u"Gate"},
        {u"Component:Storage:Fixed", u"his component allow storaging of a resource"},
        {u"Component:Service:Milk", u"Storage,production and collect of milk"},
        {u"Entity:Player", u""},
        {u"State:Game", u""},
    };
    // The texts are compared letter by letter, unusual spellings included, so a change of wording
    // in the table has to be made here too.
    for (const Case& c : cases)
        EXPECT_EQ(Text(TypeOf(c.type)->GetHelp()), c.help);

    const CHandle& trait = FindNodeType(CName(u"Entity:Trait"));
    for (const char16_t* child : {u"Entity:Culture", u"Entity:Knowledge", u"Entity:Role", u"Entity:Policy", u"Entity:Thought"})
    {
        // By its name Entity:Culture would stand directly under Entity. The declared parent puts
        // it under Entity:Trait, and the kind test on the next line must follow that declaration.
        EXPECT_TRUE(TypeOf(child)->GetDeclaredParent() == trait);
        EXPECT_TRUE(TypeOf(child)->IsKindOf(trait.As<CNodeType>()));
    }
    EXPECT_TRUE(TypeOf(u"State")->GetDeclaredParent() == FindNodeType(CName(u"Group:File")));
    // State:Load has to count as a Group:File because State declares that parent. Its own name
    // gives no hint of this.
    EXPECT_TRUE(TypeOf(u"State:Load")->IsKindOf(TypeOf(u"Group:File")));
    // The counterpart: this row declares no parent, so only its name places it under
    // Entity:Faction.
    EXPECT_TRUE(TypeOf(u"Entity:Faction:AI")->GetDeclaredParent().IsNull());
}

// Pins the rule for single-instance types. While the kept node lives, CreateNode answers it
// whatever name is asked for; once it is gone, the next call makes another. Code that creates such
// a type twice therefore holds two handles to one node.
TEST_F(GameTypesTest, SingleInstanceFactoriesAnswerTheKeptNodeWhileItLives)
{
    for (const char16_t* single : {u"State:Game", u"State:Game:Play", u"State:Game:Play:Region", u"State:Edition",
                                   u"Entity:Global", u"Entity:Local", u"Entity:Region", u"Entity:Task:Chop",
                                   u"Entity:Behavior:Gather", u"State:Load", u"State:Exit", u"State:Game:Create"})
    {
        CHandle first = CreateNode(CName(single), CName(u"First"), GetNullHandle());
        CHandle second = CreateNode(CName(single), CName(u"Second"), GetNullHandle());
        ASSERT_TRUE(first.IsAlive());
        EXPECT_TRUE(first == second);
        // Once destroyed, the next call makes and keeps a new node.
        DeleteNode(first);
        CHandle third = CreateNode(CName(single), CName(u"Third"), GetNullHandle());
        ASSERT_TRUE(third.IsAlive());
        // The fourth call finds the third node still alive and makes nothing new, so the single
        // DeleteNode below is enough.
        EXPECT_TRUE(third == CreateNode(CName(single), CName(u"Fourth"), GetNullHandle()));
        DeleteNode(third);
    }
    // The loop above has deleted its own Entity:Global nodes, so this call makes a new one, and
    // GetEntityGlobalNode must answer that node and not an earlier one.
    CHandle global = CreateNode(CName(u"Entity:Global"), CName(u"Global"), GetNullHandle());
    EXPECT_TRUE(GetEntityGlobalNode() == global);
    DeleteNode(global);
}

// The opposite rule: two calls give two separate nodes, and both have to be deleted.
TEST_F(GameTypesTest, OtherFactoriesMakeANodePerCall)
{
    for (const char16_t* multiple : {u"Entity:Thought", u"Entity:Construction:Structure", u"Entity:Vegetal:Tree",
                                     u"Component:Service:Rest", u"Component:Storage:Fixed", u"Instancer:Entity"})
    {
        CHandle first = CreateNode(CName(multiple), CName(u"A"), GetNullHandle());
        CHandle second = CreateNode(CName(multiple), CName(u"B"), GetNullHandle());
        ASSERT_TRUE(first.IsAlive());
        ASSERT_TRUE(second.IsAlive());
        EXPECT_FALSE(first == second);
        DeleteNode(first);
        DeleteNode(second);
    }
}

// Ties a node type to the component it carries. The component's type name cannot be worked out
// from the node type's name: Component:Service:Milk holds a component named Storage of kind 53,
// and Component:Group holds one named Component:Group:Slot.
TEST_F(GameTypesTest, ComponentNodesHoldTheirComponentKinds)
{
    struct Case
    {
        const char16_t* type;
        const char16_t* typeName;
        uint32_t kind;
    };
    const Case cases[] = {
        {u"Component:Service:Rest", u"Rest", 60},  {u"Component:Service:Craft", u"Craft", 77},
        {u"Component:Tool:Plow", u"Plow", 93},     {u"Component:Service:Milk", u"Storage", 53},
        {u"Component:Group", u"Component:Group:Slot", 39},
        {u"Component:Property:Group", u"Component:Property:Group", 3},
        {u"Component:Panel:Group", u"Component:Panel:Group", 78},
        {u"Constitution", u"Constitution", 19},
    };
    for (const Case& c : cases)
    {
        CHandle node = CreateNode(CName(c.type), CName(u"C"), GetNullHandle());
        // dynamic_cast gives null both for a missing node and for a node of another class, so the
        // one check below covers both cases.
        CComponentNode* component = dynamic_cast<CComponentNode*>(node.As<CNode>());
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(std::u16string(component->GetComponent().GetTypeName()), c.typeName);
        EXPECT_EQ(component->GetComponent().GetKind(), c.kind);
        DeleteNode(node);
    }
}

// Follows an entity through its life: being created does not list it, being enabled does, and
// being destroyed removes it from both the list and the lookup by type id.
TEST_F(GameTypesTest, EntitiesJoinTheListWhenEnabledAndLeaveItWhenDestroyed)
{
    CHandle player = CreateNode(CName(u"Entity:Player"), CName(u"Player"), GetRootNode());
    ASSERT_TRUE(player.IsAlive());
    CEntityBase* entity = dynamic_cast<CEntityBase*>(player.As<CNode>());
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetKind(), kEntityKindPlayer);
    // A new entity is disabled until its file or code enables it.
    EXPECT_EQ(FindInEntityList(player), 0);
    // Together with the line above this shows that an answer of 0 means the entity is not in the
    // list.
    EXPECT_TRUE(GetEntityList().empty());
    entity->SetState(kStateEnabled);
    ASSERT_EQ(GetEntityList().size(), 1u);
    EXPECT_TRUE(GetEntityList()[0] == player);
    // Copied while the entity lives, because the lookup after DeleteNode needs the id and the
    // entity pointer must not be used by then.
    const uint16_t id = entity->GetEntityTypeId();
    EXPECT_EQ(GetEntityOfTypeId(id), entity);
    DeleteNode(player);
    EXPECT_TRUE(GetEntityList().empty());
    EXPECT_EQ(GetEntityOfTypeId(id), nullptr);
    SendGameMessage(kGameMessageFrame, nullptr); // must not reach the destroyed entity
}

// Unregistering a type also ends the nodes made from it. One entity, one component placed under
// that entity and one state are created first, so the three families are covered.
TEST_F(GameTypesTest, UnregistrationRemovesEveryGameTypeAndItsNodes)
{
    CHandle entity = CreateNode(CName(u"Entity:Task:Chop"), CName(u"Chop"), GetNullHandle());
    CHandle component = CreateNode(CName(u"Component:Tool:Cut"), CName(u"Cut"), entity);
    CHandle state = CreateNode(CName(u"State:Game:Play"), CName(u"Play"), GetNullHandle());
    ASSERT_TRUE(entity.IsAlive() && component.IsAlive() && state.IsAlive());
    // Makes sure the stats object exists while the types are registered; otherwise the null check
    // after unregistration would prove nothing.
    EXPECT_NE(GetSteamStats(), nullptr);

    Unregister();
    EXPECT_FALSE(entity.IsAlive());
    EXPECT_FALSE(component.IsAlive());
    EXPECT_FALSE(state.IsAlive());
    // The kept node of a single-instance state has to be forgotten too, and not only the handle
    // held by this test.
    EXPECT_FALSE(GetStateGamePlayNode().IsAlive());
    for (const char16_t* name : kRegistrationOrder)
        EXPECT_EQ(TypeOf(name), nullptr);
    // The 194 rows are gone but the 26 implied ancestors stay, so the count does not fall back to
    // the engine's own number.
    EXPECT_EQ(CountNodeTypes(), m_EngineTypes + std::size(kImpliedAncestors));
    EXPECT_EQ(GetSteamStats(), nullptr);
    EXPECT_FALSE(SteamClientIsRunning());
    // A second unregistration finds nothing to do.
    UnregisterGameTypes();
}

// Drives the version event by hand: it finds no node, tries again, writes the text once the node
// exists, and after that leaves the node alone.
TEST_F(GameTypesTest, VersionIsPublishedOnceTheNodeExists)
{
    // The version event was posted on the clock of whatever ran before in this process (a
    // scenario's real clock): the test clock goes on from there.
    g_TestClock = std::max<int64_t>(GetDispatchClock(), 1'000'000'000);
    SetEventClockSource(&TestClock);
    PumpEvents();
    // No version node yet: the event comes back every second.
    g_TestClock += 1'100'000;
    PumpEvents();
    // Creating the node does not publish the text by itself. The value is written only by the next
    // run of the event, after the clock has moved on again.
    CHandle version = CreateNodeAtPath(CName(u"String"), CName(u"/Tarvion/Property/Version"), GetRootNode());
    CNode* node = version.As<CNode>();
    ASSERT_NE(node, nullptr);
    CPropertyString* value = node->FindProperty(CName(u"Value")).As<CPropertyString>();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->Get(), u"");
    g_TestClock += 1'100'000;
    PumpEvents();
    EXPECT_EQ(value->Get(), kGameVersionText);
    // It runs once: a changed text stays.
    value->Set(u"changed");
    // Posts the event once more without delay and pumps. Had the handler still been active, it
    // would have put the version text back over the changed value.
    PostEvent(u"Version", 0.0);
    g_TestClock += 1'100'000;
    PumpEvents();
    EXPECT_EQ(value->Get(), u"changed");
}

// Saves a node of each type that has a factory into an XML element in memory, loads the element
// into a second node of the same type and compares the two. A property that is written but not
// read back shows up here without the type having to be listed by hand.
TEST_F(GameTypesTest, EveryRegisteredTypeReadsBackTheSavedPropertiesItWrote)
{
    // Engine and game types alike, once the game's are registered over the engine's.
    CHandle sweep = CreateNode(CName(u"Group"), CName(u"Sweep"), GetRootNode());
    // Goes through the slots of the type table and not through a list of names, so types added
    // later are included on their own.
    for (uint32_t slot = 0; slot < kMaxNodeTypes; ++slot)
    {
        CNodeType* type = GetNodeTypeSlot(slot).As<CNodeType>();
        // An empty slot gives null, and an abstract type has no factory to make a node with. Both
        // are passed over.
        if (type == nullptr || type->GetFactory() == nullptr)
            continue;
        const std::u16string typeName = Text(type->GetName());
        // Narrowed one character at a time for the failure messages, which suits type names
        // because they are plain ASCII.
        const std::string label(typeName.begin(), typeName.end());
        CHandle source = CreateNode(type->GetName(), CName(u"n"), sweep);
        ASSERT_NE(source.As<CNode>(), nullptr) << label;
        SetSavedPropertiesAside(source.As<CNode>());
        CXmlElement written(typeName);
        // Checked again because the node has to survive the change of its properties before it can
        // be saved.
        ASSERT_TRUE(source.IsAlive()) << label;
        source.As<CNode>()->SaveProperties(&written);
        // Single-instance types make their node again only once the first one is gone.
        source.As<CNode>()->Destroy();
        DeleteNode(source);

        // The source must be gone by now. If it still lived, a single-instance type would answer
        // that same node, and the comparison would hold the source against itself.
        CHandle copy = CreateNode(type->GetName(), CName(u"n"), sweep);
        ASSERT_NE(copy.As<CNode>(), nullptr) << label;
        copy.As<CNode>()->LoadProperties(&written);
        ASSERT_TRUE(copy.IsAlive()) << label;
        // Answers a text that describes the differences, so an empty result means that the copy
        // matches what was written.
        const std::u16string differences = CompareSavedProperties(written, copy.As<CNode>());
        EXPECT_TRUE(differences.empty()) << label << ":\n" << std::string(differences.begin(), differences.end());
        copy.As<CNode>()->Destroy();
        DeleteNode(copy);
    }
    sweep.As<CNode>()->Destroy();
    DeleteNode(sweep);
}

// Follows a tip from the simulation to the screen: ShowGameTip is given the path of a localized
// text, and the caption in the tip panel must end up with that node's text and not with the path.
TEST_F(GameTypesTest, ASimulationTipShowsItsLocalizedTextInTheTipPanel)
{
    const CHandle& root = GetRootNode();
    // Drops node lookups kept from earlier use, so the services look for the nodes created below.
    // The same call at the end keeps this test's nodes from being remembered.
    ResetServiceNodeLookups();
    CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/GUI/Tip"), root);
    CNode* caption = CreateNodeAtPath(CName(u"String"), CName(u"Tarvion/GUI/Tip/Property/Caption"), root).As<CNode>();
    CreateNodeAtPath(CName(u"String"), CName(u"Tarvion/GUI/Tip/Property/Accept"), root);
    CNode* text = CreateNodeAtPath(CName(u"String"), CName(u"Tarvion/Localization/InGameTip/TravelNight"), root).As<CNode>();
    ASSERT_TRUE(caption != nullptr && text != nullptr);
    // Reads the Value property as a string property without a runtime check. That holds here
    // because the nodes passed to it are created with the type String.
    auto value = [](CNode* node) { return static_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>()); };
    value(text)->Set(u"Night falls");
    // The game state installs the panel's side of the simulation's tips.
    ASSERT_NE(CreateNode(CName(u"State:Game"), CName(u"Game"), root).As<CNode>(), nullptr);
    // The leading slash starts at the root, so this names the same node that was created above by
    // a path relative to the root.
    ShowGameTip(u"/Tarvion/Localization/InGameTip/TravelNight");
    EXPECT_EQ(value(caption)->Get(), u"Night falls");
    // A tip whose text is missing shows nothing new.
    ShowGameTip(u"/Tarvion/Localization/InGameTip/Missing");
    // The caption keeps the earlier tip: a path that leads to no node neither clears the panel nor
    // shows the path itself.
    EXPECT_EQ(value(caption)->Get(), u"Night falls");
    ResetServiceNodeLookups();
}

// Setting the year on the game state must run the YearHistory script through the localization
// service and leave the result in that script node's Value. The service, the group path and the
// script all have to exist before the year is set.
TEST_F(GameTypesTest, TheCalendarRunsTheYearScriptThroughTheLocalizationService)
{
    // The script compiler finds its headers from the program's run folder.
    const fs::path previous = fs::current_path();
    // Leaves the temporary run folder for the one in the source tree. If an assertion stops the
    // test before the folder is set back, the destructor of the run layout still restores the
    // original one.
    fs::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
    const CHandle& root = GetRootNode();
    CreateNode(CName(u"System:Localization"), CName(u"Localization"), root);
    // The inner call makes the Tarvion group and the outer one puts Localization under it, so the
    // script is found at Tarvion/Localization/YearHistory. The service node of the same name sits
    // directly under the root.
    CHandle texts = CreateNode(CName(u"Group"), CName(u"Localization"), CreateNode(CName(u"Group"), CName(u"Tarvion"), root));
    CNode* script = CreateNode(CName(u"String:Localization:Script"), CName(u"YearHistory"), texts).As<CNode>();
    ASSERT_NE(script, nullptr);
    auto* source = dynamic_cast<CPropertyString*>(script->GetProperty(u"Script").As<CProperty>());
    auto* value = dynamic_cast<CPropertyString*>(script->GetProperty(u"Value").As<CProperty>());
    ASSERT_TRUE(source != nullptr && value != nullptr);
    // The script reads its parameter as the integer n, appends the absolute value of n, then
    // appends BC for a negative n and AD otherwise.
    source->Set(u"ParamInt(n);\nIntAdd(sOut,IntAbs(n));\nStrAdd(sOut,n<0?L\" BC\":L\" AD\");");
    auto* game = dynamic_cast<CStateGame*>(CreateNode(CName(u"State:Game"), CName(u"Game"), root).As<CNode>());
    ASSERT_NE(game, nullptr);
    // The fraction is dropped and not rounded down: -1234.5 reaches the script as -1234, the
    // absolute value gives 1234, and the negative sign selects BC. Rounding down would have given
    // 1235.
    game->YearHistoryProperty().Set(-1234.5f);
    EXPECT_EQ(value->Get(), u"1234 BC");
    fs::current_path(previous);

    Unregister();
    // Unregistration has to take the game's function out of the services, or the state code would
    // keep a pointer to something that no longer serves it.
    EXPECT_EQ(GetStateGameServices().runLocalizationScript, nullptr);
}

// A table of what the factories set up for the living things, the objects and a number of other
// entities. A changed capacity or kind in a factory has to be changed here as well.
TEST_F(GameTypesTest, TheLivingAndObjectFactoriesGiveKindCapacityAndSingleness)
{
    struct Case
    {
        const char16_t* type;
        // Also 0 for rows whose kind is not checked, such as Entity:Will:Leave, so such a row
        // tests only the remaining columns.
        uint32_t kind;
        /// The default "CountLimit"; 0 where the type sets none of its own.
        uint32_t countLimit;
        // True when two calls of CreateNode must answer the same node.
        bool single;
    };
    const Case cases[] = {
        {u"Entity:Human:Alive", 19, 512, true},
        {u"Entity:Human:Dead", 19, 256, true},
        {u"Entity:Animal:Wild", 20, 64, false},
        {u"Entity:Animal:Livestock", 20, 64, false},
        {u"Entity:Animal:Dead", 20, 32, false},
        {u"Entity:Animal:Skeleton", 20, 16, false},
        {u"Entity:Vegetal:Plant", 30, 4095, false},
        {u"Entity:Vegetal:Bush", 31, 2047, false},
        {u"Entity:Vegetal:Tree", 32, 16383, false},
        {u"Entity:Grass", 29, 65535, false},
        {u"Entity:Flock", 34, 1024, false},
        {u"Entity:Object", 26, 4096, false},
        {u"Entity:Heap", 33, 1024, false},
        {u"Entity:Pile", 27, 256, false},
        {u"Entity:Feature", 23, 65535, false},
        {u"Entity:City", 18, 17, true},
        {u"Entity:Player", 4, 2, true},
        {u"Entity:Region", 1, 0, true},
        {u"Entity:Navigation:Animal", 3, 0, false},
        {u"Entity:Navigation:Human", 3, 0, false},
        {u"Entity:Navigation:Region", 3, 0, false},
        {u"Entity:Notification:Target", 0, 0, false},
        {u"Entity:Will:Leave", 0, 256, true},
        {u"Entity:Behavior:Herd", 6, 1024, true},
        {u"Entity:Behavior:Wait", 6, 1024, true},
        {u"Entity:Behavior:Stand", 6, 1024, true},
        {u"Entity:Behavior:Depart", 6, 256, true},
        {u"Entity:Behavior:Slaughter", 6, 64, true},
        {u"Entity:Behavior:Milk", 6, 64, true},
        {u"Entity:Task:Slaughter", 8, 128, true},
        {u"Entity:Task:Milk", 8, 128, true},
        {u"Entity:Task:Raid", 8, 112, true},
        {u"Entity:Task:Trade", 8, 112, true},
        {u"Entity:Work:Herd", 24, 8, true},
        {u"Entity:Work:Raid", 24, 8, true},
        {u"Entity:Work:Trade", 24, 8, true},
        {u"Entity:Goal:Raid", 7, 8, true},
        {u"Entity:Goal:Trade", 7, 8, true},
    };
    for (const Case& c : cases)
    {
        // Builds a narrow copy of the name from its first character to its length, because the
        // failure messages cannot print char16_t text.
        const std::string name(c.type, c.type + std::char_traits<char16_t>::length(c.type));
        CHandle first = CreateNode(CName(c.type), CName(u"First"), GetNullHandle());
        CHandle second = CreateNode(CName(c.type), CName(u"Second"), GetNullHandle());
        ASSERT_TRUE(first.IsAlive()) << name;
        // One comparison serves both rules: the handles must be equal for a single-instance type
        // and must differ for the others. Alive and dead humans are separate types, each keeping a
        // node of its own, although they share kind 19.
        EXPECT_EQ(first == second, c.single) << name;
        if (c.kind != 0)
        {
            auto* base = dynamic_cast<CEntityBase*>(first.As<CNode>());
            ASSERT_NE(base, nullptr) << name;
            EXPECT_EQ(base->GetKind(), c.kind) << name;
        }
        if (c.countLimit != 0)
        {
            // The limit belongs to CEntity, while the kind is read from CEntityBase. Rows without
            // a limit are therefore not required to be a CEntity.
            auto* entity = dynamic_cast<CEntity*>(first.As<CNode>());
            ASSERT_NE(entity, nullptr) << name;
            EXPECT_EQ(entity->GetCountLimit(), c.countLimit) << name;
            // The factory's number must count as the property's default and not as a value set
            // afterwards. For Entity:City that means 17 is itself the default.
            EXPECT_TRUE(entity->CountLimitProperty().IsDefault()) << name;
        }
        // For a single-instance type the second handle is the first node, so only the DeleteNode
        // below applies. Deleting also matters for the next row, which should not meet nodes left
        // over from this one.
        if (!c.single)
            DeleteNode(second);
        DeleteNode(first);
    }
}

// The same double creation for the work-related entities, with two more properties that a factory
// may set: the version belonging to the limit, and the category.
TEST_F(GameTypesTest, TheWorkFactoriesGiveCapacitySinglenessVersionAndCategory)
{
    // Rows may leave out the last two fields, which then mean version 160 and category 0. A row
    // that sets only the category must still write false before it, as Entity:Area:Chop does with
    // false and 1.
    struct Case
    {
        const char16_t* type;
        uint32_t capacity;
        bool single;
        /// "CountLimitVersion" 161 instead of 160.
        bool later = false;
        /// The "Category" index; 0 "Default".
        uint32_t category = 0;
    };
    const Case cases[] = {
        {u"Entity:Thought", 65535, false},
        {u"Entity:Migrant", 2, true},
        {u"Entity:Area:Chop", 32, true, false, 1},
        {u"Entity:Area:Build", 128, true},
        {u"Entity:Area:Storage", 128, true, false, 4},
        {u"Entity:Area:Farm", 64, true, false, 1},
        {u"Entity:Work:Gather", 8, true},
        {u"Entity:Work:Fish", 8, true},
        {u"Entity:Work:Hunt", 8, true},
        {u"Entity:Work:Chop", 8, true},
        {u"Entity:Work:Build", 8, true},
        {u"Entity:Work:Craft", 8, true},
        {u"Entity:Work:Farm", 8, true},
        {u"Entity:Construction:Building", 128, false},
        {u"Entity:Construction:Structure", 256, false},
        {u"Entity:Construction:Gate", 64, false},
        {u"Entity:Task:Fish", 256, true},
        {u"Entity:Task:Hunt", 64, true},
        {u"Entity:Task:Gather", 1024, true, true},
        {u"Entity:Task:Crop", 1536, true, true},
        {u"Entity:Task:Strip", 128, true},
        {u"Entity:Task:Chop", 512, true},
        {u"Entity:Task:Empty", 128, true},
        {u"Entity:Task:Level", 128, true},
        {u"Entity:Task:Fill", 512, true},
        {u"Entity:Task:Build", 512, true},
        {u"Entity:Task:Disband", 256, true},
        {u"Entity:Task:Craft", 512, true},
        {u"Entity:Task:Process", 256, true},
        {u"Entity:Task:Plant", 1024, true, true},
        {u"Entity:Task:Plow", 1024, true, true},
        {u"Entity:Task:Bury", 64, true},
        {u"Entity:Order:Gather", 64, true},
        {u"Entity:Order:Craft", 256, true},
        {u"Entity:Order:Fish", 8, true},
        {u"Entity:Order:Chop", 8, true},
        {u"Entity:Goal:Migrate", 32, true},
        {u"Entity:Need:Nutrition", 512, true},
        {u"Entity:Need:Sleep", 512, true},
        {u"Entity:Behavior:Destroy", 256, true},
        {u"Entity:Behavior:Group:Camp", 17, true},
        {u"Entity:Behavior:Group:Uncamp", 17, true},
        {u"Entity:Behavior:Stamina", 512, true},
        {u"Entity:Behavior:Gather", 512, true},
        {u"Entity:Behavior:DropLoad", 256, true},
        {u"Entity:Behavior:PickLoad", 256, true},
        {u"Entity:Behavior:Crop", 512, true},
        {u"Entity:Behavior:Strip", 64, true},
        {u"Entity:Behavior:Chop", 512, true},
        {u"Entity:Behavior:Empty", 256, true},
        {u"Entity:Behavior:Fill", 256, true},
        {u"Entity:Behavior:Nutrition", 512, true},
        {u"Entity:Behavior:Sleep", 512, true},
        {u"Entity:Behavior:Speak", 256, true},
        {u"Entity:Behavior:Dance", 256, true},
        {u"Entity:Behavior:Build", 1024, true},
        {u"Entity:Behavior:Fish", 256, true},
        {u"Entity:Behavior:Hunt", 64, true},
        {u"Entity:Behavior:Craft", 256, true},
        {u"Entity:Behavior:DropTool", 256, true},
        {u"Entity:Behavior:PickTool", 256, true},
        {u"Entity:Behavior:Disband", 256, true},
        {u"Entity:Behavior:Plant", 512, true},
        {u"Entity:Behavior:Plow", 512, true},
        {u"Entity:Behavior:Process", 128, true},
        {u"Entity:Behavior:Pray", 256, true},
        {u"Entity:Behavior:Bury", 64, true},
        {u"Entity:Behavior:Nutrition:Animal", 1024, true},
    };
    for (const Case& c : cases)
    {
        const std::string name(c.type, c.type + std::char_traits<char16_t>::length(c.type));
        CHandle first = CreateNode(CName(c.type), CName(u"First"), GetNullHandle());
        CHandle second = CreateNode(CName(c.type), CName(u"Second"), GetNullHandle());
        // Every row here has to be a CEntity, unlike in the test above, since the limit, its
        // version and the category are read for each of them.
        auto* entity = dynamic_cast<CEntity*>(first.As<CNode>());
        ASSERT_NE(entity, nullptr) << name;
        EXPECT_EQ(first == second, c.single) << name;
        EXPECT_EQ(entity->GetCountLimit(), c.capacity) << name;
        EXPECT_TRUE(entity->CountLimitProperty().IsDefault()) << name;
        // Only the tasks Gather, Crop, Plant and Plow expect 161; the remaining rows expect 160.
        EXPECT_EQ(entity->CountLimitVersionProperty().Get(), c.later ? 161u : 160u) << name;
        EXPECT_EQ(entity->CategoryProperty().GetIndex(), c.category) << name;
        if (c.later)
        {
            EXPECT_TRUE(entity->CountLimitVersionProperty().IsDefault()) << name << ": a factory value, not a file's";
        }
        if (!c.single)
            DeleteNode(second);
        DeleteNode(first);
    }
}

// A single-instance factory applies its values when it makes the node, not on each call that
// answers it. Otherwise a second file naming the type would wipe out what the first one had set.
TEST_F(GameTypesTest, AFactoryValueIsSetOnceWhileASingleNodeLives)
{
    CHandle first = CreateNode(CName(u"Entity:Area:Storage"), CName(u"First"), GetNullHandle());
    auto* area = dynamic_cast<CEntity*>(first.As<CNode>());
    ASSERT_NE(area, nullptr);
    // Moves the category away from the 4 this type's factory gives, so that a second round of
    // factory setup would be noticed.
    area->CategoryProperty().SetIndex(0);
    // Another node file naming the type answers the same node, keeping what was set on it.
    CHandle again = CreateNode(CName(u"Entity:Area:Storage"), CName(u"Again"), GetNullHandle());
    EXPECT_TRUE(again == first);
    // Still 0. Had the second call applied the factory values again, this would read 4.
    EXPECT_EQ(area->CategoryProperty().GetIndex(), 0u);
    // Ends the node behind first, again and area alike, so the raw pointer is not used past this
    // point and the next check casts from the new handle.
    DeleteNode(first);
    CHandle fresh = CreateNode(CName(u"Entity:Area:Storage"), CName(u"Fresh"), GetNullHandle());
    ASSERT_TRUE(fresh.IsAlive());
    // The new node has category 4 again, which shows that the 0 was stored on the old node and not
    // on the type.
    EXPECT_EQ(dynamic_cast<CEntity*>(fresh.As<CNode>())->CategoryProperty().GetIndex(), 4u);
    DeleteNode(fresh);
}
