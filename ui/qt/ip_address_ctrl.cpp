#include "ui/qt/ip_address_ctrl.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>

namespace {

constexpr int kFieldCount = 4;
constexpr int kMaxPart = 255;
constexpr int kMaxDigits = 3;

}  // namespace

CIPAddressCtrl::CIPAddressCtrl(QWidget* pParent) : QFrame(pParent)
{
    // Looks like one edit field: the base colour of text fields inside a sunken frame.
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(2, 0, 2, 0);
    pLayout->setSpacing(0);
    auto* pValidator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int n = 0; n < kFieldCount; ++n) {
        if (n > 0) {
            auto* pDot = new QLabel(QStringLiteral("."), this);
            pDot->setAlignment(Qt::AlignCenter);
            pLayout->addWidget(pDot);
        }
        auto* pField = new QLineEdit(this);
        pField->setObjectName(QStringLiteral("IPField%1").arg(n));
        pField->setFrame(false);
        pField->setAlignment(Qt::AlignCenter);
        pField->setValidator(pValidator);
        pField->setMaxLength(kMaxDigits);
        pField->installEventFilter(this);
        connect(pField, &QLineEdit::textEdited, this, [this, n] { OnFieldEdited(n); });
        pLayout->addWidget(pField, 1);
        m_fields[static_cast<std::size_t>(n)] = pField;
    }
    // Focus given to the control goes to its first field.
    setFocusProxy(m_fields[0]);
}

QString CIPAddressCtrl::text() const
{
    QStringList parts;
    for (const QLineEdit* pField : m_fields)
        parts << QString::number(pField->text().isEmpty() ? 0 : pField->text().toInt());
    return parts.join(u'.');
}

void CIPAddressCtrl::setText(const QString& text)
{
    const QStringList parts = text.split(u'.');
    for (int n = 0; n < kFieldCount; ++n) {
        QString shown;
        if (n < parts.size()) {
            const QString part = parts[n].trimmed();
            int digits = 0;
            while (digits < part.size() && part[digits].isDigit() && part[digits].unicode() < 128)
                ++digits;
            if (digits > 0) {
                // Leading zeros and long digit runs are read whole, then limited.
                long long value = 0;
                for (int i = 0; i < digits && value <= kMaxPart; ++i)
                    value = value * 10 + (part[i].unicode() - u'0');
                shown = QString::number(value > kMaxPart ? kMaxPart : value);
            }
        }
        m_fields[static_cast<std::size_t>(n)]->setText(shown);
    }
}

bool CIPAddressCtrl::IsBlank() const
{
    for (const QLineEdit* pField : m_fields) {
        if (!pField->text().isEmpty())
            return false;
    }
    return true;
}

QSize CIPAddressCtrl::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(QStringLiteral("000.000.000.000")) + 4 * metrics.averageCharWidth(),
                 metrics.height() + 6);
}

void CIPAddressCtrl::OnFieldEdited(int nField)
{
    QLineEdit* pField = m_fields[static_cast<std::size_t>(nField)];
    if (pField->text().toInt() > kMaxPart)
        pField->setText(QString::number(kMaxPart));
    if (pField->text().size() == kMaxDigits && pField->cursorPosition() == kMaxDigits && nField + 1 < kFieldCount) {
        MoveTo(nField + 1, false);
        m_nAdvancedInto = nField + 1;
    }
}

void CIPAddressCtrl::MoveTo(int nField, bool bAtEnd)
{
    QLineEdit* pField = m_fields[static_cast<std::size_t>(nField)];
    pField->setFocus(Qt::OtherFocusReason);
    if (bAtEnd)
        pField->end(false);
    else
        pField->selectAll();
}

int CIPAddressCtrl::FieldIndex(QObject* pObject) const
{
    for (int n = 0; n < kFieldCount; ++n) {
        if (m_fields[static_cast<std::size_t>(n)] == pObject)
            return n;
    }
    return -1;
}

bool CIPAddressCtrl::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    const int nField = FieldIndex(pWatched);
    if (nField < 0)
        return QFrame::eventFilter(pWatched, pEvent);
    if (pEvent->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(pEvent)->reason() != Qt::OtherFocusReason)
        m_nAdvancedInto = -1;  // the user went there, not the typing
    if (pEvent->type() != QEvent::KeyPress)
        return QFrame::eventFilter(pWatched, pEvent);

    const auto* pKey = static_cast<QKeyEvent*>(pEvent);
    // The dot typed after three digits ends the field that the digits already ended.
    const bool bJustAdvanced = m_nAdvancedInto == nField;
    m_nAdvancedInto = -1;
    QLineEdit* pField = m_fields[static_cast<std::size_t>(nField)];
    const bool bAtStart = pField->cursorPosition() == 0 && !pField->hasSelectedText();
    const bool bAtEnd = pField->cursorPosition() == pField->text().size() && !pField->hasSelectedText();
    switch (pKey->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // A dot ends the field; in an empty field it is ignored, as there is nothing to end.
        if (!bJustAdvanced && !pField->text().isEmpty() && nField + 1 < kFieldCount)
            MoveTo(nField + 1, false);
        return true;
    case Qt::Key_Backspace:
        if (bAtStart && nField > 0) {
            MoveTo(nField - 1, true);
            return true;
        }
        break;
    case Qt::Key_Left:
        if (bAtStart && nField > 0 && pKey->modifiers() == Qt::NoModifier) {
            MoveTo(nField - 1, true);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (bAtEnd && nField + 1 < kFieldCount && pKey->modifiers() == Qt::NoModifier) {
            MoveTo(nField + 1, false);
            return true;
        }
        break;
    default: break;
    }
    return QFrame::eventFilter(pWatched, pEvent);
}
