#pragma once
// The scenario runner's own node types, with which a scenario's node file says what a new game
// holds: `Demo:Spawn` places a count of an entity's instances on a rectangle of cells, `Demo:Stock`
// puts an amount of a resource into each instance a spawn made, `Demo:Area` marks a rectangle of
// cells as one storage area with its chosen resource and lock, or as one farm with its crop (as the
// player's tools do), `Demo:Group` makes a work group of the player's people with members (people,
// and for herders the animals of a spawn) and picked resources,
// `Demo:Watch` binds a panel to one instance, `Demo:Site` lays out a construction site as the
// player's building tool does, and `Demo:Disband` and `Demo:Death` act at a given game hour: the
// one asks for a construction to be taken apart, the other lets a person die. The file is data/Tarvion/Data/Demo/NAME.qor, read as "/Tarvion/Entity/Demo" once
// the game plays. The runner registers the types while it lives (never the game's type table:
// players' data has no use for them) and runs the nodes in the file's order: every node for a new
// game, only the watches for a loaded one (panels are bound anew, never saved). Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/GameMessages.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CEntity;

/// Where a scenario's node file is read to.
inline constexpr const char16_t* kDemoPath = u"/Tarvion/Entity/Demo";

/// The base of the runner's node types: one step of a scenario's set-up.
class CDemoNode : public CNode
{
public:
    using CNode::CNode;
    /// Carries the step out; newGame is false for a loaded game, where only what is not saved is
    /// done again. False (logged, naming the node) when the step could not be done whole.
    virtual bool Run(bool newGame) = 0;
    /// When the step runs among the file's: 0 spawns, 1 stocks, areas and groups, 2 sites,
    /// watches and the steps of later hours.
    virtual uint32_t GetPhase() const = 0;
    /// The entity whose instances the step made (what a watch may show); null when it makes none.
    virtual CEntity* GetMadeEntity() { return nullptr; }
};

/// `Demo:Spawn`: "Count" instances of "Entity" on the cells of "Rectangle" (left, top, right,
/// bottom, inclusive), row by row from the top left, every "Spacing"th cell of every "Spacing"th
/// row, one a cell where the entity's location allows it, each through the location's SpawnAt
/// turned by "Angle" (radians).
class CDemoSpawn final : public CDemoNode
{
public:
    explicit CDemoSpawn(const char16_t* name);
    ~CDemoSpawn() override;

    bool Run(bool newGame) override;
    uint32_t GetPhase() const override { return 0; }

    /// The entity named by "Entity"; null when the reference names none.
    CEntity* GetEntity();
    CEntity* GetMadeEntity() override { return GetEntity(); }
    /// The ids this node made in the present game, in the order made (empty for a loaded game).
    const std::vector<uint16_t>& GetMade() const { return m_Made; }

    CPropertyReference& EntityProperty() { return m_Entity; }
    CPropertyU32& CountProperty() { return m_Count; }
    CPropertyU32X4& RectangleProperty() { return m_Rectangle; }
    CPropertyF32& AngleProperty() { return m_Angle; }
    CPropertyU32& SpacingProperty() { return m_Spacing; }

private:
    CPropertyReference m_Entity;
    CPropertyU32 m_Count;
    CPropertyU32X4 m_Rectangle;
    CPropertyF32 m_Angle;
    CPropertyU32 m_Spacing;
    std::vector<uint16_t> m_Made;
};

/// `Demo:Stock`: "Amount" units of "Resource" at the decay "Decay" into every instance the spawn
/// named by "Spawn" made, through the storage's AddResource. With a "Product" (a resource), a store
/// that is set to what it makes (a processing place) is first set to it, as its panel does, so that
/// it takes the product's input.
class CDemoStock final : public CDemoNode
{
public:
    explicit CDemoStock(const char16_t* name);
    ~CDemoStock() override;

    bool Run(bool newGame) override;
    uint32_t GetPhase() const override { return 1; }

    CPropertyReference& SpawnProperty() { return m_Spawn; }
    CPropertyReference& ResourceProperty() { return m_Resource; }
    CPropertyF32& AmountProperty() { return m_Amount; }
    CPropertyF32& DecayProperty() { return m_Decay; }
    CPropertyReference& ProductProperty() { return m_Product; }

private:
    CPropertyReference m_Spawn;
    CPropertyReference m_Resource;
    CPropertyF32 m_Amount;
    CPropertyF32 m_Decay;
    CPropertyReference m_Product;
};

/// `Demo:Area`: one instance of the area entity "Entity" over the cells of "Rectangle" (left, top,
/// right, bottom, inclusive). A storage area chooses "Resource" (none: nothing chosen) and is locked
/// when "Locked" is true. A farm grows "Target" (a plant entity; none: nothing yet), chosen as its
/// panel chooses it. Either joins the player's people, whose workers take its jobs. The area looks at
/// its cells at once. It runs after the spawns, so that what it is to gather or clear lies there
/// already.
class CDemoArea final : public CDemoNode
{
public:
    explicit CDemoArea(const char16_t* name);
    ~CDemoArea() override;

    bool Run(bool newGame) override;
    uint32_t GetPhase() const override { return 1; }

    /// The area instance made in the present game; 0xFFFF before a run or for a loaded game.
    uint16_t GetMade() const { return m_Made; }

    /// The area entity named by "Entity"; null when the reference names none.
    CEntity* GetEntity();
    CEntity* GetMadeEntity() override { return GetEntity(); }

    CPropertyReference& EntityProperty() { return m_Entity; }
    CPropertyU32X4& RectangleProperty() { return m_Rectangle; }
    CPropertyReference& ResourceProperty() { return m_Resource; }
    CPropertyBool& LockedProperty() { return m_Locked; }
    CPropertyReference& TargetProperty() { return m_Target; }

private:
    CPropertyReference m_Entity;
    CPropertyU32X4 m_Rectangle;
    CPropertyReference m_Resource;
    CPropertyBool m_Locked;
    CPropertyReference m_Target;
    uint16_t m_Made = 0xFFFF;
};

/// `Demo:Group`: one instance of the work-group entity "Entity" for the player's people, the
/// entity's "JobLimit" set to "JobLimit" and the instance's job count to it, as the panel's slider
/// does at its right end. "Members" people made by the spawn "Spawn" (in the order made, skipping
/// those in another work group already) join it through their "Work" link; each resource of
/// "Resources" is picked as the group's panel picks it (gatherers and crafters; other kinds of
/// group pick nothing); with a "Tool" (a resource), every member holds one in hand, as one who
/// fetched it from a store. Every instance that the spawn "Herd" made (livestock) joins it too, as
/// the animals a herders' group keeps. Runs after the spawns.
class CDemoGroup final : public CDemoNode
{
public:
    explicit CDemoGroup(const char16_t* name);
    ~CDemoGroup() override;

    bool Run(bool newGame) override;
    uint32_t GetPhase() const override { return 1; }

    /// The work-group entity named by "Entity"; null when the reference names none.
    CEntity* GetEntity();
    CEntity* GetMadeEntity() override { return GetEntity(); }
    /// The group instance made in the present game; 0xFFFF before a run or for a loaded game.
    uint16_t GetMade() const { return m_Made; }
    /// The people (ids of the spawn's entity) who joined it in the present game.
    const std::vector<uint16_t>& GetMembers() const { return m_Members; }

    CPropertyReference& EntityProperty() { return m_Entity; }
    CPropertyU32& JobLimitProperty() { return m_JobLimit; }
    CPropertyReference& SpawnProperty() { return m_Spawn; }
    CPropertyU32& MembersProperty() { return m_MemberCount; }
    CPropertyReferenceVector& ResourcesProperty() { return m_Resources; }
    CPropertyReference& ToolProperty() { return m_Tool; }
    CPropertyReference& HerdProperty() { return m_Herd; }

private:
    CPropertyReference m_Entity;
    CPropertyU32 m_JobLimit;
    CPropertyReference m_Spawn;
    CPropertyU32 m_MemberCount;
    CPropertyReferenceVector m_Resources;
    CPropertyReference m_Tool;
    CPropertyReference m_Herd;
    uint16_t m_Made = 0xFFFF;
    std::vector<uint16_t> m_Members;
};

/// `Demo:Watch`: binds the panel "Panel" (with the panel set "Set") to the live instance of the
/// entity that the step "Spawn" (a spawn or a group) made, at position "Index" of its ascending
/// ids, which a load keeps.
class CDemoWatch final : public CDemoNode
{
public:
    explicit CDemoWatch(const char16_t* name);
    ~CDemoWatch() override;

    bool Run(bool newGame) override;
    uint32_t GetPhase() const override { return 2; }

    /// The entity and id last bound; null before a run or when none was.
    CEntity* GetWatched(uint16_t& id) const;

    CPropertyReference& SpawnProperty() { return m_Spawn; }
    CPropertyU32& IndexProperty() { return m_Index; }
    CPropertyReference& PanelProperty() { return m_Panel; }
    CPropertyReference& SetProperty() { return m_Set; }

private:
    CPropertyReference m_Spawn;
    CPropertyU32 m_Index;
    CPropertyReference m_Panel;
    CPropertyReference m_Set;
    CHandle m_WatchedEntity;
    uint16_t m_WatchedId = 0xFFFF;
};

/// `Demo:Site`: a construction site for the construction entity "Entity" at "Position" (map units,
/// snapped to the footprint's grid as the building tool's placements are) turned by "Angle",
/// laid out by the site entity "Area" through its CreateAt, as the building tool lays one out.
/// The site is ordered by the work group that the step "Group" (a `Demo:Group`) made; without
/// one, by the player's people. Runs after the groups.
class CDemoSite final : public CDemoNode
{
public:
    explicit CDemoSite(const char16_t* name);
    ~CDemoSite() override;

    bool Run(bool newGame) override;
    uint32_t GetPhase() const override { return 2; }

    /// The construction entity named by "Entity"; null when the reference names none.
    CEntity* GetEntity();
    CEntity* GetMadeEntity() override { return GetEntity(); }
    /// The site instance laid out in the present game; 0xFFFF before a run or for a loaded game.
    uint16_t GetMade() const { return m_Made; }
    /// Where the site was laid out: "Position" and "Angle", snapped as the site did.
    PlacementRecord GetPlacement() const;
    /// The live instance of the construction that stands at the placement (the site's building
    /// once it is spawned); 0xFFFF when none does.
    uint16_t FindConstruction();

    CPropertyReference& EntityProperty() { return m_Entity; }
    CPropertyReference& AreaProperty() { return m_Area; }
    CPropertyReference& GroupProperty() { return m_Group; }
    CPropertyF32X2& PositionProperty() { return m_Position; }
    CPropertyF32& AngleProperty() { return m_Angle; }

private:
    CPropertyReference m_Entity;
    CPropertyReference m_Area;
    CPropertyReference m_Group;
    CPropertyF32X2 m_Position;
    CPropertyF32 m_Angle;
    uint16_t m_Made = 0xFFFF;
    PlacementRecord m_Placement;
};

/// The base of the steps that act once at a game hour: "Hour" counts the game's hours from the
/// start of the game (the clock's elapsed minutes / 60). The step hears the game clock's minutes
/// from its run on and acts at the first minute at or after that hour; a loaded game that is past
/// it already does not act again.
class CDemoTimed : public CDemoNode, public CGameEntityHandler
{
public:
    explicit CDemoTimed(const char16_t* name);
    ~CDemoTimed() override;

    bool Run(bool newGame) override;
    uint32_t GetPhase() const override { return 2; }
    void OnEntityEvent(uint32_t code, void* payload) override;

    /// Whether the step has acted (or its hour had passed when it was run for a loaded game).
    bool IsDone() const { return m_Done; }
    /// Whether the act succeeded; false before it or when it failed (logged).
    bool HasSucceeded() const { return m_Succeeded; }
    /// Acts now, whatever the hour; false (logged, naming the node) when it could not.
    bool Act();

    CPropertyU32& HourProperty() { return m_Hour; }

protected:
    /// What the step does at its hour.
    virtual bool DoAct() = 0;

    CPropertyU32 m_Hour;

private:
    bool m_Listening = false;
    bool m_Ran = false;
    bool m_Done = false;
    bool m_Succeeded = false;
};

/// `Demo:Disband`: at "Hour", asks for the construction that the step "Site" (a `Demo:Site`) had
/// built to be taken apart, as the player's disband button does (the disband component's request).
class CDemoDisband final : public CDemoTimed
{
public:
    explicit CDemoDisband(const char16_t* name);
    ~CDemoDisband() override;

    CPropertyReference& SiteProperty() { return m_Site; }

protected:
    bool DoAct() override;

private:
    CPropertyReference m_Site;
};

/// `Demo:Death`: at "Hour", the instance of the entity that the spawn "Spawn" made, at position
/// "Index" of the entity's ascending live ids (which a load keeps), dies with the cause "Cause"
/// (its death sequence's name), leaving what the entity's "OnInstanceDestroy" names.
class CDemoDeath final : public CDemoTimed
{
public:
    explicit CDemoDeath(const char16_t* name);
    ~CDemoDeath() override;

    /// The instance that died last; 0xFFFF before.
    uint16_t GetDead() const { return m_Dead; }

    CPropertyReference& SpawnProperty() { return m_Spawn; }
    CPropertyU32& IndexProperty() { return m_Index; }
    CPropertyString& CauseProperty() { return m_Cause; }

protected:
    bool DoAct() override;

private:
    CPropertyReference m_Spawn;
    CPropertyU32 m_Index;
    CPropertyString m_Cause;
    uint16_t m_Dead = 0xFFFF;
};

/// Registers the eight types (again after an unregistration); the runner calls it when it starts.
void RegisterDemoNodeTypes();
/// Deletes "/Tarvion/Entity/Demo" and unregisters the types; the runner calls it when it ends.
void UnregisterDemoNodeTypes();
/// Reads data/Tarvion/Data/Demo/NAME.qor as "/Tarvion/Entity/Demo" at once, replacing what was
/// there; the node, or the null holder (logged) when there is no game data root or the file is
/// missing or damaged.
CHandle LoadDemoFile(const std::u16string& name);
/// Runs the demo nodes directly below the node, the spawns first, then the stocks, areas and
/// groups, then the watches (see CDemoNode::Run); false when one failed (the rest are still run).
bool RunDemoNodes(const CHandle& file, bool newGame);
/// A scenario's new game from its node file: runs the spawns, hands the people's instances to
/// `made` and every other spawn's entity and instances to `grow`, calls `enlist` on the people,
/// then runs the nodes of phases 1 and 2 in turn; false when a step fell short (the rest still run).
bool RunScenarioDemoFile(CNode& folder, const CEntity& people, std::vector<uint16_t>& made,
                         const std::function<void(CEntity&, const std::vector<uint16_t>&)>& grow,
                         const std::function<bool()>& enlist);
/// Makes the instances grown: the age given in years (below the end of their lives) and their
/// full height, which a plant placed at a young age would otherwise take seasons to reach.
void GrowScenarioInstances(CEntity& entity, const std::vector<uint16_t>& ids, float years);
/// The first node of the type below the node (depth first), null when there is none.
template <class TNode>
TNode* FindDemoNode(CNode* file)
{
    if (file == nullptr)
        return nullptr;
    for (size_t i = 0; i < file->GetChildCount(); ++i)
    {
        CNode* child = file->GetChild(i).template As<CNode>();
        if (auto* found = dynamic_cast<TNode*>(child))
            return found;
        if (TNode* below = FindDemoNode<TNode>(child))
            return below;
    }
    return nullptr;
}
