#include "window/row_painter.h"

#include "window/account_list.h"
#include "window/appearance.h"
#include "window/assets.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace velmora {
namespace {

// The classic face: three lines a row, a rule under it.
constexpr int CLASSIC_MARGIN_X = 16;
constexpr int CLASSIC_MARGIN_Y = 10;
constexpr int CLASSIC_SPACING = 20;  // between the name block, the code line, the buttons and the rule
constexpr int CLASSIC_BAR_WIDTH = 120;
constexpr int CLASSIC_GAP = 20;      // between the seconds and the bar, and between COPY and Next code
constexpr int CLASSIC_BAR_GAP = 36;  // between the bar and the code
constexpr int RULE_HEIGHT = 2;
// The desktop face: one line a row.
constexpr int DESKTOP_NAME_FONT_PX = 18;
constexpr int DESKTOP_CODE_FONT_PX = 30;
constexpr int DESKTOP_SECONDS_FONT_PX = 14;
constexpr int DESKTOP_BUTTON_FONT_PX = 16;
constexpr int DESKTOP_MARGIN_X = 12;
constexpr int DESKTOP_MARGIN_Y = 4;
constexpr int DESKTOP_SPACING = 12;
constexpr int DESKTOP_BAR_WIDTH = 60;
constexpr int DESKTOP_ISSUER_MAX_WIDTH = 260;
// Both faces.
constexpr int BAR_HEIGHT = 8;
const QSize BUTTON_ROOM(24, 8);  // added to a button's own size
// The last seconds of a code, when the time-left bar turns to a warning colour.
constexpr qint64 ENDING_MS = 5000;

// Colours the rows add to the palette's, picked to read on light and dark themes alike.
const QColor TIME_LEFT_COLOUR(0x2a, 0x9d, 0x8f);
const QColor ENDING_COLOUR(0xe7, 0x6f, 0x51);

const QString COPY_TEXT = QStringLiteral("COPY");
const QString NEXT_TEXT = QStringLiteral("Next code");

bool counter_based(const QModelIndex& index) { return index.data(account_list::ms_left_role).toLongLong() < 0; }

QString code_text(const QModelIndex& index, bool desktop) {
    const QString code = index.data(account_list::code_role).toString();
    return desktop ? grouped_code(code) : code;
}

// `x` pixels in from the right of `right`, `width` wide, `height` high, centred on `line`.
QRect centred(int left, int width, int height, const QRect& line) {
    return QRect(left, line.top() + (line.height() - height) / 2, width, height);
}

// `text` whole when it fits `width`, else cut short with "…".
QString fitted(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) <= width) return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

}  // namespace

row_painter::row_painter(bool desktop, QWidget* view)
    : QStyledItemDelegate(view),
      desktop_(desktop),
      view_(view),
      fonts_{roboto(ISSUER_FONT_PX), roboto(desktop ? DESKTOP_NAME_FONT_PX : ACCOUNT_NAME_FONT_PX),
             roboto(desktop ? DESKTOP_CODE_FONT_PX : CODE_FONT_PX),
             roboto(desktop ? DESKTOP_SECONDS_FONT_PX : ISSUER_FONT_PX),
             roboto(desktop ? DESKTOP_BUTTON_FONT_PX : ACCOUNT_NAME_FONT_PX)} {
    copy_size_ = button_size(COPY_TEXT);
    next_size_ = button_size(NEXT_TEXT);
    seconds_width_ = QFontMetrics(fonts_.seconds).horizontalAdvance(QStringLiteral("00 s"));
    slot_width_ = std::max(next_size_.width(), seconds_width_ + DESKTOP_SPACING + DESKTOP_BAR_WIDTH);
    const int issuer_h = QFontMetrics(fonts_.issuer).height();
    const int name_h = QFontMetrics(fonts_.name).height();
    const int code_h = QFontMetrics(fonts_.code).height();
    const int seconds_h = QFontMetrics(fonts_.seconds).height();
    if (desktop_) {
        const int line = std::max({issuer_h, name_h, code_h, seconds_h, copy_size_.height(), next_size_.height()});
        height_ = line + 2 * DESKTOP_MARGIN_Y;
    } else {
        const int names = issuer_h + 2 + name_h;
        const int code_line = std::max({code_h, seconds_h, BAR_HEIGHT});
        const int buttons = std::max(copy_size_.height(), next_size_.height());
        height_ = 2 * CLASSIC_MARGIN_Y + names + code_line + buttons + RULE_HEIGHT + 3 * CLASSIC_SPACING;
    }
}

// As a push button measures itself, with room to spare around its text.
QSize row_painter::button_size(const QString& text) const {
    QStyleOptionButton option;
    option.initFrom(view_);
    option.text = text;
    option.fontMetrics = QFontMetrics(fonts_.button);
    const QSize text_size = option.fontMetrics.size(Qt::TextShowMnemonic, text);
    option.rect.setSize(text_size);
    return view_->style()->sizeFromContents(QStyle::CT_PushButton, &option, text_size, view_) + BUTTON_ROOM;
}

row_parts row_painter::parts(const QModelIndex& index, const QRect& row) const {
    row_parts p;
    const bool counter = counter_based(index);
    const int code_w = QFontMetrics(fonts_.code).horizontalAdvance(code_text(index, desktop_));
    if (desktop_) {
        const QRect line = row.adjusted(DESKTOP_MARGIN_X, DESKTOP_MARGIN_Y, -DESKTOP_MARGIN_X, -DESKTOP_MARGIN_Y);
        p.copy = centred(line.right() + 1 - copy_size_.width(), copy_size_.width(), copy_size_.height(), line);
        const int slot = p.copy.left() - DESKTOP_SPACING - slot_width_;
        if (counter) {
            p.next = centred(slot, slot_width_, next_size_.height(), line);
        } else {
            p.bar = centred(slot + slot_width_ - DESKTOP_BAR_WIDTH, DESKTOP_BAR_WIDTH, BAR_HEIGHT, line);
            p.seconds = QRect(slot, line.top(), slot_width_ - DESKTOP_SPACING - DESKTOP_BAR_WIDTH, line.height());
        }
        p.code = QRect(slot - DESKTOP_SPACING - code_w, line.top(), code_w, line.height());
        int left = line.left();
        const QString issuer = index.data(account_list::issuer_role).toString();
        if (!issuer.isEmpty()) {
            const int issuer_w = std::min(QFontMetrics(fonts_.issuer).horizontalAdvance(issuer), DESKTOP_ISSUER_MAX_WIDTH);
            p.issuer = QRect(left, line.top(), issuer_w, line.height());
            left += issuer_w + DESKTOP_SPACING;
        }
        p.name = QRect(left, line.top(), std::max(1, p.code.left() - DESKTOP_SPACING - left), line.height());
        return p;
    }
    const QRect inner = row.adjusted(CLASSIC_MARGIN_X, CLASSIC_MARGIN_Y, -CLASSIC_MARGIN_X, -CLASSIC_MARGIN_Y);
    const int issuer_h = QFontMetrics(fonts_.issuer).height();
    p.issuer = QRect(inner.left(), inner.top(), inner.width(), issuer_h);
    p.name = QRect(inner.left(), p.issuer.bottom() + 1 + 2, inner.width(), QFontMetrics(fonts_.name).height());
    const int code_h = std::max({QFontMetrics(fonts_.code).height(), QFontMetrics(fonts_.seconds).height(), BAR_HEIGHT});
    const QRect code_line(inner.left(), p.name.bottom() + 1 + CLASSIC_SPACING, inner.width(), code_h);
    p.code = QRect(inner.right() + 1 - code_w, code_line.top(), code_w, code_h);
    if (!counter) {
        p.bar = centred(p.code.left() - CLASSIC_BAR_GAP - CLASSIC_BAR_WIDTH, CLASSIC_BAR_WIDTH, BAR_HEIGHT, code_line);
        p.seconds = QRect(p.bar.left() - CLASSIC_GAP - seconds_width_, code_line.top(), seconds_width_, code_h);
    }
    const int buttons_top = code_line.bottom() + 1 + CLASSIC_SPACING;
    int right = inner.right() + 1;
    if (counter) {
        p.next = QRect(right - next_size_.width(), buttons_top, next_size_.width(), next_size_.height());
        right = p.next.left() - CLASSIC_GAP;
    }
    p.copy = QRect(right - copy_size_.width(), buttons_top, copy_size_.width(), copy_size_.height());
    return p;
}

row_texts row_painter::texts(const QModelIndex& index, const QRect& row) const {
    const row_parts p = parts(index, row);
    row_texts t;
    t.issuer = fitted(index.data(account_list::issuer_role).toString(), fonts_.issuer, p.issuer.width());
    t.name = fitted(index.data(account_list::name_role).toString(), fonts_.name, p.name.width());
    t.code = code_text(index, desktop_);
    if (!counter_based(index)) {
        t.seconds = QStringLiteral("%1 s").arg((index.data(account_list::ms_left_role).toLongLong() + 999) / 1000);
    }
    return t;
}

std::optional<row_button> row_painter::button_at(const QModelIndex& index, const QRect& row,
                                                 const QPoint& point) const {
    const row_parts p = parts(index, row);
    if (p.copy.contains(point)) return row_button::copy;
    if (p.next.contains(point)) return row_button::next;
    return std::nullopt;
}

void row_painter::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect row = option.rect;
    const row_parts p = parts(index, row);
    const row_texts t = texts(index, row);
    const QPalette& palette = option.palette;
    const int at = index.row();
    painter->save();

    // The row in focus gets a tint of the palette's highlight behind it.
    if (marks_.focus_row == at) {
        const QColor ground = palette.color(QPalette::Window);
        const QColor tint = palette.color(QPalette::Highlight);
        const auto mix = [](int a, int b) { return (a * 85 + b * 15) / 100; };
        painter->fillRect(row, QColor(mix(ground.red(), tint.red()), mix(ground.green(), tint.green()),
                                      mix(ground.blue(), tint.blue())));
    }
    if (!desktop_) {  // a sunken rule under the row
        const int y = row.bottom() + 1 - CLASSIC_MARGIN_Y - RULE_HEIGHT;
        const int left = row.left() + CLASSIC_MARGIN_X;
        const int right = row.right() - CLASSIC_MARGIN_X;
        painter->setPen(palette.color(QPalette::Dark));
        painter->drawLine(left, y, right, y);
        painter->setPen(palette.color(QPalette::Light));
        painter->drawLine(left, y + 1, right, y + 1);
    }

    const auto text = [&](const QRect& where, const QFont& font, const QColor& colour, const QString& what,
                          Qt::Alignment align) {
        if (where.isEmpty() || what.isEmpty()) return;
        painter->setFont(font);
        painter->setPen(colour);
        painter->drawText(where, static_cast<int>(align | Qt::AlignVCenter | Qt::TextSingleLine), what);
    };
    const QColor ink = palette.color(QPalette::WindowText);
    text(p.issuer, fonts_.issuer, quiet_text_colour(palette), t.issuer, Qt::AlignLeft);
    text(p.name, fonts_.name, ink, t.name, Qt::AlignLeft);
    text(p.code, fonts_.code, ink, t.code, Qt::AlignLeft);
    text(p.seconds, fonts_.seconds, ink, t.seconds, Qt::AlignRight);

    if (!p.bar.isEmpty()) {
        QStyleOptionProgressBar bar;
        bar.initFrom(view_);
        bar.rect = p.bar;
        bar.state |= QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = index.data(account_list::period_ms_role).toInt();
        const qint64 left = index.data(account_list::ms_left_role).toLongLong();
        bar.progress = static_cast<int>(left);
        bar.textVisible = false;
        bar.palette.setColor(QPalette::Highlight, left <= ENDING_MS ? ENDING_COLOUR : TIME_LEFT_COLOUR);
        view_->style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, view_);
    }

    const auto button = [&](const QRect& where, const QString& label, row_button which) {
        if (where.isEmpty()) return;
        QStyleOptionButton b;
        b.initFrom(view_);
        b.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_KeyboardFocusChange);
        b.rect = where;
        b.text = label;
        b.fontMetrics = QFontMetrics(fonts_.button);
        const bool pressed = marks_.pressed_row == at && marks_.pressed_button == which;
        b.state |= pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        if (marks_.focus_row == at && marks_.focus_button == which) {
            b.state |= QStyle::State_HasFocus;
            if (marks_.by_keyboard) b.state |= QStyle::State_KeyboardFocusChange;
        }
        if (marks_.hover_row == at && marks_.hover_button == which) b.state |= QStyle::State_MouseOver;
        painter->setFont(fonts_.button);
        view_->style()->drawControl(QStyle::CE_PushButton, &b, painter, view_);
    };
    button(p.copy, COPY_TEXT, row_button::copy);
    button(p.next, NEXT_TEXT, row_button::next);
    painter->restore();
}

QSize row_painter::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(1, height_); }

}  // namespace velmora
