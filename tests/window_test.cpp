// The windowed mode under QT_QPA_PLATFORM=offscreen, with the password dialog
// answered from inside the test.
#include "store/files.h"
#include "store/store.h"
#include "vault/transfer.h"
#include "window/codes_window.h"
#include "window/settings_tab.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QImage>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace velmora;
using velmora::test::read_all;

namespace {

// RFC 6238's SHA-1 key "12345678901234567890" in Base32; its codes at counters 0
// and 1 are 755224 and 287082 (RFC 4226, appendix D).
const std::string RFC_KEY = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
const std::string RFC_ENTRY = "otpauth://totp/RFC:rfc@example.com?secret=" + RFC_KEY;

std::vector<std::string> texts(const std::vector<QLabel*>& labels) {
    std::vector<std::string> out;
    for (const QLabel* l : labels) out.push_back(l->text().toStdString());
    return out;
}

// Plays the part of the user at the next modal windows: each step handles one
// window as it shows, and records its title.
struct modal_script {
    std::vector<std::function<void(QWidget*)>> steps;
    std::vector<QString> titles;
    std::size_t done() const { return titles.size(); }
};

void play(modal_script& script) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &script] {
        QWidget* modal = QApplication::activeModalWidget();
        if (script.done() < script.steps.size() && modal != nullptr && modal->isVisible()) {
            script.titles.push_back(modal->windowTitle());
            script.steps[script.done() - 1](modal);
        }
        if (script.done() == script.steps.size()) {
            poll->stop();
            poll->deleteLater();
        }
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

void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Processes events until `done` holds or `max_ms` pass; whether it held.
bool wait_until(const std::function<bool()>& done, int max_ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < max_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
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
        const int status = open_codes_window(w);
        EXPECT_TRUE(answer.seen);
        EXPECT_TRUE(answer.looked_right);
        return status;
    }
};

}  // namespace

TEST_F(WindowTest, MainWindowHasItsTitleSizesIconFontsAndTabs) {
    write_store(RFC_ENTRY);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(w.window->windowTitle(), "Velmora");
    EXPECT_EQ(w.window->size(), QSize(1200, 850));
    EXPECT_EQ(w.window->minimumSize(), QSize(550, 400));
    EXPECT_FALSE(QApplication::windowIcon().isNull());  // the built-in copy: this folder has no assets
    EXPECT_EQ(QFontInfo(w.code_font).family(), "Roboto");
    EXPECT_EQ(w.code_font.pixelSize(), 50);
    EXPECT_EQ(w.account_name_font.pixelSize(), 25);
    ASSERT_EQ(w.tabs->count(), 2);
    EXPECT_EQ(w.tabs->tabText(0), "Codes");
    EXPECT_EQ(w.tabs->tabText(1), "Settings");
    EXPECT_EQ(w.tabs->widget(0), w.codes_tab);
    EXPECT_EQ(w.tabs->widget(1), w.settings_tab);
    EXPECT_EQ(w.tabs->tabBar()->font().pixelSize(), 40);
    w.window->show();
    EXPECT_GE(w.tabs->tabBar()->tabRect(0).width(), 100);
    EXPECT_GE(w.tabs->tabBar()->tabRect(0).height(), 60);
    // The tab view fills the window and grows with it.
    w.window->resize(900, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.tabs->size(), w.window->size());
}

TEST_F(WindowTest, RowsFollowTheStoreOrderAndRepeatDuplicates) {
    write_store("otpauth://totp/B:bob?secret=" + RFC_KEY + "\n\n  " + RFC_ENTRY + "  \r\n" +
                "otpauth://totp/B:bob?secret=" + RFC_KEY + "\n" + "otpauth://totp/?secret=" + RFC_KEY + "\n");
    codes_window w;
    w.clock = [] { return std::int64_t{59000}; };
    ASSERT_EQ(open(w, "pw"), 0);
    // Without running the event loop, every placeholder is already replaced.
    EXPECT_EQ(texts(w.account_name_labels),
              (std::vector<std::string>{"bob", "rfc@example.com", "bob", "Unknown Account"}));
    EXPECT_EQ(texts(w.code_labels), (std::vector<std::string>(4, "287082")));
    ASSERT_EQ(w.copy_buttons.size(), 4u);
    for (const QPushButton* b : w.copy_buttons) EXPECT_EQ(b->text(), "COPY");
    EXPECT_EQ(w.account_name_labels[0]->font().pixelSize(), 25);
    EXPECT_EQ(w.code_labels[0]->font().pixelSize(), 50);
    EXPECT_EQ(w.copy_buttons[0]->font().pixelSize(), 25);
    // Rows stand in store order, top to bottom.
    w.window->show();
    QCoreApplication::processEvents();
    for (std::size_t i = 1; i < w.code_labels.size(); ++i) {
        EXPECT_LT(w.code_labels[i - 1]->mapTo(w.window.get(), QPoint()).y(),
                  w.code_labels[i]->mapTo(w.window.get(), QPoint()).y());
    }
    // Name on the left, code and button on the right.
    const int width = w.code_labels[0]->parentWidget()->width();
    EXPECT_LT(w.account_name_labels[0]->geometry().right(), width / 2);
    EXPECT_GT(w.code_labels[0]->geometry().left(), width / 2);
    EXPECT_GT(w.copy_buttons[0]->geometry().left(), width / 2);
}

TEST_F(WindowTest, EmptyStoreShowsNoRowsAndKeepsRefreshing) {
    write_store("");
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_TRUE(w.code_labels.empty());
    EXPECT_EQ(w.rows->count(), 1);  // only the stretch below the rows
    ASSERT_NE(w.refresh, nullptr);
    EXPECT_TRUE(w.refresh->isActive());
    EXPECT_TRUE(w.refresh->isSingleShot());
    wait_ms(250);
    EXPECT_TRUE(w.refresh->isActive());
}

TEST_F(WindowTest, CodeChangesWithinOneRefreshOfThePeriodBoundary) {
    write_store(RFC_ENTRY + "\n" + "otpauth://totp/x?secret=" + RFC_KEY + "&period=60\n");
    codes_window w;
    std::int64_t now = 29000;
    w.clock = [&now] { return now; };
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(texts(w.code_labels), (std::vector<std::string>{"755224", "755224"}));
    now = 30000;
    QElapsedTimer t;
    t.start();
    while (w.code_labels[0]->text() == "755224" && t.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(w.code_labels[0]->text(), "287082");
    EXPECT_EQ(w.code_labels[1]->text(), "755224");  // a 60-second period hasn't turned yet
    EXPECT_LT(t.elapsed(), 1000);  // generous: one refresh is 100 ms
}

TEST_F(WindowTest, CopyPutsExactlyTheShownCodeOnTheClipboard) {
    write_store(RFC_ENTRY + "\n" + "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n");
    codes_window w;
    w.clock = [] { return std::int64_t{59000}; };
    ASSERT_EQ(open(w, "pw"), 0);
    QGuiApplication::clipboard()->setText("something else");
    w.copy_buttons[1]->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.code_labels[1]->text());
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 6);
    // The code as shown, not one computed anew: a label changed by hand is what goes.
    w.code_labels[0]->setText("000000");
    w.copy_buttons[0]->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "000000");
}

TEST_F(WindowTest, FailedUnlocksEndWithStatusThreeAndOneLine) {
    struct Case {
        const char* name;
        bool store;
        std::optional<std::string> password;
    };
    for (const Case& c : {Case{"cancelled dialog", true, std::nullopt}, Case{"wrong password", true, "nope"},
                          Case{"missing store", false, "pw"}}) {
        fs::remove(STORE_PATH);
        if (c.store) write_store(RFC_ENTRY);
        codes_window w;
        ::testing::internal::CaptureStdout();
        const int status = open(w, c.password);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: CHECK PASSWORD\n") << c.name;
        EXPECT_EQ(status, 3) << c.name;
        EXPECT_TRUE(w.code_labels.empty()) << c.name;
    }
}

TEST_F(WindowTest, BadEntryEndsWithStatusFourBeforeTheLoop) {
    write_store(RFC_ENTRY + "\n \r\n" + RFC_ENTRY + "\n");
    codes_window w;
    DialogAnswer answer;
    answer_dialog(answer, "pw");
    testing::internal::CaptureStdout();
    const int status = open_codes_window(w);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error parsing OTPauth URL. Error: entry is empty\n");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(w.refresh, nullptr);  // the refresh never started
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

}  // namespace

TEST_F(WindowTest, SettingsTabHoldsSixWidgetsInOrderWithTheirTextsAndColours) {
    write_store(RFC_ENTRY);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    auto* layout = qobject_cast<QVBoxLayout*>(w.settings_tab->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    struct Expected {
        const char* text;
        const char* colour;  // null for a button
    };
    const Expected expected[] = {
        {"Operations", "#ffb3b3b3"},
        {"Importing reads a codes file(unencrypted) from the installation location", "#00000000"},
        {"REQUIRES APP RESTART AFTER IMPORT", "#ffff0000"},
        {"Import", nullptr},
        {"Exporting saves a codes file(unencrypted!!!) to the installation location", "#00000000"},
        {"Export", nullptr},
    };
    for (int i = 0; i < 6; ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        ASSERT_NE(widget, nullptr) << i;
        EXPECT_EQ(layout->itemAt(i)->alignment(), Qt::AlignLeft) << i;
        EXPECT_TRUE(widget->styleSheet().contains("border-radius: 6px")) << i;
        if (expected[i].colour) {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr) << i;
            EXPECT_EQ(label->text(), expected[i].text);
            EXPECT_TRUE(label->styleSheet().contains(QString("background-color: ") + expected[i].colour)) << i;
        } else {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr) << i;
            EXPECT_EQ(button->text(), expected[i].text);
        }
    }
    EXPECT_EQ(layout->itemAt(3)->widget(), w.import_button);
    EXPECT_EQ(layout->itemAt(5)->widget(), w.export_button);
    EXPECT_EQ(body_colour(SETTINGS_LABEL_COLOUR), QColor(179, 179, 179));  // X11's gray70
}

TEST_F(WindowTest, ImportAndExportUnderTheTransferPasswordFromTheEnvironment) {
    TransferVariable variable("transfer pw");
    write_store(RFC_ENTRY);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    w.window->show();

    write_file_atomically(PLAIN_PATH, PLAIN);
    ::testing::internal::CaptureStdout();
    w.import_button->click();
    const std::string first = read_all(STORE_PATH);
    w.import_button->click();  // pressed twice: sealed twice, the second replaces the first
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "File encrypted successfully with password.\nFile encrypted successfully with password.\n");
    const std::string second = read_all(STORE_PATH);
    EXPECT_NE(first.substr(0, SALT_SIZE), second.substr(0, SALT_SIZE));
    EXPECT_EQ(std::string(view(unseal_store(second, "transfer pw"))), PLAIN);
    EXPECT_EQ(w.code_labels.size(), 1u);  // the Codes tab keeps what it started with

    fs::remove(PLAIN_PATH);
    ::testing::internal::CaptureStdout();
    w.export_button->click();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File decrypted successfully with password.\n");
    EXPECT_EQ(read_all(PLAIN_PATH), PLAIN);  // byte for byte, CR and blank line kept
    EXPECT_EQ(fs::status(PLAIN_PATH).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(w.window->isVisible());
}

TEST_F(WindowTest, FailedTransfersChangeNoFileAndKeepTheWindowOpen) {
    write_store(RFC_ENTRY, "pw");
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    w.window->show();
    write_file_atomically(PLAIN_PATH, "existing plain file\n");
    const std::string store_before = read_all(STORE_PATH);

    {
        TransferVariable variable("not the store's password");
        modal_script script{{acknowledge}, {}};
        play(script);
        ::testing::internal::CaptureStderr();
        w.export_button->click();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("Export failed"), std::string::npos);
        EXPECT_EQ(script.titles, (std::vector<QString>{"Export failed"}));
    }
    {
        TransferVariable variable("anything");
        modal_script script{{acknowledge}, {}};
        play(script);
        w.import_button->click();  // the plain file holds no valid entry
        EXPECT_EQ(script.titles, (std::vector<QString>{"Import failed"}));
    }
    EXPECT_EQ(read_all(PLAIN_PATH), "existing plain file\n");
    EXPECT_EQ(read_all(STORE_PATH), store_before);
    EXPECT_TRUE(w.window->isVisible());
}

TEST_F(WindowTest, WithoutTheVariableTheTransferPasswordIsAskedFor) {
    TransferVariable variable(nullptr);
    write_store(RFC_ENTRY, "pw");
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    write_file_atomically(PLAIN_PATH, PLAIN);
    const std::string store_before = read_all(STORE_PATH);

    modal_script cancelled{{cancel}, {}};
    play(cancelled);
    w.import_button->click();
    modal_script differing{{answer("one"), answer("two"), acknowledge}, {}};
    play(differing);
    w.import_button->click();
    EXPECT_EQ(differing.titles, (std::vector<QString>{"Transfer password", "Transfer password", "Import failed"}));
    EXPECT_EQ(read_all(STORE_PATH), store_before);  // neither a cancel nor a mismatch writes

    modal_script agreed{{answer("new transfer"), answer("new transfer")}, {}};
    play(agreed);
    w.import_button->click();
    EXPECT_EQ(agreed.done(), 2u);
    EXPECT_EQ(std::string(view(unseal_store(read_all(STORE_PATH), "new transfer"))), PLAIN);

    fs::remove(PLAIN_PATH);
    modal_script once{{answer("new transfer")}, {}};  // Export asks once
    play(once);
    w.export_button->click();
    EXPECT_EQ(read_all(PLAIN_PATH), PLAIN);
}

// ---- Finding, timing and copying codes -------------------------------------------

namespace {

const std::string FOUR_ACCOUNTS =
    "otpauth://totp/GitHub:alice%40example.com?secret=JBSWY3DPEHPK3PXP\n"
    "otpauth://totp/bob?secret=JBSWY3DPEHPK3PXP&issuer=Google&period=60\n"
    "otpauth://totp/Bank:%C3%89mile?secret=JBSWY3DPEHPK3PXP\n"
    "otpauth://totp/carol?secret=" + RFC_KEY + "\n";

std::vector<std::size_t> shown_rows(const codes_window& w) {
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < w.row_widgets.size(); ++i) {
        if (!w.row_widgets[i]->isHidden()) rows.push_back(i);
    }
    return rows;
}

}  // namespace

TEST_F(WindowTest, IssuerShowsWithTheNameWhichKeepsTheAccountNameAlone) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(texts(w.account_name_labels), (std::vector<std::string>{"alice@example.com", "bob", "Émile", "carol"}));
    EXPECT_EQ(texts(w.issuer_labels), (std::vector<std::string>{"GitHub", "Google", "Bank", ""}));
    EXPECT_LT(w.issuer_labels[0]->font().pixelSize(), w.account_name_labels[0]->font().pixelSize());
    EXPECT_TRUE(w.issuer_labels[3]->isHidden());
}

TEST_F(WindowTest, FilterKeepsRowsWhoseNameOrIssuerMatchIgnoringCase) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
        {"", {0, 1, 2, 3}},
        {"ALI", {0}},            // name, any case
        {"google", {1}},         // issuer
        {"o", {0, 1, 3}},        // example.com, bob and Google, carol
        {"émile", {2}},          // non-ASCII, case-folded
        {"ÉMILE", {2}},
        {"  bob  ", {1}},        // spaces around the query don't count
        {"hub:alice", {}},       // the label's colon is not part of either
        {"zzz", {}},
    };
    for (const auto& [query, rows] : cases) {
        w.search->setText(QString::fromStdString(query));
        EXPECT_EQ(shown_rows(w), rows) << query;
        EXPECT_EQ(first_shown_row(w), rows.empty() ? std::nullopt : std::optional<std::size_t>(rows[0])) << query;
    }
}

TEST_F(WindowTest, TimeLeftBarsCountDownEachEntrysOwnPeriod) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    std::int64_t now = 45500;
    w.clock = [&now] { return now; };
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(w.time_left_bars[0]->maximum(), 30000);
    EXPECT_EQ(w.time_left_bars[1]->maximum(), 60000);
    EXPECT_EQ(w.time_left_bars[0]->value(), 14500);
    EXPECT_EQ(w.time_left_bars[1]->value(), 14500);
    // The bar's colour 14.5 s from the end; it changes for the last seconds.
    const QColor normal = w.time_left_bars[0]->palette().color(QPalette::Highlight);
    const auto ending = [&w, normal](std::size_t i) {
        return w.time_left_bars[i]->palette().color(QPalette::Highlight) != normal;
    };
    now = 56000;  // 4 s left of the 30-second step, 64 s into nothing for the minute one
    update_code_labels(w);
    EXPECT_EQ(w.time_left_bars[0]->value(), 4000);
    EXPECT_EQ(w.time_left_bars[1]->value(), 4000);
    EXPECT_TRUE(ending(0));
    now = 60000;
    update_code_labels(w);
    EXPECT_EQ(w.time_left_bars[0]->value(), 30000);
    EXPECT_EQ(w.time_left_bars[1]->value(), 60000);
    EXPECT_FALSE(ending(1));
}

TEST_F(WindowTest, CopiedCodeIsMarkedSecretAndClearedOnlyIfStillOurs) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto cleared = [clipboard] { return clipboard->text().isEmpty(); };

    w.clipboard_clear_ms = 50;
    w.copy_buttons[3]->click();
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), w.code_labels[3]->text());
    EXPECT_EQ(data->data(PASSWORD_HINT_MIME), "secret");
    EXPECT_TRUE(wait_until(cleared, 5000));

    w.copy_buttons[0]->click();
    clipboard->setText("the user's own text");
    wait_ms(300);
    EXPECT_EQ(clipboard->text(), "the user's own text");

    // A second COPY starts the wait afresh: the first one's time runs out with the second code kept.
    w.clipboard_clear_ms = 1500;
    w.copy_buttons[0]->click();
    wait_ms(1000);
    w.copy_buttons[1]->click();
    wait_ms(1000);
    EXPECT_EQ(clipboard->text(), w.code_labels[1]->text());
    EXPECT_TRUE(wait_until(cleared, 5000));
}

TEST_F(WindowTest, KeyboardFindsCopiesTabsAndQuits) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    w.window->show();
    QApplication::setActiveWindow(w.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));

    w.tabs->setCurrentWidget(w.settings_tab);
    QTest::keyClick(w.window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(w.tabs->currentWidget(), w.codes_tab);
    EXPECT_EQ(QApplication::focusWidget(), w.search);

    QTest::keyClicks(w.search, "GOOG");
    EXPECT_EQ(shown_rows(w), (std::vector<std::size_t>{1}));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(w.search, Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.code_labels[1]->text());
    QTest::keyClick(w.search, Qt::Key_Escape);
    EXPECT_EQ(w.search->text(), "");
    EXPECT_EQ(shown_rows(w).size(), 4u);

    // Tab from the search field visits every COPY button in row order.
    std::vector<QWidget*> visited;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>(w.copy_buttons.begin(), w.copy_buttons.end())));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w.code_labels[3]->text());

    QTest::keyClick(w.window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.window->isVisible());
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

// The colour most unlike `background` inside `widget`'s own pixels: its text.
QColor text_colour(QWidget* widget, const QColor& background) {
    const QImage image = widget->grab().toImage();
    QColor best = background;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (contrast(c, background) > contrast(best, background)) best = c;
        }
    }
    return best;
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
        codes_window w;
        ASSERT_EQ(open(w, "pw"), 0);
        w.window->resize(MINWIDTH, MINHEIGHT);
        w.window->show();
        w.search->setText("service 1");
        wait_ms(50);
        ASSERT_EQ(first_shown_row(w), std::optional<std::size_t>(1));

        const QWidget* viewport = w.scroll->viewport();
        EXPECT_LE(w.scroll->widget()->width(), viewport->width()) << name;
        for (const std::size_t i : shown_rows(w)) {
            const int right = w.row_widgets[i]->width();
            EXPECT_LE(w.code_labels[i]->geometry().right(), right) << name << " row " << i;
            EXPECT_LE(w.copy_buttons[i]->geometry().right(), right) << name << " row " << i;
            EXPECT_GE(w.copy_buttons[i]->width(), w.copy_buttons[i]->sizeHint().width()) << name;
            EXPECT_GE(w.code_labels[i]->width(), w.code_labels[i]->sizeHint().width()) << name << " row " << i;
            EXPECT_GE(w.account_name_labels[i]->width(), w.account_name_labels[i]->sizeHint().width())
                << name << " row " << i;
            EXPECT_GE(w.issuer_labels[i]->width(), w.issuer_labels[i]->sizeHint().width()) << name << " row " << i;
        }
        const QColor ground = palette.color(QPalette::Window);
        EXPECT_GE(contrast(text_colour(w.code_labels[1], ground), ground), 7.0) << name;
        EXPECT_GE(contrast(text_colour(w.account_name_labels[1], ground), ground), 7.0) << name;
        EXPECT_GE(contrast(text_colour(w.issuer_labels[1], ground), ground), 3.0) << name;  // quieter, large text

        if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR")) {
            fs::create_directories(folder);
            w.window->grab().save(QString::fromUtf8(folder) + "/search-100-accounts-" + name + ".png");
            w.window->resize(START_WIDTH, START_HEIGHT);
            wait_ms(50);
            w.window->grab().save(QString::fromUtf8(folder) + "/search-100-accounts-" + name + "-large.png");
        }
    }
    QApplication::setPalette(light);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
