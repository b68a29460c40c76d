#include "window/appearance.h"

#include "window/settings_file.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

constexpr const char* GEOMETRY_KEY = "window/geometry";
// The least contrast for normal-sized text to read well (WCAG 2, level AA).
constexpr double READABLE_CONTRAST = 4.5;
// How far from the text towards the background the quiet colour starts, in percent.
constexpr int QUIETEST_PERCENT = 40;
// A restored window narrower or lower than this, in pixels, came from a damaged record.
constexpr int SMALLEST_SIDE = 50;
// What is left around a window for the frame a desktop draws before it shows
// (its size is known only then): the title bar above, a border at the sides.
constexpr int FRAME_TOP = 40;
constexpr int FRAME_SIDE = 8;

// One sRGB channel, 0 to 1, as linear light.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double relative_luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// `percent` of the way from `from` to `to`, channel by channel; `from`'s alpha.
QColor mix(const QColor& from, const QColor& to, int percent) {
    const auto channel = [percent](int a, int b) {
        return a + static_cast<int>(std::lround((b - a) * percent / 100.0));
    };
    const QColor f = from.toRgb();
    const QColor t = to.toRgb();
    return QColor(channel(f.red(), t.red()), channel(f.green(), t.green()), channel(f.blue(), t.blue()),
                  f.alpha());
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor quiet_text_colour(const QPalette& palette, QPalette::ColorRole text, QPalette::ColorRole background) {
    const QColor fore = palette.color(text);
    const QColor back = palette.color(background);
    for (int percent = QUIETEST_PERCENT; percent > 0; --percent) {
        const QColor quiet = mix(fore, back, percent);
        if (contrast_ratio(quiet, back) >= READABLE_CONTRAST) return quiet;
    }
    return fore;
}

QColor readable_colour(const QColor& wanted, const QColor& background) {
    if (contrast_ratio(wanted, background) >= READABLE_CONTRAST) return wanted;
    // Towards black on a light ground, towards white on a dark one: the way with more room.
    const QColor far = contrast_ratio(Qt::black, background) >= contrast_ratio(Qt::white, background)
                           ? QColor(Qt::black)
                           : QColor(Qt::white);
    for (int percent = 1; percent < 100; ++percent) {
        const QColor nearer = mix(wanted, far, percent);
        if (contrast_ratio(nearer, background) >= READABLE_CONTRAST) return nearer;
    }
    return far;
}

QColor tab_page_colour(const QTabWidget& tabs) {
    QImage page(64, 64, QImage::Format_ARGB32_Premultiplied);
    page.fill(tabs.palette().color(QPalette::Window));
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(&tabs);
    frame.rect = page.rect();
    {
        QPainter painter(&page);
        tabs.style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &painter, &tabs);
    }
    return page.pixelColor(page.width() / 2, page.height() / 2);
}

void restore_window_place(QWidget& window) {
    const QByteArray saved = read_setting(QLatin1String(GEOMETRY_KEY)).toByteArray();
    if (saved.isEmpty()) return;
    // Qt checks a record's header only: the rest of a record cut short reads
    // as zeros, and nonsense restores as it comes. So the bytes are tried on a
    // stand-in first, and the real window only gets a record as long as the
    // ones this Qt writes that restores to a size one could leave a window at.
    QWidget trial;
    if (saved.size() < trial.saveGeometry().size() || !trial.restoreGeometry(saved)) return;
    const QRect tried = trial.isMaximized() || trial.isFullScreen() ? trial.normalGeometry() : trial.geometry();
    if (tried.width() < SMALLEST_SIDE || tried.height() < SMALLEST_SIDE) return;
    // Qt itself moves a record that would lie off its screen, or names a
    // screen that is gone, back to where the window can be reached.
    window.restoreGeometry(saved);
}

void fit_into_screen(QWidget& window) {
    if (window.isMaximized() || window.isFullScreen()) return;
    QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
    if (screen == nullptr) screen = window.screen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry().adjusted(FRAME_SIDE, FRAME_TOP, -FRAME_SIDE, -FRAME_SIDE);
    if (area.width() < SMALLEST_SIDE || area.height() < SMALLEST_SIDE) return;
    window.setMinimumSize(window.minimumSize().boundedTo(area.size()));
    QRect place = window.geometry();
    place.setSize(place.size().boundedTo(area.size()));
    place.moveLeft(std::clamp(place.left(), area.left(), area.right() - place.width() + 1));
    place.moveTop(std::clamp(place.top(), area.top(), area.bottom() - place.height() + 1));
    // A window never placed is left for the desktop to place.
    if (window.testAttribute(Qt::WA_Moved)) {
        window.setGeometry(place);
    } else {
        window.resize(place.size());
    }
}

void remember_window_place(const QWidget& window) {
    write_setting(QLatin1String(GEOMETRY_KEY), window.saveGeometry());
}

}  // namespace velmora
