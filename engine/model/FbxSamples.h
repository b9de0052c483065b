#pragma once
// Models our writer makes: the demo cube, a two-bone skinned strip with a bind pose and two takes,
// the game's skinned person, and large generated meshes for measuring the reader. Each is a tree
// for CFbxWriteElement's writers, so that one model is written in every form.
#include "engine/model/FbxWriter.h"

#include <cstdint>

/// A unit cube: 8 control points, 6 quads, normals and UVs by polygon vertex, one material.
CFbxWriteElement MakeFbxCube();
/// A strip of 3 quads along x skinned to two limb nodes, a bind pose, and the takes "Bend" (30 keys
/// of the second bone's z rotation at 30 frames a second) and "Sway" (60 keys). Its bones are
/// written in the axes the imported mesh has (see the definition).
CFbxWriteElement MakeFbxSkinnedStrip();
/// The same two bones standing on the engine's y axis, at y = -1 and 0 (the ends and middle of a
/// column two high, as the cylinder primitive weights its rings), with "Bend" turning the upper
/// one a quarter turn about the engine's z axis in 31 keys, and "Sway" as the strip's but about z.
CFbxWriteElement MakeFbxSkinnedColumn();
/// A standing person of boxes on eleven bones (hips, spine, head, upper and lower arms and legs),
/// 0.9 high, facing +z, coloured by its vertices, with the takes "Stand", "In", "Out", "Wait",
/// "Die", "MoveStand", "MoveNormal", "MoveFast", "MoveFastest", "Error", and "Eat", "Sleep" and
/// "Rest" with their ways in and out ("EatIn", "EatOut" ...) (FbxHuman.cpp).
CFbxWriteElement MakeFbxHuman();
/// A deer of boxes on twelve bones (body, neck, head, two bones a leg, tail), 0.95 high to the
/// ears, facing +z, with the takes "Stand" (and its "In" and "Out"), "MoveStand", "MoveNormal",
/// "MoveFast", "Die", "Eat", "Rest", "Sleep" (each with its way in and out) and "Error"
/// (FbxAnimals.cpp).
CFbxWriteElement MakeFbxDeer();
/// Six birds circling a point 6 to 9 above it, each a body and two wings on bones below one root,
/// with the one looping take "Enabled" (FbxAnimals.cpp).
CFbxWriteElement MakeFbxBirds();
/// A square grid of side x side control points in quads, with normals and UVs by control point;
/// positions carry a little noise so that the arrays compress as real ones do.
CFbxWriteElement MakeFbxGrid(uint32_t side);
