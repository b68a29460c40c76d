// The windowed mode under QT_QPA_PLATFORM=offscreen, with the password dialog
// answered from inside the test.
#include "store/files.h"
#include "store/store.h"
#include "vault/transfer.h"
#include "vault/open_store.h"
#include "window/account_actions.h"
#include "window/account_dialogs.h"
#include "window/codes_window.h"
#include "window/lock_page.h"
#include "window/lock_watch.h"
#include "window/settings_tab.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QImage>
#include <QMimeData>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// One label's text from every row, top to bottom.
std::vector<std::string> texts(codes_window& w, QLabel* row_view::*label) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < w.rows.size(); ++i) out.push_back((show_row(w, i).*label)->text().toStdString());
    return out;
}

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
        const int status = open_codes_window(w);
        EXPECT_TRUE(answer.seen);
        EXPECT_TRUE(answer.looked_right);
        return status;
    }
    // The same in the desktop face, whose password dialog is its own.
    int open_desktop(codes_window& w, const std::string& password) {
        w.desktop = true;
        std::vector<desktop_try> seen;
        modal_script script;
        script.steps.push_back(desktop_answers({password}, seen));
        play(script);
        return open_codes_window(w);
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
    EXPECT_EQ(texts(w, &row_view::name),
              (std::vector<std::string>{"bob", "rfc@example.com", "bob", "Unknown Account"}));
    EXPECT_EQ(texts(w, &row_view::code), (std::vector<std::string>(4, "287082")));
    ASSERT_EQ(w.rows.size(), 4u);
    for (std::size_t i = 0; i < w.rows.size(); ++i) EXPECT_EQ(show_row(w, i).copy->text(), "COPY");
    EXPECT_EQ(show_row(w, 0).name->font().pixelSize(), 25);
    EXPECT_EQ(show_row(w, 0).code->font().pixelSize(), 50);
    EXPECT_EQ(show_row(w, 0).copy->font().pixelSize(), 25);
    // Rows stand in store order, top to bottom.
    w.window->show();
    QCoreApplication::processEvents();
    for (std::size_t i = 1; i < w.rows.size(); ++i) {
        EXPECT_LT(show_row(w, i - 1).code->mapTo(w.window.get(), QPoint()).y(),
                  show_row(w, i).code->mapTo(w.window.get(), QPoint()).y());
    }
    // Name on the left, code and button on the right.
    const int width = show_row(w, 0).code->parentWidget()->width();
    EXPECT_LT(show_row(w, 0).name->geometry().right(), width / 2);
    EXPECT_GT(show_row(w, 0).code->geometry().left(), width / 2);
    EXPECT_GT(show_row(w, 0).copy->geometry().left(), width / 2);
}

TEST_F(WindowTest, EmptyStoreShowsNoRowsAndKeepsRefreshing) {
    write_store("");
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_TRUE(w.rows.empty());
    EXPECT_TRUE(w.shown_rows.empty());
    EXPECT_TRUE(w.nothing_matches->isHidden());  // no search hides anything: there is nothing
    // The desktop face says how to add the first account.
    codes_window desktop;
    ASSERT_EQ(open_desktop(desktop, "pw"), 0);
    EXPECT_FALSE(desktop.nothing_matches->isHidden());
    EXPECT_EQ(desktop.nothing_matches->text(), "No accounts yet. Press + or Ctrl+N to add one.");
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
    EXPECT_EQ(texts(w, &row_view::code), (std::vector<std::string>{"755224", "755224"}));
    now = 30000;
    QElapsedTimer t;
    t.start();
    while (show_row(w, 0).code->text() == "755224" && t.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_EQ(show_row(w, 0).code->text(), "287082");
    EXPECT_EQ(show_row(w, 1).code->text(), "755224");  // a 60-second period hasn't turned yet
    EXPECT_LT(t.elapsed(), 1000);  // generous: one refresh is 100 ms
}

TEST_F(WindowTest, CopyPutsExactlyTheShownCodeOnTheClipboard) {
    write_store(RFC_ENTRY + "\n" + "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n");
    codes_window w;
    w.clock = [] { return std::int64_t{59000}; };
    ASSERT_EQ(open(w, "pw"), 0);
    QGuiApplication::clipboard()->setText("something else");
    show_row(w, 1).copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), show_row(w, 1).code->text());
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 6);
    // The code as shown, not one computed anew: a label changed by hand is what goes.
    show_row(w, 0).code->setText("000000");
    show_row(w, 0).copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "000000");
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
        codes_window w;
        ::testing::internal::CaptureStdout();
        const int status = open(w, c.password);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: CHECK PASSWORD\n") << c.name;
        EXPECT_EQ(status, 3) << c.name;
        EXPECT_TRUE(w.rows.empty()) << c.name;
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
    modal_script replace_twice{{replace_store(true), replace_store(true)}, {}};
    play(replace_twice);
    ::testing::internal::CaptureStdout();
    w.import_button->click();
    const std::string first = read_all(STORE_PATH);
    w.import_button->click();  // pressed twice: sealed twice, the second replaces the first
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "File encrypted successfully with password.\nFile encrypted successfully with password.\n");
    const std::string second = read_all(STORE_PATH);
    EXPECT_NE(first.substr(0, SALT_SIZE), second.substr(0, SALT_SIZE));
    EXPECT_EQ(std::string(view(unseal_store(second, "transfer pw"))), PLAIN);
    EXPECT_EQ(w.rows.size(), 1u);  // the Codes tab keeps what it started with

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
        modal_script script{{replace_store(true), acknowledge}, {}};
        play(script);
        w.import_button->click();  // the plain file holds no valid entry
        EXPECT_EQ(script.titles, (std::vector<QString>{"Replace the store?", "Import failed"}));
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

    modal_script cancelled{{replace_store(true), cancel}, {}};
    play(cancelled);
    w.import_button->click();
    modal_script differing{{replace_store(true), answer("one"), answer("two"), acknowledge}, {}};
    play(differing);
    w.import_button->click();
    EXPECT_EQ(differing.titles, (std::vector<QString>{"Replace the store?", "Transfer password", "Transfer password",
                                                      "Import failed"}));
    EXPECT_EQ(read_all(STORE_PATH), store_before);  // neither a cancel nor a mismatch writes

    modal_script agreed{{replace_store(true), answer("new transfer"), answer("new transfer")}, {}};
    play(agreed);
    w.import_button->click();
    EXPECT_EQ(agreed.done(), 3u);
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

std::vector<std::size_t> shown_rows(const codes_window& w) { return w.shown_rows; }

}  // namespace

TEST_F(WindowTest, IssuerShowsWithTheNameWhichKeepsTheAccountNameAlone) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(texts(w, &row_view::name), (std::vector<std::string>{"alice@example.com", "bob", "Émile", "carol"}));
    EXPECT_EQ(texts(w, &row_view::issuer), (std::vector<std::string>{"GitHub", "Google", "Bank", ""}));
    EXPECT_LT(show_row(w, 0).issuer->font().pixelSize(), show_row(w, 0).name->font().pixelSize());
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
        {"emile", {2}},          // accents don't count, in the query or the name
        {"EMÍLÈ", {2}},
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

TEST(SearchForm, DropsCaseAndAccentsAndKeepsOtherLetters) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"Bürgeramt", "burgeramt"},
        {"Bu\u0308rgeramt", "burgeramt"},  // already decomposed
        {"ÉCOLE", "ecole"},
        {"STRAẞE", "straße"},                  // one letter for one: ß stays
        {"ﬁle", "file"},                       // a compatibility ligature
        {"Ørsted", "ørsted"},                  // a letter of its own, not an accented o
        {"東京", "東京"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(search_form(text), expected) << text.toStdString();
}

TEST_F(WindowTest, TimeLeftBarsCountDownEachEntrysOwnPeriod) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    std::int64_t now = 45500;
    w.clock = [&now] { return now; };
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(show_row(w, 0).time_left->maximum(), 30000);
    EXPECT_EQ(show_row(w, 1).time_left->maximum(), 60000);
    EXPECT_EQ(show_row(w, 0).time_left->value(), 14500);
    EXPECT_EQ(show_row(w, 1).time_left->value(), 14500);
    // The bar's colour 14.5 s from the end; it changes for the last seconds.
    const QColor normal = show_row(w, 0).time_left->palette().color(QPalette::Highlight);
    const auto ending = [&w, normal](std::size_t i) {
        return show_row(w, i).time_left->palette().color(QPalette::Highlight) != normal;
    };
    now = 56000;  // 4 s left of the 30-second step, 64 s into nothing for the minute one
    update_code_labels(w);
    EXPECT_EQ(show_row(w, 0).time_left->value(), 4000);
    EXPECT_EQ(show_row(w, 1).time_left->value(), 4000);
    EXPECT_TRUE(ending(0));
    now = 60000;
    update_code_labels(w);
    EXPECT_EQ(show_row(w, 0).time_left->value(), 30000);
    EXPECT_EQ(show_row(w, 1).time_left->value(), 60000);
    EXPECT_FALSE(ending(1));
}

TEST_F(WindowTest, CopiedCodeIsMarkedSecretAndClearedOnlyIfStillOurs) {
    write_store(FOUR_ACCOUNTS);
    {
        // The classic face changes nothing else on screen when a code is copied.
        codes_window classic;
        ASSERT_EQ(open(classic, "pw"), 0);
        EXPECT_EQ(classic.codes_tab->findChild<QLabel*>("copy_status"), nullptr);
    }
    codes_window w;
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto cleared = [clipboard] { return clipboard->text().isEmpty(); };

    auto* status = w.codes_tab->findChild<QLabel*>("copy_status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "");
    show_row(w, 0).copy->click();
    EXPECT_EQ(status->text(), "Copied alice@example.com (GitHub) \u2014 the clipboard clears in 30 s");
    show_row(w, 1).copy->click();
    EXPECT_EQ(status->text(), "Copied bob (Google) \u2014 the clipboard clears in 30 s");
    show_row(w, 3).copy->click();
    EXPECT_EQ(status->text(), "Copied carol \u2014 the clipboard clears in 30 s");

    w.clipboard_clear_ms = 50;
    show_row(w, 3).copy->click();
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    // The desktop face shows the code in two groups; the clipboard gets the digits alone.
    const QString shown = show_row(w, 3).code->text();
    EXPECT_TRUE(QRegularExpression("^[0-9]{3} [0-9]{3}$").match(shown).hasMatch()) << shown.toStdString();
    EXPECT_EQ(data->text(), QString(shown).remove(' '));
    EXPECT_EQ(data->data(PASSWORD_HINT_MIME), "secret");
    EXPECT_EQ(status->text(), "Copied carol \u2014 the clipboard clears in 1 s");
    EXPECT_TRUE(wait_until(cleared, 5000));
    EXPECT_EQ(status->text(), "");  // the line goes with the code

    show_row(w, 0).copy->click();
    clipboard->setText("the user's own text");
    wait_ms(300);
    EXPECT_EQ(clipboard->text(), "the user's own text");

    // A second COPY starts the wait afresh: the first one's time runs out with the second code kept.
    w.clipboard_clear_ms = 1500;
    show_row(w, 0).copy->click();
    wait_ms(1000);
    show_row(w, 1).copy->click();
    wait_ms(1000);
    EXPECT_EQ(clipboard->text(), show_row(w, 1).code->text().remove(' '));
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
    EXPECT_EQ(QGuiApplication::clipboard()->text(), show_row(w, 1).code->text());
    QTest::keyClick(w.search, Qt::Key_Escape);
    EXPECT_EQ(w.search->text(), "");
    EXPECT_EQ(shown_rows(w).size(), 4u);

    // Tab from the search field visits "+", then every row's COPY button in row order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.add_button);
    std::vector<std::optional<std::size_t>> visited;
    for (std::size_t i = 0; i < w.rows.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(focused_row(w));
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "copy");
    }
    EXPECT_EQ(visited, (std::vector<std::optional<std::size_t>>{0, 1, 2, 3}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), show_row(w, 3).code->text());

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

        for (const std::size_t i : shown_rows(w)) {
            EXPECT_LE(show_row(w, i).widget->width(), w.row_area->width()) << name;
            const int right = show_row(w, i).widget->width();
            EXPECT_LE(show_row(w, i).code->geometry().right(), right) << name << " row " << i;
            EXPECT_LE(show_row(w, i).copy->geometry().right(), right) << name << " row " << i;
            EXPECT_GE(show_row(w, i).copy->width(), show_row(w, i).copy->sizeHint().width()) << name;
            EXPECT_GE(show_row(w, i).code->width(), show_row(w, i).code->sizeHint().width()) << name << " row " << i;
            EXPECT_GE(show_row(w, i).name->width(), show_row(w, i).name->sizeHint().width())
                << name << " row " << i;
            EXPECT_GE(show_row(w, i).issuer->width(), show_row(w, i).issuer->sizeHint().width()) << name << " row " << i;
        }
        const QColor ground = palette.color(QPalette::Window);
        EXPECT_GE(contrast(text_colour(show_row(w, 1).code, ground), ground), 7.0) << name;
        EXPECT_GE(contrast(text_colour(show_row(w, 1).name, ground), ground), 7.0) << name;
        EXPECT_GE(contrast(text_colour(show_row(w, 1).issuer, ground), ground), 4.5) << name;  // quieter, still readable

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

// Shows the window and makes it the active one, as its keys need.
void show_active(codes_window& w) {
    w.window->show();
    QApplication::setActiveWindow(w.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
}

// Makes the window active again once a menu or a dialog has closed: the
// offscreen platform doesn't always give the activation back by itself.
void reactivate(codes_window& w) {
    QApplication::setActiveWindow(w.window.get());
    wait_until([&w] { return QApplication::activeWindow() == w.window.get(); }, 2000);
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
    {"Edit…", "F2", true}, {"Show QR code", "", true}, {"Move up", "Alt+Up", true},
    {"Move down", "Alt+Down", true}, {"Remove…", "Del", true}};

// Makes every write of the store fail while it lives.
struct FailingWrites {
    FailingWrites() {
        write_fault_hook = [](write_step step) {
            if (step == write_step::write) throw store_error("no space left on device");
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

}  // namespace

TEST_F(WindowTest, AddDialogFillsItsFieldsFromAUriAndTheRowComesLastWithTheFocus) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    w.search->setText("goo");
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
    QTest::keyClick(w.window.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(script.titles, (std::vector<QString>{"Add account"}));

    ASSERT_EQ(w.rows.size(), 5u);
    EXPECT_EQ(w.search->text(), "goo");  // the search stays, and finds the new row
    EXPECT_EQ(shown_rows(w), (std::vector<std::size_t>{1, 4}));
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(4));
    EXPECT_EQ(w.window->focusWidget(), show_row(w, 4).copy);
    EXPECT_EQ(texts(w, &row_view::name),  // showing every row clears the search
              (std::vector<std::string>{"alice@example.com", "bob", "Émile", "carol", "dave"}));
    EXPECT_EQ(show_row(w, 4).issuer->text(), "Google");
    EXPECT_EQ(show_row(w, 4).code->text(), "287082");  // the code at counter 1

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
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    w.search->setText("zzz");
    ASSERT_TRUE(shown_rows(w).empty());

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
    w.add_button->click();
    ASSERT_EQ(script.done(), 1u);

    ASSERT_EQ(w.rows.size(), 5u);
    EXPECT_EQ(w.search->text(), "");
    EXPECT_TRUE(std::binary_search(w.shown_rows.begin(), w.shown_rows.end(), 4u));
    EXPECT_EQ(w.window->focusWidget(), show_row(w, 4).copy);
    EXPECT_EQ(show_row(w, 4).issuer->text(), "Valve");  // spaces around a field don't count
    EXPECT_EQ(show_row(w, 4).code->text().size(), 5);
    const entry added = parse_entry(payload_lines(stored_payload()).back());
    EXPECT_EQ(added.kind, otp_kind::steam);
    EXPECT_EQ(added.digits, 5u);
    EXPECT_EQ(std::string(view(added.key)), "TestSe");  // KRSXG5CTMU in Base32: spaces and case don't count
}

TEST_F(WindowTest, AddDialogNamesTheFieldAtFaultAndRefusesAnAccountAlreadyThere) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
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
        run_add_dialog(w);
        EXPECT_EQ(script.done(), 1u);
    }
    EXPECT_EQ(read_all(STORE_PATH), before);
    EXPECT_EQ(w.rows.size(), 4u);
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
        } catch (const field_fault& fault) {
            EXPECT_EQ(fault.field.toStdString(), field);
        }
    }
}

TEST_F(WindowTest, EditRenamesTheAccountAndNeverShowsItsSecret) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    const std::vector<std::string> before = payload_lines(stored_payload());
    show_row(w, 1).copy->setFocus();

    modal_script cancelled{{cancel}, {}};
    play(cancelled);
    QTest::keyClick(show_row(w, 1).copy, Qt::Key_F2);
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
    QTest::keyClick(show_row(w, 1).copy, Qt::Key_F2);
    ASSERT_EQ(script.done(), 1u);

    EXPECT_EQ(show_row(w, 1).name->text(), "robert");
    EXPECT_EQ(show_row(w, 1).issuer->text(), "Alphabet");
    EXPECT_EQ(w.window->focusWidget(), show_row(w, 1).copy);
    const std::vector<std::string> after = payload_lines(stored_payload());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ((std::vector{after[0], after[2], after[3]}), (std::vector{before[0], before[2], before[3]}));
    const entry renamed = parse_entry(after[1]);
    const entry original = parse_entry(before[1]);
    EXPECT_EQ((std::pair{renamed.issuer, renamed.account_name}), (std::pair<std::string, std::string>{"Alphabet", "robert"}));
    EXPECT_TRUE(same_account(renamed, original));
    EXPECT_EQ(renamed.period, 60u);
}

TEST_F(WindowTest, RowMenuAndKeysMoveAndRemoveTheRowWhoseButtonHasTheFocus) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    const std::vector<std::string> lines = payload_lines(stored_payload());

    // Shift+F10 on the first row's COPY: its menu, with Move up disabled; Move down moves it.
    show_row(w, 0).copy->setFocus();
    {
        menu_seen seen;
        on_menu(seen, QString("Move down"));
        QTest::keyClick(show_row(w, 0).copy, Qt::Key_F10, Qt::ShiftModifier);
        std::vector<menu_entry> expected = MENU_OF_A_MIDDLE_ROW;
        expected[2].enabled = false;
        EXPECT_EQ(seen.entries, expected);
    }
    reactivate(w);
    EXPECT_EQ(payload_lines(stored_payload()), (std::vector{lines[1], lines[0], lines[2], lines[3]}));
    EXPECT_EQ(show_row(w, 1).name->text(), "alice@example.com");
    EXPECT_EQ(w.window->focusWidget(), show_row(w, 1).copy);  // the focus moved with the row

    QTest::keyClick(show_row(w, 1).copy, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(payload_lines(stored_payload()), lines);
    EXPECT_EQ(w.window->focusWidget(), show_row(w, 0).copy);

    // Up from the top and down from the bottom write nothing at all.
    const std::string file = read_all(STORE_PATH);
    QTest::keyClick(show_row(w, 0).copy, Qt::Key_Up, Qt::AltModifier);
    show_row(w, 3).copy->setFocus();
    QTest::keyClick(show_row(w, 3).copy, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(read_all(STORE_PATH), file);

    // A right click anywhere on a row opens that row's menu; the last row's can't move down.
    {
        menu_seen seen;
        on_menu(seen, std::nullopt);
        // Through the window, as a real click comes: that is where Qt turns it into a menu request.
        show_row(w, 3);
        QCoreApplication::processEvents();
        QTest::mouseClick(w.window->windowHandle(), Qt::RightButton, {},
                          show_row(w, 3).name->mapTo(w.window.get(), QPoint(4, 4)));
        std::vector<menu_entry> expected = MENU_OF_A_MIDDLE_ROW;
        expected[3].enabled = false;
        EXPECT_EQ(seen.entries, expected);
    }
    reactivate(w);
    // The Menu key on a focused COPY button opens its row's menu: the platform
    // turns the key into this request (the Xvfb test presses the key itself).
    show_row(w, 2).copy->setFocus();
    {
        menu_seen seen;
        on_menu(seen, std::nullopt);
        QContextMenuEvent menu_key(QContextMenuEvent::Keyboard, QPoint(4, 4), show_row(w, 2).copy->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(show_row(w, 2).copy, &menu_key);
        EXPECT_EQ(seen.entries, MENU_OF_A_MIDDLE_ROW);
    }
    EXPECT_EQ(read_all(STORE_PATH), file);
    reactivate(w);

    // Delete asks first, Cancel the default; Remove (Alt+R) removes the row and its line.
    show_row(w, 1).copy->setFocus();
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
    QTest::keyClick(show_row(w, 1).copy, Qt::Key_Delete);
    EXPECT_EQ(asked, "Remove Google bob?");
    EXPECT_EQ(read_all(STORE_PATH), file);
    EXPECT_EQ(w.rows.size(), 4u);
    reactivate(w);

    modal_script removed{{answer_remove(true)}, {}};
    play(removed);
    QTest::keyClick(show_row(w, 1).copy, Qt::Key_Delete);
    ASSERT_EQ(removed.done(), 1u);
    EXPECT_EQ(payload_lines(stored_payload()), (std::vector{lines[0], lines[2], lines[3]}));
    EXPECT_EQ(texts(w, &row_view::name), (std::vector<std::string>{"alice@example.com", "Émile", "carol"}));
    EXPECT_EQ(w.window->focusWidget(), show_row(w, 1).copy);  // the row that took its place
}

TEST_F(WindowTest, NextCodeShowsTheNewCodeOnlyOnceItsCounterIsSaved) {
    write_store("otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=0\n" +
                "otpauth://steam/Steam:s?secret=JBSWY3DPEHPK3PXP\n" + RFC_ENTRY + "\n");
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    const row_view& counter = show_row(w, 0);
    EXPECT_EQ(counter.code->text(), "755224");  // RFC 4226's code at counter 0
    ASSERT_NE(counter.next, nullptr);
    EXPECT_EQ(counter.next->text(), "Next code");
    EXPECT_FALSE(counter.next->isHidden());
    EXPECT_TRUE(counter.time_left->isHidden());  // a counter-based code doesn't expire
    EXPECT_FALSE(show_row(w, 1).time_left->isHidden());
    EXPECT_TRUE(show_row(w, 2).next->isHidden());
    EXPECT_TRUE(QRegularExpression("^[23456789BCDFGHJKMNPQRTVWXY]{5}$").match(show_row(w, 1).code->text()).hasMatch())
        << show_row(w, 1).code->text().toStdString();

    // Tab goes from COPY to Next code, then on to the next row's COPY.
    show_row(w, 0).copy->setFocus();
    QTest::keyClick(show_row(w, 0).copy, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), show_row(w, 0).next);
    QTest::keyClick(show_row(w, 0).next, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), show_row(w, 1).copy);

    QTest::keyClick(show_row(w, 0).next, Qt::Key_Space);
    EXPECT_EQ(parse_entry(payload_lines(stored_payload())[0]).counter, 1u);
    EXPECT_EQ(show_row(w, 0).code->text(), "287082");
    show_row(w, 0).copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "287082");

    // A save that fails shows no new code.
    const std::string file = read_all(STORE_PATH);
    {
        FailingWrites failing;
        modal_script script{{not_saved}, {}};
        play(script);
        show_row(w, 0).next->click();
        EXPECT_EQ(script.titles, (std::vector<QString>{"Not saved"}));
    }
    EXPECT_EQ(show_row(w, 0).code->text(), "287082");
    EXPECT_EQ(read_all(STORE_PATH), file);
}

// After an edit the rows are reused by position: a row that showed a
// counter-based account and now shows a time-based one must change whole.
TEST_F(WindowTest, RowsTakeTheWholeLookOfTheAccountTheyShowAfterAMove) {
    write_store("otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=0\n" + RFC_ENTRY + "\n");
    codes_window w;
    w.clock = [] { return std::int64_t{59000}; };
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    show_row(w, 0).copy->setFocus();
    QTest::keyClick(show_row(w, 0).copy, Qt::Key_Down, Qt::AltModifier);

    EXPECT_EQ(texts(w, &row_view::name), (std::vector<std::string>{"rfc@example.com", "c"}));
    EXPECT_EQ(texts(w, &row_view::code), (std::vector<std::string>{"287082", "755224"}));
    EXPECT_FALSE(show_row(w, 0).time_left->isHidden());
    EXPECT_EQ(show_row(w, 0).time_left->value(), 1000);  // 1 s left of the step at 59 s
    EXPECT_TRUE(show_row(w, 0).next->isHidden());
    EXPECT_TRUE(show_row(w, 1).time_left->isHidden());
    ASSERT_NE(show_row(w, 1).next, nullptr);
    EXPECT_FALSE(show_row(w, 1).next->isHidden());
    EXPECT_EQ(w.window->focusWidget(), show_row(w, 1).copy);

    // Tab skips the hidden button and reaches the new one after its COPY.
    show_row(w, 0).copy->setFocus();
    QTest::keyClick(show_row(w, 0).copy, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), show_row(w, 1).copy);
    QTest::keyClick(show_row(w, 1).copy, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), show_row(w, 1).next);

    // Row 1's Next code now advances the account row 1 shows.
    QTest::keyClick(show_row(w, 1).next, Qt::Key_Space);
    EXPECT_EQ(parse_entry(payload_lines(stored_payload())[1]).counter, 1u);
    EXPECT_EQ(texts(w, &row_view::code), (std::vector<std::string>{"287082", "287082"}));
}

TEST_F(WindowTest, AFailedSaveLeavesTheRowsAndTheFileAsTheyWere) {
    write_store("otpauth://hotp/Counter:c?secret=" + RFC_KEY + "&counter=3\n" + FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    const std::string file = read_all(STORE_PATH);
    const auto names = texts(w, &row_view::name);
    const auto codes = texts(w, &row_view::code);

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
        {"add", {add_new, not_saved, cancel}, [&w] { run_add_dialog(w); }},
        {"edit", {edit_name, not_saved, cancel}, [&w] { run_row_command(w, 1, row_command::edit); }},
        {"move up", {not_saved}, [&w] { run_row_command(w, 1, row_command::move_up); }},
        {"move down", {not_saved}, [&w] { run_row_command(w, 1, row_command::move_down); }},
        {"remove", {confirm, not_saved}, [&w] { run_row_command(w, 1, row_command::remove); }},
        {"next code", {not_saved}, [&w] { next_code(w, 0); }},
    };
    FailingWrites failing;
    for (const Case& c : cases) {
        modal_script script{c.steps, {}};
        play(script);
        c.run();
        EXPECT_EQ(script.done(), c.steps.size()) << c.edit;
        EXPECT_EQ(read_all(STORE_PATH), file) << c.edit;
        EXPECT_EQ(texts(w, &row_view::name), names) << c.edit;
        EXPECT_EQ(texts(w, &row_view::code), codes) << c.edit;
    }
    // add_accounts itself reports a failure as nothing added.
    modal_script script{{not_saved}, {}};
    play(script);
    std::vector<entry> accounts;
    accounts.push_back(parse_entry("otpauth://totp/n?secret=KRUWK5LY"));
    EXPECT_EQ(add_accounts(w, std::move(accounts)), std::nullopt);
    EXPECT_EQ(w.rows.size(), 5u);
}

TEST_F(WindowTest, AnEditShowsWhatAnotherProcessSavedSince) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    open_store other = open_store::unlock(STORE_PATH, "pw");
    std::vector<entry> accounts;
    accounts.push_back(parse_entry("otpauth://totp/Elsewhere:frank?secret=KRUWK5LY"));
    other.add(accounts);
    other.remove(0);

    run_row_command(w, 2, row_command::move_down);  // Émile below carol
    EXPECT_EQ(texts(w, &row_view::name), (std::vector<std::string>{"bob", "carol", "Émile", "frank"}));
}

TEST_F(WindowTest, ImportAsksBeforeItReplacesAStoreThatHoldsAccounts) {
    TransferVariable variable("transfer pw");
    write_file_atomically(PLAIN_PATH, PLAIN);
    for (const auto& [payload, held] : {std::pair<std::string, QString>{FOUR_ACCOUNTS, "holds 4 accounts"},
                                        std::pair<std::string, QString>{RFC_ENTRY, "holds 1 account."}}) {
        write_store(payload);
        codes_window w;
        ASSERT_EQ(open(w, "pw"), 0);
        const std::string file = read_all(STORE_PATH);
        QString question;
        modal_script script{{[&question](QWidget* modal) {
            question = static_cast<QMessageBox*>(modal)->text();
            replace_store(false)(modal);
        }}, {}};
        play(script);
        ::testing::internal::CaptureStdout();
        w.import_button->click();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(script.titles, (std::vector<QString>{"Replace the store?"}));
        EXPECT_TRUE(question.contains(held)) << question.toStdString();
        EXPECT_TRUE(question.contains("transfer password")) << question.toStdString();
        EXPECT_EQ(read_all(STORE_PATH), file);  // No keeps the store
    }
    // A store without accounts is replaced without a question.
    write_store("");
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    modal_script unexpected{{[](QWidget* modal) {
        ADD_FAILURE() << "asked " << modal->windowTitle().toStdString();
        cancel(modal);
    }}, {}};
    play(unexpected);
    ::testing::internal::CaptureStdout();
    w.import_button->click();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "File encrypted successfully with password.\n");
    EXPECT_EQ(stored_payload("transfer pw"), PLAIN);
}

// ---- Desktop manners and the lock --------------------------------------------

TEST_F(WindowTest, DesktopAsksAgainAfterAWrongPasswordAndCancelEndsQuietly) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> passwords;
        int status;
        std::vector<desktop_try> seen;
    };
    const desktop_try wrong{"Wrong password", true, true};
    const desktop_try right{"", true, false};
    const std::vector<Case> cases = {
        {"right at once", {"pw"}, 0, {right}},
        {"wrong twice, then right", {"nope", "", "pw"}, 0, {wrong, wrong, right}},
        {"cancelled", {std::nullopt}, 3, {}},
        {"wrong, then cancelled", {"nope", std::nullopt}, 3, {wrong}},
    };
    write_store(FOUR_ACCOUNTS);
    for (const Case& c : cases) {
        codes_window w;
        w.desktop = true;
        std::vector<desktop_try> seen;
        modal_script script;
        script.steps.push_back(desktop_answers(c.passwords, seen));
        play(script);
        ::testing::internal::CaptureStdout();
        const int status = open_codes_window(w);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
        EXPECT_EQ(w.rows.size(), c.status == 0 ? 4u : 0u) << c.name;
        EXPECT_EQ(w.store.is_open(), c.status == 0) << c.name;
    }
}

TEST_F(WindowTest, LockDropsRowsStoreAndOurClipboardAndTheRightPasswordBringsThemBack) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    w.window->show();
    QApplication::setActiveWindow(w.window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
    EXPECT_EQ(QApplication::focusWidget(), w.search);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Ctrl+L with our code on the clipboard; then the idle limit with the user's own text there.
    for (const bool by_idle : {false, true}) {
        const std::string how = by_idle ? "idle" : "Ctrl+L";
        show_row(w, 1).copy->click();
        ASSERT_EQ(clipboard->text(), show_row(w, 1).code->text());
        if (by_idle) clipboard->setText("the user's own text");
        const QPointer<QWidget> old_row = show_row(w, 0).widget;
        if (by_idle) {
            w.tabs->setCurrentWidget(w.settings_tab);  // the unlock comes back to the codes
            w.watch->set_idle_limit(50);
            EXPECT_TRUE(wait_until([&w] { return is_locked(w); }, 5000)) << how;
            w.watch->set_idle_limit(0);
        } else {
            QTest::keyClick(w.window.get(), Qt::Key_L, Qt::ControlModifier);
        }
        EXPECT_TRUE(is_locked(w)) << how;
        EXPECT_TRUE(w.rows.empty()) << how;
        EXPECT_FALSE(w.store.is_open()) << how;
        EXPECT_EQ(clipboard->text(), by_idle ? "the user's own text" : "") << how;
        EXPECT_FALSE(w.refresh->isActive()) << how;
        EXPECT_FALSE(w.tabs->isVisible()) << how;
        EXPECT_TRUE(w.unlock_field->isVisible()) << how;
        EXPECT_TRUE(w.unlock_button->isVisible()) << how;
        EXPECT_TRUE(wait_until([&old_row] { return old_row.isNull(); }, 5000)) << how;  // the row widgets are gone
        lock_window(w);  // a second lock changes nothing
        EXPECT_TRUE(is_locked(w)) << how;

        EXPECT_FALSE(unlock_window(w, "nope")) << how;
        EXPECT_TRUE(w.unlock_message->isVisible()) << how;
        EXPECT_EQ(w.unlock_message->text(), "Wrong password") << how;
        EXPECT_EQ(w.unlock_field->text(), "") << how;
        EXPECT_FALSE(w.store.is_open()) << how;

        EXPECT_TRUE(unlock_window(w, "pw")) << how;
        EXPECT_EQ(texts(w, &row_view::name), (std::vector<std::string>{"alice@example.com", "bob", "Émile", "carol"})) << how;
        EXPECT_TRUE(w.store.is_open()) << how;
        EXPECT_TRUE(w.refresh->isActive()) << how;
        EXPECT_FALSE(w.lock_page->isVisible()) << how;
        EXPECT_EQ(QApplication::focusWidget(), w.search) << how;
    }
}

TEST_F(WindowTest, LockAfterChoiceIsKeptAndOffersOnlyItsTimes) {
    write_store(RFC_ENTRY);
    const std::vector<std::pair<QString, int>> offered = {
        {"1 minute", 1}, {"5 minutes", 5}, {"15 minutes", 15}, {"Never", 0}};
    for (const auto& [text, minutes] : offered) {
        {
            codes_window w;
            ASSERT_EQ(open(w, "pw"), 0);
            ASSERT_EQ(w.lock_after->count(), 4);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(w.lock_after->itemText(i), offered[i].first);
            w.lock_after->setCurrentIndex(w.lock_after->findText(text));
        }
        EXPECT_EQ(lock_after_minutes(), minutes) << text.toStdString();
        codes_window again;
        ASSERT_EQ(open(again, "pw"), 0);
        EXPECT_EQ(again.lock_after->currentText(), text);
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
        codes_window w;
        w.desktop = true;
        std::vector<std::string> messages;
        modal_script script;
        script.steps = {first_run_choice(QStringLiteral("Create a new store")),
                        new_passwords({{"", ""}, {"one", "two"}, {long_one, long_one}, {"pw", "pw"}}, messages),
                        cancel};
        play(script);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(open_codes_window(w), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(messages, (std::vector<std::string>{"Choose a password", "The passwords differ",
                                                      "A password is limited to 1024 bytes", ""}));
        EXPECT_TRUE(w.store.is_open());
        EXPECT_TRUE(w.rows.empty());
        EXPECT_EQ(std::string(view(unseal_store(read_all(STORE_PATH), "pw"))), "");
        EXPECT_TRUE(wait_until([&script] { return script.done() == 3; }, 5000));  // the Add dialog came next
        ASSERT_EQ(script.titles.size(), 3u);
        EXPECT_EQ(script.titles[2], "Add account");
    }
    fs::remove(STORE_PATH);
    // Cancelled on the page, or at the password and then on the page it goes
    // back to: no store, status 3, nothing said.
    for (const bool at_password : {false, true}) {
        codes_window w;
        w.desktop = true;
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
        EXPECT_EQ(open_codes_window(w), 3) << at_password;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << at_password;
        EXPECT_FALSE(fs::exists(STORE_PATH)) << at_password;
        EXPECT_EQ(script.done(), script.steps.size()) << at_password;
    }
}

// With clearing turned off in Settings, a copied code stays and the status line
// says so; the choice is kept for the next start.
TEST_F(WindowTest, ClipboardClearingCanBeTurnedOff) {
    write_store(FOUR_ACCOUNTS);
    codes_window w;
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    ASSERT_TRUE(w.clear_clipboard->isChecked());  // on unless turned off
    w.clear_clipboard->click();
    EXPECT_FALSE(clears_clipboard());
    w.clipboard_clear_ms = 50;
    show_row(w, 1).copy->click();
    const QString code = QGuiApplication::clipboard()->text();
    EXPECT_EQ(w.codes_tab->findChild<QLabel*>("copy_status")->text(),
              "Copied bob (Google) \u2014 the clipboard keeps it (clearing is off in Settings)");
    wait_ms(300);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    {
        codes_window again;
        ASSERT_EQ(open_desktop(again, "pw"), 0);
        EXPECT_FALSE(again.clear_clipboard->isChecked());
        again.clear_clipboard->click();
    }
    EXPECT_TRUE(clears_clipboard());
    lock_window(w);  // the lock still takes our code off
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

// The rows wholly inside the row area, top to bottom.
std::vector<std::size_t> rows_in_view(const codes_window& w) {
    std::vector<std::pair<int, std::size_t>> seen;
    for (const row_view& v : w.views) {
        if (v.row == NO_ROW || v.widget->isHidden()) continue;
        if (v.widget->y() >= 0 && v.widget->geometry().bottom() < w.row_area->height()) seen.emplace_back(v.widget->y(), v.row);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::size_t> rows;
    for (const auto& [y, row] : seen) rows.push_back(row);
    return rows;
}

void save_screenshot(codes_window& w, const std::string& name) {
    if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR")) {
        fs::create_directories(folder);
        w.window->grab().save(QString::fromUtf8(folder) + "/" + QString::fromStdString(name) + ".png");
    }
}

}  // namespace

TEST(GroupedCode, DigitsGoInTwoGroupsOtherCodesAsTheyAre) {
    const std::pair<std::string, std::string> cases[] = {
        {"123456", "123 456"}, {"12345678", "1234 5678"}, {"1234567", "123 4567"}, {"1234567890", "12345 67890"},
        {"12345", "12345"},    {"1", "1"},                {"2BC4F", "2BC4F"},       {"", ""},
    };
    for (const auto& [code, shown] : cases) EXPECT_EQ(grouped_code(code), QString::fromStdString(shown)) << code;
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
        codes_window w;
        w.clock = [] { return std::int64_t{59000}; };  // 1 s left of a 30 s step
        ASSERT_EQ(open_desktop(w, "pw"), 0);
        w.window->show();
        wait_ms(50);
        EXPECT_GE(rows_in_view(w).size(), 12u) << name;
        save_screenshot(w, std::string("desktop-rows-") + name);

        const row_view& first = show_row(w, 0);
        EXPECT_EQ(first.name->y(), first.code->y() + (first.code->height() - first.name->height()) / 2) << name;
        EXPECT_TRUE(first.name->text().endsWith(QChar(u'…'))) << name;
        EXPECT_EQ(first.name->toolTip().toStdString(), long_name);
        EXPECT_LE(first.copy->geometry().right(), first.widget->width()) << name;
        EXPECT_EQ(first.code->text(), "287 082");
        EXPECT_EQ(first.seconds->text(), "1 s");
        const QColor ground = palette.color(QPalette::Window);
        EXPECT_GE(contrast(text_colour(first.issuer, ground), ground), 4.5) << name;

        const row_view& counter = show_row(w, 1);
        EXPECT_EQ(counter.code->text(), "755 224");
        EXPECT_TRUE(counter.seconds->isHidden());
        EXPECT_FALSE(counter.next->isHidden());

        w.window->resize(MINWIDTH, MINHEIGHT);
        wait_ms(50);
        EXPECT_GE(rows_in_view(w).size(), 4u) << name;
        save_screenshot(w, std::string("desktop-rows-small-") + name);
    }
    QApplication::setPalette(light);
}

// The classic face stays as it was: three lines a row, the code whole.
TEST_F(WindowTest, ClassicRowsKeepTheirLinesAndWholeCodes) {
    write_store(numbered_accounts(5));
    codes_window w;
    w.clock = [] { return std::int64_t{59000}; };
    ASSERT_EQ(open(w, "pw"), 0);
    w.window->show();
    wait_ms(50);
    const row_view& row = show_row(w, 0);
    EXPECT_LT(row.name->geometry().bottom(), row.code->y());
    EXPECT_LT(row.code->geometry().bottom(), row.copy->y());
    EXPECT_EQ(row.code->text().size(), 6);
    EXPECT_EQ(row.seconds->text(), "1 s");
    save_screenshot(w, "classic-rows");
}

// A line that holds no account: the desktop face opens, names the line and its
// fault (never its text) over the rows, and every save keeps it byte for byte.
TEST_F(WindowTest, DesktopNamesAnUnreadableLineAndKeepsItAsItIs) {
    const std::string bad = "otpauth://totp/Broken:x?secret=NOT*BASE32&issuer=Leaky";
    const std::string payload = RFC_ENTRY + "\r\n" + bad + "\n" + "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n";
    write_store(payload);
    codes_window w;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    w.window->show();
    wait_ms(50);
    ASSERT_FALSE(w.bad_lines->isHidden());
    EXPECT_TRUE(w.bad_lines->text().startsWith("Line 2 of the store can't be read (")) << w.bad_lines->text().toStdString();
    EXPECT_FALSE(w.bad_lines->text().contains("Broken"));
    EXPECT_FALSE(w.bad_lines->text().contains("Leaky"));
    EXPECT_EQ(texts(w, &row_view::name), (std::vector<std::string>{"rfc@example.com", "y"}));
    save_screenshot(w, "desktop-unreadable-line");

    // Moving the two accounts swaps their lines; the bad line stays where it is.
    show_row(w, 0).copy->setFocus();
    QTest::keyClick(show_row(w, 0).copy, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(stored_payload(),
              "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n" + bad + "\n" + RFC_ENTRY + "\r\n");
    EXPECT_TRUE(w.bad_lines->text().startsWith("Line 2 "));
}

// Many unreadable lines: three are named and the rest counted, so the rows
// keep their room; even squeezed, a row still takes the focus.
TEST_F(WindowTest, ManyUnreadableLinesAreCountedAndLeaveTheRowsRoom) {
    std::string payload = RFC_ENTRY + "\n";
    for (int i = 0; i < 40; ++i) payload += "not an account " + std::to_string(i) + "\n";
    write_store(payload + "otpauth://totp/y?secret=JBSWY3DPEHPK3PXP\n");
    codes_window w;
    ASSERT_EQ(open_desktop(w, "pw"), 0);
    w.window->resize(MINWIDTH, MINHEIGHT);
    w.window->show();
    wait_ms(50);
    const QStringList said = w.bad_lines->text().split('\n');
    ASSERT_EQ(said.size(), 4);
    EXPECT_TRUE(said[2].startsWith("Line 4 of the store can't be read (not an otpauth URI)")) << said[2].toStdString();
    EXPECT_EQ(said[3], "37 more lines can't be read; they are kept as they are.");
    EXPECT_GE(rows_in_view(w).size(), 1u);
    w.row_area->setFixedHeight(0);  // however little room is left
    wait_ms(20);
    focus_row(w, 1);
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(1));
}

// Up and Down walk the rows shown, Enter copies the row in focus, and the list
// says so when the search finds nothing.
TEST_F(WindowTest, ArrowsWalkTheRowsEnterCopiesAndAnEmptySearchSaysSo) {
    write_store(numbered_accounts(40));
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    w.search->setFocus();
    QTest::keyClick(w.search, Qt::Key_Down);
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(0));
    for (int i = 0; i < 12; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(12));
    const std::vector<std::size_t> in_view = rows_in_view(w);
    EXPECT_NE(std::find(in_view.begin(), in_view.end(), 12u), in_view.end());  // scrolled along
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(11));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), show_row(w, 11).code->text());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(39));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // the last stays the last
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(39));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(0));

    // With a search, the arrows skip the rows it hides.
    w.search->setText("service 1");
    w.search->setFocus();
    QTest::keyClick(w.search, Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(focused_row(w), std::optional<std::size_t>(10));

    w.search->setText("no such account");
    wait_ms(20);
    EXPECT_TRUE(w.shown_rows.empty());
    EXPECT_TRUE(w.nothing_matches->isVisible());
    EXPECT_EQ(w.nothing_matches->text(), "No account matches the search.");
    QGuiApplication::clipboard()->setText("kept");
    QTest::keyClick(w.search, Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    w.search->clear();
    EXPECT_FALSE(w.nothing_matches->isVisible());
}

// The lock closes what is open over the window: a dialog's typed secret and a
// QR code go with it, and the action that opened the dialog changes nothing.
TEST_F(WindowTest, LockClosesOpenDialogsAndTheirActionsChangeNothing) {
    write_store(FOUR_ACCOUNTS);
    const std::string before = read_all(STORE_PATH);
    codes_window w;
    ASSERT_EQ(open(w, "pw"), 0);
    show_active(w);
    for (const row_command command : {row_command::edit, row_command::show_qr, row_command::remove}) {
        QPointer<QWidget> dialog;
        modal_script script;
        script.steps = {[&](QWidget* modal) {
            dialog = modal;
            if (auto* name = modal->findChild<QLineEdit*>("name")) name->setText("renamed");
            lock_window(w);
        }};
        play(script);
        run_row_command(w, 1, command);
        EXPECT_EQ(script.done(), 1u) << static_cast<int>(command);
        EXPECT_TRUE(is_locked(w));
        EXPECT_TRUE(dialog.isNull() || !dialog->isVisible()) << static_cast<int>(command);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(read_all(STORE_PATH), before);
        ASSERT_TRUE(unlock_window(w, "pw"));
    }
}

// Keys come faster than the window handles them: a copy queued before Ctrl+L
// and more after it. Handled in order, the copy finds its row, the lock takes
// the code off the clipboard, and the copies after it find nothing to copy.
TEST_F(WindowTest, CopiesQueuedAroundALockLeaveNothingBehind) {
    write_store(FOUR_ACCOUNTS);
    for (const bool desktop : {false, true}) {
        codes_window w;
        ASSERT_EQ(desktop ? open_desktop(w, "pw") : open(w, "pw"), 0);
        show_active(w);
        w.search->setFocus();
        const auto press = [&w](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QCoreApplication::postEvent(w.search, new QKeyEvent(QEvent::KeyPress, key, modifiers));
            QCoreApplication::postEvent(w.search, new QKeyEvent(QEvent::KeyRelease, key, modifiers));
        };
        QGuiApplication::clipboard()->clear();
        press(Qt::Key_Return);
        press(Qt::Key_L, Qt::ControlModifier);
        press(Qt::Key_Return);
        press(Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_TRUE(is_locked(w)) << desktop;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "") << desktop;
        EXPECT_TRUE(unlock_window(w, "pw")) << desktop;
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Preferences go to a folder of this run's own, not the user's configuration.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
