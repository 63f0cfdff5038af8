#include "ui/qt/dialog_resources.h"

QString LoadStringResource(unsigned nId)
{
    switch (nId) {
    case IDS_ABOUTBOX: return QString::fromLatin1(TEXT_IDS_ABOUTBOX);
    case IDP_SOCKETS_INIT_FAILED: return QString::fromLatin1(TEXT_IDP_SOCKETS_INIT_FAILED);
    default: return QString();
    }
}
