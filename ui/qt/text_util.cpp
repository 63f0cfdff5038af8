#include "ui/qt/text_util.h"

#include "ui/common/dialog_text.h"

int ParseDecimal(const QString& text)
{
    // Only ASCII blanks, signs and digits count, and UTF-8 keeps those as they are.
    const QByteArray bytes = text.toUtf8();
    return ParseDecimal(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
