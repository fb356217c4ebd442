#include "TextSearch.h"

#include <QRegularExpressionMatchIterator>
#include <QStringMatcher>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace {

// How many units a literal search hands to the matcher at once, and how far a backward search steps: small
// enough that progress moves and a cancel is heard within milliseconds, large enough to cost nothing.
constexpr qsizetype SliceUnits = qsizetype(1) << 20;

// Marks count as word characters, so a letter followed by a combining accent is not taken for the
// end of a word.
bool isWordCharacter(char32_t c)
{
    return c == U'_' || QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// The code point that ends just before `at`, or 0 at the start of the text.
char32_t codePointBefore(const TextBuffer& buffer, qsizetype at)
{
    if (at <= 0)
        return 0;
    const QChar low = buffer.at(at - 1);
    // A low surrogate without its high one falls through and is returned as it stands, since the
    // buffer may hold lone surrogates.
    if (low.isLowSurrogate() && at >= 2) {
        const QChar high = buffer.at(at - 2);
        if (high.isHighSurrogate())
            return QChar::surrogateToUcs4(high, low);
    }
    return low.unicode();
}

// The code point that begins at `at`, or 0 at the end of the text.
char32_t codePointAt(const TextBuffer& buffer, qsizetype at)
{
    if (at >= buffer.length())
        return 0;
    const QChar high = buffer.at(at);
    if (high.isHighSurrogate() && at + 1 < buffer.length()) {
        const QChar low = buffer.at(at + 1);
        if (low.isLowSurrogate())
            return QChar::surrogateToUcs4(high, low);
    }
    return high.unicode();
}

// Leaves the break out. For an offset between a CR and its LF the result lies before the offset:
// in "ab\r\ncd", offset 3 gives 2.
qsizetype lineEndAt(const TextBuffer& buffer, qsizetype offset)
{
    const qsizetype line = buffer.lineAt(offset);
    return buffer.lineStart(line) + buffer.lineLength(line);
}

qsizetype lineStartAt(const TextBuffer& buffer, qsizetype offset)
{
    return buffer.lineStart(buffer.lineAt(offset));
}

// The line with U+FFFD in place of each unit that is no part of a valid UTF-16 sequence: the same length.
QString validUtf16(QStringView line)
{
    QString out = line.toString();
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out[i].isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate())
            ++i;
        else if (out[i].isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// Walks [from, to) line by line, calling visit(QStringView line, qsizetype lineFrom) with each line's text
// without its break; false from visit stops (and the walk returns false). A line that crosses pieces is put
// together in a copy. The part after the last break is a line when it is not empty or the text ends there.
template <typename Visit> bool forEachLine(const TextBuffer& buffer, qsizetype from, qsizetype to, Visit&& visit)
{
    // Collects the start of a line whose break has not been met yet; lineFrom keeps that line's
    // offset while spanFrom moves on. With the spans "ab", "c\r" and "\nd", "abc" is visited at 0
    // and "d" at 5.
    QString pending;
    qsizetype lineFrom = from;
    qsizetype spanFrom = from;
    bool afterCr = false; // the previous span ended in a CR, whose LF may open this one
    bool go = true;
    buffer.forEachSpan(from, to - from, [&](QStringView span) {
        qsizetype i = 0;
        // The line was already ended by the CR in the previous span, so the LF is only stepped
        // over; treating it as a break would report an extra empty line.
        if (afterCr && !span.isEmpty() && span.front() == u'\n') {
            i = 1;
            lineFrom = spanFrom + 1;
        }
        afterCr = false;
        // For both positions -2 means not looked for yet and -1 means none left in this span.
        // Remembering them keeps the walk linear: in a text with LF breaks only, the CR is looked
        // for once per span and not again for each line.
        qsizetype nextCr = -2;
        qsizetype nextLf = -2;
        while (i < span.size()) {
            if (nextCr != -1 && nextCr < i)
                nextCr = span.indexOf(u'\r', i);
            if (nextLf != -1 && nextLf < i)
                nextLf = span.indexOf(u'\n', i);
            const qsizetype end = nextCr < 0 ? nextLf : nextLf < 0 ? nextCr : std::min(nextCr, nextLf);
            if (end < 0) {
                pending.append(span.sliced(i));
                break;
            }
            const QStringView piece = span.sliced(i, end - i);
            // A line that lies in one span is passed on as a view of the buffer, without a copy,
            // so it is valid only during the call.
            if (pending.isEmpty()) {
                go = visit(piece, lineFrom);
            } else {
                pending.append(piece);
                go = visit(QStringView(pending), lineFrom);
                pending.clear();
            }
            if (!go)
                return false;
            qsizetype after = end + 1;
            if (span[end] == u'\r') {
                if (after < span.size() && span[after] == u'\n')
                    ++after;
                else if (after == span.size())
                    afterCr = true;
            }
            i = after;
            lineFrom = spanFrom + after;
        }
        spanFrom += span.size();
        return true;
    });
    // forEachSpan() does not report that it was stopped, so go carries it out; without this test
    // the last line could still be visited after a stop.
    if (!go)
        return false;
    if (!pending.isEmpty() || (to == buffer.length() && lineFrom <= to))
        return visit(QStringView(pending), lineFrom);
    return true;
}

} // namespace

// Finds literal text. Matching case, and without it for a pattern with characters beyond the Basic
// Multilingual Plane, QStringMatcher does; otherwise a Boyer-Moore-Horspool search over case-folded units with
// a table for ASCII, which keeps a search without Match case nearly as fast as one with it (QStringMatcher
// folds every unit it looks at through the Unicode tables).
class TextSearch::LiteralMatcher
{
public:
    LiteralMatcher(const QString& pattern, bool matchCase)
        : m_exact(pattern, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive)
        , m_folded(size_t(pattern.size()), u'\0')
    {
        // Folding works unit by unit and cannot fold a surrogate pair, so such patterns stay with
        // QStringMatcher. An empty pattern does too, as indexIn() reads the last unit of the
        // needle.
        m_horspool = !matchCase && !pattern.isEmpty()
            && std::none_of(pattern.begin(), pattern.end(), [](QChar c) { return c.isSurrogate(); });
        if (!m_horspool)
            return;
        for (char16_t c = 0; c < 128; ++c)
            m_ascii[c] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        for (qsizetype i = 0; i < pattern.size(); ++i)
            m_folded[size_t(i)] = fold(pattern[i].unicode());
        const qsizetype last = pattern.size() - 1;
        // Shifts are stored in a byte, so they are capped at 255. A shorter shift than possible
        // costs time but cannot jump over a match.
        const auto distance = std::min<qsizetype>(pattern.size(), 255);
        m_skip.fill(quint8(distance));
        // A unit's low byte stands for it in the table, so units sharing one take the smallest shift.
        for (qsizetype i = std::max<qsizetype>(0, last - 254); i < last; ++i)
            m_skip[m_folded[size_t(i)] & 0xFF] = quint8(last - i);
    }

    // Compares the unit under the needle's last position first, then the rest from right to left,
    // and shifts by that unit's table entry whether it was equal or not. For "abcab" the entries
    // are a 1, c 2, b 3 and anything else 5: the final b is left out of the table, since a shift
    // of 0 would never end. Returns the index of the first match at or after `from`, or -1.
    qsizetype indexIn(QStringView text, qsizetype from) const
    {
        if (!m_horspool)
            return m_exact.indexIn(text, from);
        const auto length = qsizetype(m_folded.size());
        const char16_t* p = text.utf16();
        const char16_t* needle = m_folded.data();
        const char16_t lastUnit = needle[length - 1];
        for (qsizetype at = std::max<qsizetype>(from, 0); at + length <= text.size();) {
            const char16_t c = fold(p[at + length - 1]);
            if (c == lastUnit) {
                qsizetype i = length - 2;
                while (i >= 0 && fold(p[at + i]) == needle[i])
                    --i;
                if (i < 0)
                    return at;
            }
            at += m_skip[c & 0xFF];
        }
        return -1;
    }

private:
    // Gives one unit for one unit, so a folded match has the length of the pattern and its offsets
    // are those of the text.
    char16_t fold(char16_t c) const { return c < 128 ? m_ascii[c] : QChar(c).toCaseFolded().unicode(); }

    QStringMatcher m_exact;
    std::u16string m_folded;
    bool m_horspool = false;
    std::array<char16_t, 128> m_ascii {};
    std::array<quint8, 256> m_skip {};
};

class TextSearch::Ticker
{
public:
    Ticker(const Progress& progress, qsizetype total)
        : m_progress(progress)
        , m_total(total)
    {
    }

    void advance(qsizetype units)
    {
        m_done = std::min(m_total, m_done + units);
        if (m_progress && !m_progress(m_done, m_total))
            throw Cancelled();
    }

private:
    const Progress& m_progress;
    qsizetype m_total = 0;
    qsizetype m_done = 0;
};

QString TextSearch::TooComplex::message() const
{
    return QStringLiteral("The pattern is too complex to search line %1.").arg(line + 1);
}

QThreadPool* TextSearch::threadPool()
{
    // Never deleted: a pool's destructor waits for its workers.
    static QThreadPool* const pool = new QThreadPool;
    // A search left to end on its own may hold a thread for long: the next one gets a thread of its own
    // rather than wait behind it.
    if (pool->activeThreadCount() >= pool->maxThreadCount())
        pool->setMaxThreadCount(pool->activeThreadCount() + 1);
    return pool;
}

// The regular expression gets no multiline option: scanLines() hands it one line at a time, so ^
// and $ already mean the ends of a line. The literal matcher is built in both modes, but only
// scanLiteral() uses it.
TextSearch::TextSearch(const QString& pattern, const Options& options)
    : m_pattern(pattern)
    , m_options(options)
    , m_literal(std::make_shared<const LiteralMatcher>(pattern, options.matchCase))
{
    if (options.regularExpression) {
        QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
        if (!options.matchCase)
            flags |= QRegularExpression::CaseInsensitiveOption;
        m_regex = QRegularExpression(pattern, flags);
        m_regex.optimize();
    }
}

bool TextSearch::isValid() const
{
    // A literal pattern is valid whatever it contains; only a regular expression can fail to
    // compile.
    return !m_options.regularExpression || m_regex.isValid();
}

QString TextSearch::errorString() const
{
    if (isValid())
        return {};
    return QStringLiteral("%1 at offset %2").arg(m_regex.errorString()).arg(m_regex.patternErrorOffset());
}

// The scope cut to the text as it is now, since it may reach past the end. In a text of 10 units,
// a scope of 5 units from 8 becomes 2 units from 8, and one from 12 becomes empty at 10.
TextBuffer::Range TextSearch::scopeIn(const TextBuffer& buffer) const
{
    const qsizetype length = buffer.length();
    if (!m_options.scope)
        return {0, length};
    const qsizetype from = std::clamp<qsizetype>(m_options.scope->from, 0, length);
    const qsizetype to = std::clamp<qsizetype>(m_options.scope->from + m_options.scope->length, from, length);
    return {from, to - from};
}

// An edge fails only when there is a word character on both sides of it. "cat" is refused in
// "concat", while "+a" is accepted in "b+a" because its own first character is no word character.
// The neighbours are read from the buffer, so characters outside the scope count as well.
bool TextSearch::isWhole(const TextBuffer& buffer, TextBuffer::Range range) const
{
    const qsizetype from = range.from;
    const qsizetype to = range.from + range.length;
    const bool wordBefore = isWordCharacter(codePointBefore(buffer, from));
    const bool wordAfter = isWordCharacter(codePointAt(buffer, to));
    // An empty match has no characters of its own, so it is refused only inside a word, where both
    // neighbours are word characters.
    if (range.length == 0)
        return !(wordBefore && wordAfter);
    if (wordBefore && isWordCharacter(codePointAt(buffer, from)))
        return false;
    return !(wordAfter && isWordCharacter(codePointBefore(buffer, to)));
}

bool TextSearch::scan(const TextBuffer& buffer, qsizetype from, qsizetype to, const Visit& visit, Ticker& ticker,
    const GaveUp& gaveUp) const
{
    if (m_pattern.isEmpty() || !isValid() || from > to)
        return true;
    return m_options.regularExpression ? scanLines(buffer, from, to, visit, ticker, gaveUp)
                                       : scanLiteral(buffer, from, to, visit, ticker);
}

// Searches span by span in slices of at most SliceUnits and joins text only around the seams.
// Before each view it searches the seam with the text before it, so matches come in ascending
// order and `next` only moves up.
bool TextSearch::scanLiteral(
    const TextBuffer& buffer, qsizetype from, qsizetype to, const Visit& visit, Ticker& ticker) const
{
    const qsizetype needle = m_pattern.size();
    if (to - from < needle)
        return true;
    qsizetype next = from; // where the next candidate may begin
    // Candidates beginning in `view` (at `viewFrom` in the text) before index `limit`; false when stopped.
    const auto search = [&](QStringView view, qsizetype viewFrom, qsizetype limit) {
        // `next` can already lie inside this view or beyond it, when an accepted match crossed the
        // seam and ended here.
        qsizetype i = std::max<qsizetype>(0, next - viewFrom);
        while (i < limit) {
            const qsizetype at = m_literal->indexIn(view, i);
            if (at < 0 || at >= limit)
                break;
            const TextBuffer::Range range {viewFrom + at, needle};
            // A match that fails the whole word test is treated like a refused one: the next
            // candidate may begin one unit further on.
            Next step = Next::Retry;
            if (!m_options.wholeWords || isWhole(buffer, range))
                step = visit(Match {range, {}, false});
            if (step == Next::Stop)
                return false;
            // In "aaaa" the pattern "aa" is found at 0 and 2 with Skip, but at 0, 1 and 2 with
            // Retry.
            next = step == Next::Skip ? range.from + needle : range.from + 1;
            i = next - viewFrom;
        }
        return true;
    };
    // The last (needle - 1) units before the current view, for the matches that straddle a seam.
    QString carry;
    qsizetype carryFrom = from;
    qsizetype viewFrom = from;
    bool go = true;
    buffer.forEachSpan(from, to - from, [&](QStringView span) {
        for (qsizetype at = 0; at < span.size(); at += SliceUnits) {
            const QStringView view = span.sliced(at, std::min(SliceUnits, span.size() - at));
            // The carry is shorter than the needle, so a match that begins in it must cross the
            // seam. For "abcd" in the spans "xxab" and "cdxx", the carry is "xab" at 1 and the
            // seam "xabcdx"; the match at index 1 gives offset 2. With a needle of one unit the
            // carry stays empty and no seam is searched.
            if (!carry.isEmpty()) {
                QString seam = carry;
                seam += view.left(needle - 1);
                if (!(go = search(seam, carryFrom, carry.size())))
                    return false;
            }
            if (!(go = search(view, viewFrom, view.size())))
                return false;
            if (view.size() >= needle - 1) {
                carry = view.right(needle - 1).toString();
            } else {
                // A view too short to fill the carry is added to it, so a match may lie across
                // many small pieces. For "abc" in the spans "a", "b" and "c", the carry grows to
                // "ab" at 0 and the third seam is "abc".
                carry += view;
                carry.remove(0, std::max<qsizetype>(0, carry.size() - (needle - 1)));
            }
            viewFrom += view.size();
            carryFrom = viewFrom - carry.size();
            ticker.advance(view.size());
        }
        return true;
    });
    return go;
}

bool TextSearch::scanLines(const TextBuffer& buffer, qsizetype from, qsizetype to, const Visit& visit, Ticker& ticker,
    const GaveUp& gaveUp) const
{
    const TextBuffer::Range scope = scopeIn(buffer);
    const qsizetype start = std::max(scope.from, lineStartAt(buffer, from));
    return forEachLine(buffer, start, to, [&](QStringView line, qsizetype lineFrom) {
        if (!scanLine(buffer, line, lineFrom, std::max<qsizetype>(0, from - lineFrom), visit, gaveUp))
            return false;
        // After every line: one line can take the engine seconds.
        ticker.advance(line.size() + 2);
        return true;
    });
}

bool TextSearch::scanLine(const TextBuffer& buffer, QStringView line, qsizetype lineFrom, qsizetype offset,
    const Visit& visit, const GaveUp& gaveUp) const
{
    if (offset > line.size())
        return true;
    QString repaired;
    QRegularExpressionMatchIterator it = m_regex.globalMatch(line, offset);
    // The engine refuses a subject that is no valid UTF-16; it is checked only after a refusal, which is rare.
    if (!it.isValid() && !line.isValidUtf16()) {
        repaired = validUtf16(line);
        it = m_regex.globalMatch(QStringView(repaired), offset);
    }
    qsizetype searched = offset; // where the engine's next attempt begins
    bool emptyAtEnd = false;
    while (it.hasNext()) {
        const QRegularExpressionMatch found = it.next();
        searched = found.capturedEnd();
        emptyAtEnd = found.capturedLength() == 0 && searched == line.size();
        const TextBuffer::Range range {lineFrom + found.capturedStart(), found.capturedLength()};
        if (m_options.wholeWords && !isWhole(buffer, range))
            continue;
        QStringList captures;
        for (int group = 0; group <= m_regex.captureCount(); ++group) {
            const qsizetype at = found.capturedStart(group);
            captures << (at < 0 ? QString() : line.sliced(at, found.capturedLength(group)).toString());
        }
        if (visit(Match {range, captures, false}) == Next::Stop)
            return false;
    }
    // An iterator that ends on an error, not on a miss: the engine gave up on the rest of the line. After
    // an empty match at the end, Qt's next attempt starts past the end, an error that means nothing more.
    if (it.isValid() || emptyAtEnd)
        return true;
    if (gaveUp)
        return gaveUp(lineFrom + searched);
    throw TooComplex {buffer.lineAt(lineFrom)};
}

std::optional<TextSearch::Match> TextSearch::find(
    const TextBuffer& buffer, TextBuffer::Range selection, const Progress& progress) const
{
    Ticker ticker(progress, scopeIn(buffer).length);
    return m_options.backwards ? findBackwards(buffer, selection, ticker) : findForwards(buffer, selection, ticker);
}

std::optional<TextSearch::Match> TextSearch::findForwards(
    const TextBuffer& buffer, TextBuffer::Range selection, Ticker& ticker) const
{
    const TextBuffer::Range scope = scopeIn(buffer);
    const qsizetype end = scope.from + scope.length;
    const qsizetype start = std::clamp(selection.from + selection.length, scope.from, end);
    std::optional<Match> result;
    scan(
        buffer, start, end,
        [&](const Match& match) {
            // An empty match right at the caret is where the last search left off; passing over it
            // lets repeated searches move on.
            if (selection.length == 0 && match.range == selection)
                return Next::Retry;
            result = match;
            return Next::Stop;
        },
        ticker);
    // A match found without wrapping wins. If the selected text is the only match, the second scan
    // finds it again and marks it as wrapped.
    if (result || !m_options.wrapAround)
        return result;
    // Round from the start of the scope up to where the search began.
    const qsizetype until = m_options.regularExpression ? std::min(end, lineEndAt(buffer, start))
                                                        : std::min(end, start + m_pattern.size() - 1);
    scan(
        buffer, scope.from, until,
        [&](const Match& match) {
            if (match.range.from < start) {
                result = match;
                result->wrapped = true;
            }
            // Matches come in ascending order, so once the first one lies at or after `start`, the
            // later ones do too.
            return Next::Stop;
        },
        ticker);
    return result;
}

std::optional<TextSearch::Match> TextSearch::findBackwards(
    const TextBuffer& buffer, TextBuffer::Range selection, Ticker& ticker) const
{
    const TextBuffer::Range scope = scopeIn(buffer);
    const qsizetype end = scope.from + scope.length;
    const qsizetype limit = std::clamp(selection.from, scope.from, end);
    std::optional<Match> result = lastBefore(
        buffer, limit, scope.from,
        [&](const Match& match) {
            return match.range.from + match.range.length <= limit
                && !(selection.length == 0 && match.range == selection);
        },
        [&](qsizetype at) { return at <= limit; }, ticker);
    if (result || !m_options.wrapAround)
        return result;
    // Round from the end of the scope back to where the search began.
    const qsizetype floor = m_options.regularExpression ? std::max(scope.from, lineStartAt(buffer, limit))
                                                        : std::max(scope.from, limit - m_pattern.size() + 1);
    result = lastBefore(
        buffer, end, floor, [&](const Match& match) { return match.range.from + match.range.length > limit; },
        [](qsizetype) { return true; }, ticker);
    if (result)
        result->wrapped = true;
    return result;
}

// The last accepted match that ends at or before `limit` and begins at or after `floor`, found by searching
// windows forwards, one after another from `limit` down. A line the engine gave up on from a place that
// counts (one where an accepted match could begin) throws TooComplex when it is nearer than that match.
std::optional<TextSearch::Match> TextSearch::lastBefore(const TextBuffer& buffer, qsizetype limit, qsizetype floor,
    const std::function<bool(const Match&)>& accept, const std::function<bool(qsizetype)>& unsearchedCounts,
    Ticker& ticker) const
{
    const bool lines = m_options.regularExpression;
    const qsizetype window = std::max(SliceUnits, 4 * m_pattern.size());
    const qsizetype scopeEnd = scopeIn(buffer).from + scopeIn(buffer).length;
    // A regular expression sees the whole line that holds the limit; candidates past it are refused.
    qsizetype to = lines ? std::min(scopeEnd, lineEndAt(buffer, limit)) : limit;
    qsizetype hi = limit;
    for (;;) {
        qsizetype lo = std::max(floor, hi - window);
        if (lines)
            lo = std::max(floor, lineStartAt(buffer, lo));
        std::optional<Match> last;
        std::optional<qsizetype> unsearched; // the last place in the window the engine gave up from
        scan(
            buffer, lo, to,
            [&](const Match& match) {
                if (!accept(match))
                    return Next::Retry;
                last = match;
                return Next::Skip;
            },
            ticker,
            [&](qsizetype at) {
                if (unsearchedCounts(at))
                    unsearched = at;
                return true;
            });
        if (unsearched && (!last || *unsearched >= last->range.from))
            throw TooComplex {buffer.lineAt(*unsearched)};
        if (last || lo <= floor)
            return last;
        // The next window ends where this one began; literal text overlaps it by all but one unit of the
        // pattern, so a match across the edge is found once.
        hi = lo;
        to = lines ? lo : lo + m_pattern.size() - 1;
    }
}

// The match that covers exactly `range`, or nothing. It repeats the search from the start of the
// range, which also brings back the captures that replacement() needs.
std::optional<TextSearch::Match> TextSearch::matchAt(const TextBuffer& buffer, TextBuffer::Range range) const
{
    const TextBuffer::Range scope = scopeIn(buffer);
    const qsizetype end = range.from + range.length;
    if (range.from < scope.from || end > scope.from + scope.length)
        return std::nullopt;
    if (!m_options.regularExpression && range.length != m_pattern.size())
        return std::nullopt;
    // A regular expression may look beyond its match, so it gets the rest of the line; for literal
    // text the range itself is enough.
    const qsizetype to
        = m_options.regularExpression ? std::min(scope.from + scope.length, lineEndAt(buffer, range.from)) : end;
    std::optional<Match> result;
    // With an empty callback the ticker neither reports nor throws, so this short check cannot be
    // cancelled.
    const Progress none;
    Ticker ticker(none, 0);
    scan(
        buffer, range.from, to,
        [&](const Match& match) {
            if (match.range == range)
                result = match;
            // Only the first match counts: if it has another range, the range asked for is not a
            // match.
            return Next::Stop;
        },
        ticker);
    return result;
}

void TextSearch::forEachMatch(
    const TextBuffer& buffer, const std::function<bool(const Match&)>& visit, const Progress& progress) const
{
    const TextBuffer::Range scope = scopeIn(buffer);
    Ticker ticker(progress, scope.length);
    // Skip makes the matches follow one another without overlap, which replaceAll() needs for its
    // edits.
    scan(
        buffer, scope.from, scope.from + scope.length,
        [&](const Match& match) { return visit(match) ? Next::Skip : Next::Stop; }, ticker);
}

QString TextSearch::replacement(const Match& match, const QString& replaceWith) const
{
    if (!m_options.regularExpression)
        return replaceWith;
    const QStringList& groups = match.captures;
    const auto digitAt = [&](qsizetype i) { return i < replaceWith.size() && replaceWith[i].isDigit(); };
    // The group named by the digits at i (two when that names a group, else one); how many digits it took.
    const auto groupAt = [&](qsizetype i) -> std::pair<qsizetype, qsizetype> {
        if (!digitAt(i))
            return {-1, 0};
        const qsizetype one = replaceWith[i].digitValue();
        if (digitAt(i + 1)) {
            const qsizetype two = one * 10 + replaceWith[i + 1].digitValue();
            // With 3 entries in groups, "$12" is group 1 followed by the character 2; with 13
            // entries it is group 12.
            if (two < groups.size())
                return {two, 2};
        }
        return one < groups.size() ? std::pair<qsizetype, qsizetype> {one, 1} : std::pair<qsizetype, qsizetype> {-1, 0};
    };
    QString out;
    out.reserve(replaceWith.size());
    for (qsizetype i = 0; i < replaceWith.size(); ++i) {
        const QChar c = replaceWith[i];
        if ((c != u'\\' && c != u'$') || i + 1 == replaceWith.size()) {
            out += c;
            continue;
        }
        const QChar next = replaceWith[i + 1];
        if (next == c) {
            out += c;
            ++i;
        } else if (const auto [group, digits] = groupAt(i + 1); group >= 0) {
            out += groups[group];
            i += digits;
        } else if (c == u'\\' && next == u'n') {
            out += QStringLiteral("\r\n");
            ++i;
        } else if (c == u'\\' && next == u't') {
            out += u'\t';
            ++i;
        } else if (c == u'$' && next == u'{') {
            const qsizetype close = replaceWith.indexOf(u'}', i + 2);
            const QString name = close < 0 ? QString() : replaceWith.mid(i + 2, close - i - 2);
            // The list of names is indexed by group number and has empty entries for groups
            // without a name, so an empty name must not be looked up.
            const qsizetype group = name.isEmpty() ? -1 : m_regex.namedCaptureGroups().indexOf(name);
            if (group > 0 && group < groups.size()) {
                out += groups[group];
                i = close;
            } else {
                // Only the $ is copied here; the brace and the name follow as ordinary characters
                // in the next turns.
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

// Replaces the selection only if it is a match itself; otherwise the buffer stays as it is and
// nothing is returned. The range returned covers the new text.
std::optional<TextBuffer::Range> TextSearch::replace(
    TextBuffer& buffer, TextBuffer::Range selection, const QString& replaceWith) const
{
    const std::optional<Match> match = matchAt(buffer, selection);
    if (!match)
        return std::nullopt;
    const QString text = replacement(*match, replaceWith);
    buffer.beginGroup();
    buffer.replace(selection.from, selection.length, text);
    buffer.endGroup();
    return TextBuffer::Range {selection.from, text.size()};
}

TextSearch::Replaced TextSearch::replaceAll(
    TextBuffer& buffer, const QString& replaceWith, const Progress& progress) const
{
    return apply(buffer, replacements(buffer, replaceWith, progress));
}

std::vector<TextSearch::Edit> TextSearch::replacements(
    const TextBuffer& buffer, const QString& replaceWith, const Progress& progress) const
{
    std::vector<Edit> edits;
    forEachMatch(
        buffer,
        [&](const Match& match) {
            edits.push_back({match.range, replacement(match, replaceWith)});
            return true;
        },
        progress);
    return edits;
}

TextSearch::Replaced TextSearch::apply(TextBuffer& buffer, const std::vector<Edit>& edits) const
{
    qsizetype growth = 0;
    for (const Edit& edit : edits)
        growth += edit.text.size() - edit.range.length;
    const TextBuffer::Range scope = scopeIn(buffer);
    if (!edits.empty()) {
        // From the end, so that every edit's offsets still hold when its turn comes.
        buffer.beginGroup();
        for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
            buffer.replace(edit->range.from, edit->range.length, edit->text);
        buffer.endGroup();
    }
    std::optional<TextBuffer::Range> last;
    if (!edits.empty()) {
        // Only the edits before it moved it: all but its own growth.
        const Edit& edit = edits.back();
        last = TextBuffer::Range {edit.range.from + growth - (edit.text.size() - edit.range.length), edit.text.size()};
    }
    return {qsizetype(edits.size()), {scope.from, scope.length + growth}, last};
}
