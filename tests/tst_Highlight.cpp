#include "GuiTest.h"
#include "HtmlHighlighter.h"
#include "HtmlLexer.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "PdfTools.h"
#include "Printers.h"
#include "TextBuffer.h"
#include "TextView.h"

#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QRandomGenerator>
#include <QScrollBar>

using namespace GuiTest;
using namespace Qt::StringLiterals;
using Kind = HtmlToken::Kind;

// (text, kind): every unit of the next occurrence of text, searched after the previous one, shows as kind.
using Probes = QList<std::pair<QString, Kind>>;

namespace {

// The colour a list of formats gives a unit; invalid where the text keeps the view's own colour.
QColor colourAt(const QList<QTextLayout::FormatRange>& formats, qsizetype unit)
{
    for (const QTextLayout::FormatRange& range : formats) {
        if (unit >= range.start && unit < range.start + range.length)
            return range.format.foreground().color();
    }
    return {};
}

// Whether some pixel of the image has the colour (within a small distance: the pure colour lies inside a
// stroke of a large font).
bool shows(const QImage& image, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= 6 && std::abs(pixel.green() - colour.green()) <= 6
                && std::abs(pixel.blue() - colour.blue()) <= 6)
                return true;
        }
    }
    return false;
}

std::shared_ptr<Answer> acceptPrintDialog()
{
    return whenModal<QPrintDialog>([](QPrintDialog* dialog, Answer& answer) {
        answer.text = dialog->objectName();
        dialog->accept();
    });
}

// HTML-ish fragments in random order: every construct, whole and broken.
QString randomHtml(QRandomGenerator& random, qsizetype units)
{
    static const char* const parts[] = {"<p>", "</p>", "<a href=\"x.htm\">", "</a>", " text ", "&amp;", "&nbsp", "<!--",
        "-->", "<script>", "x < y", "</script>", "<style>", "p{}", "</style>", "<!DOCTYPE html>", "'", "\"", "=", "<b",
        ">", "<", "/>", "&#123;", "word", " "};
    QString text;
    while (text.size() < units)
        text += QString::fromLatin1(parts[random.bounded(int(std::size(parts)))]);
    return text;
}

// The formats a fresh lexing of the whole line gives a stretch of it, as the highlighter's colours.
QList<QColor> referenceColours(
    const HtmlHighlighter& highlighter, const QString& line, HtmlLexState start, qsizetype column, qsizetype length)
{
    QList<HtmlToken> tokens;
    HtmlLexer::lexLine(line, start, &tokens);
    QList<QColor> colours;
    for (const HtmlToken& token : tokens) {
        const QTextCharFormat format = highlighter.format(token.kind);
        const QColor colour = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
        for (qsizetype i = token.start; i < token.start + token.length; ++i) {
            if (i >= column && i < column + length)
                colours.append(colour);
        }
    }
    return colours;
}

QList<QColor> colours(const QList<QTextLayout::FormatRange>& formats, qsizetype length)
{
    QList<QColor> out;
    for (qsizetype i = 0; i < length; ++i)
        out.append(colourAt(formats, i));
    return out;
}

} // namespace

class TestHighlight : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuItem();
    void colours_data();
    void colours();
    void colourOnScreen();
    void editRecoloursLaterLines();
    void editInAnotherViewRecolours();
    void colourAroundPreedit();
    void lexesWhatIsShown();
    void longLineFollowsEdits();
    void longLineEditJustPastAPlace();
    void manyLongLinesInView();
    void reopenedTextColouredAnew();
    void closingTag_data();
    void closingTag();
    void closingTagIsOneUndoStep();
    void closingTagTypedOver_data();
    void closingTagTypedOver();
    void closingTagTypedOverWhileTheCaretStaysInIt();
    void printsInTheColoursShown();

private:
    [[nodiscard]] bool tick() const { return triggerAction(form, u"HighlightHtml1"_s); }
    HtmlHighlighter* highlighter() const { return form->findChild<HtmlHighlighter*>(); }
    QColor colourOf(Kind kind) const { return highlighter()->format(kind).foreground().color(); }
    QImage shown() const { return memo->viewport()->grab().toImage(); }
    void largeFont() const { memo->setFont(QFont(u"DejaVu Sans Mono"_s, 28)); }

    TEditForm* form = nullptr;
    TextView* memo = nullptr;
    Document* doc = nullptr;
};

void TestHighlight::init()
{
    QVERIFY(begin());
    form = frame->NewChild();
    memo = form->memo();
    doc = form->document();
}

void TestHighlight::cleanup()
{
    QCOMPARE(end(), QStringList());
}

// Last, after Fit Text to Window, the other mode of the window's view; off by default, and per window.
void TestHighlight::menuItem()
{
    QMenu* character = form->mergedMenus().at(2);
    const QList<QAction*> items = character->actions();
    QAction* item = findAction(form, u"HighlightHtml1"_s);
    QVERIFY(item);
    QCOMPARE(items.constLast(), item);
    QCOMPARE(items.at(items.size() - 2), findAction(form, u"FitText1"_s));
    QCOMPARE(item->text().remove(u'&'), u"Highlight HTML"_s);
    QVERIFY(item->isCheckable());
    QVERIFY(!item->isChecked());
    QCOMPARE(memo->language(), nullptr);

    TEditForm* other = frame->NewChild();
    QVERIFY(tick());
    QVERIFY(item->isChecked());
    QCOMPARE(memo->language(), static_cast<TextLanguage*>(highlighter()));
    QCOMPARE(other->memo()->language(), nullptr);
    QVERIFY(!findAction(other, u"HighlightHtml1"_s)->isChecked());
    QVERIFY(tick());
    QCOMPARE(memo->language(), nullptr);
}

void TestHighlight::colours_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Probes>("probes");

    QTest::newRow("tag with attributes") << u"<a href=\"x.htm\" class=c hidden>link</a>"_s
                                         << Probes {{u"<"_s, Kind::TagDelimiter}, {u"a"_s, Kind::TagName},
                                                {u"href"_s, Kind::AttributeName}, {u"="_s, Kind::TagDelimiter},
                                                {u"\"x.htm\""_s, Kind::AttributeValue},
                                                {u"class"_s, Kind::AttributeName}, {u"c"_s, Kind::AttributeValue},
                                                {u"hidden"_s, Kind::AttributeName}, {u">"_s, Kind::TagDelimiter},
                                                {u"link"_s, Kind::Text}, {u"</"_s, Kind::TagDelimiter},
                                                {u"a"_s, Kind::TagName}};
    QTest::newRow("> inside a quoted value")
        << u"<p title='a>b'>c"_s
        << Probes {{u"'a>b'"_s, Kind::AttributeValue}, {u">"_s, Kind::TagDelimiter}, {u"c"_s, Kind::Text}};
    QTest::newRow("comment over lines") << u"a<!-- <b>\r\nstill\r\n-->b"_s
                                        << Probes {{u"a"_s, Kind::Text}, {u"<!-- <b>"_s, Kind::Comment},
                                               {u"still"_s, Kind::Comment}, {u"-->"_s, Kind::Comment},
                                               {u"b"_s, Kind::Text}};
    QTest::newRow("entities") << u"x &amp; &#169; &nbsp y"_s
                              << Probes {{u"x "_s, Kind::Text}, {u"&amp;"_s, Kind::Entity}, {u"&#169;"_s, Kind::Entity},
                                     {u"&nbsp y"_s, Kind::Text}};
    QTest::newRow("doctype") << u"<!DOCTYPE html>\r\n<html>"_s
                             << Probes {{u"<!DOCTYPE html>"_s, Kind::Doctype}, {u"html"_s, Kind::TagName}};
    QTest::newRow("script and style content")
        << u"<script>\r\nif (a < b) s = \"</p>\";\r\n</script><style>p { color: red }</style>"_s
        << Probes {{u"if (a < b) s = \"</p>\";"_s, Kind::ScriptContent}, {u"script"_s, Kind::TagName},
               {u"p { color: red }"_s, Kind::StyleContent}, {u"style"_s, Kind::TagName}};
    QTest::newRow("tag over lines") << u"<img\r\n src=\"a.png\"\r\n alt='two\r\nlines'>after"_s
                                    << Probes {{u"src"_s, Kind::AttributeName}, {u"\"a.png\""_s, Kind::AttributeValue},
                                           {u"'two"_s, Kind::AttributeValue}, {u"lines'"_s, Kind::AttributeValue},
                                           {u">"_s, Kind::TagDelimiter}, {u"after"_s, Kind::Text}};
}

// Each part in its own colour, plain text in none (the view's text colour), through what the view asks.
void TestHighlight::colours()
{
    QFETCH(QString, text);
    QFETCH(Probes, probes);
    doc->setText(text);
    QVERIFY(tick());
    TextLanguage* language = memo->language();
    QVERIFY(language);
    qsizetype from = 0;
    for (const auto& [probe, kind] : probes) {
        const qsizetype at = doc->find(probe, from);
        QVERIFY2(at >= 0, qPrintable(probe));
        const int line = doc->lineAt(at);
        const qsizetype column = at - doc->lineStart(line);
        const QString lineText = doc->line(line);
        const auto formats = language->formats(line, 0, lineText.size());
        const QColor expected = kind == Kind::Text ? QColor() : colourOf(kind);
        for (qsizetype i = 0; i < probe.size(); ++i)
            QVERIFY2(colourAt(formats, column + i) == expected,
                qPrintable(probe + u" at "_s + QString::number(i) + u": "_s + colourAt(formats, column + i).name()));
        from = at + probe.size();
    }
    // The parts can be told apart, and from the text.
    const QColor text0 = memo->palette().color(QPalette::Text);
    for (Kind kind : {Kind::TagName, Kind::AttributeName, Kind::AttributeValue, Kind::Comment, Kind::Entity,
             Kind::Doctype, Kind::ScriptContent, Kind::StyleContent})
        QVERIFY(colourOf(kind) != text0);
    QCOMPARE(QSet<QRgb>({colourOf(Kind::TagName).rgb(), colourOf(Kind::AttributeName).rgb(),
                            colourOf(Kind::AttributeValue).rgb(), colourOf(Kind::Comment).rgb(),
                            colourOf(Kind::Entity).rgb(), colourOf(Kind::Doctype).rgb(),
                            colourOf(Kind::ScriptContent).rgb(), colourOf(Kind::StyleContent).rgb()})
                 .size(),
        8);
}

// The tag's colour is drawn while ticked and not before or after; the text colour stays the text's.
void TestHighlight::colourOnScreen()
{
    largeFont();
    doc->setText(u"<b>bold</b> plain"_s);
    const QColor text = memo->palette().color(QPalette::Text);
    QImage image = shown();
    QVERIFY(shows(image, text));

    QVERIFY(tick());
    const QColor tag = colourOf(Kind::TagName);
    QVERIFY(!shows(image, tag));
    image = shown();
    QVERIFY(shows(image, tag));
    QVERIFY(shows(image, text));

    // A dark palette gives light colours, still apart from the background.
    QPalette dark = memo->palette();
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    memo->setPalette(dark);
    const QColor darkTag = colourOf(Kind::TagName);
    QVERIFY(darkTag.lightnessF() > 0.5);
    QVERIFY(shows(shown(), darkTag));

    QVERIFY(tick());
    QVERIFY(!shows(shown(), darkTag));
}

// Opening a comment at the top turns the lines below it, already drawn, into comment; closing it again
// gives them back their tags.
void TestHighlight::editRecoloursLaterLines()
{
    largeFont();
    doc->setText(u"x\r\n<b>1</b>\r\n<b>2</b>\r\n<b>3</b>"_s);
    QVERIFY(tick());
    const QColor tag = colourOf(Kind::TagName);
    const QColor comment = colourOf(Kind::Comment);
    QVERIFY(shows(shown(), tag));
    QVERIFY(!shows(shown(), comment));

    memo->setFocus();
    doc->setCaret(0);
    QTest::keyClicks(memo, u"<!--"_s);
    QImage image = shown();
    QVERIFY(shows(image, comment));
    QVERIFY(!shows(image, tag));

    doc->setCaret(doc->find(u"3"_s));
    QTest::keyClicks(memo, u"-->"_s);
    image = shown();
    QVERIFY(shows(image, tag));
}

// The colours follow the document, whichever view of it is edited: keys typed into a second view of the
// window's document recolour the window's view.
void TestHighlight::editInAnotherViewRecolours()
{
    largeFont();
    doc->setText(u"x\r\n<b>1</b>\r\n<b>2</b>"_s);
    QVERIFY(tick());
    const QColor tag = colourOf(Kind::TagName);
    const QColor comment = colourOf(Kind::Comment);
    QVERIFY(shows(shown(), tag));

    TextView other;
    other.setDocument(doc);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    other.setFocus();
    QTRY_VERIFY(other.hasFocus());
    QTest::keyClicks(&other, u"<!--"_s);
    QCOMPARE(doc->line(0), u"<!--x"_s);
    QImage image = shown();
    QVERIFY(shows(image, comment));
    QVERIFY(!shows(image, tag));
}

// Text being composed in an input method inside a tag's content keeps each unit in its own colour: the
// closing tag after it is drawn in the tag's colour, the text after it in the text's.
void TestHighlight::colourAroundPreedit()
{
    largeFont();
    doc->setText(u"<b>bold</b>"_s);
    QVERIFY(tick());
    memo->setFocus();
    doc->setCaret(5);
    QInputMethodEvent preedit(u"ii"_s, {});
    QApplication::sendEvent(memo, &preedit);
    const QImage image = shown();
    const auto cell = [&](qsizetype unit) {
        const QRect at = memo->cursorRect(unit);
        return image.copy(at.left(), at.top(), memo->cursorRect(unit + 1).left() - at.left(), at.height());
    };
    const QColor tag = colourOf(Kind::TagName);
    QVERIFY(shows(cell(1), tag));
    QVERIFY(!shows(cell(5), tag));
    QVERIFY(shows(cell(9), tag));
    QInputMethodEvent none(QString(), {});
    QApplication::sendEvent(memo, &none);
}

// Ticked on a long page, only the lines down to the screen are lexed, and a keystroke lexes the lines it
// changes; the lines below the screen are lexed when they are shown, in the state the edit left them.
void TestHighlight::lexesWhatIsShown()
{
    QStringList lines;
    for (int i = 0; i < 20000; ++i)
        lines.append(u"<p class=\"a\">line %1 &amp; more</p>"_s.arg(i));
    doc->setText(lines.join(u"\r\n"_s));
    QVERIFY(tick());
    HtmlHighlighter* html = highlighter();
    const int rows = memo->viewport()->height() / memo->fontMetrics().lineSpacing();
    shown();
    QVERIFY2(html->linesLexed() <= rows + 2, qPrintable(QString::number(html->linesLexed())));

    memo->setFocus();
    doc->setCaret(doc->lineStart(3));
    qsizetype before = html->linesLexed();
    QTest::keyClick(memo, Qt::Key_X);
    shown();
    QVERIFY2(html->linesLexed() - before <= 2, qPrintable(QString::number(html->linesLexed() - before)));

    // A comment opened at the top: the screen turns to comment, and the page's end is lexed only once shown.
    before = html->linesLexed();
    doc->setCaret(0);
    QTest::keyClicks(memo, u"<!--"_s);
    QVERIFY(shows(shown(), colourOf(Kind::Comment)));
    QVERIFY2(html->linesLexed() - before <= rows + 2, qPrintable(QString::number(html->linesLexed() - before)));
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    const QImage end = shown();
    QVERIFY(shows(end, colourOf(Kind::Comment)));
    QVERIFY(!shows(end, colourOf(Kind::TagName)));
}

// In a line the view lays out in pieces: an edit far before the piece in view changes its colours, and after
// random edits every stretch reads as a fresh lexing of the whole line says; a stretch the edit did not touch
// keeps its key only when its colours stayed.
void TestHighlight::longLineFollowsEdits()
{
    QRandomGenerator random(1222);
    largeFont();
    // No comment in it yet, so one opened at its start runs to its end.
    doc->setText(
        randomHtml(random, 3 * HtmlHighlighter::LongLine).replace(u"<!--"_s, u"<!-x"_s).replace(u"-->"_s, u"->"_s)
        + u"\r\n<b>x</b>"_s);
    QVERIFY(tick());
    HtmlHighlighter* html = highlighter();

    // The piece drawn in the middle of the line, then a comment opened at its start while it stays in view.
    const QColor comment = colourOf(Kind::Comment);
    const qsizetype middle = doc->line(0).size() / 2;
    doc->setCaret(middle);
    const int scrolled = memo->horizontalScrollBar()->value();
    QVERIFY(scrolled > 0);
    QVERIFY(!shows(shown(), comment));
    doc->replace(0, 0, u"<!--"_s);
    memo->horizontalScrollBar()->setValue(scrolled);
    QVERIFY(shows(shown(), comment));
    doc->replace(0, 4, QString());
    // A character typed in the middle lexes a window around it, not the line.
    const qsizetype relexed = html->unitsRelexed();
    doc->replace(middle, 0, u"x"_s);
    QVERIFY2(html->unitsRelexed() - relexed < 2 * 4096, qPrintable(QString::number(html->unitsRelexed() - relexed)));

    for (int round = 0; round < 300; ++round) {
        const QString line = doc->line(0);
        const qsizetype from = random.bounded(int(line.size()));
        const qsizetype removed = std::min<qsizetype>(random.bounded(6), line.size() - from);
        const QString inserted = random.bounded(4) == 0 ? QString() : randomHtml(random, 1 + random.bounded(8));
        // Stretches before the edit and after it, as the view's pieces would be.
        struct Stretch
        {
            qsizetype column;
            qsizetype length;
            quint64 key;
            QList<QColor> colours;
        };
        QList<Stretch> kept;
        for (int i = 0; i < 4; ++i) {
            const qsizetype length = 1 + random.bounded(3000);
            const bool before = i % 2 == 0;
            if (before && from > length) {
                const qsizetype column = random.bounded(int(from - length));
                kept.append({column, length, html->formatKey(0, column, length),
                    ::colours(html->formats(0, column, length), length)});
            } else if (!before && line.size() - from - removed > length) {
                const qsizetype column = from + removed + random.bounded(int(line.size() - from - removed - length));
                kept.append({column, length, html->formatKey(0, column, length),
                    ::colours(html->formats(0, column, length), length)});
            }
        }
        doc->replace(from, removed, inserted);
        const qsizetype delta = inserted.size() - removed;
        const QString now = doc->line(0);
        for (const Stretch& stretch : kept) {
            const qsizetype column = stretch.column >= from ? stretch.column + delta : stretch.column;
            if (html->formatKey(0, column, stretch.length) == stretch.key)
                QCOMPARE(::colours(html->formats(0, column, stretch.length), stretch.length), stretch.colours);
        }
        // The whole line in stretches, each lexed from the place before it.
        const QList<QColor> whole = referenceColours(*html, now, {}, 0, now.size());
        for (qsizetype column = random.bounded(700), length = 0; column < now.size(); column += length) {
            length = std::min<qsizetype>(200 + random.bounded(1500), now.size() - column);
            QCOMPARE(::colours(html->formats(0, column, length), length), whole.mid(column, length));
        }
        // The line after it starts in the state the long line ends in.
        const HtmlLexState end = HtmlLexer::lexLine(now, {});
        QCOMPARE(::colours(html->formats(1, 0, 8), 8), referenceColours(*html, doc->line(1), end, 0, 8));
    }
}

// A place where lexing resumes depends on a few units after it: "<![CDATAx" leaves one after "<!" (the
// rest read as a bogus comment), which making the x a "[" takes away.
void TestHighlight::longLineEditJustPastAPlace()
{
    const QString head = u"<b>"_s.repeated(341);
    QCOMPARE(head.size(), HtmlHighlighter::ResumeSpacing - 1);
    doc->setText(head + u"<![CDATAx a ]]> b"_s + u"<i>"_s.repeated(3000));
    QVERIFY(tick());
    HtmlHighlighter* html = highlighter();
    const qsizetype x = head.size() + 8;
    QCOMPARE(doc->text().at(x), u'x');
    QCOMPARE(html->formats(0, head.size(), 20).constFirst().format.foreground().color(),
        colourOf(Kind::ProcessingInstruction));
    doc->replace(x, 1, u"["_s);
    const QString now = doc->line(0);
    // From just past the "<!", as a piece starting there would be lexed.
    QCOMPARE(::colours(html->formats(0, x, 40), 40), referenceColours(*html, now, {}, x, 40));
    QCOMPARE(colourAt(html->formats(0, x, 40), 0), colourOf(Kind::CData));
}

// A screen of long lines (a page of minified parts) keeps what it found in each: painting it again finds
// every line's places as before, so nothing is lexed or laid out anew.
void TestHighlight::manyLongLinesInView()
{
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines.append(u"<b class=x>"_s.repeated(HtmlHighlighter::LongLine / 10));
    doc->setText(lines.join(u"\r\n"_s));
    QVERIFY(tick());
    HtmlHighlighter* html = highlighter();
    const int rows = memo->viewport()->height() / memo->fontMetrics().lineSpacing();
    QVERIFY2(rows > 10, qPrintable(QString::number(rows)));
    const QImage first = shown();
    QList<quint64> keys;
    for (int line = 0; line < rows; ++line)
        keys.append(html->formatKey(line, 0, 100));
    QCOMPARE(shown(), first);
    for (int line = 0; line < rows; ++line)
        QCOMPARE(html->formatKey(line, 0, 100), keys[line]);
}

// Reopen with Encoding replaces the whole text: lines that read as a comment in the text read before are
// coloured as the new text says, on screen and in long lines.
void TestHighlight::reopenedTextColouredAnew()
{
    largeFont();
    const QString path = writeFile(*dir, u"page.htm"_s, "<!-- a\r\n<b>b</b>\r\nc -->\r\n");
    QVERIFY(!path.isEmpty());
    discardChanges(form);
    form = frame->openDocument(path);
    QVERIFY(form);
    memo = form->memo();
    doc = form->document();
    QVERIFY(tick());
    const QColor comment = colourOf(Kind::Comment);
    const QColor tag = colourOf(Kind::TagName);
    QVERIFY(shows(shown(), comment));
    QVERIFY(!shows(shown(), tag));
    QCOMPARE(colourAt(highlighter()->formats(1, 0, 8), 1), comment);

    // Written again by another program: the comment is gone, and the first line is one the view lays out in
    // pieces.
    const QString longLine = u"<i>"_s.repeated(HtmlHighlighter::LongLine);
    QVERIFY(!writeFile(*dir, u"page.htm"_s, (longLine + u"\r\n<b>b</b>\r\nc -->\r\n"_s).toLatin1()).isEmpty());
    QVERIFY(triggerAction(form, u"ReopenAs_UTF-8"_s));
    QCOMPARE(doc->line(1), u"<b>b</b>"_s);
    QVERIFY(memo->language());
    QCOMPARE(colourAt(highlighter()->formats(1, 0, 8), 1), tag);
    QCOMPARE(::colours(highlighter()->formats(0, longLine.size() - 30, 30), 30),
        referenceColours(*highlighter(), longLine, {}, longLine.size() - 30, 30));
    const QImage image = shown();
    QVERIFY(shows(image, tag));
    QVERIFY(!shows(image, comment));
}

void TestHighlight::closingTag_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("innermost of nested") << u"<div><p>text"_s << u"<div><p>text</p>"_s;
    QTest::newRow("closed ones skipped") << u"<div><p>a</p><b>b</b>"_s << u"<div><p>a</p><b>b</b></div>"_s;
    QTest::newRow("void elements skipped") << u"<p>a<br><img src=x.png><hr>"_s << u"<p>a<br><img src=x.png><hr></p>"_s;
    QTest::newRow("self-closed skipped") << u"<td><span/>"_s << u"<td><span/></td>"_s;
    QTest::newRow("tags in a comment skipped") << u"<li><!-- <b> -->"_s << u"<li><!-- <b> --></li>"_s;
    QTest::newRow("> inside a quoted value") << u"<a title=\"a > b\">x"_s << u"<a title=\"a > b\">x</a>"_s;
    QTest::newRow("case kept") << u"<DIV>x"_s << u"<DIV>x</DIV>"_s;
    QTest::newRow("over lines") << u"<ul>\r\n<li>one</li>\r\n"_s << u"<ul>\r\n<li>one</li>\r\n</ul>"_s;
    QTest::newRow("nothing open") << u"<b>x</b>"_s << u"<b>x</b></"_s;
    QTest::newRow("inside a comment") << u"<b><!-- "_s << u"<b><!-- </"_s;
}

// "</" typed with real keys gets the innermost open element's name and ">" after the caret while ticked, and
// nothing more while not.
void TestHighlight::closingTag()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    memo->setFocus();
    doc->setText(before);
    doc->setCaret(doc->length());
    QTest::keyClicks(memo, u"</"_s);
    QCOMPARE(doc->text(), before + u"</"_s);

    QVERIFY(tick());
    doc->setText(before);
    doc->setCaret(doc->length());
    QTest::keyClicks(memo, u"</"_s);
    QCOMPARE(doc->text(), after);
    QCOMPARE(doc->caret(), before.size() + 2);
}

// The "</" and the name put after it go in one undo step, with the name typed over them, and come back in
// one redo.
void TestHighlight::closingTagIsOneUndoStep()
{
    QVERIFY(tick());
    memo->setFocus();
    doc->setText(u"<p>a"_s);
    doc->setCaret(doc->length());
    QTest::keyClicks(memo, u"</"_s);
    QCOMPARE(doc->text(), u"<p>a</p>"_s);
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(doc->text(), u"<p>a"_s);
    QVERIFY(!doc->isUndoAvailable());
    doc->redo();
    QCOMPARE(doc->text(), u"<p>a</p>"_s);

    doc->setText(u"<p>a"_s);
    doc->setCaret(doc->length());
    QTest::keyClicks(memo, u"</p>"_s);
    QCOMPARE(doc->text(), u"<p>a</p>"_s);
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(doc->text(), u"<p>a"_s);
    QVERIFY(!doc->isUndoAvailable());
}

void TestHighlight::closingTagTypedOver_data()
{
    // The text with "|" for the caret, what is typed, and the text and caret after.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");

    QTest::newRow("typed out in full") << u"<title>x|"_s << u"</title>"_s << u"<title>x</title>|"_s;
    QTest::newRow("typed in part") << u"<title>x|"_s << u"</ti"_s << u"<title>x</ti|tle>"_s;
    QTest::newRow("and on past it") << u"<b>x|"_s << u"</b> y"_s << u"<b>x</b> y|"_s;
    QTest::newRow("another character ends it") << u"<p>a|"_s << u"</xp>"_s << u"<p>a</xp>|p>"_s;
    QTest::newRow("text not added is not typed over") << u"<p>a</|p>"_s << u"p>"_s << u"<p>a</p>|p>"_s;
}

// Typing what "</" added steps over it, one character at a time, instead of putting it in twice.
void TestHighlight::closingTagTypedOver()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QVERIFY(tick());
    memo->setFocus();
    doc->setText(QString(before).remove(u'|'));
    doc->setCaret(before.indexOf(u'|'));
    QTest::keyClicks(memo, typed);
    QCOMPARE(doc->text(), QString(after).remove(u'|'));
    QCOMPARE(doc->caret(), after.indexOf(u'|'));
}

// Moves inside the added text keep typing over it; once the caret has left it, the text is ordinary text.
void TestHighlight::closingTagTypedOverWhileTheCaretStaysInIt()
{
    QVERIFY(tick());
    memo->setFocus();
    doc->setText(u"<em>a"_s);
    doc->setCaret(doc->length());
    QTest::keyClicks(memo, u"</"_s);
    QTest::keyClick(memo, Qt::Key_Right);
    QTest::keyClicks(memo, u"m>"_s);
    QCOMPARE(doc->text(), u"<em>a</em>"_s);
    QCOMPARE(doc->caret(), doc->length());

    doc->setText(u"<em>a"_s);
    doc->setCaret(doc->length());
    QTest::keyClicks(memo, u"</"_s);
    QTest::keyClick(memo, Qt::Key_End);
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, memo->cursorRect(7).center());
    QCOMPARE(doc->caret(), 7);
    QTest::keyClicks(memo, u"em>"_s);
    QCOMPARE(doc->text(), u"<em>a</em>em>"_s);
}

// File/Print prints the tag in the tag's colour while ticked, and in the text's colour only while not.
void TestHighlight::printsInTheColoursShown()
{
    REQUIRE_POPPLER();
    largeFont();
    doc->setText(u"<b>bold</b> plain"_s);
    QVERIFY(tick());
    const QColor tag = colourOf(Kind::TagName);
    const QColor text = memo->palette().color(QPalette::Text);
    const auto print = [this](const QString& name) {
        const QString path = dir->filePath(name + u".pdf"_s);
        Printers::current().setOutputFileName(path);
        auto answer = acceptPrintDialog();
        if (!triggerAction(form, u"Print1"_s) || !answer->answered)
            return QImage();
        PdfTools::runTool(u"pdftoppm"_s,
            {u"-r"_s, u"150"_s, u"-f"_s, u"1"_s, u"-l"_s, u"1"_s, u"-singlefile"_s, u"-png"_s, path,
                dir->filePath(name)});
        return QImage(dir->filePath(name + u".png"_s));
    };
    const QImage coloured = print(u"coloured"_s);
    QVERIFY(!coloured.isNull());
    QVERIFY(shows(coloured, tag));
    QVERIFY(shows(coloured, text));

    QVERIFY(tick());
    const QImage plain = print(u"plain"_s);
    QVERIFY(!plain.isNull());
    QVERIFY(!shows(plain, tag));
    QVERIFY(shows(plain, text));
    QCOMPARE(PdfTools::pdfLines(dir->filePath(u"coloured.pdf"_s)), QStringList {u"<b>bold</b> plain"_s});
}

QTEST_MAIN(TestHighlight)
#include "tst_Highlight.moc"
