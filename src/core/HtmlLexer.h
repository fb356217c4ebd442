#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

class TextBuffer;

// What a lexer needs to carry from the end of one line to the start of the next: a construct that can span
// lines (a comment, a tag with its attributes, a doctype, script or style content) and where inside it the
// line break fell. Four bytes, compared as a whole, so that a cache of one per line stays small.
struct HtmlLexState
{
    enum class Mode : quint8
    {
        Text,
        Tag, // after a tag's name, up to its ">"
        Comment, // <!-- up to -->
        Doctype, // <!DOCTYPE up to >
        BogusComment, // <?...>, <!...>, </ not followed by a letter: up to >
        CData, // <![CDATA[ up to ]]>
        Content, // inside a script, style, textarea or title element, up to its end tag
    };
    // Where inside a tag (Mode::Tag). Names and unquoted values end at the line break, so only these four
    // places can span lines.
    enum class Part : quint8
    {
        BeforeAttribute,
        AfterAttributeName,
        BeforeValue,
        QuotedValue,
    };
    // The element whose content is not markup: in Mode::Tag, that of the start tag being read (its ">" enters
    // the content); in Mode::Content, the one being read.
    enum class Element : quint8
    {
        None,
        Script,
        Style,
        Textarea,
        Title,
    };

    Mode mode = Mode::Text;
    Part part = Part::BeforeAttribute;
    Element element = Element::None;
    char quote = 0; // '"' or '\'' in Part::QuotedValue

    friend bool operator==(const HtmlLexState&, const HtmlLexState&) = default;
};

struct HtmlToken
{
    enum class Kind : quint8
    {
        Text, // also the white space between a tag's parts
        TagDelimiter, // < </ > /> and the = between an attribute's name and value
        TagName,
        AttributeName,
        AttributeValue, // with its quotes
        Comment, // with its <!-- and -->
        Entity, // &amp; &#123; &#x1F; (a named one only with its ;)
        Doctype,
        ScriptContent,
        StyleContent,
        CData,
        ProcessingInstruction, // <?...> and the other constructs an HTML parser reads as a bogus comment
    };

    qsizetype start = 0;
    qsizetype length = 0;
    Kind kind = Kind::Text;

    friend bool operator==(const HtmlToken&, const HtmlToken&) = default;
};

// Where a tag's name and end are, for whoever follows the element structure (closing tags).
struct HtmlTagMark
{
    enum class Type : quint8
    {
        StartTagName,
        EndTagName,
        TagEnd, // >
        SelfClosingTagEnd, // />
    };
    Type type = Type::TagEnd;
    qsizetype start = 0;
    qsizetype length = 0;
};

namespace HtmlLexer {

// Lexes one line (its text without the line break) from the state at its start and returns the state at its
// end, the line break included. When tokens is given, they cover the line exactly, in order, adjacent ones
// of one kind joined; when marks is given, the tag names and tag ends in order. With neither, only the state
// is computed, which is the fast path of the line-state cache.
HtmlLexState lexLine(
    QStringView line, HtmlLexState start, QList<HtmlToken>* tokens = nullptr, QList<HtmlTagMark>* marks = nullptr);

// Places inside a line where lexing can start again: the line's start, the end of each construct (a run of
// text with the markup after it, a tag's name, an attribute, a value, a comment) and the line's end. From
// such a place, lexing the text that follows from the state there gives the tokens and states the whole line
// gives, and lexing only up to a later such place gives the tokens up to it. Whether a place is one depends
// on the text before it and on at most resumeLookahead units after it.
using ResumePlace = std::function<bool(qsizetype column, const HtmlLexState& state)>;
inline constexpr qsizetype resumeLookahead = 16;

// Lexes as above and tells `resume` each such place in order, the line's end last; when it returns false,
// lexing stops there and the state at that place is returned.
HtmlLexState lexResuming(QStringView line, HtmlLexState start, QList<HtmlToken>* tokens, const ResumePlace& resume);

// Elements that have no content and no end tag, current and obsolete; case-insensitive.
bool isVoidElement(QStringView name);

} // namespace HtmlLexer

// The start state of every line, computed lazily and kept: asking for line n lexes, once, the lines before n
// that are not known yet (only the state, no tokens). One HtmlLexState (4 bytes) per line reached, so a
// 100 MB page of 1.1 million lines holds 4.5 MB of states once its end has been shown.
//
// An edit is reported with linesChanged(); the states before the edited line stay, those after it are kept
// as candidates, shifted by the lines the edit added or removed. The next request re-lexes from the edited
// line and stops as soon as a recomputed state equals the kept one past the edited lines: from there the
// text and the state are what they were, so an edit that does not change what a line ends in costs one line,
// and one that opens a comment costs the lines up to where the old and new states agree again.
class HtmlLineStates
{
public:
    using LineText = std::function<QString(qsizetype line)>;
    // The state at the end of a line lexed from `start`, for a caller that keeps more of a line than its
    // start state (the places inside a long line) and need not lex it whole again.
    using LineEnd = std::function<HtmlLexState(qsizetype line, HtmlLexState start)>;

    // lineText(n) must give the current text of line n for any line asked about (and those before it); the
    // buffer must outlive the states read from it. lineEnd, when given, is asked instead of lexing a line.
    explicit HtmlLineStates(LineText lineText, LineEnd lineEnd = {});
    explicit HtmlLineStates(const TextBuffer& buffer);

    // The state at the start of a line, 0 <= line < the text's line count.
    HtmlLexState stateAt(qsizetype line);
    // The tokens of one line, lexed from its start state.
    QList<HtmlToken> tokens(qsizetype line);

    // An edit within line `line` removed `removedBreaks` line breaks and inserted `insertedBreaks`: lines
    // line .. line + insertedBreaks hold the new text; the old line line + removedBreaks + 1 is now line
    // line + insertedBreaks + 1.
    void linesChanged(qsizetype line, qsizetype removedBreaks, qsizetype insertedBreaks);
    // The same, told after an edit of the buffer: [from, from + changed) is the text that edit put in (as
    // insert(), replace() or the range undo() and redo() return give it), linesBefore the line count before.
    // It starts one line early, so that a CR LF pair parted or joined at `from` is covered.
    void edited(const TextBuffer& buffer, qsizetype from, qsizetype changed, qsizetype linesBefore);
    // The whole text was replaced.
    void reset();

    // Lines whose start state is known to be right.
    qsizetype knownLines() const { return m_known; }
    // Lines lexed so far, for tests and benchmarks.
    qsizetype linesLexed() const { return m_linesLexed; }

private:
    void computeUpTo(qsizetype line);

    LineText m_lineText;
    LineEnd m_lineEnd;
    // m_states[n]: the start state of line n. Right for n < m_known; for n in m_stale (sorted), and n up to
    // m_states.size(), candidates kept from before an edit.
    std::vector<HtmlLexState> m_states;
    qsizetype m_known = 0;
    // The first line after each edit not yet re-lexed: where a candidate must be checked before it is trusted.
    std::vector<qsizetype> m_stale;
    qsizetype m_linesLexed = 0;
};

namespace HtmlClosingTag {

// How far back the search for an open element reads, in characters: past this, nothing is offered. The
// innermost open element of a page being written is within a few screens of the caret; the outermost ones
// (html, body) may be at the top of a 100 MB page, and reading all of that on one keystroke would stall
// typing for a second or more. A mebibyte is lexed in a few milliseconds.
inline constexpr qsizetype searchLimit = 1024 * 1024;

// The name, as written in its start tag, of the innermost element still open at (line, column) of the text
// whose line states are given, for a "</" typed there: pass the place of its '<' (what counts is the text
// before it; after the "</" the place reads as markup). Void elements, self-closed tags and elements closed
// before the place are skipped; comments, the doctype, attribute values and script or style content hold no
// tags. Nothing when no element is open, when the place is inside a tag, comment or other markup, or when
// the open element lies further back than searchLimit.
std::optional<QString> innermostOpen(
    HtmlLineStates& states, const HtmlLineStates::LineText& lineText, qsizetype line, qsizetype column);
std::optional<QString> innermostOpen(HtmlLineStates& states, const TextBuffer& buffer, qsizetype offset);

} // namespace HtmlClosingTag
