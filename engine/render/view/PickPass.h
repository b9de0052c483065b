#pragma once
// Picking: `Layer:Pick`, a layer that draws nothing and holds the pick areas of its sets, and the
// window's pick pass, which asks its layers from the last to the first which object lies under
// the pointer and drives the hover, press, release, click and loose happenings of pick areas.
// Pick areas live in the interface layer above; they are reached through CPickArea. Main thread.
#include "engine/core/MathUtil.h"
#include "engine/render/view/Layer.h"

class CNodeType;

#include <cstdint>
#include <string>
#include <vector>

class CWindow;

/// What the pick pass calls on a pick area (`Tx:Pick`), each with the button where one is given.
class CPickArea
{
public:
    virtual void OnEnter() = 0;
    virtual void OnLeave() = 0;
    virtual void OnMove() = 0;
    virtual void OnRelease(int32_t button) = 0;
    virtual void OnPress(int32_t button) = 0;
    virtual void OnClick(int32_t button) = 0;
    virtual void OnLoose(int32_t button) = 0;
    virtual void OnNext() = 0;
    virtual void OnPrev() = 0;
    /// Moves the marker onto the last hit (oriented by the ray direction), then OnMove.
    virtual void PlaceIntersection(const F32X3& direction) = 0;

protected:
    ~CPickArea() = default;
};

/// A window's pointer state between pick passes.
struct CPickPassState
{
    CHandle hovered;
    CHandle held;
    CHandle focused;
    F32X3 lastHit{};
    /// Reused between passes.
    std::vector<CHandle> layers;
};

/// The node of `Layer:Pick`: its objects are the `Tx:Pick` members of its sets.
class CLayerPick : public CLayerScene
{
public:
    explicit CLayerPick(const char16_t* name) : CLayerScene(name) {}

    /// Rebuilds the visible list (the objects that pass their view test with the layer's camera).
    bool Render(const CHandle& view) override;
    void AddOrRemoveObject(const CHandle& node, bool remove) override;
    void RefreshObjects() override;
    CHandle Pick(F32X3& hit, F32X3& direction, int32_t& primitive, float x, float y, int32_t button,
                 bool pressed) override;
    const std::vector<CHandle>& GetObjects() const { return m_Objects; }

private:
    std::vector<CHandle> m_Objects;
};

/// The nearest pick among the layer's visible list (ray, depth and choice rules of the scene
/// layers), the candidates being of exactly type or otherType (may be null), both transform
/// types; the empty handle when nothing is hit.
CHandle PickVisibleObjects(CLayerScene& layer, bool flat, const CNodeType* type, const CNodeType* otherType, F32X3& hit,
                           F32X3& direction, int32_t& primitive, float x, float y);

/// One pick pass at client pixel (x, y) for an input (code 0: motion; 1 to 3 the mouse buttons; 4
/// and 5 the wheel), the modifier bits and a dropped text.
void RunPickPass(CWindow& window, float x, float y, int32_t code, bool pressed, int32_t modifiers,
                 const std::u16string& text);

CNode* CreateLayerPickNode(const char16_t* name);
