#pragma once
// The pieces every sample model is built from: the global settings, connections, model nodes,
// geometry layers and translation matrices, shared by the samples of FbxSamples.cpp and the person
// of FbxHuman.cpp so that all of them write the same forms.
#include "engine/model/FbxWriter.h"

#include <cstdint>
#include <vector>

/// "GlobalSettings": y up, z front, unit scale 1, the time mode and the span [0, stop].
void FbxSampleSettings(CFbxWriteElement& root, int32_t timeMode, int64_t stop);
/// A connection "C" of child to parent: object to object, or to the parent's property when named.
void FbxSampleConnect(CFbxWriteElement& connections, int64_t child, int64_t parent, const char* property = nullptr);
/// A "Model" node of the kind ("Mesh", "LimbNode" ...).
CFbxWriteElement& FbxSampleModel(CFbxWriteElement& objects, int64_t id, const char* name, const char* kind);
/// A geometry layer element of the set with its mapping and reference types.
CFbxWriteElement& FbxSampleLayer(CFbxWriteElement& geometry, const char* name, int32_t set, const char* mapping,
                                 const char* reference);
/// A 4 x 4 matrix, column-major, that moves by (x, y, z).
std::vector<double> FbxSampleTranslation(double x, double y, double z);
