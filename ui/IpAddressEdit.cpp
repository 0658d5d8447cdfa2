/*
 * Builds one address box out of four line edits with dots between them. The line edits hold the
 * only copy of the address: Address parses their texts, Text formats what Address returns, and
 * SetAddress writes them. A validator limits what can be typed, while the event filter and the
 * textEdited handler move the focus between fields.
 */
#include "IpAddressEdit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>

namespace {

// Up to three digits worth at most 255; a blank field is allowed and reads as 0.
class OctetValidator : public QValidator {
public:
    using QValidator::QValidator;

    // Runs on the text a key would produce and never answers Intermediate, so a key that would
    // break the rule is refused at once: "25" followed by 6 would be 256 and stays "25".
    State validate(QString& input, int&) const override
    {
        if (input.size() > 3)
            return Invalid;
        for (const QChar c : input) {
            if (c < u'0' || c > u'9')
                return Invalid;
        }
        // An empty text converts to 0 and is therefore acceptable.
        return input.toInt() <= 255 ? Acceptable : Invalid;
    }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The frame is painted in the text background colour, so the frameless fields and the dots
    // look like one edit box.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setBackgroundRole(QPalette::Base);
            row->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(3);
        field->setValidator(new OctetValidator(field));
        // The filter sees a key before the field does, so it can take the key away from it.
        field->installEventFilter(this);
        // Typing the third digit moves on, as the system's address control does.
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
            // The signal comes from user edits only, not from setText, so SetAddress leaves the
            // focus where it is.
            if (text.size() == 3)
                FocusField(i + 1);
        });
        // Equal stretch shares the width among the fields; the dots have none and keep their own
        // size.
        row->addWidget(field, 1);
        fields_[i] = field;
    }
}

std::array<quint8, 4> IpAddressEdit::Address() const
{
    std::array<quint8, 4> address{};
    for (std::size_t i = 0; i < fields_.size(); ++i)
        address[i] = static_cast<quint8>(fields_[i]->text().toInt());  // blank gives 0
    return address;
}

void IpAddressEdit::SetAddress(const std::array<quint8, 4>& address)
{
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->setText(QString::number(address[i]));
}

void IpAddressEdit::SetAccessibleNames(const QString& name)
{
    setAccessibleName(name);
    // The spoken octet numbers start at 1, while the array index starts at 0.
    for (std::size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->setAccessibleName(QStringLiteral("%1, octet %2").arg(name).arg(i + 1));
}

QString IpAddressEdit::Text() const
{
    const std::array<quint8, 4> a = Address();
    return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (watched != fields_[i])
                continue;
            // A dot moves to the next field, so "192.168.1.10" can be typed as text.
            if (key->key() == Qt::Key_Period) {
                FocusField(i + 1);
                return true;
            }
            // Backspace in an empty field goes back to the previous one.
            if (key->key() == Qt::Key_Backspace && fields_[i]->text().isEmpty() && i > 0) {
                // This key press only moves the focus. The cursor lands after the last digit with
                // nothing selected, so the next Backspace deletes that digit alone.
                fields_[i - 1]->setFocus();
                fields_[i - 1]->end(false);
                return true;
            }
        }
    }
    return QFrame::eventFilter(watched, event);
}

void IpAddressEdit::FocusField(std::size_t index)
{
    // A move on from the last field asks for index 4, which leaves the focus where it is.
    if (index >= fields_.size())
        return;
    fields_[index]->setFocus();
    // With the old octet selected, the next digit replaces it; a field already holding three
    // digits would otherwise refuse the key.
    fields_[index]->selectAll();
}
