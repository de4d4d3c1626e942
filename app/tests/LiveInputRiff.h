#pragma once
// The riff the tests record into: a guitar on the live input in place of a driver's input, and a
// two-bar riff at 120 BPM (four seconds, long enough to record as a loop rather than a one-shot)
// whose layers go to `layers`. Runs on the application's thread; the caller adds the riff to the
// song player and owns it from then on.
#include <memory>
#include <string>

#include "app/tests/AppTestSupport.h"
#include "audio/riffs/DRiffBay.h"

namespace quillfen::apptest {

// With the graph stopped while the guitar joins it.
inline DRiffBay* AddGuitarAndRiff(SteppedApp& a, DBay& guitar, const std::string& home,
                                  const std::string& layers) {
    a.Root()->Stop();
    a.Root()->AddBay(&guitar);
    a.InputBay()->SetSourceBay(&guitar);
    auto* riff =
        new DRiffBay("riff1", a.FileLooper(), home, layers, a.LiveLayer(), 4, false, false);
    riff->Transport().SetTempo(120000);
    riff->Transport().SetLengthInBars(2);
    return riff;
}

// The same with the loopers started, the input monitored (the question it asks answered) and a
// guitar sine of the test's own.
inline DRiffBay* StartLiveInputRiff(SteppedApp& a, DRecordingUser& user,
                                    std::unique_ptr<MonoSineSource>& guitar,
                                    const std::string& home, const std::string& layers) {
    a.StartLoopers();
    user.QueueAnswer(kAnswerOk);
    a.InputMonitorNode()->SetValue("on");
    guitar = std::make_unique<MonoSineSource>(0.25f, 441.0f);
    return AddGuitarAndRiff(a, *guitar, home, layers);
}

}  // namespace quillfen::apptest
