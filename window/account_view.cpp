/*
 * Shows an account_list in a QListView whose rows are all painted by a row_painter delegate. The
 * list owns which row has focus: this view mirrors it into the current index through follow_focus,
 * and feeds current-index changes back to it. Inside the focused row the view remembers which
 * button the keyboard is on, and it also tracks the hovered and pressed row and button. paintEvent
 * hands all of that to the painter before each paint. Keys and clicks become copy, next, command
 * or menu signals. A label over the viewport explains a list with no rows.
 */
#include "window/account_view.h"

#include "window/account_list.h"
#include "window/assets.h"
#include "window/row_accessibility.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>

#include <algorithm>

namespace velmora {
namespace {

constexpr const char* NOTHING_MATCHES = "No account matches the search.";
constexpr const char* NO_ACCOUNTS_YET = "No accounts yet. Press + or Ctrl+N to add one.";

}  // namespace

// The painter is parented to the view, so it is deleted with it, while the list is only
// referenced.
account_view::account_view(account_list& list, bool desktop, QWidget* parent)
    : QListView(parent), list_(list), painter_(new row_painter(list, desktop, this)), desktop_(desktop) {
    install_row_accessibility();
    setObjectName(QStringLiteral("accounts"));
    setAccessibleName(QStringLiteral("Accounts"));
    setModel(&list_);
    // Every row is drawn by the painter, including its buttons, hit areas and time texts.
    setItemDelegate(painter_);
    // Uniform sizes let Qt lay out all rows from one row's size, so a long list costs what the
    // visible rows cost.
    setUniformItemSizes(true);
    // No selection is drawn; the list's focused row, mirrored as the current index, is the only
    // mark.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabKeyNavigation(true);  // Tab walks the rows' buttons before it leaves the list
    setFrameShape(QFrame::NoFrame);
    // The rows stand on the ground of what shows the list, until set_ground says what it is.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setBackgroundRole(QPalette::Window);
    // Tracking delivers mouseMoveEvent without a button held, which is what keeps the hover marks
    // current.
    viewport()->setMouseTracking(true);
    // An arrow click on the scroll bar moves half a row, and at least 1 pixel: a 72-pixel row
    // steps 36.
    verticalScrollBar()->setSingleStep(std::max(1, painter_->row_height() / 2));

    // A child of the viewport, so it lies over the rows' area, at its top left.
    empty_ = new QLabel(viewport());
    empty_->setObjectName(QStringLiteral("nothing_matches"));
    empty_->setFont(roboto(ISSUER_FONT_PX));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->hide();

    connect(&list_, &account_list::focus_changed, this, &account_view::follow_focus);
    // An invalid current index clears the list's focus instead of naming a row.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& now) {
        list_.focus(now.isValid() ? std::optional<int>(now.row()) : std::nullopt);
    });
    // A new search shows its matches from the top.
    connect(&list_, &account_list::search_changed, this, [this] { scrollToTop(); });
    // After a reset, earlier row numbers may point at other accounts, so hover and press marks are
    // dropped and the empty text is worked out again.
    connect(&list_, &QAbstractItemModel::modelReset, this, [this] {
        painter_->forget_painted();
        hover_row_.reset();
        pressed_row_.reset();
        show_empty_text();
    });
    show_empty_text();
}

int account_view::row_height() const { return painter_->row_height(); }

void account_view::set_ground(const QColor& colour) {
    // The list's own palette, so the rows measure their quiet text and tint against it too.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
}

void account_view::set_icons(icon_finder icons) {
    painter_->set_icons(std::move(icons));
    viewport()->update();
}

const row_fonts& account_view::fonts() const { return painter_->fonts(); }

row_parts account_view::parts_of(int row) const {
    const QModelIndex index = list_.index(row);
    return painter_->parts(index, visualRect(index));
}

row_texts account_view::texts_of(int row) const {
    const QModelIndex index = list_.index(row);
    return painter_->texts(index, visualRect(index));
}

// A negative time left marks a row without a countdown; only such rows let the keyboard reach the
// Next button.
bool account_view::counter_based(int row) const { return list_.ms_left(row) < 0; }

void account_view::focus_row(int row, row_button button) {
    list_.focus(row);
    // Any row that is not counter-based lands on COPY, whatever button was asked for. button_ is
    // set after list_.focus, so a reset by follow_focus during that call doesn't undo it.
    button_ = button == row_button::next && counter_based(row) ? row_button::next : row_button::copy;
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
    announce_focus();
}

// Each focus change from the list starts on COPY; callers that want Next set it afterwards.
void account_view::follow_focus(std::optional<int> row) {
    button_ = row_button::copy;
    const QModelIndex index = row ? list_.index(*row) : QModelIndex();
    // Comparing first stops the loop from currentChanged to list_.focus and back here; NoUpdate
    // leaves the empty selection as it is.
    if (currentIndex() != index) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (index.isValid()) scrollTo(index);
    viewport()->update();
    announce_focus();
}

QString account_view::empty_text() const { return empty_->isVisible() ? empty_->text() : QString(); }

void account_view::announce_focus() {
    if (const auto row = list_.focused()) announce_row_focus(*this, *row, button_);
}

// Example: three accounts and a search that matches none gives rowCount 0 and account_count 3, so
// the no-match text shows. No accounts in the classic face gives an empty text, which hides the
// label.
void account_view::show_empty_text() {
    QString text;
    if (list_.rowCount() == 0) {
        // An empty store says how to fill it in the desktop face; the classic face shows an empty tab.
        if (list_.account_count() > 0) text = QString::fromUtf8(NOTHING_MATCHES);
        else if (desktop_) text = QString::fromUtf8(NO_ACCOUNTS_YET);
    }
    empty_->setText(text);
    // Full width, but at most four rows tall: a 60-pixel row in a 500-pixel viewport gives 240.
    empty_->setGeometry(0, 0, viewport()->width(), std::min(viewport()->height(), 4 * row_height()));
    empty_->setVisible(!text.isEmpty());
}

// Order within the list: each row's COPY, then its Next if counter-based, then the next row.
// Moving to the next row relies on follow_focus putting it on COPY.
bool account_view::tab(bool forward) {
    const std::optional<int> row = list_.focused();
    if (!row) return false;
    if (forward) {
        if (button_ == row_button::copy && counter_based(*row)) {
            button_ = row_button::next;
        } else if (*row + 1 < list_.rowCount()) {
            list_.focus(*row + 1);
        } else {
            return false;  // on past the rows
        }
    } else {
        if (button_ == row_button::next) {
            button_ = row_button::copy;
        } else if (*row > 0) {
            list_.focus(*row - 1);
            // Going back lands on the previous row's last button: Next when it has one.
            if (counter_based(*row - 1)) button_ = row_button::next;
        } else {
            return false;  // back to what stands before the rows
        }
    }
    viewport()->update();
    announce_focus();
    return true;
}

void account_view::keyPressEvent(QKeyEvent* event) {
    // Marks the focus as keyboard-driven, so the painter frames the focused button.
    by_keyboard_ = true;
    const std::optional<int> row = list_.focused();
    // The keypad flag is dropped, so keypad arrows and Enter count as unmodified keys.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Row commands are checked before any other key, and their keys are consumed even when no row
    // has focus.
    if (const auto command = command_for_key(event->keyCombination())) {
        if (row) emit command_requested(*row, *command);
        return;
    }
    // Shift+Tab can arrive as either Backtab or Tab with Shift; both walk backwards.
    if (event->key() == Qt::Key_Backtab || (event->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier)) {
        event->setAccepted(tab(false));
        return;
    }
    if (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) {
        if (row) {
            const row_parts parts = parts_of(*row);
            const QRect& on = button_ == row_button::next ? parts.next : parts.copy;
            emit menu_requested(*row, viewport()->mapToGlobal(on.bottomLeft()));
        }
        return;
    }
    // Other modified keys are left unaccepted, for shortcuts outside the list.
    if (modifiers != Qt::NoModifier) {
        event->ignore();
        return;
    }
    // A page is the rows that fit in the viewport less one, at least one: 500 pixels of 60-pixel
    // rows gives 8 − 1 = 7.
    const int page = std::max(1, viewport()->height() / std::max(1, row_height()) - 1);
    switch (event->key()) {
        case Qt::Key_Up: list_.move_focus(-1); return;
        case Qt::Key_Down: list_.move_focus(1); return;
        case Qt::Key_PageUp: list_.move_focus(-page); return;
        case Qt::Key_PageDown: list_.move_focus(page); return;
        case Qt::Key_Home:
            if (list_.rowCount() > 0) list_.focus(0);
            return;
        case Qt::Key_End:
            if (list_.rowCount() > 0) list_.focus(list_.rowCount() - 1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (row) emit copy_requested(*row);
            return;
        case Qt::Key_Space:
            // Auto-repeat is ignored, so holding Space presses the button once.
            if (row && !event->isAutoRepeat()) {
                if (button_ == row_button::next) emit next_requested(*row);
                else emit copy_requested(*row);
            }
            return;
        case Qt::Key_Tab: event->setAccepted(tab(true)); return;
        default: event->ignore(); return;
    }
}

void account_view::focusInEvent(QFocusEvent* event) {
    // A mouse focus always clears the keyboard flag, Tab or Backtab sets it, and any other reason
    // keeps what it was.
    by_keyboard_ = event->reason() != Qt::MouseFocusReason &&
                   (by_keyboard_ || event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason);
    // Tabbed into: the row in focus, or the first in view; Shift+Tab lands on its last button.
    if (!list_.focused() && list_.rowCount() > 0 && event->reason() != Qt::MouseFocusReason &&
        event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        // The row under the viewport's top-left corner, even if only partly in view; row 0 when
        // nothing is there.
        const QModelIndex top = indexAt(QPoint(0, 0));
        list_.focus(top.isValid() ? top.row() : 0);
    }
    if (const auto row = list_.focused()) {
        if (event->reason() == Qt::TabFocusReason) button_ = row_button::copy;
        if (event->reason() == Qt::BacktabFocusReason) {
            button_ = counter_based(*row) ? row_button::next : row_button::copy;
        }
        scrollTo(list_.index(*row));
    }
    // The base handler runs after the row and button are settled, and the announcement comes last
    // so it names them.
    QListView::focusInEvent(event);
    announce_focus();
}

void account_view::focusOutEvent(QFocusEvent* event) {
    // A press that loses focus is dropped, so its release sends nothing and it is no longer drawn
    // as pressed.
    pressed_row_.reset();
    QListView::focusOutEvent(event);
    viewport()->update();
}

void account_view::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    by_keyboard_ = false;
    // Focus is taken even on empty space below the rows; no row is focused there.
    setFocus(Qt::MouseFocusReason);
    if (!index.isValid()) return;
    list_.focus(index.row());
    // Other buttons focus the row but press nothing; the menu comes from contextMenuEvent.
    if (event->button() != Qt::LeftButton) return;
    if (const auto button = painter_->button_at(index, visualRect(index), event->position().toPoint())) {
        button_ = *button;
        pressed_row_ = index.row();
        pressed_button_ = button;
    }
    viewport()->update();
}

// The second click of a double click counts as a press of its own, so two quick clicks press the
// button twice.
void account_view::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void account_view::mouseMoveEvent(QMouseEvent* event) { set_hover(event->position().toPoint()); }

void account_view::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_row_) return;
    const int row = *pressed_row_;
    const row_button button = *pressed_button_;
    // Cleared before the check below, so a press that is cancelled is also no longer drawn as
    // pressed.
    pressed_row_.reset();
    pressed_button_.reset();
    viewport()->update();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() != row ||
        painter_->button_at(index, visualRect(index), event->position().toPoint()) != button) {
        return;  // let go elsewhere: no press
    }
    if (button == row_button::next) emit next_requested(row);
    else emit copy_requested(row);
}

// Hover is recorded only over a button; a point in a row but off its buttons leaves both row and
// button empty.
void account_view::set_hover(const QPoint& at) {
    const QModelIndex index = indexAt(at);
    std::optional<int> row;
    std::optional<row_button> button;
    if (index.isValid()) {
        button = painter_->button_at(index, visualRect(index), at);
        if (button) row = index.row();
    }
    // Moves within the same button cause no repaint.
    if (row == hover_row_ && button == hover_button_) return;
    hover_row_ = row;
    hover_button_ = button;
    viewport()->update();
}

bool account_view::viewportEvent(QEvent* event) {
    // A point outside every row clears the hover when the pointer leaves.
    if (event->type() == QEvent::Leave) set_hover(QPoint(-1, -1));
    return QListView::viewportEvent(event);
}

void account_view::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse request opens the menu at the pointer, and only over a row.
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid()) emit menu_requested(index.row(), event->globalPos());
        return;
    }
    // The Menu key: the menu of the row in focus, under its focused button.
    if (const auto row = list_.focused()) {
        const row_parts parts = parts_of(*row);
        const QRect& on = button_ == row_button::next ? parts.next : parts.copy;
        emit menu_requested(*row, viewport()->mapToGlobal(on.bottomLeft()));
    }
}

void account_view::paintEvent(QPaintEvent* event) {
    row_marks marks;
    // Focus marks go to the painter only while the view has focus, so an unfocused list shows no
    // focus frame.
    if (hasFocus()) {
        marks.focus_row = list_.focused();
        marks.focus_button = button_;
        marks.by_keyboard = by_keyboard_;
    }
    marks.hover_row = hover_row_;
    marks.hover_button = hover_button_;
    marks.pressed_row = pressed_row_;
    marks.pressed_button = pressed_button_;
    marks.dirty = event->region();
    painter_->set_marks(marks);
    // Marks are set before the base paint, because the painter draws every row from them.
    QListView::paintEvent(event);
}

void account_view::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right, const QList<int>& roles) {
    // An empty roles list means anything may have changed, so only a non-empty list made up solely
    // of code and time-left roles takes the narrow path.
    const bool time_only = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
        return role == account_list::code_role || role == account_list::ms_left_role;
    });
    if (!time_only) {
        QListView::dataChanged(top_left, bottom_right, roles);
        return;
    }
    // The clock moved: only what shows a change in the rows in view is painted again.
    QRegion changed;
    const int height = std::max(1, row_height());
    const int top = verticalOffset();
    // Rows are counted from the scroll offset at a uniform height: an offset of 300 with 60-pixel
    // rows starts at row 5, and a 500-pixel viewport ends at row (300 + 500) / 60 = 13, capped by
    // the last row.
    const int first = std::max(top_left.row(), top / height);
    const int last = std::min({bottom_right.row(), list_.rowCount() - 1, (top + viewport()->height()) / height});
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = list_.index(row);
        // Only the parts of each row that the painter reports as changed are added to the region.
        changed += painter_->time_changes(index, visualRect(index));
    }
    if (!changed.isEmpty()) viewport()->update(changed);
}

void account_view::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Keeps the label sized to the new viewport, and at most four rows tall.
    show_empty_text();
}

}  // namespace velmora
