// Readable quiet text on any palette, and the main window's place kept in the
// user's settings; run on the offscreen platform with a configuration folder
// of its own.
#include "window/appearance.h"
#include "window/settings_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Builds a colour from a "#rrggbb" name, so each case reads as the colours it tests.
QColor hex(const char* name) { return QColor(QString::fromLatin1(name)); }

// --- contrast ---------------------------------------------------------------

struct ContrastCase {
    const char* rule;
    QColor a;
    QColor b;
    // Expected ratio, matched to within 1e-3 because the values carry four decimals.
    double ratio;
};

// The values follow the sRGB relative-luminance ratio (L1 + 0.05) / (L2 + 0.05): white has 1 and
// black 0, giving 1.05 / 0.05 = 21.
TEST(Contrast, KnownRatios) {
    const std::vector<ContrastCase> cases = {
        {"black on white is the most there is", Qt::black, Qt::white, 21.0},
        {"a colour on itself has none", hex("#3c6e91"), hex("#3c6e91"), 1.0},
        {"#777777 on white falls just short of 4.5", hex("#777777"), Qt::white, 4.4781},
        {"#767676 on white just reaches it", hex("#767676"), Qt::white, 4.5422},
        {"red weighs little in luminance", hex("#ff0000"), Qt::white, 3.9985},
        {"very dark channels are on the straight part of the sRGB curve", hex("#050505"), Qt::black, 1.0304},
        {"light text on a dark window", hex("#f0f0f0"), hex("#2b2b2b"), 12.4244},
    };
    for (const ContrastCase& c : cases) {
        EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 1e-3) << c.rule;
        // Either order must give exactly the same ratio, because the lighter colour always goes on
        // top of the fraction.
        EXPECT_DOUBLE_EQ(contrast_ratio(c.a, c.b), contrast_ratio(c.b, c.a)) << c.rule << ": order matters";
    }
}

// --- quiet text --------------------------------------------------------------

QPalette palette_of(const QColor& text, const QColor& window) {
    // Only WindowText and Window are set; every other role keeps the default palette's colour.
    QPalette p;
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Window, window);
    return p;
}

QPalette fusion_palette() {
    // The Fusion style may be missing; the fallback is black on light grey, which still leaves the
    // light-theme case room.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    return fusion ? fusion->standardPalette() : palette_of(Qt::black, hex("#efefef"));
}

// Text and base of a field, with window colours that leave no room, so only the
// roles asked for can give a quieter colour.
QPalette field_palette() {
    // Text #888888 on #777777 has almost no contrast, so a quiet colour worked out from the window
    // roles would show up as no room.
    QPalette p = palette_of(hex("#888888"), hex("#777777"));
    p.setColor(QPalette::Text, hex("#1a1a2e"));
    p.setColor(QPalette::Base, hex("#fafafa"));
    return p;
}

// Inclusive in either order, because the text may be darker or lighter than its background.
bool between(int value, int a, int b) { return value >= std::min(a, b) && value <= std::max(a, b); }

struct QuietCase {
    const char* rule;
    QPalette palette;
    QPalette::ColorRole text;
    QPalette::ColorRole background;
    // Cases without room must get the text colour back unchanged.
    bool room;  // whether a colour quieter than the text can still reach 4.5:1
};

TEST(QuietText, ReadableOnTheBackgroundAndQuieterWhereThereIsRoom) {
    const std::vector<QuietCase> cases = {
        {"light theme", fusion_palette(), QPalette::WindowText, QPalette::Window, true},
        {"dark theme", palette_of(hex("#f0f0f0"), hex("#2b2b2b")), QPalette::WindowText, QPalette::Window, true},
        {"mid-grey window leaves a little room", palette_of(Qt::black, hex("#808080")), QPalette::WindowText,
         QPalette::Window, true},
        {"white on a blue window", palette_of(Qt::white, hex("#1e3a8a")), QPalette::WindowText, QPalette::Window,
         true},
        {"dark purple on cream", palette_of(hex("#3b2a7a"), hex("#fff3d6")), QPalette::WindowText,
         QPalette::Window, true},
        {"the roles asked for, not the window's", field_palette(), QPalette::Text, QPalette::Base, true},
        {"text close to the window", palette_of(hex("#888888"), hex("#777777")), QPalette::WindowText,
         QPalette::Window, false},
        {"text already at the limit", palette_of(hex("#767676"), Qt::white), QPalette::WindowText,
         QPalette::Window, false},
        {"text the colour of the window", palette_of(hex("#2b2b2b"), hex("#2b2b2b")), QPalette::WindowText,
         QPalette::Window, false},
    };
    for (const QuietCase& c : cases) {
        const QColor text = c.palette.color(c.text);
        const QColor back = c.palette.color(c.background);
        const QColor quiet = quiet_text_colour(c.palette, c.text, c.background);
        SCOPED_TRACE(std::string(c.rule) + ": got " + quiet.name().toStdString());
        if (!c.room) {
            // With no room, the text colour itself is returned, not a colour that falls below
            // 4.5:1.
            EXPECT_EQ(quiet, text);
            continue;
        }
        // Every quiet colour must still read at 4.5:1 on the background it was made for.
        EXPECT_GE(contrast_ratio(quiet, back), 4.5);
        EXPECT_NE(quiet.rgb(), text.rgb());
        EXPECT_LT(contrast_ratio(quiet, back), contrast_ratio(text, back)) << "not quieter than the text";
        // Each channel must lie between text and background, so the quiet colour lies on the way
        // from the text toward the background.
        EXPECT_TRUE(between(quiet.red(), text.red(), back.red()) &&
                    between(quiet.green(), text.green(), back.green()) &&
                    between(quiet.blue(), text.blue(), back.blue()))
            << "not between text and background";
    }
}

// A coloured text (a warning, a fault) keeps its colour where it reads, and is
// darkened on light grounds or lightened on dark ones just enough where it doesn't.
TEST(ReadableColour, KeptWhereItReadsMovedJustEnoughWhereItDoesNot) {
    struct readable_case {
        const char* rule;
        QColor wanted, background;
        // Whether the wanted colour must come back exactly, as it already reads at 4.5:1.
        bool kept;
    };
    const std::vector<readable_case> cases = {
        {"dark red on a light window reads as it is", hex("#b3261e"), hex("#efefef"), true},
        {"orange on a light window is too pale", hex("#e76f51"), hex("#efefef"), false},
        {"orange on white is too pale", hex("#e76f51"), Qt::white, false},
        {"dark red on a dark window is too dark", hex("#b3261e"), hex("#2b2b2b"), false},
        {"orange on black reads as it is", hex("#e76f51"), Qt::black, true},
        {"mid grey on mid grey", hex("#808080"), hex("#777777"), false},
    };
    for (const readable_case& c : cases) {
        const QColor got = readable_colour(c.wanted, c.background);
        SCOPED_TRACE(std::string(c.rule) + ": got " + got.name().toStdString());
        // Every result must read, whether it was kept or moved.
        EXPECT_GE(contrast_ratio(got, c.background), 4.5);
        if (c.kept) {
            EXPECT_EQ(got, c.wanted);
            continue;
        }
        EXPECT_NE(got.rgb(), c.wanted.rgb());
        // Just enough: a step less far would not read.
        EXPECT_LT(contrast_ratio(got, c.background), 5.0);
    }
}

TEST(QuietText, VisiblyQuieterWhenThereIsPlentyOfRoom) {
    // Black on white and light on dark have far more than 4.5:1 to spare; the
    // quiet colour should give up a good part of it, not a shade.
    for (const QPalette& p : {palette_of(Qt::black, Qt::white), palette_of(hex("#f0f0f0"), hex("#2b2b2b"))}) {
        const QColor back = p.color(QPalette::Window);
        const QColor quiet = quiet_text_colour(p);
        // A factor of 0.6 means black on white, at 21:1, must give a quiet colour below 12.6:1.
        EXPECT_LT(contrast_ratio(quiet, back), 0.6 * contrast_ratio(p.color(QPalette::WindowText), back))
            << quiet.name().toStdString();
    }
}

// --- window place --------------------------------------------------------------

QSettings preferences() { return QSettings(QStringLiteral("velmora"), QStringLiteral("velmora")); }

// Plants any value under the geometry key, even one remember_window_place would never write; sync
// puts it on disk before the next QSettings reads it.
void save_raw(const QVariant& value) {
    QSettings s = preferences();
    s.setValue(QStringLiteral("window/geometry"), value);
    s.sync();
}

struct WindowPlace : ::testing::Test {
    // Removes any remembered place, so each test starts with nothing saved.
    void SetUp() override {
        QSettings s = preferences();
        s.remove(QStringLiteral("window/geometry"));
        s.sync();
    }
};

TEST_F(WindowPlace, SettingsGoToTheConfigurationFolder) {
    QWidget w;
    w.resize(300, 200);
    remember_window_place(w);
    // main pointed XDG_CONFIG_HOME at a temporary folder; organisation and application both being
    // velmora gives velmora/velmora.conf under it.
    const QString conf = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("velmora/velmora.conf"));
    EXPECT_TRUE(QFileInfo::exists(conf)) << conf.toStdString();
    EXPECT_FALSE(preferences().value(QStringLiteral("window/geometry")).toByteArray().isEmpty());
}

TEST_F(WindowPlace, RememberedSizeAndPlaceComeBackInANewWindow) {
    QWidget first;
    first.setGeometry(120, 90, 430, 310);
    // The window is never shown, so the record holds exactly the geometry set above.
    remember_window_place(first);

    QWidget second;
    second.resize(200, 150);
    restore_window_place(second);
    EXPECT_EQ(second.size(), QSize(430, 310));
    EXPECT_EQ(second.pos(), QPoint(120, 90));
}

TEST_F(WindowPlace, RememberedWhileShownComesBack) {
    QWidget first;
    first.setGeometry(60, 50, 380, 260);
    // Shown and given time to process its events, so the record is of a window that is on screen;
    // the size is compared with the one it had when shown, since the platform may change it.
    first.show();
    QApplication::processEvents();
    remember_window_place(first);
    const QSize shown = first.size();
    first.hide();

    QWidget second;
    restore_window_place(second);
    EXPECT_EQ(second.size(), shown);
}

// A real record cut short: Qt reads what is there and zeros for the rest.
QByteArray cut(std::size_t keep) {
    QWidget w;
    w.setGeometry(40, 30, 500, 400);
    // left() keeps the first keep bytes, or the whole record when keep is at least its size, so
    // cut(1000) is the full record.
    return w.saveGeometry().left(static_cast<qsizetype>(keep));
}

// A real record with its header kept and everything after it zeroed.
QByteArray zeroed() {
    QByteArray record = cut(1000);
    // Everything after the first 8 bytes becomes zero bytes of the same length, so the record's
    // size does not change.
    record.replace(8, record.size() - 8, QByteArray(record.size() - 8, '\0'));
    return record;
}

struct BadRecord {
    const char* rule;
    QVariant value;  // invalid: nothing saved
};

TEST_F(WindowPlace, NothingOrGarbageSavedLeavesTheWindowAsItWas) {
    const std::vector<BadRecord> cases = {
        {"nothing saved", QVariant()},
        {"an empty record", QByteArray()},
        {"bytes that are no record", QByteArray("not a window geometry at all")},
        {"a number", 42},
        {"a record cut after its header", cut(8)},
        {"a record cut in its first rectangle", cut(16)},
        {"a record cut before its screen", cut(40)},
        {"a record missing its last byte", cut(static_cast<std::size_t>(cut(1000).size() - 1))},
        {"a whole record of zeros after its header", zeroed()},
    };
    for (const BadRecord& c : cases) {
        SCOPED_TRACE(c.rule);
        // Every case shares one settings file; for "nothing saved", SetUp runs again to remove
        // what the previous case planted.
        if (c.value.isValid()) save_raw(c.value); else SetUp();
        QWidget w;
        w.resize(333, 222);
        const QRect before = w.geometry();
        restore_window_place(w);
        EXPECT_EQ(w.geometry(), before);
        EXPECT_EQ(w.windowState(), Qt::WindowNoState);
        // WA_Moved would mean the program placed the window, taking the choice of place from the
        // window manager.
        EXPECT_FALSE(w.testAttribute(Qt::WA_Moved)) << "the window manager no longer places it";
    }
}

// A record for `place` that names screen `screen` (the screen number follows
// the header and two rectangles in the record), or its own screen when -2.
QByteArray record_on_screen(const QRect& place, qint32 screen) {
    QWidget w;
    w.setGeometry(place);
    QByteArray record = w.saveGeometry();
    // -2 keeps the screen number the record already holds.
    if (screen != -2) {
        QByteArray number;
        QDataStream(&number, QIODevice::WriteOnly) << screen;
        // QDataStream writes the qint32 big-endian, and it replaces the four bytes at offset 40
        // where the record keeps its screen number.
        record.replace(40, 4, number);
    }
    return record;
}

struct FarPlace {
    const char* rule;
    QRect place;
    qint32 screen;
};

TEST_F(WindowPlace, AWindowSavedOffEveryScreenComesBackWhereItCanBeSeen) {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // 5000 pixels past the bottom right of the primary screen's available area, so no part of the
    // window lies on it.
    const QRect beyond(room.right() + 5000, room.bottom() + 5000, 300, 200);
    const std::vector<FarPlace> cases = {
        {"beyond the bottom right", beyond, -2},
        {"beyond the top left", QRect(-8000, -6000, 300, 200), -2},
        {"larger than the screen", QRect(room.left() + 10, room.top() + 10, room.width() * 3, room.height() * 3), -2},
        {"on a second screen since unplugged", beyond, 1},
        {"on a screen number no machine has", beyond, 1 << 30},
        {"on a negative screen number", beyond, -1},
    };
    for (const FarPlace& c : cases) {
        SCOPED_TRACE(c.rule);
        save_raw(record_on_screen(c.place, c.screen));
        QWidget w;
        restore_window_place(w);
        EXPECT_TRUE(room.intersects(w.frameGeometry()));
        // The top left of the frame must be on the screen, so the title bar can be reached and
        // dragged.
        EXPECT_TRUE(room.contains(w.frameGeometry().topLeft())) << "its title bar would be out of reach";
    }
}

struct FitCase {
    const char* rule;
    QRect given;        // relative to the available area's top left; empty size: never placed
    QSize minimum;
    bool placed;        // moved by the program (a remembered place), not left to the desktop
};

TEST(FitIntoScreen, KeepsWhatFitsAndShrinksAndMovesTheRestIntoTheAvailableArea) {
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // Room for the frame a desktop adds: a title bar above, a border around.
    const QRect inside = room.adjusted(8, 40, -8, -8);
    // Half of the inside area, so it fits anywhere in the top-left quarter.
    const QSize small(inside.width() / 2, inside.height() / 2);
    const std::vector<FitCase> cases = {
        {"a start size that fits is kept", QRect(QPoint(), small), QSize(100, 100), false},
        {"a start size too large shrinks", QRect(QPoint(), room.size() * 2), QSize(100, 100), false},
        {"a remembered place that fits is kept", QRect(QPoint(40, 60), small), QSize(100, 100), true},
        {"a remembered size from a larger screen", QRect(QPoint(20, 50), room.size() * 3), QSize(100, 100), true},
        {"a remembered place hanging off the right and bottom", QRect(room.bottomRight() - QPoint(10, 10), small),
         QSize(100, 100), true},
        {"a minimum larger than the screen", QRect(QPoint(), room.size() * 2), room.size() * 2, false},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.rule);
        QWidget w;
        // boundedTo keeps room.size() * 2 within the largest size a widget accepts.
        w.setMinimumSize(c.minimum.boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)));
        if (c.placed) {
            // setGeometry marks the widget as moved by the program; resize alone leaves it to the
            // desktop.
            w.setGeometry(QRect(room.topLeft() + c.given.topLeft(), c.given.size()));
        } else {
            w.resize(c.given.size());
        }
        fit_into_screen(w);
        // The given size capped to the inside area: room.size() * 2 becomes inside.size(), even
        // when the minimum asked for was larger.
        const QSize expected = c.given.size().boundedTo(inside.size());
        EXPECT_EQ(w.size(), expected);
        EXPECT_LE(w.minimumWidth(), inside.width());
        EXPECT_LE(w.minimumHeight(), inside.height());
        EXPECT_EQ(w.testAttribute(Qt::WA_Moved), c.placed) << "a window never placed is left to the desktop";
        if (c.placed) {
            EXPECT_TRUE(inside.contains(w.geometry())) << "at " << w.x() << "," << w.y();
        }
        // Only a small place that already lies inside must keep its exact position; the case
        // hanging off the bottom right moves.
        if (c.placed && c.given.size() == small && inside.contains(QRect(room.topLeft() + c.given.topLeft(), small))) {
            EXPECT_EQ(w.pos(), room.topLeft() + c.given.topLeft()) << "a place that fits moved";
        }
    }
}

TEST(FitIntoScreen, AMaximisedWindowIsLeftAlone) {
    QWidget w;
    w.resize(QGuiApplication::primaryScreen()->availableGeometry().size() * 2);
    w.setWindowState(Qt::WindowMaximized);
    const QSize before = w.size();
    fit_into_screen(w);
    // Its size must be exactly what it had before fit_into_screen was called.
    EXPECT_EQ(w.size(), before);
}

// --- the settings file -------------------------------------------------------

// A settings file that isn't a regular file is never opened: a FIFO would make
// the reader wait for a writer for ever (the harness's time limit catches that).
TEST(SettingsFile, OnlyARegularFileIsReadOrWritten) {
    namespace fs = std::filesystem;
    const fs::path file = settings_path().toStdString();
    const QString key = QStringLiteral("test/value");
    struct SettingsCase {
        const char* rule;
        std::function<void()> make;
        bool used;
    };
    const std::vector<SettingsCase> cases = {
        {"missing: the first value saved makes it", [] {}, true},
        {"a regular file", [&] { write_setting(key, 1); }, true},
        {"a link to a regular file",
         [&] {
             write_setting(key, 1);
             // The link's target is a bare file name, so it resolves inside the settings folder.
             fs::rename(file, file.string() + ".real");
             fs::create_symlink(file.filename().string() + ".real", file);
         },
         true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((file.string() + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(file.filename().string() + ".fifo", file);
         },
         false},
        {"a folder", [&] { fs::create_directory(file); }, false},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each case starts from an empty settings folder.
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        c.make();
        // The type is taken before the write, so a refused case can prove nothing was put in its
        // place.
        const fs::file_type type = fs::symlink_status(file).type();
        write_setting(key, 42);
        // A used file gives back the 42 just written; a refused one is never read, so the -1
        // default comes back.
        EXPECT_EQ(read_setting(key, -1).toInt(), c.used ? 42 : -1);
        if (!c.used) {
            EXPECT_EQ(fs::symlink_status(file).type(), type) << "written over";
        }
    }
    fs::remove_all(file.parent_path());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Settings go to a folder of this run's own, never the user's configuration.
    QTemporaryDir config;
    // Without its own folder the run stops before any test could touch the user's settings.
    if (!config.isValid()) return 1;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    // The windows under test show no word of this machine's clock, unless a test gives one.
    setenv("VELMORA_CLOCK_STATUS", "synchronised", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
