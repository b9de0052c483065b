// Node files in the brace syntax: any input is read without harm, and a document that was read is
// written and read back equal.
// Reader: engine/files/XmlBraceReader.cpp engine/files/XmlDocument.cpp
// Reader: engine/files/MarkupReader.cpp engine/files/MarkupWriter.cpp
#include "engine/files/XmlDocument.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    CMemoryReader reader(data, size);
    if (std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader))
        CheckBraceRoundTrip(*document);
    FuzzForgetEvents();
    return 0;
}
