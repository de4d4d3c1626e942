/*
 * Plays a sine through one JACK port while recording two others into memory sized beforehand. Open
 * connects to the server, Start registers the ports, activates the client and makes the
 * connections, and Process then does the work on JACK's thread. The count of recorded frames is
 * the link between that thread and the readers. Stop closes the client but keeps the recording for
 * Left and Right.
 */
#include "platform/asio/JackProbe.h"

#include <jack/jack.h>

#include <cmath>
#include <cstdlib>

namespace quillfen::asio {

// What the process callback needs, reached through one pointer. The recorded counter belongs to
// the probe, so the client must be closed before the probe goes away.
struct JackProbe::State {
    jack_client_t* client = nullptr;
    jack_port_t* play = nullptr;
    jack_port_t* recordLeft = nullptr;
    jack_port_t* recordRight = nullptr;
    std::vector<float> left, right;
    std::atomic<size_t>* recorded = nullptr;
    double phase = 0.0, step = 0.0;
    float amplitude = 0.0f;
    bool active = false;

    static int Process(jack_nframes_t frames, void* self) {
        auto* s = static_cast<State*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(s->play, frames));
        const auto* l = static_cast<const float*>(jack_port_get_buffer(s->recordLeft, frames));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(s->recordRight, frames));
        // Relaxed is enough here, since while the client runs this callback is the counter's sole
        // writer.
        size_t at = s->recorded->load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = s->amplitude * float(std::sin(s->phase));
            // The phase carries over from cycle to cycle, so the sine has no jump at block
            // borders.
            s->phase += s->step;
            // When the vectors are full, recording stops without overwriting anything, while the
            // sine plays on.
            if (at < s->left.size()) {
                s->left[at] = l[i];
                s->right[at] = r[i];
                ++at;
            }
        }
        // The release store comes after the samples are written, so a reader that loads the new
        // count also sees the samples it covers.
        s->recorded->store(at, std::memory_order_release);
        return 0;
    }
};

bool JackProbe::Open(const std::string& server, std::string& why) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        "lmprobe", jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
    if (!client) {
        why = "no JACK server " + server;
        return false;
    }
    mState = std::make_shared<State>();
    mState->client = client;
    mState->recorded = &mRecorded;
    mRate = double(jack_get_sample_rate(client));
    return true;
}

std::vector<std::string> JackProbe::Ports(bool outputs) const {
    std::vector<std::string> names;
    if (!mState || !mState->client) return names;
    // JACK returns null when no port matches, and otherwise a null-terminated array that the
    // caller must free with jack_free.
    if (const char** ports = jack_get_ports(mState->client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            outputs ? JackPortIsOutput : JackPortIsInput)) {
        for (const char** p = ports; *p; ++p) names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

// Connections need an active client, so they come last. After a false return the client may still
// be open or even active, and Stop or the destructor closes it.
bool JackProbe::Start(const std::string& into, const std::string& left, const std::string& right,
                      float amplitude, float frequency, double seconds) {
    if (!mState) return false;
    State& s = *mState;
    s.play = jack_port_register(s.client, "play", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    s.recordLeft =
        jack_port_register(s.client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    s.recordRight =
        jack_port_register(s.client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!s.play || !s.recordLeft || !s.recordRight) return false;
    // Sized before activation because the callback may run at once: 2 seconds at 48000 Hz give
    // 96000 frames per side.
    s.left.assign(size_t(seconds * mRate), 0.0f);
    s.right.assign(s.left.size(), 0.0f);
    s.amplitude = amplitude;
    // Radians per frame: 1000 Hz at 48000 Hz gives about 0.1309, a full turn in 48 frames.
    s.step = 2.0 * M_PI * frequency / mRate;
    if (jack_set_process_callback(s.client, &State::Process, &s) != 0) return false;
    jack_set_xrun_callback(
        s.client, [](void* xruns) { return ++*static_cast<std::atomic<int>*>(xruns), 0; }, &mXruns);
    if (jack_activate(s.client) != 0) return false;
    s.active = true;
    // jack_connect takes the source first. Asking JACK for the probe's own port names keeps this
    // right even if the server gave the client a different name.
    return jack_connect(s.client, jack_port_name(s.play), into.c_str()) == 0 &&
           jack_connect(s.client, left.c_str(), jack_port_name(s.recordLeft)) == 0 &&
           jack_connect(s.client, right.c_str(), jack_port_name(s.recordRight)) == 0;
}

// Deactivating first ends the callbacks before the client is closed. The cleared pointer makes a
// second call do nothing, so an explicit Stop followed by the destructor is fine.
void JackProbe::Stop() {
    if (!mState || !mState->client) return;
    if (mState->active) jack_deactivate(mState->client);
    jack_client_close(mState->client);
    mState->client = nullptr;
    mState->active = false;
}

JackProbe::~JackProbe() { Stop(); }

// Copies just the frames recorded so far, a count that Process never lets pass the vector's size.
// Left and Right share it, so equal indices belong to the same frame.
std::vector<float> JackProbe::Left() const {
    if (!mState) return {};
    return std::vector<float>(mState->left.begin(), mState->left.begin() + long(mRecorded.load()));
}

std::vector<float> JackProbe::Right() const {
    if (!mState) return {};
    return std::vector<float>(mState->right.begin(),
                              mState->right.begin() + long(mRecorded.load()));
}

}  // namespace quillfen::asio
