#pragma once

#include "PageFindings.h"
#include "TextBuffer.h"

#include <QObject>
#include <QString>
#include <chrono>

// HTML/Check Page's check, run in a process of its own (quillery-pagecheck, beside the program's libraries)
// so that whatever HTML Tidy does with a page (its parser recurses once per level of nesting and overflows
// the stack on 100,000 nested lists) can take only that process down. The text goes to it on its standard
// input from a worker, which encodes the snapshot it is given; the findings come back on its standard output
// (PageCheck::report). The process gets a time limit and an address-space limit; nothing here ever waits for
// it: checked() or failed() says how it ended.
class PageCheckProcess : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        std::chrono::milliseconds time;
        // Address space: so much for the process and its libraries, and so much more for each byte of the page
        // (UTF-8). None under AddressSanitizer, which reserves terabytes of it for its shadow memory.
        qint64 memoryBase;
        qint64 memoryPerPageByte;
    };

    // Tidy takes about 36 ms and 10 bytes of memory per byte of page (9 s and 2.5 GB for a page of 256 MiB,
    // the largest a document may hold); the limits leave room for a slower machine and a page that makes Tidy
    // keep more, and end a check that is past saving.
    static constexpr Limits DefaultLimits {std::chrono::seconds(60), qint64(1) << 30, 16};

    // quillery-pagecheck where it is installed, found from the program's folder.
    static QString defaultHelper();

    explicit PageCheckProcess(
        QObject* parent = nullptr, QString helper = defaultHelper(), Limits limits = DefaultLimits);
    ~PageCheckProcess() override;

    // Checks the text as it was when the snapshot was taken; a check still running is dropped for this one.
    void start(TextBuffer::Snapshot text);
    // Drops the check that is running, if any; neither signal comes for it.
    void cancel();
    bool isRunning() const { return m_run != nullptr; }

signals:
    void checked(const PageCheck::Result& result);
    // Why the check could not be made: "HTML Tidy crashed", "HTML Tidy took longer than 60 s", ...
    void failed(const QString& reason);

private:
    class Run;
    void launch(const QByteArray& page);
    void finish(int exitCode, bool crashed);
    void fail(const QString& reason);

    QString m_helper;
    Limits m_limits;
    Run* m_run = nullptr;
};
