// The windowed mode under QT_QPA_PLATFORM=offscreen, with the password dialog
// answered from inside the test.
#include "codes/search.h"
#include "formats/formats.h"
#include "formats/formats.h"
#include "store/files.h"
#include "store/store.h"
#include "vault/backups.h"
#include "vault/open_store.h"
#include "vault/transfer.h"
#include "window/account_dialogs.h"
#include "window/account_list.h"
#include "window/account_view.h"
#include "window/appearance.h"
#include "window/assets.h"
#include "window/clipboard_keeper.h"
#include "window/codes_window.h"
#include "window/import_preview.h"
#include "window/search_provider.h"
#include "window/settings_file.h"
#include "window/settings_tab.h"
#include "window/window_lock.h"
#include "tests/fault_of.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace fs = std::filesystem;
using namespace velmora;
using velmora::test::read_all;

namespace {

// RFC 6238's SHA-1 key "12345678901234567890" in Base32; its codes at counters 0
// and 1 are 755224 and 287082 (RFC 4226, appendix D).
const std::string RFC_KEY = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
const std::string RFC_ENTRY = "otpauth://totp/RFC:rfc@example.com?secret=" + RFC_KEY;

using options = codes_window::options;

options classic(std::function<std::int64_t()> clock = unix_now_ms) {
    options how;
    how.clock = std::move(clock);
    return how;
}

options desktop(std::function<std::int64_t()> clock = unix_now_ms) {
    options how = classic(std::move(clock));
    how.desktop = true;
    return how;
}

std::function<std::int64_t()> fixed_clock(std::int64_t ms) {
    return [ms] { return ms; };
}

// ---- the window's parts, as a user finds them ----------------------------------

template <class T>
T* find(const codes_window& w, const char* name) {
    T* found = w.widget()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QLineEdit* search(const codes_window& w) { return find<QLineEdit>(w, "search"); }
QPushButton* add_button(const codes_window& w) { return find<QPushButton>(w, "add"); }
QTabWidget* tabs(const codes_window& w) { return w.widget()->findChild<QTabWidget*>(); }
QWidget* codes_tab(const codes_window& w) { return find<QWidget>(w, "codes_tab"); }
QWidget* settings(const codes_window& w) { return find<QWidget>(w, "settings_tab"); }
QLabel* label(const codes_window& w, const char* name) { return find<QLabel>(w, name); }

int row_count(const codes_window& w) { return w.accounts().rowCount(); }

// Row `row` scrolled into view; its parts where they stand now.
row_parts in_view(codes_window& w, int row) {
    w.view().scrollTo(w.accounts().index(row));
    return w.view().parts_of(row);
}

// One text of every row shown, top to bottom.
std::vector<std::string> texts(codes_window& w, QString row_texts::*part) {
    std::vector<std::string> out;
    for (int row = 0; row < row_count(w); ++row) out.push_back((w.view().texts_of(row).*part).toStdString());
    return out;
}

QString code_shown(codes_window& w, int row) { return w.view().texts_of(row).code; }

// A left click on a row's button, as the mouse gives it.
void click(codes_window& w, int row, row_button button = row_button::copy) {
    const row_parts parts = in_view(w, row);
    const QRect& on = button == row_button::copy ? parts.copy : parts.next;
    ASSERT_FALSE(on.isEmpty()) << "row " << row << " has no such button";
    QTest::mouseClick(w.view().viewport(), Qt::LeftButton, {}, on.center());
}

// The row whose button has the keyboard focus in the window, if any.
std::optional<int> focused_row(const codes_window& w) {
    if (w.widget()->focusWidget() != &w.view()) return std::nullopt;
    return w.accounts().focused();
}

// The rows the search shows, as indexes of the store's lines.
std::vector<std::size_t> shown_lines(const codes_window& w) {
    std::vector<std::size_t> lines;
    for (int row = 0; row < row_count(w); ++row) lines.push_back(w.accounts().line_of(row));
    return lines;
}

// The rows wholly in view, top to bottom.
std::vector<int> rows_in_view(const codes_window& w) {
    std::vector<int> rows;
    const QRect area = w.view().viewport()->rect();
    for (int row = 0; row < row_count(w); ++row) {
        if (area.contains(w.view().visualRect(w.accounts().index(row)))) rows.push_back(row);
    }
    return rows;
}

// Lets the window lay itself out and paint.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Types `password` on the lock page and presses Unlock; whether the window unlocked.
bool unlock_window(codes_window& w, const std::string& password) {
    find<QLineEdit>(w, "unlock_password")->setText(QString::fromStdString(password));
    find<QPushButton>(w, "unlock")->click();
    return !w.lock().is_locked();
}

// ---- modal windows, answered as a user would ----------------------------------

// Plays the part of the user at the next modal windows: each step handles one
// window as it shows, and records its title.
struct modal_script {
    std::vector<std::function<void(QWidget*)>> steps;
    std::vector<QString> titles;
    // Owns the poll: a script that goes before all its windows showed stops watching.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    std::size_t done() const { return titles.size(); }
};

void play(modal_script& script) {
    auto* poll = new QTimer(script.owner.get());
    auto handled = std::make_shared<QPointer<QWidget>>();  // the window the last step was for
    QObject::connect(poll, &QTimer::timeout, [poll, handled, &script] {
        QWidget* modal = QApplication::activeModalWidget();
        // A reading that takes long on a busy machine shows its busy box: not one of the steps.
        if (modal != nullptr && modal->objectName() == QLatin1String("busy")) return;
        if (script.done() < script.steps.size() && modal != nullptr && modal->isVisible() && modal != *handled) {
            *handled = modal;
            script.titles.push_back(modal->windowTitle());
            // The step runs once the poll has returned: a step whose button opens
            // another modal window leaves the poll free to answer that one too.
            QTimer::singleShot(0, modal, [&script, step = script.done() - 1, modal] { script.steps[step](modal); });
        }
        if (script.done() == script.steps.size()) poll->stop();
    });
    poll->start(5);
}

// Steps: type into an input dialog and press OK; cancel; acknowledge a message box.
std::function<void(QWidget*)> answer(const std::string& text) {
    return [text](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->windowTitle().toStdString();
        EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
        dialog->setTextValue(QString::fromStdString(text));
        dialog->accept();
    };
}

void cancel(QWidget* modal) { static_cast<QDialog*>(modal)->reject(); }

void acknowledge(QWidget* modal) {
    ASSERT_NE(qobject_cast<QMessageBox*>(modal), nullptr);
    static_cast<QDialog*>(modal)->accept();
}

// Answers Import's question before it replaces a store that holds accounts,
// once it has checked that No is the default.
std::function<void(QWidget*)> replace_store(bool yes) {
    return [yes](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    };
}

// Answers the password dialog with `password`, or cancels it when there is none,
// and records whether it had its title, prompt, icon and a masked field.
struct DialogAnswer {
    bool seen = false;
    bool looked_right = false;
};

void answer_dialog(DialogAnswer& result, std::optional<std::string> password) {
    auto* script = new modal_script;
    script->steps.push_back([&result, password, script](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        result.seen = true;
        result.looked_right = dialog != nullptr && dialog->windowTitle() == "PASSWORD" &&
                              dialog->labelText() == "Password:" && dialog->textEchoMode() == QLineEdit::Password &&
                              !dialog->windowIcon().isNull();
        if (password) {
            answer(*password)(modal);
        } else {
            cancel(modal);
        }
        QTimer::singleShot(0, [script] { delete script; });
    });
    play(*script);
}

// Processes events until `done` holds or `max_ms` pass; whether it held. The
// time only keeps a failing test from hanging: nothing waits for it to pass.
bool wait_until(const std::function<bool()>& done, int max_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < max_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// What the --desktop password dialog showed after one press of OK.
struct desktop_try {
    std::string message;  // under the field; empty when hidden
    bool field_cleared = false;
    bool still_open = false;
    bool operator==(const desktop_try&) const = default;
};

// Types each password into the --desktop dialog and presses OK, or presses
// Cancel for a missing one, recording what the dialog showed after each OK.
std::function<void(QWidget*)> desktop_answers(std::vector<std::optional<std::string>> passwords,
                                              std::vector<desktop_try>& seen) {
    return [passwords, &seen](QWidget* modal) {
        auto* field = modal->findChild<QLineEdit*>();
        auto* buttons = modal->findChild<QDialogButtonBox*>();
        auto* message = modal->findChild<QLabel*>("wrong_password");
        ASSERT_TRUE(field != nullptr && buttons != nullptr && message != nullptr);
        EXPECT_EQ(modal->windowTitle(), "PASSWORD");
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        for (const std::optional<std::string>& password : passwords) {
            if (!password) {
                buttons->button(QDialogButtonBox::Cancel)->click();
                return;
            }
            field->setText(QString::fromStdString(*password));
            buttons->button(QDialogButtonBox::Ok)->click();
            seen.push_back({message->isHidden() ? "" : message->text().toStdString(), field->text().isEmpty(),
                            modal->isVisible()});
        }
    };
}

// Each test runs in a fresh folder that holds only the store it writes.
struct WindowTest : test::InTempFolder {
    void write_store(const std::string& payload, const std::string& password = "pw") {
        write_file_atomically(STORE_PATH, seal_store(payload, password));
    }
    // Runs the start-up with the dialog answered; returns its status.
    int open(codes_window& w, std::optional<std::string> password) {
        DialogAnswer answer;
        answer_dialog(answer, std::move(password));
        const int status = w.open();
        QCoreApplication::processEvents();  // the answered script deletes itself on the next turn
        EXPECT_TRUE(answer.seen);
        EXPECT_TRUE(answer.looked_right);
        return status;
    }
    // The same in the desktop face, whose password dialog is its own.
    int open_desktop(codes_window& w, const std::string& password) {
        std::vector<desktop_try> seen;
        modal_script script;
        script.steps.push_back(desktop_answers({password}, seen));
        play(script);
        return w.open();
    }
};

// Shows the window and makes it the active one, as its keys need.
void show_active(codes_window& w) {
    w.widget()->show();
    QApplication::setActiveWindow(w.widget());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.widget()));
}

// Makes the window active again once a menu or a dialog has closed: the
// offscreen platform doesn't always give the activation back by itself.
void reactivate(codes_window& w) {
    QApplication::setActiveWindow(w.widget());
    wait_until([&w] { return QApplication::activeWindow() == w.widget(); }, 2000);
}

}  // namespace

// The window's texts follow the desktop's font size: a desktop font twice Qt's
// default makes every text twice as large, and the rows taller to hold them.
TEST_F(WindowTest, TextsFollowTheDesktopsFontSize) {
    write_store(RFC_ENTRY);
    const QFont usual = QApplication::font();
    int usual_height = 0;
    for (const int pixels : {12, 24, 6, 200}) {
        QFont system = usual;
        system.setPixelSize(pixels);
        QApplication::setFont(system);
        const double scale = std::clamp(pixels / 12.0, MIN_FONT_SCALE, MAX_FONT_SCALE);
        EXPECT_DOUBLE_EQ(font_scale(), scale) << pixels;
        codes_window w(classic());
        ASSERT_EQ(open(w, "pw"), 0);
        const row_fonts& fonts = w.view().fonts();
        EXPECT_EQ(fonts.code.pixelSize(), static_cast<int>(std::lround(CODE_FONT_PX * scale))) << pixels;
        EXPECT_EQ(fonts.name.pixelSize(), static_cast<int>(std::lround(ACCOUNT_NAME_FONT_PX * scale))) << pixels;
        EXPECT_EQ(search(w)->font().pixelSize(), static_cast<int>(std::lround(ISSUER_FONT_PX * scale))) << pixels;
        if (pixels == 12) usual_height = w.view().row_height();
        if (pixels == 24) {
            EXPECT_GT(w.view().row_height(), usual_height * 3 / 2);
        }
    }
    QApplication::setFont(usual);
}

TEST_F(WindowTest, MainWindowHasItsTitleSizesIconFontsAndTabs) {
    write_store(RFC_ENTRY);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(w.widget()->windowTitle(), "Velmora");
    // The start size, fitted into the screen (the offscreen one is smaller):
    // appearance_test checks the fitting itself.
    const QSize room = w.widget()->screen()->availableGeometry().size();
    const QSize start(1200, 850);
    EXPECT_EQ(w.widget()->size(), start.boundedTo(w.widget()->size()));
    EXPECT_TRUE(w.widget()->size() == start || w.widget()->width() < start.width() ||
                w.widget()->height() < start.height());
    EXPECT_LE(w.widget()->width(), room.width());
    EXPECT_LE(w.widget()->height(), room.height());
    EXPECT_EQ(w.widget()->minimumSize(), QSize(550, 400).boundedTo(room));
    EXPECT_FALSE(QApplication::windowIcon().isNull());  // the built-in copy: this folder has no assets
    const row_fonts& fonts = w.view().fonts();
    EXPECT_EQ(QFontInfo(fonts.code).family(), "Roboto");
    EXPECT_EQ(fonts.code.pixelSize(), 50);
    EXPECT_EQ(fonts.name.pixelSize(), 25);
    EXPECT_EQ(fonts.button.pixelSize(), 25);
    ASSERT_EQ(tabs(w)->count(), 2);
    EXPECT_EQ(tabs(w)->tabText(0), "Codes");
    EXPECT_EQ(tabs(w)->tabText(1), "Settings");
    EXPECT_EQ(tabs(w)->widget(0), codes_tab(w));
    EXPECT_EQ(tabs(w)->widget(1), settings(w));
    EXPECT_EQ(tabs(w)->tabBar()->font().pixelSize(), 40);
    w.widget()->show();
    EXPECT_GE(tabs(w)->tabBar()->tabRect(0).width(), 100);
    EXPECT_GE(tabs(w)->tabBar()->tabRect(0).height(), 60);
    // The tab view fills the window and grows with it.
    w.widget()->resize(900, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs(w)->size(), w.widget()->size());
}

TEST_F(WindowTest, RowsFollowTheStoreOrderAndRepeatDuplicates) {
    write_store("otpauth://totp/B:bob?secret=" + RFC_KEY + "\n\n  " + RFC_ENTRY + "  \r\n" +
                "otpauth://totp/B:bob?secret=" + RFC_KEY + "\n" + "otpauth://totp/?secret=" + RFC_KEY + "\n");
    codes_window w(classic(fixed_clock(59000)));
    ASSERT_EQ(open(w, "pw"), 0);
    // Without running the event loop, every row already shows its account.
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"bob", "rfc@example.com", "bob", "Unknown Account"}));
    EXPECT_EQ(texts(w, &row_texts::code), (std::vector<std::string>(4, "287082")));
    // Rows stand in store order, top to bottom, each with its COPY.
    w.widget()->show();
    settle();
    for (int row = 0; row < 4; ++row) {
        const row_parts parts = w.view().parts_of(row);
        EXPECT_FALSE(parts.copy.isEmpty()) << row;
        if (row > 0) {
            EXPECT_LT(w.view().parts_of(row - 1).code.y(), parts.code.y()) << row;
        }
    }
    // Name on the left, code and button on the right.
    const int width = w.view().viewport()->width();
    const row_parts first = w.view().parts_of(0);
    EXPECT_LT(first.name.left() + QFontMetrics(w.view().fonts().name).horizontalAdvance("bob"), width / 2);
    EXPECT_GT(first.code.left(), width / 2);
    EXPECT_GT(first.copy.left(), width / 2);
}

TEST_F(WindowTest, EmptyStoreShowsNoRowsAndKeepsRefreshing) {
    write_store("");
    std::int64_t now = 1000;
    codes_window w(classic([&now] { return now; }));
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(row_count(w), 0);
    EXPECT_TRUE(label(w, "nothing_matches")->isHidden());  // no search hides anything: there is nothing
    // The desktop face says how to add the first account.
    codes_window other(desktop());
    ASSERT_EQ(open_desktop(other, "pw"), 0);
    EXPECT_FALSE(label(other, "nothing_matches")->isHidden());
    EXPECT_EQ(label(other, "nothing_matches")->text(), "No accounts yet. Press + or Ctrl+N to add one.");
    // The refresh goes on: the time the codes are for follows the clock.
    EXPECT_TRUE(w.refreshing());
    now = 5000;
    EXPECT_TRUE(wait_until([&w] { return w.accounts().time() == 5000; }));
    now = 9000;
    EXPECT_TRUE(wait_until([&w] { return w.accounts().time() == 9000; }));
}

TEST_F(WindowTest, CodeChangesAtThePeriodBoundaryOnTheNextRefresh) {
    write_store(RFC_ENTRY + "\n" + "otpauth://totp/x?secret=" + RFC_KEY + "&period=60\n");
    std::int64_t now = 29000;
    codes_window w(classic([&now] { return now; }));
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(texts(w, &row_texts::code), (std::vector<std::string>{"755224", "755224"}));
    now = 30000;
    EXPECT_TRUE(wait_until([&w] { return code_shown(w, 0) != "755224"; }));
    EXPECT_EQ(code_shown(w, 0), "287082");
    EXPECT_EQ(code_shown(w, 1), "755224");  // a 60-second period hasn't turned yet
}

TEST_F(WindowTest, CopyPutsExactlyTheShownCodeOnTheClipboard) {
    write_store(RFC_ENTRY + "\n" + "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n");
    std::int64_t now = 59000;
    codes_window w(classic([&now] { return now; }));
    ASSERT_EQ(open(w, "pw"), 0);
    w.widget()->show();
    settle();
    QGuiApplication::clipboard()->setText("something else");
    click(w, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code_shown(w, 1));
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 6);
    // The code as shown, not one computed anew: the step turns, and until the
    // next refresh the row still shows the old code, which is what goes.
    EXPECT_EQ(code_shown(w, 0), "287082");
    now = 60000;
    click(w, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "287082");
    w.refresh();
    click(w, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.accounts().code(0));
    EXPECT_NE(code_shown(w, 0), "287082");
}

TEST_F(WindowTest, FailedUnlocksEndWithStatusThreeAndOneLine) {
    const std::string LONG_PASSWORD(MAX_PASSWORD_BYTES + 1, 'x');
    struct Case {
        const char* name;
        bool store;
        std::optional<std::string> password;
    };
    for (const Case& c : {Case{"cancelled dialog", true, std::nullopt}, Case{"wrong password", true, "nope"},
                          Case{"missing store", false, "pw"},
                          Case{"a password over the limit every path shares", true, LONG_PASSWORD}}) {
        fs::remove(STORE_PATH);
        if (c.store) write_store(RFC_ENTRY);
        // A store sealed elsewhere under a longer password still opens nowhere.
        if (c.password == LONG_PASSWORD) write_store(RFC_ENTRY, LONG_PASSWORD);
        codes_window w(classic());
        ::testing::internal::CaptureStdout();
        const int status = open(w, c.password);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: CHECK PASSWORD\n") << c.name;
        EXPECT_EQ(status, 3) << c.name;
        EXPECT_EQ(row_count(w), 0) << c.name;
        EXPECT_FALSE(w.store().is_open()) << c.name;
    }
}

TEST_F(WindowTest, BadEntryEndsWithStatusFourBeforeTheLoop) {
    write_store(RFC_ENTRY + "\n \r\n" + RFC_ENTRY + "\n");
    codes_window w(classic());
    DialogAnswer answer;
    answer_dialog(answer, "pw");
    testing::internal::CaptureStdout();
    const int status = w.open();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error parsing OTPauth URL. Error: entry is empty\n");
    EXPECT_EQ(status, 4);
    EXPECT_FALSE(w.refreshing());  // the refresh never started
    EXPECT_EQ(row_count(w), 0);
}

// ---- Settings tab -------------------------------------------------------------

namespace {

// Sets or clears the transfer password variable for one test.
struct TransferVariable {
    explicit TransferVariable(const char* value) {
        if (value) setenv(TRANSFER_PASSWORD_VARIABLE, value, 1);
        else unsetenv(TRANSFER_PASSWORD_VARIABLE);
    }
    ~TransferVariable() { unsetenv(TRANSFER_PASSWORD_VARIABLE); }
};

const std::string PLAIN = RFC_ENTRY + "\r\n\n" + "otpauth://totp/Other:bob?secret=JBSWY3DPEHPK3PXP\n";

QPushButton* import_button(const codes_window& w) { return find<QPushButton>(w, "import"); }
QPushButton* export_button(const codes_window& w) { return find<QPushButton>(w, "export"); }

// The colour most of `widget`'s pixels have: the body it is painted on.
QColor body_of(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    }
    return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first);
}

}  // namespace

// The tab shows its eight widgets in order, each with its text, on the body
// colour that says what it is (the warning red, dark enough for its white
// text; the heading grey), left-aligned.
TEST_F(WindowTest, SettingsTabShowsItsEightWidgetsInOrderOnTheirColours) {
    write_store(RFC_ENTRY);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    w.widget()->show();
    tabs(w)->setCurrentWidget(settings(w));
    settle();
    auto* layout = qobject_cast<QVBoxLayout*>(settings(w)->layout());
    ASSERT_NE(layout, nullptr);
    struct Expected {
        const char* text;
        std::optional<QColor> body;  // none for a button, or a body the window shows through
    };
    const Expected expected[] = {
        {"Operations", QColor(179, 179, 179)},  // X11's gray70
        {"Importing reads a codes file(unencrypted) from the installation location", std::nullopt},
        {"REQUIRES APP RESTART AFTER IMPORT", QColor(0xb3, 0x26, 0x1e)},
        {"Import", std::nullopt},
        {"Exporting saves a codes file(unencrypted!!!) to the installation location", std::nullopt},
        {"Export", std::nullopt},
        {"Icon packs (Aegis's format, a .zip) show issuers' icons in the rows", std::nullopt},
        {"Import icon pack\u2026", std::nullopt},
    };
    EXPECT_GE(contrast_ratio(Qt::white, QColor(0xb3, 0x26, 0x1e)), 4.5);  // the warning's white text
    int top = -1;
    for (int i = 0; i < 8; ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        ASSERT_NE(widget, nullptr) << i;
        EXPECT_GT(widget->y(), top) << i;  // one under the other
        top = widget->y();
        EXPECT_EQ(widget->x(), 0) << i;
        if (auto* text = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(text->text(), expected[i].text);
        } else {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr) << i;
            EXPECT_EQ(button->text(), expected[i].text);
        }
        if (expected[i].body) {
            EXPECT_EQ(body_of(widget), *expected[i].body) << expected[i].text;
        }
    }
    EXPECT_EQ(layout->itemAt(3)->widget(), import_button(w));
    EXPECT_EQ(layout->itemAt(5)->widget(), export_button(w));
    EXPECT_EQ(body_colour(SETTINGS_LABEL_COLOUR), QColor(179, 179, 179));
}

TEST_F(WindowTest, ImportAndExportUnderTheTransferPasswordFromTheEnvironment) {
    TransferVariable variable("transfer pw");
    write_store(RFC_ENTRY);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    w.widget()->show();

    write_file_atomically(PLAIN_PATH, PLAIN);
    modal_script replace_twice{{replace_store(true), replace_store(true)}, {}};
    play(replace_twice);
    ::testing::internal::CaptureStdout();
    import_button(w)->click();
    const std::string first = read_all(STORE_PATH);
    import_button(w)->click();  // pressed twice: sealed twice, the second replaces the first
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "File encrypted successfully with password.\nFile encrypted successfully with password.\n");
    const std::string second = read_all(STORE_PATH);
    EXPECT_NE(first.substr(0, SALT_SIZE), second.substr(0, SALT_SIZE));
    EXPECT_EQ(std::string(view(unseal_store(second, "transfer pw"))), PLAIN);
    EXPECT_EQ(row_count(w), 1);  // the Codes tab keeps what it started with

    fs::remove(PLAIN_PATH);
    ::testing::internal::CaptureStdout();
    export_button(w)->click();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File decrypted successfully with password.\n");
    EXPECT_EQ(read_all(PLAIN_PATH), PLAIN);  // byte for byte, CR and blank line kept
    EXPECT_EQ(fs::status(PLAIN_PATH).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(w.widget()->isVisible());
}

TEST_F(WindowTest, FailedTransfersChangeNoFileAndKeepTheWindowOpen) {
    write_store(RFC_ENTRY, "pw");
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    w.widget()->show();
    write_file_atomically(PLAIN_PATH, "existing plain file\n");
    const std::string store_before = read_all(STORE_PATH);

    {
        TransferVariable variable("not the store's password");
        modal_script script{{acknowledge}, {}};
        play(script);
        ::testing::internal::CaptureStderr();
        export_button(w)->click();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("Export failed"), std::string::npos);
        EXPECT_EQ(script.titles, (std::vector<QString>{"Export failed"}));
    }
    {
        TransferVariable variable("anything");
        modal_script script{{replace_store(true), acknowledge}, {}};
        play(script);
        import_button(w)->click();  // the plain file holds no valid entry
        EXPECT_EQ(script.titles, (std::vector<QString>{"Replace the store?", "Import failed"}));
    }
    EXPECT_EQ(read_all(PLAIN_PATH), "existing plain file\n");
    EXPECT_EQ(read_all(STORE_PATH), store_before);
    EXPECT_TRUE(w.widget()->isVisible());
}

TEST_F(WindowTest, WithoutTheVariableTheTransferPasswordIsAskedFor) {
    TransferVariable variable(nullptr);
    write_store(RFC_ENTRY, "pw");
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    write_file_atomically(PLAIN_PATH, PLAIN);
    const std::string store_before = read_all(STORE_PATH);

    modal_script cancelled{{replace_store(true), cancel}, {}};
    play(cancelled);
    import_button(w)->click();
    modal_script differing{{replace_store(true), answer("one"), answer("two"), acknowledge}, {}};
    play(differing);
    import_button(w)->click();
    EXPECT_EQ(differing.titles, (std::vector<QString>{"Replace the store?", "Transfer password", "Transfer password",
                                                      "Import failed"}));
    EXPECT_EQ(read_all(STORE_PATH), store_before);  // neither a cancel nor a mismatch writes

    modal_script agreed{{replace_store(true), answer("new transfer"), answer("new transfer")}, {}};
    play(agreed);
    import_button(w)->click();
    EXPECT_EQ(agreed.done(), 3u);
    EXPECT_EQ(std::string(view(unseal_store(read_all(STORE_PATH), "new transfer"))), PLAIN);

    fs::remove(PLAIN_PATH);
    modal_script once{{answer("new transfer")}, {}};  // Export asks once
    play(once);
    export_button(w)->click();
    EXPECT_EQ(read_all(PLAIN_PATH), PLAIN);
}

// ---- Finding, timing and copying codes -------------------------------------------

namespace {

const std::string FOUR_ACCOUNTS =
    "otpauth://totp/GitHub:alice%40example.com?secret=JBSWY3DPEHPK3PXP\n"
    "otpauth://totp/bob?secret=JBSWY3DPEHPK3PXP&issuer=Google&period=60\n"
    "otpauth://totp/Bank:%C3%89mile?secret=JBSWY3DPEHPK3PXP\n"
    "otpauth://totp/carol?secret=" + RFC_KEY + "\n";

// The hue of the colour the time-left bar of `row` is filled with, 0 to 359.
int bar_hue(codes_window& w, int row) {
    const row_parts parts = in_view(w, row);
    settle();
    const QImage image = w.view().viewport()->grab(parts.bar).toImage();
    // The fill starts at the bar's left end; the most saturated pixel there is its colour.
    QColor best;
    for (int x = 0; x < std::min(image.width(), 12); ++x) {
        const QColor c = image.pixelColor(x, image.height() / 2);
        if (!best.isValid() || c.hsvSaturation() > best.hsvSaturation()) best = c;
    }
    return best.hsvHue();
}

}  // namespace

TEST_F(WindowTest, IssuerShowsWithTheNameWhichKeepsTheAccountNameAlone) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"alice@example.com", "bob", "Émile", "carol"}));
    EXPECT_EQ(texts(w, &row_texts::issuer), (std::vector<std::string>{"GitHub", "Google", "Bank", ""}));
    EXPECT_LT(w.view().fonts().issuer.pixelSize(), w.view().fonts().name.pixelSize());
    // A screen reader names each row by both.
    EXPECT_EQ(w.accounts().index(0).data(Qt::AccessibleTextRole).toString(), "GitHub alice@example.com");
    EXPECT_EQ(w.accounts().index(3).data(Qt::AccessibleTextRole).toString(), "carol");
}

TEST_F(WindowTest, FilterKeepsRowsWhoseNameOrIssuerMatchIgnoringCase) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
        {"", {0, 1, 2, 3}},
        {"ALI", {0}},            // name, any case
        {"google", {1}},         // issuer
        {"o", {0, 1, 3}},        // example.com, bob and Google, carol
        {"émile", {2}},          // non-ASCII, case-folded
        {"ÉMILE", {2}},
        {"emile", {2}},          // accents don't count, in the query or the name
        {"EMÍLÈ", {2}},
        {"  bob  ", {1}},        // spaces around the query don't count
        {"hub:alice", {}},       // the label's colon is not part of either
        {"zzz", {}},
    };
    for (const auto& [query, lines] : cases) {
        search(w)->setText(QString::fromStdString(query));
        EXPECT_EQ(shown_lines(w), lines) << query;
    }
}

// The window finds what the terminal's search finds (matches_search), for
// every query: the same folding of case, accents and compatibility forms.
TEST_F(WindowTest, SearchFindsWhatTheTerminalFinds) {
    const std::string names =
        "otpauth://totp/B%C3%BCrgeramt:anna?secret=JBSWY3DPEHPK3PXP\n"
        "otpauth://totp/Stra%C3%9Fe%20GmbH:bu%CC%88ro?secret=KRUWK5LY\n"  // ß, and an already decomposed ü
        "otpauth://totp/%EF%AC%81le:%C3%98rsted?secret=" + RFC_KEY + "\n"  // a ligature, a letter of its own
        "otpauth://totp/%E6%9D%B1%E4%BA%AC:x?secret=GEZDGNBV\n";
    write_store(names);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
        {"burger", {0}},      // accents don't count
        {"BÜRGER", {0}},
        {"STRASSE", {1}},     // ß is ss, as full case folding has it
        {"straße", {1}},
        {"büro", {1}},        // composed in the query, decomposed in the name
        {"file", {2}},        // the ligature is two letters
        {"ørsted", {2}},
        {"orsted", {}},       // Ø is a letter of its own, not an accented O
        {"東京", {3}},
        {"ANNA", {0}},
    };
    for (const auto& [query, lines] : cases) {
        search(w)->setText(QString::fromStdString(query));
        EXPECT_EQ(shown_lines(w), lines) << query;
        std::vector<std::size_t> terminal;
        for (std::size_t i = 0; i < w.store().lines().size(); ++i) {
            if (matches_search(*w.store().lines()[i].account, query)) terminal.push_back(i);
        }
        EXPECT_EQ(shown_lines(w), terminal) << query;
    }
}

TEST_F(WindowTest, TimeLeftBarsCountDownEachEntrysOwnPeriod) {
    write_store(FOUR_ACCOUNTS);
    std::int64_t now = 45500;
    codes_window w(classic([&now] { return now; }));
    ASSERT_EQ(open(w, "pw"), 0);
    w.widget()->show();
    const auto left = [&w](int row) { return w.accounts().index(row).data(account_list::ms_left_role).toLongLong(); };
    const auto period = [&w](int row) { return w.accounts().index(row).data(account_list::period_ms_role).toInt(); };
    EXPECT_EQ(period(0), 30000);
    EXPECT_EQ(period(1), 60000);
    EXPECT_EQ(left(0), 14500);
    EXPECT_EQ(left(1), 14500);
    EXPECT_EQ(w.view().texts_of(0).seconds, "15 s");
    // The bar is teal while time is left, orange for the last five seconds.
    const int teal = bar_hue(w, 0);
    EXPECT_NEAR(teal, QColor(0x2a, 0x9d, 0x8f).hsvHue(), 15);
    now = 56000;  // 4 s left of the 30-second step, 4 s left of the minute one
    w.refresh();
    EXPECT_EQ(left(0), 4000);
    EXPECT_EQ(left(1), 4000);
    EXPECT_EQ(w.view().texts_of(0).seconds, "4 s");
    EXPECT_NEAR(bar_hue(w, 0), QColor(0xe7, 0x6f, 0x51).hsvHue(), 15);
    now = 60000;
    w.refresh();
    EXPECT_EQ(left(0), 30000);
    EXPECT_EQ(left(1), 60000);
    EXPECT_NEAR(bar_hue(w, 1), teal, 15);
}

// What the screen shows of `part` of the list: the window's pixels as last
// painted, not painted afresh as grab() would.
QImage on_screen(codes_window& w, const QRect& part) {
    settle();
    const QRect in_window(w.view().viewport()->mapTo(w.widget(), part.topLeft()), part.size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(w.widget()->winId(), in_window.x(), in_window.y(), in_window.width(), in_window.height())
        .toImage();
}

// A tick of the clock repaints only what it changed, and what it changed does
// reach the screen: the seconds as they count down, the code as its step turns.
TEST_F(WindowTest, AClockTickShowsWhatItChanges) {
    write_store(FOUR_ACCOUNTS);
    for (const bool on_desktop : {false, true}) {
        std::int64_t now = 45500;
        codes_window w(on_desktop ? desktop([&now] { return now; }) : classic([&now] { return now; }));
        ASSERT_EQ(on_desktop ? open_desktop(w, "pw") : open(w, "pw"), 0);
        w.widget()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.widget()));
        const row_parts parts = in_view(w, 0);
        const QImage seconds = on_screen(w, parts.seconds);
        const QImage code = on_screen(w, parts.code);
        now = 45600;  // the same second: nothing to see
        w.refresh();
        EXPECT_EQ(on_screen(w, parts.seconds), seconds) << on_desktop;
        now = 46500;  // a second less
        w.refresh();
        EXPECT_NE(on_screen(w, parts.seconds), seconds) << on_desktop;
        EXPECT_EQ(on_screen(w, parts.code), code) << on_desktop;
        now = 60000;  // a new step, a new code
        w.refresh();
        EXPECT_NE(on_screen(w, parts.code), code) << on_desktop;
    }
}

// The desktop face says under the rows whose code was copied and when it
// leaves; the clipboard gets the digits alone, marked as a password. The
// classic face changes nothing else on screen. (When the code leaves: the
// clipboard keeper's own tests.)
TEST_F(WindowTest, ACopySaysWhoseCodeItIsAndMarksItSecret) {
    write_store(FOUR_ACCOUNTS);
    {
        codes_window other(classic());
        ASSERT_EQ(open(other, "pw"), 0);
        EXPECT_EQ(codes_tab(other)->findChild<QLabel*>("copy_status"), nullptr);
    }
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    w.widget()->show();
    settle();
    QClipboard* clipboard = QGuiApplication::clipboard();
    QLabel* status = label(w, "copy_status");
    EXPECT_EQ(status->text(), "");
    click(w, 0);
    EXPECT_EQ(status->text(), "Copied alice@example.com (GitHub) \u2014 the clipboard clears in 30 s");
    click(w, 1);
    EXPECT_EQ(status->text(), "Copied bob (Google) \u2014 the clipboard clears in 30 s");
    click(w, 3);
    EXPECT_EQ(status->text(), "Copied carol \u2014 the clipboard clears in 30 s");
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    // The desktop face shows the code in two groups; the clipboard gets the digits alone.
    const QString shown = code_shown(w, 3);
    EXPECT_TRUE(QRegularExpression("^[0-9]{3} [0-9]{3}$").match(shown).hasMatch()) << shown.toStdString();
    EXPECT_EQ(data->text(), QString(shown).remove(' '));
    EXPECT_EQ(data->data(PASSWORD_HINT_MIME), "secret");
    // The lock and the quit take it back, and the line goes with it.
    w.clipboard().take_back();
    EXPECT_EQ(clipboard->text(), "");
    EXPECT_EQ(status->text(), "");
}

TEST_F(WindowTest, KeyboardFindsCopiesTabsAndQuits) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);

    tabs(w)->setCurrentWidget(settings(w));
    QTest::keyClick(w.widget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(tabs(w)->currentWidget(), codes_tab(w));
    EXPECT_EQ(QApplication::focusWidget(), search(w));

    QTest::keyClicks(search(w), "GOOG");
    EXPECT_EQ(shown_lines(w), (std::vector<std::size_t>{1}));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(search(w), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.accounts().code(0));
    QTest::keyClick(search(w), Qt::Key_Escape);
    EXPECT_EQ(search(w)->text(), "");
    EXPECT_EQ(row_count(w), 4);

    // Tab from the search field visits "+", then every row's COPY button in row order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), add_button(w));
    std::vector<std::optional<int>> visited;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(focused_row(w));
        EXPECT_EQ(w.view().focused_button(), row_button::copy);
    }
    EXPECT_EQ(visited, (std::vector<std::optional<int>>{0, 1, 2, 3}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code_shown(w, 3));
    // Past the last row, Tab leaves the list; Shift+Tab comes back to its last button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), &w.view());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(focused_row(w), std::optional<int>(3));

    QTest::keyClick(w.widget(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.widget()->isVisible());
}

namespace {

// The names of the rows the accessible list of `view` offers, in its order,
// as a screen reader walking it now finds them.
std::vector<QString> row_names(QWidget* view) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    std::vector<QString> names;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        // A list with a header column would list it first; only the rows count.
        if (child != nullptr && child->role() == QAccessible::ListItem) names.push_back(child->text(QAccessible::Name));
    }
    // Offscreen no platform listens, so Qt keeps the rows it handed out even
    // when the list changes; with a screen reader it drops them. Drop them here.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(list));
    return names;
}

}  // namespace

// A screen reader reaches every account, not only those in view, each under
// its issuer and name.
TEST_F(WindowTest, EveryAccountIsReachableByItsNameThroughAccessibility) {
    std::string payload;
    for (int i = 0; i < 60; ++i) {
        payload += "otpauth://totp/Service%20" + std::to_string(i) + ":user" + std::to_string(i) +
                   "%40example.org?secret=JBSWY3DPEHPK3PXP&issuer=Service%20" + std::to_string(i) + "\n";
    }
    write_store(payload);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    w.widget()->resize(MINWIDTH, MINHEIGHT);
    w.widget()->show();
    settle();
    ASSERT_LT(rows_in_view(w).size(), 60u);  // most rows are out of view

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&w.view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), "Accounts");
    EXPECT_EQ(list->role(), QAccessible::List);
    const std::vector<QString> names = row_names(&w.view());
    ASSERT_EQ(names.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(names[static_cast<std::size_t>(i)],
                  QStringLiteral("Service %1 user%1@example.org").arg(i));
    }
    // A search narrows what it reaches to what shows.
    search(w)->setText("service 5");
    EXPECT_EQ(row_names(&w.view()), (std::vector<QString>{"Service 5 user5@example.org", "Service 50 user50@example.org",
                                           "Service 51 user51@example.org", "Service 52 user52@example.org",
                                           "Service 53 user53@example.org", "Service 54 user54@example.org",
                                           "Service 55 user55@example.org", "Service 56 user56@example.org",
                                           "Service 57 user57@example.org", "Service 58 user58@example.org",
                                           "Service 59 user59@example.org"}));
}

namespace {

// A part of a row as a screen reader finds it: its role and its name, description and value texts.
struct spoken {
    QAccessible::Role role;
    QString name, description;
    bool operator==(const spoken&) const = default;
};

std::vector<spoken> parts_spoken(QAccessibleInterface* row) {
    std::vector<spoken> parts;
    for (int i = 0; i < row->childCount(); ++i) {
        QAccessibleInterface* part = row->child(i);
        EXPECT_EQ(part->parent(), row);
        EXPECT_EQ(row->indexOfChild(part), i);
        parts.push_back({part->role(), part->text(QAccessible::Name), part->text(QAccessible::Description)});
    }
    return parts;
}

void PrintTo(const spoken& s, std::ostream* out) {
    *out << "{" << s.role << ", " << s.name.toStdString() << ", " << s.description.toStdString() << "}";
}

}  // namespace

// Each row holds its code, read digit by digit with the seconds left, its time
// bar or Next code, and COPY, each named for its account; the buttons press,
// and the status line, a status bar, is named by what it says.
TEST_F(WindowTest, EveryRowPartSaysWhatItIsForWhichAccountAndTheButtonsPress) {
    write_store(RFC_ENTRY + "\notpauth://hotp/Counter:clerk?secret=" + RFC_KEY + "&issuer=Counter&counter=0\n");
    codes_window w(desktop(fixed_clock(59000)));  // the RFC key's code at step 1, its last second
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    w.widget()->show();
    settle();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&w.view());
    ASSERT_EQ(list->childCount(), 2);
    QAccessibleInterface* timed = list->child(0);
    EXPECT_EQ(list->indexOfChild(timed), 0);
    EXPECT_EQ(timed->parent(), list);
    EXPECT_EQ(timed->text(QAccessible::Name), "RFC rfc@example.com");
    EXPECT_EQ(timed->text(QAccessible::Description), "Code 2 8 7 0 8 2, 1 second left");
    EXPECT_EQ(parts_spoken(timed),
              (std::vector<spoken>{{QAccessible::StaticText, "2 8 7 0 8 2", "Code for RFC rfc@example.com, 1 second left"},
                                   {QAccessible::ProgressBar, "Time left for RFC rfc@example.com", "1 second left"},
                                   {QAccessible::Button, "Copy code for RFC rfc@example.com", ""}}));
    QAccessibleValueInterface* bar = timed->child(1)->valueInterface();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->currentValue().toInt(), 1);
    EXPECT_EQ(bar->maximumValue().toInt(), 30);
    QAccessibleInterface* counted = list->child(1);
    EXPECT_EQ(parts_spoken(counted),
              (std::vector<spoken>{{QAccessible::StaticText, "7 5 5 2 2 4", "Code for Counter clerk"},
                                   {QAccessible::Button, "Copy code for Counter clerk", ""},
                                   {QAccessible::Button, "Next code for Counter clerk", ""}}));

    // Pressed as a screen reader presses: the code is copied and the status line says so.
    QAccessibleActionInterface* copy = timed->child(2)->actionInterface();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    copy->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "287082");
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(label(w, "copy_status"));
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    const QString said = QStringLiteral("Copied rfc@example.com (RFC) \u2014 the clipboard clears in 30 s");
    EXPECT_EQ(status->text(QAccessible::Name), said);
    // Next code moves the counter on.
    counted->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(list->child(1)->child(0)->text(QAccessible::Name), "2 8 7 0 8 2");

    // The button the keyboard is on is the list's focused part. (That it is
    // told as it moves, and that the status line's change is: over AT-SPI,
    // in test_accessibility, as no platform listens offscreen.)
    w.view().focus_row(1, row_button::next);
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), "Next code for Counter clerk");

    // The search field and its clear button are named.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(search(w))->text(QAccessible::Name), "Search accounts");
    search(w)->setText("nothing like it");
    settle();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&w.view())->childCount(), 0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&w.view())->text(QAccessible::Description),
              "No account matches the search.");
    bool clear_named = false;
    for (QToolButton* button : search(w)->findChildren<QToolButton*>()) {
        clear_named = clear_named ||
                      QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name) == "Clear search";
    }
    EXPECT_TRUE(clear_named);
}

// ---- Look --------------------------------------------------------------------

namespace {

// A dark palette as dark desktop themes give Qt applications.
QPalette dark_palette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    p.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    p.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
    p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x45));
    p.setColor(QPalette::Light, QColor(0x5a, 0x5a, 0x5a));
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
    return p;
}

// WCAG's contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most unlike the ground in the pixels of `part` of the list: its text.
QColor text_colour(codes_window& w, const QRect& part) {
    const QImage image = w.view().viewport()->grab(part).toImage();
    const QColor ground = image.pixelColor(0, 0);
    QColor best = ground;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (contrast(c, ground) > contrast(best, ground)) best = c;
        }
    }
    return best;
}

// The colour the list's ground has beside `part`: what the text stands on.
QColor ground_of(codes_window& w, const QRect& part) {
    return w.view().viewport()->grab(part).toImage().pixelColor(0, 0);
}

}  // namespace

// A hundred accounts, a search active, at the smallest window size: under a light and
// a dark palette every row fits the window and every text stands out from its ground.
TEST_F(WindowTest, HundredAccountsReadWellAtTheMinimumSizeInLightAndDark) {
    std::string payload;
    for (int i = 0; i < 100; ++i) {
        payload += "otpauth://totp/Service%20" + std::to_string(i) + ":firstname.lastname" + std::to_string(i) +
                   "%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Service%20" + std::to_string(i) + "\n";
    }
    write_store(payload);
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark_palette()}}) {
        QApplication::setPalette(palette);
        codes_window w(classic());
        ASSERT_EQ(open(w, "pw"), 0);
        w.widget()->resize(MINWIDTH, MINHEIGHT);
        w.widget()->show();
        search(w)->setText("service 1");
        settle();
        ASSERT_EQ(shown_lines(w).front(), 1u);

        const int width = w.view().viewport()->width();
        for (int row = 0; row < row_count(w); ++row) {
            const row_parts parts = w.view().parts_of(row);
            const row_texts shown = w.view().texts_of(row);
            const entry& account = w.accounts().account(row);
            EXPECT_LE(parts.code.right(), width) << name << " row " << row;
            EXPECT_LE(parts.copy.right(), width) << name << " row " << row;
            EXPECT_GE(parts.seconds.left(), 0) << name << " row " << row;
            // Nothing is cut short at the smallest size: whole names, whole codes.
            EXPECT_EQ(shown.name.toStdString(), account.account_name) << name << " row " << row;
            EXPECT_EQ(shown.issuer.toStdString(), account.issuer) << name << " row " << row;
            EXPECT_GE(parts.code.width(), QFontMetrics(w.view().fonts().code).horizontalAdvance(shown.code));
        }
        in_view(w, 1);
        settle();
        const row_parts parts = w.view().parts_of(1);
        const QColor ground = ground_of(w, parts.code);
        EXPECT_GE(contrast(text_colour(w, parts.code), ground), 7.0) << name;
        EXPECT_GE(contrast(text_colour(w, parts.name), ground), 7.0) << name;
        EXPECT_GE(contrast(text_colour(w, parts.issuer), ground), 4.5) << name;  // quieter, still readable

        if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR")) {
            fs::create_directories(folder);
            w.widget()->grab().save(QString::fromUtf8(folder) + "/search-100-accounts-" + name + ".png");
            w.widget()->resize(START_WIDTH, START_HEIGHT);
            settle();
            w.widget()->grab().save(QString::fromUtf8(folder) + "/search-100-accounts-" + name + "-large.png");
        }
    }
    QApplication::setPalette(light);
}

namespace {

// The ground of `widget` (its top left pixel) and the colour most unlike it: its text.
std::pair<QColor, QColor> ground_and_text(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    const QColor ground = image.pixelColor(0, 0);
    QColor best = ground;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (contrast(c, ground) > contrast(best, ground)) best = c;
        }
    }
    return {ground, best};
}

}  // namespace

// What warns and what goes wrong reads as well as the rest, light or dark:
// the unreadable lines' band, "Wrong password" on the lock page, the status line.
TEST_F(WindowTest, WarningsAndFaultsReadWellInLightAndDark) {
    write_store(RFC_ENTRY + "\notpauth://totp/Broken:x?secret=NOT*BASE32\n");
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark_palette()}}) {
        QApplication::setPalette(palette);
        codes_window w(desktop());
        ASSERT_EQ(open_desktop(w, "pw"), 0);
        w.widget()->show();
        settle();
        click(w, 0);
        for (const char* part : {"bad_lines", "copy_status"}) {
            QLabel* shown = label(w, part);
            ASSERT_TRUE(shown->isVisible()) << name << " " << part;
            const auto [ground, text] = ground_and_text(shown);
            EXPECT_GE(contrast(text, ground), 4.5) << name << " " << part << ": " << text.name().toStdString()
                                                   << " on " << ground.name().toStdString();
        }
        w.lock().lock();
        EXPECT_FALSE(unlock_window(w, "not the password"));
        settle();
        auto* wrong = find<QLabel>(w, "wrong_password");
        ASSERT_TRUE(wrong->isVisible()) << name;
        const auto [ground, text] = ground_and_text(wrong);
        EXPECT_GE(contrast(text, ground), 4.5) << name << ": " << text.name().toStdString() << " on "
                                               << ground.name().toStdString();
    }
    QApplication::setPalette(light);
}

// ---- Accounts you manage -------------------------------------------------------

namespace {

// The store's payload as a second reader sees it.
std::string stored_payload(const std::string& password = "pw") {
    return std::string(view(unseal_store(read_all(STORE_PATH), password)));
}

// The payload's non-empty lines.
std::vector<std::string> payload_lines(const std::string& payload) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < payload.size()) {
        std::size_t end = payload.find('\n', start);
        if (end == std::string::npos) end = payload.size();
        if (end > start) lines.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

template <class T>
T* child(QWidget* parent, const char* name) {
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QPushButton* button_named(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// The fault shown under a dialog, empty when none is.
QString fault_of(QWidget* dialog) {
    const QLabel* fault = child<QLabel>(dialog, "fault");
    return fault->isVisible() ? fault->text() : QString();
}

// A step that types into the Add account dialog's fields and presses Add.
struct add_fields {
    std::string uri, issuer, name, secret;
    const char* kind = nullptr;  // as the kind list names it; unchanged when null
    std::string counter;
};

void fill_and_add(QWidget* dialog, const add_fields& f) {
    if (!f.uri.empty()) child<QLineEdit>(dialog, "uri")->setText(QString::fromStdString(f.uri));
    if (!f.issuer.empty()) child<QLineEdit>(dialog, "issuer")->setText(QString::fromStdString(f.issuer));
    if (!f.name.empty()) child<QLineEdit>(dialog, "name")->setText(QString::fromStdString(f.name));
    if (!f.secret.empty()) child<QLineEdit>(dialog, "secret")->setText(QString::fromStdString(f.secret));
    if (f.kind != nullptr) {
        auto* kind = child<QComboBox>(dialog, "kind");
        kind->setCurrentIndex(kind->findText(QString::fromUtf8(f.kind)));
    }
    if (!f.counter.empty()) child<QLineEdit>(dialog, "counter")->setText(QString::fromStdString(f.counter));
    button_named(dialog, "&Add")->click();
}

// The row menu as it opened: each entry's text, key and whether it was enabled.
struct menu_entry {
    QString text;
    QString keys;
    bool enabled;
    bool operator==(const menu_entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const menu_entry& e) {
    return out << e.text.toStdString() << " [" << e.keys.toStdString() << "] " << (e.enabled ? "on" : "off");
}

struct menu_seen {
    std::vector<menu_entry> entries;
    QObject owner;
};

// Waits for a popup menu, records it, then chooses the entry `choice` or closes it with Escape.
void on_menu(menu_seen& seen, std::optional<QString> choice) {
    auto* poll = new QTimer(&seen.owner);
    QObject::connect(poll, &QTimer::timeout, [poll, &seen, choice] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || !menu->isVisible()) return;
        poll->stop();
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            seen.entries.push_back({a->text(), a->shortcut().toString(), a->isEnabled()});
            if (choice && a->text() == *choice) chosen = a;
        }
        if (chosen != nullptr) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    poll->start(5);
}

const std::vector<menu_entry> MENU_OF_A_MIDDLE_ROW = {
    {"Edit…", "F2", true},           {"Show QR code", "", true},     {"Pin to top", "", true},
    {"Move up", "Alt+Up", true},     {"Move down", "Alt+Down", true}, {"Sort by issuer A–Z", "", true},
    {"Remove…", "Del", true}};

// Makes every write of the store fail while it lives.
struct FailingWrites {
    FailingWrites() {
        write_fault_hook = [](write_step step) {
            if (step == write_step::write) throw store_error(store_fault::unwritable, "no space left on device");
        };
    }
    ~FailingWrites() { write_fault_hook = nullptr; }
};

// A step that checks the warning of a failed save and closes it.
void not_saved(QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_TRUE(box->text().contains("no space left on device")) << box->text().toStdString();
    box->accept();
}

// Gives row `row` the keyboard focus, as Down and Up from the search field would.
void focus(codes_window& w, int row) { w.view().focus_row(row); }

}  // namespace

TEST_F(WindowTest, AddDialogFillsItsFieldsFromAUriAndTheRowComesLastWithTheFocus) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    search(w)->setText("goo");
    const std::string before = stored_payload();
    const QString uri = QString::fromStdString("otpauth://hotp/Google:dave?secret=" + RFC_KEY + "&issuer=Google&counter=1");

    modal_script script{{[&](QWidget* dialog) {
        auto* uri_field = child<QLineEdit>(dialog, "uri");
        auto* kind = child<QComboBox>(dialog, "kind");
        EXPECT_EQ(QApplication::focusWidget(), uri_field);
        // Both fields that can hold the secret are masked; Advanced starts folded.
        EXPECT_EQ(uri_field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(child<QLineEdit>(dialog, "secret")->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(kind->isVisible());

        QTest::keyClicks(uri_field, uri);
        EXPECT_EQ(child<QLineEdit>(dialog, "issuer")->text(), "Google");
        EXPECT_EQ(child<QLineEdit>(dialog, "name")->text(), "dave");
        EXPECT_EQ(child<QLineEdit>(dialog, "secret")->text().toStdString(), RFC_KEY);
        // A counter-based URI unfolds Advanced: what differs from the usual shows.
        EXPECT_TRUE(kind->isVisible());
        EXPECT_EQ(kind->currentText(), "Counter-based");
        EXPECT_TRUE(child<QLineEdit>(dialog, "counter")->isVisible());
        EXPECT_EQ(child<QLineEdit>(dialog, "counter")->text(), "1");
        EXPECT_FALSE(child<QSpinBox>(dialog, "period")->isVisible());
        EXPECT_EQ(fault_of(dialog), "");
        QTest::keyClick(uri_field, Qt::Key_Return);  // Enter presses Add
    }}, {}};
    play(script);
    QTest::keyClick(w.widget(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(script.titles, (std::vector<QString>{"Add account"}));

    ASSERT_EQ(w.accounts().account_count(), 5u);
    EXPECT_EQ(search(w)->text(), "goo");  // the search stays, and finds the new row
    EXPECT_EQ(shown_lines(w), (std::vector<std::size_t>{1, 4}));
    EXPECT_EQ(focused_row(w), std::optional<int>(1));
    EXPECT_EQ(w.view().texts_of(1).name, "dave");
    EXPECT_EQ(w.view().texts_of(1).issuer, "Google");
    EXPECT_EQ(code_shown(w, 1), "287082");  // the code at counter 1

    const std::string after = stored_payload();
    ASSERT_EQ(after.substr(0, before.size()), before);  // what was there stays byte for byte
    const entry added = parse_entry(after.substr(before.size()));
    EXPECT_EQ(added.kind, otp_kind::hotp);
    EXPECT_EQ(added.counter, 1u);
    EXPECT_EQ(added.account_name, "dave");
    EXPECT_EQ(added.issuer, "Google");
}

TEST_F(WindowTest, AddButtonTakesTheFieldsAndClearsASearchThatWouldHideTheNewRow) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    search(w)->setText("zzz");
    ASSERT_EQ(row_count(w), 0);

    modal_script script{{[&](QWidget* dialog) {
        auto* secret = child<QLineEdit>(dialog, "secret");
        auto* show = child<QToolButton>(dialog, "show secret");
        show->click();
        EXPECT_EQ(secret->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(child<QLineEdit>(dialog, "uri")->echoMode(), QLineEdit::Normal);
        show->click();
        EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
        // Advanced opens on its button; Steam codes are five symbols from SHA-1, whatever was set.
        child<QToolButton>(dialog, "advanced")->click();
        EXPECT_TRUE(child<QComboBox>(dialog, "kind")->isVisible());
        child<QSpinBox>(dialog, "digits")->setValue(8);
        fill_and_add(dialog, {"", "  Valve ", "erin", "krsx g5ct mu", "Steam", ""});
    }}, {}};
    play(script);
    add_button(w)->click();
    ASSERT_EQ(script.done(), 1u);

    ASSERT_EQ(row_count(w), 5);
    EXPECT_EQ(search(w)->text(), "");
    EXPECT_EQ(focused_row(w), std::optional<int>(4));
    EXPECT_EQ(w.view().texts_of(4).issuer, "Valve");  // spaces around a field don't count
    EXPECT_EQ(code_shown(w, 4).size(), 5);
    const entry added = parse_entry(payload_lines(stored_payload()).back());
    EXPECT_EQ(added.kind, otp_kind::steam);
    EXPECT_EQ(added.digits, 5u);
    EXPECT_EQ(std::string(view(added.key)), "TestSe");  // KRSXG5CTMU in Base32: spaces and case don't count
}

TEST_F(WindowTest, AddDialogNamesTheFieldAtFaultAndRefusesAnAccountAlreadyThere) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    const std::string before = read_all(STORE_PATH);
    const std::string counter_rule = "Counter: counter must be a whole number from 0 to 18446744073709551615";
    const std::vector<std::pair<add_fields, std::string>> cases = {
        {{"otpauth://totp/x?secret=not*base32", "", "", "", nullptr, ""}, "URI: secret is not valid Base32"},
        {{"https://example.com", "", "", "", nullptr, ""}, "URI: not an otpauth URI"},
        {{"", "Shop", "fred", "not*base32", nullptr, ""}, "Secret: secret is not valid Base32"},
        {{"", "Shop", "fred", "", nullptr, ""}, "Secret: secret is empty"},
        {{"", "Shop", "fred", "ABC", nullptr, ""}, "Secret: secret is not valid Base32"},  // a length Base32 never has
        {{"", "", "fred", RFC_KEY, "Counter-based", "12x"}, counter_rule},
        {{"", "", "fred", RFC_KEY, "Counter-based", "18446744073709551616"}, counter_rule},
        // The same key and kind under any name, or spelt another way, is the same account.
        {{"", "Other", "someone", "jbsw y3dp ehpk 3pxp", nullptr, ""}, "Already in the store as GitHub alice@example.com"},
        {{"otpauth://totp/New:x?secret=" + RFC_KEY, "", "", "", nullptr, ""}, "Already in the store as carol"},
    };
    for (const auto& [fields, fault] : cases) {
        modal_script script{{[&](QWidget* dialog) {
            fill_and_add(dialog, fields);
            EXPECT_TRUE(dialog->isVisible()) << fault;  // the dialog stays open to put it right
            EXPECT_EQ(fault_of(dialog).toStdString(), fault);
            cancel(dialog);
        }}, {}};
        play(script);
        w.add_account();
        EXPECT_EQ(script.done(), 1u);
    }
    EXPECT_EQ(read_all(STORE_PATH), before);
    EXPECT_EQ(row_count(w), 4);
}

// The fields become an entry through entry_uri and the parser, as a URI would.
TEST(EntryFromFields, FieldsBecomeTheEntryTheirUriParsesTo) {
    const auto fields = [](const char* issuer, const char* name, otp_kind kind) {
        account_fields f;
        f.issuer = issuer;
        f.account_name = name;
        f.base32_secret = make_secret(RFC_KEY);
        f.kind = kind;
        return f;
    };
    {
        const entry e = entry_from_fields(fields("", "a:b", otp_kind::totp));  // a colon in the name, no issuer
        EXPECT_EQ(e.issuer, "");
        EXPECT_EQ(e.account_name, "a:b");
        EXPECT_EQ(std::string(view(e.key)), "12345678901234567890");
    }
    {
        account_fields f = fields("Bank: EU", "Zoë", otp_kind::totp);
        f.algorithm = otp_algorithm::sha512;
        f.digits = 8;
        f.period = 60;
        const entry e = entry_from_fields(f);
        EXPECT_EQ(e.issuer, "Bank: EU");
        EXPECT_EQ(e.account_name, "Zoë");
        EXPECT_EQ(e.algorithm, otp_algorithm::sha512);
        EXPECT_EQ((std::pair{e.digits, e.period}), (std::pair{8u, 60u}));
    }
    {
        account_fields f = fields("X", "", otp_kind::hotp);
        f.counter = "18446744073709551615";
        const entry e = entry_from_fields(f);
        EXPECT_EQ(e.counter, UINT64_MAX);
        EXPECT_EQ(e.account_name, "Unknown Account");  // as the parser names a label without one
    }
    {
        account_fields f = fields("X", "y", otp_kind::steam);
        f.digits = 8;
        f.algorithm = otp_algorithm::sha256;
        const entry e = entry_from_fields(f);
        EXPECT_EQ((std::pair{e.digits, e.algorithm}), (std::pair{5u, otp_algorithm::sha1}));
    }
    // Faults the parser finds in numbers the dialog's boxes never give still name their field.
    for (const auto& [digits, period, field] : {std::tuple{0u, 30u, "Digits"}, std::tuple{6u, 0u, "Period"}}) {
        account_fields f = fields("X", "y", otp_kind::totp);
        f.digits = digits;
        f.period = period;
        try {
            entry_from_fields(f);
            ADD_FAILURE() << field;
        } catch (const entry_error& fault) {
            EXPECT_EQ(field_label(fault.field()).toStdString(), field);
        }
    }
}

TEST_F(WindowTest, EditRenamesTheAccountAndNeverShowsItsSecret) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    const std::vector<std::string> before = payload_lines(stored_payload());
    focus(w, 1);

    modal_script cancelled{{cancel}, {}};
    play(cancelled);
    QTest::keyClick(&w.view(), Qt::Key_F2);
    EXPECT_EQ(cancelled.titles, (std::vector<QString>{"Edit account"}));
    EXPECT_EQ(payload_lines(stored_payload()), before);
    reactivate(w);

    modal_script script{{[](QWidget* dialog) {
        const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        for (const QLineEdit* field : fields) EXPECT_FALSE(field->text().contains("JBSW")) << "the secret shows";
        auto* issuer = child<QLineEdit>(dialog, "issuer");
        auto* name = child<QLineEdit>(dialog, "name");
        EXPECT_EQ(issuer->text(), "Google");
        EXPECT_EQ(name->text(), "bob");
        EXPECT_EQ(QApplication::focusWidget(), name);
        issuer->setText("Alphabet");
        name->setText("robert");
        QTest::keyClick(name, Qt::Key_Return);  // Enter saves
    }}, {}};
    play(script);
    QTest::keyClick(&w.view(), Qt::Key_F2);
    ASSERT_EQ(script.done(), 1u);

    EXPECT_EQ(w.view().texts_of(1).name, "robert");
    EXPECT_EQ(w.view().texts_of(1).issuer, "Alphabet");
    EXPECT_EQ(focused_row(w), std::optional<int>(1));
    const std::vector<std::string> after = payload_lines(stored_payload());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ((std::vector{after[0], after[2], after[3]}), (std::vector{before[0], before[2], before[3]}));
    const entry renamed = parse_entry(after[1]);
    const entry original = parse_entry(before[1]);
    EXPECT_EQ((std::pair{renamed.issuer, renamed.account_name}), (std::pair<std::string, std::string>{"Alphabet", "robert"}));
    EXPECT_TRUE(same_account(renamed, original));
    EXPECT_EQ(renamed.period, 60u);
}

TEST_F(WindowTest, RowMenuAndKeysMoveAndRemoveTheRowInFocus) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    const std::vector<std::string> lines = payload_lines(stored_payload());

    // Shift+F10 on the first row: its menu, with Move up disabled; Move down moves it.
    focus(w, 0);
    {
        menu_seen seen;
        on_menu(seen, QString("Move down"));
        QTest::keyClick(&w.view(), Qt::Key_F10, Qt::ShiftModifier);
        std::vector<menu_entry> expected = MENU_OF_A_MIDDLE_ROW;
        expected[3].enabled = false;
        EXPECT_EQ(seen.entries, expected);
    }
    reactivate(w);
    EXPECT_EQ(payload_lines(stored_payload()), (std::vector{lines[1], lines[0], lines[2], lines[3]}));
    EXPECT_EQ(w.view().texts_of(1).name, "alice@example.com");
    EXPECT_EQ(focused_row(w), std::optional<int>(1));  // the focus moved with the row

    QTest::keyClick(&w.view(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(payload_lines(stored_payload()), lines);
    EXPECT_EQ(focused_row(w), std::optional<int>(0));

    // Up from the top and down from the bottom write nothing at all.
    const std::string file = read_all(STORE_PATH);
    QTest::keyClick(&w.view(), Qt::Key_Up, Qt::AltModifier);
    focus(w, 3);
    QTest::keyClick(&w.view(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(read_all(STORE_PATH), file);

    // A right click anywhere on a row opens that row's menu; the last row's can't move down.
    {
        menu_seen seen;
        on_menu(seen, std::nullopt);
        // Through the window, as a real click comes: that is where Qt turns it into a menu request.
        const row_parts parts = in_view(w, 3);
        settle();
        QTest::mouseClick(w.widget()->windowHandle(), Qt::RightButton, {},
                          w.view().viewport()->mapTo(w.widget(), parts.name.topLeft() + QPoint(4, 4)));
        std::vector<menu_entry> expected = MENU_OF_A_MIDDLE_ROW;
        expected[4].enabled = false;
        EXPECT_EQ(seen.entries, expected);
    }
    reactivate(w);
    // The Menu key on the list opens the menu of the row in focus: the platform
    // turns the key into this request (the Xvfb test presses the key itself).
    focus(w, 2);
    {
        menu_seen seen;
        on_menu(seen, std::nullopt);
        QContextMenuEvent menu_key(QContextMenuEvent::Keyboard, QPoint(4, 4), w.view().mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(&w.view(), &menu_key);
        EXPECT_EQ(seen.entries, MENU_OF_A_MIDDLE_ROW);
    }
    EXPECT_EQ(read_all(STORE_PATH), file);
    reactivate(w);

    // Delete asks first, Cancel the default; Remove (Alt+R) removes the row and its line.
    focus(w, 1);
    QString asked;
    const auto answer_remove = [&asked](bool remove) {
        return [&asked, remove](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
            QPushButton* remove_button = button_named(box, "&Remove");
            ASSERT_NE(remove_button, nullptr);
            if (remove) QTest::keyClick(box, Qt::Key_R, Qt::AltModifier);
            else QTest::keyClick(box, Qt::Key_Return);  // Enter takes the default: Cancel
        };
    };
    modal_script kept{{answer_remove(false)}, {}};
    play(kept);
    QTest::keyClick(&w.view(), Qt::Key_Delete);
    EXPECT_EQ(asked, "Remove Google bob?");
    EXPECT_EQ(read_all(STORE_PATH), file);
    EXPECT_EQ(row_count(w), 4);
    reactivate(w);

    modal_script removed{{answer_remove(true)}, {}};
    play(removed);
    QTest::keyClick(&w.view(), Qt::Key_Delete);
    ASSERT_EQ(removed.done(), 1u);
    EXPECT_EQ(payload_lines(stored_payload()), (std::vector{lines[0], lines[2], lines[3]}));
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"alice@example.com", "Émile", "carol"}));
    EXPECT_EQ(focused_row(w), std::optional<int>(1));  // the row that took its place
}

TEST_F(WindowTest, CtrlZPutsBackTheLastRemovalRenameOrMoveWithinThirtySeconds) {
    for (const bool desktop_face : {false, true}) {
        SCOPED_TRACE(desktop_face ? "desktop face" : "classic face");
        write_store(FOUR_ACCOUNTS);
        std::int64_t now = 1'000'000'000'000;
        const auto clock = [&now] { return now; };
        codes_window w(desktop_face ? desktop(clock) : classic(clock));
        ASSERT_EQ(desktop_face ? open_desktop(w, "pw") : open(w, "pw"), 0);
        show_active(w);
        QLabel* status = label(w, "undo_status");
        const auto press_undo = [&w] {
            reactivate(w);
            w.view().setFocus();
            QTest::keyClick(&w.view(), Qt::Key_Z, Qt::ControlModifier);
        };

        // Remove…: the question says what is at stake; the status line offers the undo.
        QString stake;
        modal_script removed{{[&stake](QWidget* box) {
            stake = static_cast<QMessageBox*>(box)->informativeText();
            button_named(box, "&Remove")->click();
        }}, {}};
        play(removed);
        w.run_command(1, row_command::remove);
        ASSERT_EQ(removed.done(), 1u);
        EXPECT_EQ(stake, "You will need another way into Google (a recovery code) unless you have a copy of this "
                         "account elsewhere.");
        EXPECT_EQ(row_count(w), 3);
        EXPECT_TRUE(status->isVisibleTo(w.widget()));
        EXPECT_EQ(status->text(), QString::fromUtf8("Removed Google bob \u2014 Undo (Ctrl+Z)"));
        now += UNDO_MS - 1;
        press_undo();
        EXPECT_EQ(stored_payload(), FOUR_ACCOUNTS);  // back in its place, byte for byte
        EXPECT_EQ(row_count(w), 4);
        EXPECT_EQ(w.view().texts_of(1).name, "bob");
        EXPECT_FALSE(status->isVisibleTo(w.widget()));

        // A rename and a move come back the same way.
        modal_script renamed{{[](QWidget* dialog) {
            child<QLineEdit>(dialog, "name")->setText("robert");
            button_named(dialog, "&Save")->click();
        }}, {}};
        play(renamed);
        w.run_command(1, row_command::edit);
        ASSERT_EQ(renamed.done(), 1u);
        EXPECT_EQ(status->text(), QString::fromUtf8("Renamed Google bob \u2014 Undo (Ctrl+Z)"));
        EXPECT_NE(stored_payload(), FOUR_ACCOUNTS);
        press_undo();
        EXPECT_EQ(stored_payload(), FOUR_ACCOUNTS);
        w.run_command(0, row_command::move_down);
        EXPECT_EQ(status->text(), QString::fromUtf8("Moved GitHub alice@example.com \u2014 Undo (Ctrl+Z)"));
        press_undo();
        EXPECT_EQ(stored_payload(), FOUR_ACCOUNTS);

        // In the search field, Ctrl+Z undoes the search text first, then the removal.
        const auto remove_carol = [&w] {
            modal_script again{{[](QWidget* box) { button_named(box, "&Remove")->click(); }}, {}};
            play(again);
            w.run_command(3, row_command::remove);
            EXPECT_EQ(again.done(), 1u);
        };
        remove_carol();
        const std::string without_carol = stored_payload();
        reactivate(w);
        search(w)->setFocus();
        QTest::keyClicks(search(w), "bo");
        QTest::keyClick(search(w), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(search(w)->text(), "");
        EXPECT_EQ(stored_payload(), without_carol);
        QTest::keyClick(search(w), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(stored_payload(), FOUR_ACCOUNTS);

        // Thirty seconds on, Ctrl+Z does nothing.
        remove_carol();
        now += UNDO_MS;
        press_undo();
        EXPECT_EQ(stored_payload(), without_carol);
        EXPECT_EQ(row_count(w), 3);
    }
}

// Spoils the backup each write keeps, between its making and its check.
struct SpoiledBackups {
    SpoiledBackups() {
        write_fault_hook = [](write_step step) {
            if (step != write_step::write) return;
            for (const backup_file& b : find_backups(STORE_PATH)) {
                std::string bytes = read_all(b.path);
                bytes.back() ^= 1;
                test::write_all(b.path, bytes);
                return;
            }
        };
    }
    ~SpoiledBackups() { write_fault_hook = nullptr; }
};

TEST_F(WindowTest, TheDesktopFaceListsTheBackupsAndARestoreShowsItsAccountsAtOnce) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    show_active(w);
    modal_script removed{{[](QWidget* box) { button_named(box, "&Remove")->click(); }}, {}};
    play(removed);
    w.run_command(0, row_command::remove);
    w.run_command(0, row_command::move_down);
    EXPECT_FALSE(label(w, "backup_warning")->isVisibleTo(w.widget()));

    tabs(w)->setCurrentWidget(settings(w));
    auto* list = find<QTreeWidget>(w, "backups");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(list->topLevelItem(i)->text(2), "Yes");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "3");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "4");  // the oldest: before the removal
    auto* restore = find<QPushButton>(w, "restore");
    EXPECT_FALSE(restore->isEnabled());

    list->setCurrentItem(list->topLevelItem(1));
    ASSERT_TRUE(restore->isEnabled());
    modal_script script{{[](QWidget* box) { button_named(box, "&Restore")->click(); }, answer("pw")}, {}};
    play(script);
    restore->click();
    ASSERT_EQ(script.done(), 2u);
    EXPECT_EQ(stored_payload(), FOUR_ACCOUNTS);
    EXPECT_EQ(tabs(w)->currentWidget(), codes_tab(w));
    EXPECT_EQ(row_count(w), 4);
    // The store it replaced is one more backup.
    EXPECT_EQ(find_backups(STORE_PATH).size(), 3u);
}

TEST_F(WindowTest, AnEncryptedCopyIsAnAegisVaultThatOpensWithItsPassword) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    EXPECT_NE(find<QPushButton>(w, "save_copy"), nullptr);
    const QString file = QString::fromStdString((dir / "copy.json").string());
    modal_script script{{answer("copy pw"), answer("copy pw"), acknowledge}, {}};
    play(script);
    w.save_encrypted_copy(file);
    ASSERT_EQ(script.done(), 3u);
    EXPECT_EQ(script.titles.back(), "Encrypted copy saved");
    const std::string vault = read_all(dir / "copy.json");
    EXPECT_EQ(vault.find("JBSWY3DPEHPK3PXP"), std::string::npos);  // no key in the clear
    const found_accounts found = read_accounts(vault, [] { return std::optional<secret>(make_secret("copy pw")); });
    EXPECT_EQ(found.accounts.size(), 4u);

    // It never replaces a file, and two different answers write nothing.
    const auto refused = [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        box->accept();
    };
    modal_script again{{answer("x"), answer("x"), refused}, {}};
    play(again);
    w.save_encrypted_copy(file);
    EXPECT_EQ(again.done(), 3u);
    EXPECT_EQ(read_all(dir / "copy.json"), vault);
    modal_script differ{{answer("x"), answer("y"), refused}, {}};
    play(differ);
    w.save_encrypted_copy(QString::fromStdString((dir / "other.json").string()));
    EXPECT_EQ(differ.done(), 3u);
    EXPECT_FALSE(fs::exists(dir / "other.json"));
}

TEST_F(WindowTest, ABackupThatFailsItsCheckShowsABandAndTheChangeStands) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    {
        SpoiledBackups spoiled;
        ::testing::internal::CaptureStderr();
        w.run_command(0, row_command::move_down);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("velmora: backup: "), std::string::npos);
    }
    QLabel* band = label(w, "backup_warning");
    EXPECT_TRUE(band->isVisibleTo(w.widget()));
    EXPECT_TRUE(band->text().contains("backup failed a check")) << band->text().toStdString();
    EXPECT_NE(stored_payload(), FOUR_ACCOUNTS);  // the move was saved
    // The next change with a sound backup takes the band away.
    w.run_command(0, row_command::move_down);
    EXPECT_FALSE(band->isVisibleTo(w.widget()));
}

TEST_F(WindowTest, NextCodeShowsTheNewCodeOnlyOnceItsCounterIsSaved) {
    write_store("otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=0\n" +
                "otpauth://steam/Steam:s?secret=JBSWY3DPEHPK3PXP\n" + RFC_ENTRY + "\n");
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    settle();
    EXPECT_EQ(code_shown(w, 0), "755224");  // RFC 4226's code at counter 0
    // A counter-based code doesn't expire: Next code, and no time left.
    const row_parts counter = w.view().parts_of(0);
    EXPECT_FALSE(counter.next.isEmpty());
    EXPECT_TRUE(counter.bar.isEmpty());
    EXPECT_EQ(w.view().texts_of(0).seconds, "");
    EXPECT_FALSE(w.view().parts_of(1).bar.isEmpty());
    EXPECT_TRUE(w.view().parts_of(2).next.isEmpty());
    EXPECT_TRUE(QRegularExpression("^[23456789BCDFGHJKMNPQRTVWXY]{5}$").match(code_shown(w, 1)).hasMatch())
        << code_shown(w, 1).toStdString();

    // Tab goes from COPY to Next code, then on to the next row's COPY.
    focus(w, 0);
    QTest::keyClick(&w.view(), Qt::Key_Tab);
    EXPECT_EQ(focused_row(w), std::optional<int>(0));
    EXPECT_EQ(w.view().focused_button(), row_button::next);
    QTest::keyClick(&w.view(), Qt::Key_Tab);
    EXPECT_EQ(focused_row(w), std::optional<int>(1));
    EXPECT_EQ(w.view().focused_button(), row_button::copy);
    QTest::keyClick(&w.view(), Qt::Key_Backtab);
    EXPECT_EQ(w.view().focused_button(), row_button::next);

    QTest::keyClick(&w.view(), Qt::Key_Space);  // presses Next code
    EXPECT_EQ(parse_entry(payload_lines(stored_payload())[0]).counter, 1u);
    EXPECT_EQ(code_shown(w, 0), "287082");
    click(w, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "287082");
    click(w, 0, row_button::next);
    EXPECT_EQ(parse_entry(payload_lines(stored_payload())[0]).counter, 2u);

    // A save that fails shows no new code.
    const std::string file = read_all(STORE_PATH);
    const QString shown = code_shown(w, 0);
    {
        FailingWrites failing;
        modal_script script{{not_saved}, {}};
        play(script);
        click(w, 0, row_button::next);
        EXPECT_EQ(script.titles, (std::vector<QString>{"Not saved"}));
    }
    EXPECT_EQ(code_shown(w, 0), shown);
    EXPECT_EQ(read_all(STORE_PATH), file);
}

// After a move each row takes the whole look of the account it shows: time
// left for a timed code, Next code for a counter.
TEST_F(WindowTest, RowsTakeTheWholeLookOfTheAccountTheyShowAfterAMove) {
    write_store("otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=0\n" + RFC_ENTRY + "\n");
    codes_window w(classic(fixed_clock(59000)));
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    focus(w, 0);
    QTest::keyClick(&w.view(), Qt::Key_Down, Qt::AltModifier);

    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"rfc@example.com", "c"}));
    EXPECT_EQ(texts(w, &row_texts::code), (std::vector<std::string>{"287082", "755224"}));
    EXPECT_FALSE(w.view().parts_of(0).bar.isEmpty());
    EXPECT_EQ(w.view().texts_of(0).seconds, "1 s");  // 1 s left of the step at 59 s
    EXPECT_TRUE(w.view().parts_of(0).next.isEmpty());
    EXPECT_TRUE(w.view().parts_of(1).bar.isEmpty());
    EXPECT_FALSE(w.view().parts_of(1).next.isEmpty());
    EXPECT_EQ(focused_row(w), std::optional<int>(1));

    // Tab from the timed row's COPY reaches the counter row's COPY, then its Next code.
    focus(w, 0);
    QTest::keyClick(&w.view(), Qt::Key_Tab);
    EXPECT_EQ(focused_row(w), std::optional<int>(1));
    EXPECT_EQ(w.view().focused_button(), row_button::copy);
    QTest::keyClick(&w.view(), Qt::Key_Tab);
    EXPECT_EQ(w.view().focused_button(), row_button::next);

    // Row 1's Next code now advances the account row 1 shows.
    QTest::keyClick(&w.view(), Qt::Key_Space);
    EXPECT_EQ(parse_entry(payload_lines(stored_payload())[1]).counter, 1u);
    EXPECT_EQ(texts(w, &row_texts::code), (std::vector<std::string>{"287082", "287082"}));
}

TEST_F(WindowTest, AFailedSaveLeavesTheRowsAndTheFileAsTheyWere) {
    write_store("otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=3\n" + FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    const std::string file = read_all(STORE_PATH);
    const auto names = texts(w, &row_texts::name);
    const auto codes = texts(w, &row_texts::code);

    struct Case {
        const char* edit;
        std::vector<std::function<void(QWidget*)>> steps;  // after the edit's own dialogs, the warning
        std::function<void()> run;
    };
    const auto edit_name = [](QWidget* dialog) {
        child<QLineEdit>(dialog, "name")->setText("renamed");
        button_named(dialog, "&Save")->click();
    };
    const auto confirm = [](QWidget* box) { button_named(box, "&Remove")->click(); };
    const auto add_new = [](QWidget* dialog) { fill_and_add(dialog, {"", "New", "n", "KRUWK5LY", nullptr, ""}); };
    const std::vector<Case> cases = {
        // The dialogs stay open after the warning, their fields kept for another try.
        {"add", {add_new, not_saved, cancel}, [&w] { w.add_account(); }},
        {"edit", {edit_name, not_saved, cancel}, [&w] { w.run_command(1, row_command::edit); }},
        {"move up", {not_saved}, [&w] { w.run_command(1, row_command::move_up); }},
        {"move down", {not_saved}, [&w] { w.run_command(1, row_command::move_down); }},
        {"remove", {confirm, not_saved}, [&w] { w.run_command(1, row_command::remove); }},
        {"next code", {not_saved}, [&w] { w.next_code(0); }},
    };
    FailingWrites failing;
    for (const Case& c : cases) {
        modal_script script{c.steps, {}};
        play(script);
        c.run();
        EXPECT_EQ(script.done(), c.steps.size()) << c.edit;
        EXPECT_EQ(read_all(STORE_PATH), file) << c.edit;
        EXPECT_EQ(texts(w, &row_texts::name), names) << c.edit;
        EXPECT_EQ(texts(w, &row_texts::code), codes) << c.edit;
    }
    // add_accounts itself reports a failure as nothing added.
    modal_script script{{not_saved}, {}};
    play(script);
    std::vector<entry> accounts;
    accounts.push_back(parse_entry("otpauth://totp/n?secret=KRUWK5LY"));
    EXPECT_EQ(w.add_accounts(std::move(accounts)), std::nullopt);
    EXPECT_EQ(row_count(w), 5);
}

// The desktop face names the kind of a failed save before what went wrong.
TEST_F(WindowTest, DesktopSaysWhatKindOfFailureKeptAnEditFromBeingSaved) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    const std::string file = read_all(STORE_PATH);
    QString said;
    modal_script script{{[&said](QWidget* modal) {
        said = static_cast<QMessageBox*>(modal)->text();
        not_saved(modal);
    }}, {}};
    play(script);
    {
        FailingWrites failing;
        w.run_command(1, row_command::move_down);
    }
    EXPECT_EQ(script.done(), 1u);
    EXPECT_TRUE(said.startsWith(store_fault_sentence(store_fault::unwritable))) << said.toStdString();
    EXPECT_EQ(read_all(STORE_PATH), file);
}

TEST_F(WindowTest, AnEditShowsWhatAnotherProcessSavedSince) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    open_store other = open_store::unlock(STORE_PATH, "pw");
    std::vector<entry> accounts;
    accounts.push_back(parse_entry("otpauth://totp/Elsewhere:frank?secret=KRUWK5LY"));
    other.add(accounts);
    other.remove(0);

    w.run_command(2, row_command::move_down);  // Émile below carol
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"bob", "carol", "Émile", "frank"}));
}

TEST_F(WindowTest, ImportAsksBeforeItReplacesAStoreThatHoldsAccounts) {
    TransferVariable variable("transfer pw");
    write_file_atomically(PLAIN_PATH, PLAIN);
    for (const auto& [payload, held] : {std::pair<std::string, QString>{FOUR_ACCOUNTS, "holds 4 accounts"},
                                        std::pair<std::string, QString>{RFC_ENTRY, "holds 1 account."}}) {
        write_store(payload);
        codes_window w(classic());
        ASSERT_EQ(open(w, "pw"), 0);
        const std::string file = read_all(STORE_PATH);
        QString question;
        modal_script script{{[&question](QWidget* modal) {
            question = static_cast<QMessageBox*>(modal)->text();
            replace_store(false)(modal);
        }}, {}};
        play(script);
        ::testing::internal::CaptureStdout();
        import_button(w)->click();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(script.titles, (std::vector<QString>{"Replace the store?"}));
        EXPECT_TRUE(question.contains(held)) << question.toStdString();
        EXPECT_TRUE(question.contains("transfer password")) << question.toStdString();
        EXPECT_EQ(read_all(STORE_PATH), file);  // No keeps the store
    }
    // A store without accounts is replaced without a question.
    write_store("");
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    modal_script unexpected{{[](QWidget* modal) {
        ADD_FAILURE() << "asked " << modal->windowTitle().toStdString();
        cancel(modal);
    }}, {}};
    play(unexpected);
    ::testing::internal::CaptureStdout();
    import_button(w)->click();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File encrypted successfully with password.\n");
    EXPECT_EQ(stored_payload("transfer pw"), PLAIN);
}

namespace {

// A step that checks the warning an edit after a classic Import gives, and closes it.
void restart_first(QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("Velmora must be restarted to edit the imported store")) << box->text().toStdString();
    box->accept();
}

// A step that renames the Edit dialog's account to `name` and presses Save.
std::function<void(QWidget*)> rename_to(const std::string& name) {
    return [name](QWidget* dialog) {
        child<QLineEdit>(dialog, "name")->setText(QString::fromStdString(name));
        button_named(dialog, "&Save")->click();
    };
}

}  // namespace

// The desktop face imports through its open store: the imported accounts show
// at once and the next edit saves under the transfer password.
TEST_F(WindowTest, DesktopImportShowsTheImportedAccountsAndEditsThemAtOnce) {
    TransferVariable variable("transfer pw");
    write_store(FOUR_ACCOUNTS);
    write_file_atomically(PLAIN_PATH, PLAIN);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    modal_script script{{replace_store(true)}, {}};
    play(script);
    import_button(w)->click();
    EXPECT_EQ(script.done(), 1u);
    EXPECT_EQ(stored_payload("transfer pw"), PLAIN);
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"rfc@example.com", "bob"}));

    modal_script edit{{rename_to("robert")}, {}};
    play(edit);
    w.run_command(1, row_command::edit);
    EXPECT_EQ(edit.done(), 1u);
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"rfc@example.com", "robert"}));
    const std::vector<std::string> lines = payload_lines(stored_payload("transfer pw"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], RFC_ENTRY + "\r");  // the line not edited stays byte for byte
    EXPECT_EQ(parse_entry(lines[1]).account_name, "robert");
}

// The classic face keeps the rows it was built with after an Import; an edit
// says Velmora must be restarted and writes nothing. Unlocked again under the
// transfer password, the window shows and edits the imported store.
TEST_F(WindowTest, ClassicImportKeepsItsRowsAndAnEditSaysToRestart) {
    TransferVariable variable("transfer pw");
    write_store("otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=3\n" + FOUR_ACCOUNTS);
    write_file_atomically(PLAIN_PATH, PLAIN);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    const auto names = texts(w, &row_texts::name);
    modal_script script{{replace_store(true)}, {}};
    play(script);
    ::testing::internal::CaptureStdout();
    import_button(w)->click();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File encrypted successfully with password.\n");
    EXPECT_EQ(stored_payload("transfer pw"), PLAIN);
    EXPECT_EQ(texts(w, &row_texts::name), names);
    const std::string imported = read_all(STORE_PATH);

    struct Case {
        const char* edit;
        std::vector<std::function<void(QWidget*)>> steps;
        std::function<void()> run;
    };
    const auto confirm = [](QWidget* box) { button_named(box, "&Remove")->click(); };
    const std::vector<Case> cases = {
        {"edit", {rename_to("renamed"), restart_first, cancel}, [&w] { w.run_command(1, row_command::edit); }},
        {"move down", {restart_first}, [&w] { w.run_command(1, row_command::move_down); }},
        {"remove", {confirm, restart_first}, [&w] { w.run_command(1, row_command::remove); }},
        {"next code", {restart_first}, [&w] { w.next_code(0); }},
        {"add", {restart_first}, [&w] {
             std::vector<entry> accounts;
             accounts.push_back(parse_entry("otpauth://totp/n?secret=KRUWK5LY"));
             EXPECT_EQ(w.add_accounts(std::move(accounts)), std::nullopt);
         }},
    };
    for (const Case& c : cases) {
        modal_script steps{c.steps, {}};
        play(steps);
        c.run();
        EXPECT_EQ(steps.done(), c.steps.size()) << c.edit;
        EXPECT_EQ(read_all(STORE_PATH), imported) << c.edit;
        EXPECT_EQ(texts(w, &row_texts::name), names) << c.edit;
    }

    w.lock().lock();
    EXPECT_FALSE(unlock_window(w, "pw"));
    ASSERT_TRUE(unlock_window(w, "transfer pw"));
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"rfc@example.com", "bob"}));
    w.run_command(1, row_command::move_up);
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"bob", "rfc@example.com"}));
    EXPECT_NE(read_all(STORE_PATH), imported);
}

// The desktop face says why the store didn't open, by the failure's kind, on
// its password dialog and on the lock page; the classic face keeps its words.
TEST_F(WindowTest, DesktopNamesWhyTheStoreDidNotOpenAndClassicKeepsItsWords) {
    struct Case {
        const char* kind;
        std::string password;
        std::function<void()> spoil;  // done to the store once the window is open
        std::string desktop_words;
    };
    const std::vector<Case> cases = {
        {"wrong password", "nope", [] {}, "Wrong password, or the file was changed."},
        {"damaged", "pw", [] { write_file_atomically(STORE_PATH, "too short to be a store\n"); },
         "The store is damaged; no password will open it."},
        {"unreadable", "pw", [] {
             fs::remove(STORE_PATH);
             fs::create_directory(STORE_PATH);
         }, "The store can't be read."},
        {"missing", "pw", [] { fs::remove(STORE_PATH); }, "There is no store in this folder."},
    };
    for (const Case& c : cases) {
        for (const bool on_desktop : {true, false}) {
            const std::string how = std::string(c.kind) + (on_desktop ? ", desktop" : ", classic");
            fs::remove_all(STORE_PATH);
            write_store(FOUR_ACCOUNTS);
            codes_window w(on_desktop ? desktop() : classic());
            ASSERT_EQ(on_desktop ? open_desktop(w, "pw") : open(w, "pw"), 0) << how;
            w.lock().lock();
            c.spoil();
            EXPECT_FALSE(unlock_window(w, c.password)) << how;
            EXPECT_EQ(label(w, "wrong_password")->text().toStdString(),
                      on_desktop ? c.desktop_words : "Wrong password") << how;
        }
        // The desktop face's first dialog says the same; missing makes a new store instead.
        if (std::string(c.kind) == "missing") continue;
        fs::remove_all(STORE_PATH);
        write_store(FOUR_ACCOUNTS);
        c.spoil();
        codes_window w(desktop());
        std::vector<desktop_try> seen;
        modal_script script;
        script.steps.push_back(desktop_answers({c.password, std::nullopt}, seen));
        play(script);
        EXPECT_EQ(w.open(), 3) << c.kind;
        ASSERT_EQ(seen.size(), 1u) << c.kind;
        EXPECT_EQ(seen[0].message, c.desktop_words) << c.kind;
    }
}

// The classic face's start keeps its one line and status, and says on
// standard error what kind of failure it was.
TEST_F(WindowTest, ClassicStartOnADamagedStoreNamesTheDamageOnStandardError) {
    write_file_atomically(STORE_PATH, "too short to be a store\n");
    codes_window w(classic());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open(w, "pw"), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: CHECK PASSWORD\n");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
    EXPECT_NE(said.find("no password will open it"), std::string::npos) << said;
}

// A name whose store line would be too long once percent-encoded is refused in
// the Edit dialog with its reason; nothing is written and the row stays.
TEST_F(WindowTest, AnEditWhoseLineWouldBeTooLongSaysWhyAndChangesNothing) {
    write_store(FOUR_ACCOUNTS);
    for (const bool on_desktop : {true, false}) {
        codes_window w(on_desktop ? desktop() : classic());
        ASSERT_EQ(on_desktop ? open_desktop(w, "pw") : open(w, "pw"), 0);
        const std::string file = read_all(STORE_PATH);
        const auto names = texts(w, &row_texts::name);
        std::string emoji;
        for (int i = 0; i < 700; ++i) emoji += "\U0001F600";
        QString fault;
        bool stayed = false;
        modal_script script{{[&](QWidget* dialog) {
            rename_to(emoji)(dialog);
            fault = fault_of(dialog);
            stayed = dialog->isVisible();
            cancel(dialog);
        }}, {}};
        play(script);
        w.run_command(1, row_command::edit);
        ASSERT_EQ(script.done(), 1u);
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(fault.contains("8192")) << fault.toStdString();
        EXPECT_EQ(read_all(STORE_PATH), file);
        EXPECT_EQ(texts(w, &row_texts::name), names);
    }
}

// Bidirectional controls and line separators in a name are shown as U+FFFD in
// the rows, their accessible names and the import preview, as on the terminal;
// the stored bytes stay.
TEST_F(WindowTest, NamesThatCouldRewriteTheScreenShowEscaped) {
    // U+202E (right-to-left override), U+2066 (an isolate), U+2028 (a line separator).
    const std::string line = "otpauth://totp/Bank%E2%80%AE:al%E2%81%A6ice%E2%80%A8bob?secret=JBSWY3DPEHPK3PXP";
    write_store(line + "\n");
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    const auto has_control = [](const QString& text) {
        return text.contains(QChar(0x202E)) || text.contains(QChar(0x2066)) || text.contains(QChar(0x2028));
    };
    const row_texts shown = w.view().texts_of(0);
    EXPECT_EQ(shown.issuer, QStringLiteral("Bank\uFFFD"));
    EXPECT_EQ(shown.name, QStringLiteral("al\uFFFDice\uFFFDbob"));
    EXPECT_FALSE(has_control(w.accounts().index(0).data(Qt::AccessibleTextRole).toString()));
    EXPECT_EQ(stored_payload(), line + "\n");

    const auto preview = make_import_preview(
        nullptr, read_accounts("otpauth://totp/Shop%E2%80%AE:x%E2%80%A9y?secret=KRUWK5LY\n", {}), w.store());
    ASSERT_EQ(preview->accounts->topLevelItemCount(), 1);
    const QTreeWidgetItem* item = preview->accounts->topLevelItem(0);
    EXPECT_EQ(item->text(ISSUER_COLUMN), QStringLiteral("Shop\uFFFD"));
    EXPECT_EQ(item->text(ACCOUNT_COLUMN), QStringLiteral("x\uFFFDy"));
}

// Export never writes the plain codes through a symbolic link planted where
// codes.txt goes: it is refused, and the link and its target stay.
TEST_F(WindowTest, ExportRefusesALinkWhereTheCodesFileGoes) {
    TransferVariable variable("pw");
    write_store(FOUR_ACCOUNTS);
    write_file_atomically("theirs.txt", "someone else's file\n");
    fs::create_symlink("theirs.txt", PLAIN_PATH);
    for (const bool on_desktop : {true, false}) {
        codes_window w(on_desktop ? desktop() : classic());
        ASSERT_EQ(on_desktop ? open_desktop(w, "pw") : open(w, "pw"), 0);
        QString said;
        const auto failed = [&said](QWidget* modal) {
            said = static_cast<QMessageBox*>(modal)->text();
            acknowledge(modal);
        };
        // The desktop face asks first, as there is something called codes.txt.
        modal_script script{on_desktop ? std::vector<std::function<void(QWidget*)>>{replace_store(true), failed}
                                       : std::vector<std::function<void(QWidget*)>>{failed},
                            {}};
        play(script);
        ::testing::internal::CaptureStderr();
        export_button(w)->click();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(script.titles.back(), "Export failed") << on_desktop;
        EXPECT_EQ(script.done(), script.steps.size()) << on_desktop;
        EXPECT_TRUE(said.contains("link")) << said.toStdString();
        // The desktop face names the kind first; the classic face says what went wrong alone.
        EXPECT_EQ(said.startsWith(store_fault_sentence(store_fault::link_refused)), on_desktop) << said.toStdString();
        EXPECT_TRUE(fs::is_symlink(PLAIN_PATH));
        EXPECT_EQ(read_all("theirs.txt"), "someone else's file\n");
    }
}

namespace {

// The texts of the labels and buttons of `tab`, top to bottom.
std::vector<std::string> texts_down(QWidget* tab) {
    std::vector<std::pair<int, std::string>> found;
    for (QLabel* l : tab->findChildren<QLabel*>()) {
        if (l->isVisible()) found.emplace_back(l->mapTo(tab, QPoint()).y(), l->text().toStdString());
    }
    for (QAbstractButton* b : tab->findChildren<QAbstractButton*>()) {
        if (b->isVisible()) found.emplace_back(b->mapTo(tab, QPoint()).y(), b->text().toStdString());
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

// A step that fills the Change password dialog and presses OK, recording what
// it said then and whether it stayed open.
struct change_try {
    std::string message;
    bool still_open = false;
};
std::function<void(QWidget*)> change_answers(std::vector<std::array<std::string, 3>> tries, std::vector<change_try>& seen) {
    return [tries, &seen](QWidget* modal) {
        EXPECT_EQ(modal->windowTitle(), "Change password");
        auto* buttons = modal->findChild<QDialogButtonBox*>();
        auto* message = modal->findChild<QLabel*>("wrong_password");
        ASSERT_TRUE(buttons != nullptr && message != nullptr);
        for (const auto& [current, next, repeated] : tries) {
            for (const auto& [name, text] : {std::pair{"current_password", current}, std::pair{"new_password", next},
                                             std::pair{"repeated_password", repeated}}) {
                auto* field = child<QLineEdit>(modal, name);
                EXPECT_EQ(field->echoMode(), QLineEdit::Password) << name;
                field->setText(QString::fromStdString(text));
            }
            buttons->button(QDialogButtonBox::Ok)->click();
            seen.push_back({message->isHidden() ? "" : message->text().toStdString(), modal->isVisible()});
        }
        if (modal->isVisible()) cancel(modal);
    };
}

}  // namespace

// The desktop face's Settings are plain sections; Transfer names the real
// folder. The classic face's tab is the one checked above.
TEST_F(WindowTest, DesktopSettingsAreSectionsThatNameTheRealFolder) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    w.widget()->show();
    tabs(w)->setCurrentWidget(settings(w));
    settle();
    const std::string place = "codes.txt in " + fs::current_path().string();
    const std::vector<std::string> shown = texts_down(settings(w));
    const auto at = [&shown](const std::string& text) {
        const auto found = std::find_if(shown.begin(), shown.end(), [&text](const std::string& s) {
            return s.find(text) != std::string::npos;
        });
        EXPECT_NE(found, shown.end()) << text;
        return found - shown.begin();
    };
    EXPECT_LT(at("Security"), at("Lock after no use for"));
    EXPECT_LT(at("Lock after no use for"), at("Clear a copied code"));
    EXPECT_LT(at("Clear a copied code"), at("Change password…"));
    EXPECT_LT(at("Change password…"), at("Transfer"));
    EXPECT_LT(at("Transfer"), at("Import reads the accounts in " + place));
    EXPECT_LT(at("Import reads"), at("Import…"));
    EXPECT_LT(at("Import…"), at("Export writes the store's accounts to " + place));
    EXPECT_LT(at("Export writes"), at("Export…"));
    for (const std::string& text : shown) {
        EXPECT_EQ(text.find("installation location"), std::string::npos) << text;
        EXPECT_EQ(text.find("RESTART"), std::string::npos) << text;
    }

    // In a window shorter than the sections, they scroll instead of being
    // squeezed one over another: the backups list ends above its buttons.
    w.widget()->resize(900, 500);
    settle();
    const auto* list = settings(w)->findChild<QWidget*>(QStringLiteral("backups"));
    const auto* restore = settings(w)->findChild<QWidget*>(QStringLiteral("restore"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(restore, nullptr);
    const int list_bottom = list->mapTo(w.widget(), QPoint(0, list->height())).y();
    EXPECT_LE(list_bottom, restore->mapTo(w.widget(), QPoint(0, 0)).y());
    EXPECT_GE(list->height(), list->minimumHeight());
}

// Import asks nothing when there is no codes.txt; Export asks before it
// replaces one (No keeps it) and says where it wrote.
TEST_F(WindowTest, DesktopTransferChecksTheCodesFileFirstAndSaysWhereItWrote) {
    TransferVariable variable(nullptr);
    write_store(FOUR_ACCOUNTS);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    const std::string store = read_all(STORE_PATH);
    const QString place = QStringLiteral("codes.txt in ") + QString::fromStdString(fs::current_path().string());
    QString said;
    const auto note = [&said](QWidget* modal) {
        said = static_cast<QMessageBox*>(modal)->text();
        acknowledge(modal);
    };

    modal_script nothing{{note}, {}};
    play(nothing);
    import_button(w)->click();
    EXPECT_EQ(nothing.titles, (std::vector<QString>{"Nothing to import"}));
    EXPECT_EQ(said, "There is no " + place + " to import.");
    EXPECT_EQ(read_all(STORE_PATH), store);

    write_file_atomically(PLAIN_PATH, "the user's own codes\n");
    modal_script keep{{replace_store(false)}, {}};
    play(keep);
    export_button(w)->click();
    EXPECT_EQ(keep.titles, (std::vector<QString>{"Replace codes.txt?"}));
    EXPECT_EQ(read_all(PLAIN_PATH), "the user's own codes\n");

    modal_script replace{{replace_store(true), answer("pw"), note}, {}};
    play(replace);
    ::testing::internal::CaptureStdout();
    export_button(w)->click();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(replace.titles, (std::vector<QString>{"Replace codes.txt?", "Transfer password", "Exported"}));
    EXPECT_TRUE(said.contains(place)) << said.toStdString();
    EXPECT_EQ(read_all(PLAIN_PATH), FOUR_ACCOUNTS);
}

// The transfer password's dialog is wide enough for its title beside a title bar's buttons.
TEST_F(WindowTest, TransferPasswordDialogFitsItsTitle) {
    TransferVariable variable(nullptr);
    int width = 0;
    int title = 0;
    modal_script script{{[&](QWidget* modal) {
        width = modal->width();
        title = modal->fontMetrics().horizontalAdvance(modal->windowTitle());
        cancel(modal);
    }}, {}};
    play(script);
    EXPECT_EQ(transfer_password(nullptr, false), std::nullopt);
    EXPECT_EQ(script.titles, (std::vector<QString>{"Transfer password"}));
    EXPECT_GE(width, title + 100);
}

// Import's transfer password prompt names the file it seals: the desktop face by
// its folder, as its Transfer section does; the classic face keeps its words.
TEST_F(WindowTest, ImportPasswordPromptNamesTheFileEachFaceNames) {
    TransferVariable variable(nullptr);
    const QString place = QStringLiteral("codes.txt in ") + QString::fromStdString(fs::current_path().string());
    const struct {
        bool desktop;
        QString prompt;
    } faces[] = {
        {true, "Transfer password to seal " + place + " with:"},
        {false, "Transfer password to seal ./codes.txt with:"},
    };
    for (const auto& face : faces) {
        QString prompt;
        modal_script script{{[&prompt](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            if (dialog != nullptr) prompt = dialog->labelText();
            cancel(modal);
        }}, {}};
        play(script);
        EXPECT_EQ(transfer_password(nullptr, true, face.desktop), std::nullopt);
        EXPECT_EQ(prompt.toStdString(), face.prompt.toStdString()) << face.desktop;
    }
}

// Change password asks for the current password once and the new one twice;
// what is refused is said in the dialog, which asks again; done, the store
// opens with the new password only, and the next edit saves under it.
TEST_F(WindowTest, DesktopChangePasswordGoesThroughTheStoresOwnPath) {
    write_store(FOUR_ACCOUNTS, "old pw");
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "old pw"), 0);
    const std::string before = read_all(STORE_PATH);
    std::vector<change_try> seen;
    modal_script script{{change_answers({{"nope", "new pw", "new pw"},
                                         {"old pw", "new pw", "new pq"},
                                         {"old pw", "", ""},
                                         {"old pw", "new pw\x01", "new pw\x01"}},
                                        seen)},
                        {}};
    play(script);
    find<QPushButton>(w, "change_password")->click();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].message, "Wrong password, or the file was changed.");
    EXPECT_EQ(seen[1].message, "The passwords differ");
    EXPECT_EQ(seen[2].message, "Choose a password");
    EXPECT_EQ(seen[3].message.rfind("That password can't be used.", 0), 0u) << seen[3].message;
    for (const change_try& t : seen) EXPECT_TRUE(t.still_open);
    EXPECT_EQ(read_all(STORE_PATH), before);

    seen.clear();
    modal_script done{{change_answers({{"old pw", "new pw", "new pw"}}, seen), acknowledge}, {}};
    play(done);
    find<QPushButton>(w, "change_password")->click();
    EXPECT_EQ(done.titles, (std::vector<QString>{"Change password", "Password changed"}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].still_open);
    EXPECT_EQ(stored_payload("new pw"), FOUR_ACCOUNTS);
    EXPECT_EQ(test::fault_of([] { unseal_store(read_all(STORE_PATH), "old pw"); }), "wrong-password");
    EXPECT_EQ(row_count(w), 4);

    w.run_command(0, row_command::move_down);
    EXPECT_EQ(payload_lines(stored_payload("new pw"))[0], payload_lines(FOUR_ACCOUNTS)[1]);
}

// ---- Desktop manners and the lock --------------------------------------------

TEST_F(WindowTest, DesktopAsksAgainAfterAWrongPasswordAndCancelEndsQuietly) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> passwords;
        int status;
        std::vector<desktop_try> seen;
    };
    const desktop_try wrong{"Wrong password, or the file was changed.", true, true};
    const desktop_try right{"", true, false};
    const std::vector<Case> cases = {
        {"right at once", {"pw"}, 0, {right}},
        {"wrong twice, then right", {"nope", "", "pw"}, 0, {wrong, wrong, right}},
        {"cancelled", {std::nullopt}, 3, {}},
        {"wrong, then cancelled", {"nope", std::nullopt}, 3, {wrong}},
    };
    write_store(FOUR_ACCOUNTS);
    for (const Case& c : cases) {
        codes_window w(desktop());
        std::vector<desktop_try> seen;
        modal_script script;
        script.steps.push_back(desktop_answers(c.passwords, seen));
        play(script);
        ::testing::internal::CaptureStdout();
        const int status = w.open();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
        EXPECT_EQ(row_count(w), c.status == 0 ? 4 : 0) << c.name;
        EXPECT_EQ(w.store().is_open(), c.status == 0) << c.name;
    }
}

TEST_F(WindowTest, LockDropsRowsStoreAndOurClipboardAndTheRightPasswordBringsThemBack) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    EXPECT_EQ(QApplication::focusWidget(), search(w));
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* page = find<QWidget>(w, "lock_page");
    auto* field = find<QLineEdit>(w, "unlock_password");
    auto* message = find<QLabel>(w, "wrong_password");

    // Ctrl+L with our code on the clipboard; then the idle limit with the user's own text there.
    for (const bool by_idle : {false, true}) {
        const std::string how = by_idle ? "idle" : "Ctrl+L";
        click(w, 1);
        ASSERT_EQ(clipboard->text(), code_shown(w, 1));
        if (by_idle) clipboard->setText("the user's own text");
        if (by_idle) {
            tabs(w)->setCurrentWidget(settings(w));  // the unlock comes back to the codes
            w.lock().set_idle_limit(50);
            EXPECT_TRUE(wait_until([&w] { return w.lock().is_locked(); })) << how;
            w.lock().set_idle_limit(0);
        } else {
            QTest::keyClick(w.widget(), Qt::Key_L, Qt::ControlModifier);
        }
        EXPECT_TRUE(w.lock().is_locked()) << how;
        EXPECT_EQ(row_count(w), 0) << how;
        EXPECT_EQ(w.accounts().account_count(), 0u) << how;
        EXPECT_FALSE(w.store().is_open()) << how;
        EXPECT_EQ(clipboard->text(), by_idle ? "the user's own text" : "") << how;
        EXPECT_FALSE(w.refreshing()) << how;
        EXPECT_FALSE(tabs(w)->isVisible()) << how;
        EXPECT_TRUE(field->isVisible()) << how;
        EXPECT_TRUE(find<QPushButton>(w, "unlock")->isVisible()) << how;
        w.lock().lock();  // a second lock changes nothing
        EXPECT_TRUE(w.lock().is_locked()) << how;

        EXPECT_FALSE(unlock_window(w, "nope")) << how;
        EXPECT_TRUE(message->isVisible()) << how;
        EXPECT_EQ(message->text(), "Wrong password") << how;
        EXPECT_EQ(field->text(), "") << how;
        EXPECT_FALSE(w.store().is_open()) << how;

        EXPECT_TRUE(unlock_window(w, "pw")) << how;
        EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"alice@example.com", "bob", "Émile", "carol"})) << how;
        EXPECT_TRUE(w.store().is_open()) << how;
        EXPECT_TRUE(w.refreshing()) << how;
        EXPECT_FALSE(page->isVisible()) << how;
        EXPECT_EQ(tabs(w)->currentWidget(), codes_tab(w)) << how;
        EXPECT_EQ(QApplication::focusWidget(), search(w)) << how;
    }
}

TEST_F(WindowTest, LockAfterChoiceIsKeptAndOffersOnlyItsTimes) {
    write_store(RFC_ENTRY);
    const std::vector<std::pair<QString, int>> offered = {
        {"1 minute", 1}, {"5 minutes", 5}, {"15 minutes", 15}, {"Never", 0}};
    for (const auto& [text, minutes] : offered) {
        {
            codes_window w(classic());
            ASSERT_EQ(open(w, "pw"), 0);
            auto* lock_after = find<QComboBox>(w, "lock_after");
            ASSERT_EQ(lock_after->count(), 4);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(lock_after->itemText(i), offered[i].first);
            lock_after->setCurrentIndex(lock_after->findText(text));
        }
        EXPECT_EQ(lock_after_minutes(), minutes) << text.toStdString();
        codes_window again(classic());
        ASSERT_EQ(open(again, "pw"), 0);
        EXPECT_EQ(find<QComboBox>(again, "lock_after")->currentText(), text);
    }
    // Anything else in the preferences means the default.
    for (const int kept : {7, -1}) {
        set_lock_after_minutes(kept);
        EXPECT_EQ(lock_after_minutes(), DEFAULT_LOCK_AFTER_MINUTES) << kept;
    }
}

namespace {

// Presses the first-run page's button whose text is `label`, or closes the page.
std::function<void(QWidget*)> first_run_choice(std::optional<QString> label) {
    return [label](QWidget* modal) {
        auto* text = modal->findChild<QLabel*>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), "There is no store in this folder yet.");
        if (!label) return cancel(modal);
        for (QPushButton* button : modal->findChildren<QPushButton*>()) {
            if (button->text() == *label) return button->click();
        }
        ADD_FAILURE() << "no button " << label->toStdString();
        cancel(modal);
    };
}

// Types each pair into the new-password dialog and presses OK; records the message shown after each.
std::function<void(QWidget*)> new_passwords(std::vector<std::pair<QString, QString>> pairs,
                                            std::vector<std::string>& messages) {
    return [pairs, &messages](QWidget* modal) {
        auto* first = modal->findChild<QLineEdit*>("new_password");
        auto* second = modal->findChild<QLineEdit*>("repeated_password");
        auto* message = modal->findChild<QLabel*>("wrong_password");
        ASSERT_TRUE(first != nullptr && second != nullptr && message != nullptr);
        EXPECT_EQ(first->echoMode(), QLineEdit::Password);
        EXPECT_EQ(second->echoMode(), QLineEdit::Password);
        for (const auto& [a, b] : pairs) {
            first->setText(a);
            second->setText(b);
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            messages.push_back(message->isHidden() ? "" : message->text().toStdString());
        }
        if (modal->isVisible()) cancel(modal);
    };
}

}  // namespace

TEST_F(WindowTest, DesktopWithoutAStoreCreatesOneAndOpensTheAddDialog) {
    const QString long_one(static_cast<qsizetype>(MAX_PASSWORD_BYTES + 1), QChar(u'x'));
    {
        codes_window w(desktop());
        std::vector<std::string> messages;
        modal_script script;
        script.steps = {first_run_choice(QStringLiteral("Create a new store")),
                        new_passwords({{"", ""}, {"one", "two"}, {long_one, long_one}, {"pw", "pw"}}, messages),
                        cancel};
        play(script);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(w.open(), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(messages, (std::vector<std::string>{"Choose a password", "The passwords differ",
                                                      "A password is limited to 1024 bytes", ""}));
        EXPECT_TRUE(w.store().is_open());
        EXPECT_EQ(row_count(w), 0);
        EXPECT_EQ(std::string(view(unseal_store(read_all(STORE_PATH), "pw"))), "");
        EXPECT_TRUE(wait_until([&script] { return script.done() == 3; }));  // the Add dialog came next
        ASSERT_EQ(script.titles.size(), 3u);
        EXPECT_EQ(script.titles[2], "Add account");
    }
    fs::remove(STORE_PATH);
    // Cancelled on the page, or at the password and then on the page it goes
    // back to: no store, status 3, nothing said.
    for (const bool at_password : {false, true}) {
        codes_window w(desktop());
        std::vector<std::string> messages;
        modal_script script;
        script.steps.push_back(first_run_choice(at_password ? std::optional(QStringLiteral("Create a new store"))
                                                            : std::nullopt));
        if (at_password) {
            script.steps.push_back(new_passwords({}, messages));
            script.steps.push_back(first_run_choice(std::nullopt));
        }
        play(script);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(w.open(), 3) << at_password;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << at_password;
        EXPECT_FALSE(fs::exists(STORE_PATH)) << at_password;
        EXPECT_EQ(script.done(), script.steps.size()) << at_password;
    }
}

// Started from a link with no store yet (the menu entry handed an otpauth://
// URI): once the store is made, "Add account" opens filled in from the link,
// and no empty one comes with it.
TEST_F(WindowTest, DesktopWithoutAStoreStartedFromALinkOpensOnlyTheFilledAddDialog) {
    codes_window w(desktop());
    w.follow(window_request{window_request::kind::open_link,
                            make_secret("otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP&issuer=Example")});
    std::vector<std::string> messages;
    QString issuer_shown;
    modal_script script;
    script.steps = {first_run_choice(QStringLiteral("Create a new store")), new_passwords({{"pw", "pw"}}, messages),
                    [&issuer_shown](QWidget* modal) {
                        if (auto* issuer = modal->findChild<QLineEdit*>("issuer")) issuer_shown = issuer->text();
                        cancel(modal);
                    },
                    cancel};  // a dialog after it, which there should be none of
    play(script);
    ASSERT_EQ(w.open(), 0);
    EXPECT_TRUE(wait_until([&script] { return script.done() >= 3; }));
    settle();
    ASSERT_GE(script.titles.size(), 3u);
    EXPECT_EQ(script.titles[2], "Add account");
    EXPECT_EQ(script.done(), 3u);
    EXPECT_EQ(issuer_shown, "Example");
    EXPECT_EQ(std::string(view(unseal_store(read_all(STORE_PATH), "pw"))), "");  // nothing added without Enter
}

// With clearing turned off in Settings, a copied code stays and the status line
// says so; the choice is kept for the next start.
TEST_F(WindowTest, ClipboardClearingCanBeTurnedOff) {
    write_store(FOUR_ACCOUNTS);
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    w.widget()->show();
    settle();
    auto* clear_clipboard = find<QCheckBox>(w, "clear_clipboard");
    ASSERT_TRUE(clear_clipboard->isChecked());  // on unless turned off
    clear_clipboard->click();
    EXPECT_FALSE(clears_clipboard());
    click(w, 1);
    const QString code = QGuiApplication::clipboard()->text();
    EXPECT_EQ(label(w, "copy_status")->text(),
              "Copied bob (Google) \u2014 the clipboard keeps it (clearing is off in Settings)");
    w.clipboard().take_back_if_due();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    {
        codes_window again(desktop());
        ASSERT_EQ(open_desktop(again, "pw"), 0);
        EXPECT_FALSE(find<QCheckBox>(again, "clear_clipboard")->isChecked());
        find<QCheckBox>(again, "clear_clipboard")->click();
    }
    EXPECT_TRUE(clears_clipboard());
    w.lock().lock();  // the lock still takes our code off
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

// ---- Many accounts, one line each ----------------------------------------------

namespace {

// Accounts named "Service N" / "userN@example.com", every key its own.
std::string numbered_accounts(int count, int first = 0) {
    std::string payload;
    for (int i = first; i < first + count; ++i) {
        const std::string key = {static_cast<char>('A' + i % 26), static_cast<char>('A' + i / 26 % 26),
                                 static_cast<char>('A' + i / 676 % 26), 'A'};
        payload += "otpauth://totp/Service%20" + std::to_string(i) + ":user" + std::to_string(i) +
                   "%40example.com?secret=JBSWY3DPEHPK3PXP" + key + "&issuer=Service%20" + std::to_string(i) + "\n";
    }
    return payload;
}

void save_screenshot(codes_window& w, const std::string& name) {
    if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR")) {
        fs::create_directories(folder);
        w.widget()->grab().save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png");
    }
}

}  // namespace

TEST(GroupedCode, DigitsGoInTwoGroupsOtherCodesAsTheyAre) {
    const std::pair<QString, QString> cases[] = {
        {"123456", "123 456"}, {"12345678", "1234 5678"}, {"1234567", "123 4567"}, {"1234567890", "12345 67890"},
        {"12345", "12345"},    {"1", "1"},                {"2BC4F", "2BC4F"},       {"", ""},
    };
    for (const auto& [code, shown] : cases) EXPECT_EQ(grouped_code(code), shown) << code.toStdString();
}

// One line per account in the desktop face: a dozen rows at the start size and
// four at the smallest, in light and dark palettes, with the name elided and
// whole in its tooltip, the code grouped and the seconds left beside it.
TEST_F(WindowTest, DesktopRowsTakeOneLineEach) {
    const std::string long_name(200, 'n');
    write_store("otpauth://totp/Bank:" + long_name + "?secret=" + RFC_KEY + "\n" +
                "otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=0\n" + numbered_accounts(30));
    const QPalette light = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", light}, std::pair{"dark", dark_palette()}}) {
        QApplication::setPalette(palette);
        codes_window w(desktop(fixed_clock(59000)));  // 1 s left of a 30 s step
        ASSERT_EQ(open_desktop(w, "pw"), 0);
        w.widget()->show();
        settle();
        EXPECT_GE(rows_in_view(w).size(), 12u) << name;
        save_screenshot(w, std::string("desktop-rows-") + name);

        const row_parts first = w.view().parts_of(0);
        const row_texts shown = w.view().texts_of(0);
        // One line: the texts and buttons share a middle.
        EXPECT_NEAR(first.name.center().y(), first.code.center().y(), 1) << name;
        EXPECT_NEAR(first.copy.center().y(), first.code.center().y(), 1) << name;
        EXPECT_LE(first.name.right(), first.code.left()) << name;
        EXPECT_TRUE(shown.name.endsWith(QChar(u'…'))) << name;
        EXPECT_EQ(w.accounts().index(0).data(Qt::ToolTipRole).toString().toStdString(), long_name);
        EXPECT_LE(first.copy.right(), w.view().viewport()->width()) << name;
        EXPECT_EQ(shown.code, "287 082");
        EXPECT_EQ(shown.seconds, "1 s");
        EXPECT_GE(contrast(text_colour(w, first.issuer), ground_of(w, first.issuer)), 4.5) << name;

        EXPECT_EQ(code_shown(w, 1), "755 224");
        EXPECT_EQ(w.view().texts_of(1).seconds, "");
        EXPECT_FALSE(w.view().parts_of(1).next.isEmpty());

        w.widget()->resize(MINWIDTH, MINHEIGHT);
        settle();
        EXPECT_GE(rows_in_view(w).size(), 4u) << name;
        save_screenshot(w, std::string("desktop-rows-small-") + name);
    }
    QApplication::setPalette(light);
}

// The classic face stays as it was: three lines a row, the code whole.
TEST_F(WindowTest, ClassicRowsKeepTheirLinesAndWholeCodes) {
    write_store(numbered_accounts(5));
    codes_window w(classic(fixed_clock(59000)));
    ASSERT_EQ(open(w, "pw"), 0);
    w.widget()->show();
    settle();
    const row_parts row = w.view().parts_of(0);
    EXPECT_LT(row.issuer.bottom(), row.name.top());
    EXPECT_LT(row.name.bottom(), row.code.top());
    EXPECT_LT(row.code.bottom(), row.copy.top());
    EXPECT_EQ(code_shown(w, 0).size(), 6);
    EXPECT_EQ(w.view().texts_of(0).seconds, "1 s");
    save_screenshot(w, "classic-rows");
}

// A line that holds no account: the desktop face opens, names the line and its
// fault (never its text) over the rows, and every save keeps it byte for byte.
TEST_F(WindowTest, DesktopNamesAnUnreadableLineAndKeepsItAsItIs) {
    const std::string bad = "otpauth://totp/Broken:x?secret=NOT*BASE32&issuer=Leaky";
    const std::string payload = RFC_ENTRY + "\r\n" + bad + "\n" + "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n";
    write_store(payload);
    codes_window w(desktop());
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    w.widget()->show();
    settle();
    QLabel* bad_lines = label(w, "bad_lines");
    ASSERT_FALSE(bad_lines->isHidden());
    EXPECT_TRUE(bad_lines->text().startsWith("Line 2 of the store can't be read (")) << bad_lines->text().toStdString();
    EXPECT_FALSE(bad_lines->text().contains("Broken"));
    EXPECT_FALSE(bad_lines->text().contains("Leaky"));
    EXPECT_EQ(texts(w, &row_texts::name), (std::vector<std::string>{"rfc@example.com", "y"}));
    save_screenshot(w, "desktop-unreadable-line");

    // Moving the two accounts swaps their lines; the bad line stays where it is.
    focus(w, 0);
    QTest::keyClick(&w.view(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(stored_payload(),
              "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n" + bad + "\n" + RFC_ENTRY + "\r\n");
    EXPECT_TRUE(bad_lines->text().startsWith("Line 2 "));
}

// Many unreadable lines: three are named and the rest counted, so the rows
// keep their room; even squeezed, a row still takes the focus.
TEST_F(WindowTest, ManyUnreadableLinesAreCountedAndLeaveTheRowsRoom) {
    std::string payload = RFC_ENTRY + "\n";
    for (int i = 0; i < 40; ++i) payload += "not an account " + std::to_string(i) + "\n";
    write_store(payload + "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n");
    codes_window w(desktop());
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    w.widget()->resize(MINWIDTH, MINHEIGHT);
    w.widget()->show();
    settle();
    const QStringList said = label(w, "bad_lines")->text().split('\n');
    ASSERT_EQ(said.size(), 4);
    EXPECT_TRUE(said[2].startsWith("Line 4 of the store can't be read (not an otpauth URI)")) << said[2].toStdString();
    EXPECT_EQ(said[3], "37 more lines can't be read; they are kept as they are.");
    EXPECT_GE(rows_in_view(w).size(), 1u);
    w.view().setFixedHeight(0);  // however little room is left
    settle();
    focus(w, 1);
    EXPECT_EQ(focused_row(w), std::optional<int>(1));
}

// Up and Down walk the rows shown, Enter copies the row in focus, and the list
// says so when the search finds nothing.
TEST_F(WindowTest, ArrowsWalkTheRowsEnterCopiesAndAnEmptySearchSaysSo) {
    write_store(numbered_accounts(40));
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    search(w)->setFocus();
    QTest::keyClick(search(w), Qt::Key_Down);
    EXPECT_EQ(focused_row(w), std::optional<int>(0));
    for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focused_row(w), std::optional<int>(12));
    const std::vector<int> in_view_now = rows_in_view(w);
    EXPECT_NE(std::find(in_view_now.begin(), in_view_now.end(), 12), in_view_now.end());  // scrolled along
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(focused_row(w), std::optional<int>(11));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code_shown(w, 11));
    // A page moves by the rows in view, less one.
    const int page = std::max(1, w.view().viewport()->height() / w.view().row_height() - 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    EXPECT_EQ(focused_row(w), std::optional<int>(11 + page));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
    EXPECT_EQ(focused_row(w), std::optional<int>(11));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(focused_row(w), std::optional<int>(39));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // the last stays the last
    EXPECT_EQ(focused_row(w), std::optional<int>(39));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(focused_row(w), std::optional<int>(0));

    // With a search, the arrows skip the rows it hides.
    search(w)->setText("service 1");
    search(w)->setFocus();
    QTest::keyClick(search(w), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(w.accounts().line_of(*focused_row(w)), 10u);

    search(w)->setText("no such account");
    settle();
    QLabel* nothing = label(w, "nothing_matches");
    EXPECT_EQ(row_count(w), 0);
    EXPECT_TRUE(nothing->isVisible());
    EXPECT_EQ(nothing->text(), "No account matches the search.");
    QGuiApplication::clipboard()->setText("kept");
    QTest::keyClick(search(w), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    search(w)->clear();
    EXPECT_FALSE(nothing->isVisible());
}

// The lock closes what is open over the window: a dialog's typed secret and a
// QR code go with it, and the action that opened the dialog changes nothing.
TEST_F(WindowTest, LockClosesOpenDialogsAndTheirActionsChangeNothing) {
    write_store(FOUR_ACCOUNTS);
    const std::string before = read_all(STORE_PATH);
    codes_window w(classic());
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    for (const row_command command : {row_command::edit, row_command::show_qr, row_command::remove}) {
        QPointer<QWidget> dialog;
        modal_script script;
        script.steps = {[&](QWidget* modal) {
            dialog = modal;
            if (auto* name = modal->findChild<QLineEdit*>("name")) name->setText("renamed");
            w.lock().lock();
        }};
        play(script);
        w.run_command(1, command);
        EXPECT_EQ(script.done(), 1u) << static_cast<int>(command);
        EXPECT_TRUE(w.lock().is_locked());
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << static_cast<int>(command);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(read_all(STORE_PATH), before);
        ASSERT_TRUE(unlock_window(w, "pw"));
    }
    // Locked, nothing opens a dialog over the lock page.
    w.lock().lock();
    modal_script none{{cancel}, {}};
    play(none);
    w.add_account();
    QTest::keyClick(w.widget(), Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(w.widget(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(none.done(), 0u);
}

// Keys come faster than the window handles them: a copy queued before Ctrl+L
// and more after it. Handled in order, the copy finds its row, the lock takes
// the code off the clipboard, and the copies after it find nothing to copy.
TEST_F(WindowTest, CopiesQueuedAroundALockLeaveNothingBehind) {
    write_store(FOUR_ACCOUNTS);
    for (const bool on_desktop : {false, true}) {
        codes_window w(on_desktop ? desktop() : classic());
        ASSERT_EQ(on_desktop ? open_desktop(w, "pw") : open(w, "pw"), 0);
        show_active(w);
        for (QWidget* target : {static_cast<QWidget*>(search(w)), static_cast<QWidget*>(&w.view())}) {
            if (target == &w.view()) focus(w, 2);
            else target->setFocus();
            const auto press = [target](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
                QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, modifiers));
                QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
            };
            QGuiApplication::clipboard()->clear();
            press(Qt::Key_Return);
            press(Qt::Key_L, Qt::ControlModifier);
            press(Qt::Key_Return);
            press(Qt::Key_Return);
            QCoreApplication::processEvents();
            EXPECT_TRUE(w.lock().is_locked()) << on_desktop;
            EXPECT_EQ(QGuiApplication::clipboard()->text(), "") << on_desktop;
            EXPECT_TRUE(unlock_window(w, "pw")) << on_desktop;
        }
    }
}

// The row menu's "Pin to top" keeps an account above the others in store order
// and in A–Z order; the order is kept in settings, the pin in the store line.
TEST_F(WindowTest, PinnedAccountsStayOnTopInEitherOrder) {
    write_store(FOUR_ACCOUNTS);
    const auto names = [](codes_window& w) { return texts(w, &row_texts::name); };
    {
        codes_window w(classic());
        ASSERT_EQ(open(w, "pw"), 0);
        EXPECT_EQ(names(w), (std::vector<std::string>{"alice@example.com", "bob", "Émile", "carol"}));
        w.run_command(3, row_command::pin);  // carol
        EXPECT_EQ(names(w), (std::vector<std::string>{"carol", "alice@example.com", "bob", "Émile"}));
        // A pinned row has a mark at its left edge, in the time bar's colour; the others none.
        show_active(w);
        for (const int row : {0, 1}) {
            const row_parts parts = in_view(w, row);
            settle();
            const QColor edge = w.view().viewport()->grab().toImage().pixelColor(1, parts.name.center().y());
            EXPECT_EQ(edge == QColor(0x2a, 0x9d, 0x8f), row == 0) << row;
        }
        // A screen reader hears it too.
        const auto description = [&w](int row) {
            return w.accounts().index(row).data(Qt::AccessibleDescriptionRole).toString();
        };
        EXPECT_TRUE(description(0).endsWith(", pinned to top")) << description(0).toStdString();
        EXPECT_FALSE(description(1).contains("pinned")) << description(1).toStdString();
        EXPECT_EQ(w.accounts().focused(), std::optional<int>(0));
        EXPECT_TRUE(open_store::unlock(STORE_PATH, "pw").lines()[3].account->pinned);
        // A move stays among the unpinned: bob goes up past alice, not past carol.
        w.run_command(2, row_command::move_up);
        EXPECT_EQ(names(w), (std::vector<std::string>{"carol", "bob", "alice@example.com", "Émile"}));
        EXPECT_EQ(w.accounts().neighbour(w.accounts().line_of(0), 1), std::nullopt);  // carol is alone up there
        w.run_command(1, row_command::sort_by_issuer);  // A–Z by issuer: Bank, GitHub, Google
        EXPECT_EQ(names(w), (std::vector<std::string>{"carol", "Émile", "alice@example.com", "bob"}));
        EXPECT_EQ(w.accounts().neighbour(w.accounts().line_of(1), 1), std::nullopt);  // moves are for store order
    }
    {
        // Both survive a restart: the pin in the store, the order in settings.
        codes_window w(classic());
        ASSERT_EQ(open(w, "pw"), 0);
        EXPECT_EQ(names(w), (std::vector<std::string>{"carol", "Émile", "alice@example.com", "bob"}));
        w.run_command(0, row_command::pin);  // unpin carol: A–Z puts her (no issuer: her name) after Bank
        EXPECT_EQ(names(w), (std::vector<std::string>{"Émile", "carol", "alice@example.com", "bob"}));
        w.run_command(0, row_command::sort_by_issuer);  // back to store order, for the tests after this one
        EXPECT_EQ(names(w), (std::vector<std::string>{"bob", "alice@example.com", "Émile", "carol"}));
    }
    const open_store store = open_store::unlock(STORE_PATH, "pw");
    for (const store_line& line : store.lines()) EXPECT_FALSE(line.account->pinned);
}

// GNOME Shell's and KRunner's calls, made as the bus makes them: an account is
// found by its issuer with its code, activating copies it as COPY does, and a
// locked window answers only "Velmora is locked".
TEST_F(WindowTest, DesktopSearchFindsCopiesAndSaysNothingWhileLocked) {
    write_store(FOUR_ACCOUNTS);
    const std::int64_t now_ms = 59'000;  // RFC 6238's first instant: carol's code is 287082, 1 s left
    codes_window w(desktop(fixed_clock(now_ms)));
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    w.serve_desktop_search();
    ASSERT_NE(w.desktop_searches(), nullptr);
    shell_search_provider& shell = w.desktop_searches()->shell();
    krunner_provider& krunner = w.desktop_searches()->krunner();

    EXPECT_EQ(shell.GetInitialResultSet({}).size(), 0);
    EXPECT_EQ(shell.GetInitialResultSet({"gith"}).size(), 1);
    EXPECT_EQ(shell.GetInitialResultSet({"BANK", "emile"}).size(), 1);  // every term, case and accents ignored
    EXPECT_EQ(shell.GetInitialResultSet({"bank", "bob"}).size(), 0);
    const QStringList found = shell.GetSubsearchResultSet({}, {"carol"});
    ASSERT_EQ(found.size(), 1);
    const QList<QVariantMap> metas = shell.GetResultMetas(found);
    ASSERT_EQ(metas.size(), 1);
    EXPECT_EQ(metas[0]["name"].toString(), "carol");
    EXPECT_EQ(metas[0]["description"].toString(), "287 082, 1 s left");
    shell.ActivateResult(found[0], {"carol"}, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "287082");
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(PASSWORD_HINT_MIME));
    EXPECT_TRUE(find<QLabel>(w, "copy_status")->text().contains("carol"));

    const krunner_matches matches = krunner.Match("github alice");
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches[0].text, "GitHub alice@example.com");
    EXPECT_TRUE(matches[0].properties["subtext"].toString().endsWith(", 1 s left"));
    krunner.Run(matches[0].id, "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.accounts().code(0));

    // An id from before an edit finds nothing after it.
    w.run_command(0, row_command::move_down);
    krunner.Run(matches[0].id, "");
    shell.ActivateResult(found[0], {}, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.accounts().code(1));
    EXPECT_EQ(shell.GetResultMetas(found).size(), 0);

    // "More results" in the shell: the window comes forward, searching for the
    // first term (the window's search takes one piece of a name).
    shell.LaunchSearch({"bank", "emile"}, 0);
    EXPECT_TRUE(w.widget()->isVisible());
    EXPECT_EQ(search(w)->text(), "bank");
    EXPECT_EQ(texts(w, &row_texts::name), std::vector<std::string>{"Émile"});

    w.lock().lock();
    EXPECT_EQ(shell.GetInitialResultSet({"carol"}), QStringList{"locked"});
    const QList<QVariantMap> locked = shell.GetResultMetas({"locked", found[0]});
    ASSERT_EQ(locked.size(), 1);
    EXPECT_EQ(locked[0]["name"].toString(), "Velmora is locked");
    EXPECT_EQ(locked[0]["description"].toString(), "");
    const krunner_matches while_locked = krunner.Match("carol");
    ASSERT_EQ(while_locked.size(), 1);
    EXPECT_EQ(while_locked[0].text, "Velmora is locked");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    shell.ActivateResult(found[0], {}, 0);
    krunner.Run("locked", "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
    EXPECT_TRUE(find<QWidget>(w, "lock_page")->isVisible());
    shell.LaunchSearch({"carol"}, 0);  // locked: the lock page, and no search typed for later
    EXPECT_TRUE(find<QWidget>(w, "lock_page")->isVisible());
    EXPECT_TRUE(unlock_window(w, "pw"));
    EXPECT_EQ(search(w)->text(), "bank");
}

// A clock the kernel says isn't synchronised gets the desktop face's quiet band
// until "Don't show again" (kept); a time correction moves every time-based
// code, in both faces, and the rows say so.
TEST_F(WindowTest, ClockBandAndTimeCorrection) {
    write_store(FOUR_ACCOUNTS + "otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=4\n");
    options how = desktop(fixed_clock(59'000));  // carol (the RFC key): 287082 at 59 s, 969429 at 90 s
    how.clock_check = [] { return clock_status{false, 0}; };
    {
        codes_window w(how);
        ASSERT_EQ(open_desktop(w, "pw"), 0);
        w.widget()->show();
        EXPECT_TRUE(find<QWidget>(w, "clock_band")->isVisible());
        EXPECT_EQ(find<QLabel>(w, "clock_warning")->text(),
                  "This computer's clock isn't being synchronised; if a code is refused, check the time.");
        EXPECT_EQ(w.accounts().code(3), "287082");
        EXPECT_FALSE(find<QLabel>(w, "time_note")->isVisible());

        find<QSpinBox>(w, "time_offset")->setValue(31);
        EXPECT_EQ(w.accounts().code(3), "969429");
        EXPECT_EQ(w.accounts().code(4), "338314");  // a counter's code doesn't move with the time
        EXPECT_TRUE(find<QLabel>(w, "time_note")->isVisible());
        EXPECT_TRUE(find<QLabel>(w, "time_note")->text().contains("+31 s"));
        find<QSpinBox>(w, "time_offset")->setValue(301);  // beyond the bounds: held to them
        EXPECT_EQ(find<QSpinBox>(w, "time_offset")->value(), 300);
        find<QSpinBox>(w, "time_offset")->setValue(31);

        QTest::mouseClick(find<QPushButton>(w, "clock_warning_hide"), Qt::LeftButton);
        EXPECT_FALSE(find<QWidget>(w, "clock_band")->isVisible());
    }
    {
        // Both are kept: no band, the same correction; the classic face applies it too.
        codes_window w(how);
        ASSERT_EQ(open_desktop(w, "pw"), 0);
        w.widget()->show();
        EXPECT_FALSE(find<QWidget>(w, "clock_band")->isVisible());
        EXPECT_EQ(find<QSpinBox>(w, "time_offset")->value(), 31);
        EXPECT_EQ(w.accounts().code(3), "969429");
        codes_window plain(classic(fixed_clock(59'000)));
        ASSERT_EQ(open(plain, "pw"), 0);
        plain.widget()->show();
        EXPECT_EQ(plain.accounts().code(3), "969429");
        EXPECT_TRUE(find<QLabel>(plain, "time_note")->isVisible());
        EXPECT_EQ(plain.widget()->findChild<QWidget*>("clock_band"), nullptr);
        EXPECT_EQ(plain.widget()->findChild<QWidget*>("time_offset"), nullptr);

        find<QSpinBox>(w, "time_offset")->setValue(0);
        EXPECT_EQ(w.accounts().code(3), "287082");
        EXPECT_FALSE(find<QLabel>(w, "time_note")->isVisible());
    }
    write_setting(QStringLiteral("time/clock_warning_hidden"), false);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Preferences go to a folder of this run's own, not the user's configuration.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    // The windows under test show no word of this machine's clock, unless a test gives one.
    setenv("VELMORA_CLOCK_STATUS", "synchronised", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
