#pragma once
// The least classes of render node types whose full classes are still being built (views,
// layers, materials, cameras, lights, fogs, generators, model and skeleton nodes, instancers,
// the further meshes): each keeps what the rest of the system reads of its type, so that node
// files naming these types load and the render module's registration is whole. One block per
// type family; a block goes when its full class lands. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/TxMesh.h"

/// The material base as the ray test reads it: `Side` ("Back", "Front", "Both") and `Wired`.
class CRenderMaterialLeast : public CNode
{
public:
    explicit CRenderMaterialLeast(const char16_t* name);
    ~CRenderMaterialLeast() override;

    CPropertyEnumeration& SideProperty() { return m_Side; }
    CPropertyBool& WiredProperty() { return m_Wired; }

protected:
    CPropertyEnumeration m_Side;
    CPropertyBool m_Wired;
};

/// `Material:Render`: a material with `MaskFactor`.
class CMaterialRenderLeast : public CRenderMaterialLeast
{
public:
    explicit CMaterialRenderLeast(const char16_t* name);
    ~CMaterialRenderLeast() override;

    CPropertyF32& MaskFactorProperty() { return m_MaskFactor; }

private:
    CPropertyF32 m_MaskFactor;
};

/// The factory of a type's least class (a plain node, transform or mesh unless listed).
NodeFactory FindLeastRenderNodeFactory(const char16_t* typeName);
