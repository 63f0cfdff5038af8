#include "loopback.h"

#include <gtest/gtest.h>

#include <utility>

namespace test_support {

LoopbackPeer::LoopbackPeer(const LoopbackListener& listener, std::function<void(Socket)> script, int acceptWaitMs)
    : m_thread([&listener, script = std::move(script), acceptWaitMs] {
          const Socket s = listener.Accept(acceptWaitMs);
          if (s == kNoSocket) {
              ADD_FAILURE() << "no connection reached the peer";
              return;
          }
          script(s);
          CloseSocket(s);
      })
{
}

LoopbackPeer::~LoopbackPeer()
{
    m_thread.join();
}

}  // namespace test_support
