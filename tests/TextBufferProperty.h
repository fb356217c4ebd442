/*
 * Runs random edits, undos, redos, groups and clean marks on a text buffer and on a simple model
 * of it, and reports the first point where the two disagree. load() fills both sides and makes
 * that text the model's first, clean state, so it belongs before the first step(). Each step()
 * draws one operation, applies it to the buffer and the model, then hands over to check(), which
 * returns nothing on agreement or a description of the difference. The model's history is a list
 * of whole texts with an index to the current one, so undo and redo only move the index.
 */
#pragma once

#include "TextBuffer.h"

#include <QString>
#include <optional>
#include <vector>

// A TextBuffer driven side by side with a plain QString and a list of whole-text snapshots for its history.
// Each step takes its choices from a source (a seeded generator in the test, the fuzzer's bytes in the fuzz
// target) and then compares everything the buffer answers with what the model says. Shared by
// tst_TextBuffer and the libFuzzer target.
namespace TextBufferProperty {

// The model's lines: a line ends after an LF, after a CR LF pair and after a CR not followed by LF.
inline std::vector<qsizetype> lineStarts(const QString& text)
{
    // An empty text still has one line, starting at 0.
    std::vector<qsizetype> starts {0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Moves to the LF of a pair so that the pair gives one start: in "a\r\nb" the CR at 1
        // moves i to 2 and the start pushed is 3.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (text[i] == u'\r' || text[i] == u'\n')
            starts.push_back(i + 1);
    }
    return starts;
}

// Source is called with a bound and must return a value below it, since the results are used as
// offsets and as indexes into the alphabet. It is held by reference and must outlive the Run.
template <typename Source> class Run
{
public:
    explicit Run(Source& source)
        : m_source(source)
    {
    }

    const TextBuffer& buffer() const { return m_buffer; }
    const QString& text() const { return m_text; }

    // Loads the start text in chunks, as a loader would; then checks.
    std::optional<QString> load()
    {
        // Gives 0 to 3 chunks. A chunk may end in CR and the next begin with LF, and the model
        // then counts that pair across the seam as one line end.
        const unsigned chunks = m_source(4);
        for (unsigned i = 0; i < chunks; ++i) {
            const QString chunk = someText(24);
            m_buffer.appendChunk(chunk);
            m_text += chunk;
        }
        // The whole load is state 0, not an edit: m_done and m_clean are still 0, so the buffer
        // must report nothing to undo and no modification.
        m_states = {m_text};
        return check(QStringLiteral("load"));
    }

    // One random operation, then the full comparison; a description of the first difference, if any.
    std::optional<QString> step()
    {
        QString what;
        std::optional<TextBuffer::Range> range;
        bool undoOrRedo = false;
        // Above 120 units only cases 0 to 5 can be drawn, which leaves out inserting and keeps the
        // text, and the cost of each full check, small. Up to 120, values 8 to 11 all insert.
        const unsigned choice = m_source(m_text.size() > 120 ? 6 : 12);
        switch (choice) {
        // The offset may be the end of the text, and the length may then only be 0. An empty
        // removal leaves the model's history alone, so the buffer must not record an undo step for
        // it either.
        case 0: { // remove
            const qsizetype from = m_source(unsigned(m_text.size() + 1));
            const qsizetype length = m_source(unsigned(std::min<qsizetype>(m_text.size() - from, 40) + 1));
            what = QStringLiteral("remove(%1, %2)").arg(from).arg(length);
            m_buffer.remove(from, length);
            if (length > 0)
                edited(m_text.remove(from, length));
            break;
        }
        // Counts as an edit unless nothing is removed and nothing put in; replacing a piece by an
        // equal one is still a step in the history.
        case 1: { // replace
            const qsizetype from = m_source(unsigned(m_text.size() + 1));
            const qsizetype length = m_source(unsigned(std::min<qsizetype>(m_text.size() - from, 8) + 1));
            const QString with = someText(6);
            what = QStringLiteral("replace(%1, %2, %3)").arg(from).arg(length).arg(escaped(with));
            m_buffer.replace(from, length, with);
            if (length > 0 || !with.isEmpty())
                edited(m_text.replace(from, length, with));
            break;
        }
        case 2:
        case 3:
            what = QStringLiteral("undo");
            undoOrRedo = true;
            range = m_buffer.undo();
            // Inside an open group, or at the first state, undo must do nothing and return no
            // range. Redo below follows the same rule at the last state.
            if (m_depth == 0 && m_done > 0) {
                --m_done;
                m_text = m_states[m_done];
            } else if (range) {
                return QStringLiteral("undo answered while it could not");
            }
            break;
        case 4:
            what = QStringLiteral("redo");
            undoOrRedo = true;
            range = m_buffer.redo();
            if (m_depth == 0 && m_done + 1 < m_states.size()) {
                ++m_done;
                m_text = m_states[m_done];
            } else if (range) {
                return QStringLiteral("redo answered while it could not");
            }
            break;
        case 5:
            what = QStringLiteral("setClean");
            m_buffer.setClean();
            m_clean = m_done;
            break;
        // Groups nest up to three deep. At depth 3 this falls through to endGroup, and with no
        // group open case 7 falls through to insert, so each number drawn leads to a valid
        // operation.
        case 6:
            if (m_depth < 3) {
                what = QStringLiteral("beginGroup");
                m_buffer.beginGroup();
                ++m_depth;
                break;
            }
            [[fallthrough]];
        case 7:
            if (m_depth > 0) {
                what = QStringLiteral("endGroup");
                m_buffer.endGroup();
                // Only the outermost end closes the step; the next edit then starts a new one.
                if (--m_depth == 0)
                    m_groupStarted = false;
                break;
            }
            [[fallthrough]];
        default: { // insert
            const qsizetype at = m_source(unsigned(m_text.size() + 1));
            const QString inserted = someText(8);
            what = QStringLiteral("insert(%1, %2)").arg(at).arg(escaped(inserted));
            m_buffer.insert(at, inserted);
            if (!inserted.isEmpty())
                edited(m_text.insert(at, inserted));
            break;
        }
        }
        m_log += what + QLatin1Char('\n');
        // The range is checked against the text after the undo or redo, because the model has
        // already moved to that state.
        if (undoOrRedo && range) {
            if (range->from < 0 || range->length < 0 || range->from + range->length > m_text.size())
                return QStringLiteral("%1 gave the range %2+%3 in a text of %4")
                    .arg(what)
                    .arg(range->from)
                    .arg(range->length)
                    .arg(m_text.size());
        }
        return check(what);
    }

    // Every operation so far, one per line, to replay a failure.
    const QString& log() const { return m_log; }

private:
    // Short texts over an alphabet heavy in line breaks and in characters that must be kept exactly.
    QString someText(unsigned maxLength)
    {
        // CR and LF appear twice to be drawn more often, next to each other too. The surrogate
        // halves can come out alone or in the wrong order, and 0x2029 must not count as a line
        // end, as lineStarts() ignores it.
        static const char16_t alphabet[]
            = {u'a', u'b', u'\r', u'\n', u'\r', u'\n', 0x2029, 0xFDD0, 0xFDD1, 0x0000, 0xD800, 0xDC00, u'\t'};
        QString text;
        const unsigned length = m_source(maxLength + 1);
        for (unsigned i = 0; i < length; ++i)
            text += QChar(alphabet[m_source(unsigned(std::size(alphabet)))]);
        return text;
    }

    static QString escaped(const QString& text)
    {
        QString out = QStringLiteral("\"");
        for (const QChar c : text)
            out += c.unicode() >= 0x20 && c.unicode() < 0x7F
                ? QString(c)
                : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        return out + QLatin1Char('"');
    }

    // The model's history: one snapshot after every step, a group making one step.
    void edited(const QString& now)
    {
        // Later edits of a group overwrite the state its first edit pushed, so one undo takes back
        // the whole group.
        if (m_depth > 0 && m_groupStarted) {
            m_states[m_done] = now;
            return;
        }
        // A new edit drops the states that could be redone: with states 0 to 3 and m_done at 1,
        // two are kept, the new one becomes state 2 and m_done 2.
        m_states.resize(m_done + 1);
        // A clean state among those dropped can't be reached again, so the text counts as modified
        // until the next setClean.
        if (m_clean && *m_clean > m_done)
            m_clean.reset();
        m_states.push_back(now);
        ++m_done;
        m_groupStarted = m_depth > 0;
    }

    // Compares from the whole text down to single offsets. It also draws from the source at its
    // end, so replaying the same choices needs the checks to run as well.
    std::optional<QString> check(const QString& what)
    {
        const auto fail = [&](const QString& detail) {
            return std::optional<QString>(QStringLiteral("after %1: %2\ntext %3, buffer %4")
                                              .arg(what, detail, escaped(m_text), escaped(m_buffer.text())));
        };
        if (m_buffer.text() != m_text || m_buffer.length() != m_text.size())
            return fail(QStringLiteral("texts differ"));
        QString spans;
        m_buffer.forEachSpan([&](QStringView span) { spans += span; });
        if (spans != m_text)
            return fail(QStringLiteral("the spans differ from the text"));
        if (m_buffer.isModified() != (!m_clean || *m_clean != m_done))
            return fail(QStringLiteral("modified flag"));
        if (m_buffer.canUndo() != (m_depth == 0 && m_done > 0)
            || m_buffer.canRedo() != (m_depth == 0 && m_done + 1 < m_states.size()))
            return fail(QStringLiteral("undo or redo availability"));

        const std::vector<qsizetype> starts = lineStarts(m_text);
        if (m_buffer.lineCount() != qsizetype(starts.size()))
            return fail(QStringLiteral("line count %1, expected %2").arg(m_buffer.lineCount()).arg(starts.size()));
        for (size_t line = 0; line < starts.size(); ++line) {
            const qsizetype start = starts[line];
            qsizetype end = line + 1 < starts.size() ? starts[line + 1] - 1 : m_text.size();
            if (line + 1 < starts.size() && m_text[end] == u'\n' && end > start && m_text[end - 1] == u'\r')
                --end;
            if (m_buffer.lineStart(qsizetype(line)) != start)
                return fail(QStringLiteral("line %1 starts at %2, expected %3")
                                .arg(line)
                                .arg(m_buffer.lineStart(qsizetype(line)))
                                .arg(start));
            if (m_buffer.lineText(qsizetype(line)) != m_text.mid(start, end - start))
                return fail(QStringLiteral("text of line %1").arg(line));
        }
        size_t line = 0;
        for (qsizetype offset = 0; offset <= m_text.size(); ++offset) {
            while (line + 1 < starts.size() && starts[line + 1] <= offset)
                ++line;
            const TextBuffer::Position position = m_buffer.position(offset);
            if (m_buffer.lineAt(offset) != qsizetype(line) || position.line != qsizetype(line)
                || position.column != offset - starts[line])
                return fail(QStringLiteral("offset %1 is at %2:%3, expected line %4")
                                .arg(offset)
                                .arg(position.line)
                                .arg(position.column)
                                .arg(line));
            if (m_buffer.offset(position) != offset)
                return fail(QStringLiteral("offset %1 does not come back from its position").arg(offset));
        }
        if (!m_text.isEmpty()) {
            // Always a real unit, so that at() has something to read; the length may be 0 or reach
            // the end of the text.
            const qsizetype from = m_source(unsigned(m_text.size()));
            const qsizetype length = m_source(unsigned(m_text.size() - from + 1));
            if (m_buffer.text(from, length) != m_text.mid(from, length) || m_buffer.at(from) != m_text[from])
                return fail(QStringLiteral("text(%1, %2)").arg(from).arg(length));
        }
        return std::nullopt;
    }

    Source& m_source;
    TextBuffer m_buffer;
    QString m_text;
    // Never empty, and m_states[m_done] equals m_text between steps.
    std::vector<QString> m_states {QString()};
    size_t m_done = 0;
    // Index of the state marked clean; empty once an edit has discarded that state.
    std::optional<size_t> m_clean = 0;
    int m_depth = 0;
    // True once the open group has pushed its state; a group without edits adds none.
    bool m_groupStarted = false;
    QString m_log;
};

} // namespace TextBufferProperty
