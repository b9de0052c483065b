// A stream writer into a byte vector that grows as it is written: what a test, a benchmark or a
// fuzz target writes a document or an image into to look at its bytes. Header only, so that the
// benchmarks and fuzz targets, which do not link the test support library, use it too.
#pragma once

#include "engine/files/Stream.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class CVectorWriter : public CStreamWriter
{
public:
    size_t Write(const void* bytes, size_t count) override
    {
        if (count == 0)
            return 0;
        const auto* begin = static_cast<const uint8_t*>(bytes);
        // Appending, the common case, fills no bytes twice: the benchmarks time writers through it.
        if (m_Position == data.size())
            data.insert(data.end(), begin, begin + count);
        else
        {
            if (m_Position + count > data.size())
                data.resize(m_Position + count);
            std::memcpy(data.data() + m_Position, begin, count);
        }
        m_Position += count;
        return count;
    }
    /// Any offset up to and including the size, as in the memory reader: a seek past the end
    /// would make the next write grow the vector by an offset that may come from outside input.
    bool Seek(uint64_t offset) override
    {
        if (offset > data.size())
            return false;
        m_Position = static_cast<size_t>(offset);
        return true;
    }
    int64_t Tell() override { return static_cast<int64_t>(m_Position); }
    bool Truncate(uint64_t size) override
    {
        data.resize(static_cast<size_t>(size));
        if (m_Position > data.size())
            m_Position = data.size();
        return true;
    }
    uint64_t Size() override { return data.size(); }
    std::unique_ptr<CStreamWriter> Reopen() override { return std::make_unique<CVectorWriter>(); }
    bool Flush() override { return true; }

    std::vector<uint8_t> data;

private:
    size_t m_Position = 0;
};
