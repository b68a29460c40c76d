// One desktop face per user. The first to start answers as
// org.freedesktop.Application on the session bus under the app ID, or, with
// no session bus, on a local socket in the user's private runtime folder; a
// later start hands it what it was asked (show the window, lock it, read the
// screen, add the accounts of a link) and ends. Both channels reach only this
// user's processes, and no password ever goes over them.
#pragma once

#include "base/secret.h"

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string_view>

class QLocalServer;

namespace velmora {

inline constexpr const char* APP_ID = "org.velmora.Velmora";

// What a start of the desktop face asks of the window.
struct window_request {
    enum class kind { show, lock, add_from_screen, open_link };
    kind what = kind::show;
    secret link;  // open_link: an otpauth:// or otpauth-migration:// URI
};

// The request an argument after --desktop makes ("--lock", "--add-from-screen"
// or a link); an empty one asks only to show the window.
window_request request_from_argument(std::string_view argument);

// Whether `link` is an export of several accounts (otpauth-migration://)
// rather than one account's otpauth:// URI.
bool is_export_link(std::string_view link);

// A running instance that didn't take a request; what() says why.
struct instance_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class one_instance : public QObject {
    Q_OBJECT
public:
    // Takes `app_id` for this process, or finds the process that holds it.
    // Needs a QCoreApplication.
    explicit one_instance(const QString& app_id, QObject* parent = nullptr);
    ~one_instance() override;

    // Whether another process holds the app ID; this one then answers nothing.
    bool another_runs() const { return another_runs_; }

    // Hands `request` to the process that holds the app ID and waits for its
    // answer. Throws instance_error when it doesn't take it.
    void hand_over(const window_request& request) const;

    // What a later start asked for comes in; one_instance calls this as it
    // arrives (the caller defers what takes long: the asker waits).
    void take(window_request request);

signals:
    // A later start's request, to carry out from the event loop.
    void requested(const std::shared_ptr<window_request>& request);

private:
    bool claim_on_bus();
    bool claim_socket();

    QString app_id_;
    bool on_bus_ = false;
    bool another_runs_ = false;
    QString socket_path_;
    QLocalServer* server_ = nullptr;
};

}  // namespace velmora
