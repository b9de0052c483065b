#pragma once
// The processing store (`Component:Storage:Process`): each instance is set to a product, a
// resource whose recipe (the first stage of its Constitution) names the input and how many input
// units make one unit of product. Fill jobs bring the input; work (process jobs, or time alone when
// the place offers none) advances the batch, by-products spill onto piles nearby as it is worked,
// and at full progress the input becomes the product, which empty jobs carry away. Main thread
// only.
#include "game/sim/service/Storage.h"

#include <cstdint>
#include <vector>

class CComponentCraft;
class CEntityResource;

/// A batch of a product whose "CraftWork" is this or less is done at once.
inline constexpr float kProcessNoWork = 0.0f;
/// Work per game minute of one hour's "CraftWork": a batch takes "CraftWork" hours by time alone.
inline constexpr float kProcessTimeRate = 1.0f / 60.0f;
/// The processing service's skill weight, and the store's.
inline constexpr float kProcessStoreSkillWeight = 1.5f;
/// Below this a store counts as empty (the selection storage's own threshold).
inline constexpr float kProcessEmptyBelow = 0.001f;

/// "Storage" (kind 50): the store that a process works on. Per instance the processed share of the
/// batch (progress) and the share of its jobs finished (jobs done); the product is the instance's
/// request of the delivery base. A product whose recipe names no input, or whose first count is
/// not above 0, is refused: such a recipe would turn any input into a full store of product.
/// Saved after the delivery base's record: progress and jobs done (each u32 count and compressed
/// F32), the u32 refresh index, then the refresh list (u32 count and the u16 ids).
class CComponentStorageProcess : public CComponentStorageDeliveryBase
{
public:
    CComponentStorageProcess();
    ~CComponentStorageProcess() override;
    /// Unlike the selection storage it is built on, its definitions stand among the components.
    const char16_t* GetDefinitionCategory() const override { return nullptr; }
    void SetOwner(CNode* node) override;

    /// The delivery base's handling first; then 1 sizes progress and jobs done, 3 empties them and
    /// the refresh list, 4 and 6 read and write them, 7 redraws the refresh list, 9 keeps the
    /// visits going for goods that never decay (the visits process the batches).
    void OnEvent(uint32_t code, void* payload) override;
    /// '(' zeroes progress and jobs done; ')' takes the id off the refresh list; 56 and 58 show the
    /// progress in "Storage/Process" while the instance is usable; then the delivery base's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The delivery base's score (fuller places first) plus 1.5 x the worker's effective Skill.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// The storage's addition, then the batch's progress is diluted by the new goods; the jobs
    /// follow.
    float AddResource(uint16_t id, float amount, float decay) override;
    /// The storage's removal; an emptied instance starts over (progress and jobs done 0, a visit).
    float DecreaseAmount(uint16_t id, float amount) override;
    /// Not full, of the held type, with a product set that it does not hold yet, and of the
    /// product's input.
    bool CanAccept(uint16_t id, CEntityResource* resource) override;
    /// Never for a fill job; for a living person not while the input waits to be processed,
    /// unless the person is starving and looking for food.
    bool AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow) override;
    /// The visit: the storage's decay, then the batch's progress by time, then the jobs.
    void DecayStoredGoods(uint16_t id) override;
    void UpdateVisual(uint16_t id) override;

    /// Refuses (one warning) a product without a usable recipe; else the delivery base's.
    void SetRequestedResource(uint16_t id, uint32_t handle) override;
    /// UpdateJobs.
    void UpdateSupplyTasks(uint16_t id) override { UpdateJobs(id); }

    // ---- Processing ----------------------------------------------------------------------------
    /// The product of the instance (its request), null for none.
    CEntityResource* GetProduct(uint16_t id) const;
    /// The input of the instance's product (the first stage's resource), null for none.
    CEntityResource* GetInput(uint16_t id) const;
    /// Whether the instance holds its product's input.
    bool HoldsInput(uint16_t id) const;
    /// Sets the product (null: none); false when it was refused.
    bool SetProduct(uint16_t id, CEntityResource* product);
    /// Advances the batch by the share x (at most what is left of it): by-products spill onto
    /// piles near the place, and at full progress the input becomes the product.
    void AddProgress(uint16_t id, float x);
    /// Offers the fill, empty and process jobs the instance's state calls for.
    void UpdateJobs(uint16_t id);
    /// One finished job: jobs done grows by 1 / "ProcessTaskCount".
    void AddJobDone(uint16_t id);

    float GetProgress(uint16_t id) const { return id < m_Progress.size() ? m_Progress[id] : 0.0f; }
    float GetJobsDone(uint16_t id) const { return id < m_JobsDone.size() ? m_JobsDone[id] : 0.0f; }
    const std::vector<uint16_t>& GetRefreshList() const { return m_Refresh; }
    uint32_t GetRefreshIndex() const { return m_RefreshIndex; }

    /// How many jobs a batch is divided into (0: processed by time alone), and one job's share.
    CPropertyU32& TaskCountProperty() { return m_TaskCount; }
    CPropertyF32& TaskWorkPercentProperty() { return m_TaskWorkPercent; }

    // ---- Recipes -------------------------------------------------------------------------------
    /// The product's "Craft" component, null without one.
    static CComponentCraft* GetRecipe(CEntityResource* product);
    /// The product's input: its first Constitution stage's resource, null when it names none or
    /// when the first count is not above 0.
    static CEntityResource* GetRecipeInput(CEntityResource* product);
    /// How many input units make one unit of the product (the first count); 0 without a recipe.
    static float GetRecipeCount(CEntityResource* product);
    /// The product's "CraftWork"; 0 without a Craft component, and for a value not above 0.
    static float GetRecipeWork(CEntityResource* product);

private:
    /// Whether a saved product is still a usable one; a warning when it is not.
    bool CheckProduct(CEntityResource* product);
    /// Sets the instance's state back to a new batch.
    void ResetBatch(uint16_t id);
    /// The by-product of x of the batch onto piles near the place.
    void SpillByProduct(uint16_t id, CEntityResource* product, float x);
    bool WriteRecord(CStreamWriter& writer) const;
    bool ReadRecord(CStreamReader& reader, uint32_t limit);

    CPropertyU32 m_TaskCount;
    CPropertyF32 m_TaskWorkPercent;
    std::vector<float> m_Progress;
    std::vector<float> m_JobsDone;
    std::vector<uint16_t> m_Refresh;
    /// The entry of the refresh list being redrawn; -1 when none.
    uint32_t m_RefreshIndex = kNoInstanceHandle;
    /// The frame's working copy of the refresh list.
    std::vector<uint16_t> m_RefreshCopy;
};
