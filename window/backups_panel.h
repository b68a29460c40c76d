// The Backups section of the desktop face's Settings (under its heading): the store's backups,
// newest first (the time, the accounts, whether each opens with the store's
// password), Restore… for the one chosen, and "Save an encrypted copy…". It
// only shows and asks: the window carries out both.
#pragma once

#include "vault/backups.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace velmora {

class backups_panel : public QWidget {
    Q_OBJECT
public:
    explicit backups_panel(QWidget* parent = nullptr);

    // Shows `backups` (newest first) kept in `folder`; an empty list says where they will be.
    void show_backups(const std::vector<backup_state>& backups, const QString& folder);

signals:
    // Restore… was pressed with this backup chosen.
    void restore_requested(const QString& file);
    // "Save an encrypted copy…" was pressed.
    void save_copy_requested();

private:
    QTreeWidget* list_;
    QLabel* where_;
    QPushButton* restore_;
};

// "13:45 today", "2026-12-15 16:30": a backup's time as the list shows it, in local time.
QString backup_time_shown(std::int64_t time);

}  // namespace velmora
