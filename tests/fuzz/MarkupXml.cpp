// Markup in the XML syntax (shader files, node files from tools): any input is read without harm,
// and a document that was read survives a write in the brace syntax and a read back.
// Reader: engine/files/XmlReader.cpp engine/files/XmlDocument.cpp
// Reader: engine/files/MarkupReader.cpp engine/files/MarkupWriter.cpp
#include "engine/files/XmlDocument.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    // Every input goes down the XML path: the detection sees a "<" as the first significant unit.
    std::vector<uint8_t> bytes = {0xFF, 0xFE, '<', 0};
    bytes.insert(bytes.end(), data, data + size);
    CMemoryReader reader(bytes.data(), bytes.size());
    if (std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader))
        CheckBraceRoundTrip(*document);
    FuzzForgetEvents();
    return 0;
}
