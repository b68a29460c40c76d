/*
 * Implements the account list model. show copies each store line that holds an account into
 * accounts_, with its search keys. arrange sorts indexes into accounts_ into arranged_, and filter
 * keeps the ones the query matches in shown_, recording each one's row in row_at_. Every change to
 * these vectors goes through reset, so views see one model reset and any focus is dropped. Rows
 * read their entry from the store by line when asked. Codes are worked out only when data asks,
 * cached by line, and recomputed when the time step or counter moves.
 */
#include "window/account_list.h"

#include "codes/otp.h"
#include "codes/search.h"

#include <algorithm>

namespace velmora {
namespace {

// Rounds toward minus infinity, so a time before the epoch falls in the earlier second: -1 ms
// gives (-1 - 999) / 1000 = -1, not 0.
std::int64_t seconds_of(std::int64_t ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; }

QString latin1(const std::string& text) {
    // Each byte of the code becomes one character, with no UTF-8 decoding.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString display_name(const entry& account) {
    const QString name = QString::fromStdString(account.account_name);
    if (account.issuer.empty()) return name;
    return QString::fromStdString(account.issuer) + QChar(u' ') + name;
}

QString grouped_code(const QString& code) {
    const bool digits = !code.isEmpty() && std::all_of(code.begin(), code.end(), [](QChar c) {
        return c >= QChar(u'0') && c <= QChar(u'9');
    });
    // Only an all-digit code of six or more characters is split, at size / 2: "1234567" becomes
    // "123 4567".
    if (!digits || code.size() < 6) return code;
    return QString(code).insert(code.size() / 2, QChar(u' '));
}

QString spelled_code(const QString& code) {
    QString spelled;
    for (const QChar c : code) {
        // Spaces are skipped, so a grouped and an ungrouped code spell out the same.
        if (c.isSpace()) continue;
        if (!spelled.isEmpty()) spelled += QChar(u' ');
        spelled += c;
    }
    return spelled;
}

QString seconds_left_text(std::int64_t ms_left) {
    // Rounds up, so 1 ms left reads "1 second left" and 0 ms reads "0 seconds left".
    const std::int64_t seconds = (ms_left + 999) / 1000;
    return seconds == 1 ? QStringLiteral("1 second left") : QStringLiteral("%1 seconds left").arg(seconds);
}

account_list::account_list(QObject* parent) : QAbstractListModel(parent) {}

// change runs between beginResetModel and endResetModel, so views never see half-rebuilt vectors.
// focus_changed is emitted after the reset, and only when a row had focus.
void account_list::reset(const std::function<void()>& change) {
    beginResetModel();
    change();
    const bool had_focus = focused_.has_value();
    focused_.reset();
    endResetModel();
    if (had_focus) emit focus_changed(std::nullopt);
}

void account_list::show(const open_store& store) {
    reset([&] {
        store_ = &store;
        accounts_.clear();
        codes_.clear();
        const std::vector<store_line>& lines = store.lines();
        // accounts_ is filled in rising line order, which the binary search in listed_at relies
        // on.
        for (std::size_t line = 0; line < lines.size(); ++line) {
            // A line that holds no account (another program wrote it) has no row.
            if (!lines[line].account) continue;
            const entry& account = *lines[line].account;
            accounts_.push_back({line, search_form(account.account_name), search_form(account.issuer), account.pinned});
        }
        arrange();
    });
}

void account_list::clear() {
    reset([&] {
        store_ = nullptr;
        accounts_.clear();
        codes_.clear();
        arrange();
    });
}

void account_list::set_order(list_order order) {
    if (order == order_) return;
    order_ = order;
    // With no store (cleared), only order_ is kept and takes effect at the next show.
    if (store_ != nullptr) show(*store_);
}

void account_list::set_search(const QString& query) {
    if (query == query_) return;
    reset([&] {
        query_ = query;
        filter();
    });
    emit search_changed(query_);
}

void account_list::arrange() {
    arranged_.resize(accounts_.size());
    for (std::size_t i = 0; i < arranged_.size(); ++i) arranged_[i] = i;
    // Stable: equal names keep store order.
    std::stable_sort(arranged_.begin(), arranged_.end(), [this](std::size_t a, std::size_t b) {
        const listed& x = accounts_[a];
        const listed& y = accounts_[b];
        // Pinned accounts come first in both orders. In store order, the indexes into accounts_
        // already follow the store.
        if (x.pinned != y.pinned) return x.pinned;
        if (order_ == list_order::store) return a < b;
        // An account without an issuer goes by its name.
        const std::string& x_issuer = x.issuer_key.empty() ? x.name_key : x.issuer_key;
        const std::string& y_issuer = y.issuer_key.empty() ? y.name_key : y.issuer_key;
        // Byte comparison of search_form keys, so an account without an issuer sorts by its name
        // among the issuers.
        if (const int c = x_issuer.compare(y_issuer); c != 0) return c < 0;
        return x.name_key.compare(y.name_key) < 0;
    });
    filter();
}

void account_list::filter() {
    // matches_search's rule, on the forms worked out at the show.
    const std::string trimmed = query_.trimmed().toStdString();
    // An empty trimmed query shows every account.
    const std::string folded = trimmed.empty() ? std::string() : search_form(trimmed);
    shown_.clear();
    // Every account starts with no row (-1), so a hidden one keeps -1.
    row_at_.assign(accounts_.size(), -1);
    for (const std::size_t i : arranged_) {
        const listed& a = accounts_[i];
        if (!trimmed.empty() && a.name_key.find(folded) == std::string::npos &&
            a.issuer_key.find(folded) == std::string::npos) {
            continue;
        }
        row_at_[i] = static_cast<int>(shown_.size());
        shown_.push_back(i);
    }
}

void account_list::set_time(std::int64_t now_ms) {
    now_ms_ = now_ms;
    if (shown_.empty()) return;
    // One signal covers all rows. It is skipped when no row shows, since there is then no last
    // row.
    emit dataChanged(index(0), index(rowCount() - 1), {code_role, ms_left_role});
}

const entry& account_list::account(int row) const {
    // The entry is read from the store on each call, not kept. at() throws on a row or line out of
    // range.
    return *store_->lines().at(line_of(row)).account;
}

std::size_t account_list::line_of(int row) const {
    return accounts_.at(shown_.at(static_cast<std::size_t>(row))).line;
}

QString account_list::code(int row) const {
    const entry& e = account(row);
    const std::int64_t now = seconds_of(now_ms_);
    const std::int64_t step = e.kind == otp_kind::hotp ? static_cast<std::int64_t>(e.counter)
                                                      : (now >= 0 ? now / e.period : (now - e.period + 1) / e.period);
    code_for& cached = codes_[line_of(row)];
    // An empty code means nothing has been cached for this line yet. codes_ is cleared at every
    // show because lines may have moved.
    if (cached.code.isEmpty() || cached.step != step) cached = {step, latin1(code_at(e, now))};
    return cached.code;
}

std::optional<std::size_t> account_list::listed_at(std::size_t line) const {
    const auto at = std::lower_bound(accounts_.begin(), accounts_.end(), line,
                                     [](const listed& a, std::size_t l) { return a.line < l; });
    if (at == accounts_.end() || at->line != line) return std::nullopt;
    return static_cast<std::size_t>(at - accounts_.begin());
}

std::int64_t account_list::ms_left(int row) const {
    const entry& e = account(row);
    return e.kind == otp_kind::hotp ? -1 : milliseconds_left(e, now_ms_);
}

int account_list::period_ms(int row) const {
    const entry& e = account(row);
    return e.kind == otp_kind::hotp ? -1 : static_cast<int>(e.period) * 1000;
}

std::optional<int> account_list::row_of_line(std::size_t line) const {
    const std::optional<std::size_t> i = listed_at(line);
    // Listed but hidden by the search: no row.
    if (!i || row_at_[*i] < 0) return std::nullopt;
    return row_at_[*i];
}

std::optional<std::size_t> account_list::neighbour(std::size_t line, int step) const {
    const std::optional<std::size_t> i = listed_at(line);
    if (!i || order_ != list_order::store) return std::nullopt;
    const bool pinned = accounts_[*i].pinned;
    long long at = static_cast<long long>(*i);
    const long long end = static_cast<long long>(accounts_.size());
    const int way = step < 0 ? -1 : 1;
    // Only accounts pinned the same way are counted; ones of the other kind are passed over, while
    // ones the search hides still count.
    for (int left = step < 0 ? -step : step; left > 0;) {
        at += way;
        if (at < 0 || at >= end) return std::nullopt;
        if (accounts_[static_cast<std::size_t>(at)].pinned == pinned) --left;
    }
    return accounts_[static_cast<std::size_t>(at)].line;
}

void account_list::focus(std::optional<int> row) {
    // A row out of range is taken as no focus. An unchanged focus emits nothing.
    if (row && (*row < 0 || *row >= rowCount())) row.reset();
    if (row == focused_) return;
    focused_ = row;
    emit focus_changed(focused_);
}

void account_list::move_focus(int step) {
    if (shown_.empty()) return;
    const int last = rowCount() - 1;
    // From no focus the target is row 0, whatever the step. The sum is done in long long so a
    // large step can't overflow int before the clamp.
    const long long to = focused_ ? static_cast<long long>(*focused_) + step : 0;
    focus(static_cast<int>(std::clamp<long long>(to, 0, last)));
}

bool account_list::reveal(std::size_t line) {
    if (!listed_at(line)) return false;
    // Clearing the search resets the model and drops the focus, so the focus is set again after
    // it.
    if (!row_of_line(line)) set_search(QString());
    focus(row_of_line(line));
    return true;
}

int account_list::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant account_list::data(const QModelIndex& index, int role) const {
    // Guards against an index left over from before the rows shrank.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const entry& e = account(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return display_name(e);
        case Qt::ToolTipRole:
        case name_role: return QString::fromStdString(e.account_name);
        case issuer_role: return QString::fromStdString(e.issuer);
        case code_role: return code(index.row());
        case ms_left_role: return qint64{ms_left(index.row())};
        case period_ms_role: return period_ms(index.row());
        case pinned_role: return e.pinned;
        case Qt::AccessibleDescriptionRole: {
            QString text = QStringLiteral("Code %1").arg(spelled_code(code(index.row())));
            // A counter-based account's -1 adds no time-left part.
            if (const std::int64_t left = ms_left(index.row()); left >= 0) text += QStringLiteral(", ") + seconds_left_text(left);
            if (e.pinned) text += QStringLiteral(", pinned to top");
            return text;
        }
        default: return {};
    }
}

}  // namespace velmora
