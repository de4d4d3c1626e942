/*
 * Fills the function tables through which a caller holding only table pointers drives the plug-in,
 * its processes and its editors. A call goes from the entry through a guard to the table's owner,
 * then by virtual dispatch to the derived class. The base constructors do the filling before the
 * derived part exists, so a table must not be used until construction has finished. Calls the
 * other way leave through CallHost, which uses the host's table in the same manner.
 */
#include "engine/module/plugin/Spm2Objects.h"

namespace Vosk::SPM2 {

namespace {

// `entries` is the first member of TableBlock, so the table's address is also the block's. N must
// be the count the class itself uses, since it decides where `self` is read. Object must be the
// class whose constructor stored the pointer, not one derived from it.
template <class Object, int N>
Object* SelfOf(Table table) {
  return static_cast<Object*>(reinterpret_cast<const TableBlock<N>*>(table)->self);
}
PlugIn* P(Table table) { return SelfOf<PlugIn, kPlugInEntries>(table); }
Process* S(Table table) { return SelfOf<Process, kProcessEntries>(table); }
GUI* G(Table table) { return SelfOf<GUI, kEditorEntries>(table); }

// Nothing thrown inside the engine crosses into the caller.
template <class R, class F>
R Guard(R fallback, F&& body) {
  // R is deduced from the fallback unless named, and the body's result is converted to it. An
  // empty-text fallback is a string literal, so its pointer stays valid after the return.
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}
template <class F>
void Guard(F&& body) {
  // A throw ends the operation where it stands: the caller is not told, and nothing here undoes
  // earlier changes.
  try {
    body();
  } catch (...) {
  }
}

template <class Fn>
Entry E(Fn function) {
  // Naming Fn turns the captureless lambda into a plain function pointer of that type. The cast
  // then drops the type, so a caller must cast the entry back to the same Fn, as CallHost does
  // through At. The compiler cannot check that Fn suits the index.
  return reinterpret_cast<Entry>(function);
}

}  // namespace

PlugIn::PlugIn() {
  // The block gets no initial values here, so an index added to the table needs its own
  // assignment.
  Entry* e = block_.entries;
  e[kPlugInIsValid] =
      E<PlugInFn::IsValid>([](Table t) { return Guard(0, [&] { return P(t)->IsValid(); }); });
  e[kPlugInCreateProcess] = E<PlugInFn::CreateProcess>([](Table t, Table host, int flags) {
    // Table is spelled out because a bare nullptr would make R std::nullptr_t, which cannot carry
    // a table.
    return Guard<Table>(nullptr, [&] { return TableOf(P(t)->CreateProcess(host, flags)); });
  });
  e[kPlugInDestroyProcess] = E<PlugInFn::DestroyProcess>([](Table t, Table process) {
    return Guard(0, [&] {
      // The lookup is guarded too. An unknown table answers 0, the same as a throw, so callers
      // cannot distinguish them.
      Process* found = P(t)->FindProcess(process);
      return found ? P(t)->DestroyProcess(found) : 0;
    });
  });
  e[kPlugInGetGUI] = E<PlugInFn::GetGUI>([](Table t, Table process) {
    return Guard<Table>(nullptr, [&] {
      Process* found = P(t)->FindProcess(process);
      return found ? TableOf(P(t)->GetGUI(found)) : nullptr;
    });
  });
  // Stored as PlugIn*, the type SelfOf casts back to. A copied block would still point at the
  // original, hence the deleted copy operations.
  block_.self = this;
}

PlugIn::~PlugIn() = default;

Process::Process(Table host) : host_(host) {
  Entry* e = block_.entries;
  e[kProcessGetName] =
      E<ProcessFn::GetText>([](Table t) { return Guard("", [&] { return S(t)->GetName(); }); });
  e[kProcessGetVendor] =
      E<ProcessFn::GetText>([](Table t) { return Guard("", [&] { return S(t)->GetVendor(); }); });
  e[kProcessGetFlags] =
      E<ProcessFn::GetInt>([](Table t) { return Guard(0, [&] { return S(t)->GetFlags(); }); });
  e[kProcessGetInputCount] =
      E<ProcessFn::GetInt>([](Table t) { return Guard(0, [&] { return S(t)->GetInputCount(); }); });
  e[kProcessGetOutputCount] = E<ProcessFn::GetInt>(
      [](Table t) { return Guard(0, [&] { return S(t)->GetOutputCount(); }); });
  e[kProcessSetInputChannels] =
      E<ProcessFn::SetInt>([](Table t, int n) { Guard([&] { S(t)->SetInputChannels(n); }); });
  e[kProcessSetOutputChannels] =
      E<ProcessFn::SetInt>([](Table t, int n) { Guard([&] { S(t)->SetOutputChannels(n); }); });
  e[kProcessStartProcessing] =
      E<ProcessFn::Notify>([](Table t) { Guard([&] { S(t)->StartProcessing(); }); });
  e[kProcessStopProcessing] =
      E<ProcessFn::Notify>([](Table t) { Guard([&] { S(t)->StopProcessing(); }); });
  e[kProcessSetBlockSize] =
      E<ProcessFn::SetInt>([](Table t, int n) { Guard([&] { S(t)->SetBlockSize(n); }); });
  e[kProcessSetSampleRate] = E<ProcessFn::SetSampleRate>(
      [](Table t, float rate) { Guard([&] { S(t)->SetSampleRate(rate); }); });
  e[kProcessResume] = E<ProcessFn::Notify>([](Table t) { Guard([&] { S(t)->Resume(); }); });
  e[kProcessSuspend] = E<ProcessFn::Notify>([](Table t) { Guard([&] { S(t)->Suspend(); }); });
  e[kProcessProcessMidiEvents] = E<ProcessFn::ProcessMidiEvents>(
      [](Table t, const MidiRecord* r, int n) { Guard([&] { S(t)->ProcessMidiEvents(r, n); }); });
  e[kProcessProcessInPlace] =
      E<ProcessFn::ProcessInPlace>([](Table t, float** c, int n, int* reserved) {
        Guard([&] { S(t)->ProcessInPlace(c, n, reserved); });
      });
  // Pointers and the frame count pass through unchecked, so an override has to handle null buffers
  // and zero frames itself.
  e[kProcessProcessBlock] =
      E<ProcessFn::ProcessBlock>([](Table t, float** in, float** out, int n, int* r) {
        Guard([&] { S(t)->ProcessBlock(in, out, n, r); });
      });
  e[kProcessGetParameterCount] = E<ProcessFn::GetInt>(
      [](Table t) { return Guard(0, [&] { return S(t)->GetParameterCount(); }); });
  e[kProcessGetParameterName] = E<ProcessFn::GetIndexedText>(
      [](Table t, int i) { return Guard("", [&] { return S(t)->GetParameterName(i); }); });
  e[kProcessGetParameterDisplay] = E<ProcessFn::GetIndexedText>(
      [](Table t, int i) { return Guard("", [&] { return S(t)->GetParameterDisplay(i); }); });
  // The fallback must be 0.0f, not 0: with 0, R would be int and a value of 0.75 would return as
  // 0.
  e[kProcessGetParameterValue] = E<ProcessFn::GetIndexedFloat>(
      [](Table t, int i) { return Guard(0.0f, [&] { return S(t)->GetParameterValue(i); }); });
  e[kProcessGetParameterNormalized] = E<ProcessFn::GetIndexedFloat>(
      [](Table t, int i) { return Guard(0.0f, [&] { return S(t)->GetParameterNormalized(i); }); });
  e[kProcessSetParameterValue] = E<ProcessFn::SetIndexedFloat>(
      [](Table t, int i, float v) { Guard([&] { S(t)->SetParameterValue(i, v); }); });
  e[kProcessSetParameterNormalized] = E<ProcessFn::SetIndexedFloat>(
      [](Table t, int i, float v) { Guard([&] { S(t)->SetParameterNormalized(i, v); }); });
  e[kProcessGetParameterTextForValue] = E<ProcessFn::TextForValue>([](Table t, int i, float v) {
    return Guard("", [&] { return S(t)->GetParameterTextForValue(i, v); });
  });
  e[kProcessGetParameterValueForText] =
      E<ProcessFn::ValueForText>([](Table t, int i, const char* text) {
        return Guard(0.0f, [&] { return S(t)->GetParameterValueForText(i, text); });
      });
  e[kProcessSetState] = E<ProcessFn::SetState>(
      [](Table t, const char* text, int length) { Guard([&] { S(t)->SetState(text, length); }); });
  e[kProcessGetState] = E<ProcessFn::GetState>(
      [](Table t, void** out) { return Guard(0, [&] { return S(t)->GetState(out); }); });
  e[kProcessReleaseState] =
      E<ProcessFn::Notify>([](Table t) { Guard([&] { S(t)->ReleaseState(); }); });
  block_.self = this;
}

Process::~Process() = default;

void Process::CallHost(int index, float value, float normalized) {
  // The null test on the table must come first, because the second test reads from it. A host may
  // also leave this one entry empty, and the report is then dropped.
  if (!host_ || !host_[kHostAutomate]) return;
  At<HostFn::Automate>(host_, kHostAutomate)(host_, index, value, normalized);
}

GUI::GUI() {
  Entry* e = block_.entries;
  e[kEditorGetProcess] = E<EditorFn::GetProcess>(
      [](Table t) { return Guard<Table>(nullptr, [&] { return TableOf(G(t)->GetProcess()); }); });
  e[kEditorGetSize] =
      E<EditorFn::GetSize>([](Table t, int* w, int* h) { Guard([&] { G(t)->GetSize(w, h); }); });
  e[kEditorSetPosition] = E<EditorFn::SetPosition>(
      [](Table t, int x, int y) { Guard([&] { G(t)->SetPosition(x, y); }); });
  // The caller's int becomes a bool here, so 2 and -1 both arrive as true.
  e[kEditorSetFlagA] =
      E<EditorFn::SetFlag>([](Table t, int f) { Guard([&] { G(t)->SetFlagA(f != 0); }); });
  e[kEditorSetFlagB] =
      E<EditorFn::SetFlag>([](Table t, int f) { Guard([&] { G(t)->SetFlagB(f != 0); }); });
  e[kEditorOpen] = E<EditorFn::Open>(
      [](Table t, void* parent) { return Guard(0, [&] { return G(t)->Open(parent); }); });
  e[kEditorClose] = E<EditorFn::Notify>([](Table t) { Guard([&] { G(t)->Close(); }); });
  e[kEditorIdle] = E<EditorFn::Notify>([](Table t) { Guard([&] { G(t)->Idle(); }); });
  e[kEditorRefresh] = E<EditorFn::Notify>([](Table t) { Guard([&] { G(t)->Refresh(); }); });
  e[kEditorInvalidate] = E<EditorFn::Invalidate>([](Table t, int l, int top, int r, int b) {
    Guard([&] { G(t)->Invalidate(l, top, r, b); });
  });
  e[kEditorMouseDown] = E<EditorFn::Mouse>(
      [](Table t, int x, int y, int a, int b) { Guard([&] { G(t)->MouseDown(x, y, a, b); }); });
  e[kEditorMouseUp] = E<EditorFn::Mouse>(
      [](Table t, int x, int y, int a, int b) { Guard([&] { G(t)->MouseUp(x, y, a, b); }); });
  e[kEditorMouseMove] = E<EditorFn::MouseMove>(
      [](Table t, int x, int y, int a) { Guard([&] { G(t)->MouseMove(x, y, a); }); });
  e[kEditorKeyEvent] = E<EditorFn::KeyEvent>([](Table t, int a, int b, int c) {
    return Guard(0, [&] { return G(t)->KeyEvent(a, b, c); });
  });
  block_.self = this;
}

GUI::~GUI() = default;

}  // namespace Vosk::SPM2
