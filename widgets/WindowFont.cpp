/*
 * Builds the font from families tried in order, SimSun under both its names first, sized in
 * pixels.
 */
#include "WindowFont.h"

#include <QStringList>

namespace velmora {

QFont WindowFont(int pixels) {
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(pixels);
    return font;
}

}  // namespace velmora
