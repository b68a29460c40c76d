// The windowed mode under QT_QPA_PLATFORM=offscreen, with the password dialog
// answered from inside the test.
#include "store/files.h"
#include "store/store.h"
#include "window/codes_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velmora;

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

// Answers the next password dialog with `password`, or cancels it when empty.
// Records whether the dialog had the expected title, prompt and a masked field.
struct DialogAnswer {
    bool seen = false;
    bool looked_right = false;
};

void answer_dialog(DialogAnswer& answer, std::optional<std::string> password) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, &answer, password] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        answer.seen = true;
        answer.looked_right = dialog->windowTitle() == "PASSWORD" && dialog->labelText() == "Password:" &&
                              dialog->textEchoMode() == QLineEdit::Password &&
                              !dialog->windowIcon().isNull();
        if (password) {
            dialog->setTextValue(QString::fromStdString(*password));
            dialog->accept();
        } else {
            dialog->reject();
        }
        poll->deleteLater();
        poll->stop();
    });
    poll->start(5);
}

void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Each test runs in a fresh folder that holds only the store it writes.
struct WindowTest : ::testing::Test {
    fs::path old_cwd, dir;
    void SetUp() override {
        old_cwd = fs::current_path();
        std::string templ = (fs::temp_directory_path() / "velmora-window-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    void write_store(const std::string& payload, const std::string& password = "pw") {
        write_file_atomically(STORE_PATH, seal_store(payload, password));
    }
    // Runs the start-up with the dialog answered; returns its status.
    int open(codes_window& w, std::optional<std::string> password, DialogAnswer* answer_out = nullptr) {
        DialogAnswer answer;
        answer_dialog(answer, std::move(password));
        const int status = open_codes_window(w);
        EXPECT_TRUE(answer.seen);
        EXPECT_TRUE(answer.looked_right);
        if (answer_out) *answer_out = answer;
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
    w.clock = [] { return std::int64_t{59}; };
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
    std::int64_t now = 29;
    w.clock = [&now] { return now; };
    ASSERT_EQ(open(w, "pw"), 0);
    EXPECT_EQ(texts(w.code_labels), (std::vector<std::string>{"755224", "755224"}));
    now = 30;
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
    w.clock = [] { return std::int64_t{59}; };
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
    EXPECT_EXIT(
        {
            codes_window w;
            DialogAnswer answer;
            answer_dialog(answer, "pw");
            open_codes_window(w);
        },
        ::testing::ExitedWithCode(4), "");
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
