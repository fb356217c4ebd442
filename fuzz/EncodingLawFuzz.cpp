#include "EncodingOracle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The round-trip law of the document file format (tests/EncodingOracle.h): every input is read and saved
// unchanged, and the oracle (ICU's converters called directly on the encoding found, the line-break rule on
// that encoding's own units) says what the save must write. The same bytes also steer a file as people have
// them (EncodingOracle::realFile), which must come back as its real encoding's rule has it.

namespace {

[[noreturn]] void violated(const QString& what, QByteArrayView input)
{
    std::fprintf(stderr, "round-trip law violated: %s\ninput (hex): %s\n", qPrintable(what),
        input.toByteArray().toHex().constData());
    std::abort();
}

// The fuzzer's bytes as choices, zero once they run out.
class Choices
{
public:
    explicit Choices(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    int operator()(int n)
    {
        const int byte = m_next < m_bytes.size() ? uchar(m_bytes[m_next++]) : 0;
        return n <= 256 ? byte % n : (byte * 256 + (*this)(256)) % n;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_next = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const QString broken = EncodingOracle::checkLaw(input); !broken.isEmpty())
        violated(broken, input);

    Choices choices(input);
    const EncodingOracle::RealFile file = EncodingOracle::realFile(choices);
    const DocumentFile::DecodedText decoded = DocumentFile::decodeText(file.bytes);
    if (DocumentFile::encodeText(decoded.text, decoded.encoding) != file.saved)
        violated(file.encoding + QStringLiteral(" read as ") + decoded.encoding.name() + QStringLiteral(" loses bytes"),
            file.bytes);
    return 0;
}
