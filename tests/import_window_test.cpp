// Adding accounts from elsewhere, in the window: the preview, the file,
// clipboard, drop and screen sources that end in it, and the QR code dialog.
// Runs offscreen; the tests named OnX need a real X display (run under Xvfb).
#include "qr/qr.h"
#include "store/store.h"
#include "vault/open_store.h"
#include "window/account_dialogs.h"
#include "window/account_list.h"
#include "window/account_view.h"
#include "window/busy_work.h"
#include "window/codes_window.h"
#include "window/window_lock.h"
#include "window/import_preview.h"
#include "window/import_sources.h"
#include "window/qr_dialog.h"
#include "window/screen_codes.h"
#include "window/settings_tab.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

const std::string GITHUB = "otpauth://totp/GitHub:alice?secret=JBSWY3DPEHPK3PXP&issuer=GitHub";
const std::string EXAMPLE = "otpauth://totp/Example:bob%40example.com?secret=GEZDGNBVGY3TQOJQ&period=60";
const std::string COUNTER = "otpauth://hotp/Bank:carol?secret=KRUGKIDROVUWG2ZAMJZG653OEBTG66BA&counter=7";
const std::string STEAM = "otpauth://steam/Steam:dave?secret=ON2GKYLNEBVWK6JAMZXXEIDUMVZXI4ZB";

std::string uri_of(const entry& e) { return std::string(view(entry_uri(e))); }

std::vector<std::string> uris_of(const std::vector<entry>& accounts) {
    std::vector<std::string> out;
    for (const entry& e : accounts) out.push_back(uri_of(e));
    return out;
}

// Each URI as the store writes it, to compare with what was added.
std::vector<std::string> normalised(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const std::string& u : uris) out.push_back(uri_of(parse_entry(u)));
    return out;
}

// Plays the user at the next modal windows while `run` runs: each step handles
// one window as it shows and must close it. A modal window beyond the steps is
// a failure (it is cancelled so the test ends). Returns the titles seen.
using step = std::function<void(QWidget*)>;

std::vector<QString> with_modals(std::vector<step> steps, const std::function<void()>& run) {
    std::vector<QString> titles;
    std::size_t next = 0;
    QPointer<QWidget> handled;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || (handled == modal && modal->isVisible())) return;
        // A reading that takes long on a busy machine shows its busy box: not one of the steps.
        if (modal->objectName() == QLatin1String("busy")) return;
        handled = modal;
        titles.push_back(modal->windowTitle());
        if (next < steps.size()) {
            steps[next++](modal);
            // A step that failed before closing its window would leave the test waiting for ever.
            if (modal->isVisible()) {
                ADD_FAILURE() << "still open: " << modal->windowTitle().toStdString();
                static_cast<QDialog*>(modal)->reject();
            }
        } else {
            ADD_FAILURE() << "unexpected window: " << modal->windowTitle().toStdString();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) ADD_FAILURE() << box->text().toStdString();
            static_cast<QDialog*>(modal)->reject();
        }
    });
    poll.start(5);
    run();
    poll.stop();
    EXPECT_EQ(next, steps.size()) << "windows that never showed";
    return titles;
}

QTreeWidget* preview_list(QWidget* modal) { return modal->findChild<QTreeWidget*>(QStringLiteral("accounts")); }

QPushButton* button_starting(QWidget* modal, const QString& text) {
    for (QPushButton* b : modal->findChildren<QPushButton*>()) {
        if (b->text().startsWith(text)) return b;
    }
    return nullptr;
}

// Steps: press the preview's Add button; type into an input dialog; press a
// message box's button; note a message box's text and close it.
step add_all(std::vector<QString>* rows_seen = nullptr) {
    return [rows_seen](QWidget* modal) {
        QTreeWidget* list = preview_list(modal);
        ASSERT_NE(list, nullptr) << "not the preview: " << modal->windowTitle().toStdString();
        for (int i = 0; rows_seen != nullptr && i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows_seen->push_back(item->text(ISSUER_COLUMN) + QChar(u'|') + item->text(ACCOUNT_COLUMN));
        }
        QPushButton* add = button_starting(modal, QStringLiteral("Add "));
        ASSERT_NE(add, nullptr);
        add->click();
    };
}

step type_password(const std::string& text) {
    return [text](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->windowTitle().toStdString();
        EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
        dialog->setTextValue(QString::fromStdString(text));
        dialog->accept();
    };
}

step press(const QString& button_text) {
    return [button_text](QWidget* modal) {
        QPushButton* b = button_starting(modal, button_text);
        ASSERT_NE(b, nullptr) << "no button " << button_text.toStdString();
        b->click();
    };
}

step read_message(QString& text) {
    return [&text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << modal->windowTitle().toStdString();
        text = box->text();
        box->accept();
    };
}

// Collects what a source hands to the window.
struct added {
    std::vector<std::vector<entry>> calls;
    add_callback callback() {
        return [this](std::vector<entry> accounts) { calls.push_back(std::move(accounts)); };
    }
};

// A source's target: `store` to compare with, `add` to collect what it hands over.
import_target target_for(const open_store& store, added& add) {
    import_target target;
    target.store = &store;
    target.add = add.callback();
    return target;
}

// Runs the event loop until `done` or 20 s have passed.
void wait_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 20000) QTest::qWait(10);
}

// A store under a fresh folder holding `uris`.
struct StoreTest : velmora::test::TempFolder {
    std::optional<open_store> store;
    void open_with(const std::vector<std::string>& uris) {
        store = open_store::create(dir / "codes.txt.encrypted", "pw");
        std::vector<entry> accounts;
        for (const std::string& u : uris) accounts.push_back(parse_entry(u));
        if (!accounts.empty()) store->add(accounts);
    }
};

found_account found(const std::string& uri, std::string note = {}) { return {parse_entry(uri), std::move(note)}; }

// The QR codes of `texts` side by side on white, as one picture shows them.
QImage codes_side_by_side(const std::vector<std::string>& texts, int module_px = 4) {
    std::vector<QImage> codes;
    int width = 0, height = 0;
    for (const std::string& t : texts) {
        codes.push_back(qr_image(make_qr(t), module_px));
        width += codes.back().width() + 20;
        height = std::max(height, codes.back().height());
    }
    QImage picture(width + 20, height + 40, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    int x = 20;
    for (const QImage& code : codes) {
        painter.drawImage(x, 20, code);
        x += code.width() + 20;
    }
    return picture;
}

std::vector<std::string> codes_in(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::string> out;
    for (const secret& s : read_qr_codes_grey(grey.constBits(), grey.width(), grey.height(),
                                              static_cast<int>(grey.bytesPerLine()))) {
        out.emplace_back(view(s));
    }
    return out;
}

std::vector<std::string> codes_on_screen() {
    return codes_in(QGuiApplication::primaryScreen()->grabWindow(0).toImage());
}

struct scoped_variable {
    const char* name;
    std::optional<std::string> old;
    scoped_variable(const char* n, const char* value) : name(n) {
        if (const char* was = std::getenv(n)) old = was;
        if (value != nullptr) {
            setenv(n, value, 1);
        } else {
            unsetenv(n);
        }
    }
    ~scoped_variable() {
        if (old) {
            setenv(name, old->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
};

}  // namespace

// ---- the preview ----------------------------------------------------------

using Preview = StoreTest;

// Accounts the store holds, and second listings, are unchecked and can't be
// checked; the rest start checked; the button counts the checked ones.
TEST_F(Preview, RowsAreCheckedUnlessTheStoreHasThem) {
    open_with({EXAMPLE});
    found_accounts f;
    f.format = "Aegis vault";
    f.accounts = {found(GITHUB, "icon not kept"), found(EXAMPLE), found(COUNTER), found(GITHUB)};
    f.skipped = {"Yandex (Ivan): Yandex codes are not supported"};
    const auto p = make_import_preview(nullptr, std::move(f), *store);

    struct want_row {
        const char* issuer;
        const char* account;
        const char* kind;
        const char* note;
        bool checked, checkable;
    };
    const want_row want[] = {
        {"GitHub", "alice", "Time-based", "icon not kept", true, true},
        {"Example", "bob@example.com", "Time-based", "already in the store", false, false},
        {"Bank", "carol", "Counter-based", "", true, true},
        {"GitHub", "alice", "Time-based", "listed twice", false, false},
    };
    ASSERT_EQ(p->accounts->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QTreeWidgetItem* item = p->accounts->topLevelItem(i);
        EXPECT_EQ(item->text(ISSUER_COLUMN).toStdString(), want[i].issuer);
        EXPECT_EQ(item->text(ACCOUNT_COLUMN).toStdString(), want[i].account);
        EXPECT_EQ(item->text(KIND_COLUMN).toStdString(), want[i].kind);
        EXPECT_EQ(item->text(NOTE_COLUMN).toStdString(), want[i].note);
        EXPECT_EQ(item->checkState(ISSUER_COLUMN) == Qt::Checked, want[i].checked);
        EXPECT_EQ(item->flags().testFlag(Qt::ItemIsUserCheckable) && item->flags().testFlag(Qt::ItemIsEnabled),
                  want[i].checkable);
    }
    ASSERT_NE(p->skipped, nullptr);
    ASSERT_EQ(p->skipped->count(), 1);
    EXPECT_EQ(p->skipped->item(0)->text().toStdString(), "Yandex (Ivan): Yandex codes are not supported");
    EXPECT_EQ(p->parts, nullptr);

    EXPECT_EQ(p->add->text(), "Add 2 accounts");
    EXPECT_TRUE(p->add->isEnabled());
    EXPECT_EQ(uris_of(checked_accounts(*p)), normalised({GITHUB, COUNTER}));

    p->accounts->topLevelItem(0)->setCheckState(ISSUER_COLUMN, Qt::Unchecked);
    EXPECT_EQ(p->add->text(), "Add 1 account");
    EXPECT_EQ(uris_of(checked_accounts(*p)), normalised({COUNTER}));
    p->accounts->topLevelItem(2)->setCheckState(ISSUER_COLUMN, Qt::Unchecked);
    EXPECT_EQ(p->add->text(), "Add 0 accounts");
    EXPECT_FALSE(p->add->isEnabled());
    EXPECT_TRUE(checked_accounts(*p).empty());
}

TEST(PartsText, SaysWhichPartsAreReadAndWhichAreMissing) {
    struct parts_case {
        const char* rule;
        std::vector<migration_part> parts;
        const char* text;
    };
    const parts_case cases[] = {
        {"nothing read", {}, ""},
        {"a one-part export says nothing", {{0, 1, 5}}, ""},
        {"one part of three", {{1, 3, 5}},
         "Export in 3 parts: read part 2 of 3; parts 1 and 3 are missing; add them the same way."},
        {"a part read twice counts once", {{1, 3, 5}, {1, 3, 5}},
         "Export in 3 parts: read part 2 of 3; parts 1 and 3 are missing; add them the same way."},
        {"one part missing", {{0, 3, 5}, {2, 3, 5}},
         "Export in 3 parts: read parts 1 and 3 of 3; part 2 is missing; add it the same way."},
        {"every part", {{1, 2, -7}, {0, 2, -7}}, "Export in 2 parts: all 2 parts read."},
        {"two exports, one line each", {{0, 2, 1}, {0, 4, 2}, {1, 4, 2}, {3, 4, 2}},
         "Export in 2 parts: read part 1 of 2; part 2 is missing; add it the same way.\n"
         "Export in 4 parts: read parts 1, 2 and 4 of 4; part 3 is missing; add it the same way."},
    };
    for (const parts_case& c : cases) {
        EXPECT_EQ(parts_text(c.parts).toStdString(), c.text) << c.rule;
    }
}

TEST_F(Preview, ShowsTheMigrationPartsRead) {
    open_with({});
    found_accounts f;
    f.format = "Google Authenticator export";
    f.accounts = {found(GITHUB)};
    f.parts = {{1, 3, 99}};
    const auto p = make_import_preview(nullptr, std::move(f), *store);
    ASSERT_NE(p->parts, nullptr);
    EXPECT_TRUE(p->parts->text().contains("read part 2 of 3; parts 1 and 3 are missing"));
    EXPECT_EQ(p->skipped, nullptr);
    EXPECT_EQ(p->add->text(), "Add 1 account");
}

// Add hands over the checked accounts; Cancel hands over nothing; nothing found is said.
TEST_F(Preview, AddCancelAndNothingFound) {
    open_with({});
    const auto found_two = [] {
        found_accounts f;
        f.format = "otpauth URIs";
        f.accounts = {found(GITHUB), found(STEAM)};
        return f;
    };
    added add;
    with_modals({add_all()}, [&] { preview_and_add(nullptr, found_two(), target_for(*store, add)); });
    ASSERT_EQ(add.calls.size(), 1u);
    EXPECT_EQ(uris_of(add.calls[0]), normalised({GITHUB, STEAM}));

    with_modals({press(QStringLiteral("Cancel"))}, [&] { preview_and_add(nullptr, found_two(), target_for(*store, add)); });
    EXPECT_EQ(add.calls.size(), 1u);

    found_accounts none;
    none.format = "2FAS backup";
    none.skipped = {"Yandex (Ivan): Yandex codes are not supported"};
    QString message;
    with_modals({read_message(message)}, [&] { preview_and_add(nullptr, std::move(none), target_for(*store, add)); });
    EXPECT_EQ(message.toStdString(), "2FAS backup: no account found.\nYandex (Ivan): Yandex codes are not supported");
    EXPECT_EQ(add.calls.size(), 1u);
}

// ---- sources ----------------------------------------------------------------

using Sources = StoreTest;

// Two QR codes in one copied image: each read, both previewed, in reading order.
TEST_F(Sources, ClipboardImageWithTwoCodes) {
    open_with({});
    QGuiApplication::clipboard()->setImage(codes_side_by_side({GITHUB, COUNTER}));
    added add;
    std::vector<QString> rows;
    const auto titles = with_modals({add_all(&rows)}, [&] { add_from_clipboard(nullptr, target_for(*store, add)); });
    EXPECT_EQ(titles, std::vector<QString>{"Add accounts"});
    EXPECT_EQ(rows, (std::vector<QString>{"GitHub|alice", "Bank|carol"}));
    ASSERT_EQ(add.calls.size(), 1u);
    EXPECT_EQ(uris_of(add.calls[0]), normalised({GITHUB, COUNTER}));
}

// Transparent pixels count as white, as in image files: a code drawn on a
// transparent canvas is read.
TEST(AccountsInImage, TransparentBackgroundAndNoCode) {
    QImage picture(400, 400, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        const QImage code = qr_image(make_qr(GITHUB), 5);
        QImage dark_only = code.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < dark_only.height(); ++y) {
            for (int x = 0; x < dark_only.width(); ++x) {
                if (qGray(dark_only.pixel(x, y)) > 128) dark_only.setPixel(x, y, qRgba(0, 0, 0, 0));
            }
        }
        painter.drawImage(10, 10, dark_only);
    }
    const found_accounts f = accounts_in_image(picture);
    ASSERT_EQ(f.accounts.size(), 1u);
    EXPECT_EQ(uri_of(f.accounts[0].account), uri_of(parse_entry(GITHUB)));

    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_THROW(accounts_in_image(blank), format_error);

    // A code holding something else is listed as skipped, the others still read.
    const found_accounts mixed = accounts_in_image(codes_side_by_side({"hello", STEAM}));
    ASSERT_EQ(mixed.accounts.size(), 1u);
    EXPECT_EQ(mixed.accounts[0].account.kind, otp_kind::steam);
    ASSERT_EQ(mixed.skipped.size(), 1u);
    EXPECT_TRUE(mixed.skipped[0].starts_with("QR code 1: ")) << mixed.skipped[0];
}

TEST_F(Sources, ClipboardTextWithUris) {
    open_with({EXAMPLE});
    QGuiApplication::clipboard()->setText(QString::fromStdString("\n  " + EXAMPLE + "\n" + STEAM + "\n" + GITHUB + "\n"));
    added add;
    std::vector<QString> rows;
    with_modals({add_all(&rows)}, [&] { add_from_clipboard(nullptr, target_for(*store, add)); });
    EXPECT_EQ(rows, (std::vector<QString>{"Example|bob@example.com", "Steam|dave", "GitHub|alice"}));
    ASSERT_EQ(add.calls.size(), 1u);
    // The one the store holds was shown but not handed over.
    EXPECT_EQ(uris_of(add.calls[0]), normalised({STEAM, GITHUB}));

    QGuiApplication::clipboard()->setText(QStringLiteral("just some words"));
    QString message;
    with_modals({read_message(message)}, [&] { add_from_clipboard(nullptr, target_for(*store, add)); });
    EXPECT_TRUE(message.startsWith("Nothing was read from the clipboard: not a format Velmora reads"))
        << message.toStdString();
    EXPECT_EQ(add.calls.size(), 1u);
}

// An encrypted file: a wrong password is said, Try again asks again, the right
// one opens it. With the variable set, nothing is asked.
TEST_F(Sources, EncryptedFilePasswordFromDialogAndVariable) {
    open_with({});
    const fs::path vault = fs::path(VELMORA_FORMAT_FIXTURES) / "aegis_encrypted.json";
    added add;
    {
        scoped_variable unset(TRANSFER_PASSWORD_VARIABLE, nullptr);
        QString wrong;
        const auto titles = with_modals(
            {type_password("not it"),
             [&](QWidget* modal) {
                 wrong = qobject_cast<QMessageBox*>(modal)->text();
                 press(QStringLiteral("&Try again"))(modal);
             },
             type_password("test"), add_all()},
            [&] { add_from_paths(nullptr, {vault}, target_for(*store, add)); });
        EXPECT_EQ(titles, (std::vector<QString>{"File password", "Wrong password", "File password", "Add accounts"}));
        EXPECT_EQ(wrong.toStdString(), "The password doesn't open aegis_encrypted.json.");
        ASSERT_EQ(add.calls.size(), 1u);
        EXPECT_EQ(add.calls[0].size(), 2u);

        // Cancelling the question ends it quietly.
        with_modals({[](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); }},
                    [&] { add_from_paths(nullptr, {vault}, target_for(*store, add)); });
        EXPECT_EQ(add.calls.size(), 1u);
    }
    {
        scoped_variable set(TRANSFER_PASSWORD_VARIABLE, "test");
        const auto titles = with_modals({add_all()}, [&] { add_from_paths(nullptr, {vault}, target_for(*store, add)); });
        EXPECT_EQ(titles, std::vector<QString>{"Add accounts"});
        EXPECT_EQ(add.calls.size(), 2u);
    }
}

// A file of no known format, and a missing one, are named with the reason.
TEST_F(Sources, UnreadableFilesAreNamed) {
    open_with({});
    velmora::test::write_all(dir / "notes.txt", "shopping list\n");
    struct file_case {
        fs::path path;
        const char* message_start;
    };
    const file_case cases[] = {
        {dir / "notes.txt", "Nothing was read from notes.txt: not a format Velmora reads"},
        {dir / "gone.json", "Nothing was read from gone.json: "},
    };
    for (const file_case& c : cases) {
        added add;
        QString message;
        with_modals({read_message(message)}, [&] { add_from_paths(nullptr, {c.path}, target_for(*store, add)); });
        EXPECT_TRUE(message.startsWith(c.message_start)) << message.toStdString();
        EXPECT_TRUE(add.calls.empty());
    }
}

TEST(CanAddFrom, FilesImagesAndTextOnly) {
    struct mime_case {
        const char* rule;
        std::function<void(QMimeData&)> fill;
        bool takes;
    };
    const mime_case cases[] = {
        {"a local file", [](QMimeData& m) { m.setUrls({QUrl::fromLocalFile("/tmp/codes.txt")}); }, true},
        {"an image", [](QMimeData& m) { m.setImageData(QImage(4, 4, QImage::Format_RGB32)); }, true},
        {"text", [](QMimeData& m) { m.setText(QStringLiteral("otpauth://")); }, true},
        {"a web address only", [](QMimeData& m) { m.setUrls({QUrl("https://example.com/qr.png")}); }, false},
        {"nothing", [](QMimeData&) {}, false},
    };
    for (const mime_case& c : cases) {
        QMimeData m;
        c.fill(m);
        EXPECT_EQ(can_add_from(m), c.takes) << c.rule;
    }
}

// A file dropped on the window ends in the preview once the drop is over.
TEST_F(Sources, DroppedFile) {
    open_with({});
    velmora::test::write_all(dir / "codes.txt", GITHUB + "\n" + COUNTER + "\n");
    QWidget window;
    window.resize(300, 200);
    added add;
    accept_account_drops(&window, [&] { return target_for(*store, add); });
    EXPECT_TRUE(window.acceptDrops());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir / "codes.txt").string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());

    with_modals({add_all()}, [&] {
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        EXPECT_TRUE(drop.isAccepted());
        // Read once the drop is over, never inside it.
        EXPECT_TRUE(add.calls.empty());
        wait_until([&] { return !add.calls.empty(); });
    });
    ASSERT_EQ(add.calls.size(), 1u);
    EXPECT_EQ(uris_of(add.calls[0]), normalised({GITHUB, COUNTER}));

    QMimeData web;
    web.setUrls({QUrl("https://example.com/")});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    refused.ignore();
    QApplication::sendEvent(&window, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// ---- the QR code dialog -------------------------------------------------------

// The code drawn reads back as the account's URI: names with spaces and
// non-ASCII letters, every kind, and a URI long enough for a large code.
TEST(QrDialog, ReadsBackAsTheUri) {
    const std::string long_name(300, 'n');
    const std::string uris[] = {
        GITHUB, COUNTER, STEAM,
        "otpauth://totp/Caf%C3%A9%20M%C3%BCller:j%C3%BCrgen%20k?secret=GEZDGNBVGY3TQOJQ&algorithm=SHA512&digits=8",
        "otpauth://totp/Long:" + long_name + "?secret=" + std::string(160, 'A') + "&issuer=Long",
    };
    for (const std::string& uri : uris) {
        SCOPED_TRACE(uri.substr(0, 60));
        const entry account = parse_entry(uri);
        const auto d = make_qr_dialog(nullptr, account);
        const QImage picture = d->code->pixmap().toImage();
        const int modules = make_qr(view(entry_uri(account))).size + 2 * QR_QUIET_MODULES;
        EXPECT_EQ(picture.width() % modules, 0);
        EXPECT_GE(picture.width() / modules, QR_MIN_MODULE_PX);
        EXPECT_EQ(codes_in(picture), std::vector<std::string>{uri_of(account)});
        // The whole dialog as shown holds that one code and the warning.
        d->dialog->show();
        EXPECT_EQ(codes_in(d->dialog->grab().toImage()), std::vector<std::string>{uri_of(account)});
        // The warning is one whole line, shown clear of the code, that says the account can be copied.
        const QLabel& warning = *d->warning;
        EXPECT_TRUE(warning.isVisible());
        EXPECT_TRUE(warning.text().contains(QStringLiteral("copy the account"))) << warning.text().toStdString();
        EXPECT_FALSE(warning.text().contains(u'\n'));
        EXPECT_GE(warning.width(), warning.fontMetrics().horizontalAdvance(warning.text()));
        EXPECT_LT(warning.height(), 2 * warning.fontMetrics().lineSpacing());
        EXPECT_FALSE(warning.geometry().intersects(d->code->geometry()));
        d->dialog->close();
    }
}

TEST(QrImage, QuietZoneAndModuleSize) {
    const qr_matrix code = make_qr("x");
    const int m = 7;
    const QImage image = qr_image(code, m);
    ASSERT_EQ(image.width(), (code.size + 8) * m);
    ASSERT_EQ(image.height(), image.width());
    // The top-left finder pattern's corner module starts right after four light modules.
    for (int i = 0; i < 4 * m; ++i) {
        EXPECT_EQ(qGray(image.pixel(i, 4 * m)), 255) << i;
        EXPECT_EQ(qGray(image.pixel(4 * m, i)), 255) << i;
    }
    EXPECT_EQ(qGray(image.pixel(4 * m, 4 * m)), 0);
    EXPECT_EQ(qGray(image.pixel(5 * m - 1, 5 * m - 1)), 0);
}

// Escape closes the dialog, and its picture is gone once it has.
TEST(QrDialog, EscapeClosesAndThePictureGoes) {
    const auto d = make_qr_dialog(nullptr, parse_entry(GITHUB));
    d->dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d->dialog.get()));
    ASSERT_FALSE(d->code->pixmap().isNull());
    QTest::keyClick(d->dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(d->dialog->isVisible());
    EXPECT_EQ(d->dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(d->code->pixmap().isNull());
}

// ---- in the window ------------------------------------------------------------

namespace {

// Chooses `choice` in the next popup menu, noting the menu's entries.
void choose_in_menu(std::vector<QString>& texts, const QString& choice) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &texts, choice] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || !menu->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            texts.push_back(a->text());
            if (a->text() == choice) menu->setActiveAction(a);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll->start(5);
}

struct InWindow : velmora::test::InTempFolder {
    codes_window w{codes_window::options{}};
    // The window unlocked on a store holding `uris`, shown and active.
    void open_on(const std::vector<std::string>& uris) {
        {
            open_store store = open_store::create(STORE_PATH, "pw");
            std::vector<entry> accounts;
            for (const std::string& u : uris) accounts.push_back(parse_entry(u));
            store.add(accounts);
        }
        with_modals({type_password("pw")}, [&] { ASSERT_EQ(w.open(), 0); });
        w.widget()->show();
        QApplication::setActiveWindow(w.widget());
        wait_until([&] { return QApplication::activeWindow() == w.widget(); });
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (int row = 0; row < w.accounts().rowCount(); ++row) out.push_back(w.accounts().account(row).account_name);
        return out;
    }
};

}  // namespace

// "Show QR code" comes right after "Edit…" in a row's menu and shows that row's account.
TEST_F(InWindow, RowMenuShowsTheQrCode) {
    open_on({GITHUB, STEAM});
    std::vector<QString> entries;
    std::vector<std::string> read;
    const auto titles = with_modals({[&](QWidget* modal) {
                                        auto* code = modal->findChild<QLabel*>(QStringLiteral("code"));
                                        ASSERT_NE(code, nullptr);
                                        read = codes_in(code->pixmap().toImage());
                                        static_cast<QDialog*>(modal)->reject();
                                    }},
                                    [&] {
                                        choose_in_menu(entries, QStringLiteral("Show QR code"));
                                        w.show_menu(1, w.view().viewport()->mapToGlobal(w.view().parts_of(1).copy.center()));
                                    });
    EXPECT_EQ(titles, std::vector<QString>{"QR code"});
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "Edit…");
    EXPECT_EQ(entries[1], "Show QR code");
    EXPECT_EQ(read, std::vector<std::string>{uri_of(parse_entry(STEAM))});
}

// Ctrl+Shift+V and a drop on the window end in the store and the rows.
TEST_F(InWindow, PasteAndDropAddToTheStore) {
    open_on({GITHUB});
    QGuiApplication::clipboard()->setText(QString::fromStdString(GITHUB + "\n" + STEAM + "\n"));
    with_modals({add_all()}, [&] { QTest::keyClick(w.widget(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier); });
    EXPECT_EQ(names(), (std::vector<std::string>{"alice", "dave"}));

    velmora::test::write_all("more.txt", COUNTER + "\n");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(fs::absolute("more.txt").string()))});
    // As a drag comes: Qt hands the drop to the widget that took the drag's entry.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.widget(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    with_modals({add_all()}, [&] {
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.widget(), &drop);
        wait_until([&] { return w.accounts().rowCount() == 3; });
    });
    EXPECT_EQ(names(), (std::vector<std::string>{"alice", "dave", "carol"}));
    EXPECT_EQ(open_store::unlock(STORE_PATH, "pw").lines().size(), 3u);
}

// The Add account dialog offers From file… and From screen; either closes it first.
TEST_F(InWindow, AddDialogOffersFileAndScreen) {
    open_on({});
    QString message;
    const auto titles = with_modals({[](QWidget* modal) {
                                        EXPECT_NE(button_starting(modal, QStringLiteral("From &file…")), nullptr);
                                        press(QStringLiteral("From sc&reen"))(modal);
                                    },
                                    read_message(message)},
                                    [&] { w.add_account(); });
    EXPECT_EQ(titles, (std::vector<QString>{"Add account", "From screen"}));
    // Offscreen, the screen is the windows shown: the codes window, which shows no code.
    EXPECT_TRUE(message.startsWith("No QR code found on the screen.") ||
                message.startsWith("Velmora can't read the screen here: "))
        << message.toStdString();
}

// A reading that ends after the window locked shows nothing and adds nothing:
// no preview opens over the lock page. The lock comes while the image is read
// on its thread (queued before the reading starts, it is handled while the
// reading runs).
TEST_F(InWindow, AResultThatArrivesAfterTheLockIsDropped) {
    open_on({GITHUB});
    const std::string before = velmora::test::read_all(STORE_PATH);
    QGuiApplication::clipboard()->setImage(codes_side_by_side({STEAM, COUNTER}));
    QTimer::singleShot(0, &w, [this] { w.lock().lock(); });
    const auto titles = with_modals({}, [&] { add_from_clipboard(w.widget(), w.import_here()); });
    EXPECT_TRUE(titles.empty());
    EXPECT_TRUE(w.lock().is_locked());
    EXPECT_EQ(velmora::test::read_all(STORE_PATH), before);
    // Unlocked again, nothing of it turns up.
    auto* field = w.widget()->findChild<QLineEdit*>(QStringLiteral("unlock_password"));
    field->setText(QStringLiteral("pw"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_FALSE(w.lock().is_locked());
    EXPECT_EQ(names(), std::vector<std::string>{"alice"});
}

// The same for a file whose password is asked: the lock closes the question,
// and what it would have opened never shows.
TEST_F(InWindow, TheLockEndsAReadingThatWaitsForAPassword) {
    open_on({GITHUB});
    scoped_variable unset(TRANSFER_PASSWORD_VARIABLE, nullptr);
    const fs::path vault = fs::path(VELMORA_FORMAT_FIXTURES) / "aegis_encrypted.json";
    const auto titles = with_modals({[this](QWidget*) { w.lock().lock(); }},
                                    [&] { add_from_paths(w.widget(), {vault}, w.import_here()); });
    EXPECT_EQ(titles, std::vector<QString>{"File password"});
    EXPECT_TRUE(w.lock().is_locked());
    EXPECT_EQ(open_store::unlock(STORE_PATH, "pw").lines().size(), 1u);
}

// ---- on a real X display ---------------------------------------------------------

// A code shown in another window is read from the screen: offscreen, where
// the screen is the windows shown, and on X.
TEST_F(Sources, ScreenWithCodesOnXToo) {
    open_with({});
    QLabel shown;
    shown.setPixmap(QPixmap::fromImage(codes_side_by_side({GITHUB, STEAM}, 5)));
    shown.move(30, 30);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    // A busy X server may paint the window some time after it is mapped.
    wait_until([] { return codes_on_screen().size() == 2; });
    added add;
    std::vector<QString> rows;
    with_modals({add_all(&rows)}, [&] { add_from_screen(nullptr, target_for(*store, add)); });
    EXPECT_EQ(rows, (std::vector<QString>{"GitHub|alice", "Steam|dave"}));
    ASSERT_EQ(add.calls.size(), 1u);
    EXPECT_EQ(uris_of(add.calls[0]), normalised({GITHUB, STEAM}));

    QPixmap blank(shown.pixmap().size());
    blank.fill(Qt::white);
    shown.setPixmap(blank);
    wait_until([] { return codes_on_screen().empty(); });
    QString message;
    with_modals({read_message(message)}, [&] { add_from_screen(nullptr, target_for(*store, add)); });
    EXPECT_TRUE(message.startsWith("No QR code found on the screen.")) << message.toStdString();
    EXPECT_EQ(add.calls.size(), 1u);
}

// ---- the desktop's screenshot portal, played by this program on a private bus ----

namespace {

const QString PORTAL_NAME = QStringLiteral("org.freedesktop.portal.Desktop");

// Answers Screenshot as the portal does: the request's handle at once, then
// its Response signal with a PNG written to `folder` (or a cancel), or, when
// silent, nothing more.
struct fake_portal : QDBusVirtualObject {
    QString folder;
    bool cancel = false;
    bool silent = false;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
        if (call.member() != QLatin1String("Screenshot") || call.arguments().size() != 2) return false;
        const auto options = qdbus_cast<QVariantMap>(call.arguments()[1]);
        QString sender = call.service().mid(1);
        sender.replace(QChar(u'.'), QChar(u'_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QChar(u'/') +
                               options.value(QStringLiteral("handle_token")).toString();
        QDBusConnection bus = connection;
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (silent) return true;
        QTimer::singleShot(50, [this, bus, handle]() mutable {
            QVariantMap results;
            const QString file = folder + QStringLiteral("/Screenshot.png");
            if (!cancel) {
                codes_side_by_side({GITHUB, STEAM}).save(file);
                results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(file).toString());
            }
            QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            response << uint(cancel ? 1 : 0) << results;
            bus.send(response);
        });
        return true;
    }
};

int run_fake_portal(const QString& folder, const std::string& answer) {
    fake_portal portal;
    portal.folder = folder;
    portal.cancel = answer == "cancel";
    portal.silent = answer == "silent";
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
        !bus.registerService(PORTAL_NAME)) {
        return 1;
    }
    return QCoreApplication::exec();
}

}  // namespace

using Portal = velmora::test::TempFolder;

// The screenshot the portal gives is read and its file deleted; a cancel, and
// no portal at all, are screen_errors saying so.
TEST_F(Portal, ScreenshotReadAndDeleted) {
    if (std::getenv("VELMORA_TEST_PORTAL") == nullptr) GTEST_SKIP() << "needs a private session bus";
    struct portal_case {
        const char* answer;  // nullptr: no portal runs
        const char* fault;   // nullptr: the screenshot is read
    };
    const portal_case cases[] = {
        {"done", nullptr},
        {"cancel", "the screenshot was cancelled"},
        {nullptr, "the desktop's screenshot portal didn't answer"},
    };
    for (const portal_case& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "no portal");
        QProcess portal;
        if (c.answer != nullptr) {
            portal.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--fake-portal"), QString::fromStdString(dir.string()), c.answer});
            wait_until([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(PORTAL_NAME).value(); });
        }
        try {
            const std::optional<QImage> picture = portal_screenshot(nullptr);
            EXPECT_EQ(c.fault, nullptr);
            ASSERT_TRUE(picture.has_value());
            const found_accounts f = accounts_in_image(*picture);
            ASSERT_EQ(f.accounts.size(), 2u);
            EXPECT_EQ(f.accounts[0].account.account_name, "alice");
            EXPECT_EQ(f.accounts[1].account.kind, otp_kind::steam);
        } catch (const screen_error& fault) {
            ASSERT_NE(c.fault, nullptr) << fault.what();
            EXPECT_TRUE(std::string(fault.what()).starts_with(c.fault)) << fault.what();
        }
        EXPECT_TRUE(fs::is_empty(dir)) << "the screenshot's file was left";
        portal.kill();
        portal.waitForFinished();
        wait_until([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(PORTAL_NAME).value(); });
    }
}

// A portal that takes its time never freezes the window: the wait offers
// Cancel, which returns at once with nothing.
TEST_F(Portal, AWaitForASilentPortalEndsWithCancel) {
    if (std::getenv("VELMORA_TEST_PORTAL") == nullptr) GTEST_SKIP() << "needs a private session bus";
    QProcess portal;
    portal.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--fake-portal"), QString::fromStdString(dir.string()), QStringLiteral("silent")});
    wait_until([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(PORTAL_NAME).value(); });
    QTimer poll;
    bool cancelled = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (cancelled || modal == nullptr || modal->objectName() != QLatin1String("busy")) return;
        cancelled = true;
        press(QStringLiteral("Cancel"))(modal);
    });
    poll.start(5);
    EXPECT_EQ(portal_screenshot(nullptr), std::nullopt);
    EXPECT_TRUE(cancelled);
    portal.kill();
    portal.waitForFinished();
    wait_until([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(PORTAL_NAME).value(); });
}

// Pictures of the preview and the QR code dialog as X shows them, for a person to look at.
TEST_F(Preview, OnXScreenshots) {
    const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR");
    if (QGuiApplication::platformName() != QLatin1String("xcb") || folder == nullptr) {
        GTEST_SKIP() << "needs X and VELMORA_SCREENSHOT_DIR";
    }
    fs::create_directories(folder);
    const auto screenshot = [&](QWidget* shown, const char* name) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        const QRect frame = shown->frameGeometry().adjusted(-10, -10, 10, 10);
        // Taken once two pictures in a row agree: the window is painted and settled.
        QImage last, now;
        wait_until([&] {
            last = now;
            QTest::qWait(100);
            now = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(frame);
            return !now.isNull() && now == last;
        });
        EXPECT_TRUE(now.save(QString::fromStdString((fs::path(folder) / name).string())));
    };

    open_with({EXAMPLE});
    found_accounts f;
    f.format = "Google Authenticator export";
    f.accounts = {found(GITHUB, "icon not kept"), found(EXAMPLE), found(COUNTER), found(STEAM)};
    f.skipped = {"Legacy (old@example.com): MD5 codes are not supported"};
    f.parts = {{1, 3, 4}};
    const auto p = make_import_preview(nullptr, std::move(f), *store);
    p->dialog->move(40, 40);
    p->dialog->show();
    screenshot(p->dialog.get(), "import_preview.png");
    p->dialog->close();

    const auto d = make_qr_dialog(nullptr, parse_entry(GITHUB));
    d->dialog->move(40, 40);
    d->dialog->show();
    screenshot(d->dialog.get(), "qr_dialog.png");
    // What X shows is a code a reader takes.
    EXPECT_EQ(codes_on_screen(), std::vector<std::string>{uri_of(parse_entry(GITHUB))});
    d->dialog->close();
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--fake-portal") {
        QGuiApplication app(argc, argv);
        return run_fake_portal(QString::fromLocal8Bit(argv[2]), argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The windows under test show no word of this machine's clock, unless a test gives one.
    setenv("VELMORA_CLOCK_STATUS", "synchronised", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
