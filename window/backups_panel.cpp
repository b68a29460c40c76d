/*
 * Builds the Backups panel: a folder note, a three-column list of backups, a Restore… button and a
 * save-copy button. show_backups clears and refills the list, storing each backup's full path in
 * the first column's user data. Choosing an item enables Restore…. The button, or activating an
 * item directly, sends that stored path out as restore_requested, and the save-copy button
 * forwards its click as save_copy_requested. The panel itself restores and saves nothing.
 */
#include "window/backups_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

QString backup_time_shown(std::int64_t time) {
    // Seconds since the epoch, converted to local time, always in the same year-month-day and
    // 24-hour-with-seconds form, whatever the day is.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(time).toLocalTime();
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

backups_panel::backups_panel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("backups_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    where_ = new QLabel(this);
    where_->setObjectName(QStringLiteral("backups_folder"));
    where_->setTextFormat(Qt::PlainText);
    where_->setWordWrap(true);
    layout->addWidget(where_);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("backups"));
    list_->setColumnCount(3);
    list_->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Accounts"), QStringLiteral("Opens")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setStretchLastSection(true);
    list_->setMinimumHeight(140);
    layout->addWidget(list_);

    restore_ = new QPushButton(QStringLiteral("Restore…"), this);
    restore_->setObjectName(QStringLiteral("restore"));
    // Disabled until an item is chosen, so Restore… always has a backup to name.
    restore_->setEnabled(false);
    auto* save_copy = new QPushButton(QStringLiteral("Save an encrypted copy\u2026"), this);
    save_copy->setObjectName(QStringLiteral("save_copy"));
    save_copy->setToolTip(QStringLiteral("An encrypted Aegis vault that Aegis, 2FAS, Ente and others import"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(restore_);
    buttons->addWidget(save_copy);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(save_copy, &QPushButton::clicked, this, &backups_panel::save_copy_requested);

    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { restore_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(restore_, &QPushButton::clicked, this, [this] {
        const QList<QTreeWidgetItem*> chosen = list_->selectedItems();
        if (!chosen.isEmpty()) emit restore_requested(chosen.front()->data(0, Qt::UserRole).toString());
    });
    // Activating an item restores it without the button, sending the same stored path.
    connect(list_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { emit restore_requested(item->data(0, Qt::UserRole).toString()); });
}

void backups_panel::show_backups(const std::vector<backup_state>& backups, const QString& folder) {
    // Clearing deletes the old items, so each call shows exactly the list it is given.
    list_->clear();
    where_->setText(backups.empty()
                        ? QStringLiteral("No backups yet. Each change keeps the store it replaces in %1.").arg(folder)
                        : QStringLiteral("Each change keeps the store it replaces in %1.").arg(folder));
    for (const backup_state& b : backups) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, backup_time_shown(b.file.time));
        // A backup that does not open with the current password has no count to show, hence "?".
        item->setText(1, b.opens ? QString::number(b.accounts) : QStringLiteral("?"));
        item->setText(2, b.opens ? QStringLiteral("Yes") : QStringLiteral("Not with the current password"));
        // The full path, not the shown time, is what restore_requested carries.
        item->setData(0, Qt::UserRole, QString::fromStdString(b.file.path.string()));
        item->setToolTip(0, QString::fromStdString(b.file.path.string()));
    }
    list_->resizeColumnToContents(0);
    // The refilled list starts with nothing chosen, so Restore… waits for a new choice.
    restore_->setEnabled(false);
}

}  // namespace velmora
