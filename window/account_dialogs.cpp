/*
 * Builds the Add account, Edit account and Remove confirmation dialogs. The Add dialog's widgets
 * live in one add_form that build_add_form fills and wires: the kind combo shows or hides fields,
 * a typed URI fills the fields, and the Add handler turns the fields into an entry through
 * entry_from_fields. Any entry_error lands in the fault label with the field's name, and focus
 * moves to the widget at fault. Saving and duplicate checks stay with the caller: run_add_dialog
 * and run_edit_dialog take them as callbacks and close only when those accept.
 */
#include "window/account_dialogs.h"

#include "codes/base32.h"
#include "window/account_list.h"
#include "window/appearance.h"
#include "window/secret_text.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <charconv>
#include <utility>

namespace velmora {
namespace {

constexpr int DIALOG_MIN_WIDTH = 520;
constexpr int ADVANCED_INDENT = 20;  // the Advanced fields sit under their button
const QColor FAULT_COLOUR(0xd0, 0x3b, 0x2f);

// Any sign, space or other trailing character fails: "12" gives 12, while "12a" stops before the
// end and "-1" is not parsed at all. A value past the uint64 range makes from_chars report an
// error, so it fails too.
std::uint64_t parse_counter_text(std::string_view text) {
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) {
        throw entry_error(entry_field::counter, "counter must be a whole number from 0 to 18446744073709551615");
    }
    return value;
}

// A field's text, trimmed, as UTF-8 in wiped memory.
secret text_of(const QLineEdit* field) { return take_secret(field->text().trimmed()); }

// Only Cancel is wired to close the dialog. The accept button is left to the caller's handler, so
// the dialog closes only when that handler calls accept.
QDialogButtonBox* dialog_buttons(QDialog& dialog, const QString& accept_text, QPushButton*& accept) {
    auto* buttons = new QDialogButtonBox(&dialog);
    accept = buttons->addButton(accept_text, QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    accept->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

// The text is plain, so names typed by the user never render as markup. The colour is adjusted
// against the window background, and the label stays hidden until show_fault gives it text.
QLabel* fault_label(QWidget* parent) {
    auto* fault = new QLabel(parent);
    fault->setObjectName(QStringLiteral("fault"));
    fault->setTextFormat(Qt::PlainText);
    fault->setWordWrap(true);
    QPalette palette = fault->palette();
    palette.setColor(QPalette::WindowText, readable_colour(FAULT_COLOUR, palette.color(QPalette::Window)));
    fault->setPalette(palette);
    fault->hide();
    return fault;
}

// Empty text hides the label again, so the label also clears an earlier fault.
void show_fault(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// The Add account dialog's widgets.
struct add_form {
    QLineEdit* uri = nullptr;
    QLineEdit* issuer = nullptr;
    QLineEdit* name = nullptr;
    QLineEdit* secret_text = nullptr;
    QToolButton* show_secret = nullptr;
    QToolButton* advanced = nullptr;
    QWidget* advanced_box = nullptr;
    QFormLayout* advanced_rows = nullptr;
    QComboBox* kind = nullptr;
    QComboBox* algorithm = nullptr;
    QSpinBox* digits = nullptr;
    QSpinBox* period = nullptr;
    QLineEdit* counter = nullptr;
    QLabel* fault = nullptr;
};

QLineEdit* line_edit(const char* object_name, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(object_name));
    return field;
}

// Shows the fields the kind uses: a period for time-based codes, a counter for
// counter-based ones; Steam codes are always five symbols from SHA-1.
void follow_kind(add_form& f) {
    const auto kind = static_cast<otp_kind>(f.kind->currentData().toInt());
    // The period row stays visible for Steam codes, since only counter-based codes drop it.
    f.advanced_rows->setRowVisible(f.period, kind != otp_kind::hotp);
    f.advanced_rows->setRowVisible(f.counter, kind == otp_kind::hotp);
    f.algorithm->setEnabled(kind != otp_kind::steam);
    f.digits->setEnabled(kind != otp_kind::steam);
    // read_fields still reads disabled widgets, so Steam's fixed SHA-1 and digit count must be set
    // in them and not merely locked.
    if (kind == otp_kind::steam) {
        f.algorithm->setCurrentIndex(f.algorithm->findData(static_cast<int>(otp_algorithm::sha1)));
        f.digits->setValue(static_cast<int>(STEAM_DIGITS));
    }
}

void fill_fields(add_form& f, const entry& e) {
    f.issuer->setText(QString::fromStdString(e.issuer));
    f.name->setText(QString::fromStdString(e.account_name));
    const secret encoded = base32_encode(view(e.key));
    f.secret_text->setText(QString::fromLatin1(encoded.data(), static_cast<qsizetype>(encoded.size())));
    // Kind is set before algorithm and digits. If the new kind is Steam, follow_kind forces SHA-1
    // and its digits first, and the entry's own values are then written over them.
    f.kind->setCurrentIndex(f.kind->findData(static_cast<int>(e.kind)));
    f.algorithm->setCurrentIndex(f.algorithm->findData(static_cast<int>(e.algorithm)));
    f.digits->setValue(static_cast<int>(e.digits));
    f.period->setValue(static_cast<int>(e.period));
    f.counter->setText(QString::number(e.counter));
    // What differs from the usual time-based account is shown, not left folded away.
    const bool usual = e.kind == otp_kind::totp && e.algorithm == otp_algorithm::sha1 && e.digits == 6 &&
                       e.period == 30;
    // Advanced is only ever opened here, never closed: a usual account leaves it as the user had
    // it.
    if (!usual) f.advanced->setChecked(true);
}

// The counter stays text until entry_from_fields, which parses it only for counter-based kinds.
// The secret goes into wiped memory, while the names are plain strings.
account_fields read_fields(const add_form& f) {
    account_fields fields;
    fields.issuer = f.issuer->text().trimmed().toStdString();
    fields.account_name = f.name->text().trimmed().toStdString();
    fields.base32_secret = text_of(f.secret_text);
    fields.kind = static_cast<otp_kind>(f.kind->currentData().toInt());
    fields.algorithm = static_cast<otp_algorithm>(f.algorithm->currentData().toInt());
    fields.digits = static_cast<unsigned>(f.digits->value());
    fields.period = static_cast<unsigned>(f.period->value());
    fields.counter = f.counter->text().trimmed().toStdString();
    return fields;
}

// Where a fault of `field` is put right: a fault in a URI typed is the URI's.
QWidget* field_widget(const add_form& f, entry_field field, bool in_uri) {
    // A fault raised while parsing a typed URI points at the URI box whatever part it names,
    // because the fields are not what the user typed.
    if (in_uri) return f.uri;
    switch (field) {
        case entry_field::uri: return f.uri;
        case entry_field::type: return f.kind;
        case entry_field::label: return f.name;
        case entry_field::issuer: return f.issuer;
        case entry_field::key: return f.secret_text;
        case entry_field::algorithm: return f.algorithm;
        case entry_field::digits: return f.digits;
        case entry_field::period: return f.period;
        case entry_field::counter: return f.counter;
        // A length fault is sent to the account name field.
        case entry_field::length: return f.name;
    }
    // Reached only for a value outside the listed fields, and then no widget takes the focus.
    return nullptr;
}

void build_add_form(QDialog& dialog, add_form& f) {
    auto* layout = new QVBoxLayout(&dialog);
    auto* fields = new QFormLayout;
    layout->addLayout(fields);

    f.uri = line_edit("uri", &dialog);
    f.uri->setPlaceholderText(QStringLiteral("otpauth://totp/Issuer:account?secret=…"));
    fields->addRow(QStringLiteral("&URI:"), f.uri);
    f.issuer = line_edit("issuer", &dialog);
    fields->addRow(QStringLiteral("&Issuer:"), f.issuer);
    f.name = line_edit("name", &dialog);
    fields->addRow(QStringLiteral("Account &name:"), f.name);
    f.secret_text = line_edit("secret", &dialog);
    f.secret_text->setPlaceholderText(QStringLiteral("Base32"));
    f.show_secret = new QToolButton(&dialog);
    f.show_secret->setObjectName(QStringLiteral("show secret"));
    f.show_secret->setText(QStringLiteral("Sho&w"));
    f.show_secret->setCheckable(true);
    f.show_secret->setAccessibleName(QStringLiteral("Show the secret and the URI"));
    auto* secret_line = new QHBoxLayout;
    secret_line->addWidget(f.secret_text, 1);
    secret_line->addWidget(f.show_secret);
    fields->addRow(QStringLiteral("&Secret:"), secret_line);
    // Pointing the row label at the secret field lets its Alt+S mnemonic focus the text box, since
    // the row's field is a layout and not a widget.
    qobject_cast<QLabel*>(fields->labelForField(secret_line))->setBuddy(f.secret_text);
    // The URI carries the secret too: both are masked until Show is checked, so
    // neither shows on a screen being shared or photographed.
    const auto mask = [&f](bool shown) {
        const QLineEdit::EchoMode mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        f.secret_text->setEchoMode(mode);
        f.uri->setEchoMode(mode);
    };
    mask(false);
    // The lambdas capture `f` by reference. That holds because run_add_dialog keeps `f` alive on
    // its stack until exec returns.
    QObject::connect(f.show_secret, &QToolButton::toggled, &dialog, mask);

    f.advanced = new QToolButton(&dialog);
    f.advanced->setObjectName(QStringLiteral("advanced"));
    f.advanced->setText(QStringLiteral("Ad&vanced"));
    f.advanced->setCheckable(true);
    f.advanced->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    f.advanced->setArrowType(Qt::RightArrow);
    f.advanced->setAutoRaise(true);
    layout->addWidget(f.advanced, 0, Qt::AlignLeft);

    f.advanced_box = new QWidget(&dialog);
    f.advanced_rows = new QFormLayout(f.advanced_box);
    f.advanced_rows->setContentsMargins(ADVANCED_INDENT, 0, 0, 0);
    f.kind = new QComboBox(f.advanced_box);
    f.kind->setObjectName(QStringLiteral("kind"));
    f.kind->addItem(QStringLiteral("Time-based"), static_cast<int>(otp_kind::totp));
    f.kind->addItem(QStringLiteral("Counter-based"), static_cast<int>(otp_kind::hotp));
    f.kind->addItem(QStringLiteral("Steam"), static_cast<int>(otp_kind::steam));
    f.advanced_rows->addRow(QStringLiteral("&Kind:"), f.kind);
    f.algorithm = new QComboBox(f.advanced_box);
    f.algorithm->setObjectName(QStringLiteral("algorithm"));
    f.algorithm->addItem(QStringLiteral("SHA1"), static_cast<int>(otp_algorithm::sha1));
    f.algorithm->addItem(QStringLiteral("SHA256"), static_cast<int>(otp_algorithm::sha256));
    f.algorithm->addItem(QStringLiteral("SHA512"), static_cast<int>(otp_algorithm::sha512));
    f.advanced_rows->addRow(QStringLiteral("A&lgorithm:"), f.algorithm);
    f.digits = new QSpinBox(f.advanced_box);
    f.digits->setObjectName(QStringLiteral("digits"));
    f.digits->setRange(1, 10);
    f.digits->setValue(6);
    f.advanced_rows->addRow(QStringLiteral("&Digits:"), f.digits);
    f.period = new QSpinBox(f.advanced_box);
    f.period->setObjectName(QStringLiteral("period"));
    f.period->setRange(1, 86400);
    f.period->setValue(30);
    f.period->setSuffix(QStringLiteral(" s"));
    f.advanced_rows->addRow(QStringLiteral("&Period:"), f.period);
    f.counter = line_edit("counter", f.advanced_box);
    f.counter->setText(QStringLiteral("0"));
    f.advanced_rows->addRow(QStringLiteral("C&ounter:"), f.counter);
    layout->addWidget(f.advanced_box);
    // The Advanced fields start folded; the toggle handler below unfolds them, and fill_fields or
    // a fault in a hidden field can open them too.
    f.advanced_box->hide();
    QObject::connect(f.advanced, &QToolButton::toggled, &dialog, [&f, &dialog](bool open) {
        f.advanced->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        f.advanced_box->setVisible(open);
        // Without this the dialog keeps its unfolded height after Advanced closes.
        dialog.adjustSize();
    });
    QObject::connect(f.kind, &QComboBox::currentIndexChanged, &dialog, [&f] { follow_kind(f); });
    // Called once by hand so the first kind's fields are shown right before any change signal
    // fires.
    follow_kind(f);

    f.fault = fault_label(&dialog);
    layout->addWidget(f.fault);
    layout->addStretch(1);

    // A URI typed or pasted fills the fields; one that doesn't parse (yet) is
    // named when Add is pressed.
    QObject::connect(f.uri, &QLineEdit::textChanged, &dialog, [&f] {
        const secret line = text_of(f.uri);
        // Clearing the URI leaves the fields as they are.
        if (line.empty()) return;
        // A partial URI fails silently on each keystroke. A successful parse overwrites every
        // field and clears any shown fault.
        try {
            fill_fields(f, parse_entry(view(line)));
            show_fault(f.fault, QString());
        } catch (const entry_error&) {
        }
    });
}

}  // namespace

entry entry_from_fields(const account_fields& fields) {
    entry e;
    e.kind = fields.kind;
    e.issuer = fields.issuer;
    e.account_name = fields.account_name;
    e.algorithm = fields.algorithm;
    e.digits = fields.digits;
    e.period = fields.period;
    // base32_decode may throw on bad text. Its entry_error carries the key field, so the fault
    // goes to the secret box.
    e.key = base32_decode(view(fields.base32_secret));
    // Other kinds keep the entry's default counter.
    if (e.kind == otp_kind::hotp) e.counter = parse_counter_text(fields.counter);
    // The entry is written out as a URI and parsed back, so fields typed by hand pass the same
    // checks as a pasted URI. The returned entry is the parsed one.
    const secret uri = entry_uri(e);
    return parse_entry(view(uri));
}

QString field_label(entry_field field) {
    switch (field) {
        case entry_field::uri: return QStringLiteral("URI");
        case entry_field::type: return QStringLiteral("Kind");
        case entry_field::label: return QStringLiteral("Account name");
        case entry_field::issuer: return QStringLiteral("Issuer");
        case entry_field::key: return QStringLiteral("Secret");
        case entry_field::algorithm: return QStringLiteral("Algorithm");
        case entry_field::digits: return QStringLiteral("Digits");
        case entry_field::period: return QStringLiteral("Period");
        case entry_field::counter: return QStringLiteral("Counter");
        // An empty label makes the Add handler show the message alone, without a "name:" prefix.
        case entry_field::length: return QString();
    }
    return QString();
}

// Returns the source chosen when one of the From buttons closed the dialog, and nothing after Add
// succeeds or the user cancels.
std::optional<account_source> run_add_dialog(QWidget* parent,
                                             const std::function<std::optional<QString>(const entry&)>& already_there,
                                             const std::function<bool(entry)>& add, const secret* link) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Add account"));
    dialog.setMinimumWidth(DIALOG_MIN_WIDTH);
    add_form f;
    build_add_form(dialog, f);
    // Accounts from elsewhere: the dialog closes first, so it covers nothing on the screen.
    std::optional<account_source> elsewhere;
    auto* sources = new QHBoxLayout;
    const auto source_button = [&](const QString& text, account_source source) {
        auto* button = new QPushButton(text, &dialog);
        // Without this, Enter could press a source button and not Add.
        button->setAutoDefault(false);
        sources->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &elsewhere, source] {
            elsewhere = source;
            // Rejecting closes the dialog before the caller opens its file chooser or reads the
            // screen.
            dialog.reject();
        });
    };
    source_button(QStringLiteral("From &file…"), account_source::file);
    source_button(QStringLiteral("From sc&reen"), account_source::screen);
    sources->addStretch(1);
    // build_add_form made the dialog's layout a QVBoxLayout, so the cast holds.
    qobject_cast<QVBoxLayout*>(dialog.layout())->addLayout(sources);
    QPushButton* add_button = nullptr;
    dialog.layout()->addWidget(dialog_buttons(dialog, QStringLiteral("&Add"), add_button));

    QObject::connect(add_button, &QPushButton::clicked, &dialog, [&] {
        // A URI typed is checked first: a fault in it is the URI's, whatever part it is about.
        bool in_uri = false;
        try {
            // in_uri is set before the parse and cleared after it, so only a fault thrown by the
            // URI parse itself is reported as the URI's. Later faults come from the fields, which
            // a URI that parses has already filled.
            if (const secret line = text_of(f.uri); !line.empty()) {
                in_uri = true;
                (void)parse_entry(view(line));
                in_uri = false;
            }
            entry account = entry_from_fields(read_fields(f));
            // already_there returns how the existing account is shown, which is then named in the
            // fault; the dialog stays open.
            if (const std::optional<QString> there = already_there(account)) {
                show_fault(f.fault, QStringLiteral("Already in the store as ") + *there);
                return;
            }
            // A failed save was reported; the dialog stays open to try again.
            if (add(std::move(account))) dialog.accept();
        } catch (const entry_error& fault) {
            const QString message = QString::fromStdString(fault.what());
            const QString label = in_uri ? QStringLiteral("URI") : field_label(fault.field());
            show_fault(f.fault, label.isEmpty() ? message : label + QStringLiteral(": ") + message);
            if (QWidget* field = field_widget(f, fault.field(), in_uri)) {
                // A field inside the folded Advanced box is not visible, so the box is opened
                // first and focus can reach it.
                if (!field->isVisible()) f.advanced->setChecked(true);
                field->setFocus(Qt::OtherFocusReason);
            }
        }
    });
    // Setting the text fires textChanged, so a link handed in fills the fields just as typing
    // would.
    if (link != nullptr) f.uri->setText(QString::fromUtf8(link->data(), static_cast<qsizetype>(link->size())));
    f.uri->setFocus(Qt::OtherFocusReason);
    dialog.exec();
    return elsewhere;
}

// save returns nothing when the names were saved and a message when they were refused; only the
// first closes the dialog.
void run_edit_dialog(QWidget* parent, const entry& account,
                     const std::function<save_outcome(const std::string& issuer, const std::string& name)>& save) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Edit account"));
    dialog.setMinimumWidth(DIALOG_MIN_WIDTH);
    auto* layout = new QVBoxLayout(&dialog);
    auto* fields = new QFormLayout;
    layout->addLayout(fields);
    QLineEdit* issuer = line_edit("issuer", &dialog);
    issuer->setText(QString::fromStdString(account.issuer));
    fields->addRow(QStringLiteral("&Issuer:"), issuer);
    QLineEdit* name = line_edit("name", &dialog);
    name->setText(QString::fromStdString(account.account_name));
    fields->addRow(QStringLiteral("Account &name:"), name);
    QLabel* fault = fault_label(&dialog);
    layout->addWidget(fault);
    QPushButton* save_button = nullptr;
    layout->addWidget(dialog_buttons(dialog, QStringLiteral("&Save"), save_button));

    QObject::connect(save_button, &QPushButton::clicked, &dialog, [&] {
        // The names are trimmed as in the Add dialog before they go to save.
        const save_outcome refused = save(issuer->text().trimmed().toStdString(), name->text().trimmed().toStdString());
        if (!refused) {
            dialog.accept();
            return;
        }
        // The fault is shown and the dialog stays open with the user's text, so it can be
        // corrected.
        show_fault(fault, *refused);
        name->setFocus(Qt::OtherFocusReason);
    });
    name->setFocus(Qt::OtherFocusReason);
    // Selecting the name lets typing replace it at once.
    name->selectAll();
    dialog.exec();
}

bool confirm_remove(QWidget* parent, const QString& name, const QString& issuer) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Remove account"), QStringLiteral("Remove ") + name + QChar(u'?'),
                    QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("You will need another way into %1 (a recovery code) unless you have a "
                                          "copy of this account elsewhere.")
                               .arg(issuer));
    // Names are the user's text, never markup.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    QPushButton* remove = box.addButton(QStringLiteral("&Remove"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so neither Enter nor Esc removes the
    // account.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Closing the box any other way leaves clickedButton different from Remove, so the result is
    // false.
    return box.clickedButton() == remove;
}

}  // namespace velmora
