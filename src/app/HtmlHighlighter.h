#pragma once

#include "HtmlLexer.h"
#include "TextLanguage.h"

#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <array>
#include <memory>
#include <vector>

class QAction;
class TextView;

// HTML for a text view: colours for tags, attribute names and values, comments, entities, the doctype and
// the content of script and style elements, derived from the view's palette (plain text keeps the view's
// text colour), and the name and ">" of the innermost open element after a typed "</".
//
// Line start states come from an HtmlLineStates kept in step with the view's edits, so colouring a screen
// lexes only its lines once the states above it are known. A long line (which the view lays out in pieces)
// keeps the places inside it where lexing can resume, about one every ResumeSpacing units: a piece is lexed
// from the place before it to the place after it, and an edit lexes again from the place before it until the
// places agree with the old ones again, so typing in a line of megabytes lexes a few thousand units.
//
// While `toggle` is checked, the view uses it; unchecked, the view is plain again.
class HtmlHighlighter : public QObject, public TextLanguage
{
    Q_OBJECT

public:
    HtmlHighlighter(TextView* view, QAction* toggle, QObject* parent = nullptr);
    ~HtmlHighlighter() override;

    bool isActive() const;

    // Lines longer than this keep their resume places.
    static constexpr qsizetype LongLine = 8192;
    static constexpr qsizetype ResumeSpacing = 1024;

    // The format of a kind of token; an empty one for plain text.
    QTextCharFormat format(HtmlToken::Kind kind) const { return m_formats[size_t(kind)]; }

    // TextLanguage
    void reset(const TextBuffer* buffer) override;
    void edited(qsizetype from, qsizetype removed, qsizetype inserted, qsizetype linesBefore) override;
    void textReset() override { reset(m_buffer); }
    void setPalette(const QPalette& palette) override;
    quint64 formatKey(qsizetype line, qsizetype column, qsizetype length) override;
    QList<QTextLayout::FormatRange> formats(qsizetype line, qsizetype column, qsizetype length) override;
    QString completion(qsizetype caret, QStringView typed) override;

    // Units of long lines lexed again after edits, and lines lexed for their end states, for tests and
    // benchmarks.
    qsizetype unitsRelexed() const { return m_unitsRelexed; }
    qsizetype linesLexed() const { return m_states ? m_states->linesLexed() : 0; }

private:
    struct Place
    {
        qsizetype column = 0;
        HtmlLexState state;
        quint32 epoch = 0; // when it was found: a place found again by a later lexing gets a new one
    };
    struct Long
    {
        qsizetype line = -1;
        HtmlLexState start;
        std::vector<Place> places; // the line's start first, its end last
        quint64 used = 0;
    };

    void setActive(bool on);
    Long& longLine(qsizetype line, HtmlLexState start);
    void build(Long& entry);
    void relex(Long& entry, qsizetype column, qsizetype removed, qsizetype inserted);
    HtmlLexState lineEnd(qsizetype line, HtmlLexState start);
    size_t placeBefore(const Long& entry, qsizetype column) const;
    size_t placeAfter(const Long& entry, qsizetype column) const;
    QList<QTextLayout::FormatRange> toFormats(const QList<HtmlToken>& tokens, qsizetype shift, qsizetype length) const;

    QPointer<TextView> m_view;
    const TextBuffer* m_buffer = nullptr;
    std::unique_ptr<HtmlLineStates> m_states;
    std::vector<Long> m_long;
    quint32 m_epoch = 0;
    quint64 m_uses = 0;
    qsizetype m_unitsRelexed = 0;
    std::array<QTextCharFormat, size_t(HtmlToken::Kind::ProcessingInstruction) + 1> m_formats;
};
