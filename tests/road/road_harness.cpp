// The engine and its transmitter channel as the window runs them, without the window:
// for the end-to-end road on Windows, where the Linux decoder-sim and tx-monitor play
// the devices (road_windows.py).
//
//   road-harness --tx N (--tcp PORT | --com N) --protocol 3|4 --seconds S
//
// Prints "started", then "lost" when the link is lost (and stops there), and at its
// end "passings N". Exit status 0 after a run, 2 when it could not start.

#include "core/run/bridge_engine.h"
#include "core/decode/decoder_state.h"
#include "handling_recorder.h"
#include "links/sockets_startup.h"
#include "platform/message_recorder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    int tx = 0;
    int tcp = -1;
    int com = -1;
    ProtocolType protocol = ProtocolType::Tranx2;
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--tx")
            tx = value;
        else if (option == "--tcp")
            tcp = value;
        else if (option == "--com")
            com = value;
        else if (option == "--protocol")
            protocol = static_cast<ProtocolType>(value);  // the number the settings store
        else if (option == "--seconds")
            seconds = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (!StartSockets()) {
        std::printf("Windows sockets initialization failed.\n");
        return 2;
    }
    ResetDecoderState();
    CBridgeEngine engine;
    rig::HandlingRecorder window(engine);
    if (!engine.OpenTransmitter(tx)) {
        std::printf("cannot open the transmitter port COM%d\n", tx);
        return 2;
    }
    engine.SetRun(tcp >= 0 ? kComNetwork : kComSerial, protocol, false);
    if (engine.Start(window.Handle(), tcp >= 0 ? tcp : com, "127.0.0.1") != 0) {
        std::printf("start failed\n");
        engine.CloseTransmitter();
        return 2;
    }
    std::printf("started\n");
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (window.Count(WM_CONNECTION_LOST) > 0) {
            std::printf("lost\n");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Records queued a moment ago still reach the line before the run ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    engine.Stop();
    std::printf("passings %zu\n", window.Count(WM_CROSS_RECEIVED));
    StopSockets();
    return 0;
}
