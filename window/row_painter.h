// How one row of the account list looks: where its parts go and how they are
// painted. The classic face stacks issuer and name, the code with its time
// left, and COPY; the desktop face puts them on one line, the code grouped.
// The list view paints every row with one of these and asks it where the
// buttons are; no row has widgets of its own.
#pragma once

#include "window/issuer_face.h"

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>
#include <unordered_map>
#include <utility>

namespace velmora {

class account_list;

// A row's two buttons.
enum class row_button { copy, next };

// Where one row's parts are, in the coordinates its rectangle was given in.
// `next` is empty, and `seconds` and `bar` too, as the account's kind has them.
// `face` is the square of the issuer's icon or monogram.
struct row_parts {
    QRect issuer, name, code, seconds, bar, copy, next, face;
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

// Where the keyboard focus, the pointer and a held mouse button are, and what
// needs painting.
struct row_marks {
    std::optional<int> focus_row;  // tinted; none while the view lacks the focus
    row_button focus_button = row_button::copy;  // framed when `by_keyboard`
    bool by_keyboard = false;  // the keyboard moved the focus last, not the mouse
    std::optional<int> hover_row;
    std::optional<row_button> hover_button;
    std::optional<int> pressed_row;
    std::optional<row_button> pressed_button;
    QRegion dirty;  // what is being painted; parts outside it are left alone
};

class row_painter : public QStyledItemDelegate {
public:
    // Paints the rows of `list` for `view`, whose style and palette it uses;
    // `list` must outlive it.
    row_painter(const account_list& list, bool desktop, QWidget* view);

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

    // Where the rows' faces find pack icons; none: every row shows its monogram.
    void set_icons(icon_finder icons) { icons_ = std::move(icons); }

    // What of the row of `index` standing in `row` looks different now from
    // when it was last painted, after the time changed: its seconds and bar,
    // or the whole row when its code changed; empty when nothing shows a change.
    QRegion time_changes(const QModelIndex& index, const QRect& row) const;

    // Forgets what every row showed (the rows stand for other accounts now).
    void forget_painted() { painted_.clear(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // What the time decides in a row's look: its code, its seconds and how much of its bar is filled.
    struct time_look {
        QString code;
        qint64 seconds = -1;  // -1: none shown
        // In the style's chunks, twice over, plus one once the bar has turned to the warning colour.
        int bar_fill = 0;
        bool operator==(const time_look&) const = default;
    };
    QSize button_size(const QString& text) const;
    time_look look_of(const QModelIndex& index) const;
    QColor quiet_colour(const QPalette& palette) const;
    // The code of `row` as the face shows it: grouped in the desktop face.
    QString code_text(int row) const;
    int code_width(const QString& code) const;

    const account_list& list_;
    bool desktop_;
    QWidget* view_;
    row_fonts fonts_;
    QFontMetrics issuer_metrics_, name_metrics_, code_metrics_, seconds_metrics_;
    QSize copy_size_, next_size_;
    int seconds_width_;  // room for "00 s"
    int slot_width_;     // desktop face: what the seconds and bar, or Next code, stand in
    int bar_chunk_;      // how far a bar's fill moves before it is painted again, in pixels
    int height_;
    row_marks marks_;
    icon_finder icons_;
    mutable std::unordered_map<int, time_look> painted_;  // by row, as last painted
    mutable std::optional<std::pair<qint64, QColor>> quiet_;  // the issuer's colour for a palette's key
    mutable std::unordered_map<QString, int> code_widths_;  // codes as measured in the code font
};

}  // namespace velmora
