// The window's lock. Locked, the window holds no account, key or code: only
// the lock page shows, a password field and Unlock. It locks on Ctrl+L, after
// a time without input, when the screen locks and before the machine sleeps.
// Menus and dialogs open over the window close first, so what they show (a QR
// code, a secret being typed) doesn't outlast the lock, and the action that
// opened one ends without a change once control returns to it.
#pragma once

#include <QObject>

#include <QString>

#include <functional>
#include <optional>
#include <string_view>

class QLabel;
class QLineEdit;
class QWidget;

namespace velmora {

class lock_watch;

inline constexpr const char* WRONG_PASSWORD = "Wrong password";

class window_lock : public QObject {
    Q_OBJECT
public:
    // Opens the store with a password: nothing when it opened, else the words
    // that say why not, shown under the field.
    using opener = std::function<std::optional<QString>(std::string_view password)>;

    // An unlocked lock for `window`, whose Ctrl+L it takes. Each password
    // typed on the lock page goes to `open`.
    window_lock(QWidget* window, opener open);

    // The lock page (hidden): the window lays it out in place of everything else.
    QWidget* page() const { return page_; }

    bool is_locked() const { return locked_; }

    // Locks after `milliseconds` without input in any of our windows; 0 never does.
    void set_idle_limit(int milliseconds);

    // Whether an idle time, the screen saver or the login session can be watched.
    const lock_watch& watch() const { return *watch_; }

public slots:
    // Closes open menus and dialogs, then locks: `locked` goes out and the page
    // shows. Nothing when already locked.
    void lock();

signals:
    // Everything secret must go now.
    void locked();
    // A password typed on the page opened the store; the page has gone.
    void unlocked();

private:
    void try_unlock();

    opener open_;
    QWidget* page_;
    QLineEdit* field_;
    QLabel* message_;
    lock_watch* watch_;
    bool locked_ = false;
};

}  // namespace velmora
