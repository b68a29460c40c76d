/*
 * Shows and keeps the time correction. kept_time_offset_seconds reads the stored value, the
 * panel's spin box starts from it, and each change the user makes is written back before
 * offset_changed is emitted.
 */
#include "window/time_panel.h"

#include "codes/clock.h"
#include "window/settings_file.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

namespace velmora {

int kept_time_offset_seconds() {
    bool number = false;
    // A kept value that isn't a number gives 0; a number goes through bounded_time_offset first.
    const qlonglong seconds = read_setting(QString::fromLatin1(TIME_OFFSET_SETTING), 0).toLongLong(&number);
    return number ? bounded_time_offset(seconds) : 0;
}

time_panel::time_panel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("time_panel"));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 4, 0, 4);
    auto* label = new QLabel(QStringLiteral("Time correction"), this);
    seconds_ = new QSpinBox(this);
    seconds_->setObjectName(QStringLiteral("time_offset"));
    seconds_->setRange(-MAX_TIME_OFFSET_SECONDS, MAX_TIME_OFFSET_SECONDS);
    seconds_->setSuffix(QStringLiteral(" s"));
    // Set before the connect below, so loading the kept value neither writes it back nor emits
    // offset_changed; QSpinBox also holds it within the range set above.
    seconds_->setValue(kept_time_offset_seconds());
    seconds_->setAccessibleName(QStringLiteral("Time correction in seconds"));
    seconds_->setToolTip(QStringLiteral("Added to this computer's clock for every time-based code"));
    label->setBuddy(seconds_);
    line->addWidget(label);
    line->addWidget(seconds_);
    line->addStretch(1);
    // Writes before emitting, so a receiver that reads the setting already sees the new
    // correction.
    connect(seconds_, &QSpinBox::valueChanged, this, [this](int seconds) {
        write_setting(QString::fromLatin1(TIME_OFFSET_SETTING), seconds);
        emit offset_changed(seconds);
    });
}

int time_panel::offset_seconds() const { return seconds_->value(); }

}  // namespace velmora
