#include "ui/qt/icon_resources.h"

#include <QPixmap>

void InitUiResources()
{
    static const bool bRegistered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)bRegistered;
}

QStringList IconResourcePaths(unsigned nId)
{
    InitUiResources();
    switch (nId) {
    case IDR_MAINFRAME: return {QStringLiteral(":/icons/app_16.png"), QStringLiteral(":/icons/app_32.png")};
    case IDI_LED_BLUE: return {QStringLiteral(":/icons/led_blue.png")};
    case IDI_LED_YELLOW: return {QStringLiteral(":/icons/led_yellow.png")};
    case IDI_LED_OFF: return {QStringLiteral(":/icons/led_grey.png")};
    case IDI_LED_RED: return {QStringLiteral(":/icons/led_red.png")};
    case IDI_LED_GREEN: return {QStringLiteral(":/icons/led_green.png")};
    default: return {};
    }
}

QIcon LoadIconResource(unsigned nId)
{
    const QStringList paths = IconResourcePaths(nId);
    QIcon icon;
    for (const QString& path : paths) {
        QPixmap pixmap;
        if (!pixmap.load(path))
            return QIcon();
        icon.addPixmap(pixmap);
    }
    return icon;
}
