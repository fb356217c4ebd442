#include "PageCheck.h"

#include <QStringDecoder>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <tidy/tidy.h>
#include <unistd.h>

// quillery-pagecheck: the page on standard input (UTF-8) checked with HTML Tidy, its findings written to
// standard output as PageCheck::report() has them. The program runs it for HTML/Check Page, so that a page
// that makes Tidy overflow its stack, or run out of time or memory, takes this process down and never the
// program with its documents (PageCheckProcess sets the limits and says what went wrong).

namespace {

[[noreturn]] void outOfMemory()
{
    _exit(PageCheck::OutOfMemoryExit);
}

// Tidy's default allocator panics when memory runs out; any other panic is a fault of Tidy's own.
void TIDY_CALL tidyPanic(ctmbstr message)
{
    if (message && std::strstr(message, "memory"))
        outOfMemory();
    std::abort();
}

std::optional<QByteArray> readInput()
{
    QByteArray input;
    for (;;) {
        const qsizetype at = input.size();
        input.resize(at + (qsizetype(1) << 20));
        const ssize_t got = ::read(STDIN_FILENO, input.data() + at, size_t(input.size() - at));
        if (got < 0 && errno == EINTR) {
            input.truncate(at);
            continue;
        }
        if (got < 0)
            return std::nullopt;
        input.truncate(at + got);
        if (got == 0)
            return input;
    }
}

bool writeOutput(const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += put;
    }
    return true;
}

} // namespace

int main()
{
    std::set_new_handler(outOfMemory);
    tidySetPanicCall(tidyPanic);
    try {
        const std::optional<QByteArray> page = readInput();
        if (!page)
            return EXIT_FAILURE;
        // A byte order mark at the start is a character of the text, which Tidy counts no column for.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        const QString text = decoder.decode(*page);
        return writeOutput(PageCheck::report(PageCheck::check(text))) ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const std::bad_alloc&) {
        // Qt's containers throw when memory runs out.
        outOfMemory();
    }
}
