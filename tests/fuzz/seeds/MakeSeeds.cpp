// Writes the seeds of every fuzz target from the node files in data/, with the project's own
// writers, so that the seeds follow the formats as they change: MakeSeeds OUTPUT DATA.
#include "engine/console/RemoteMessage.h"
#include "engine/core/Convert.h"
#include "engine/core/NodePath.h"
#include "engine/core/Value.h"
#include "engine/core/ValueType.h"
#include "engine/files/GroupFile.h"
#include "engine/files/XmlDocument.h"
#include "engine/files/Zip.h"
#include "platform/Zip.h"
#include "engine/model/FbxSamples.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "game/entity/GameMessages.h"
#include "game/app/StateGame.h"
#include "tests/fuzz/support/FuzzSupport.h"
#include "tests/fuzz/support/SavedGameWorld.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <stb_image_write.h>

namespace fs = std::filesystem;

namespace
{
fs::path g_Output;

void Save(const char* target, const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path folder = g_Output / target;
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Bytes(const std::u16string& units)
{
    std::vector<uint8_t> out;
    for (char16_t unit : units)
    {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

/// The markup seeds of one document: its brace form, its XML form without the "<" the XML target
/// puts in front, and the form Group:File writes after building the tree.
void MarkupSeeds(const std::string& name, CXmlDocument& document, const std::vector<uint8_t>& file)
{
    CVectorWriter brace;
    document.WriteBrace(brace, 0);
    Save("MarkupBrace", name, brace.data);
    // A parsed document's encoding reads "Unknown", which the XML writer refuses: its items are
    // lent to a document made for writing.
    CXmlDocument forXml;
    const std::vector<CXmlNode*> items = document.GetChildren();
    for (CXmlNode* item : items)
        item->SetParent(&forXml);
    CVectorWriter xml;
    if (forXml.WriteXml(xml, 0) && xml.data.size() > 4)
        Save("MarkupXml", name, std::vector<uint8_t>(xml.data.begin() + 4, xml.data.end()));
    for (CXmlNode* item : items)
        item->SetParent(&document);

    CHandle holder = CreateNode(CName(u"Group:File"), CName(u"Seed"), GetRootNode());
    CGroupFile* node = holder.As<CGroupFile>();
    CMemoryReader reader(file.data(), file.size());
    node->BuildFromDocument(&document, &reader);
    CVectorWriter saved;
    if (std::unique_ptr<CXmlDocument> built = node->BuildDocument(holder))
        built->WriteBrace(saved, 0);
    Save("NodeFile", name, saved.data);
    DestroyRootNode();
    FuzzForgetEvents();
}

/// A document with every kind of item, for what data/ does not hold: comments, blobs, entities.
std::unique_ptr<CXmlDocument> Sampler()
{
    auto document = std::make_unique<CXmlDocument>();
    CXmlComment* comment = new CXmlComment(u" every kind of item & an entity ");
    comment->SetParent(document.get());
    CXmlElement* group = new CXmlElement(u"Group");
    group->AddAttribute(u"Name", u"Sampler");
    group->SetParent(document.get());
    CXmlElement* value = new CXmlElement(u"F32");
    value->AddAttribute(u"Path", u"Deep/Er/Value");
    value->AddAttribute(u"Value", u"0.5");
    value->SetParent(group);
    CXmlElement* link = new CXmlElement(u"Link");
    link->AddAttribute(u"Name", u"Quoted \"link\" <&>");
    link->AddAttribute(u"Target", u"../Deep/Er/Value.Value");
    link->SetParent(group);
    CXmlText* blob = new CXmlText(u"Data");
    blob->SetPayload(std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0});
    blob->SetParent(value);
    return document;
}

void ValueSeeds()
{
    const std::u16string texts[] = {u"",       u"1",           u"-7,8,9,10",   u"0.5,1e3,-0.25,3",
                                    u"'a','b'", u"\"x'y\",\"z\"", u"/System/Time", u"../Tx.Position[2].x",
                                    u"On",     u"1,0,1",       u"(1,2),(3,4)"};
    int index = 0;
    for (const std::u16string& text : texts)
    {
        for (uint32_t type = 0; type < ValueTypeCount; ++type)
        {
            std::vector<uint8_t> seed = {static_cast<uint8_t>(type)};
            const std::vector<uint8_t> units = Bytes(text);
            seed.insert(seed.end(), units.begin(), units.end());
            Save("ValueText", std::to_string(index) + "-" + std::to_string(type), seed);
        }
        ++index;
    }

    // The byte forms as the list writers write them.
    const F32X4Vector list = {{0.5f, -1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f, 7.0f}};
    ByteVector bytes;
    ConvertValue(&bytes, ValueTypeByteVector, &list, ValueTypeF32X4Vector);
    for (uint8_t pick = 0; pick < 8; ++pick)
    {
        std::vector<uint8_t> seed = {pick};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        Save("ValueBytes", "list-" + std::to_string(pick), seed);
    }
    const std::u16string text = u"Dunmereth";
    const uint8_t yes = 1;
    const int32_t number = -5;
    const float fraction = 1.5f;
    const F32X3 vector = {1.0f, 2.0f, 3.0f};
    const std::pair<uint32_t, const void*> values[] = {{ValueTypeString, &text},
                                                       {ValueTypeBool, &yes},
                                                       {ValueTypeS32, &number},
                                                       {ValueTypeF32, &fraction},
                                                       {ValueTypeF32X3, &vector}};
    uint8_t pick = 0x80;
    for (const auto& [type, value] : values)
    {
        CVectorWriter writer;
        const uint8_t head = pick++;
        writer.Write(&head, 1);
        WriteValueBinary(&writer, value, type);
        Save("ValueBytes", "stream-" + std::to_string(type), writer.data);
    }
}

void ArchiveSeed(const fs::path& data)
{
    const fs::path archive = fs::path(FuzzFolder()) / "Seed.zip";
    const std::string path = archive.string();
    const std::string folder = (data / "Tarvion" / "Data" / "Tarvion").string();
    {
        CZipWriter writer(std::u16string(path.begin(), path.end()).c_str());
        writer.AddFolder(std::u16string(folder.begin(), folder.end()).c_str());
        writer.Finish();
    }
    std::ifstream in(archive, std::ios::binary);
    Save("Zip", "Tarvion.zip", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// Workshop packages as the upload packs them: a mod's data folder with a node file, and one
// whose entries try to leave the mod folder.
void ModPackageSeeds()
{
    const fs::path archive = fs::path(FuzzFolder()) / "Package.zip";
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> packages[] = {
        {"Mod.zip", {{"Tarvion/", ""}, {"Tarvion/State/", ""}, {"Tarvion/State/Menu.qor", std::string("\xFF\xFEG\0", 4)},
                     {"Tarvion/Note.txt", "note"}}},
        {"Escape.zip", {{"Tarvion/Fine.txt", "fine"}, {"../Out.txt", "out"}, {"/tmp/Out.txt", "out"}}},
    };
    for (const auto& [name, entries] : packages)
    {
        PlatformZipWriter* writer = OpenZipWriter(archive.u16string().c_str());
        if (writer == nullptr)
            continue;
        for (const auto& [entry, bytes] : entries)
            AddZipMemoryEntry(writer, entry, bytes.data(), bytes.size(), 6, 1700000000);
        FinishZipWriter(writer);
        std::ifstream in(archive, std::ios::binary);
        Save("ModPackage", name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
}

// Our writer's models in every form the reader takes, scrambled ones included.
void ModelSeeds()
{
    const std::pair<const char*, CFbxWriteElement> models[] = {{"Cube", MakeFbxCube()}, {"Strip", MakeFbxSkinnedStrip()}};
    const std::pair<const char*, EFbxForm> forms[] = {{"7400.fbx", EFbxForm::Binary7400},
                                                      {"7500.fbx", EFbxForm::Binary7500},
                                                      {"text.fbx", EFbxForm::Text},
                                                      {"scrambled.fbx", EFbxForm::Scrambled}};
    for (const auto& [name, model] : models)
        for (const auto& [suffix, form] : forms)
            Save("ModelFile", std::string(name) + "-" + suffix, WriteFbx(model, form));
}

void ClockSeed()
{
    RegisterStateBaseType();
    RegisterStateGameType();
    CHandle holder = CreateNode(CName(u"State:Game"), CName(u"Game"), GetRootNode());
    CStateGame* game = holder.As<CStateGame>();
    game->SetCalendar(3, 4, 5);
    CVectorWriter writer;
    game->OnGameMessage(kGameMessageWrite, static_cast<CStreamWriter*>(&writer));
    Save("GameClock", "Calendar", writer.data);
    DestroyRootNode();
}

/// A small saved game of every record form.
void SavedGameSeed()
{
    CSavedWorldEntity* tree = nullptr;
    CSavedWorldEntity* human = nullptr;
    MakeSavedGameWorld(tree, human);
    PopulateSavedGameWorld(*tree, *human);
    CVectorWriter writer;
    if (!WriteSavedGame(writer))
        return;
    Save("SavedGame", "World", writer.data);
    // The world's records lead the entities (the planet's kind is 0, the maps' follow): broken
    // forms of them, so that the replay meets each reader's refusals. The planet's record is the
    // weather's 16 bytes, Year, SeaLevel and three calendar bytes; the region map's begins with
    // its size, place and camera.
    CSavedGameHeader header;
    if (!CheckSavedGame(writer.data.data(), writer.data.size(), header))
        return;
    const size_t planet = static_cast<size_t>(header.recordsOffset);
    const size_t region = planet + 27;
    if (writer.data.size() < region + 40)
        return;
    auto variant = [&](const char* name, auto change) {
        std::vector<uint8_t> bytes = writer.data;
        change(bytes);
        Save("SavedGame", name, bytes);
    };
    variant("World-planet-cut", [&](std::vector<uint8_t>& b) { b.resize(planet + 21); });
    variant("World-planet-calendar", [&](std::vector<uint8_t>& b) { b[planet + 24] = b[planet + 25] = b[planet + 26] = 0xFF; });
    variant("World-weather-category", [&](std::vector<uint8_t>& b) { std::memset(&b[planet + 4], 0xFF, 4); });
    variant("World-region-size", [&](std::vector<uint8_t>& b) { std::memset(&b[region], 0xFF, 8); });
    variant("World-region-camera", [&](std::vector<uint8_t>& b) { std::memset(&b[region + 16], 0xFF, 24); });
    // The first occupancy layer claims far more cells than the map has.
    variant("World-region-layers", [&](std::vector<uint8_t>& b) { std::memset(&b[region + 40], 0x7F, 8); });
}

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

/// One small image of each readable kind, written by stb's writers and our DDS writer, and a
/// one-strip TIFF.
void ImageSeeds()
{
    const int w = 6, h = 4;
    std::vector<uint8_t> pixels(w * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 37);
    for (int n : {1, 3, 4})
    {
        std::vector<uint8_t> out;
        stbi_write_png_to_func(AppendBytes, &out, w, h, n, pixels.data(), w * n);
        Save("ImageRead", "image-" + std::to_string(n) + ".png", out);
        out.clear();
        stbi_write_tga_with_rle = n != 3;
        stbi_write_tga_to_func(AppendBytes, &out, w, h, n, pixels.data());
        Save("ImageRead", "image-" + std::to_string(n) + ".tga", out);
    }
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(AppendBytes, &out, w, h, 3, pixels.data(), 90);
    Save("ImageRead", "image.jpg", out);
    out.clear();
    // Rows of 8 pixels or more are written as runs, which the reader walks before decoding.
    const int lightWidth = 12;
    std::vector<float> light(lightWidth * h * 3, 2.5f);
    for (size_t i = 0; i < light.size(); i += 7)
        light[i] = 0.25f;
    stbi_write_hdr_to_func(AppendBytes, &out, lightWidth, h, 3, light.data());
    Save("ImageRead", "image.hdr", out);
    for (uint32_t format : {1u, 6u, 7u, 21u, 46u, 54u})
    {
        CVectorWriter dds;
        std::vector<uint8_t> level(GetImageByteSize(format, 8, 8, 1), 0x5A);
        WriteDdsImage(dds, level.data(), 8, 8, format, 1);
        Save("ImageRead", "image-" + std::to_string(format) + ".dds", dds.data);
    }
    std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
    auto put = [&tiff](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            tiff.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    const uint32_t dataAt = 10 + 4 * 12 + 4;
    const uint32_t entries[4][4] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {273, 4, 1, dataAt}};
    for (const auto& entry : entries)
    {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
        put(entry[3], 4);
    }
    put(0, 4);
    tiff.insert(tiff.end(), pixels.begin(), pixels.begin() + w * h);
    Save("ImageRead", "image.tif", tiff);
}
}

/// The WAV seeds: every sound file in data/, and small hand-made ones with the walk's quirks (a
/// chunk of odd size between "fmt " and "data", 8-bit stereo, an odd 16-bit data size).
void WaveSeeds(const fs::path& data)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data))
    {
        if (entry.path().extension() != ".wav")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        Save("WaveSound", entry.path().filename().string(), std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    }
    auto wave = [](uint16_t channels, uint16_t bits, bool oddChunk, uint32_t dataBytes) {
        std::vector<uint8_t> out;
        auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
        auto u16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
        auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
        text("RIFF"), u32(0), text("WAVE"), text("fmt "), u32(16), u16(1), u16(channels), u32(8000);
        u32(8000 * channels * bits / 8), u16(channels * bits / 8), u16(bits);
        if (oddChunk)
            text("LIST"), u32(3), u16(0x4142), out.push_back(0x43);
        text("data"), u32(dataBytes);
        for (uint32_t i = 0; i < dataBytes; ++i)
            out.push_back(uint8_t(i * 37));
        return out;
    };
    Save("WaveSound", "Mono16Odd.wav", wave(1, 16, true, 33));
    Save("WaveSound", "Stereo8.wav", wave(2, 8, false, 64));
}

/// The language files in data/, and one with every kind of entry: untranslated, a full-width
/// mark where a "#" was, a path that climbs, a vector's lines and a path with no text.
void LanguageSeeds(const fs::path& data)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data))
    {
        if (entry.path().extension() != ".loc")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string name = fs::relative(entry.path(), data).string();
        for (char& c : name)
            c = c == '/' ? '-' : c;
        Save("LanguageFile", name, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {}));
    }
    Save("LanguageFile", "kinds",
         Bytes(u"lead#./A\nStart\n##./Menu/B\nQuit\n#./Lines\none\ntwo\n\n#../Fuzz/A\nItem \uFF033\n#./Script\nStrCopy(sOut,L\"x\");\n#/Fuzz/Menu/B"));
}

/// The shipped version file, the same with Windows line ends, and the broken forms: one line,
/// an empty second line, no line end at all.
void VersionSeeds(const fs::path& data)
{
    std::ifstream in(data / "Tarvion/Data/Tarvion/version.txt", std::ios::binary);
    const std::string shipped((std::istreambuf_iterator<char>(in)), {});
    std::string windows;
    for (char c : shipped)
        windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto save = [](const char* name, const std::string& text) {
        Save("VersionFile", name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    save("shipped", shipped);
    save("windows", windows);
    save("one-line", "1.0.3.19\n");
    save("empty-second-line", "1.0.3.19\n\n9BEC91CE88A3255476E4476C8835BF40\n");
    save("no-line-end", "9BEC91CE88A3255476E4476C8835BF40");
}

void ShapeSeeds()
{
    // Mode byte, then floats: outlines (x, y, z per point), spline knots after a chopiness,
    // pipeline points after a radius, a tolerance and a resolution; then texels of each format.
    auto floats = [](uint8_t mode, std::initializer_list<float> values) {
        std::vector<uint8_t> bytes{mode};
        for (float v : values)
        {
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
            bytes.insert(bytes.end(), b, b + 4);
        }
        return bytes;
    };
    Save("ShapePoints", "square", floats(0, {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1}));
    Save("ShapePoints", "notch", floats(0, {0, 0, 0, 2, 0, 0, 2, 0, 1, 1, 0, 1, 1, 0, 2, 0, 0, 2}));
    Save("ShapePoints", "repeated", floats(0, {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0}));
    Save("ShapePoints", "spline", floats(1, {0.75f, 0, 0, 0, 10, 0, 10, 20, 0, 0, 20, 0, 0}));
    Save("ShapePoints", "rope", floats(2, {0.1f, 0.5f, 0, 0, 0, 0, 4, 1, 0, 8, 0, 3, 12, 2, 4}));
    Save("ShapePoints", "rope-along-z", floats(2, {0.1f, 0.9f, 5, 1, 0, 0, 1, 1, 5, 1, 0, 10}));
    Save("ShapePoints", "texels-r16", {3, 1, 0, 4, 0, 0, 255, 255, 0, 0, 255, 255});
}

/// Command scripts: every command with good and bad token counts, comments, waits and jumps.
/// Answers of the maker's services: a report number, the codes, the longest value, broken ones.
void ServiceAnswerSeeds()
{
    const auto text = [](const std::string& answer) { return std::vector<uint8_t>(answer.begin(), answer.end()); };
    Save("ServiceAnswer", "Number.json", text(R"({"message":"1234","href":"/r/1234"})"));
    Save("ServiceAnswer", "Outdated.json", text(R"({"message":"000001","href":""})"));
    Save("ServiceAnswer", "Empty.json", text(R"({"message":,"href":""})"));
    Save("ServiceAnswer", "Longest.json", text(R"({"message":")" + std::string(124, '7') + R"(","href":""})"));
    Save("ServiceAnswer", "Reversed.json", text(R"({"href":"","message":"1"})"));
    Save("ServiceAnswer", "Utf8.json", text("{\"message\":\"\xC3\x85\xF0\x9D\x84\x9E\xFF\",\"href\":\"\"}"));
}

void CommandScriptSeeds()
{
    Save("CommandScript", "Commands.txt",
         Bytes(u"// every command\nNode /Fuzz\ncn Holder\nNodeScript ..\nProperty Text Log;x\nProperty Path[2].x 1\n"
               u"PropertyGo Text ./.Text 0\nWait 0\nWait Random 0 0\nSendEvent Hit \"a\" (1,2) (1.5,2,3) 3.5 -1 true\n"
               u"SendEventTrigger Hit a b\nSendEventTarget Hit\nToggle Debug\nWaitCondition Debug == false\n"
               u"Create /Fuzz/A/B Group\nDestroy /Fuzz/A\nVectorSize Text\nVectorPushEnd Text 1\n"
               u"VectorPushBegin Text 1\nPropertyAddF32 State 1\nPropertyAddU32 State 1\nAddU32 State /Fuzz.State\n"
               u"Log done\nGotoIf Debug == ./.Debug 0\nGoto 1\nGotoRandom 0 1 2\n"));
    Save("CommandScript", "Usage.txt",
         Bytes(u"Node\nNodeScript\nProperty\nPropertyGo\nWait\nSendEvent\nToggle\nGoto\nGotoRandom 1\n"
               u"WaitCondition a >\nCreate\nDestroy\nVectorSize\nLog a b\nGotoIf\n;\n  \nWaitEvent\n"));
    Save("CommandScript", "Waits.txt", Bytes(u"WaitEventTarget Done\nWaitEventTrigger Done\nWaitEvent Done\nWait 5\n"));
    Save("CommandScript", "Destroy.txt", Bytes(u"Node /Fuzz/Holder\nDestroy ..\nDestroy /\nDestroy .\nGoto 0\n"));
}

/// Remote-link packets: a value message of each type that travels, aimed inside and outside the
/// receiving node, and an event message with and without a payload.
void RemoteSeeds()
{
    const uint8_t yes = 1;
    const int32_t count = -3;
    const float speed = 0.5f;
    const float position[3] = {1, 2, 3};
    const std::u16string text = u"words";
    struct Seed
    {
        const char* name;
        const char16_t* target;
        const void* value;
        uint32_t type;
    };
    const Seed seeds[] = {
        {"bool", u"Bool.Value", &yes, ValueTypeBool},
        {"s32", u"S32.Value", &count, ValueTypeS32},
        {"f32", u"Speed.Value", &speed, ValueTypeF32},
        {"f32-component", u"Position.Value.y", &speed, ValueTypeF32},
        {"f32x3", u"Position.Value", position, ValueTypeF32X3},
        {"string", u"Text.Value", &text, ValueTypeString},
        {"absolute", u"/Outside.Value", &speed, ValueTypeF32},
        {"climbing", u"Speed/../../Outside.Value", &speed, ValueTypeF32},
    };
    for (const Seed& seed : seeds)
    {
        std::vector<uint8_t> bytes;
        BuildValueMessage(bytes, seed.target, seed.value, seed.type);
        Save("RemotePacket", std::string("value-") + seed.name, bytes);
    }
    const uint8_t payload[4] = {1, 2, 3, 4};
    std::vector<uint8_t> event;
    BuildEventMessage(event, u"Remote:Fuzz", payload, sizeof payload);
    Save("RemotePacket", "event", event);
    event.clear();
    BuildEventMessage(event, u"Remote:Fuzz", nullptr, 0);
    Save("RemotePacket", "event-empty", event);
}

/// The height-layer seeds: an Area, the flags, then a small 16-bit TIFF, one unbaked in one strip
/// and one baked sea-depth layer in strips of one row (the strip table's path).
void HeightLayerSeeds()
{
    auto layer = [](const float area[4], uint8_t flags, uint32_t width, uint32_t height, uint32_t rowsPerStrip) {
        std::vector<uint8_t> out(16 + 1);
        std::memcpy(out.data(), area, 16);
        out[16] = flags;
        auto put = [&out](uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        };
        const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        const uint32_t table = 8 + 2 + 6 * 12 + 4;
        const uint32_t data = table + (strips > 1 ? strips * 4 : 0);
        out.insert(out.end(), {'I', 'I', 42, 0});
        put(8, 4);
        put(6, 2);
        const uint32_t entries[6][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 16},
                                        {273, 4, strips > 1 ? table : data}, {277, 3, 1}, {278, 4, rowsPerStrip}};
        for (const auto& entry : entries)
        {
            put(entry[0], 2);
            put(entry[1], 2);
            put(entry[0] == 273 ? strips : 1, 4);
            put(entry[2], 4);
        }
        put(0, 4);
        for (uint32_t s = 0; strips > 1 && s < strips; ++s)
            put(data + s * rowsPerStrip * width * 2, 4);
        for (uint32_t i = 0; i < width * height; ++i)
            put(static_cast<uint32_t>((flags & 1) != 0 ? 30000 + i * 97 : static_cast<uint16_t>(int16_t(i * 731 - 4000))), 2);
        return out;
    };
    const float land[4] = {10.0f, 40.0f, 14.0f, 43.0f};
    Save("HeightLayer", "unbaked-4x3.bin", layer(land, 0, 4, 3, 3));
    const float sea[4] = {-2.0f, -1.0f, 1.0f, 3.0f};
    Save("HeightLayer", "baked-bathymetry-strips.bin", layer(sea, 3, 3, 4, 1));
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s OUTPUT DATA\n", argv[0]);
        return 2;
    }
    g_Output = fs::absolute(argv[1]);
    const fs::path data = fs::absolute(argv[2]);
    FuzzStartEngine();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(data))
    {
        if (entry.path().extension() != ".qor")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        CMemoryReader reader(file.data(), file.size());
        std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader);
        if (document == nullptr)
            continue;
        std::string name = fs::relative(entry.path(), data).string();
        for (char& c : name)
            c = c == '/' ? '-' : c;
        MarkupSeeds(name, *document, file);
    }
    std::unique_ptr<CXmlDocument> sampler = Sampler();
    MarkupSeeds("Sampler.qor", *sampler, {});
    ValueSeeds();
    ArchiveSeed(data);
    ModPackageSeeds();
    ClockSeed();
    ModelSeeds();
    WaveSeeds(data);
    LanguageSeeds(data);
    VersionSeeds(data);
    ShapeSeeds();
    ImageSeeds();
    CommandScriptSeeds();
    ServiceAnswerSeeds();
    RemoteSeeds();
    SavedGameSeed();
    HeightLayerSeeds();
    FuzzForgetEvents();
    return 0;
}
