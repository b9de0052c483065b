#pragma once
// Constitution: what an instance is made of and how complete it is. A tree is so much wood, a
// carcass so much meat and then hide and bone, a building so much wood and then stone: ordered
// stages, each a resource entity and an amount. Per instance a progress in 0..1 says what share
// of the whole is present, and a state byte what is being done to it. Work adds material stage by
// stage or takes it from the last stage backwards, one stage per call, and is told how much moved.
// The decaying variant also loses material over time, and destroys what has decayed away unless
// its owner can be rebuilt. Crossing "ConstitutionReady" downwards sends message 48, reaching a
// full constitution 49. Main thread only; the messages may nest.
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Definition.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/service/ComponentKinds.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntityResource;


/// The state byte of an instance's constitution.
enum EConstitutionState : uint8_t
{
    kConstitutionIntact = 0,
    kConstitutionWorn = 1,
    kConstitutionBuilding = 2,
    kConstitutionRemoving = 3,
};

/// The length of a decay cycle, in game minutes.
inline constexpr float kConstitutionDecayMinutes = 480.0f;
/// "ConstitutionReady" unless a node file says otherwise.
inline constexpr float kConstitutionDefaultReady = 0.75f;

/// A stage of an instance's constitution and the amount present in it (in stage counts, without
/// the size factor); stage -1 when there is none.
struct CConstitutionStage
{
    int32_t stage = -1;
    float used = 0.0f;
};

/// What a stage lacks to be full: its resource (null when none resolves) and the amount in stage
/// counts; stage -1 when nothing is missing or there are no stages.
struct CConstitutionMissing
{
    int32_t stage = -1;
    CEntityResource* resource = nullptr;
    float amount = 0.0f;
};

/// "Constitution" (kind 19, category 23): the plain variant, which only work changes.
class CComponentConstitution : public CComponentAttribute, public CInstanceConstruction
{
public:
    CComponentConstitution();
    ~CComponentConstitution() override;

    // ---- Component operations -------------------------------------------------------------
    /// Moves the stages, "ConstitutionReady" and the scale between owners.
    void SetOwner(CNode* node) override;
    /// A changed stage list recomputes the total and ends the owner's handling.
    bool OnPropertyChanged(CProperty* property) override;
    const char16_t* GetDefinitionCategory() const override { return u"Attribute"; }
    /// 1 sizes, 3 empties, 4 reads and 6 writes the record; 56 and 57 the panels with the stage
    /// rows.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 complete, 42 progress kept within 1, 46 and 47 the disband states, 52 the visual, 56,
    /// 58 and 57 the panels. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The level and, stage by stage up to the current one, what is present of what it holds.
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    // ---- Attribute operations -------------------------------------------------------------
    float GetEffectiveValue(uint16_t id) override;
    /// 1 for the whole entity or without a total, else the progress.
    float GetLevel(uint16_t id) override;
    /// "%i%%" of the value against the raw scale, empty when that is 0.
    void SetValueString(CNode* item, int32_t value, int32_t bonus) override;
    /// Whether there is anything to decay: only the decaying variant with a total above 0.
    virtual bool HasConstitution() { return false; }

    // ---- Stages ----------------------------------------------------------------------------
    /// The stage material is added to: a full stage passes on to the next one (-1 past the last).
    CConstitutionStage GetStage(uint16_t id);
    /// The stage material is taken from: a full stage is taken from itself.
    CConstitutionStage GetStageFromEnd(uint16_t id);
    /// The resource of the stage the walk ends at; null when none resolves.
    CEntityResource* GetStageResource(uint16_t id);
    /// What the walk's stage holds when full, times the size factor; 0 without stages.
    float GetStageAmount(uint16_t id) const override;
    /// What is left to take from the stage being taken from, times the size factor.
    float GetRemainingAmount(uint16_t id);
    /// What GetStage's stage lacks.
    CConstitutionMissing GetMissingAmount(uint16_t id);
    /// Adds (x > 0) or removes (x < 0) an amount of material, never across a stage's bounds;
    /// answers the amount moved, in the same units.
    float AddProgress(uint16_t id, float x);
    /// Sets the progress: 49 on reaching full, 48 on falling below "ConstitutionReady", the repair
    /// job for an owner that can be built, then the visual and the panels.
    void SetProgress(uint16_t id, float progress);
    /// Whether the instance is usable: neither being built nor removed, and ready enough.
    bool IsReady(uint16_t id);
    /// The Height component's ratio for the instance; 1 without one.
    float GetSizeFactor(uint16_t id) const;
    /// Rebinds the drawn object (its look follows the level) and refreshes the pile it holds.
    void UpdateVisual(uint16_t id);

    // ---- Per instance ----------------------------------------------------------------------
    float GetProgress(uint16_t id) const { return id < m_Progress.size() ? m_Progress[id] : 0.0f; }
    uint8_t GetState(uint16_t id) const { return id < m_State.size() ? m_State[id] : 0; }
    /// The work sets 2 while building.
    void SetState(uint16_t id, uint8_t state);
    const std::vector<float>& GetProgressValues() const { return m_Progress; }
    const std::vector<uint8_t>& GetStates() const { return m_State; }

    // ---- Stages as the node file gives them ------------------------------------------------
    /// n: the number of (count, resource) pairs.
    uint32_t GetStageCount();
    /// The count of stage k (0 outside).
    float GetStageCountAt(uint32_t stage);
    /// The resource of stage k; null when its reference does not resolve to a resource.
    CEntityResource* GetStageResourceAt(uint32_t stage);
    /// The sum of the first n counts.
    float GetTotal() const { return m_Total; }
    /// "ConstitutionReady".
    float GetReady() { return m_Ready.Get(); }
    CPropertyReferenceVector& ResourceProperty() { return m_Resource; }
    CPropertyF32Vector& CountProperty() { return m_Count; }
    CPropertyF32& ReadyProperty() { return m_Ready; }

    // ---- CInstanceConstruction (the definitions' variants) ---------------------------------
    float GetConstructionLevel(uint16_t id) const override;
    uint32_t GetConstructionState(uint16_t id) const override { return GetState(id); }
    void GetStageFromEnd(uint16_t id, uint32_t& stage, float& done) const override;

protected:
    /// The stage walk: the stage that progress p of the total reaches and the amount in it.
    CConstitutionStage WalkStages(uint16_t id) const;
    /// 1: the vectors sized to the count limit and filled with 0.
    virtual void SizeRecord(uint32_t limit);
    /// 3: the vectors emptied.
    virtual void ClearRecord();
    /// 6 and 4: progress values, then state bytes; read within the count limit.
    virtual bool WriteRecord(CStreamWriter& writer);
    virtual bool ReadRecord(CStreamReader& reader, uint32_t limit);
    /// Sends 48 or 49 to the instance (the whole entity for 0xFFFF).
    void Report(uint16_t id, uint32_t code);
    /// The stage rows of the panel's "Constitution"; for an instance also "CurrentNormalized".
    void FillStageRows(uint16_t id, CNode* panel);
    void ClearStageRows(CNode* panel);

    std::vector<float> m_Progress;
    std::vector<uint8_t> m_State;

private:
    void RecomputeTotal();
    /// The owner's property list holds these while attached.
    std::vector<CProperty*> OwnProperties();

    CPropertyReferenceVector m_Resource;
    CPropertyF32Vector m_Count;
    CPropertyF32 m_Ready;
    float m_Total = 0.0f;
};

/// The decaying "Constitution": material is lost every cycle of 480 game minutes, at the rate of
/// each stage's resource ("Decay": the years a stage lasts); an instance that decays away is
/// destroyed unless its owner has a build service (a ruin that can be rebuilt).
class CComponentConstitutionDecaying final : public CComponentConstitution
{
public:
    CComponentConstitutionDecaying();
    ~CComponentConstitutionDecaying() override;

    void SetOwner(CNode* node) override;
    /// The base's events; 8, 9 and 10 drive the decay sweep, 20 runs a catch-up cycle.
    void OnEvent(uint32_t code, void* payload) override;
    /// The base's messages; 41 takes the instance out of the sweep.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    bool HasConstitution() override { return GetTotal() > 0.0f; }

    /// One decay step of the sweep's period for the instance.
    void Decay(uint16_t id);
    /// The decay step over a given time in game minutes (the sweep's period in Decay).
    void DecayOver(uint16_t id, float minutes);
    /// Whether a cycle may run: stages with resources and a raw scale above 0.
    bool MayDecay();

    /// "DecayFuel".
    bool IsDecayFuel() { return m_DecayFuel.Get(); }
    CPropertyBool& DecayFuelProperty() { return m_DecayFuel; }
    const CInstanceSweep& GetSweep() const { return m_Sweep; }

    /// The sweep's visit (TEntityInstanceVisitor).
    void VisitInstance(uint16_t id) { Decay(id); }

protected:
    void SizeRecord(uint32_t limit) override;
    void ClearRecord() override;
    /// The base's record, then the sweep.
    bool WriteRecord(CStreamWriter& writer) override;
    bool ReadRecord(CStreamReader& reader, uint32_t limit) override;

private:
    /// Whether the instance is carried by a living person, whose care keeps it from decaying.
    bool IsCarriedByTheLiving(uint16_t id);

    CPropertyBool m_DecayFuel;
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CComponentConstitutionDecaying> m_Visitor{*this};
};

/// The time a decay step uses when it moved `moved` of the asked k x d (both negative): the share
/// moved of the time left. A step that moved all it asked for uses all of it.
float ConstitutionDecayTimeUsed(float timeLeft, float moved, float asked);
