#pragma once

// The window descriptions name the font families the program was designed with ("Fixedsys", "System",
// "MS Sans Serif", "Times New Roman"). Where a family is not installed, Qt is told which installed family
// stands in for it, so the fixed-pitch text font stays fixed-pitch.
namespace Fonts {

void installSubstitutions();

} // namespace Fonts
