#pragma once
// The bridge engine: one run's data source, lap-time table, reader thread and
// transmitter channel.
//
// Threading contract: construction, Start, Stop and destruction run on the
// user-interface thread. The reader thread (one per run) runs ReaderLoop and the
// decoders; it reports only through messages posted to the notify target.

#include <string>
#include <vector>

#include "core/tx_channel.h"
#include "links/serial_port.h"
#include "links/tcp_client.h"
#include "platform/platform.h"
#include "store/sql_database.h"

/// Messages posted by the reader thread; both parameters 0.
enum : unsigned {
    WM_CROSS_RECEIVED = 5000,
    WM_STATUS_RECEIVED = 5001,
    WM_DATA_SENT = 5002,
    WM_CONNECTION_LOST = 5003,
};

/// Value of one hexadecimal digit; any other byte gives its own upper-cased value.
int HexDigitValue(unsigned char byte);

class CBridgeEngine {
public:
    CBridgeEngine();
    CBridgeEngine(const CBridgeEngine&) = delete;
    CBridgeEngine& operator=(const CBridgeEngine&) = delete;
    /// Does not stop threads: the owner calls Stop first.
    virtual ~CBridgeEngine();

    bool IsRunning() const { return m_hReaderThread != nullptr; }
    /// 0 when the run has begun, -1 when it failed and the engine stayed idle.
    /// `port` is the serial port number for ComType 1, else the TCP port.
    int Start(plat::NotifyHandle notify, int port, const char* address);
    /// Ends the current run, if any, and always closes the transmitter channel.
    void Stop();

    /// 1 a byte was read, 0 none waiting, -1 the link is lost.
    int ReadSourceByte(unsigned char* byte);
    int DecodeTranx2(unsigned* transponder, double* lapSeconds);
    int DecodeTranx25(unsigned* transponder, double* lapSeconds);
    int DecodeNone(unsigned* transponder, double* lapSeconds);

    CTxChannel m_tx;
    int m_nComType = 0;
    int m_nProtocolType = 0;
    std::vector<std::string> m_linkTypes;
    std::vector<std::string> m_protocols;
    SqlDatabase m_db;
    plat::NotifyHandle m_hNotifyWnd = nullptr;
    plat::ThreadHandle m_hReaderThread = nullptr;
    CSerialPort m_sourcePort;
    CTcpClient m_tcp;

private:
    static unsigned ReaderThreadProc(void* arg);
    void ReaderLoop();
    bool ConnectTcpSource(int port, const char* address);
    bool OpenSerialSource(int port);
    void CloseSource();
};
