/*
 * Feeds the game's node types to the engine's registry from one table and takes them out again by
 * a second table with an order of its own. RegisterGameTypes first starts the platform layer and
 * plugs game functions into the start-up, game-state and saved-game services, then walks the rows;
 * UnregisterGameTypes undoes all of this. The template factories named in the rows give a new
 * entity its type's capacity and base values before the caller receives it. Beside that, an event
 * handler writes the version text into a node made by the game's files, trying again until the
 * node exists and then removing itself.
 */
#include "game/main/GameTypes.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/ui/Localization.h"
#include "game/app/SavedGame.h"
#include "game/app/State.h"
#include "game/app/StateExit.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/app/StateLoad.h"
#include "game/platform/StateMenu.h"
#include "game/entity/Component.h"
#include "game/entity/ComponentPropertyGroup.h"
#include "game/entity/Entity.h"
#include "game/entity/Instancer.h"
#include "game/main/PlatformSettings.h"
#include "game/main/Startup.h"
#include "game/platform/ModList.h"
#include "game/platform/SteamLayer.h"
#include "game/platform/StateEdition.h"
#include "game/play/StatePlay.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Chop.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/EnterExit.h"
#include "game/sim/behavior/FillEmpty.h"
#include "game/sim/behavior/Gather.h"
#include "game/sim/behavior/Route.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/Herd.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/NutritionAnimal.h"
#include "game/sim/creature/Objects.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/creature/Sleep.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/faction/GroupPanels.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Migrant.h"
#include "game/sim/faction/WillLeave.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/Migration.h"
#include "game/sim/location/Location.h"
#include "game/sim/location/NavigationAnimal.h"
#include "game/sim/service/ComponentNode.h"
#include "game/sim/service/Components.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Work.h"
#include "game/sim/work/TaskStorage.h"
#include "game/sim/world/World.h"

#include <string>

namespace
{
// One node type as RegisterGameTypes hands it to the registry. The rows are constant and hold
// plain pointers to literals and functions, so nothing in them is owned or freed.
struct CGameTypeRow
{
    // The key of the type everywhere: the registry stores the type under it, g_GameUnregistration
    // must repeat it letter for letter to remove the type, and without a declared parent its text
    // also decides the parent.
    const char16_t* name;
    // Passed to RegisterNodeType as it stands; the empty string, not null, marks a type with no
    // help text.
    const char16_t* help;
    /// The declared parent's name; null: the registry takes the parent from the name.
    const char16_t* parent;
    // Makes a node from a name. Null is accepted for a type that only serves as a parent, as
    // "State" does; RegisterGameTypes warns about a null factory only when the row declares no
    // parent either.
    NodeFactory factory;
};

/// A factory that gives the entities it makes the capacity their type keeps by default (a node
/// file that names "CountLimit" keeps its own): the people of a game and each plant species keep
/// far more instances than the entity default, tasks, work groups and goals far fewer.
template <NodeFactory Make, uint32_t CountLimit>
CNode* CreateWithCountLimit(const char16_t* name)
{
    // Make is a template argument, not a parameter, so each pair of factory and limit becomes a
    // function of its own with the plain NodeFactory signature, which a table row can point to.
    // The row "Entity:Feature", for example, wraps CreateNewNode<CEntityFeature> with 65535.
    CNode* node = Make(name);
    // The cast gives null both for a null node and for a node that is no CEntity, and either is
    // handed back untouched. Around a CreateKeptNode factory this test runs on every call, not
    // just for a new node as in CreateSingleWorkNode; an explicit CountLimit is respected each
    // time.
    if (CEntity* entity = dynamic_cast<CEntity*>(node); entity != nullptr && entity->CountLimitProperty().IsDefault())
        entity->SetDefaultCountLimit(CountLimit);
    return node;
}

// Used by the "Entity:Human:Alive" row only. The rows for needs such as "Entity:Need:Sleep" also
// say 512, but as a literal, so a change here does not carry over to them; the dead have their own
// 256.
constexpr uint32_t kHumanCountLimit = 512;

/// Values that the work factories set on a new node's base properties.
enum EFactoryValues : uint32_t
{
    // The default of CreateSingleWorkNode: capacity only. These values are alternatives and not
    // flags, since ApplyFactoryValues compares the whole number: 3 selects storage, not 1 and 2
    // together.
    kFactoryNone = 0,
    /// "CountLimitVersion" 161: saves before it lack the type's record, which the entity then
    /// starts afresh (the create event before its data are read).
    kFactoryLaterCountLimit = 1,
    // Puts the node in the production category; the chop and farm areas use it.
    kFactoryProduction = 2,
    // Puts the node in the storage category; "Entity:Area:Storage" uses it.
    kFactoryStorage = 3,
};

/// Gives a node the capacity its type keeps by default (a node file that names "CountLimit" keeps
/// its own) and the base values of its type, each written as a change of that property.
void ApplyFactoryValues(CNode* node, uint32_t capacity, uint32_t values)
{
    // Works on any node: null or a node that is no entity ends the function at the next test,
    // before a property is touched.
    CEntity* entity = dynamic_cast<CEntity*>(node);
    if (entity == nullptr)
        return;
    // This test guards the capacity alone. The base values below are written even when the
    // capacity was already set by someone else, which is why the single-instance factory calls
    // this function for a new node only.
    if (entity->CountLimitProperty().IsDefault())
        entity->SetDefaultCountLimit(capacity);
    // Exactly one case applies per type. A type that needed two of these settings would need a
    // value and a case of its own.
    switch (values)
    {
    case kFactoryLaterCountLimit:
        // Written relative to the constant, so it moves along when kDefaultRecordVersion is
        // raised; the 161 given at the enum holds only for the present constant. The gather, crop,
        // plant and plow tasks take this path. Set comes first because it leaves the change stamp
        // that the next call removes.
        entity->CountLimitVersionProperty().Set(kDefaultRecordVersion + 1);
        // A default of the type, not a value of a node file: it is not written back to one.
        entity->CountLimitVersionProperty().ResetChangeStamp();
        break;
    case kFactoryProduction:
        // Unlike the version above, the change stamp is left in place here and in the storage
        // case, so the category remains recorded as a change of the property.
        entity->CategoryProperty().SetIndex(kEntityCategoryProduction);
        break;
    case kFactoryStorage:
        entity->CategoryProperty().SetIndex(kEntityCategoryStorage);
        break;
    // kFactoryNone ends here: the capacity set above is all such a type gets.
    default:
        break;
    }
}

/// The factory of a single-instance type: the kept node while it lives; a new node gets the
/// type's capacity and values once, so that a second node file naming the type changes nothing.
template <class TNode, uint32_t Capacity, uint32_t Values = kFactoryNone>
CNode* CreateSingleWorkNode(const char16_t* name)
{
    // Has to be read before CreateKeptNode runs, because afterwards the kept handle is alive in
    // either case. For "Entity:Task:Fish" the first call finds no living node, so made is true and
    // the capacity becomes 256; a second call gets the same node with made false and leaves its
    // values as they are. Once the kept node has died, the next call counts as a first one again.
    const bool made = !GetKeptNodeHandle<TNode>().IsAlive();
    CNode* node = CreateKeptNode<TNode>(name);
    // Without this condition a later request for the type would write the category or record
    // version over values the living node has taken on since it was made.
    if (made)
        ApplyFactoryValues(node, Capacity, Values);
    return node;
}

/// The factory of a type with a node per call, each with the type's capacity.
template <class TNode, uint32_t Capacity>
CNode* CreateNewWorkNode(const char16_t* name)
{
    // No handle is kept, so the new node belongs to whoever called the factory. The types of this
    // kind cannot share a node kept per class: the "Structure" and "Gate" constructions are both
    // CEntityConstruction and differ in name and capacity, 256 against 64.
    CNode* node = new TNode(name);
    // The capacity comes from the table row and not from the class, and types made this way have
    // no further base values to set.
    ApplyFactoryValues(node, Capacity, kFactoryNone);
    return node;
}

// Gives the localization call the shape the game-state services expect: a script and one number.
// RegisterGameTypes installs it as runLocalizationScript, and UnregisterGameTypes takes it out
// again.
void RunYearHistoryScript(const CHandle& script, int32_t years)
{
    // The script's arguments go in as a pointer and a count, here an array of one. The pointer
    // refers to this function's own parameter, so it is valid only until the call returns.
    RunLocalizationScript(script, &years, 1);
}

// Registration order. A row that names another as parent comes after it.
const CGameTypeRow g_GameTypes[] = {
    {u"Instancer:Entity", u"", nullptr,
     &CreateNewNode<CInstancerEntity>},
    {u"Tx:Camera3:Radial", u"", nullptr,
     &CreateNewNode<CTxCamera3Radial>},
    {u"Tx:Global", u"", nullptr,
     &CreateNewNode<CTxGlobal>},
    {u"State", u"", u"Group:File",
     nullptr},
    {u"State:Load", u"", nullptr,
     &CreateStateLoadNode},
    {u"State:LoadShader", u"", nullptr,
     &CreateStateLoadShaderNode},
    {u"State:Menu", u"", nullptr,
     &CreateStateMenuNode},
    {u"State:Exit", u"", nullptr,
     &CreateStateExitNode},
    {u"State:Game", u"", nullptr,
     &CreateStateGameNode},
    {u"State:Game:Create", u"", nullptr,
     &CreateStateGameCreateNode},
    {u"State:Game:Load", u"", nullptr,
     &CreateStateGameLoadNode},
    {u"State:Game:LocalCreate", u"", nullptr,
     &CreateStateGameLocalCreateNode},
    {u"State:Game:LocalSimulate", u"", nullptr,
     &CreateStateGameLocalSimulateNode},
    {u"State:Game:Play", u"", nullptr,
     &CreateStateGamePlayNode},
    {u"State:Game:Play:Local", u"", nullptr,
     &CreateStateGamePlayLocalNode},
    {u"State:Game:Play:Region", u"", nullptr,
     &CreateStateGamePlayRegionNode},
    {u"State:Game:Play:Win", u"", nullptr,
     &CreateStateGamePlayWinNode},
    {u"State:Game:Play:Lose", u"", nullptr,
     &CreateStateGamePlayLoseNode},
    {u"State:Edition", u"", nullptr,
     &CreateStateEditionNode},
    {u"State:Edition:Language", u"", nullptr,
     &CreateStateEditionLanguageNode},
    {u"State:Edition:Generic", u"", nullptr,
     &CreateStateEditionGenericNode},
    {u"Entity:Player", u"", nullptr,
     &CreateKeptNode<CEntityPlayer>},
    {u"Entity:Global", u"", nullptr,
     &CreateEntityGlobalNode},
    {u"Entity:Region", u"", nullptr,
     &CreateEntityRegionNode},
    {u"Entity:Local", u"", nullptr,
     &CreateEntityLocalNode},
    {u"Entity:Navigation:Region", u"", nullptr,
     &CreateNewNode<CEntityNavigationRegion>},
    {u"Entity:Navigation:Human", u"", nullptr,
     &CreateNewNode<CEntityNavigationHuman>},
    {u"Entity:Navigation:Animal", u"", nullptr,
     &CreateNewNode<CEntityNavigationAnimal>},
    {u"Entity:Notification:Target", u"", nullptr,
     &CreateNewNode<CEntityNotificationTarget>},
    {u"Entity:Trait", u"Traits everywhere!", nullptr,
     &CreateNewNode<CEntityTrait>},
    {u"Entity:Culture", u"", u"Entity:Trait",
     &CreateNewNode<CEntityCulture>},
    {u"Entity:Knowledge", u"", u"Entity:Trait",
     &CreateNewNode<CEntityKnowledge>},
    {u"Entity:Role", u"", u"Entity:Trait",
     &CreateNewNode<CEntityRole>},
    {u"Entity:Policy", u"", u"Entity:Trait",
     &CreateNewNode<CEntityPolicy>},
    {u"Entity:Thought", u"", u"Entity:Trait",
     &CreateNewWorkNode<CEntityThought, 65535>},
    {u"Entity:Resource", u"", nullptr,
     &CreateNewNode<CEntityResource>},
    {u"Entity:Faction", u"", nullptr,
     &CreatePlayerFactionNode},
    {u"Entity:City", u"", nullptr,
     &CreateKeptNode<CEntityCity>},
    {u"Entity:Migrant", u"", nullptr,
     &CreateSingleWorkNode<CEntityMigrant, 2>},
    {u"Entity:Feature", u"", nullptr,
     &CreateWithCountLimit<&CreateNewNode<CEntityFeature>, 65535>},
    {u"Entity:Faction:AI", u"", nullptr,
     &CreateNewNode<CEntityFactionAI>},
    {u"Entity:Work:Trade", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityWorkTrade>, 8>},
    {u"Entity:Work:Raid", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityWorkRaid>, 8>},
    {u"Entity:Human:Alive", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityHumanAlive>, kHumanCountLimit>},
    {u"Entity:Human:Dead", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityHumanDead>, 256>},
    {u"Entity:Animal:Wild", u"", nullptr,
     &CreateNewNode<CEntityAnimalWild>},
    {u"Entity:Animal:Livestock", u"", nullptr,
     &CreateNewNode<CEntityAnimalLivestock>},
    {u"Entity:Animal:Dead", u"", nullptr,
     &CreateNewNode<CEntityAnimalDead>},
    {u"Entity:Animal:Skeleton", u"", nullptr,
     &CreateNewNode<CEntityAnimalSkeleton>},
    {u"Entity:Object", u"", nullptr,
     &CreateNewNode<CEntityObject>},
    {u"Entity:Pile", u"", nullptr,
     &CreateWithCountLimit<&CreateNewNode<CEntityPile>, 256>},
    {u"Entity:Heap", u"", nullptr,
     &CreateNewNode<CEntityHeap>},
    {u"Entity:Flock", u"", nullptr,
     &CreateNewNode<CEntityFlock>},
    {u"Entity:Vegetal:Plant", u"", nullptr,
     &CreateEntityVegetalPlantNode},
    {u"Entity:Vegetal:Bush", u"", nullptr,
     &CreateEntityVegetalBushNode},
    {u"Entity:Vegetal:Tree", u"", nullptr,
     &CreateEntityVegetalTreeNode},
    {u"Entity:Grass", u"", nullptr,
     &CreateEntityGrassNode},
    {u"Entity:Area:Chop", u"", nullptr,
     &CreateSingleWorkNode<CEntityAreaChop, 32, kFactoryProduction>},
    {u"Entity:Area:Build", u"", nullptr,
     &CreateSingleWorkNode<CEntityAreaBuild, 128>},
    {u"Entity:Area:Storage", u"", nullptr,
     &CreateSingleWorkNode<CEntityAreaStorage, 128, kFactoryStorage>},
    {u"Entity:Area:Farm", u"", nullptr,
     &CreateSingleWorkNode<CEntityAreaFarm, 64, kFactoryProduction>},
    {u"Entity:Work:Gather", u"Gatherer's Work Group", nullptr,
     &CreateSingleWorkNode<CEntityWorkGather, 8>},
    {u"Entity:Work:Fish", u"Fisher's Work Group", nullptr,
     &CreateSingleWorkNode<CEntityWorkFish, 8>},
    {u"Entity:Work:Hunt", u"Hunter's Work Group", nullptr,
     &CreateSingleWorkNode<CEntityWorkHunt, 8>},
    {u"Entity:Work:Chop", u"Chopper's Work Group", nullptr,
     &CreateSingleWorkNode<CEntityWorkChop, 8>},
    {u"Entity:Work:Build", u"Builder's Work Group", nullptr,
     &CreateSingleWorkNode<CEntityWorkBuild, 8>},
    {u"Entity:Work:Craft", u"Crafters's Work Group", nullptr,
     &CreateSingleWorkNode<CEntityWorkCraft, 8>},
    {u"Entity:Work:Farm", u"Farmers's Work Group", nullptr,
     &CreateSingleWorkNode<CEntityWorkFarm, 8>},
    {u"Entity:Work:Herd", u"Herding Work Group", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityWorkHerd>, 8>},
    {u"Entity:Location", u"", nullptr,
     &CreateNewNode<CEntityLocation>},
    {u"Entity:Construction:Building", u"Building construction", nullptr,
     &CreateNewWorkNode<CEntityConstructionBuilding, 128>},
    {u"Entity:Construction:Structure", u"Simple construction", nullptr,
     &CreateNewWorkNode<CEntityConstruction, 256>},
    {u"Entity:Construction:Gate", u"Gate", nullptr,
     &CreateNewWorkNode<CEntityConstruction, 64>},
    {u"Entity:Task:Fish", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskFish, 256>},
    {u"Entity:Task:Hunt", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskHunt, 64>},
    {u"Entity:Task:Gather", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskGather, 1024, kFactoryLaterCountLimit>},
    {u"Entity:Task:Crop", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskCrop, 1536, kFactoryLaterCountLimit>},
    {u"Entity:Task:Strip", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskStrip, 128>},
    {u"Entity:Task:Slaughter", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityTaskSlaughter>, 128>},
    {u"Entity:Task:Milk", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityTaskMilk>, 128>},
    {u"Entity:Task:Chop", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskChop, 512>},
    {u"Entity:Task:Empty", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskEmpty, 128>},
    {u"Entity:Task:Level", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskLevel, 128>},
    {u"Entity:Task:Fill", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskFill, 512>},
    {u"Entity:Task:Build", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskBuild, 512>},
    {u"Entity:Task:Disband", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskDisband, 256>},
    {u"Entity:Task:Craft", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskCraft, 512>},
    {u"Entity:Task:Process", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskProcess, 256>},
    {u"Entity:Task:Plant", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskPlant, 1024, kFactoryLaterCountLimit>},
    {u"Entity:Task:Plow", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskPlow, 1024, kFactoryLaterCountLimit>},
    {u"Entity:Task:Bury", u"", nullptr,
     &CreateSingleWorkNode<CEntityTaskBury, 64>},
    {u"Entity:Order:Gather", u"", nullptr,
     &CreateSingleWorkNode<CEntityOrderGather, 64>},
    {u"Entity:Order:Craft", u"", nullptr,
     &CreateSingleWorkNode<CEntityOrderCraft, 256>},
    {u"Entity:Order:Fish", u"", nullptr,
     &CreateSingleWorkNode<CEntityOrderFish, 8>},
    {u"Entity:Order:Chop", u"", nullptr,
     &CreateSingleWorkNode<CEntityOrderChop, 8>},
    {u"Entity:Goal:Migrate", u"", nullptr,
     &CreateSingleWorkNode<CEntityGoalMigrate, 32>},
    {u"Entity:Goal:Mockup", u"", nullptr,
     &CreateKeptNode<CEntityGoalMockup>},
    {u"Entity:Goal:Raid", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityGoalRaid>, 8>},
    {u"Entity:Goal:Trade", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityGoalTrade>, 8>},
    {u"Entity:Task:Raid", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityTaskRaid>, 112>},
    {u"Entity:Task:Trade", u"", nullptr,
     &CreateWithCountLimit<&CreateKeptNode<CEntityTaskTrade>, 112>},
    {u"Entity:Will:Leave", u"", nullptr,
     &CreateKeptNode<CEntityWillLeave>},
    {u"Entity:Need:Nutrition", u"", nullptr,
     &CreateSingleWorkNode<CEntityNeedNutrition, 512>},
    {u"Entity:Need:Sleep", u"", nullptr,
     &CreateSingleWorkNode<CEntityNeedSleep, 512>},
    {u"Entity:Behavior:Destroy", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorDestroy, 256>},
    {u"Entity:Behavior:Wait", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorWait>},
    {u"Entity:Behavior:Stand", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorStand>},
    {u"Entity:Behavior:Depart", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorDepart>},
    {u"Entity:Behavior:Group:Camp", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorGroupCamp, 17>},
    {u"Entity:Behavior:Group:Uncamp", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorGroupUncamp, 17>},
    {u"Entity:Behavior:Goto", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorGoto>},
    {u"Entity:Behavior:Move", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorMove>},
    {u"Entity:Behavior:Look", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorLook>},
    {u"Entity:Behavior:Route", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorRoute>},
    {u"Entity:Behavior:Wander", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorWander>},
    {u"Entity:Behavior:Meet", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorMeet>},
    {u"Entity:Behavior:Follow", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorFollow>},
    {u"Entity:Behavior:Herd", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorHerd>},
    {u"Entity:Behavior:MoveAround", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorMoveAround>},
    {u"Entity:Behavior:Flee", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorFlee>},
    {u"Entity:Behavior:Stamina", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorStamina, 512>},
    {u"Entity:Behavior:Animation:Loop", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorAnimationLoop>},
    {u"Entity:Behavior:Animation:Once", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorAnimationOnce>},
    {u"Entity:Behavior:Sequence:Loop", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorSequenceLoop>},
    {u"Entity:Behavior:Sequence:Once", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorSequenceOnce>},
    {u"Entity:Behavior:Gather", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorGather, 512>},
    {u"Entity:Behavior:DropLoad", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorDropLoad, 256>},
    {u"Entity:Behavior:PickLoad", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorPickLoad, 256>},
    {u"Entity:Behavior:Enter", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorEnter>},
    {u"Entity:Behavior:Exit", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorExit>},
    {u"Entity:Behavior:Crop", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorCrop, 512>},
    {u"Entity:Behavior:Strip", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorStrip, 64>},
    {u"Entity:Behavior:Slaughter", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorSlaughter>},
    {u"Entity:Behavior:Milk", u"", nullptr,
     &CreateBehaviorNode<CEntityBehaviorMilk>},
    {u"Entity:Behavior:Chop", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorChop, 512>},
    {u"Entity:Behavior:Empty", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorEmpty, 256>},
    {u"Entity:Behavior:Fill", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorFill, 256>},
    {u"Entity:Behavior:Nutrition", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorNutrition, 512>},
    {u"Entity:Behavior:Sleep", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorSleep, 512>},
    {u"Entity:Behavior:Speak", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorSpeak, 256>},
    {u"Entity:Behavior:Dance", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorDance, 256>},
    {u"Entity:Behavior:Build", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorBuild, 1024>},
    {u"Entity:Behavior:Fish", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorFish, 256>},
    {u"Entity:Behavior:Hunt", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorHunt, 64>},
    {u"Entity:Behavior:Craft", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorCraft, 256>},
    {u"Entity:Behavior:DropTool", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorDropTool, 256>},
    {u"Entity:Behavior:PickTool", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorPickTool, 256>},
    {u"Entity:Behavior:Disband", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorDisband, 256>},
    {u"Entity:Behavior:Plant", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorPlant, 512>},
    {u"Entity:Behavior:Plow", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorPlow, 512>},
    {u"Entity:Behavior:Process", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorProcess, 128>},
    {u"Entity:Behavior:Pray", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorPray, 256>},
    {u"Entity:Behavior:Bury", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorBury, 64>},
    {u"Entity:Behavior:Nutrition:Animal", u"", nullptr,
     &CreateSingleWorkNode<CEntityBehaviorNutritionAnimal, 1024>},
    {u"Component:Service:Rest", u"Rest services", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceRest>},
    {u"Component:Service:Enter", u"Enter to container", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceEnter>},
    {u"Component:Service:Exit", u"Exit from container", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceExit>},
    {u"Component:Service:Crop", u"Cropeable", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceCrop>},
    {u"Component:Service:Strip", u"Strippeable", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceStrip>},
    {u"Component:Service:Chop", u"Chopeable", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceChop>},
    {u"Component:Service:Load", u"Load from a storage", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceLoad>},
    {u"Component:Service:Unload", u"Unload from a storage", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceUnload>},
    {u"Component:Service:Nutrition", u"Here you can eat", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceNutrition>},
    {u"Component:Service:Sleep", u"Here you can sleep", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceSleep>},
    {u"Component:Service:Speak", u"Here you can speak", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceSpeak>},
    {u"Component:Service:Dance", u"Here you can dance", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceDance>},
    {u"Component:Service:Fish", u"Here you can fish", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceFish>},
    {u"Component:Service:Hunt", u"You can hunt this", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceHunt>},
    {u"Component:Service:Craft", u"Here you can craft", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceCraft>},
    {u"Component:Service:Process", u"Here you can process", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceProcess>},
    {u"Component:Service:Gather", u"Here you can gather", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceGather>},
    {u"Component:Service:Pray", u"Here you can pray", nullptr,
     &CreateComponentNode<EComponentNodeType::ServicePray>},
    {u"Component:Service:Container", u"Here you can store entities", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceContainer>},
    {u"Component:Resource:Food", u"This resource is food", nullptr,
     &CreateComponentNode<EComponentNodeType::ResourceFood>},
    {u"Component:Resource:Craft", u"This resource is craftable", nullptr,
     &CreateComponentNode<EComponentNodeType::ResourceCraft>},
    {u"Component:Resource:Trade", u"This resource is tradeable", nullptr,
     &CreateComponentNode<EComponentNodeType::ResourceTrade>},
    {u"Component:Tool:Fish", u"This tool is used for fishing", nullptr,
     &CreateComponentNode<EComponentNodeType::ToolFish>},
    {u"Component:Tool:Hunt", u"This tool is used for hunting", nullptr,
     &CreateComponentNode<EComponentNodeType::ToolHunt>},
    {u"Component:Tool:Chop", u"This tool is used for chopping", nullptr,
     &CreateComponentNode<EComponentNodeType::ToolChop>},
    {u"Component:Tool:Cut", u"This tool is used for cutting", nullptr,
     &CreateComponentNode<EComponentNodeType::ToolCut>},
    {u"Component:Tool:Crop", u"This tool is used for cropping", nullptr,
     &CreateComponentNode<EComponentNodeType::ToolCrop>},
    {u"Component:Tool:Plant", u"This tool is used for planting", nullptr,
     &CreateComponentNode<EComponentNodeType::ToolPlant>},
    {u"Component:Tool:Plow", u"This tool is used for plowing", nullptr,
     &CreateComponentNode<EComponentNodeType::ToolPlow>},
    {u"Component:Group", u"This instance conforms a group", nullptr,
     &CreateComponentNode<EComponentNodeType::Group>},
    {u"Component:Container", u"Physical container for other instances", nullptr,
     &CreateComponentNode<EComponentNodeType::Container>},
    {u"Component:Storage:Selection", u"This component inventoring resources", nullptr,
     &CreateComponentNode<EComponentNodeType::StorageSelection>},
    {u"Component:Storage:Process", u"This component allow processing of a resource", nullptr,
     &CreateComponentNode<EComponentNodeType::StorageProcess>},
    {u"Component:Storage:Delivery", u"This component allows to distribute what is storaged", nullptr,
     &CreateComponentNode<EComponentNodeType::StorageDelivery>},
    {u"Component:Storage:Fixed", u"his component allow storaging of a resource", nullptr,
     &CreateComponentNode<EComponentNodeType::StorageFixed>},
    {u"Component:Production", u"This component allows production of a resource", nullptr,
     &CreateComponentNode<EComponentNodeType::Production>},
    {u"Component:Service:Milk", u"Storage,production and collect of milk", nullptr,
     &CreateComponentNode<EComponentNodeType::ServiceMilk>},
    {u"Component:Property:Group", u"Keeps the panels that show each instance", nullptr,
     &CreateNewNode<TComponentNode<CComponentPropertyGroup>>},
    {u"Component:Panel:Group", u"Fills the panels of groups and members", nullptr, &CreateNewNode<TComponentNode<CComponentGroupPanels>>},
    {u"Constitution", u"", nullptr,
     &CreateNewNode<TComponentNode<CComponentConstitution>>},
};

// Unregistration order: components first so that none outlives its entity, then the entities,
// the game-level engine types and the states last.
const char16_t* const g_GameUnregistration[] = {
    u"Constitution",
    u"Component:Property:Group",
    u"Component:Panel:Group",
    u"Component:Container",
    u"Component:Group",
    u"Component:Storage:Selection",
    u"Component:Storage:Process",
    u"Component:Storage:Delivery",
    u"Component:Storage:Fixed",
    u"Component:Production",
    u"Component:Service:Milk",
    u"Component:Resource:Food",
    u"Component:Resource:Craft",
    u"Component:Resource:Trade",
    u"Component:Tool:Fish",
    u"Component:Tool:Hunt",
    u"Component:Tool:Chop",
    u"Component:Tool:Cut",
    u"Component:Tool:Crop",
    u"Component:Tool:Plant",
    u"Component:Tool:Plow",
    u"Component:Service:Rest",
    u"Component:Service:Enter",
    u"Component:Service:Exit",
    u"Component:Service:Crop",
    u"Component:Service:Strip",
    u"Component:Service:Chop",
    u"Component:Service:Load",
    u"Component:Service:Unload",
    u"Component:Service:Nutrition",
    u"Component:Service:Sleep",
    u"Component:Service:Speak",
    u"Component:Service:Dance",
    u"Component:Service:Fish",
    u"Component:Service:Hunt",
    u"Component:Service:Craft",
    u"Component:Service:Process",
    u"Component:Service:Gather",
    u"Component:Service:Pray",
    u"Component:Service:Container",
    u"Entity:Location",
    u"Entity:Construction:Structure",
    u"Entity:Construction:Building",
    u"Entity:Construction:Gate",
    u"Entity:Area:Chop",
    u"Entity:Area:Build",
    u"Entity:Area:Storage",
    u"Entity:Area:Farm",
    u"Entity:Behavior:Destroy",
    u"Entity:Behavior:Wait",
    u"Entity:Behavior:Stand",
    u"Entity:Behavior:Depart",
    u"Entity:Behavior:Group:Camp",
    u"Entity:Behavior:Group:Uncamp",
    u"Entity:Behavior:Goto",
    u"Entity:Behavior:Move",
    u"Entity:Behavior:Look",
    u"Entity:Behavior:Route",
    u"Entity:Behavior:Wander",
    u"Entity:Behavior:Meet",
    u"Entity:Behavior:Follow",
    u"Entity:Behavior:Herd",
    u"Entity:Behavior:MoveAround",
    u"Entity:Behavior:Flee",
    u"Entity:Behavior:Stamina",
    u"Entity:Behavior:Animation:Loop",
    u"Entity:Behavior:Animation:Once",
    u"Entity:Behavior:Sequence:Loop",
    u"Entity:Behavior:Sequence:Once",
    u"Entity:Behavior:Gather",
    u"Entity:Behavior:DropLoad",
    u"Entity:Behavior:PickLoad",
    u"Entity:Behavior:Enter",
    u"Entity:Behavior:Exit",
    u"Entity:Behavior:Crop",
    u"Entity:Behavior:Strip",
    u"Entity:Behavior:Slaughter",
    u"Entity:Behavior:Milk",
    u"Entity:Behavior:Chop",
    u"Entity:Behavior:Empty",
    u"Entity:Behavior:Fill",
    u"Entity:Behavior:Nutrition",
    u"Entity:Behavior:Sleep",
    u"Entity:Behavior:Speak",
    u"Entity:Behavior:Dance",
    u"Entity:Behavior:Build",
    u"Entity:Behavior:Fish",
    u"Entity:Behavior:Hunt",
    u"Entity:Behavior:Craft",
    u"Entity:Behavior:DropTool",
    u"Entity:Behavior:PickTool",
    u"Entity:Behavior:Disband",
    u"Entity:Behavior:Plant",
    u"Entity:Behavior:Plow",
    u"Entity:Behavior:Process",
    u"Entity:Behavior:Pray",
    u"Entity:Behavior:Bury",
    u"Entity:Behavior:Nutrition:Animal",
    u"Entity:Goal:Migrate",
    u"Entity:Goal:Mockup",
    u"Entity:Goal:Raid",
    u"Entity:Goal:Trade",
    u"Entity:Task:Raid",
    u"Entity:Task:Trade",
    u"Entity:Task:Gather",
    u"Entity:Task:Fish",
    u"Entity:Task:Hunt",
    u"Entity:Task:Crop",
    u"Entity:Task:Strip",
    u"Entity:Task:Slaughter",
    u"Entity:Task:Milk",
    u"Entity:Task:Chop",
    u"Entity:Task:Empty",
    u"Entity:Task:Level",
    u"Entity:Task:Fill",
    u"Entity:Task:Build",
    u"Entity:Task:Disband",
    u"Entity:Task:Craft",
    u"Entity:Task:Process",
    u"Entity:Task:Plant",
    u"Entity:Task:Plow",
    u"Entity:Task:Bury",
    u"Entity:Order:Gather",
    u"Entity:Order:Craft",
    u"Entity:Order:Fish",
    u"Entity:Order:Chop",
    u"Entity:Need:Nutrition",
    u"Entity:Need:Sleep",
    u"Entity:Will:Leave",
    u"Entity:Resource",
    u"Entity:Human:Alive",
    u"Entity:Human:Dead",
    u"Entity:Animal:Wild",
    u"Entity:Animal:Livestock",
    u"Entity:Animal:Dead",
    u"Entity:Animal:Skeleton",
    u"Entity:Object",
    u"Entity:Pile",
    u"Entity:Heap",
    u"Entity:Flock",
    u"Entity:Grass",
    u"Entity:Vegetal:Tree",
    u"Entity:Vegetal:Plant",
    u"Entity:Vegetal:Bush",
    u"Entity:Work:Craft",
    u"Entity:Work:Build",
    u"Entity:Work:Gather",
    u"Entity:Work:Fish",
    u"Entity:Work:Hunt",
    u"Entity:Work:Chop",
    u"Entity:Work:Farm",
    u"Entity:Work:Herd",
    u"Entity:City",
    u"Entity:Faction",
    u"Entity:Migrant",
    u"Entity:Feature",
    u"Entity:Faction:AI",
    u"Entity:Work:Trade",
    u"Entity:Work:Raid",
    u"Entity:Thought",
    u"Entity:Policy",
    u"Entity:Role",
    u"Entity:Culture",
    u"Entity:Knowledge",
    u"Entity:Trait",
    u"Entity:Notification:Target",
    u"Entity:Local",
    u"Entity:Region",
    u"Entity:Global",
    u"Entity:Navigation:Region",
    u"Entity:Navigation:Human",
    u"Entity:Navigation:Animal",
    u"Entity:Player",
    u"Instancer:Entity",
    u"Tx:Camera3:Radial",
    u"Tx:Global",
    u"State",
    u"State:Load",
    u"State:LoadShader",
    u"State:Menu",
    u"State:Exit",
    u"State:Game",
    u"State:Game:Create",
    u"State:Game:Load",
    u"State:Game:LocalCreate",
    u"State:Game:LocalSimulate",
    u"State:Game:Play",
    u"State:Game:Play:Local",
    u"State:Game:Play:Region",
    u"State:Game:Play:Win",
    u"State:Game:Play:Lose",
    u"State:Edition",
    u"State:Edition:Language",
    u"State:Edition:Generic",
};

// Counted from the array itself, so a new row is included without further work. The division only
// works while g_GameTypes is a real array in this scope; on a pointer it would give a wrong
// number.
constexpr uint32_t kGameTypeCount = sizeof(g_GameTypes) / sizeof(g_GameTypes[0]);
// The same count for the removal table. It is kept apart from kGameTypeCount because it bounds a
// different array in GetGameUnregistrationName.
constexpr uint32_t kGameUnregistrationCount = sizeof(g_GameUnregistration) / sizeof(g_GameUnregistration[0]);
// Stops the build when a row is added to or dropped from one table alone. A new type therefore
// needs a row above, its name in the removal list and both numbers raised, here from 194 to 195.
// The check compares lengths and not names, so the spelling in the two tables has to be matched by
// hand.
static_assert(kGameTypeCount == 194 && kGameUnregistrationCount == 194, "every game type is registered and removed");

// Registering, posting and unregistering all go through this one constant, since the handler is
// only reached while the three names agree.
constexpr const char16_t* kVersionEvent = u"Version";
// The node at this path comes from the game's node files and not from this code, so it may not
// exist yet when the first event arrives. OnVersionEvent looks for a string property called
// "Value" on it.
constexpr const char16_t* kVersionNodePath = u"/Tarvion/Property/Version";
/// The Value of the version node holds at most this many characters.
constexpr size_t kVersionTextLimit = 32;

// True from a successful registration of OnVersionEvent until StopVersionHandler. It keeps a
// repeated RegisterGameTypes from adding the handler twice and makes a repeated stop harmless.
bool g_VersionHandlerRegistered = false;

// Takes the version handler out once, whoever asks first: OnVersionEvent when it has finished or
// given up, or UnregisterGameTypes when the node never turned up.
void StopVersionHandler()
{
    // The usual case at shutdown: the version was written long before, and there is nothing left
    // to remove.
    if (!g_VersionHandlerRegistered)
        return;
    // Cleared along with the removal, so that a later RegisterGameTypes installs the handler
    // afresh and the version is written into the newly loaded node too.
    g_VersionHandlerRegistered = false;
    // The event name, the function and the null arguments repeat those given to
    // RegisterEventHandler; keep the two calls alike when one of them changes.
    UnregisterEventHandler(kVersionEvent, &OnVersionEvent, nullptr, nullptr, nullptr);
}
}

// One try at showing the version. It ends in one of three ways: no node yet, so the event is
// posted again; a node without a string Value, so a warning is logged and the handler goes; or the
// text is written and the handler goes. Each way answers true, and neither parameter is used.
bool OnVersionEvent(CEventPayload*, void*)
{
    // Looked up anew at each try; nothing is remembered between events, so a node that appears
    // between two tries is found by the next one.
    CNode* node = FindNodeAtPath(kVersionNodePath).As<CNode>();
    if (node == nullptr)
    {
        // The game's node files have not made it yet.
        PostEvent(kVersionEvent, 1.0);
        // The handler stays registered on this path, unlike on the two below, because the event
        // just posted must find it again.
        return true;
    }
    // The property is searched by name, and the cast accepts any kind of property; whether it
    // holds text is settled by the type test that follows.
    CProperty* property = node->FindProperty(CName(u"Value")).As<CProperty>();
    // Both a missing property and one of another type lead here. The type test also guards the
    // static_cast further down, which checks nothing itself, so it must stay in front of it.
    if (property == nullptr || property->GetType() != ValueTypeString)
    {
        // Waiting would not change the node's kind.
        PrintLog(kLogWarning, u"%ls has no text Value; the version is not shown", kVersionNodePath);
        // Ends the tries, so the warning appears once and not again at every event.
        StopVersionHandler();
        return true;
    }
    std::u16string text = std::u16string(u"1.0.3") + u"." + u"19";
    // Keeps the text within the node's limit by cutting its end. The present text has 5 + 1 + 2 =
    // 8 characters against 32 and passes whole; a text of 40 would lose its last 8.
    if (text.size() > kVersionTextLimit)
        text.resize(kVersionTextLimit);
    // The cast relies on the ValueTypeString test above.
    static_cast<CPropertyString*>(property)->Set(text);
    // One write is enough: from here on the handler is gone, and a later change of the node's
    // Value is not overwritten.
    StopVersionHandler();
    return true;
}

// Sets up everything the game's node types lean on and then registers them row by row. The handle
// parameter is not used. The answer is true on every path; a parent type that cannot be found is
// reported in the log and does not end the loop.
bool RegisterGameTypes(const CHandle&)
{
    // Comes before the services and the types; UnregisterGameTypes mirrors this by shutting the
    // platform down only after the types are removed.
    StartPlatform(MakePlatformSettings());
    // The services are fetched as a copy, changed in one member and set again as a whole. Building
    // a fresh struct instead would wipe the members that other code has filled in.
    CStartupServices startup = GetStartupServices();
    startup.getGameLanguageCode = &GetGameLanguageCode;
    SetStartupServices(startup);

    // The calendar's year text comes from the localization script the game's files define.
    CStateGameServices services = GetStateGameServices();
    // These four members are the ones UnregisterGameTypes sets back to null. A further function
    // plugged in here needs its counterpart there, or the services would keep calling into the
    // game after its types are gone.
    services.runLocalizationScript = &RunYearHistoryScript;
    services.suspendAchievements = &SuspendAchievements;
    services.resumeAchievements = &ResumeAchievements;
    services.modsBlockAchievements = &ModsBlockAchievements;
    // Until this call the assignments above exist only in the local copy.
    SetStateGameServices(services);
    // Saves and loads go through the saved-game code from the first game state on.
    InstallSavedGameServices();

    // On a repeated call without a shutdown in between the flag is still true and the handler is
    // not added again. When the registration fails the flag stays false, so the next call tries
    // once more.
    if (!g_VersionHandlerRegistered)
        g_VersionHandlerRegistered = RegisterEventHandler(kVersionEvent, &OnVersionEvent, nullptr, nullptr, nullptr);
    // Starts the chain of tries; OnVersionEvent keeps it going with the same 1.0 for as long as
    // the node is missing.
    PostEvent(kVersionEvent, 1.0);

    // The table order matters: a declared parent is looked up among the types registered so far,
    // so "Entity:Trait" has to stand before "Entity:Culture", "Entity:Role" and the others that
    // name it.
    for (const CGameTypeRow& row : g_GameTypes)
    {
        // Only a declared parent is looked up. "Entity:Culture" has to declare "Entity:Trait"
        // because its own name does not contain it. "State" names "Group:File", which has no row
        // in this table and therefore must be registered before this function runs.
        const CHandle& parent = row.parent != nullptr ? FindNodeType(CName(row.parent)) : GetNullHandle();
        // An undeclared parent also yields a handle that is not alive, which is normal; hence the
        // test of row.parent first, so that only a failed lookup is reported. The type is still
        // registered afterwards with the handle that was found.
        if (row.parent != nullptr && !parent.IsAlive())
            PrintLog(kLogError, u"Node type %ls: parent type %ls is not registered", row.name, row.parent);
        // A null factory alone is no reason to warn: "State" has none but declares a parent, and
        // passes silently.
        if (row.factory == nullptr && row.parent == nullptr)
            PrintLog(kLogWarning, u"Node type %ls has no factory in this build", row.name);
        // The name, help and factory go in straight from the row; a null parent handle leaves it
        // to the registry to take the parent from the name.
        RegisterNodeType(row.name, row.help, row.factory, true, parent);
    }
    return true;
}

// Takes back what RegisterGameTypes did: the game-state and saved-game functions first, then the
// node types, the version handler, the platform and last the language function.
void UnregisterGameTypes()
{
    // Again a changed copy: only the four functions installed at registration are cleared, and
    // other members keep their values.
    CStateGameServices services = GetStateGameServices();
    services.runLocalizationScript = nullptr;
    services.suspendAchievements = nullptr;
    services.resumeAchievements = nullptr;
    services.modsBlockAchievements = nullptr;
    SetStateGameServices(services);
    // An empty set of services replaces what InstallSavedGameServices put in place at
    // registration.
    SetSavedGameServices({});
    // Follows the order of the removal table, which is not the reverse of the registration. It has
    // components go before entities, and "Entity:Trait" after the five types that declare it as
    // their parent.
    for (const char16_t* name : g_GameUnregistration)
        UnregisterNodeType(name);
    // Does something only when the version was never written, for instance when the game ends
    // before its node files have made the version node.
    StopVersionHandler();
    // Runs after the last type is removed, so the platform is still up while the types go.
    ShutdownPlatform();
    // Cleared after the platform has shut down, so the language function stays in place for the
    // whole of the teardown above. The start-up services are read afresh here to keep their other
    // members.
    CStartupServices startup = GetStartupServices();
    startup.getGameLanguageCode = nullptr;
    SetStartupServices(startup);
}

// Names by registration order: index 0 gives "Instancer:Entity" and 193 "Constitution". From 194
// on the answer is null, so a caller may also walk upwards until null. The text is a literal and
// is not to be freed.
const char16_t* GetGameNodeTypeName(uint32_t index)
{
    return index < kGameTypeCount ? g_GameTypes[index].name : nullptr;
}

// The bound for GetGameNodeTypeName: valid indices run from 0 to one below this number.
uint32_t CountGameNodeTypes()
{
    return kGameTypeCount;
}

// Names by removal order, so the same index means another type than in GetGameNodeTypeName: 0 is
// "Constitution" here. An index past the end gives null.
const char16_t* GetGameUnregistrationName(uint32_t index)
{
    return index < kGameUnregistrationCount ? g_GameUnregistration[index] : nullptr;
}

// Equal to CountGameNodeTypes by the static_assert above, which lets a caller compare the two
// lists name by name.
uint32_t CountGameUnregistrationNames()
{
    return kGameUnregistrationCount;
}
