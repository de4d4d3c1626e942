// An engine library for the shell's tests: the module interface with a process that records what
// the shell asks of it (references, event pairs, states, editor calls) and a log the tests read
// through the extra export "FakeEngineLogOf", whose switches make acquiring fail or the state
// request throw.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/module/interface/SPM2.h"
#include "plugins/shell/tests/fake/FakeEngineLog.h"

using namespace Vosk::SPM2;

namespace {

// Nothing in this file resets the log, so counts and switches carry over from one acquire to the
// next for as long as the library stays loaded.
FakeEngineLog log;

// Stores a function under the untyped Entry the tables hold. The unary plus at each use turns a
// captureless lambda into a plain function pointer first. The cast hides the signature, so the
// compiler cannot notice a parameter list that differs from what the caller of that slot uses.
template <class F>
Entry E(F f) {
    return reinterpret_cast<Entry>(f);
}

const char* const kNames[] = {"Alpha", "Beta", "Gamma", "Delta"};
constexpr int kParameters = 4;

// The entry table must stay the first member: P casts the table's address straight back to the
// Process around it.
struct Process {
    Entry entries[kProcessEntries];
    float values[kParameters] = {};
    std::string state = "<?xml version=\"1.0\" standalone='no'>\n<Preset PresetName=\"\"/>";
    // Backs the pointer handed out by the state request, so that pointer holds only until the next
    // request refills the buffer.
    std::vector<char> lent;
};

struct Editor {
    Entry entries[kEditorEntries];
};

// Valid only for the table inside a Process; the editor's or plug-in's table would be read as
// something it is not.
Process* P(Table t) { return reinterpret_cast<Process*>(const_cast<Entry*>(t)); }

// The one process every create call returns, so its values and state outlive a destroy and show up
// again in the next one created.
Process process;
Editor editor;
Entry plugIn[kPlugInEntries];

void Fill() {
    Entry* p = process.entries;
    p[kProcessGetName] = E(+[](Table) { return "Fake engine with a name longer than thirty-two"; });
    p[kProcessGetVendor] = E(+[](Table) { return "Fake vendor"; });
    p[kProcessGetFlags] = E(+[](Table) { return 0; });
    p[kProcessGetInputCount] = E(+[](Table) { return 2; });
    p[kProcessGetOutputCount] = E(+[](Table) { return 2; });
    p[kProcessSetInputChannels] = E(+[](Table, int n) { log.inputChannels = n; });
    p[kProcessSetOutputChannels] = E(+[](Table, int n) { log.outputChannels = n; });
    for (int entry :
         {kProcessStartProcessing, kProcessStopProcessing, kProcessResume, kProcessSuspend}) {
        p[entry] = E(+[](Table) {});
    }
    p[kProcessSetBlockSize] = E(+[](Table, int) {});
    p[kProcessSetSampleRate] = E(+[](Table, float) {});
    p[kProcessProcessMidiEvents] = E(+[](Table, const MidiRecord* records, int count) {
        // Only the first 64 calls have their size kept, while the call count goes on: after 70
        // calls midiCalls is 70 and midiCounts still ends at the 64th.
        if (log.midiCalls < FakeEngineLog::kMidiCalls) log.midiCounts[log.midiCalls] = count;
        ++log.midiCalls;
        // An empty call leaves the last record of an earlier call in place.
        if (count > 0) std::memcpy(&log.lastMidi, &records[count - 1], sizeof log.lastMidi);
    });
    p[kProcessProcessInPlace] = E(+[](Table, float**, int, int*) {});
    // Halves both channels, so 0.8 in gives 0.4 out and processed sound can be told from a plain
    // copy.
    p[kProcessProcessBlock] = E(+[](Table, float** in, float** out, int frames, int*) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) out[c][i] = 0.5f * in[c][i];
    });
    p[kProcessGetParameterCount] = E(+[](Table) { return kParameters; });
    p[kProcessGetParameterName] = E(+[](Table, int i) { return kNames[i]; });
    p[kProcessGetParameterDisplay] = E(+[](Table, int) { return "shown"; });
    p[kProcessGetParameterValue] = E(+[](Table t, int i) { return P(t)->values[i]; });
    p[kProcessGetParameterNormalized] = E(+[](Table t, int i) { return P(t)->values[i]; });
    p[kProcessSetParameterValue] = E(+[](Table t, int i, float v) { P(t)->values[i] = v; });
    p[kProcessSetParameterNormalized] = E(+[](Table t, int i, float v) { P(t)->values[i] = v; });
    p[kProcessGetParameterTextForValue] = E(+[](Table, int, float) { return ""; });
    p[kProcessGetParameterValueForText] = E(+[](Table, int, const char*) { return 0.0f; });
    p[kProcessSetState] = E(+[](Table t, const char* text, int length) {
        log.lastStateLength = length;
        ++log.setStates;
        // The text ends at its first zero or at the given length, whichever comes first, so
        // padding after the terminator does not enter the state.
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(length) && text[n] != 0) ++n;
        // Text that does not begin like an XML declaration leaves the old state standing, although
        // the call was already logged above.
        if (n >= 5 && std::memcmp(text, "<?xml", 5) == 0) P(t)->state.assign(text, n);
    });
    p[kProcessGetState] = E(+[](Table t, void** out) {
        // Throws before anything is touched, so a failed request neither counts in getStates nor
        // changes the lent buffer.
        if (log.throwInGetState) throw std::bad_alloc();
        Process* self = P(t);
        self->lent.assign(self->state.begin(), self->state.end());
        // The terminating zero is part of the returned size: a state of 60 characters reports 61.
        self->lent.push_back(0);
        *out = self->lent.data();
        ++log.getStates;
        return static_cast<int>(self->lent.size());
    });
    // Overwrites the lent bytes without changing their number. A caller that still reads the
    // pointer after releasing it therefore finds X's instead of the state.
    p[kProcessReleaseState] = E(+[](Table t) { P(t)->lent.assign(P(t)->lent.size(), 'X'); });

    Entry* e = editor.entries;
    e[kEditorGetProcess] = E(+[](Table) { return static_cast<Table>(process.entries); });
    e[kEditorGetSize] = E(+[](Table, int* w, int* h) {
        *w = 851;
        *h = 510;
    });
    e[kEditorSetPosition] = E(+[](Table, int, int) {});
    e[kEditorSetFlagA] = E(+[](Table, int f) { log.flagA = f; });
    e[kEditorSetFlagB] = E(+[](Table, int f) { log.flagB = f; });
    e[kEditorOpen] = E(+[](Table, void* parent) {
        // The argument is the address of a window handle, not the handle itself, so it is read
        // through once before being logged.
        log.openParent = parent ? *static_cast<void**>(parent) : nullptr;
        return ++log.editorOpens;
    });
    e[kEditorClose] = E(+[](Table) { ++log.editorCloses; });
    e[kEditorIdle] = E(+[](Table) {});
    e[kEditorRefresh] = E(+[](Table) {});
    e[kEditorInvalidate] = E(+[](Table, int, int, int, int) {});
    e[kEditorMouseDown] = E(+[](Table, int, int, int, int) {});
    e[kEditorMouseUp] = E(+[](Table, int, int, int, int) {});
    e[kEditorMouseMove] = E(+[](Table, int, int, int) {});
    e[kEditorKeyEvent] = E(+[](Table, int, int, int) { return 0; });

    plugIn[kPlugInIsValid] = E(+[](Table) { return 1; });
    plugIn[kPlugInCreateProcess] = E(+[](Table, Table host, int flags) -> Table {
        // Refused before the host is noted or the process counted, so a failed create leaves no
        // trace in the log.
        if (flags != 0) return nullptr;
        log.host = host;
        ++log.processes;
        return process.entries;
    });
    // Only the count goes down; which process was passed does not matter, as there is just one.
    plugIn[kPlugInDestroyProcess] = E(+[](Table, Table) {
        --log.processes;
        return 0;
    });
    plugIn[kPlugInGetGUI] = E(+[](Table, Table) { return static_cast<Table>(editor.entries); });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Table SPM2Acquire(int version, int* outVersion) {
    // A refused acquire takes no reference and leaves outVersion unwritten, so the caller owes no
    // release for it.
    if (version != kInterfaceVersion || log.nullAcquire) return nullptr;
    if (outVersion) *outVersion = kInterfaceVersion;
    // The tables are filled when the count leaves zero, before the caller gets any of them.
    if (log.references++ == 0) Fill();
    log.referenceHistory.push_back(log.references);
    return plugIn;
}

extern "C" __attribute__((visibility("default"))) int SPM2Release() {
    --log.references;
    // Overwritten at each release, so the final one decides: destroying the process first leaves 0
    // here, releasing the library first leaves 1.
    log.processesAtLastRelease = log.processes;
    log.referenceHistory.push_back(log.references);
    return log.references;
}

// The pointer leads into this library's own data and must not be used once the library is
// unloaded.
extern "C" __attribute__((visibility("default"))) FakeEngineLog* FakeEngineLogOf() { return &log; }
