// Setting a constitution's stages in tests: what each stage yields, as (resource, count) pairs.
#pragma once

#include "game/sim/creature/Constitution.h"
#include "game/sim/service/Resource.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

/// The stages as (resource, count) pairs; a null resource leaves its link empty.
inline void SetConstitutionStages(CComponentConstitution& constitution,
                                  std::initializer_list<std::pair<CEntityResource*, float>> stages)
{
    std::vector<std::u16string> paths;
    std::vector<float> counts;
    for (const auto& [resource, count] : stages)
    {
        paths.push_back(resource != nullptr ? resource->GetPathText() : std::u16string());
        counts.push_back(count);
    }
    std::vector<const char16_t*> texts;
    for (const std::u16string& path : paths)
        texts.push_back(path.c_str());
    constitution.ResourceProperty().SetLinkTexts(texts.data(), texts.size());
    constitution.CountProperty().Set(counts);
}
