// Node files as Group:File reads them: the document is parsed, the tree built under a Group:File
// node (nested files, paths, links, every engine type), the tree saved again and then destroyed.
// Reader: engine/files/XmlBraceReader.cpp engine/files/XmlDocument.cpp engine/files/NodeFile.cpp
// Reader: engine/files/MarkupReader.cpp engine/files/MarkupWriter.cpp
// Reader: engine/files/FileNode.cpp engine/files/GroupFile.cpp engine/core/NodePath.cpp
#include "engine/core/NodePath.h"
#include "engine/files/GroupFile.h"
#include "tests/fuzz/support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    CHandle file = CreateNode(CName(u"Group:File"), CName(u"Fuzz"), GetRootNode());
    CGroupFile* node = file.As<CGroupFile>();
    if (node == nullptr)
        FuzzAbort("a Group:File node can be made");
    {
        CMemoryReader reader(data, size);
        if (std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader))
        {
            node->BuildFromDocument(document.get(), &reader);
            if (file.IsAlive())
            {
                CVectorWriter writer;
                if (std::unique_ptr<CXmlDocument> saved = node->BuildDocument(file))
                    saved->WriteBrace(writer, 0);
            }
        }
        // Lists that defer reading their blobs hold the reader: the tree goes before it does.
        DeleteNode(file);
    }
    FuzzForgetEvents();
    return 0;
}
