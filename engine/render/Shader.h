#pragma once
// Shader files and programs: a shader file (an XML document in the shader folder) names up to
// four GLSL stage files; a request for a file with lists of defines assembles the stages (the
// "#include" lines expanded, the version line and the defines each stage mentions prefixed),
// compiles and links a program and caches it under a numeric key. Each new combination is kept
// as a program line ("File,DEFINE,..."), the form the saved shader-cache list replays through
// CompileShaderList. Main thread only; the driver may compile on its own threads, and
// FinishShaderPrograms collects finished programs within a time budget.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

/// One list of define texts; null entries are skipped.
using ShaderDefines = std::vector<const char16_t*>;

/// A shader file: its name and the four assembled stage sources.
struct CShaderFile
{
    std::string name;
    std::string vertex;
    std::string pixel;
    std::string geometry;
    std::string compute;
    /// Whether the file itself could be read (a missing one is logged once and keeps empty stages).
    bool loaded = false;
};

/// The folder shader files and GLSL sources are read from ("../../Data/System/Shader/" from the
/// working folder unless set).
void SetShaderFolder(const std::u16string& folder);
const std::u16string& GetShaderFolder();

/// The text hash of program keys: h = 7, then h * 31 + c per UTF-16 unit, 32-bit wrapping.
uint32_t HashShaderText(const char16_t* text);

/// The program for a shader file and its defines (made on the first request); 0 when the file
/// name is refused or no program could be had.
uint32_t GetShaderProgram(const char16_t* file, std::initializer_list<const ShaderDefines*> lists);
uint32_t GetShaderProgram(const char16_t* file, const std::vector<std::u16string>& defines);
CShaderFile* LoadShaderFile(const char16_t* name);
/// Reads a GLSL file of the shader folder with its includes expanded; false when it cannot be read.
bool ExpandShaderIncludes(std::string& destination, const char16_t* file);
/// "//Shader from <file>\n", the version line, the defines the stage names, the stage.
std::string AssembleShaderSource(const CShaderFile& file, const std::string& stage,
                                 const std::vector<std::u16string>& defines);

/// Requests every line from first to the smaller of first + count and the end (count -1: all);
/// answers how many lines were taken.
uint32_t CompileShaderList(const std::vector<std::u16string>& lines, uint32_t first, int64_t count);
/// Walks the programs from the start position, making each finished one current, until the
/// budget (milliseconds) is spent; answers the position to go on from.
uint32_t FinishShaderPrograms(double budgetMs, uint32_t start);
/// Destroys every cached program and the program lines; with files also the shader file cache.
void ResetShaderPrograms(bool files);
/// The program lines in creation order.
const std::vector<std::u16string>& GetShaderProgramLines();
/// Programs in the cache.
size_t CountShaderPrograms();

uint32_t CompileShaderStage(uint32_t program, const std::string& source, uint32_t stageType);
uint32_t LinkShaderProgram(const std::string* vertex, const std::string* pixel, const std::string* geometry);
uint32_t LinkComputeProgram(const std::string& compute);
bool IsProgramReady(uint32_t id);
/// Whether the program linked (waits for the driver to finish it); false for none.
bool IsProgramLinked(uint32_t id);
void DestroyShaderProgram(uint32_t& id);
