#pragma once
// The module interface of the amp engine library (Tubeforge.so), shared by the engine, the
// plug-in shell that loads it and the tests: the two exports and the four tables of plain
// function pointers with every entry's index, arguments and result.
//
// A table is an array of native function pointers (64-bit on x86-64, which has one C calling
// convention for plain functions); entry k is the k-th pointer and the address handed across is
// that of entry 0. Every entry takes the table it was read from as its first argument. Nothing
// but tables, plain values, sample buffers and texts crosses the boundary; texts handed out stay
// the engine's.
//
// Threads: the exports are called from one thread. The process entries 14 and 15 run on the
// host's audio thread, every other entry on its other threads; the engine guards itself.

#include <cstdint>

namespace Vosk::SPM2 {

// The type every table slot is stored as; call through the typed pointers below.
using Entry = void (*)();
using Table = const Entry*;

inline constexpr int kInterfaceVersion = 1;

enum PlugInEntry : int {
  kPlugInIsValid = 0,
  kPlugInCreateProcess = 1,
  kPlugInDestroyProcess = 2,
  kPlugInGetGUI = 3,
  kPlugInEntries = 4
};

enum ProcessEntry : int {
  kProcessGetName = 0,
  kProcessGetVendor = 1,
  kProcessGetFlags = 2,
  kProcessGetInputCount = 3,
  kProcessGetOutputCount = 4,
  kProcessSetInputChannels = 5,
  kProcessSetOutputChannels = 6,
  kProcessStartProcessing = 7,
  kProcessStopProcessing = 8,
  kProcessSetBlockSize = 9,
  kProcessSetSampleRate = 10,
  kProcessResume = 11,
  kProcessSuspend = 12,
  kProcessProcessMidiEvents = 13,
  kProcessProcessInPlace = 14,
  kProcessProcessBlock = 15,
  kProcessGetParameterCount = 16,
  kProcessGetParameterName = 17,
  kProcessGetParameterDisplay = 18,
  kProcessGetParameterValue = 19,
  kProcessGetParameterNormalized = 20,
  kProcessSetParameterValue = 21,
  kProcessSetParameterNormalized = 22,
  kProcessGetParameterTextForValue = 23,
  kProcessGetParameterValueForText = 24,
  kProcessSetState = 25,
  kProcessGetState = 26,
  kProcessReleaseState = 27,
  kProcessEntries = 28
};

enum EditorEntry : int {
  kEditorGetProcess = 0,
  kEditorGetSize = 1,
  kEditorSetPosition = 2,
  kEditorSetFlagA = 3,
  kEditorSetFlagB = 4,
  kEditorOpen = 5,
  kEditorClose = 6,
  kEditorIdle = 7,
  kEditorRefresh = 8,
  kEditorInvalidate = 9,
  kEditorMouseDown = 10,
  kEditorMouseUp = 11,
  kEditorMouseMove = 12,
  kEditorKeyEvent = 13,
  kEditorEntries = 14
};

// The caller's table, handed to CreateProcess; the engine calls entries 1 and 2 only.
enum HostEntry : int { kHostIsValid = 0, kHostGetTempo = 1, kHostAutomate = 2, kHostEntries = 3 };

// One MIDI record of process entry 13: the frame offset, then the message's four bytes.
struct MidiRecord {
  std::int32_t frame;
  std::uint8_t bytes[4];
};

namespace PlugInFn {
using IsValid = int (*)(Table self);
using CreateProcess = Table (*)(Table self, Table host, int flags);
using DestroyProcess = int (*)(Table self, Table process);
using GetGUI = Table (*)(Table self, Table process);
}  // namespace PlugInFn

namespace ProcessFn {
using GetText = const char* (*)(Table self);             // 0, 1
using GetInt = int (*)(Table self);                      // 2, 3, 4, 16
using SetInt = void (*)(Table self, int value);          // 5, 6, 9
using Notify = void (*)(Table self);                     // 7, 8, 11, 12, 27
using SetSampleRate = void (*)(Table self, float rate);  // 10
using ProcessMidiEvents = void (*)(Table self, const MidiRecord* records, int count);      // 13
using ProcessInPlace = void (*)(Table self, float** channels, int frames, int* reserved);  // 14
using ProcessBlock = void (*)(Table self, float** inputs, float** outputs, int frames,
                              int* reserved);                              // 15
using GetIndexedText = const char* (*)(Table self, int index);             // 17, 18
using GetIndexedFloat = float (*)(Table self, int index);                  // 19, 20
using SetIndexedFloat = void (*)(Table self, int index, float value);      // 21, 22
using TextForValue = const char* (*)(Table self, int index, float value);  // 23
using ValueForText = float (*)(Table self, int index, const char* text);   // 24
using SetState = void (*)(Table self, const char* text, int length);       // 25
using GetState = int (*)(Table self, void** out);                          // 26
}  // namespace ProcessFn

namespace EditorFn {
using GetProcess = Table (*)(Table self);                                           // 0
using GetSize = void (*)(Table self, int* width, int* height);                      // 1
using SetPosition = void (*)(Table self, int x, int y);                             // 2
using SetFlag = void (*)(Table self, int flag);                                     // 3, 4
using Open = int (*)(Table self, void* parent);                                     // 5
using Notify = void (*)(Table self);                                                // 6, 7, 8
using Invalidate = void (*)(Table self, int left, int top, int right, int bottom);  // 9
using Mouse = void (*)(Table self, int x, int y, int word1, int word2);             // 10, 11
using MouseMove = void (*)(Table self, int x, int y, int word);                     // 12
using KeyEvent = int (*)(Table self, int word1, int word2, int word3);              // 13
}  // namespace EditorFn

namespace HostFn {
using IsValid = int (*)(Table host);
using GetTempo = float (*)(Table host);
using Automate = int (*)(Table host, int index, float value, float normalized);
}  // namespace HostFn

// Entry `index` of a table as the function type F.
template <class F>
F At(Table table, int index) {
  return reinterpret_cast<F>(table[index]);
}

// The exports, as the loader finds them by name.
using AcquireFn = Table (*)(int version, int* outVersion);
using ReleaseFn = int (*)();
inline constexpr const char* kAcquireName = "SPM2Acquire";
inline constexpr const char* kReleaseName = "SPM2Release";

}  // namespace Vosk::SPM2

extern "C" {
// The plug-in table for version 1 (written to *outVersion when not null); null for any other.
Vosk::SPM2::Table SPM2Acquire(int version, int* outVersion);
// Drops one reference; the last one deletes the plug-in with every process and editor it holds.
int SPM2Release();
}
