// The window's icon and font: from ./assets when a file there can be trusted,
// else the copies built into the program.
#pragma once

#include <QFont>

namespace velmora {

// Font sizes in pixels, so the window looks the same whatever the screen's DPI setting.
inline constexpr int CODE_FONT_PX = 50;
inline constexpr int ACCOUNT_NAME_FONT_PX = 25;
inline constexpr int ISSUER_FONT_PX = 18;
inline constexpr int TAB_FONT_PX = 40;

// Registers the Roboto font and makes the icon every window's default, the
// first time it is called; call it once the application exists. Whether the
// font registered is not checked: without it Qt picks a near match.
void load_assets();

// The Roboto font at a size in pixels, so the window looks the same whatever
// the screen's DPI setting.
QFont roboto(int pixels);

}  // namespace velmora
