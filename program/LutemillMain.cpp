// The Lutemill program: the application core with the screens on top. This folder is the top of
// the layering, the one place that knows both; the application core itself never names a screen.

#include <cstdlib>
#include <vector>

#include "app/DLarkspurEntry.h"
#include "screens/DAudioSetupNotice.h"
#include "screens/DLarkspurMainView.h"
#include "screens/DLarkspurWalkThrough.h"

int main(int argc, char** argv) {
    std::vector<quillfen::DString> arguments;
    quillfen::DLarkspurEntry::Options options;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (const char* ready = std::getenv("LM_QUIT_WHEN_READY"); ready && *ready == '1')
        options.quitWhenReady = true;
    // Before the application makes its main window: the window opens with the real main view,
    // and the "walkthrough" command makes the real tutorial; without an audio device the notice
    // leads to the audio set-up.
    quillfen::InstallLarkspurMainView();
    quillfen::InstallLarkspurWalkThrough();
    quillfen::InstallAudioSetupNotice();
    return quillfen::DLarkspurEntry::Run(arguments, options) == 0 ? 0 : 255;
}
