// The window's icon and font: from ./assets when a file there can be trusted,
// else the copies built into the program.
#pragma once

#include <QFont>

namespace velmora {

// Font sizes in pixels at the desktop's default font size; roboto() scales
// them as the desktop's font is larger or smaller.
inline constexpr int CODE_FONT_PX = 50;
inline constexpr int ACCOUNT_NAME_FONT_PX = 25;
inline constexpr int ISSUER_FONT_PX = 18;
inline constexpr int TAB_FONT_PX = 40;

// Registers the Roboto font and makes the icon every window's default, the
// first time it is called; call it once the application exists. Whether the
// font registered is not checked: without it Qt picks a near match.
void load_assets();

// How much larger the desktop's font is than Qt's default (9 points, 12
// pixels): the application font's size in pixels over 12, kept within
// MIN_FONT_SCALE and MAX_FONT_SCALE. A desktop with a larger font, or a
// denser screen, makes every text of the window larger alike.
inline constexpr double MIN_FONT_SCALE = 0.75;
inline constexpr double MAX_FONT_SCALE = 3.0;
double font_scale();

// The Roboto font at `pixels` scaled by font_scale().
QFont roboto(int pixels);

}  // namespace velmora
