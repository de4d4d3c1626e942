/*
 * Decodes sliced loop files through the REX library and plays their slices as delayed voices. A
 * registry keeps a master for each path and rounded rate, and Create hands out users that point to
 * it. A user's load request is forwarded to the master, where LoadSlices fills the slice lists and
 * then raises mLoaded; from then on the user's Render reads those lists, turns its tick window
 * into voices of its own and mixes them. A user needs a load and then SetPosition or PlayRange
 * before it schedules anything. Release counts the users down and deletes or parks the master.
 */
#include "audio/backing/DMultiRexPlayer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "audio/backing/DBackingJobs.h"
#include "core/DException.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DStream.h"
#include "dsp/TBuffer.h"
#include "platform/rex/Rex.h"

namespace quillfen {

namespace rex = platform::rex;

namespace {

// Masters and counts share their keys and change together under the lock. A parked master has lost
// its last user and its key while a job of its own was pending; it waits here for a later Release
// to delete it.
struct Registry {
    std::mutex lock;
    std::map<DString, DMultiRexPlayer*> masters;
    std::map<DString, int32_t> counts;
    std::vector<DMultiRexPlayer*> parked;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // outlives every static player owner
    return *registry;
}

// The rate is rounded to whole hertz, so 44100 and 44100.2 share a master under "path|44100".
// Release builds the key again from the master's own path and rate, so both places must use this
// function.
DString RegistryKey(const DString& path, float sampleRate) {
    return path + "|" + DString(long(std::lround(sampleRate)));
}

bool ReadWholeFile(const DString& path, std::vector<char>& bytes) {
    std::unique_ptr<DStream> stream = DPath::OpenStream(path);
    if (!stream || !stream->IsOpen()) return false;
    const int64_t size = stream->Size64();
    // Empty files and those above 1 GiB are refused, which also keeps the size within the int32_t
    // that the library calls take.
    if (size <= 0 || size > (int64_t(1) << 30)) return false;
    bytes.resize(size_t(size));
    return stream->Read(bytes.data(), size) == size;
}

struct ErrorEntry {
    int32_t code;
    const char* log;
    const char* text;
};

constexpr const char* kUpgrade = "Please upgrade rex.dll";
const ErrorEntry kErrors[] = {
    {100, "NotEnoughMemoryForDLL", kUpgrade},
    {101, "UnableToLoadDLL", kUpgrade},
    {102, "DLLTooOld", kUpgrade},
    {103, "DLLNotFound", kUpgrade},
    {104, "APITooOld", kUpgrade},
    {105, "OutOfMemory", "REXError: Out of memory"},
    {106, "FileCorrupt", "REXError: FileCorrupt"},
    {107, "REX2FileTooNew", kUpgrade},
    {108, "DLLTooOld", kUpgrade},
    {109, "OSVersionNotSupported", kUpgrade},
    {200, "DLLNotLoaded", "REXError: DLLNotLoaded"},
    {201, "DLLAlreadyLoaded", "REXError: DLLAlreadyLoaded"},
    {202, "InvalidHandle", "REXError: InvalidHandle"},
    {203, "InvalidSize", "REXError: InvalidSize"},
    {204, "InvalidArgument", "REXError: InvalidArgument"},
    {205, "InvalidSlice", "REXError: InvalidSlice"},
    {206, "InvalidSampleRate", "REXError: InvalidSampleRate"},
    {207, "BufferTooSmall", "REXError: BufferTooSmall"},
    {208, "IsBeingPreviewed", "REXError: IsBeingPreviewed"},
    {209, "NotBeingPreviewed", "REXError: NotBeingPreviewed"},
    {210, "InvalidTempo", "REXError: InvalidTempo"},
};

// Null for a code without an entry; ErrorText then falls back to a general text and REXError
// throws without logging.
const ErrorEntry* FindError(int32_t code) {
    for (const ErrorEntry& e : kErrors)
        if (e.code == code) return &e;
    return nullptr;
}

// Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 would be one too
// large and is clamped to 32767. The clamp comes before the cast because converting an
// out-of-range float to an integer is undefined.
std::shared_ptr<const int16_t[]> ToInt16(const float* samples, size_t n) {
    std::shared_ptr<int16_t[]> out(new int16_t[n]);
    for (size_t i = 0; i < n; ++i) {
        const float v = std::nearbyint(samples[i] * 32768.0f);
        out[i] = int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
    return out;
}

}  // namespace

void FadeSliceEdges(float* samples, size_t n) {
    if (n == 0) return;
    // Half the length at most, so the two fades never overlap: 16 samples get 8 at each end, 10
    // samples get 5. One sample gives 0, which would divide by zero below and is handled apart.
    const size_t fade = n >= 16 ? 8 : n / 2;
    if (fade == 0) {
        samples[0] = 0.0f;
        return;
    }
    // With a fade of 8 the gains run 0, 0.125, 0.25 up to 1 at i = 8, applied from both ends
    // inwards. The first and last samples become exactly 0, so a slice starts and ends without a
    // click.
    for (size_t i = 0; i <= fade && i < n; ++i) {
        const float g = float(i) / float(fade);
        samples[i] *= g;
        samples[n - 1 - i] *= g;
    }
}

DString DMultiRexPlayer::ErrorText(int32_t code) {
    const ErrorEntry* e = FindError(code);
    return e ? DString(e->text) : DString("REXError: Unknown");
}

void DMultiRexPlayer::REXError(int32_t code) {
    if (code == rex::kOK) return;
    if (const ErrorEntry* e = FindError(code)) Log("REXError: %s\n", e->log);
    DTHROW(ErrorText(code));
}

DMultiRexPlayer::DMultiRexPlayer(const DString& path, float sampleRate)
    : mPath(path),
      mConverter(120000, sampleRate),
      mLoadCall(MakeRunFunctionMessage(this, &DMultiRexPlayer::LoadJob, nullptr)),
      mUnloadCall(MakeRunFunctionMessage(this, &DMultiRexPlayer::UnloadJob, nullptr)) {
    // This room is the limit on voices: ScheduleSlices compares against the capacity and never
    // grows the vector.
    mVoices.reserve(kMaxVoices);
}

DMultiRexPlayer::~DMultiRexPlayer() = default;

void DMultiRexPlayerRelease::operator()(DMultiRexPlayer* player) const {
    DMultiRexPlayer::Release(player);
}

DMultiRexPlayerPtr DMultiRexPlayer::Create(const DString& path, int64_t loopLength,
                                           float sampleRate) {
    if (path.empty()) return nullptr;
    Registry& registry = TheRegistry();
    const DString key = RegistryKey(path, sampleRate);
    DMultiRexPlayer* master = nullptr;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        auto found = registry.masters.find(key);
        if (found != registry.masters.end()) master = found->second;
    }
    if (!master) {
        // Read outside the lock; a second creator of the same path keeps the first master made.
        auto made = std::unique_ptr<DMultiRexPlayer>(new DMultiRexPlayer(path, sampleRate));
        // A length given by the caller saves reading the file now; two channels are assumed until
        // LoadSlices stores the real figures in the master.
        if (loopLength == 0) {
            // Throws before the registry is touched, so a bad file leaves no entry behind.
            made->ReadInfo();
        } else {
            made->mLoopLength = loopLength;
            made->mChannels = 2;
        }
        std::lock_guard<std::mutex> guard(registry.lock);
        auto found = registry.masters.find(key);
        if (found != registry.masters.end()) {
            master = found->second;
        } else {
            master = made.release();
            registry.masters[key] = master;
            // Starts at zero because the share is added below, in the same way for a new master
            // and a found one.
            registry.counts[key] = 0;
        }
    }
    DMultiRexPlayerPtr player(new DMultiRexPlayer(path, sampleRate));
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.counts[key] += 1;
    player->mMaster = master;
    player->mChannels = master->Channels();
    player->mConverter.SetTempo(master->mConverter.Tempo());
    // A copy of the master's value at this moment. Render wraps by the user's own length, which a
    // later slice load in the master does not change.
    player->mLoopLength = master->LoopLength();
    return player;
}

void DMultiRexPlayer::Release(DMultiRexPlayer* player, DMessagePtr) {
    if (!player) return;
    Registry& registry = TheRegistry();
    // Masters are collected here and deleted after the lock is given up, so other threads don't
    // wait while sample data is freed.
    std::vector<DMultiRexPlayer*> doomed;
    if (DMultiRexPlayer* master = player->mMaster) {
        std::lock_guard<std::mutex> guard(registry.lock);
        const DString key = RegistryKey(master->mPath, master->mConverter.SampleRate());
        auto count = registry.counts.find(key);
        if (count != registry.counts.end() && --count->second <= 0) {
            registry.counts.erase(count);
            // The key goes even if the master is only parked, so a later Create for the same path
            // makes a new master rather than reviving this one.
            registry.masters.erase(key);
            if (master->mLoading || master->mUnloading)
                registry.parked.push_back(master);
            else
                doomed.push_back(master);
        }
        auto idle = [](DMultiRexPlayer* m) { return !m->mLoading && !m->mUnloading; };
        for (DMultiRexPlayer* m : registry.parked)
            if (idle(m)) doomed.push_back(m);
        std::erase_if(registry.parked, idle);
    }
    for (DMultiRexPlayer* m : doomed) delete m;
    delete player;
}

size_t DMultiRexPlayer::MasterCount() {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.masters.size() + registry.parked.size();
}

int32_t DMultiRexPlayer::UserCount(const DString& path, float sampleRate) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.counts.find(RegistryKey(path, sampleRate));
    return found == registry.counts.end() ? 0 : found->second;
}

DString DMultiRexPlayer::Name() const { return DPath::BaseName(mPath); }

bool DMultiRexPlayer::IsLoading() const { return Source().mLoading.load(); }

// The acquire pairs with the release store in LoadSlices: whoever reads true also sees the
// finished slice lists.
bool DMultiRexPlayer::IsLoaded() const { return Source().mLoaded.load(std::memory_order_acquire); }

size_t DMultiRexPlayer::SliceCount() const { return IsLoaded() ? Source().mSlices.size() : 0; }

// Channel 0 is the left list and any other number the right. An index past the end gives null. The
// pointer leads into the master's list, so it must not be kept across an unload.
const DBufferPlayer* DMultiRexPlayer::SlicePlayer(size_t slice, int channel) const {
    const DMultiRexPlayer& m = Source();
    if (!IsLoaded()) return nullptr;
    const auto& list = channel == 0 ? m.mLeftSlices : m.mRightSlices;
    return slice < list.size() ? &list[slice] : nullptr;
}

void DMultiRexPlayer::ReadInfo() {
    std::vector<char> bytes;
    if (!ReadWholeFile(mPath, bytes)) {
        Log("DMultiRexPlayer::ReadInfo cannot read: %s\n", mPath.c_str());
        DTHROW("DMultiRexPlayer::ReadInfo cannot read the loop file");
    }
    rex::Info info;
    REXError(rex::Library().GetInfoFromBuffer(int32_t(bytes.size()), bytes.data(),
                                              int32_t(sizeof info), &info));
    mChannels = info.channels;
    mLoopLength = info.ppqLength;
}

void DMultiRexPlayer::LoadSlices() {
    // Only the first of several load requests does the work; the later ones just raise the count
    // that UnloadSlices brings down again.
    if (++mLoadCount != 1 || mPath.empty()) return;
    const rex::FunctionTable& lib = rex::Library();
    rex::Handle handle = nullptr;
    try {
        std::vector<char> bytes;
        if (!ReadWholeFile(mPath, bytes)) {
            Log("DMultiRexPlayer::LoadSlices StreamFromPath failed: %s\n", mPath.c_str());
            DTHROW("DMultiRexPlayer::LoadSlices StreamFromPath failed");
        }
        REXError(lib.Create(&handle, bytes.data(), int32_t(bytes.size()), nullptr, nullptr));
        REXError(lib.SetOutputSampleRate(handle, int32_t(std::lround(mConverter.SampleRate()))));
        rex::Info info;
        REXError(lib.GetInfo(handle, int32_t(sizeof info), &info));
        mChannels = info.channels;
        mLoopLength = info.ppqLength;
        std::vector<float> left, right;
        for (int32_t i = 0; i < info.sliceCount; ++i) {
            // After a complete load the slice table stays filled, so loading again after an unload
            // renders the audio without asking for the slice data anew.
            if (mSlices.size() < size_t(info.sliceCount)) {
                rex::SliceInfo slice;
                REXError(lib.GetSliceInfo(handle, i, int32_t(sizeof slice), &slice));
                mSlices.push_back({slice.ppqPosition, slice.sampleLength});
            }
            // A negative length from the library counts as an empty slice.
            const size_t n = size_t(std::max(mSlices[size_t(i)].frames, 0));
            DBufferPlayer l, r;
            // With any other channel count the slice gets two empty players, which keeps the lists
            // in step with mSlices.
            if (info.channels == 1 || info.channels == 2) {
                left.assign(n, 0.0f);
                right.assign(n, 0.0f);
                float* out[2] = {left.data(), info.channels == 2 ? right.data() : nullptr};
                REXError(lib.RenderSlice(handle, i, int32_t(n), out));
                FadeSliceEdges(left.data(), n);
                l = DBufferPlayer(ToInt16(left.data(), n), uint32_t(n));
                if (info.channels == 2) {
                    FadeSliceEdges(right.data(), n);
                    r = DBufferPlayer(ToInt16(right.data(), n), uint32_t(n));
                } else {
                    // A mono loop plays the same samples on both sides.
                    r = l;
                }
            }
            // Added only once both channels are finished, so an error while rendering leaves these
            // lists shorter than mSlices; ScheduleSlices goes by the shorter one.
            mLeftSlices.push_back(l);
            mRightSlices.push_back(r);
        }
    } catch (const DException&) {
        // The master keeps the slices finished before the error.
    }
    // Placed after the catch, so the handle is given back on success and on error alike. It is
    // still null when reading the file failed.
    if (handle) lib.Delete(&handle);
    // Stored last, to publish the lists filled above. It is set after an error too, which lets the
    // slices finished so far play.
    mLoaded.store(true, std::memory_order_release);
}

// Frees the samples when the last load is given back. Resetting the count to 0 keeps a surplus
// unload from making it negative, which would stop the next load from counting as the first.
void DMultiRexPlayer::UnloadSlices() {
    if (--mLoadCount > 0) return;
    mLoadCount = 0;
    mLoaded.store(false, std::memory_order_release);
    mLeftSlices.clear();
    mRightSlices.clear();
}

void DMultiRexPlayer::LoadJob(DMessagePtr) {
    LoadSlices();
    // Must stay the last access to the master: once both flags are false, a Release on another
    // thread may delete it.
    mLoading = false;
}

void DMultiRexPlayer::UnloadJob(DMessagePtr) {
    UnloadSlices();
    mUnloading = false;
}

// A user forwards one load until it unloads again, so repeated requests add just one to the
// master's count. Disabled players ignore loads and unloads alike.
void DMultiRexPlayer::RequestLoad(DNode* node) {
    if (mDisabled) return;
    if (mMaster) {
        if (mForwardedLoad) return;
        mForwardedLoad = true;
        mMaster->RequestLoad(node);
        return;
    }
    // Set before posting, so that a Release arriving before the job has run parks the master
    // instead of deleting it under the job.
    mLoading = true;
    PostJob(node, mLoadCall);
}

void DMultiRexPlayer::RequestUnload(DNode* node) {
    if (mDisabled) return;
    if (mMaster) {
        if (!mForwardedLoad) return;
        mForwardedLoad = false;
        mMaster->RequestUnload(node);
        return;
    }
    mUnloading = true;
    PostJob(node, mUnloadCall);
}

// Starts a voice for each loaded slice in the window from "from" up to, but not including, "to"; a
// slice on the border of two periods therefore sounds once. The offset is the number of ticks into
// the period at which the window begins.
void DMultiRexPlayer::ScheduleSlices(int64_t from, int64_t to, int64_t offset) {
    const DMultiRexPlayer& m = Source();
    const size_t count = std::min(m.mSlices.size(), m.mLeftSlices.size());
    for (size_t i = 0; i < count; ++i) {
        const int64_t g = m.mSlices[i].tick;
        if (g < from || g >= to) continue;
        // With 64 voices sounding, the remaining slices of this window are dropped.
        if (mVoices.size() == mVoices.capacity()) return;  // never grow on the audio thread
        // With from 960 and offset 0, a slice at tick 1000 waits 40 ticks, converted to samples at
        // this user's tempo.
        const int64_t delay = mConverter.FromPPQ(g + offset - from);
        // Copies start at 0, so the delay is set on the voice in place.
        Voice& voice = mVoices.emplace_back(Voice{m.mLeftSlices[i], m.mRightSlices[i], true});
        // The negative position makes the voice wait that many samples before its first one.
        voice.left.SetPosition(-delay);
        voice.right.SetPosition(-delay);
    }
}

void DMultiRexPlayer::Render(TDSP::TBuffer* left, TDSP::TBuffer* right, int64_t t, float leftGain,
                             float rightGain) {
    const int64_t length = LoopLength();
    if (!mStopped && IsLoaded()) {
        // A pre-delay longer than the period is only counted down: 500 ticks at 200 per period
        // leave 300, then 100, and the third period schedules.
        if (int64_t(mPreDelay) > t) {
            mPreDelay -= uint32_t(t);
        } else {
            const int64_t delay = mPreDelay;
            // The last period of a range is cut to the ticks that remain; a value of 0 or less
            // means no end is set.
            const int64_t m = mRemaining > 0 && t > mRemaining ? mRemaining : t;
            const int64_t start = mPosition + delay;
            if (start + m <= length || length <= 0) {
                ScheduleSlices(start, mPosition + m, 0);
            } else {
                // The period runs over the loop's end. Without a pre-delay, a length of 1000,
                // position 900 and 250 ticks give a head of 100 and 150 wrapped ticks; a slice at
                // tick 50 then starts 50 + 100 = 150 ticks into the period.
                const int64_t head = length - mPosition;
                const int64_t wrapped = m - head;
                if (delay <= head) {
                    ScheduleSlices(start, length, 0);
                    ScheduleSlices(0, wrapped, head);
                } else {
                    // The pre-delay ends past the loop end: only the wrapped part remains, with
                    // delays still counted from the period start.
                    ScheduleSlices(delay - head, wrapped, delay);
                }
            }
            mPreDelay = 0;
        }
    }
    // Runs even when stopped, so voices started earlier finish their samples after StopScheduling.
    for (Voice& v : mVoices) {
        if (left) v.left.Play(*left, leftGain);
        if (right && v.hasRight) v.right.Play(*right, rightGain);
    }
    std::erase_if(mVoices, [](const Voice& v) { return v.left.IsFinished(); });
    // Advances even while stopped or not yet loaded, so a load that finishes late joins at the
    // right place in the loop.
    mPosition = length > 0 ? (mPosition + t) % length : mPosition + t;
    if (mRemaining > 0) {
        mRemaining -= t;
        // Ends scheduling only; voices that still sound play out in later periods.
        if (mRemaining <= 0) mStopped = true;
    }
}

void DMultiRexPlayer::PlayRange(int64_t start, int64_t end) {
    mVoices.clear();
    if (mLoopLength != 0) {
        // The start wraps into the loop: 5000 in a loop of 3840 ticks begins at 1160.
        mPosition = start % mLoopLength;
        mRemaining = end - start;
        mPreDelay = 0;
        mStopped = false;
    } else {
        mPosition = start;
    }
}

// Also sets a stopped player going again. Sounding voices and the remaining range are left alone,
// so slices ring on across a jump.
void DMultiRexPlayer::SetPosition(int64_t tick) {
    mPosition = mLoopLength != 0 ? tick % mLoopLength : tick;
    mPreDelay = 0;
    mStopped = false;
}

// Owns at most one player. Each way out exchanges the pointer for null, so Invoke, the destructor
// and Take cannot release or hand out the same player twice, even from different threads.
class DRexReleaseJob::Call : public DMessageFunctor {
public:
    ~Call() override { DMultiRexPlayer::Release(mPlayer.exchange(nullptr)); }
    void Invoke() override { DMultiRexPlayer::Release(mPlayer.exchange(nullptr)); }

    std::atomic<DMultiRexPlayer*> mPlayer{nullptr};
};

// The functor and its message are made here, ahead of time. Copies of the job share both, so a
// player held through one copy can be taken through another.
DRexReleaseJob DRexReleaseJob::Make() {
    DRexReleaseJob job;
    job.mCall = std::make_shared<Call>();
    job.mMessage = DMessage::Make(kRunFunctionMessage);
    job.mMessage->AddFunctor("runfunction", job.mCall);
    return job;
}

void DRexReleaseJob::Post(DNode* node, DMultiRexPlayer* player) const {
    if (!mCall) return;
    // A null player is posted as well; the job then has nothing to release when it runs.
    Hold(player);
    PostJob(node, mMessage);
}

// Replaces the stored pointer without releasing it, so a player already held has to be taken out
// first, as the bay's Handle does.
void DRexReleaseJob::Hold(DMultiRexPlayer* player) const {
    if (mCall) mCall->mPlayer.store(player);
}

DMultiRexPlayer* DRexReleaseJob::Take() const {
    return mCall ? mCall->mPlayer.exchange(nullptr) : nullptr;
}

// Cuts sounding voices at once, without a fade. The vector keeps its reserved room, so later
// scheduling still allocates nothing.
void DMultiRexPlayer::Stop() {
    mStopped = true;
    mVoices.clear();
}

}  // namespace quillfen
