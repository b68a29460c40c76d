// The Settings tab: Import and Export under the transfer password.
#pragma once

#include "base/secret.h"

#include <QColor>

#include <optional>

namespace velmora {

struct codes_window;

inline constexpr const char* SETTINGS_LABEL_COLOUR = "gray70";
inline constexpr int SETTINGS_CORNER_RADIUS = 6;
// Where the transfer password comes from when it is set; otherwise it is asked for.
inline constexpr const char* TRANSFER_PASSWORD_VARIABLE = "VELMORA_TRANSFER_PASSWORD";

// A body colour by its name: "transparent", an X11 grey such as "gray70", or any
// colour name Qt knows ("red").
QColor body_colour(const char* name);

// Fills w.settings_tab: the heading, the explanations and the Import and Export buttons.
void build_settings_tab(codes_window& w);

// The transfer password: $VELMORA_TRANSFER_PASSWORD when set, else asked for in a
// masked dialog, twice when `for_import` (a typo would seal a store nobody can
// open). Nothing when a dialog is cancelled; store_error when the two answers differ.
std::optional<secret> transfer_password(bool for_import);

// The buttons' actions. A failure goes to standard error and to a message box;
// the window keeps running either way. Import asks first (default No) when the
// store holds accounts; the Codes tab keeps showing what it was started with.
void import_action(codes_window& w);
void export_action(codes_window& w);

}  // namespace velmora
