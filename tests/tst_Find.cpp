#include "FindDialog.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextSearch.h"
#include "TextView.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <QToolTip>

using namespace GuiTest;

namespace {

// Lines a backtracking pattern takes long over: \w*\w*\W tries every split of each run of letters from each
// of its starts, some milliseconds a line, and finds none of them.
const QString Backtracking = QStringLiteral("\\w*\\w*\\W");
QString slowLines(int count)
{
    return (QString(5000, u'a') + QStringLiteral("\r\n")).repeated(count);
}

// A line the engine gives up on, (a+)+$ backtracking past its limits over a run of a's that ends otherwise.
QString hopelessLine()
{
    return QString(30, u'a') + QStringLiteral("b");
}

} // namespace

// Find and Replace, Find Next and Previous, Go to Line, and Undo and Redo, through the Edit menu's items,
// their keys and the real dialogs.
class TestFind : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and around each data row of find
    // and goToLine, so no row sees the dialog settings or history of another.
    void init();
    void cleanup();

    void find_data();
    void find();
    void inSelectionKeepsItsRange();
    void findNextAndPreviousKeys();
    void findTextFromSelection();
    void matchScrolledIntoView();
    void escapeGivesTheTextBack();
    void replaceThenUndo();
    void replaceAllIsOneStep();
    void replaceAllSelectsTheLastReplacement();
    void replaceAllNotFoundChangesNothing();
    void followsActiveDocument();
    void longSearchCancels_data();
    void longSearchCancels();
    void tooComplexIsSaid();
    void textChangedUnderReplaceAll();
    void closedDocumentDropsItsSearch();
    void goToLine_data();
    void goToLine();
    void goToLineScrolls();
    void goToLineRefusalFits();
    void undoRedoFollowHistory();
    void undoKeyActsOnce();

private:
    // Looks the action up by object name in the first window's form, so Undo and Redo here are
    // those of that window even if another is active.
    QAction* action(const char* name) const { return findAction(form, QLatin1String(name)); }
    // Looked up anew at each call, since the frame may have no dialog until a key has opened it;
    // the result is then null.
    FindDialog* dialog() const { return frame->findChild<FindDialog*>(); }
    // Finds a control of the dialog by type and object name. Null if there is no dialog or no such
    // child, and most callers dereference the result directly, so the dialog must have been opened
    // first.
    template <typename T> T* part(const char* name) const
    {
        return dialog() ? dialog()->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    QString status() const { return part<QLabel>("StatusLabel")->text(); }
    // Opens the dialog with its key and sets what to find and how.
    bool openWith(const QString& pattern, const QStringList& ticked, Qt::Key key = Qt::Key_F);
    // False if a user could not have pressed the button, so callers wrap it in QVERIFY.
    bool click(const char* button);
    QString selected() const { return doc->selectedText(); }
    // Start and length of the selection whichever way it was made: anchor 5 and caret 3 give {3,
    // 2}, as do anchor 3 and caret 5. With no selection the start is the caret and the length 0.
    std::pair<qsizetype, qsizetype> selection() const
    {
        return {std::min(doc->anchor(), doc->caret()), std::abs(doc->caret() - doc->anchor())};
    }

    // Owns the main window. The three pointers below are borrowed from it, are set again by init,
    // and must not be used once their window has been closed.
    std::unique_ptr<TFrameForm> frame;
    TEditForm* form = nullptr;
    TextView* memo = nullptr;
    Document* doc = nullptr;
};

void TestFind::init()
{
    // A failed QVERIFY here returns from init before the null frame is used.
    frame = startFrame();
    QVERIFY(frame);
    form = frame->NewChild();
    memo = form->memo();
    doc = form->document();
    // Leaves an empty text with no undo history, which the tests on Undo and Redo start from.
    doc->setText(QString());
    // Focus arrives through the event loop. The tests send keys to the focused widget, so they
    // must not begin before the editor has it.
    QTRY_COMPARE(QApplication::focusWidget(), memo);
}

void TestFind::cleanup()
{
    // A search that missed without the dialog leaves its message as a tooltip, which would
    // otherwise still be showing in the next test.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    // Objects given to deleteLater are destroyed only when their deferred delete event is handled.
    // It is sent by hand here so that windows a test closed are gone before the remaining
    // documents are walked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (TEditForm* f : frame->documents())
        discardChanges(f);
    // The comparison requires that ending the frame reports nothing: one entry in the list fails
    // the test that just ran.
    QCOMPARE(endFrame(frame), QStringList());
}

// The key goes to whatever has the focus, the editor or the dialog itself. Returns false if no
// visible dialog came of it, before any field is touched.
bool TestFind::openWith(const QString& pattern, const QStringList& ticked, Qt::Key key)
{
    QTest::keyClick(QApplication::focusWidget(), key, Qt::ControlModifier);
    if (!dialog() || !dialog()->isVisible())
        return false;
    // Overwrites the text the dialog may have taken from the selection, so the pattern is the one
    // asked for.
    part<QLineEdit>("FindText")->setText(pattern);
    // Boxes not named in ticked are cleared as well as the named ones set, so an empty list also
    // means no wrapping, and nothing stays ticked from an earlier call in the same test.
    for (const char* box : {"MatchCase", "WholeWords", "RegularExpression", "WrapAround", "Backwards", "InSelection"})
        part<QCheckBox>(box)->setChecked(ticked.contains(QLatin1String(box)));
    return true;
}

// Visibility is checked by hand because QAbstractButton::click() also works on a hidden button.
// The slots run inside click(), so the status line and the document can be read straight after it.
bool TestFind::click(const char* button)
{
    auto* b = part<QPushButton>(button);
    if (!b || !b->isVisible() || !b->isEnabled())
        return false;
    b->click();
    return true;
}

void TestFind::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("ticked");
    // Where the match is; -1: nothing found, the selection as it was.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("said");

    const QStringList wrap = {QStringLiteral("WrapAround")};
    auto with = [&](std::initializer_list<const char*> names) {
        QStringList list = wrap;
        for (const char* n : names)
            list << QLatin1String(n);
        return list;
    };
    QTest::newRow("any case") << "one Two two" << 0 << 0 << "two" << wrap << 4 << 3 << "";
    QTest::newRow("match case") << "one Two two" << 0 << 0 << "two" << with({"MatchCase"}) << 8 << 3 << "";
    QTest::newRow("from the selection's end") << "two two two" << 0 << 3 << "two" << wrap << 4 << 3 << "";
    QTest::newRow("whole words") << "cat concat cats cat" << 1 << 1 << "cat" << with({"WholeWords"}) << 16 << 3 << "";
    QTest::newRow("regular expression") << "a1 b22 c333" << 0 << 0 << "[a-z]\\d{3}" << with({"RegularExpression"}) << 7
                                        << 4 << "";
    QTest::newRow("regular expression per line")
        << "<p>\r\nend\r\n<p>x" << 0 << 0 << "^<p>x$" << with({"RegularExpression"}) << 10 << 4 << "";
    QTest::newRow("wrap around") << "x y x" << 3 << 3 << "y" << wrap << 2 << 1
                                 << "Passed the end; went on from the start.";
    QTest::newRow("no wrap") << "x y x" << 3 << 3 << "y" << QStringList() << -1 << 0 << "Not found: y";
    QTest::newRow("backwards") << "ab ab ab" << 5 << 5 << "ab" << with({"Backwards"}) << 3 << 2 << "";
    QTest::newRow("backwards, wrapping") << "ab cd" << 1 << 1 << "cd" << with({"Backwards"}) << 3 << 2
                                         << "Passed the start; went on from the end.";
    QTest::newRow("in selection") << "ab ab ab ab" << 2 << 8 << "ab" << with({"InSelection"}) << 3 << 2 << "";
    QTest::newRow("in selection, none inside")
        << "ab xx ab" << 2 << 6 << "ab" << with({"InSelection"}) << -1 << 0 << "Not found: ab";
    QTest::newRow("not found") << "abc" << 1 << 1 << "zzz" << wrap << -1 << 0 << "Not found: zzz";
    // The engine gives up on line 2: whether it holds a match is unknown, so the search does not go on to
    // the match on line 3.
    QTest::newRow("too complex") << QStringLiteral("x\r\n%1\r\naaa").arg(hopelessLine()) << 0 << 0 << "(a+)+$"
                                 << with({"RegularExpression"}) << -1 << 0
                                 << "The pattern is too complex to search line 2.";
    TextSearch::Options regex;
    regex.regularExpression = true;
    QTest::newRow("bad regular expression") << "a(b" << 0 << 0 << "a(" << with({"RegularExpression"}) << -1 << 0
                                            << QStringLiteral("The regular expression is not valid: %1.")
                                                   .arg(TextSearch(QStringLiteral("a("), regex).errorString());
}

void TestFind::find()
{
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, pattern);
    QFETCH(QStringList, ticked);
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(QString, said);

    doc->setText(text);
    // Must come before the dialog is opened: the In selection rows need this selection as their
    // range.
    doc->select(anchor, caret);
    QVERIFY(openWith(pattern, ticked));
    // Enter in the field is Find Next.
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_Return);
    // An ordinary hit leaves the status line empty; only a wrap, a miss or a bad pattern puts
    // words there.
    QCOMPARE(status(), said);
    // After a miss the selection must be the one set above, compared by start and length: anchor 2
    // and caret 6 are expected back as {2, 4}.
    if (from < 0)
        QCOMPARE(selection(), std::make_pair(qsizetype(std::min(anchor, caret)), qsizetype(std::abs(caret - anchor))));
    else
        QCOMPARE(selection(), std::make_pair(qsizetype(from), qsizetype(length)));
}

// In selection: the range selected when the search began stays the range while Find Next moves through it.
void TestFind::inSelectionKeepsItsRange()
{
    doc->setText(QStringLiteral("ab [ab ab] ab"));
    const qsizetype open = doc->find(QStringLiteral("["));
    const qsizetype close = doc->find(QStringLiteral("]"));
    doc->select(open, close + 1);
    QVERIFY(openWith(QStringLiteral("ab"), {QStringLiteral("InSelection"), QStringLiteral("WrapAround")}));
    QVERIFY(click("FindNextButton"));
    QCOMPARE(selection().first, open + 1);
    QVERIFY(click("FindNextButton"));
    QCOMPARE(selection().first, open + 4);
    // Round the end of the range, not of the text.
    QVERIFY(click("FindNextButton"));
    QCOMPARE(selection().first, open + 1);
    QCOMPARE(status(), QStringLiteral("Passed the end; went on from the start."));

    // Replace in the range, which grows with what is put in.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    doc->select(open, close + 1);
    QVERIFY(openWith(QStringLiteral("ab"), {QStringLiteral("InSelection")}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("longer"));
    QVERIFY(click("ReplaceButton"));
    QVERIFY(click("ReplaceButton"));
    QVERIFY(click("ReplaceButton"));
    QCOMPARE(doc->text(), QStringLiteral("ab [longer longer] ab"));
    QCOMPARE(status(), QStringLiteral("Not found: ab"));
    QVERIFY(triggerAction(form, QStringLiteral("Undo1")));
    QVERIFY(triggerAction(form, QStringLiteral("Undo1")));
    QCOMPARE(doc->text(), QStringLiteral("ab [ab ab] ab"));

    // Replace All in the range only, the last replacement selected.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    doc->select(open, close + 1);
    QVERIFY(openWith(QStringLiteral("ab"), {QStringLiteral("InSelection")}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("xyz"));
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(status(), QStringLiteral("Replaced 2 matches."));
    QCOMPARE(doc->text(), QStringLiteral("ab [xyz xyz] ab"));
    QCOMPARE(selection(), std::make_pair(open + 5, qsizetype(3)));
}

void TestFind::findNextAndPreviousKeys()
{
    doc->setText(QStringLiteral("one\r\ntwo one\r\nthree one"));
    // Nothing to repeat yet: F3 opens the dialog.
    QTest::keyClick(memo, Qt::Key_F3);
    QVERIFY(dialog() && dialog()->isVisible());
    QCOMPARE(dialog()->windowTitle(), QStringLiteral("Find"));
    part<QLineEdit>("FindText")->setText(QStringLiteral("one"));
    QVERIFY(click("FindNextButton"));
    QCOMPARE(selection().first, doc->find(QStringLiteral("one")));
    QVERIFY(click("CloseButton"));
    QTRY_COMPARE(QApplication::focusWidget(), memo);

    // The matches are at 0, 9 and 20. Searching from 1 skips the first, and from second + 1 the
    // second.
    const qsizetype second = doc->find(QStringLiteral("one"), 1);
    const qsizetype third = doc->find(QStringLiteral("one"), second + 1);
    QTest::keyClick(memo, Qt::Key_F3);
    QCOMPARE(selection().first, second);
    QTest::keyClick(memo, Qt::Key_F3);
    QCOMPARE(selection().first, third);
    QTest::keyClick(memo, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selection().first, second);
    QVERIFY(!dialog()->isVisible());

    // A miss without the dialog is said at the caret, with no message box.
    part<QCheckBox>("WrapAround")->setChecked(false);
    // With the last match selected and wrapping off, nothing is left to find. The box was changed
    // in the hidden dialog, whose settings F3 still uses.
    doc->select(third, third + 3);
    QTest::keyClick(memo, Qt::Key_F3);
    QCOMPARE(selection().first, third);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("Not found: one"));
    QVERIFY(!QApplication::activeModalWidget());
}

// Find... and Replace... take the text to find from a selection the person made on one line (Shift and a key,
// the mouse), never from one the program made: a match found or a replacement leaves Find what as it was.
void TestFind::findTextFromSelection()
{
    doc->setText(QStringLiteral("alpha beta\r\ngamma"));
    const qsizetype beta = doc->find(QStringLiteral("beta"));
    doc->setCaret(beta);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(memo, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(dialog() && dialog()->isVisible());
    QCOMPARE(part<QLineEdit>("FindText")->text(), QStringLiteral("beta"));
    QCOMPARE(part<QLineEdit>("FindText")->selectedText(), QStringLiteral("beta"));
    QVERIFY(!part<QLineEdit>("ReplaceText")->isVisible());
    QVERIFY(click("CloseButton"));

    // A selection over a line break is no text to find: the field keeps what it had.
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
    QVERIFY(doc->selectedText().contains(QLatin1Char('\n')));
    QTest::keyClick(memo, Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(dialog()->windowTitle(), QStringLiteral("Replace"));
    QCOMPARE(part<QLineEdit>("FindText")->text(), QStringLiteral("beta"));
    QVERIFY(part<QLineEdit>("ReplaceText")->isVisible());
    QVERIFY(click("CloseButton"));

    // A match found in another case is the program's selection.
    part<QLineEdit>("FindText")->setText(QStringLiteral("GAMMA"));
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    QTest::keyClick(memo, Qt::Key_F3);
    QCOMPARE(selected(), QStringLiteral("gamma"));
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(part<QLineEdit>("FindText")->text(), QStringLiteral("GAMMA"));
    QVERIFY(click("CloseButton"));

    // A word chosen by a double click is the person's.
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, memo->cursorRect(2).center());
    QCOMPARE(selected(), QStringLiteral("alpha"));
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(part<QLineEdit>("FindText")->text(), QStringLiteral("alpha"));
}

// After Replace All the selection is the last replacement, in the text as it now is, and the next Ctrl+H
// keeps Find what: a second Replace All works on what the person asked for, not on a piece of the new text.
void TestFind::replaceAllSelectsTheLastReplacement()
{
    doc->setText(QStringLiteral("about us, about"));
    doc->setCaret(doc->length());
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(memo, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(memo, Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(part<QLineEdit>("FindText")->text(), QStringLiteral("about"));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("about.html"));
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(doc->text(), QStringLiteral("about.html us, about.html"));
    QCOMPARE(selection(), std::make_pair(qsizetype(15), qsizetype(10)));

    QVERIFY(click("CloseButton"));
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    QTest::keyClick(memo, Qt::Key_H, Qt::ControlModifier);
    QCOMPARE(part<QLineEdit>("FindText")->text(), QStringLiteral("about"));
    part<QLineEdit>("FindText")->setText(QStringLiteral(".html"));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral(".htm"));
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(doc->text(), QStringLiteral("about.htm us, about.htm"));
    QCOMPARE(selection(), std::make_pair(qsizetype(19), qsizetype(4)));

    // Replaced by nothing, the last place is an empty selection where it was.
    part<QLineEdit>("FindText")->setText(QStringLiteral("about"));
    part<QLineEdit>("ReplaceText")->clear();
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(doc->text(), QStringLiteral(".htm us, .htm"));
    QCOMPARE(selection(), std::make_pair(qsizetype(9), qsizetype(0)));
}

// The match is brought into view, whichever way the search went.
void TestFind::matchScrolledIntoView()
{
    QStringList lines(3000, QStringLiteral("<p>filler</p>"));
    lines[1500] = QStringLiteral("<p>the needle</p>");
    doc->setText(lines.join(QStringLiteral("\r\n")));
    doc->setCaret(0);
    QVERIFY(openWith(QStringLiteral("needle"), {}));
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_Return);
    QCOMPARE(selected(), QStringLiteral("needle"));
    QCOMPARE(doc->lineAt(doc->caret()), 1500);
    // Line numbers here count from 0. The view began at the top, so a first visible line past 1000
    // proves that the search scrolled it.
    QVERIFY(memo->firstVisibleLine() > 1000);
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));

    // Backwards from the end, by Shift+F3 in the dialog.
    doc->setCaret(doc->length());
    // Makes sure the view has really left the match, as the backwards search would otherwise have
    // nothing to scroll.
    QVERIFY(memo->firstVisibleLine() > 2000);
    QTRY_COMPARE(QApplication::activeWindow(), dialog());
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selected(), QStringLiteral("needle"));
    QCOMPARE(doc->lineAt(doc->caret()), 1500);
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));
}

void TestFind::escapeGivesTheTextBack()
{
    doc->setText(QStringLiteral("text"));
    QVERIFY(openWith(QStringLiteral("t"), {}));
    QTRY_COMPARE(QApplication::activeWindow(), dialog());
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_Escape);
    QVERIFY(!dialog()->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), frame.get());
    QTRY_COMPARE(QApplication::focusWidget(), memo);
}

void TestFind::replaceThenUndo()
{
    doc->setText(QStringLiteral("cat cat cat"));
    QVERIFY(openWith(QStringLiteral("cat"), {}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("dog"));
    // The caret is on no match: the first Replace finds one, the second replaces it and finds the next.
    QVERIFY(click("ReplaceButton"));
    QCOMPARE(doc->text(), QStringLiteral("cat cat cat"));
    QCOMPARE(selection(), std::make_pair(qsizetype(0), qsizetype(3)));
    QVERIFY(click("ReplaceButton"));
    QCOMPARE(doc->text(), QStringLiteral("dog cat cat"));
    QCOMPARE(selection(), std::make_pair(qsizetype(4), qsizetype(3)));
    QVERIFY(doc->isModified());

    // Groups, with a regular expression.
    doc->setText(QStringLiteral("mail joe@example now"));
    part<QCheckBox>("RegularExpression")->setChecked(true);
    // Both ways of writing a group are used in the replacement: for \"joe@example\" group 2 is
    // \"example\" and group 1 is \"joe\", which gives \"example at joe\".
    part<QLineEdit>("FindText")->setText(QStringLiteral("(\\w+)@(\\w+)"));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("\\2 at $1"));
    QVERIFY(click("ReplaceButton"));
    QVERIFY(click("ReplaceButton"));
    QCOMPARE(doc->text(), QStringLiteral("mail example at joe now"));
    QCOMPARE(status(), QStringLiteral("Not found: (\\w+)@(\\w+)"));

    QVERIFY(triggerAction(form, QStringLiteral("Undo1")));
    QCOMPARE(doc->text(), QStringLiteral("mail joe@example now"));
    // The two replacements made in the earlier text are not offered any more, because setText
    // dropped that history.
    QVERIFY(!action("Undo1")->isEnabled());
}

void TestFind::replaceAllIsOneStep()
{
    // Three whole words match when case is ignored, \"Cat\" among them, and it becomes a
    // lower-case \"dog\"; \"concat\" must stay as it is.
    const QString before = QStringLiteral("cat\r\ncat concat\r\nCat");
    doc->setText(before);
    QVERIFY(openWith(QStringLiteral("cat"), {QStringLiteral("WholeWords")}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("dog"));
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(status(), QStringLiteral("Replaced 3 matches."));
    const QString after = QStringLiteral("dog\r\ndog concat\r\ndog");
    QCOMPARE(doc->text(), after);
    QVERIFY(doc->isModified());

    // One Ctrl+Z takes all of it back, Ctrl+Y puts it again.
    QVERIFY(click("CloseButton"));
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(doc->text(), before);
    // Undoing back to the text as it was set also clears the modified mark.
    QVERIFY(!doc->isModified());
    QVERIFY(!action("Undo1")->isEnabled());
    QVERIFY(action("Redo1")->isEnabled());
    QTest::keyClick(memo, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(doc->text(), after);

    // One match is said as one.
    QTest::keyClick(memo, Qt::Key_H, Qt::ControlModifier);
    part<QLineEdit>("FindText")->setText(QStringLiteral("concat"));
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(status(), QStringLiteral("Replaced 1 match."));
}

void TestFind::replaceAllNotFoundChangesNothing()
{
    doc->setText(QStringLiteral("nothing here"));
    QVERIFY(openWith(QStringLiteral("zebra"), {}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("x"));
    // Watches for change signals from the view, so an edit that put the same text back would be
    // noticed too. It stays in place for the bad pattern below.
    QSignalSpy edits(memo, &TextView::textChanged);
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(status(), QStringLiteral("Not found: zebra"));
    QCOMPARE(edits.count(), 0);
    QVERIFY(!doc->isUndoAvailable());
    QVERIFY(!doc->isModified());

    // A bad pattern replaces nothing either, and says why.
    part<QCheckBox>("RegularExpression")->setChecked(true);
    part<QLineEdit>("FindText")->setText(QStringLiteral("[a"));
    QVERIFY(click("ReplaceAllButton"));
    QVERIFY2(status().startsWith(QStringLiteral("The regular expression is not valid: ")), qPrintable(status()));
    QCOMPARE(edits.count(), 0);
}

void TestFind::followsActiveDocument()
{
    doc->setText(QStringLiteral("first: needle"));
    QVERIFY(openWith(QStringLiteral("needle"), {}));
    QVERIFY(click("FindNextButton"));
    QCOMPARE(selected(), QStringLiteral("needle"));

    TEditForm* second = frame->NewChild();
    second->document()->setText(QStringLiteral("second: a needle, another needle"));
    // The new window has become the active one while the dialog stayed open, so the next click
    // must search there.
    QCOMPARE(frame->activeEditForm(), second);
    QVERIFY(click("FindNextButton"));
    QCOMPARE(second->document()->selectedText(), QStringLiteral("needle"));
    QCOMPARE(second->document()->caret(), second->document()->find(QStringLiteral("needle")) + 6);
    // The first window's selection stays.
    QCOMPARE(selected(), QStringLiteral("needle"));

    // Back to the first window; with none left, there is nothing to search.
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    QCOMPARE(frame->activeEditForm(), form);
    doc->setCaret(0);
    QVERIFY(click("FindNextButton"));
    // The needle ends the text, so a caret at the text's end shows that the match was found in
    // this window.
    QCOMPARE(doc->caret(), doc->length());
    for (TEditForm* f : frame->documents()) {
        discardChanges(f);
        f->Close1Click();
    }
    QTRY_VERIFY(frame->documents().isEmpty());
    // The dialog outlives the edit windows and is reached through the frame; form, memo and doc
    // are not touched after the loop above.
    QTRY_VERIFY(!part<QPushButton>("FindNextButton")->isEnabled());
    QVERIFY(!part<QPushButton>("ReplaceAllButton")->isEnabled());
}

void TestFind::longSearchCancels_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("said");
    QTest::newRow("Find Next") << "FindNextButton"
                               << "Search cancelled.";
    QTest::newRow("Replace All") << "ReplaceAllButton"
                                 << "Replace All cancelled; nothing was replaced.";
}

// A long search runs off the windows' thread: events go on being handled, its progress shows, and a key in
// the progress (Escape) cancels it at once, with the text and the selection as they were. Its worker stops
// after the line it is at, long before the search would have ended.
void TestFind::longSearchCancels()
{
    QFETCH(QString, button);
    QFETCH(QString, said);
    const QString text = slowLines(1000);
    doc->setText(text);
    doc->setCaret(0);
    QVERIFY(openWith(Backtracking, {QStringLiteral("RegularExpression")}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("x"));
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(10);
    QVERIFY(click(button.toLatin1().constData()));
    QVERIFY(dialog()->isSearching());

    QTRY_VERIFY(qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()));
    auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    QCOMPARE(progress->objectName(), QStringLiteral("SearchProgress"));
    QCOMPARE(progress->labelText(), QStringLiteral("Searching..."));
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QVERIFY(dialog()->isSearching());
    QTest::keyClick(progress, Qt::Key_Escape);
    QVERIFY(!dialog()->isSearching());
    QCOMPARE(status(), said);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(doc->text() == text); // 5 MB: QCOMPARE would print both
    QCOMPARE(doc->caret(), 0);
    QVERIFY(!doc->hasSelection());
    QVERIFY(!doc->isUndoAvailable());
    QTRY_COMPARE(TextSearch::threadPool()->activeThreadCount(), 0);
    // The keys go back to the dialog that started the search.
    QTRY_COMPARE(QApplication::activeWindow(), dialog());
}

// A line the engine gives up on is said as such, at the caret without the dialog, and Replace All replaces
// nothing; a match nearer than that line is still found, backwards too.
void TestFind::tooComplexIsSaid()
{
    const QString text = QStringLiteral("aaa\r\n%1\r\naaa").arg(hopelessLine());
    doc->setText(text);
    QVERIFY(openWith(QStringLiteral("(a+)+$"), {QStringLiteral("RegularExpression")}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("x"));
    QVERIFY(click("ReplaceAllButton"));
    QCOMPARE(status(), QStringLiteral("The pattern is too complex to search line 2."));
    QCOMPARE(doc->text(), text);
    QVERIFY(!doc->isUndoAvailable());

    QVERIFY(click("CloseButton"));
    QTRY_COMPARE(QApplication::focusWidget(), memo);
    doc->setCaret(3);
    QTest::keyClick(memo, Qt::Key_F3);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("The pattern is too complex to search line 2."));
    QCOMPARE(doc->caret(), 3);
    QVERIFY(!doc->hasSelection());
    // Backwards from the end: the last line's match comes before the line the engine gave up on.
    doc->setCaret(doc->length());
    QTest::keyClick(memo, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selection(), std::make_pair(doc->length() - 3, qsizetype(3)));
    QTest::keyClick(memo, Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(QToolTip::text(), QStringLiteral("The pattern is too complex to search line 2."));
    QCOMPARE(selection(), std::make_pair(doc->length() - 3, qsizetype(3)));
}

// The text changes while Replace All searches (the progress keeps the person's keys out, not the program's
// own changes): the replacements are found again in the text as it now is, so that nothing is put where
// the text moved.
void TestFind::textChangedUnderReplaceAll()
{
    doc->setText(slowLines(40) + QStringLiteral("x!"));
    doc->setCaret(0);
    QVERIFY(openWith(Backtracking, {QStringLiteral("RegularExpression")}, Qt::Key_H));
    part<QLineEdit>("ReplaceText")->setText(QStringLiteral("y"));
    QVERIFY(click("ReplaceAllButton"));
    QVERIFY(dialog()->isSearching());
    doc->insert(QStringLiteral("z!\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog()->isSearching(), 30000);
    QCOMPARE(status(), QStringLiteral("Replaced 2 matches."));
    QVERIFY(doc->text() == QStringLiteral("y\r\n") + slowLines(40) + QStringLiteral("y"));
    // One step, back to the text with what was put in meanwhile.
    doc->undo();
    QVERIFY(doc->text() == QStringLiteral("z!\r\n") + slowLines(40) + QStringLiteral("x!"));
}

// A document closed while its search runs: the search is dropped with its progress, and its worker, which
// holds the text it reads, stops on its own.
void TestFind::closedDocumentDropsItsSearch()
{
    doc->setText(slowLines(1000));
    QVERIFY(openWith(Backtracking, {QStringLiteral("RegularExpression")}));
    QVERIFY(click("FindNextButton"));
    QVERIFY(dialog()->isSearching());
    discardChanges(form);
    form->Close1Click();
    QTRY_VERIFY(frame->documents().isEmpty());
    QVERIFY(!dialog()->isSearching());
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE(TextSearch::threadPool()->activeThreadCount(), 0);
}

void TestFind::goToLine_data()
{
    QTest::addColumn<QString>("typed");
    // The line the caret goes to; 0: the dialog refuses the number, says why and stays open.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("said");

    const QString past = QStringLiteral("There is no line %1: the lines go from 1 to 5.");
    QTest::newRow("first") << "1" << 1 << "";
    QTest::newRow("middle") << "3" << 3 << "";
    QTest::newRow("last") << "5" << 5 << "";
    QTest::newRow("leading zero") << "02" << 2 << "";
    QTest::newRow("past the end") << "9" << 0 << past.arg(9);
    // Not cut to "5" as it is typed: the user asked for no line 5.
    QTest::newRow("a digit too many") << "51" << 0 << past.arg(51);
    QTest::newRow("zero") << "0" << 0 << past.arg(0);
    QTest::newRow("nothing") << "" << 0 << "Type a line number from 1 to 5.";
    // Only digits can be typed.
    QTest::newRow("not a number") << "-x" << 0 << "Type a line number from 1 to 5.";
    QTest::newRow("digits kept") << "2x" << 2 << "";
}

void TestFind::goToLine()
{
    QFETCH(QString, typed);
    QFETCH(int, line);
    QFETCH(QString, said);

    doc->setText(QStringLiteral("l1\r\nl2\r\nline three\r\nl4\r\nl5"));
    const qsizetype before = doc->find(QStringLiteral("l4")) + 1;
    doc->setCaret(before);
    // Runs while the Ctrl+G key press below is still being handled. It collects texts in a.buttons
    // by position: 0 the number offered, 1 its selected part, 2 whether the dialog stayed open, 3
    // its message.
    auto answer = whenModal<QDialog>([&](QDialog* dialog, Answer& a) {
        a.text = dialog->findChild<QLabel*>(QStringLiteral("LineLabel"))->text();
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("LineText"));
        a.buttons << field->text() << field->selectedText();
        // The number offered deleted, another typed, and Enter.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        a.buttons << (dialog->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"))
                  << dialog->findChild<QLabel*>(QStringLiteral("StatusLabel"))->text() << field->text();
        // A refused number leaves the dialog open, and the key press that opened it would not
        // return until it is closed.
        if (dialog->isVisible())
            QTest::keyClick(field, Qt::Key_Escape);
    });
    QTest::keyClick(memo, Qt::Key_G, Qt::ControlModifier);
    QVERIFY(answer->answered);
    QCOMPARE(answer->title, QStringLiteral("Go to Line"));
    QCOMPARE(answer->text, QStringLiteral("Line (1 - 5):"));
    // The caret's line is offered, ready to be typed over.
    QCOMPARE(answer->buttons.value(0), QStringLiteral("4"));
    QCOMPARE(answer->buttons.value(1), QStringLiteral("4"));
    QCOMPARE(answer->buttons.value(2), line ? QStringLiteral("closed") : QStringLiteral("open"));
    QCOMPARE(answer->buttons.value(3), said);
    // The dialog counts lines from 1 and the document from 0: typing 3 must put the caret at
    // lineStart(2), which is 8.
    QCOMPARE(doc->caret(), line ? doc->lineStart(line - 1) : before);
    QVERIFY(!doc->hasSelection());
    QTRY_COMPARE(QApplication::focusWidget(), memo);
}

// The line gone to is scrolled into view.
void TestFind::goToLineScrolls()
{
    QStringList lines;
    for (int i = 1; i <= 2000; ++i)
        lines << QStringLiteral("line %1").arg(i);
    doc->setText(lines.join(QStringLiteral("\r\n")));
    doc->setCaret(0);
    QCOMPARE(memo->firstVisibleLine(), 0);
    auto answer = whenModal<QDialog>([](QDialog* dialog, Answer&) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("LineText"));
        // The offered number is selected, so the typed digits replace it instead of being added to
        // it.
        QTest::keyClicks(field, QStringLiteral("1500"));
        QTest::keyClick(field, Qt::Key_Return);
    });
    QVERIFY(triggerAction(form, QStringLiteral("GoToLine1")));
    QVERIFY(answer->answered);
    QCOMPARE(doc->caret(), doc->lineStart(1499));
    // The line gone to has index 1499. It may be at the top of the view or below it, so the first
    // visible line must be past 1000 and no later than 1499.
    QVERIFY(memo->firstVisibleLine() > 1000);
    QVERIFY(memo->firstVisibleLine() <= 1499);
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));
}

// A refusal shows whole, its lines wrapped and the dialog grown to hold them, at scale 1 and (tst_Find_scale2) 2.
void TestFind::goToLineRefusalFits()
{
    doc->setText(QStringLiteral("l1\r\nl2"));
    QStringList faults;
    auto answer = whenModal<QDialog>([&faults](QDialog* dialog, Answer& a) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("LineText"));
        auto* said = dialog->findChild<QLabel*>(QStringLiteral("StatusLabel"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QTest::keyClicks(field, QStringLiteral("9999999999"));
        QTest::keyClick(field, Qt::Key_Return);
        a.text = said->text();
        const QRect place = said->geometry();
        const int lines = said->heightForWidth(place.width()) / said->fontMetrics().lineSpacing();
        if (lines < 2)
            faults << QStringLiteral("the message takes %1 line").arg(lines);
        if (place.height() < said->heightForWidth(place.width()))
            faults << QStringLiteral("%1 pixels for lines %2 high")
                          .arg(place.height())
                          .arg(said->heightForWidth(place.width()));
        if (!dialog->rect().contains(place) || place.intersects(field->geometry())
            || place.intersects(buttons->geometry()))
            faults << QStringLiteral("the message is not clear of the field and the buttons");
        // As drawn: all the ink of the message, as a label of its own draws it with room to spare.
        QLabel whole(said->text());
        whole.setWordWrap(true);
        whole.setFont(said->font());
        whole.setPalette(said->palette());
        whole.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        whole.resize(place.width(), 3 * said->heightForWidth(place.width()));
        const QRgb ground = said->palette().color(QPalette::Window).rgb();
        const auto ink = [ground](const QImage& image, const QRect& part) {
            int count = 0;
            for (int y = part.top(); y <= part.bottom(); ++y) {
                for (int x = part.left(); x <= part.right(); ++x)
                    count += image.pixel(x, y) != ground;
            }
            return count;
        };
        const QImage shown = dialog->grab().toImage();
        const QImage alone = whole.grab().toImage();
        const qreal ratio = shown.devicePixelRatio();
        const int drawn = ink(shown, QRectF(QPointF(place.topLeft()) * ratio, QSizeF(place.size()) * ratio).toRect());
        const int all = ink(alone, alone.rect());
        if (drawn != all || all == 0)
            faults << QStringLiteral("%1 pixels of the message's %2 shown").arg(drawn).arg(all);
        dialog->reject();
    });
    QVERIFY(triggerAction(form, QStringLiteral("GoToLine1")));
    QVERIFY(answer->answered);
    QCOMPARE(answer->text, QStringLiteral("There is no line 9999999999: the lines go from 1 to 2."));
    QCOMPARE(faults.join(QStringLiteral("; ")), QString());
}

void TestFind::undoRedoFollowHistory()
{
    QAction* undo = action("Undo1");
    QAction* redo = action("Redo1");
    QVERIFY(undo && redo);
    QCOMPARE(undo->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
    QCOMPARE(redo->shortcuts(),
        QList<QKeySequence>({QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))}));
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());

    // Typing enables Undo at once, without the menu being opened.
    QTest::keyClicks(memo, QStringLiteral("ab"));
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    // Letters typed one after the other form a single step, so one undo empties the text.
    QVERIFY(triggerAction(form, QStringLiteral("Undo1")));
    QCOMPARE(doc->text(), QString());
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(doc->text(), QStringLiteral("ab"));
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());

    // A tag command on a text with no history: one step, Undo enabled by it and disabled by its undo.
    doc->setText(QStringLiteral("ab"));
    QVERIFY(!undo->isEnabled());
    // Selecting everything first makes the tag go around the whole text.
    QVERIFY(triggerAction(form, QStringLiteral("SelectAll1")));
    form->findChild<QAbstractButton*>(QStringLiteral("Bold"))->click();
    QCOMPARE(doc->text(), QStringLiteral("<b>ab</b>"));
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(doc->text(), QStringLiteral("ab"));
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());

    // Redo alone changes: one step of two undone, then an edit in its place.
    doc->insert(QStringLiteral("1"));
    // Two insert calls are two steps, unlike typed letters, so undoing one leaves something both
    // to undo and to redo.
    doc->insert(QStringLiteral("2"));
    QVERIFY(!redo->isEnabled());
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(undo->isEnabled());
    QVERIFY(redo->isEnabled());
    doc->insert(QStringLiteral("3"));
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    // These two undos take back \"3\" and then \"1\", so there are steps to redo which the typed
    // letter below must drop.
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);

    // An edit after undoing leaves nothing to redo; opening a file forgets the history.
    QTest::keyClicks(memo, QStringLiteral("c"));
    QVERIFY(!redo->isEnabled());
    doc->setText(QStringLiteral("fresh"));
    QVERIFY(!undo->isEnabled());
    QVERIFY(!redo->isEnabled());
}

// Ctrl+Z and Ctrl+Y reach the items and not the text as well: one step each, however the key comes.
void TestFind::undoKeyActsOnce()
{
    doc->insert(QStringLiteral("one "));
    doc->insert(QStringLiteral("two "));
    doc->insert(QStringLiteral("three"));
    QSignalSpy undone(action("Undo1"), &QAction::triggered);
    QSignalSpy redone(action("Redo1"), &QAction::triggered);
    // If both the action and the text view handled the key, two steps would go and \"one \" would
    // be left while the action had still been triggered once. The text and the count are therefore
    // both checked.
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(undone.count(), 1);
    QCOMPARE(doc->text(), QStringLiteral("one two "));
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(doc->text(), QStringLiteral("one "));
    QTest::keyClick(memo, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(redone.count(), 1);
    QCOMPARE(doc->text(), QStringLiteral("one two "));
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(redone.count(), 2);
    QCOMPARE(doc->text(), QStringLiteral("one two three"));
    // Nothing left to redo: the key does nothing, here or in the text.
    QTest::keyClick(memo, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(doc->text(), QStringLiteral("one two three"));
}

QTEST_MAIN(TestFind)
#include "tst_Find.moc"
