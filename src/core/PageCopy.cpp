#include "PageCopy.h"

#include "CommandError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

QString attributeValue(const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

} // namespace

QString PageCopy::withBase(const QString& text, const QUrl& folder)
{
    // The first <base> with an href is the one a browser takes; a relative one is relative to the page's
    // own place, which the copy is not in.
    static const QRegularExpression ownBase(
        QStringLiteral(R"re(<base\b[^>]*?\shref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch base = ownBase.match(text);
    if (base.hasMatch()) {
        int group = 1;
        while (base.capturedStart(group) < 0)
            ++group;
        const QUrl resolved = folder.resolved(QUrl(base.captured(group).trimmed()));
        QString copy = text;
        copy.replace(base.capturedStart(group) - (group == 3 ? 0 : 1), base.capturedLength(group) + (group == 3 ? 0 : 2),
            QLatin1Char('"') + attributeValue(resolved.toString(QUrl::FullyEncoded)) + QLatin1Char('"'));
        return copy;
    }
    // Before the doctype the page would fall into quirks mode; a <base> before <html> and <head> is put
    // into the head they open, and theirs merge into it.
    static const QRegularExpression prologue(
        QStringLiteral(R"(^\x{FEFF}?\s*(?:<\?xml[^>]*>\s*)?(?:<!--.*?-->\s*)*(?:<!doctype[^>]*>)?)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const qsizetype at = prologue.match(text).capturedEnd();
    QString copy = text;
    copy.insert(at,
        QStringLiteral("<base href=\"%1\">").arg(attributeValue(folder.toString(QUrl::FullyEncoded))));
    return copy;
}

QUrl PageCopy::folderOf(const QString& filePath)
{
    QString folder = QFileInfo(filePath).absolutePath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return QUrl::fromLocalFile(folder);
}

void PageCopy::write(const QString& path, const QString& text)
{
    QSaveFile file(path);
    const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw CommandError(QCoreApplication::translate("PageCopy", "Cannot write the page's copy %1: %2")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
}
