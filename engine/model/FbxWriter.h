#pragma once
// Our FBX writer: a tree of elements built in memory and written as binary FBX (7400 with 32-bit
// records, 7500 with 64-bit ones, arrays raw or zlib-compressed) or as the text form. It makes
// the test fixtures, the fuzz seeds and the demo models; the game never writes FBX at run time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One property to write: its type letter and its bytes as the binary form stores them (for arrays
/// the elements only). The letter 'N' is an object name, written "name\0\x01class" in binary
/// files and "class::name" in text files. The letter 'X' writes the letter extra[0] and then the
/// bytes as given, for fixtures of broken binary files.
struct FbxWriteProperty
{
    char type = 'L';
    std::vector<uint8_t> bytes;
    /// Object names: the class; arrays: unused.
    std::string extra;
};

class CFbxWriteElement
{
public:
    explicit CFbxWriteElement(std::string name = {}) : m_Name(std::move(name)) {}

    /// A new last child.
    CFbxWriteElement& Add(std::string name);
    CFbxWriteElement& String(std::string_view text);
    CFbxWriteElement& Raw(const std::vector<uint8_t>& bytes);
    CFbxWriteElement& ObjectName(std::string_view name, std::string_view objectClass);
    CFbxWriteElement& I64(int64_t value);
    CFbxWriteElement& I32(int32_t value);
    CFbxWriteElement& I16(int16_t value);
    CFbxWriteElement& Bool(bool value);
    CFbxWriteElement& Double(double value);
    CFbxWriteElement& Float(float value);
    CFbxWriteElement& Array(const std::vector<double>& values);
    CFbxWriteElement& Array(const std::vector<float>& values);
    CFbxWriteElement& Array(const std::vector<int32_t>& values);
    CFbxWriteElement& Array(const std::vector<int64_t>& values);
    /// Any property as given (fixtures of broken files).
    CFbxWriteElement& Property(FbxWriteProperty property);

    /// A "Properties70" row: name, type name, label, flags, then the values.
    CFbxWriteElement& Row(std::string_view name, std::string_view type, const std::vector<double>& values);
    CFbxWriteElement& IntRow(std::string_view name, int32_t value);
    /// The element's "Properties70" child, made when missing.
    CFbxWriteElement& Properties70();

    std::string m_Name;
    std::vector<FbxWriteProperty> m_Properties;
    std::vector<CFbxWriteElement> m_Children;
};

enum class EFbxForm
{
    Binary7400,
    /// 64-bit records and zlib-compressed arrays.
    Binary7500,
    Text,
    /// Binary 7400, scrambled as the game's model files are.
    Scrambled
};

/// The top-level elements of the root (its own name and properties are not written).
std::vector<uint8_t> WriteFbxBinary(const CFbxWriteElement& root, uint32_t version, bool compressArrays);
std::string WriteFbxText(const CFbxWriteElement& root);
std::vector<uint8_t> WriteFbx(const CFbxWriteElement& root, EFbxForm form);
