#pragma once
// An IPv4 address field: four number fields of 0 to 255 joined by dots, inside one
// sunken frame. Typing three digits or a dot moves on to the next field (a dot right after
// three digits is taken as the end of that same field); Backspace at a field's start and
// the arrow keys at a field's edge move between fields.

#include <QFrame>
#include <QLineEdit>

#include <array>

class CIPAddressCtrl : public QFrame {
    Q_OBJECT

public:
    explicit CIPAddressCtrl(QWidget* pParent = nullptr);

    /// The address as dotted text of the four fields; a blank field reads as 0, so the
    /// text is always four numbers ("0.0.0.0" when every field is blank).
    QString text() const;
    /// Shows a dotted address. Up to four parts are taken from the front of the text;
    /// each part's leading digits give its number, limited to 255; a part without
    /// digits, or a missing part, leaves its field blank.
    void setText(const QString& text);
    /// True when no field holds a number.
    bool IsBlank() const;
    /// Field 0 to 3, left to right.
    QLineEdit& Field(int nField) { return *m_fields.at(static_cast<std::size_t>(nField)); }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void OnFieldEdited(int nField);
    void MoveTo(int nField, bool bAtEnd);
    int FieldIndex(QObject* pObject) const;

    std::array<QLineEdit*, 4> m_fields{};
    /// The field that three typed digits moved on to, until the next key; -1 for none.
    int m_nAdvancedInto = -1;
};
