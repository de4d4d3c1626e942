#pragma once
// The riff the real-time tests record into: the live input monitored and fed by a guitar sine in
// place of a driver's input, and a two-bar riff at 120 BPM (four seconds, long enough to record as
// a loop rather than a one-shot) whose layers go to `layers`. Runs on the application's thread
// with the graph stopped; the caller adds the riff to the song player and owns it from then on.
#include <memory>
#include <string>

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"

namespace quillfen::apptest {

inline DRiffBay* StartLiveInputRiff(SteppedApp& a, DRecordingUser& user,
                                    std::unique_ptr<MonoSineSource>& guitar,
                                    const std::string& home, const std::string& layers) {
    a.StartLoopers();
    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    a.Root()->Stop();
    guitar = std::make_unique<MonoSineSource>(0.25f, 441.0f);
    a.Root()->AddBay(guitar.get());
    a.InputBay()->SetSourceBay(guitar.get());
    auto* riff =
        new DRiffBay("riff1", a.FileLooper(), home, layers, a.LiveLayer(), 4, false, false);
    riff->Transport().SetTempo(120000);
    riff->Transport().SetLengthInBars(2);
    return riff;
}

}  // namespace quillfen::apptest
