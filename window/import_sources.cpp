/*
 * Turns files, clipboard contents and dropped data into found accounts and hands them to the
 * preview. Files go through read_path one at a time: each is read on a busy worker, while
 * passwords are asked for on the window's thread. Mime data is sorted into local files, an image
 * or plain text, in that order. Image codes and text go through read_accounts with no password at
 * all. Each entry point checks target.still_open before starting, and again after any read that
 * could have outlasted a lock.
 */
#include "window/import_sources.h"

#include "qr/qr.h"
#include "store/files.h"
#include "window/busy_work.h"
#include "window/password_dialogs.h"
#include "window/secret_text.h"
#include "window/settings_tab.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Only the Try again button returns true. Cancel, Escape or closing the box all count as giving
// up. Plain text format keeps a file name from being read as markup.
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
    // The first non-empty format name wins, so results merged into one that already has a name
    // keep the outer name.
    if (into.format.empty()) into.format = std::move(more.format);
    for (auto& a : more.accounts) into.accounts.push_back(std::move(a));
    for (auto& s : more.skipped) into.skipped.push_back(std::move(s));
    for (const auto& p : more.parts) into.parts.push_back(p);
}

// One file's accounts, read on a thread of its own; nothing when the user gave
// up (on the reading, or on a password). Other failures throw format_error or
// store_error. A password is asked for here, on the window's thread, once the
// reading says the file needs one; the thread gets a copy of its own.
std::optional<found_accounts> read_path(QWidget* parent, const fs::path& path) {
    const QString name = QString::fromStdString(path.filename().string());
    std::optional<secret> password;
    // from_variable only picks the wording of the failure message. The variable's password is
    // tried first without asking.
    bool from_variable = false;
    if (const char* set = std::getenv(TRANSFER_PASSWORD_VARIABLE)) {
        password = make_secret(set);
        from_variable = true;
    }
    // The loop ends when the file reads, when run_busy gives nothing because Cancel was pressed,
    // or when the user gives up on a password. For example, with the variable set but wrong, the
    // first pass fails and the box names the variable. Try again clears from_variable and shows
    // the dialog, so a second wrong password gets the plain wording.
    for (;;) {
        try {
            return run_busy<found_accounts>(parent, QStringLiteral("Reading %1\u2026").arg(name),
                                            [path, given = password] {
                                                const secret bytes = read_file(path);
                                                return read_accounts(view(bytes), [&given] { return given; });
                                            });
        } catch (const wrong_password&) {
            // With no password tried yet (first pass, variable unset), this goes straight to the
            // dialog. Only a password that was actually tried brings up Try again.
            if (password) {
                const QString text = from_variable
                    ? QStringLiteral("The password in $%1 doesn't open %2.")
                          .arg(QString::fromLatin1(TRANSFER_PASSWORD_VARIABLE), name)
                    : QStringLiteral("The password doesn't open %1.").arg(name);
                if (!try_again(parent, text)) return std::nullopt;
                from_variable = false;
            }
            password = ask_password(parent, QStringLiteral("File password"), QStringLiteral("Password of %1:").arg(name));
            if (!password) return std::nullopt;
        }
    }
}

void say_nothing_to_add(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Nothing to add"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Only local file URLs count. Web addresses are passed over, so data holding only links yields no
// paths.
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
void add_from_mime(QWidget* parent, const QMimeData& data, const QString& where, const import_target& target) {
    // Local files take precedence over an image or text in the same data, so data holding both is
    // read as files only.
    if (!target.still_open()) return;
    if (const std::vector<fs::path> paths = local_files(data); !paths.empty()) {
        add_from_paths(parent, paths, target);
        return;
    }
    try {
        std::optional<found_accounts> found;
        if (data.hasImage()) {
            const QImage image = qvariant_cast<QImage>(data.imageData());
            // The image is captured by value, so the worker reads its own copy.
            found = run_busy<found_accounts>(parent, QStringLiteral("Reading the QR codes of the image\u2026"),
                                             [image] { return accounts_in_image(image); });
        } else if (has_plain_text(data)) {
            // add_from_text runs its own busy work and reports its own failures, so this branch
            // returns at once.
            add_from_text(parent, take_secret(data.text()), where, target);
            return;
        } else {
            say_nothing_to_add(parent, QStringLiteral("The %1 holds no file, image or text.").arg(where));
            return;
        }
        // found is empty when the reading was cancelled, and then nothing is shown.
        if (found) preview_and_add(parent, std::move(*found), target);
    } catch (const std::exception& fault) {
        // A failure that arrives after the window locked is dropped unshown, just as a result
        // would be.
        if (!target.still_open()) return;
        say_nothing_to_add(parent, QStringLiteral("Nothing was read from the %1: %2")
                                       .arg(where, QString::fromStdString(fault.what())));
    }
}

}  // namespace

void add_from_text(QWidget* parent, secret text, const QString& where, const import_target& target) {
    if (!target.still_open()) return;
    try {
        // The secret is moved into a shared block, and the worker captures only the pointer to it.
        auto shared = std::make_shared<secret>(std::move(text));
        std::optional<found_accounts> found =
            run_busy<found_accounts>(parent, QStringLiteral("Reading the text\u2026"), [shared] {
                // Text is never given a password: the callback always answers with nothing.
                return read_accounts(view(*shared), [] { return std::optional<secret>(); });
            });
        if (found) preview_and_add(parent, std::move(*found), target);
    } catch (const std::exception& fault) {
        if (!target.still_open()) return;
        say_nothing_to_add(parent, QStringLiteral("Nothing was read from the %1: %2")
                                       .arg(where, QString::fromStdString(fault.what())));
    }
}

namespace {

// Takes drops on a window: a copy of what was dropped is read once the drag is over.
class drop_target : public QObject {
public:
    // The filter is a child of the window, so Qt destroys it together with the window.
    drop_target(QWidget* window, std::function<import_target()> target)
        : QObject(window), window_(window), target_(std::move(target)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDropEvent*>(event);
                // Returning false leaves data that can't be read to the window's normal handling
                // instead of accepting the drag.
                if (!can_add_from(*drag->mimeData())) return false;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                if (!can_add_from(*drop->mimeData())) return false;
                // The drop's own data isn't used after this event returns. Its URLs, image and
                // text are copied into new data held by a shared_ptr, so they live until the
                // delayed read.
                auto copy = std::make_shared<QMimeData>();
                const QMimeData& from = *drop->mimeData();
                if (from.hasUrls()) copy->setUrls(from.urls());
                if (from.hasImage()) copy->setImageData(from.imageData());
                if (has_plain_text(from)) copy->setText(from.text());
                drop->acceptProposedAction();
                // singleShot(0) defers the read to a later pass of the event loop, once the drop
                // has been answered. With window_ as context, the call is dropped if the window is
                // gone by then. target_() is called now, so the read works for the target current
                // at drop time.
                QTimer::singleShot(0, window_, [this, copy, target = target_()] { add_from_drop(window_, *copy, target); });
                return true;
            }
            default: return QObject::eventFilter(watched, event);
        }
    }

private:
    QWidget* window_;
    std::function<import_target()> target_;
};

}  // namespace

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
        // The grey pixels are wiped on failure too, before the error leaves.
        grey.fill(255);
        throw format_error(std::string("image: ") + fault.what());
    }
    // The pixels may show a key's code; they go as soon as they are read.
    grey.fill(255);
    if (codes.empty()) throw format_error("no QR code found in the image");

    found_accounts found;
    found.format = "QR code image";
    // Each code is read on its own. A failing one becomes a skipped line numbered from 1 (for
    // example "QR code 2: ..."), and the other codes still count.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::string where = "QR code " + std::to_string(i + 1) + ": ";
        try {
            found_accounts more = read_accounts(view(codes[i]), [] { return std::optional<secret>(); });
            // Only "QR code image" is shown as the format; each code's own format name is dropped.
            more.format.clear();
            merge(found, std::move(more));
        } catch (const format_error& fault) {
            found.skipped.push_back(where + fault.what());
        }
    }
    return found;
}

void add_from_paths(QWidget* parent, const std::vector<fs::path>& paths, const import_target& target) {
    if (!target.still_open()) return;
    found_accounts found;
    std::vector<std::string> failures;
    for (const fs::path& path : paths) {
        try {
            std::optional<found_accounts> more = read_path(parent, path);
            // A lock during the reading ends everything, including files already read.
            if (!target.still_open()) return;  // the window locked meanwhile: what was read goes
            if (more) merge(found, std::move(*more));
        } catch (const std::exception& fault) {
            if (!target.still_open()) return;
            failures.push_back(path.filename().string() + ": " + fault.what());
        }
    }
    // With several files the preview's format reads, for example, "3 files"; a single file keeps
    // its own format.
    if (paths.size() > 1) found.format = std::to_string(paths.size()) + " files";
    // When nothing was found and something failed, a message box lists the failures and any
    // skipped lines instead of opening a preview.
    if (found.accounts.empty() && !failures.empty()) {
        QString text = QStringLiteral("Nothing was read from ");
        for (const std::string& line : failures) text += QString::fromStdString(line) + QChar(u'\n');
        for (const std::string& line : found.skipped) text += QString::fromStdString(line) + QChar(u'\n');
        say_nothing_to_add(parent, text.trimmed());
        return;
    }
    // With several files the format was just set, so even when every file was given up the preview
    // is reached, and preview_and_add says that nothing was found.
    if (found.format.empty()) return;  // the only file was given up
    // Failed files are shown in the preview as skipped lines, after those the files themselves
    // reported.
    for (std::string& line : failures) found.skipped.push_back(std::move(line));
    preview_and_add(parent, std::move(found), target);
}

void add_from_file(QWidget* parent, const import_target& target) {
    const QString chosen = QFileDialog::getOpenFileName(parent, QStringLiteral("Add accounts from a file"));
    // A cancelled dialog gives an empty name. The lock is checked again because the dialog may
    // have stayed open for a long time.
    if (chosen.isEmpty() || !target.still_open()) return;
    add_from_paths(parent, {fs::path(chosen.toStdString())}, target);
}

void add_from_clipboard(QWidget* parent, const import_target& target) {
    // The clipboard can have no data at all, so the pointer is checked before use.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        say_nothing_to_add(parent, QStringLiteral("The clipboard is empty."));
        return;
    }
    add_from_mime(parent, *data, QStringLiteral("clipboard"), target);
}

void add_from_drop(QWidget* parent, const QMimeData& dropped, const import_target& target) {
    add_from_mime(parent, dropped, QStringLiteral("dropped data"), target);
}

bool can_add_from(const QMimeData& data) {
    // The same three cases as add_from_mime, so a drop is accepted exactly when it wouldn't be
    // answered with "holds no file, image or text".
    return !local_files(data).empty() || data.hasImage() || has_plain_text(data);
}

void accept_account_drops(QWidget* window, std::function<import_target()> target) {
    // Without setAcceptDrops, Qt doesn't deliver drag events to the window at all.
    window->setAcceptDrops(true);
    window->installEventFilter(new drop_target(window, std::move(target)));
}

}  // namespace velmora
