#pragma once

class QPrinter;

// One current printer for the whole program: the printer chosen and set up in any window's print or
// printer setup dialog is the one every window prints on.
namespace Printers {

QPrinter& current();

} // namespace Printers
