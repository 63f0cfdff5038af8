#include "web/web_socket.h"

// What is the same on both platforms: httplib.h brings each one's socket headers, and
// socklen_t is an int on Windows.

namespace websock {

void EndPoint(Socket socket, bool local, std::string& ip, int& port)
{
    sockaddr_in where{};
    socklen_t length = sizeof where;
    const int result = local ? ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length)
                             : ::getpeername(socket, reinterpret_cast<sockaddr*>(&where), &length);
    char text[INET_ADDRSTRLEN] = {};
    if (result != 0 || where.sin_family != AF_INET
        || ::inet_ntop(AF_INET, &where.sin_addr, text, sizeof text) == nullptr) {
        ip.clear();
        port = 0;
        return;
    }
    ip = text;
    port = ntohs(where.sin_port);
}

}  // namespace websock
