#pragma once
// What the test engine library records, read by the tests through its export "FakeEngineLogOf".
#include <cstdint>
#include <vector>

#include "engine/module/interface/SPM2.h"

struct FakeEngineLog {
    static constexpr int kMidiCalls = 64;
    bool nullAcquire = false;
    bool throwInGetState = false;  // the state request fails by throwing
    int references = 0;
    std::vector<int> referenceHistory;
    int processes = 0;
    int processesAtLastRelease = -1;  // processes still alive when the last release came
    Vosk::SPM2::Table host = nullptr;
    int inputChannels = 0, outputChannels = 0;
    int midiCalls = 0;
    int midiCounts[kMidiCalls] = {};
    Vosk::SPM2::MidiRecord lastMidi{};
    int setStates = 0, getStates = 0, lastStateLength = 0;
    int flagA = -1, flagB = -1, editorOpens = 0, editorCloses = 0;
    void* openParent = nullptr;
};

using FakeEngineLogFn = FakeEngineLog* (*)();
