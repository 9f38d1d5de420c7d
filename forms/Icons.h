#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QPalette;

namespace kalvex {

// The program icon, in all the sizes drawn for it.
QIcon ProgramIcon();
// One of the 16 x 16 images of the tool bar and the log list, by its file name.
QIcon ResourceImage(const QString& name);
// The colour of what failed, readable on the palette's base.
QColor FailureColor(const QPalette& palette);

}  // namespace kalvex
