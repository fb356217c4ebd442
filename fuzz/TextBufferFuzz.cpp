#include "TextBuffer.h"
#include "TextBufferProperty.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Property: every edit, undo and redo the input spells out leaves the buffer answering exactly as a plain
// string with whole-text snapshots would: text, spans, every line, every offset and the modified flag. The
// model and its checks are the ones tst_TextBuffer runs from a seeded generator.

namespace {

// Hands out the input's bytes as choices; once they run out, every choice is 0.
class ByteSource
{
public:
    ByteSource(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    unsigned operator()(unsigned bound)
    {
        if (bound == 0 || m_used >= m_size)
            return 0;
        unsigned value = m_data[m_used++];
        if (bound > 256 && m_used < m_size)
            value = value << 8 | m_data[m_used++];
        return value % bound;
    }

    bool exhausted() const { return m_used >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_used = 0;
};

[[noreturn]] void violated(const QString& failure, const QString& log)
{
    std::fprintf(stderr, "text buffer property violated: %s\nsteps:\n%s", qPrintable(failure), qPrintable(log));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteSource source(data, size);
    TextBufferProperty::Run<ByteSource> run(source);
    if (const std::optional<QString> failure = run.load())
        violated(*failure, run.log());
    while (!source.exhausted()) {
        if (const std::optional<QString> failure = run.step())
            violated(*failure, run.log());
    }
    return 0;
}
