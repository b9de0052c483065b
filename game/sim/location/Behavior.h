#pragma once
// Behaviours: what an actor is doing right now (walking, waiting, using a service ...). Each
// behaviour kind is one entity whose instances are the actors running it; the kinds that occupy a
// service of another entity, and the ones that pick up or drop a carried thing, have their own
// bases. These are the kinds' classes as far as the game's start needs them.
#include "game/entity/Entity.h"

/// The base of every behaviour kind.
class CBehavior : public CEntity
{
public:
    explicit CBehavior(const char16_t* name) : CEntity(name) {}
};

/// A behaviour that occupies a service component of its target.
class CBehaviorService : public CBehavior
{
public:
    explicit CBehaviorService(const char16_t* name) : CBehavior(name) {}
};

/// A behaviour that picks a carried thing up from a storage.
class CBehaviorPick : public CBehaviorService
{
public:
    explicit CBehaviorPick(const char16_t* name) : CBehaviorService(name) {}
};

/// A behaviour that drops a carried thing into a storage.
class CBehaviorDrop : public CBehaviorService
{
public:
    explicit CBehaviorDrop(const char16_t* name) : CBehaviorService(name) {}
};

/// `Entity:Behavior:Destroy`.
class CEntityBehaviorDestroy : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Wait`.
class CEntityBehaviorWait : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Stand`.
class CEntityBehaviorStand : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Depart`.
class CEntityBehaviorDepart : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Group:Camp`.
class CEntityBehaviorGroupCamp : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Group:Uncamp`.
class CEntityBehaviorGroupUncamp : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Goto`.
class CEntityBehaviorGoto : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Move`.
class CEntityBehaviorMove : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Look`.
class CEntityBehaviorLook : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Route`.
class CEntityBehaviorRoute : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Wander`.
class CEntityBehaviorWander : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Meet`.
class CEntityBehaviorMeet : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Follow`.
class CEntityBehaviorFollow : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Herd`.
class CEntityBehaviorHerd : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:MoveAround`.
class CEntityBehaviorMoveAround : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Flee`.
class CEntityBehaviorFlee : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Stamina`.
class CEntityBehaviorStamina : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Animation:Loop`.
class CEntityBehaviorAnimationLoop : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Animation:Once`.
class CEntityBehaviorAnimationOnce : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Sequence:Loop`.
class CEntityBehaviorSequenceLoop : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Sequence:Once`.
class CEntityBehaviorSequenceOnce : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Gather`.
class CEntityBehaviorGather : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:DropLoad`.
class CEntityBehaviorDropLoad : public CBehaviorDrop
{
public:
    using CBehaviorDrop::CBehaviorDrop;
};

/// `Entity:Behavior:PickLoad`.
class CEntityBehaviorPickLoad : public CBehaviorPick
{
public:
    using CBehaviorPick::CBehaviorPick;
};

/// `Entity:Behavior:Enter`.
class CEntityBehaviorEnter : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Exit`.
class CEntityBehaviorExit : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Crop`.
class CEntityBehaviorCrop : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Strip`.
class CEntityBehaviorStrip : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Slaughter`.
class CEntityBehaviorSlaughter : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Milk`.
class CEntityBehaviorMilk : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Chop`.
class CEntityBehaviorChop : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Empty`.
class CEntityBehaviorEmpty : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Fill`.
class CEntityBehaviorFill : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Nutrition`.
class CEntityBehaviorNutrition : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Sleep`.
class CEntityBehaviorSleep : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Speak`.
class CEntityBehaviorSpeak : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Dance`.
class CEntityBehaviorDance : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Build`.
class CEntityBehaviorBuild : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Fish`.
class CEntityBehaviorFish : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Hunt`.
class CEntityBehaviorHunt : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Craft`.
class CEntityBehaviorCraft : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:DropTool`.
class CEntityBehaviorDropTool : public CBehaviorDrop
{
public:
    using CBehaviorDrop::CBehaviorDrop;
};

/// `Entity:Behavior:PickTool`.
class CEntityBehaviorPickTool : public CBehaviorPick
{
public:
    using CBehaviorPick::CBehaviorPick;
};

/// `Entity:Behavior:Disband`.
class CEntityBehaviorDisband : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Plant`.
class CEntityBehaviorPlant : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Plow`.
class CEntityBehaviorPlow : public CBehavior
{
public:
    using CBehavior::CBehavior;
};

/// `Entity:Behavior:Process`.
class CEntityBehaviorProcess : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Pray`.
class CEntityBehaviorPray : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Bury`.
class CEntityBehaviorBury : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};

/// `Entity:Behavior:Nutrition:Animal`.
class CEntityBehaviorNutritionAnimal : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;
};
