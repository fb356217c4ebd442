#include "Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <fontconfig/fontconfig.h>
#include <memory>

namespace Fonts {

namespace {

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

Pattern familyPattern(const QStringList& families)
{
    Pattern pattern(FcPatternCreate(), &FcPatternDestroy);
    for (const QString& family : families)
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    // The aliases of the desktop's configuration: metric-compatible families, and the generic family
    // (serif, sans-serif, monospace) of each family it knows.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

bool hasFamily(FcPattern* pattern, const char* family)
{
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
        if (FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8*>(family)) == 0)
            return true;
    }
    return false;
}

// The family fontconfig picks for the pattern, as fc-match does; empty when it picks none.
QString bestFamily(FcPattern* pattern)
{
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, pattern, &result), &FcPatternDestroy);
    FcChar8* family = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(family));
}

// kind: the generic family the designed one belongs to.
void substitute(const QString& designed, const char* kind)
{
    if (QFontDatabase::hasFamily(designed) || !QFont::substitutes(designed).isEmpty())
        return;
    Pattern pattern = familyPattern({designed});
    // A configuration that knows no alias for the name gives it its default generic family (sans-serif),
    // whatever the kind.
    if (!hasFamily(pattern.get(), kind))
        pattern = familyPattern({designed, QString::fromLatin1(kind)});
    const QString standIn = bestFamily(pattern.get());
    if (!standIn.isEmpty() && QFontDatabase::hasFamily(standIn))
        QFont::insertSubstitution(designed, standIn);
}

} // namespace

void installSubstitutions()
{
    substitute(QStringLiteral("Fixedsys"), "monospace");
    substitute(QStringLiteral("System"), "sans-serif");
    substitute(QStringLiteral("MS Sans Serif"), "sans-serif");
    substitute(QStringLiteral("Times New Roman"), "serif");
}

} // namespace Fonts
