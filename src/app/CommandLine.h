#pragma once

#include <QStringList>

class QCommandLineParser;
class QMimeData;
class TFrameForm;

// Files from outside the program: named on the command line or dropped on the main window. Each opens in
// its own document window exactly as File/Open opens one.
namespace CommandLine {

// The program's options: --help, --version and the files to open.
void setUp(QCommandLineParser& parser);

// Answers --help and --version on the terminal and ends the program; returns when neither is asked for. Run
// before the application object is made: that one needs a display and stops the program where there is none.
void answerOnTerminal(int& argc, char** argv);

// The program's arguments as the system gave them, every byte of a file name kept (DocumentFile::decodeFileName),
// for the parser; run once the application object has taken its own options out of argv.
QStringList arguments(int argc, const char* const* argv);

// The files the parsed command line names, in order, as absolute paths; file: URLs become local paths.
QStringList files(const QCommandLineParser& parser);

// The local files a drag carries, in order; empty when it carries anything else as well.
QStringList droppedFiles(const QMimeData* data);

// Opens each file through the main window; a file that fails shows its failure and the next one is opened.
void openFiles(TFrameForm& frame, const QStringList& paths);

} // namespace CommandLine
