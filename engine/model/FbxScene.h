#pragma once
// An FBX scene as ParseFbx returns it: the file copy, the element tree and its arena, the objects,
// and the sections read around them (connections, takes, global settings). A scene belongs to the
// thread that parsed it; it is filled once and only read afterwards.
#include "engine/model/FbxElement.h"
#include "engine/model/FbxObject.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

/// FBX time units to the second.
constexpr int64_t kFbxTicksPerSecond = 46186158000;

double FbxTimeToSeconds(int64_t time);
int64_t SecondsToFbxTime(double seconds);
/// Frames per second of a "TimeMode"; mode 14 gives the custom rate, unknown modes -1.
float FrameRateOfTimeMode(int32_t mode, float customFrameRate);

struct FbxGlobalSettings
{
    int32_t UpAxis = 0;
    int32_t UpAxisSign = 1;
    int32_t FrontAxis = 1;
    int32_t FrontAxisSign = 1;
    int32_t CoordAxis = 0;
    int32_t CoordAxisSign = 1;
    int32_t OriginalUpAxis = 0;
    int32_t OriginalUpAxisSign = 1;
    float UnitScaleFactor = 1.0f;
    float OriginalUnitScaleFactor = 1.0f;
    double TimeSpanStart = 0.0;
    double TimeSpanStop = 0.0;
    int32_t TimeMode = 0;
    float CustomFrameRate = -1.0f;
};

struct FbxTakeInfo
{
    FbxValueView name;
    FbxValueView fileName;
    /// Seconds; 0 when the take has no "LocalTime" or "ReferenceTime".
    double localTimeFrom = 0.0;
    double localTimeTo = 0.0;
    double referenceTimeFrom = 0.0;
    double referenceTimeTo = 0.0;
};

enum class FbxConnectionKind : int32_t
{
    ObjectObject = 0,
    ObjectProperty = 1,
    PropertyObject = 2,
    PropertyProperty = 3
};

struct FbxConnection
{
    FbxConnectionKind kind = FbxConnectionKind::ObjectObject;
    /// The child (source) object's id.
    uint64_t from = 0;
    /// The parent (destination) object's id.
    uint64_t to = 0;
    FbxValueView fromProperty;
    FbxValueView toProperty;
};

struct FbxVideo
{
    FbxValueView fileName;
    FbxValueView content;
    FbxValueView mediaName;
};

/// Object ids to their element and object. Walked in the order ids were first entered, so the
/// object lists follow the file's order.
class CFbxIdMap
{
public:
    struct Entry
    {
        uint64_t id = 0;
        const CFbxElement* element = nullptr;
        CFbxObject* object = nullptr;
    };

    Entry* Find(uint64_t id);
    /// The entry of the id, made empty when absent.
    Entry& FindOrInsert(uint64_t id);
    std::vector<Entry>& Entries() { return m_Entries; }

private:
    std::unordered_map<uint64_t, size_t> m_Index;
    std::vector<Entry> m_Entries;
};

class CFbxScene
{
public:
    CFbxScene() = default;
    ~CFbxScene();
    CFbxScene(const CFbxScene&) = delete;
    CFbxScene& operator=(const CFbxScene&) = delete;

    /// Runs every object's destructor and frees the scene with its arena and file copy.
    void Destroy() { delete this; }

    const CFbxElement* GetRootElement() const { return m_RootElement; }
    CFbxObject* GetRoot() const { return m_Root; }
    size_t GetMeshCount() const { return m_Meshes.size(); }
    CFbxMesh* GetMesh(size_t index) const { return m_Meshes[index]; }
    size_t GetGeometryCount() const { return m_Geometries.size(); }
    CFbxGeometry* GetGeometry(size_t index) const { return m_Geometries[index]; }
    size_t GetAnimationStackCount() const { return m_AnimationStacks.size(); }
    CFbxAnimationStack* GetAnimationStack(size_t index) const { return m_AnimationStacks[index]; }
    size_t GetCameraCount() const { return m_Cameras.size(); }
    CFbxCamera* GetCamera(size_t index) const { return m_Cameras[index]; }
    size_t GetLightCount() const { return m_Lights.size(); }
    CFbxLight* GetLight(size_t index) const { return m_Lights[index]; }
    CFbxObject* const* GetAllObjects() const { return m_AllObjects.empty() ? nullptr : m_AllObjects.data(); }
    size_t GetAllObjectCount() const { return m_AllObjects.size(); }
    size_t GetVideoCount() const { return m_Videos.size(); }
    FbxValueView GetVideoContent(size_t index) const { return m_Videos[index].content; }
    FbxValueView GetVideoFileName(size_t index) const { return m_Videos[index].fileName; }
    /// The first take named exactly so, or null.
    const FbxTakeInfo* GetTakeInfo(std::string_view name) const;
    size_t GetTakeCount() const { return m_Takes.size(); }
    const FbxTakeInfo& GetTake(size_t index) const { return m_Takes[index]; }
    float GetSceneFrameRate() const { return m_SceneFrameRate; }
    const FbxGlobalSettings& GetGlobalSettings() const { return m_GlobalSettings; }
    const std::vector<FbxConnection>& GetConnections() const { return m_Connections; }
    /// The file's version (binary form), 0 for the text form.
    uint32_t GetVersion() const { return m_Version; }

    CFbxElement* m_RootElement = nullptr;
    CFbxObject* m_Root = nullptr;
    float m_SceneFrameRate = -1.0f;
    FbxGlobalSettings m_GlobalSettings;
    CFbxIdMap m_IdMap;
    std::vector<CFbxObject*> m_AllObjects;
    std::vector<CFbxMesh*> m_Meshes;
    std::vector<CFbxGeometry*> m_Geometries;
    std::vector<CFbxAnimationStack*> m_AnimationStacks;
    std::vector<CFbxCamera*> m_Cameras;
    std::vector<CFbxLight*> m_Lights;
    std::vector<FbxConnection> m_Connections;
    /// The file's bytes and 8 zero bytes after them, so text conversions always meet an end.
    std::unique_ptr<uint8_t[]> m_File;
    std::vector<FbxTakeInfo> m_Takes;
    std::vector<FbxVideo> m_Videos;
    FbxArena m_Arena;
    uint32_t m_Version = 0;
};

bool ParseFbxConnections(const CFbxElement* root, CFbxScene* scene);
bool ParseFbxTakes(CFbxScene* scene);
void ParseFbxGlobalSettings(const CFbxElement* root, CFbxScene* scene);
