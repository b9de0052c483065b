#pragma once
// Crafting one unit (`Entity:Behavior:Craft`): the worker fetches the tool the recipe asks for,
// puts down what it carries, fetches the ingredients one after the other (each but the last is
// set aside in the behaviour's lists, so that the load is free for the next), walks to a craft
// place (service kind 77) and works there until the job's progress reaches 1; the ingredients
// are then used up and the worker leaves with one unit of the product in the load. A worker who
// stops or fails gives the ingredients set aside back. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/work/InstanceVisitor.h"

#include <cstdint>
#include <vector>

class CEntityResource;

/// The answer of a craft update that made its unit: the actor then ends the goal and destroys
/// the job, which lets the order open the next one.
inline constexpr BehaviorStatus kCraftStatusUnitMade = kBehaviorStatusFailed;
/// The effort of one work step, and the stamina level that sends the worker to rest.
inline constexpr float kCraftEffort = 1.0f / 300.0f;
inline constexpr float kCraftRestLevel = 0.1f;

/// `Entity:Behavior:Craft`. Per instance, besides the service record: the ingredients set aside
/// (their whole-entity resource handles and the parallel amounts) and the link to the job it
/// works for. Saved before the service record: the resource lists, the amount lists (each u32
/// list count, then per list u32 n and n values), then the job links.
class CEntityBehaviorCraft final : public CBehaviorService
{
public:
    explicit CEntityBehaviorCraft(const char16_t* name, uint32_t defaultCountLimit = 256);
    ~CEntityBehaviorCraft() override;

    uint32_t GetServiceKind() override { return kComponentKindServiceCraft; }
    /// The lists and links, then the service's events.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' empties the lists; then the links' handling and the service's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The resource the linked job makes; -1 without a job. Never a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine; Running while at it, kCraftStatusUnitMade when the unit is made,
    /// NotPossible when an ingredient or a place cannot be had (after the ingredients set aside
    /// went back), the job is gone, or the walk back from a rest fails.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the ingredients set aside back, one at a time through the load; true when done.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Finds or makes the instance for the job on the actor row (key: the job's handle), links
    /// it to the job and runs it: 0xFF03 when no instance can be had, else the run's status.
    uint32_t StartFor(CEntity& actor, uint16_t row, uint32_t job);

    /// The job the instance works for; -1 none. Setting it links the instance to the job.
    uint32_t GetJob(uint16_t id) const { return m_Jobs.Get(id); }
    void SetJob(uint16_t id, uint32_t job) { m_Jobs.SetLink(id, job); }
    /// The ingredients set aside: resources and amounts, in the order fetched.
    const std::vector<uint32_t>& GetFetchedResources(uint16_t id) const { return m_Fetched.Get(id); }
    std::vector<float> GetFetchedAmounts(uint16_t id) const;

    /// What one work step adds to the progress before the game's speed: 1 for a recipe without
    /// work (or with a work that is not above 0); else (T + 1) x S x k / work, where k is 1/60
    /// for R at or below 0 and 1/60 + (1 - R^2)/240 + R^2/48 above it.
    static float ComputeStepRate(float toolValue, float skill, float completion, float work);

private:
    /// Sets an ingredient aside: the load's resource and amount join the lists and leave the load.
    void SetLoadAside(uint16_t id, CEntity& actor, uint16_t row);
    /// Gives back what was set aside (the Cancel procedure); true when nothing is left.
    bool GiveBack(uint16_t id, CEntity& actor, uint16_t row);
    /// A failure: the ingredients go back first (Running while they do), then NotPossible.
    BehaviorStatus Fail(uint16_t id, CEntity& actor, uint16_t row);
    void ClearLists(uint16_t id);

    /// The recipe last looked up, kept while its product lives and holds the same components:
    /// every crafter of a kind asks for it at every step.
    struct CRecipeCache
    {
        uint32_t target = kNoInstanceHandle;
        CHandle product;
        CComponent* craft = nullptr;
        CComponent* constitution = nullptr;
    };
    CRecipeCache m_RecipeCache;

    CInstanceListArray m_Fetched;
    CInstanceListArray m_Amounts;
    CInstanceLinkArray m_Jobs;
};
