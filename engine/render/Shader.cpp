/*
 * Turns a shader file name and a list of defines into an OpenGL program and caches the result. A
 * request is hashed and looked up. On a miss the XML file is loaded, its stage sources are
 * expanded and prefixed, and the program is linked into a slot of the device's program pool, where
 * the driver may still be building it. Its status is read at first use or by FinishShaderPrograms,
 * and just linked programs with a stage are handed out. Program ids are pool indices plus one, so
 * 0 means none. File cache, program list, key table and program lines are unlocked globals,
 * emptied by ResetShaderPrograms.
 */
#include "engine/render/Shader.h"

#include "engine/core/Log.h"
#include "engine/core/StringUtil.h"
#include "engine/files/FileSystem.h"
#include "engine/files/XmlDocument.h"
#include "engine/render/Device.h"
#include "platform/Gl.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>

namespace
{
// Also what ends a cycle: a file that includes itself is expanded at depths 0 to 15, and the
// request at depth 16 is logged and refused.
constexpr uint32_t kMaxIncludeDepth = 16;

// Put straight in front of file names, so it has to end in a slash unless it is empty.
std::u16string g_ShaderFolder = u"../../Data/System/Shader/";
std::unique_ptr<CNativeFileSystem> g_Files;
// Holds an entry for files that failed to load too, so a repeated request neither reads nor logs
// again. The unique_ptr keeps a CShaderFile at its address when the table grows.
std::unordered_map<std::u16string, std::unique_ptr<CShaderFile>> g_ShaderFiles;

/// A cached program with what made it, so that equal keys of other requests are told apart.
struct SProgramEntry
{
    std::u16string file;
    // Lets a request with the same defines in another order find this program. Duplicates count:
    // A,A is not the same request as A.
    std::vector<std::u16string> sortedDefines;
    /// The defines in the order of the request that made it: the usual hit compares these.
    std::vector<std::u16string> defines;
    // Pool index plus one, as StoreProgram answers it.
    uint32_t id = 0;
    /// Whether its compile and link status were read.
    bool checked = false;
    /// What that reading said; only a linked program is handed out.
    bool linked = false;
    /// Whether the file had any stage (a missing file was logged already).
    bool hasStages = false;
    // The file and its defines joined by commas, used to name the program in a failure message.
    std::u16string line;
};
// From the summed text hash to positions in g_Programs. Positions are stored rather than pointers
// because the vector moves its entries when it grows.
std::unordered_map<uint64_t, std::vector<size_t>> g_ProgramKeys;
// Grows at the end only, until ResetShaderPrograms empties it, so a position stays good for the
// keys above and for a caller of FinishShaderPrograms.
std::vector<SProgramEntry> g_Programs;
// Runs parallel to g_Programs: both get their new element in the same step of FindOrMakeProgram.
std::vector<std::u16string> g_ProgramLines;

CFileSystem& Files()
{
    if (!g_Files)
        g_Files = CreateNativeFileSystem(u"");
    return *g_Files;
}

// Names come from node files and the user's shader-cache list: nothing may leave the folder.
bool IsSafeShaderName(const std::u16string& name)
{
    return !name.empty() && name.find(u"..") == std::u16string::npos && name[0] != u'/' && name[0] != u'\\';
}

// A short read counts as failure, while an empty file is a success with empty text.
bool ReadWhole(const std::u16string& path, std::string& text)
{
    std::unique_ptr<CStreamReader> stream = Files().OpenRead(path.c_str());
    if (!stream)
        return false;
    const uint64_t size = stream->Size();
    text.resize(size);
    return size == 0 || stream->Read(text.data(), size) == size;
}

bool IsWordEnd(char c)
{
    // The cast matters where char is signed: bytes of 128 and up would be negative there and pass
    // for white space, cutting a UTF-8 name short.
    return static_cast<unsigned char>(c) <= ' ';
}

// Replaces the directives in place, calling itself for the text of each included file. Names are
// relative to the shader folder, not to the including file, and stand bare: quotes would become
// part of the name. The scan knows no GLSL comments, so a directive inside one is expanded as
// well.
bool Expand(std::string& destination, const std::u16string& file, uint32_t depth)
{
    // Cleared first, so that a failed call leaves empty text instead of an earlier result.
    destination.clear();
    if (file.empty())
        return true;
    if (depth >= kMaxIncludeDepth)
    {
        PrintLog(kLogError, u"Shader file %ls includes deeper than %u files", file.c_str(), kMaxIncludeDepth);
        return false;
    }
    if (!IsSafeShaderName(file))
    {
        PrintLog(kLogError, u"Shader file %ls is outside the shader folder", file.c_str());
        return false;
    }
    std::string text;
    if (!ReadWhole(g_ShaderFolder + file, text))
    {
        PrintLog(kLogError, u"Shader file %ls can't be loaded", file.c_str());
        return false;
    }
    static const std::string kInclude = "#include";
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '#' || text.compare(i, kInclude.size(), kInclude) != 0)
            continue;
        const size_t wordEnd = i + kInclude.size();
        // The word must end here: "#includes" is left in the text as it stands.
        if (wordEnd < text.size() && !IsWordEnd(text[wordEnd]))
            continue;
        size_t nameStart = wordEnd;
        // Stops at a line break, so a directive without a name does not take the first word of the
        // next line.
        while (nameStart < text.size() && (text[nameStart] == ' ' || text[nameStart] == '\t'))
            ++nameStart;
        size_t nameEnd = nameStart;
        while (nameEnd < text.size() && !IsWordEnd(text[nameEnd]))
            ++nameEnd;
        // A directive without a name at the end of the text is dropped.
        std::u16string name;
        NarrowToWide(name, text.c_str() + nameStart, nameEnd - nameStart);
        std::string included;
        // The result is not passed on: a failed include has been logged by the inner call and
        // contributes no text, and the including file still counts as read.
        if (nameEnd > nameStart)
            Expand(included, name, depth + 1);
        text.replace(i, nameEnd - i, included);
        // The included text is already expanded, so the scan goes on behind it. With a directive
        // at 10 and 5 characters put in, i becomes 15, then 14, and the loop's own step brings it
        // back to 15.
        i += included.size();
        if (i > 0)
            --i;
    }
    destination = std::move(text);
    return true;
}

std::string Narrow(const std::u16string& text)
{
    std::string out;
    WideToNarrow(out, text.c_str());
    return out;
}

bool HasParallelCompile()
{
    return HasContextExtension("GL_KHR_parallel_shader_compile") || HasContextExtension("GL_ARB_parallel_shader_compile");
}

// The pool logs its own depletion; a missing record is said once more here, as the log always had it.
uint32_t StoreProgram(GLuint program, bool logMissing)
{
    int32_t index = -1;
    SProgramRecord* record = PopProgram(index);
    if (record == nullptr)
    {
        // Without a slot no id could refer to the program, so it is deleted here and the caller
        // gets 0.
        if (logMissing)
            PrintLog(kLogError, u"Shader buffer null");
        glDeleteProgram(program);
        return 0;
    }
    record->name = program;
    // Slots are reused, so whatever was remembered about a former program's uniforms has to go
    // before the new one is used.
    record->uniforms = {};
    record->recent = {};
    record->values = {};
    record->valueBytes = {};
    return static_cast<uint32_t>(index + 1);
}

std::string InfoLog(GLuint object, bool program)
{
    GLint length = 0;
    if (program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The length OpenGL reports includes the closing zero, which the resize below cuts off again.
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
    {
        if (program)
            glGetProgramInfoLog(object, length, nullptr, text.data());
        else
            glGetShaderInfoLog(object, length, nullptr, text.data());
        text.resize(std::char_traits<char>::length(text.c_str()));
    }
    return text;
}

// Once the driver has finished a program, a failed compile or link is logged (once) with what
// made it. Answers whether the program linked.
bool CheckProgram(SProgramEntry& entry)
{
    if (entry.checked)
        return entry.linked;
    // Without a live program the entry stays unchecked, so the question is asked afresh next time.
    const SProgramRecord* record = GetProgramAt(static_cast<int32_t>(entry.id) - 1);
    if (record == nullptr || record->name == 0)
        return false;
    GLint linked = GL_FALSE;
    // Reading the link status makes the driver finish the program, so this call can block while it
    // is still being built.
    glGetProgramiv(record->name, GL_LINK_STATUS, &linked);
    entry.checked = true;
    // A program of no stage (its file missing, logged when it was read) links on some drivers, but
    // a draw with it writes nothing: it is no more usable than one that failed.
    entry.linked = linked == GL_TRUE && entry.hasStages;
    if (entry.linked || !entry.hasStages)
        return entry.linked;
    std::string log = InfoLog(record->name, true);
    // The compile errors stand in the logs of the shaders, which are still attached although
    // flagged for deletion. Four places are enough, as at most three stages are attached to a
    // program here.
    GLuint shaders[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(record->name, 4, &count, shaders);
    for (GLsizei i = 0; i < count; ++i)
        log += InfoLog(shaders[i], false);
    std::u16string wideLog;
    Utf8ToWide(wideLog, log.c_str());
    PrintLog(kLogError, u"Shader %ls failed to build: %ls", entry.line.c_str(), wideLog.c_str());
    return false;
}
} // namespace

// Changes later reads only. Files already cached keep their text until ResetShaderPrograms is
// called with files set.
void SetShaderFolder(const std::u16string& folder)
{
    g_ShaderFolder = folder;
    if (!g_ShaderFolder.empty() && g_ShaderFolder.back() != u'/')
        g_ShaderFolder += u'/';
}

const std::u16string& GetShaderFolder()
{
    return g_ShaderFolder;
}

// Null hashes like empty text, to 7. "AB" gives 7 * 31 + 65 = 282, then 282 * 31 + 66 = 8808.
uint32_t HashShaderText(const char16_t* text)
{
    uint32_t h = 7;
    for (const char16_t* c = text; c != nullptr && *c != 0; ++c)
        h = h * 31u + static_cast<uint32_t>(*c);
    return h;
}

bool ExpandShaderIncludes(std::string& destination, const char16_t* file)
{
    if (file == nullptr)
    {
        destination.clear();
        return true;
    }
    return Expand(destination, file, 0);
}

// Answers an entry even on failure, with empty stages and loaded left false. The cache owns it, so
// the pointer is good until ResetShaderPrograms drops the files.
CShaderFile* LoadShaderFile(const char16_t* name)
{
    const std::u16string key = name != nullptr ? name : u"";
    auto found = g_ShaderFiles.find(key);
    if (found != g_ShaderFiles.end())
        return found->second.get();
    auto file = std::make_unique<CShaderFile>();
    file->name = Narrow(key);
    CShaderFile* entry = file.get();
    // Entered before anything is read, so that the early returns below leave the failure cached.
    g_ShaderFiles.emplace(key, std::move(file));
    const std::u16string path = g_ShaderFolder + key;
    std::unique_ptr<CStreamReader> stream = IsSafeShaderName(key) ? Files().OpenRead(path.c_str()) : nullptr;
    if (!stream)
    {
        PrintLog(kLogError, u"Shader %ls can't be loaded", path.c_str());
        return entry;
    }
    std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(*stream);
    if (!document)
    {
        PrintLog(kLogWarning, u"Shader %ls is not a valid xml file", path.c_str());
        return entry;
    }
    // Says that the XML was parsed; a stage file named in it may still fail, which leaves that
    // stage empty.
    entry->loaded = true;
    for (const CXmlNode* node : document->GetChildren())
    {
        if (node->GetKind() != XmlKindElement)
            continue;
        const auto* element = static_cast<const CXmlElement*>(node);
        const std::u16string_view stage = element->GetName();
        std::string* target = stage == u"VertexShader"     ? &entry->vertex
                              : stage == u"PixelShader"    ? &entry->pixel
                              : stage == u"GeometryShader" ? &entry->geometry
                              : stage == u"ComputeShader"  ? &entry->compute
                                                           : nullptr;
        if (target == nullptr)
            continue;
        // If a stage element occurs twice the later one wins, and one without the attribute
        // empties its stage again.
        const CMarkupText* source = element->FindAttribute(u"File");
        if (source != nullptr)
            ExpandShaderIncludes(*target, source->c_str());
        else
            target->clear();
        // A compute stage ends the walk: elements after it are not read, and FindOrMakeProgram
        // ignores graphics stages read before it if the compute text is not empty.
        if (target == &entry->compute)
            break;
    }
    return entry;
}

std::string AssembleShaderSource(const CShaderFile& file, const std::string& stage,
                                 const std::vector<std::u16string>& defines)
{
    std::string text = "//Shader from " + file.name + "\n";
    // GLSL allows only comments and white space before the version line, so the defines have to
    // come after it.
    text += "#version " + std::to_string(GetGlslVersion()) + " core\n";
    for (const std::u16string& define : defines)
    {
        const std::string narrow = Narrow(define);
        // For "COUNT 4" the name is COUNT, and the line "#define COUNT 4" is written if the stage
        // contains that text. This is a plain substring search over the expanded source, so
        // MAX_COUNT satisfies it too.
        const std::string name = narrow.substr(0, narrow.find(' '));
        if (!name.empty() && stage.find(name) != std::string::npos)
            text += "#define " + narrow + "\n";
    }
    return text + stage;
}

// The compile status is not asked for here, since that would wait for the driver. A failed compile
// shows up later as a failed link, and CheckProgram then collects the log.
uint32_t CompileShaderStage(uint32_t program, const std::string& source, uint32_t stageType)
{
    const GLuint shader = glCreateShader(stageType);
    const GLchar* text = source.c_str();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    glAttachShader(program, shader);
    return shader;
}

// A null source leaves that stage out. The answer is a pool id and tells nothing about whether the
// link succeeded.
uint32_t LinkShaderProgram(const std::string* vertex, const std::string* pixel, const std::string* geometry)
{
    const GLuint program = glCreateProgram();
    GLuint shaders[3] = {};
    if (vertex != nullptr)
        shaders[0] = CompileShaderStage(program, *vertex, GL_VERTEX_SHADER);
    if (pixel != nullptr)
        shaders[1] = CompileShaderStage(program, *pixel, GL_FRAGMENT_SHADER);
    if (geometry != nullptr)
        shaders[2] = CompileShaderStage(program, *geometry, GL_GEOMETRY_SHADER);
    glLinkProgram(program);
    const uint32_t id = StoreProgram(program, true);
    // Deleting only flags them: they stay attached, so a failed build can still be reported.
    for (GLuint shader : shaders)
        if (shader != 0)
            glDeleteShader(shader);
    return id;
}

uint32_t LinkComputeProgram(const std::string& compute)
{
    const GLuint program = glCreateProgram();
    const GLuint shader = CompileShaderStage(program, compute, GL_COMPUTE_SHADER);
    glLinkProgram(program);
    // No second log line when the pool is empty; otherwise the same steps as for a graphics
    // program.
    const uint32_t id = StoreProgram(program, false);
    glDeleteShader(shader);
    return id;
}

bool IsProgramReady(uint32_t id)
{
    const SProgramRecord* record = GetProgramAt(static_cast<int32_t>(id) - 1);
    if (id == 0 || record == nullptr || record->name == 0 || !glIsProgram(record->name))
        return false;
    // Without the extension there is no way to ask without waiting, so the program counts as ready
    // and the next status read does the waiting. Both extensions use the same completion query.
    if (!HasParallelCompile())
        return true;
    GLint done = GL_FALSE;
    glGetProgramiv(record->name, GL_COMPLETION_STATUS_KHR, &done);
    return done == GL_TRUE;
}

// Asks OpenGL anew on each call and knows nothing of stages, so it can answer true for a program
// without any, which CheckProgram turns down.
bool IsProgramLinked(uint32_t id)
{
    const SProgramRecord* record = GetProgramAt(static_cast<int32_t>(id) - 1);
    if (id == 0 || record == nullptr || record->name == 0)
        return false;
    GLint linked = GL_FALSE;
    glGetProgramiv(record->name, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

void DestroyShaderProgram(uint32_t& id)
{
    if (id == 0)
        return;
    // A program that is current would only be flagged by glDeleteProgram and live on until another
    // one is bound.
    UseProgram(0);
    const int32_t index = static_cast<int32_t>(id) - 1;
    SProgramRecord* record = GetProgramAt(index);
    if (record != nullptr && record->name != 0)
    {
        if (glIsProgram(record->name))
        {
            GLint deleting = GL_FALSE;
            glGetProgramiv(record->name, GL_DELETE_STATUS, &deleting);
            if (deleting == GL_FALSE)
            {
                // Waits for the driver to finish the build before deleting the program.
                while (!IsProgramReady(id))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                glDeleteProgram(record->name);
            }
        }
        // The record is emptied before its index goes back to the pool, because the next
        // StoreProgram may receive the same slot.
        record->name = 0;
        record->uniforms = {};
        record->recent = {};
        record->values = {};
        record->valueBytes = {};
        PushProgram(index);
    }
    // Written through the reference, so the caller's id cannot be used for the slot's next owner,
    // and a second call does nothing.
    id = 0;
}

namespace
{
// The cached program for the request, made (and left to the driver to build) when new.
SProgramEntry* FindOrMakeProgram(const char16_t* file, const std::vector<std::u16string>& defines)
{
    if (file == nullptr || !IsRenderDeviceRunning())
        return nullptr;
    // The sum does not depend on the order of the defines, so A,B and B,A share a key. Different
    // requests can share one as well, hence the comparison below.
    uint64_t key = HashShaderText(file);
    for (const std::u16string& define : defines)
        key += HashShaderText(define.c_str());
    auto& slots = g_ProgramKeys[key];
    std::vector<std::u16string> sorted;
    if (!slots.empty())
    {
        // Equal keys are no proof of an equal request: compare what made the program.
        sorted = defines;
        std::sort(sorted.begin(), sorted.end());
        for (size_t slot : slots)
        {
            SProgramEntry& entry = g_Programs[slot];
            if (entry.file == file && entry.sortedDefines == sorted)
                return &entry;
        }
    }
    else
    {
        sorted = defines;
        std::sort(sorted.begin(), sorted.end());
    }
    // Loaded before the name is tested, so that a refused name is logged once by the loader. A
    // missing file goes on from here: it gets a program without stages, whose cached entry spares
    // further attempts.
    CShaderFile* shader = LoadShaderFile(file);
    if (!IsSafeShaderName(file))
        return nullptr;
    uint32_t id = 0;
    const bool hasStages = !shader->compute.empty() || !shader->vertex.empty() || !shader->pixel.empty() ||
                           !shader->geometry.empty();
    if (!shader->compute.empty())
        id = LinkComputeProgram(AssembleShaderSource(*shader, shader->compute, defines));
    else
    {
        const std::string vertex = AssembleShaderSource(*shader, shader->vertex, defines);
        const std::string pixel = AssembleShaderSource(*shader, shader->pixel, defines);
        const std::string geometry = AssembleShaderSource(*shader, shader->geometry, defines);
        id = LinkShaderProgram(shader->vertex.empty() ? nullptr : &vertex, shader->pixel.empty() ? nullptr : &pixel,
                               shader->geometry.empty() ? nullptr : &geometry);
    }
    // Nothing is cached when the pool had no slot, so a later request tries again.
    if (id == 0)
        return nullptr;
    // For example "Sky,FOG,COUNT 4". CompileShaderList splits such a line at the commas, so a
    // define with a comma in it would not come back whole.
    std::u16string line = file;
    for (const std::u16string& define : defines)
        line += u"," + define;
    // The size before the push is the position the new entry is about to get.
    slots.push_back(g_Programs.size());
    g_Programs.push_back(SProgramEntry{file, std::move(sorted), defines, id, false, false, hasStages, line});
    g_ProgramLines.push_back(std::move(line));
    // Good only until the next program is added, which may move the entries.
    return &g_Programs.back();
}

// A program that failed to compile or link is never handed out: glUseProgram would refuse it and
// leave the previous program bound, so draws would silently use the wrong one. The status is read
// once (waiting for the driver if it is still building) and kept, so hot draws add no GL call.
uint32_t Usable(SProgramEntry& entry)
{
    return CheckProgram(entry) ? entry.id : 0;
}
} // namespace

uint32_t GetShaderProgram(const char16_t* file, std::initializer_list<const ShaderDefines*> lists)
{
    if (file == nullptr || !IsRenderDeviceRunning())
        return 0;
    // The per-draw path: hash the texts where they stand and compare a hit in request order,
    // without copying them.
    uint64_t key = HashShaderText(file);
    for (const ShaderDefines* list : lists)
    {
        // A null list ends the walk, so lists behind it are ignored. The three walks in this
        // function must treat null alike, or the key, the comparison and the copied defines would
        // describe different requests.
        if (list == nullptr)
            break;
        for (const char16_t* define : *list)
            if (define != nullptr)
                key += HashShaderText(define);
    }
    auto found = g_ProgramKeys.find(key);
    if (found != g_ProgramKeys.end())
        for (size_t slot : found->second)
        {
            const SProgramEntry& entry = g_Programs[slot];
            if (entry.file != file)
                continue;
            // Runs through the stored defines across the borders of the lists, so it does not
            // matter how a request divides its defines among them.
            size_t at = 0;
            bool same = true;
            for (const ShaderDefines* list : lists)
            {
                if (list == nullptr)
                    break;
                for (const char16_t* define : *list)
                    if (define != nullptr)
                        same = same && at < entry.defines.size() && entry.defines[at++] == define;
            }
            // The count must match too: a request for A agrees with a stored A,B as far as it
            // goes, but stops at 1 of 2.
            if (same && at == entry.defines.size())
                return Usable(g_Programs[slot]);
        }
    std::vector<std::u16string> defines;
    for (const ShaderDefines* list : lists)
    {
        if (list == nullptr)
            break;
        for (const char16_t* define : *list)
            if (define != nullptr)
                defines.emplace_back(define);
    }
    // Not necessarily a new program: the same defines in another order fail the comparison above
    // and are found by the sorted one in FindOrMakeProgram.
    return GetShaderProgram(file, defines);
}

uint32_t GetShaderProgram(const char16_t* file, const std::vector<std::u16string>& defines)
{
    SProgramEntry* entry = FindOrMakeProgram(file, defines);
    return entry != nullptr ? Usable(*entry) : 0;
}

uint32_t CompileShaderList(const std::vector<std::u16string>& lines, uint32_t first, int64_t count)
{
    if (first >= lines.size())
        return 0;
    // With 10 lines, first 8 and count 5 the end is min(10, 13) = 10, and the answer is 2. Blank
    // lines and lines that yield no program are counted as well, so a caller can add the answer to
    // first.
    const size_t end = count < 0 ? lines.size() : std::min<size_t>(lines.size(), first + static_cast<size_t>(count));
    for (size_t i = first; i < end; ++i)
    {
        std::vector<std::u16string> pieces;
        SplitString(pieces, lines[i].c_str(), u',');
        if (pieces.empty())
            continue;
        const std::u16string name = pieces.front();
        pieces.erase(pieces.begin());
        // Made only: the driver builds the list in the background, checked when first used.
        FindOrMakeProgram(name.c_str(), pieces);
    }
    return static_cast<uint32_t>(end - first);
}

// The position counts entries of g_Programs, so the caller is done when it reaches
// CountShaderPrograms, and has to start from 0 again after ResetShaderPrograms.
uint32_t FinishShaderPrograms(double budgetMs, uint32_t start)
{
    if (!IsRenderDeviceRunning())
        return start;
    double budgetUs = budgetMs * 1000.0;
    size_t position = start;
    while (position < g_Programs.size())
    {
        SProgramEntry& entry = g_Programs[position];
        const SProgramRecord* record = GetProgramAt(static_cast<int32_t>(entry.id) - 1);
        // An entry without a live program has nothing to wait for.
        if (entry.id == 0 || record == nullptr || record->name == 0 || !glIsProgram(record->name))
        {
            ++position;
            continue;
        }
        if (!IsProgramReady(entry.id))
        {
            // Stays at the same position until the driver is done. The budget is not charged for
            // this sleep, only for the check and the switch below.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const auto before = std::chrono::steady_clock::now();
        // A failed program is logged by the check and skipped; the last linked one remains current
        // afterwards.
        if (CheckProgram(entry))
            UseProgram(entry.id);
        budgetUs -= std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count();
        ++position;
        // Tested after the work, so a call with a budget of 0 still completes one live program and
        // moves on.
        if (budgetUs <= 0.0)
            break;
    }
    return static_cast<uint32_t>(position);
}

void ResetShaderPrograms(bool files)
{
    // Without a running device no OpenGL call is made and the ids are simply forgotten with their
    // entries.
    if (IsRenderDeviceRunning())
        for (SProgramEntry& entry : g_Programs)
            DestroyShaderProgram(entry.id);
    g_Programs.clear();
    g_ProgramKeys.clear();
    g_ProgramLines.clear();
    // Keeping the files lets programs be made again without reading the disk; dropping them
    // invalidates the pointers LoadShaderFile gave out.
    if (files)
        g_ShaderFiles.clear();
}

const std::vector<std::u16string>& GetShaderProgramLines()
{
    return g_ProgramLines;
}

size_t CountShaderPrograms()
{
    return g_Programs.size();
}
