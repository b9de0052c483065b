#include "engine/ui/Localization.h"

#include "engine/core/Event.h"
#include "engine/core/NodeType.h"
#include "engine/ui/Ui.h"

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kPushFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;

CHandle g_Localization;

/// A text property of a node by name, empty when it has none.
std::u16string ReadText(CNode* node, const char16_t* name)
{
    if (node == nullptr)
        return std::u16string();
    if (auto* text = dynamic_cast<CPropertyString*>(node->GetProperty(name).As<CProperty>()))
        return text->Get();
    return std::u16string();
}

bool OnLocalizationNext(CEventPayload*, void* userData)
{
    auto* system = dynamic_cast<CSystemLocalization*>(static_cast<CNode*>(userData));
    return system != nullptr && system->SelectNextLanguage();
}

bool OnLocalizationPrev(CEventPayload*, void* userData)
{
    auto* system = dynamic_cast<CSystemLocalization*>(static_cast<CNode*>(userData));
    return system != nullptr && system->SelectPreviousLanguage();
}

// Loading and saving language files come with the language-file format; the events are accepted.
bool OnLocalizationLoad(CEventPayload*, void* userData)
{
    auto* system = dynamic_cast<CSystemLocalization*>(static_cast<CNode*>(userData));
    return system != nullptr && !system->GetCurrentLanguage().empty();
}

bool OnLocalizationSave(CEventPayload*, void*)
{
    return false;
}

CNode* MakeLanguage(const char16_t* name)
{
    return new CLanguage(name);
}
CNode* MakeStringLocalization(const char16_t* name)
{
    return new CStringLocalization(name);
}
CNode* MakeStringLocalizationVector(const char16_t* name)
{
    return new CStringLocalizationVector(name);
}
CNode* MakeStringLocalizationScript(const char16_t* name)
{
    return new CStringLocalizationScript(name);
}
} // namespace

// ---- Localization -------------------------------------------------------------------------------

CSystemLocalization::CSystemLocalization(const char16_t* name)
    : CNode(name), m_Language(u"Language", u"", u"Language", kSavedFlags, 0),
      m_LanguageName(u"LanguageName", u"", PropertyFlagCopied), m_LanguageIso(u"LanguageIso", u"", PropertyFlagCopied),
      m_Save(u"Save", u"Save", OnLocalizationSave), m_Load(u"Load", u"Load", OnLocalizationLoad),
      m_Next(u"Next", u"Next", OnLocalizationNext), m_Prev(u"Prev", u"Prev", OnLocalizationPrev)
{
    for (CPropertyEvent* event : {&m_Save, &m_Load, &m_Next, &m_Prev})
        event->SetFlags(kPushFlags);
    AddProperties({&m_Language, &m_LanguageName, &m_LanguageIso, &m_Save, &m_Load, &m_Next, &m_Prev});
    RegisterNodeType(u"Language", u"Language definition", MakeLanguage, true).Release();
    RegisterNodeType(u"String:Localization", u"Localization string", MakeStringLocalization, true).Release();
    RegisterNodeType(u"String:Localization:Vector", u"Localization vector", MakeStringLocalizationVector, true)
        .Release();
    RegisterNodeType(u"String:Localization:Script", u"Localization script", MakeStringLocalizationScript, true)
        .Release();
}

CSystemLocalization::~CSystemLocalization()
{
    UnregisterNodeType(u"String:Localization:Script");
    UnregisterNodeType(u"String:Localization:Vector");
    UnregisterNodeType(u"String:Localization");
    UnregisterNodeType(u"Language");
    RemovePropertiesDownTo(&m_Language);
}

void CSystemLocalization::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Language)
    {
        CNode::OnPropertyChanged(property);
        return;
    }
    m_Language.Pull();
    const CHandle& target = m_Language.GetTargetNode();
    if (target.Get() == m_Applied.Get() && !m_Applied.IsNull())
        return;
    m_Applied = target;
    CNode* language = target.As<CNode>();
    m_LanguageName.Set(ReadText(language, u"Language"));
    m_LanguageIso.Set(ReadText(language, u"Iso"));
}

const std::u16string& CSystemLocalization::GetCurrentLanguage()
{
    return m_LanguageIso.Get();
}

void CSystemLocalization::SetCurrentLanguage(const char16_t* language)
{
    m_LanguageIso.Set(language != nullptr ? language : u"");
}

bool CSystemLocalization::SelectNextLanguage()
{
    return SelectLanguage(true);
}

bool CSystemLocalization::SelectPreviousLanguage()
{
    return SelectLanguage(false);
}

bool CSystemLocalization::SelectLanguage(bool forward)
{
    m_Language.Pull();
    const CObject* current = m_Language.GetTargetNode().Get();
    CNodeType* type = FindNodeType(CName(u"Language")).As<CNodeType>();
    if (current == nullptr || type == nullptr)
        return false;
    std::vector<CHandle> live;
    for (const CHandle& instance : type->GetInstances())
        if (instance.IsAlive())
            live.push_back(instance);
    if (live.empty())
        return false;
    const size_t count = live.size();
    size_t position = count;
    for (size_t i = 0; i < count; ++i)
        if (live[i].Get() == current)
            position = i;
    size_t chosen;
    if (forward)
        chosen = position + 1 < count ? position + 1 : 0;
    else
        chosen = position > 0 && position < count ? position - 1 : count - 1;
    m_Language.SetNode(live[chosen]);
    return true;
}

CLanguage::CLanguage(const char16_t* name)
    : CNode(name), m_Language(u"Language", u"", kSavedFlags), m_Iso(u"Iso", u"", kSavedFlags)
{
    AddProperties({&m_Language, &m_Iso});
}

CLanguage::~CLanguage()
{
    RemovePropertiesDownTo(&m_Language);
}

CStringLocalization::CStringLocalization(const char16_t* name) : CString(name)
{
    // The text lives in the language files, so the node file does not keep it.
    m_ValueProperty.SetFlags(kPushFlags);
}

std::u16string CStringLocalization::GetText(const int32_t*, size_t)
{
    return m_ValueProperty.Get();
}

CNode* CreateSystemLocalizationNode(const char16_t* name)
{
    InstallUiWindowClient();
    return MakeSingleInstance<CSystemLocalization>(g_Localization, name);
}

CSystemLocalization* GetLocalizationSystem()
{
    return g_Localization.As<CSystemLocalization>();
}

bool SaveFileLocalization(void*, const CHandle&)
{
    return false;
}

bool LoadLocalizationFile(CSystemLocalization*, const CHandle&, const char16_t*)
{
    return false;
}

std::u16string RunLocalizationScript(const CHandle& script, const int32_t* arguments, size_t count)
{
    if (auto* localized = dynamic_cast<CStringLocalization*>(script.As<CNode>()))
        return localized->GetText(arguments, count);
    if (CNode* node = script.As<CNode>())
        return ReadText(node, u"Value");
    return std::u16string();
}
