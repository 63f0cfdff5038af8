#include "core/run/start_command.h"

#include "core/run/message_detail.h"
#include "core/run/run_settings.h"

#include <algorithm>

const char* const kTxPortWarning = "Cannot Open Tolvenard Port!";
const char* const kInitFailedWarning = "Initialization Failed! Please Check Settings and Equipment.";

StartOutcome RunStartCommand(CBridgeEngine& engine, IStartCommandUi& ui, CAppRegistry& registry)
{
    // The transmitter's port alone first: a start that cannot reach the display reads
    // (and so stores) nothing more.
    const RunSettings tx = ReadRunSettings(registry, SettingsReader::StartCommand, RunSettingsPart::TxPortOnly);
    if (HasProblem(WhyRunCannotWork(tx, RunSettingsPart::TxPortOnly), RunProblem::Kind::TxPortNotChosen))
        return StartOutcome::NotConfigured;
    const int txPort = tx.nTxPort;

    // A writer thread still held belongs to a channel nobody has closed; opening
    // over it would leave two writers on one port.
    if (engine.Transmitter().IsBusy()) {
        if (CRunJournal* journal = engine.Journal())
            journal->Error("transmitter " + PortText(txPort, {}) + ": the last run's writer still holds the channel");
        ui.ShowWarning(kTxPortWarning,
                       TxPortFailureDetail(txPort, {},
                                           {LinkCause::Other, "the last run's writer still holds the channel"},
                                           ui.Audience()));
        return StartOutcome::TxPortFailed;
    }

    bool opened = false;
    // Some ports take seconds to open (a paired device that is switched off).
    const bool txWanted = ui.RunWhileWaiting([&] {
        try {
            opened = engine.OpenTransmitter(txPort);
        } catch (CSerialException* e) {
            // A port that opens but refuses 2400 8N1 is as useless as a missing one; the
            // channel is closed so that the next Start is not refused as busy.
            e->Delete();
            engine.CloseTransmitter();
            opened = false;
        }
    });
    if (!txWanted) {
        engine.CloseTransmitter();
        return StartOutcome::Abandoned;
    }
    if (!opened) {
        const CTxChannel::OpenFailureInfo why = engine.Transmitter().OpenFailure();
        ui.ShowWarning(kTxPortWarning, TxPortFailureDetail(txPort, why.nPort == txPort ? why.strDevice : std::string(),
                                                           why.failure, ui.Audience()));
        return StartOutcome::TxPortFailed;
    }

    // Read in the start command's own order and defaults: the keys a first start
    // stores, and their order, are part of the settings file.
    const RunSettings run = ReadRunSettings(registry, SettingsReader::StartCommand);
    engine.SetRun(run.nComType, run.protocol, run.bReconnect || ui.AlwaysReconnects());
    engine.SetMinLapMs(run.nMinLapMs);
    // A limit out of range keeps the nearest one that can be meant (below 0: never).
    engine.SetSilenceLimit(static_cast<unsigned>(std::clamp(run.nSilenceS, 0, kSilenceMostS)));

    // A connect to a decoder that does not answer takes up to its bound (21 s).
    bool wanted = true;
    const int started = engine.Start(ui.NotifyTarget(), run.nSourcePort, run.strAddress.c_str(),
                                     [&](const std::function<void()>& work) { wanted = ui.RunWhileWaiting(work); });
    if (started != 0) {
        // Closed completely, so that pressing Start again tries everything again
        // instead of finding the channel busy.
        engine.CloseTransmitter();
        if (!wanted)
            return StartOutcome::Abandoned;
        ui.ShowWarning(kInitFailedWarning, StartFailureDetail(engine.LastStartFailure(), ui.Audience()));
        return StartOutcome::EngineFailed;
    }
    return StartOutcome::Started;
}
