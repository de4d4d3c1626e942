// The VST 2.4 plug-in interface as a binary contract: structure layouts, opcode numbers, flags
// and text limits, declared here from the interface itself so that plug-ins and hosts of this
// project share one definition. Everything is plain C layout; nothing here may change size or
// order, since hosts and plug-ins built elsewhere read these structures directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vst {

using Int32 = std::int32_t;
using IntPtr = std::intptr_t;

struct AEffect;

// Host entry called by the plug-in: (effect, opcode, index, value, ptr, opt).
using HostCallback = IntPtr (*)(AEffect*, Int32, Int32, IntPtr, void*, float);
// Plug-in entries reached through the AEffect record.
using DispatcherProc = IntPtr (*)(AEffect*, Int32, Int32, IntPtr, void*, float);
using ProcessProc = void (*)(AEffect*, float**, float**, Int32);
using ProcessDoubleProc = void (*)(AEffect*, double**, double**, Int32);
using SetParameterProc = void (*)(AEffect*, Int32, float);
using GetParameterProc = float (*)(AEffect*, Int32);
// The exported entry points "VSTPluginMain" and "main" share this signature.
using PluginEntryProc = AEffect* (*)(HostCallback);

constexpr Int32 fourCC(char a, char b, char c, char d) {
  return static_cast<Int32>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

constexpr Int32 kEffectMagic = fourCC('V', 's', 't', 'P');
constexpr Int32 kInterfaceVersion = 2400;

struct AEffect {
  Int32 magic;
  DispatcherProc dispatcher;
  ProcessProc process;  // accumulating, deprecated
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  Int32 numPrograms;
  Int32 numParams;
  Int32 numInputs;
  Int32 numOutputs;
  Int32 flags;
  IntPtr reserved1;
  IntPtr reserved2;
  Int32 initialDelay;
  Int32 realQualities;  // unused
  Int32 offQualities;   // unused
  float ioRatio;        // unused
  void* object;         // the plug-in's own object
  void* user;           // free for the host
  Int32 uniqueID;
  Int32 version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;
  char future[56];
};

// AEffect::flags
enum EffectFlags : Int32 {
  effFlagsHasEditor = 1 << 0,
  effFlagsCanReplacing = 1 << 4,
  effFlagsProgramChunks = 1 << 5,
  effFlagsIsSynth = 1 << 8,
  effFlagsNoSoundInStop = 1 << 9,
  effFlagsCanDoubleReplacing = 1 << 12,
};

// Host -> plug-in, through AEffect::dispatcher.
enum EffectOpcode : Int32 {
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,       // value: program
  effGetProgram = 3,       // returns program
  effSetProgramName = 4,   // ptr: text
  effGetProgramName = 5,   // ptr: text of kVstMaxProgNameLen
  effGetParamLabel = 6,    // index, ptr: text of kVstMaxParamStrLen
  effGetParamDisplay = 7,  // index, ptr: text of kVstMaxParamStrLen
  effGetParamName = 8,     // index, ptr: text of kVstMaxParamStrLen
  effSetSampleRate = 10,   // opt: rate
  effSetBlockSize = 11,    // value: frames
  effMainsChanged = 12,    // value: 0 suspend, 1 resume
  effEditGetRect = 13,     // ptr: ERect**
  effEditOpen = 14,        // ptr: parent window (an X11 window id on Linux)
  effEditClose = 15,
  effEditIdle = 19,
  effGetChunk = 23,               // ptr: void**, index: 1 program, 0 bank; returns size
  effSetChunk = 24,               // value: size, ptr: data, index: 1 program, 0 bank
  effProcessEvents = 25,          // ptr: VstEvents*
  effCanBeAutomated = 26,         // index
  effString2Parameter = 27,       // index, ptr: text
  effGetProgramNameIndexed = 29,  // index: program, value: category, ptr: text
  effGetInputProperties = 33,     // index, ptr: VstPinProperties*
  effGetOutputProperties = 34,    // index, ptr: VstPinProperties*
  effGetPlugCategory = 35,
  effOfflineNotify = 38,
  effOfflinePrepare = 39,
  effOfflineRun = 40,
  effProcessVarIo = 41,
  effSetSpeakerArrangement = 42,
  effSetBypass = 44,         // value: on
  effGetEffectName = 45,     // ptr: text of kVstMaxEffectNameLen
  effGetVendorString = 47,   // ptr: text of kVstMaxVendorStrLen
  effGetProductString = 48,  // ptr: text of kVstMaxProductStrLen
  effGetVendorVersion = 49,
  effVendorSpecific = 50,
  effCanDo = 51,  // ptr: text; returns 1 yes, -1 no, 0 don't know
  effGetTailSize = 52,
  effGetParameterProperties = 56,
  effKeysRequired = 57,
  effGetVstVersion = 58,
  effEditKeyDown = 59,
  effEditKeyUp = 60,
  effSetEditKnobMode = 61,
  effGetMidiProgramName = 62,
  effGetCurrentMidiProgram = 63,
  effGetMidiProgramCategory = 64,
  effHasMidiProgramsChanged = 65,
  effGetMidiKeyName = 66,
  effBeginSetProgram = 67,
  effEndSetProgram = 68,
  effGetSpeakerArrangement = 69,
  effShellGetNextPlugin = 70,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetTotalSampleToProcess = 73,
  effSetPanLaw = 74,
  effBeginLoadBank = 75,
  effBeginLoadProgram = 76,
  effSetProcessPrecision = 77,  // value: 0 single, 1 double
  effGetNumMidiInputChannels = 78,
  effGetNumMidiOutputChannels = 79,
};

// Plug-in -> host, through the HostCallback.
enum HostOpcode : Int32 {
  audioMasterAutomate = 0,  // index: parameter, opt: value
  audioMasterVersion = 1,   // returns the host's interface version, 0 for none
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  audioMasterWantMidi = 6,
  audioMasterGetTime = 7,        // value: wanted VstTimeInfo flags; returns VstTimeInfo*
  audioMasterProcessEvents = 8,  // ptr: VstEvents*
  audioMasterPinConnected = 9,   // index: pin, value: 0 input, 1 output; returns 0 when connected
  audioMasterIOChanged = 13,
  audioMasterSizeWindow = 15,  // index: width, value: height
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetInputLatency = 18,
  audioMasterGetOutputLatency = 19,
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetAutomationState = 24,
  audioMasterOfflineStart = 25,
  audioMasterOfflineRead = 26,
  audioMasterOfflineWrite = 27,
  audioMasterOfflineGetCurrentPass = 28,
  audioMasterOfflineGetCurrentMetaPass = 29,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,
  audioMasterGetVendorVersion = 34,
  audioMasterVendorSpecific = 35,
  audioMasterCanDo = 37,
  audioMasterGetLanguage = 38,
  audioMasterGetDirectory = 41,
  audioMasterUpdateDisplay = 42,
  audioMasterBeginEdit = 43,  // index: parameter
  audioMasterEndEdit = 44,    // index: parameter
  audioMasterOpenFileSelector = 45,
  audioMasterCloseFileSelector = 46,
};

// Text limits in characters, not counting the terminator: the interface's own convention is
// that a host's buffer holds the limit plus a terminating NUL.
constexpr std::size_t kVstMaxProgNameLen = 24;
constexpr std::size_t kVstMaxParamStrLen = 8;
constexpr std::size_t kVstMaxVendorStrLen = 64;
constexpr std::size_t kVstMaxProductStrLen = 64;
constexpr std::size_t kVstMaxEffectNameLen = 32;
constexpr std::size_t kVstMaxNameLen = 64;
constexpr std::size_t kVstMaxLabelLen = 64;
constexpr std::size_t kVstMaxShortLabelLen = 8;
constexpr std::size_t kVstMaxCategLabelLen = 24;
constexpr std::size_t kVstMaxFileNameLen = 100;

enum PlugCategory : Int32 {
  kPlugCategUnknown = 0,
  kPlugCategEffect = 1,
  kPlugCategSynth = 2,
  kPlugCategAnalysis = 3,
  kPlugCategMastering = 4,
  kPlugCategSpacializer = 5,
  kPlugCategRoomFx = 6,
  kPlugSurroundFx = 7,
  kPlugCategRestoration = 8,
  kPlugCategOfflineProcess = 9,
  kPlugCategShell = 10,
  kPlugCategGenerator = 11,
};

enum ProcessLevel : Int32 {
  kVstProcessLevelUnknown = 0,
  kVstProcessLevelUser = 1,
  kVstProcessLevelRealtime = 2,
  kVstProcessLevelPrefetch = 3,
  kVstProcessLevelOffline = 4,
};

// Editor size; the field order (top, left, bottom, right) is the interface's.
struct ERect {
  std::int16_t top;
  std::int16_t left;
  std::int16_t bottom;
  std::int16_t right;
};

enum EventType : Int32 {
  kVstMidiType = 1,
  kVstSysExType = 6,
};

struct VstEvent {
  Int32 type;
  Int32 byteSize;  // size of the event after these first two fields
  Int32 deltaFrames;
  Int32 flags;
  char data[16];
};

struct VstEvents {
  Int32 numEvents;
  IntPtr reserved;
  VstEvent* events[2];  // really numEvents entries
};

struct VstMidiEvent {
  Int32 type;
  Int32 byteSize;
  Int32 deltaFrames;
  Int32 flags;  // 1: played live
  Int32 noteLength;
  Int32 noteOffset;
  char midiData[4];
  char detune;
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};

struct VstMidiSysexEvent {
  Int32 type;
  Int32 byteSize;
  Int32 deltaFrames;
  Int32 flags;
  Int32 dumpBytes;
  IntPtr resvd1;
  char* sysexDump;
  IntPtr resvd2;
};

enum TimeInfoFlags : Int32 {
  kVstTransportChanged = 1,
  kVstTransportPlaying = 1 << 1,
  kVstTransportCycleActive = 1 << 2,
  kVstTransportRecording = 1 << 3,
  kVstAutomationWriting = 1 << 6,
  kVstAutomationReading = 1 << 7,
  kVstNanosValid = 1 << 8,
  kVstPpqPosValid = 1 << 9,
  kVstTempoValid = 1 << 10,
  kVstBarsValid = 1 << 11,
  kVstCyclePosValid = 1 << 12,
  kVstTimeSigValid = 1 << 13,
  kVstSmpteValid = 1 << 14,
  kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  Int32 timeSigNumerator;
  Int32 timeSigDenominator;
  Int32 smpteOffset;
  Int32 smpteFrameRate;
  Int32 samplesToNextClock;
  Int32 flags;
};

enum PinFlags : Int32 {
  kVstPinIsActive = 1,
  kVstPinIsStereo = 1 << 1,
  kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
  char label[kVstMaxLabelLen];
  Int32 flags;
  Int32 arrangementType;
  char shortLabel[kVstMaxShortLabelLen];
  char future[48];
};

// Layout checks against the interface as 64-bit hosts see it.
static_assert(sizeof(void*) != 8 || sizeof(AEffect) == 192, "AEffect layout");
static_assert(sizeof(void*) != 8 || offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(sizeof(void*) != 8 || offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(sizeof(void*) != 8 || offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(sizeof(ERect) == 8, "ERect layout");
static_assert(sizeof(VstEvent) == 32 && sizeof(VstMidiEvent) == 32, "event layout");
static_assert(sizeof(void*) != 8 || sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");

}  // namespace Vst
