#include "window/password_dialogs.h"

#include "store/store.h"
#include "window/appearance.h"
#include "window/assets.h"
#include "window/secret_text.h"
#include "window/store_folder.h"

#include <QDialog>
#include <QFontMetrics>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace velmora {
namespace {

// "Wrong password" and the like; darker or lighter as the background needs to stay readable.
const QColor MESSAGE_COLOUR(0xb3, 0x26, 0x1e);
constexpr int MIN_DIALOG_WIDTH = 360;
constexpr int TITLE_BAR_BUTTONS = 120;  // room for a title bar's icon and its buttons

// A masked field under its label, added to `layout`.
QLineEdit* password_field(QDialog& dialog, QVBoxLayout* layout, const QString& label, const char* name) {
    auto* title = new QLabel(label, &dialog);
    layout->addWidget(title);
    auto* field = new QLineEdit(&dialog);
    title->setBuddy(field);
    QString spoken = label;
    if (spoken.endsWith(QChar(u':'))) spoken.chop(1);
    field->setAccessibleName(spoken);
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    return field;
}

QLabel* message_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("wrong_password"));
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, readable_colour(MESSAGE_COLOUR, palette.color(QPalette::Window)));
    label->setPalette(palette);
    label->hide();
    return label;
}

// The field's text as a secret; the field is cleared.
secret take_field(QLineEdit* field) {
    secret text = take_secret(field->text());
    field->clear();
    return text;
}

// Runs `dialog` with its message line, then OK and Cancel, under what `layout`
// holds: Cancel rejects it, OK runs `check`, which accepts it or says why not.
// Whether it was accepted.
bool run_password_dialog(QDialog& dialog, QVBoxLayout* layout, QLabel* message, const std::function<void()>& check) {
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, check);
    dialog.resize(360, dialog.sizeHint().height());
    return dialog.exec() == QDialog::Accepted;
}

// What is wrong with a new password typed as `password` and `repeated`; empty when nothing is.
QString new_password_fault(const secret& password, const secret& repeated) {
    if (password.empty()) return QStringLiteral("Choose a password");
    // The same limit as on the command line, so no path sets a password another can't type.
    if (password.size() > MAX_PASSWORD_BYTES) {
        return QStringLiteral("A password is limited to %1 bytes").arg(MAX_PASSWORD_BYTES);
    }
    if (view(password) != view(repeated)) return QStringLiteral("The passwords differ");
    return QString();
}

// A new password typed twice in one dialog, handed to `create`; whether it took it.
bool create_with_new_password(const std::function<void(std::string_view)>& create) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("New store"));
    auto* layout = new QVBoxLayout(&dialog);
    QLineEdit* first = password_field(dialog, layout, QStringLiteral("New password:"), "new_password");
    QLineEdit* second = password_field(dialog, layout, QStringLiteral("Repeat the password:"), "repeated_password");
    QLabel* message = message_label(&dialog);
    return run_password_dialog(dialog, layout, message, [&] {
        const secret password = take_field(first);
        const secret repeated = take_field(second);
        QString fault = new_password_fault(password, repeated);
        if (fault.isEmpty()) {
            try {
                create(view(password));
                message->hide();
                dialog.accept();
                return;
            } catch (const std::exception& e) {
                fault = QString::fromUtf8(e.what());
            }
        }
        message->setText(fault);
        message->show();
        first->setFocus(Qt::OtherFocusReason);
    });
}

// A width at which a title bar shows all of `title` beside its buttons.
int title_width(const QWidget& dialog, const QString& title) {
    return std::max(MIN_DIALOG_WIDTH, QFontMetrics(dialog.font()).horizontalAdvance(title) * 3 / 2 + TITLE_BAR_BUTTONS);
}

}  // namespace

bool run_change_password_dialog(
    QWidget* parent, const std::function<std::optional<QString>(std::string_view current, std::string_view next)>& change) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Change password"));
    auto* layout = new QVBoxLayout(&dialog);
    QLineEdit* current = password_field(dialog, layout, QStringLiteral("Current password:"), "current_password");
    QLineEdit* first = password_field(dialog, layout, QStringLiteral("New password:"), "new_password");
    QLineEdit* second = password_field(dialog, layout, QStringLiteral("Repeat the new password:"), "repeated_password");
    QLabel* message = message_label(&dialog);
    message->setWordWrap(true);
    const bool changed = run_password_dialog(dialog, layout, message, [&] {
        const secret old_password = take_field(current);
        const secret password = take_field(first);
        const secret repeated = take_field(second);
        QString fault = new_password_fault(password, repeated);
        if (fault.isEmpty()) {
            const std::optional<QString> refused = change(view(old_password), view(password));
            if (!refused) {
                message->hide();
                dialog.accept();
                return;
            }
            fault = *refused;
        }
        message->setText(fault);
        message->setVisible(!fault.isEmpty());
        current->setFocus(Qt::OtherFocusReason);
    });
    return changed;
}

QString fault_words(const std::exception& failure) {
    if (const auto* kind = dynamic_cast<const store_error*>(&failure)) {
        return QString::fromUtf8(store_fault_sentence(kind->kind()));
    }
    return QString::fromUtf8(failure.what());
}

std::optional<secret> ask_password(QWidget* parent, const QString& title, const QString& label) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    // Wide enough that a title bar shows the whole title beside its buttons:
    // the dialog's layout sizes it to its contents, so the field is widened.
    if (auto* field = dialog.findChild<QLineEdit*>()) {
        const QMargins margins = dialog.layout() != nullptr ? dialog.layout()->contentsMargins() : QMargins();
        field->setMinimumWidth(title_width(dialog, title) - margins.left() - margins.right());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    secret password = take_secret(dialog.textValue());
    dialog.setTextValue(QString());
    // The same limit as on the command line, so no path sets a password another can't type.
    if (password.size() > MAX_PASSWORD_BYTES) {
        throw store_error(store_fault::password_refused, "a password is limited to " + std::to_string(MAX_PASSWORD_BYTES) +
                          " bytes; the one given is longer");
    }
    return password;
}

bool unlock_until_right(const std::function<std::optional<QString>(std::string_view)>& open) {
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("PASSWORD"));
    auto* layout = new QVBoxLayout(&dialog);
    QLineEdit* field = password_field(dialog, layout, QStringLiteral("Password:"), "password");
    QLabel* message = message_label(&dialog);
    return run_password_dialog(dialog, layout, message, [&] {
        const secret password = take_field(field);
        const std::optional<QString> fault = open(view(password));
        if (!fault) {
            message->hide();
            dialog.accept();
            return;
        }
        message->setText(*fault);
        message->show();
        field->setFocus(Qt::OtherFocusReason);
    });
}

first_run create_store_first(const std::function<void(std::string_view)>& create) {
    QDialog page;
    page.setWindowTitle(QStringLiteral("Velmora"));
    auto* layout = new QVBoxLayout(&page);
    auto* text = new QLabel(QStringLiteral("There is no store in this folder yet."), &page);
    text->setFont(roboto(ISSUER_FONT_PX));
    layout->addWidget(text);
    auto* folder = new QLabel(store_folder_text(), &page);
    folder->setObjectName(QStringLiteral("store_folder"));
    folder->setTextFormat(Qt::PlainText);
    folder->setFont(roboto(ISSUER_FONT_PX));
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folder);
    first_run choice = first_run::cancelled;
    const auto add_choice = [&](const QString& label, first_run what) {
        auto* button = new QPushButton(label, &page);
        button->setFont(roboto(ISSUER_FONT_PX));
        layout->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, &page, [&page, &choice, what] {
            choice = what;
            page.accept();
        });
    };
    add_choice(QStringLiteral("Create a new store"), first_run::create_and_add);
    add_choice(QStringLiteral("Add from a file or QR code\u2026"), first_run::create_and_add_from_file);
    // Cancel in the password dialog goes back to the choice; only leaving the page ends.
    while (page.exec() == QDialog::Accepted) {
        if (create_with_new_password(create)) return choice;
    }
    return first_run::cancelled;
}

}  // namespace velmora
