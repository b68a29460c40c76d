// The list of accounts on the Codes tab: Qt's list view over an account_list,
// every row painted by a row_painter, so ten thousand accounts cost what the
// rows in view cost, and a screen reader still reaches every account under its
// name. It owns the keys of the list and of the rows' buttons: Up and Down,
// Page Up and Page Down, Home and End move the focus between rows; Tab and
// Shift+Tab walk each row's COPY and Next code in row order; Enter copies the
// row in focus and Space presses its focused button; F2, Alt+Up, Alt+Down,
// Delete, Shift+F10 and the Menu key ask for a row's commands. What they ask
// for goes out as signals; the view changes no account.
#pragma once

#include "window/row_menu.h"
#include "window/row_painter.h"

#include <QListView>

#include <optional>

class QLabel;

namespace velmora {

class account_list;

class account_view : public QListView {
    Q_OBJECT
public:
    // Shows `list`, which must outlive the view; `desktop` picks the one-line rows.
    account_view(account_list& list, bool desktop, QWidget* parent = nullptr);

    // The list shown.
    account_list& list() const { return list_; }

    // What the empty list says ("No account matches the search."), empty while rows show.
    QString empty_text() const;

    // The button of the row in focus that the keyboard is on.
    row_button focused_button() const { return button_; }

    // Gives the view the keyboard focus on `button` of shown row `row`,
    // scrolled into view.
    void focus_row(int row, row_button button = row_button::copy);

    // Row `row`'s parts and texts as it stands now, in the viewport's
    // coordinates; `row` must be below the list's rowCount().
    row_parts parts_of(int row) const;
    row_texts texts_of(int row) const;

    // Paints the rows on `colour` instead of showing what stands behind the
    // list through them: an opaque list repaints without its surroundings.
    void set_ground(const QColor& colour);

    // Where the rows' faces find pack icons (none: monograms alone); the rows are painted again.
    void set_icons(icon_finder icons);

    // The height every row takes, and the fonts its texts are painted in.
    int row_height() const;
    const row_fonts& fonts() const;

signals:
    void copy_requested(int row);
    void next_requested(int row);
    void command_requested(int row, row_command command);
    // The row's menu, to open at `global` (screen coordinates).
    void menu_requested(int row, const QPoint& global);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;

private:
    void follow_focus(std::optional<int> row);
    void show_empty_text();
    bool counter_based(int row) const;
    // Tab (forward) or Shift+Tab inside the list; false when it leaves the list.
    bool tab(bool forward);
    void set_hover(const QPoint& at);
    // Tells screen readers which button of which row the keyboard is on.
    void announce_focus();

    account_list& list_;
    row_painter* painter_;
    bool desktop_;
    QLabel* empty_;  // what an empty list says
    row_button button_ = row_button::copy;
    bool by_keyboard_ = false;  // the keyboard moved the focus last: the focused button is framed
    std::optional<int> hover_row_;
    std::optional<row_button> hover_button_;
    std::optional<int> pressed_row_;
    std::optional<row_button> pressed_button_;
};

}  // namespace velmora
