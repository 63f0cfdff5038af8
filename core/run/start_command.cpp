#include "core/run/start_command.h"

#include "core/run/message_detail.h"
#include "core/run/setting_defaults.h"

#include <cstring>

const char* const kTxPortWarning = "Cannot Open Tolvenard Port!";
const char* const kInitFailedWarning = "Initialization Failed! Please Check Settings and Equipment.";

namespace {

int ReadInt(CAppRegistry& registry, const char* key, int defaultValue)
{
    int value = defaultValue;
    registry.GetInt(kRootMiscl, kSubKeyMiscl, key, value, defaultValue);
    return value;
}

}  // namespace

StartOutcome RunStartCommand(CBridgeEngine& engine, IStartCommandUi& ui, CAppRegistry& registry)
{
    const int txPort = ReadInt(registry, kKeyComPortTolTx, kStartCommandDefaults.nComPortTolTx);
    if (txPort == 0)
        return StartOutcome::NotConfigured;

    // A writer thread still held belongs to a channel nobody has closed; opening
    // over it would leave two writers on one port.
    if (engine.m_tx.IsBusy()) {
        if (CRunJournal* journal = engine.Journal())
            journal->Error("transmitter " + PortText(txPort, {}) + ": the last run's writer still holds the channel");
        ui.ShowWarning(
            kTxPortWarning,
            TxPortFailureDetail(txPort, {}, {LinkCause::Other, "the last run's writer still holds the channel"}));
        return StartOutcome::TxPortFailed;
    }

    bool opened = false;
    // Some ports take seconds to open (a paired device that is switched off).
    const bool txWanted = ui.RunWhileWaiting([&] {
        try {
            opened = engine.m_tx.Open(txPort);
        } catch (CSerialException* e) {
            // A port that opens but refuses 2400 8N1 is as useless as a missing one; the
            // channel is closed so that the next Start is not refused as busy.
            e->Delete();
            engine.m_tx.Close();
            opened = false;
        }
    });
    if (!txWanted) {
        engine.m_tx.Close();
        return StartOutcome::Abandoned;
    }
    if (!opened) {
        const CTxChannel::OpenFailureInfo why = engine.m_tx.OpenFailure();
        ui.ShowWarning(kTxPortWarning,
                       TxPortFailureDetail(txPort, why.nPort == txPort ? why.strDevice : std::string(), why.failure));
        return StartOutcome::TxPortFailed;
    }

    engine.m_nProtocolType = ReadInt(registry, kKeyProtocolType, kStartCommandDefaults.nProtocolType);
    engine.m_nComType = ReadInt(registry, kKeyComType, kStartCommandDefaults.nComType);

    int sourcePort = 0;
    char address[256];
    std::memset(address, 0, sizeof address);
    if (engine.m_nComType == kComSerial) {
        sourcePort = ReadInt(registry, kKeyComPortDec, kStartCommandDefaults.nComPortDec);
    } else {
        sourcePort = ReadInt(registry, kKeyIPPort, kStartCommandDefaults.nIPPort);
        int length = 0;
        registry.GetString(kRootMiscl, kSubKeyMiscl, kKeyIPAddress, address, kStartCommandDefaults.szIPAddress, length);
    }

    // Read last, so that the keys a first start always stored keep their order.
    engine.m_bReconnect = ReadInt(registry, kKeyReconnect, kReconnectDefault) != 0 || ui.AlwaysReconnects();

    // A connect to a decoder that does not answer takes up to its bound (21 s).
    bool wanted = true;
    const int started = engine.Start(ui.NotifyTarget(), sourcePort, address,
                                     [&](const std::function<void()>& work) { wanted = ui.RunWhileWaiting(work); });
    if (started != 0) {
        // Closed completely, so that pressing Start again tries everything again
        // instead of finding the channel busy.
        engine.m_tx.Close();
        if (!wanted)
            return StartOutcome::Abandoned;
        ui.ShowWarning(kInitFailedWarning, StartFailureDetail(engine.LastStartFailure()));
        return StartOutcome::EngineFailed;
    }
    return StartOutcome::Started;
}
