#pragma once
// The objects behind the module's function tables. Each keeps its table inside itself, followed
// by a word holding its own address, so an entry reaches the object from the table pointer
// alone. The entries are the same plain functions for every object of a class; each calls the
// object's operation of the same index and catches every exception (a failed entry answers null,
// 0 or an empty text). The plug-in entries that take a process table act only on processes the
// plug-in holds, so a destroyed or foreign table is never followed.
//
// Threads: see engine/module/interface/SPM2.h.

#include "engine/module/interface/SPM2.h"

namespace Vosk::SPM2 {

template <int N>
struct TableBlock {
  Entry entries[N];
  void* self;
};

class Process;
class GUI;

class PlugIn {
 public:
  PlugIn();
  PlugIn(const PlugIn&) = delete;
  PlugIn& operator=(const PlugIn&) = delete;

  virtual int IsValid() = 0;
  virtual Process* CreateProcess(Table host, int flags) = 0;
  virtual int DestroyProcess(Process* process) = 0;
  virtual GUI* GetGUI(Process* process) = 0;
  virtual ~PlugIn();
  // The process of this plug-in whose table this is, or null.
  virtual Process* FindProcess(Table process) const = 0;

  Table GetTable() const { return block_.entries; }

 private:
  TableBlock<kPlugInEntries> block_;
};

class Process {
 public:
  explicit Process(Table host);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  virtual ~Process();

  virtual const char* GetName() = 0;
  virtual const char* GetVendor() = 0;
  virtual int GetFlags() = 0;
  virtual int GetInputCount() = 0;
  virtual int GetOutputCount() = 0;
  virtual void SetInputChannels(int count) = 0;
  virtual void SetOutputChannels(int count) = 0;
  virtual void StartProcessing() = 0;
  virtual void StopProcessing() = 0;
  virtual void SetBlockSize(int frames) = 0;
  virtual void SetSampleRate(float rate) = 0;
  virtual void Resume() = 0;
  virtual void Suspend() = 0;
  virtual void ProcessMidiEvents(const MidiRecord* records, int count) = 0;
  virtual void ProcessInPlace(float** channels, int frames, int* reserved) = 0;
  virtual void ProcessBlock(float** inputs, float** outputs, int frames, int* reserved) = 0;
  virtual int GetParameterCount() = 0;
  virtual const char* GetParameterName(int index) = 0;
  virtual const char* GetParameterDisplay(int index) = 0;
  virtual float GetParameterValue(int index) = 0;
  virtual float GetParameterNormalized(int index) = 0;
  virtual void SetParameterValue(int index, float value) = 0;
  virtual void SetParameterNormalized(int index, float value) = 0;
  virtual const char* GetParameterTextForValue(int index, float value) = 0;
  virtual float GetParameterValueForText(int index, const char* text) = 0;
  virtual void SetState(const char* text, int length) = 0;
  virtual int GetState(void** out) = 0;
  virtual void ReleaseState() = 0;
  // Reports an automation change to the host (host entry 2); nothing without a host table.
  virtual void CallHost(int index, float value, float normalized);

  Table GetTable() const { return block_.entries; }
  Table GetHost() const { return host_; }

 private:
  TableBlock<kProcessEntries> block_;
  Table host_;
};

class GUI {
 public:
  GUI();
  GUI(const GUI&) = delete;
  GUI& operator=(const GUI&) = delete;
  virtual ~GUI();

  virtual Process* GetProcess() = 0;
  virtual void GetSize(int* width, int* height) = 0;
  virtual void SetPosition(int x, int y) = 0;
  virtual void SetFlagA(bool flag) = 0;
  virtual void SetFlagB(bool flag) = 0;
  virtual int Open(void* parent) = 0;
  virtual void Close() = 0;
  virtual void Idle() = 0;
  virtual void Refresh() = 0;
  virtual void Invalidate(int left, int top, int right, int bottom) = 0;
  virtual void MouseDown(int x, int y, int word1, int word2) = 0;
  virtual void MouseUp(int x, int y, int word1, int word2) = 0;
  virtual void MouseMove(int x, int y, int word) = 0;
  virtual int KeyEvent(int word1, int word2, int word3) = 0;

  Table GetTable() const { return block_.entries; }

 private:
  TableBlock<kEditorEntries> block_;
};

// The table of an object, null for none.
inline Table TableOf(const PlugIn* object) { return object ? object->GetTable() : nullptr; }
inline Table TableOf(const Process* object) { return object ? object->GetTable() : nullptr; }
inline Table TableOf(const GUI* object) { return object ? object->GetTable() : nullptr; }

}  // namespace Vosk::SPM2
