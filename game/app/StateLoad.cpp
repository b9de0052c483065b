#include "game/app/StateLoad.h"

#include "engine/core/Frame.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyReference.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/render/Shader.h"
#include "engine/ui/Ui.h"
#include "engine/ui/Localization.h"
#include "game/entity/EntityTypeTable.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>

namespace
{
CHandle g_StateLoadNode;
CHandle g_StateLoadShaderNode;
uint32_t FinishDevicePrograms(uint32_t budgetMs, uint32_t start)
{
    return FinishShaderPrograms(budgetMs, start);
}

void CompileDeviceList(const StringVector& list, uint32_t first, uint32_t count)
{
    CompileShaderList(list, first, count);
}

// The render device's program cache serves the loading states unless a test puts others in.
CShaderCacheServices g_ShaderServices{FinishDevicePrograms, CompileDeviceList};
uint32_t g_ShaderCacheCursor = 0;

constexpr const char16_t* kEnglishDefinitionPath = u"/Tarvion/Language/List/en/Definition";

/// Tags of the node files below "/Tarvion" as State:Load walks them.
constexpr int32_t kTagNotStarted = -1;
constexpr int32_t kTagStarted = 0;
/// The file's failed load was reported once; it is not reported again.
constexpr int32_t kTagFailureReported = 1;

bool IsEvent(const char16_t* name, const char16_t* expected)
{
    return name != nullptr && std::u16string_view(name) == expected;
}

/// The `Loaded` of a node file, pulled; false when it has none.
bool IsNodeFileLoaded(CNode* node)
{
    CProperty* loaded = node->FindProperty(CName(u"Loaded")).As<CProperty>();
    if (loaded == nullptr || loaded->GetType() != ValueTypeBool)
        return false;
    return static_cast<CPropertyBool*>(loaded)->Get();
}

bool StateEndHandler(CEventPayload* event, void* userData)
{
    // The state removes this record when it is left or destroyed, so the pointer is live here.
    CStateLoadShader* state = static_cast<CStateLoadShader*>(userData);
    if (state == nullptr || !state->GetHandle().IsAlive())
        return false;
    state->OnEvent(event, event->GetName());
    return true;
}

/// The shader cache list: the texts of the child "Value" of the cache node (its `Value`, or the
/// `Data` of a `String:Vector`); null when the node, its child or a text list is missing.
CPropertyStringVector* FindShaderCacheList()
{
    CNode* cache = FindNodeAtPath(kShaderCachePath).As<CNode>();
    if (cache == nullptr)
        return nullptr;
    CNode* valueNode = cache->FindChild(CName(u"Value")).As<CNode>();
    if (valueNode == nullptr)
        return nullptr;
    // A `String:Vector` value node keeps its list in `Data` (its `Value` is the selected text).
    for (const char16_t* name : {u"Value", u"Data"})
    {
        CProperty* list = valueNode->FindProperty(CName(name)).As<CProperty>();
        if (list != nullptr && list->GetType() == ValueTypeStringVector)
            return static_cast<CPropertyStringVector*>(list);
    }
    return nullptr;
}
}

// ---- State:Load ---------------------------------------------------------------------------

CStateLoad::CStateLoad(const char16_t* name)
    : CState(name), m_Progress(u"Progress", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_FileName(u"FileName", u"", 0)
{
    AddProperties({&m_Progress, &m_FileName});
}

CStateLoad::~CStateLoad()
{
    RemovePropertiesDownTo(&m_Progress);
}

void CStateLoad::Enter(const CHandle& previous)
{
    CHandle self(GetHandle());
    m_FileName.Set(u"Entity");
    m_Progress.Set(-1.0f);
    if (CNode* shipping = FindNodeAtPath(u"/Tarvion/Property/Shipping").As<CNode>())
    {
        CProperty* value = shipping->FindProperty(CName(u"Value")).As<CProperty>();
        if (value != nullptr && value->GetType() == ValueTypeBool)
            value->SetBool(true);
    }
    if (!self.IsAlive())
        return;
    EnterCommon(previous);
}

void CStateLoad::OnEvent(CEventPayload*, const char16_t* name)
{
    if (IsEvent(name, kStateBeginEvent))
        m_Progress.Set(0.0f);
}

void CStateLoad::Update()
{
    const float progress = m_Progress.Get();
    if (!(progress >= 0.0f && progress < 1.0f))
        return;

    // Looked up again while missing: the game module may not have built its tree yet.
    if (!m_Root.IsAlive())
        m_Root = FindNodeAtPath(u"/Tarvion");
    CNode* root = m_Root.As<CNode>();
    if (root == nullptr)
        return;

    uint32_t considered = 0;
    uint32_t loaded = 0;
    bool waiting = false;
    // A load started here may finish at once and rebuild nodes; walk a copy of the handles.
    const std::vector<CHandle> children = root->GetChildren();
    for (const CHandle& handle : children)
    {
        CNode* child = handle.As<CNode>();
        if (child == nullptr || !child->TypeNameStartsWith(u"Group:File") ||
            child->GetNameText() == u"Debug")
            continue;
        ++considered;
        if (waiting)
            continue;
        if (IsNodeFileLoaded(child))
        {
            // A failed load ends like any other and counts as done; it is named once, so that a
            // missing or broken file does not pass without a word.
            CGroupFile* group = dynamic_cast<CGroupFile*>(child);
            if (child->GetTag() == kTagStarted && group != nullptr && group->LastLoadFailed())
            {
                child->SetTag(kTagFailureReported);
                PrintLog(kLogError, u"Load : %ls could not be loaded", child->GetNameText().c_str());
            }
            ++loaded;
            continue;
        }
        waiting = true;
        if (child->GetTag() == kTagNotStarted)
        {
            child->SetTag(kTagStarted);
            if (CFileNodeCore* file = AsFileNode(child))
                file->LoadProperty().Send(CHandle());
        }
    }

    // With nothing to load the work is done.
    const float fraction = considered == 0 ? 1.0f : static_cast<float>(loaded) / static_cast<float>(considered);
    m_Progress.Set(std::max(m_Progress.Get(), fraction));
    if (m_Progress.Get() > 0.99999f)
    {
        // The files finished in whatever order the workers took: the entities' ids, and with them
        // every instance seed of a game, are made the same for every run now that all are in.
        RenumberEntityTypeIds();
        PostEvent(kStateSuccessEvent, 0.0);
    }
}

void CStateLoad::Leave(const CHandle& next)
{
    CHandle self(GetHandle());
    // English is the fallback language.
    if (CSystemLocalization* localization = GetLocalizationSystem())
    {
        CProperty* language = localization->FindProperty(CName(u"Language")).As<CProperty>();
        if (language != nullptr && language->GetType() == ValueTypeReference)
        {
            CPropertyReference* reference = static_cast<CPropertyReference*>(language);
            if (!reference->GetTargetNode().IsAlive())
                reference->SetLinkText(kEnglishDefinitionPath);
        }
    }
    if (!self.IsAlive())
        return;
    LeaveCommon(next);
}

// ---- State:LoadShader ---------------------------------------------------------------------

CStateLoadShader::CStateLoadShader(const char16_t* name)
    : CState(name), m_Progress(u"Progress", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
    AddProperty(&m_Progress);
}

CStateLoadShader::~CStateLoadShader()
{
    if (m_EndSubscribed)
        UnregisterEventHandler(kStateEndEvent, &StateEndHandler, this, nullptr, nullptr);
    RemovePropertiesDownTo(&m_Progress);
}

void CStateLoadShader::Enter(const CHandle& previous)
{
    CHandle self(GetHandle());
    m_Progress.Set(-0.01f);
    if (!self.IsAlive())
        return;
    if (!m_EndSubscribed)
    {
        RegisterEventHandler(kStateEndEvent, &StateEndHandler, this, nullptr, nullptr);
        m_EndSubscribed = true;
    }
    EnterCommon(previous);
}

void CStateLoadShader::Leave(const CHandle& next)
{
    if (m_EndSubscribed)
    {
        UnregisterEventHandler(kStateEndEvent, &StateEndHandler, this, nullptr, nullptr);
        m_EndSubscribed = false;
    }
    LeaveCommon(next);
}

void CStateLoadShader::OnEvent(CEventPayload*, const char16_t* name)
{
    if (IsEvent(name, kStateBeginEvent))
    {
        m_Progress.Set(0.0f);
        m_ChunkTarget = 0.0f;
        if (CPropertyStringVector* list = FindShaderCacheList())
        {
            const size_t n = list->Get().size();
            if (n != 0)
                PrintLog(kLogInfo, u"Shader cache : %u shaders will be pre-compiled", static_cast<unsigned>(n));
        }
        else
        {
            // A first start has no cache yet.
            PrintLog(kLogInfo, u"Shader cache : %ls has no list; nothing to pre-compile", kShaderCachePath);
        }
    }
    else if (IsEvent(name, kStateEndEvent))
    {
        g_ShaderCacheCursor = 0;
        PrintLog(kLogInfo, u"Shader cache : Compiled");
        PostEvent(kStateSuccessEvent, 1.0);
    }
}

void CStateLoadShader::Update()
{
    Update(GetFrameDeltaF64());
}

void CStateLoadShader::Update(double frameSeconds)
{
    const float progress = m_Progress.Get();
    if (!(progress >= 0.0f && progress < 1.0f))
        return;

    // A missing list counts as empty: waiting for one would hold the loading screen for ever.
    CPropertyStringVector* listProperty = FindShaderCacheList();
    static const StringVector kNoList;
    const StringVector& list = listProperty != nullptr ? listProperty->Get() : kNoList;
    const size_t n = list.size();

    if (n == 0)
    {
        m_ChunkTarget = 1.0f;
    }
    else
    {
        double perFrame = frameSeconds * 150.0;
        if (!(perFrame >= 0.0))
            perFrame = 0.0;
        const double step = std::min(perFrame, 5.0) / static_cast<double>(n);
        m_ChunkTarget = std::min(static_cast<float>(m_ChunkTarget + step), 1.0f);
    }

    CollectFinishedShaderPrograms(100);

    // Both bounds in double: a float product just below n must not round up to n.
    const int64_t first = progress == 0.0f ? -1 : static_cast<int64_t>(static_cast<double>(progress) * n);
    const int64_t last =
        m_ChunkTarget > 1.0f ? static_cast<int64_t>(n) : static_cast<int64_t>(static_cast<double>(m_ChunkTarget) * n);
    if (first == last)
        return;

    // Entries first + 1 to last, kept inside the list (the last bound reaches n at the end).
    const int64_t begin = first + 1;
    const int64_t end = std::min<int64_t>(last, static_cast<int64_t>(n) - 1);
    if (begin <= end)
    {
        PrintLog(kLogInfo, u"Shader cache : Compiling");
        if (g_ShaderServices.compileShaderList != nullptr)
            g_ShaderServices.compileShaderList(list, static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin + 1));
    }

    if (m_ChunkTarget == 1.0f)
    {
        // Past 1, so that "State:End" goes out only once.
        m_ChunkTarget = 1.1f;
        PostEvent(kStateEndEvent, 1.0);
    }
    m_Progress.Set(std::min(m_ChunkTarget, 1.0f));
}

// ---- Shader cache -------------------------------------------------------------------------

void SetShaderCacheServices(const CShaderCacheServices& services)
{
    g_ShaderServices = services;
}

uint32_t GetShaderCacheCursor()
{
    return g_ShaderCacheCursor;
}

void SetShaderCacheCursor(uint32_t cursor)
{
    g_ShaderCacheCursor = cursor;
}

void CollectFinishedShaderPrograms(uint32_t budgetMs)
{
    if (g_ShaderServices.finishShaderPrograms != nullptr)
        g_ShaderCacheCursor = g_ShaderServices.finishShaderPrograms(budgetMs, g_ShaderCacheCursor);
}

// ---- Types --------------------------------------------------------------------------------

CNode* CreateStateLoadNode(const char16_t* name)
{
    return MakeSingleInstance<CStateLoad>(g_StateLoadNode, name);
}

CNode* CreateStateLoadShaderNode(const char16_t* name)
{
    return MakeSingleInstance<CStateLoadShader>(g_StateLoadShaderNode, name);
}

const CHandle& GetStateLoadNode()
{
    return g_StateLoadNode;
}

const CHandle& GetStateLoadShaderNode()
{
    return g_StateLoadShaderNode;
}

void RegisterStateLoadTypes()
{
    RegisterNodeType(u"State:Load", u"", &CreateStateLoadNode, true);
    RegisterNodeType(u"State:LoadShader", u"", &CreateStateLoadShaderNode, true);
}

void UnregisterStateLoadTypes()
{
    UnregisterNodeType(u"State:LoadShader");
    UnregisterNodeType(u"State:Load");
}
