#include "EncodingMenu.h"

#include "Application.h"
#include "Document.h"
#include "DocumentFile.h"
#include "FileGuard.h"
#include "FileSnapshot.h"
#include "Mdiedit.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <optional>

namespace {

// A large file takes a while to read and decode; the busy cursor goes before any message about it shows.
struct WaitCursor
{
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Why the document is in its encoding, in a sentence.
QString reasonText(DocumentFile::EncodingReason reason)
{
    using Reason = DocumentFile::EncodingReason;
    switch (reason) {
    case Reason::NewDocument:
        return EncodingMenu::tr("A new document is saved in UTF-8.");
    case Reason::Mark:
        return EncodingMenu::tr("Found by the file's byte-order mark.");
    case Reason::ZeroBytes:
        return EncodingMenu::tr("Found by the pattern of the file's zero bytes; it has no byte-order mark.");
    case Reason::EscapeSequences:
        return EncodingMenu::tr("Found by the file's escape sequences.");
    case Reason::Utf8:
        return EncodingMenu::tr("Found by the file's bytes, which are UTF-8.");
    case Reason::Declaration:
        return EncodingMenu::tr("Found by the page's declaration of its charset.");
    case Reason::Detector:
        return EncodingMenu::tr("Found by the encoding detector; the page declares no charset that holds.");
    case Reason::Fallback:
        return EncodingMenu::tr("The fallback for a file that nothing else reads: one character for each byte, "
                                "every byte kept.");
    case Reason::Chosen:
        return EncodingMenu::tr("Chosen with Reopen with Encoding.");
    case Reason::Recovered:
        return EncodingMenu::tr("As the document had it when it was recovered.");
    }
    return {};
}

} // namespace

EncodingMenu::EncodingMenu(TEditForm* form, Document* document, QMenu* menu, QLabel* label)
    : QObject(form)
    , m_form(form)
    , m_document(document)
    , m_menu(menu)
    , m_label(label)
    , m_items(new QActionGroup(this))
{
    // None is ticked for a charset a page declared that the list does not hold.
    m_items->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const QList<DocumentFile::EncodingChoice>& choices = DocumentFile::encodingChoices();
    for (qsizetype i = 0; i < choices.size(); ++i) {
        const DocumentFile::EncodingChoice& choice = choices.at(i);
        // The Unicode forms stand apart from the charsets of one script or language.
        if (i > 0 && choice.script.isEmpty() != choices.at(i - 1).script.isEmpty())
            m_menu->addSeparator();
        QAction* item = m_menu->addAction(choice.label());
        item->setObjectName(QStringLiteral("ReopenAs_") + QString(choice.name).remove(u' '));
        item->setCheckable(true);
        m_items->addAction(item);
        connect(item, &QAction::triggered, this, [this, i] { reopen(DocumentFile::encodingChoices().at(i)); });
    }
    // A document saved under a name for the first time gains a file to read again.
    for (QMenu* parent : {qobject_cast<QMenu*>(m_menu->parentWidget()), m_menu}) {
        if (parent)
            connect(parent, &QMenu::aboutToShow, this, &EncodingMenu::refresh);
    }
    refresh();
}

void EncodingMenu::refresh()
{
    const DocumentFile::Encoding encoding = m_document->encoding();
    // A file still coming in is decoded whole before its encoding is known.
    m_label->setText(m_form->isOpening() ? QString() : encoding.name());
    // A screen reader hears what the label is and what it says, and hears it again only when that changes.
    const QString spoken = m_label->text().isEmpty() ? tr("Encoding") : tr("Encoding: %1").arg(m_label->text());
    if (m_label->accessibleName() != spoken)
        m_label->setAccessibleName(spoken);
    // Why it is that encoding, in the tooltip and for a screen reader.
    QString why = m_label->text().isEmpty() ? QString() : reasonText(m_document->encodingReason());
    if (encoding.strayFinalByte() >= 0)
        why += u' ' + tr("The file's odd last byte is kept as it is.");
    m_label->setToolTip(why.isEmpty() ? QString() : tr("%1: %2").arg(m_label->text(), why));
    if (m_label->accessibleDescription() != why)
        m_label->setAccessibleDescription(why);
    const DocumentFile::Encoding family = encoding.withoutMark();
    const QList<DocumentFile::EncodingChoice>& choices = DocumentFile::encodingChoices();
    const QList<QAction*> items = m_items->actions();
    for (qsizetype i = 0; i < items.size(); ++i)
        items.at(i)->setChecked(choices.at(i).encoding == family);
    // A new document has no file to read, and a file still coming in is not read twice.
    const bool enabled = !m_document->path().isEmpty() && !m_form->isOpening();
    m_menu->menuAction()->setEnabled(enabled);
    for (QAction* item : items)
        item->setEnabled(enabled);
}

void EncodingMenu::reopen(const DocumentFile::EncodingChoice& choice)
{
    const QString path = m_document->path();
    if (path.isEmpty() || m_form->isOpening() || (m_document->isModified() && !askToDiscardChanges(choice))) {
        refresh();
        return;
    }
    std::optional<DocumentFile::Decoded> file;
    std::optional<DocumentFile::ChosenDecoding> decoded;
    QFuture<FileSnapshot> snapshot;
    Application::run(m_form, [&] {
        const WaitCursor busy;
        file = DocumentFile::readUndecoded(path, m_document->origin());
        // The file as read now, hashed on a worker while the bytes are decoded here.
        snapshot = FileSnapshot::fromBytesAsync(file->file, file->bytes);
        decoded = DocumentFile::decodeAs(file->bytes, choice.encoding);
        file->bytes = QByteArray(); // not held beside the text through the insert
    });
    if (decoded && decoded->lossLine >= 0) {
        QMessageBox::warning(m_form, Application::title(),
            tr("%1 cannot be reopened as %2: line %3 holds bytes that would not be saved back as they are. "
               "The document is left as it was.")
                .arg(DocumentFile::fileNamePart(path), choice.label())
                .arg(decoded->lossLine + 1));
    } else if (decoded) {
        m_document->setText(decoded->text);
        m_document->setEncoding(decoded->encoding, DocumentFile::EncodingReason::Chosen);
        m_document->setOrigin(file->origin);
        // What the document holds now is this reading of the file, not an older one another program changed.
        m_form->fileGuard()->bind(path, snapshot);
    }
    refresh();
}

bool EncodingMenu::askToDiscardChanges(const DocumentFile::EncodingChoice& choice)
{
    return QMessageBox::question(m_form, Application::title(),
               tr("Reopen %1 as %2? The changes made since it was last saved will be lost.")
                   .arg(DocumentFile::fileNamePart(m_document->path()), choice.label()),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}
