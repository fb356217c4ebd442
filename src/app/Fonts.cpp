#include "Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace Fonts {

namespace {

void substitute(const QString& designed, const QFont& standIn)
{
    if (QFontDatabase::hasFamily(designed) || !QFont::substitutes(designed).isEmpty())
        return;
    QFont::insertSubstitution(designed, QFontInfo(standIn).family());
}

QFont serifFont()
{
    QFont f;
    f.setStyleHint(QFont::Serif);
    f.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    return f;
}

} // namespace

void installSubstitutions()
{
    substitute(QStringLiteral("Fixedsys"), QFontDatabase::systemFont(QFontDatabase::FixedFont));
    substitute(QStringLiteral("System"), QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    substitute(QStringLiteral("MS Sans Serif"), QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    substitute(QStringLiteral("Times New Roman"), serifFont());
}

} // namespace Fonts
