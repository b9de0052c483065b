// The "Log" lines a test hears: tests assert on what the engine logged without reading Log.txt.
#pragma once

#include "engine/core/Log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CEventPayload;

/// Collects every "Log" event delivered while it lives; its handler is registered on construction
/// and unregistered on destruction, so one capture per fixture needs no global list.
class CLogCapture
{
public:
    struct SLine
    {
        uint32_t level;
        std::u16string text;
    };

    CLogCapture();
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    /// Delivers the pending events, so that lines logged so far arrive here.
    void Pump() const;
    void Clear() { m_Lines.clear(); }

    const std::vector<SLine>& Lines() const { return m_Lines; }
    /// The texts of the captured lines, in order.
    std::vector<std::u16string> Texts() const;
    bool Empty() const { return m_Lines.empty(); }

    /// Whether / how many captured lines contain the part (of any level, or of the level only).
    bool Contains(const std::u16string& part) const { return Count(part) != 0; }
    bool Contains(uint32_t level, const std::u16string& part) const { return Count(level, part) != 0; }
    size_t Count(const std::u16string& part) const;
    size_t Count(uint32_t level, const std::u16string& part) const;
    /// Delivers the pending events and removes the captured lines that contain the part; answers
    /// how many were taken. What is left is what a test has not accounted for.
    size_t Take(const std::u16string& part);
    /// Delivers the pending events and fails the running test for each warning or error not taken.
    void ExpectNoUntakenWarnings();

private:
    static bool OnLog(CEventPayload* event, void* self);

    std::vector<SLine> m_Lines;
};
