#pragma once
// The panel of one recorded layer in a riff's layer stack (DRiffView). Its controls bind to the
// layer bay it watches; on top of the plain panel it keeps three switches of its own, "selected"
// ("off" while selected), "fxshow" and "infoshow" (which exclude each other and choose the
// backdrop page: 1 plain, 2 effects, 3 information), a state text shown in a small box over the
// panel ("recording" until the layer is ready, or a fading message), and the start of a drag of
// the layer to another place in the stack. The effects page shows the layer's effect selector bar
// (the builder's child "effectselector"), whose buttons open the layer's effects in the stack's
// shared editor; the information page shows the level overview of the layer's file under its gain
// automation (made when first asked for, gone when the panel stops watching a layer).
//
// Threads: the main window's thread only; messages to the stack and the application are posted.

#include "audio/graph/DControlStringNode.h"
#include "ui/controls/DPanelView.h"

namespace quillfen {

class DRiffLayerBay;
class DSelectorPanelView;
class DWaveformView;

class DRiffLayerPanelView : public DPanelView {
public:
    enum : int32_t {
        kEffectEditSwitched = 2317,
        kHeightChanged = 2319,
        kLayerDrag = 2323,
    };
    // Fading: the state text loses this much opacity per view timer tick from 100.
    static constexpr int32_t kFadeStep = 3;
    // A press becomes a drag once the pointer has left this square around it.
    static constexpr float kDragSlop = 0.2f;

    explicit DRiffLayerPanelView(DPanelResourcePtr resource);
    ~DRiffLayerPanelView() override;

    DRiffLayerBay* Layer() const;
    void SetSelected(bool selected);
    bool IsSelected() const { return mSelected.Value() == "off"; }
    bool IsFxShown() const;
    // A state text: persistent ("recording") stays until ClearState, else it fades by itself.
    void SetState(const DString& text, bool persistent);
    void ClearState();
    const DString& StateText() const { return mInfoText; }
    int32_t StateAlpha() const { return mInfoAlpha; }
    bool IsStateShown() const { return mStateShown; }
    DControlStringNode& FxShowNode() { return mFxShow; }
    DControlStringNode& InfoShowNode() { return mInfoShow; }
    DSelectorPanelView* EffectBar() const { return mBar; }
    DWaveformView* WaveformView() const { return mWaveform; }
    // The layer's audio file and the sample its first frame plays at; false (and an empty path)
    // while the layer has no file.
    static bool LayerFile(DRiffLayerBay& layer, DString& path, int64_t& startOffset);

    void Notify(DMessagePtr message) override;
    void CommandReceived(const DString& command, DMessagePtr message) override;
    void AttachedToWindow() override;
    void DrawOverChildren(const DRect& part) override;
    void MouseDown(const DPoint& point, int32_t buttons) override;
    void MouseUp(const DPoint& point, int32_t buttons) override;
    void MouseMoved(const DPoint& point, int32_t buttons) override;
    void TimerTick() override;
    void TargetChanged() override;

private:
    void SetControlsDisabled(bool disabled);
    void StartDrag(const DPoint& point);
    void PostToStack(int32_t code, DMessagePtr message);
    void FindEffectBar();
    void MakeWaveformView();
    void DropWaveformView();

    bool mStateShown = false;
    DControlStringNode mSelected{"selected", "on"};
    DString mInfoText;
    DBitmap mInfoImage;
    int32_t mInfoAlpha = 0;
    DControlStringNode mFxShow{"fxshow", "off"};
    DControlStringNode mInfoShow{"infoshow", "off"};
    DNode* mFxEdit = nullptr;
    DPoint mPressPoint;
    bool mPressed = false;
    DBitmap mDragPicture;
    DSelectorPanelView* mBar = nullptr;
    DWaveformView* mWaveform = nullptr;
};

}  // namespace quillfen
