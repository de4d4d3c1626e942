"""The collaboration views' panels: the login and top bars of the link view, the list items of
the collaboration view, and the chat view's musicians list, entry line, top bar and speech
bubbles (the chat items name their pieces: "nic", "avatar", "bubbleleft", "bubblemid",
"bubbleright")."""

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
    "LogIn": "LOG IN", "ForgotPassword": "FORGOT?", "BuyNow": "BUY NOW", "Create": "CREATE",
    "Account": "ACCOUNT", "LogOut": "LOG OUT",
}

CUSTOM_SIZES = {
    "nic": (160, 18), "avatar": (48, 48), "bubbleleft": (16, 40), "bubblemid": (16, 40),
    "bubbleright": (16, 40), "About": (220, 90), "Title": (300, 18), "Style": (200, 16),
    "Notes": (420, 16),
}
