#include "Icons.h"

#include <QPalette>

namespace kalvex {

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QString(":/icons/kalvex-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QIcon ResourceImage(const QString& name) {
    return QIcon(QString(":/icons/%1.png").arg(name));
}

QColor FailureColor(const QPalette& palette) {
    // QPalette has no role for an error. Link and LinkVisited are blue or purple and say "a
    // link"; the desktops agree on red for what went wrong. Red comes in a dark and a light
    // shade, each with a contrast of about 5:1 against the base that it is shown on.
    constexpr int kDarkBase = 128;
    return palette.color(QPalette::Base).lightness() < kDarkBase ? QColor(0xff, 0x7b, 0x72)
                                                                 : QColor(0xc0, 0x1c, 0x28);
}

}  // namespace kalvex
