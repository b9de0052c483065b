#pragma once
// The least classes of render node types whose full classes are still being built (views,
// layers, cameras, lights, generators, model and skeleton nodes, instancers,
// the further meshes): each keeps what the rest of the system reads of its type, so that node
// files naming these types load and the render module's registration is whole. One block per
// type family; a block goes when its full class lands. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/TxMesh.h"

/// The factory of a type's least class (a plain node, transform or mesh unless listed).
NodeFactory FindLeastRenderNodeFactory(const char16_t* typeName);
