#include "HtmlLexer.h"

#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Properties: on any lines, the tokens tile each line and the state with tokens equals the state alone, and
// lexing from each place where lexing can resume to the next gives the line's tokens and states there; after
// the edits the input spells out, the cached line states equal those of lexing from the top; the closing-tag
// search answers from anywhere without reading outside the text.

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Bytes as characters, dense in the ones markup is made of; a 0xFF byte ends a line.
class Input
{
public:
    Input(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_used >= m_size; }
    unsigned byte() { return atEnd() ? 0 : m_data[m_used++]; }

    QString line()
    {
        static const char16_t alphabet[]
            = u"<>/!-=\"' \t&#;xX0aAbscriptSCRIPTstyle?[]CDATdoctypeDOCTYPE\u00e9\U0001F600";
        constexpr size_t letters = std::size(alphabet) - 1;
        QString out;
        while (!atEnd()) {
            const unsigned b = byte();
            if (b == 0xFF)
                break;
            if (b >= 0xF0)
                out += QChar(char16_t(0xD800 + b)); // a lone surrogate
            else
                out += QChar(alphabet[b % letters]);
        }
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_used = 0;
};

QList<HtmlLexState> fromTop(const QStringList& lines)
{
    QList<HtmlLexState> states {HtmlLexState {}};
    for (qsizetype n = 0; n + 1 < lines.size(); ++n)
        states.append(HtmlLexer::lexLine(lines[n], states.last()));
    return states;
}

// The kind of each unit the tokens cover.
QList<HtmlToken::Kind> kindsOf(const QList<HtmlToken>& tokens)
{
    QList<HtmlToken::Kind> kinds;
    for (const HtmlToken& token : tokens)
        kinds.insert(kinds.size(), token.length, token.kind);
    return kinds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    QStringList lines;
    for (int n = 0; n < 8 && !input.atEnd(); ++n)
        lines << input.line();
    if (lines.isEmpty())
        lines << QString();

    HtmlLexState state;
    for (const QString& line : lines) {
        QList<HtmlToken> tokens;
        QList<HtmlTagMark> marks;
        const HtmlLexState withTokens = HtmlLexer::lexLine(line, state, &tokens, &marks);
        qsizetype at = 0;
        for (const HtmlToken& token : tokens) {
            if (token.start != at || token.length <= 0)
                fail("tokens do not tile the line");
            at += token.length;
        }
        if (at != line.size())
            fail("tokens do not cover the line");
        for (const HtmlTagMark& mark : marks) {
            if (mark.start < 0 || mark.length < 0 || mark.start + mark.length > line.size())
                fail("a mark outside the line");
        }
        // From each place where lexing can resume, up to the next one, the tokens and the state are the
        // whole line's.
        QList<std::pair<qsizetype, HtmlLexState>> places;
        const HtmlLexState resumed
            = HtmlLexer::lexResuming(line, state, nullptr, [&](qsizetype column, const HtmlLexState& at) {
                  if (!places.isEmpty() && column <= places.last().first)
                      fail("resume places out of order");
                  places.append({column, at});
                  return true;
              });
        if (!(resumed == withTokens) || places.isEmpty() || places.first().first != 0
            || places.last().first != line.size() || !(places.last().second == withTokens))
            fail("resume places do not run from the line's start to its end");
        const QList<HtmlToken::Kind> kinds = kindsOf(tokens);
        for (qsizetype i = 0; i + 1 < places.size(); ++i) {
            const auto [from, fromState] = places[i];
            const auto [to, toState] = places[i + 1];
            QList<HtmlToken> part;
            if (!(HtmlLexer::lexLine(QStringView(line).sliced(from, to - from), fromState, &part) == toState))
                fail("lexing from a resume place reaches another state at the next one");
            if (kindsOf(part) != kinds.mid(from, to - from))
                fail("lexing from a resume place gives other tokens");
        }
        state = HtmlLexer::lexLine(line, state);
        if (!(state == withTokens))
            fail("the state alone differs from the state with tokens");
    }

    HtmlLineStates states([&lines](qsizetype line) { return lines.at(line); });
    while (!input.atEnd()) {
        const unsigned op = input.byte();
        const qsizetype at = qsizetype(input.byte() % unsigned(lines.size()));
        if (op % 3 == 0) {
            // Ask for a line's state, and for the element open at a column of it.
            const QList<HtmlLexState> expected = fromTop(lines);
            if (!(states.stateAt(at) == expected[at]))
                fail("a cached state differs from lexing from the top");
            const qsizetype column = qsizetype(input.byte() % unsigned(lines[at].size() + 1));
            HtmlClosingTag::innermostOpen(
                states, [&lines](qsizetype line) { return lines.at(line); }, at, column);
            continue;
        }
        const qsizetype removed = std::min<qsizetype>(op / 3 % 3, lines.size() - at - 1);
        const qsizetype inserted = op / 9 % 3;
        lines.remove(at, removed + 1);
        for (qsizetype k = 0; k <= inserted; ++k)
            lines.insert(at + k, input.line());
        states.linesChanged(at, removed, inserted);
    }
    const QList<HtmlLexState> expected = fromTop(lines);
    for (qsizetype n = lines.size() - 1; n >= 0; --n) {
        if (!(states.stateAt(n) == expected[n]))
            fail("a cached state differs from lexing from the top at the end");
    }
    return 0;
}
