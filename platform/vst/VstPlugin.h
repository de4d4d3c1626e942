// Plug-in side base classes of the VST 2.4 interface: an effect object that owns its AEffect
// record and turns dispatcher opcodes into virtual calls, and the editor base that the effect
// forwards the editor opcodes to. Every virtual has the interface's neutral default, so a
// plug-in overrides only what it offers.
//
// Threads: the host may call setParameter/getParameter and the process entries from its audio
// thread while its user-interface thread dispatches other opcodes; the base keeps no state of
// its own that both touch except the sample rate and block size, which hosts change only while
// the effect is suspended.
#pragma once

#include "platform/vst/VstInterface.h"

#include <cstddef>

namespace Vst {

class AudioEffect;

// Copies text into a host buffer of `limit` characters plus the terminator; never writes more
// than limit + 1 bytes and always terminates.
void copyText(char* destination, const char* source, std::size_t limit);

// Formats value as plain decimal text of at most `limit` characters (the last digits of the
// fraction are dropped to fit) with '.' as separator whatever the process locale says; values
// too large to fit read "Huge!".
void floatToString(float value, char* text, std::size_t limit);

class Editor {
 public:
  explicit Editor(AudioEffect* effect) : effect_(effect) {}
  virtual ~Editor() = default;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // The size the host makes room for; valid before and after open.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  // parent: the host's window (an X11 window id on Linux).
  virtual bool open(void* parent) {
    systemWindow_ = parent;
    return false;
  }
  virtual void close() { systemWindow_ = nullptr; }
  virtual void idle() {}
  bool isOpen() const { return systemWindow_ != nullptr; }

 protected:
  AudioEffect* effect_;
  void* systemWindow_ = nullptr;
};

class AudioEffect {
 public:
  AudioEffect(HostCallback host, Int32 numPrograms, Int32 numParams);
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  AEffect* getAeffect() { return &effect_; }
  HostCallback getHost() const { return host_; }
  Editor* getEditor() const { return editor_; }
  // Takes ownership; the effect deletes its editor.
  void setEditor(Editor* editor);

  // The host's interface version, 0 when there is no host or it answers none.
  Int32 hostVersion();

  // --- called by the host (through the record) -----------------------------------------
  virtual void setParameter(Int32 index, float value) {}
  virtual float getParameter(Int32 index) { return 0.0f; }
  virtual void processReplacing(float** inputs, float** outputs, Int32 frames) {}
  virtual void processDoubleReplacing(double** inputs, double** outputs, Int32 frames) {}
  // The accumulating entry is deprecated; by default it leaves the outputs untouched.
  virtual void process(float** inputs, float** outputs, Int32 frames) {}

  virtual IntPtr dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt);

  virtual void open() {}
  virtual void close() {}
  virtual void suspend() {}
  virtual void resume() {}
  virtual void setProgram(Int32 program) {
    if (program >= 0 && program < effect_.numPrograms) curProgram_ = program;
  }
  virtual Int32 getProgram() { return curProgram_; }
  virtual void setProgramName(const char* name) {}
  virtual void getProgramName(char* name) { name[0] = 0; }
  virtual bool getProgramNameIndexed(Int32 category, Int32 index, char* text) { return false; }
  virtual void getParameterLabel(Int32 index, char* label) {}
  virtual void getParameterDisplay(Int32 index, char* text) {}
  virtual void getParameterName(Int32 index, char* text) {}
  virtual bool canParameterBeAutomated(Int32 index) { return true; }
  virtual bool string2parameter(Int32 index, char* text) { return false; }
  virtual void setSampleRate(float rate) { sampleRate_ = rate; }
  virtual void setBlockSize(Int32 frames) { blockSize_ = frames; }
  virtual Int32 getChunk(void** data, bool isPreset) { return 0; }
  virtual Int32 setChunk(void* data, Int32 size, bool isPreset) { return 0; }
  virtual Int32 processEvents(VstEvents* events) { return 0; }
  virtual bool getEffectName(char* name) { return false; }
  virtual bool getVendorString(char* text) { return false; }
  virtual bool getProductString(char* text) { return false; }
  virtual Int32 getVendorVersion() { return 0; }
  virtual Int32 getPlugCategory() { return kPlugCategUnknown; }
  virtual Int32 canDo(const char* text) { return 0; }
  virtual Int32 getTailSize() { return 0; }
  virtual bool getInputProperties(Int32 index, VstPinProperties* properties) { return false; }
  virtual bool getOutputProperties(Int32 index, VstPinProperties* properties) { return false; }
  virtual bool setBypass(bool on) { return false; }
  virtual Int32 getVstVersion() { return kInterfaceVersion; }
  virtual bool keysRequired() { return false; }
  virtual bool setProcessPrecision(Int32 precision) { return false; }
  virtual Int32 startProcess() { return 0; }
  virtual Int32 stopProcess() { return 0; }

  // --- plug-in side helpers ---------------------------------------------------------------
  // Sets the parameter, then reports it to the host as automation.
  virtual void setParameterAutomated(Int32 index, float value);
  // The host's transport and tempo for the fields in `filter`; null without a host or an answer.
  VstTimeInfo* getTimeInfo(Int32 filter);
  // Asks the host for MIDI events (the interface's "want MIDI" request).
  void wantEvents(Int32 filter = 1);
  // Whether the host feeds the input pin, or reads the output pin (a host that does not say
  // counts as connected, as the interface's answer 0 means yes).
  bool isInputConnected(Int32 input);
  bool isOutputConnected(Int32 output);
  float getSampleRate() const { return sampleRate_; }
  Int32 getBlockSize() const { return blockSize_; }

 protected:
  void setNumInputs(Int32 n) { effect_.numInputs = n; }
  void setNumOutputs(Int32 n) { effect_.numOutputs = n; }
  void setUniqueID(Int32 id) { effect_.uniqueID = id; }
  void setInitialDelay(Int32 frames) { effect_.initialDelay = frames; }
  void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
  void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
  void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
  void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }
  void setFlag(Int32 flag, bool state) {
    effect_.flags = state ? (effect_.flags | flag) : (effect_.flags & ~flag);
  }
  void setEffectVersion(Int32 version) { effect_.version = version; }

  AEffect effect_{};
  HostCallback host_;
  Editor* editor_ = nullptr;
  float sampleRate_ = 44100.0f;
  Int32 blockSize_ = 1024;
  Int32 curProgram_ = 0;
};

}  // namespace Vst
