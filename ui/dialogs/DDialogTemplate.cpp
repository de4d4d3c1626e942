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
    if (!control || control->kind != DDialogControl::kCheckBox) return false;
    control->value = ticked ? 1 : 0;
    return true;
}

bool DDialogState::IsTicked(int id) const {
    const DDialogControl* control = Find(id);
    return control && control->kind == DDialogControl::kCheckBox && control->value != 0;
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

void DDialogState::ForgetPasswords() {
    for (DDialogControl& control : mControls)
        if (control.password) Wipe(control.text);
}

}  // namespace quillfen
