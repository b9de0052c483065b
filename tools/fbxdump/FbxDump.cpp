// fbxdump FILE: prints an FBX file's element tree, global settings, takes, connections and
// objects. Scrambled model files are read as the game reads them.
#include "engine/model/FbxReader.h"
#include "engine/model/ModelScramble.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Prints the contents of one FBX file to standard output for a person to read. The entry point
// loads the whole file into memory, unscrambles the buffer in place and parses it into a scene,
// and the sections after that only read from the scene. Elements are printed by recursion over the
// tree, with their values turned to text one property at a time, while objects get one line each
// with details that depend on their type. Errors go to standard error, so redirected output holds
// only the dump.
const char* const kTypeNames[] = {"Root",         "Geometry",         "Shape",          "Material",
                                  "Mesh",         "Texture",          "LimbNode",       "Null",
                                  "Camera",       "Light",            "NodeAttribute",  "Cluster",
                                  "Skin",         "BlendShape",       "BlendShapeChannel", "AnimationStack",
                                  "AnimationLayer", "AnimationCurve", "AnimationCurveNode", "Pose"};

// Printable text, with other bytes as \xNN (binary object names hold a NUL and a 1).
std::string Quoted(std::string_view text, size_t limit = 60)
{
    // The limit counts input bytes, not printed characters, and an escaped byte takes four
    // characters. The quote and the backslash are escaped too, so a \x in the output is always an
    // escape: A, NUL, 1, B prints as "A\x00\x01B".
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < limit; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c < 127 && c != '"' && c != '\\')
            out += static_cast<char>(c);
        else
        {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    // The dots go inside the closing quote and appear only when bytes were left out; a text of
    // exactly limit bytes is printed whole.
    if (text.size() > limit)
        out += "...";
    return out + "\"";
}

// Picks the decoding by the property's one-letter type code. Numbers from a binary file are raw
// bytes to decode, while those from a text file are already characters and pass through unchanged,
// which is why the numeric cases test isBinary first.
std::string PropertyText(const CFbxElementProperty* p)
{
    const FbxValueView& v = p->GetValue();
    char buffer[64];
    switch (p->GetType())
    {
    case 'S': return Quoted(v.Text());
    case 'R': return "raw(" + std::to_string(v.Size()) + " bytes)";
    // Array types show only their code and element count, such as d*24, so that large vertex or
    // key arrays do not flood the output.
    case 'b':
    case 'c':
    case 'd':
    case 'f':
    case 'i':
    case 'l': return std::string(1, p->GetType()) + "*" + std::to_string(p->GetCount());
    case 'D':
    case 'F':
        if (!v.isBinary)
            return std::string(v.Text());
        // F holds a four-byte float and D an eight-byte double, so the two need separate reads.
        // The copy through memcpy is valid at any address, where a cast pointer would need an
        // aligned one. The %g format keeps six significant digits: 0.12345678 prints as 0.123457.
        if (p->GetType() == 'F')
        {
            float f;
            std::memcpy(&f, v.begin, 4);
            std::snprintf(buffer, sizeof(buffer), "%g", f);
        }
        else
            std::snprintf(buffer, sizeof(buffer), "%g", v.ToDouble());
        return buffer;
    case 'L': return v.isBinary ? std::to_string(v.ToI64()) : std::string(v.Text());
    case 'I': return v.isBinary ? std::to_string(v.ToInt()) : std::string(v.Text());
    case 'Y':
    {
        if (!v.isBinary)
            return std::string(v.Text());
        // Copied as a signed 16-bit value so that negative numbers keep their sign; the bytes FF
        // FF give -1 on a little-endian machine.
        int16_t s;
        std::memcpy(&s, v.begin, 2);
        return std::to_string(s);
    }
    // The single byte is printed as a number, so a stored 1 shows as 1 and not as a control
    // character.
    case 'C': return v.isBinary ? std::to_string(int(*v.begin)) : std::string(v.Text());
    default: return std::string(v.Text());
    }
}

// Prints the element on its own line, then its children one level deeper, so parents come before
// children and siblings keep their list order. The recursion goes as deep as the file's nesting.
void PrintElement(const CFbxElement* element, int depth)
{
    // The width argument pads an empty string to make the indent, two spaces a level. The
    // precision argument bounds the name by its size, so it needs no terminating NUL.
    std::printf("%*s%.*s:", depth * 2, "", static_cast<int>(element->GetId().Size()),
                reinterpret_cast<const char*>(element->GetId().begin));
    // The first value follows a space and later ones a comma, which gives "Name: 1, 2, 3" without
    // a trailing comma.
    const char* separator = " ";
    for (const CFbxElementProperty* p = element->GetFirstProperty(); p != nullptr; p = p->GetNext())
    {
        std::printf("%s%s", separator, PropertyText(p).c_str());
        separator = ", ";
    }
    std::printf("\n");
    for (const CFbxElement* child = element->GetFirstChild(); child != nullptr; child = child->GetSibling())
        PrintElement(child, depth + 1);
}

// Prints one line per object: type, id, name and parent, then the type's own details. Each
// static_cast below relies on GetType matching the object's real class, so a new case must cast to
// the class that belongs to its type.
void PrintObject(const CFbxObject* object)
{
    const auto type = static_cast<size_t>(object->GetType());
    // The type's number is the index into kTypeNames, so the table must stay in the order of
    // FbxObjectType. A number past its end prints as a question mark.
    std::printf("  %s %llu %s", type < std::size(kTypeNames) ? kTypeNames[type] : "?",
                static_cast<unsigned long long>(object->GetId()), Quoted(object->GetName()).c_str());
    if (const CFbxObject* parent = object->GetParent())
        std::printf(" parent %llu", static_cast<unsigned long long>(parent->GetId()));
    switch (object->GetType())
    {
    case FbxObjectType::Geometry:
    {
        const auto* g = static_cast<const CFbxGeometry*>(object);
        std::printf(" vertices %zu indices %zu%s%s", g->GetVertexCount(), g->GetIndexCount(),
                    g->GetNormals() != nullptr ? " normals" : "", g->GetUVs(0) != nullptr ? " uvs" : "");
        break;
    }
    case FbxObjectType::Mesh:
    {
        const auto* m = static_cast<const CFbxMesh*>(object);
        const FbxVec3 t = m->GetLocalTranslation();
        const FbxVec3 r = m->GetLocalRotation();
        std::printf(" materials %zu translation (%g, %g, %g) rotation (%g, %g, %g)", m->GetMaterialCount(), t.x, t.y,
                    t.z, r.x, r.y, r.z);
        break;
    }
    case FbxObjectType::Material:
    {
        const float* d = static_cast<const CFbxMaterial*>(object)->GetDiffuseColor();
        std::printf(" diffuse (%g, %g, %g)", d[0], d[1], d[2]);
        break;
    }
    case FbxObjectType::Cluster:
        std::printf(" weights %zu", static_cast<const CFbxCluster*>(object)->GetWeightsCount());
        break;
    case FbxObjectType::AnimationCurve:
        std::printf(" keys %zu", static_cast<const CFbxAnimationCurve*>(object)->GetKeyCount());
        break;
    case FbxObjectType::Camera:
        std::printf(" field of view %g", static_cast<const CFbxCamera*>(object)->GetFieldOfView());
        break;
    default: break;
    }
    std::printf("\n");
}
}

int main(int argc, char** argv)
{
    // Exit codes: 2 for wrong usage, 1 for a file that cannot be opened or parsed, 0 for success.
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fbxdump FILE\n  prints an FBX file's elements, settings, takes, connections and "
                             "objects (binary, text or scrambled)\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "fbxdump: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Has to run before the parser, which expects the plain form. It is called for every input,
    // and the size reported further down is that of the buffer.
    UnscrambleModelFile(bytes.data(), bytes.size());
    // The buffer is declared before the scene and therefore destroyed after it, so views into the
    // bytes stay valid for as long as the scene exists. Keep that order.
    std::unique_ptr<CFbxScene> scene = ParseFbx(bytes.data(), bytes.size(), 0);
    if (scene == nullptr)
    {
        std::fprintf(stderr, "fbxdump: %s: %s\n", argv[1], GetFbxError());
        return 1;
    }
    // Version 0 marks a text file here. The temporary version string lives until the end of the
    // whole printf statement, so passing its c_str is valid.
    std::printf("%s: %s, %zu bytes\n\nElements:\n", argv[1],
                scene->GetVersion() != 0 ? ("binary FBX " + std::to_string(scene->GetVersion())).c_str() : "text FBX",
                bytes.size());
    // Starts at the root's children, since the root is only a container; depth 1 indents them
    // under the heading.
    for (const CFbxElement* e = scene->GetRootElement()->GetFirstChild(); e != nullptr; e = e->GetSibling())
        PrintElement(e, 1);

    const FbxGlobalSettings& s = scene->GetGlobalSettings();
    std::printf("\nSettings:\n  up axis %d (sign %d), front axis %d (sign %d), unit scale %g, time mode %d, frame "
                "rate %g, time span %g to %g s\n",
                s.UpAxis, s.UpAxisSign, s.FrontAxis, s.FrontAxisSign, s.UnitScaleFactor, s.TimeMode,
                scene->GetSceneFrameRate(), s.TimeSpanStart, s.TimeSpanStop);
    std::printf("\nTakes: %zu\n", scene->GetTakeCount());
    for (size_t i = 0; i < scene->GetTakeCount(); ++i)
    {
        const FbxTakeInfo& take = scene->GetTake(i);
        std::printf("  %s file %s local %g to %g s\n", Quoted(take.name.Text()).c_str(),
                    Quoted(take.fileName.Text()).c_str(), take.localTimeFrom, take.localTimeTo);
    }
    // Indexed by the numeric value of the connection's kind, so the order must follow that enum.
    static const char* const kKinds[] = {"OO", "OP", "PO", "PP"};
    std::printf("\nConnections: %zu\n", scene->GetConnections().size());
    // The target property is added only when there is one, as in: OP 12 -> 7 "Name".
    for (const FbxConnection& c : scene->GetConnections())
        std::printf("  %s %llu -> %llu%s%s\n", kKinds[static_cast<int>(c.kind)], static_cast<unsigned long long>(c.from),
                    static_cast<unsigned long long>(c.to), c.toProperty.Size() != 0 ? " " : "",
                    c.toProperty.Size() != 0 ? Quoted(c.toProperty.Text()).c_str() : "");
    std::printf("\nObjects: %zu\n", scene->GetAllObjectCount());
    for (size_t i = 0; i < scene->GetAllObjectCount(); ++i)
        PrintObject(scene->GetAllObjects()[i]);
    return 0;
}
