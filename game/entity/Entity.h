#pragma once
// Entities that keep instances: one node holds every object of its kind (every human, every tree
// of a species) under 16-bit instance ids, with the pool of used and free ids, the links by
// which instances watch each other and the per-instance seed. Instances are born through
// CreateInstance (instance message 40) and die through DestroyInstance (41); messages to one
// instance go through Send. Main thread only; messages nest (a handler may create or destroy).
#include "engine/core/NodeType.h"
#include "game/entity/EntityBase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CGroupClone;

/// "Category" options of an entity.
extern const char16_t* const g_EntityCategoryOptions[10];
enum EEntityCategory : uint32_t
{
    kEntityCategoryDefault = 0,
    kEntityCategoryProduction = 1,
    kEntityCategoryDefense = 2,
    kEntityCategoryHousing = 3,
    kEntityCategoryStorage = 4,
    kEntityCategoryService = 5,
    kEntityCategoryReligion = 6,
    kEntityCategoryTransport = 7,
    kEntityCategoryDecoration = 8,
};

/// The most ids a pool can hold: 0xFFFF is no instance and the whole entity.
inline constexpr uint32_t kMaxCountLimit = 0xFFFF;
/// The saved-game version before which "CountLimitVersion" and "Version" default.
inline constexpr uint32_t kDefaultRecordVersion = 160;

/// A destroy watch: called with (61, the dying instance's handle, its successor's handle, the
/// watch's user word).
using DestroyWatchCallback = void (*)(uint32_t code, uint32_t dying, uint32_t successor, uintptr_t user);
struct CDestroyWatch
{
    DestroyWatchCallback callback = nullptr;
    uintptr_t user = 0;
};

/// The play state's selection-history callback that AddDestroyWatch installs (null: none).
void SetSelectionDestroyWatch(DestroyWatchCallback callback);

/// What the per-instance seed component offers (kind 2).
class CInstanceSeedSource
{
public:
    virtual uint32_t GetInstanceSeed(uint16_t id) const = 0;

protected:
    ~CInstanceSeedSource() = default;
};

/// The component kind of the actor (kind 55), which keeps the deaths of its owner's instances waiting.
inline constexpr uint32_t kDeathKeeperComponentKind = 55;

/// What an actor component (kind 55) offers the pool: a death with a cause is only recorded, and
/// the actor's think step lets the instance die (its death sequence first) when its turn comes.
class CInstanceDeathKeeper
{
public:
    /// Keeps the cause and the successor (a whole-entity handle, -1 when none) unless a death is
    /// already recorded for the instance, which then stays as it was.
    virtual void RecordDeath(uint16_t id, uint32_t successor, const char16_t* cause) = 0;
    /// Whether a death is recorded for the instance.
    virtual bool IsDeathPending(uint16_t id) const = 0;

protected:
    ~CInstanceDeathKeeper() = default;
};

/// What a location component (category 20) tells the reach queries.
class CInstancePlacement
{
public:
    /// Whether the instance stands on the map (else it is inside a container).
    virtual bool IsPlaced(uint16_t id) const = 0;
    /// The container instance's handle, -1 when none.
    virtual uint32_t GetContainer(uint16_t id) const = 0;

protected:
    ~CInstancePlacement() = default;
};

/// The component kind of the member lists (the groups an instance belongs to).
inline constexpr uint32_t kComponentKindMember = 14;

/// What the member component (kind 14) tells of the groups an instance belongs to.
class CInstanceGroupList
{
public:
    /// The groups' handles, first group first; null or empty when none.
    virtual const std::vector<uint32_t>* GetGroups(uint16_t id) const = 0;

protected:
    ~CInstanceGroupList() = default;
};

/// What a container component (kind 18) tells the reach queries.
class CInstanceContents
{
public:
    /// The handles held by a container instance, in list order (null when none).
    virtual const std::vector<uint32_t>* GetContents(uint16_t id) const = 0;

protected:
    ~CInstanceContents() = default;
};

/// Entities that keep instances make room for this many unless a node file or class says
/// otherwise.
inline constexpr uint32_t kDefaultCountLimit = 1024;

/// The base of every entity that keeps instances.
/// Steps 2 to 6 of Robert Jenkins' 32-bit integer hash: what the instance seeds and the stable
/// definition picks mix their bits with. Saved games depend on these exact values.
uint32_t MixSeedBits(uint32_t x);

class CEntity : public CEntityBase
{
public:
    explicit CEntity(const char16_t* name, uint32_t defaultCountLimit = kDefaultCountLimit);
    ~CEntity() override;

    // ---- Node operations ------------------------------------------------------------------
    /// "Count" is computed when read.
    void PullProperty(CProperty* property) override;
    /// Turning off while the world is ready destroys every instance first; "CountLimit" is kept
    /// within kMaxCountLimit.
    void OnPropertyChanged(CProperty* property) override;

    // ---- Entity operations ----------------------------------------------------------------
    uint32_t GetInstanceCount() override { return static_cast<uint32_t>(m_UsedIds.size()); }
    /// The pool's share of a game message around the components' (1 sizes, 3 clears, 4 reads,
    /// 6 writes, 5 announces the instances again; 8 reaches nobody without instances).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// Destroys a live instance: 41 to the components (last kind first) and the entity, then
    /// its id is freed. With a cause on an entity with an actor, the death waits for the actor.
    virtual void DestroyInstance(uint16_t id, CEntity* successor, const char16_t* cause);
    /// One instance's message: the components in kind order (41, 53, 55 reversed), then the
    /// entity's default handling. A component answering false stops it and the answer is false.
    virtual bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second);
    /// Debug text: the entity's folder and type, the instance, then each component's lines
    /// (EntityText.cpp).
    virtual void GetDebugText(uint16_t id, std::u16string& text);
    /// The play state selects the first live instance.
    void OnDebugSelect() override;
    /// Every marker of the debug marker pool is disabled.
    void OnDebugDeselect() override;
    /// Marks the live instances in front of the camera and nearer than 100 units with the debug
    /// marker pool's markers.
    void DrawDebug() override;

    // ---- Definitions (Definition.cpp) -----------------------------------------------------
    // A lookup names a category, a name (empty: the category folder itself) and a node type
    // (the null holder: any), and answers the definition node that fits the instance (0xFFFF:
    // the whole entity), or null. The fraction picks among alternatives (Definition.h).
    /// The culture folders first, then FindDefinitionUp from the entity's folder.
    CNode* FindDefinition(uint16_t id, const CName& category, const CName& name, const CHandle& type, float fraction);
    /// ResolveDefinition at the start and each folder above it (skipping "Group:Loader" folders)
    /// up to "/Tarvion/Entity"; a start outside "/Tarvion/Entity" answers null.
    CNode* FindDefinitionUp(uint16_t id, CNode* start, const CName& category, const CName& name, const CHandle& type,
                            float fraction);
    /// The same from the start's parent up, through each folder's child named `folder`, with the
    /// entity's definition name as the category.
    CNode* FindDefinitionIn(uint16_t id, CNode* start, const CName& folder, const CName& name, const CHandle& type,
                            float fraction);
    /// The definition in one folder: category, name (or the category's "List"), the loader pick,
    /// the variant descent, then the pick among alternatives.
    CNode* ResolveDefinition(uint16_t id, CNode* folder, const CName& category, const CName& name, const CHandle& type,
                             float fraction);
    /// A "Path" or "Reference" node's target, or the node itself, when of the type (or no type is
    /// given); else null.
    static CNode* ResolveTypedNode(CNode* node, const CHandle& type);
    /// The culture entity of an instance through the entity's Culture component; for a city
    /// instance, that of the first instance in its container list; null without one.
    CEntityBase* GetInstanceCulture(uint16_t id);

    // ---- Texts (EntityText.cpp) -----------------------------------------------------------
    /// The "Localization" definition of a key ("Name", "Noun" ...), a `String:Localization`.
    CNode* GetLocalization(uint16_t id, const CName& key, float fraction);
    /// Fills the UI node's "Name" child unless it is already enabled; false when the node has
    /// no "Name" child or the instance has no "Name" localization.
    bool FillName(uint16_t id, CNode& ui);
    /// Fills the "Noun" child: a script's text, or the "NounScript" run over a list's strings.
    void FillNoun(uint16_t id, CNode& ui);
    /// Fills the "Description" child whenever a text is found; false when none was.
    bool FillDescription(uint16_t id, CNode& ui);
    /// The fraction a UI node's texts are picked with: its float marker; trait entities scale it.
    virtual float GetTextFraction(CNode& ui);
    /// The three script texts; by default EvaluateScriptText. Entity classes that give their
    /// scripts arguments override them.
    virtual std::u16string EvaluateNameScript(uint16_t id, CNode& localization, CNode& ui);
    virtual std::u16string EvaluateDescriptionScript(uint16_t id, CNode& localization, CNode& ui);
    virtual std::u16string EvaluateNounScript(uint16_t id, CNode& localization, CNode& ui);
    /// Runs a localization script without arguments.
    static std::u16string EvaluateScriptText(CNode& localization);

    // ---- Instances ------------------------------------------------------------------------
    /// Sends an instance message: id 0xFFFF goes to the whole entity (OnEvent with the second
    /// argument as payload) and answers true; any other id answers OnInstanceMessage.
    static bool Send(CEntity& entity, uint16_t id, uint32_t code, uint32_t argument, MessageWord second);
    /// A free id, smallest first; 0xFFFF when disabled, while exiting or when the pool is full.
    uint16_t AllocateInstanceId();
    /// Allocates an id and announces it (40); 0xFFFF when refused.
    uint16_t CreateInstance(uint32_t creator, MessageWord argument);
    /// Whether the id is not live, or is about to die (its actor holds a cause).
    bool IsInstanceGone(uint16_t id) const;
    bool IsInstanceLive(uint16_t id) const { return id < m_LiveFlags.size() && m_LiveFlags[id] != 0; }
    /// Stable across runs and saves: the Seed component's, else a hash of the handle times the
    /// game seed.
    uint32_t GetInstanceSeed(uint16_t id) const;
    /// The handle of one of this entity's instances.
    uint32_t GetInstanceHandle(uint16_t id) const { return MakeInstanceHandle(GetEntityTypeId(), id); }
    /// The handle that stands for the instance as an owner: for an `Entity:Location` spot that
    /// belongs to a group, the first group its member list names; otherwise its own handle.
    uint32_t GetOwnerHandle(uint16_t id);
    /// Announces every live instance again after a load (42, argument -1, second the stream).
    void SendAfterLoad(CStreamReader* stream);

    /// Live ids, ascending.
    const std::vector<uint16_t>& GetUsedIds() const { return m_UsedIds; }
    /// Freed ids, descending (the smallest last).
    const std::vector<uint16_t>& GetFreeIds() const { return m_FreeIds; }
    /// The watchers of each id (CountLimit lists once sized), ascending handles.
    const std::vector<std::vector<uint32_t>>& GetLinkLists() const { return m_Links; }
    const std::vector<std::vector<CDestroyWatch>>& GetDestroyWatches() const { return m_DestroyWatches; }

    /// "CountLimit", never above kMaxCountLimit.
    uint32_t GetCountLimit();
    /// Makes n (at most kMaxCountLimit) the capacity's default, as a class's factory does: node
    /// files that leave "CountLimit" out get it, and saving the node does not write it.
    void SetDefaultCountLimit(uint32_t n);
    /// Ids handed out since the last clear (used plus free).
    uint32_t GetPoolSize() const { return m_PoolSize; }
    CPropertyU32& CountLimitProperty() { return m_CountLimit; }
    CPropertyU32& CountLimitVersionProperty() { return m_CountLimitVersion; }
    CPropertyU32& CountLimitPreviousProperty() { return m_CountLimitPrevious; }
    CPropertyU32& CountProperty() { return m_Count; }
    CPropertyReference& OnInstanceDestroyProperty() { return m_OnInstanceDestroy; }
    CPropertyEnumeration& CategoryProperty() { return m_Category; }
    /// The "OnInstanceDestroy" target when it is an entity that keeps instances.
    CEntity* GetSuccessorEntity() const;
    /// Marks "Count" dirty (its listeners hear it).
    void MarkCountDirty();

    // ---- Links ----------------------------------------------------------------------------
    /// Puts the watcher's handle (-1 in the high half without a watcher entity) into the
    /// target's link list; answers the target's handle.
    static uint32_t AddLink(CEntity* target, uint16_t targetId, CEntityBase* watcher, uint16_t watcherId);
    /// Removes one occurrence of the watcher's handle; nothing for a whole-entity target.
    static void RemoveLink(CEntity* target, uint16_t targetId, CEntityBase* watcher, uint16_t watcherId);
    /// Points a handle field at a new target, moving the watcher's link.
    static void SetLinkField(CEntityBase* watcher, uint16_t watcherId, uint32_t& field, uint32_t handle);
    /// Empties a handle field, removing the watcher's link.
    static void ClearLinkField(CEntityBase* watcher, uint16_t watcherId, uint32_t& field);
    /// Adds the link when the handle names an instance; answers the handle.
    static uint32_t AddBackLink(CEntityBase* watcher, uint16_t watcherId, uint32_t handle);
    /// Destroys the instance a field names (an instance) after unlinking; a whole entity only
    /// empties the field.
    static void DestroyLinkedInstance(CEntityBase* watcher, uint16_t watcherId, uint32_t& field);
    /// The play state's selection watch on an instance.
    void AddDestroyWatch(uint16_t id);
    void RemoveDestroyWatch(uint16_t id);
    /// Any watch (ascending by callback address).
    void AddDestroyWatch(uint16_t id, DestroyWatchCallback callback, uintptr_t user);
    void RemoveDestroyWatch(uint16_t id, DestroyWatchCallback callback, uintptr_t user);
    /// Tells the watchers of a dying instance (61) and calls its destroy watches.
    static void NotifyLinksOfDestroy(CEntity& entity, uint16_t id, uint32_t own, uint32_t successor);

    // ---- Panels (Panels.h) -----------------------------------------------------------------
    /// Keeps the sheet in the instance's list (with Component:Property:Group, not for 0xFFFF),
    /// resets its descendants, enables it and sends 56.
    static void BindPanel(CEntity& entity, uint16_t id, const CHandle& sheet);
    /// Drops the sheet from the instance's list, sends 57 in any case and disables the sheet.
    static void UnbindPanel(CEntity& entity, uint16_t id, const CHandle& sheet);
    /// Sends 58 through the entity for each sheet of the instance's list.
    static void RefreshPanels(CEntity& entity, uint16_t id);
    /// A clone of the pool by tag (or name) bound with BindEntityPanel; the clone's handle.
    static CHandle BindPoolPanelAt(CEntity& entity, uint16_t id, CGroupClone* pool, int32_t tag, const CHandle& set,
                                   const CHandle& main);
    static CHandle BindPoolPanelNamed(CEntity& entity, uint16_t id, CGroupClone* pool, const CName& name,
                                      const CHandle& set, const CHandle& main);
    /// Shows the instance in a single panel (its tag keeps the handle); only a refresh when it
    /// shows it already. Without an entity the panel is Paused, showing nothing.
    static void ShowInPanel(CEntity* entity, uint16_t id, const CHandle& panel, const CHandle& set);

    // ---- Queries --------------------------------------------------------------------------
    /// Whether an entity takes part in a query.
    using EntityFilter = std::function<bool(CEntity& entity)>;
    /// Called with (this entity, id, other entity, other id); true stops the visit.
    using ReachVisitor = std::function<bool(CEntity& self, uint16_t id, CEntity& other, uint16_t otherId)>;
    /// Visits the instances this instance can reach: on the map, every live instance of the
    /// entities of EntityList that pass the filter; inside a container, that container's
    /// contents. True when a visitor answered true.
    bool VisitReachable(uint16_t id, const EntityFilter& filter, const ReachVisitor& visitor);

protected:
    /// Called after the default pool handling of 40 and 41 (and the others) found nothing to
    /// stop; classes that add their own steps call the base.
    bool HandleInstanceMessageDefault(uint16_t id, uint32_t code, uint32_t argument, MessageWord second);

private:
    void SizePool();
    void ClearPool();
    void DestroyAllInstances();
    void InsertFreeId(uint16_t id);
    bool ReadPool(CStreamReader& stream);
    void WritePool(CStreamWriter& stream);
    void SetLiveFlag(uint16_t id, bool live);
    void RebuildLiveFlags();

    CPropertyU32 m_CountLimit;
    CPropertyU32 m_CountLimitVersion;
    CPropertyU32 m_CountLimitPrevious;
    CPropertyU32 m_Count;
    CPropertyReference m_OnInstanceDestroy;
    CPropertyEnumeration m_Category;

    std::vector<uint16_t> m_UsedIds;
    std::vector<uint16_t> m_FreeIds;
    /// One byte per id, 1 while the id is in m_UsedIds: liveness is asked many times a think,
    /// and a search of the used list was much of its cost.
    std::vector<uint8_t> m_LiveFlags;
    /// The next id never handed out: used and free ids together cover [0, m_PoolSize), also
    /// while a dying id is in neither list (a handler of 41 may create in the same entity).
    uint32_t m_PoolSize = 0;
    std::vector<std::vector<uint32_t>> m_Links;
    std::vector<std::vector<CDestroyWatch>> m_DestroyWatches;
};

/// After a saved game's lists were read: removes a duplicated used id and frees every id of the
/// pool that is neither used nor free, one warning each.
void RepairInstanceIds(std::vector<uint16_t>& used, std::vector<uint16_t>& freeIds);

/// What FindBestScoredInstance asks of its caller.
class CInstanceQuery
{
public:
    virtual ~CInstanceQuery() = default;
    /// Whether the entity takes part.
    virtual bool Accepts(CEntity& entity) = 0;
    /// The instance's score; only scores above 0 count.
    virtual float Score(CEntity& entity, uint16_t id) = 0;
    /// Whether the instance can be reached (FindBestReachableInstance only).
    virtual bool IsReachable(CEntity&, uint16_t) { return true; }
};
/// Over the enabled child entities of the folder that accept the query: the handle of the live
/// instance with the highest score above 0 (the first of equals); -1 when none.
uint32_t FindBestScoredInstance(const CHandle& folder, CInstanceQuery& query);
/// The same over EntityList (entities with live instances that pass the filter), counting only
/// reachable instances.
uint32_t FindBestReachableInstance(const CEntity::EntityFilter& filter, CInstanceQuery& query);

// ---- Pool record forms ------------------------------------------------------------------------
// The pool's record in a saved game (used ids, free ids, link lists) is written in the saved-game
// stream forms, which the saved-game code installs here. Readers answer false on a damaged record
// (after logging); the entity then reports the failure (HasSavedGameReadFailed).
struct CPoolRecordForms
{
    bool (*writeIds)(CStreamWriter& stream, const std::vector<uint16_t>& ids) = nullptr;
    bool (*writeLinks)(CStreamWriter& stream, const std::vector<std::vector<uint32_t>>& links) = nullptr;
    /// Reads ids: at most limit of them, each below limit, in the given order (ascending for
    /// used, descending for free); what is read replaces ids.
    bool (*readIds)(CStreamReader& stream, std::vector<uint16_t>& ids, uint32_t limit, bool ascending,
                    const char16_t* entityPath) = nullptr;
    /// Reads at most limit lists.
    bool (*readLinks)(CStreamReader& stream, std::vector<std::vector<uint32_t>>& links, uint32_t limit,
                      const char16_t* entityPath) = nullptr;
};
void SetPoolRecordForms(const CPoolRecordForms& forms);
const CPoolRecordForms& GetPoolRecordForms();

// ---- Node factories ---------------------------------------------------------------------------

/// The handle kept for the single-instance type whose class is TNode.
template <class TNode>
CHandle& GetKeptNodeHandle()
{
    static CHandle kept;
    return kept;
}

/// A single-instance factory for a class that stands behind one type only.
template <class TNode>
CNode* CreateKeptNode(const char16_t* name)
{
    return MakeSingleInstance<TNode>(GetKeptNodeHandle<TNode>(), name);
}

/// A factory that makes a new node on every call.
template <class TNode>
CNode* CreateNewNode(const char16_t* name)
{
    return new TNode(name);
}
