/*
 * Holds the dialog templates as one constant table and implements the editable copy a running
 * dialog works on. Small builder functions make single controls, and Radios, Labelled and Join
 * assemble them into the control list of a template. FindDialogTemplate looks a template up by
 * number, and a DDialogState built from it copies the controls, so changes stay with that run. The
 * state's calls find a control by id first and report a missing one through their return value.
 */
#include "ui/dialogs/DDialogTemplate.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace quillfen {

namespace {

using Control = DDialogControl;
using Controls = std::vector<DDialogControl>;

// Fields not set here keep their defaults: value 0, enabled, and neither password, read-only nor
// multi-line. The builders below change only what differs.
Control C(int id, Control::Kind kind, const char* text) {
    Control control;
    control.id = id;
    control.kind = kind;
    control.text = text;
    return control;
}

// Id 0 marks a text nobody addresses; Find refuses 0, so SetText cannot reach these labels.
Control Static(const char* text) { return C(0, Control::kStaticText, text); }
Control Push(int id, const char* text) { return C(id, Control::kPushButton, text); }
Control Default(int id, const char* text) { return C(id, Control::kDefaultPushButton, text); }
Control Edit(int id) { return C(id, Control::kEditText, ""); }
Control Combo(int id, const char* text = "") { return C(id, Control::kComboBox, text); }
Control Check(int id, const char* text) { return C(id, Control::kCheckBox, text); }

// The text is what the field holds until SetText replaces it; the audio setup dialog overwrites
// "Input", "Output" and "Total" with latencies.
Control ReadOnly(int id, const char* text) {
    Control control = C(id, Control::kEditText, text);
    control.readOnly = true;
    return control;
}

Control Password(int id) {
    Control control = Edit(id);
    control.password = true;
    return control;
}

Control MultiLine(int id) {
    Control control = Edit(id);
    control.multiLine = true;
    return control;
}

Control Cancel() { return Push(kButtonCancel, "Cancel"); }
Control Help() { return Push(kButtonHelp, "Help"); }

// One group of radio buttons: (id, text) a button.
Controls Radios(std::initializer_list<std::pair<int, const char*>> buttons) {
    // The list carries no group mark: SetTicked treats all radio buttons of a template as one
    // group, so a template can hold only one independent set.
    Controls controls;
    for (const auto& [id, text] : buttons) controls.push_back(C(id, Control::kRadioButton, text));
    return controls;
}

// Each field follows its label, as the template places them side by side.
Controls Labelled(std::initializer_list<std::pair<const char*, Control>> fields) {
    // Each pair yields two controls, so {"Title", Edit(1026)} becomes a static text with id 0
    // followed by the edit field 1026.
    Controls controls;
    for (const auto& [label, field] : fields) {
        controls.push_back(Static(label));
        controls.push_back(field);
    }
    return controls;
}

// Keeps the order of the parts and of the controls inside them, which lets a template mix plain
// lists with the results of Radios and Labelled.
Controls Join(std::initializer_list<Controls> parts) {
    Controls controls;
    for (const Controls& part : parts) controls.insert(controls.end(), part.begin(), part.end());
    return controls;
}

// The table is built on the first call and then lives until the program ends, so pointers into it
// stay valid. Control ids are unique only within a template: 1018 is the 32-bit choice in "Audio
// Setup" but the low quality Ogg choice in "Mix", and 1005 is a check box in one dialog and a
// latency field in another.
const std::vector<DDialogTemplate>& Templates() {
    static const std::vector<DDialogTemplate> templates = {
        {kTemplateDeleteLayer,
         "Delete Layer",
         235,
         44,
         {
             Push(kButtonYes, "Delete"),
             Check(kControlDontShow, "Don't ask again."),
             Default(kButtonNo, "Keep"),
             Static("This layer will be gone forever. Are you sure you want to delete it?"),
         }},
        {kTemplateHardwareMonitoring,
         "Hardware Monitoring",
         272,
         62,
         {
             Default(kButtonYes, "OK"),
             Check(kControlDontShow, "Don't show again."),
             Static("Disabling Hardware Monitoring allows monitoring of Lutemill effects and Amp "
                    "plug-ins on the live input. This will increase the latency of the live "
                    "input signal. \nIf the latency is too high, the BufferSize may be adjusted "
                    "in the AudioSetup."),
             Cancel(),
             Help(),
         }},
        {kTemplateAudioSetup, "Audio Setup", 212, 329,
         Join({
             {
                 Combo(1025, "ASIO Device"),
                 Combo(1026, "Output Channel"),
                 Push(1002, "Open ASIO Control Panel"),
                 ReadOnly(1003, "Input"),
                 ReadOnly(1004, "Output"),
                 ReadOnly(1005, "Total"),
                 Static("Adjust latency using the buffer size in the ASIO Control Panel"),
                 Static("Change where temporary audio files are written"),
                 Push(1041, "Select Record File Path"),
             },
             Radios({{1017, "16-bit : Use 16-bit audio files for recording"},
                     {1018, "32-bit : Use 32-bit audio files for recording"}}),
             {
                 Static("32-bit will double the size of recorded and exported files"),
                 Check(1042, "Enable Drum Streaming"),
                 Static("(Disable this if your internet connection is too slow.)"),
                 Default(kButtonOk, "OK"),
             },
         })},
        {kTemplateMix, "Mix", 275, 125,
         Join({
             {Static("Options")},
             Radios({
                 {1017, "16-bit Wave - Used for CD burning or MP3 encoding in another application"},
                 {1021, "32-bit Wave - Used to produce a high resolution mix for later mastering"},
                 {1019, "High Quality Ogg - Excellent quality compression for broad band internet"},
                 {1018, "Low Quality Ogg - Lower quality compression for dial-up internet"},
                 {1020, "Mix to Riff - Mix down the song and load it as a layer in a new riff"},
             }),
             {Default(kButtonOk, "Mix"), Cancel(), Help()},
         })},
        {kTemplateAirsong, "Airsong", 464, 260,
         Join({
             Labelled({{"Title", Edit(1026)},
                       {"Artist", Edit(1027)},
                       {"Genre", Edit(1032)},
                       {"Copyright", Edit(1036)},
                       {"Credits", MultiLine(1028)},
                       {"Organization", Edit(1033)},
                       {"Description", MultiLine(1030)}}),
             {Static("Airsonger Settings")},
             Labelled({{"License", Combo(1025)}, {"Station", Combo(1029)}}),
             {Check(1005,
                    "I certify that I am the copyright holder or have the rights to broadcast this "
                    "material under this license.")},
             Labelled({{"User Name", ReadOnly(1037, "")}, {"Password", Password(1038)}}),
             {Cancel(), Default(kButtonOk, "Airsong"), Help()},
         })},
        {kTemplatePocketdeckImport,
         "Pocketdeck Import",
         233,
         126,
         {
             Static("Pocketdeck Songs"),
             Static("Select a Song"),
             Combo(1025),
             Default(kButtonOk, "Import"),
             Cancel(),
             Help(),
         }},
    };
    return templates;
}

// The characters are overwritten before clear, because afterwards the range from begin to end
// would be empty and the fill would touch nothing. shrink_to_fit then asks for the unused buffer
// to be given up.
void Wipe(DString& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
    text.shrink_to_fit();
}

}  // namespace

// Searches the table in order and returns a pointer into it; the caller does not own the template
// and must not free it.
const DDialogTemplate* FindDialogTemplate(int number) {
    for (const DDialogTemplate& t : Templates())
        if (t.number == number) return &t;
    return nullptr;
}

// Copying the controls gives each run the template's initial values, whatever an earlier run typed
// or ticked.
DDialogState::DDialogState(const DDialogTemplate& dialogTemplate)
    : mNumber(dialogTemplate.number),
      mCaption(dialogTemplate.caption),
      mWidth(dialogTemplate.width),
      mHeight(dialogTemplate.height),
      mControls(dialogTemplate.controls) {}

DDialogState::~DDialogState() { ForgetPasswords(); }

// Static labels share id 0, so a search for it would return an arbitrary label; it is refused
// instead. For other ids the first match wins. The pointer leads into mControls and is lost if
// controls are added or removed through Controls().
DDialogControl* DDialogState::Find(int id) {
    if (id == 0) return nullptr;
    for (DDialogControl& control : mControls)
        if (control.id == id) return &control;
    return nullptr;
}

// The cast only reuses the search above, which changes nothing; the result is const again for the
// caller.
const DDialogControl* DDialogState::Find(int id) const {
    return const_cast<DDialogState*>(this)->Find(id);
}

bool DDialogState::SetText(int id, const DString& text) {
    DDialogControl* control = Find(id);
    if (!control) return false;
    // The old password is wiped first, since a plain assignment could leave part of it behind in
    // the buffer.
    if (control->password) Wipe(control->text);
    control->text = text;
    return true;
}

// An unknown id and an empty field both give an empty text; use Find where the difference matters.
DString DDialogState::Text(int id) const {
    const DDialogControl* control = Find(id);
    return control ? control->text : DString();
}

// Handles check boxes and radio buttons and returns false for other kinds. It does not call
// onChange, so setting up a dialog does not trigger its handler.
bool DDialogState::SetTicked(int id, bool ticked) {
    DDialogControl* control = Find(id);
    if (!control) return false;
    if (control->kind == DDialogControl::kRadioButton) {
        // Unticking a radio button is accepted but changes nothing, so a group with a choice never
        // loses it this way; ticking another button moves the choice.
        if (!ticked) return true;
        // This clears the target as well, and the assignment at the end sets it again. With 1017
        // ticked, ticking 1018 leaves 1017 at 0 and 1018 at 1.
        for (DDialogControl& other : mControls)
            if (other.kind == DDialogControl::kRadioButton) other.value = 0;
    } else if (control->kind != DDialogControl::kCheckBox) {
        return false;
    }
    control->value = ticked ? 1 : 0;
    return true;
}

// The kind is checked because combo boxes keep their chosen index in the same value field; item 2
// of a list would otherwise read as ticked.
bool DDialogState::IsTicked(int id) const {
    const DDialogControl* control = Find(id);
    return control &&
           (control->kind == DDialogControl::kCheckBox ||
            control->kind == DDialogControl::kRadioButton) &&
           control->value != 0;
}

bool DDialogState::Choose(int id, int item) {
    DDialogControl* control = Find(id);
    if (!control || control->kind != DDialogControl::kComboBox) return false;
    // With three items, -1 (no choice) to 2 are accepted. The size is cast to int because -1
    // compared with an unsigned size would turn into a huge number.
    if (item < -1 || item >= int(control->items.size())) return false;
    control->value = item;
    return true;
}

// -1 stands for no choice as well as for an unknown id or a control that is not a combo box.
int DDialogState::Chosen(int id) const {
    const DDialogControl* control = Find(id);
    return control && control->kind == DDialogControl::kComboBox ? control->value : -1;
}

// Only the flag is stored; SetText, SetTicked and Choose still change a disabled control when code
// calls them.
bool DDialogState::SetEnabled(int id, bool enabled) {
    DDialogControl* control = Find(id);
    if (!control) return false;
    control->enabled = enabled;
    return true;
}

bool DDialogState::IsEnabled(int id) const {
    const DDialogControl* control = Find(id);
    return control && control->enabled;
}

// The fields stay in place with empty texts, so this may run right after the password is read and
// again from the destructor.
void DDialogState::ForgetPasswords() {
    for (DDialogControl& control : mControls)
        if (control.password) Wipe(control.text);
}

}  // namespace quillfen
