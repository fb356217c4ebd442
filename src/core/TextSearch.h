#pragma once

#include "TextBuffer.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Finding and replacing text in a TextBuffer, without widgets, for the Find and Replace commands and for
// Find in Files.
//
// Literal text is looked for span by span, as the buffer keeps it, so the text is never copied whole; a
// match that straddles two pieces is found through a copy of at most (length of the text - 1) units on each
// side of the seam. Without Match case, letters compare by Unicode simple case folding.
//
// A regular expression (QRegularExpression, Perl syntax) is matched one line at a time: the subject is the
// line without its break, so the pattern can never match across a line break, and \n, \r or a class that
// would take a break (\s, [^x]) never reaches into the next line. ^ and $ match at the start and end of
// each line, \A and \z too. A line that lies inside one piece is matched in place; only a line that crosses
// pieces is copied. A line is matched in one call, so progress is reported between lines. A line that is no
// valid UTF-16 (a lone surrogate, which a document may hold) is matched with U+FFFD in place of each stray
// unit; what a group captures is still taken from the text itself.
//
// The engine (PCRE2) gives up on a line where the pattern backtracks past its limits: the match limit, the
// depth limit or its stack. Whether that line holds a match is then unknown, so the search throws TooComplex
// with the line rather than go past it as if it held none. A backward search only does so when the line is
// nearer than the match it found.
//
// Whole words: a match may not begin in the middle of a word nor end in the middle of one. Word characters
// are Unicode's letters and digits, combining marks (so that a decomposed "é" stays inside its word) and the
// underscore, a surrogate pair read as one character. The test is made on the characters around each end
// of the match, so a match that begins or ends with a non-word character (such as "<a") needs nothing of
// its neighbour there.
//
// In selection: only matches lying wholly inside the scope count, and a regular expression sees only the
// part of each line inside it (^ and $ match at the scope's edges). Whole words still look at the neighbours
// outside the scope.
class QThreadPool;

class TextSearch
{
public:
    struct Options
    {
        bool matchCase = false;
        bool wholeWords = false;
        bool regularExpression = false;
        bool backwards = false;
        bool wrapAround = false;
        std::optional<TextBuffer::Range> scope;
    };

    struct Match
    {
        TextBuffer::Range range;
        // For a regular expression, group 0 (the whole match) and then every group by number, empty where a
        // group took no part; empty for literal text.
        QStringList captures;
        bool wrapped = false; // found only by going round the end (or the start, backwards)
    };

    struct Replaced
    {
        qsizetype count = 0;
        TextBuffer::Range scope; // the scope (or the whole text) as it is after the replacement
        std::optional<TextBuffer::Range> last; // the last match's new text, in the text as it now is
    };

    // A replacement: the text that takes the place of a range.
    struct Edit
    {
        TextBuffer::Range range;
        QString text;
    };

    // Told how many units of the text are done of how many, after every line of a regular expression and
    // every slice of literal text, so that a cancel is heard soon: keep it cheap. Returning false cancels and
    // the call throws Cancelled. A cancelled Replace All has changed nothing.
    using Progress = std::function<bool(qsizetype done, qsizetype total)>;
    struct Cancelled
    {
    };
    // Thrown where the regular-expression engine gave up on a line.
    struct TooComplex
    {
        qsizetype line = 0; // from 0
        // What the person is told: the line counted from 1.
        QString message() const;
    };

    // The pool that searches run on, off the windows' thread, with a thread free for the next one. A match
    // call cannot be interrupted: a search that was cancelled and left to end on its own may run on for
    // minutes in one, so that this pool, unlike the global one, is never waited for, not even as the
    // program ends.
    static QThreadPool* threadPool();

    TextSearch(const QString& pattern, const Options& options);

    const Options& options() const { return m_options; }
    // False for a regular expression that does not compile; it then finds nothing.
    bool isValid() const;
    // What is wrong with the pattern and where, "missing closing parenthesis at offset 4"; empty when valid.
    QString errorString() const;

    // The next match after the selection in the options' direction: forwards the first one that begins at or
    // after the selection's end, backwards the last one that ends at or before its start. An empty selection
    // is never found again, so that Find Next moves on from an empty match. With Wrap around, the search goes
    // on from the other end of the scope up to where it began. An empty pattern finds nothing.
    std::optional<Match> find(
        const TextBuffer& buffer, TextBuffer::Range selection, const Progress& progress = {}) const;

    // The match that is exactly this range, if it is one: what Replace checks the selection against.
    std::optional<Match> matchAt(const TextBuffer& buffer, TextBuffer::Range range) const;

    // Every match in the scope (or the whole text) from its start, in order and not overlapping: what Replace
    // All and Find in Files see. Returning false from visit stops.
    void forEachMatch(
        const TextBuffer& buffer, const std::function<bool(const Match&)>& visit, const Progress& progress = {}) const;

    // The text that replaces a match. Literal text is used as written. For a regular expression, \N and $N
    // (N one or two digits, the longest that names a group of the pattern) and ${name} insert that group's
    // text, \n a line break (CR LF, as the document keeps its lines) and \t a tab; \\ and $$ give one \ or $.
    // Anything else, a group the pattern does not have included, stays as written.
    QString replacement(const Match& match, const QString& replaceWith) const;

    // Replaces the selection when it is a match (see matchAt), as one undo step, and returns the range of the
    // new text; nothing when the selection is not a match.
    std::optional<TextBuffer::Range> replace(
        TextBuffer& buffer, TextBuffer::Range selection, const QString& replaceWith) const;

    // Replaces every match of forEachMatch as one undo step; the matches are all found before anything changes.
    Replaced replaceAll(TextBuffer& buffer, const QString& replaceWith, const Progress& progress = {}) const;
    // The two halves of replaceAll, for a worker that finds the replacements in a snapshot of the text:
    // every match with its replacement, in order; then those edits made, as one undo step, to the text
    // they were found in.
    std::vector<Edit> replacements(
        const TextBuffer& buffer, const QString& replaceWith, const Progress& progress = {}) const;
    Replaced apply(TextBuffer& buffer, const std::vector<Edit>& edits) const;

private:
    class Ticker;
    class LiteralMatcher;
    enum class Next
    {
        Stop, // the match is taken
        Skip, // taken, go on after its end
        Retry, // refused, go on from the unit after its start
    };
    using Visit = std::function<Next(const Match&)>;
    // Told where the engine gave up on a line: the rest of the line from there is unsearched. Returning true
    // goes on with the next line. Without one, TooComplex is thrown.
    using GaveUp = std::function<bool(qsizetype at)>;

    TextBuffer::Range scopeIn(const TextBuffer& buffer) const;
    bool isWhole(const TextBuffer& buffer, TextBuffer::Range range) const;
    // Every candidate from `from` on, lying wholly in [scopeFrom, to); false when visit stopped.
    bool scan(const TextBuffer& buffer, qsizetype from, qsizetype to, const Visit& visit, Ticker& ticker,
        const GaveUp& gaveUp = {}) const;
    bool scanLiteral(const TextBuffer& buffer, qsizetype from, qsizetype to, const Visit& visit, Ticker& ticker) const;
    bool scanLines(const TextBuffer& buffer, qsizetype from, qsizetype to, const Visit& visit, Ticker& ticker,
        const GaveUp& gaveUp) const;
    bool scanLine(const TextBuffer& buffer, QStringView line, qsizetype lineFrom, qsizetype offset, const Visit& visit,
        const GaveUp& gaveUp) const;
    std::optional<Match> findForwards(const TextBuffer& buffer, TextBuffer::Range selection, Ticker& ticker) const;
    std::optional<Match> findBackwards(const TextBuffer& buffer, TextBuffer::Range selection, Ticker& ticker) const;
    std::optional<Match> lastBefore(const TextBuffer& buffer, qsizetype limit, qsizetype floor,
        const std::function<bool(const Match&)>& accept, const std::function<bool(qsizetype)>& unsearchedCounts,
        Ticker& ticker) const;

    QString m_pattern;
    Options m_options;
    std::shared_ptr<const LiteralMatcher> m_literal;
    QRegularExpression m_regex;
};
