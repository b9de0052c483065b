/*
 * Finds definition nodes by climbing from an entity's folder towards the entity root and trying to
 * resolve a category and name at each level, so the nearest match wins. FindDefinition tries the
 * culture folders first and then hands over to FindDefinitionUp; both rely on ResolveDefinition,
 * which descends through the variants that fit the instance and finally picks among the children
 * by fraction. Types, names, the root and two trait entities are kept in one shared,
 * unsynchronised table and looked up again when a handle dies. The trait, notification and
 * component lookups at the end are built on the same steps.
 */
#include "game/entity/Definition.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/core/StringTable.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/Entity.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <typeinfo>
#include <string>
#include <unordered_map>

namespace
{

/// A node type looked up by name when first needed and kept; looked up again while the kept
/// handle is dead (the type was unregistered, or not registered yet).
class CKeptType
{
public:
    explicit CKeptType(const char16_t* name) : m_Name(name) {}
    const CHandle& Get()
    {
        // A failed lookup leaves the handle dead, so the next call tries again; a type registered
        // late is therefore still found.
        if (!m_Handle.IsAlive())
            m_Handle = FindNodeType(CName(m_Name));
        return m_Handle;
    }
    const CNodeType* Type() { return Get().As<CNodeType>(); }

private:
    const char16_t* m_Name;
    CHandle m_Handle;
};

/// The node types and names the lookup knows, interned once: child lookups then compare the
/// interned pointers first.
struct CDefinitionNames
{
    CKeptType loader{u"Group:Loader"};
    CKeptType file{u"Group:File"};
    CKeptType group{u"Group"};
    CKeptType proxy{u"Instancer:Proxy"};
    CKeptType global{u"Entity:Global"};
    CKeptType path{u"Path"};
    CKeptType reference{u"Reference"};
    CName culture = InternName(u"Culture");
    CName list = InternName(u"List");
    CName entity = InternName(u"Entity");
    CName trait = InternName(u"Trait");
    CName leader = InternName(u"Leader");
    CName pregnant = InternName(u"Pregnant");
    CName notification = InternName(u"Notification");
    CName component = InternName(u"Component");
    CName size = InternName(u"Size");
    CName water = InternName(u"Water");
    CName defaultName = InternName(u"Default");
    CName decay = InternName(u"Decay");
    CName build = InternName(u"Build");
    CName full = InternName(u"Full");
    // Indexed by temperature class, so the order must match 0 cold, 1 warm, 2 hot.
    CName climate[3] = {InternName(u"Cold"), InternName(u"Warm"), InternName(u"Hot")};
    // Indexed by age stage 0 to 3; reordering the names would give instances the wrong variant.
    CName age[4] = {InternName(u"Baby"), InternName(u"Young"), InternName(u"Adult"), InternName(u"Old")};
    CName neuter = InternName(u"Neuter");
    CName male = InternName(u"Male");
    CName female = InternName(u"Female");
    // These three start out null and are filled on demand by GetEntityRoot and KeptTrait.
    CHandle entityRoot;
    CHandle leaderTrait;
    CHandle pregnantTrait;
};

CDefinitionNames& Names()
{
    // Built on the first call, so no name is interned during static initialisation.
    static CDefinitionNames names;
    return names;
}

/// "/Tarvion/Entity", where every walk upwards ends; null while it does not exist.
CNode* GetEntityRoot()
{
    CDefinitionNames& names = Names();
    if (!names.entityRoot.IsAlive())
    {
        CName path(u"/Tarvion/Entity");
        names.entityRoot = FindNode(GetRootNode().As<CNode>(), path, false);
    }
    return names.entityRoot.As<CNode>();
}

/// A trait entity kept after its first successful lookup.
CEntity* KeptTrait(CHandle& kept, const CName& name)
{
    // Only a success is kept: while the trait entity is missing, each call repeats the whole
    // search.
    if (!kept.IsAlive())
    {
        CEntity* found = FindTraitEntity(name, Names().trait);
        if (found == nullptr)
            return nullptr;
        kept = found->GetHandle();
    }
    return kept.As<CEntity>();
}

// Compares the type rows themselves, so a node of a derived type does not count.
bool IsExactly(const CNode* node, const CNodeType* type)
{
    return node != nullptr && type != nullptr && node->GetNodeType() == type;
}

/// The node a "Path" or "Reference" stands for, else the node itself. The types are told apart
/// by their kept type rows: a lookup meets many nodes, and a failing class test on each of them
/// cost more than the rest of the lookup.
CNode* TargetOf(CNode* node)
{
    if (node == nullptr)
        return nullptr;
    const CNodeType* type = node->GetNodeType();
    if (type == nullptr)
        return node;
    CDefinitionNames& names = Names();
    // A "Path" is matched exactly, a "Reference" also through derived types. Only one step is
    // followed: a target that is itself a path is returned as it is, and a missing target gives
    // null.
    if (type == names.path.Type())
        return static_cast<CPath*>(node)->ValueProperty().GetTargetNode().As<CNode>();
    const CNodeType* reference = names.reference.Type();
    if (type == reference || (reference != nullptr && type->IsKindOf(reference)))
        return static_cast<CReference*>(node)->GetReferencedTarget().As<CNode>();
    return node;
}

/// The child of that name, a "Path" or "Reference" child giving its target.
CNode* ChildOf(CNode* node, const CName& name)
{
    return node != nullptr ? TargetOf(node->FindChild(name).As<CNode>()) : nullptr;
}

/// The component at a kind or category entry as one of the query interfaces, null when it does
/// not offer it.
template <class TInterface>
const TInterface* Offered(const CEntityBase& entity, uint32_t kindOrCategory)
{
    // A dynamic_cast of a null pointer gives null, so an absent component and one without the
    // interface look the same to the caller.
    return dynamic_cast<const TInterface*>(entity.GetComponent(kindOrCategory));
}
}

// ---- Fractions --------------------------------------------------------------------------------

uint32_t HashName(std::u16string_view text)
{
    // For "ab": 7 x 31 + 97 = 314, then 314 x 31 + 98 = 9832.
    uint32_t h = 7;
    for (char16_t unit : text)
        h = h * 31u + unit;
    return h;
}

uint32_t PickByFraction(uint32_t count, float x)
{
    // Position 0 does not exist in an empty list, so callers must test the count themselves.
    if (count == 0)
        return 0;
    if (!(x > 0.0f))
        x = 0.0f; // NaN too
    x = std::min(x, 1.0f);
    // With 4 alternatives, x = 0.5 gives floor(1.999995) = 1 and x = 1 gives floor(3.99999) = 3.
    // For a count such as 1000 the small subtraction is lost in float rounding, and the min below
    // brings 1000 back to 999.
    const float at = std::floor((static_cast<float>(count) - 0.00001f) * x);
    return std::min(static_cast<uint32_t>(at), count - 1);
}

float ThresholdFraction(float value, float threshold)
{
    // The negated comparison also keeps the divisor below from being zero or negative.
    if (std::isnan(value) || std::isnan(threshold) || !(threshold < 1.0f))
        return 0.0f;
    // A threshold of 0.5 turns 0.75 into 0.25 / 0.5 = 0.5; values up to the threshold give 0,
    // values from 1 upwards give 1.
    const float fraction = (std::min(std::max(threshold, value), 1.0f) - threshold) / (1.0f - threshold);
    return std::clamp(fraction, 0.0f, 1.0f);
}

const CHandle& GetDefinitionType(const char16_t* typeName)
{
    static std::unordered_map<std::u16string, CHandle> kept;
    // References to elements of an unordered_map survive rehashing, so the returned reference
    // stays valid while other types are added.
    CHandle& handle = kept[typeName];
    if (!handle.IsAlive())
        handle = FindNodeType(CName(typeName));
    return handle;
}

// ---- Lookups ----------------------------------------------------------------------------------

CNode* CEntity::ResolveTypedNode(CNode* node, const CHandle& type)
{
    CNode* target = TargetOf(node);
    if (target == nullptr)
        return nullptr;
    // A null type accepts any target. The test is made on the node a path or reference leads to,
    // not on the path itself.
    if (type.IsNull() || target->IsKindOf(type))
        return target;
    return nullptr;
}

CNode* CEntity::FindDefinition(uint16_t id, const CName& category, const CName& name, const CHandle& type,
                               float fraction)
{
    CNode* folder = GetParent();
    // Culture variants are tried before the general climb, so a culture's own definition wins over
    // a nearer general one. Without an instance there is no culture to ask.
    if (id != kNoInstanceId)
    {
        CEntityBase* culture = GetInstanceCulture(id);
        CNode* cultureFolder = culture != nullptr ? culture->GetParent() : nullptr;
        if (cultureFolder != nullptr)
        {
            // A variant folder is matched by the name of the folder that holds the culture entity,
            // not by the name of the entity.
            const CName& cultureName = cultureFolder->GetNameKey();
            // The entity's own folder and the one above it: a species list keeps its culture
            // variants beside the list.
            CNode* level = folder;
            for (int step = 0; step < 2 && level != nullptr; ++step, level = level->GetParent())
            {
                CNode* cultures = level->FindChild(Names().culture).As<CNode>();
                CNode* own = cultures != nullptr ? cultures->FindChild(cultureName).As<CNode>() : nullptr;
                if (own == nullptr)
                    continue;
                if (CNode* found = ResolveDefinition(id, own, category, name, type, fraction))
                    return found;
            }
        }
    }
    return FindDefinitionUp(id, folder, category, name, type, fraction);
}

CNode* CEntity::FindDefinitionUp(uint16_t id, CNode* start, const CName& category, const CName& name,
                                 const CHandle& type, float fraction)
{
    CNode* root = GetEntityRoot();
    // A walk that starts outside the definitions would climb to the tree's root and search
    // folders that are not definitions: it finds nothing instead.
    if (start == nullptr || root == nullptr || !start->IsUnder(root->GetHandle()))
        return nullptr;
    const CNodeType* loader = Names().loader.Type();
    for (CNode* node = start; node != nullptr; node = node->GetParent())
    {
        // A "Group:Loader" node is not searched as a folder, but the climb continues through it to
        // its parent.
        if (!IsExactly(node, loader))
            if (CNode* found = ResolveDefinition(id, node, category, name, type, fraction))
                return found;
        // Tested after the search, so the root itself is still searched before the climb ends.
        if (node == root)
            break;
    }
    return nullptr;
}

CNode* CEntity::FindDefinitionIn(uint16_t id, CNode* start, const CName& folder, const CName& name, const CHandle& type,
                                 float fraction)
{
    CNode* root = GetEntityRoot();
    // The climb begins at the parent: the start node itself is not searched.
    CNode* first = start != nullptr ? start->GetParent() : nullptr;
    if (first == nullptr || root == nullptr || !first->IsUnder(root->GetHandle()))
        return nullptr;
    const std::u16string definitionName = GetDefinitionName();
    // The entity's own definition name serves as the category here, looked up inside the given
    // folder at each level.
    const CName category(definitionName.c_str(), static_cast<int32_t>(definitionName.size()));
    const CNodeType* loader = Names().loader.Type();
    for (CNode* node = first; node != nullptr; node = node->GetParent())
    {
        if (!IsExactly(node, loader))
            if (CNode* child = ChildOf(node, folder))
                if (CNode* found = ResolveDefinition(id, child, category, name, type, fraction))
                    return found;
        if (node == root)
            break;
    }
    return nullptr;
}

// Two nodes are tracked on the way down: "node" is the deepest variant reached, "result" the last
// one that fitted the wanted type. A missing variant child leaves both as they were, so a
// definition needs to provide only the levels it distinguishes. The order of the levels fixes how
// variant folders must be nested: construction state, then climate and leadership, size or water
// by kind, then age, then sex, then construction stage.
CNode* CEntity::ResolveDefinition(uint16_t id, CNode* folder, const CName& category, const CName& name,
                                  const CHandle& type, float fraction)
{
    CDefinitionNames& names = Names();
    CNode* node = ChildOf(folder, category);
    if (node == nullptr)
        return nullptr;
    const CNodeType* wanted = type.As<CNodeType>();
    const CNodeType* loader = names.loader.Type();
    const CNodeType* file = names.file.Type();
    if (!name.IsEmpty())
    {
        CNode* named = ChildOf(node, name);
        if (named == nullptr)
        {
            // A name that is not directly under the category is looked for in its "List" child,
            // except when a loader itself is wanted.
            if (wanted != nullptr && wanted == loader)
                return nullptr;
            named = ChildOf(node->FindChild(names.list).As<CNode>(), name);
            if (named == nullptr)
                return nullptr;
        }
        node = named;
    }

    // Alternatives loaded from several files: each instance keeps the one its seed picks.
    if (IsExactly(node, loader) && (wanted == nullptr || (wanted != loader && wanted != file)))
    {
        const size_t count = node->GetChildCount();
        if (count == 0)
            return nullptr;
        // A seed of 10 with 4 children gives child 2 on every lookup. The choice depends on the
        // child count, so adding a file can change what existing instances use. A child that is
        // not exactly a "Group:File" is ignored and the loader kept.
        CNode* child = node->GetChild(GetInstanceSeed(id) % count).As<CNode>();
        if (IsExactly(child, file))
            node = child;
    }

    CNode* result = ResolveTypedNode(node, type);
    // Without a wanted type no variant is entered, and the node found so far is returned further
    // down.
    if (!type.IsNull())
    {
        const uint32_t kind = GetKind();
        const CInstanceConstruction* construction = nullptr;
        float level = 0.0f;
        if (id != kNoInstanceId)
        {
            // Construction state.
            const bool plantOrHuman = kind == kEntityKindHuman || (kind >= kEntityKindGrass && kind <= kEntityKindTree);
            // Humans and the kinds from grass to tree skip the construction variants; as
            // "construction" stays null, they skip the stage selection below as well.
            if (!plantOrHuman)
                construction = Offered<CInstanceConstruction>(*this, 19);
            if (construction != nullptr)
            {
                level = construction->GetConstructionLevel(id);
                const CName* variant = &names.defaultName;
                // From a level of 0.99 the state is no longer asked and only crowding can replace
                // "Default". Below it, state 1 selects "Decay", 2 and 3 "Build", and other states
                // keep "Default".
                if (level >= 0.99f)
                {
                    const auto* crowding = Offered<CInstanceCrowding>(*this, 74);
                    if (crowding != nullptr && crowding->IsCrowded(id))
                        variant = &names.full;
                }
                else
                {
                    const uint32_t state = construction->GetConstructionState(id);
                    if (state == 1)
                        variant = &names.decay;
                    else if (state == 2 || state == 3)
                        variant = &names.build;
                }
                if (CNode* child = ChildOf(node, *variant))
                    node = child;
            }

            if (kind == kEntityKindHuman)
            {
                if (const auto* location = Offered<CInstanceLocation>(*this, 20))
                {
                    // Classes above 2 are treated as hot, which also keeps the index inside the
                    // array of three.
                    const uint32_t climate = std::min<uint32_t>(location->GetTemperatureClass(id), 2);
                    if (CNode* child = ChildOf(node, names.climate[climate]))
                        node = child;
                }
                // The trait list is asked only where a "Leader" variant exists; "Default" is
                // entered only beside it. If the trait entity cannot be found, the human counts as
                // no leader.
                if (CNode* leaderChild = ChildOf(node, names.leader))
                {
                    const auto* traits = Offered<CInstanceTraitList>(*this, 13);
                    CEntity* leader = traits != nullptr ? KeptTrait(names.leaderTrait, names.leader) : nullptr;
                    if (leader != nullptr && traits->HoldsTrait(id, leader))
                        node = leaderChild;
                    else if (CNode* child = ChildOf(node, names.defaultName))
                        node = child;
                }
            }
            else if (kind == kEntityKindCity)
            {
                if (CNode* sizes = ChildOf(node, names.size))
                {
                    node = sizes;
                    float share = 0.0f;
                    const auto* city = dynamic_cast<const CCitySizeSource*>(this);
                    // Replaces the caller's fraction with a curve that rises fastest for small
                    // shares: 0 stays 0, 0.5 becomes 0.75 and 1 stays 1.
                    if (city != nullptr && city->GetPlayerCityShare(id, share))
                        fraction = share * (2.0f - share);
                    else if (const auto* contents = Offered<CInstanceContents>(*this, 18))
                    {
                        const std::vector<uint32_t>* held = contents->GetContents(id);
                        CEntity* first =
                            held != nullptr && !held->empty() ? ResolveInstanceEntity(held->front()) : nullptr;
                        // Other cities take their size from the seed of the first instance they
                        // hold, scaled by 2^-32: a seed of 0x80000000 gives 0.5. The pick
                        // therefore stays the same while that instance is first. An empty city
                        // keeps the caller's fraction.
                        if (first != nullptr)
                            fraction =
                                static_cast<float>(first->GetInstanceSeed(HandleInstanceId(held->front()))) * 0x1p-32f;
                    }
                }
            }
            else if (const auto* location = Offered<CInstanceLocation>(*this, 21))
            {
                const auto* placement = Offered<CInstancePlacement>(*this, 21);
                // An instance inside a container is not tested for water and enters neither
                // "Water" nor its "Default" counterpart.
                const bool free = placement == nullptr || placement->GetContainer(id) == kNoInstanceHandle;
                CNode* water = free ? ChildOf(node, names.water) : nullptr;
                if (water != nullptr)
                {
                    const bool placed = placement == nullptr || placement->IsPlaced(id);
                    // A depth of exactly 0.0075 still counts as dry, and an instance that is not
                    // placed takes the "Default" variant.
                    if (placed && location->GetWaterDepth(id) > 0.0075f)
                        node = water;
                    else if (CNode* child = ChildOf(node, names.defaultName))
                        node = child;
                }
            }

            if (const auto* age = Offered<CInstanceAgeStage>(*this, 24))
            {
                // Stages above 3 use "Old", keeping the index inside the array of four.
                const uint32_t stage = std::min<uint32_t>(age->GetAgeStage(id), 3);
                if (CNode* child = ChildOf(node, names.age[stage]))
                {
                    // The descent goes on even when the age node does not fit the type; "result"
                    // then keeps the last node that did.
                    node = child;
                    if (CNode* typed = ResolveTypedNode(child, type))
                        result = typed;
                }
            }
        }

        if (const auto* sex = Offered<CInstanceSexValue>(*this, 35))
        {
            const uint32_t value = id == kNoInstanceId ? 0 : sex->GetSexValue(id);
            // Without an instance the component is not asked and "Neuter" applies. With one, 1 is
            // male and every other value, 0 included, is female.
            const CName& variant = id == kNoInstanceId ? names.neuter : value == 1 ? names.male : names.female;
            if (CNode* child = ChildOf(node, variant))
            {
                if (CNode* typed = ResolveTypedNode(child, type))
                    result = typed;
                node = child;
            }
            // Only the value 2 can lead to "Pregnant". If the trait entity is missing, the
            // instance counts as not expecting and "Default" is tried.
            if (id != kNoInstanceId && value == 2)
            {
                const auto* traits = Offered<CInstanceTraitList>(*this, 13);
                CEntity* pregnant = traits != nullptr ? KeptTrait(names.pregnantTrait, names.pregnant) : nullptr;
                const bool expecting = pregnant != nullptr && traits->HoldsTrait(id, pregnant);
                if (CNode* child = ChildOf(node, expecting ? names.pregnant : names.defaultName))
                {
                    if (CNode* typed = ResolveTypedNode(child, type))
                        result = typed;
                    node = child;
                }
            }
        }

        // Construction progress: the stage's own group while at least a tenth of it is done,
        // else the last finished stage's, picked by the progress.
        const size_t stages = construction != nullptr ? node->GetChildCount() : 0;
        if (stages != 0)
        {
            uint32_t stage = 0;
            float done = 0.0f;
            construction->GetStageFromEnd(id, stage, done);
            const auto* height = Offered<CInstanceHeightRatio>(*this, 31);
            const float ratio = height != nullptr ? height->GetHeightRatio(id) : 1.0f;
            // Later used to pick within the stage's group: 0.6 done at a height ratio of 0.5 and
            // an amount of 1 gives 0.3.
            fraction = done * ratio / construction->GetStageAmount(id);
            const CNodeType* groupType = names.group.Type();
            const bool proxyWanted = wanted != nullptr && wanted == names.proxy.Type();
            // Stage 2 with 0.05 done steps back to stage 1 with done and fraction set to 1, which
            // picks that group's last alternative. Since done is then 1, the next group met ends
            // the loop, so it steps back at most once.
            for (;;)
            {
                // A stage past the end uses the last child: with 3 children, stage 5 reads child
                // 2.
                CNode* stageNode = TargetOf(node->GetChild(std::min<size_t>(stages - 1, stage)).As<CNode>());
                if (IsExactly(stageNode, groupType))
                {
                    if (done >= 0.1f)
                    {
                        node = stageNode;
                        break;
                    }
                    if (stage > 0)
                    {
                        --stage;
                        done = 1.0f;
                        fraction = 1.0f;
                        continue;
                    }
                    // Nothing lies before stage 0, so its group is used even below a tenth. Only a
                    // construction asked for its proxy gets null at that point.
                    if (kind == kEntityKindConstruction && proxyWanted)
                        return nullptr;
                    node = stageNode;
                    break;
                }
                // A stage that is not a plain "Group" is not entered: the current node stays, and
                // its children are picked by the overall construction level instead of the stage's
                // progress.
                fraction = level;
                if (kind == kEntityKindConstruction && level < 0.005f && proxyWanted)
                    return nullptr;
                break;
            }
        }
    }

    // A node that already fits is returned before any child is picked, so the fraction has no
    // effect on it.
    if (type.IsNull() || node->IsKindOf(type))
        return node;

    const size_t count = node->GetChildCount();
    if (count > 1)
    {
        uint32_t pick;
        // The two selection constants are compared exactly, which works because they are passed
        // down unchanged. A fraction set by the city or stage steps above has already replaced
        // them.
        if (fraction == kSelectionRandom)
        {
            const float t0 = DrawGameRandom();
            const float t1 = DrawGameRandom();
            // The second draw scales the first by at most 1, which shifts picks towards the
            // earlier alternatives: draws of 0.8 and 0.5 give 0.8 x 1.5 x 0.5 = 0.6, and with 4
            // children that is position 2.
            pick = PickByFraction(static_cast<uint32_t>(count), t0 * (1.0f + std::min(t1, 1.0f)) * 0.5f);
        }
        else if (fraction == kSelectionStable)
        {
            const CName& key = name.IsEmpty() ? category : name;
            // The name is hashed when there is one, else the category, so one instance can pick
            // differently for different names. The sum wraps as unsigned arithmetic.
            const uint32_t h =
                HashName(std::u16string_view(key.text, static_cast<size_t>(key.length))) + GetInstanceSeed(id);
            pick = MixSeedBits(h) % static_cast<uint32_t>(count);
        }
        else
            pick = PickByFraction(static_cast<uint32_t>(count), fraction);
        // When the picked child does not fit the type, the last fitting variant is kept and no
        // other child is tried.
        if (CNode* typed = ResolveTypedNode(node->GetChild(pick).As<CNode>(), type))
            result = typed;
    }
    else if (count == 1)
        result = ResolveTypedNode(node->GetChild(0).As<CNode>(), type);
    return result;
}

// ---- Built on the lookup ----------------------------------------------------------------------

CEntityBase* CEntity::GetInstanceCulture(uint16_t id)
{
    CEntity* owner = this;
    uint16_t ownerId = id;
    // A city takes its culture from the first instance it holds; an empty one is asked for its
    // own.
    if (GetKind() == kEntityKindCity)
        if (const auto* contents = Offered<CInstanceContents>(*this, 18))
            if (const std::vector<uint32_t>* held = contents->GetContents(id); held != nullptr && !held->empty())
            {
                owner = ResolveInstanceEntity(held->front());
                ownerId = HandleInstanceId(held->front());
            }
    if (owner == nullptr)
        return nullptr;
    const auto* cultures = Offered<CInstanceCultureSource>(*owner, 40);
    if (cultures == nullptr)
        return nullptr;
    const uint32_t handle = cultures->GetCultureHandle(ownerId);
    return handle != kNoInstanceHandle ? ResolveEntityHandle(handle) : nullptr;
}

CEntity* FindTraitEntity(const CName& name, const CName& category)
{
    const CNodeType* globalType = Names().global.Type();
    if (globalType == nullptr)
        return nullptr;
    CEntityBase* global = nullptr;
    // The first instance of the type that is a CEntityBase is used, and any others are ignored.
    for (const CHandle& instance : globalType->GetInstances())
        if ((global = dynamic_cast<CEntityBase*>(instance.As<CNode>())) != nullptr)
            break;
    if (global == nullptr)
        return nullptr;
    // The planet keeps no instances: the lookup climbs from its folder through an entity that
    // does (with no instance it reads nothing of that entity but its own seed).
    CEntity* searcher = global->AsInstanceEntity();
    for (const CHandle& listed : GetEntityList())
    {
        if (searcher != nullptr)
            break;
        if (CEntityBase* entity = listed.As<CEntityBase>())
            searcher = entity->AsInstanceEntity();
    }
    if (searcher == nullptr)
        return nullptr;
    // Asking for "Group:File" keeps a loader from being replaced by one of its files on the way
    // down.
    CNode* definition = searcher->FindDefinitionUp(kNoInstanceId, global->GetParent(), category, name,
                                                   Names().file.Get(), kSelectionRandom);
    if (definition == nullptr)
        return nullptr;
    // Gives null when the "Entity" child is missing or is not a CEntity.
    return dynamic_cast<CEntity*>(definition->FindChild(Names().entity).As<CNode>());
}

CNode* FindNotificationEntity(CEntity& entity, const CName& name)
{
    // Without an instance id no culture folder is tried, so the notification does not depend on
    // who raised it.
    CNode* definition =
        entity.FindDefinition(kNoInstanceId, Names().notification, name, Names().file.Get(), kSelectionRandom);
    return definition != nullptr ? definition->FindChild(Names().entity).As<CNode>() : nullptr;
}

CNode* CComponent::FindDefinition(const CName& category, const CName& name, const CHandle& type)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return nullptr;
    CDefinitionNames& names = Names();
    const char16_t* ownCategory = GetDefinitionCategory();
    // First finds the component's own definition, named after its type, in the category it
    // declares or else in "Component".
    CNode* own = owner->FindDefinition(kNoInstanceId, ownCategory != nullptr ? CName(ownCategory) : names.component,
                                       CName(GetTypeName()), names.file.Get(), kSelectionRandom);
    if (own == nullptr)
        return nullptr;
    // The component's own definition is searched before the folders above it, so it can override
    // what they share.
    if (CNode* found = owner->ResolveDefinition(kNoInstanceId, own, category, name, type, kSelectionRandom))
        return found;
    CNode* root = GetEntityRoot();
    const CNodeType* loader = names.loader.Type();
    // Climbs from where the definition actually lies. If it was reached through a path or
    // reference, that is the target's place and not the owner's folder.
    for (CNode* node = own->GetParent(); node != nullptr && node != own; node = node->GetParent())
    {
        if (!IsExactly(node, loader))
            if (CNode* found = owner->ResolveDefinition(kNoInstanceId, node, category, name, type, kSelectionRandom))
                return found;
        if (node == root)
            break;
    }
    return nullptr;
}
