// Host calls as the engine receives them, with the recording engine behind the shell: fixed
// answers, text limits, host indexes, event repacking, the editor table, programs and chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/SharedLibrary.h"
#include "platform/vst/VstHost.h"
#include "plugins/shell/Shell.h"
#include "plugins/shell/tests/ShellTestKit.h"
#include "plugins/shell/tests/fake/FakeEngineLog.h"

namespace {

using namespace ShellTest;

// Drives the shell through the effect's dispatcher and function pointers, as a host would, then
// checks what arrived at the far side. That evidence comes from two places: the log kept inside
// the fake engine's shared object, read through log_, and the shell's own program records, read
// through vst_. Each test gets a new effect and a cleared log, so counts and states do not carry
// over from one test to the next. The order is fixed: engine installed, library mapped, log
// cleared, effect created, and at the end the effect closed while held_ still keeps the library
// mapped.
class Forwarding : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string fake = Place(FAKE_ENGINE_SO, "Forwarding.so");
        ASSERT_TRUE(Install(fake, "Forwarding"));
        ASSERT_TRUE(held_.Open(fake));
        log_ = reinterpret_cast<FakeEngineLogFn>(held_.Symbol("FakeEngineLogOf"))();
        *log_ = FakeEngineLog{};
        effect_ = Wrapfold::CreateEffect(&Host::Callback, "Forwarding");
        ASSERT_NE(effect_, nullptr);
        // VST has two base classes, so the untyped object pointer is first cast back to
        // AudioEffect and only then down to VST. A direct cast from the untyped pointer would skip
        // any base-class offset.
        vst_ = static_cast<Wrapfold::VST*>(static_cast<Vst::AudioEffect*>(effect_->object));
    }
    void TearDown() override {
        // A failed assertion in SetUp skips the test body but not TearDown, so effect_ can still
        // be null here.
        if (effect_) Vst::dispatch(effect_, Vst::effClose);
    }
    Vst::IntPtr Dispatch(Vst::Int32 opcode, Vst::Int32 index = 0, Vst::IntPtr value = 0,
                         void* ptr = nullptr) {
        return Vst::dispatch(effect_, opcode, index, value, ptr);
    }
    // A list of `midi` note events and `sysex` dumps, interleaved.
    struct Events {
        Events(int midi, int sysex)
            : notes(static_cast<std::size_t>(midi)), dumps(static_cast<std::size_t>(sysex)) {
            const std::size_t total = notes.size() + dumps.size();
            // The event pointers run on past the end of the struct, so one block holds the header
            // plus room for all of them. It comes from the global operator new and therefore needs
            // the matching deleter below.
            list.reset(static_cast<Vst::VstEvents*>(
                ::operator new(sizeof(Vst::VstEvents) + total * sizeof(void*))));
            list->numEvents = static_cast<Vst::Int32>(total);
            std::size_t n = 0, d = 0;
            for (std::size_t i = 0; i < total; ++i) {
                // Dumps take the odd positions while they last, and every position once the notes
                // are used up. Three notes and two dumps give note, dump, note, dump, note; no
                // notes and four dumps give dumps only.
                if (d < dumps.size() && (i % 2 == 1 || n == notes.size())) {
                    dumps[d].type = Vst::kVstSysExType;
                    list->events[i] = reinterpret_cast<Vst::VstEvent*>(&dumps[d++]);
                } else {
                    auto& note = notes[n];
                    note.type = Vst::kVstMidiType;
                    // The frame is the note's own number, which keeps long lists distinguishable
                    // where the pitch byte wraps: note 4999 has frame 4999 but pitch 4999 & 0x7F =
                    // 7.
                    note.deltaFrames = static_cast<Vst::Int32>(n);
                    note.midiData[0] = static_cast<char>(0x90);
                    note.midiData[1] = static_cast<char>(n & 0x7F);
                    note.midiData[2] = 100;
                    list->events[i] = reinterpret_cast<Vst::VstEvent*>(&notes[n++]);
                }
            }
        }
        struct Free {
            void operator()(Vst::VstEvents* p) const { ::operator delete(p); }
        };
        // Both vectors get their final size in the constructor's initialisers. The list holds
        // pointers to their elements, so growing either one later would leave those pointers
        // dangling.
        std::vector<Vst::VstMidiEvent> notes;
        std::vector<Vst::VstMidiSysexEvent> dumps;
        std::unique_ptr<Vst::VstEvents, Free> list;
    };
    // Only the first midiCalls entries count. A test starts a new series by zeroing midiCalls
    // alone; older entries beyond it are ignored.
    std::vector<int> MidiCounts() const {
        return {log_->midiCounts, log_->midiCounts + log_->midiCalls};
    }

    // log_ points into this library's memory, so the library has to stay open for as long as the
    // log is read.
    quillfen::platform::SharedLibrary held_;
    FakeEngineLog* log_ = nullptr;
    Vst::AEffect* effect_ = nullptr;
    Wrapfold::VST* vst_ = nullptr;
};

// The capability texts match exactly, including case: "receiveVSTEvents" gives -1, while
// "receiveVstEvents" is unknown and gives 0.
TEST_F(Forwarding, FixedAnswersAndCanDo) {
    const std::pair<const char*, int> cases[] = {
        {"plugAsChannelInsert", 1},
        {"receiveVSTEvents", -1},
        {"receiveVstEvents", 0},
        {"offline", 0},
        {"8in8out", 0},
        {"bypass", 0},
        {"PLUGASCHANNELINSERT", 0},
        {"sendVSTTimeInfo", -1},
    };
    for (const auto& [text, answer] : cases) {
        EXPECT_EQ(Dispatch(Vst::effCanDo, 0, 0, const_cast<char*>(text)), answer) << text;
    }
    // The shell's keysRequired returns true, yet the opcode answers 0, because the interface
    // inverts the value on its way to the host.
    EXPECT_EQ(Dispatch(Vst::effKeysRequired), 0);  // the interface's "keys required"
    EXPECT_EQ(Dispatch(Vst::effGetVendorVersion), 1000);
    EXPECT_EQ(Dispatch(Vst::effGetPlugCategory), Vst::kPlugCategEffect);
    EXPECT_EQ(effect_->numInputs, 2);
    EXPECT_EQ(effect_->numOutputs, 2);
    EXPECT_EQ(effect_->numPrograms, 100);
    EXPECT_EQ(effect_->numParams, 4);
    EXPECT_EQ(effect_->uniqueID, 0x566F5766);  // "VoWf", the install script's default
    EXPECT_TRUE(effect_->flags & Vst::effFlagsProgramChunks);
    EXPECT_TRUE(effect_->flags & Vst::effFlagsCanReplacing);
    EXPECT_TRUE(effect_->flags & Vst::effFlagsHasEditor);

    char text[80];
    // The filler makes a missing terminator visible. The engine's name has 46 characters: the
    // effect name is cut to 31 plus the terminator, while the product string passes whole.
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(Dispatch(Vst::effGetEffectName, 0, 0, text), 1);
    EXPECT_EQ(std::string(text),
              std::string("Fake engine with a name longer than thirty-two").substr(0, 31));
    EXPECT_EQ(Dispatch(Vst::effGetProductString, 0, 0, text), 1);
    EXPECT_STREQ(text, "Fake engine with a name longer than thirty-two");

    Dispatch(Vst::effMainsChanged, 0, 1);
    EXPECT_EQ(log_->inputChannels, 2);
    EXPECT_EQ(log_->outputChannels, 2);
}

TEST_F(Forwarding, ParameterIndexesOutsideTheCountGiveNothingAndChangeNothing) {
    effect_->setParameter(effect_, 2, 0.75f);
    EXPECT_FLOAT_EQ(effect_->getParameter(effect_, 2), 0.75f);
    char text[40];
    Dispatch(Vst::effGetParamName, 2, 0, text);
    EXPECT_STREQ(text, "Gamma");
    // With four parameters the valid indexes are 0 to 3, so -1 and 4 sit just outside either end
    // and 1000 lies far beyond.
    for (int index : {-1, 4, 1000}) {
        effect_->setParameter(effect_, index, 0.5f);
        EXPECT_EQ(effect_->getParameter(effect_, index), 0.0f);
        // The old text must be gone afterwards: an empty result shows that the shell wrote a
        // terminator and did not merely leave the buffer alone.
        std::strcpy(text, "old");
        Dispatch(Vst::effGetParamName, index, 0, text);
        EXPECT_STREQ(text, "") << index;
        std::strcpy(text, "old");
        Dispatch(Vst::effGetParamDisplay, index, 0, text);
        EXPECT_STREQ(text, "") << index;
        EXPECT_FALSE(vst_->canParameterBeAutomated(index)) << index;
    }
    EXPECT_TRUE(vst_->canParameterBeAutomated(0));
    EXPECT_TRUE(vst_->canParameterBeAutomated(3));
    // Shows that no refused write was clamped or wrapped onto a real parameter; only index 2 holds
    // the value set at the start.
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(effect_->getParameter(effect_, index), index == 2 ? 0.75f : 0.0f);
    }
}

TEST_F(Forwarding, EngineAutomationReachesTheHostWithTheNormalisedValue) {
    Host::Automations().clear();
    ASSERT_NE(log_->host, nullptr);
    // Calls back the way the engine does, by fetching the function from the host object's table
    // and passing that object explicitly as the first argument. Of the two values, 250 is the
    // plain one and 0.25 the normalised one; the host must see only the latter.
    Vosk::SPM2::At<Vosk::SPM2::HostFn::Automate>(log_->host, Vosk::SPM2::kHostAutomate)(
        log_->host, 3, 250.0f, 0.25f);
    ASSERT_EQ(Host::Automations().size(), 1u);
    EXPECT_EQ(Host::Automations()[0], std::make_pair(3, 0.25f));
    EXPECT_FLOAT_EQ(Vosk::SPM2::At<Vosk::SPM2::HostFn::GetTempo>(
                        log_->host, Vosk::SPM2::kHostGetTempo)(log_->host),
                    120.0f);
}

TEST_F(Forwarding, EventsArePackedAsMidiPairsInPieces) {
    struct Case {
        int midi, sysex;
        std::vector<int> expected;
    };
    // Dumps are dropped and do not count towards a piece, so 5000 notes and 7 dumps give 4096 +
    // 904 = 5000. A list without notes still makes one call with a count of zero, and exactly 4096
    // notes make one call with no empty one after it.
    const Case cases[] = {
        {3, 2, {3}},       {0, 0, {0}}, {0, 4, {0}}, {600, 0, {600}}, {5000, 7, {4096, 904}},
        {4096, 0, {4096}},
    };
    for (const auto& [midi, sysex, expected] : cases) {
        const Events events(midi, sysex);
        log_->midiCalls = 0;
        EXPECT_EQ(Dispatch(Vst::effProcessEvents, 0, 0, events.list.get()), 1);
        EXPECT_EQ(MidiCounts(), expected);
        // Comparing the last pair shows that order and content survive the split: with 5000 notes
        // it must be note 4999, from the end of the second piece.
        if (!events.notes.empty()) {
            const auto& last = events.notes.back();
            EXPECT_EQ(log_->lastMidi.frame, last.deltaFrames);
            EXPECT_EQ(std::memcmp(log_->lastMidi.bytes, last.midiData, 4), 0);
        }
    }
}

TEST_F(Forwarding, TheEditorGoesThroughTheEditorTable) {
    Vst::ERect* rect = nullptr;
    EXPECT_EQ(Dispatch(Vst::effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 851);
    EXPECT_EQ(rect->bottom - rect->top, 510);
    // A made-up handle; the test compares its value and never dereferences it.
    void* window = reinterpret_cast<void*>(0x2a00005);
    EXPECT_EQ(Dispatch(Vst::effEditOpen, 0, 0, window), 1);
    EXPECT_EQ(log_->flagA, 0);
    EXPECT_EQ(log_->flagB, 0);
    EXPECT_EQ(log_->editorOpens, 1);
    EXPECT_EQ(log_->openParent, window);  // the handle, passed by address
    Dispatch(Vst::effEditIdle);
    Dispatch(Vst::effEditClose);
    EXPECT_EQ(log_->editorCloses, 1);
}

TEST_F(Forwarding, ProcessingWritesTheEngineOutputOverTheHostBuffers) {
    // The fake engine halves its input, so 1.0 becomes 0.5. The initial 9.0 would expose an
    // untouched buffer, and adding on the second call would give 1.0.
    std::vector<float> inL(64, 1.0f), inR(64, -1.0f), outL(64, 9.0f), outR(64, 9.0f);
    float* ins[] = {inL.data(), inR.data()};
    float* outs[] = {outL.data(), outR.data()};
    effect_->processReplacing(effect_, ins, outs, 64);
    EXPECT_EQ(outL[10], 0.5f);
    effect_->process(effect_, ins, outs, 64);  // accumulating entry: written over, not added
    EXPECT_EQ(outL[10], 0.5f);
    EXPECT_EQ(outR[63], -0.5f);
}

// --- programs and chunks -----------------------------------------------------------------------

std::string StateOf(const Wrapfold::ProgramRecord& record) {
    // Copies every byte, including a trailing terminator, so comparisons cover the stored state
    // exactly.
    return {record.state.begin(), record.state.end()};
}
// Builds a state that opens as the engine's own do; that beginning is what lets setChunk tell a
// state from a bank. The name makes states distinguishable. The terminator is not part of the
// result, so callers add it through the size or an extra character.
std::string Preset(const std::string& name) {
    return "<?xml version=\"1.0\" standalone='no'>\n<Preset PresetName=\"" + name + "\"/>";
}

TEST_F(Forwarding, ProgramsStartAsCopiesOfTheEngineState) {
    char name[40];
    for (int i : {0, 1, 57, 99}) {
        EXPECT_EQ(Dispatch(Vst::effGetProgramNameIndexed, i, 0, name), 1);
        EXPECT_EQ(std::string(name), "Program " + std::to_string(i));
        EXPECT_EQ(StateOf(vst_->Program(i)), StateOf(vst_->Program(0)));
    }
    EXPECT_EQ(Dispatch(Vst::effGetProgramNameIndexed, 100, 0, name), 0);
    EXPECT_EQ(Dispatch(Vst::effGetProgramNameIndexed, -1, 0, name), 0);
    EXPECT_FALSE(vst_->copyProgram(100));

    // A long name stays whole in the record and reaches the host cut to 23 characters.
    const std::string thirty = "A name of exactly thirty chars";
    ASSERT_EQ(thirty.size(), 30u);
    Dispatch(Vst::effSetProgramName, 0, 0, const_cast<char*>(thirty.c_str()));
    EXPECT_EQ(vst_->Program(0).name, thirty);
    Dispatch(Vst::effGetProgramName, 0, 0, name);
    // The host gets "A name of exactly thirt", 23 characters and a terminator.
    EXPECT_EQ(std::string(name), thirty.substr(0, 23));
}

TEST_F(Forwarding, SwitchingProgramsKeepsTheEdit) {
    const std::string edit = Preset("edited");
    // Index 1 selects the preset chunk and index 0 the bank. The size is one more than the text so
    // that the terminator travels along.
    EXPECT_EQ(Dispatch(Vst::effSetChunk, 1, static_cast<Vst::IntPtr>(edit.size() + 1),
                       const_cast<char*>(edit.c_str())),
              0);
    EXPECT_EQ(log_->lastStateLength, static_cast<int>(edit.size() + 1));
    // Leaving program 0 has to save the live engine state into its record; coming back loads that
    // record into the engine again. Without the save the edit would be lost here.
    Dispatch(Vst::effSetProgram, 0, 1);
    Dispatch(Vst::effSetProgram, 0, 0);
    void* data = nullptr;
    const auto size = Dispatch(Vst::effGetChunk, 1, 0, &data);
    ASSERT_GT(size, 0);
    EXPECT_STREQ(static_cast<const char*>(data), edit.c_str());
    // The same program again: nothing saved, nothing loaded.
    const int gets = log_->getStates, sets = log_->setStates;
    Dispatch(Vst::effSetProgram, 0, 0);
    EXPECT_EQ(log_->getStates, gets);
    EXPECT_EQ(log_->setStates, sets);
}

TEST_F(Forwarding, APresetChunkStaysValidAfterBankChunksAndProgramChanges) {
    void* preset = nullptr;
    const auto size = Dispatch(Vst::effGetChunk, 1, 0, &preset);
    ASSERT_GT(size, 4);
    const std::string copy(static_cast<const char*>(preset), static_cast<std::size_t>(size));
    void* bank = nullptr;
    Dispatch(Vst::effGetChunk, 0, 0, &bank);
    Dispatch(Vst::effSetProgram, 0, 5);
    Dispatch(Vst::effGetChunk, 0, 0, &bank);
    // Reads through the pointer from the first call. It holds because preset and bank chunks have
    // separate buffers in the shell; a shared buffer, or a pointer into the program records, would
    // have been overwritten by the calls between.
    EXPECT_EQ(std::string(static_cast<const char*>(preset), static_cast<std::size_t>(size)), copy);
    EXPECT_EQ(copy.substr(0, 4), "<?xm");
}

TEST_F(Forwarding, ABankRoundTripsOntoAFreshInstance) {
    // Edits the 15 programs 0, 7, up to 98 and leaves 98 current; the other 85 keep their initial
    // names and states and must survive the trip too.
    for (int i = 0; i < 100; i += 7) {
        Dispatch(Vst::effSetProgram, 0, i);
        const std::string state = Preset("p" + std::to_string(i));
        Dispatch(Vst::effSetChunk, 1, static_cast<Vst::IntPtr>(state.size() + 1),
                 const_cast<char*>(state.c_str()));
        const std::string name = "Mine " + std::to_string(i);
        Dispatch(Vst::effSetProgramName, 0, 0, const_cast<char*>(name.c_str()));
    }
    void* data = nullptr;
    const auto size = Dispatch(Vst::effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    // The chunk's memory belongs to the shell, so the test takes its own copy before going on.
    const std::vector<char> bank(static_cast<const char*>(data),
                                 static_cast<const char*>(data) + size);

    Vst::AEffect* fresh = Wrapfold::CreateEffect(&Host::Callback, "Forwarding");
    ASSERT_NE(fresh, nullptr);
    auto* other = static_cast<Wrapfold::VST*>(static_cast<Vst::AudioEffect*>(fresh->object));
    EXPECT_EQ(Vst::dispatch(fresh, Vst::effSetChunk, 0, size, const_cast<char*>(bank.data())), 0);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(other->Program(i).name, vst_->Program(i).name) << i;
        EXPECT_EQ(StateOf(other->Program(i)), StateOf(vst_->Program(i))) << i;
    }
    Vst::dispatch(fresh, Vst::effClose);
}

TEST_F(Forwarding, BankChunksReplaceOnlyWhatTheyHoldWhole) {
    std::vector<Wrapfold::ProgramRecord> three(3);
    for (int i = 0; i < 3; ++i)
        three[static_cast<std::size_t>(i)] = {"New " + std::to_string(i), {}};
    const std::string one = Preset("one");
    three[1].state.assign(one.begin(), one.end());
    std::vector<char> bank = Wrapfold::WriteBank(three);
    Dispatch(Vst::effSetChunk, 0, static_cast<Vst::IntPtr>(bank.size()), bank.data());
    EXPECT_EQ(vst_->Program(0).name, "New 0");
    // An empty state held whole in the bank is a value like any other and replaces the old one.
    EXPECT_TRUE(vst_->Program(0).state.empty());
    EXPECT_EQ(vst_->Program(2).name, "New 2");
    EXPECT_EQ(vst_->Program(3).name, "Program 3");
    EXPECT_FALSE(vst_->Program(3).state.empty());

    // Forged banks: a huge count, a name length past the end, a truncated last program.
    const auto word = [](std::vector<char>& out, std::uint32_t v) {
        // Appends the low byte first, so 4 becomes the bytes 4, 0, 0, 0.
        for (int s = 0; s < 32; s += 8) out.push_back(static_cast<char>(v >> s));
    };
    // The layout is a count, then for each program a name length, the name, a state length and the
    // state. Program 0 is complete here and is taken despite the absurd count. Program 1's length,
    // added to the 20 bytes before it in signed 32-bit arithmetic, would overflow, so this also
    // catches a bounds check done by adding.
    std::vector<char> huge;
    word(huge, 0xFFFFFFFFu);
    word(huge, 4);
    huge.insert(huge.end(), {'H', 'u', 'g', 'e'});
    word(huge, 0);
    word(huge, 0x7FFFFFF0u);  // program 1's name runs past the end
    Dispatch(Vst::effSetChunk, 0, static_cast<Vst::IntPtr>(huge.size()), huge.data());
    EXPECT_EQ(vst_->Program(0).name, "Huge");
    EXPECT_EQ(vst_->Program(1).name, "New 1");
    EXPECT_EQ(StateOf(vst_->Program(1)), Preset("one"));

    std::vector<char> cut = Wrapfold::WriteBank(three);
    // Program 2 has an empty state, so the bank ends with its four-byte state length; removing
    // three bytes leaves that program incomplete.
    cut.resize(cut.size() - 3);
    testing::internal::CaptureStderr();  // each cut bank is logged as short
    // Tries every prefix, from nothing at all to the full cut bank, so the end falls once at each
    // byte of the counts, lengths, names and states.
    for (std::size_t size = 0; size <= cut.size(); ++size) {
        Dispatch(Vst::effSetChunk, 0, static_cast<Vst::IntPtr>(size), cut.data());
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(vst_->Program(2).name, "New 2");
    EXPECT_EQ(vst_->Program(3).name, "Program 3");
    // Not a bank at all: data that begins like the engine's state goes to the engine as is.
    const std::string state = Preset("plain") + std::string(1, '\0');
    const int sets = log_->setStates;
    Dispatch(Vst::effSetChunk, 0, static_cast<Vst::IntPtr>(state.size()),
             const_cast<char*>(state.data()));
    EXPECT_EQ(log_->setStates, sets + 1);
    EXPECT_EQ(log_->lastStateLength, static_cast<int>(state.size()));
    EXPECT_EQ(vst_->Program(2).name, "New 2");
}

// The engine holds edits not yet stored in the current program's record. A bank that does not
// replace the current program whole (cut short, junk, or holding only earlier programs) leaves
// them alone, and one that was cut short says so; a bank that reaches it applies it.
TEST_F(Forwarding, ABankThatDoesNotReplaceTheCurrentProgramKeepsTheLiveEdit) {
    // Program 2 is the last one in the three-program bank, so damage at the end of the bank hits
    // the current program.
    Dispatch(Vst::effSetProgram, 0, 2);
    std::vector<Wrapfold::ProgramRecord> programs(3);
    for (int i = 0; i < 3; ++i) {
        const std::string state = Preset("bank " + std::to_string(i)) + std::string(1, '\0');
        programs[static_cast<std::size_t>(i)] = {"Bank " + std::to_string(i),
                                                 {state.begin(), state.end()}};
    }
    const std::vector<char> whole = Wrapfold::WriteBank(programs);
    // Five bytes are fewer than the last state holds, so the cut falls inside program 2's state.
    const std::vector<char> cut(whole.begin(), whole.end() - 5);
    const std::vector<char> earlier = Wrapfold::WriteBank({programs.begin(), programs.begin() + 2});
    std::vector<char> overstated = whole;
    // Changes the low byte of the count only; the three programs stay whole and the bank ends
    // where the fourth would begin.
    overstated[0] = 5;  // announces five, holds three
    const std::string junkText = "junk that is no bank at all";
    // Read as a bank, characters five to eight give a name length of 0x61687420, far beyond the 27
    // bytes present, so not even program 0 is whole.
    const std::vector<char> junk(junkText.begin(), junkText.end());
    // Three bytes cannot hold the four-byte count.
    const std::vector<char> scrap = {'\x03', 0, 0};
    const struct {
        const char* what;
        const std::vector<char>& bank;
        bool applied, logged;
    } cases[] = {
        {"cut inside the current program", cut, false, true},
        {"junk", junk, false, true},
        {"shorter than its count", scrap, false, true},
        {"only earlier programs", earlier, false, false},
        {"cut after the current program", overstated, true, true},
        {"the whole bank", whole, true, false},
    };
    const std::string edit = Preset("unsaved edit");
    for (const auto& c : cases) {
        // The edit is set again on each pass, because a case that applies its bank overwrites the
        // live state.
        Dispatch(Vst::effSetChunk, 1, static_cast<Vst::IntPtr>(edit.size() + 1),
                 const_cast<char*>(edit.c_str()));
        // Counted after the edit, since loading a preset chunk is itself a state call to the
        // engine.
        const int sets = log_->setStates;
        testing::internal::CaptureStderr();
        Dispatch(Vst::effSetChunk, 0, static_cast<Vst::IntPtr>(c.bank.size()),
                 const_cast<char*>(c.bank.data()));
        const std::string logged = testing::internal::GetCapturedStderr();
        void* data = nullptr;
        // Asks for the preset chunk, and so for the live state, instead of reading the record,
        // which may lag behind the engine.
        ASSERT_GT(Dispatch(Vst::effGetChunk, 1, 0, &data), 0) << c.what;
        EXPECT_STREQ(static_cast<const char*>(data),
                     c.applied ? Preset("bank 2").c_str() : edit.c_str())
            << c.what;
        EXPECT_EQ(log_->setStates, sets + (c.applied ? 1 : 0)) << c.what;
        EXPECT_EQ(logged.find("Wrapfold: a bank chunk") != std::string::npos, c.logged)
            << c.what << ": " << logged;
    }
    // No bank here held a whole program 3, not even the one announcing five.
    EXPECT_EQ(vst_->Program(3).name, "Program 3");
}

}  // namespace
