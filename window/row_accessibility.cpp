/*
 * Gives screen readers a tree for the account list, whose rows and buttons are painted rather than
 * made of widgets. A factory installed by install_row_accessibility turns an account_view into a
 * List whose children are its rows, each a ListItem with three parts. It also turns a QLabel
 * flagged by mark_status_line into a status bar. Rows and parts are not QObjects: view_accessible
 * registers their interfaces with QAccessible on first request, keeps their ids per row, and
 * deletes them all whenever the model's rows change. Row and part interfaces reach that cache
 * through the view's interface, and announce_row_focus sends a Focus event for the part of the
 * focused button.
 */
#include "window/row_accessibility.h"

#include "window/account_list.h"
#include "window/account_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace velmora {
namespace {

// The dynamic property that marks a label as the window's status line.
constexpr const char* STATUS_LINE_PROPERTY = "velmora_status_line";

// A row's parts, in the order a screen reader walks them.
enum class part { code, time, copy, next };
// Must equal the number of enumerators of part, since a part's enum value indexes ids::parts.
constexpr std::size_t PART_COUNT = 4;

// The parts row `row` of `list` has: its code, then the time bar of a timed
// account or Next code of a counter-based one, then COPY.
std::vector<part> parts_of_row(const account_list& list, int row) {
    // A negative ms_left marks a row without a time bar, and Next then takes the bar's place.
    // Every row thus has three parts: a timed one has code, time, copy and a counter one has code,
    // copy, next.
    if (list.ms_left(row) < 0) return {part::code, part::copy, part::next};
    return {part::code, part::time, part::copy};
}

class view_accessible;

// One row of the list: an account.
class row_accessible : public QAccessibleInterface {
public:
    // view_ is a QPointer, so once the view is destroyed isValid turns false instead of reaching a
    // freed widget.
    row_accessible(account_view* view, int row) : view_(view), row_(row) {}

    // row_ is only a number, so after rows are removed it can reach past rowCount and the row
    // reads as invalid.
    bool isValid() const override { return view_ && row_ < view_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    // The view's interface is the view_accessible that make_interface builds for it.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int index) const override;
    int childCount() const override { return isValid() ? static_cast<int>(parts().size()) : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

    int row() const { return row_; }
    std::vector<part> parts() const { return parts_of_row(list(), row_); }
    account_list& list() const { return view_->list(); }
    account_view* view() const { return view_.data(); }

private:
    QPointer<account_view> view_;
    int row_;
};

// One part of a row: its code, its time bar, or one of its buttons.
class part_accessible : public QAccessibleInterface,
                        public QAccessibleActionInterface,
                        public QAccessibleValueInterface {
public:
    part_accessible(account_view* view, int row, part which) : view_(view), row_(row), part_(which) {}

    // Valid only while the row exists and still has this part; a time part of a row that now shows
    // Next is invalid.
    bool isValid() const override {
        if (!view_ || row_ >= view_->model()->rowCount()) return false;
        const std::vector<part> parts = parts_of_row(view_->list(), row_);
        return std::find(parts.begin(), parts.end(), part_) != parts.end();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    // Only Copy and Next expose the action interface, and only the time bar exposes the value
    // interface; the code part offers neither.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface && (part_ == part::copy || part_ == part::next)) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        if (type == QAccessible::ValueInterface && part_ == part::time) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return nullptr;
    }

    // The buttons are pressed.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        if (!isValid() || action != pressAction()) return;
        // Pressing does what a click does, by emitting the view's own signals with the row.
        if (part_ == part::copy) emit view_->copy_requested(row_);
        else emit view_->next_requested(row_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The time bar counts the seconds left.
    QVariant currentValue() const override {
        // Rounds up to whole seconds: 29001 ms gives (29001 + 999) / 1000 = 30, 29000 gives 29,
        // and 1 ms still gives 1.
        return isValid() ? QVariant(static_cast<int>((view_->list().ms_left(row_) + 999) / 1000)) : QVariant();
    }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override {
        // Integer division: a period of 30000 ms gives 30.
        return isValid() ? QVariant(view_->list().period_ms(row_) / 1000) : QVariant();
    }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    int row() const { return row_; }
    part which() const { return part_; }
    account_view* view() const { return view_.data(); }

private:
    QPointer<account_view> view_;
    int row_;
    part part_;
};

// The list: its rows are its children, every shown account, in view or not.
class view_accessible : public QAccessibleWidget {
public:
    explicit view_accessible(account_view* view) : QAccessibleWidget(view, QAccessible::List) {
        // The interfaces handed out stand for rows by number: when the rows
        // change they go, and screen readers ask again.
        account_list* list = &view->list();
        // The lambdas capture this interface. The connections are kept so the destructor can cut
        // them, and the view is their context, so they also drop with the view.
        for (const auto& changed :
             {QObject::connect(list, &QAbstractItemModel::modelReset, view, [this] { forget_rows(); }),
              QObject::connect(list, &QAbstractItemModel::rowsRemoved, view, [this] { forget_rows(); }),
              QObject::connect(list, &QAbstractItemModel::rowsInserted, view, [this] { forget_rows(); }),
              QObject::connect(list, &QAbstractItemModel::layoutChanged, view, [this] { forget_rows(); })}) {
            connections_.push_back(changed);
        }
    }
    ~view_accessible() override {
        for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
        // Deletes every row and part interface this view registered, since Qt keeps them until
        // told.
        forget_rows();
    }

    account_view* view() const { return static_cast<account_view*>(widget()); }

    int childCount() const override { return view()->model()->rowCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return interface_of(index, std::nullopt);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A row's number is its index among the children, because the children are the rows in
        // order.
        const auto* row = dynamic_cast<const row_accessible*>(child);
        return row != nullptr && row->view() == view() && row->isValid() ? row->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // Qt passes screen coordinates; indexAt wants viewport ones.
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const std::optional<int> row = view()->list().focused();
        if (!view()->hasFocus() || !row) return nullptr;
        // The focused row's Copy part, or its Next part when that button has focus. part_of
        // returns null if the row lacks that part.
        return part_of(*row, view()->focused_button() == row_button::next ? part::next : part::copy);
    }
    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        // An empty list says why, as the words painted over it do.
        if (t == QAccessible::Description && text.isEmpty()) text = view()->empty_text();
        return text;
    }

    // The interface of row `row` (no part), or of its part `which`, made once
    // and kept until the rows change.
    QAccessibleInterface* interface_of(int row, std::optional<part> which) const {
        // operator[] makes an all-zero entry for a row seen for the first time; the code takes an
        // id of 0 as not yet registered.
        ids& kept = rows_[row];
        // A reference into the map, so the id assigned below is stored; references to
        // unordered_map elements stay valid across inserts.
        QAccessible::Id& id = which ? kept.parts[static_cast<std::size_t>(*which)] : kept.row;
        if (id == 0) {
            QAccessibleInterface* made = which ? static_cast<QAccessibleInterface*>(new part_accessible(view(), row, *which))
                                               : new row_accessible(view(), row);
            // Registering hands ownership to QAccessible, which deletes the interface through
            // deleteAccessibleInterface in forget_rows.
            id = QAccessible::registerAccessibleInterface(made);
        }
        // Looked up by id, so every call returns the same interface until forget_rows runs.
        return QAccessible::accessibleInterface(id);
    }
    QAccessibleInterface* part_of(int row, part which) const {
        const std::vector<part> parts = parts_of_row(view()->list(), row);
        // Asking for a part the row doesn't have, such as the time bar of a counter row, gives
        // null.
        if (std::find(parts.begin(), parts.end(), which) == parts.end()) return nullptr;
        return interface_of(row, which);
    }

private:
    // One id for the row and one per part, indexed by the part's enum value; 0 where nothing was
    // made yet.
    struct ids {
        QAccessible::Id row = 0;
        std::array<QAccessible::Id, PART_COUNT> parts{};
    };

    // Const and working on the mutable map, because the const child() and focusChild() fill the
    // same cache.
    void forget_rows() const {
        for (const auto& [row, kept] : rows_) {
            for (QAccessible::Id id : kept.parts) {
                if (id != 0) QAccessible::deleteAccessibleInterface(id);
            }
            if (kept.row != 0) QAccessible::deleteAccessibleInterface(kept.row);
        }
        rows_.clear();
    }

    mutable std::unordered_map<int, ids> rows_;
    std::vector<QMetaObject::Connection> connections_;
};

// Relies on the factory being installed: for an account_view, make_interface makes a
// view_accessible.
view_accessible* list_interface(account_view* view) {
    return static_cast<view_accessible*>(QAccessible::queryAccessibleInterface(view));
}

QAccessibleInterface* row_accessible::focusChild() const {
    // A row has a focus child only while the view has focus and this row is the focused one.
    if (!isValid() || !view_->hasFocus() || view_->list().focused() != row_) return nullptr;
    return list_interface(view_)->part_of(row_, view_->focused_button() == row_button::next ? part::next : part::copy);
}

QAccessibleInterface* row_accessible::child(int index) const {
    const std::vector<part> p = parts();
    if (!isValid() || index < 0 || index >= static_cast<int>(p.size())) return nullptr;
    return list_interface(view_)->interface_of(row_, p[static_cast<std::size_t>(index)]);
}

int row_accessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* p = dynamic_cast<const part_accessible*>(child);
    if (p == nullptr || p->view() != view_ || p->row() != row_) return -1;
    const std::vector<part> all = parts();
    const auto at = std::find(all.begin(), all.end(), p->which());
    // The position in the row's current parts: in a counter row, Copy is 1 and Next is 2.
    return at == all.end() ? -1 : static_cast<int>(at - all.begin());
}

QAccessibleInterface* row_accessible::childAt(int x, int y) const {
    // x and y are in screen coordinates, as each part's rect() is; the first part that contains
    // the point is returned.
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface* c = child(i);
        if (c != nullptr && c->rect().contains(x, y)) return c;
    }
    return nullptr;
}

QString row_accessible::text(QAccessible::Text t) const {
    if (!isValid()) return {};
    const QModelIndex index = list().index(row_);
    // The name and description come from the model's accessible roles for the row's index.
    if (t == QAccessible::Name) return index.data(Qt::AccessibleTextRole).toString();
    if (t == QAccessible::Description) return index.data(Qt::AccessibleDescriptionRole).toString();
    return {};
}

QRect row_accessible::rect() const {
    if (!isValid()) return {};
    const QRect local = view_->visualRect(list().index(row_));
    // visualRect is in viewport coordinates; Qt expects accessible rects on the screen, so only
    // the corner is mapped and the size is kept.
    return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State row_accessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    s.focusable = true;
    // The model can keep a focused row while the view lacks focus, which is why both are checked.
    s.focused = view_->hasFocus() && list().focused() == row_;
    const QRect local = view_->visualRect(list().index(row_));
    // Rows scrolled out of the viewport stay among the children but are marked offscreen and
    // invisible.
    if (!view_->viewport()->rect().intersects(local)) {
        s.offscreen = true;
        s.invisible = true;
    }
    return s;
}

QAccessibleInterface* part_accessible::parent() const {
    if (!view_) return nullptr;
    // The row interface from the same cache, so a walk up reaches the object a walk down gave.
    return list_interface(view_)->interface_of(row_, std::nullopt);
}

QString part_accessible::text(QAccessible::Text t) const {
    if (!isValid()) return {};
    const account_list& list = view_->list();
    const QString whose = display_name(list.account(row_));
    const std::int64_t left = list.ms_left(row_);
    switch (part_) {
        case part::code:
            if (t == QAccessible::Name) return spelled_code(list.code(row_));
            if (t == QAccessible::Description) {
                // A counter row has no time left to tell, so its description leaves out the
                // seconds.
                return left < 0 ? QStringLiteral("Code for %1").arg(whose)
                                : QStringLiteral("Code for %1, %2").arg(whose, seconds_left_text(left));
            }
            return {};
        case part::time:
            if (t == QAccessible::Name) return QStringLiteral("Time left for %1").arg(whose);
            if (t == QAccessible::Description || t == QAccessible::Value) return seconds_left_text(left);
            return {};
        case part::copy:
            if (t == QAccessible::Name) return QStringLiteral("Copy code for %1").arg(whose);
            if (t == QAccessible::Help) return QStringLiteral("Puts the code on the clipboard");
            return {};
        case part::next:
            if (t == QAccessible::Name) return QStringLiteral("Next code for %1").arg(whose);
            if (t == QAccessible::Help) return QStringLiteral("Moves the account's counter on to its next code");
            return {};
    }
    return {};
}

QRect part_accessible::rect() const {
    if (!isValid()) return {};
    // The part rects are mapped from the viewport to the screen like a row's rect.
    const row_parts p = view_->parts_of(row_);
    QRect local;
    switch (part_) {
        case part::code: local = p.code; break;
        case part::time: local = p.bar; break;
        case part::copy: local = p.copy; break;
        case part::next: local = p.next; break;
    }
    return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::Role part_accessible::role() const {
    switch (part_) {
        case part::code: return QAccessible::StaticText;
        case part::time: return QAccessible::ProgressBar;
        case part::copy:
        case part::next: return QAccessible::Button;
    }
    return QAccessible::NoRole;
}

QAccessible::State part_accessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    const QModelIndex index = view_->list().index(row_);
    if (!view_->viewport()->rect().intersects(view_->visualRect(index))) {
        s.offscreen = true;
        s.invisible = true;
    }
    if (part_ == part::copy || part_ == part::next) {
        s.focusable = true;
        // Next is focused when the view's focused button is Next, and Copy is focused otherwise;
        // both also need the view's focus and this row.
        s.focused = view_->hasFocus() && view_->list().focused() == row_ &&
                    (view_->focused_button() == row_button::next) == (part_ == part::next);
    }
    if (part_ == part::code) s.readOnly = true;
    return s;
}

// The status line: a status bar named by the text it shows. A new text goes
// out as a change of name, which screen readers announce.
class status_accessible : public QAccessibleWidget {
public:
    explicit status_accessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}
    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        // With no accessible name set on the label, its shown text is the name, so each new text
        // changes the name.
        if (t == QAccessible::Name && text.isEmpty()) text = static_cast<QLabel*>(widget())->text();
        return text;
    }
};

// Qt tries the factory with the name of the object's class and then of each base class, so a
// derived label still reaches the QLabel case. Returning null leaves the object to Qt's own
// interfaces.
QAccessibleInterface* make_interface(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("velmora::account_view")) {
        return new view_accessible(static_cast<account_view*>(object));
    }
    // Only labels flagged by mark_status_line; any other label keeps Qt's interface.
    if (class_name == QLatin1String("QLabel") && object->property(STATUS_LINE_PROPERTY).toBool()) {
        return new status_accessible(static_cast<QLabel*>(object));
    }
    return nullptr;
}

}  // namespace

void install_row_accessibility() {
    // Without the flag, a second call would install the factory again.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(make_interface);
}

// Takes effect only if set before Qt first makes the label's interface, which Qt then keeps for
// the label.
void mark_status_line(QLabel& label) { label.setProperty(STATUS_LINE_PROPERTY, true); }

void announce_row_focus(account_view& view, int row, row_button button) {
    // Nothing is built or sent when no assistive tool listens or the view lacks focus.
    if (!QAccessible::isActive() || !view.hasFocus()) return;
    auto* list = dynamic_cast<view_accessible*>(QAccessible::queryAccessibleInterface(&view));
    if (list == nullptr) return;
    // Null when the row lacks that button, and then no event is sent.
    QAccessibleInterface* focused = list->part_of(row, button == row_button::next ? part::next : part::copy);
    if (focused == nullptr) return;
    // A Focus event on the part itself, so its name, such as "Copy code for …", is what gets read.
    QAccessibleEvent event(focused, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

}  // namespace velmora
