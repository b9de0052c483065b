#pragma once
// The build service of a construction: the place builders occupy while they work on it, and
// the owner of its building work from the moment it is spawned to its completion.
#include "game/sim/service/Components.h"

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

/// "Build" (kind 56).
class CComponentBuild : public CComponentService
{
public:
    CComponentBuild();
    ~CComponentBuild() override;

    /// The "BuildMode" of the construction type.
    BuildMode GetBuildMode() const;
};
