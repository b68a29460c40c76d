// The accounts the window lists: the store's accounts in the order chosen
// (pinned ones first), the search that picks which of them show, and the one
// in focus. It is the model
// the list view shows, one row per account the search shows; it holds no
// widget, so it runs and is tested without a window.
#pragma once

#include "codes/entry.h"
#include "vault/open_store.h"

#include <QAbstractListModel>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

// "ISSUER ACCOUNT", or the account name alone when there is no issuer.
QString display_name(const entry& account);

// `code` as the desktop face shows it: digits in two groups ("123 456",
// "1234 5678"); other codes as they are.
QString grouped_code(const QString& code);

// How the rows are ordered below the pinned ones (which come first, ordered the same way).
enum class list_order {
    store,        // as in the store: the order Move up and Move down change
    issuer_name,  // by issuer, then account name, A–Z, ignoring case and accents
};

// `code` spelled out a character at a time, spaces dropped ("287 082" becomes
// "2 8 7 0 8 2"), so a screen reader reads digits rather than a number.
QString spelled_code(const QString& code);

// "12 seconds left", "1 second left": a code's time left as a screen reader says it.
QString seconds_left_text(std::int64_t ms_left);

class account_list : public QAbstractListModel {
    Q_OBJECT
public:
    // What a row holds beyond its display name (Qt::DisplayRole and
    // Qt::AccessibleTextRole, "GitHub alice@example.org"), its tooltip (the
    // account name) and its accessible description (the code spelled out and
    // the time left: "Code 2 8 7 0 8 2, 12 seconds left").
    enum row_role : int {
        issuer_role = Qt::UserRole + 1,  // QString
        name_role,                       // QString: the account name
        code_role,                       // QString: the code at the time set, as the clipboard gets it
        ms_left_role,                    // qint64: how long the code stays; -1 for a counter-based account
        period_ms_role,                  // int: the time step in milliseconds; -1 for a counter-based account
        pinned_role,                     // bool: pinned to the top
    };

    explicit account_list(QObject* parent = nullptr);

    // Lists `store`'s accounts in the order set, keeping the search. The store
    // is read from until the next show or clear, so it must outlive them.
    // The focus goes.
    void show(const open_store& store);

    // Lists nothing and forgets the store (the lock).
    void clear();

    // Shows only the accounts whose name or issuer contains `query` (spaces
    // around it don't count), ignoring case and accents, as matches_search
    // finds them everywhere. The focus goes.
    void set_search(const QString& query);
    const QString& search() const { return query_; }

    // Orders the rows so (store order until set); the focus goes.
    void set_order(list_order order);
    list_order order() const { return order_; }

    // The time the codes are for, in milliseconds since the epoch. The rows'
    // codes and time left change with it: dataChanged for code_role and
    // ms_left_role, over every row.
    void set_time(std::int64_t now_ms);
    std::int64_t time() const { return now_ms_; }

    // How many accounts the store holds, shown or not.
    std::size_t account_count() const { return accounts_.size(); }

    // Shown row `row`'s account and its index in the store's lines(); `row`
    // must be below rowCount().
    const entry& account(int row) const;
    std::size_t line_of(int row) const;

    // The code row `row` shows at the time set, digits alone.
    QString code(int row) const;

    // How long row `row`'s code stays at the time set, and its time step, in
    // milliseconds; both -1 for a counter-based account, whose code doesn't run out.
    std::int64_t ms_left(int row) const;
    int period_ms(int row) const;

    // The shown row of the store's line `line`, if the search shows it.
    std::optional<int> row_of_line(std::size_t line) const;

    // The store's line of the account `step` accounts after the one on line
    // `line` (before it when negative) in store order among the accounts
    // pinned as it is, shown or not: where Move up and Move down take it.
    // Nothing past either end, and nothing in any order but the store's.
    std::optional<std::size_t> neighbour(std::size_t line, int step) const;

    // The row in focus, if any.
    std::optional<int> focused() const { return focused_; }

    // Puts the focus on `row` (a shown row; anything else takes the focus away).
    void focus(std::optional<int> row);

    // Moves the focus `step` rows down (up when negative), stopping at the
    // first and last; from no focus, it goes to the first row. Nothing when no
    // row shows.
    void move_focus(int step);

    // Focuses the store's line `line`, clearing a search that hides it.
    // Whether the line holds an account of the list.
    bool reveal(std::size_t line);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    // The row in focus changed (nothing: no row has it).
    void focus_changed(std::optional<int> row);
    // The search changed, from set_search or from reveal clearing it.
    void search_changed(const QString& query);

private:
    struct listed {
        std::size_t line;  // index into the store's lines()
        // The account name and the issuer in search_form, worked out once a show.
        std::string name_key;
        std::string issuer_key;
        bool pinned = false;
    };
    void arrange();
    void filter();
    void reset(const std::function<void()>& change);
    std::optional<std::size_t> listed_at(std::size_t line) const;

    // The code last worked out for a listed account, and the time step (or
    // counter) it is for: painting asks for it many times a step.
    struct code_for {
        std::int64_t step = 0;
        QString code;
    };

    const open_store* store_ = nullptr;
    mutable std::unordered_map<std::size_t, code_for> codes_;  // by store line
    std::vector<listed> accounts_;  // every account, in store order
    std::vector<std::size_t> arranged_;  // indexes into accounts_, in the order rows show
    std::vector<std::size_t> shown_;  // those of arranged_ the search shows, in that order
    std::vector<int> row_at_;  // by index into accounts_: its row, or -1 when not shown
    list_order order_ = list_order::store;
    QString query_;
    std::optional<int> focused_;
    std::int64_t now_ms_ = 0;
};

}  // namespace velmora
