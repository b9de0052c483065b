/*
 * Checks UnscrambleModelFile on buffers it must leave alone and on ones it must turn back, with
 * models written in memory and the demo files on disk. The first 18 bytes are a magic that is
 * replaced as a whole; the bytes after it are XORed with a repeating key of 23 bytes.
 */
#include "engine/model/ModelScramble.h"

#include "engine/model/FbxSamples.h"
#include "engine/model/FbxWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

TEST(ModelScramble, ShortAndForeignBuffersStayAsTheyAre)
{
    // These are the first 17 of the magic's 18 characters: a matching start is not enough, the
    // whole magic must be there.
    std::vector<uint8_t> short17(17, 0x42);
    std::memcpy(short17.data(), "BrevalinFBX Binar", 17);
    const std::vector<uint8_t> before = short17;
    UnscrambleModelFile(short17.data(), short17.size());
    EXPECT_EQ(short17, before);

    for (EFbxForm form : {EFbxForm::Binary7400, EFbxForm::Text})
    {
        std::vector<uint8_t> file = WriteFbx(MakeFbxCube(), form);
        const std::vector<uint8_t> original = file;
        UnscrambleModelFile(file.data(), file.size());
        EXPECT_EQ(file, original);
    }
}

TEST(ModelScramble, MagicAloneBecomesTheStandardMagic)
{
    // The buffer ends with the magic, so no byte is left for the key.
    std::string magic = "BrevalinFBX Binary";
    UnscrambleModelFile(reinterpret_cast<uint8_t*>(magic.data()), magic.size());
    EXPECT_EQ(magic, "Kaydara FBX Binary");
}

TEST(ModelScramble, KeyBytesFollowTheFileOffsetAndTheRoundTripIsExact)
{
    const std::vector<uint8_t> standard = WriteFbx(MakeFbxSkinnedStrip(), EFbxForm::Binary7400);
    std::vector<uint8_t> scrambled = WriteFbx(MakeFbxSkinnedStrip(), EFbxForm::Scrambled);
    ASSERT_EQ(scrambled.size(), standard.size());
    EXPECT_EQ(std::string(scrambled.begin(), scrambled.begin() + 18), "BrevalinFBX Binary");
    // The key index counts from the start of the file, not from the end of the magic: offset 18
    // takes key byte 18, 23 wraps to 0, and 41 comes round to 18 again.
    for (size_t offset : {size_t(18), size_t(23), size_t(41)})
        EXPECT_EQ(scrambled[offset] ^ standard[offset], kModelFileKey[offset % 23]) << offset;
    EXPECT_EQ(scrambled[18] ^ standard[18], kModelFileKey[18]);
    EXPECT_EQ(scrambled[23] ^ standard[23], kModelFileKey[0]);
    UnscrambleModelFile(scrambled.data(), scrambled.size());
    EXPECT_EQ(scrambled, standard);
}

TEST(ModelScramble, DemoModelsAreOurWritersScrambledModels)
{
    const char* source = std::getenv("QOR_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::pair<const char*, CFbxWriteElement> models[] = {{"Cube.fbx", MakeFbxCube()},
                                                               {"Strip.fbx", MakeFbxSkinnedStrip()},
                                                               {"Column.fbx", MakeFbxSkinnedColumn()}};
    for (const auto& [name, model] : models)
    {
        std::ifstream in(std::string(source) + "/data/Qor/Data/Demo/Model/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        // The match is byte for byte, so a change to the writer or to a sample model needs the
        // demo files written again.
        EXPECT_EQ(file, WriteFbx(model, EFbxForm::Scrambled)) << name << " is written by fbxscramble --sample";
    }
}
