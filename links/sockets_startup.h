#pragma once
// The system's sockets for the whole process. Windows needs them started before any
// socket exists (Windows Sockets 1.1 is asked for); Linux has nothing to start.
// The application starts them once before its window and stops them as it ends; a
// failed start shows IDP_SOCKETS_INIT_FAILED and ends the process.

/// True when the sockets can be used. Each start that succeeded is matched by one
/// StopSockets.
bool StartSockets();
/// Ends one successful StartSockets.
void StopSockets();
