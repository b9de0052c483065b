/*
 * Builds a tree of elements and turns it into the bytes of an FBX file. The chained calls on
 * CFbxWriteElement store each property as a type letter plus its raw bytes, and nothing is encoded
 * until WriteFbx or one of the two writers under it walks the tree. The binary walk copies those
 * bytes out behind record headers that it fills in afterwards; the text walk decodes them back
 * into numbers and quoted strings. Both write an element's properties before its children. The
 * scrambled form is a finished binary file passed through ScrambleModelFile.
 */
#include "engine/model/FbxWriter.h"

#include "engine/model/ModelScramble.h"
#include "platform/Compress.h"

#include <cstdio>
#include <cstring>

namespace
{
// Keeps the value in the machine's own byte order, which is also what reaches the binary file. The
// size of T must fit the letter, since scalars are written without a length.
template <class T>
FbxWriteProperty Scalar(char type, T value)
{
    FbxWriteProperty property{type, std::vector<uint8_t>(sizeof(T)), {}};
    std::memcpy(property.bytes.data(), &value, sizeof(T));
    return property;
}

template <class T>
FbxWriteProperty ArrayOf(char type, const std::vector<T>& values)
{
    FbxWriteProperty property{type, std::vector<uint8_t>(values.size() * sizeof(T)), {}};
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!values.empty())
        std::memcpy(property.bytes.data(), values.data(), property.bytes.size());
    return property;
}

// Meant for array letters only; the final 1 serves 'b'. PutProperty divides by it, so 24 bytes of
// 'd' are 3 elements.
size_t ElementSize(char type)
{
    return type == 'd' || type == 'l' ? 8 : type == 'f' || type == 'i' ? 4 : 1;
}

void Put(std::vector<uint8_t>& out, const void* bytes, size_t count)
{
    // Grown and then copied into: g++ 12's optimiser takes an insert at the end of a vector that
    // may be empty for a write into no room (-Wstringop-overflow), and the copy is the same.
    if (count == 0)
        return;
    // The resize may move the storage, so bytes must not point into out.
    const size_t at = out.size();
    out.resize(at + count);
    std::memcpy(out.data() + at, bytes, count);
}

template <class T>
void PutValue(std::vector<uint8_t>& out, T value)
{
    Put(out, &value, sizeof(T));
}

// Writes 8 bytes when wide, else the low 4, so offsets and sizes in the narrow form have to stay
// below 4 GiB.
void PutField(std::vector<uint8_t>& out, bool wide, uint64_t value)
{
    if (wide)
        PutValue<uint64_t>(out, value);
    else
        PutValue<uint32_t>(out, static_cast<uint32_t>(value));
}

void PutProperty(std::vector<uint8_t>& out, const FbxWriteProperty& property, bool compress)
{
    if (property.type == 'N')
    {
        out.push_back('S');
        std::string name(property.bytes.begin(), property.bytes.end());
        // Added one character at a time, because a literal that starts with NUL would be appended
        // as an empty string. The name "Cube" of class "Model" becomes 4 + 2 + 5 = 11 bytes behind
        // an 'S'.
        name += '\0';
        name += '\x01';
        name += property.extra;
        PutValue<uint32_t>(out, static_cast<uint32_t>(name.size()));
        Put(out, name.data(), name.size());
        return;
    }
    if (property.type == 'X')
    {
        // No length or count is added, so the caller's bytes must hold whatever should follow the
        // letter.
        out.push_back(static_cast<uint8_t>(property.extra.empty() ? 'X' : property.extra[0]));
        Put(out, property.bytes.data(), property.bytes.size());
        return;
    }
    out.push_back(static_cast<uint8_t>(property.type));
    switch (property.type)
    {
    case 'S':
    case 'R':
        PutValue<uint32_t>(out, static_cast<uint32_t>(property.bytes.size()));
        Put(out, property.bytes.data(), property.bytes.size());
        return;
    case 'd':
    case 'f':
    case 'i':
    case 'l':
    case 'b':
    {
        // An array is its element count, an encoding, the byte length of the data and the data.
        // Three doubles stored raw give 3, 0, 24 and then 24 bytes.
        const uint32_t count = static_cast<uint32_t>(property.bytes.size() / ElementSize(property.type));
        PutValue<uint32_t>(out, count);
        if (compress && !property.bytes.empty())
        {
            std::vector<uint8_t> packed(ZlibStreamBound(static_cast<uint32_t>(property.bytes.size())));
            // Goes in as the room available and is used afterwards as the size of the stream. If
            // the call returns false, the array is written raw below.
            uint64_t written = packed.size();
            if (DeflateZlibStream(packed.data(), written, property.bytes.data(),
                                  static_cast<uint32_t>(property.bytes.size())))
            {
                // Encoding 1 marks a zlib stream. The length after it is the packed one; the
                // unpacked size follows from the count and the letter.
                PutValue<uint32_t>(out, 1);
                PutValue<uint32_t>(out, static_cast<uint32_t>(written));
                Put(out, packed.data(), written);
                return;
            }
        }
        PutValue<uint32_t>(out, 0);
        PutValue<uint32_t>(out, static_cast<uint32_t>(property.bytes.size()));
        Put(out, property.bytes.data(), property.bytes.size());
        return;
    }
    // Scalars carry no length, as the letter alone tells a reader their size.
    default: Put(out, property.bytes.data(), property.bytes.size()); return;
    }
}

// Writes one record and its children. out must hold the file from its first byte, because the end
// offset in the header is a position in the file. The name's length takes one byte, so a name may
// have at most 255.
void PutElement(std::vector<uint8_t>& out, const CFbxWriteElement& element, bool wide, bool compress)
{
    const size_t start = out.size();
    const size_t field = wide ? 8 : 4;
    // Leaves room for the end offset, property count and property size, which are known only once
    // the rest is written.
    out.resize(start + 3 * field);
    out.push_back(static_cast<uint8_t>(element.m_Name.size()));
    Put(out, element.m_Name.data(), element.m_Name.size());
    const size_t properties = out.size();
    for (const FbxWriteProperty& property : element.m_Properties)
        PutProperty(out, property, compress);
    const size_t propertyBytes = out.size() - properties;
    if (!element.m_Children.empty())
    {
        for (const CFbxWriteElement& child : element.m_Children)
            PutElement(out, child, wide, compress);
        // A record of zeros closes the list of children: three fields and an empty name's length,
        // 3 * 4 + 1 = 13 bytes or 3 * 8 + 1 = 25. The resize fills them with zeros.
        out.resize(out.size() + (wide ? 25 : 13));
    }
    std::vector<uint8_t> head;
    // The end offset takes in the children and their closing record. A narrow element "A" with no
    // properties or children that starts at 27 ends at 27 + 12 + 1 + 1 = 41.
    PutField(head, wide, out.size());
    PutField(head, wide, element.m_Properties.size());
    PutField(head, wide, propertyBytes);
    // The address is worked out only now, since out may have moved while it grew.
    std::memcpy(out.data() + start, head.data(), head.size());
}

// Doubles in a form the text reader takes as a 'D' token: a '.' always, no '+' in the exponent.
std::string TextDouble(double value)
{
    char buffer[40];
    // 17 significant digits are enough to read back the same double.
    std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    std::string text = buffer;
    const size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = e == std::string::npos ? "" : text.substr(e);
    // Without a '.', ReadTextProperty would take the number for an 'L' and stop at the 'e'. 3
    // becomes "3.0", and 1e20, printed as "1e+20", becomes "1.0e20".
    if (mantissa.find('.') == std::string::npos)
        mantissa += ".0";
    if (!exponent.empty() && exponent[1] == '+')
        exponent.erase(1, 1);
    return mantissa + exponent;
}

template <class T>
void PutTextArray(std::string& out, const std::vector<uint8_t>& bytes, bool real)
{
    const size_t count = bytes.size() / sizeof(T);
    out += "*" + std::to_string(count) + " {\n\ta: ";
    for (size_t i = 0; i < count; ++i)
    {
        T value;
        // Copied out rather than read through a cast pointer, as a byte vector's contents are not
        // typed as T.
        std::memcpy(&value, bytes.data() + i * sizeof(T), sizeof(T));
        if (i != 0)
            out += ',';
        if (real)
            out += TextDouble(static_cast<double>(value));
        else
            out += std::to_string(value);
    }
    out += "\n}";
}

void PutTextProperty(std::string& out, const FbxWriteProperty& property)
{
    // The argument only picks the type; its value is overwritten. The property must hold at least
    // that many bytes.
    auto scalar = [&](auto value) {
        std::memcpy(&value, property.bytes.data(), sizeof(value));
        return value;
    };
    switch (property.type)
    {
    // The class comes first here and last in the binary form: "Model::Cube".
    case 'N': out += '"' + property.extra + "::" + std::string(property.bytes.begin(), property.bytes.end()) + '"'; break;
    // Written without escapes, and the reader ends a text at the next '"', so the text should
    // contain none.
    case 'S': out += '"' + std::string(property.bytes.begin(), property.bytes.end()) + '"'; break;
    case 'R':
    {
        // Text files carry raw bytes as a quoted text of hex digits.
        out += '"';
        for (uint8_t b : property.bytes)
        {
            char hex[3];
            // Two digits and the NUL that snprintf adds.
            std::snprintf(hex, sizeof(hex), "%02x", b);
            out += hex;
        }
        out += '"';
        break;
    }
    // All integer scalars become plain digits, so their width is lost and the text reader returns
    // each as 'L'.
    case 'C': out += std::to_string(int(property.bytes[0])); break;
    case 'Y': out += std::to_string(scalar(int16_t())); break;
    case 'I': out += std::to_string(scalar(int32_t())); break;
    case 'L': out += std::to_string(scalar(int64_t())); break;
    case 'F': out += TextDouble(scalar(float())); break;
    case 'D': out += TextDouble(scalar(double())); break;
    case 'd': PutTextArray<double>(out, property.bytes, true); break;
    case 'f': PutTextArray<float>(out, property.bytes, true); break;
    case 'i': PutTextArray<int32_t>(out, property.bytes, false); break;
    case 'l': PutTextArray<int64_t>(out, property.bytes, false); break;
    // Letters with no text form still write a value, which keeps the properties after them in
    // their places.
    default: out += '0'; break;
    }
}

void PutTextElement(std::string& out, const CFbxWriteElement& element, size_t depth)
{
    out.append(depth, '\t');
    out += element.m_Name + ": ";
    for (size_t i = 0; i < element.m_Properties.size(); ++i)
    {
        if (i != 0)
            out += ", ";
        PutTextProperty(out, element.m_Properties[i]);
    }
    if (!element.m_Children.empty())
    {
        // The brace has to share the line with the properties, since the reader looks for it
        // before the line end.
        out += " {\n";
        for (const CFbxWriteElement& child : element.m_Children)
            PutTextElement(out, child, depth + 1);
        out.append(depth, '\t');
        out += "}";
    }
    out += "\n";
}
}

// Returns the child, where the property calls return the element itself. The reference points into
// m_Children, so another Add on the same parent may leave it dangling; finish one child before
// adding the next.
CFbxWriteElement& CFbxWriteElement::Add(std::string name)
{
    m_Children.emplace_back(std::move(name));
    return m_Children.back();
}

CFbxWriteElement& CFbxWriteElement::String(std::string_view text)
{
    m_Properties.push_back({'S', std::vector<uint8_t>(text.begin(), text.end()), {}});
    return *this;
}

CFbxWriteElement& CFbxWriteElement::Raw(const std::vector<uint8_t>& bytes)
{
    m_Properties.push_back({'R', bytes, {}});
    return *this;
}

CFbxWriteElement& CFbxWriteElement::ObjectName(std::string_view name, std::string_view objectClass)
{
    m_Properties.push_back({'N', std::vector<uint8_t>(name.begin(), name.end()), std::string(objectClass)});
    return *this;
}

CFbxWriteElement& CFbxWriteElement::I64(int64_t value)
{
    m_Properties.push_back(Scalar('L', value));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::I32(int32_t value)
{
    m_Properties.push_back(Scalar('I', value));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::I16(int16_t value)
{
    m_Properties.push_back(Scalar('Y', value));
    return *this;
}
// Stored as one byte, 0 or 1, under the letter 'C'.
CFbxWriteElement& CFbxWriteElement::Bool(bool value)
{
    m_Properties.push_back(Scalar('C', static_cast<uint8_t>(value)));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::Double(double value)
{
    m_Properties.push_back(Scalar('D', value));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::Float(float value)
{
    m_Properties.push_back(Scalar('F', value));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::Array(const std::vector<double>& values)
{
    m_Properties.push_back(ArrayOf('d', values));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::Array(const std::vector<float>& values)
{
    m_Properties.push_back(ArrayOf('f', values));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::Array(const std::vector<int32_t>& values)
{
    m_Properties.push_back(ArrayOf('i', values));
    return *this;
}
CFbxWriteElement& CFbxWriteElement::Array(const std::vector<int64_t>& values)
{
    m_Properties.push_back(ArrayOf('l', values));
    return *this;
}
// Takes the letter and bytes unchecked, so their sizes must suit the writer that will be used.
CFbxWriteElement& CFbxWriteElement::Property(FbxWriteProperty property)
{
    m_Properties.push_back(std::move(property));
    return *this;
}

// The result is a reference into m_Children and lasts only until this element gets another child.
CFbxWriteElement& CFbxWriteElement::Properties70()
{
    for (CFbxWriteElement& child : m_Children)
        if (child.m_Name == "Properties70")
            return child;
    return Add("Properties70");
}

// Returns the element, not the new row, so several rows can be chained. Three values make a row of
// seven properties: four texts and three doubles.
CFbxWriteElement& CFbxWriteElement::Row(std::string_view name, std::string_view type, const std::vector<double>& values)
{
    CFbxWriteElement& row = Properties70().Add("P");
    row.String(name).String(type).String("").String("A");
    for (double value : values)
        row.Double(value);
    return *this;
}

CFbxWriteElement& CFbxWriteElement::IntRow(std::string_view name, int32_t value)
{
    Properties70().Add("P").String(name).String("int").String("Integer").String("").I32(value);
    return *this;
}

std::vector<uint8_t> WriteFbxBinary(const CFbxWriteElement& root, uint32_t version, bool compressArrays)
{
    std::vector<uint8_t> out;
    const char magic[] = "Kaydara FBX Binary  ";
    // sizeof counts the NUL, so this writes 18 + 2 + 1 = 21 bytes. With the two bytes and the
    // version after it, the first record starts at offset 27.
    Put(out, magic, sizeof(magic));  // the magic, two blanks, a NUL
    out.push_back(0x1A);
    out.push_back(0x00);
    PutValue<uint32_t>(out, version);
    // Sets the field width for every record; the closing records must use the same one.
    const bool wide = version >= 7500;
    for (const CFbxWriteElement& element : root.m_Children)
        PutElement(out, element, wide, compressArrays);
    // The top-level list ends with a record of zeros, just as a list of children does.
    out.resize(out.size() + (wide ? 25 : 13));
    return out;
}

std::string WriteFbxText(const CFbxWriteElement& root)
{
    std::string out = "; FBX 7.4.0 project file\n; written by Qor\n\n";
    for (const CFbxWriteElement& element : root.m_Children)
        PutTextElement(out, element, 0);
    return out;
}

std::vector<uint8_t> WriteFbx(const CFbxWriteElement& root, EFbxForm form)
{
    switch (form)
    {
    case EFbxForm::Binary7400: return WriteFbxBinary(root, 7400, false);
    case EFbxForm::Binary7500: return WriteFbxBinary(root, 7500, true);
    case EFbxForm::Text:
    {
        const std::string text = WriteFbxText(root);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    case EFbxForm::Scrambled:
    {
        std::vector<uint8_t> bytes = WriteFbxBinary(root, 7400, false);
        // Runs on the complete file, because the key is applied by position from the first byte.
        ScrambleModelFile(bytes.data(), bytes.size());
        return bytes;
    }
    }
    // Reached only with a value that is none of the enumerators.
    return {};
}
