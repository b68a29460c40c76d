// Work and waits that may take longer than a moment (reading a file or an
// image for accounts, decrypting a backup, decoding QR codes, the desktop's
// screenshot) go on while the window keeps painting, and the user can give up
// on them.
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace velmora {

// How long a wait lasts before its box with Cancel shows; input waits until then.
inline constexpr int BUSY_BOX_AFTER_MS = 400;

// A wait the user can give up on. For BUSY_BOX_AFTER_MS input waits while the
// windows paint; then a modal box over the parent says what is going on and
// offers Cancel.
class abandonable_wait : public QObject {
    Q_OBJECT
public:
    abandonable_wait(QWidget* parent, QString what);

    // Waits until finish() is called: true then (at once if it was called
    // already); false when Cancel was pressed or the box was closed (the lock
    // closes it).
    bool wait();

public slots:
    void finish();

private:
    QWidget* parent_;
    QString what_;
    bool finished_ = false;
    QEventLoop moment_;
    QDialog* box_ = nullptr;  // while it shows
};

// Runs `work` on a thread of its own during an abandonable_wait. True once
// `work` has ended; false when the wait was given up: `work` is abandoned then
// and ends on its own, so it must own everything it uses.
bool run_abandonable(QWidget* parent, const QString& what, std::function<void()> work);

// run_abandonable for work with a result: what `work` returned (rethrowing
// what it threw), or nothing when it was abandoned.
template <class T>
std::optional<T> run_busy(QWidget* parent, const QString& what, std::function<T()> work) {
    struct outcome {
        std::optional<T> value;
        std::exception_ptr fault;
    };
    auto result = std::make_shared<outcome>();
    const bool ended = run_abandonable(parent, what, [work = std::move(work), result] {
        try {
            result->value = work();
        } catch (...) {
            result->fault = std::current_exception();
        }
    });
    if (!ended) return std::nullopt;
    if (result->fault) std::rethrow_exception(result->fault);
    return std::move(result->value);
}

}  // namespace velmora
