/*
 * Implements the plug-in side of the interface: C entry points that find the C++ effect behind a
 * host's record and call its virtual methods. The constructor puts those entry points and its own
 * address into the record, so a host call goes from the record through an entry function to the
 * object. Opcodes take one more step, through a switch that checks and converts the raw arguments.
 * In the other direction, small helpers call the host's callback with the same record and allow
 * for there being no host. Two text functions keep strings within the host's buffer sizes.
 */
#include "platform/vst/VstPlugin.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Vst {

// A null source counts as empty text, and a null destination is ignored. With limit 8, "Resonance"
// becomes "Resonanc" with the NUL at index 8, so the buffer needs 9 bytes. The scan stops at the
// limit, so a longer source is not read past it.
void copyText(char* destination, const char* source, std::size_t limit) {
  if (destination == nullptr) return;
  std::size_t n = 0;
  if (source != nullptr) {
    while (n < limit && source[n] != 0) ++n;
    std::memcpy(destination, source, n);
  }
  destination[n] = 0;
}

void floatToString(float value, char* text, std::size_t limit) {
  if (text == nullptr) return;
  double v = value;
  if (!std::isfinite(v)) {
    copyText(text, std::isnan(v) ? "NaN" : "Huge!", limit);
    return;
  }
  // Every character the host allows goes to digits: as many fraction digits as the integer
  // part leaves room for. std::to_chars ignores the locale, unlike printf.
  const int sign = v < 0 ? 1 : 0;
  int integerDigits = 1;
  for (double m = std::fabs(v); m >= 10.0; m /= 10.0) ++integerDigits;
  // The final 1 is for the decimal point: -12.5 with limit 8 gives 8 - 1 - 2 - 1 = 4 and prints
  // "-12.5000".
  int precision = static_cast<int>(limit) - sign - integerDigits - 1;
  char buffer[64];
  // Starting at -1 still prints a whole number, since without a fraction there is no point to make
  // room for: 12345678 fits limit 8 exactly. The retries catch text that comes out longer than
  // estimated. With limit 3, 9.96 first rounds to "10.0" and then fits as "10"; negative zero has
  // a minus that the sign test misses.
  for (; precision >= -1; --precision) {
    const int digits = precision < 0 ? 0 : precision;
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer - 1, v, std::chars_format::fixed, digits);
    if (result.ec != std::errc()) break;
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    if (length <= limit) {
      buffer[length] = 0;
      copyText(text, buffer, limit);
      return;
    }
  }
  copyText(text, "Huge!", limit);
}

namespace {

// The constructor stores an AudioEffect pointer in object, so this cast must name the same base
// class. The process and parameter entries call straight through the result and need a record
// whose effect is still alive.
AudioEffect* owner(AEffect* e) { return e ? static_cast<AudioEffect*>(e->object) : nullptr; }

IntPtr dispatchEntry(AEffect* e, Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt) {
  AudioEffect* effect = owner(e);
  if (effect == nullptr) return 0;
  // The answer is kept in a local because effClose destroys the effect before the return. That
  // delete also means a plug-in must create its effect with new.
  IntPtr result = effect->dispatcher(opcode, index, value, ptr, opt);
  if (opcode == effClose) delete effect;  // the record dies with it; the host must not use it again
  return result;
}
void processEntry(AEffect* e, float** in, float** out, Int32 frames) {
  owner(e)->process(in, out, frames);
}
void processReplacingEntry(AEffect* e, float** in, float** out, Int32 frames) {
  owner(e)->processReplacing(in, out, frames);
}
void processDoubleEntry(AEffect* e, double** in, double** out, Int32 frames) {
  owner(e)->processDoubleReplacing(in, out, frames);
}
void setParameterEntry(AEffect* e, Int32 index, float value) {
  owner(e)->setParameter(index, value);
}
float getParameterEntry(AEffect* e, Int32 index) { return owner(e)->getParameter(index); }

}  // namespace

// The record starts zeroed, so no flags are set. Derived classes announce their abilities and
// change the 1 input and 2 outputs through the protected setters.
AudioEffect::AudioEffect(HostCallback host, Int32 numPrograms, Int32 numParams) : host_(host) {
  effect_.magic = kEffectMagic;
  effect_.dispatcher = dispatchEntry;
  effect_.process = processEntry;
  effect_.setParameter = setParameterEntry;
  effect_.getParameter = getParameterEntry;
  effect_.numPrograms = numPrograms;
  effect_.numParams = numParams;
  effect_.numInputs = 1;
  effect_.numOutputs = 2;
  effect_.ioRatio = 1.0f;
  effect_.object = this;
  effect_.version = 1;
  effect_.processReplacing = processReplacingEntry;
  effect_.processDoubleReplacing = processDoubleEntry;
}

// Derived destructors have already run when the editor is deleted here, so an editor's destructor
// must not rely on the derived effect.
AudioEffect::~AudioEffect() {
  delete editor_;
  effect_.object = nullptr;
}

void AudioEffect::setEditor(Editor* editor) {
  // Passing the current editor again must not delete it. Passing null removes the editor and
  // clears its flag.
  if (editor_ != editor) delete editor_;
  editor_ = editor;
  setFlag(effFlagsHasEditor, editor != nullptr);
}

Int32 AudioEffect::hostVersion() {
  if (host_ == nullptr) return 0;
  return static_cast<Int32>(host_(&effect_, audioMasterVersion, 0, 0, nullptr, 0.0f));
}

void AudioEffect::setParameterAutomated(Int32 index, float value) {
  // The value is set first, so a host that reads the parameter back during the callback reaches
  // the updated effect.
  setParameter(index, value);
  if (host_ != nullptr) host_(&effect_, audioMasterAutomate, index, 0, nullptr, value);
}

VstTimeInfo* AudioEffect::getTimeInfo(Int32 filter) {
  if (host_ == nullptr) return nullptr;
  return reinterpret_cast<VstTimeInfo*>(
      host_(&effect_, audioMasterGetTime, 0, filter, nullptr, 0.0f));
}

void AudioEffect::wantEvents(Int32 filter) {
  if (host_ != nullptr) host_(&effect_, audioMasterWantMidi, 0, filter, nullptr, 0.0f);
}

bool AudioEffect::isInputConnected(Int32 input) {
  return host_ == nullptr || host_(&effect_, audioMasterPinConnected, input, 0, nullptr, 0.0f) == 0;
}

bool AudioEffect::isOutputConnected(Int32 output) {
  return host_ == nullptr ||
         host_(&effect_, audioMasterPinConnected, output, 1, nullptr, 0.0f) == 0;
}

// Pointer arguments are checked for null before they reach a virtual method, except the parent
// window of effEditOpen, which is passed on as it is. Unhandled opcodes answer 0.
IntPtr AudioEffect::dispatcher(Int32 opcode, Int32 index, IntPtr value, void* ptr, float opt) {
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effClose:
      // Only close() runs here; dispatchEntry deletes the object afterwards.
      close();
      return 1;
    case effSetProgram:
      // The range is tested at full width, before narrowing could turn a huge value into a valid
      // program number.
      if (value >= 0 && value < effect_.numPrograms) setProgram(static_cast<Int32>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (text) setProgramName(text);
      return 0;
    case effGetProgramName:
      if (text) getProgramName(text);
      return 0;
    case effGetParamLabel:
      if (text) getParameterLabel(index, text);
      return 0;
    case effGetParamDisplay:
      if (text) getParameterDisplay(index, text);
      return 0;
    case effGetParamName:
      if (text) getParameterName(index, text);
      return 0;
    case effSetSampleRate:
      // Zero, negative, NaN and infinite rates are dropped, and the previous rate stays.
      if (opt > 0.0f && std::isfinite(opt)) setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      if (value > 0) setBlockSize(static_cast<Int32>(value));
      return 0;
    case effMainsChanged:
      if (value)
        resume();
      else
        suspend();
      return 0;
    case effEditGetRect:
      // The host's pointer is cleared before the editor is asked, so it reads null when there is
      // no editor.
      if (ptr == nullptr) return 0;
      *static_cast<ERect**>(ptr) = nullptr;
      return editor_ && editor_->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
      return editor_ && editor_->open(ptr) ? 1 : 0;
    case effEditClose:
      if (editor_) editor_->close();
      return 0;
    case effEditIdle:
      if (editor_) editor_->idle();
      return 0;
    case effGetChunk:
      return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
      return ptr ? setChunk(ptr, static_cast<Int32>(value), index != 0) : 0;
    case effProcessEvents:
      return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effCanBeAutomated:
      // The index is checked here, but the label, display, name and text-to-parameter opcodes pass
      // theirs on unchecked, so those overrides must check it.
      return index >= 0 && index < effect_.numParams && canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
      return text && string2parameter(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
      // The arguments swap places: value carries the category, which the method takes first, and
      // index the program.
      return text && getProgramNameIndexed(static_cast<Int32>(value), index, text) ? 1 : 0;
    case effGetInputProperties:
      return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
      return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
      return getPlugCategory();
    case effSetBypass:
      return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
      return text && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
      return text && getVendorString(text) ? 1 : 0;
    case effGetProductString:
      return text && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effCanDo:
      return text ? canDo(text) : 0;
    case effGetTailSize:
      return getTailSize();
    case effKeysRequired:
      return keysRequired() ? 0 : 1;  // the interface asks the inverse
    case effGetVstVersion:
      return getVstVersion();
    case effSetProcessPrecision:
      return setProcessPrecision(static_cast<Int32>(value)) ? 1 : 0;
    case effStartProcess:
      return startProcess();
    case effStopProcess:
      return stopProcess();
    default:
      return 0;
  }
}

}  // namespace Vst
