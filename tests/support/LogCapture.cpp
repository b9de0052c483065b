/*
 * Turns "Log" events into a list of lines that a test can query. The constructor registers OnLog
 * with this object's address, pumping delivers events into m_Lines, and the queries read what has
 * arrived by then. Take and ExpectNoUntakenWarnings pump first; Texts and Count do not, so a test
 * pumps before using them.
 */
#include "tests/support/LogCapture.h"

#include "engine/core/Event.h"

#include <gtest/gtest.h>

CLogCapture::CLogCapture()
{
    RegisterEventHandler(u"Log", &CLogCapture::OnLog, this, nullptr, nullptr);
}

CLogCapture::~CLogCapture()
{
    // Repeats the arguments of the registration, this object's address included, so that no event
    // reaches OnLog with a dead pointer.
    UnregisterEventHandler(u"Log", &CLogCapture::OnLog, this, nullptr, nullptr);
}

void CLogCapture::Pump() const
{
    PumpEvents();
}

std::vector<std::u16string> CLogCapture::Texts() const
{
    std::vector<std::u16string> texts;
    texts.reserve(m_Lines.size());
    for (const SLine& line : m_Lines)
        texts.push_back(line.text);
    return texts;
}

size_t CLogCapture::Count(const std::u16string& part) const
{
    size_t n = 0;
    // An empty part is found at position 0 of any text and so counts every line; a line holding
    // the part twice counts once.
    for (const SLine& line : m_Lines)
        n += line.text.find(part) != std::u16string::npos ? 1 : 0;
    return n;
}

size_t CLogCapture::Count(uint32_t level, const std::u16string& part) const
{
    size_t n = 0;
    for (const SLine& line : m_Lines)
        n += line.level == level && line.text.find(part) != std::u16string::npos ? 1 : 0;
    return n;
}

bool CLogCapture::OnLog(CEventPayload* event, void* self)
{
    // The payload is the line's text then its level.
    SLine line{0, {}};
    event->SetPosition(0);
    event->ReadString(line.text);
    event->ReadU32(line.level);
    static_cast<CLogCapture*>(self)->m_Lines.push_back(std::move(line));
    return true;
}

size_t CLogCapture::Take(const std::u16string& part)
{
    Pump();
    return std::erase_if(m_Lines, [&](const SLine& line) { return line.text.find(part) != std::u16string::npos; });
}

void CLogCapture::ExpectNoUntakenWarnings()
{
    Pump();
    // ADD_FAILURE does not stop the test, so one call reports all offending lines. They stay in
    // the list, and a second call reports them again.
    for (const SLine& line : m_Lines)
        if (line.level == kLogWarning || line.level == kLogError)
            ADD_FAILURE() << "untaken log line: " << std::string(line.text.begin(), line.text.end());
}
