/*
 * Reads QR codes off the screen for "From screen": grab_screens gets pictures, by Qt's screen grab
 * on X or through portal_screenshot on Wayland; read_codes decodes each on a busy thread and
 * merges what it finds; add_from_screen then shows the preview or a message box. portal_screenshot
 * listens for the portal request's Response signal before calling Screenshot, then blocks in an
 * abandonable_wait that the signal, a failed call or a timer ends, with portal_response carrying
 * the answer out. Under XWayland, an X read that finds nothing is tried again with the portal's
 * picture.
 */
#include "window/screen_codes.h"

#include "window/busy_work.h"
#include "window/import_sources.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace velmora {
namespace {

const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString REQUEST_INTERFACE = QStringLiteral("org.freedesktop.portal.Request");
// The portal may first ask the user whether Velmora may take screenshots.
constexpr int PORTAL_ANSWER_MS = 120000;
// Bounds only the Screenshot method call, whose reply is the request's path; the picture itself
// comes later in the Response signal, bounded by PORTAL_ANSWER_MS.
constexpr int PORTAL_CALL_MS = 10000;

// Receives the portal request's Response signal: its code (0 done, 1 cancelled,
// 2 failed) and results; the wait for it ends then.
class portal_response : public QObject {
    Q_OBJECT
public:
    explicit portal_response(abandonable_wait& waiting) : waiting_(waiting) {}
    std::optional<uint> code;
    QVariantMap results;

public slots:
    // Setting `code` is what tells a real answer from the timer ending the wait: portal_screenshot
    // reports no screenshot in time when it is still empty.
    void take(uint response, const QVariantMap& answer) {
        code = response;
        results = answer;
        waiting_.finish();
    }

private:
    abandonable_wait& waiting_;
};

// The old-style SLOT signature must match the signal's arguments, a uint and a string-keyed map,
// or Qt D-Bus delivers nothing to `take`.
bool listen(QDBusConnection& bus, const QString& path, portal_response& response) {
    return bus.connect(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Response"), &response,
                       SLOT(take(uint, QVariantMap)));
}

void stop_listening(QDBusConnection& bus, const QString& path, portal_response& response) {
    bus.disconnect(PORTAL_SERVICE, path, REQUEST_INTERFACE, QStringLiteral("Response"), &response,
                   SLOT(take(uint, QVariantMap)));
}

void say_cant_read(QWidget* parent, const QString& reason) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("From screen"),
                    QStringLiteral("Velmora can't read the screen here: ") + reason, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// True only for the native Wayland platform plugin; a client under XWayland reports another name,
// which add_from_screen checks against WAYLAND_DISPLAY.
bool on_wayland() { return QGuiApplication::platformName() == QLatin1String("wayland"); }

// What reading the screen's pictures found.
struct screen_read {
    bool abandoned = false;
    std::optional<found_accounts> found;  // nothing when no picture holds a QR code
};

// The accounts in the QR codes of `images`, each decoded on a thread of its own.
screen_read read_codes(QWidget* parent, std::vector<QImage>& images) {
    found_accounts found;
    bool any_code = false;
    for (QImage& image : images) {
        try {
            std::optional<found_accounts> read = run_busy<found_accounts>(
                parent, QStringLiteral("Reading the QR codes on the screen\u2026"),
                [image] { return accounts_in_image(image); });
            // Cancel on any one picture gives up the whole read, including accounts already found
            // in earlier pictures.
            if (!read) return {true, std::nullopt};
            found_accounts more = std::move(*read);
            // Set whenever the decode throws no format_error, so a code that yields only skipped
            // entries still leads to the preview, not to the no-code message.
            any_code = true;
            for (auto& a : more.accounts) found.accounts.push_back(std::move(a));
            for (auto& s : more.skipped) found.skipped.push_back(std::move(s));
            for (const auto& p : more.parts) found.parts.push_back(p);
        } catch (const format_error&) {
            // This screen shows no code; another may.
        }
        // Overwrites each picture once it is read, so the caller's vector no longer holds the
        // screen's pixels.
        image.fill(Qt::white);
    }
    if (!any_code) return {};
    found.format = "QR codes on the screen";
    return {false, std::move(found)};
}

}  // namespace

std::optional<QImage> portal_screenshot(QWidget* parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        throw screen_error("there is no D-Bus session bus to ask the desktop's screenshot portal");
    }
    // The request's path is known before the call, so the answer can't come before we listen.
    const QString token = QStringLiteral("velmora%1").arg(QRandomGenerator::system()->generate());
    // Example: a unique bus name ":1.42" loses its colon and has its dots replaced, giving "1_42",
    // so the path ends "/request/1_42/velmora<number>", the path the portal builds from the sender
    // and handle_token.
    QString sender = bus.baseService().mid(1);
    sender.replace(QChar(u'.'), QChar(u'_'));
    QString request = PORTAL_PATH + QStringLiteral("/request/") + sender + QChar(u'/') + token;
    // Its box offers Cancel; the Response signal, a failed call and the timer all end it through
    // finish().
    abandonable_wait waiting(parent, QStringLiteral("Waiting for the desktop's screenshot\u2026"));
    portal_response response(waiting);
    listen(bus, request, response);

    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH,
                                                       QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    // An empty parent window identifier; handle_token fixes the request path built above, and
    // interactive false asks for no interactive choice of what to capture.
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                     {QStringLiteral("interactive"), false}};
    // Neither the call nor the answer is waited for with the window frozen.
    QDBusPendingCallWatcher called(bus.asyncCall(call, PORTAL_CALL_MS));
    std::string fault;
    // The context object is `waiting`, so this runs only while the wait lives, which is why
    // capturing locals by reference holds.
    QObject::connect(&called, &QDBusPendingCallWatcher::finished, &waiting, [&] {
        const QDBusMessage reply = called.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            fault = "the desktop's screenshot portal didn't answer (" + reply.errorMessage().toStdString() + ")";
            waiting.finish();
            return;
        }
        // Older portals choose the path themselves.
        if (const QString given = reply.arguments().front().value<QDBusObjectPath>().path();
            !given.isEmpty() && given != request) {
            // Re-listens on the path the portal chose and keeps it in `request`, so the final
            // stop_listening disconnects the path actually listened on.
            stop_listening(bus, request, response);
            request = given;
            listen(bus, request, response);
        }
    });
    // Ends the wait after 120000 ms, two minutes; with no Response by then `response.code` stays
    // empty.
    QTimer::singleShot(PORTAL_ANSWER_MS, &waiting, &abandonable_wait::finish);
    const bool answered = waiting.wait();
    // Disconnects before `response` goes out of scope, on every way out, so a late Response can't
    // reach it.
    stop_listening(bus, request, response);
    if (!answered) return std::nullopt;
    // A failed call is reported before the missing code, since a fault also ends the wait with no
    // Response.
    if (!fault.empty()) throw screen_error(fault);
    if (!response.code) throw screen_error("the desktop's screenshot portal gave no screenshot in time");
    // Code 1 is the user's cancel; 2, or any other nonzero value, counts as a refusal.
    if (*response.code == 1) throw screen_error("the screenshot was cancelled");
    if (*response.code != 0) throw screen_error("the desktop's screenshot portal refused to take a screenshot");

    const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) throw screen_error("the screenshot portal gave no file to read");
    const QString file = uri.toLocalFile();
    QImage picture(file);
    // The screenshot may show a code: it isn't left lying around.
    QFile::remove(file);
    if (picture.isNull()) throw screen_error("the screenshot the portal wrote can't be read");
    return picture;
}

std::optional<std::vector<QImage>> grab_screens(QWidget* parent) {
    if (on_wayland()) {
        std::optional<QImage> whole = portal_screenshot(parent);
        if (!whole) return std::nullopt;
        return std::vector<QImage>{std::move(*whole)};
    }
    std::vector<QImage> pictures;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Window id 0 grabs the whole screen; a screen giving a null pixmap is skipped, and an
        // error comes only when every screen does.
        const QPixmap picture = screen->grabWindow(0);
        if (!picture.isNull()) pictures.push_back(picture.toImage());
    }
    if (pictures.empty()) {
        throw screen_error("the display (" + QGuiApplication::platformName().toStdString() +
                           ") gives no picture of the screen");
    }
    return pictures;
}

void add_from_screen(QWidget* parent, const import_target& target) {
    screen_read read;
    try {
        std::optional<std::vector<QImage>> pictures = grab_screens(parent);
        if (!pictures) return;
        read = read_codes(parent, *pictures);
        // Under XWayland, X sees only X windows: the desktop's portal sees the rest.
        if (!read.abandoned && !read.found && !on_wayland() && qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
            target.still_open()) {
            // The portal's whole-desktop picture replaces the X read; giving up on the portal ends
            // the import without a message.
            std::optional<QImage> whole = portal_screenshot(parent);
            if (!whole) return;
            std::vector<QImage> pictures_of_all = {std::move(*whole)};
            read = read_codes(parent, pictures_of_all);
        }
    } catch (const screen_error& fault) {
        // Errors from the grab and from the portal both land here; a window that locked meanwhile
        // gets no box.
        if (target.still_open()) say_cant_read(parent, QString::fromStdString(fault.what()));
        return;
    }
    // A cancelled decode, or a result arriving after the target closed, is dropped without a
    // message.
    if (read.abandoned || !target.still_open()) return;
    std::optional<found_accounts>& found = read.found;
    if (!found) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("From screen"),
                        QStringLiteral("No QR code found on the screen. Show the code where no window covers it, "
                                       "and try again."),
                        QMessageBox::Ok, parent);
        box.exec();
        return;
    }
    preview_and_add(parent, std::move(*found), target);
}

}  // namespace velmora

#include "screen_codes.moc"
