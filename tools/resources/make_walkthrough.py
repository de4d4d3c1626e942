#!/usr/bin/env python3
"""Writes the first-run tutorial's English texts, "english.walkthrough.txt", into the resources
folder: JUCE's localised-strings format (a "language:" line, then lines of a quoted key, "=" and
the quoted text), UTF-8. The keys are the tutorial's step names and "Language" (the language
box's empty text). A further language is a file of the same keys named "<language>.walkthrough.txt".

usage: make_walkthrough.py RESOURCES_FOLDER
"""

import os
import sys

TEXTS = [
    ("Welcome", "Welcome to Lutemill! This short tour shows you around the main window. "
                "Press Continue to go on, or Exit at any time."),
    ("Play", "Press Play to hear the current riff. Lutemill loops it until you press Stop."),
    ("Backups", "Open the backing page to add a drummer, a metronome or loops to the riff."),
    ("Intensity", "Turn Intensity to make the drummer play softer or harder."),
    ("Part", "Pick a drum part: the drummer changes it at the next bar."),
    ("Session", "Choose a drummer session to change the style."),
    ("Drumscreen", "The drum screen shows the part the drummer is playing."),
    ("Tempo", "Drag the tempo up or down to change the speed of the riff."),
    ("Length", "Set the length of the riff in bars."),
    ("Layers", "Go back to the layers page, where your recordings are stacked."),
    ("Stop", "Press Stop to stop the riff."),
    ("NeedASIO", "Lutemill records best through a low-latency audio interface. Press Audio "
                 "Setup to choose your device, or see the interfaces below."),
    ("Input", "This is your input: play your guitar and watch the meters move. Press Audio "
              "Setup if they stay still."),
    ("Hardware", "Switch monitoring to the software to hear your guitar through Lutemill."),
    ("EffectsShow", "Open the effects of your input."),
    ("Amp", "Choose an amplifier for your guitar."),
    ("EffectsHide", "Close the effects again."),
    ("Record", "Press Record: Lutemill counts in and records a layer over the riff."),
    ("StopRecord", "Press Record again to stop recording. Your take is a new layer."),
    ("Name", "Click the riff's name to give it a name of your own."),
    ("Duplicate", "Duplicate makes a copy of the riff to build on."),
    ("Create", "Create makes a new, empty riff."),
    ("Switch", "Click a riff to make it the current one."),
    ("Drag", "Drag riffs onto the song timeline to arrange your song."),
    ("PlaySong", "Play the whole song from here."),
    ("MasterGain", "The master gain sets the level of the whole song."),
    ("SongLayers", "Song layers record across the whole song."),
    ("Save", "Save your song."),
    ("Mix", "Mix your song down to a sound file."),
    ("Airsong", "Share your song with other musicians."),
    ("Finished", "That's it! The help page has more. Press Exit to end the tour."),
    ("Language", "Language"),
]


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    lines = ["language: English", "countries: gb us", ""]
    lines += ["%s = %s" % (quoted(key), quoted(text)) for key, text in TEXTS]
    with open(os.path.join(folder, "english.walkthrough.txt"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
