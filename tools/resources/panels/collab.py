"""The collaboration views' panels: the login and top bars of the link view, the list items of
the collaboration view, and the chat view's musicians list, entry line, top bar and speech
bubbles (the chat items name their pieces: "nic", "avatar", "bubbleleft", "bubblemid",
"bubbleright").

The link view is the riff recorder's layer page, and each face fits it: the login panel is the
page; the top bar takes the top of it and the chat view the rest, split into the chat's title bar,
the musicians column beside the chat items, and the entry line at the bottom. Every piece is a
share of the page, so that nothing is drawn over its neighbours or below the page."""

_BUBBLE = [("nic", "Custom"), ("avatar", "Custom"), ("bubbleleft", "Custom"),
           ("bubblemid", "Custom"), ("bubbleright", "Custom")]

PANELS = {
    "jamtether_register.zip": ("JAMTETHER", [
        ("UserName", "Label"), ("Password", "Label", {"Editable": 1}),
        ("LogIn", "CommandButton"), ("ForgotPassword", "CommandButton"),
        ("About", "Custom"), ("BuyNow", "CommandButton")]),
    "jamtether_top.zip": ("JAMTETHER", [
        ("Create", "CommandButton"), ("Account", "CommandButton"), ("LogOut", "CommandButton"),
        ("CollaborationView", "TextControl"), ("SearchBox", "Label", {"Editable": 1})]),
    "jamtether_item.zip": ("", [("Title", "Custom"), ("Style", "Custom"), ("Notes", "Custom")]),
    "jamtether_item_alternate.zip": ("", [
        ("Title", "Custom"), ("Style", "Custom"), ("Notes", "Custom")]),
    "jamtether_chat_musicians.zip": ("MUSICIANS", []),
    "jamtether_chat_text_enter.zip": ("", [("textenter", "Label", {"Editable": 1})]),
    "jamtether_chat_top.zip": ("CHAT", []),
    "jamtether_chat_item.zip": ("", list(_BUBBLE)),
    "jamtether_chat_my_item.zip": ("", list(_BUBBLE)),
}

BUTTON_TEXT = {
    "LogIn": "Log In", "ForgotPassword": "Forgot?", "BuyNow": "Buy Now", "Create": "Create",
    "Account": "Account", "LogOut": "Log Out",
}

CUSTOM_SIZES = {
    "nic": (160, 18), "avatar": (48, 48), "bubbleleft": (16, 40), "bubblemid": (16, 40),
    "bubbleright": (16, 40), "About": (220, 90), "Title": (300, 18), "Style": (200, 16),
    "Notes": (420, 16),
}

_PAGE = ("riff_recorder.zip", "LayerView")
# Shares of the page: the top bar's height, the chat title bar's, the entry line's and a chat
# item's (the item list between the title bar and the entry line is a little taller than one
# item), and the musicians column's width.
_TOP, _CHAT_TOP, _ENTRY, _ITEM, _MUSICIANS = 0.28, 0.2, 0.24, 0.27, 0.22
NESTED_PANELS = {
    "jamtether_register.zip": _PAGE + ((1.0, 1.0),),
    "jamtether_top.zip": _PAGE + ((1.0, _TOP),),
    "jamtether_chat_top.zip": _PAGE + ((1.0, _CHAT_TOP),),
    "jamtether_chat_musicians.zip": _PAGE + ((_MUSICIANS, 1.0 - _TOP - _CHAT_TOP),),
    "jamtether_chat_text_enter.zip": _PAGE + ((1.0 - _MUSICIANS, _ENTRY),),
    "jamtether_chat_item.zip": _PAGE + ((1.0 - _MUSICIANS, _ITEM),),
    "jamtether_chat_my_item.zip": _PAGE + ((1.0 - _MUSICIANS, _ITEM),),
}
FLAT_PANELS = {"jamtether_top.zip", "jamtether_chat_text_enter.zip", "jamtether_chat_item.zip",
               "jamtether_chat_my_item.zip"}
