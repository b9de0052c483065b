#pragma once
// The layout system: `Tx:Layout` boxes placed inside each other by the rules of shared `Layout`
// nodes, solved once per frame by `System:Layout` (widths of every tree before any height) and
// written into each box's transform, drawing order and content. Also the boxes' clip-aware ray
// test, the clip planes that cull drawables hanging on clipping boxes, and the relay of pick and
// drag notifications up the box tree. Main thread only: the solver's lists are shared.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"

#include <cstdint>
#include <optional>
#include <vector>

class CMeshText2;
class CTxRender;

/// "Inherit", "None", "Fit".
extern const char16_t* const g_LayoutPixelOptions[4];
/// "Inherit", "Top Left", "Top", "Top Right", "Left", "Center", "Right", "Bottom Left", "Bottom",
/// "Bottom Right".
extern const char16_t* const g_LayoutFloatOptions[11];
/// "Inherit", "None", "Right".
extern const char16_t* const g_LayoutFlowBreakOptions[4];
/// "Inherit", "Flow", "Absolute", "Relative".
extern const char16_t* const g_LayoutPositionModeOptions[5];
/// "Inherit", "None", "XY", "X", "Y".
extern const char16_t* const g_LayoutClipOptions[6];
/// "Inherit", "None", "Center", "Left", "Right".
extern const char16_t* const g_LayoutContentAlignHOptions[6];
/// "Inherit", "None", "Center", "Top", "Bottom".
extern const char16_t* const g_LayoutContentAlignVOptions[6];

enum : uint32_t
{
    LayoutUnitInherit = 0,
    LayoutUnitPixel = 1,
    LayoutUnitFraction = 2,
    LayoutUnitFill = 3,
    LayoutUnitFit = 4,
    LayoutPixelFit = 2,
    LayoutFloatTopLeft = 1,
    LayoutFloatTop = 2,
    LayoutFloatTopRight = 3,
    LayoutFloatLeft = 4,
    LayoutFloatCenter = 5,
    LayoutFloatRight = 6,
    LayoutFloatBottomLeft = 7,
    LayoutFloatBottom = 8,
    LayoutFloatBottomRight = 9,
    LayoutFlowBreakRight = 2,
    LayoutModeFlow = 1,
    LayoutModeAbsolute = 2,
    LayoutModeRelative = 3,
    LayoutClipNone = 1,
    LayoutClipXY = 2,
    LayoutClipX = 3,
    LayoutClipY = 4,
    LayoutAlignNone = 1,
    LayoutAlignCenter = 2,
    LayoutAlignLeftOrTop = 3,
    LayoutAlignRightOrBottom = 4,
    /// Pick notification of a pick area, relayed up the boxes.
    kMessagePick = 0x2000,
    /// Drag notification of the drag component, relayed the same way.
    kMessageDrag = 0x4000,
};

/// `Layout`: a shared set of layout rules; each value left at "Inherit" (unit 0) comes from the
/// `Layout` node it names, resolved on read into the property's Global twin.
class CLayout : public CNode
{
public:
    /// Chains longer than this resolve past their end to the built-in fallbacks, with a warning:
    /// a cycle closed by links resolving late would otherwise pull for ever.
    static constexpr uint32_t kMaxChain = 32;

    explicit CLayout(const char16_t* name);
    ~CLayout() override;

    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Resolves a Global property.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnPropertyDirty(CProperty* property) override;
    /// Marks every Global dirty, so each is resolved again on its next read.
    void MarkGlobalsDirty();

    CPropertyReference& LayoutProperty() { return m_Layout; }
    CPropertyEnumeration& PixelProperty() { return m_Pixel; }
    CPropertyEnumeration& PixelGlobalProperty() { return m_PixelGlobal; }
    CPropertyF32X3& ColorProperty() { return m_Color; }
    CPropertyF32X3& ColorGlobalProperty() { return m_ColorGlobal; }
    CPropertyEnumeration& FloatProperty() { return m_Float; }
    CPropertyEnumeration& FloatGlobalProperty() { return m_FloatGlobal; }
    CPropertyEnumeration& FlowBreakProperty() { return m_FlowBreak; }
    CPropertyEnumeration& FlowBreakGlobalProperty() { return m_FlowBreakGlobal; }
    CPropertyF32X2& SizeProperty() { return m_Size; }
    CPropertyF32X2& SizeGlobalProperty() { return m_SizeGlobal; }
    CPropertyU32X2& SizeUnitProperty() { return m_SizeUnit; }
    CPropertyU32X2& SizeUnitGlobalProperty() { return m_SizeUnitGlobal; }
    CPropertyF32X2& SizeMinProperty() { return m_SizeMin; }
    CPropertyF32X2& SizeMinGlobalProperty() { return m_SizeMinGlobal; }
    CPropertyU32X2& SizeMinUnitProperty() { return m_SizeMinUnit; }
    CPropertyU32X2& SizeMinUnitGlobalProperty() { return m_SizeMinUnitGlobal; }
    CPropertyF32X2& SizeMaxProperty() { return m_SizeMax; }
    CPropertyF32X2& SizeMaxGlobalProperty() { return m_SizeMaxGlobal; }
    CPropertyU32X2& SizeMaxUnitProperty() { return m_SizeMaxUnit; }
    CPropertyU32X2& SizeMaxUnitGlobalProperty() { return m_SizeMaxUnitGlobal; }
    CPropertyEnumeration& PositionModeProperty() { return m_PositionMode; }
    CPropertyEnumeration& PositionModeGlobalProperty() { return m_PositionModeGlobal; }
    CPropertyF32X2& PositionProperty() { return m_Position; }
    CPropertyF32X2& PositionGlobalProperty() { return m_PositionGlobal; }
    CPropertyU32X2& PositionUnitProperty() { return m_PositionUnit; }
    CPropertyU32X2& PositionUnitGlobalProperty() { return m_PositionUnitGlobal; }
    CPropertyF32X4& MarginProperty() { return m_Margin; }
    CPropertyF32X4& MarginGlobalProperty() { return m_MarginGlobal; }
    CPropertyU32X4& MarginUnitProperty() { return m_MarginUnit; }
    CPropertyU32X4& MarginUnitGlobalProperty() { return m_MarginUnitGlobal; }
    CPropertyF32X4& PaddingProperty() { return m_Padding; }
    CPropertyF32X4& PaddingGlobalProperty() { return m_PaddingGlobal; }
    CPropertyU32X4& PaddingUnitProperty() { return m_PaddingUnit; }
    CPropertyU32X4& PaddingUnitGlobalProperty() { return m_PaddingUnitGlobal; }
    CPropertyF32& AngleProperty() { return m_Angle; }
    CPropertyEnumeration& ClipProperty() { return m_Clip; }
    CPropertyEnumeration& ClipGlobalProperty() { return m_ClipGlobal; }
    CPropertyEnumeration& ContentAlignHProperty() { return m_ContentAlignH; }
    CPropertyEnumeration& ContentAlignHGlobalProperty() { return m_ContentAlignHGlobal; }
    CPropertyEnumeration& ContentAlignVProperty() { return m_ContentAlignV; }
    CPropertyEnumeration& ContentAlignVGlobalProperty() { return m_ContentAlignVGlobal; }

private:
    /// The `Layout` node this one inherits from, when it is a live, enabled `Layout`; null past
    /// the chain bound.
    CLayout* GetInheritTarget();
    /// The Global twin(s) of an own property; false when the property has none.
    bool MarkTwinDirty(CProperty* property);

    CPropertyReference m_Layout;
    CPropertyEnumeration m_Pixel;
    CPropertyEnumeration m_PixelGlobal;
    CPropertyF32X3 m_Color;
    CPropertyF32X3 m_ColorGlobal;
    CPropertyEnumeration m_Float;
    CPropertyEnumeration m_FloatGlobal;
    CPropertyEnumeration m_FlowBreak;
    CPropertyEnumeration m_FlowBreakGlobal;
    CPropertyF32X2 m_Size;
    CPropertyF32X2 m_SizeGlobal;
    CPropertyU32X2 m_SizeUnit;
    CPropertyU32X2 m_SizeUnitGlobal;
    CPropertyF32X2 m_SizeMin;
    CPropertyF32X2 m_SizeMinGlobal;
    CPropertyU32X2 m_SizeMinUnit;
    CPropertyU32X2 m_SizeMinUnitGlobal;
    CPropertyF32X2 m_SizeMax;
    CPropertyF32X2 m_SizeMaxGlobal;
    CPropertyU32X2 m_SizeMaxUnit;
    CPropertyU32X2 m_SizeMaxUnitGlobal;
    CPropertyEnumeration m_PositionMode;
    CPropertyEnumeration m_PositionModeGlobal;
    CPropertyF32X2 m_Position;
    CPropertyF32X2 m_PositionGlobal;
    CPropertyU32X2 m_PositionUnit;
    CPropertyU32X2 m_PositionUnitGlobal;
    CPropertyF32X4 m_Margin;
    CPropertyF32X4 m_MarginGlobal;
    CPropertyU32X4 m_MarginUnit;
    CPropertyU32X4 m_MarginUnitGlobal;
    CPropertyF32X4 m_Padding;
    CPropertyF32X4 m_PaddingGlobal;
    CPropertyU32X4 m_PaddingUnit;
    CPropertyU32X4 m_PaddingUnitGlobal;
    CPropertyF32 m_Angle;
    CPropertyEnumeration m_Clip;
    CPropertyEnumeration m_ClipGlobal;
    CPropertyEnumeration m_ContentAlignH;
    CPropertyEnumeration m_ContentAlignHGlobal;
    CPropertyEnumeration m_ContentAlignV;
    CPropertyEnumeration m_ContentAlignVGlobal;
};

/// What a box keeps for the solver: its resolved rules, its children and the margins and padding
/// the last solve gave it (the debug outlines read them).
struct CLayoutRecord
{
    CHandle layout;
    bool childrenDirty = true;
    F32X4 margin{};
    F32X4 padding{};
    /// The solver walk that last visited the box.
    uint32_t walked = 0;
    /// Boxes that link to this one, by node identity.
    std::vector<CHandle> linkedChildren;
    /// The enabled linked children in layout order.
    std::vector<CHandle> sortedChildren;
};

/// `Tx:Layout`: one box; the solver owns its `Scale`, `Angle`, `Position` and `ZLayerGlobal`.
class CTxLayout : public CTx
{
public:
    explicit CTxLayout(const char16_t* name);
    ~CTxLayout() override;

    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// The local matrix from `Scale`, `Angle` (radians) and `Position`; `ZLayerGlobal` is the
    /// solver's and is left alone.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnPropertyDirty(CProperty* property) override;
    void AddLink(CPropertyLink* link) override;
    void RemoveLink(CPropertyLink* link) override;
    /// The box, margin and padding outlines (the box's `Layout` node must resolve).
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    /// The box's ray test, refused outside the clipping boxes above it; sets `PickUv`.
    bool IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction, uint32_t flags) override;

    void ResolveLayout();
    void UpdateRootMembership();
    const std::vector<CHandle>& GetSortedChildren();
    void MarkParentChildrenDirty();
    /// Writes a solved place into the transform: the Scale and Position announced, the Angle
    /// stored, then one mark of the local matrix. False when a reaction destroyed the box.
    bool ApplyLayout(bool scaleChanged, const F32X3& scale, bool angleChanged, float angle, bool positionChanged,
                     const F32X3& position);
    /// Asks early for the lines a place write meets on this box (the solver walks some boxes
    /// ahead), so that their misses overlap instead of each box waiting for its own.
    void PrefetchPlace() const;
    /// The drawable the Content reference names, when it is one, and its mesh when that is a
    /// text, disabled or not (null otherwise); the casts are made once per target.
    CTxRender* CastContent(CMeshText2*& text);
    /// The resolved `Layout` node (the default one when the own reference is unusable); null when
    /// even that is gone.
    CLayout* GetLayout() const { return m_Record.layout.As<CLayout>(); }
    CLayoutRecord& Record() { return m_Record; }

    CPropertyReference& LayoutProperty() { return m_Layout; }
    CPropertyF32& LayoutSortProperty() { return m_LayoutSort; }
    CPropertyReference& ContentProperty() { return m_Content; }
    CPropertyBool& PickNotifyProperty() { return m_PickNotify; }
    CPropertyEnumeration& PickStateProperty() { return m_PickState; }
    CPropertyEnumeration& PickEventProperty() { return m_PickEvent; }
    CPropertyU32& PickButtonProperty() { return m_PickButton; }
    CPropertyF32X2& PickUvProperty() { return m_PickUv; }
    CPropertyString& EventProperty() { return m_Event; }
    CPropertyF32& EventDelayProperty() { return m_EventDelay; }
    CPropertyReference& NotifyInjectTargetProperty() { return m_NotifyInjectTarget; }

private:
    friend class CSystemLayout;
    /// Messages 0x2000 and 0x4000: recorded (pick only) and passed up.
    void RelayNotification(uint32_t message, const CHandle& link);
    CTxLayout* ParentBox() const;
    /// OnPropertyDirty past the solver's mark of a box nobody listens to.
    [[gnu::noinline]] void OnMarkSpread(CProperty* property);
    /// OnPropertyChanged past the solver's own place writes.
    [[gnu::noinline]] void OnOtherChange(CProperty* property);
    /// Tells the solver the box changed; invalidating when its working copy of the box may no
    /// longer hold.
    void MarkChanged(bool invalidating);

    CPropertyReference m_Layout;
    CPropertyF32 m_LayoutSort;
    CPropertyReference m_Content;
    CPropertyBool m_PickNotify;
    CPropertyEnumeration m_PickState;
    CPropertyEnumeration m_PickEvent;
    CPropertyU32 m_PickButton;
    CPropertyF32X2 m_PickUv;
    CPropertyString m_Event;
    CPropertyF32 m_EventDelay;
    CPropertyReference m_NotifyInjectTarget;
    CLayoutRecord m_Record;
    /// The box whose Scale and Position ApplyLayout writes and whose local matrix it marks (kept
    /// apart from the boxes: one flag less to meet on each cold box).
    static const CTxLayout* s_Applying;
    /// The Parent target ParentBox last cast and the answer.
    mutable CCastCache<CTxLayout> m_ParentBoxCast;
    /// The content target and its mesh as last cast (the mesh held, so that its block names that
    /// one object), and the answers.
    CCastCache<CTxRender> m_ContentCast;
    CHandle m_MeshOf;
    CMeshText2* m_MeshText = nullptr;
};

/// `System:Layout`: registers `Layout` and `Tx:Layout`, keeps the root boxes and solves.
class CSystemLayout : public CNode
{
public:
    explicit CSystemLayout(const char16_t* name);
    ~CSystemLayout() override;

    /// The per-frame solve: widths of all trees, then heights and places.
    void Solve();
    void MeasureRootWidth(CTxLayout& root);
    void ArrangeChildrenX(CTxLayout& box);
    float MeasureContentWidth(CTxLayout& box);
    void PlaceRoot(CTxLayout& root);
    void ArrangeChildrenY(CTxLayout& box);
    float MeasureContentHeight(CTxLayout& box);

    /// The axis a pass solves.
    enum class Axis
    {
        Width,
        Height
    };

    void InsertRoot(CTxLayout* box);
    void RemoveRoot(CTxLayout* box);
    const std::vector<CHandle>& GetRoots() const { return m_Roots; }
    /// The frame number the measurement caches are keyed by; moves on at every Solve.
    uint32_t GetSolveFrame() const { return m_Frame; }
    /// Something the solver reads may have changed: the next Solve runs in full. Ignored while
    /// solving, where the solver's own writes land.
    void MarkChanged()
    {
        if (!m_Solving)
            m_Changed = true;
    }
    /// The boxes, their order or what the solver keeps of them changed (a box or rules node
    /// died, a list or a resolved rules node changed, a place was written from outside): the
    /// working copy is built again, and a solve running starts over on the new one.
    void InvalidatePlan() { m_PlanValid = false; }
    /// A property the solver read and that no box hears of on its own (the parent of a root, the
    /// content drawable and its text); its change makes the next Solve run in full. A Reference
    /// (whose changes take no stamp) is watched by its target as well.
    void Watch(CProperty& property, bool reference = false);

private:
    /// A rules node's resolved values, read once a solve.
    struct SPlanRules
    {
        CHandle node;
        uint32_t pixel = 0, side = 0, flowBreak = 0, mode = 0, alignH = 0, alignV = 0;
        U32X2 sizeUnit{}, sizeMinUnit{}, sizeMaxUnit{}, positionUnit{};
        F32X2 size{}, sizeMin{}, sizeMax{}, position{};
        U32X4 marginUnit{}, paddingUnit{};
        F32X4 margin{}, padding{};
        float angle = 0.0f;
        /// The float's sides.
        bool right = false, left = false, top = false, bottom = false;
    };
    /// One enabled box, in walk order (each box before its children, a root's boxes in one run).
    struct SPlanBox
    {
        CTxLayout* node = nullptr;
        uint32_t rules = 0;
        /// The parent box in the plan; kNoBox for a root.
        uint32_t parent = 0;
        /// Its children's plan indices are m_PlanChildren[children, children + childCount).
        uint32_t children = 0;
        uint32_t childCount = 0;
        /// The Content reference names something.
        bool content = false;
        /// What it led to, its drawable and that one's text mesh, when the target epoch was
        /// contentEpoch (0: never looked up).
        CTxRender* contentRender = nullptr;
        CMeshText2* contentText = nullptr;
        /// What the drawable's Mesh held then, whatever its class.
        const CObject* contentMesh = nullptr;
        uint64_t contentEpoch = 0;
        // Solved this frame.
        F32X2 size{};
        F32X4 margin{};
        F32X4 padding{};
        uint32_t widthStamp = 0xFFFFFFFFu;
        uint32_t heightStamp = 0xFFFFFFFFu;
        float cachedWidth = 0.0f;
        float cachedHeight = 0.0f;
        // What the node holds, so that only a changed value touches it.
        F32X3 scale{};
        F32X3 position{};
        float angle = 0.0f;
        int32_t layer = 0;
        F32X4 nodeMargin{};
        F32X4 nodePadding{};
        // The content as the last solve on this copy left it: its watch, the inputs it was
        // aligned and measured with, and the height measured, for a solve that changes none of them.
        bool contentKept = false;
        bool contentAnnounced = false;
        bool keptHeightKnown = false;
        /// The answer of ContentSettled in the frame contentCheck.
        bool contentSettled = false;
        uint32_t contentCheck = 0xFFFFFFFFu;
        uint32_t contentWatch = 0;
        uint32_t keptAlignH = 0, keptAlignV = 0, keptUnitX = 0;
        uint32_t keptWidth = 0, keptPaddingLeft = 0, keptPaddingRight = 0;
        float keptHeight = 0.0f;
        F32X2 keptHeightPadding{};
    };
    struct SPlanRoot
    {
        uint32_t box = 0;
        /// One past its last box.
        uint32_t end = 0;
        bool enabled = false;
    };
    static constexpr uint32_t kNoBox = 0xFFFFFFFFu;
    static constexpr float kNoMaximum = 999999.0f;

    /// True when nothing the solver reads changed since a solve that moved no box, so solving
    /// again would write nothing.
    bool IsStill();
    /// Builds the working copy from the roots down.
    void BuildPlan();
    /// One solve over the working copy; false when a reaction to its writes made the copy stale
    /// (nothing of it may be read after).
    bool SolvePlan();
    /// Reads every rules node's values; false when a reaction made the copy stale.
    bool ReadRules();
    template <Axis axis>
    bool MeasureRoot(uint32_t root);
    bool PlaceRoot(uint32_t root);
    bool ArrangeChildrenX(uint32_t box);
    bool ArrangeChildrenY(uint32_t box);
    /// Writes a child's content alignment, text width and the text's horizontal place (once a
    /// solve, as it asks) and adds the content to the watched inputs.
    bool AlignContent(uint32_t child, CTxRender*& content, bool& announce, size_t& watch);
    /// Whether nothing the box's content was aligned and measured with changed since the last
    /// solve on this copy (the box's inner width and rules, the drawable and the text, and what
    /// the content's watch watches): its writes would change nothing, and its height holds.
    bool ContentSettled(uint32_t box);
    /// The box's content drawable and its text mesh when that is enabled, as the Content
    /// reference leads to them now (disabled or not, for the drawable).
    CTxRender* FindContent(uint32_t box, CMeshText2*& text);
    /// Padding, margins, limits and size of a child along one axis inside a parent's inner
    /// extent; fill margins and sizes join the fill list when there is one. Inlined into the
    /// loops over children: as calls, saving registers cost more than the arithmetic.
    template <Axis axis>
    [[gnu::always_inline]] inline bool SizeChild(uint32_t child, float inner, std::vector<float*>* fill);
    /// The natural extent of a box along one axis: its text, its content's box or its flow
    /// children, with its padding when it fits its content; cached per solve.
    template <Axis axis>
    std::optional<float> MeasureContent(uint32_t box);
    /// A flow child's margins and size as its parent's content measurement sees them.
    template <Axis axis>
    [[gnu::always_inline]] inline std::optional<float> MeasureFlowChild(uint32_t child, float extent);
    /// Places the box in its parent, at the offset its parent's flow and position rules give
    /// it, and writes what changed.
    [[gnu::always_inline]] inline bool ApplyLayout(uint32_t box, const F32X2& offset);
    /// The plan index of a box, or kNoBox.
    uint32_t PlanIndexOf(const CTxLayout& box) const;

    /// Roots sorted by node identity, no duplicates.
    std::vector<CHandle> m_Roots;
    uint32_t m_Frame = 0;
    bool m_Changed = true;
    bool m_Solving = false;
    /// Box writes of the solve running, to tell a settled layout.
    uint32_t m_Writes = 0;
    /// The working copy: built when the boxes change, read and written by every solve, so that
    /// a solve meets a box's node only to write what changed there.
    bool m_PlanValid = false;
    std::vector<SPlanBox> m_Plan;
    std::vector<uint32_t> m_PlanChildren;
    std::vector<SPlanRules> m_PlanRules;
    std::vector<SPlanRoot> m_PlanRoots;
    /// What SizeChild last gave a child of each rules node, along each axis, inside one inner
    /// extent (by its bits): the children of a list mostly share both, and take it whole. Only
    /// for rules whose sizing reads nothing else (no fit size, no fill); emptied at each run.
    struct SSizing
    {
        uint32_t inner = 0;
        bool known = false;
        bool pure = false;
        float paddingBefore = 0.0f, paddingAfter = 0.0f, marginBefore = 0.0f, marginAfter = 0.0f, size = 0.0f;
    };
    std::vector<SSizing> m_Sizing[2];
    /// The box whose ZLayerGlobal the solver is writing.
    const CTxLayout* m_LayerWriting = nullptr;
    struct SWatch
    {
        CHandle property;
        uint64_t stamp = 0;
        /// For a Reference, what it pointed at (its changes take no stamp).
        const CObject* target = nullptr;
        bool reference = false;
    };
    std::vector<SWatch> m_Watches;
    /// A box's content drawable and its text mesh, watched through their two nodes: the
    /// drawable's state, size, mesh, place and alignment, the text's state, readiness, size,
    /// line width and alignment.
    struct SContentWatch
    {
        static constexpr size_t kProperties = 11;
        CHandle render;
        /// Null when the drawable showed no text mesh.
        CHandle text;
        uint64_t stamps[kProperties]{};
        /// What the drawable's Mesh pointed at (its changes take no stamp).
        const CObject* mesh = nullptr;
        /// Its stamps were taken as soon as the solve was done with the content.
        bool sealed = false;
        /// The target epoch of the lookup that found what it holds (0: not known).
        uint64_t foundAt = 0;
    };
    std::vector<SContentWatch> m_ContentWatches;
    /// How many of m_ContentWatches the running solve has written.
    size_t m_ContentWatchCount = 0;
    /// Adds the box's content to the watched inputs.
    void WatchContent(CTxLayout& box);
    /// Adds a content drawable and its text mesh (either may be null) to the watched inputs.
    void WatchContent(CTxRender* render, CMeshText2* text);
    /// Pulls a content watch's properties and takes their stamps; the box is the one whose
    /// content it watches.
    void SealContentWatch(SContentWatch& watch, const SPlanBox& box);

    friend class CTxLayout;
};

/// Appends the planes of the box and of every enabled clipping `Tx:Layout` above it, in the
/// drawable's local space (a point is inside when a x + b y + c z + d >= 0).
void CollectLayoutClipPlanes(CTxLayout* box, std::vector<F32X4>& planes, const CHandle& drawable);

/// The live layout system, or null.
CSystemLayout* GetLayoutSystem();
CNode* CreateSystemLayoutNode(const char16_t* name);
CNode* CreateLayoutNode(const char16_t* name);
CNode* CreateTxLayoutNode(const char16_t* name);
