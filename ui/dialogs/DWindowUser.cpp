#include "ui/dialogs/DWindowUser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "core/DPath.h"
#include "core/DPreferences.h"
#include "ui/dialogs/DMixDialog.h"
#include "ui/dialogs/DModalRun.h"
#include "ui/dialogs/DPocketdeckImportDialog.h"
#include "ui/framework/DWindowSystem.h"

namespace quillfen {

namespace {

juce::String ToJuce(const DString& text) { return juce::String::fromUTF8(text.CStr()); }
DString FromJuce(const juce::String& text) { return DString(text.toStdString()); }

// Alert window buttons return the answer plus one: 0 is what closing the box (Escape) returns.
constexpr int kButtonOffset = 1;

struct ButtonSpec {
    const char* text;
    int answer;
};

std::vector<ButtonSpec> ButtonsFor(int kind) {
    switch (kind) {
        case kDialogYesNo:
            return {{"Yes", kAnswerYes}, {"No", kAnswerNo}};
        case kDialogYesNoCancel:
            return {{"Yes", kAnswerYes}, {"No", kAnswerNo}, {"Cancel", kAnswerCancel}};
        default:
            return {{"OK", kAnswerOk}};
    }
}

// What closing a box without a button means: the safe answer of each kind.
int ClosedAnswer(int kind) {
    if (kind == kDialogYesNo) return kAnswerNo;
    if (kind == kDialogYesNoCancel) return kAnswerCancel;
    return kAnswerOk;
}

// The answer of a dialog with OK, a help or other button and Cancel.
int OkOtherOrCancel(int result) {
    switch (result) {
        case kResultOk:
            return kAnswerOk;
        case kResultOther:
            return kAnswerHelp;
        default:
            return kAnswerCancel;
    }
}

// One of a group of exclusive choices, drawn as such: a round mark, filled when chosen, where a
// check box has its square tick box; the text as the look-and-feel places a check box's.
class TemplateRadioButton : public juce::ToggleButton {
public:
    using juce::ToggleButton::ToggleButton;

    void paintButton(juce::Graphics& g, bool highlighted, bool down) override {
        const float fontSize = std::min(15.0f, float(getHeight()) * 0.75f);
        const float mark = fontSize * 1.1f;
        const juce::Rectangle<float> circle(4.0f, (float(getHeight()) - mark) * 0.5f, mark, mark);
        if (highlighted || down) {
            g.setColour(findColour(juce::ToggleButton::tickDisabledColourId).withAlpha(0.15f));
            g.fillEllipse(circle);
        }
        g.setColour(findColour(juce::ToggleButton::tickDisabledColourId));
        g.drawEllipse(circle.reduced(0.5f), 1.0f);
        if (getToggleState()) {
            g.setColour(findColour(juce::ToggleButton::tickColourId));
            g.fillEllipse(circle.reduced(mark * 0.28f));
        }
        g.setColour(findColour(juce::ToggleButton::textColourId));
        g.setFont(fontSize);
        if (!isEnabled()) g.setOpacity(0.5f);
        g.drawFittedText(
            getButtonText(),
            getLocalBounds().withTrimmedLeft(juce::roundToInt(mark) + 10).withTrimmedRight(2),
            juce::Justification::centredLeft, 10);
    }
};

// The window of a template dialog: its controls in template order, the message on top, boxes
// and fields below, the buttons in one row at the bottom. A button copies what the user set
// into the shared answer before the dialog ends.
class TemplateContent : public juce::Component {
public:
    struct Answer {
        std::vector<DDialogControl> controls;
    };
    // The dialog's handler, on the message thread: takes the controls as the user left them and
    // gives them back as the handler changed them, with the button that ends the dialog (-1:
    // none).
    using Changed = std::function<int(std::vector<DDialogControl>& controls, int id)>;

    TemplateContent(int widthInDialogUnits, std::shared_ptr<Answer> answer, Changed changed)
        : mAnswer(std::move(answer)), mChanged(std::move(changed)) {
        const int width = std::max(320, widthInDialogUnits * 7 / 4);
        int y = 12;
        for (size_t i = 0; i < mAnswer->controls.size(); ++i) {
            const DDialogControl& control = mAnswer->controls[i];
            switch (control.kind) {
                case DDialogControl::kStaticText: {
                    auto label =
                        std::make_unique<juce::Label>(juce::String(), ToJuce(control.text));
                    label->setJustificationType(juce::Justification::topLeft);
                    const juce::Font font = label->getFont();
                    const int lines =
                        1 +
                        int(font.getStringWidthFloat(ToJuce(control.text)) / float(width - 24)) +
                        int(std::count(control.text.begin(), control.text.end(), '\n'));
                    const int height = int(font.getHeight() + 2) * lines + 8;
                    label->setBounds(12, y, width - 24, height);
                    y += height + 6;
                    Add(std::move(label));
                    break;
                }
                case DDialogControl::kCheckBox:
                case DDialogControl::kRadioButton: {
                    const bool radio = control.kind == DDialogControl::kRadioButton;
                    std::unique_ptr<juce::ToggleButton> box =
                        radio ? std::make_unique<TemplateRadioButton>(ToJuce(control.text))
                              : std::make_unique<juce::ToggleButton>(ToJuce(control.text));
                    box->setToggleState(control.value != 0, juce::dontSendNotification);
                    if (radio) box->setRadioGroupId(1);
                    const int id = control.id;
                    box->onClick = [this, id] { Change(id); };
                    box->setBounds(12, y, width - 24, 24);
                    y += 30;
                    Add(std::move(box));
                    break;
                }
                case DDialogControl::kEditText: {
                    auto edit = std::make_unique<juce::TextEditor>();
                    if (control.password) edit->setPasswordCharacter(juce::juce_wchar(0x2022));
                    edit->setReadOnly(control.readOnly);
                    const int height = control.multiLine ? 60 : 24;
                    if (control.multiLine) {
                        edit->setMultiLine(true, true);
                        edit->setReturnKeyStartsNewLine(true);
                    }
                    edit->setText(ToJuce(control.text), false);
                    // Each keystroke reaches the handler, which may enable other controls.
                    const int id = control.id;
                    edit->onTextChange = [this, id] { Change(id); };
                    edit->setBounds(12, y, width - 24, height);
                    y += height + 6;
                    Add(std::move(edit));
                    break;
                }
                case DDialogControl::kComboBox: {
                    auto combo = std::make_unique<juce::ComboBox>();
                    for (size_t item = 0; item < control.items.size(); ++item)
                        combo->addItem(ToJuce(control.items[item]), int(item) + 1);
                    combo->setSelectedId(control.value + 1, juce::dontSendNotification);
                    const int id = control.id;
                    combo->onChange = [this, id] { Change(id); };
                    combo->setBounds(12, y, width - 24, 24);
                    y += 30;
                    Add(std::move(combo));
                    break;
                }
                default:
                    mButtons.push_back(i);
                    Add(nullptr);
                    break;
            }
        }
        int x = width - 12;
        y += 6;
        for (auto it = mButtons.rbegin(); it != mButtons.rend(); ++it) {
            const DDialogControl& control = mAnswer->controls[*it];
            auto button = std::make_unique<juce::TextButton>(ToJuce(control.text));
            const int buttonWidth = std::max(80, button->getBestWidthForHeight(26) + 16);
            // A row that is full goes on below.
            if (x - buttonWidth < 12 && x < width - 12) {
                x = width - 12;
                y += 34;
            }
            x -= buttonWidth;
            button->setBounds(x, y, buttonWidth, 26);
            x -= 8;
            const int id = control.id;
            button->onClick = [this, id] {
                if (ResultForButton(id) >= 0)
                    Press(id);
                else
                    Change(id);
            };
            if (control.kind == DDialogControl::kDefaultPushButton)
                button->addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
            button->setEnabled(control.enabled);
            addAndMakeVisible(*button);
            mComponents[*it] = std::move(button);
        }
        setSize(width, y + 26 + 12);
    }

    // Reads the controls into the answer (passwords too: the caller wipes them after use) and
    // empties the password fields of the window.
    void Press(int id) {
        Read(true);
        if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
            window->exitModalState(id);
    }

    // A control changed, or a button that does not end the dialog: the handler runs and the
    // window shows what it made of the controls.
    void Change(int id) {
        if (mShowing) return;
        Read(false);
        const int end = mChanged ? mChanged(mAnswer->controls, id) : -1;
        Show();
        if (end > 0) Press(end);
    }

    void Show() {
        // What the handler set is no user's change.
        const juce::ScopedValueSetter<bool> showing(mShowing, true);
        for (size_t i = 0; i < mAnswer->controls.size(); ++i) {
            const DDialogControl& control = mAnswer->controls[i];
            juce::Component* component = mComponents[i].get();
            if (component) component->setEnabled(control.enabled);
            if (auto* box = dynamic_cast<juce::ToggleButton*>(component)) {
                box->setToggleState(control.value != 0, juce::dontSendNotification);
            } else if (auto* edit = dynamic_cast<juce::TextEditor*>(component)) {
                if (!control.password) edit->setText(ToJuce(control.text), false);
            } else if (auto* combo = dynamic_cast<juce::ComboBox*>(component)) {
                combo->clear(juce::dontSendNotification);
                for (size_t item = 0; item < control.items.size(); ++item)
                    combo->addItem(ToJuce(control.items[item]), int(item) + 1);
                combo->setSelectedId(control.value + 1, juce::dontSendNotification);
            }
        }
    }

    // Ending, the password fields of the window are emptied too.
    void Read(bool ending) {
        for (size_t i = 0; i < mAnswer->controls.size(); ++i) {
            DDialogControl& control = mAnswer->controls[i];
            juce::Component* component = mComponents[i].get();
            if (auto* box = dynamic_cast<juce::ToggleButton*>(component))
                control.value = box->getToggleState() ? 1 : 0;
            else if (auto* edit = dynamic_cast<juce::TextEditor*>(component)) {
                control.text = FromJuce(edit->getText());
                if (control.password && ending) edit->clear();
            } else if (auto* combo = dynamic_cast<juce::ComboBox*>(component))
                control.value = combo->getSelectedId() - 1;
        }
    }

private:
    void Add(std::unique_ptr<juce::Component> component) {
        if (component) addAndMakeVisible(*component);
        mComponents.push_back(std::move(component));
    }

    std::shared_ptr<Answer> mAnswer;
    Changed mChanged;
    std::vector<std::unique_ptr<juce::Component>> mComponents;
    std::vector<size_t> mButtons;
    bool mShowing = false;
};

// The file name box of the chooser on the screen: the text field of its file browser.
juce::TextEditor* FindEditor(juce::Component& component) {
    for (juce::Component* child : component.getChildren()) {
        if (auto* editor = dynamic_cast<juce::TextEditor*>(child)) {
            if (editor->isVisible() && dynamic_cast<juce::FileBrowserComponent*>(&component))
                return editor;
        }
        if (juce::TextEditor* found = FindEditor(*child)) return found;
    }
    return nullptr;
}

juce::FileChooserDialogBox* ChooserBox() {
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)))
            return box;
    }
    return nullptr;
}

juce::TextEditor* FileNameBox() {
    juce::FileChooserDialogBox* box = ChooserBox();
    return box ? FindEditor(*box) : nullptr;
}

// Characters typed while the chooser's window itself holds the keyboard (as it does once the window
// manager has activated it, before any click) go into the file name box: a name can be typed at
// once. Keys a control takes, and Return and Escape, stay theirs.
class ChooserNameKeys : public juce::KeyListener {
public:
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        const juce::juce_wchar c = key.getTextCharacter();
        if (c < ' ' || c == 127 || key.getModifiers().isCtrlDown() ||
            key.getModifiers().isAltDown())
            return false;
        juce::TextEditor* box = FileNameBox();
        if (!box || box->hasKeyboardFocus(false) || !box->isShowing()) return false;
        box->grabKeyboardFocus();
        box->insertTextAtCaret(juce::String::charToString(c));
        return true;
    }
};

// Return in the file name box on a path to a file picks that file, as it does on a bare name:
// JUCE's browser would only move to the file's folder and wait for a second Return. The path is
// split here into the folder shown and the name typed, and the browser's own Return goes on.
class ChooserPathReturn : public juce::KeyListener {
public:
    bool keyPressed(const juce::KeyPress& key, juce::Component* component) override {
        if (!key.isKeyCode(juce::KeyPress::returnKey)) return false;
        auto* box = dynamic_cast<juce::TextEditor*>(component);
        auto* browser =
            box ? dynamic_cast<juce::FileBrowserComponent*>(box->getParentComponent()) : nullptr;
        if (!browser) return false;
        const juce::String text = box->getText();
        if (!text.containsChar(juce::File::getSeparatorChar())) return false;
        const juce::File target = browser->getRoot().getChildFile(text);
        if (target.isDirectory() || !target.getParentDirectory().isDirectory()) return false;
        browser->setRoot(target.getParentDirectory());
        box->setText(target.getFileName(), false);
        return false;
    }
};

}  // namespace

int DWindowDialogRunner::RunTemplate(DDialogState& state) {
    // The window works on copies: a caller that stops waiting leaves nothing it owns behind.
    auto answer = std::make_shared<TemplateContent::Answer>();
    answer->controls = state.Controls();
    const int width = state.Width();
    const DString caption = state.Caption();
    int pressed = 0;
    // The handler works on the caller's state while the caller waits for the answer.
    TemplateContent::Changed changed;
    if (state.onChange) {
        changed = [&state](std::vector<DDialogControl>& controls, int id) {
            for (const DDialogControl& control : controls) {
                if (DDialogControl* own = state.Find(control.id)) {
                    own->value = control.value;
                    if (own->kind == DDialogControl::kEditText) own->text = control.text;
                }
            }
            state.Changed(id);
            controls = state.Controls();
            const int end = state.EndedWith();
            state.EndWith(-1);
            return end;
        };
    }
    // What the caller changes while the window is up is shown there too (on the message
    // thread, while the window still exists).
    auto shown = std::make_shared<juce::Component::SafePointer<TemplateContent>>();
    state.onRefresh = [&state, answer, shown] {
        std::vector<DDialogControl> controls = state.Controls();
        juce::MessageManager::callAsync([answer, shown, controls] {
            if (TemplateContent* content = shown->getComponent()) {
                answer->controls = controls;
                content->Show();
            }
        });
    };
    const bool ran = DModalRun::Run(
        [width, caption, answer, changed, shown](DModalRun::Done done) {
            juce::DialogWindow::LaunchOptions options;
            auto* content = new TemplateContent(width, answer, changed);
            *shown = content;
            options.content.setOwned(content);
            options.dialogTitle = ToJuce(caption);
            options.escapeKeyTriggersCloseButton = true;
            options.useNativeTitleBar = true;
            options.resizable = false;
            juce::DialogWindow* window = options.launchAsync();
            if (!window) {
                done(0);
                return;
            }
            juce::ModalComponentManager::getInstance()->attachCallback(
                window, juce::ModalCallbackFunction::create([done](int result) { done(result); }));
        },
        pressed);
    state.onRefresh = nullptr;
    if (!ran || pressed <= 0) return -1;
    for (const DDialogControl& control : answer->controls) {
        if (DDialogControl* own = state.Find(control.id)) {
            own->value = control.value;
            if (own->kind == DDialogControl::kEditText) state.SetText(control.id, control.text);
        }
    }
    for (DDialogControl& control : answer->controls)
        if (control.password) std::fill(control.text.begin(), control.text.end(), '\0');
    return pressed;
}

DWindowUser::DWindowUser(DAppUser& standIn, DPreferences* preferences)
    : mStandIn(standIn), mPreferences(preferences) {}

int DWindowUser::Ask(int kind, const DString& caption, const DString& text) {
    if (!DWindowSystem::IsDisplayUp()) return mStandIn.Ask(kind, caption, text);
    if (kind == kDialogMonitoring) {
        DMessageDialog dialog(DMessageDialog::kTemplate, caption, text, TemplateForTitle(caption),
                              mPreferences ? mPreferences : DPreferences::Get());
        if (dialog.Go(*this, mRunner) < 0) return kAnswerCancel;
        switch (dialog.Result()) {
            case kResultOk:
                return kAnswerOk;
            case kResultNo:
                return kAnswerNo;
            case kResultOther:
                return kAnswerHelp;
            default:
                return kAnswerCancel;
        }
    }
    const std::vector<ButtonSpec> buttons = ButtonsFor(kind);
    int pressed = 0;
    const bool ran = DModalRun::Run(
        [kind, caption, text, buttons](DModalRun::Done done) {
            const auto icon = kind == kDialogInformation ? juce::MessageBoxIconType::InfoIcon
                                                         : juce::MessageBoxIconType::QuestionIcon;
            auto* box = new juce::AlertWindow(ToJuce(caption), ToJuce(text), icon);
            for (size_t i = 0; i < buttons.size(); ++i) {
                // Return presses the first button, as the system's boxes do; each button also
                // answers to its initial (Y, N), and Escape closes the box.
                const juce::KeyPress initial(
                    juce::CharacterFunctions::toLowerCase(juce::juce_wchar(buttons[i].text[0])));
                box->addButton(buttons[i].text, buttons[i].answer + kButtonOffset,
                               i == 0 ? juce::KeyPress(juce::KeyPress::returnKey) : initial,
                               i == 0 ? initial : juce::KeyPress());
            }
            box->enterModalState(true, juce::ModalCallbackFunction::create(done), true);
        },
        pressed);
    if (!ran) return mStandIn.Ask(kind, caption, text);
    return pressed > 0 ? pressed - kButtonOffset : ClosedAnswer(kind);
}

int DWindowUser::AskMixDown(int& format) {
    if (!DWindowSystem::IsDisplayUp()) return mStandIn.AskMixDown(format);
    DMixDialog dialog;
    if (dialog.Go(mRunner) < 0) return mStandIn.AskMixDown(format);
    format = dialog.MixFormat();
    return OkOtherOrCancel(dialog.Result());
}

int DWindowUser::ChooseDeviceSong(const DStringList& songs, int& chosen) {
    if (!DWindowSystem::IsDisplayUp()) return mStandIn.ChooseDeviceSong(songs, chosen);
    auto list = DMessage::Make(kRestoreStateMessage);
    for (size_t i = 0; i < songs.size(); ++i)
        list->AddString("song_name_" + DString(std::to_string(i)), songs[i]);
    DPocketdeckImportDialog dialog(list);
    if (dialog.Go(mRunner) < 0) return mStandIn.ChooseDeviceSong(songs, chosen);
    chosen = dialog.SelectedSong();
    return OkOtherOrCancel(dialog.Result());
}

void DWindowUser::ShowHelpTopic(const DString& topic) { mStandIn.ShowHelpTopic(topic); }

DString DWindowUser::Choose(int kind, const DString& title, const DString& startFolder,
                            const DStringList& patterns, bool& shown) {
    struct Chosen {
        // Declared first, so that it outlives the chooser's window, which holds it.
        ChooserNameKeys keys;
        ChooserPathReturn pathReturn;
        std::unique_ptr<juce::FileChooser> chooser;
        DString path;
    };
    auto chosen = std::make_shared<Chosen>();
    juce::String filters;
    for (const DString& pattern : patterns) {
        if (filters.isNotEmpty()) filters << ";";
        filters << ToJuce(pattern);
    }
    int answer = 0;
    shown = DModalRun::Run(
        [kind, title, startFolder, filters, chosen](DModalRun::Done done) {
            const juce::File start(ToJuce(DPath::ToNative(startFolder)));
            chosen->chooser = std::make_unique<juce::FileChooser>(
                ToJuce(title), start.isDirectory() ? start : juce::File(), filters, false);
            int flags = 0;
            if (kind == kDialogOpenFile)
                flags = juce::FileBrowserComponent::openMode |
                        juce::FileBrowserComponent::canSelectFiles;
            else if (kind == kDialogSaveFile)
                flags = juce::FileBrowserComponent::saveMode |
                        juce::FileBrowserComponent::canSelectFiles |
                        juce::FileBrowserComponent::warnAboutOverwriting;
            else
                flags = juce::FileBrowserComponent::openMode |
                        juce::FileBrowserComponent::canSelectDirectories;
            chosen->chooser->launchAsync(flags, [chosen, done](const juce::FileChooser& chooser) {
                const juce::File result = chooser.getResult();
                if (result != juce::File()) chosen->path = FromJuce(result.getFullPathName());
                done(1);
                // The chooser goes once its own call has returned.
                juce::MessageManager::callAsync([chosen] { chosen->chooser.reset(); });
            });
            // The file name box takes the keys at once: a path can be typed without a click.
            if (auto* box = FileNameBox()) {
                box->grabKeyboardFocus();
                box->addKeyListener(&chosen->pathReturn);
            }
            if (auto* window = ChooserBox()) window->addKeyListener(&chosen->keys);
        },
        answer);
    if (!shown) return DString();
    return chosen->path.empty() ? DString() : DPath::FromNative(chosen->path);
}

DString DWindowUser::OpenFile(const DString& title, const DString& startFolder,
                              const DStringList& patterns, const DStringList& descriptions) {
    bool shown = false;
    DString path = Choose(kDialogOpenFile, title, startFolder, patterns, shown);
    return shown ? path : mStandIn.OpenFile(title, startFolder, patterns, descriptions);
}

DString DWindowUser::SaveFile(const DString& title, const DString& startFolder,
                              const DStringList& patterns, const DStringList& descriptions) {
    bool shown = false;
    DString path = Choose(kDialogSaveFile, title, startFolder, patterns, shown);
    return shown ? path : mStandIn.SaveFile(title, startFolder, patterns, descriptions);
}

bool DWindowUser::ChooseFolder(const DString& title, const DString& startFolder, DString& folder) {
    bool shown = false;
    DString path = Choose(kDialogChooseFolder, title, startFolder, {}, shown);
    if (!shown) return mStandIn.ChooseFolder(title, startFolder, folder);
    if (path.empty()) return false;
    folder = path;
    return true;
}

}  // namespace quillfen
