/*
 * Converts times and frame rates, looks up objects by id, tears the scene down, and copies three
 * sections of the tokenized element tree into the scene. Each of these stages finds its top-level
 * section and leaves the scene as it is when the section is absent. The connection and take stages
 * stop at the first malformed entry, leave the reason through SetFbxError and return false; the
 * settings stage reports no failure and passes over names it does not know. ParseFbxTakes reaches
 * the tree through the scene, so the scene's root element must be set before it runs.
 */
#include "engine/model/FbxScene.h"

#include "engine/model/FbxReader.h"

#include <string_view>

double FbxTimeToSeconds(int64_t time)
{
    return static_cast<double>(time) * (1.0 / 46186158000.0);
}

// The cast drops the fraction towards zero, so a time that goes to seconds and back may come out
// one unit smaller. Compare such times with a margin.
int64_t SecondsToFbxTime(double seconds)
{
    return static_cast<int64_t>(seconds * 46186158000.0);
}

// Mode 11 gives 24, mode 14 the custom rate passed in. A mode outside 0 to 14 gives -1, which a
// caller must test for before using the rate.
float FrameRateOfTimeMode(int32_t mode, float customFrameRate)
{
    switch (mode)
    {
    case 0: return 14.0f;
    case 1: return 120.0f;
    case 2: return 100.0f;
    case 3: return 60.0f;
    case 4: return 50.0f;
    case 5: return 48.0f;
    case 6:
    case 7: return 30.0f;
    case 8:
    case 9: return 29.970026f;
    case 10: return 25.0f;
    case 11: return 24.0f;
    case 12: return 1000.0f;
    case 13: return 23.976f;
    case 14: return customFrameRate;
    default: return -1.0f;
    }
}

CFbxIdMap::Entry* CFbxIdMap::Find(uint64_t id)
{
    const auto found = m_Index.find(id);
    return found == m_Index.end() ? nullptr : &m_Entries[found->second];
}

// The index maps an id to a position in m_Entries, not to an address, so it stays right when the
// entries grow. The size taken before the push is the new entry's position: the first id gets 0. A
// known id changes neither container.
CFbxIdMap::Entry& CFbxIdMap::FindOrInsert(uint64_t id)
{
    const auto [found, added] = m_Index.try_emplace(id, m_Entries.size());
    if (added)
        m_Entries.push_back({id, nullptr, nullptr});
    return m_Entries[found->second];
}

CFbxScene::~CFbxScene()
{
    // The objects' memory goes with the arena; their destructors free the lists they own.
    for (CFbxObject* object : m_AllObjects)
        object->~CFbxObject();
    // The root is destroyed on its own, so it must not be in m_AllObjects as well, or its
    // destructor would run twice.
    if (m_Root != nullptr)
        m_Root->~CFbxObject();
}

// If several takes share the name, the first in the list wins; null means there is none.
const FbxTakeInfo* CFbxScene::GetTakeInfo(std::string_view name) const
{
    for (const FbxTakeInfo& take : m_Takes)
        if (take.name.Equals(name))
            return &take;
    return nullptr;
}

namespace
{
bool Fail(const char* text)
{
    SetFbxError(text);
    return false;
}

CFbxElement* FindTopLevel(const CFbxElement* root, std::string_view name)
{
    return FindChild(root, name);
}
}

// After the kind a row holds from, to for "OO"; from, to, property for "OP"; from, property, to
// for "PO"; and from, property, to, property for "PP". A bad row ends the reading, and the rows
// before it stay in the list.
bool ParseFbxConnections(const CFbxElement* root, CFbxScene* scene)
{
    const CFbxElement* connections = FindTopLevel(root, "Connections");
    if (connections == nullptr)
        return true;
    if (scene->m_Connections.capacity() < 1024)
        scene->m_Connections.reserve(1024);
    for (const CFbxElement* row = connections->m_FirstChild; row != nullptr; row = row->m_Sibling)
    {
        const CFbxElementProperty* kind = row->m_FirstProperty;
        const CFbxElementProperty* second = kind != nullptr ? kind->m_Next : nullptr;
        const CFbxElementProperty* third = second != nullptr ? second->m_Next : nullptr;
        // The third value may be a string because "PO" and "PP" name the source's property there.
        if (kind == nullptr || kind->GetType() != 'S' || second == nullptr || second->GetType() != 'L' ||
            third == nullptr || (third->GetType() != 'L' && third->GetType() != 'S'))
            return Fail("Invalid connection");
        const CFbxElementProperty* fourth = third->m_Next;
        FbxConnection connection;
        connection.from = second->m_Value.ToU64();
        const FbxValueView& text = kind->m_Value;
        if (text.Equals("OO"))
        {
            connection.kind = FbxConnectionKind::ObjectObject;
            connection.to = third->m_Value.ToU64();
        }
        else if (text.Equals("OP"))
        {
            if (fourth == nullptr)
                return Fail("Invalid connection");
            connection.kind = FbxConnectionKind::ObjectProperty;
            connection.to = third->m_Value.ToU64();
            connection.toProperty = fourth->m_Value;
        }
        else if (text.Equals("PO"))
        {
            if (fourth == nullptr)
                return Fail("Invalid connection");
            connection.kind = FbxConnectionKind::PropertyObject;
            connection.fromProperty = third->m_Value;
            connection.to = fourth->m_Value.ToU64();
        }
        else if (text.Equals("PP"))
        {
            if (fourth == nullptr || fourth->m_Next == nullptr)
                return Fail("Invalid connection");
            connection.kind = FbxConnectionKind::PropertyProperty;
            connection.fromProperty = third->m_Value;
            connection.to = fourth->m_Value.ToU64();
            connection.toProperty = fourth->m_Next->m_Value;
        }
        else
            return Fail("Not supported");
        scene->m_Connections.push_back(connection);
    }
    return true;
}

namespace
{
// Two 'L' properties as seconds; false when either is missing or of another type.
bool ReadTimeRange(const CFbxElement* element, double& from, double& to)
{
    const CFbxElementProperty* first = element->m_FirstProperty;
    const CFbxElementProperty* second = first != nullptr ? first->m_Next : nullptr;
    if (first == nullptr || second == nullptr || first->GetType() != 'L' || second->GetType() != 'L')
        return false;
    // Both values have passed by now, so a failed read leaves from and to as they were.
    from = FbxTimeToSeconds(first->m_Value.ToI64());
    to = FbxTimeToSeconds(second->m_Value.ToI64());
    return true;
}
}

bool ParseFbxTakes(CFbxScene* scene)
{
    const CFbxElement* takes = FindTopLevel(scene->m_RootElement, "Takes");
    if (takes == nullptr)
        return true;
    for (const CFbxElement* element = takes->m_FirstChild; element != nullptr; element = element->m_Sibling)
    {
        // Passes over other children, such as the "Current" entry that the two-bone samples write.
        if (!element->m_Name.Equals("Take"))
            continue;
        // Joins the scene only once it is complete, so a bad take leaves no half-filled entry. The
        // file name and both time ranges are optional and keep this struct's defaults when absent.
        FbxTakeInfo take;
        const CFbxElementProperty* name = element->m_FirstProperty;
        if (name == nullptr || name->GetType() != 'S')
            return Fail("Invalid name in take");
        take.name = name->m_Value;
        if (const CFbxElement* file = FindChild(element, "FileName"))
        {
            if (file->m_FirstProperty == nullptr || file->m_FirstProperty->GetType() != 'S')
                return Fail("Invalid filename in take");
            take.fileName = file->m_FirstProperty->m_Value;
        }
        // For the strip sample's "Bend" the range 0 to 44646619400 units becomes 0 to about 0.967
        // seconds.
        if (const CFbxElement* local = FindChild(element, "LocalTime"))
            if (!ReadTimeRange(local, take.localTimeFrom, take.localTimeTo))
                return Fail("Invalid local time in take");
        if (const CFbxElement* reference = FindChild(element, "ReferenceTime"))
            if (!ReadTimeRange(reference, take.referenceTimeFrom, take.referenceTimeTo))
                return Fail("Invalid reference time in take");
        scene->m_Takes.push_back(take);
    }
    return true;
}

void ParseFbxGlobalSettings(const CFbxElement* root, CFbxScene* scene)
{
    const CFbxElement* rows = FindChild(FindTopLevel(root, "GlobalSettings"), "Properties70");
    if (rows == nullptr)
        return;
    FbxGlobalSettings& settings = scene->m_GlobalSettings;
    struct IntField
    {
        std::string_view name;
        int32_t FbxGlobalSettings::*field;
    };
    // Each entry ties a row's name to the field it fills, so another integer setting needs just
    // one more line here.
    static const IntField kInts[] = {{"UpAxis", &FbxGlobalSettings::UpAxis},
                                     {"UpAxisSign", &FbxGlobalSettings::UpAxisSign},
                                     {"FrontAxis", &FbxGlobalSettings::FrontAxis},
                                     {"FrontAxisSign", &FbxGlobalSettings::FrontAxisSign},
                                     {"CoordAxis", &FbxGlobalSettings::CoordAxis},
                                     {"CoordAxisSign", &FbxGlobalSettings::CoordAxisSign},
                                     {"OriginalUpAxis", &FbxGlobalSettings::OriginalUpAxis},
                                     {"OriginalUpAxisSign", &FbxGlobalSettings::OriginalUpAxisSign},
                                     {"TimeMode", &FbxGlobalSettings::TimeMode}};
    struct FloatField
    {
        std::string_view name;
        float FbxGlobalSettings::*field;
    };
    static const FloatField kFloats[] = {{"UnitScaleFactor", &FbxGlobalSettings::UnitScaleFactor},
                                         {"OriginalUnitScaleFactor", &FbxGlobalSettings::OriginalUnitScaleFactor},
                                         {"CustomFrameRate", &FbxGlobalSettings::CustomFrameRate}};
    for (const CFbxElement* row = rows->m_FirstChild; row != nullptr; row = row->m_Sibling)
    {
        const CFbxElementProperty* first = row->m_FirstProperty;
        if (first == nullptr)
            continue;
        // The value is the fifth property, behind the name, two type strings and the flags. A
        // shorter row changes no setting, and of two rows with the same name the later one counts.
        const CFbxElementProperty* value = row->GetProperty(4);
        if (value != nullptr)
        {
            const FbxValueView& name = first->m_Value;
            for (const IntField& field : kInts)
                if (name.Equals(field.name))
                    settings.*field.field = value->m_Value.ToInt();
            for (const FloatField& field : kFloats)
                if (name.Equals(field.name))
                    settings.*field.field = static_cast<float>(value->m_Value.ToDouble());
            if (name.Equals("TimeSpanStart"))
                settings.TimeSpanStart = FbxTimeToSeconds(static_cast<int64_t>(value->m_Value.ToU64()));
            else if (name.Equals("TimeSpanStop"))
                settings.TimeSpanStop = FbxTimeToSeconds(static_cast<int64_t>(value->m_Value.ToU64()));
        }
        // Worked out again after each row because TimeMode and CustomFrameRate may come in either
        // order: if mode 14 is read first, the rate is corrected once the CustomFrameRate row
        // arrives.
        scene->m_SceneFrameRate = FrameRateOfTimeMode(settings.TimeMode, settings.CustomFrameRate);
    }
}
