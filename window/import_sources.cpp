#include "window/import_sources.h"

#include "qr/qr.h"
#include "store/files.h"
#include "window/codes_window.h"
#include "window/settings_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr int BUSY_POLL_MS = 10;

struct cursor_guard {
    explicit cursor_guard(Qt::CursorShape shape) { QApplication::setOverrideCursor(shape); }
    ~cursor_guard() { QApplication::restoreOverrideCursor(); }
    cursor_guard(const cursor_guard&) = delete;
    cursor_guard& operator=(const cursor_guard&) = delete;
};

// Runs `ask` on the thread the widgets live on, from whichever thread calls.
std::optional<secret> on_gui_thread(const std::function<std::optional<secret>()>& ask) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) return ask();
    std::optional<secret> answer;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { answer = ask(); }, Qt::BlockingQueuedConnection);
    return answer;
}

std::optional<secret> ask_file_password(QWidget* parent, const QString& name) {
    // The busy cursor is for the reading, not for this question.
    cursor_guard arrow(Qt::ArrowCursor);
    QInputDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("File password"));
    dialog.setLabelText(QStringLiteral("Password of %1:").arg(name));
    dialog.setTextEchoMode(QLineEdit::Password);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return take_password(dialog);
}

bool try_again(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Wrong password"), text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* again = box.addButton(QStringLiteral("&Try again"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(again);
    box.exec();
    return box.clickedButton() == again;
}

// Appends what `more` found to `into`; `into` keeps its format name unless it has none.
void merge(found_accounts& into, found_accounts more) {
    if (into.format.empty()) into.format = std::move(more.format);
    for (auto& a : more.accounts) into.accounts.push_back(std::move(a));
    for (auto& s : more.skipped) into.skipped.push_back(std::move(s));
    for (const auto& p : more.parts) into.parts.push_back(p);
}

// One file's accounts; nothing when the user gave up on its password. Other
// failures throw format_error or store_error.
std::optional<found_accounts> read_path(QWidget* parent, const fs::path& path) {
    const QString name = QString::fromStdString(path.filename().string());
    const char* set = std::getenv(TRANSFER_PASSWORD_VARIABLE);
    bool from_variable = set != nullptr;
    for (;;) {
        bool cancelled = false;
        const password_source password = [&]() -> std::optional<secret> {
            if (from_variable) return make_secret(set);
            std::optional<secret> given = on_gui_thread([&] { return ask_file_password(parent, name); });
            cancelled = !given;
            return given;
        };
        std::optional<found_accounts> found;
        try {
            run_busy([&] {
                const secret bytes = read_file(path);
                found = read_accounts(view(bytes), password);
            });
            return found;
        } catch (const wrong_password&) {
            if (cancelled) return std::nullopt;
            const QString text = from_variable
                ? QStringLiteral("The password in $%1 doesn't open %2.")
                      .arg(QString::fromLatin1(TRANSFER_PASSWORD_VARIABLE), name)
                : QStringLiteral("The password doesn't open %1.").arg(name);
            if (!try_again(parent, text)) return std::nullopt;
            from_variable = false;
        }
    }
}

void say_nothing_to_add(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Nothing to add"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::vector<fs::path> local_files(const QMimeData& data) {
    std::vector<fs::path> paths;
    if (!data.hasUrls()) return paths;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    }
    return paths;
}

// Text itself: QMimeData::hasText() is true for web addresses alone too.
bool has_plain_text(const QMimeData& data) { return data.hasFormat(QStringLiteral("text/plain")); }

// Reads what `data` holds; `where` names it in messages ("clipboard").
void add_from_mime(QWidget* parent, const QMimeData& data, const QString& where, const open_store& store,
                   const add_callback& add) {
    if (const std::vector<fs::path> paths = local_files(data); !paths.empty()) {
        add_from_paths(parent, paths, store, add);
        return;
    }
    try {
        if (data.hasImage()) {
            const QImage image = qvariant_cast<QImage>(data.imageData());
            found_accounts found;
            run_busy([&] { found = accounts_in_image(image); });
            preview_and_add(parent, std::move(found), store, add);
            return;
        }
        if (has_plain_text(data)) {
            QByteArray utf8 = data.text().toUtf8();
            const secret text(utf8.constData(), utf8.constData() + utf8.size());
            OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
            found_accounts found = read_accounts(view(text), [] { return std::optional<secret>(); });
            preview_and_add(parent, std::move(found), store, add);
            return;
        }
        say_nothing_to_add(parent, QStringLiteral("The %1 holds no file, image or text.").arg(where));
    } catch (const std::exception& fault) {
        say_nothing_to_add(parent, QStringLiteral("Nothing was read from the %1: %2")
                                       .arg(where, QString::fromStdString(fault.what())));
    }
}

// Takes drops on a window: a copy of what was dropped is read once the drag is over.
class drop_target : public QObject {
public:
    drop_target(QWidget* window, const open_store& store, add_callback add)
        : QObject(window), window_(window), store_(store), add_(std::move(add)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                if (!can_add_from(*drag->mimeData())) return false;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (!can_add_from(*drop->mimeData())) return false;
                auto copy = std::make_shared<QMimeData>();
                const QMimeData& from = *drop->mimeData();
                if (from.hasUrls()) copy->setUrls(from.urls());
                if (from.hasImage()) copy->setImageData(from.imageData());
                if (has_plain_text(from)) copy->setText(from.text());
                drop->acceptProposedAction();
                QTimer::singleShot(0, window_, [this, copy] { add_from_drop(window_, *copy, store_, add_); });
                return true;
            }
            default: return QObject::eventFilter(watched, event);
        }
    }

private:
    QWidget* window_;
    const open_store& store_;
    add_callback add_;
};

}  // namespace

void run_busy(const std::function<void()>& work) {
    cursor_guard busy(Qt::BusyCursor);
    std::future<void> done = std::async(std::launch::async, work);
    const auto ready = [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    if (!ready()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (ready()) loop.quit();
        });
        poll.start(BUSY_POLL_MS);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    done.get();
}

found_accounts accounts_in_image(const QImage& image) {
    // Transparent pixels are laid on white, as the image reader does for files.
    QImage grey(image.size(), QImage::Format_Grayscale8);
    grey.fill(255);
    {
        QPainter painter(&grey);
        painter.drawImage(0, 0, image);
    }
    std::vector<secret> codes;
    try {
        codes = read_qr_codes_grey(grey.constBits(), grey.width(), grey.height(),
                                   static_cast<int>(grey.bytesPerLine()));
    } catch (const qr_error& fault) {
        grey.fill(255);
        throw format_error(std::string("image: ") + fault.what());
    }
    // The pixels may show a key's code; they go as soon as they are read.
    grey.fill(255);
    if (codes.empty()) throw format_error("no QR code found in the image");

    found_accounts found;
    found.format = "QR code image";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string where = "QR code " + std::to_string(i + 1) + ": ";
        try {
            found_accounts more = read_accounts(view(codes[i]), [] { return std::optional<secret>(); });
            more.format.clear();
            merge(found, std::move(more));
        } catch (const format_error& fault) {
            found.skipped.push_back(where + fault.what());
        }
    }
    return found;
}

void add_from_paths(QWidget* parent, const std::vector<fs::path>& paths, const open_store& store,
                    const add_callback& add) {
    found_accounts found;
    std::vector<std::string> failures;
    for (const fs::path& path : paths) {
        try {
            if (std::optional<found_accounts> more = read_path(parent, path)) merge(found, std::move(*more));
        } catch (const std::exception& fault) {
            failures.push_back(path.filename().string() + ": " + fault.what());
        }
    }
    if (paths.size() > 1) found.format = std::to_string(paths.size()) + " files";
    if (found.accounts.empty() && !failures.empty()) {
        QString text = QStringLiteral("Nothing was read from ");
        for (const std::string& line : failures) text += QString::fromStdString(line) + QChar(u'\n');
        for (const std::string& line : found.skipped) text += QString::fromStdString(line) + QChar(u'\n');
        say_nothing_to_add(parent, text.trimmed());
        return;
    }
    if (found.format.empty()) return;  // the only file's password was given up
    for (std::string& line : failures) found.skipped.push_back(std::move(line));
    preview_and_add(parent, std::move(found), store, add);
}

void add_from_file(QWidget* parent, const open_store& store, const add_callback& add) {
    const QString chosen = QFileDialog::getOpenFileName(parent, QStringLiteral("Add accounts from a file"));
    if (chosen.isEmpty()) return;
    add_from_paths(parent, {fs::path(chosen.toStdString())}, store, add);
}

void add_from_clipboard(QWidget* parent, const open_store& store, const add_callback& add) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        say_nothing_to_add(parent, QStringLiteral("The clipboard is empty."));
        return;
    }
    add_from_mime(parent, *data, QStringLiteral("clipboard"), store, add);
}

void add_from_drop(QWidget* parent, const QMimeData& dropped, const open_store& store, const add_callback& add) {
    add_from_mime(parent, dropped, QStringLiteral("dropped data"), store, add);
}

bool can_add_from(const QMimeData& data) {
    return !local_files(data).empty() || data.hasImage() || has_plain_text(data);
}

void accept_account_drops(QWidget* window, const open_store& store, add_callback add) {
    window->setAcceptDrops(true);
    window->installEventFilter(new drop_target(window, store, std::move(add)));
}

}  // namespace velmora
