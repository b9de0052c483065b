/*
 * Checks the file reader and writer on real files in a temporary folder: when the end is reported,
 * how large reads, seeks and clones behave, which ways of opening create or empty a file, and what
 * truncating and reopening leave on disk. Content is compared on disk only after the writer has
 * been flushed or destroyed, since written bytes may still sit in its buffer until then.
 */
#include "engine/files/FileStream.h"

#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

class FileStreams : public TempFolderTest
{
};

TEST_F(FileStreams, EmptyFileReachesItsEndOnlyAfterTheFirstRead)
{
    WriteBytes("empty", "");
    std::unique_ptr<CFileReader> reader = CFileReader::Open(Wide("empty").c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Size(), 0u);
    // The end is noticed by a read that comes up short, not worked out from the size, so even an
    // empty file is not at its end yet.
    EXPECT_FALSE(reader->Eof());
    char buffer[4];
    EXPECT_EQ(reader->Read(buffer, 4), 0u);
    EXPECT_TRUE(reader->Eof());
}

TEST_F(FileStreams, ReaderDeliversLargeRequestsWhole)
{
    const std::string bytes = NoiseBytes(10000);
    WriteBytes("data", bytes);
    std::unique_ptr<CFileReader> reader = CFileReader::Open(Wide("data").c_str());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Size(), 10000u);
    std::string got(4096 * 2, '\0');
    EXPECT_EQ(reader->Read(got.data(), 4096 * 2), 4096u * 2);
    EXPECT_EQ(got, bytes.substr(0, 4096 * 2));
    // The request for 8192 bytes was met in full, so the end has not been noticed.
    EXPECT_FALSE(reader->Eof());
    std::string rest(5000, '\0');
    // Asks for 5000 bytes where 10000 - 8192 = 1808 are left: the read gives those and marks the
    // end.
    EXPECT_EQ(reader->Read(rest.data(), rest.size()), 10000u - 4096 * 2);
    EXPECT_EQ(rest.substr(0, 10000 - 4096 * 2), bytes.substr(4096 * 2));
    EXPECT_TRUE(reader->Eof());
    EXPECT_EQ(reader->Tell(), 10000);
}

TEST_F(FileStreams, ReaderSeekClearsTheEnd)
{
    WriteBytes("data", "abc");
    std::unique_ptr<CFileReader> reader = CFileReader::Open(Wide("data").c_str());
    ASSERT_NE(reader, nullptr);
    char buffer[8];
    EXPECT_EQ(reader->Read(buffer, 8), 3u);
    EXPECT_TRUE(reader->Eof());
    // Going back to offset 1 takes the end mark away and leaves two bytes, "bc", to read.
    EXPECT_TRUE(reader->Seek(1));
    EXPECT_FALSE(reader->Eof());
    EXPECT_EQ(reader->Read(buffer, 8), 2u);
    EXPECT_EQ(std::string(buffer, 2), "bc");
}

TEST_F(FileStreams, ReaderCloneStartsAtZeroOnItsOwn)
{
    WriteBytes("data", "abcdef");
    std::unique_ptr<CFileReader> reader = CFileReader::Open(Wide("data").c_str());
    ASSERT_NE(reader, nullptr);
    reader->Seek(4);
    std::unique_ptr<CStreamReader> clone = reader->Clone();
    ASSERT_NE(clone, nullptr);
    char buffer[8];
    // The clone reads all six bytes although the original stood at 4, and its reading does not
    // move the original.
    EXPECT_EQ(clone->Read(buffer, 8), 6u);
    EXPECT_EQ(reader->Tell(), 4);
}

TEST_F(FileStreams, MissingFilesOpenNothing)
{
    EXPECT_EQ(CFileReader::Open(Wide("missing").c_str()), nullptr);
    EXPECT_EQ(CFileWriter::OpenExisting(Wide("missing").c_str()), nullptr);
    // Create makes the file but not the folder above it.
    EXPECT_EQ(CFileWriter::Create(Wide("no/folder").c_str()), nullptr);
    EXPECT_EQ(CFileReader::Open(nullptr), nullptr);
    // Opening an existing file for writing must not create the one it fails to find.
    EXPECT_FALSE(Has("missing"));
}

TEST_F(FileStreams, CreateEmptiesAndOpenExistingKeepsTheContent)
{
    WriteBytes("created", "old content");
    WriteBytes("kept", "old content");
    {
        std::unique_ptr<CFileWriter> created = CFileWriter::Create(Wide("created").c_str());
        std::unique_ptr<CFileWriter> kept = CFileWriter::OpenExisting(Wide("kept").c_str());
        ASSERT_NE(created, nullptr);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(created->Size(), 0u);
        EXPECT_EQ(kept->Tell(), 0);
        EXPECT_EQ(created->Write("NEW", 3), 3u);
        EXPECT_EQ(kept->Write("NEW", 3), 3u);
        // Three bytes are written over the start of the eleven in "old content", so the length
        // does not change.
        EXPECT_EQ(kept->Size(), 11u);
    }
    // Both writers were destroyed at the end of the block, so their bytes are on disk by now.
    EXPECT_EQ(ReadBytes("created"), "NEW");
    EXPECT_EQ(ReadBytes("kept"), "NEW content");
}

TEST_F(FileStreams, WriterTruncateCutsWithoutWritingBufferedBytesBack)
{
    std::unique_ptr<CFileWriter> writer = CFileWriter::Create(Wide("cut").c_str());
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Write("0123456789", 10), 10u);
    // The cut comes while the ten bytes may still be in the buffer. A later flush must not bring
    // the last six back.
    EXPECT_TRUE(writer->Truncate(4));
    EXPECT_EQ(writer->Size(), 4u);
    // Writing ten bytes had moved the position to 10; this puts it at the new end, so that "x"
    // follows "0123".
    EXPECT_TRUE(writer->Seek(4));
    EXPECT_EQ(writer->Write("x", 1), 1u);
    EXPECT_TRUE(writer->Flush());
    EXPECT_EQ(ReadBytes("cut"), "0123x");
    // Truncate can lengthen too: from 5 to 8 bytes, with zeros in the gap. The explicit length in
    // the comparison is needed because a plain literal would end at its first zero.
    EXPECT_TRUE(writer->Truncate(8));
    EXPECT_TRUE(writer->Flush());
    EXPECT_EQ(ReadBytes("cut"), std::string("0123x\0\0\0", 8));
}

TEST_F(FileStreams, WriterReopenStartsTheFileAgain)
{
    std::unique_ptr<CFileWriter> writer = CFileWriter::Create(Wide("again").c_str());
    ASSERT_NE(writer, nullptr);
    writer->Write("first", 5);
    writer->Flush();
    // The file holds five bytes when it is reopened and is emptied by that, although the first
    // writer is still alive.
    std::unique_ptr<CStreamWriter> again = writer->Reopen();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Size(), 0u);
    again->Write("2", 1);
    // Destroying the second writer puts its byte on disk. The first was flushed before, so it has
    // nothing left to write over it.
    again.reset();
    EXPECT_EQ(ReadBytes("again"), "2");
}
