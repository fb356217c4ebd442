#pragma once

#include "DocumentFile.h"
#include "TextBuffer.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <optional>

class TextView;
class QTimer;

// The document a window edits: its text, the selection, edits and undo steps, the modified flag, and the
// file it is bound to with that file's encoding. Windows, commands, printing and the loader go through it;
// it keeps the text in a TextBuffer of its own, which the text control shows and edits.
// Positions are offsets in the text as text() gives it: every line break is CR LF, two positions, and the
// caret never rests between the two.
class Document : public QObject, private TextBuffer::Watcher
{
    Q_OBJECT

public:
    explicit Document(TextView* control, QObject* parent = nullptr);
    ~Document() override;

    // The whole text with CR LF line breaks, as the file holds it.
    QString text() const;
    // The text as the buffer keeps it, for readers that walk it span by span (search, save, printing).
    const TextBuffer& buffer() const { return *m_buffer; }
    // The text as it is now, for a reader on another thread; no text is copied (see TextBuffer::snapshot()).
    TextBuffer::Snapshot snapshot() { return m_buffer->snapshot(); }
    // Replaces the whole text (its line breaks made CR LF): no undo step, caret at the start, not modified.
    void setText(const QString& text);
    qsizetype length() const;
    // Lines as the text holds them, not as the window wraps them; a text ending in a line break has an
    // empty last line.
    int lineCount() const;
    QString line(int index) const;
    // Where a line starts, and the line a position is in.
    qsizetype lineStart(int line) const;
    int lineAt(qsizetype position) const;
    // The position of the first what at or after from; -1 when there is none. An LF in what matches a line
    // break.
    qsizetype find(const QString& what, qsizetype from = 0) const;

    qsizetype caret() const;
    qsizetype anchor() const;
    bool hasSelection() const;
    // A selection the person made (the mouse, Shift and a key, Select All, a search result they opened), not
    // one a command made (a match found, a replacement, an undo): only theirs is taken as the text to search
    // for.
    bool hasUserSelection() const;
    // The selected characters, lines separated by LF as the clipboard carries them.
    QString selectedText() const;
    // Selects from anchor to position (the caret) and scrolls the caret into view; positions past the end
    // are taken as the end.
    void select(qsizetype anchor, qsizetype position);
    // The same for a place the person chose themselves (a search result they opened): the selection is
    // theirs, as one made with the mouse.
    void selectChosen(qsizetype anchor, qsizetype position);
    void setCaret(qsizetype position);
    void selectAll();

    // Types text over the selection, or at the caret, as typing would; LF and CR LF break lines.
    void insert(const QString& text);
    void removeSelection();
    // Puts text in place of length positions from `from`, as one undo step; the caret goes after it.
    void replace(qsizetype from, qsizetype length, const QString& text);
    // The clipboard's text over the selection, as the control's own Paste.
    void paste();
    // Edits the buffer itself, as one undo step, for changes of many places at once (Replace All); then
    // selects the range change returns, or keeps the selection, which has followed the changes.
    void changeText(const std::function<std::optional<TextBuffer::Range>(TextBuffer&)>& change);
    // Scrolls the caret into view.
    void showCaret();

    // Everything edited while a step is alive is one undo step, which gives the selection back as it
    // was when the step began. Steps may nest; the outermost one counts.
    class UndoStep
    {
    public:
        explicit UndoStep(Document& document);
        ~UndoStep();
        UndoStep(const UndoStep&) = delete;
        UndoStep& operator=(const UndoStep&) = delete;

    private:
        Document& m_document;
    };
    bool isUndoAvailable() const;
    void undo();
    bool isRedoAvailable() const;
    void redo();

    bool isModified() const;
    void setModified(bool modified);

    // The file the document is bound to; empty for a new document.
    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    DocumentFile::Encoding encoding() const { return m_encoding; }
    // Why the file was read in its encoding, as the encoding indicator tells it.
    DocumentFile::EncodingReason encodingReason() const { return m_encodingReason; }
    void setEncoding(DocumentFile::Encoding encoding, DocumentFile::EncodingReason reason)
    {
        m_encoding = encoding;
        m_encodingReason = reason;
    }
    // The file as opened or last saved; empty for a new document or another file. A save updates it.
    const DocumentFile::FileOrigin& origin() const { return m_origin; }
    DocumentFile::FileOrigin& origin() { return m_origin; }
    void setOrigin(const DocumentFile::FileOrigin& origin) { m_origin = origin; }

    // A load in slices: while it lasts the text takes no typing, keeps no undo steps and stays unmodified.
    bool isLoading() const { return m_loading; }
    void beginLoading();
    // Appends text (from a position of it on) at the end without moving the caret, the selection or the
    // view. The string is kept as it is, not copied.
    void appendLoaded(QString text, qsizetype from = 0);
    void endLoading();

    // How long the text must rest before changed() follows an edit.
    static constexpr int ChangeSettleMs = 300;

signals:
    void modificationChanged(bool modified);
    void selectionChanged();
    void undoAvailable(bool available);
    void redoAvailable(bool available);
    // Once the text has rested ChangeSettleMs after a burst of edits: for clients that redo work on the
    // whole text. Not during a load; once after it.
    void changed();
    // At once after every edit of the text (not during a load), for clients that keep time with typing.
    void edited();
    // Every change of the text as it is made, loads, undo and replacing the whole text included (an edit of
    // many places is many changes): for positions kept outside the document, which follow it with
    // TextBuffer::Change::follow().
    void textChanged(const TextBuffer::Change& change);

private:
    void bufferChanged(const TextBuffer::Change& change) override;
    void beginUndoStep();
    void endUndoStep();

    std::unique_ptr<TextBuffer> m_buffer;
    // The window's text control, which may go before the document does.
    QPointer<TextView> m_control;
    // The same, only ever compared: the guard above is no use while the control is being destroyed.
    const QObject* m_controlObject;
    QTimer* m_settle;
    QString m_path;
    DocumentFile::Encoding m_encoding = DocumentFile::Encoding::Utf8;
    DocumentFile::EncodingReason m_encodingReason = DocumentFile::EncodingReason::NewDocument;
    DocumentFile::FileOrigin m_origin;
    bool m_loading = false;
    bool m_replacing = false;
};
