#pragma once
// The built-in sky of `Mesh:Starfield`: rows of x, y, z (the star's direction, at any scale), its
// magnitude (smaller is brighter, -1.44 to 5.88) and its colour index (larger is redder), the
// brightest first. Written by scripts/make-star-catalogue. Read-only, any thread.
#include <cstdint>

inline constexpr uint32_t kStarCatalogueSize = 4404;
extern const float g_StarCatalogue[kStarCatalogueSize][5];
