// Every panel of the three shipped skins read as a user reads it: each panel is built with the
// program's own controls, painted into a headless window at the program's scale, and every text a
// control carries (a button's face, the caption engraved under a knob or meter) is checked for
// what it says, whether it fits where it stands in the font the program has, and whether it
// stands out from the pixels behind it; every two-state control must look different in its two
// states.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "ui/controls/DButton.h"
#include "ui/controls/DKnob.h"
#include "ui/controls/DLabel.h"
#include "ui/controls/tests/ControlsTestSupport.h"
#include "ui/framework/DFont.h"
#include "ui/framework/DGraphicsContext.h"

using namespace quillfen;
using namespace quillfen::testing;

namespace {

constexpr int kWidths[] = {800, 1024, 1280};
constexpr double kTextContrast = 4.5;
// Graphical objects (a lamp, a cap) need 3 to 1 between their two looks.
constexpr double kStateContrast = 3.0;

double Channel(uint8_t value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const DColor& c) {
    return 0.2126 * Channel(c.red) + 0.7152 * Channel(c.green) + 0.0722 * Channel(c.blue);
}

double Contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

struct Box {
    int left = 0, top = 0, width = 0, height = 0;
    bool Overlaps(const Box& o) const {
        return left < o.left + o.width && o.left < left + width && top < o.top + o.height &&
               o.top < top + height;
    }
    Box Inset(int by) const { return {left + by, top + by, width - 2 * by, height - 2 * by}; }
};

bool Number(const DMessage& description, const char* key, double& out) {
    int64_t whole = 0;
    float fraction = 0.0f;
    if (description.FindInt64(key, whole)) {
        out = double(whole);
        return true;
    }
    if (description.FindFloat(key, fraction)) {
        out = fraction;
        return true;
    }
    return false;
}

bool BoxOf(const DMessage& description, const char* prefix, Box& out) {
    double l, t, w, h;
    // The bounds keys are written in lower case ("boundsleft"), the others capitalised.
    const std::string p(prefix);
    const bool lower = p == "bounds";
    if (!Number(description, (p + (lower ? "left" : "Left")).c_str(), l) ||
        !Number(description, (p + (lower ? "top" : "Top")).c_str(), t) ||
        !Number(description, (p + (lower ? "width" : "Width")).c_str(), w) ||
        !Number(description, (p + (lower ? "height" : "Height")).c_str(), h))
        return false;
    out = {int(l), int(t), int(w), int(h)};
    return true;
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Why a text does not read as a word or short phrase of the panel, or "" when it does: the
// control's own name in capitals (whole or cut to eight letters, the debug view's way), a name
// glued from words ("AutoMute", "save_as"), or a line of capitals longer than an abbreviation.
std::string NotPlainWords(const std::string& text, const std::string& name) {
    const std::string upper = Upper(name);
    if (text == upper || (upper.size() > 8 && text == upper.substr(0, 8)))
        return "the control's name in capitals";
    if (text.find('_') != std::string::npos) return "a name with underscores";
    for (size_t i = 1; i < text.size(); ++i) {
        if (std::islower(static_cast<unsigned char>(text[i - 1])) &&
            std::isupper(static_cast<unsigned char>(text[i])))
            return "words glued together";
    }
    size_t run = 0;
    for (char c : text) {
        run = std::isupper(static_cast<unsigned char>(c)) ? run + 1 : 0;
        if (run > 4) return "a line of capitals";
    }
    return "";
}

// A panel of the skin, every control made by the panel view's creators as the builders make
// them, toggles and lamps bound to one switch node, painted into a window at the program's scale.
struct SkinPanel : Desk {
    DNode holder{"holder"};
    StringSpy state{"state", "off"};
    DPanelView* panel = nullptr;
    DBitmap pixels;

    // Wide and tall enough for the largest panel of the widest skin.
    explicit SkinPanel(const std::string& zip) : Desk({0, 0, 1300, 1000}) {
        lb.AddChild(&holder);
        holder.AddChild(&state);
        state.SetChoices({"on", "off"});
        panel = new DPanelView("panel", LoadPanelZip(zip));
        const DPanelResource& resource = *panel->Resource();
        for (int32_t i = 0; i < resource.ControlCount(); ++i) {
            DMessagePtr description = resource.ControlDescription(i);
            DString name, type;
            description->FindString("Name", name);
            description->FindString("Type", type);
            if (type == "Button")
                panel->AddButton(name, "state", "on", "off", true);
            else if (type == "CommandButton")
                panel->AddCommandButton(name, "", "none", false);
            else if (type == "Knob")
                panel->AddKnob(name, "");
            else if (type == "SwitchKnob")
                panel->AddSwitchKnob(name, "");
            else if (type == "Indicator")
                panel->AddIndicator(name, "state", "on", "off");
            else if (type == "Meter")
                panel->AddMeter(name, "");
            else if (type == "Label")
                panel->AddLabel(name, "", false, 255);
            else if (type == "Spinner")
                panel->AddSpinner(name, "", 1, 1);
            else if (type == "TextListControl" || type == "TextControl")
                panel->AddTextList(name, "");
            // Custom controls are the screens' own views, drawn by them.
        }
        window.AddView(panel);
        panel->Watch(&holder);
        panel->BindControls();
    }
    ~SkinPanel() {
        panel->ParentView()->RemoveView(panel);
        delete panel;
        holder.RemoveChild(&state);
        lb.RemoveChild(&holder);
    }
    void Paint() {
        window.Paint();
        pixels = DBitmap();
        pixels.ShareFrom(window.BackBuffer());
        pixels.LockPixels();
    }
    double LuminanceAt(int x, int y) const { return Luminance(pixels.PixelAt(x, y)); }
    // The text's contrast against what is behind it inside a box: the backdrop is the middle
    // luminance of the box (a caption or a word covers less than half of it), the text the
    // pixel that stands out most from it.
    double TextContrast(const Box& box) const {
        std::vector<double> values;
        for (int y = box.top; y < box.top + box.height; ++y)
            for (int x = box.left; x < box.left + box.width; ++x)
                values.push_back(LuminanceAt(x, y));
        if (values.empty()) return 0.0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        const double behind = values[values.size() / 2];
        double best = 1.0;
        for (double v : values) best = std::max(best, Contrast(v, behind));
        return best;
    }
};

std::vector<std::string> PanelZips(int width) {
    std::vector<std::string> zips;
    for (const auto& entry : std::filesystem::directory_iterator(SkinFolder(width)))
        if (entry.path().extension() == ".zip") zips.push_back(entry.path().string());
    std::sort(zips.begin(), zips.end());
    return zips;
}

class SkinReadability : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        // The program's bold face, which the captions and button texts are drawn in.
        LoadPrivateFont(DString(LM_BINARY_DIR) + "/app/resources/main.dat?fonts/AAUX/aaux_bd.ttf");
    }
};

// The width of a text in pixels in the program's caption font at a size in pixels.
float MeasuredPixels(DWindow& window, const DString& text, double pixels) {
    DFont font;
    font.Set("AauxBold", float(pixels / 10.0), false, false, false);
    return window.CreateGraphicsContext()->MeasureText(text, font) * 10.0f;
}

TEST_P(SkinReadability, EveryTextSaysAPlainWordFitsItsPlaceAndStandsOut) {
    const int width = GetParam();
    const auto zips = PanelZips(width);
    ASSERT_GE(zips.size(), 20u) << SkinFolder(width);
    int captions = 0, buttonTexts = 0;
    for (const std::string& zip : zips) {
        SCOPED_TRACE(zip);
        SkinPanel p(zip);
        p.Paint();
        const DRect size = p.panel->Bounds();
        const Box backdrop{0, 0, int(std::lround(size.width * 10)),
                           int(std::lround(size.height * 10))};
        // Each control's bounds and each caption's box, for the overlap checks.
        std::vector<std::pair<std::string, Box>> taken;
        std::map<std::string, Box> captionBoxes;
        const DPanelResource& resource = *p.panel->Resource();
        for (int32_t i = 0; i < resource.ControlCount(); ++i) {
            const DMessage& d = *resource.ControlDescription(i);
            DString name;
            d.FindString("Name", name);
            Box bounds;
            ASSERT_TRUE(BoxOf(d, "bounds", bounds)) << name;
            taken.emplace_back(name.CStr(), bounds);
            Box caption;
            if (BoxOf(d, "Caption", caption)) captionBoxes[name.CStr()] = caption;
        }
        for (int32_t i = 0; i < resource.ControlCount(); ++i) {
            const DMessage& d = *resource.ControlDescription(i);
            DString name, type, text;
            d.FindString("Name", name);
            d.FindString("Type", type);
            SCOPED_TRACE(name.CStr());
            Box bounds;
            BoxOf(d, "bounds", bounds);
            if (type == "Button" || type == "CommandButton") {
                // The words are on the button's face; no caption repeats them under it.
                EXPECT_FALSE(captionBoxes.count(name.CStr())) << "a button is captioned twice";
                if (!d.FindString("Text", text)) continue;
                ++buttonTexts;
                EXPECT_EQ(NotPlainWords(text.CStr(), name.CStr()), "") << '"' << text << '"';
                Box face;
                double pixels = 0;
                ASSERT_TRUE(BoxOf(d, "Text", face));
                ASSERT_TRUE(Number(d, "TextSize", pixels));
                EXPECT_LE(MeasuredPixels(p.window, text, pixels), face.width)
                    << '"' << text << "\" at " << pixels << " px in " << face.width;
                EXPECT_GE(pixels, 7.0) << '"' << text << "\" is too small to read";
                const Box onScreen{bounds.left + face.left, bounds.top + face.top, face.width,
                                   face.height};
                EXPECT_GE(p.TextContrast(onScreen), kTextContrast) << '"' << text << '"';
                continue;
            }
            if (!d.FindString("Caption", text)) {
                // A knob, meter, lamp or text box stands for something the user must be told;
                // only the input's two meters share the channel box beside them, a layer's
                // title is its own name, and a flat bar (no captions at all) shows its texts
                // in place.
                const bool captionless = type == "Custom" || captionBoxes.empty() ||
                                         name == "InputMeterLeft" || name == "InputMeterRight" ||
                                         name == "Title";
                EXPECT_TRUE(captionless) << "an uncaptioned " << type;
                continue;
            }
            ++captions;
            EXPECT_EQ(NotPlainWords(text.CStr(), name.CStr()), "") << '"' << text << '"';
            const Box box = captionBoxes[name.CStr()];
            double pixels = 0;
            ASSERT_TRUE(Number(d, "CaptionSize", pixels));
            EXPECT_GE(pixels, 7.0) << '"' << text << "\" is too small to read";
            EXPECT_LE(MeasuredPixels(p.window, text, pixels), box.width)
                << '"' << text << "\" at " << pixels << " px in " << box.width;
            EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.left + box.width <= backdrop.width &&
                        box.top + box.height <= backdrop.height)
                << '"' << text << "\" runs off the panel";
            // A caption lies over no control and no other caption (one pixel of touch allowed,
            // for the antialiased edge).
            for (const auto& [other, area] : taken) {
                EXPECT_FALSE(box.Inset(1).Overlaps(area))
                    << '"' << text << "\" lies over " << other;
            }
            for (const auto& [other, area] : captionBoxes) {
                if (other != name.CStr()) {
                    EXPECT_FALSE(box.Inset(1).Overlaps(area))
                        << '"' << text << "\" lies over the caption of " << other;
                }
            }
            EXPECT_GE(p.TextContrast(box), kTextContrast) << '"' << text << '"';
        }
        // A text box's own words are the program's: its ink against its face, in both looks.
        for (DPanelControl* control : p.panel->Controls()) {
            DString type;
            control->Description()->FindString("Type", type);
            if (type != "Label" && type != "Spinner" && type != "TextListControl" &&
                type != "TextControl")
                continue;
            SCOPED_TRACE(control->Name().CStr());
            const auto& style = p.panel->Style();
            double red = 0, green = 0, blue = 0;
            DColor ink = style.color;
            if (Number(*control->Description(), "FontRed", red) &&
                Number(*control->Description(), "FontGreen", green) &&
                Number(*control->Description(), "FontBlue", blue))
                ink = DColor(uint8_t(red * 255), uint8_t(green * 255), uint8_t(blue * 255));
            for (int32_t frame = 0; frame < 2; ++frame) {
                DBitmap face;
                p.panel->Resource()->LoadImage(control->Index(), DPanelResource::kVisual, frame,
                                               face);
                if (!face.IsLoaded()) continue;
                const DColor middle = PixelOf(face, face.Width() / 2, face.Height() / 2);
                EXPECT_GE(Contrast(Luminance(ink), Luminance(middle)), kTextContrast)
                    << "frame " << frame;
            }
        }
    }
    EXPECT_GT(captions, 100);
    EXPECT_GT(buttonTexts, 60);
}

TEST_P(SkinReadability, EveryTwoStateControlLooksDifferentInEachState) {
    const int width = GetParam();
    int checked = 0;
    for (const std::string& zip : PanelZips(width)) {
        SCOPED_TRACE(zip);
        SkinPanel p(zip);
        std::vector<DPanelControl*> toggles;
        for (DPanelControl* control : p.panel->Controls()) {
            DString type, text;
            control->Description()->FindString("Type", type);
            // A button without words is an icon button's face, which its icon covers.
            const bool toggle =
                type == "Button" && control->Description()->FindString("Text", text);
            if (toggle || type == "Indicator") toggles.push_back(control);
        }
        if (toggles.empty()) continue;
        p.state.SetValue("off");
        p.Paint();
        std::vector<std::vector<double>> off;
        for (DPanelControl* control : toggles) {
            const DRect r = control->ToWindow(control->Bounds());
            std::vector<double> values;
            for (int y = int(r.top * 10); y < int((r.top + r.height) * 10); ++y)
                for (int x = int(r.left * 10); x < int((r.left + r.width) * 10); ++x)
                    values.push_back(p.LuminanceAt(x, y));
            off.push_back(std::move(values));
        }
        p.state.SetValue("on");
        p.Paint();
        for (size_t k = 0; k < toggles.size(); ++k) {
            SCOPED_TRACE(toggles[k]->Name().CStr());
            const DRect r = toggles[k]->ToWindow(toggles[k]->Bounds());
            size_t i = 0, changed = 0;
            for (int y = int(r.top * 10); y < int((r.top + r.height) * 10); ++y)
                for (int x = int(r.left * 10); x < int((r.left + r.width) * 10); ++x, ++i)
                    if (Contrast(off[k][i], p.LuminanceAt(x, y)) >= kStateContrast) ++changed;
            // A lamp of a few pixels at least: not a stray antialiased edge.
            EXPECT_GE(changed, 6u) << "on and off look alike";
            ++checked;
        }
    }
    EXPECT_GT(checked, 30);
}

INSTANTIATE_TEST_SUITE_P(Widths, SkinReadability, ::testing::ValuesIn(kWidths));

}  // namespace
