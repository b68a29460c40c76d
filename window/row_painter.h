// How one row of the account list looks: where its parts go and how they are
// painted. The classic face stacks issuer and name, the code with its time
// left, and COPY; the desktop face puts them on one line, the code grouped.
// The list view paints every row with one of these and asks it where the
// buttons are; no row has widgets of its own.
#pragma once

#include "window/assets.h"

#include <QFont>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

namespace velmora {

// A row's two buttons.
enum class row_button { copy, next };

// Where one row's parts are, in the coordinates its rectangle was given in.
// `next` is empty, and `seconds` and `bar` too, as the account's kind has them.
struct row_parts {
    QRect issuer, name, code, seconds, bar, copy, next;
};

// What one row shows: the issuer and the name, each elided to its room, the
// code (grouped in the desktop face) and the seconds left ("12 s"; empty for a
// counter-based account, which shows Next code instead).
struct row_texts {
    QString issuer, name, code, seconds;
};

// The fonts a row's texts and buttons are painted in.
struct row_fonts {
    QFont issuer, name, code, seconds, button;
};

// Where the keyboard focus, the pointer and a held mouse button are.
struct row_marks {
    std::optional<int> focus_row;  // tinted; none while the view lacks the focus
    row_button focus_button = row_button::copy;  // framed when `by_keyboard`
    bool by_keyboard = false;  // the keyboard moved the focus last, not the mouse
    std::optional<int> hover_row;
    std::optional<row_button> hover_button;
    std::optional<int> pressed_row;
    std::optional<row_button> pressed_button;
};

class row_painter : public QStyledItemDelegate {
public:
    // Paints rows of an account_list for `view`, whose style and palette it uses.
    row_painter(bool desktop, QWidget* view);

    // The height of every row.
    int row_height() const { return height_; }

    const row_fonts& fonts() const { return fonts_; }

    // The parts of the row of `index` when it stands in `row`.
    row_parts parts(const QModelIndex& index, const QRect& row) const;

    // What the row of `index` shows when it stands in `row`.
    row_texts texts(const QModelIndex& index, const QRect& row) const;

    // The button at `point` in the row of `index` standing in `row`, if any.
    std::optional<row_button> button_at(const QModelIndex& index, const QRect& row, const QPoint& point) const;

    void set_marks(const row_marks& marks) { marks_ = marks; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QSize button_size(const QString& text) const;

    bool desktop_;
    QWidget* view_;
    row_fonts fonts_;
    QSize copy_size_, next_size_;
    int seconds_width_;  // room for "00 s"
    int slot_width_;     // desktop face: what the seconds and bar, or Next code, stand in
    int height_;
    row_marks marks_;
};

}  // namespace velmora
