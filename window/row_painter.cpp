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
constexpr int FACE_GAP = 12;  // between the issuer's face and the names
const QSize BUTTON_ROOM(24, 8);  // added to a button's own size
// The last seconds of a code, when the time-left bar turns to a warning colour.
constexpr qint64 ENDING_MS = 5000;

// Colours the rows add to the palette's, picked to read on light and dark themes alike.
const QColor TIME_LEFT_COLOUR(0x2a, 0x9d, 0x8f);
const QColor ENDING_COLOUR(0xe7, 0x6f, 0x51);
// The mark at a pinned row's left edge.
constexpr int PIN_MARK_WIDTH = 4;
constexpr int PIN_MARK_INSET = 4;

const QString COPY_TEXT = QStringLiteral("COPY");
const QString NEXT_TEXT = QStringLiteral("Next code");

// "12 s": the seconds a timed code has left; empty for a counter-based account (`ms_left` -1).
QString seconds_text(std::int64_t ms_left) {
    if (ms_left < 0) return QString();
    return QStringLiteral("%1 s").arg((ms_left + 999) / 1000);
}

// A rectangle `width` by `height` from `left`, centred in the height of `line`.
QRect centred(int left, int width, int height, const QRect& line) {
    return QRect(left, line.top() + (line.height() - height) / 2, width, height);
}

// `text` whole when it fits `width`, else cut short with "…".
QString fitted(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

}  // namespace

row_painter::row_painter(const account_list& list, bool desktop, QWidget* view)
    : QStyledItemDelegate(view),
      list_(list),
      desktop_(desktop),
      view_(view),
      fonts_{roboto(ISSUER_FONT_PX), roboto(desktop ? DESKTOP_NAME_FONT_PX : ACCOUNT_NAME_FONT_PX),
             roboto(desktop ? DESKTOP_CODE_FONT_PX : CODE_FONT_PX),
             roboto(desktop ? DESKTOP_SECONDS_FONT_PX : ISSUER_FONT_PX),
             roboto(desktop ? DESKTOP_BUTTON_FONT_PX : ACCOUNT_NAME_FONT_PX)},
      issuer_metrics_(fonts_.issuer),
      name_metrics_(fonts_.name),
      code_metrics_(fonts_.code),
      seconds_metrics_(fonts_.seconds) {
    QStyleOptionProgressBar bar;
    bar.initFrom(view_);
    bar_chunk_ = std::max(1, view_->style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &bar, view_));
    copy_size_ = button_size(COPY_TEXT);
    next_size_ = button_size(NEXT_TEXT);
    seconds_width_ = seconds_metrics_.horizontalAdvance(QStringLiteral("00 s"));
    slot_width_ = std::max(next_size_.width(), seconds_width_ + DESKTOP_SPACING + DESKTOP_BAR_WIDTH);
    const int issuer_h = issuer_metrics_.height();
    const int name_h = name_metrics_.height();
    const int code_h = code_metrics_.height();
    const int seconds_h = seconds_metrics_.height();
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
    const int at = index.row();
    const bool counter = list_.ms_left(at) < 0;
    const int code_w = code_width(code_text(at));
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
        const int face = std::min(line.height(), 2 * name_metrics_.height());
        p.face = centred(line.left(), face, face, line);
        int left = p.face.right() + 1 + FACE_GAP;
        const QString issuer = QString::fromStdString(list_.account(at).issuer);
        if (!issuer.isEmpty()) {
            const int issuer_w = std::min(issuer_metrics_.horizontalAdvance(issuer), DESKTOP_ISSUER_MAX_WIDTH);
            p.issuer = QRect(left, line.top(), issuer_w, line.height());
            left += issuer_w + DESKTOP_SPACING;
        }
        p.name = QRect(left, line.top(), std::max(1, p.code.left() - DESKTOP_SPACING - left), line.height());
        return p;
    }
    const QRect inner = row.adjusted(CLASSIC_MARGIN_X, CLASSIC_MARGIN_Y, -CLASSIC_MARGIN_X, -CLASSIC_MARGIN_Y);
    const int names_h = issuer_metrics_.height() + 2 + name_metrics_.height();
    p.face = QRect(inner.left(), inner.top(), names_h, names_h);
    const int names_left = p.face.right() + 1 + FACE_GAP;
    const int names_w = inner.right() + 1 - names_left;
    p.issuer = QRect(names_left, inner.top(), names_w, issuer_metrics_.height());
    p.name = QRect(names_left, p.issuer.bottom() + 1 + 2, names_w, name_metrics_.height());
    const int code_h = std::max({code_metrics_.height(), seconds_metrics_.height(), BAR_HEIGHT});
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
    const entry& account = list_.account(index.row());
    t.issuer = fitted(QString::fromStdString(account.issuer), issuer_metrics_, p.issuer.width());
    t.name = fitted(QString::fromStdString(account.account_name), name_metrics_, p.name.width());
    t.code = code_text(index.row());
    t.seconds = seconds_text(list_.ms_left(index.row()));
    return t;
}

std::optional<row_button> row_painter::button_at(const QModelIndex& index, const QRect& row,
                                                 const QPoint& point) const {
    const row_parts p = parts(index, row);
    if (p.copy.contains(point)) return row_button::copy;
    if (p.next.contains(point)) return row_button::next;
    return std::nullopt;
}

row_painter::time_look row_painter::look_of(const QModelIndex& index) const {
    time_look look;
    look.code = list_.code(index.row());
    const int period = list_.period_ms(index.row());
    if (period > 0) {
        const qint64 left = list_.ms_left(index.row());
        look.seconds = (left + 999) / 1000;
        // As a progress bar of the style repaints itself: a chunk at a time.
        const int width = desktop_ ? DESKTOP_BAR_WIDTH : CLASSIC_BAR_WIDTH;
        look.bar_fill = static_cast<int>(left * width / period / bar_chunk_) * 2 + (left <= ENDING_MS ? 1 : 0);
    }
    return look;
}

QRegion row_painter::time_changes(const QModelIndex& index, const QRect& row) const {
    const auto was = painted_.find(index.row());
    if (was == painted_.end()) return QRegion(row);
    const time_look now = look_of(index);
    if (now == was->second) return QRegion();
    // A new code may be wider or narrower, and the desktop face's name takes what it leaves.
    if (now.code != was->second.code) return QRegion(row);
    const row_parts p = parts(index, row);
    return QRegion(p.seconds).united(p.bar);
}

void row_painter::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect row = option.rect;
    const row_parts p = parts(index, row);
    const QPalette& palette = option.palette;
    const int at = index.row();
    // Only what needs painting is drawn: a tick of the clock repaints the seconds and bars alone.
    const auto needed = [this](const QRect& part) { return marks_.dirty.isEmpty() || marks_.dirty.intersects(part); };
    {
        // What this paint puts on screen of the time's parts is what the next tick compares with.
        const time_look now = look_of(index);
        const bool code_painted = needed(p.code);
        const bool seconds_painted = p.seconds.isEmpty() || needed(p.seconds);
        const bool bar_painted = p.bar.isEmpty() || needed(p.bar);
        const auto was = painted_.find(at);
        if (was == painted_.end()) {
            if (code_painted && seconds_painted && bar_painted) painted_.emplace(at, now);
        } else {
            if (code_painted) was->second.code = now.code;
            if (seconds_painted) was->second.seconds = now.seconds;
            if (bar_painted) was->second.bar_fill = now.bar_fill;
        }
    }
    painter->save();

    // The row in focus gets a tint of the palette's highlight behind it.
    if (marks_.focus_row == at) {
        const QColor ground = palette.color(QPalette::Window);
        const QColor tint = palette.color(QPalette::Highlight);
        const auto mix = [](int a, int b) { return (a * 85 + b * 15) / 100; };
        painter->fillRect(row, QColor(mix(ground.red(), tint.red()), mix(ground.green(), tint.green()),
                                      mix(ground.blue(), tint.blue())));
    }
    // A pinned account: a quiet mark down the row's left edge, in the time bar's colour.
    if (list_.account(at).pinned) {
        const QRect mark(row.left(), row.top() + PIN_MARK_INSET, PIN_MARK_WIDTH, row.height() - 2 * PIN_MARK_INSET);
        if (needed(mark)) painter->fillRect(mark, TIME_LEFT_COLOUR);
    }
    const QRect rule(row.left() + CLASSIC_MARGIN_X, row.bottom() + 1 - CLASSIC_MARGIN_Y - RULE_HEIGHT,
                     row.width() - 2 * CLASSIC_MARGIN_X, RULE_HEIGHT);
    if (!desktop_ && needed(rule)) {  // a sunken rule under the row
        painter->setPen(palette.color(QPalette::Dark));
        painter->drawLine(rule.left(), rule.top(), rule.right(), rule.top());
        painter->setPen(palette.color(QPalette::Light));
        painter->drawLine(rule.left(), rule.bottom(), rule.right(), rule.bottom());
    }

    // Each text is made, elided to its room, only when its part is painted.
    const auto text = [&](const QRect& where, const QFont& font, const QColor& colour, Qt::Alignment align,
                          const auto& what) {
        if (where.isEmpty() || !needed(where)) return;
        const QString shown = what();
        if (shown.isEmpty()) return;
        painter->setFont(font);
        painter->setPen(colour);
        painter->drawText(where, static_cast<int>(align | Qt::AlignVCenter | Qt::TextSingleLine), shown);
    };
    const QColor ink = palette.color(QPalette::WindowText);
    if (needed(p.face)) {
        const entry& account = list_.account(at);
        const std::string& whose = account.issuer.empty() ? account.account_name : account.issuer;
        painter->setFont(fonts_.name);
        paint_issuer_face(*painter, p.face, QString::fromStdString(whose), icons_);
    }
    text(p.issuer, fonts_.issuer, quiet_colour(palette), Qt::AlignLeft, [&] {
        return fitted(QString::fromStdString(list_.account(at).issuer), issuer_metrics_, p.issuer.width());
    });
    text(p.name, fonts_.name, ink, Qt::AlignLeft, [&] {
        return fitted(QString::fromStdString(list_.account(at).account_name), name_metrics_, p.name.width());
    });
    text(p.code, fonts_.code, ink, Qt::AlignLeft, [&] { return code_text(at); });
    text(p.seconds, fonts_.seconds, ink, Qt::AlignRight, [&] { return seconds_text(list_.ms_left(at)); });

    if (!p.bar.isEmpty() && needed(p.bar)) {
        QStyleOptionProgressBar bar;
        bar.initFrom(view_);
        bar.rect = p.bar;
        bar.state |= QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = list_.period_ms(at);
        const qint64 left = list_.ms_left(at);
        bar.progress = static_cast<int>(left);
        bar.textVisible = false;
        bar.palette.setColor(QPalette::Highlight, left <= ENDING_MS ? ENDING_COLOUR : TIME_LEFT_COLOUR);
        view_->style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, view_);
    }

    const auto button = [&](const QRect& where, const QString& label, row_button which) {
        if (where.isEmpty() || !needed(where)) return;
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

int row_painter::code_width(const QString& code) const {
    // Measured once each: a code's width is asked for at every paint and tick,
    // and laying out its text is the dearest part of that.
    if (code_widths_.size() > 4096) code_widths_.clear();
    const auto [at, added] = code_widths_.try_emplace(code, 0);
    if (added) at->second = code_metrics_.horizontalAdvance(code);
    return at->second;
}

QString row_painter::code_text(int row) const {
    const QString code = list_.code(row);
    return desktop_ ? grouped_code(code) : code;
}

QColor row_painter::quiet_colour(const QPalette& palette) const {
    // Worked out again only when the palette changes: finding it takes a search.
    if (!quiet_ || quiet_->first != palette.cacheKey()) quiet_.emplace(palette.cacheKey(), quiet_text_colour(palette));
    return quiet_->second;
}

QSize row_painter::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return QSize(1, height_); }

}  // namespace velmora
