// The Lutemill program.

#include <cstdlib>
#include <vector>

#include "app/DLarkspurEntry.h"

int main(int argc, char** argv) {
    std::vector<quillfen::DString> arguments;
    quillfen::DLarkspurEntry::Options options;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    // Only a value beginning with '1' switches this on.
    if (const char* ready = std::getenv("LM_QUIT_WHEN_READY"); ready && *ready == '1')
        options.quitWhenReady = true;
    // Every failure exits as 255; a result of 256 would otherwise reach a shell as 0.
    return quillfen::DLarkspurEntry::Run(arguments, options) == 0 ? 0 : 255;
}
