#pragma once
// Layers: `CLayer`, the node a view asks to render into its targets; `CLayerPost`, the base of
// post effects, with its shader define list; `CLayerScene`, a layer whose objects are the members
// of the `Set` nodes it links to, kept current by the sets' messages (8 joined, 16 left, 1 state)
// and mirrored into the render queues of the views that draw it. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <vector>

class CNodeType;

/// A list of constant define texts (never owned).
using DefineList = std::vector<const char16_t*>;

/// The root of the layer classes.
class CLayer : public CNode
{
public:
    explicit CLayer(const char16_t* name) : CNode(name) {}

    /// The node at a screen position (x, y as fractions of the view, y downwards) for an input
    /// (button code, press flag); the null handle when the layer has nothing there. The hit
    /// point, the ray direction (both in the node's own space) and the primitive are written
    /// only when a node is picked.
    virtual CHandle Pick(F32X3& hit, F32X3& direction, int32_t& primitive, float x, float y, int32_t button,
                         bool pressed)
    {
        (void)hit, (void)direction, (void)primitive, (void)x, (void)y, (void)button, (void)pressed;
        return CHandle();
    }
    /// Draws into the view (its node handle); the base draws nothing.
    virtual bool Render(const CHandle& view);
};

/// The base of post-effect layers.
class CLayerPost : public CLayer
{
public:
    explicit CLayerPost(const char16_t* name) : CLayer(name) {}

    DefineList& GetDefines() { return m_Defines; }

protected:
    DefineList m_Defines;
};

/// "3D", "2D", then null.
extern const char16_t* const g_LayerCameraOptions[3];

/// A layer that draws the members of its sets.
class CLayerScene : public CLayer
{
public:
    explicit CLayerScene(const char16_t* name);
    ~CLayerScene() override;

    /// Set messages through `Set`: 8 and 16 add and remove the sender here and in the views'
    /// queues; 1 re-sends the set's members as 8 (enabled) or 16 (disabled).
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    /// Puts one node into the layer's own object list or takes it out.
    virtual void AddOrRemoveObject(const CHandle& node, bool remove) = 0;
    /// Empties the object list, then fills it again from the sets (derived versions empty their
    /// list and call this).
    virtual void RefreshObjects();

    const CHandle& GetCameraHandle() const { return m_Camera; }
    const std::vector<CHandle>& GetVisibleList() const { return m_Visible; }

    CPropertyReferenceVector& SetProperty() { return m_Set; }
    CPropertyEnumeration& CameraProperty() { return m_CameraChoice; }
    CPropertyBool& ScreenIdProperty() { return m_ScreenId; }

protected:
    /// Calls action on every view that links to this layer.
    template <class Action>
    void ForEachView(Action action);

    CPropertyReferenceVector m_Set;
    CPropertyEnumeration m_CameraChoice;
    CPropertyBool m_ScreenId;
    CHandle m_Camera;
    std::vector<CHandle> m_Visible;
};

/// A node type looked up by name once and kept: the kept handle goes dead when the registry is
/// torn down (an engine restart), and the next call looks the name up again.
const CNodeType* FindCachedNodeType(CHandle& cache, const char16_t* name);

/// Appends the node unless the list holds it.
void AddUnique(std::vector<CHandle>& list, const CHandle& node);
/// The nodes whose type name starts with `typePrefix` among the linked nodes and everything below
/// them, each once, ordered by address (a stable order that does not follow the tree's).
std::vector<CHandle> GatherLinkedOfType(const CPropertyReferenceVector& links, const char16_t* typePrefix);
/// Erases the first occurrence, keeping the order of the rest.
void RemoveFirst(std::vector<CHandle>& list, const CHandle& node);
