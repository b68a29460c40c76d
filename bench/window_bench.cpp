// The window's work on the offscreen platform, in two modes.
//
// With Google Benchmark's flags (or none), 1000 accounts: one refresh of every
// row (what runs ten times a second), edits and the rows they change, and one
// keystroke in the search field (the filter and the relayout it causes); and
// the import preview of 10,000 and 40,000 accounts against a store of 10,000.
//
// With --accounts=N, one session with N accounts from a sealed store on disk,
// run in a process of its own so that its peak memory is that size's alone:
//   - one bare key derivation (the password with the store's salt), the floor
//     every unlock stands on, timed before and after the first frame;
//   - Enter to the first frame: unlock, tabs, rows, show, and events processed
//     until the window has painted;
//   - search keystrokes, typing "service 12" one key at a time and deleting it
//     again, each until the window has painted;
//   - the processor time of the shown window left alone, its refresh running;
//   - the peak resident memory of the whole process.
// It prints one "name: value" line per figure. Other options: --rounds=R
// (times "service 12" is typed and deleted, 3) and --idle-seconds=S (5).
#include "store/store.h"
#include "window/account_list.h"
#include "window/codes_window.h"
#include "window/import_preview.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* PASSWORD = "bench";

// Four Base32 symbols that differ for every i below 32^4: the store keeps one line per key.
std::string key_suffix(int i) {
    constexpr std::string_view base32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    return {base32[i % 32], base32[i / 32 % 32], base32[i / 1024 % 32], base32[i / 32768 % 32]};
}

// `count` accounts named "Service i" / "useri@example.com", each with its own key.
std::vector<velmora::entry> bench_accounts(int count) {
    if (count < 1 || count > 32 * 32 * 32 * 32) throw std::invalid_argument("accounts: 1 to 1048576");
    std::vector<velmora::entry> accounts;
    for (int i = 0; i < count; ++i) {
        accounts.push_back(velmora::parse_entry(
            "otpauth://totp/Service%20" + std::to_string(i) + ":user" + std::to_string(i) +
            "%40example.com?secret=JBSWY3DPEHPK3PXP" + key_suffix(i) + "&issuer=Service%20" + std::to_string(i)));
    }
    return accounts;
}

// A folder of its own under the temporary folder, removed with this.
struct temp_folder {
    std::filesystem::path path;
    // `what` tells apart the folders one run holds at once.
    explicit temp_folder(const std::string& what = "window")
        : path(std::filesystem::temp_directory_path() /
               ("velmora-" + what + "-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~temp_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
};

// ---- Google Benchmark mode: 1000 accounts --------------------------------

// Built on first use; destroyed before the QApplication is.
std::unique_ptr<velmora::codes_window> window;
std::unique_ptr<temp_folder> store_folder;

// The search field, where the keystrokes go.
QLineEdit* search_field(const velmora::codes_window& w) {
    return w.widget()->findChild<QLineEdit*>(QStringLiteral("search"));
}

// A window with 1000 rows shown as after an unlock, without asking for a
// password: the store is made in a temporary folder.
velmora::codes_window& thousand_row_window() {
    if (window) return *window;
    window = std::make_unique<velmora::codes_window>(velmora::codes_window::options{});
    velmora::codes_window& w = *window;
    store_folder = std::make_unique<temp_folder>();
    velmora::open_store store = velmora::open_store::create(store_folder->path / "codes.txt.encrypted", PASSWORD);
    store.add(bench_accounts(1000));
    w.start(std::move(store));
    w.widget()->show();
    QCoreApplication::processEvents();
    return w;
}

void BM_refresh_1000_rows(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    for (auto _ : state) {
        w.refresh();
        QCoreApplication::processEvents();  // the repaints it caused
    }
}
BENCHMARK(BM_refresh_1000_rows)->Unit(benchmark::kMicrosecond);

// Edits with 1000 accounts as the user waits for them, each saved (with its
// fsync) and the rows shown again: the first account moved down and back
// through the window's own command; and the first account removed by another
// process and added again at the end through the window. Items are edits.
void BM_edit_moving_two_rows_of_1000(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    for (auto _ : state) {
        w.run_command(0, velmora::row_command::move_down);
        QCoreApplication::processEvents();
        w.run_command(1, velmora::row_command::move_up);
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_edit_moving_two_rows_of_1000)->Unit(benchmark::kMillisecond);

void BM_edit_moving_every_row_of_1000(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    velmora::open_store other = velmora::open_store::unlock(store_folder->path / "codes.txt.encrypted", PASSWORD);
    for (auto _ : state) {
        std::vector<velmora::entry> first;
        first.push_back(w.accounts().account(0));
        other.remove(0);
        w.add_accounts(std::move(first));  // reads the removal, adds the account at the end
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_edit_moving_every_row_of_1000)->Unit(benchmark::kMillisecond);

// Types "service 12" one key at a time and deletes it again: 20 keystrokes.
void BM_search_keystroke_1000_rows(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    const QString query = QStringLiteral("service 12");
    for (auto _ : state) {
        for (qsizetype n = 1; n <= query.size(); ++n) {
            search_field(w)->setText(query.left(n));
            QCoreApplication::processEvents();
        }
        for (qsizetype n = query.size() - 1; n >= 0; --n) {
            search_field(w)->setText(query.left(n));
            QCoreApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * query.size());  // keystrokes
}
BENCHMARK(BM_search_keystroke_1000_rows)->Unit(benchmark::kMillisecond);

// The import preview of range(0) accounts found against a store holding
// range(1): the first range(1) found are held already, and each is checked
// against the store and against those found before it. Items are accounts
// found; a check that compared every pair would take four times as long per
// item at four times the accounts.
void BM_preview_found_against_held(benchmark::State& state) {
    const auto found_count = static_cast<int>(state.range(0));
    const auto held_count = static_cast<int>(state.range(1));
    const temp_folder folder("preview");
    velmora::open_store store = velmora::open_store::create(folder.path / "codes.txt.encrypted", PASSWORD);
    store.add(bench_accounts(held_count));
    velmora::found_accounts found;
    found.format = "bench";
    for (velmora::entry& e : bench_accounts(found_count)) found.accounts.push_back({std::move(e), {}});
    for (auto _ : state) {
        const auto preview = velmora::make_import_preview(nullptr, found, store);
        benchmark::DoNotOptimize(preview.get());
    }
    state.SetItemsProcessed(state.iterations() * found_count);
}
BENCHMARK(BM_preview_found_against_held)->Args({10000, 10000})->Args({40000, 10000})->Unit(benchmark::kMillisecond);

// ---- Session mode: --accounts=N ------------------------------------------

struct session_options {
    bool session = false;  // --accounts was given
    int accounts = 0;
    int rounds = 3;
    double idle_seconds = 5;
};

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

// Sees every paint event and counts those of one window's widgets. A window
// paints everything it has to show in one pass, all its widgets at once.
struct paint_watch : QObject {
    QWidget* top = nullptr;
    int widgets_painted = 0;  // since the last reset

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == top) {
            ++widgets_painted;
        }
        return false;
    }
};

// Processes events until `top` has painted, then on while the events that
// frame left behind (a layout, say) paint more; returns how many widgets
// painted. Throws if nothing has painted after ten minutes.
int process_until_painted(paint_watch& watch, QWidget* top) {
    watch.top = top;
    watch.widgets_painted = 0;
    const clock_type::time_point start = clock_type::now();
    QCoreApplication::processEvents();
    while (watch.widgets_painted == 0) {
        if (clock_type::now() - start > std::chrono::minutes(10)) throw std::runtime_error("the window never painted");
        // A frame may be asked for on a timer: wait for it rather than spin.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    for (int painted = 0; painted != watch.widgets_painted;) {
        painted = watch.widgets_painted;
        QCoreApplication::processEvents();
    }
    return watch.widgets_painted;
}

// Runs the event loop for `seconds`, as an application left alone does.
void run_event_loop_for(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One bare derivation of the store key, as an unlock does it, in milliseconds.
double time_key_derivation(const std::string& file_bytes) {
    const clock_type::time_point start = clock_type::now();
    const velmora::store_key key = velmora::key_for_store(file_bytes, PASSWORD);
    benchmark::DoNotOptimize(key.key.size());
    return ms_since(start);
}

int run_session(const session_options& options) {
    paint_watch watch;
    qApp->installEventFilter(&watch);

    temp_folder folder;
    const std::filesystem::path path = folder.path / "codes.txt.encrypted";
    {
        velmora::open_store made = velmora::open_store::create(path, PASSWORD);
        made.add(bench_accounts(options.accounts));
    }
    const double fixture_peak_mb = peak_mb();
    const std::string file_bytes = read_file(path);

    velmora::codes_window w{velmora::codes_window::options{}};
    // Enter is pressed in the password dialog: Qt has drawn a window before.
    {
        QInputDialog dialog;
        dialog.setTextEchoMode(QLineEdit::Password);
        dialog.show();
        process_until_painted(watch, &dialog);
    }

    std::vector<double> derivations;
    derivations.push_back(time_key_derivation(file_bytes));
    derivations.push_back(time_key_derivation(file_bytes));

    const clock_type::time_point enter = clock_type::now();
    w.start(velmora::open_store::unlock(path, PASSWORD));
    w.widget()->show();
    const int first_frame_widgets = process_until_painted(watch, w.widget());
    const double first_frame_ms = ms_since(enter);

    for (int i = 0; i < 3; ++i) derivations.push_back(time_key_derivation(file_bytes));
    const double derivation_ms = median(derivations);

    std::vector<double> keystrokes;
    const QString query = QStringLiteral("service 12");
    auto keystroke = [&](qsizetype length) {
        const clock_type::time_point start = clock_type::now();
        search_field(w)->setText(query.left(length));
        process_until_painted(watch, w.widget());
        keystrokes.push_back(ms_since(start));
    };
    for (int round = 0; round < options.rounds; ++round) {
        for (qsizetype n = 1; n <= query.size(); ++n) keystroke(n);
        for (qsizetype n = query.size() - 1; n >= 0; --n) keystroke(n);
    }

    // Left alone with every row shown: the refresh ticks, nothing else should happen.
    const bool refresh_running = w.refreshing();
    run_event_loop_for(1);  // whatever the keystrokes left behind
    const double cpu_before = cpu_seconds();
    const clock_type::time_point idle_start = clock_type::now();
    run_event_loop_for(options.idle_seconds);
    const double idle_wall_s = ms_since(idle_start) / 1000;
    const double idle_percent = (cpu_seconds() - cpu_before) / idle_wall_s * 100;

    const double worst = keystrokes.empty() ? 0 : *std::max_element(keystrokes.begin(), keystrokes.end());
    const double mean = keystrokes.empty() ? 0
                                           : std::accumulate(keystrokes.begin(), keystrokes.end(), 0.0) /
                                                 static_cast<double>(keystrokes.size());
    std::printf("accounts: %d\n", options.accounts);
    std::printf("key derivation: %.1f ms (median of %zu, the store's salt)\n", derivation_ms, derivations.size());
    std::printf("first frame: %.1f ms (unlock, tabs, rows, show, until %d widgets painted)\n", first_frame_ms,
                first_frame_widgets);
    std::printf("first frame beyond derivation: %.1f ms\n", first_frame_ms - derivation_ms);
    if (!keystrokes.empty()) {
        std::printf("keystroke median: %.2f ms\n", median(keystrokes));
        std::printf("keystroke mean: %.2f ms\n", mean);
        std::printf("keystroke worst: %.2f ms (of %zu, typing and deleting \"service 12\", each until painted)\n",
                    worst, keystrokes.size());
    }
    std::printf("idle CPU: %.2f %% of one core (user+sys over %.1f s wall, refresh %s)\n", idle_percent, idle_wall_s,
                refresh_running ? "running" : "NOT running");
    std::printf("peak memory: %.1f MB (after making the store: %.1f MB)\n", peak_mb(), fixture_peak_mb);
    qApp->removeEventFilter(&watch);
    return 0;
}

// Takes this program's own options out of argv, leaving Google Benchmark's.
session_options take_session_options(int& argc, char** argv) {
    session_options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view name) -> const char* {
            return arg.starts_with(name) ? argv[i] + name.size() : nullptr;
        };
        auto number = [&](const char* text, auto parse) {
            std::size_t used = 0;
            try {
                const auto n = parse(std::string(text), &used);
                if (used == std::strlen(text)) return n;
            } catch (const std::logic_error&) {
            }
            throw std::invalid_argument("not a number in " + std::string(arg));
        };
        auto to_int = [](const std::string& text, std::size_t* used) { return std::stoi(text, used); };
        auto to_double = [](const std::string& text, std::size_t* used) { return std::stod(text, used); };
        if (const char* v = value("--accounts=")) {
            options.session = true;
            options.accounts = number(v, to_int);
        } else if (const char* r = value("--rounds=")) {
            options.rounds = number(r, to_int);
        } else if (const char* s = value("--idle-seconds=")) {
            options.idle_seconds = number(s, to_double);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (options.rounds < 0 || options.idle_seconds <= 0) throw std::invalid_argument("bad --rounds or --idle-seconds");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    session_options options;
    try {
        options = take_session_options(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_bench: %s\nusage: window_bench [benchmark flags] | --accounts=N "
                             "[--rounds=R] [--idle-seconds=S]\n", e.what());
        return 2;
    }
    QApplication app(argc, argv);
    if (options.session) {
        try {
            return run_session(options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "window_bench: %s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window.reset();
    store_folder.reset();
    return 0;
}
