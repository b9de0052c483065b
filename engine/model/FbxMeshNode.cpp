/*
 * Loads one named model out of an FBX file and puts its geometry into the parent mesh node.
 * StartLoad checks the parent and starts a job, whose Parse reads and unscrambles the file, parses
 * it and has BuildFbxMeshPayload flatten the model into bytes. The builder merges corners that
 * agree to a thousandth, so the mesh gets an index list over distinct vertices. OnLoadSucceeded
 * then unpacks those bytes into the parent's properties. The payload carries only counts and raw
 * arrays without tags, so its writer and its reader must be changed together.
 */
#include "engine/model/FbxMeshNode.h"

#include "engine/core/Log.h"
#include "engine/core/SkeletonMath.h"
#include "engine/model/FbxObject.h"
#include "engine/model/FbxReader.h"
#include "engine/model/FbxScene.h"
#include "engine/model/ModelScramble.h"
#include "engine/render/mesh/Mesh.h"

#include <algorithm>
#include <cstring>

namespace
{
// Doubles as the mark of a free influence slot, which is why real bone numbers must stop at 254.
constexpr uint8_t kNoBoneByte = 255;
constexpr uint32_t kMaxBones = 255;

// Truncates toward zero in thousandths: 0.12345 gives 123, while 0.0009 and -0.0009 both give 0.
// The signed step is needed because converting a negative float directly to an unsigned type is
// undefined; -1.5 becomes -1500 and then wraps to a large unsigned number.
uint64_t Quantise(float c)
{
    return static_cast<uint64_t>(static_cast<int64_t>(c * 1000.0f));
}

// Both shift-xors and the odd multiplier can be undone, so distinct inputs give distinct outputs.
// Zero maps to zero.
uint64_t Mix(uint64_t h)
{
    const uint64_t t = (h ^ (h >> 23)) * 0x2127599bf4325c37ull;
    return t ^ (t >> 47);
}

// Encodes code points in one to four bytes. A surrogate without its partner is not rejected but
// goes through the three-byte branch.
std::string ToUtf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t c = text[i];
        // Joins a surrogate pair, and the increment inside the expression consumes its second
        // half. D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98
        // 80.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

// Maps each byte to one character without decoding UTF-8, which is enough for log text. The text
// must not be null.
std::u16string Widen(const char* text)
{
    std::u16string out;
    // The cast through uint8_t stops sign extension where char is signed: byte E9 becomes 00E9,
    // not FFE9.
    for (; *text != 0; ++text)
        out += static_cast<char16_t>(static_cast<uint8_t>(*text));
    return out;
}

// Copies the elements' raw bytes, so T must be trivially copyable and data must not point into
// out, whose storage may move in the resize.
template <class T>
void Append(std::vector<uint8_t>& out, const T* data, size_t count)
{
    const size_t at = out.size();
    out.resize(at + sizeof(T) * count);
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    if (count != 0)
        std::memcpy(out.data() + at, data, sizeof(T) * count);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    Append(out, &value, 1);
}

// Carries out the load from its own copies of the model name and path, without touching the node.
// The result is held twice, by the base class and here under its full type, so that Parse can fill
// in the payload.
class CFbxMeshLoadJob : public CFileLoadJob
{
public:
    CFbxMeshLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader,
                    std::shared_ptr<CFbxMeshLoadResult> result, std::string model, std::u16string path)
        : CFileLoadJob(owner, std::move(reader), result), m_Model(std::move(model)), m_Path(std::move(path)),
          m_MeshResult(std::move(result))
    {}

    // Returns false after a missing reader, a short read, a parse error or a failed build; the
    // last two also log a warning. The payload holds copies only, so the file bytes and the scene
    // can go when this returns.
    bool Parse(CPostedEvent*) override
    {
        if (m_Reader == nullptr)
            return false;
        std::vector<uint8_t> bytes(static_cast<size_t>(m_Reader->Size()));
        m_Reader->Seek(0);
        if (!bytes.empty() && m_Reader->Read(bytes.data(), bytes.size()) != bytes.size())
            return false;
        UnscrambleModelFile(bytes.data(), bytes.size());
        // Triangulation makes every three consecutive corners one triangle, which the flat index
        // list relies on, since the payload stores no polygon sizes.
        std::unique_ptr<CFbxScene> scene = ParseFbx(bytes.data(), bytes.size(), kFbxTriangulate);
        if (scene == nullptr)
        {
            const char* error = GetFbxError();
            PrintLog(kLogWarning, u"Mesh:FBXNode %ls, Model %hs. ERROR %ls.", m_Path.c_str(), m_Model.c_str(),
                     Widen(error != nullptr ? error : "").c_str());
            return false;
        }
        if (BuildFbxMeshPayload(*scene, m_Model, m_Path, m_MeshResult->payload, m_MeshResult->warning))
            return true;
        PrintLog(kLogWarning, u"%ls", m_MeshResult->warning.c_str());
        return false;
    }

private:
    std::string m_Model;
    std::u16string m_Path;
    std::shared_ptr<CFbxMeshLoadResult> m_MeshResult;
};

/// Reads the payload in order; every read is checked against its end.
struct CPayloadReader
{
    const uint8_t* at;
    const uint8_t* end;
    bool Read(void* out, size_t bytes)
    {
        // Compares with the bytes left instead of advancing first, since a huge size could push
        // the pointer past the buffer. A failed read copies nothing and does not move.
        if (static_cast<size_t>(end - at) < bytes)
            return false;
        if (bytes != 0)
            std::memcpy(out, at, bytes);
        at += bytes;
        return true;
    }
    bool U32(uint32_t& value) { return Read(&value, 4); }
};
} // namespace

namespace
{
/// A vertex's fields truncated to thousandths: what the key mixes and what a key hit compares.
struct SQuantised
{
    uint64_t q[10]; ///< u0, v0, u1, v1, px, py, pz, nx, ny, nz
    uint32_t colour;

    SQuantised() = default;
    explicit SQuantised(const FbxMeshVertex& v)
        : q{Quantise(v.uv0[0]),      Quantise(v.uv0[1]),      Quantise(v.uv1[0]),      Quantise(v.uv1[1]),
            Quantise(v.position[0]), Quantise(v.position[1]), Quantise(v.position[2]), Quantise(v.normal[0]),
            Quantise(v.normal[1]),   Quantise(v.normal[2])}
    {
        // The four colour bytes are already whole numbers, so they are kept exactly and compared
        // as one word.
        std::memcpy(&colour, v.colour, 4);
    }
    /// The table's hash: equal records give equal hashes, which is all a table that compares
    /// the fields on a hit needs. The fields are weighed independently and mixed once, so the
    /// products overlap instead of waiting on each other as the key's chain of mixes does
    /// (that chain cost more than the rest of the corner's work).
    uint64_t TableHash() const
    {
        static constexpr uint64_t kWeights[11] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                                                  0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull,
                                                  0x2127599BF4325C37ull, 0x880355F21E6D1965ull, 0x94D049BB133111EBull,
                                                  0xBF58476D1CE4E5B9ull, 0x8CB92BA72F3D8DD7ull};
        // The weights are odd, so multiplying by them loses no bits modulo 2^64. Two records that
        // differ in a single field therefore get different hashes; only differences in several
        // fields can cancel out.
        uint64_t a = colour * kWeights[10], b = 0;
        for (int i = 0; i < 10; i += 2)
        {
            a += q[i] * kWeights[i];
            b += q[i + 1] * kWeights[i + 1];
        }
        return Mix(a ^ b);
    }
    bool operator==(const SQuantised& other) const
    {
        // Gathers all differences into one word and tests it once, avoiding a branch for each
        // field.
        uint64_t differ = colour ^ other.colour;
        for (int i = 0; i < 10; ++i)
            differ |= q[i] ^ other.q[i];
        return differ == 0;
    }
    // Chains the fields in a fixed order: texture coordinates, position, normal, colour. Colour
    // bytes are multiplied by 1000 to stand on the same scale as the truncated floats. Any
    // regrouping, including of the doubled mix before the fourth colour byte, changes the keys.
    uint64_t Key() const
    {
        uint8_t c[4];
        std::memcpy(c, &colour, 4);
        const uint64_t uv0 = Mix(q[0]) + q[1];
        const uint64_t uv1 = Mix(q[2]) + q[3];
        const uint64_t p = Mix(Mix(q[4]) + q[5]) + q[6];
        const uint64_t n = Mix(Mix(q[7]) + q[8]) + q[9];
        const uint64_t k = Mix(Mix(Mix(Mix(c[0] * 1000ull) + c[1] * 1000ull) + c[2] * 1000ull)) + c[3] * 1000ull;
        const uint64_t s1 = Mix(uv0) + uv1;
        const uint64_t s2 = Mix(p) + Mix(s1);
        const uint64_t s3 = Mix(n) + Mix(s2);
        const uint64_t s4 = k + Mix(s3);
        return Mix(s4);
    }
};
} // namespace

// Vertices that agree after truncation get equal keys, but equal keys do not prove equal vertices;
// SameQuantisedVertex settles that. The index field takes no part.
uint64_t HashVertexKey(const FbxMeshVertex& v)
{
    return SQuantised(v).Key();
}

bool SameQuantisedVertex(const FbxMeshVertex& a, const FbxMeshVertex& b)
{
    return SQuantised(a) == SQuantised(b);
}

// Works in four steps: number the bones, find the model, gather bone influences for each corner,
// then merge corners into vertices and write everything out. On failure it returns false with the
// reason in warning and leaves payload untouched.
bool BuildFbxMeshPayload(const CFbxScene& scene, const std::string& model, const std::u16string& path,
                         std::vector<uint8_t>& payload, std::u16string& warning)
{
    // Sorted and free of duplicates, so a name's position is its bone number and a binary search
    // finds it. Limb nodes sharing a name share a number.
    std::vector<std::string> limbs;
    for (size_t i = 0; i < scene.GetAllObjectCount(); ++i)
        if (const CFbxObject* object = scene.GetAllObjects()[i]; object->GetType() == FbxObjectType::LimbNode)
            InsertSortedUniqueString(limbs, object->GetName());
    // Bone numbers are bytes with 255 for none: more limb nodes cannot be told apart.
    if (limbs.size() > kMaxBones)
    {
        warning = u"Mesh:FBXNode " + path + u", Model " + Widen(model.c_str()) + u". Too many bones.";
        return false;
    }
    // The first mesh with the requested name is taken. One that has no geometry ends in the same
    // warning as a name that does not occur.
    const CFbxMesh* mesh = nullptr;
    for (size_t i = 0; i < scene.GetMeshCount() && mesh == nullptr; ++i)
        if (model == scene.GetMesh(i)->GetName())
            mesh = scene.GetMesh(i);
    const CFbxGeometry* geometry = mesh != nullptr ? mesh->GetGeometry() : nullptr;
    if (geometry == nullptr)
    {
        warning = u"Mesh:FBXNode " + path + u", Model " + Widen(model.c_str()) + u" not found.";
        return false;
    }
    const size_t corners = geometry->GetIndexCount();
    const int32_t* faces = geometry->GetFaceIndices();
    // Positions are looked up through the face indices, while the normals, colours and texture
    // coordinates below hold one entry per corner. A null pointer means that the geometry lacks
    // that layer.
    const FbxVec3* vertices = geometry->GetVertices();
    const FbxVec3* normals = geometry->GetNormals();
    const FbxVec4* colours = geometry->GetColors();
    const FbxVec2* uvs0 = geometry->GetUVs(0);
    const FbxVec2* uvs1 = geometry->GetUVs(1);
    const CFbxSkin* skin = geometry->GetSkin();

    std::vector<uint8_t> cornerBones;
    std::vector<float> cornerWeights;
    std::vector<std::string> used;
    if (skin != nullptr)
    {
        // Each corner owns four consecutive slots: corner 7 has slots 28 to 31. All start out free
        // with zero weight.
        cornerBones.assign(corners * 4, kNoBoneByte);
        cornerWeights.assign(corners * 4, 0.0f);
        for (size_t k = 0; k < skin->GetClusterCount(); ++k)
        {
            const CFbxCluster* cluster = skin->GetCluster(k);
            const CFbxObject* link = cluster->GetLink();
            uint8_t bone = kNoBoneByte;
            if (link != nullptr)
            {
                // Records which names the skin really links to; the name list at the end of the
                // payload depends on it.
                InsertSortedUniqueString(used, link->GetName());
                const size_t at = LowerBoundString(limbs, link->GetName());
                // The lower bound is only where the name would be inserted, so equality has to be
                // checked. The cast cannot reach 255, because the list holds at most 255 names.
                if (at < limbs.size() && limbs[at] == link->GetName())
                    bone = static_cast<uint8_t>(at);
            }
            // Stops at the shorter list, so an index without a weight, or the reverse, is ignored.
            const size_t count = std::min(cluster->GetIndicesCount(), cluster->GetWeightsCount());
            for (size_t j = 0; j < count; ++j)
            {
                const int32_t index = cluster->GetIndices()[j];
                if (index < 0 || static_cast<size_t>(index) >= corners)
                    continue;
                // Influences fill the slots in cluster order. Once all four hold bones, further
                // ones are dropped whatever their weight, and the weights are not rescaled.
                for (size_t slot = 0; slot < 4; ++slot)
                    if (cornerBones[index * 4 + slot] == kNoBoneByte)
                    {
                        cornerBones[index * 4 + slot] = bone;
                        cornerWeights[index * 4 + slot] = static_cast<float>(cluster->GetWeights()[j]);
                        break;
                    }
            }
        }
    }

    // Room for every corner is reserved up front (untouched memory costs nothing); the lists only
    // grow by the distinct vertices.
    std::vector<uint32_t> indices(corners);
    std::vector<float> positions, outNormals, uv0, uv1, weights;
    std::vector<uint8_t> outColours, bones;
    positions.reserve(corners * 3);
    outNormals.reserve(corners * 3);
    if (uvs0 != nullptr)
        uv0.reserve(corners * 2);
    if (uvs1 != nullptr)
        uv1.reserve(corners * 2);
    if (colours != nullptr)
        outColours.reserve(corners * 4);
    if (skin != nullptr)
    {
        bones.reserve(corners * 4);
        weights.reserve(corners * 4);
    }
    // Entry n is the truncated form of vertex n, which a hash hit in the table is compared with.
    std::vector<SQuantised> made;
    made.reserve(corners);
    // Hash -> vertex, open addressing with linear probing in a power-of-two table at most half full.
    // The hash is well mixed, so its low bits pick the slot. A hash hit still compares the fields
    // and probes on when they differ, so two vertices are merged exactly when their fields agree
    // after truncation to thousandths: what equal keys stand for, without trusting a key that
    // may collide. So the table needs no particular hash, and takes a cheap one.
    struct SSlot
    {
        // The full hash is kept, so that growing the table can place entries again without
        // recomputing it.
        uint64_t key;
        uint32_t index; ///< vertex number + 1; 0 for an empty slot
    };
    // It grows with the vertices (not the corners), so that it stays small enough to be cached.
    std::vector<SSlot> table(1024, SSlot{0, 0});
    // With a power-of-two size this mask replaces a modulo: 1024 slots give 1023.
    size_t mask = table.size() - 1;
    uint32_t count = 0;
    // The corners go through in runs: a run's vertices and hashes are made first and their slots
    // asked for, so that the table's misses (its slots are scattered by the hash, and it outgrows
    // the cache) overlap instead of each corner waiting for its own.
    constexpr size_t kRun = 16;
    FbxMeshVertex vertexAhead[kRun];
    SQuantised quantisedAhead[kRun];
    uint64_t hashAhead[kRun];
    for (size_t first = 0; first < corners; first += kRun)
    {
        // The last run may be short: 20 corners make runs of 16 and 4.
        const size_t run = std::min(kRun, corners - first);
        for (size_t j = 0; j < run; ++j)
        {
            const size_t i = first + j;
            const int32_t entry = faces[i];
            // FBX marks the last corner of a polygon by storing the complement of its index: the
            // entries 0, 1, -3 stand for vertices 0, 1 and 2.
            const size_t d = static_cast<size_t>(entry < 0 ? ~entry : entry);
            FbxMeshVertex& v = vertexAhead[j];
            // The buffer is used again for each run, so without the reset a missing layer or an
            // index out of range would keep values from an earlier corner.
            v = FbxMeshVertex{};
            if (d < geometry->GetVertexCount())
            {
                // Turns the axes so that the source's z points along y: (1, 2, 3) becomes (1, 3,
                // -2). This is a pure rotation, so triangle winding is preserved, and the normals
                // below must get the same one.
                v.position[0] = static_cast<float>(vertices[d].x);
                v.position[1] = static_cast<float>(vertices[d].z);
                v.position[2] = static_cast<float>(-vertices[d].y);
            }
            // A geometry without normals gets zero normals.
            if (normals != nullptr)
            {
                v.normal[0] = static_cast<float>(normals[i].x);
                v.normal[1] = static_cast<float>(normals[i].z);
                v.normal[2] = static_cast<float>(-normals[i].y);
            }
            if (colours != nullptr)
            {
                const double c[4] = {colours[i].x, colours[i].y, colours[i].z, colours[i].w};
                // Truncates instead of rounding: 1.0 gives 255 and 0.5 gives 127. The mask keeps
                // only the low byte.
                for (int k = 0; k < 4; ++k)
                    v.colour[k] = static_cast<uint8_t>(static_cast<int64_t>(c[k] * 255.0) & 0xFF);
            }
            if (uvs0 != nullptr)
            {
                v.uv0[0] = static_cast<float>(uvs0[i].x);
                v.uv0[1] = static_cast<float>(uvs0[i].y);
            }
            if (uvs1 != nullptr)
            {
                v.uv1[0] = static_cast<float>(uvs1[i].x);
                v.uv1[1] = static_cast<float>(uvs1[i].y);
            }
            quantisedAhead[j] = SQuantised(v);
            hashAhead[j] = quantisedAhead[j].TableHash();
            // This is only a hint. If the table grows in the second loop, the fetched slots are
            // out of date, but the slot is worked out again there with the current mask.
            __builtin_prefetch(&table[static_cast<size_t>(hashAhead[j]) & mask]);
        }
        for (size_t j = 0; j < run; ++j)
        {
            const size_t i = first + j;
            FbxMeshVertex& v = vertexAhead[j];
            const SQuantised& quantised = quantisedAhead[j];
            const uint64_t hash = hashAhead[j];
            size_t slot = static_cast<size_t>(hash) & mask;
            // Stops at an empty slot or an equal vertex. The table is at most half full, so an
            // empty slot exists and the loop ends. Comparing the hash first spares most full
            // comparisons.
            while (table[slot].index != 0 && (table[slot].key != hash || !(made[table[slot].index - 1] == quantised)))
                slot = (slot + 1) & mask;
            if (table[slot].index != 0)
            {
                indices[i] = table[slot].index - 1;
                continue;
            }
            // The vertex takes the old count as its number and the slot stores the new one: vertex
            // 0 is stored as 1, which keeps 0 free to mean empty.
            v.index = count++;
            table[slot] = SSlot{hash, count};
            // The 513th vertex doubles the first table, since 1026 exceeds 1024.
            if (static_cast<size_t>(count) * 2 > table.size())
            {
                std::vector<SSlot> grown(table.size() * 2, SSlot{0, 0});
                const size_t grownMask = grown.size() - 1;
                // The entries are known to be distinct, so each just takes the first free slot
                // from its new position, with no comparison.
                for (const SSlot& old : table)
                    if (old.index != 0)
                    {
                        size_t at = static_cast<size_t>(old.key) & grownMask;
                        while (grown[at].index != 0)
                            at = (at + 1) & grownMask;
                        grown[at] = old;
                    }
                table.swap(grown);
                mask = grownMask;
            }
            // Must be added once for every number handed out, and before the next lookup, which
            // reads this list through the table.
            made.push_back(quantised);
            positions.insert(positions.end(), v.position, v.position + 3);
            outNormals.insert(outNormals.end(), v.normal, v.normal + 3);
            if (colours != nullptr)
                outColours.insert(outColours.end(), v.colour, v.colour + 4);
            if (uvs0 != nullptr)
                uv0.insert(uv0.end(), v.uv0, v.uv0 + 2);
            if (uvs1 != nullptr)
                uv1.insert(uv1.end(), v.uv1, v.uv1 + 2);
            if (skin != nullptr)
            {
                // Influences come from the corner that created the vertex. They take no part in
                // the hash or the comparison, so corners merged into it later do not change them.
                bones.insert(bones.end(), &cornerBones[i * 4], &cornerBones[i * 4] + 4);
                weights.insert(weights.end(), &cornerWeights[i * 4], &cornerWeights[i * 4] + 4);
            }
            indices[i] = v.index;
        }
    }

    payload.clear();
    // Seven 32-bit counts plus the arrays. Three distinct corners without optional layers or limbs
    // take 28 + 12 + 72 = 112 bytes. With limbs this is an upper bound, because unused names are
    // written empty.
    size_t total = 4 * 7 + indices.size() * 4 + (positions.size() + outNormals.size() + uv0.size() + uv1.size()) * 4 +
                   outColours.size() + bones.size() + weights.size() * 4;
    for (const std::string& limb : limbs)
        total += limb.size() + 1;
    payload.reserve(total);
    AppendU32(payload, static_cast<uint32_t>(corners));
    Append(payload, indices.data(), indices.size());
    AppendU32(payload, count);
    Append(payload, positions.data(), positions.size());
    Append(payload, outNormals.data(), outNormals.size());
    // An absent layer is written as a count of zero with no data after it; a present one has
    // exactly one entry per vertex.
    AppendU32(payload, colours != nullptr ? count : 0);
    Append(payload, outColours.data(), outColours.size());
    AppendU32(payload, uvs0 != nullptr ? count : 0);
    Append(payload, uv0.data(), uv0.size());
    AppendU32(payload, uvs1 != nullptr ? count : 0);
    Append(payload, uv1.data(), uv1.size());
    // One count covers two arrays here: four bone bytes per vertex, then four float weights per
    // vertex.
    AppendU32(payload, skin != nullptr ? count : 0);
    Append(payload, bones.data(), bones.size());
    Append(payload, weights.data(), weights.size());
    AppendU32(payload, static_cast<uint32_t>(limbs.size()));
    // A limb the skin does not link to still gets its terminator, so later names keep their
    // numbers. Arm, Hip and Leg with Hip unused are written as Arm, 0, 0, Leg, 0.
    for (const std::string& limb : limbs)
    {
        const size_t at = LowerBoundString(used, limb);
        if (at < used.size() && used[at] == limb)
            Append(payload, limb.data(), limb.size());
        payload.push_back(0);
    }
    return true;
}

// ---- The node ----------------------------------------------------------------------------------

CFbxMeshNode::CFbxMeshNode(const char16_t* name) : CFileNode<CNode>(name)
{
    SaveProperty().SetFlags(0);
}

// Used when a load starts and again when it ends, as the parent may have changed in between.
// Success also guarantees that the cast to CMesh in OnLoadSucceeded is not null.
bool CFbxMeshNode::CheckParent()
{
    CNode* parent = GetParent();
    if (parent == nullptr)
    {
        PrintLog(kLogWarning, u"Mesh:FBXNode %ls, Parent node don't exists.", GetPathText().c_str());
        return false;
    }
    if (!parent->TypeNameStartsWith(u"Mesh") || dynamic_cast<CMesh*>(parent) == nullptr)
    {
        PrintLog(kLogWarning, u"Mesh:FBXNode %ls, Parent node needs to be a Mesh.", GetPathText().c_str());
        return false;
    }
    return true;
}

// The node's own name, as UTF-8, selects the model in the file. A bad parent is refused before the
// ready state is cleared, so that state stays as it was.
bool CFbxMeshNode::StartLoad()
{
    if (!CheckParent())
        return false;
    SetOwnReady(false);
    // Shared with the job, which fills it in; the node collects it through TakeLoadResult once the
    // load is over.
    auto result = std::make_shared<CFbxMeshLoadResult>();
    return StartLoadJob(std::make_unique<CFbxMeshLoadJob>(GetHandle(), OpenFileForLoad(), result, ToUtf8(GetNameText()),
                                                          GetPathText()));
}

// Unpacks the payload completely into local lists before changing the mesh, so a payload that
// fails to read leaves the parent as it was.
bool CFbxMeshNode::OnLoadSucceeded(CEventPayload* event)
{
    // Setting the mesh's properties may run other code, after which this node may be gone. The
    // handle lets that be checked without touching a member.
    CHandle self(GetHandle());
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* result = dynamic_cast<CFbxMeshLoadResult*>(taken.get());
    if (result == nullptr || !CheckParent())
        return false;
    auto* mesh = dynamic_cast<CMesh*>(GetParent());
    CPayloadReader reader{result->payload.data(), result->payload.data() + result->payload.size()};
    uint32_t indexCount = 0, vertexCount = 0, colourCount = 0, uvCount = 0, uv1Count = 0, boneCount = 0, names = 0;
    std::vector<uint32_t> indices;
    std::vector<F32X3> positions, normals;
    std::vector<U8X4> colours, bones;
    std::vector<F32X2> uvs, uv1;
    std::vector<F32X4> weights;
    // Mirrors the write order of BuildFbxMeshPayload. Each list is sized before it is read, and
    // the first failed read stops the chain. The 64-bit factors keep large counts from wrapping:
    // 0x40000000 * 4 would be 0 in 32 bits.
    bool ok = reader.U32(indexCount) && (indices.resize(indexCount), reader.Read(indices.data(), indexCount * 4ull)) &&
              reader.U32(vertexCount) &&
              (positions.resize(vertexCount), reader.Read(positions.data(), vertexCount * 12ull)) &&
              (normals.resize(vertexCount), reader.Read(normals.data(), vertexCount * 12ull)) &&
              reader.U32(colourCount) &&
              (colours.resize(colourCount), reader.Read(colours.data(), colourCount * 4ull)) && reader.U32(uvCount) &&
              (uvs.resize(uvCount), reader.Read(uvs.data(), uvCount * 8ull)) && reader.U32(uv1Count) &&
              (uv1.resize(uv1Count), reader.Read(uv1.data(), uv1Count * 8ull)) && reader.U32(boneCount) &&
              (bones.resize(boneCount), reader.Read(bones.data(), boneCount * 4ull)) &&
              (weights.resize(boneCount), reader.Read(weights.data(), boneCount * 16ull)) && reader.U32(names);
    StringVector boneNames;
    // Names end at a zero byte, and empty ones are kept, since a name's position is its bone
    // number. For now each character holds one raw byte.
    for (uint32_t i = 0; ok && i < names; ++i)
    {
        std::u16string name;
        uint8_t c = 0;
        while ((ok = reader.Read(&c, 1)) && c != 0)
            name += static_cast<char16_t>(c);
        boneNames.push_back(name);
    }
    if (!ok)
        return CFileNodeCore::OnLoadFailed(event);
    // Bone names are UTF-8 in the file.
    for (std::u16string& name : boneNames)
    {
        std::string bytes(name.begin(), name.end());
        std::u16string wide;
        for (size_t i = 0; i < bytes.size();)
        {
            const uint8_t c = static_cast<uint8_t>(bytes[i]);
            // The lead byte tells how many bytes follow, and the mask below keeps its payload
            // bits. C3 A9 has one more: C3 & 1F is 3, and 3 << 6 | 29 gives E9.
            const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
            uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
            // The bound matters for a name cut off inside a sequence: decoding uses the bytes that
            // are there, and the step below then ends the loop.
            for (int k = 1; k <= extra && i + k < bytes.size(); ++k)
                code = (code << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
            i += static_cast<size_t>(extra) + 1;
            // Splits code points beyond 16 bits into a surrogate pair, the reverse of the joining
            // in ToUtf8.
            if (code >= 0x10000)
                wide += {static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)),
                         static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF))};
            else
                wide += static_cast<char16_t>(code);
        }
        name = wide;
    }
    constexpr uint32_t kListFlags = PropertyFlagCopied | PropertyFlagBinary;
    for (CProperty* list : std::initializer_list<CProperty*>{
             &mesh->IndexProperty(), &mesh->PositionProperty(), &mesh->NormalProperty(), &mesh->ColorOpacityProperty(),
             &mesh->UVProperty(), &mesh->BoneIndexProperty(), &mesh->BoneWeightProperty()})
        list->SetFlags(kListFlags);
    mesh->BoneProperty().SetFlags(PropertyFlagCopied);
    mesh->IndexProperty().Set(std::move(indices));
    mesh->PositionProperty().Set(std::move(positions));
    mesh->NormalProperty().Set(std::move(normals));
    mesh->ColorOpacityProperty().Set(std::move(colours));
    if (uvCount != 0)
    {
        // Both sets share one list, the second after the first. With 100 vertices and two sets
        // there are 200 entries, and vertex n finds its second pair at 100 + n.
        uvs.insert(uvs.end(), uv1.begin(), uv1.end());
        mesh->UVProperty().Set(std::move(uvs));
    }
    // Set even when the model has no skin, so that empty lists replace the influences of an
    // earlier load.
    mesh->BoneIndexProperty().Set(std::move(bones));
    mesh->BoneWeightProperty().Set(std::move(weights));
    mesh->BoneProperty().Set(boneNames);
    taken.reset();
    // From here on members are used again, so a destroyed node has to leave now. The mesh already
    // has its data, hence true.
    if (!self.IsAlive())
        return true;
    if (!CFileNodeCore::OnLoadSucceeded(event))
        return false;
    return IsOwnReady();
}

CNode* CreateFbxMeshNode(const char16_t* name)
{
    return new CFbxMeshNode(name);
}
