#pragma once
// The behaviour kinds: the 50 "Entity:Behavior:" node types, each one behaviour entity whose
// instances are the running behaviours of that kind, with the class behind each, its default
// capacity and, for the service behaviours, the service kind it occupies. Every type has one
// kept node (the factory answers the live node when a second node of the type is declared), and
// code finds a behaviour entity by its class through FindBehaviorEntity. Kinds whose work belongs
// to the activities are least classes here: they cannot be started (Update answers NotPossible)
// and stop at once. Stand, Wait and Destroy live in BehaviorBasic.h, the sequences in
// Sequence.h, the animations in AnimationBehavior.h, Route and Look in Route.h, Enter and Exit in
// EnterExit.h, Follow, Meet, Wander, MoveAround and Flee in Wander.h, PickLoad and PickTool in Pick.h,
// DropLoad and DropTool in Drop.h, Gather in Gather.h, Chop in Chop.h. Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <cstdint>
#include <vector>

class CEntityBehaviorStand;
class CEntityBehaviorWait;
class CEntityBehaviorDepart;
class CEntityBehaviorDestroy;
class CEntityBehaviorSequenceOnce;
class CEntityBehaviorSequenceLoop;
class CEntityBehaviorAnimationOnce;
class CEntityBehaviorAnimationLoop;
class CEntityBehaviorRoute;
class CEntityBehaviorLook;
class CEntityBehaviorEnter;
class CEntityBehaviorHerd;
class CEntityBehaviorNutritionAnimal;
class CEntityBehaviorExit;
class CEntityBehaviorGoto;
class CEntityBehaviorMove;
class CEntityBehaviorFollow;
class CEntityBehaviorMeet;
class CEntityBehaviorWander;
class CEntityBehaviorMoveAround;
class CEntityBehaviorFlee;
class CEntityBehaviorStamina;
class CEntityBehaviorDropLoad;
class CEntityBehaviorDropTool;
class CEntityBehaviorPickLoad;
class CEntityBehaviorPickTool;
class CEntityBehaviorSleep;
class CEntityBehaviorGather;
class CEntityBehaviorChop;

/// One row of the catalogue: what the factory of a type makes.
struct CBehaviorTypeInfo
{
    const char16_t* type;
    /// The constructor's default "CountLimit"; node files may override it.
    uint32_t countLimit;
    /// CBehaviorService::GetServiceKind; 0 for the behaviours that occupy nothing.
    uint32_t serviceKind;
    /// Whether the class derives from CBehaviorService.
    bool service;
};

/// The registration order of the behaviour types; saved games store entity paths, not this
/// order, but the type table is built from it and the tests hold every class to its row.
inline constexpr CBehaviorTypeInfo kBehaviorCatalogue[] = {
    {u"Entity:Behavior:Goto", 1024, 0, false},
    {u"Entity:Behavior:Move", 1024, 0, false},
    {u"Entity:Behavior:Look", 256, 0, false},
    {u"Entity:Behavior:Route", 98, 0, false},
    {u"Entity:Behavior:Wander", 512, 0, false},
    {u"Entity:Behavior:Meet", 512, 0, false},
    {u"Entity:Behavior:Follow", 512, 0, false},
    {u"Entity:Behavior:MoveAround", 512, 0, false},
    {u"Entity:Behavior:Flee", 512, 0, false},
    {u"Entity:Behavior:Sequence:Once", 2048, 0, false},
    {u"Entity:Behavior:Sequence:Loop", 2048, 0, false},
    {u"Entity:Behavior:Animation:Once", 2048, 0, false},
    {u"Entity:Behavior:Animation:Loop", 2048, 0, false},
    {u"Entity:Behavior:Enter", 512, 61, true},
    {u"Entity:Behavior:Exit", 512, 62, true},
    {u"Entity:Behavior:Nutrition", 512, 66, true},
    {u"Entity:Behavior:Sleep", 512, 67, true},
    {u"Entity:Behavior:Stamina", 512, 60, true},
    {u"Entity:Behavior:Nutrition:Animal", 1024, 49, true},
    {u"Entity:Behavior:Herd", 1024, 0, false},
    {u"Entity:Behavior:Destroy", 256, 0, false},
    {u"Entity:Behavior:Stand", 1024, 0, false},
    {u"Entity:Behavior:Wait", 1024, 0, false},
    {u"Entity:Behavior:Depart", 256, 0, false},
    {u"Entity:Behavior:Build", 1024, 56, true},
    {u"Entity:Behavior:Bury", 64, 74, true},
    {u"Entity:Behavior:Chop", 512, 64, true},
    {u"Entity:Behavior:Craft", 256, 77, true},
    {u"Entity:Behavior:Crop", 512, 63, true},
    {u"Entity:Behavior:Dance", 256, 69, true},
    {u"Entity:Behavior:Disband", 256, 5, true},
    {u"Entity:Behavior:DropLoad", 256, 59, true},
    {u"Entity:Behavior:DropTool", 256, 59, true},
    {u"Entity:Behavior:PickLoad", 256, 58, true},
    {u"Entity:Behavior:PickTool", 256, 58, true},
    {u"Entity:Behavior:Empty", 256, 0, false},
    {u"Entity:Behavior:Fill", 256, 59, true},
    {u"Entity:Behavior:Fish", 256, 70, true},
    {u"Entity:Behavior:Gather", 512, 57, true},
    {u"Entity:Behavior:Hunt", 64, 72, true},
    {u"Entity:Behavior:Milk", 64, 53, true},
    {u"Entity:Behavior:Slaughter", 64, 75, true},
    {u"Entity:Behavior:Strip", 64, 65, true},
    {u"Entity:Behavior:Plant", 512, 0, false},
    {u"Entity:Behavior:Plow", 512, 0, false},
    {u"Entity:Behavior:Pray", 256, 73, true},
    {u"Entity:Behavior:Process", 128, 71, true},
    {u"Entity:Behavior:Speak", 256, 68, true},
    {u"Entity:Behavior:Group:Camp", 17, 0, false},
    {u"Entity:Behavior:Group:Uncamp", 17, 0, false},
};
inline constexpr uint32_t kBehaviorTypeCount = sizeof(kBehaviorCatalogue) / sizeof(kBehaviorCatalogue[0]);
static_assert(kBehaviorTypeCount == 50);

/// The catalogue row of a type name; null for a name that is not a behaviour type.
const CBehaviorTypeInfo* FindBehaviorTypeInfo(std::u16string_view type);

/// Route saves its record only from this saved-game version on; older saves start it afresh.
inline constexpr uint32_t kRouteCountLimitVersion = 179;

/// The live behaviour entity of a class (the kept node of its type), null until a node of the
/// type was made or after it died. A starter that finds none cannot start its behaviour.
template <class TBehavior>
TBehavior* FindBehaviorEntity()
{
    return GetKeptNodeHandle<TBehavior>().template As<TBehavior>();
}

/// The factory of a behaviour type: the kept node while it lives, else a new node of the class
/// (which brings the type's default CountLimit) that becomes the kept one.
template <class TBehavior>
CNode* CreateBehaviorNode(const char16_t* name)
{
    return CreateKeptNode<TBehavior>(name);
}

// ---- Bases ----------------------------------------------------------------------------------------

/// A carry behaviour that picks goods up into a stock of its actor (Pick.h/.cpp): the occupied
/// service is the source, whose owner's storage gives the goods ("Load", 58). Per instance the
/// wanted amount (FLT_MAX: as much as fits from one source), saved behind the service record.
class CBehaviorPick : public CBehaviorService
{
public:
    CBehaviorPick(const char16_t* name, uint32_t defaultCountLimit);

    /// The service's handling, then the wanted amounts: 1 sizes and zeroes them, 3 empties them,
    /// 6 writes and 4 reads them (u32 count, compressed F32 block).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The source's stored resource as a whole-entity handle (-1 none) and its amount rounded up.
    uint32_t GetTarget(uint16_t id, uint32_t& amount) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the source up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    uint32_t GetServiceKind() override { return kComponentKindServiceLoad; }

    /// The kind of the actor's stock the goods go into: 49 the load, 54 the tool.
    virtual uint32_t GetCarriedKind() const = 0;

    float GetWantedAmount(uint16_t id) const { return id < m_Wanted.size() ? m_Wanted[id] : 0.0f; }
    /// Ignored for an id past the capacity; a NaN or negative amount is 0.
    void SetWantedAmount(uint16_t id, float amount);
    const std::vector<float>& GetWantedAmounts() const { return m_Wanted; }

private:
    std::vector<float> m_Wanted;
};

/// A carry behaviour that puts what a stock of its actor holds into a storage (Drop.h/.cpp): the
/// occupied service is the target ("Unload", 59), found by search, or a pile made or found around
/// the actor, or named by the caller. No data of its own.
class CBehaviorDrop : public CBehaviorService
{
public:
    using CBehaviorService::CBehaviorService;

    /// The service's handling; then, when an instance dies holding an empty pile that lies off
    /// every storage area, that pile goes too.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The target's stored resource as a whole-entity handle (-1 none) and its amount rounded up.
    uint32_t GetTarget(uint16_t id, uint32_t& amount) override;
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the target up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    uint32_t GetServiceKind() override { return kComponentKindServiceUnload; }

    /// The kind of the actor's stock whose goods are put down: 49 the load, 54 the tool.
    virtual uint32_t GetCarriedKind() const = 0;
};

/// A kind whose work is not built yet: it cannot be started and stops at once.
template <class TBase, uint32_t CountLimit>
class TBehaviorLeast : public TBase
{
public:
    explicit TBehaviorLeast(const char16_t* name) : TBase(name, CountLimit) {}
    BehaviorStatus Update(uint16_t, CEntity*, uint16_t) override { return kBehaviorStatusNotPossible; }
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
    bool CanNeverRun() const override { return true; }
};

/// The same for a service behaviour, with the kind it occupies.
template <class TBase, uint32_t CountLimit, uint32_t ServiceKind>
class TBehaviorServiceLeast : public TBehaviorLeast<TBase, CountLimit>
{
public:
    using TBehaviorLeast<TBase, CountLimit>::TBehaviorLeast;
    uint32_t GetServiceKind() override { return ServiceKind; }
};

#define QOR_LEAST_BEHAVIOR(Class, CountLimit)                                                                          \
    class Class final : public TBehaviorLeast<CBehavior, CountLimit>                                                   \
    {                                                                                                                  \
    public:                                                                                                            \
        using TBehaviorLeast::TBehaviorLeast;                                                                          \
    }
#define QOR_LEAST_SERVICE_BEHAVIOR(Class, Base, CountLimit, Kind)                                                      \
    class Class final : public TBehaviorServiceLeast<Base, CountLimit, Kind>                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using TBehaviorServiceLeast::TBehaviorServiceLeast;                                                            \
    }

// ---- Movement ----------------------------------------------------------------------------------

// ---- Services -------------------------------------------------------------------------------------

// ---- Activities -------------------------------------------------------------------------------------

#undef QOR_LEAST_BEHAVIOR
#undef QOR_LEAST_SERVICE_BEHAVIOR

// The behaviours that have files of their own; they include this header first.
#include "game/sim/behavior/Build.h"
#include "game/sim/behavior/Bury.h"
#include "game/sim/behavior/Crop.h"
#include "game/sim/behavior/Strip.h"
#include "game/sim/behavior/Fish.h"
#include "game/sim/behavior/Milk.h"
#include "game/sim/behavior/Slaughter.h"
#include "game/sim/behavior/Plow.h"
#include "game/sim/behavior/Plant.h"
#include "game/sim/behavior/Craft.h"
#include "game/sim/behavior/Process.h"
#include "game/sim/behavior/Disband.h"
#include "game/sim/behavior/Hunt.h"
#include "game/sim/behavior/Pray.h"
#include "game/sim/behavior/Speak.h"
#include "game/sim/behavior/Dance.h"
#include "game/sim/behavior/GroupCamp.h"
