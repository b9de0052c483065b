#pragma once
// Skinned figures of boxes, the form of our sample creatures (the person, the deer, the birds):
// each box follows one bone wholly, the bones rest unturned where they stand, and every take keys
// each bone's turn (and the places of the bones that move) at 30 frames a second. The writer turns
// a figure into the tree CFbxWriteElement's writers write, in the axes and order the engine's
// import reads back (FbxFigure.cpp says how).
#include "engine/model/FbxWriter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

/// One bone: its name (bones sort by their names' bytes and a parent must come first, so the
/// names carry numbers), its parent (-1 for a root) and where it stands in the neutral pose
/// (engine axes).
struct SFbxFigureBone
{
    const char* name;
    int parent;
    double at[3];
};

/// One box: the bone it follows, its corners in the neutral pose and its colour.
struct SFbxFigurePart
{
    int bone;
    double lo[3];
    double hi[3];
    double colour[3];
};

/// One frame of a take: per bone the turns about the engine's x, y and z axes in degrees, and per
/// moving bone where it stands (its place relative to its parent, the neutral one unless the take
/// moves it).
struct SFbxFigurePose
{
    std::vector<std::array<double, 3>> turn;
    std::vector<std::array<double, 3>> place;
};

/// A take: its name, its keys at 30 a second and the pose at a phase from 0 to 1 (the pose comes
/// in neutral). A looping take gives the same pose at 0 and 1.
struct SFbxFigureTake
{
    const char* name;
    int keys;
    std::function<void(double, SFbxFigurePose&)> pose;
};

/// The whole figure: the mesh's name, the bones, the boxes, the takes and which bones' places the
/// takes key (the first one keyed is the root's).
struct SFbxFigure
{
    const char* mesh;
    std::vector<SFbxFigureBone> bones;
    std::vector<SFbxFigurePart> parts;
    std::vector<SFbxFigureTake> takes;
    std::vector<int> moving;
};

/// The neutral pose of a figure: no turns, every bone at its place relative to its parent.
SFbxFigurePose FbxFigureNeutral(const SFbxFigure& figure);
/// The figure as a model tree.
CFbxWriteElement MakeFbxFigure(const SFbxFigure& figure);
