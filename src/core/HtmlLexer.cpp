/*
 * Breaks HTML into tokens a line at a time, carrying a small state from the end of one line to the
 * start of the next. Lexer scans a single line; HtmlLineStates keeps the state at the start of
 * each line it has reached and, after an edit, lexes again only until the new states agree with
 * the kept ones. The closing-tag search walks the tag marks backwards from a position to find the
 * element still open there. Edits have to be reported through linesChanged() or edited() before
 * states are asked for again, since kept states are otherwise taken as right.
 */
#include "HtmlLexer.h"

#include "TextBuffer.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using Kind = HtmlToken::Kind;
using Mode = HtmlLexState::Mode;
using Part = HtmlLexState::Part;
using Element = HtmlLexState::Element;

// Stands for a line start state not known yet; the lexer never produces it (a quote outside a quoted value).
constexpr HtmlLexState unknownState {Mode::Text, Part::BeforeAttribute, Element::None, '?'};

// More pending edits than this and the kept states are dropped instead: each costs a lookup per line.
constexpr size_t maxStaleEdits = 256;

// Just the characters HTML takes for white space. QChar::isSpace() would also accept a no-break
// space, which here stays part of a name or value.
bool isSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\f' || u == u'\n' || u == u'\r';
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiDigit(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isAsciiAlnum(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c);
}

QStringView elementName(Element element)
{
    switch (element) {
    case Element::Script:
        return u"script";
    case Element::Style:
        return u"style";
    case Element::Textarea:
        return u"textarea";
    case Element::Title:
        return u"title";
    case Element::None:
        break;
    }
    return {};
}

// Picks the elements whose content is not lexed as markup: up to their own end tag, a '<' in them
// opens nothing. Any other name gives None.
Element contentElement(QStringView tagName)
{
    for (Element e : {Element::Script, Element::Style, Element::Textarea, Element::Title}) {
        if (tagName.compare(elementName(e), Qt::CaseInsensitive) == 0)
            return e;
    }
    return Element::None;
}

// Textarea and title content is Text, which is also what makes content() look for character
// references in it. In a script or style sheet "&amp;" stays plain content.
Kind contentKind(Element element)
{
    switch (element) {
    case Element::Script:
        return Kind::ScriptContent;
    case Element::Style:
        return Kind::StyleContent;
    default:
        return Kind::Text;
    }
}

class Lexer
{
public:
    // Either list may be null; the state comes out the same without them. The line is held as a
    // view, so its characters must outlive the Lexer.
    Lexer(QStringView line, HtmlLexState state, QList<HtmlToken>* tokens, QList<HtmlTagMark>* marks,
        const HtmlLexer::ResumePlace* resume = nullptr)
        : m_s(line)
        , m_n(line.size())
        , m_state(state)
        , m_tokens(tokens)
        , m_marks(marks)
        , m_resume(resume)
    {
    }

    // Each turn of the loop starts at a place where lexing can resume: every step below reads one construct
    // whole, looking at most a few units past its end (the "<!DOCTYPE" and "<![CDATA[" tests after "<!").
    HtmlLexState run()
    {
        while (m_i < m_n) {
            // The callback is asked before each construct. When it says false, what is returned is
            // the state at that place, not at the end of the line.
            if (m_resume && !(*m_resume)(m_i, m_state))
                return m_state;
            switch (m_state.mode) {
            case Mode::Text:
                text();
                break;
            case Mode::Tag:
                tag();
                break;
            case Mode::Comment:
                comment();
                break;
            case Mode::Doctype:
                until(u">", Kind::Doctype);
                break;
            case Mode::BogusComment:
                until(u">", Kind::ProcessingInstruction);
                break;
            case Mode::CData:
                until(u"]]>", Kind::CData);
                break;
            case Mode::Content:
                content();
                break;
            }
        }
        // The end of the line is a resume place too, and for an empty line the only one. The
        // answer is ignored, as nothing is left to stop.
        if (m_resume)
            (*m_resume)(m_n, m_state);
        return m_state;
    }

private:
    // Joins a piece to the token before it when the kind is the same and they touch, so callers
    // may emit in small steps: "a < b" arrives as "a ", "<" and " b" and ends up as one Text token
    // of length 5. Empty ranges are dropped.
    void put(qsizetype from, qsizetype to, Kind kind)
    {
        if (!m_tokens || to <= from)
            return;
        if (!m_tokens->isEmpty()) {
            HtmlToken& last = m_tokens->last();
            if (last.kind == kind && last.start + last.length == from) {
                last.length += to - from;
                return;
            }
        }
        m_tokens->append({from, to - from, kind});
    }

    void mark(HtmlTagMark::Type type, qsizetype from, qsizetype to)
    {
        if (m_marks)
            m_marks->append({type, from, to - from});
    }

    // Clears the part, quote and element along with the mode, so a caller that needs one of them
    // has to save it before and set it after.
    void enter(Mode mode)
    {
        m_state = HtmlLexState {};
        m_state.mode = mode;
    }

    // sliced() needs at <= m_n; a shorter rest of the line just fails to match.
    bool startsWithAt(qsizetype at, QStringView what, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return m_s.sliced(at).startsWith(what, cs);
    }

    // The end of the character reference at `at` (an '&'), or `at` when there is none there.
    qsizetype entityEnd(qsizetype at) const
    {
        qsizetype k = at + 1;
        if (k < m_n && m_s[k] == u'#') {
            ++k;
            const bool hex = k < m_n && (m_s[k] == u'x' || m_s[k] == u'X');
            if (hex)
                ++k;
            const qsizetype digits = k;
            while (k < m_n && (hex ? isHexDigit(m_s[k]) : isAsciiDigit(m_s[k])))
                ++k;
            // "&#" or "&#x" with no digit behind it is plain text.
            if (k == digits)
                return at;
            // A numeric reference counts without its semicolon, so "&#65 " ends after the 5.
            return k < m_n && m_s[k] == u';' ? k + 1 : k;
        }
        if (k >= m_n || !isAsciiLetter(m_s[k]))
            return at;
        while (k < m_n && isAsciiAlnum(m_s[k]))
            ++k;
        // A named one needs the semicolon; without that rule the "&b" of "?a=1&b=2" in a link
        // would show as an entity.
        return k < m_n && m_s[k] == u';' ? k + 1 : at;
    }

    // Emits [from, to) as `kind`, with the character references in it as entities.
    void withEntities(qsizetype from, qsizetype to, Kind kind)
    {
        if (!m_tokens)
            return;
        // `plain` is where text not yet emitted begins. In "a&lt;b" the '&' is at 1 and its
        // reference ends at 5: [0, 1) goes out as `kind`, [1, 5) as an entity, and the last put()
        // adds [5, 6).
        qsizetype plain = from;
        for (qsizetype k = from; k < to; ++k) {
            if (m_s[k] != u'&')
                continue;
            const qsizetype end = std::min(entityEnd(k), to);
            if (end == k)
                continue;
            put(plain, k, kind);
            put(k, end, Kind::Entity);
            plain = end;
            k = end - 1;
        }
        put(plain, to, kind);
    }

    void text()
    {
        const qsizetype lt = m_s.indexOf(u'<', m_i);
        const qsizetype end = lt < 0 ? m_n : lt;
        withEntities(m_i, end, Kind::Text);
        m_i = end;
        // The text and the construct after it are read in one turn, so the resume callback is not
        // asked between them.
        if (lt >= 0)
            markup();
    }

    // At a '<' in text.
    void markup()
    {
        const qsizetype at = m_i;
        // Past the end of the line a null QChar stands in. It fails the tests below, so a '<' that
        // ends the line is text.
        const QChar next = at + 1 < m_n ? m_s[at + 1] : QChar();
        if (isAsciiLetter(next)) {
            put(at, at + 1, Kind::TagDelimiter);
            tagName(at + 1, HtmlTagMark::Type::StartTagName);
        } else if (next == u'/') {
            const QChar after = at + 2 < m_n ? m_s[at + 2] : QChar();
            if (isAsciiLetter(after)) {
                put(at, at + 2, Kind::TagDelimiter);
                tagName(at + 2, HtmlTagMark::Type::EndTagName);
            } else if (after == u'>') {
                // "</>" is dropped by parsers: no tag, nothing opened or closed.
                put(at, at + 3, Kind::TagDelimiter);
                m_i = at + 3;
            } else {
                // "</" before anything but a letter or '>' opens a bogus comment that runs to the
                // next '>', on a later line if need be.
                enter(Mode::BogusComment);
                put(at, at + 2, Kind::ProcessingInstruction);
                m_i = at + 2;
            }
        } else if (next == u'!') {
            // The longer openings go first, since the plain "<!" would match them all. Only the
            // DOCTYPE is compared without regard to case.
            if (startsWithAt(at, u"<!--"))
                openComment(at);
            else if (startsWithAt(at, u"<!DOCTYPE", Qt::CaseInsensitive))
                open(at, 9, Mode::Doctype, Kind::Doctype);
            else if (startsWithAt(at, u"<![CDATA["))
                open(at, 9, Mode::CData, Kind::CData);
            else
                open(at, 2, Mode::BogusComment, Kind::ProcessingInstruction);
        } else if (next == u'?') {
            open(at, 2, Mode::BogusComment, Kind::ProcessingInstruction);
        } else {
            put(at, at + 1, Kind::Text);
            m_i = at + 1;
        }
    }

    // Takes the opening alone; run() reads the rest in the new mode, from the next line if this
    // one ends here.
    void open(qsizetype at, qsizetype length, Mode mode, Kind kind)
    {
        enter(mode);
        put(at, at + length, kind);
        m_i = at + length;
    }

    void openComment(qsizetype at)
    {
        // "<!-->" and "<!--->" are complete (empty) comments.
        qsizetype end = -1;
        // These must be caught whole: comment() starts searching after the four characters of
        // "<!--", and by then the dashes that belong to the close as well are behind it.
        if (startsWithAt(at, u"<!-->"))
            end = at + 5;
        else if (startsWithAt(at, u"<!--->"))
            end = at + 6;
        if (end < 0) {
            open(at, 4, Mode::Comment, Kind::Comment);
            return;
        }
        put(at, end, Kind::Comment);
        m_i = end;
    }

    // A tag name runs to white space, '/' or '>'; it cannot span lines.
    void tagName(qsizetype from, HtmlTagMark::Type type)
    {
        qsizetype k = from;
        while (k < m_n && !isSpace(m_s[k]) && m_s[k] != u'/' && m_s[k] != u'>')
            ++k;
        put(from, k, Kind::TagName);
        mark(type, from, k);
        enter(Mode::Tag);
        // Set after enter(), which clears it. The name is remembered until the tag ends, because
        // only then does the content begin; an end tag notes None, so "</script>" leads back to
        // text.
        m_state.element
            = type == HtmlTagMark::Type::StartTagName ? contentElement(m_s.sliced(from, k - from)) : Element::None;
        m_i = k;
    }

    // Leaves the tag for what follows it: after "<b>" that is Text, after "<script>" it is Content
    // with the element kept, so that content() knows which end tag to look for. A "/>" makes no
    // difference to this choice.
    void endTag(qsizetype at, qsizetype length, HtmlTagMark::Type type)
    {
        put(at, at + length, Kind::TagDelimiter);
        mark(type, at, at + length);
        const Element element = m_state.element;
        if (element == Element::None) {
            enter(Mode::Text);
        } else {
            enter(Mode::Content);
            m_state.element = element;
        }
        m_i = at + length;
    }

    void tag()
    {
        // Comes before the white space is skipped: in a value carried over from the line above,
        // leading blanks belong to the value.
        if (m_state.part == Part::QuotedValue) {
            quotedValue(m_i);
            return;
        }
        const qsizetype space = m_i;
        while (m_i < m_n && isSpace(m_s[m_i]))
            ++m_i;
        put(space, m_i, Kind::Text);
        // The part is left as it was, so a name at the end of one line and its "=" on the next
        // still make one attribute.
        if (m_i >= m_n)
            return;
        const QChar c = m_s[m_i];
        switch (m_state.part) {
        case Part::BeforeValue:
            if (c == u'"' || c == u'\'') {
                put(m_i, m_i + 1, Kind::AttributeValue);
                // The quote goes into the state because the value may close on a later line, where
                // only the same character ends it.
                m_state.quote = char(c.unicode());
                m_state.part = Part::QuotedValue;
                ++m_i;
                quotedValue(m_i);
            } else if (c == u'>') {
                endTag(m_i, 1, HtmlTagMark::Type::TagEnd);
            } else {
                unquotedValue();
            }
            return;
        case Part::AfterAttributeName:
            if (c == u'=') {
                put(m_i, m_i + 1, Kind::TagDelimiter);
                m_state.part = Part::BeforeValue;
                ++m_i;
                return;
            }
            // No '=' followed the name, so that attribute has no value and this character is read
            // as the start of something new.
            break;
        case Part::BeforeAttribute:
        case Part::QuotedValue:
            break;
        }
        if (c == u'>') {
            endTag(m_i, 1, HtmlTagMark::Type::TagEnd);
        } else if (c == u'/' && m_i + 1 < m_n && m_s[m_i + 1] == u'>') {
            endTag(m_i, 2, HtmlTagMark::Type::SelfClosingTagEnd);
        } else if (c == u'/') {
            put(m_i, m_i + 1, Kind::TagDelimiter);
            m_state.part = Part::BeforeAttribute;
            ++m_i;
        } else {
            attributeName();
        }
    }

    // An attribute's name may begin with '='; it runs to white space (the line break too), '/', '>' or '='.
    void attributeName()
    {
        const qsizetype from = m_i;
        // The first character is taken untested. That lets "<a =x>" have the attribute "=x", and
        // it makes sure the turn moves forward.
        ++m_i;
        while (m_i < m_n) {
            const QChar c = m_s[m_i];
            if (isSpace(c) || c == u'/' || c == u'>' || c == u'=')
                break;
            ++m_i;
        }
        put(from, m_i, Kind::AttributeName);
        m_state.part = Part::AfterAttributeName;
    }

    // Reads to the closing quote or the end of the line. While no close is found the state keeps
    // its quote and part, so the next line goes on inside the value.
    void quotedValue(qsizetype from)
    {
        const qsizetype close = m_s.indexOf(QChar(char16_t(m_state.quote)), m_i);
        const qsizetype end = close < 0 ? m_n : close + 1;
        withEntities(from, end, Kind::AttributeValue);
        m_i = end;
        if (close >= 0) {
            m_state.quote = 0;
            m_state.part = Part::BeforeAttribute;
        }
    }

    // An unquoted value runs to white space (the line break too) or '>'.
    void unquotedValue()
    {
        // A '/' does not end the value: in "<a href=x/>" the value is "x/" and the tag ends with a
        // plain '>', not as self-closed.
        const qsizetype from = m_i;
        while (m_i < m_n && !isSpace(m_s[m_i]) && m_s[m_i] != u'>')
            ++m_i;
        withEntities(from, m_i, Kind::AttributeValue);
        m_state.part = Part::BeforeAttribute;
    }

    void comment()
    {
        qsizetype end = -1;
        // Steps on by one, not two, because dashes may overlap: in "--->" the pair at 0 is no
        // close, but the pair at 1 begins "-->" and the comment ends at 4.
        for (qsizetype k = m_s.indexOf(u"--", m_i); k >= 0; k = m_s.indexOf(u"--", k + 1)) {
            if (startsWithAt(k, u"-->")) {
                end = k + 3;
                break;
            }
            if (startsWithAt(k, u"--!>")) {
                end = k + 4;
                break;
            }
        }
        put(m_i, end < 0 ? m_n : end, Kind::Comment);
        m_i = end < 0 ? m_n : end;
        if (end >= 0)
            enter(Mode::Text);
    }

    // Starts after the opening that open() emitted. In "<!DOCTYPE html>" that was [0, 9); the '>'
    // at 14 gives [9, 15), and put() joins the two into one token.
    void until(QStringView close, Kind kind)
    {
        const qsizetype at = m_s.indexOf(close, m_i);
        const qsizetype end = at < 0 ? m_n : at + close.size();
        put(m_i, end, kind);
        m_i = end;
        if (at >= 0)
            enter(Mode::Text);
    }

    // Content ends at "</" and the element's name, in any case, followed by white space, '/', '>' or the end of
    // the line; any other "</" (in a script's string, say) is content.
    void content()
    {
        const QStringView name = elementName(m_state.element);
        const Kind kind = contentKind(m_state.element);
        for (qsizetype k = m_s.indexOf(u"</", m_i); k >= 0; k = m_s.indexOf(u"</", k + 1)) {
            // The character after the name decides: "</scripts>" does not end a script, while
            // "</script" at the very end of the line does.
            const qsizetype after = k + 2 + name.size();
            if (after > m_n || !startsWithAt(k + 2, name, Qt::CaseInsensitive))
                continue;
            if (after < m_n && !isSpace(m_s[after]) && m_s[after] != u'/' && m_s[after] != u'>')
                continue;
            if (kind == Kind::Text)
                withEntities(m_i, k, kind);
            else
                put(m_i, k, kind);
            // Only the delimiter and the name are read here; tag() goes on with the rest, and the
            // '>' then returns to Text.
            put(k, k + 2, Kind::TagDelimiter);
            m_state.element = Element::None;
            tagName(k + 2, HtmlTagMark::Type::EndTagName);
            return;
        }
        if (kind == Kind::Text)
            withEntities(m_i, m_n, kind);
        else
            put(m_i, m_n, kind);
        m_i = m_n;
    }

    QStringView m_s;
    qsizetype m_n;
    qsizetype m_i = 0;
    HtmlLexState m_state;
    QList<HtmlToken>* m_tokens;
    QList<HtmlTagMark>* m_marks;
    const HtmlLexer::ResumePlace* m_resume;
};

} // namespace

HtmlLexState HtmlLexer::lexLine(
    QStringView line, HtmlLexState start, QList<HtmlToken>* tokens, QList<HtmlTagMark>* marks)
{
    return Lexer(line, start, tokens, marks).run();
}

HtmlLexState HtmlLexer::lexResuming(
    QStringView line, HtmlLexState start, QList<HtmlToken>* tokens, const ResumePlace& resume)
{
    // An empty callback is passed as null, so that run() does not try to call it.
    return Lexer(line, start, tokens, nullptr, resume ? &resume : nullptr).run();
}

// Elements that have no end tag, some obsolete ones among them. The search for the open element
// passes over them: in "<p>one<br>two" it is the p that is open.
bool HtmlLexer::isVoidElement(QStringView name)
{
    static constexpr std::array<QStringView, 20> names {u"area", u"base", u"br", u"col", u"embed", u"hr", u"img",
        u"input", u"link", u"meta", u"source", u"track", u"wbr", u"basefont", u"bgsound", u"command", u"frame",
        u"isindex", u"keygen", u"param"};
    return std::any_of(
        names.begin(), names.end(), [name](QStringView v) { return name.compare(v, Qt::CaseInsensitive) == 0; });
}

HtmlLineStates::HtmlLineStates(LineText lineText, LineEnd lineEnd)
    : m_lineText(std::move(lineText))
    , m_lineEnd(std::move(lineEnd))
{
}

// The buffer is held by reference and has to outlive this object; its lines are read as they are
// at the moment of asking.
HtmlLineStates::HtmlLineStates(const TextBuffer& buffer)
    : HtmlLineStates([&buffer](qsizetype line) { return buffer.lineText(line); })
{
}

// The first line starts in the default state. For others all lines above may have to be lexed,
// which a later call is spared as long as nothing changes.
HtmlLexState HtmlLineStates::stateAt(qsizetype line)
{
    if (line <= 0)
        return {};
    computeUpTo(line);
    return m_states[size_t(line)];
}

QList<HtmlToken> HtmlLineStates::tokens(qsizetype line)
{
    QList<HtmlToken> out;
    HtmlLexer::lexLine(m_lineText(line), stateAt(line), &out);
    return out;
}

// Makes m_states right up to `line`. m_states[i] is the state at the start of line i; the first
// m_known entries are right, and those after them are left from before an edit. m_stale lists, in
// ascending order, the lines past which the kept states cannot be relied on until the line has
// been lexed again.
void HtmlLineStates::computeUpTo(qsizetype line)
{
    if (m_states.empty()) {
        m_states.push_back({});
        m_known = 1;
    }
    while (m_known <= line) {
        const qsizetype at = m_known;
        const HtmlLexState start = m_states[size_t(at - 1)];
        const HtmlLexState state = m_lineEnd ? m_lineEnd(at - 1, start) : HtmlLexer::lexLine(m_lineText(at - 1), start);
        ++m_linesLexed;
        // Nothing is kept from here on, so there is nothing to compare with and the state is
        // simply added.
        if (at == qsizetype(m_states.size())) {
            m_states.push_back(state);
            m_known = at + 1;
            continue;
        }
        if (m_states[size_t(at)] == state) {
            // The kept states are right from here to the next edited line, whose end must be lexed again.
            const auto next = std::lower_bound(m_stale.begin(), m_stale.end(), at);
            const qsizetype size = qsizetype(m_states.size());
            m_known = next == m_stale.end() ? size : std::min(size, *next + 1);
            m_stale.erase(m_stale.begin(), next == m_stale.end() ? next : next + 1);
            continue;
        }
        // The change carries on into this line, so the next turn lexes it as well. Edited lines
        // before it have now been lexed and leave the list.
        m_states[size_t(at)] = state;
        m_known = at + 1;
        m_stale.erase(m_stale.begin(), std::lower_bound(m_stale.begin(), m_stale.end(), at));
    }
}

// Tells of an edit that changed the text of `line`, removed that many line breaks after it and put
// in others. Nothing is lexed here; the states are moved to their new lines and the places to
// check are noted.
void HtmlLineStates::linesChanged(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks)
{
    const qsizetype size = qsizetype(m_states.size());
    if (line + 1 >= size)
        return; // no state kept past the line
    // The kept states past the known ones were never checked against the lines before them: mark that, as if
    // the last known line had been edited, before the known ones shrink back to this edit.
    if (m_known < size && m_known - 1 > line) {
        const qsizetype frontier = m_known - 1;
        const auto at = std::lower_bound(m_stale.begin(), m_stale.end(), frontier);
        if (at == m_stale.end() || *at != frontier)
            m_stale.insert(at, frontier);
    }
    m_known = std::min(m_known, line + 1);

    // Old lines line + 1 .. line + removedBreaks are gone; insertedBreaks new ones, not lexed yet, follow line.
    const qsizetype first = line + 1;
    // When the removal reaches the end of the kept states, none is left to shift, and
    // computeUpTo() will add the new lines itself.
    const bool tail = first + removedBreaks >= size;
    m_states.erase(m_states.begin() + first, m_states.begin() + std::min(size, first + removedBreaks));
    // The placeholder equals no real state, so the comparison in computeUpTo() cannot stop at a
    // new line.
    if (!tail)
        m_states.insert(m_states.begin() + first, size_t(insertedBreaks), unknownState);

    const qsizetype delta = insertedBreaks - removedBreaks;
    std::vector<qsizetype> stale;
    stale.reserve(m_stale.size() + 1);
    for (qsizetype e : m_stale) {
        if (e < line)
            stale.push_back(e);
        else if (e > line + removedBreaks)
            stale.push_back(e + delta);
        // an edited line within the removed ones is now part of `line`
    }
    stale.insert(std::lower_bound(stale.begin(), stale.end(), line), line);
    m_stale = std::move(stale);
    if (m_stale.size() > maxStaleEdits) {
        // The known states stay; the others are lexed afresh when they are asked for.
        m_states.resize(size_t(m_known));
        m_stale.clear();
    }
}

void HtmlLineStates::edited(const TextBuffer& buffer, qsizetype from, qsizetype changed, qsizetype linesBefore)
{
    // Lines before `line` kept their text; those after lastNew are the old ones after the edit, shifted.
    const qsizetype line = std::max<qsizetype>(0, buffer.lineAt(from) - 1);
    const qsizetype lastNew = buffer.lineAt(from + changed);
    const qsizetype insertedBreaks = lastNew - line;
    const qsizetype removedBreaks = insertedBreaks - (buffer.lineCount() - linesBefore);
    linesChanged(line, std::max<qsizetype>(0, removedBreaks), insertedBreaks);
}

void HtmlLineStates::reset()
{
    m_states.clear();
    m_stale.clear();
    m_known = 0;
}

namespace {

// Follows the tags of the lines before the position backwards: an end tag counts as one more to match, a
// start tag of the same name takes one off, and the first start tag of a non-void, not self-closed element
// with nothing left to match is the innermost open element.
class OpenElementSearch
{
public:
    std::optional<QString> found;

    // The marks of one line, walked from its end.
    bool line(QStringView text, const QList<HtmlTagMark>& marks)
    {
        // Backwards, the end of a tag comes before its name, so whether it closes itself is known
        // when the name is met. The flag is a member because the name may stand on an earlier
        // line.
        for (auto m = marks.rbegin(); m != marks.rend(); ++m) {
            switch (m->type) {
            case HtmlTagMark::Type::TagEnd:
                m_selfClosed = false;
                break;
            case HtmlTagMark::Type::SelfClosingTagEnd:
                m_selfClosed = true;
                break;
            case HtmlTagMark::Type::EndTagName:
                // Lower case on both sides, so that "</DIV>" matches "<div>".
                m_toMatch.push_back(text.sliced(m->start, m->length).toString().toLower());
                m_selfClosed = false;
                break;
            case HtmlTagMark::Type::StartTagName:
                if (startTag(text.sliced(m->start, m->length)))
                    return true;
                break;
            }
        }
        return false;
    }

private:
    bool startTag(QStringView name)
    {
        // Read and cleared at once, so that it applies to this tag alone.
        const bool selfClosed = std::exchange(m_selfClosed, false);
        if (selfClosed || HtmlLexer::isVoidElement(name))
            return false;
        const QString lower = name.toString().toLower();
        // Looks through all the end tags still waiting, not just the latest, so wrongly nested
        // tags cancel out too. In "<b><i></b>" only "b" waits when "<i>" is met, so i is the open
        // element.
        const auto match = std::find(m_toMatch.rbegin(), m_toMatch.rend(), lower);
        if (match != m_toMatch.rend()) {
            // erase() needs a forward iterator; a reverse one's base() points one past its
            // element, hence the step first.
            m_toMatch.erase(std::next(match).base());
            return false;
        }
        // Keeps the case in which the document wrote the name.
        found = name.toString();
        return true;
    }

    std::vector<QString> m_toMatch;
    bool m_selfClosed = false;
};

} // namespace

std::optional<QString> HtmlClosingTag::innermostOpen(
    HtmlLineStates& states, const HtmlLineStates::LineText& lineText, qsizetype line, qsizetype column)
{
    const QString caretLine = lineText(line);
    QList<HtmlTagMark> marks;
    // Only the part left of the column is lexed, so tags after it do not count, and the state it
    // ends in is the one at the position.
    const HtmlLexState atCaret
        = HtmlLexer::lexLine(QStringView(caretLine).left(column), states.stateAt(line), nullptr, &marks);
    // Inside a tag, comment or the like there is nothing to close. Content is allowed, since a
    // script or title may be the open element.
    if (atCaret.mode != Mode::Text && atCaret.mode != Mode::Content)
        return std::nullopt;

    OpenElementSearch search;
    if (search.line(caretLine, marks))
        return search.found;
    // Limits how much text one call reads; the 1 added for each line break makes empty lines count
    // too. The limit is tested before a line is fetched, so the last one is still read whole.
    qsizetype read = column;
    for (qsizetype l = line - 1; l >= 0 && read < searchLimit; --l) {
        const QString text = lineText(l);
        read += text.size() + 1;
        marks.clear();
        // These states are known already, since asking for the one at `line` computed all those
        // above it.
        HtmlLexer::lexLine(text, states.stateAt(l), nullptr, &marks);
        if (search.line(text, marks))
            return search.found;
    }
    // Means either that nothing is open or that the limit was reached first; the caller cannot
    // tell which.
    return std::nullopt;
}

std::optional<QString> HtmlClosingTag::innermostOpen(HtmlLineStates& states, const TextBuffer& buffer, qsizetype offset)
{
    const TextBuffer::Position at = buffer.position(offset);
    return innermostOpen(
        states, [&buffer](qsizetype line) { return buffer.lineText(line); }, at.line, at.column);
}
