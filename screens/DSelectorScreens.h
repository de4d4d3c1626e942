#pragma once
// Hands the panel factory what it builds from this library: the effect and backing selector
// bars, the effect selector view's assembly, and the drum screen of the drummer panel. Called
// once at start-up, before the main view builds (later calls change nothing).
//
// Threads: the caller's, before the main window builds its views.

#include "core/DGeometry.h"

namespace quillfen {

class DGraphicsContext;
class DLarkspurPanelFactory;
class DPanelView;
class DSelectorView;

void RegisterSelectorScreens();

// The effect selector view of the factory: seven effect pages, the preset panel and, when
// asked, the selector bar (with the amplifier's button when asked), laid out as one block.
void BuildEffectSelectorView(DLarkspurPanelFactory& factory, DSelectorView& selector, bool withBar,
                             bool withAmp);

// The size a panel takes once built: its backdrop through the context's scale (the main
// window's scale when none is given yet).
DPoint BuiltPanelSize(const DPanelView& panel, const DGraphicsContext* context);

}  // namespace quillfen
