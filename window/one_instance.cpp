#include "window/one_instance.h"

#include "base/ascii.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <openssl/crypto.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace velmora {
namespace {

const QString APPLICATION_INTERFACE = QStringLiteral("org.freedesktop.Application");
constexpr int ANSWER_MS = 10000;
// The longest request line a later start sends: a link and a few words.
constexpr qsizetype MAX_REQUEST = 64 * 1024;
constexpr std::string_view LOCK_ACTION = "lock";
constexpr std::string_view SCREEN_ACTION = "add-from-screen";

bool is_link(std::string_view text) {
    return starts_with_ignoring_case(text, "otpauth://") || starts_with_ignoring_case(text, "otpauth-migration://");
}

// "/org/velmora/Velmora" for "org.velmora.Velmora", as the interface asks.
QString object_path(const QString& app_id) { return QChar(u'/') + QString(app_id).replace(QChar(u'.'), QChar(u'/')); }

// Whether the environment names a session bus. Without one, asking libdbus for
// it could start a bus of its own for the display; we take the socket instead.
bool session_bus_named() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

// What the desktop hands a start for the one it raises: the startup
// notification's id on X, the activation token on Wayland.
QVariantMap platform_data() {
    QVariantMap data;
    if (const QByteArray id = qgetenv("DESKTOP_STARTUP_ID"); !id.isEmpty()) {
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(id));
    }
    if (const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN"); !token.isEmpty()) {
        data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    }
    return data;
}

// Hands the activation token a later start brought to this process, where the
// platform takes it from when the window is raised.
void take_platform_data(const QVariantMap& data) {
    if (const QString token = data.value(QStringLiteral("activation-token")).toString(); !token.isEmpty()) {
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    }
    if (const QString id = data.value(QStringLiteral("desktop-startup-id")).toString(); !id.isEmpty()) {
        qputenv("DESKTOP_STARTUP_ID", id.toUtf8());
    }
}

window_request request_named(std::string_view action) {
    window_request request;
    if (action == LOCK_ACTION) request.what = window_request::kind::lock;
    if (action == SCREEN_ACTION) request.what = window_request::kind::add_from_screen;
    return request;
}

secret utf8_of(const QString& text) {
    QByteArray bytes = text.toUtf8();
    secret copy(bytes.begin(), bytes.end());
    OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return copy;
}

QString text_of(const secret& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// org.freedesktop.Application at the app's path: its methods are this
// object's slots, named as the interface names them.
class application_object : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit application_object(one_instance& owner) : QObject(&owner), owner_(owner) {}

public slots:
    void Activate(const QVariantMap& platform) {
        take_platform_data(platform);
        owner_.take(window_request{});
    }
    void Open(const QStringList& uris, const QVariantMap& platform) {
        take_platform_data(platform);
        // One link a start: the first that is one.
        for (const QString& uri : uris) {
            secret link = utf8_of(uri);
            if (link.size() > static_cast<std::size_t>(MAX_REQUEST) || !is_link(view(link))) continue;
            owner_.take(window_request{window_request::kind::open_link, std::move(link)});
            return;
        }
        owner_.take(window_request{});
    }
    void ActivateAction(const QString& action, const QVariantList&, const QVariantMap& platform) {
        take_platform_data(platform);
        owner_.take(request_named(action.toStdString()));
    }

private:
    one_instance& owner_;
};

// The socket's request line: "show", "lock", "add-from-screen" or "open LINK".
secret request_line(const window_request& request) {
    secret line;
    const auto append = [&line](std::string_view text) { line.insert(line.end(), text.begin(), text.end()); };
    switch (request.what) {
        case window_request::kind::show: append("show"); break;
        case window_request::kind::lock: append(LOCK_ACTION); break;
        case window_request::kind::add_from_screen: append(SCREEN_ACTION); break;
        case window_request::kind::open_link:
            append("open ");
            append(view(request.link));
            break;
    }
    line.push_back('\n');
    return line;
}

window_request parse_request_line(std::string_view line) {
    if (line.starts_with("open ")) {
        line.remove_prefix(5);
        if (is_link(line)) return window_request{window_request::kind::open_link, make_secret(line)};
        return {};
    }
    return request_named(line);
}

// Whether the process at the other end of `socket` is this user's.
bool same_user(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    return peer.uid == getuid();
}

// Reads one request line from a later start, answers "ok" and hangs up. A
// line too long, or a peer of another user, is hung up on unread.
void serve(QLocalSocket* socket, one_instance& owner) {
    if (!same_user(*socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto buffer = std::make_shared<secret>();
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, &owner] {
        char chunk[4096];
        for (qint64 got; (got = socket->read(chunk, sizeof chunk)) > 0;) {
            buffer->insert(buffer->end(), chunk, chunk + got);
            OPENSSL_cleanse(chunk, sizeof chunk);
        }
        const auto end = std::find(buffer->begin(), buffer->end(), '\n');
        if (end == buffer->end()) {
            if (buffer->size() > static_cast<std::size_t>(MAX_REQUEST)) socket->abort();
            return;
        }
        owner.take(parse_request_line(std::string_view(buffer->data(), static_cast<std::size_t>(end - buffer->begin()))));
        buffer->clear();
        socket->write("ok\n");
        socket->disconnectFromServer();
    });
}

}  // namespace

bool is_export_link(std::string_view link) { return starts_with_ignoring_case(link, "otpauth-migration://"); }

window_request request_from_argument(std::string_view argument) {
    if (argument == "--lock") return request_named(LOCK_ACTION);
    if (argument == "--add-from-screen") return request_named(SCREEN_ACTION);
    if (is_link(argument)) return window_request{window_request::kind::open_link, make_secret(argument)};
    return {};
}

one_instance::one_instance(const QString& app_id, QObject* parent) : QObject(parent), app_id_(app_id) {
    if (session_bus_named() && QDBusConnection::sessionBus().isConnected()) {
        on_bus_ = true;
        another_runs_ = !claim_on_bus();
    } else {
        another_runs_ = !claim_socket();
    }
}

one_instance::~one_instance() {
    if (on_bus_ && !another_runs_) QDBusConnection::sessionBus().unregisterService(app_id_);
    if (server_ != nullptr) server_->close();  // removes the socket file
}

bool one_instance::claim_on_bus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object first, so a call that comes as soon as the name is ours finds it.
    auto* object = new application_object(*this);
    bus.registerObject(object_path(app_id_), object, QDBusConnection::ExportAllSlots);
    // Refused when another process holds the name: it is the running instance.
    if (bus.registerService(app_id_)) return true;
    bus.unregisterObject(object_path(app_id_));
    delete object;
    return false;
}

bool one_instance::claim_socket() {
    // The runtime folder is the user's alone (0700): Qt makes it so when it
    // makes it, and refuses one that is another user's. The socket is bound in
    // place, which fails while another holds it (Qt's access options would bind
    // elsewhere and rename it over the running one's).
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    socket_path_ = folder + QChar(u'/') + app_id_;
    server_ = new QLocalServer(this);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) serve(socket, *this);
    });
    if (server_->listen(socket_path_)) return true;
    QLocalSocket probe;
    probe.connectToServer(socket_path_);
    if (probe.waitForConnected(ANSWER_MS)) {
        delete server_;
        server_ = nullptr;
        return false;
    }
    // Left behind by an instance that ended without closing it.
    QLocalServer::removeServer(socket_path_);
    if (server_->listen(socket_path_)) return true;
    // Neither reachable nor ours to take: run alone.
    delete server_;
    server_ = nullptr;
    return true;
}

void one_instance::hand_over(const window_request& request) const {
    if (on_bus_) {
        const QString path = object_path(app_id_);
        QDBusMessage call;
        switch (request.what) {
            case window_request::kind::show:
                call = QDBusMessage::createMethodCall(app_id_, path, APPLICATION_INTERFACE, QStringLiteral("Activate"));
                call << platform_data();
                break;
            case window_request::kind::lock:
            case window_request::kind::add_from_screen:
                call = QDBusMessage::createMethodCall(app_id_, path, APPLICATION_INTERFACE,
                                                      QStringLiteral("ActivateAction"));
                call << QString::fromLatin1(request.what == window_request::kind::lock ? LOCK_ACTION.data()
                                                                                          : SCREEN_ACTION.data())
                     << QVariantList() << platform_data();
                break;
            case window_request::kind::open_link:
                call = QDBusMessage::createMethodCall(app_id_, path, APPLICATION_INTERFACE, QStringLiteral("Open"));
                call << QStringList{text_of(request.link)} << platform_data();
                break;
        }
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, ANSWER_MS);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            throw instance_error("the window already open did not answer: " + reply.errorMessage().toStdString());
        }
        return;
    }
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(ANSWER_MS)) throw instance_error("the window already open can't be reached");
    const secret line = request_line(request);
    socket.write(line.data(), static_cast<qint64>(line.size()));
    if (!socket.waitForBytesWritten(ANSWER_MS)) throw instance_error("the window already open took no request");
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(ANSWER_MS)) answer += socket.readAll();
    if (!answer.startsWith("ok\n")) throw instance_error("the window already open did not answer");
}

void one_instance::take(window_request request) {
    emit requested(std::make_shared<window_request>(std::move(request)));
}

}  // namespace velmora

#include "one_instance.moc"
