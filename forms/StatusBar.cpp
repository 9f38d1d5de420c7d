/*
 * Builds and drives the main window's status bar. One stretching simple label comes first, then
 * three panels that stay hidden until SetSimplePanel(false). m_simplePanel sends each hint to the
 * simple label or to panel 0, and the resting text fills in when a hint is cleared. Every resize
 * or move emits GeometryChanged.
 */
#include "StatusBar.h"

#include <QMoveEvent>
#include <QResizeEvent>

namespace kalvex {

namespace {

// Pixel widths of panels 0, 1 and 2. Panel 2's value ends up as its minimum only.
constexpr std::array<int, TStatusBar::kPanelCount> kPanelWidths = {200, 140, 50};

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
    setObjectName("stbMain");
    // An explicit minimum: a long text or a wide panel runs past the right end instead of
    // widening the window.
    setMinimumWidth(1);
    m_simple.setObjectName("stbMainSimpleText");
    addWidget(&m_simple, 1);
    for (int panel = 0; panel < kPanelCount; ++panel) {
        QLabel& label = m_panels[panel];
        label.setObjectName(QString("stbMainPanel%1").arg(panel));
        label.setFixedWidth(kPanelWidths[panel]);
        label.hide();
        // The last panel reaches to the right end.
        addWidget(&label, panel == kPanelCount - 1 ? 1 : 0);
    }
    m_panels[1].setAlignment(Qt::AlignCenter);
    // The loop gave the last panel a fixed width. Here the minimum is kept and the maximum is
    // lifted, so its stretch of 1 can widen it toward the right end.
    m_panels[kPanelCount - 1].setMinimumWidth(kPanelWidths[kPanelCount - 1]);
    m_panels[kPanelCount - 1].setMaximumWidth(QWIDGETSIZE_MAX);
}

void TStatusBar::SetSimplePanel(bool simple) {
    m_simplePanel = simple;
    m_simple.setVisible(simple);
    for (QLabel& label : m_panels) {
        label.setVisible(!simple);
    }
}

void TStatusBar::SetSimpleText(const QString& text) {
    m_simple.setText(text);
}

QString TStatusBar::PanelText(int panel) const {
    return m_panels.at(panel).text();
}

void TStatusBar::SetPanelText(int panel, const QString& text) {
    m_panels.at(panel).setText(text);
}

int TStatusBar::PanelWidth(int panel) const {
    const QLabel& label = m_panels.at(panel);
    // A hidden label's width() is not its laid-out width, so the minimum width stands in for it.
    // That is the value SetPanelWidth stores: setFixedWidth sets the minimum too, so a width read
    // here can be written back unchanged.
    return label.isVisible() ? label.width() : label.minimumWidth();
}

void TStatusBar::SetPanelWidth(int panel, int width) {
    if (panel == kPanelCount - 1) {
        m_panels.at(panel).setMinimumWidth(width);
    } else {
        m_panels.at(panel).setFixedWidth(width);
    }
}

void TStatusBar::SetRestingText(const QString& text) {
    m_restingText = text;
    SetSimpleText(text);
}

void TStatusBar::ShowHint(const QString& hint) {
    if (m_simplePanel) {
        // An empty hint brings back the resting text. In panel mode, an empty hint simply clears
        // panel 0.
        SetSimpleText(hint.isEmpty() ? m_restingText : hint);
    } else {
        SetPanelText(0, hint);
    }
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    Q_EMIT GeometryChanged();
}

void TStatusBar::moveEvent(QMoveEvent* event) {
    QStatusBar::moveEvent(event);
    Q_EMIT GeometryChanged();
}

}  // namespace kalvex
