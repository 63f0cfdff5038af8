#include "ui/dialog_resources.h"

QString LoadStringResource(unsigned nId)
{
    switch (nId) {
    case IDS_ABOUTBOX:
        return QStringLiteral("&About VavizodudOd...");
    case IDP_SOCKETS_INIT_FAILED:
        return QStringLiteral("Windows sockets initialization failed.");
    default:
        return QString();
    }
}
