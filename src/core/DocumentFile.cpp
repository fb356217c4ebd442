#include "DocumentFile.h"

#include "CommandError.h"
#include "EditorBreaks.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace DocumentFile {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw CommandError(message);
}

QString cannotOpen(const QString& path)
{
    return QStringLiteral("Cannot open file ") + QDir::toNativeSeparators(path);
}

QString cannotCreate(const QString& path)
{
    return QStringLiteral("Cannot create file ") + QDir::toNativeSeparators(path);
}

QString tooLarge()
{
    return QStringLiteral("Text exceeds memo capacity");
}

// How much a read or write with a Progress does between two reports.
constexpr qint64 ProgressStep = qint64(4) << 20;

QString streamWriteError()
{
    return QStringLiteral("Stream write error");
}

// Windows-1252 at 0x80-0x9F. The five bytes it leaves undefined stand for the C1 control of the same
// value, so every byte has its own character and comes back unchanged.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

char16_t windows1252Char(uchar byte)
{
    return byte >= 0x80 && byte <= 0x9F ? Windows1252High[byte - 0x80] : char16_t(byte);
}

// The byte for a character, or -1 when Windows-1252 cannot hold it.
int windows1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    const auto* found = std::find(std::begin(Windows1252High), std::end(Windows1252High), c);
    return found == std::end(Windows1252High) ? -1 : int(0x80 + (found - std::begin(Windows1252High)));
}

char16_t* writableUtf16(QString& text)
{
    return reinterpret_cast<char16_t*>(text.data());
}

// Strict UTF-8: overlong forms, surrogates and code points above U+10FFFF are invalid, so whatever is
// accepted encodes back to the very same bytes. Returns nothing at the first invalid byte.
std::optional<QString> decodeUtf8(const uchar* p, const uchar* end)
{
    QString text(end - p, Qt::Uninitialized); // never more UTF-16 units than bytes
    char16_t* out = writableUtf16(text);
    char16_t* const start = out;
    while (p < end) {
        // Plain ASCII dominates web pages: eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            for (int i = 0; i < 8; ++i)
                *out++ = p[i];
            p += 8;
        }
        if (p == end)
            break;
        const uchar lead = *p;
        if (lead < 0x80) {
            *out++ = lead;
            ++p;
            continue;
        }
        int trail = 0;
        char32_t code = 0;
        uchar low = 0x80; // range of the first trail byte (Unicode table 3-7)
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            code = lead & 0x0F;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return std::nullopt;
        }
        if (end - p <= trail || p[1] < low || p[1] > high)
            return std::nullopt;
        for (int i = 1; i <= trail; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (p[i] & 0x3F);
        }
        p += trail + 1;
        if (code >= 0x10000) {
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
        } else {
            *out++ = char16_t(code);
        }
    }
    text.truncate(out - start);
    if (text.capacity() > 2 * text.size())
        text.squeeze();
    return text;
}

QString decodeWindows1252(const uchar* p, const uchar* end)
{
    QString text(end - p, Qt::Uninitialized);
    char16_t* out = writableUtf16(text);
    for (; p < end; ++p)
        *out++ = windows1252Char(*p);
    return text;
}

// Code units are taken as they are, unpaired surrogates included, so every even-length body comes
// back byte for byte.
QString decodeUtf16(const uchar* p, const uchar* end, bool littleEndian)
{
    QString text((end - p) / 2, Qt::Uninitialized);
    char16_t* out = writableUtf16(text);
    for (; end - p >= 2; p += 2)
        *out++ = littleEndian ? char16_t(p[0] | p[1] << 8) : char16_t(p[0] << 8 | p[1]);
    return text;
}

// A file led by a UTF-16 mark is read as UTF-16 only when that can round-trip and stay stable:
// - an odd length cannot be UTF-16 at all, so it is Windows-1252;
// - such a file, saved with its line breaks normalised, may have become even. It then holds no lone
//   CR or LF byte and at least one CR LF byte pair, and must load as Windows-1252 again. Real UTF-16
//   text never looks like that once it has a line break (CR is 0D 00 or 00 0D: a lone CR byte), so
//   only an odd single-line file could be taken for one, and it still round-trips.
bool isUtf16Body(const uchar* p, const uchar* end)
{
    if ((end - p) % 2 != 0)
        return false;
    bool loneBreak = false;
    bool pair = false;
    for (const uchar* q = p; q < end && !loneBreak; ++q) {
        if (*q == '\r' && q + 1 < end && q[1] == '\n') {
            pair = true;
            ++q;
        } else if (*q == '\r' || *q == '\n') {
            loneBreak = true;
        }
    }
    return loneBreak || !pair;
}

QByteArray encodeUtf16(const QString& text, bool littleEndian)
{
    QByteArray bytes(2 + 2 * text.size(), Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    auto put = [&](char16_t unit) {
        *out++ = littleEndian ? uchar(unit) : uchar(unit >> 8);
        *out++ = littleEndian ? uchar(unit >> 8) : uchar(unit);
    };
    put(0xFEFF);
    for (const QChar c : text)
        put(c.unicode());
    return bytes;
}

QByteArray encodeWindows1252(const QString& text)
{
    // One byte per character; only a reference makes the text longer, and then the buffer at least
    // doubles. The buffer always has room for one byte per character still to come.
    const qsizetype size = text.size();
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype used = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (const int byte = windows1252Byte(c); byte >= 0) {
            bytes.data()[used++] = char(byte);
            continue;
        }
        char32_t code = c;
        if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text.at(++i).unicode());
        const QByteArray reference = "&#" + QByteArray::number(uint(code)) + ';';
        const qsizetype needed = used + reference.size() + (size - i - 1);
        if (needed > bytes.size())
            bytes.resize(std::max(needed, 2 * bytes.size()));
        std::memcpy(bytes.data() + used, reference.constData(), size_t(reference.size()));
        used += reference.size();
    }
    bytes.truncate(used);
    return bytes;
}

struct Descriptor
{
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    explicit Descriptor(int handle)
        : fd(handle)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

// Closes its descriptor and, unless kept, removes the temporary file it was created as.
class TemporaryFile
{
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        closeHandle();
        if (!path.isEmpty() && !kept)
            ::unlink(path.constData());
    }

    bool closeHandle()
    {
        const bool ok = fd < 0 || ::close(fd) == 0;
        fd = -1;
        return ok;
    }

    QByteArray path;
    int fd = -1;
    bool kept = false;
};

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A fresh hidden name beside target; the name is kept short enough for NAME_MAX.
QByteArray temporaryName(const QByteArray& target)
{
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1).left(100);
    const QByteArray random = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    return folderOf(target) + "/." + name + '.' + random + '~';
}

// Creates a new file beside target that no one else can have opened; mode goes through the umask.
bool createTemporary(TemporaryFile& file, const QByteArray& target, mode_t mode)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = temporaryName(target);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            file.path = name;
            file.fd = fd;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// The file a save replaces: the end of the chain of symbolic links at path; it need not exist yet.
std::optional<QByteArray> resolveLinks(QByteArray path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
        if (length <= 0 || length >= target.size())
            return std::nullopt;
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    return std::nullopt; // a loop
}

// Gives the new file the previous file's owner, group and mode before it takes the name. fchown comes
// first because it clears set-id bits. Where the owner or group cannot be kept (an unprivileged user
// saving a file of another group), the set-id bits go and the group gets no more than others have,
// so the new file is never open to more people than the old one.
bool takeOwnerAndMode(int fd, const struct stat& previous)
{
    // EPERM is expected for another user's file; the mode below accounts for what could not be kept.
    [[maybe_unused]] const bool owned
        = ::fchown(fd, previous.st_uid, previous.st_gid) == 0 || ::fchown(fd, uid_t(-1), previous.st_gid) == 0;
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    mode_t mode = previous.st_mode & 07777;
    if (now.st_uid != previous.st_uid)
        mode &= ~mode_t(S_ISUID);
    if (now.st_gid != previous.st_gid) {
        mode &= ~mode_t(S_ISGID);
        mode = (mode & ~mode_t(S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
    }
    return ::fchmod(fd, mode) == 0; // the umask does not apply to fchmod
}

bool writeFully(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(std::min<qint64>(size, qint64(1) << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// Where hard links are not possible, the backup is a durable copy with the previous file's mode.
bool copyInto(TemporaryFile& copy, const QByteArray& source, const struct stat& previous)
{
    if (!createTemporary(copy, source, 0600) || !takeOwnerAndMode(copy.fd, previous))
        return false;
    const Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (in.fd < 0)
        return false;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!writeFully(copy.fd, buffer.constData(), got)) {
            ok = false;
            break;
        }
    }
    return ok && ::fsync(copy.fd) == 0 && copy.closeHandle();
}

// One generation of backup: the previous file under backupName(). It is hard-linked (or copied) to a
// temporary name and renamed over the old backup, so neither the previous file nor the old backup is
// ever missing. A backup that cannot be made does not stop the save, as with a failed rename before.
void keepBackup(const QByteArray& target, const struct stat& previous)
{
    const QByteArray backup = QFile::encodeName(backupName(QFile::decodeName(target)));
    if (backup == target)
        return; // a file named like its own backup has none
    TemporaryFile staged;
    for (int attempt = 0; attempt < 16 && staged.path.isEmpty(); ++attempt) {
        const QByteArray name = temporaryName(target);
        if (::link(target.constData(), name.constData()) == 0) {
            staged.path = name;
        } else if (errno == ENOENT) {
            return; // the previous file is gone: nothing to keep
        } else if (errno != EEXIST) {
            if (!copyInto(staged, target, previous))
                return;
        }
    }
    if (staged.path.isEmpty() || ::rename(staged.path.constData(), backup.constData()) != 0)
        return;
    // rename() does nothing when both names are links to one file; the destructor then removes the
    // staged name (and finds nothing after a real rename).
}

void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The new name is in place by now; a folder that cannot be synced (some file systems refuse)
    // does not make the save a failure.
    [[maybe_unused]] const bool synced = ::fsync(fd) == 0;
    ::close(fd);
}

} // namespace

QString normaliseLineBreaks(const QString& text)
{
    const auto* in = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype added = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] == u'\r' && i + 1 < size && in[i + 1] == u'\n')
            ++i;
        else if (in[i] == u'\r' || in[i] == u'\n')
            ++added;
    }
    if (added == 0)
        return text;
    QString result(size + added, Qt::Uninitialized);
    char16_t* out = writableUtf16(result);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i];
        if (c == u'\r' || c == u'\n') {
            *out++ = u'\r';
            *out++ = u'\n';
            if (c == u'\r' && i + 1 < size && in[i + 1] == u'\n')
                ++i;
        } else {
            *out++ = c;
        }
    }
    return result;
}

namespace {

// The edit control turns these into line or frame breaks, so a text holding them would not come back as it
// was. Such a file is shown byte by byte instead, which keeps every byte.
bool editorHolds(const QString& text)
{
    for (const QChar c : text) {
        if (EditorBreaks::isBreak(c))
            return false;
    }
    return true;
}

} // namespace

Decoded decode(const QByteArray& bytes)
{
    const auto* begin = reinterpret_cast<const uchar*>(bytes.constData());
    const auto* end = begin + bytes.size();
    const auto startsWith = [&](std::initializer_list<uchar> mark) {
        return end - begin >= qsizetype(mark.size()) && std::equal(mark.begin(), mark.end(), begin);
    };
    Decoded result;
    if ((startsWith({0xFF, 0xFE}) || startsWith({0xFE, 0xFF})) && isUtf16Body(begin + 2, end)) {
        const bool littleEndian = begin[0] == 0xFF;
        result.encoding = littleEndian ? Encoding::Utf16LE : Encoding::Utf16BE;
        result.text = decodeUtf16(begin + 2, end, littleEndian);
    } else {
        const bool bom = startsWith({0xEF, 0xBB, 0xBF});
        if (auto text = decodeUtf8(begin + (bom ? 3 : 0), end)) {
            result.encoding = bom ? Encoding::Utf8Bom : Encoding::Utf8;
            result.text = std::move(*text);
        } else {
            result.encoding = Encoding::Windows1252;
            result.text = decodeWindows1252(begin, end);
        }
    }
    if (result.encoding != Encoding::Windows1252 && !editorHolds(result.text)) {
        result.encoding = Encoding::Windows1252;
        result.text = decodeWindows1252(begin, end);
    }
    result.text = normaliseLineBreaks(result.text);
    return result;
}

QByteArray encode(const QString& text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    case Encoding::Utf16LE:
        return encodeUtf16(text, true);
    case Encoding::Utf16BE:
        return encodeUtf16(text, false);
    case Encoding::Windows1252:
        return encodeWindows1252(text);
    }
    return text.toUtf8();
}

Decoded read(QIODevice& device, const QString& pathForMessages, const Progress& progress)
{
    if (!device.isOpen() || !device.isReadable())
        fail(cannotOpen(pathForMessages));
    const qint64 known = device.isSequential() ? 0 : std::max<qint64>(device.size() - device.pos(), 0);
    if (known > MaxDocumentBytes)
        fail(tooLarge());
    QByteArray bytes;
    bytes.reserve(known + 1); // one more, so the end shows without growing the buffer
    qint64 have = 0;
    for (;;) {
        const qint64 room = bytes.capacity() - have;
        qint64 want = std::min(room > 0 ? room : qint64(1) << 20, MaxDocumentBytes + 1 - have);
        if (progress)
            want = std::min(want, ProgressStep); // small steps, so the progress moves and a cancel is heard
        bytes.resize(have + want);
        const qint64 got = device.read(bytes.data() + have, want);
        if (got < 0)
            fail(cannotOpen(pathForMessages)); // a read failing part-way is no shorter document
        have += got;
        if (have > MaxDocumentBytes)
            fail(tooLarge());
        if (got == 0)
            break;
        if (progress && !progress(have, std::max(known, have)))
            throw Cancelled();
    }
    bytes.truncate(have);
    return decode(bytes);
}

Decoded read(const QString& path, const Progress& progress)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // The type is checked before opening: opening a FIFO would wait for a writer, forever.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        fail(cannotOpen(path));
    const Descriptor handle(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Whatever is at the path may have changed since the stat; fstat speaks for what was opened.
    if (handle.fd < 0 || ::fstat(handle.fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail(cannotOpen(path));
    QFile file;
    if (!file.open(handle.fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        fail(cannotOpen(path));
    return read(file, path, progress);
}

QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString backupName(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype extension = dot > path.lastIndexOf(u'/') ? dot : path.size();
    return path.left(extension) + QStringLiteral(".BAK");
}

bool isReadOnly(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
        return false;
    // The mode bit first: root may write anything, yet a cleared owner-write bit still marks the file.
    if (!(st.st_mode & S_IWUSR))
        return true;
    // access() covers what the bits do not: a read-only mount (EROFS), an immutable file (EPERM, even for
    // root) and another user's file.
    return ::access(native.constData(), W_OK) != 0 && errno != ENOENT;
}

void writeAll(QIODevice& device, const QByteArray& data, const Progress& progress)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 step = progress ? std::min(data.size() - done, ProgressStep) : data.size() - done;
        const qint64 written = device.write(data.constData() + done, step);
        if (written <= 0)
            fail(streamWriteError());
        done += written;
        if (progress && !progress(done, data.size()))
            throw Cancelled();
    }
    if (auto* file = qobject_cast<QFileDevice*>(&device); file && !file->flush())
        fail(streamWriteError());
}

void write(const QString& path, const QString& text, Encoding encoding, const Progress& progress)
{
    const QByteArray data = encode(text, encoding);
    const std::optional<QByteArray> target = resolveLinks(QFile::encodeName(path));
    if (!target)
        fail(cannotCreate(path));

    struct stat previous;
    const bool hasPrevious = ::lstat(target->constData(), &previous) == 0;
    if (hasPrevious ? !S_ISREG(previous.st_mode) : errno != ENOENT)
        fail(cannotCreate(path));

    // With a previous file the temporary starts private and then takes its mode; a new document gets the
    // default permissions, 0666 less the umask.
    TemporaryFile temporary;
    if (!createTemporary(temporary, *target, hasPrevious ? 0600 : 0666))
        fail(cannotCreate(path));
    if (hasPrevious && !takeOwnerAndMode(temporary.fd, previous))
        fail(cannotCreate(path));
    {
        QFile file;
        if (!file.open(temporary.fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            fail(cannotCreate(path));
        writeAll(file, data, progress);
    }
    // Only durable new text may replace anything; close() can report a late write error too.
    if (::fsync(temporary.fd) != 0 || !temporary.closeHandle())
        fail(streamWriteError());

    if (hasPrevious)
        keepBackup(*target, previous);
    if (::rename(temporary.path.constData(), target->constData()) != 0)
        fail(cannotCreate(path));
    temporary.kept = true;
    syncFolder(folderOf(*target));
}

} // namespace DocumentFile
