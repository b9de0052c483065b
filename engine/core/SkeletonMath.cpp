/*
 * Composes and tidies bone matrices and keeps vectors in sorted order. A matrix is sixteen floats
 * stored row by row, with the translation in elements 12 to 14. The two sorted inserts first run
 * their lower-bound search and then compare only the entry found there, so they rely on a list
 * already sorted by that same search's comparison. InsertU32At checks no order: its caller chooses
 * the position.
 */
#include "engine/core/SkeletonMath.h"

#include "engine/core/Node.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kFloatEpsilon = 1.1920929e-7f;

// The empty name of a dead handle sorts first, as an empty node name would.
const CName& NameOf(const CHandle& handle)
{
    static const CName empty;
    const CNode* node = handle.As<CNode>();
    return node != nullptr ? node->GetNameKey() : empty;
}

int CompareBytes(std::string_view a, std::string_view b)
{
    // An empty view may carry a null data pointer, which memcmp must not receive, so a shorter
    // length of 0 skips it. Otherwise "ab" sorts before "abc", and "abc" before "b".
    const size_t shorter = a.size() < b.size() ? a.size() : b.size();
    if (const int order = shorter == 0 ? 0 : std::memcmp(a.data(), b.data(), shorter); order != 0)
        return order;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
} // namespace

F32X4X4 ComposeMatrix(const F32X3& scale, const F32X4& q, const F32X3& t)
{
    F32X4X4 m{};
    QuaternionToMatrix(m, q);
    const float s[3] = {scale.x + kFloatEpsilon, scale.y + kFloatEpsilon, scale.z + kFloatEpsilon};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r * 4 + c] *= s[c];
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    m.m[15] = 1.0f;
    return m;
}

void NormalizeMatrixRotation(F32X4X4& destination, const F32X4X4& source)
{
    for (int r = 0; r < 3; ++r)
    {
        // The whole row is read before any of it is written, which is what lets destination and
        // source be the same matrix. The row needs a nonzero length.
        const float* row = &source.m[r * 4];
        const float inverse = 1.0f / std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        const float x = row[0] * inverse, y = row[1] * inverse, z = row[2] * inverse;
        destination.m[r * 4] = x;
        destination.m[r * 4 + 1] = y;
        destination.m[r * 4 + 2] = z;
    }
}

void RoundMatrixTo5Decimals(F32X4X4& matrix)
{
    for (float& v : matrix.m)
    {
        // 0.123456 becomes 12345.6, rounds to 12346 and returns as 0.12346; the scaling back runs
        // in double and is narrowed once.
        const float scaled = v * 100000.0f;
        v = static_cast<float>(static_cast<double>(std::round(scaled)) * 0.00001);
    }
}

void InsertU32At(std::vector<uint32_t>& values, size_t index, uint32_t value)
{
    if (index >= values.size())
        values.push_back(value);
    else
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(index), value);
}

size_t LowerBoundHandleByName(const std::vector<CHandle>& handles, const CHandle& handle)
{
    const CName& name = NameOf(handle);
    size_t low = 0, high = handles.size();
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        const CName& other = NameOf(handles[middle]);
        if (!(other == name) && other.Compare(name) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

size_t InsertHandleSortedByName(std::vector<CHandle>& handles, const CHandle& handle)
{
    const size_t at = LowerBoundHandleByName(handles, handle);
    if (at < handles.size() && handles[at] == handle)
        return at;
    handles.insert(handles.begin() + static_cast<std::ptrdiff_t>(at), handle);
    return at;
}

size_t LowerBoundString(const std::vector<std::string>& strings, std::string_view text)
{
    size_t low = 0, high = strings.size();
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        if (CompareBytes(strings[middle], text) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

size_t InsertSortedUniqueString(std::vector<std::string>& strings, std::string_view text)
{
    const size_t at = LowerBoundString(strings, text);
    if (at < strings.size() && strings[at] == text)
        return at;
    // The string is built before the vector moves its elements, so text may view one of them.
    strings.insert(strings.begin() + static_cast<std::ptrdiff_t>(at), std::string(text));
    return at;
}
