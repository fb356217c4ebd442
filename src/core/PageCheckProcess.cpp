#include "PageCheckProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QProcess>
#include <QStringEncoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <sys/resource.h>

// One check: the text being encoded, then the process and its clock. Deleting it ends the process.
class PageCheckProcess::Run : public QObject
{
public:
    using QObject::QObject;
    ~Run() override
    {
        // Killed and waited for (a killed process ends at once), so that none outlives the program.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QFutureWatcher<QByteArray> encoding;
    QProcess process;
    QTimer clock;
    bool timedOut = false;
};

namespace {

// UTF-8, as the process reads it; a pair of surrogates split between two pieces is still one character.
QByteArray utf8(const TextBuffer::Snapshot& text)
{
    QStringEncoder encoder(QStringConverter::Utf8);
    QByteArray bytes;
    bytes.reserve(text.length() + text.length() / 8);
    text.forEachSpan([&](QStringView span) { bytes += QByteArray(encoder.encode(span)); });
    return bytes;
}

} // namespace

QString PageCheckProcess::defaultHelper()
{
    // Installed beside the libraries, and in the build tree in the same place below the build folder.
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(QUILLERY_PAGECHECK_HELPER)));
}

PageCheckProcess::PageCheckProcess(QObject* parent, QString helper, Limits limits)
    : QObject(parent)
    , m_helper(std::move(helper))
    , m_limits(limits)
{
}

// The run, a child, goes with this, and its process with it.
PageCheckProcess::~PageCheckProcess() = default;

void PageCheckProcess::start(TextBuffer::Snapshot text)
{
    cancel();
    m_run = new Run(this);
    connect(&m_run->encoding, &QFutureWatcherBase::finished, this, [this] { launch(m_run->encoding.result()); });
    m_run->encoding.setFuture(QtConcurrent::run([text = std::move(text)] { return utf8(text); }));
}

void PageCheckProcess::cancel()
{
    if (!m_run)
        return;
    Run* run = std::exchange(m_run, nullptr);
    run->encoding.disconnect(this);
    run->process.disconnect(this);
    run->clock.disconnect(this);
    // Not deleted here, as this may be called from the process's own signal; a process still running is
    // killed and goes once it has ended. An encoding not done yet ends unwatched.
    if (run->process.state() == QProcess::NotRunning) {
        run->deleteLater();
        return;
    }
    connect(&run->process, &QProcess::finished, run, &QObject::deleteLater);
    run->process.kill();
}

void PageCheckProcess::launch(const QByteArray& page)
{
    QProcess& process = m_run->process;
    process.setProgram(m_helper);
    // Its messages, if any (a sanitizer's report), are the program's.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 addressSpace = m_limits.memoryBase + m_limits.memoryPerPageByte * page.size();
    process.setChildProcessModifier([addressSpace] {
        // In the child between fork and exec: system calls only. No core file of a crash either: a page
        // that overflows Tidy's stack would leave one of its whole address space.
        const rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
#ifndef __SANITIZE_ADDRESS__ // which reserves terabytes of address space for its shadow memory
        const rlimit space {rlim_t(addressSpace), rlim_t(addressSpace)};
        ::setrlimit(RLIMIT_AS, &space);
#else
        Q_UNUSED(addressSpace);
#endif
    });
    connect(&process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Every other error ends in finished().
        if (error == QProcess::FailedToStart)
            fail(tr("the checker %1 could not be started: %2")
                     .arg(QDir::toNativeSeparators(m_helper), m_run->process.errorString()));
    });
    connect(&process, &QProcess::finished, this,
        [this](int exitCode, QProcess::ExitStatus status) { finish(exitCode, status == QProcess::CrashExit); });
    m_run->clock.setSingleShot(true);
    connect(&m_run->clock, &QTimer::timeout, this, [this] {
        m_run->timedOut = true;
        m_run->process.kill();
    });
    process.start(QIODevice::ReadWrite);
    if (!m_run)
        return; // it could not be started, and said so
    m_run->clock.start(m_limits.time);
    // Written as the process reads it, from the event loop; the bytes are shared, not copied.
    process.write(page);
    process.closeWriteChannel();
}

void PageCheckProcess::finish(int exitCode, bool crashed)
{
    if (m_run->timedOut)
        return fail(
            tr("HTML Tidy took longer than %1 s").arg(std::chrono::ceil<std::chrono::seconds>(m_limits.time).count()));
    if (!crashed && exitCode == PageCheck::OutOfMemoryExit)
        return fail(tr("HTML Tidy ran out of memory"));
    // A sanitizer that finds a fault, or a failure to read or write, ends the process with an exit code.
    if (crashed || exitCode != 0)
        return fail(tr("HTML Tidy crashed"));
    std::optional<PageCheck::Result> result = PageCheck::readReport(m_run->process.readAllStandardOutput());
    if (!result)
        return fail(tr("HTML Tidy's findings could not be read"));
    cancel();
    emit checked(*result);
}

void PageCheckProcess::fail(const QString& reason)
{
    cancel();
    emit failed(reason);
}
