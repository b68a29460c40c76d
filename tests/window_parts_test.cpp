// The window's owners on their own, without a window: the account list (the
// model the view shows), the clipboard keeper, and work abandoned with Cancel.
// Runs on the offscreen platform.
#include "store/files.h"
#include "store/store.h"
#include "vault/open_store.h"
#include "window/account_list.h"
#include "window/busy_work.h"
#include "window/clipboard_keeper.h"
#include "window/appearance.h"
#include "window/issuer_face.h"
#include "window/issuer_icons.h"
#include "window/window_lock.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Processes events until `done` holds or 10 s pass; the time only keeps a
// failing test from hanging.
bool wait_until(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A store in a fresh folder holding exactly `payload`, unlocked.
struct ListTest : test::TempFolder {
    std::optional<open_store> store;
    void open_with(const std::string& payload) {
        write_file_atomically(dir / "codes.txt.encrypted", seal_store(payload, "pw"));
        store = open_store::unlock(dir / "codes.txt.encrypted", "pw");
    }
};

// Line 1 and 4 hold no account; the others do, in this order.
const std::string PAYLOAD =
    "not an account\n"
    "otpauth://totp/GitHub:alice%40example.org?secret=JBSWY3DPEHPK3PXP\n"
    "otpauth://totp/bob?secret=JBSWY3DPEHPK3PXQ&issuer=Google&period=60\n"
    "otpauth://totp/x?secret=not*base32\n"
    "otpauth://hotp/Bank:%C3%89mile?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&counter=1\n"
    "otpauth://totp/carol?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ\n";

std::vector<QString> names(const account_list& list) {
    std::vector<QString> out;
    for (int row = 0; row < list.rowCount(); ++row) out.push_back(list.index(row).data(Qt::DisplayRole).toString());
    return out;
}

}  // namespace

// ---- the account list -----------------------------------------------------------

TEST_F(ListTest, ListsTheAccountsInStoreOrderAndPassesOverOtherLines) {
    open_with(PAYLOAD);
    account_list list;
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    list.show(*store);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(names(list), (std::vector<QString>{"GitHub alice@example.org", "Google bob", "Bank Émile", "carol"}));
    EXPECT_EQ(list.account_count(), 4u);
    EXPECT_EQ((std::vector{list.line_of(0), list.line_of(1), list.line_of(2), list.line_of(3)}),
              (std::vector<std::size_t>{1, 2, 4, 5}));
    EXPECT_EQ(list.row_of_line(4), std::optional<int>(2));
    EXPECT_EQ(list.row_of_line(3), std::nullopt);  // no account there
    // Neighbours in store order step over the lines that hold none.
    EXPECT_EQ(list.neighbour(2, 1), std::optional<std::size_t>(4));
    EXPECT_EQ(list.neighbour(4, -1), std::optional<std::size_t>(2));
    EXPECT_EQ(list.neighbour(1, -1), std::nullopt);
    EXPECT_EQ(list.neighbour(5, 1), std::nullopt);

    const QModelIndex bank = list.index(2);
    EXPECT_EQ(bank.data(account_list::issuer_role).toString(), "Bank");
    EXPECT_EQ(bank.data(account_list::name_role).toString(), "Émile");
    EXPECT_EQ(bank.data(Qt::ToolTipRole).toString(), "Émile");
    EXPECT_EQ(bank.data(account_list::ms_left_role).toLongLong(), -1);  // a counter doesn't run out
    EXPECT_EQ(bank.data(account_list::code_role).toString(), "287082");  // RFC 4226 at counter 1

    list.clear();
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.account_count(), 0u);
}

TEST_F(ListTest, TheTimeSetMovesEveryCodeAndSaysSo) {
    open_with(PAYLOAD);
    account_list list;
    list.show(*store);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    list.set_time(59000);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 3);
    const auto roles = changed[0][2].value<QList<int>>();
    EXPECT_TRUE(roles.contains(account_list::code_role) && roles.contains(account_list::ms_left_role));
    EXPECT_EQ(list.code(3), "287082");  // RFC 6238 at 59 s
    EXPECT_EQ(list.index(3).data(account_list::ms_left_role).toLongLong(), 1000);
    EXPECT_EQ(list.index(1).data(account_list::ms_left_role).toLongLong(), 1000);  // a minute's step
    EXPECT_EQ(list.index(1).data(account_list::period_ms_role).toInt(), 60000);
    EXPECT_EQ(list.index(3).data(Qt::AccessibleDescriptionRole).toString(), "Code 2 8 7 0 8 2, 1 second left");
    list.set_time(60000);
    EXPECT_EQ(list.index(3).data(account_list::ms_left_role).toLongLong(), 30000);
    EXPECT_NE(list.code(3), "287082");
}

TEST_F(ListTest, TheSearchPicksTheRowsAndTakesTheFocusAway) {
    open_with(PAYLOAD);
    account_list list;
    list.show(*store);
    list.focus(1);
    QSignalSpy focus(&list, &account_list::focus_changed);
    QSignalSpy searched(&list, &account_list::search_changed);
    list.set_search(QStringLiteral(" EMILE "));
    EXPECT_EQ(names(list), std::vector<QString>{"Bank Émile"});
    EXPECT_EQ(list.focused(), std::nullopt);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus[0][0].value<std::optional<int>>(), std::nullopt);
    EXPECT_EQ(searched.count(), 1);
    list.set_search(QStringLiteral(" EMILE "));  // the same search again changes nothing
    EXPECT_EQ(searched.count(), 1);
    // A new store keeps the search.
    list.show(*store);
    EXPECT_EQ(names(list), std::vector<QString>{"Bank Émile"});
    list.set_search(QStringLiteral("nobody"));
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.account_count(), 4u);
}

TEST_F(ListTest, TheFocusMovesBetweenTheRowsShownAndStopsAtTheEnds) {
    open_with(PAYLOAD);
    account_list list;
    list.show(*store);
    struct Move {
        int step;
        std::optional<int> to;
    };
    // From no focus a move starts at the first row.
    for (const Move& m : {Move{1, 0}, Move{1, 1}, Move{10, 3}, Move{1, 3}, Move{-2, 1}, Move{-10, 0}, Move{-1, 0}}) {
        list.move_focus(m.step);
        EXPECT_EQ(list.focused(), m.to) << m.step;
    }
    list.focus(7);  // no such row: the focus goes
    EXPECT_EQ(list.focused(), std::nullopt);
    list.set_search(QStringLiteral("nobody"));
    list.move_focus(1);
    EXPECT_EQ(list.focused(), std::nullopt);
}

TEST_F(ListTest, RevealClearsASearchThatHidesTheLineAndFocusesIt) {
    open_with(PAYLOAD);
    account_list list;
    list.show(*store);
    QSignalSpy searched(&list, &account_list::search_changed);
    list.set_search(QStringLiteral("carol"));
    EXPECT_TRUE(list.reveal(5));  // shown: the search stays
    EXPECT_EQ(list.search(), "carol");
    EXPECT_EQ(list.focused(), std::optional<int>(0));
    EXPECT_TRUE(list.reveal(1));  // hidden: the search goes
    EXPECT_EQ(list.search(), "");
    EXPECT_EQ(searched.count(), 2);
    EXPECT_EQ(searched[1][0].toString(), "");
    EXPECT_EQ(list.focused(), std::optional<int>(0));
    EXPECT_EQ(list.line_of(*list.focused()), 1u);
    EXPECT_FALSE(list.reveal(3));  // a line with no account
    EXPECT_FALSE(list.reveal(99));
}

// ---- the clipboard keeper ------------------------------------------------------

namespace {

struct KeeperTest : ::testing::Test {
    std::int64_t now = 0;
    clipboard_keeper keeper{nullptr, [this] { return now; }};
    QClipboard* clipboard = QGuiApplication::clipboard();
};

}  // namespace

TEST_F(KeeperTest, ACopyIsMarkedAsAPasswordAndTheStatusSaysWhose) {
    QSignalSpy status(&keeper, &clipboard_keeper::status_changed);
    keeper.copy(QStringLiteral("123456"), QStringLiteral("alice (GitHub)"));
    const QMimeData* data = clipboard->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "123456");
    EXPECT_EQ(data->data(PASSWORD_HINT_MIME), "secret");
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status[0][0].toString(), "Copied alice (GitHub) \u2014 the clipboard clears in 30 s");
}

// The code leaves 30 s after the last copy, by the keeper's clock: a second
// copy starts the wait afresh.
TEST_F(KeeperTest, TheCodeLeavesWhenDueAfterTheLastCopy) {
    keeper.copy(QStringLiteral("111111"), QStringLiteral("a"));
    now = 20000;
    keeper.copy(QStringLiteral("222222"), QStringLiteral("b"));
    now = 35000;  // the first copy's time is up, the second's isn't
    keeper.take_back_if_due();
    EXPECT_EQ(clipboard->text(), "222222");
    QSignalSpy status(&keeper, &clipboard_keeper::status_changed);
    now = 50000;
    keeper.take_back_if_due();
    EXPECT_EQ(clipboard->text(), "");
    ASSERT_EQ(status.count(), 1);
    EXPECT_EQ(status[0][0].toString(), "");  // the line goes with the code
}

TEST_F(KeeperTest, OnlyOurOwnCodeIsTakenBack) {
    struct Case {
        const char* rule;
        std::function<void()> since;
        QString left;
    };
    const Case cases[] = {
        {"nothing copied since", [] {}, ""},
        {"the user's own text", [this] { clipboard->setText("the user's own text"); }, "the user's own text"},
        {"the same digits copied as plain text", [this] { clipboard->setText("123456"); }, "123456"},
    };
    for (const Case& c : cases) {
        keeper.copy(QStringLiteral("123456"), QStringLiteral("a"));
        c.since();
        keeper.take_back();
        EXPECT_EQ(clipboard->text(), c.left) << c.rule;
    }
}

TEST_F(KeeperTest, WithClearingOffTheCodeStaysUntilTakenBack) {
    QSignalSpy status(&keeper, &clipboard_keeper::status_changed);
    keeper.set_clearing(false);
    keeper.copy(QStringLiteral("123456"), QStringLiteral("bob (Google)"));
    EXPECT_EQ(status[0][0].toString(), "Copied bob (Google) \u2014 the clipboard keeps it (clearing is off in Settings)");
    now = 1000000;
    keeper.take_back_if_due();
    EXPECT_EQ(clipboard->text(), "123456");
    keeper.take_back();  // the lock and the quit still do
    EXPECT_EQ(clipboard->text(), "");
}

// Its own timer does the taking back, on the system's clock.
TEST(ClipboardKeeper, ItsTimerTakesTheCodeBack) {
    clipboard_keeper keeper(nullptr, {}, 50);
    keeper.copy(QStringLiteral("654321"), QStringLiteral("a"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "654321");
    EXPECT_TRUE(wait_until([] { return QGuiApplication::clipboard()->text().isEmpty(); }));
}

// ---- work abandoned with Cancel -------------------------------------------------

namespace {

// Presses Cancel in the busy box once it shows, or has `act` close it.
struct busy_box_watch {
    QTimer poll;
    bool seen = false;
    explicit busy_box_watch(std::function<void(QWidget*)> act) {
        QObject::connect(&poll, &QTimer::timeout, [this, act] {
            QWidget* modal = QApplication::activeModalWidget();
            if (seen || modal == nullptr || modal->objectName() != QLatin1String("busy")) return;
            seen = true;
            act(modal);
        });
        poll.start(5);
    }
};

void press_cancel(QWidget* box) {
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text().contains(QStringLiteral("Cancel"))) return button->click();
    }
    ADD_FAILURE() << "no Cancel in the busy box";
}

// Work that waits until released, and says when it has ended and let go of what it held.
struct held_work {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<int> held;

    std::function<int()> work() {
        auto holding = std::make_shared<int>(7);
        held = holding;
        return [released = released, ended = ended, holding] {
            released.wait();
            *ended = true;
            return *holding;
        };
    }
};

}  // namespace

TEST(BusyWork, QuickWorkGivesItsResultOrItsFaultWithoutABox) {
    busy_box_watch watch([](QWidget* box) { press_cancel(box); });
    EXPECT_EQ(run_busy<int>(nullptr, QStringLiteral("Adding"), [] { return 42; }), std::optional<int>(42));
    EXPECT_THROW(run_busy<int>(nullptr, QStringLiteral("Failing"), []() -> int { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_FALSE(watch.seen);
}

// Work that outlasts the moment gets a box; Cancel returns at once with
// nothing, and the work ends on its own later, letting go of what it held.
TEST(BusyWork, CancelReturnsAtOnceAndTheWorkEndsOnItsOwn) {
    held_work slow;
    busy_box_watch watch(press_cancel);
    EXPECT_EQ(run_busy<int>(nullptr, QStringLiteral("Reading"), slow.work()), std::nullopt);
    EXPECT_TRUE(watch.seen);
    EXPECT_FALSE(*slow.ended);  // still waiting: control came back before it ended
    slow.release.set_value();
    EXPECT_TRUE(wait_until([&] { return slow.held.expired(); }));
    EXPECT_TRUE(*slow.ended);
}

// The lock closes the busy box as it closes every dialog: the result is dropped.
TEST(BusyWork, TheLockClosesTheBoxAndTheResultIsDropped) {
    QWidget window;
    window_lock lock(&window, [](std::string_view) { return std::optional<QString>(); });
    held_work slow;
    busy_box_watch watch([&](QWidget*) { lock.lock(); });
    EXPECT_EQ(run_busy<int>(&window, QStringLiteral("Reading"), slow.work()), std::nullopt);
    EXPECT_TRUE(lock.is_locked());
    slow.release.set_value();
    EXPECT_TRUE(wait_until([&] { return slow.held.expired(); }));
}

// ---- Faces for issuers --------------------------------------------------------

TEST(Monogram, InitialsOfTheFirstTwoWordsOrOfACamelCaseWord) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"GitHub", "GH"},                  // a capital inside a word starts a second initial
        {"Google", "G"},                   // one plain word: one initial
        {"Bank of Ireland", "BI"},         // the next capital, past a small word
        {"Bank of ireland", "BO"},         // no capital after the first: the next word
        {"  amazon web services", "AW"},   // lower case, spaces before
        {"Bürgeramt", "B"},
        {"Écoles-Numériques", "ÉN"},       // a hyphen parts words
        {"1Password", "1P"},
        {"x", "X"},
        {"IBM", "I"},                      // capitals in a row are one word
        {"", ""},
        {"-- !!", ""},                     // nothing to take an initial from
        {"東京 電力", "東電"},
    };
    for (const auto& [issuer, letters] : cases) EXPECT_EQ(monogram_letters(issuer), letters) << issuer.toStdString();
}

TEST(Monogram, ColourIsTheNamesWhateverItsCaseReadableAndSpreadOverHues) {
    EXPECT_EQ(monogram_colour("GitHub"), monogram_colour("github"));
    EXPECT_EQ(monogram_colour("GitHub"), monogram_colour("GITHUB"));
    std::set<int> hues;
    for (int i = 0; i < 40; ++i) {
        const QString issuer = QStringLiteral("Issuer %1").arg(i);
        const QColor ground = monogram_colour(issuer);
        EXPECT_GE(contrast_ratio(monogram_ink(), ground), 4.5) << issuer.toStdString();
        hues.insert(ground.hslHue() / 30);  // twelve bands of hue
    }
    EXPECT_GE(hues.size(), 8u);
}

TEST(Monogram, APackIconTakesTheMonogramsPlace) {
    QImage canvas(40, 40, QImage::Format_ARGB32);
    const auto paint = [&canvas](const icon_finder& icons) {
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        paint_issuer_face(painter, QRect(0, 0, 40, 40), QStringLiteral("GitHub"), icons);
    };
    paint({});
    EXPECT_EQ(canvas.pixelColor(20, 4).rgb(), monogram_colour("GitHub").rgb());  // the disc, above the letters
    EXPECT_EQ(canvas.pixelColor(0, 0).alpha(), 0);                            // a disc: its corners stay clear
    QImage icon(10, 10, QImage::Format_ARGB32);
    icon.fill(QColor(0x12, 0x34, 0x56));
    paint([&icon](const QString& issuer) { return issuer == "GitHub" ? icon : QImage(); });
    EXPECT_EQ(canvas.pixelColor(0, 0).rgb(), QColor(0x12, 0x34, 0x56).rgb());  // scaled up to fill the square
    EXPECT_EQ(canvas.pixelColor(39, 39).rgb(), QColor(0x12, 0x34, 0x56).rgb());
}

// A pack imported is kept under the data folder by its uuid, found again by a
// new window, and matches issuers in any case; a bad pack keeps nothing.
TEST(IssuerIcons, AnImportedPackIsKeptAndMatchesIssuersInAnyCase) {
    char folder_template[] = "/tmp/velmora-icons-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const std::string folder = std::string(folder_template) + "/velmora/icons";
    const QString packs = QStringLiteral(VELMORA_ICON_PACKS);
    issuer_icons icons(QString::fromStdString(folder));
    icons.load();  // no folder yet: nothing
    EXPECT_EQ(icons.size(), 0u);
    EXPECT_THROW(icons.import_pack(packs + "/entry-goes-up.zip"), icon_pack_error);
    EXPECT_FALSE(std::filesystem::exists(folder + "/5b6a1f3e-8f0c-4c71-9d4a-2f1e0c7a9b11.zip"));

    const auto [name, count] = icons.import_pack(packs + "/good.zip");
    EXPECT_EQ(name, "Test Icons");
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/5b6a1f3e-8f0c-4c71-9d4a-2f1e0c7a9b11.zip"));

    issuer_icons again(QString::fromStdString(folder));
    again.load();
    for (const issuer_icons* kept : {&icons, &again}) {
        const QImage png = kept->icon_for(QStringLiteral("  GITHUB "));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.pixelColor(png.width() / 2, png.height() / 2).rgb(), QColor(0x20, 0x40, 0x60).rgb());
        const QImage svg = kept->icon_for(QStringLiteral("alphabet inc."));
        ASSERT_FALSE(svg.isNull());
        EXPECT_EQ(svg.pixelColor(svg.width() / 2, svg.height() / 2).rgb(), QColor(0x12, 0x34, 0x56).rgb());
        EXPECT_TRUE(kept->icon_for(QStringLiteral("Git Hub")).isNull());
        EXPECT_TRUE(kept->icon_for(QStringLiteral("Unknown")).isNull());
    }
    std::filesystem::remove_all(folder_template);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The windows under test show no word of this machine's clock, unless a test gives one.
    setenv("VELMORA_CLOCK_STATUS", "synchronised", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
