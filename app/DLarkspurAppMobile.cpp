// The riff import command and the import of a song from the mobile four-track recorder app: the
// device is found by DNS-SD, its songs listed over HTTP, the chosen song's description turned
// into the song layers riff file and its recorded tracks (16-bit mono WAV) into stereo layer
// files.
//
// Safety: names from the device are percent-encoded into URLs; each track's WAV head is walked
// chunk by chunk with its sizes checked, and only 16-bit mono 44.1 kHz PCM is taken; a track is
// read to its declared data size and no further, and a body that ends early, stalls past the HTTP
// time-outs or is malformed fails the import. Everything is put together in a scratch folder and
// the song layers riff folder is only swapped in once all of it is there, so a failed import
// leaves the song as it was.
//
// Threads: the jobs run on the song loader; the song player is changed only by its posting
// operations.

#include <algorithm>
#include <mutex>

#include "app/DLarkspurApp.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffBridge.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/riffs/DWaveHeader.h"
#include "core/DException.h"
#include "core/DFileStream.h"
#include "core/DHttpStream.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "net/DCollaborationBridge.h"
#include "net/DWebLinks.h"
#include "platform/PlatformFiles.h"

namespace quillfen {

namespace {

constexpr int32_t kPocketdeckJobEnded = 1297;
constexpr const char* kPocketdeckRiff = "TAPERIFF";
// A song list or description longer than this is no device's.
constexpr size_t kPocketdeckTextLimit = 4 << 20;
constexpr int64_t kPocketdeckBlock = 4096;

struct PocketdeckDiscoverySettings {
    std::mutex lock;
    std::function<std::unique_ptr<DServiceDiscovery>()> maker;
    int quietMilliseconds = 1000;
};

PocketdeckDiscoverySettings& PocketdeckDiscovery() {
    static PocketdeckDiscoverySettings settings;
    return settings;
}

bool PocketdeckBridgeConnected() {
    DRiffBridge* bridge = TheRiffBridge();
    return bridge && bridge->IsConnected();
}

// A whole small resource: false on a failure, an empty body or one over the limit.
bool PocketdeckDownloadText(const DString& url, DString& text) {
    text.Clear();
    DHTTPStream stream(url, false, true);
    if (!stream.IsOpen()) return false;
    char block[kPocketdeckBlock];
    for (;;) {
        const int64_t got = stream.ReadNetwork(block, kPocketdeckBlock);
        if (got < 0) return false;
        if (got == 0) break;
        text.append(block, size_t(got));
        if (text.size() > kPocketdeckTextLimit) return false;
    }
    return !text.empty();
}

// Each 16-bit sample as a stereo frame, the sample on both channels; an odd byte waits in 'carry'.
void PocketdeckMonoToStereo(const uint8_t* bytes, size_t count, std::vector<uint8_t>& out,
                            int& carry) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        if (carry < 0) {
            carry = bytes[i];
            continue;
        }
        const uint8_t low = uint8_t(carry), high = bytes[i];
        out.insert(out.end(), {low, high, low, high});
        carry = -1;
    }
}

// Renames a folder in one step (both lie in the same folder).
bool PocketdeckRenameFolder(const DString& from, const DString& to) {
    auto bare = [](const DString& path) {
        return DPath::ToNative(path.EndsWith("/") ? DString(path.substr(0, path.size() - 1))
                                                  : path);
    };
    int error = 0;
    return platform::RenameFile(bare(from), bare(to), error);
}

}  // namespace

void DLarkspurApp::SetServiceDiscovery(std::function<std::unique_ptr<DServiceDiscovery>()> maker,
                                       int quietMilliseconds) {
    PocketdeckDiscoverySettings& settings = PocketdeckDiscovery();
    std::lock_guard<std::mutex> guard(settings.lock);
    settings.maker = std::move(maker);
    settings.quietMilliseconds = quietMilliseconds;
}

void DLarkspurApp::FindPocketdeck() {
    std::unique_ptr<DServiceDiscovery> discovery;
    int quiet = 1000;
    {
        PocketdeckDiscoverySettings& settings = PocketdeckDiscovery();
        std::lock_guard<std::mutex> guard(settings.lock);
        discovery = settings.maker ? settings.maker() : MakeSystemServiceDiscovery();
        quiet = settings.quietMilliseconds;
    }
    if (discovery) quillfen::FindPocketdeck(*discovery, mPocketdeck, quiet);
}

void DLarkspurApp::OpenRiff(DMessagePtr message) {
    PushStatus("IMPORTING...");
    mPocketdeck.Clear();
    FindPocketdeck();
    DString path;
    const bool named = message && message->FindString("filepath", path);
    bool ended = false;
    try {
        if (!mPocketdeck.hostTarget.empty() && !named) {
            Log("OpenRiff from %s\n", PocketdeckBaseURL(mPocketdeck).CStr());
            ended = true;
            ImportFromPocketdeck(PocketdeckBaseURL(mPocketdeck));
        } else {
            if (!named) {
                path = mUser->OpenFile("Import Riff", RiffFolder(), {"*.lmf;*.lms"},
                                       {"Riff files, or Lutemill Songs."});
                if (!path.empty()) SetRiffFolder(DPath::ParentFolder(path));
            }
            if (!path.empty() && DPath::IsFile(path) && CheckDiskSpace(DPath::FileSize(path))) {
                ended = true;
                RemoteImportRiff(path);
            }
        }
    } catch (const DException& e) {
        // The device import has ended its job on the way out; the status is ours to pop.
        e.Log();
        mUser->Ask(kDialogInformation, "Unable to Import", e.Text());
    }
    NodeChanged(Path());
    if (!ended) {
        auto end = DMessage::Make(kPocketdeckJobEnded);
        end->AddString("source", "OpenRiff");
        PostMessage(this, end);
    }
    PopStatus();
}

void DLarkspurApp::ReadPocketdeckSongInfo(const DString& baseURL, const DString& folder) {
    DString text;
    if (!PocketdeckDownloadText(baseURL + PercentEncode(mPocketdeckSong) + "/song.plist", text)) {
        mUser->Ask(kDialogInformation, kPocketdeckFailureTitle, kPocketdeckNetworkText);
        return;
    }
    const DPocketdeckSong song = ParsePocketdeckSong(text);
    mTrackFlags.insert(mTrackFlags.end(), song.flags.begin(), song.flags.end());
    if (song.flags.size() < 4) {
        // Unreadable: told like a failed download rather than ending without a word.
        mUser->Ask(kDialogInformation, kPocketdeckFailureTitle, kPocketdeckNetworkText);
        return;
    }
    const DString riffPath = folder + kPocketdeckRiff + ".rif";
    if (!DPath::MessageToPath(riffPath, MakePocketdeckRiff(song, riffPath)))
        Log("ReadPocketdeckSongInfo could not write %s\n", riffPath.CStr());
}

void DLarkspurApp::ImportFromPocketdeck(const DString& baseURL) {
    // Every way out ends the busy state once and gives the flags up.
    struct JobEnd {
        DLarkspurApp* app;
        ~JobEnd() {
            app->mTrackFlags.clear();
            auto ended = DMessage::Make(kPocketdeckJobEnded);
            ended->AddString("source", "PocketdeckImport");
            app->PostMessage(app, ended);
        }
    } jobEnd{this};
    auto fail = [this] {
        mUser->Ask(kDialogInformation, kPocketdeckFailureTitle, kPocketdeckNetworkText);
    };
    mTrackFlags.clear();
    if (PocketdeckBridgeConnected()) {
        mUser->Ask(kDialogInformation, "Cannot Import to Collaboration",
                   "Please disconnect and try importing from Pocketdeck again.");
        return;
    }
    if (mUser->Ask(kDialogYesNo, "Pocketdeck Import Will Replace SongLayers",
                   "There can only be one SongLayers riff in the song.\nDo you want to replace it "
                   "with the one being imported?\nAfter clicking YES, press OK in the window that "
                   "appears on the iPhone.") != kAnswerYes)
        return;
    SavePreference("OwnsPocketdeck", int64_t(1));

    DString listing;
    DStringList songs;
    if (PocketdeckDownloadText(baseURL + "sessions.plist", listing))
        songs = ParsePocketdeckSessions(listing);
    if (songs.empty() && PocketdeckDownloadText(baseURL, listing))
        songs = ParsePocketdeckPage(listing);
    if (songs.empty()) {
        fail();
        return;
    }
    int chosen = 0;
    const int answer = mUser->ChooseDeviceSong(songs, chosen);
    if (answer == kAnswerHelp) mUser->ShowHelpTopic("/Import_and_Export_Riffs");
    if (answer != kAnswerOk || chosen < 0 || size_t(chosen) >= songs.size()) return;
    mPocketdeckSong = songs[size_t(chosen)];
    const DString imports = DPath::TemporaryItemsPath() + "Imports" + "/";
    DPath::Delete(imports);
    DPath::CreateFolder(imports);

    ReadPocketdeckSongInfo(baseURL, imports);
    if (mTrackFlags.size() < 4) return;
    if (std::none_of(mTrackFlags.begin(), mTrackFlags.begin() + 4,
                     [](int64_t flag) { return flag != 0; })) {
        mUser->Ask(kDialogInformation, kPocketdeckFailureTitle,
                   "This Pocketdeck Song has nothing recorded.  Please try import again using a "
                   "different song.");
        return;
    }
    // The window went busy when the command posted this job; the job's end clears it.
    PushStatus("DOWNLOADING FILE LIST...");
    struct StatusEntry {
        DLarkspurApp* app;
        ~StatusEntry() { app->PopStatus(); }
    } statusEntry{this};

    int64_t readInImport = 0;
    DStringList layerFiles;
    for (int k = 1; k <= 4; ++k) {
        if (mTrackFlags[size_t(k - 1)] != 1) continue;
        const DString track = "track_" + DString(std::to_string(k));
        const DString url = baseURL + PercentEncode(mPocketdeckSong) + "/" + track + ".wav";
        const DString layerPath = imports + track + ".psi";
        DHTTPStream stream(url, false, true);
        if (!stream.IsOpen()) {
            fail();
            return;
        }
        // The head, read until the sample data starts.
        std::vector<uint8_t> head;
        DWaveHeader header;
        DWaveHeader::Status status = DWaveHeader::kNeedMore;
        uint8_t block[kPocketdeckBlock];
        while (status == DWaveHeader::kNeedMore) {
            const int64_t got = stream.ReadNetwork(block, kPocketdeckBlock);
            if (got <= 0) break;
            head.insert(head.end(), block, block + got);
            status = ParseWaveHeader(head.data(), head.size(), header);
        }
        if (status != DWaveHeader::kFound) {
            Log("PocketdeckImport %s refused: %s\n", url.CStr(),
                header.why.empty() ? "it ended early" : header.why.CStr());
            fail();
            return;
        }
        if (!CheckDiskSpace(int64_t(header.dataBytes) * 2)) return;
        std::unique_ptr<DFileStream> out = DFileStream::Create(layerPath, DFileStream::kWrite);
        if (!out) {
            fail();
            return;
        }
        const int64_t dataBytes = header.dataBytes;
        int64_t read = 0, written = 0;
        int carry = -1;
        std::vector<uint8_t> frames;
        int lastPercent = -1;
        bool failed = false;
        auto take = [&](const uint8_t* bytes, int64_t count) {
            // Nothing past the data chunk is read: what trails it is no sample.
            count = std::min(count, dataBytes - read);
            read += count;
            readInImport += count;
            PocketdeckMonoToStereo(bytes, size_t(count), frames, carry);
            if (!frames.empty() &&
                out->Write(frames.data(), int64_t(frames.size())) != int64_t(frames.size()))
                failed = true;
            written += int64_t(frames.size());
            const int percent = dataBytes > 0 ? int(readInImport * 100 / (4 * dataBytes)) : 100;
            if (percent != lastPercent) {
                lastPercent = percent;
                PopStatus();
                PushStatus("DOWNLOADING FILES: " + DString(std::to_string(percent)) + "%");
            }
        };
        const int64_t inHead = int64_t(head.size()) - header.dataOffset;
        take(head.data() + header.dataOffset, inHead);
        int64_t trailing = inHead - read;
        while (!failed && read < dataBytes) {
            const int64_t got =
                stream.ReadNetwork(block, std::min(kPocketdeckBlock, dataBytes - read));
            if (got < 0) failed = true;
            if (got <= 0) break;
            take(block, got);
        }
        // Chunks may trail the samples; a body that goes on past any such is no track of the
        // device's (and an endless one must not hold the import).
        while (!failed && read == dataBytes && trailing <= int64_t(kWaveHeaderLimit)) {
            const int64_t got = stream.ReadNetwork(block, kPocketdeckBlock);
            if (got < 0) failed = true;
            if (got <= 0) break;
            trailing += got;
        }
        if (trailing > int64_t(kWaveHeaderLimit)) failed = true;
        out.reset();
        if (failed || read != dataBytes || written != 2 * dataBytes) {
            Log("PocketdeckImport %s ended after %lld of %lld bytes\n", url.CStr(),
                static_cast<long long>(read), static_cast<long long>(dataBytes));
            fail();
            return;
        }
        layerFiles.push_back(track + ".psi");
    }

    PopStatus();
    PushStatus("IMPORTING SONG INFO...");
    // Put together beside the song layers riff folder, then swapped in whole.
    const DString riffs = RiffListPath();
    const DString folder = riffs + kPocketdeckRiff + "/";
    const DString incoming = riffs + kPocketdeckRiff + ".incoming/";
    const DString replaced = riffs + kPocketdeckRiff + ".replaced/";
    DPath::Delete(incoming);
    DPath::Delete(replaced);
    bool copied = DPath::CreateFolder(incoming);
    layerFiles.push_back(DString(kPocketdeckRiff) + ".rif");
    for (const DString& file : layerFiles)
        copied = copied && DPath::Copy(imports + file, incoming + file);
    const bool hadFolder = DPath::IsFolder(folder);
    bool placed = copied && (!hadFolder || PocketdeckRenameFolder(folder, replaced));
    if (placed && !PocketdeckRenameFolder(incoming, folder)) {
        if (hadFolder) PocketdeckRenameFolder(replaced, folder);
        placed = false;
    }
    DPath::Delete(incoming);
    if (!placed) {
        fail();
        return;
    }
    DPath::Delete(replaced);
    DPath::Delete(imports);

    if (DCollaborationBridge* bridge = mBridge.load(); bridge && bridge->IsConnected())
        bridge->PrepareRiffForNet(folder);
    DMessagePtr meta = DPath::MessageFromPath(folder + kPocketdeckRiff + ".rif");
    if (!meta || !mSongPlayer) {
        fail();
        return;
    }
    meta->SetWhat(kRestoreValuesMessage);
    meta->RebaseKeys(DString(".") + kPocketdeckRiff, DString(".app.lb.") + kPocketdeckRiff);
    DRiffBay* riff = MakeRiffBay(kPocketdeckRiff, folder, true);
    riff->SetTitle("SongLayers");
    mSongPlayer->PostRiffChange(riff, meta);
    mSongPlayer->PostRiffMessage(riff);
    mFromPocketdeck.store(true);
    Log("PocketdeckImport imported %s\n", mPocketdeckSong.CStr());
}

}  // namespace quillfen
