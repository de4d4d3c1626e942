#include "ui/dialogs/DDialogTemplate.h"

#include <algorithm>

namespace quillfen {

namespace {

using Control = DDialogControl;

Control C(int id, Control::Kind kind, const char* text) {
    Control control;
    control.id = id;
    control.kind = kind;
    control.text = text;
    return control;
}

Control ReadOnly(int id, const char* text) {
    Control control = C(id, Control::kEditText, text);
    control.readOnly = true;
    return control;
}

Control Password(int id) {
    Control control = C(id, Control::kEditText, "");
    control.password = true;
    return control;
}

Control MultiLine(int id) {
    Control control = C(id, Control::kEditText, "");
    control.multiLine = true;
    return control;
}

const std::vector<DDialogTemplate>& Templates() {
    static const std::vector<DDialogTemplate> templates = {
        {kTemplateDeleteLayer,
         "Delete Layer",
         235,
         44,
         {
             C(kButtonYes, Control::kPushButton, "Delete"),
             C(kControlDontShow, Control::kCheckBox, "Don't ask again."),
             C(kButtonNo, Control::kDefaultPushButton, "Keep"),
             C(0, Control::kStaticText,
               "This layer will be gone forever. Are you sure you want to delete it?"),
         }},
        {kTemplateHardwareMonitoring,
         "Hardware Monitoring",
         272,
         62,
         {
             C(kButtonYes, Control::kDefaultPushButton, "OK"),
             C(kControlDontShow, Control::kCheckBox, "Don't show again."),
             C(0, Control::kStaticText,
               "Disabling Hardware Monitoring allows monitoring of Lutemill effects and Amp "
               "plug-ins on the live input. This will increase the latency of the live input "
               "signal. \nIf the latency is too high, the BufferSize may be adjusted in the "
               "AudioSetup."),
             C(kButtonCancel, Control::kPushButton, "Cancel"),
             C(kButtonHelp, Control::kPushButton, "Help"),
         }},
        {kTemplateAudioSetup,
         "Audio Setup",
         212,
         329,
         {
             C(1025, Control::kComboBox, "ASIO Device"),
             C(1026, Control::kComboBox, "Output Channel"),
             C(1002, Control::kPushButton, "Open ASIO Control Panel"),
             ReadOnly(1003, "Input"),
             ReadOnly(1004, "Output"),
             ReadOnly(1005, "Total"),
             C(0, Control::kStaticText,
               "Adjust latency using the buffer size in the ASIO Control Panel"),
             C(0, Control::kStaticText, "Change where temporary audio files are written"),
             C(1041, Control::kPushButton, "Select Record File Path"),
             C(1017, Control::kRadioButton, "16-bit : Use 16-bit audio files for recording"),
             C(1018, Control::kRadioButton, "32-bit : Use 32-bit audio files for recording"),
             C(0, Control::kStaticText,
               "32-bit will double the size of recorded and exported files"),
             C(1042, Control::kCheckBox, "Enable Drum Streaming"),
             C(0, Control::kStaticText, "(Disable this if your internet connection is too slow.)"),
             C(kButtonOk, Control::kDefaultPushButton, "OK"),
         }},
        {kTemplateMix,
         "Mix",
         275,
         125,
         {
             C(0, Control::kStaticText, "Options"),
             C(1017, Control::kRadioButton,
               "16-bit Wave - Used for CD burning or MP3 encoding in another application"),
             C(1021, Control::kRadioButton,
               "32-bit Wave - Used to produce a high resolution mix for later mastering"),
             C(1019, Control::kRadioButton,
               "High Quality Ogg - Excellent quality compression for broad band internet"),
             C(1018, Control::kRadioButton,
               "Low Quality Ogg - Lower quality compression for dial-up internet"),
             C(1020, Control::kRadioButton,
               "Mix to Riff - Mix down the song and load it as a layer in a new riff"),
             C(kButtonOk, Control::kDefaultPushButton, "Mix"),
             C(kButtonCancel, Control::kPushButton, "Cancel"),
             C(kButtonHelp, Control::kPushButton, "Help"),
         }},
        // Each field follows its label, as the template places them side by side.
        {kTemplateAirsong,
         "Airsong",
         464,
         260,
         {
             C(0, Control::kStaticText, "Title"),
             C(1026, Control::kEditText, ""),
             C(0, Control::kStaticText, "Artist"),
             C(1027, Control::kEditText, ""),
             C(0, Control::kStaticText, "Genre"),
             C(1032, Control::kEditText, ""),
             C(0, Control::kStaticText, "Copyright"),
             C(1036, Control::kEditText, ""),
             C(0, Control::kStaticText, "Credits"),
             MultiLine(1028),
             C(0, Control::kStaticText, "Organization"),
             C(1033, Control::kEditText, ""),
             C(0, Control::kStaticText, "Description"),
             MultiLine(1030),
             C(0, Control::kStaticText, "Airsonger Settings"),
             C(0, Control::kStaticText, "License"),
             C(1025, Control::kComboBox, ""),
             C(0, Control::kStaticText, "Station"),
             C(1029, Control::kComboBox, ""),
             C(1005, Control::kCheckBox,
               "I certify that I am the copyright holder or have the rights to broadcast this "
               "material under this license."),
             C(0, Control::kStaticText, "User Name"),
             ReadOnly(1037, ""),
             C(0, Control::kStaticText, "Password"),
             Password(1038),
             C(kButtonCancel, Control::kPushButton, "Cancel"),
             C(kButtonOk, Control::kDefaultPushButton, "Airsong"),
             C(kButtonHelp, Control::kPushButton, "Help"),
         }},
        {kTemplatePocketdeckImport,
         "Pocketdeck Import",
         233,
         126,
         {
             C(0, Control::kStaticText, "Pocketdeck Songs"),
             C(0, Control::kStaticText, "Select a Song"),
             C(1025, Control::kComboBox, ""),
             C(kButtonOk, Control::kDefaultPushButton, "Import"),
             C(kButtonCancel, Control::kPushButton, "Cancel"),
             C(kButtonHelp, Control::kPushButton, "Help"),
         }},
    };
    return templates;
}

void Wipe(DString& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
    text.shrink_to_fit();
}

}  // namespace

const DDialogTemplate* FindDialogTemplate(int number) {
    for (const DDialogTemplate& t : Templates())
        if (t.number == number) return &t;
    return nullptr;
}

DDialogState::DDialogState(const DDialogTemplate& dialogTemplate)
    : mNumber(dialogTemplate.number),
      mCaption(dialogTemplate.caption),
      mWidth(dialogTemplate.width),
      mHeight(dialogTemplate.height),
      mControls(dialogTemplate.controls) {}

DDialogState::~DDialogState() { ForgetPasswords(); }

DDialogControl* DDialogState::Find(int id) {
    if (id == 0) return nullptr;
    for (DDialogControl& control : mControls)
        if (control.id == id) return &control;
    return nullptr;
}

const DDialogControl* DDialogState::Find(int id) const {
    return const_cast<DDialogState*>(this)->Find(id);
}

bool DDialogState::SetText(int id, const DString& text) {
    DDialogControl* control = Find(id);
    if (!control) return false;
    if (control->password) Wipe(control->text);
    control->text = text;
    return true;
}

DString DDialogState::Text(int id) const {
    const DDialogControl* control = Find(id);
    return control ? control->text : DString();
}

bool DDialogState::SetTicked(int id, bool ticked) {
    DDialogControl* control = Find(id);
    if (!control) return false;
    if (control->kind == DDialogControl::kRadioButton) {
        if (!ticked) return true;
        for (DDialogControl& other : mControls)
            if (other.kind == DDialogControl::kRadioButton) other.value = 0;
    } else if (control->kind != DDialogControl::kCheckBox) {
        return false;
    }
    control->value = ticked ? 1 : 0;
    return true;
}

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
    if (item < -1 || item >= int(control->items.size())) return false;
    control->value = item;
    return true;
}

int DDialogState::Chosen(int id) const {
    const DDialogControl* control = Find(id);
    return control && control->kind == DDialogControl::kComboBox ? control->value : -1;
}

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

void DDialogState::ForgetPasswords() {
    for (DDialogControl& control : mControls)
        if (control.password) Wipe(control.text);
}

}  // namespace quillfen
