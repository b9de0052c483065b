// Animation stacks, layers, curve nodes and curves, and the linear evaluation of a curve node.
#include "engine/model/FbxReader.h"

#include <algorithm>

// The three small constructors here differ only in the type tag they hand to CFbxObject. GetLayer
// compares that tag before its static_cast, so the tag must match the class.
CFbxAnimationStack::CFbxAnimationStack(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::AnimationStack, false)
{
}

CFbxAnimationLayer::CFbxAnimationLayer(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::AnimationLayer, false)
{
}

CFbxAnimationCurve::CFbxAnimationCurve(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::AnimationCurve, false)
{
}

CFbxAnimationCurveNode::CFbxAnimationCurveNode(CFbxScene* scene, const CFbxElement* element)
    : CFbxObject(scene, element, FbxObjectType::AnimationCurveNode, false)
{
    // Each axis takes its default from the fifth property of its Properties70 row. An axis without
    // the row, or with a shorter one, keeps the value the member started with.
    static const char* const kNames[] = {"d|X", "d|Y", "d|Z"};
    for (int c = 0; c < 3; ++c)
    {
        const CFbxElement* row = FindProperties70Row(element, kNames[c]);
        if (const CFbxElementProperty* value = row != nullptr ? row->GetProperty(4) : nullptr)
            m_Defaults[c] = static_cast<float>(value->m_Value.ToDouble());
    }
}

// Layers are found by walking the scene's connections, so the index follows connection order and
// each call costs a full scan in the worst case.
CFbxAnimationLayer* CFbxAnimationStack::GetLayer(size_t index) const
{
    if (m_Element == nullptr || m_Element->m_FirstProperty == nullptr)
        return nullptr;
    const uint64_t id = m_Element->m_FirstProperty->m_Value.ToU64();
    size_t found = 0;
    for (const FbxConnection& connection : m_Scene->m_Connections)
    {
        if (connection.to != id)
            continue;
        const CFbxIdMap::Entry* entry = m_Scene->m_IdMap.Find(connection.from);
        if (entry == nullptr || entry->object == nullptr || entry->object->m_Type != FbxObjectType::AnimationLayer)
            continue;
        // Only links that resolve to a layer get this far, so other objects tied to the stack do
        // not shift the index.
        if (found++ == index)
            return static_cast<CFbxAnimationLayer*>(entry->object);
    }
    return nullptr;
}

// The bone is matched by identity and the property by exact bytes; the first match in list order
// wins.
CFbxAnimationCurveNode* CFbxAnimationLayer::FindCurveNode(const CFbxObject* bone, std::string_view property) const
{
    for (CFbxAnimationCurveNode* node : m_CurveNodes)
        if (node->m_Bone == bone && node->m_BoneLinkProperty.Equals(property))
            return node;
    return nullptr;
}

CFbxAnimationCurveNode* CFbxAnimationLayer::GetCurveNode(int64_t index) const
{
    return index < 0 || static_cast<uint64_t>(index) >= m_CurveNodes.size() ? nullptr : m_CurveNodes[index];
}

// Each axis is worked out alone, so one may follow its curve while another uses its default.
FbxVec3 CFbxAnimationCurveNode::Evaluate(double seconds) const
{
    // Key times are whole ticks, 46186158000 to the second, and the cast drops any fraction: 0.5 s
    // becomes 23093079000.
    const int64_t ticks = static_cast<int64_t>(seconds * 46186158000.0);
    float result[3];
    for (int c = 0; c < 3; ++c)
    {
        const CFbxAnimationCurve* curve = m_Curves[c].curve;
        // A curve without keys has no value of its own: the default stands in.
        if (curve == nullptr || curve->m_Times.empty())
        {
            result[c] = m_Defaults[c];
            continue;
        }
        const std::vector<int64_t>& k = curve->m_Times;
        const std::vector<float>& v = curve->m_Values;
        // Times outside the curve are held to its ends, so there is no extrapolation.
        const int64_t e = std::min(std::max(ticks, k.front()), k.back());
        // The search needs ascending times and starts at the second key so that i - 1 exists. With
        // keys 0, 100 and 200 and e = 150 it stops at i = 2, and f is 0.5.
        const auto at = std::lower_bound(k.begin() + 1, k.end(), e);
        // As e is at most the last key, the end is reached only by a curve with a single key.
        if (at == k.end())
        {
            result[c] = v[0];
            continue;
        }
        const size_t i = static_cast<size_t>(at - k.begin());
        // The division below would otherwise be zero by zero.
        if (k[i] == k[i - 1])
        {
            // Two keys at one time: the earlier one holds up to it.
            result[c] = v[i - 1];
            continue;
        }
        // The tick differences are divided as doubles and narrowed only afterwards, as a float
        // cannot hold large tick counts exactly.
        const float f = static_cast<float>(static_cast<double>(e - k[i - 1]) / static_cast<double>(k[i] - k[i - 1]));
        result[c] = (1.0f - f) * v[i - 1] + f * v[i];
    }
    return {result[0], result[1], result[2]};
}

// On failure the caller still gets the curve, with the flag set to true and the error text
// recorded.
FbxParsed ParseFbxAnimationCurve(CFbxScene* scene, const CFbxElement* element, FbxArena& arena)
{
    CFbxAnimationCurve* curve = arena.New<CFbxAnimationCurve>(scene, element);
    const CFbxElement* times = FindChild(element, "KeyTime");
    const CFbxElement* values = FindChild(element, "KeyValueFloat");
    auto fail = [&] {
        SetFbxError("Invalid animation curve");
        return FbxParsed{curve, true};
    };
    if (times != nullptr && times->m_FirstProperty != nullptr)
    {
        const CFbxElementProperty* property = times->m_FirstProperty;
        // The count is the file's word: checked against the payload before it sizes anything.
        if (!FbxArrayCountFits(property))
            return fail();
        curve->m_Times.resize(property->GetCount());
        if (!property->GetValues(curve->m_Times.data(), curve->m_Times.size() * sizeof(int64_t)))
            return fail();
    }
    if (values != nullptr && values->m_FirstProperty != nullptr)
    {
        const CFbxElementProperty* property = values->m_FirstProperty;
        if (!FbxArrayCountFits(property))
            return fail();
        curve->m_Values.resize(property->GetCount());
        if (!property->GetValues(curve->m_Values.data(), curve->m_Values.size() * sizeof(float)))
            return fail();
    }
    // Evaluate uses one index for both arrays, so their lengths must agree. A curve with neither
    // array passes as 0 and 0 and evaluates to the defaults.
    if (curve->m_Times.size() != curve->m_Values.size())
        return fail();
    return {curve, false};
}
