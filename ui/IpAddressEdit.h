#pragma once
// The IPv4 address control: four fields from 0 to 255 in one bordered box,
// enabled and disabled as one control. A blank field reads as 0.

#include <QFrame>

#include <array>

class QLineEdit;

class IpAddressEdit : public QFrame {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);

    // Octets in address order: element 0 is the leftmost field.
    std::array<quint8, 4> Address() const;
    void SetAddress(const std::array<quint8, 4>& address);
    // The dotted text, "a.b.c.d".
    QString Text() const;

    QLineEdit* Field(int index) const { return fields_.at(static_cast<std::size_t>(index)); }

    // What a screen reader says: the address's name, and "NAME, octet N" for each field.
    void SetAccessibleNames(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FocusField(std::size_t index);

    std::array<QLineEdit*, 4> fields_{};
};
