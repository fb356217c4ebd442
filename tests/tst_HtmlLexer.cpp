/*
 * Checks an incremental HTML lexer by comparing its answers with ones found more simply: tables of
 * expected kinds, or a fresh lexing of all lines from the top. The state left by one line is the
 * start state of the next, so states are what the tests pass around and compare. Table tests fix
 * single constructs and closing tags, while random tests with fixed seeds edit lines or a buffer,
 * report each edit to a state cache and then query it. In those tests the text must change before
 * the cache is told, because the cache reads lines back from that same text. The last test cuts
 * lines at the columns where the lexer says it can resume and expects the pieces to match the
 * whole.
 */
#include "HtmlLexer.h"
#include "TextBuffer.h"

#include <QRandomGenerator>
#include <QTest>

using Kind = HtmlToken::Kind;
using Mode = HtmlLexState::Mode;

namespace QTest {
// Lets a failed QCOMPARE of two states print them, as the four numbers mode/part/element/quote.
// Without it Qt Test could only say that they differ.
template <> char* toString(const HtmlLexState& state)
{
    // Qt Test releases the string with delete[], which fits qstrdup. The copy is also needed
    // because the temporary QByteArray is gone once the function returns.
    return qstrdup(QByteArray::number(int(state.mode)) + '/' + QByteArray::number(int(state.part)) + '/'
        + QByteArray::number(int(state.element)) + '/' + QByteArray::number(int(state.quote)));
}
} // namespace QTest

// (text, kind): every character of the next occurrence of text, searched after the previous one, has kind.
using Probes = QList<std::pair<QString, Kind>>;

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration.
class TestHtmlLexer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by the name suffix _data, so both must be renamed
    // together. The test slot then runs once for each row.
    void kinds_data();
    void kinds();
    void statesFollowEdits();
    void statesFollowBufferEdits();
    void editCostsOnlyChangedLines_data();
    void editCostsOnlyChangedLines();
    void closingTag_data();
    void closingTag();
    void closingTagSearchIsBounded();
    void resumePlaces();
};

namespace {

QStringList linesOf(const QString& text)
{
    // Empty parts are kept: "" gives one empty line and "a\n" gives "a" and "". Only \n splits
    // here; a \r would stay in its line.
    return text.split(u'\n');
}

// The kind of every character of the text, lexed line by line; checks that the tokens tile each line.
QList<Kind> kindsOf(const QString& text)
{
    // One entry per character and one per line break, so an index into the text is also an index
    // here. The last line gets a break entry too: "a\nb" has 3 characters and gives 4 kinds.
    QList<Kind> kinds;
    HtmlLexState state;
    for (const QString& line : linesOf(text)) {
        QList<HtmlToken> tokens;
        // The end state goes back in as the start of the next line, which is how a comment or
        // quoted value carries on over a break.
        state = HtmlLexer::lexLine(line, state, &tokens);
        qsizetype at = 0;
        for (const HtmlToken& token : tokens) {
            // A gap, an overlap or an empty token stops the run. qFatal is used since QVERIFY
            // returns without a value and cannot stand in a function that returns a list.
            if (token.start != at || token.length <= 0)
                qFatal("tokens do not tile the line %s", qPrintable(line));
            kinds.append(QList<Kind>(token.length, token.kind));
            at += token.length;
        }
        // The loop above sees gaps before a token only; this catches characters left over after
        // the last one.
        if (at != line.size())
            qFatal("tokens do not cover the line %s", qPrintable(line));
        // Text is a filler here, even when the break lies inside a comment or a value.
        kinds.append(Kind::Text); // the line break
    }
    return kinds;
}

QString kindName(Kind kind)
{
    // Indexed by the enum's numeric value, so the names must stay in the order of HtmlToken::Kind,
    // and a new kind needs its name here.
    static const char* const names[] = {"Text", "TagDelimiter", "TagName", "AttributeName", "AttributeValue", "Comment",
        "Entity", "Doctype", "ScriptContent", "StyleContent", "CData", "ProcessingInstruction"};
    return QString::fromLatin1(names[int(kind)]);
}

// A line source over a list the test edits.
HtmlLineStates::LineText over(const QStringList& lines)
{
    // The list is captured by reference: later edits are seen without building a new source, but
    // the list must outlive the returned function.
    return [&lines](qsizetype line) { return lines.at(line); };
}

// Entry n is the state at the start of line n, found without any cache. This is the reference that
// the cached states are held against.
QList<HtmlLexState> sequentialStates(const QStringList& lines)
{
    QList<HtmlLexState> states {HtmlLexState {}};
    for (qsizetype n = 0; n + 1 < lines.size(); ++n)
        states.append(HtmlLexer::lexLine(lines[n], states.last()));
    return states;
}

} // namespace

void TestHtmlLexer::kinds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Probes>("probes");
    const auto s = [](const char* text) { return QString::fromUtf8(text); };

    QTest::newRow("start tag, three kinds of value")
        << s("<div class=\"a\" id='b' data-x=c hidden>t")
        << Probes {{s("<"), Kind::TagDelimiter}, {s("div"), Kind::TagName}, {s("class"), Kind::AttributeName},
               {s("="), Kind::TagDelimiter}, {s("\"a\""), Kind::AttributeValue}, {s("id"), Kind::AttributeName},
               {s("'b'"), Kind::AttributeValue}, {s("data-x"), Kind::AttributeName}, {s("c"), Kind::AttributeValue},
               {s("hidden"), Kind::AttributeName}, {s(">"), Kind::TagDelimiter}, {s("t"), Kind::Text}};
    QTest::newRow("end tag, self-closed tag")
        << s("<br/></DIV >text")
        << Probes {{s("br"), Kind::TagName}, {s("/>"), Kind::TagDelimiter}, {s("</"), Kind::TagDelimiter},
               {s("DIV"), Kind::TagName}, {s(">"), Kind::TagDelimiter}, {s("text"), Kind::Text}};
    // The probe for ">" is searched after '<b>', so it meets the real end of the tag and not one
    // of the quoted ones.
    QTest::newRow("> inside a quoted value")
        << s("<a title=\"x>y\" alt='<b>'>z</a>")
        << Probes {{s("\"x>y\""), Kind::AttributeValue}, {s("'<b>'"), Kind::AttributeValue},
               {s(">"), Kind::TagDelimiter}, {s("z"), Kind::Text}, {s("a"), Kind::TagName}};
    // The line breaks fall between attributes, inside a quoted value and on both sides of "=", so
    // each of these positions has to survive in the state. After "height=4" the break itself ends
    // the unquoted value, or "class" would not be a name.
    QTest::newRow("tag over lines") << s(
        "<img\n  src=\"a.png\"\n  alt='multi\nline' width\n=\n3 height=4\nclass=x>after")
                                    << Probes {{s("src"), Kind::AttributeName}, {s("\"a.png\""), Kind::AttributeValue},
                                           {s("'multi"), Kind::AttributeValue}, {s("line'"), Kind::AttributeValue},
                                           {s("width"), Kind::AttributeName}, {s("="), Kind::TagDelimiter},
                                           {s("3"), Kind::AttributeValue}, {s("4"), Kind::AttributeValue},
                                           {s("class"), Kind::AttributeName}, {s("x"), Kind::AttributeValue},
                                           {s(">"), Kind::TagDelimiter}, {s("after"), Kind::Text}};
    // The "--" in the second line is not followed by ">", so the comment goes on into the third.
    QTest::newRow("comment over lines") << s("a<!-- x <b>\n still -- not\n end -->b")
                                        << Probes {{s("a"), Kind::Text}, {s("<!-- x <b>"), Kind::Comment},
                                               {s(" still -- not"), Kind::Comment}, {s(" end -->"), Kind::Comment},
                                               {s("b"), Kind::Text}};
    // The letters between are what tell: if "<!-->" merely opened a comment, y would be Comment
    // and not Text.
    QTest::newRow("empty comments") << s("<!---->x<!-->y<!--->z")
                                    << Probes {{s("<!---->"), Kind::Comment}, {s("x"), Kind::Text},
                                           {s("<!-->"), Kind::Comment}, {s("y"), Kind::Text},
                                           {s("<!--->"), Kind::Comment}, {s("z"), Kind::Text}};
    // "--!>" ends a comment as "-->" does; "--!" alone does not.
    QTest::newRow("comment closed by --!>") << s("a<!-- x --! y --!>b<!-- z -->c")
                                            << Probes {{s("<!-- x --! y --!>"), Kind::Comment}, {s("b"), Kind::Text},
                                                   {s("<!-- z -->"), Kind::Comment}, {s("c"), Kind::Text}};
    // A reference without its semicolon, or with nothing between "&" or "&#" and the semicolon,
    // stays plain text.
    QTest::newRow("entities") << s("a &amp; &#123; &#x1F; &nbsp &; &#; b")
                              << Probes {{s("a "), Kind::Text}, {s("&amp;"), Kind::Entity}, {s("&#123;"), Kind::Entity},
                                     {s("&#x1F;"), Kind::Entity}, {s("&nbsp &; &#; b"), Kind::Text}};
    // The entity splits the value into three tokens; the quotes belong to the outer two.
    QTest::newRow("entity in a value") << s("<a href=\"?a=1&amp;b=2\">")
                                       << Probes {{s("\"?a=1"), Kind::AttributeValue}, {s("&amp;"), Kind::Entity},
                                              {s("b=2\""), Kind::AttributeValue}};
    QTest::newRow("doctype over lines") << s("<!DOCTYPE html\n  PUBLIC \"x\">\n<p><!doctype html>")
                                        << Probes {{s("<!DOCTYPE html"), Kind::Doctype},
                                               {s("  PUBLIC \"x\">"), Kind::Doctype}, {s("p"), Kind::TagName},
                                               {s("<!doctype html>"), Kind::Doctype}};
    // The end tag needs the whole element name, in any case: "</div>" and "</scripts>" stay script
    // content, while "</SCRIPT>" ends it.
    QTest::newRow("script: </ in strings, </SCRIPT> ends it")
        << s("<script type=\"text/javascript\">\nvar s = \"</div>\"; if (a < b) x = '</scripts>';\n</SCRIPT>after")
        << Probes {{s("type"), Kind::AttributeName},
               {s("var s = \"</div>\"; if (a < b) x = '</scripts>';"), Kind::ScriptContent},
               {s("</"), Kind::TagDelimiter}, {s("SCRIPT"), Kind::TagName}, {s("after"), Kind::Text}};
    // The break comes between the end tag's name and its ">", so the second line must start inside
    // that tag and not in script content.
    QTest::newRow("script on one line, end tag at the line's end")
        << s("<script>a()</script><b><script>\nx</script\n>")
        << Probes {{s("a()"), Kind::ScriptContent}, {s("b"), Kind::TagName}, {s("x"), Kind::ScriptContent},
               {s("script"), Kind::TagName}, {s(">"), Kind::TagDelimiter}};
    QTest::newRow("style") << s("<style media=\"x\">\np > a { color: red }\n</style>")
                           << Probes {{s("style"), Kind::TagName}, {s("media"), Kind::AttributeName},
                                  {s("p > a { color: red }"), Kind::StyleContent}, {s("style"), Kind::TagName}};
    // "<b>" opens nothing here, yet "&lt;" is still an entity, which sets this content apart from
    // that of script and style.
    QTest::newRow("textarea: entities, no tags") << s("<textarea><b>&lt;</textarea><i>")
                                                 << Probes {{s("<b>"), Kind::Text}, {s("&lt;"), Kind::Entity},
                                                        {s("textarea"), Kind::TagName}, {s("i"), Kind::TagName}};
    QTest::newRow("processing instruction, CDATA")
        << s("<?xml version=\"1.0\"?>\n<![CDATA[ a < b\n]]>c")
        << Probes {{s("<?xml version=\"1.0\"?>"), Kind::ProcessingInstruction}, {s("<![CDATA[ a < b"), Kind::CData},
               {s("]]>"), Kind::CData}, {s("c"), Kind::Text}};
    // Three near misses with different results: "<" before a space or digit is text, "</ x>" is
    // taken whole as a processing instruction, and "</>" is delimiters alone.
    QTest::newRow("< that starts no tag")
        << s("a < b <3 </ x>y</>z")
        << Probes {{s("a < b <3 "), Kind::Text}, {s("</ x>"), Kind::ProcessingInstruction}, {s("y"), Kind::Text},
               {s("</>"), Kind::TagDelimiter}, {s("z"), Kind::Text}};
}

void TestHtmlLexer::kinds()
{
    QFETCH(QString, text);
    QFETCH(Probes, probes);
    const QList<Kind> kinds = kindsOf(text);
    qsizetype from = 0;
    for (const auto& [needle, kind] : probes) {
        // The search goes on from the end of the previous probe, so probes must be listed in text
        // order. In "<a>z</a>", a probe for "a" after one for "z" finds the end tag's name.
        const qsizetype at = text.indexOf(needle, from);
        QVERIFY2(at >= 0, qPrintable(needle));
        for (qsizetype i = at; i < at + needle.size(); ++i) {
            // kindsOf() gives breaks the filler kind, so comparing them would fail a probe that
            // spans lines of a comment.
            if (text[i] == u'\n')
                continue;
            // The needle is added to both sides only so that a failure names the probe; it cannot
            // change the outcome.
            QCOMPARE(kindName(kinds[i]) + u' ' + needle, kindName(kind) + u' ' + needle);
        }
        from = at + needle.size();
    }
}

// Random edits, several between queries, and queries of random lines: the cached states always equal those of
// lexing the text from the top.
void TestHtmlLexer::statesFollowEdits()
{
    // Many pieces open a construct without closing it, so an edit of one line can change the
    // states of lines far below.
    const QStringList pieces {QStringLiteral("<p>x</p>"), QStringLiteral("<!-- a"), QStringLiteral("b -->"),
        QStringLiteral("<div class=\"x"), QStringLiteral("y\">"), QStringLiteral("<script>"),
        QStringLiteral("</script>"), QStringLiteral("<!DOCTYPE"), QStringLiteral(">"), QStringLiteral("text"),
        QStringLiteral("<style>a{}")};
    // A fixed seed repeats the same edits on each run, so a failure can be reproduced.
    QRandomGenerator random(17);
    // Joins zero to three pieces, so empty lines occur as well.
    const auto line = [&] {
        QString text;
        for (int k = random.bounded(4); k > 0; --k)
            text += pieces[random.bounded(int(pieces.size()))];
        return text;
    };
    QStringList lines;
    for (int n = 0; n < 300; ++n)
        lines << line();
    HtmlLineStates states(over(lines));
    for (int round = 0; round < 400; ++round) {
        for (int edits = random.bounded(1, 4); edits > 0; --edits) {
            const qsizetype at = random.bounded(int(lines.size()));
            // Counts the lines removed after line at, kept within the list: with 300 lines and at
            // = 299 it is 0. Line at itself is replaced in any case.
            const qsizetype removed = std::min<qsizetype>(random.bounded(3), lines.size() - at - 1);
            const qsizetype inserted = random.bounded(3);
            QStringList replacement;
            for (qsizetype k = 0; k <= inserted; ++k)
                replacement << line();
            // With removed = 2 and inserted = 1, three lines go and two come. At least one line
            // comes in with each edit, so the list never gets empty and the random index stays
            // valid.
            lines.remove(at, removed + 1);
            for (qsizetype k = 0; k <= inserted; ++k)
                lines.insert(at + k, replacement[k]);
            // Told after the list has its new content and before the next edit, since the line
            // numbers refer to the list as it stands between the two.
            states.linesChanged(at, removed, inserted);
        }
        const QList<HtmlLexState> expected = sequentialStates(lines);
        const qsizetype asked = random.bounded(int(lines.size()));
        // Just one line is asked in most rounds, so later edits can meet a cache not yet brought
        // up to date further down. The full comparison would hide such cases if it ran each time.
        QCOMPARE(states.stateAt(asked), expected[asked]);
        if (round % 10 == 0) {
            for (qsizetype n = 0; n < lines.size(); ++n)
                QCOMPARE(states.stateAt(n), expected[n]);
        }
    }
}

// The same through edited(), with the buffer's own edits, undo and redo, line breaks of every kind among them
// (a CR LF pair parted or joined by an edit included).
void TestHtmlLexer::statesFollowBufferEdits()
{
    // Bare \r and \n are among the pieces so that random positions join them into one break or
    // part a pair, which changes the line count in ways the inserted text alone does not show.
    const QStringList pieces {QStringLiteral("<p>x</p>"), QStringLiteral("<!--"), QStringLiteral("-->"),
        QStringLiteral("\""), QStringLiteral("<a b=\""), QStringLiteral("<script>"), QStringLiteral("</script>"),
        QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral(">"), QStringLiteral("t")};
    QRandomGenerator random(29);
    TextBuffer buffer;
    HtmlLineStates states(buffer);
    for (int round = 0; round < 3000; ++round) {
        // Has to be read before the edit: afterwards the buffer knows only its new count, and
        // edited() is given both the old count and the changed buffer.
        const qsizetype linesBefore = buffer.lineCount();
        const qsizetype length = buffer.length();
        const int op = random.bounded(10);
        // An empty buffer gets an insertion whatever was drawn, because a replacement needs a
        // character to start at. Insertion may also happen at the very end, hence length + 1.
        if (op < 5 || length == 0) {
            const QString text = pieces[random.bounded(int(pieces.size()))];
            const qsizetype at = random.bounded(int(length + 1));
            buffer.insert(at, text);
            states.edited(buffer, at, text.size(), linesBefore);
        } else if (op < 8) {
            const qsizetype at = random.bounded(int(length));
            // Between 1 and 11 characters, cut off at the end of the buffer: with length 5 and at
            // = 3, at most 2. Half of the replacements have no new text and so are plain removals.
            const qsizetype count = std::min<qsizetype>(random.bounded(1, 12), length - at);
            const QString text = random.bounded(2) ? pieces[random.bounded(int(pieces.size()))] : QString();
            buffer.replace(at, count, text);
            states.edited(buffer, at, text.size(), linesBefore);
        } else {
            // Undo and redo report the place they changed, which is passed on as position and new
            // length, as for a direct edit. No range means that nothing was changed and there is
            // nothing to report.
            const std::optional<TextBuffer::Range> range = op == 8 ? buffer.undo() : buffer.redo();
            if (range)
                states.edited(buffer, range->from, range->length, linesBefore);
        }
        if (round % 7 == 0) {
            // The lines are taken from the buffer, not split here, so both sides agree on what
            // counts as a line break.
            QStringList lines;
            for (qsizetype n = 0; n < buffer.lineCount(); ++n)
                lines << buffer.lineText(n);
            const QList<HtmlLexState> expected = sequentialStates(lines);
            const qsizetype asked = random.bounded(int(lines.size()));
            QCOMPARE(states.stateAt(asked), expected[asked]);
            // 70 is a multiple of 7, so this full check is reached inside the outer condition, in
            // one of ten comparisons.
            if (round % 70 == 0) {
                for (qsizetype n = 0; n < lines.size(); ++n)
                    QCOMPARE(states.stateAt(n), expected[n]);
            }
        }
    }
}

void TestHtmlLexer::editCostsOnlyChangedLines_data()
{
    QTest::addColumn<QList<int>>("editedLines");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("expectedLexed");
    QTest::addColumn<int>("commentLine");
    // Lines 15 and 505 hold "-->", which ends a comment opened above it and is plain text otherwise.
    QTest::newRow("no change of state") << QList<int> {10} << QStringLiteral("<p>y</p>") << 1 << -1;
    QTest::newRow("opens a comment closed at 15") << QList<int> {10} << QStringLiteral("<!-- open") << 6 << 12;
    QTest::newRow("two edits far apart") << QList<int> {10, 500} << QStringLiteral("<!-- open") << 12 << 501;
    QTest::newRow("opens a comment never closed") << QList<int> {700} << QStringLiteral("<!-- open") << 299 << 998;
}

void TestHtmlLexer::editCostsOnlyChangedLines()
{
    QFETCH(QList<int>, editedLines);
    QFETCH(QString, edit);
    QFETCH(int, expectedLexed);
    QFETCH(int, commentLine);
    QStringList lines(1000, QStringLiteral("<p>x</p>"));
    lines[15] = lines[505] = QStringLiteral("a --> b");
    HtmlLineStates states(over(lines));
    QCOMPARE(states.stateAt(999).mode, Mode::Text);
    QCOMPARE(states.linesLexed(), 999);
    QCOMPARE(states.stateAt(500).mode, Mode::Text);
    QCOMPARE(states.linesLexed(), 999); // kept, not lexed again

    for (int line : editedLines) {
        lines[line] = edit;
        // The zeros say that one line was replaced by one, with no lines added or taken away.
        states.linesChanged(line, 0, 0);
    }
    // The counter runs on from the first pass, so only the difference tells what the edits cost.
    const qsizetype before = states.linesLexed();
    const QList<HtmlLexState> expected = sequentialStates(lines);
    // Going upwards, the first query has to settle all lines above it. The 999 that follow must
    // come from the cache, or the count below would be too high.
    for (qsizetype n = 999; n >= 0; --n)
        QCOMPARE(states.stateAt(n), expected[n]);
    QCOMPARE(states.linesLexed() - before, expectedLexed);
    // Makes sure that the edit really opened a comment, so a low count cannot come from an edit
    // without effect.
    if (commentLine >= 0)
        QCOMPARE(states.stateAt(commentLine).mode, Mode::Comment);
}

void TestHtmlLexer::closingTag_data()
{
    QTest::addColumn<QString>("text"); // | marks the caret
    QTest::addColumn<QString>("expected"); // empty: nothing offered
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    QTest::newRow("nested") << s("<div><p>text|") << s("p");
    QTest::newRow("inner one closed") << s("<div><p>a</p>|") << s("div");
    // Void elements have no end tag and must be passed over, or keygen would be offered in place
    // of li.
    QTest::newRow("void elements") << s("<ul><li>a<br><img src=x><hr><input><param><keygen>|") << s("li");
    // "</tr>" closes "<TR>", yet the name offered keeps the spelling of its start tag.
    QTest::newRow("case as written, matched in any case") << s("<Table><TR><td>x</TD></tr>|") << s("Table");
    QTest::newRow("void in capitals") << s("<DIV><BR>|") << s("DIV");
    QTest::newRow("self-closed") << s("<section><foo/><bar />|") << s("section");
    // The "/>" stands two lines below the name it belongs to, so the search has to join tag parts
    // across lines.
    QTest::newRow("self-closed over lines") << s("<svg>\n<path\n d=\"x\"\n/>\n|") << s("svg");
    // The "</em>" is on a line that starts inside a comment, so only the line's start state shows
    // that it closes nothing.
    QTest::newRow("comment holding tags") << s("<em><!-- <b>\n</em> -->|") << s("em");
    QTest::newRow("> inside attribute values") << s("<span title=\"a>b<i>\" alt='</span>'>|") << s("span");
    QTest::newRow("script content holds no tags") << s("<div><script>if (a<b) x=\"<p>\";</script>|") << s("div");
    // The caret is in script content, where "<b>" is no tag; the script element itself is the one
    // still open.
    QTest::newRow("in script content") << s("<script>var a = '<b>';|") << s("script");
    QTest::newRow("doctype") << s("<!DOCTYPE html><html>|") << s("html");
    QTest::newRow("over lines") << s("<div>\n<p>\nx\n</p>\n|") << s("div");
    // What follows the caret does not count: the later "</i>" leaves i open at this point.
    QTest::newRow("caret within a line") << s("<b>bold</b> <i>it|alic</i>") << s("i");
    // An end tag that matches no open element is passed over and does not close div.
    QTest::newRow("stray end tag") << s("<div></span>|") << s("div");
    QTest::newRow("nothing open") << s("<p>a</p>|") << QString();
    QTest::newRow("empty text") << s("|") << QString();
    QTest::newRow("inside a tag") << s("<div class=\"|") << QString();
    // Although div is open, nothing is offered while the caret stands in a comment.
    QTest::newRow("inside a comment") << s("<div><!-- |") << QString();
}

void TestHtmlLexer::closingTag()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Taking the marker out leaves caret as the number of characters before it, which is the
    // offset in the real text.
    const qsizetype caret = text.indexOf(u'|');
    text.remove(caret, 1);
    TextBuffer buffer(text);
    HtmlLineStates states(buffer);
    const std::optional<QString> found = HtmlClosingTag::innermostOpen(states, buffer, caret);
    QCOMPARE(found.value_or(QString()), expected);
    // value_or() above makes no value and an empty name look alike; this tells them apart, so a
    // found but empty name fails.
    QCOMPARE(found.has_value(), !expected.isEmpty());
}

// An element opened further back than the limit is not offered; one just within it is.
void TestHtmlLexer::closingTagSearchIsBounded()
{
    const QString filler = QStringLiteral("<p>some text</p>\n");
    // A filler line has 17 characters and closes its own p, so it offers nothing. Rounding down
    // loses less than one line, so two lines fewer keep the whole "<div>" within the limit and two
    // more put it beyond.
    const qsizetype fillerLines = HtmlClosingTag::searchLimit / filler.size();
    for (const auto& [lines, expected] :
        {std::pair {fillerLines - 2, QStringLiteral("div")}, std::pair {fillerLines + 2, QString()}}) {
        const QString text = QStringLiteral("<div>\n") + filler.repeated(lines);
        TextBuffer buffer(text);
        HtmlLineStates states(buffer);
        QCOMPARE(HtmlClosingTag::innermostOpen(states, buffer, text.size()).value_or(QString()), expected);
    }
}

namespace {

// A line of HTML-ish fragments in random order, which meets every construct and most of their broken forms.
QString randomLine(QRandomGenerator& random, int fragments)
{
    // Many parts are only halves of a construct, so neighbours may complete each other: "<!"
    // before "[CDATA[" opens CDATA, and "<!-" arises from two parts.
    static const char* const parts[] = {"<", ">", "/", "</", "<!", "-", "--", "-->", "<!--", "&", "amp;", "&#", "x",
        "1", ";", "a", "p", " ", "\t", "=", "\"", "'", "script", "style", "title", "<script>", "</script>", "<style>",
        "</style", "DOCTYPE", "<!DOCTYPE", "[CDATA[", "]]>", "?", "<?", "b", "/>", "<p class=", "&nbsp;", "&#x1F;"};
    QString line;
    for (int i = 0; i < fragments; ++i)
        line += QString::fromLatin1(parts[random.bounded(int(std::size(parts)))]);
    return line;
}

// A column at which lexing may be taken up again, together with the state to start from there.
struct Place
{
    qsizetype column;
    HtmlLexState state;
};

QList<Place> placesOf(const QString& line, HtmlLexState start)
{
    QList<Place> places;
    // Returning true lets the lexer run on to the end of the line, so all places are gathered; no
    // tokens are asked for.
    HtmlLexer::lexResuming(line, start, nullptr, [&](qsizetype column, const HtmlLexState& state) {
        places.append({column, state});
        return true;
    });
    return places;
}

// Drops the borders between tokens: a comment of 6 units gives the same list as one cut into 2 and
// 4. Pieces can then be compared with the whole line even when a place falls inside a token.
QList<Kind> unitKinds(const QList<HtmlToken>& tokens)
{
    QList<Kind> kinds;
    for (const HtmlToken& token : tokens)
        kinds.append(QList<Kind>(token.length, token.kind));
    return kinds;
}

} // namespace

// Lexing from a resume place, up to a later one, gives what the whole line gives there; a place stays one
// when the text from resumeLookahead units past it on changes; stopping at a place gives its state.
void TestHtmlLexer::resumePlaces()
{
    QRandomGenerator random(20261222);
    // One start each for plain text, a comment, a quoted value, script content and an unfinished
    // tag, so random lines are also met in the middle of a construct.
    const HtmlLexState starts[] = {HtmlLexState {}, HtmlLexer::lexLine(u"<!-- a", {}),
        HtmlLexer::lexLine(u"<a href=\"x", {}), HtmlLexer::lexLine(u"<script>", {}), HtmlLexer::lexLine(u"<p", {})};
    for (int round = 0; round < 600; ++round) {
        const HtmlLexState start = starts[round % std::size(starts)];
        const QString line = randomLine(random, 1 + random.bounded(60));
        QList<HtmlToken> tokens;
        const HtmlLexState end = HtmlLexer::lexLine(line, start, &tokens);
        const QList<Kind> whole = unitKinds(tokens);
        const QList<Place> places = placesOf(line, start);
        // Guards first() and last(), which need a non-empty list. The checks after it fix the
        // ends: the start of the line and its end are both places.
        QVERIFY(places.size() >= 1);
        QCOMPARE(places.first().column, 0);
        QCOMPARE(places.first().state, start);
        QCOMPARE(places.last().column, line.size());
        QCOMPARE(places.last().state, end);
        for (qsizetype i = 0; i + 1 < places.size(); ++i) {
            // The random index runs from i + 1 to the last place: with 5 places and i = 2 it is 3
            // or 4.
            const Place from = places[i];
            // Up to the next place, and up to a later one chosen at random.
            for (const Place to : {places[i + 1], places[i + 1 + random.bounded(int(places.size() - i - 1))]}) {
                QList<HtmlToken> part;
                // The slice stops at the later place, so the lexer cannot look at what follows. A
                // place that depended on further text would give another state or other kinds
                // here.
                const HtmlLexState reached = HtmlLexer::lexLine(
                    QStringView(line).sliced(from.column, to.column - from.column), from.state, &part);
                QCOMPARE(reached, to.state);
                QCOMPARE(unitKinds(part), whole.mid(from.column, to.column - from.column));
            }
        }
        // The text past the lookahead of a place changed: it is still a place, with the same state.
        const Place kept = places[random.bounded(int(places.size()))];
        // Units before the cut stay as they were, and the rest is replaced. Places after the kept
        // one may move or vanish, so only this column is looked up.
        const qsizetype cut = kept.column + HtmlLexer::resumeLookahead;
        if (cut < line.size()) {
            const QString changed = line.left(cut) + randomLine(random, 1 + random.bounded(10));
            const QList<Place> again = placesOf(changed, start);
            const auto found
                = std::find_if(again.begin(), again.end(), [&](const Place& p) { return p.column == kept.column; });
            QVERIFY2(found != again.end(), qPrintable(line + QStringLiteral(" / ") + changed));
            QCOMPARE(found->state, kept.state);
        }
        // Stopping at a place.
        const Place stop = places[random.bounded(int(places.size()))];
        // The callback refuses the first column that is not before the chosen one, and the state
        // returned must be the one at that place, not at the end of the line.
        const HtmlLexState stopped = HtmlLexer::lexResuming(
            line, start, nullptr, [&](qsizetype column, const HtmlLexState&) { return column < stop.column; });
        QCOMPARE(stopped, stop.state);
    }
    // Texts that part only where the markup after "<!" is told apart, furthest from the place it leaves.
    const std::pair<const char16_t*, const char16_t*> near[] = {{u"<!DOCTYPX html>", u"<!DOCTYPE html>"},
        {u"<![CDATAx", u"<![CDATA["}, {u"<!--x", u"<!-->"}, {u"<!---x", u"<!--->"}};
    for (const auto& [first, second] : near) {
        const QString a = QString::fromUtf16(first);
        const QString b = QString::fromUtf16(second);
        const QList<Place> placesB = placesOf(b, {});
        for (const Place& place : placesOf(a, {})) {
            // The length of the common beginning: "<!DOCTYPX" and "<!DOCTYPE" share 8 units,
            // "<!--x" and "<!-->" share 4.
            qsizetype same = 0;
            while (same < std::min(a.size(), b.size()) && a[same] == b[same])
                ++same;
            // The promise holds only while the lookahead lies inside the common beginning. A place
            // nearer to the difference may rightly be missing in the other text, so it is skipped.
            if (place.column + HtmlLexer::resumeLookahead > same || place.column > b.size())
                continue;
            const bool kept = std::any_of(placesB.begin(), placesB.end(),
                [&](const Place& p) { return p.column == place.column && p.state == place.state; });
            QVERIFY2(kept, qPrintable(a + QStringLiteral(" at ") + QString::number(place.column)));
        }
    }
}

// Supplies main() without creating an application object, which these tests do not use. The moc
// file is included after it because the Q_OBJECT class is defined in this source and not in a
// header.
QTEST_APPLESS_MAIN(TestHtmlLexer)
#include "tst_HtmlLexer.moc"
