// The desktop face's Settings control for the time correction: seconds added
// to the clock's time for every time-based code, −300 to +300, kept as
// time/offset_seconds in the settings file (which the terminal's --list reads too).
#pragma once

#include <QWidget>

class QSpinBox;

namespace velmora {

inline constexpr const char* TIME_OFFSET_SETTING = "time/offset_seconds";

// The correction as kept, within bounds; 0 when none is kept.
int kept_time_offset_seconds();

class time_panel : public QWidget {
    Q_OBJECT
public:
    explicit time_panel(QWidget* parent = nullptr);
    int offset_seconds() const;

signals:
    // The user chose another correction; it is kept already.
    void offset_changed(int seconds);

private:
    QSpinBox* seconds_;
};

}  // namespace velmora
