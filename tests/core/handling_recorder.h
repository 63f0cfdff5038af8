#pragma once
// A recorder that stands in for a window which keeps up: it keeps every message and,
// as the window's handlers do, tells the engine at once that the message is being
// handled, so every lamp message the engine means to post arrives.

#include <cstdint>

#include "core/run/bridge_engine.h"
#include "platform/message_recorder.h"

namespace rig {

class HandlingRecorder : public plat::MessageRecorder {
public:
    /// `engine` may still be under construction; it is used only when messages come.
    explicit HandlingRecorder(CBridgeEngine& engine) : m_engine(engine) {}

#if defined(_WIN32)
    void Arrived(unsigned message) override
    {
        m_engine.MessageHandled(message);
    }
#else
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        MessageRecorder::Post(message, wParam, lParam);
        m_engine.MessageHandled(message);
    }
#endif

private:
    CBridgeEngine& m_engine;
};

}  // namespace rig
