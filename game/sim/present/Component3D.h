#pragma once
// The visual of a drawn entity (category 6): a variation value per instance, and each frame the
// test of every live instance against the camera's view, which shows (52) the instances that
// came into view and hides (53) those that left it. Its kinds say what "drawn" means: a slot of
// an entity instancer (`3D:Entity`) or a transform node per instance (`3D:Tx`). Locations,
// behaviours and panels reach an instance's drawn object only through the operations here.
// Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/location/ComponentLocation.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class CComponentLocationTerrain;
class CEntity;
class CEntityLocal;
class CEntityMap;

/// The category of every visual and the component kinds of its two kinds.
inline constexpr uint32_t kVisualCategory = 6;
inline constexpr uint32_t kVisualKindTx = 7;
inline constexpr uint32_t kVisualKindEntity = 8;
/// The height above ground of an instance without a drawn object.
inline constexpr float kNoHeightAboveGround = FLT_MAX;

/// The six planes of a camera in world space, as the visibility test reads them.
struct CViewPlanes
{
    /// Near, far, right, left, top, bottom; a point is inside a plane when a x + b y + c z + d > 0.
    F32X4 planes[6] = {};
};

/// The test of one world point against the near, right, left, top and bottom planes (the far
/// plane is not tested): in view when every distance is above -radius (a point at exactly
/// -radius is outside).
bool IsInViewPlanes(const CViewPlanes& view, const F32X3& point, float radius);

/// The world points of a chunk of instances, one array per axis, so that the tests of the
/// whole chunk run as vector code.
struct CVisibilityChunk
{
    static constexpr size_t kSize = 256;
    float x[kSize];
    float y[kSize];
    float z[kSize];
    void Set(size_t i, const F32X3& p)
    {
        x[i] = p.x;
        y[i] = p.y;
        z[i] = p.z;
    }
};

/// The same test for count points at once: each inView entry stays nonzero only when it was
/// nonzero and its point is in view.
void TestViewPlanes(const CViewPlanes& view, const CVisibilityChunk& points, size_t count, float radius,
                    uint32_t* inView);

/// `Component:3D`: the base of the visuals (no node type of its own).
class CComponent3D : public CComponent, public CInstanceTransformTarget
{
public:
    CComponent3D(const char16_t* typeName, uint32_t kind);
    ~CComponent3D() override;

    void SetOwner(CNode* node) override;
    /// 1 sizes the variations, 3 empties them, 4 and 6 read and write them, 7 runs the
    /// visibility pass.
    void OnEvent(uint32_t code, void* payload) override;
    /// 31 rebinds; 40 takes the creator's variation or draws one from the instance seed.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- The drawn object ------------------------------------------------------------------
    /// Whether the instance has its drawn object now.
    virtual bool HasVisual(uint16_t id) const = 0;
    /// Where the instance is drawn; without a drawn object, where its location puts it.
    virtual PlacementRecord GetPosition(uint16_t id);
    /// Moves the drawn object to the record's position and turns it to the record's angle.
    void SetTransform(uint16_t id, const PlacementRecord& position) override = 0;
    /// kNoHeightAboveGround without a drawn object.
    virtual float GetHeightAboveGround(uint16_t id) = 0;
    virtual void SetHeightAboveGround(uint16_t id, float offset) = 0;
    /// Radians about +y.
    virtual void SetAngle(uint16_t id, float angle) = 0;
    virtual void SetScale(uint16_t id, float scale) = 0;
    /// A state number for the drawn object; only transform visuals use it.
    virtual void SetState(uint16_t, int32_t) {}
    /// The same state for count instances given by their handles (the entity half is not read):
    /// a whole selection's marks in one call. By default SetState for each, in order.
    virtual void SetStates(const uint32_t* handles, size_t count, int32_t state);
    /// Looks the instance's "Instancer" definition up again and moves the drawn object there.
    virtual void Rebind(uint16_t id) = 0;
    virtual void SetColor(uint16_t id, const F32X4& color) = 0;
    virtual void SetAlpha(uint16_t id, float alpha) = 0;
    /// The drawn object's world position; without one, the location's position in world space.
    virtual F32X3 GetWorldPosition(uint16_t id);

    // ---- Shared state ----------------------------------------------------------------------
    /// The instance's variation, 0 to 1 (0 for an id outside the array).
    float GetVariation(uint16_t id) const { return id < m_Variations.size() ? m_Variations[id] : 0.0f; }
    void SetVariation(uint16_t id, float value)
    {
        if (id < m_Variations.size())
            m_Variations[id] = value;
    }
    const std::vector<float>& GetVariations() const { return m_Variations; }
    /// The owner's location component (category 20), or null.
    CComponentLocation* GetLocation() const;
    /// The map entity the owner's location is bound to, or null.
    CEntityMap* GetMap() const;

    /// The visibility pass of one frame (event 7), with the camera of the location's map.
    void RunVisibilityPass();
    /// The same against given planes (tests and benchmarks hand them in).
    void RunVisibilityPass(const CViewPlanes& view);
    /// The radius of the visibility test: the location's whole-entity extents and five times
    /// the owner's Height value (1 without a Height attribute), the largest.
    float GetVisibilityRadius() const;
    /// The camera node of the location's map view (kept once found), or null.
    CNode* FindViewCamera();

    /// The variation the instance seed gives (one draw of the shared generator from the seed,
    /// which is put back afterwards).
    static float DrawSeededVariation(uint32_t seed);

protected:
    /// The world positions and drawn flags of count instances for the pass; by default
    /// GetWorldPosition and HasVisual one by one. The pass reads no position of a contained
    /// instance, so a kind may leave those unset.
    virtual void GatherVisibility(const uint16_t* ids, size_t count, CVisibilityChunk& positions, uint8_t* drawn);
    /// Whether an instance is outside every container (the location reports -1).
    bool IsUncontainedAt(uint16_t id) const;

    /// Whether the pass's location reports no container for the instance: the terrain
    /// locations' own answer is read directly (it cannot be overridden), any other asked.
    bool IsUncontainedInPass(const CInstancePlacement* placement, uint16_t id) const;

    std::vector<float> m_Variations;
    /// Set at the start of the in-place walk of a pass, when no message has been sent yet (the
    /// location and map cannot change under it): the location and map as their concrete
    /// classes, so that the hot loop calls them without the virtual dispatch; null when they
    /// are of another class.
    const CComponentLocationTerrain* m_PassTerrain = nullptr;
    CEntityLocal* m_PassLocalMap = nullptr;
    /// The map view's camera, looked up once.
    CHandle m_Camera;

private:
    /// The owner's location, kept while the owner's component table stands still.
    mutable CComponentLocation* m_Location = nullptr;
    mutable CEntityBase* m_LocationOwner = nullptr;
    mutable uint64_t m_LocationGeneration = 0;
};

/// The visual of an entity, when it has one.
CComponent3D* GetEntityVisual(CEntity& entity);
/// The visibility pass of every listed entity's visual, for the frames on which the clock stands
/// (a paused game): those frames send no frame message, yet the view may move, and an instance
/// that comes into it must be shown (and be pickable) all the same.
void RunStandingVisibilityPasses();
