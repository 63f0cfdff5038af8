#include "links/sockets_startup.h"

bool StartSockets()
{
    return true;
}

void StopSockets()
{
}
