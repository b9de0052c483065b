/*
 * Reads skeletons and baked animations out of FBX files and hands them to two kinds of node.
 * StartLoad makes a result object and gives it to a job; the job's Parse runs on the worker,
 * unscrambles and parses the file, and fills the result through ReadFbxSkeleton or
 * ReadFbxAnimation. OnLoadSucceeded then takes the result back and copies it into the node's
 * properties. Both readers number bones through CollectLimbs, so bone b of a skeleton and bone b
 * of an animation are the same limb when the files have the same limb names. Setting properties
 * can end the node's life, so the load handlers hold a handle and test it before touching members
 * again.
 */
#include "engine/model/FbxSkeletonNodes.h"

#include "engine/core/FloatToHalf.h"
#include "engine/core/Log.h"
#include "engine/core/MathUtil.h"
#include "engine/core/SkeletonMath.h"
#include "engine/model/FbxElement.h"
#include "engine/model/FbxObject.h"
#include "engine/model/FbxReader.h"
#include "engine/model/FbxScene.h"
#include "engine/model/ModelScramble.h"
#include "engine/render/PixelFormat.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Inclusive: 255 limb nodes are accepted, 256 are refused.
constexpr uint32_t kMaxBones = 255;

// Maps each byte to one UTF-16 unit without decoding. The cast through uint8_t stops sign
// extension where char is signed: byte 0xE9 becomes 0x00E9, not 0xFFE9. StackName turns such text
// back into the same bytes.
std::u16string Widen(std::string_view text)
{
    std::u16string out;
    for (char c : text)
        out += static_cast<char16_t>(static_cast<uint8_t>(c));
    return out;
}

/// The whole file, unscrambled and parsed without geometry; null when it cannot be.
std::unique_ptr<CFbxScene> ParseWholeFile(CStreamReader* reader)
{
    if (reader == nullptr)
        return nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(reader->Size()));
    reader->Seek(0);
    // A short read counts as failure, so a partly filled buffer is not parsed. An empty file skips
    // the read and is left for ParseFbx to judge.
    if (!bytes.empty() && reader->Read(bytes.data(), bytes.size()) != bytes.size())
        return nullptr;
    // Unscrambling works in place and has to come before the parse. The scene holds its own copy
    // of the file, so this buffer may go when the function returns.
    UnscrambleModelFile(bytes.data(), bytes.size());
    return ParseFbx(bytes.data(), bytes.size(), kFbxIgnoreGeometry);
}

// Length of the first three floats of a matrix row. It is used below to recover one scale factor
// from a row of a scaled rotation.
float VectorLength(const float* row)
{
    return std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
}

/// Limb nodes in bone order (by the bytes of their names; a repeated name keeps its first node).
void CollectLimbs(const CFbxScene& scene, std::vector<std::string>& names, std::vector<const CFbxObject*>& limbs)
{
    // Keeps names and limbs parallel: limbs[i] is the node called names[i]. Nodes named "b", "a",
    // "b" in object order give names {"a", "b"} and limbs {second node, first node}; the third
    // node is dropped.
    for (size_t i = 0; i < scene.GetAllObjectCount(); ++i)
    {
        const CFbxObject* object = scene.GetAllObjects()[i];
        if (object->GetType() != FbxObjectType::LimbNode)
            continue;
        // The size tells whether the name was new, which the returned position alone does not.
        // Without this test a repeated name would add a limb with no name of its own and shift the
        // ones after it.
        const size_t before = names.size();
        const size_t at = InsertSortedUniqueString(names, object->GetName());
        if (names.size() != before)
            limbs.insert(limbs.begin() + static_cast<std::ptrdiff_t>(at), object);
    }
}

// Carries the skeleton from the worker to the main thread; the job fills it in Parse and
// OnLoadSucceeded reads it.
class CFbxSkeletonResult : public CFileLoadResult
{
public:
    SFbxSkeleton skeleton;
};

/// One animation stack of a file, read on the worker.
struct SFbxAnimationTake
{
    std::string name;
    // While this is false the image is not to be used and the warning says why. The warning is
    // logged only if the node turns out to name this take.
    bool read = false;
    std::u16string warning;
    SFbxAnimationImage image;
};

/// Every stack of the file: which one the node wants is decided on the main thread when the load
/// ends, since a node file names the take only after the File that starts the load.
class CFbxAnimationResult : public CFileLoadResult
{
public:
    // One entry per distinct stack name, in the scene's order, including stacks that could not be
    // read.
    std::vector<SFbxAnimationTake> takes;
    /// The file did not parse; the FBX reader's error.
    bool parseFailed = false;
    std::u16string parseError;
};

/// Every stack's image is a bone row per key, so a small file can describe large images; past this
/// many bytes in all the remaining stacks are left unread.
constexpr size_t kMaxAnimationBytes = size_t{256} << 20;

class CSkeletonFbxLoadJob : public CFileLoadJob
{
public:
    // The base is initialised before the members, so it receives its own shared pointer to the
    // result before the last one is moved into m_Skeleton. Both point to one object; m_Skeleton
    // only keeps the concrete type at hand.
    CSkeletonFbxLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader,
                        std::shared_ptr<CFbxSkeletonResult> result, std::u16string path)
        : CFileLoadJob(owner, std::move(reader), result), m_Path(std::move(path)), m_Skeleton(std::move(result))
    {}
    bool Parse(CPostedEvent*) override
    {
        std::unique_ptr<CFbxScene> scene = ParseWholeFile(m_Reader.get());
        if (scene == nullptr)
        {
            // Failures are logged here on the worker, which already knows all the message needs,
            // so the node's OnLoadFailed prints nothing more. A null error text is printed as an
            // empty one.
            const char* error = GetFbxError();
            PrintLog(kLogWarning, u"Skeleton:FBXNode %ls, %ls.", m_Path.c_str(),
                     Widen(error != nullptr ? error : "").c_str());
            return false;
        }
        std::u16string warning;
        if (ReadFbxSkeleton(*scene, m_Skeleton->skeleton, warning))
            return true;
        PrintLog(kLogWarning, u"Skeleton:FBXNode %ls, %ls.", m_Path.c_str(), warning.c_str());
        return false;
    }

private:
    std::u16string m_Path;
    std::shared_ptr<CFbxSkeletonResult> m_Skeleton;
};

class CAnimationFbxLoadJob : public CFileLoadJob
{
public:
    CAnimationFbxLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader,
                         std::shared_ptr<CFbxAnimationResult> result, std::u16string path)
        : CFileLoadJob(owner, std::move(reader), result), m_Path(std::move(path)), m_Animation(std::move(result))
    {}
    // A parse error is stored instead of logged, because the message also names the wanted take,
    // which is read from the node on the main thread in OnLoadFailed.
    bool Parse(CPostedEvent*) override
    {
        std::unique_ptr<CFbxScene> scene = ParseWholeFile(m_Reader.get());
        if (scene == nullptr)
        {
            const char* error = GetFbxError();
            m_Animation->parseFailed = true;
            m_Animation->parseError = Widen(error != nullptr ? error : "");
            return false;
        }
        size_t bytes = 0;
        for (size_t i = 0; i < scene->GetAnimationStackCount(); ++i)
        {
            SFbxAnimationTake take;
            take.name = scene->GetAnimationStack(i)->GetName();
            // The first stack of a name is the one loaded.
            bool seen = false;
            for (const SFbxAnimationTake& other : m_Animation->takes)
                seen = seen || other.name == take.name;
            // ReadFbxAnimation looks stacks up by name and stops at the first match, so reading a
            // repeated name would only produce the same image again.
            if (seen)
                continue;
            // The total is tested before a read, so the last image may pass the limit: with 200
            // MiB read, a 100 MiB image is still taken and the stacks after it are refused.
            // Refused stacks stay in the list, so the node reports them as too large and not as
            // missing.
            if (bytes <= kMaxAnimationBytes)
                take.read = ReadFbxAnimation(*scene, take.name, m_Path, take.image, take.warning);
            else
                take.warning = u"Animation:Skinning:FBX Node " + m_Path + u", Animation " + Widen(take.name) +
                               u". The file's animations are too large.";
            // Must be counted before the move below empties the image. A stack that failed to read
            // adds 0.
            bytes += take.image.texels.size();
            m_Animation->takes.push_back(std::move(take));
        }
        // Succeeds even when no stack could be read. Whether the wanted one is there and usable is
        // settled in OnLoadSucceeded.
        return true;
    }

private:
    std::u16string m_Path;
    std::shared_ptr<CFbxAnimationResult> m_Animation;
};
} // namespace

// Works in three steps: a local matrix per limb, pose matrices over those, then a change of axes
// and a split into rotation, position and one scale. The skeleton is left untouched on failure. A
// scene without limb nodes succeeds with zero bones.
bool ReadFbxSkeleton(const CFbxScene& scene, SFbxSkeleton& skeleton, std::u16string& warning)
{
    std::vector<std::string> names;
    std::vector<const CFbxObject*> limbs;
    CollectLimbs(scene, names, limbs);
    // Bone numbers are bytes: a larger skeleton would wrap its count.
    if (names.size() > kMaxBones)
    {
        warning = u"more than 255 limb nodes";
        return false;
    }
    const size_t bones = names.size();
    // Every bone starts from its local transform, so that a file without a bind pose still gives
    // an invertible neutral pose; a pose matrix replaces it.
    std::vector<FbxMatrix> matrices(bones);
    for (size_t b = 0; b < bones; ++b)
    {
        const CFbxElement* element = limbs[b]->GetElement();
        matrices[b] = limbs[b]->ComposeLocalMatrix(ReadVec3Row(element, "Lcl Translation", {0, 0, 0}),
                                                   ReadVec3Row(element, "Lcl Rotation", {0, 0, 0}),
                                                   ReadVec3Row(element, "Lcl Scaling", {1, 1, 1}));
    }
    // The first object of type Pose is used and any later ones are ignored.
    const CFbxObject* pose = nullptr;
    for (size_t i = 0; i < scene.GetAllObjectCount() && pose == nullptr; ++i)
        if (scene.GetAllObjects()[i]->GetType() == FbxObjectType::Pose)
            pose = scene.GetAllObjects()[i];
    // The count is the third child of files with a "Version" child; found by its name, a pose
    // without one (as our own writer makes) is read as well.
    const CFbxElement* countChild = pose != nullptr ? FindChild(pose->GetElement(), "NbPoseNodes") : nullptr;
    if (countChild != nullptr && countChild->GetProperty(0) != nullptr)
    {
        const int32_t count = countChild->GetProperty(0)->GetValue().ToInt();
        const CFbxElement* node = countChild->GetSibling();
        // Pose nodes are taken by position, as the siblings that follow the count. A skipped
        // sibling still uses up one of the count, a count larger than the list ends at the last
        // sibling, and a zero or negative count reads nothing.
        for (int32_t k = 0; k < count && node != nullptr; ++k, node = node->GetSibling())
        {
            // The first child holds the object id and the next one the matrix; their names are not
            // checked.
            const CFbxElement* idChild = node->GetFirstChild();
            if (idChild == nullptr || idChild->GetProperty(0) == nullptr)
                continue;
            const uint64_t id = idChild->GetProperty(0)->GetValue().ToU64();
            // The value bones means not found. Poses of other objects, and of limb nodes dropped
            // for a repeated name, match no id and are skipped.
            size_t bone = bones;
            for (size_t b = 0; b < bones && bone == bones; ++b)
                if (limbs[b]->GetId() == id)
                    bone = b;
            if (bone == bones)
                continue;
            const CFbxElement* matrixChild = idChild->GetSibling();
            const CFbxElementProperty* matrix = matrixChild != nullptr ? matrixChild->GetProperty(0) : nullptr;
            // Read into a temporary, so a matrix of another element type or one that fails to read
            // leaves the local transform in place. If a limb is posed twice, the later matrix
            // wins.
            FbxMatrix read{};
            if (matrix != nullptr && matrix->GetType() == 'd' && ReadFbxMatrix(matrix, read))
                matrices[bone] = read;
        }
    }
    skeleton.names.assign(names.begin(), names.end());
    skeleton.parents.assign(bones, kNoBone);
    skeleton.rotations.assign(bones, F32X4{0, 0, 0, 1});
    skeleton.positions.assign(bones, F32X4{0, 0, 0, 1});
    for (size_t b = 0; b < bones; ++b)
    {
        // Parents are matched by name, so a child of a dropped duplicate is attached to the bone
        // that kept the name. A parent whose name is not among the bones leaves kNoBone, which
        // makes this bone a root.
        if (const CFbxObject* parent = limbs[b]->GetParent())
        {
            // The lower bound is only the place where the name would be, possibly the end, so both
            // the range and the name itself have to be checked.
            const size_t at = LowerBoundString(names, parent->GetName());
            if (at < names.size() && names[at] == parent->GetName())
                skeleton.parents[b] = static_cast<uint32_t>(at);
        }
        const double* m = matrices[b].m;
        F32X4X4 f{};
        // Changes the bone's own axes: the new first row is minus the old third, the second is the
        // old first, the third is minus the old second, and the translation row stays. The row
        // order is a cyclic shift and two rows are negated, so the determinant keeps its sign and
        // a rotation stays a rotation, as the quaternion needs.
        const double rows[16] = {-m[8], -m[9], -m[10], m[11], m[0],  m[1],  m[2],  m[3],
                                 -m[4], -m[5], -m[6],  m[7],  m[12], m[13], m[14], m[15]};
        for (int i = 0; i < 16; ++i)
            f.m[i] = static_cast<float>(rows[i]);
        // Rounding comes first, so that rotation, position and scale are all taken from the same
        // rounded matrix.
        RoundMatrixTo5Decimals(f);
        F32X4 q{};
        MatrixToQuaternion(q, f);
        // Brings the quaternion to unit length. A zero, infinite or NaN length gives the identity,
        // so no division by zero or NaN reaches the skeleton.
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (length > 0.0f && std::isfinite(length))
            q = F32X4{q.x / length, q.y / length, q.z / length, q.w / length};
        else
            q = F32X4{0, 0, 0, 1};
        skeleton.rotations[b] = q;
        // The w component is the bone's single scale, taken from the first converted row, which is
        // the old third. A matrix scaled by 2 on all axes gives w = 2; unequal scales are reduced
        // to that one axis.
        skeleton.positions[b] = F32X4{f.m[12], f.m[13], f.m[14], VectorLength(&f.m[0])};
    }
    return true;
}

bool ReadFbxAnimation(const CFbxScene& scene, const std::string& stack, const std::u16string& path,
                      SFbxAnimationImage& image, std::u16string& warning)
{
    const CFbxAnimationStack* found = nullptr;
    for (size_t i = 0; i < scene.GetAnimationStackCount() && found == nullptr; ++i)
        if (stack == scene.GetAnimationStack(i)->GetName())
            found = scene.GetAnimationStack(i);
    // Only the first layer is read. A stack that yields no layer is reported with the same warning
    // as a missing stack.
    const CFbxAnimationLayer* layer = found != nullptr ? found->GetLayer(0) : nullptr;
    if (layer == nullptr)
    {
        warning = u"Animation:Skinning:FBX Node " + path + u", Animation " + Widen(stack) + u" not found.";
        return false;
    }
    std::vector<std::string> names;
    std::vector<const CFbxObject*> limbs;
    CollectLimbs(scene, names, limbs);
    if (names.size() > kMaxBones)
    {
        warning =
            u"Animation:Skinning:FBX Node " + path + u", Animation " + Widen(stack) + u". More than 255 limb nodes.";
        return false;
    }
    const uint32_t bones = static_cast<uint32_t>(names.size());
    const CFbxAnimationCurveNode* first = layer->GetCurveNodeCount() != 0 ? layer->GetCurveNode(0) : nullptr;
    // The first curve the first curve node has: a node animating Z alone has no X curve.
    const CFbxAnimationCurve* firstCurve = nullptr;
    for (size_t c = 0; c < 3 && first != nullptr && firstCurve == nullptr; ++c)
        firstCurve = first->GetCurve(c);
    // The first curve sets the row count for all bones, and rows are key indices, not times. If it
    // has 30 keys, a curve with 50 loses its last 20, and one with 10 repeats its key 9 from row
    // 10 on. Without any curve there are 0 frames and an empty image, which still counts as
    // success.
    const uint32_t frames = firstCurve != nullptr ? static_cast<uint32_t>(firstCurve->GetKeyCount()) : 0;
    image.bones = bones;
    image.frames = frames;
    // Two texels per bone and frame, each of four 2-byte halves: 20 bones and 30 frames take 2 *
    // 20 * 30 * 8 = 9600 bytes. The leading size_t makes the whole product size_t arithmetic.
    image.texels.assign(static_cast<size_t>(2) * bones * frames * 8, 0);
    // A missing curve gives its curve node's default; a short curve holds its last key.
    auto key = [](const CFbxAnimationCurveNode* node, size_t component, uint32_t t, float fallback) {
        // The fallback serves limbs with no curve node for the channel; a node that exists but
        // lacks the curve answers with its own default instead.
        if (node == nullptr)
            return fallback;
        const CFbxAnimationCurve* curve = node->GetCurve(component);
        // Testing for zero keys here also keeps GetKeyCount() - 1 below from wrapping.
        if (curve == nullptr || curve->GetKeyCount() == 0)
            return node->m_Defaults[component];
        return curve->GetKeyValue()[std::min<size_t>(t, curve->GetKeyCount() - 1)];
    };
    auto* out = reinterpret_cast<uint16_t*>(image.texels.data());
    const float k = 0.017453292f;
    for (uint32_t b = 0; b < bones; ++b)
    {
        const CFbxObject* limb = limbs[b];
        const CFbxAnimationCurveNode* translation = layer->FindCurveNode(limb, "Lcl Translation");
        const CFbxAnimationCurveNode* rotation = layer->FindCurveNode(limb, "Lcl Rotation");
        const CFbxAnimationCurveNode* scaling = layer->FindCurveNode(limb, "Lcl Scaling");
        // Without a translation curve node the bone keeps its local translation.
        const FbxVec3 local = ReadVec3Row(limb->GetElement(), "Lcl Translation", {0, 0, 0});
        for (uint32_t t = 0; t < frames; ++t)
        {
            const float tx = key(translation, 0, t, static_cast<float>(local.x));
            const float ty = key(translation, 1, t, static_cast<float>(local.y));
            const float tz = key(translation, 2, t, static_cast<float>(local.z));
            F32X4 q{0, 0, 0, 1};
            // A limb without a rotation curve node gets the identity, whereas a missing
            // translation falls back to the limb's local one.
            if (rotation != nullptr)
            {
                const float x = key(rotation, 0, t, 0.0f), y = key(rotation, 1, t, 0.0f), z = key(rotation, 2, t, 0.0f);
                // Half angles in radians from curve values in degrees, with Y negated.
                const float hy = (-y * k) * 0.5f, hz = (z * k) * 0.5f, hx = (x * k) * 0.5f;
                const float sy = std::sin(hy), cy = std::cos(hy), sz = std::sin(hz), cz = std::cos(hz);
                const float sx = std::sin(hx), cx = std::cos(hx);
                // The product of three unit quaternions: a turn about Y by the curve's z, one
                // about Z by its negated y, and one about X by its x. It is therefore of unit
                // length without normalising. With x = 90 alone the result is (0.707, 0, 0,
                // 0.707); with z = 90 alone it is (0, 0.707, 0, 0.707).
                q = F32X4{cz * cy * sx + sz * sy * cx, cz * sy * sx + sz * cy * cx, cz * sy * cx - sz * cy * sx,
                          cz * cy * cx - sz * sy * sx};
            }
            // Only the X scale is used, as one factor for the bone. It goes into the last
            // component, where the neutral position keeps its scale too.
            const float sxScale = key(scaling, 0, t, 1.0f);
            const float values[8] = {q.x, q.y, q.z, q.w, tx, ty, tz, sxScale};
            // Each row holds the bones side by side, the rotation texel followed by the
            // translation and scale texel. With 20 bones, frame 2 and bone 3 start at half (2 * 20
            // + 3) * 8 = 344, which is texel 86.
            uint16_t* texel = out + (static_cast<size_t>(t) * bones + b) * 8;
            for (int v = 0; v < 8; ++v)
                FloatToHalf(texel[v], values[v]);
        }
    }
    return true;
}

// ---- Skeleton:Texture:FBX -----------------------------------------------------------------------

CSkeletonTextureFbx::CSkeletonTextureFbx(const char16_t* name)
    : CFileNode<CSkeletonTexture>(name), m_SkeletonCheck(u"SkeletonCheck", u"", nullptr, kSaved, 0)
{
    AddProperty(&m_SkeletonCheck);
    // The skeleton comes from the file at every load.
    for (CProperty* property :
         std::initializer_list<CProperty*>{&m_NeutralQuat, &m_NeutralPosition, &m_Bone, &m_NeutralQuatI,
                                           &m_NeutralPositionI, &m_BoneParent, &m_BoneCount})
        property->ClearFlags(PropertyFlagSaved);
}

CSkeletonTextureFbx::~CSkeletonTextureFbx()
{
    // The property is a member of this class and is destroyed before the base, so it has to leave
    // the base's property list here.
    RemovePropertiesDownTo(&m_SkeletonCheck);
}

void CSkeletonTextureFbx::OnPropertyChanged(CProperty* property)
{
    if (property == &m_SkeletonCheck)
    {
        // A reference that is unset or does not lead to a CNode is passed over. The base is not
        // told of this property's changes.
        if (auto* target = m_SkeletonCheck.GetTargetNode().As<CNode>())
            target->StateGlobalProperty().Pull();
        return;
    }
    CFileNode<CSkeletonTexture>::OnPropertyChanged(property);
}

bool CSkeletonTextureFbx::StartLoad()
{
    SetOwnReady(false);
    auto result = std::make_shared<CFbxSkeletonResult>();
    // The reader and the path are obtained here and handed over, so Parse works without reading
    // the node's properties from the worker.
    return StartLoadJob(std::make_unique<CSkeletonFbxLoadJob>(GetHandle(), OpenFileForLoad(), result, GetPathText()));
}

bool CSkeletonTextureFbx::OnLoadSucceeded(CEventPayload* event)
{
    CHandle self(GetHandle());
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    // The cast gives null for a missing result as well as for one of another type, and both end as
    // a failed load.
    auto* result = dynamic_cast<CFbxSkeletonResult*>(taken.get());
    if (result == nullptr)
        return CFileNodeCore::OnLoadFailed(event);
    const SFbxSkeleton& skeleton = result->skeleton;
    const uint32_t bones = static_cast<uint32_t>(skeleton.names.size());
    m_BoneCount.Set(bones);
    StringVector names;
    for (const std::string& name : skeleton.names)
        names.push_back(Widen(name));
    m_Bone.Set(names);
    m_BoneParent.Set(skeleton.parents);
    m_NeutralQuat.Set(skeleton.rotations);
    m_NeutralPosition.Set(skeleton.positions);
    std::vector<F32X4> quatI(bones), positionI(bones);
    for (uint32_t i = 0; i < bones; ++i)
    {
        const F32X4 p = skeleton.positions[i];
        // The inverse neutral transform is stored in the same form, a rotation and a position with
        // the scale in w. An unrotated bone at x = 10 with scale 2 inverts to x = -5 with scale
        // 0.5.
        const F32X4X4 m = ComposeMatrix(F32X3{p.w, p.w, p.w}, skeleton.rotations[i], F32X3{p.x, p.y, p.z});
        F32X4X4 n{};
        InvertMatrix4(n, m);
        MatrixToQuaternion(quatI[i], n);
        positionI[i] = F32X4{n.m[12], n.m[13], n.m[14], VectorLength(&n.m[0])};
    }
    m_NeutralQuatI.Set(std::move(quatI));
    m_NeutralPositionI.Set(std::move(positionI));
    SetMark(true);
    // Releases the parsed data before the base carries on; result and skeleton point into it and
    // must not be used below.
    taken.reset();
    if (!self.IsAlive())
        return true;
    CFileNodeCore::OnLoadSucceeded(event);
    // The base call can end the node as well, hence the second test.
    if (self.IsAlive())
        AdmitWaitingAnimations();
    return true;
}

bool CSkeletonTextureFbx::OnLoadFailed(CEventPayload* event)
{
    CHandle self(GetHandle());
    CFileNodeCore::OnLoadFailed(event);
    // Waiting animations are admitted after a failure too; otherwise they would go on waiting for
    // bones that this load will not bring.
    if (self.IsAlive())
        AdmitWaitingAnimations();
    return true;
}

bool CSkeletonTextureFbx::AreBonesLoading()
{
    return IsLoading();
}

// ---- Animation:Skinning:FBX ---------------------------------------------------------------------

CAnimationSkinningFbx::CAnimationSkinningFbx(const char16_t* name)
    : CFileNode<CAnimationSkinning>(name), m_Animation(u"Animation", u"Take 001", kSaved),
      m_Range(u"Range", -3.4028235e38f, 3.4028235e38f, F32X2{0, 0}, kSaved)
{
    AddProperties({&m_Animation, &m_Range});
}

CAnimationSkinningFbx::~CAnimationSkinningFbx()
{
    // m_Animation was added first, so removing down to it takes m_Range off the list as well.
    RemovePropertiesDownTo(&m_Animation);
}

namespace
{
// Keeps the low byte of each unit, the reverse of Widen, so the property's text can be compared
// with the raw bytes of a stack name.
std::string StackName(const std::u16string& text)
{
    std::string stack;
    for (char16_t c : text)
        stack += static_cast<char>(c & 0xFF);
    return stack;
}
} // namespace

bool CAnimationSkinningFbx::StartLoad()
{
    SetOwnReady(false);
    auto result = std::make_shared<CFbxAnimationResult>();
    return StartLoadJob(std::make_unique<CAnimationFbxLoadJob>(GetHandle(), OpenFileForLoad(), result, GetPathText()));
}

bool CAnimationSkinningFbx::OnLoadSucceeded(CEventPayload* event)
{
    CHandle self(GetHandle());
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* result = dynamic_cast<CFbxAnimationResult*>(taken.get());
    if (result == nullptr)
        return CFileNodeCore::OnLoadFailed(event);
    // The take is the one the node names now, when every property of its node file is set.
    const std::string stack = StackName(m_Animation.Get());
    const SFbxAnimationTake* take = nullptr;
    for (const SFbxAnimationTake& candidate : result->takes)
        if (take == nullptr && candidate.name == stack)
            take = &candidate;
    // The two cases differ only in the message: a name that is not in the file, or a stack whose
    // stored warning tells why it was not read.
    if (take == nullptr || !take->read)
    {
        if (take == nullptr)
            PrintLog(kLogWarning, u"Animation:Skinning:FBX Node %ls, Animation %hs not found.", GetPathText().c_str(),
                     stack.c_str());
        else
            PrintLog(kLogWarning, u"%ls", take->warning.c_str());
        return CFileNodeCore::OnLoadFailed(event);
    }
    const SFbxAnimationImage& image = take->image;
    m_PixelFormat.SetIndex(kPixelFormatRGBA16F);
    // Two texels per bone across and one row per key: 20 bones and 30 frames make 40 by 30.
    m_Size.Set(U32X2{2 * image.bones, image.frames});
    m_Buffer.Get();
    std::vector<uint8_t>& buffer = m_Buffer.GetStored();
    // The copy is limited to the smaller of the two sizes, so it stays within both vectors, and
    // the emptiness tests keep null pointers away from memcpy.
    if (!buffer.empty() && !image.texels.empty())
        std::memcpy(buffer.data(), image.texels.data(), std::min(buffer.size(), image.texels.size()));
    // The bytes were written straight into the stored vector, past any setter, so the change has
    // to be announced by hand.
    m_Buffer.NotifyChanged();
    // take and image point into this result and must not be used after it.
    taken.reset();
    if (!self.IsAlive())
        return true;
    return CFileNodeCore::OnLoadSucceeded(event);
}

bool CAnimationSkinningFbx::OnLoadFailed(CEventPayload* event)
{
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* result = dynamic_cast<CFbxAnimationResult*>(taken.get());
    // Prints the error that Parse stored, with the take the node names at this moment.
    // OnLoadSucceeded logs its own failures and calls the base directly, so they do not pass
    // through here.
    if (result != nullptr && result->parseFailed)
        PrintLog(kLogWarning, u"Animation:Skinning:FBX Node %ls, Animation %hs. %ls.", GetPathText().c_str(),
                 StackName(m_Animation.Get()).c_str(), result->parseError.c_str());
    return CFileNodeCore::OnLoadFailed(event);
}

CNode* CreateSkeletonTextureFbxNode(const char16_t* name)
{
    return new CSkeletonTextureFbx(name);
}

CNode* CreateAnimationSkinningFbxNode(const char16_t* name)
{
    return new CAnimationSkinningFbx(name);
}
