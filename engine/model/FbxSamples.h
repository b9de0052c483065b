#pragma once
// Models our writer makes: the demo cube, a two-bone skinned strip with a bind pose and two takes, and
// large generated meshes for measuring the reader. Each is a tree for CFbxWriteElement's writers,
// so that one model is written in every form.
#include "engine/model/FbxWriter.h"

#include <cstdint>

/// A unit cube: 8 control points, 6 quads, normals and UVs by polygon vertex, one material.
CFbxWriteElement MakeFbxCube();
/// A strip of 3 quads along x skinned to two limb nodes, a bind pose, and the takes "Bend" (30 keys
/// of the second bone's z rotation at 30 frames a second) and "Sway" (60 keys). Its bones are
/// written in the axes the imported mesh has (see the definition).
CFbxWriteElement MakeFbxSkinnedStrip();
/// A square grid of side x side control points in quads, with normals and UVs by control point;
/// positions carry a little noise so that the arrays compress as real ones do.
CFbxWriteElement MakeFbxGrid(uint32_t side);
