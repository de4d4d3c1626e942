/*
 * Presents the amp engine to a VST host: host calls become calls through the engine's function
 * tables, and the engine's tempo and automation requests come back through the Host overrides. The
 * constructor loads the library, creates the process and its editor and fills the programs;
 * destruction takes these down in reverse. The engine holds the live sound of the current program,
 * while programs_ holds stored states, so the live state is stored before a program change or a
 * bank write. CreateEffect is the entry point and turns exceptions into a null effect.
 */
#include "plugins/shell/Shell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace Wrapfold {

namespace {

using namespace Vosk::SPM2;

// Texts copied for the host: 31 characters and the terminator, as the shell's own copies have
// always been; program names 23 and the terminator.
constexpr std::size_t kTextLimit = 31;
constexpr std::size_t kLongTextLimit = 63;
constexpr std::size_t kProgramNameLimit = Vst::kVstMaxProgNameLen - 1;

// These helpers fix the function type for a table entry, so the entry passed in must be one with
// that signature. The process table is also the call's first argument.
const char* Text(Table process, int entry) {
    return At<ProcessFn::GetText>(process, entry)(process);
}
int Int(Table process, int entry) { return At<ProcessFn::GetInt>(process, entry)(process); }
void SetInt(Table process, int entry, int value) {
    At<ProcessFn::SetInt>(process, entry)(process, value);
}
void Notify(Table process, int entry) { At<ProcessFn::Notify>(process, entry)(process); }

// Every editor shares the size of the first one ever asked for.
Vst::ERect sharedRect{};
bool sharedRectSet = false;

// By the VST convention 1 means yes, -1 no and 0 not known. The constructor copies these pairs
// into canDo_ for lookup.
const std::pair<const char*, Vst::Int32> kCanDo[] = {
    {"sendVSTEvents", -1},
    {"sendVSTMidiEvent", -1},
    {"sendVSTTimeInfo", -1},
    {"receiveVSTEvents", -1},
    {"receiveVSTMidiEvent", -1},
    {"receiveVSTTimeInfo", -1},
    {"offline", 0},
    {"plugAsChannelInsert", 1},
    {"plugAsSend", -1},
    {"mixDryWet", -1},
    {"noRealTime", -1},
    {"multipass", -1},
    {"metapass", -1},
    {"1in1out", 0},
    {"1in2out", 0},
    {"2in1out", 0},
    {"2in2out", 0},
    {"2in4out", 0},
    {"4in2out", 0},
    {"4in4out", 0},
    {"4in8out", 0},
    {"8in4out", 0},
    {"conformsToWindowRules", 0},
    {"bypass", 0},
};

}  // namespace

Editor::Editor(VST* effect, Table editor) : Vst::Editor(effect), editorTable_(editor) {}

// The host receives a pointer to the shared rectangle, which stays valid after this editor is
// gone. ERect runs top, left, bottom, right, so the height comes before the width.
bool Editor::getRect(Vst::ERect** rect) {
    int width = 0, height = 0;
    At<EditorFn::GetSize>(editorTable_, kEditorGetSize)(editorTable_, &width, &height);
    if (!sharedRectSet) {
        sharedRect = {0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
        sharedRectSet = true;
    }
    *rect = &sharedRect;
    return true;
}

// The engine is given the address of systemWindow_, not the handle itself. The parent is therefore
// stored in the member first, and that address stays good after this call returns.
bool Editor::open(void* parent) {
    systemWindow_ = parent;
    At<EditorFn::SetFlag>(editorTable_, kEditorSetFlagA)(editorTable_, 0);
    At<EditorFn::SetFlag>(editorTable_, kEditorSetFlagB)(editorTable_, 0);
    At<EditorFn::Open>(editorTable_, kEditorOpen)(editorTable_, &systemWindow_);
    return true;
}

void Editor::close() {
    At<EditorFn::Notify>(editorTable_, kEditorClose)(editorTable_);
    systemWindow_ = nullptr;
}

void Editor::idle() { At<EditorFn::Notify>(editorTable_, kEditorIdle)(editorTable_); }

// The steps depend on each other: the library supplies the plug-in table, that table creates the
// process, and the process answers the questions about parameters, channels and flags. A throw
// here skips ~VST, so each failure path has to undo what was done by then.
VST::VST(Vst::HostCallback host, const std::string& baseName)
    : Vst::AudioEffect(host, kProgramCount, 0), pairs_(kEventPairs), programs_(kProgramCount) {
    // What is thrown is a text pointer, not a std::exception, so CreateEffect takes its silent
    // branch: LoadModule has already reported the failure.
    if (!LoadModule(baseName)) throw "Error: Can't load SPM";
    process_ =
        At<PlugInFn::CreateProcess>(PlugIn(), kPlugInCreateProcess)(PlugIn(), HostTable(), 0);
    // LoadModule succeeded, so nothing has been reported yet and the install error is shown here.
    // After this unload the base destructor finds no plug-in and does nothing more.
    if (process_ == nullptr) {
        ShowInstallError();
        UnloadModule();
        throw "Error: Can't load SPM";
    }
    // From here on the engine holds a process of ours: a throw would leave it running while the
    // base's unload releases and unmaps the engine, so the process goes first.
    try {
        editorTable_ = At<PlugInFn::GetGUI>(PlugIn(), kPlugInGetGUI)(PlugIn(), process_);
        effect_.numParams = std::max(0, Int(process_, kProcessGetParameterCount));
        std::string id;
        // A missing value is treated like a short one, and UniqueIdOf turns both into its 'none'
        // code.
        if (!RegistryReadString(baseName, "VstID", id)) id.clear();
        setUniqueID(UniqueIdOf(id));
        setNumInputs(Int(process_, kProcessGetInputCount));
        setNumOutputs(Int(process_, kProcessGetOutputCount));
        canProcessReplacing(true);
        programsAreChunks(true);
        // Bit 0 marks a synth and bit 1 a wish for events: a value of 3 sets both, a value of 2
        // only asks for events.
        const int flags = Int(process_, kProcessGetFlags);
        isSynth((flags & 1) != 0);
        if (flags & 2) wantEvents(1);
        if (editorTable_ != nullptr) setEditor(new Editor(this, editorTable_));
        for (const auto& [text, answer] : kCanDo) canDo_.emplace(text, answer);

        // The engine's starting state must be stored first, because copyProgram copies the record
        // and not the live engine. The names come last, since copyProgram would overwrite them
        // with the current program's name.
        storeProgramState();
        for (int i = 1; i < kProgramCount; ++i) copyProgram(i);
        for (int i = 0; i < kProgramCount; ++i)
            programs_[static_cast<std::size_t>(i)].name = "Program " + std::to_string(i);
    } catch (...) {
        destroyProcess();
        throw;
    }
}

// The process goes while the library that holds its code is still loaded. The base destructor
// would unload too, but it runs only after this one, when the second unload finds nothing to do.
VST::~VST() {
    destroyProcess();
    UnloadModule();
}

// Also runs from the constructor's catch block, when the editor may not have been made yet.
// Clearing process_ makes a second call harmless.
void VST::destroyProcess() {
    // The editor goes before the engine that its table belongs to.
    setEditor(nullptr);
    editorTable_ = nullptr;
    if (process_ == nullptr) return;
    At<PlugInFn::DestroyProcess>(PlugIn(), kPlugInDestroyProcess)(PlugIn(), process_);
    process_ = nullptr;
}

// Reached from the engine through the host table's tempo entry. A host that gives no time
// information yields 0.0, so the engine's side must accept that value.
double VST::GetTempo() {
    const Vst::VstTimeInfo* info = getTimeInfo(Vst::kVstTempoValid);
    return info != nullptr ? info->tempo : 0.0;
}

// Reached from the engine through the host table's automate entry. Only the normalized value is
// passed on, since VST automation carries values from 0 to 1; the plain value is dropped.
void VST::Automate(int index, float, float normalized) {
    if (host_ != nullptr) host_(&effect_, Vst::audioMasterAutomate, index, 0, nullptr, normalized);
}

// The mirror of resume: what was resumed last is suspended first, and then processing stops.
void VST::suspend() {
    Notify(process_, kProcessSuspend);
    Notify(process_, kProcessStopProcessing);
}

// Pins count from 0, so pin 1 is the second channel: connected it gives 2 channels, otherwise 1.
// The channel counts are set before processing starts. The flags are read again here, so the
// request for events is renewed at each resume.
void VST::resume() {
    SetInt(process_, kProcessSetInputChannels, isInputConnected(1) ? 2 : 1);
    SetInt(process_, kProcessSetOutputChannels, isOutputConnected(1) ? 2 : 1);
    Notify(process_, kProcessStartProcessing);
    Notify(process_, kProcessResume);
    if (Int(process_, kProcessGetFlags) & 2) wantEvents(1);
}

// The rate goes to both the effect's base class and the engine; setBlockSize does the same for the
// block size.
void VST::setSampleRate(float rate) {
    Vst::AudioEffect::setSampleRate(rate);
    At<ProcessFn::SetSampleRate>(process_, kProcessSetSampleRate)(process_, rate);
}

void VST::setBlockSize(Vst::Int32 frames) {
    Vst::AudioEffect::setBlockSize(frames);
    SetInt(process_, kProcessSetBlockSize, frames);
}

// The engine's entry takes the address of an int as its last argument. Nothing reads it after the
// call, so a local is enough.
void VST::processReplacing(float** inputs, float** outputs, Vst::Int32 frames) {
    int reserved = 0;
    At<ProcessFn::ProcessBlock>(process_, kProcessProcessBlock)(process_, inputs, outputs, frames,
                                                                &reserved);
}

// The accumulating entry writes over the outputs too: the engine has no adding path.
void VST::process(float** inputs, float** outputs, Vst::Int32 frames) {
    processReplacing(inputs, outputs, frames);
}

// Gathers the host's MIDI events into pairs_ and hands them to the engine in batches of at most
// kEventPairs, keeping their order and frame offsets. Null entries and other event types are
// skipped, and a negative count is treated as zero.
Vst::Int32 VST::processEvents(Vst::VstEvents* events) {
    const auto deliver = [this](int count) {
        At<ProcessFn::ProcessMidiEvents>(process_, kProcessProcessMidiEvents)(process_,
                                                                              pairs_.data(), count);
    };
    int count = 0;
    bool delivered = false;
    const int total = std::max(0, events->numEvents);
    for (int i = 0; i < total; ++i) {
        const Vst::VstEvent* event = events->events[i];
        if (event == nullptr || event->type != Vst::kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const Vst::VstMidiEvent*>(event);
        MidiRecord& pair = pairs_[static_cast<std::size_t>(count)];
        pair.frame = midi->deltaFrames;
        std::memcpy(pair.bytes, midi->midiData, sizeof pair.bytes);
        // Delivering as soon as the buffer is full keeps the next write inside pairs_. One event
        // more than kEventPairs makes two deliveries, a full one and one of a single event.
        if (++count == kEventPairs) {
            deliver(count);
            delivered = true;
            count = 0;
        }
    }
    // A block without MIDI events still delivers one empty list. When the events filled the last
    // batch exactly, count is 0 and delivered is true, so no empty call follows.
    if (count > 0 || !delivered) deliver(count);
    return 1;
}

void VST::setParameter(Vst::Int32 index, float value) {
    // A non-finite value has no place on any parameter's scale; the old value stays rather than
    // a NaN that the host would read back and store in its automation.
    if (IsParameter(index) && std::isfinite(value))
        At<ProcessFn::SetIndexedFloat>(process_, kProcessSetParameterNormalized)(process_, index,
                                                                                 value);
}

// An index that IsParameter refuses reads as 0.0 and never reaches the engine.
float VST::getParameter(Vst::Int32 index) {
    if (!IsParameter(index)) return 0.0f;
    return At<ProcessFn::GetIndexedFloat>(process_, kProcessGetParameterNormalized)(process_,
                                                                                    index);
}

// A refused index gives an empty text instead of a call into the engine; getParameterDisplay
// follows the same rule.
void VST::getParameterName(Vst::Int32 index, char* text) {
    Vst::copyText(text,
                  IsParameter(index) ? At<ProcessFn::GetIndexedText>(
                                           process_, kProcessGetParameterName)(process_, index)
                                     : "",
                  kTextLimit);
}

void VST::getParameterDisplay(Vst::Int32 index, char* text) {
    Vst::copyText(text,
                  IsParameter(index) ? At<ProcessFn::GetIndexedText>(
                                           process_, kProcessGetParameterDisplay)(process_, index)
                                     : "",
                  kTextLimit);
}

// Only indexes of real parameters: an index below 0 is no parameter either.
bool VST::canParameterBeAutomated(Vst::Int32 index) {
    return index >= 0 && index < Int(process_, kProcessGetParameterCount);
}

bool VST::getEffectName(char* text) {
    Vst::copyText(text, Text(process_, kProcessGetName), kTextLimit);
    return true;
}

bool VST::getVendorString(char* text) {
    Vst::copyText(text, Text(process_, kProcessGetVendor), kLongTextLimit);
    return true;
}

// The same engine text as getEffectName, with the longer limit.
bool VST::getProductString(char* text) {
    Vst::copyText(text, Text(process_, kProcessGetName), kLongTextLimit);
    return true;
}

// A question missing from the table gets the same 0 as the entries listed as not known.
Vst::Int32 VST::canDo(const char* text) {
    const auto found = canDo_.find(text);
    return found == canDo_.end() ? 0 : found->second;
}

// Copies the live engine state into the current program's record. The record is cleared first, so
// when the engine gives no state it ends up empty, which applyState skips, rather than keeping an
// outdated one.
void VST::storeProgramState() {
    auto& record = programs_[static_cast<std::size_t>(current_)];
    record.state.clear();
    void* state = nullptr;
    const int length = At<ProcessFn::GetState>(process_, kProcessGetState)(process_, &state);
    if (length <= 0 || state == nullptr) return;
    const auto* bytes = static_cast<const char*>(state);
    record.state.assign(bytes, bytes + length);
    // Released only after the copy, because the bytes belong to the engine until then.
    Notify(process_, kProcessReleaseState);
}

// An empty record means no state was stored, and the engine then keeps the sound it has.
void VST::applyState(const std::vector<char>& state) {
    if (state.empty()) return;
    At<ProcessFn::SetState>(process_, kProcessSetState)(process_, state.data(),
                                                        static_cast<int>(state.size()));
}

void VST::setProgram(Vst::Int32 program) {
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, far above 99.
    // Choosing the current program again returns early, so edits in the engine are not replaced by
    // the stored state.
    if (static_cast<std::uint32_t>(program) >= kProgramCount || program == current_) return;
    // Must run before current_ changes, or the edits of the program being left would be stored
    // under the new one.
    storeProgramState();
    current_ = program;
    curProgram_ = program;
    applyState(programs_[static_cast<std::size_t>(program)].state);
}

void VST::setProgramName(const char* name) {
    programs_[static_cast<std::size_t>(current_)].name = name;
}

void VST::getProgramName(char* text) {
    Vst::copyText(text, programs_[static_cast<std::size_t>(current_)].name.c_str(),
                  kProgramNameLimit);
}

bool VST::getProgramNameIndexed(Vst::Int32, Vst::Int32 index, char* text) {
    if (static_cast<std::uint32_t>(index) >= kProgramCount) return false;
    Vst::copyText(text, programs_[static_cast<std::size_t>(index)].name.c_str(), kProgramNameLimit);
    return true;
}

bool VST::copyProgram(Vst::Int32 destination) {
    if (static_cast<std::uint32_t>(destination) >= kProgramCount) return false;
    if (destination == current_) return true;
    const auto& source = programs_[static_cast<std::size_t>(current_)];
    auto& target = programs_[static_cast<std::size_t>(destination)];
    target.name = source.name;
    target.state = source.state;
    return true;
}

// The host gets a pointer into a member and does not own it. Presets and banks use separate
// buffers, so asking for one leaves the pointer to the other valid.
Vst::Int32 VST::getChunk(void** data, bool isPreset) {
    if (isPreset) {
        // A copy of our own: the engine's buffer would be freed by its next state request, and
        // the host may keep the pointer until it asks again.
        void* state = nullptr;
        const int length = At<ProcessFn::GetState>(process_, kProcessGetState)(process_, &state);
        if (length <= 0 || state == nullptr) return 0;
        const auto* bytes = static_cast<const char*>(state);
        presetChunk_.assign(bytes, bytes + length);
        Notify(process_, kProcessReleaseState);
        *data = presetChunk_.data();
        return static_cast<Vst::Int32>(presetChunk_.size());
    }
    // Brings the current program's record up to date, so edits made since the last program change
    // are in the bank.
    storeProgramState();
    bankChunk_ = WriteBank(programs_);
    *data = bankChunk_.data();
    return static_cast<Vst::Int32>(bankChunk_.size());
}

// Takes either a single engine state or a whole bank. A state goes straight to the engine, and the
// current program's record receives it at the next storeProgramState. A null or empty chunk
// changes nothing.
Vst::Int32 VST::setChunk(void* data, Vst::Int32 size, bool isPreset) {
    if (data == nullptr || size <= 0) return 0;
    const auto length = static_cast<std::size_t>(size);
    if (isPreset || LooksLikeState(data, length)) {
        At<ProcessFn::SetState>(process_, kProcessSetState)(process_,
                                                            static_cast<const char*>(data), size);
        return 0;
    }
    std::uint64_t announced = 0;
    const int replaced = ReadBank(data, length, programs_, &announced);
    // A bank announcing 250 programs is expected to fill only the 100 there are, so the surplus
    // alone raises no message.
    const std::uint64_t expected = std::min<std::uint64_t>(announced, kProgramCount);
    // The length has its own test because a chunk under 4 bytes announces 0 and replaces 0, which
    // the comparison would pass as complete.
    if (length < 4 || static_cast<std::uint64_t>(replaced) < expected) {
        std::fprintf(stderr,
                     "Wrapfold: a bank chunk of %zu bytes held %d whole programs of the %llu it "
                     "announces; the programs after them keep what they held\n",
                     length, replaced, static_cast<unsigned long long>(announced));
    }
    // The engine holds edits not yet stored in the current program's record: only a program
    // the bank really replaced may overwrite them.
    if (current_ < replaced) applyState(programs_[static_cast<std::size_t>(current_)].state);
    return 0;
}

// Nothing is built unless the host answers the version question with a nonzero value; the question
// carries a null effect because none exists yet. On success the VST object lives on after this
// call, reached through the AEffect returned.
Vst::AEffect* CreateEffect(Vst::HostCallback host, const std::string& baseName) {
    try {
        if (host == nullptr || host(nullptr, Vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        return (new VST(host, baseName))->getAeffect();
    } catch (const std::exception& error) {
        // Not an install error (that one has been reported): say what went wrong instead.
        std::fprintf(stderr, "Wrapfold: the effect could not be created: %s\n", error.what());
        return nullptr;
    } catch (...) {
        // The install error has been reported; nothing may unwind into the host.
        return nullptr;
    }
}

}  // namespace Wrapfold
