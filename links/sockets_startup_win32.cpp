#include "links/sockets_startup.h"

#include <winsock2.h>

bool StartSockets()
{
    WSADATA data;
    if (::WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return false;
    // A DLL that cannot give version 1.1 answers with what it has.
    if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
        ::WSACleanup();
        return false;
    }
    return true;
}

void StopSockets()
{
    ::WSACleanup();
}
