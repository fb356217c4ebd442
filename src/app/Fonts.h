#pragma once

// The window descriptions name the font families the program was designed with ("Fixedsys", "System",
// "MS Sans Serif", "Times New Roman"). Where a family is not installed, Qt is told which installed family
// stands in for it: the one fontconfig picks for that name, which is the metric-compatible family where the
// desktop has one. Where fontconfig knows nothing of the family, its pick for the generic family of the
// designed kind stands in, so the text's font stays fixed-pitch and the tag bar's letters stay serif.
namespace Fonts {

void installSubstitutions();

} // namespace Fonts
