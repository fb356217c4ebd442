#include "Printers.h"

#include <QCoreApplication>
#include <QPrinter>

namespace Printers {

namespace {

QPrinter* s_current = nullptr;

// The printer's engine must go before the application object does, not at static destruction.
void release()
{
    delete s_current;
    s_current = nullptr;
}

} // namespace

QPrinter& current()
{
    if (!s_current) {
        s_current = new QPrinter(QPrinter::HighResolution);
        qAddPostRoutine(release);
    }
    return *s_current;
}

} // namespace Printers
