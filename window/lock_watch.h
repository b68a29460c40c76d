// When the window should lock: after a time without input, when the screen
// locks, and before the machine sleeps. Without D-Bus only the first is watched.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace velmora {

class lock_watch : public QObject {
    Q_OBJECT
public:
    // Calls `lock` with the reason ("idle", "screen locked", "session locked",
    // "going to sleep") whenever one of them happens; the caller locks once.
    // `clock` gives the time in milliseconds (any origin) that idleness is
    // measured by.
    explicit lock_watch(std::function<void(const QString& reason)> lock, QObject* parent = nullptr,
                        std::function<std::int64_t()> clock = {});
    ~lock_watch() override;

    // Locks after `milliseconds` without a key press or pointer movement in
    // any of our windows; 0 never locks for idleness.
    void set_idle_limit(int milliseconds);

    // Calls `lock` for idleness if the limit has passed since the last input,
    // by the clock; its timer calls this when the limit may have passed.
    void check_idle();

    // True when a screen saver or login1 could be listened to.
    bool watches_the_desktop() const { return listening_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void screen_saver_active(bool active);
    void session_lock();
    void prepare_for_sleep(bool going);

private:
    void listen_to_session(const QString& session_path);

    std::function<void(const QString&)> lock_;
    std::function<std::int64_t()> clock_;
    int idle_limit_ = 0;
    std::int64_t last_input_ = 0;
    QTimer idle_;
    bool listening_ = false;
};

}  // namespace velmora
