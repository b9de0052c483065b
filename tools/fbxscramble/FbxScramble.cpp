// fbxscramble: turns a binary FBX file into the scrambled form of the game's model files and back,
// and writes our sample models scrambled. It shares the key with the engine (ModelScramble.h).
#include "engine/model/FbxSamples.h"
#include "engine/model/ModelScramble.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Converts a binary FBX file between its plain and scrambled forms, or writes a built-in sample
// model in the scrambled form. The direction is not an option: the file's first 18 bytes decide
// it, so running the tool on its own output turns the file back. The input is read whole, changed
// in place and then saved. Wrong usage ends with exit code 2, and a failed read or write with 1.
int Usage()
{
    std::fprintf(stderr,
                 "usage: fbxscramble IN OUT          scrambles a binary FBX file (a scrambled one is turned back)\n"
                 "       fbxscramble --sample NAME OUT  writes our sample model NAME (cube, strip, column, human,\n"
                 "                                      deer, birds) scrambled\n");
    return 2;
}

// Covers a failed open as well: a stream that did not open is already in a failed state, the write
// then does nothing, and the single test afterwards reports both cases.
bool Save(const char* path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::fprintf(stderr, "fbxscramble: cannot write %s\n", path);
    return static_cast<bool>(out);
}
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--sample") == 0)
    {
        const std::string name = argv[2];
        // Names are checked before the choice below, whose last branch is the human model and
        // would otherwise take any unknown name. A new sample has to be added in both places.
        if (name != "cube" && name != "strip" && name != "column" && name != "human" && name != "deer" &&
            name != "birds")
            return Usage();
        const CFbxWriteElement model = name == "cube"     ? MakeFbxCube()
                                       : name == "strip"  ? MakeFbxSkinnedStrip()
                                       : name == "column" ? MakeFbxSkinnedColumn()
                                       : name == "deer"   ? MakeFbxDeer()
                                       : name == "birds"  ? MakeFbxBirds()
                                                          : MakeFbxHuman();
        return Save(argv[3], WriteFbx(model, EFbxForm::Scrambled)) ? 0 : 1;
    }
    if (argc != 3)
        return Usage();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "fbxscramble: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The size test comes first so that memcmp does not read past the end of a short file. Both
    // signatures are 18 bytes long, and the conversion works inside the buffer, so the output has
    // the same size as the input.
    if (bytes.size() >= 18 && std::memcmp(bytes.data(), "BrevalinFBX Binary", 18) == 0)
        UnscrambleModelFile(bytes.data(), bytes.size());
    else if (bytes.size() >= 18 && std::memcmp(bytes.data(), "Kaydara FBX Binary", 18) == 0)
        ScrambleModelFile(bytes.data(), bytes.size());
    else
    {
        std::fprintf(stderr, "fbxscramble: %s is not a binary FBX file (text files are not scrambled)\n", argv[1]);
        return 1;
    }
    return Save(argv[2], bytes) ? 0 : 1;
}
