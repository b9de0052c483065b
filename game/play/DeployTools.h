#pragma once
// Three tools of local play that act on single picks, each set up and taken down by the play
// state's `UserMode` switch and working through one event handler while it is active:
// - "Deploy" sets the arriving tribe down on a new local map: the game waits paused, the camera
//   goes to the map's centre, the marker under the pointer shows whether the people may stand
//   there, and a click on such a cell takes them out of the faction onto the map;
// - "ActionDisbandConstruction" asks the constructions clicked to be pulled down;
// - "ActionAssign" gives the instances and areas clicked to the selected group.
// While a tool runs the selection stays fixed (the play state's selection lock). Main thread only.
#include <cstdint>
#include <string>

class CEventPayload;

void EnterDeployMode();
void LeaveDeployMode();
/// "CameraFocus:End" and "Terrain:Pick" while "Deploy" runs; answers true.
bool OnDeployEvent(CEventPayload* event, void* userData);

void EnterDisbandMode();
void LeaveDisbandMode();
/// "Mouse:Button:Right", "Entity:Pick" and "Terrain:Pick" while "ActionDisbandConstruction" runs.
bool OnDisbandPickEvent(CEventPayload* event, void* userData);

void EnterAssignMode();
void LeaveAssignMode();
/// "Mouse:Button:Right", "Entity:Pick" and "Terrain:Pick" while "ActionAssign" runs.
bool OnAssignEvent(CEventPayload* event, void* userData);

/// Whether the people may stand on the cell of a map point (u, v).
bool IsDeployPointAllowed(float u, float v);
/// The centre of the nearest cell to (u, v), within `reach` cells, where the people may stand;
/// false when there is none.
bool FindDeployPointNear(float u, float v, uint32_t reach, float& outU, float& outV);
/// What a click on the ground does while "Deploy" runs: when the people may stand at (u, v), takes
/// everyone out of the player's faction onto the map around it, hides the ring, lifts the
/// selection lock and selects the faction (which ends the tool); false (nothing changed) else.
/// Scenarios that play as a player set their people down through it.
bool DeployTribeAt(float u, float v);

/// The "TimeSpeed" that "Deploy" found on entering and gives back on leaving.
uint32_t GetSpeedBeforeDeploy();
/// Sets the speed "Deploy" gives back when the people are set down: a speed asked for while the
/// tool waits (a run that starts the clock) belongs after it, as the game stays paused until then.
void SetSpeedAfterDeploy(uint32_t speed);

/// The display noun of an instance (its entity's own for a whole-entity handle); empty when none.
std::u16string GetInstanceNoun(uint32_t handle);
/// Runs the "SuccessInsert" script with the three nouns (an empty text for one that is missing)
/// and shows what it makes as a tip; nothing without the script.
void ShowAssignSuccessTip(const std::u16string& picked, const std::u16string& content,
                          const std::u16string& group);
