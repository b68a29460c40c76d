// The window's work with 1000 accounts, on the offscreen platform: one refresh
// of every row (what runs ten times a second), edits and the rows they
// change, and one keystroke in the search field (the filter and the
// relayout it causes).
#include "window/codes_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// Built on first use; destroyed before the QApplication is.
std::unique_ptr<velmora::codes_window> window;
std::filesystem::path store_folder;

// Four Base32 symbols that differ for every i below 26^3: the store keeps one line per key.
std::string key_suffix(int i) {
    return {static_cast<char>('A' + i % 26), static_cast<char>('A' + i / 26 % 26),
            static_cast<char>('A' + i / 676 % 26), 'A'};
}

// A window with 1000 rows built as after an unlock, without asking for a
// password: the store is made in a temporary folder.
velmora::codes_window& thousand_row_window() {
    if (window) return *window;
    window = std::make_unique<velmora::codes_window>();
    velmora::codes_window& w = *window;
    velmora::setup_main_window(w);
    store_folder = std::filesystem::temp_directory_path() / ("velmora-window-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(store_folder);
    w.store = velmora::open_store::create(store_folder / "codes.txt.encrypted", "bench");
    std::vector<velmora::entry> accounts;
    for (int i = 0; i < 1000; ++i) {
        accounts.push_back(velmora::parse_entry(
            "otpauth://totp/Service%20" + std::to_string(i) + ":user" + std::to_string(i) +
            "%40example.com?secret=JBSWY3DPEHPK3PXP" + key_suffix(i) + "&issuer=Service%20" + std::to_string(i)));
    }
    w.store.add(accounts);
    velmora::build_tabs(w);
    velmora::build_rows(w);
    w.refresh->stop();  // the benchmark drives the refreshes itself
    w.window->show();
    QCoreApplication::processEvents();
    return w;
}

void BM_refresh_1000_rows(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    for (auto _ : state) {
        velmora::update_code_labels(w);
        QCoreApplication::processEvents();  // the repaints it caused
    }
    w.refresh->stop();
}
BENCHMARK(BM_refresh_1000_rows)->Unit(benchmark::kMicrosecond);

// Edits with 1000 accounts as the user waits for them, each saved (with its
// fsync) and the rows brought up to date: the first account moved down and
// back (two rows change), and the first account removed and added again at
// the end (every row changes, twice). Items are edits.
void BM_edit_moving_two_rows_of_1000(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    for (auto _ : state) {
        w.store.move_down(0);
        velmora::build_rows(w);
        QCoreApplication::processEvents();
        w.store.move_up(1);
        velmora::build_rows(w);
        QCoreApplication::processEvents();
    }
    w.refresh->stop();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_edit_moving_two_rows_of_1000)->Unit(benchmark::kMillisecond);

void BM_edit_moving_every_row_of_1000(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    for (auto _ : state) {
        std::vector<velmora::entry> first;
        first.push_back(*w.store.lines().front().account);
        w.store.remove(0);
        velmora::build_rows(w);
        QCoreApplication::processEvents();
        w.store.add(first);
        velmora::build_rows(w);
        QCoreApplication::processEvents();
    }
    w.refresh->stop();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_edit_moving_every_row_of_1000)->Unit(benchmark::kMillisecond);

// Types "service 12" one key at a time and deletes it again: 20 keystrokes.
void BM_search_keystroke_1000_rows(benchmark::State& state) {
    velmora::codes_window& w = thousand_row_window();
    const QString query = QStringLiteral("service 12");
    for (auto _ : state) {
        for (qsizetype n = 1; n <= query.size(); ++n) {
            w.search->setText(query.left(n));
            QCoreApplication::processEvents();
        }
        for (qsizetype n = query.size() - 1; n >= 0; --n) {
            w.search->setText(query.left(n));
            QCoreApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations() * 2 * query.size());  // keystrokes
}
BENCHMARK(BM_search_keystroke_1000_rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window.reset();
    if (!store_folder.empty()) std::filesystem::remove_all(store_folder);
    return 0;
}
