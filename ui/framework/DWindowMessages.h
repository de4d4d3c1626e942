#pragma once
// The message codes and item names of windows and views.

#include <cstdint>

namespace quillfen {

enum DWindowMessageCode : int32_t {
    // A view told to watch the node in its "target" item.
    kWatchTargetMessage = 6,
    // A pick in a popup menu: "MenuHandle" (the menu that holds the entry) and "Index" (the
    // entry's position in it), both 64-bit integers.
    kMenuCommandMessage = 769,
    kCancelDragMessage = 770,
    kMouseDoubleClickMessage = 771,
    kMouseDownMessage = 772,
    kMouseMoveMessage = 773,
    kMouseUpMessage = 774,
    kMouseWheelMessage = 775,
    kScrollPositionMessage = 777,
    kScrollSizeMessage = 778,
    kEditChangedMessage = 779,
    kHideViewMessage = 782,
    kResizeMessage = 783,
    kShowViewMessage = 784,
    kTimerMessage = 785,
    kAttachWindowMessage = 787,
    kCloseMessage = 788,
    kCreateMessage = 791,
    kDetachWindowMessage = 793,
    kBusyMessage = 795,
    kNotBusyMessage = 796,
    kMinimizedMessage = 797,
    kMoveMessage = 798,
    kOriginMessage = 799,
    kWindowOpenedMessage = 800,
    kSizeMessage = 802,
    kTitleMessage = 803,
    kShowMessage = 804,
    kSizedMessage = 805,
    // Keys from the platform window: "Key" is a special key code (1 left, 2 right, 3 up, 4 down,
    // 5 delete) or 0, "Char" the typed character or 0.
    kKeyMessage = 1780,
    // The platform window gained or lost the activation (the program came to the front or went
    // behind another's window).
    kApplicationActivatedMessage = 1781,
    kApplicationDeactivatedMessage = 1782,
};

// Item kinds that windows use beyond the message layer's own.
enum DWindowItemKind : int32_t { kItemWheel = 2, kItemMouseState = 15, kItemDragging = 15 };

// "MouseButtonState" bits.
enum DMouseButton : int32_t {
    kLeftButton = 1,
    kRightButton = 2,
    kMiddleButton = 4,
    kControlKey = 8,
    kShiftKey = 16
};

// Special key codes handed to the key-focus view.
enum DSpecialKey : int32_t {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyUp = 3,
    kKeyDown = 4,
    kKeyDelete = 5
};

}  // namespace quillfen
