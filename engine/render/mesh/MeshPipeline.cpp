/*
 * Builds a mesh of a given radius along the global positions of linked Tx nodes. A changed
 * parameter or a message from a linked point merely marks the node; the work is done in Rebuild,
 * which UpdateMeshPipelineNode calls. Reading a list therefore never builds geometry: it clears
 * the stale flags and yields what the last rebuild stored.
 */
#include "engine/render/mesh/MeshPipeline.h"

#include "engine/core/TypePasses.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/mesh/PathFit.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kMeshPipelineSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
const char16_t* const kModes[] = {u"Point", u"ControlPoint", nullptr};

// The points of the pipeline being built; pipelines are built one after another.
std::vector<F32X3>& PathPoints()
{
    // Allocated once and never deleted, so it is not torn down at program exit. Clearing it keeps
    // the capacity for the next pipeline.
    static std::vector<F32X3>* points = new std::vector<F32X3>();
    return *points;
}
} // namespace

CMeshPipeline::CMeshPipeline(const char16_t* name)
    : CMesh(name), m_Mode(u"Mode", 0, kModes, kMeshPipelineSaved),
      m_Size(u"Size", 0.0f, FLT_MAX, 1.0f, kMeshPipelineSaved),
      m_Resolution(u"Resolution", 3u, UINT32_MAX, 3u, kMeshPipelineSaved),
      m_ResolutionTolerance(u"ResolutionTolerance", 0.0f, 1.0f, 0.5f, kMeshPipelineSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshPipelineSaved),
      m_Point(u"Point", nullptr, 0, u"Tx", kMeshPipelineSaved, kMessageTransform | kMessageTouched)
{
    AddProperties({&m_Mode, &m_Size, &m_Resolution, &m_ResolutionTolerance, &m_Tile, &m_Point});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshPipeline::~CMeshPipeline()
{
    RemovePropertiesDownTo(&m_Mode);
}

void CMeshPipeline::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Whatever the message from a point says, the answer is the same mark, so several moved points
    // before the next pass cost one rebuild.
    if (link.Get() == &m_Point)
    {
        SetMark(true);
        return;
    }
    CMesh::HandleMessage(message, sender, link);
}

void CMeshPipeline::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Mode || property == &m_Size || property == &m_Resolution || property == &m_ResolutionTolerance ||
        property == &m_Tile || property == &m_Point)
        SetMark(true);
    else
        CMesh::OnPropertyChanged(property);
}

bool CMeshPipeline::Generate(CProperty*)
{
    // Driven by the frame pass: a read only settles the lists' stale flags.
    for (CProperty* list : {static_cast<CProperty*>(&m_Position), static_cast<CProperty*>(&m_Normal),
                            static_cast<CProperty*>(&m_UV), static_cast<CProperty*>(&m_Index)})
        list->ClearFlags(PropertyFlagDirty);
    return true;
}

void CMeshPipeline::PullProperty(CProperty* property)
{
    // Keeps reads of the four lists away from the base class; other properties, the bounds among
    // them, take its usual way.
    if (property == &m_Position || property == &m_Normal || property == &m_UV || property == &m_Index)
        Generate(property);
    else
        CMesh::PullProperty(property);
}

void CMeshPipeline::Rebuild()
{
    if (!IsMarked() || IsDisabledGlobally())
        return;
    const float radius = m_Size.Get();
    // NaN needs its own test, because it compares unequal to 0. This return and the one for fewer
    // than two links come before the lists are written, so the previous mesh stays.
    if (!(radius != 0.0f) || std::isnan(radius))
        return;
    std::vector<F32X3>& points = PathPoints();
    points.clear();
    m_Point.Pull();
    const std::vector<CPropertyLink>& links = m_Point.GetLinks();
    if (links.size() < 2)
        return;
    // Reading positions and announcing results can run other code, after which this node may be
    // gone. The handle is asked before members are used again.
    const CHandle self(GetHandle());
    // The links are fetched anew in each round, as a position read may have changed them. Targets
    // that are not a CTx are skipped, so there can be fewer points than links.
    for (size_t i = 0; i < m_Point.GetLinks().size(); ++i)
    {
        CTx* tx = dynamic_cast<CTx*>(m_Point.GetLinks()[i].GetTargetNode().Get());
        if (tx == nullptr)
            continue;
        const CHandle hold(tx->GetHandle());
        points.push_back(tx->PositionGlobalProperty().Get());
        if (!self.IsAlive())
            return;
    }
    const F32X2 tile = m_Tile.Get();
    GeneratePipeline(m_Index.GetStored(), m_Position.GetStored(), m_UV.GetStored(), m_Normal.GetStored(), points,
                     radius, m_ResolutionTolerance.Get(), m_Resolution.Get(), tile.x, tile.y);
    FinishBuild({&m_Index, &m_Position, &m_Normal, &m_UV});
    if (!self.IsAlive())
        return;
    // The box is marked stale after the lists are finished, and Touch comes last, so whoever
    // reacts finds the new geometry.
    m_AABBSize.SetDirty(true);
    if (self.IsAlive())
        m_AABBOffset.SetDirty(true);
    if (self.IsAlive())
        Touch();
}

CNode* CreateMeshPipelineNode(const char16_t* name)
{
    return new CMeshPipeline(name);
}

void UpdateMeshPipelineNode(CNode* node)
{
    // A node of another type gives null here and is ignored.
    if (CMeshPipeline* pipeline = PassNodeAs<CMeshPipeline>(node))
        pipeline->Rebuild();
}
