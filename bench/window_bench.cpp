// The window's work with 1000 accounts, on the offscreen platform: one refresh
// of every row (what runs ten times a second), and one keystroke in the search
// field (the filter and the relayout it causes).
#include "window/codes_window.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Built on first use; destroyed before the QApplication is.
std::unique_ptr<velmora::codes_window> window;

// A window with 1000 rows built as after an unlock, without asking for a password.
velmora::codes_window& thousand_row_window() {
    if (window) return *window;
    window = std::make_unique<velmora::codes_window>();
    velmora::codes_window& w = *window;
    velmora::setup_main_window(w);
    for (int i = 0; i < 1000; ++i) {
        w.lines_of_file.push_back(velmora::make_secret(
            "otpauth://totp/Service%20" + std::to_string(i) + ":user" + std::to_string(i) +
            "%40example.com?secret=JBSWY3DPEHPK3PXP" + std::string(1, static_cast<char>('A' + i % 26)) + "A" +
            "&issuer=Service%20" + std::to_string(i)));
    }
    velmora::build_tabs(w);
    velmora::make_labels(w);
    velmora::load_account_names(w);
    velmora::update_code_labels(w);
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
    return 0;
}
