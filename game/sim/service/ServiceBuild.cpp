#include "game/sim/service/ServiceBuild.h"

CComponentBuild::CComponentBuild()
    : CComponentService(u"Build", kComponentKindBuild, GetComponentKindCategory(kComponentKindBuild))
{}

CComponentBuild::~CComponentBuild() = default;

BuildMode CComponentBuild::GetBuildMode() const
{
    return BuildMode::Default;
}
