#pragma once
// Procedural mask nodes: data that render materials name through references of type "Mask"; the
// engine itself evaluates none of them.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

/// The common part of mask nodes: the factor applied to the mask value.
class CMask : public CNode
{
public:
    explicit CMask(const char16_t* name);
    ~CMask() override;

    CPropertyF32& MultiplierProperty() { return m_MultiplierProperty; }

protected:
    CPropertyF32 m_MultiplierProperty;
};

/// Node type `Mask:Direction`: a mask given by the orientation of a transform, an angle band and a
/// range band.
class CMaskDirection : public CMask
{
public:
    explicit CMaskDirection(const char16_t* name);
    ~CMaskDirection() override;

    CPropertyReference& DirectionProperty() { return m_DirectionProperty; }
    CPropertyF32X2& AngleProperty() { return m_AngleProperty; }
    CPropertyF32X2& RangeProperty() { return m_RangeProperty; }

private:
    CPropertyReference m_DirectionProperty;
    CPropertyF32X2 m_AngleProperty;
    CPropertyF32X2 m_RangeProperty;
};

/// Factory of `Mask:Direction` nodes, for the render module's type registration.
CNode* CreateMaskDirectionNode(const char16_t* name);
