#pragma once
// The state of one render of the song mix-down, shared by the mix-down and the broadcast jobs
// (song loader and broadcast looper; handed over through the application's mMix).

#include <memory>

#include "app/DLarkspurApp.h"
#include "audio/riffs/DAudioFile.h"
#include "core/DFileStream.h"

namespace quillfen {

struct DLarkspurApp::MixDownState {
    std::unique_ptr<DFileStream> stream;
    std::unique_ptr<DAudioFile> file;
    bool toRiff = false;
    bool importAfter = false;
    DString archive;
    DString riffFile;
    DString layerFile;
    DString output;
    // What the render writes: beside the output, renamed over it only once complete, so a full
    // disk or a cancel never leaves half a mix in place of a file that was there.
    DString partial;
    bool limiterWasOff = false;
    float savedMasterGain = 1.0f;
    // A broadcast: the link that uploads the growing Ogg file, and the riff bundle sent first.
    DNetworkLooper* airsonger = nullptr;
    DString bundle;
    // A riff's drum file of the WAV export: the riff, the song layers riff whose recorder was
    // silenced with it, and the export job the render belongs to.
    DRiffBay* exportedRiff = nullptr;
    DRiffBay* exportTape = nullptr;
    const char* exportJob = nullptr;
    // The render thread is the graph's audio thread from the render's start until the graph is
    // the audio device's again: an audio start asked for meanwhile waits for this hold to end.
    std::unique_ptr<GraphHold> hold;
};

}  // namespace quillfen
