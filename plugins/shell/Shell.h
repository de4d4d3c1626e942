#pragma once
// Wrapfold: a VST 2.4 effect with no signal processing of its own. It binds the amp engine
// library named by its installation key, creates one engine process and that process's editor,
// and turns every host call into calls of the engine's process or editor table. It keeps 100
// programs as stored engine states and hands them to the host as chunks.
//
// Threads: processReplacing, process and processEvents on the host's audio thread, where
// nothing is allocated or locked (the event pairs live in a buffer made at construction); the
// parameter entries on any host thread; everything else on the host's user-interface or
// persistence thread. The engine serialises its own state; the shell adds no lock.

#include <map>
#include <string>
#include <vector>

#include "platform/vst/VstPlugin.h"
#include "plugins/shell/Binding.h"
#include "plugins/shell/Programs.h"

namespace Wrapfold {

class VST;

class Editor : public Vst::Editor {
public:
    Editor(VST* effect, Vosk::SPM2::Table editor);
    bool getRect(Vst::ERect** rect) override;
    bool open(void* parent) override;
    void close() override;
    void idle() override;

private:
    Vosk::SPM2::Table editorTable_;
};

class VST : public Vst::AudioEffect, public Vosk::SPM2::Host {
public:
    // Event pairs handed to the engine per call; longer event lists go in pieces of this size.
    static constexpr int kEventPairs = 4096;

    // Throws the C string "Error: Can't load SPM" when the engine cannot be bound (after one
    // install-error report).
    VST(Vst::HostCallback host, const std::string& baseName);
    ~VST() override;

    // Host side of the engine.
    double GetTempo() override;
    void Automate(int index, float value, float normalized) override;

    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setBlockSize(Vst::Int32 frames) override;
    void processReplacing(float** inputs, float** outputs, Vst::Int32 frames) override;
    void process(float** inputs, float** outputs, Vst::Int32 frames) override;
    Vst::Int32 processEvents(Vst::VstEvents* events) override;

    void setParameter(Vst::Int32 index, float value) override;
    float getParameter(Vst::Int32 index) override;
    void getParameterName(Vst::Int32 index, char* text) override;
    void getParameterDisplay(Vst::Int32 index, char* text) override;
    bool canParameterBeAutomated(Vst::Int32 index) override;

    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    Vst::Int32 getVendorVersion() override { return 1000; }
    Vst::Int32 getPlugCategory() override { return Vst::kPlugCategEffect; }
    Vst::Int32 canDo(const char* text) override;
    bool keysRequired() override { return true; }

    void setProgram(Vst::Int32 program) override;
    Vst::Int32 getProgram() override { return current_; }
    void setProgramName(const char* name) override;
    void getProgramName(char* text) override;
    bool getProgramNameIndexed(Vst::Int32 category, Vst::Int32 index, char* text) override;
    bool copyProgram(Vst::Int32 destination);
    Vst::Int32 getChunk(void** data, bool isPreset) override;
    Vst::Int32 setChunk(void* data, Vst::Int32 size, bool isPreset) override;

    Vosk::SPM2::Table ProcessTable() const { return process_; }
    const ProgramRecord& Program(int index) const {
        return programs_[static_cast<std::size_t>(index)];
    }

private:
    bool IsParameter(Vst::Int32 index) const { return index >= 0 && index < effect_.numParams; }
    // The live engine state into the current program's record.
    void storeProgramState();
    void applyState(const std::vector<char>& state);
    // Closes the editor and destroys the engine process, when there is one.
    void destroyProcess();

    Vosk::SPM2::Table process_ = nullptr;
    Vosk::SPM2::Table editorTable_ = nullptr;
    std::vector<Vosk::SPM2::MidiRecord> pairs_;
    std::map<std::string, Vst::Int32> canDo_;
    Vst::Int32 current_ = 0;
    std::vector<ProgramRecord> programs_;
    std::vector<char> bankChunk_;
    std::vector<char> presetChunk_;
};

// A new effect for the host, or null (with the install error reported) when the engine cannot
// be bound; never throws.
Vst::AEffect* CreateEffect(Vst::HostCallback host, const std::string& baseName);

}  // namespace Wrapfold
