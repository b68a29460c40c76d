// How the window looks and where it sits: text colours that stay readable on
// any theme, and the main window's size and position kept between runs.
#pragma once

#include <QColor>
#include <QPalette>

class QTabWidget;
class QWidget;

namespace velmora {

// Contrast the eye sees between two opaque colours (alpha is ignored): the
// WCAG 2 ratio of the lighter's relative luminance to the darker's, 1 to 21.
double contrast_ratio(const QColor& a, const QColor& b);

// A colour up to 40% of the way from the palette's `text` colour to its
// `background` one (current colour group), as quiet as keeps a contrast of at
// least 4.5:1 on the background; the text colour itself when there is no such
// room (text and background too close).
QColor quiet_text_colour(const QPalette& palette, QPalette::ColorRole text = QPalette::WindowText,
                         QPalette::ColorRole background = QPalette::Window);

// `wanted` when it keeps a contrast of at least 4.5:1 on `background`, else
// the nearest colour on the way from it to black (on a light background) or
// white (on a dark one) that does. For coloured text: warnings, faults.
QColor readable_colour(const QColor& wanted, const QColor& background);

// The colour the style paints the pages of `tabs` with (their middle, where
// a page's contents stand), so something painted on a page can match it.
QColor tab_page_colour(const QTabWidget& tabs);

// Gives `window` the size and position remember_window_place saved, pulled back
// onto a screen if it would lie off every one; nothing saved, or a record that
// is damaged (cut short, or restoring to under 50 px a side), leaves `window`
// as it was. Call before showing the window.
void restore_window_place(QWidget& window);

// Fits `window` into the available area of the screen it would show on (what
// panels and docks leave), with room for the frame the desktop adds: a size
// that fits is kept, a larger one (a start size at a high scale factor, a size
// remembered from a larger screen) shrinks to fit, and the window moves to lie
// within the area. Its minimum size shrinks too when the area is smaller
// still. A maximised window is left alone. Call before showing the window.
void fit_into_screen(QWidget& window);

// Saves `window`'s size, position and maximised state to the user's settings
// ("window/geometry" in velmora/velmora.conf under the configuration folder).
void remember_window_place(const QWidget& window);

}  // namespace velmora
