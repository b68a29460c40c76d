// The codes COPY puts on the clipboard. Each goes there marked as a password,
// so clipboard managers keep it out of their history, and leaves again a while
// after the last copy unless something else was copied since.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace velmora {

// A copied code leaves the clipboard this long after the last COPY.
inline constexpr int CLIPBOARD_CLEAR_MS = 30000;
// The MIME type clipboard managers read to keep a copy out of their history.
inline constexpr const char* PASSWORD_HINT_MIME = "x-kde-passwordManagerHint";

class clipboard_keeper : public QObject {
    Q_OBJECT
public:
    // `clock` gives the time in milliseconds (any origin); the clear is due
    // `clear_after_ms` after the last copy.
    explicit clipboard_keeper(QObject* parent = nullptr, std::function<std::int64_t()> clock = {},
                              int clear_after_ms = CLIPBOARD_CLEAR_MS);

    // Puts `code` on the clipboard (its text alone), marked as a password;
    // `account` names whose code it is in the status line.
    void copy(const QString& code, const QString& account);

    // Whether copied codes leave the clipboard when due (on unless turned off).
    // Turned off, the code copied last stays; take_back still takes it.
    void set_clearing(bool on);
    bool clearing() const { return clearing_; }

    // Takes our code off the clipboard if it is still there, never what was
    // copied since; the status line empties. The lock and the quit call this.
    void take_back();

    // Takes our code back if the clear is due by the clock; the timer calls this.
    void take_back_if_due();

signals:
    // The status line: which account's code was copied and when it leaves;
    // empty once it has gone.
    void status_changed(const QString& text);

private:
    std::function<std::int64_t()> clock_;
    int clear_after_ms_;
    bool clearing_ = true;
    QString copied_;  // what the last copy put on the clipboard; empty when nothing of ours is there
    std::int64_t due_ = 0;  // when it leaves, by clock_
    QTimer timer_;
};

}  // namespace velmora
