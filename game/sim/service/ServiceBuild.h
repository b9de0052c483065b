#pragma once
// The build service of a construction: the place builders occupy while they work on it, and
// the owner of its building work from the moment it is spawned to its completion. It keeps the
// build and disband jobs in line with what the construction needs, and at the first completion
// marks it "Built" and tells the player's progress (housing and building achievements, the
// first-of-a-kind and ready notifications). Main thread only.
#include "game/sim/service/Components.h"

class CComponentConstitution;

/// How the building tool lays a construction out: only "Default" snaps to the grid and keeps
/// the footprint rules; the others follow the player's stroke.
enum class BuildMode : uint32_t
{
    Default = 0,
    Stream = 1,
    Circle = 2,
    StreamFlip = 3,
    CircleFlip = 4,
};

/// What a finished house's number reports to the platform: an unlock, a progress or nothing.
struct CHousingReport
{
    enum Kind : uint8_t
    {
        None,
        Progress,
        Unlock,
    };
    Kind kind = None;
    const char* achievement = nullptr;
    uint32_t maximum = 0;
};
/// The housing achievements' rule for the n-th finished house.
CHousingReport GetHousingReport(uint32_t houses);

/// Recounts the player's housing after a house is finished; the faction's group installs it.
using HousingTraitUpdater = void (*)();
void SetHousingTraitUpdater(HousingTraitUpdater updater);

/// "Build" (kind 56).
class CComponentBuild : public CComponentService
{
public:
    CComponentBuild();
    ~CComponentBuild() override;

    /// Moves "BuildMode" with the component.
    void SetOwner(CNode* node) override;
    /// 34 and 44 ask for the build and disband jobs, 35 cancels both, 43 starts the building
    /// work (or completes a construction with nothing to build at once), 46 and 47 swap the build
    /// job for the disband job and back, 49 completes; then the service's handling for every
    /// message not refused.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Whether the construction instance needs building work: enabled, not complete, not being
    /// taken down, and either under construction or decayed below a quarter of the way from
    /// "ConstitutionReady" to whole.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// The service's score plus 5 x Skill x Fitness of the requester (1 for either it lacks).
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// Any number of builders: the job's vacancies limit them.
    bool HasFreePlace(uint16_t) override { return true; }

    /// The "BuildMode" of the construction type.
    BuildMode GetBuildMode() const;
    CPropertyEnumeration& BuildModeProperty() { return m_BuildMode; }

    /// The finished houses: the live instances of every construction entity of the "Housing"
    /// category that are neither being built nor taken down and reach their "ConstitutionReady".
    static uint32_t CountFinishedHouses();
    /// The construction entities the player sees (their "UIGroup" is not "Hidden").
    static uint32_t CountVisibleConstructionTypes();

private:
    /// The first completion of the instance: the reports, "Built" and the end of the build job.
    void Complete(uint16_t id);
    /// The job of the task entity for the instance, made when missing (and the target allows it).
    void RequestJob(CEntity* task, uint16_t id);
    void CancelJob(CEntity* task, uint16_t id);
    CEntity* BuildTask();
    CEntity* DisbandTask();
    CComponentConstitution* Constitution();

    mutable CPropertyEnumeration m_BuildMode;
    CHandle m_BuildTask;
    CHandle m_DisbandTask;
};
