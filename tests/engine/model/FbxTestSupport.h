#pragma once
// What the FBX reader's tests share: parsing a written tree in one of the forms, and parsing text.
#include "engine/model/FbxReader.h"
#include "engine/model/FbxWriter.h"
#include "engine/model/ModelScramble.h"

#include <memory>
#include <string_view>
#include <vector>

inline std::unique_ptr<CFbxScene> ParseWritten(const CFbxWriteElement& root, EFbxForm form, uint16_t flags = 0)
{
    std::vector<uint8_t> bytes = WriteFbx(root, form);
    // As the loaders do: scrambled files are turned back first, others pass unchanged.
    UnscrambleModelFile(bytes.data(), bytes.size());
    return ParseFbx(bytes.data(), bytes.size(), flags);
}

inline std::unique_ptr<CFbxScene> ParseText(std::string_view text, uint16_t flags = 0)
{
    return ParseFbx(text.data(), text.size(), flags);
}

/// A root with one "Objects" element, for building fixtures. Room is kept so that references to
/// the objects stay valid while more are added.
struct CFixture
{
    CFbxWriteElement root;
    CFbxWriteElement& objects = (root.m_Children.reserve(8), root.Add("Objects"));
    CFixture() { objects.m_Children.reserve(64); }
    CFbxWriteElement& Connections()
    {
        for (CFbxWriteElement& child : root.m_Children)
            if (child.m_Name == "Connections")
                return child;
        return root.Add("Connections");
    }
    void Connect(int64_t child, int64_t parent, const char* property = nullptr)
    {
        CFbxWriteElement& c = Connections().Add("C");
        c.String(property != nullptr ? "OP" : "OO").I64(child).I64(parent);
        if (property != nullptr)
            c.String(property);
    }
    CFbxWriteElement& Object(const char* element, int64_t id, const char* name, const char* kind)
    {
        return objects.Add(element).I64(id).ObjectName(name, element).String(kind);
    }
};

constexpr EFbxForm kAllForms[] = {EFbxForm::Binary7400, EFbxForm::Binary7500, EFbxForm::Text, EFbxForm::Scrambled};
