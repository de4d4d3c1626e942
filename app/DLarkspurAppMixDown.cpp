// The song mix-down: the song plays through the live graph into "wave out", which renders it on
// its own thread as fast as the disk allows, while the audio device is stopped. The job on the
// song loader sets the graph up and starts the render; the render's end comes back as 1284
// (finished) or 1283 (stopped or failed), which the application passes to FinishMixDown on the
// song loader again. So the application thread never waits for a file, a render or a zip, and
// the main window keeps answering while it is busy.
//
// The limiter and the master gain are what a mix changes for its length: both are put back on
// every end of it, a cancelled or failed render included.

#include "app/DLarkspurApp.h"
#include "app/DLarkspurAppMixState.h"
#include "audio/effects/DControlBay.h"
#include "audio/effects/DLimiterBay.h"
#include "audio/graph/DAudioFileDriverBay.h"
#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DOutputBay.h"
#include "audio/riffs/DOggFile.h"
#include "audio/riffs/DRawAudioFile.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/riffs/DWaveFile.h"
#include "core/DArchive.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DLog.h"
#include "core/DLooper.h"
#include "core/DPath.h"
#include "core/DTime.h"

namespace quillfen {

namespace {

constexpr const char* kMixToRiff = "tmp-MixToRiff";

enum MixFormat { kWave16 = 1, kWaveFloat = 2, kOggHigh = 3, kOggLow = 4, kToRiff = 5 };

// The riff a mix to riff imports: one layer "bounce" holding the render, at the song's tempo and
// meter, its backing instruments off (they are in the mix already).
DMessagePtr MixRiffDescription(const DString& layerLeaf, int64_t bars, int64_t tempo,
                               int64_t numerator, int64_t denominator) {
    const DString prefix = DString(".") + kMixToRiff;
    auto riff = DMessage::Make(kRestoreStateMessage);
    riff->AddString(prefix + ".layer0.mute", "off");
    riff->AddString(prefix + ".layer0.solo", "off");
    riff->AddString(prefix + ".layer0.title", "bounce");
    riff->AddString(prefix + ".recorder.layer0", layerLeaf);
    riff->AddInt64(prefix + ".recorder.layer0.startoffset", 0);
    riff->AddString(prefix + ".recorder.layer0.title", "bounce");
    riff->AddInt64(prefix + ".transport.length", bars);
    riff->AddInt64(prefix + ".transport.tempo", tempo);
    riff->AddInt64(prefix + ".transport.timesignumerator", numerator);
    riff->AddInt64(prefix + ".transport.timesigdenominator", denominator);
    for (const char* power :
         {".metronome.power", ".drumbay.drummer.power", ".fourrex.power", ".rewire.power"})
        riff->AddString(prefix + power, "off");
    return riff;
}

}  // namespace

DAudioFileDriverBay* DLarkspurApp::WaveOut() const {
    return mOutput ? dynamic_cast<DAudioFileDriverBay*>(mOutput->FindBay("wave out")) : nullptr;
}

void DLarkspurApp::EndMixDownJob() {
    auto ended = DMessage::Make(kJobEnded);
    ended->AddString("source", "ProtectedMixDownSong");
    PostMessage(this, ended);
}

void DLarkspurApp::MixDownSong(DMessagePtr) {
    Log("DLarkspurApp::MixDownSong\n");
    DAudioFileDriverBay* waveOut = WaveOut();
    if (!mSongPlayer || !waveOut || !mDriver || mMixing.load()) {
        EndMixDownJob();
        return;
    }
    int format = kWave16;
    const int button = mUser->AskMixDown(format);
    if (button == kAnswerHelp || button == 9) {
        mUser->ShowHelpTopic("/Mix");
        EndMixDownJob();
        return;
    }
    if ((button != kAnswerOk && button != kAnswerYes) || format < kWave16 || format > kToRiff) {
        EndMixDownJob();
        return;
    }
    auto mix = std::make_shared<MixDownState>();
    mix->limiterWasOff = mLimiter && mLimiter->SwitchNode().Value() == "off";
    mix->savedMasterGain = mMasterGain ? mMasterGain->Value() : 1.0f;
    bool graphTouched = false;
    try {
        const float rate = mDriver->SampleRate();
        int64_t frames = 0;
        if (format == kToRiff) {
            if (!CanCreateRiff()) {
                EndMixDownJob();
                return;
            }
            if (mSongPlayer->SongHasTempoChanges()) {
                mUser->Ask(kDialogInformation, "Time Change Detected",
                           "One or more of your Riffs has a different tempo. \nMix-to-Riff only "
                           "supports single tempo songs.");
                EndMixDownJob();
                return;
            }
            const int64_t tempo = mSongPlayer->SongStartTempo();
            int64_t numerator = 4, denominator = 4, bars = 0;
            mSongPlayer->SongMeter(numerator, denominator, bars);
            if (bars > mSongPlayer->LoopTransport().MaxLengthInBars()) {
                mUser->Ask(kDialogInformation, "Song Too Long",
                           "This song is longer than the maximum number of bars for a Riff.\n"
                           "Please shorten your song and try again.");
                EndMixDownJob();
                return;
            }
            if (tempo <= 0 || numerator <= 0 || denominator <= 0 || bars <= 0)
                DTHROW("The song has no length to mix.");
            const DString cache = CachePath();
            mix->toRiff = mix->importAfter = true;
            mix->archive = cache + kMixToRiff + ".lmf";
            mix->riffFile = cache + kMixToRiff + ".rif";
            mix->layerFile =
                cache + DateStamp() + "_" + DString(long(MicrosecondClock())) + "_MixToRiff.psf";
            if (DPath::Exists(mix->archive)) DPath::Delete(mix->archive);

            graphTouched = true;
            mSongPlayer->SetStartOffset(0);
            if (mLimiter) mLimiter->SetOff(true);
            if (mMasterGain) mMasterGain->SetValue(1.0f);
            frames = int64_t(double(numerator * bars) * (4.0 / double(denominator)) /
                             (double(tempo) / 60000.0) * double(rate));
            if (!DPath::MessageToPath(
                    mix->riffFile, MixRiffDescription(DPath::LeafName(mix->layerFile), bars, tempo,
                                                      numerator, denominator)))
                DTHROW("Cannot write " + mix->riffFile);
            mix->stream = DFileStream::Create(mix->layerFile, DFileStream::kWrite);
            if (!mix->stream) DTHROW("Cannot write " + mix->layerFile);
            mix->file = std::make_unique<DRawAudioFile>(mix->stream.get(), rate, 2);
        } else {
            const bool wave = format == kWave16 || format == kWaveFloat;
            if (wave && mLimiter) {
                graphTouched = true;
                mLimiter->SetOff(false);
            }
            const DString description = wave                 ? "Wave File"
                                        : format == kOggHigh ? "High Quality Ogg File"
                                                             : "Low Quality Ogg File";
            const DString path = AskSaveFilePath(*mUser, "Save Mix-Down", MixFolder(),
                                                 wave ? "*.wav" : "*.ogg", description);
            if (path.empty()) {
                if (graphTouched && mLimiter) mLimiter->SetOff(mix->limiterWasOff);
                EndMixDownJob();
                return;
            }
            graphTouched = true;
            mix->output = path;
            mix->partial = DPath::PartialPathBeside(path);
            mix->stream = DFileStream::CreateNew(mix->partial, DFileStream::kWrite);
            if (!mix->stream) DTHROW("Cannot write " + path);
            if (wave) {
                mix->file = std::make_unique<DWaveFile>(mix->stream.get(), rate,
                                                        format == kWave16 ? 2 : 4, 2);
            } else {
                mix->file = std::make_unique<DOggFile>(mix->stream.get(), rate, 2,
                                                       format == kOggHigh ? 1.0f : 0.3f);
            }
            SetMixFolder(DPath::ParentFolder(path));
        }
        mMix = mix;
        mMixing.store(true);
        StartRender(frames);
    } catch (const DException& e) {
        e.Log();
        mUser->Ask(kDialogInformation, "Error", e.Text());
        mMixing.store(false);
        mMix.reset();
        mix->file.reset();
        mix->stream.reset();
        if (mix->toRiff) {
            DPath::Delete(mix->riffFile);
            DPath::Delete(mix->layerFile);
        }
        if (!mix->partial.empty()) DPath::DiscardPartialFile(mix->partial);
        if (graphTouched) {
            mSongPlayer->SetStartOffset(mTailLength);
            if (mLimiter) mLimiter->SetOff(mix->limiterWasOff);
            if (mMasterGain) mMasterGain->SetValue(mix->savedMasterGain);
        }
        EndMixDownJob();
    }
}

void DLarkspurApp::StartRender(int64_t frames, DRiffBay* alone) {
    DAudioFileDriverBay* waveOut = WaveOut();
    mMix->hold = std::make_unique<GraphHold>(*this);
    mMix->hold->StopGraph();
    // A mix begins the same way every time: what the effects kept of what played before (the
    // tails of reverbs and echoes, the phases of modulators, a limiter's gain) is cleared while
    // no thread processes the graph.
    mRoot->ResetTree();
    mDriver->Suspend();
    if (DBay* input = mDriver->InputBay()) input->Suspend();
    if (alone) {
        mSongPlayer->AppendToSong(alone);
        mSongPlayer->SetSongLengthFromPlaylist(true);
    }
    // The disk takes the mix as it comes rather than all of it at the sync of the end, which the
    // user waits for.
    if (mMix->stream) mMix->stream->SetWriteBehind(int64_t(1) << 20);
    waveOut->SetOutputFile(mMix->file.get());
    waveOut->SetFrameCount(mDriver->FrameCount(nullptr, nullptr));
    waveOut->SetLength(frames);
    waveOut->SetTransport(&mSongPlayer->SongTransport());
    waveOut->Resume();
    mOutput->SetTargetBay(waveOut);
    PushStatus("MIXING DOWN...");
    mRoot->GraphLooper()->SetExternallyDriven(true);
    waveOut->Run();
    PopStatus();
}

void DLarkspurApp::CancelMixDown() {
    if (!mMixing.load()) return;
    if (DAudioFileDriverBay* waveOut = WaveOut()) waveOut->RequestStop();
}

// A render still running when the program goes is stopped and finished as cancelled before the
// graph it plays is taken apart (on the song loader, where the mix's state lives).
void DLarkspurApp::StopMixDownForQuit() {
    if (!mMixing.load()) return;
    if (DAudioFileDriverBay* waveOut = WaveOut()) waveOut->Stop();
    auto finish = DMessage::Make();
    finish->AddString("cancelled", "yes");
    RunSongJobAndWait(&DLarkspurApp::FinishMixDown, finish);
}

// Gives the graph back to the audio device and undoes what the mix changed. The audio starts as
// the mix's hold ends, with any start asked for during the render.
void DLarkspurApp::RestoreAfterMix(MixDownState& mix) {
    DAudioFileDriverBay* waveOut = WaveOut();
    if (waveOut) {
        waveOut->Stop();
        waveOut->Suspend();
        waveOut->SetOutputFile(nullptr);
    }
    mSongPlayer->SetStartOffset(mTailLength);
    if (mDriver) {
        mDriver->Resume();
        if (DBay* input = mDriver->InputBay()) input->Resume();
        mOutput->SetTargetBay(mDriver);
    }
    RunAudio();
    mix.hold.reset();
}

void DLarkspurApp::FinishMixDown(DMessagePtr message) {
    std::shared_ptr<MixDownState> mix = std::move(mMix);
    if (!mix) return;
    const bool cancelled = message && message->HasItem("cancelled");
    Log("DLarkspurApp::FinishMixDown %s\n", cancelled ? "cancelled" : "complete");
    if (cancelled) PushStatus("MIX CANCELLED");
    // The render thread has let go of the file once it is stopped: the writer is closed before
    // anything reads or packs what it wrote.
    DAudioFileDriverBay* waveOut = WaveOut();
    if (waveOut) waveOut->Stop();
    // A render that failed (a full disk) has told the user already; what it wrote is dropped.
    // One that the user stopped keeps what it wrote, closed as a readable file.
    const bool renderFailed = waveOut && waveOut->Failed();
    DString failure;
    try {
        if (renderFailed) {
            mix->file.reset();
            mix->stream.reset();
        } else {
            if (auto* wave = dynamic_cast<DWaveFile*>(mix->file.get())) wave->Close();
            // Ending the Ogg stream here, not in its destructor, lets a failure be told.
            if (auto* ogg = dynamic_cast<DOggFile*>(mix->file.get()))
                ogg->Write(nullptr, nullptr, 0);
            mix->file.reset();
            if (mix->stream) {
                // A disk that fills up may take the data and refuse it only when it is flushed.
                mix->stream->Sync();
                mix->stream->Close();
            }
            mix->stream.reset();
            if (!mix->partial.empty()) DPath::PlacePartialFile(mix->partial, mix->output);
        }
    } catch (const DException& e) {
        e.Log();
        failure = e.Text();
        mix->file.reset();
        mix->stream.reset();
    }
    if (mLimiter) mLimiter->SetOff(mix->limiterWasOff);
    if (mMasterGain) mMasterGain->SetValue(mix->savedMasterGain);
    if (mix->toRiff && !cancelled && failure.empty()) {
        PushStatus("SAVING MIX TO RIFF...");
        const DString cache = CachePath();
        if (!PackFilesToArchive({mix->riffFile, mix->layerFile}, cache, mix->archive))
            failure = "The mix could not be written: " + mix->archive;
        PopStatus();
    }
    if (mix->toRiff) {
        DPath::Delete(mix->riffFile);
        DPath::Delete(mix->layerFile);
    }
    // Placed, it is gone already; otherwise what was written goes.
    if (!mix->partial.empty()) DPath::DiscardPartialFile(mix->partial);
    if (mix->exportedRiff) FinishDrumRender(*mix, cancelled || renderFailed || !failure.empty());
    RestoreAfterMix(*mix);
    mMixing.store(false);
    if (cancelled) PopStatus();
    if (!failure.empty()) {
        mUser->Ask(kDialogInformation, "Error", failure);
    } else if (mix->toRiff && !cancelled && mix->importAfter) {
        RemoteImportRiff(mix->archive);
    }
    if (mix->toRiff) DPath::Delete(mix->archive);
    if (!cancelled && failure.empty() && !mix->output.empty() && !mix->airsonger)
        Log("DLarkspurApp::FinishMixDown wrote %s\n", mix->output.CStr());
    if (mix->exportedRiff) {
        if (!failure.empty() || renderFailed) mExportIndex.store(0);
        if (mExportIndex.load() > 0) {
            ExportRiffByIndex(nullptr);
        } else {
            EndExportJob(mix->exportJob);
        }
        return;
    }
    // A broadcast ends once its link has sent what the render wrote.
    if (mix->airsonger) {
        auto upload = DMessage::Make();
        upload->AddString("output", mix->output);
        upload->AddString("bundle", mix->bundle);
        if (cancelled || !failure.empty() || renderFailed) upload->AddString("cancelled", "yes");
        FinishAirsongUpload(upload);
        return;
    }
    EndMixDownJob();
}

}  // namespace quillfen
