#pragma once
// A JACK server of a test's own on the dummy back end (48 kHz, 256 frames unless asked
// otherwise), started through the shell and ended by its process id; Up is false where jackd or
// jack_lsp is missing or the server did not answer, and Why says which. Test programs may run
// side by side: each server has a name of its own. Starting one takes seconds: suites share one
// where they can.
//
//   testing::JackTestServer server(LM_BINARY_DIR);
//   LM_REQUIRE_SERVICE(server.Up(), server.Why());

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace quillfen::testing {

class JackTestServer {
public:
    // The folder takes the server's process id file for a moment.
    explicit JackTestServer(const std::string& folder, int rate = 48000, int period = 256)
        : mName("lutemill-test-" + std::to_string(std::random_device()() % 1000000)) {
        for (const char* tool : {"jackd", "jack_lsp"}) {
            if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str())) {
                mWhy = std::string(tool) +
                       " is not installed (Debian jackd2; scripts/setup installs it)";
                return;
            }
        }
        const std::string pidFile = folder + "/" + mName + ".pid";
        std::system(("jackd --no-realtime -n " + mName + " -d dummy -r " + std::to_string(rate) +
                     " -p " + std::to_string(period) + " >/dev/null 2>&1 & echo $! > " + pidFile)
                        .c_str());
        std::ifstream(pidFile) >> mPid;
        std::remove(pidFile.c_str());
        // Ready once its client list answers; a loaded machine (the sanitizer builds' tests on two
        // cores) can take seconds to start one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!mPid.empty() && std::chrono::steady_clock::now() < deadline) {
            if (std::system(("jack_lsp -s " + mName + " >/dev/null 2>&1").c_str()) == 0) return;
            if (std::system(("kill -0 " + mPid + " 2>/dev/null").c_str()) != 0) {
                mWhy = "jackd exited at once on the dummy back end at " + std::to_string(rate) +
                       " Hz (JACK's server registry full, or the rate refused)";
                mPid.clear();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (mPid.empty()) {
            mWhy = "jackd could not be started through the shell";
            return;
        }
        mWhy = "jackd started but its client list did not answer within 20 s";
        Kill();
    }
    ~JackTestServer() {
        Kill();
        // A client that outlived its server leaves its semaphore files behind.
        std::system(("rm -f /dev/shm/jack_sem.*_" + mName + "_*").c_str());
        if (mMadeDefault) {
            if (mHadDefault)
                ::setenv("JACK_DEFAULT_SERVER", mFormerDefault.c_str(), 1);
            else
                ::unsetenv("JACK_DEFAULT_SERVER");
        }
    }
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    bool Up() const { return !mPid.empty(); }
    // Why the server is not up, naming a missing program; empty while it is.
    std::string Why() const {
        return Up() ? std::string() : "a JACK server of the test's own: " + mWhy;
    }
    const std::string& Name() const { return mName; }

    // SIGTERM, then waits for the process to end (a server ended by SIGKILL keeps its place in
    // JACK's small server registry).
    void Kill() {
        if (mPid.empty()) return;
        std::system(("kill " + mPid + " 2>/dev/null; while kill -0 " + mPid +
                     " 2>/dev/null; do sleep 0.01; done")
                        .c_str());
        mPid.clear();
    }

    // Clients that open JACK's default server (PortAudio's) find this one, until it goes.
    void BecomeDefault() {
        if (!mMadeDefault) {
            const char* former = std::getenv("JACK_DEFAULT_SERVER");
            mHadDefault = former != nullptr;
            if (former) mFormerDefault = former;
            mMadeDefault = true;
        }
        ::setenv("JACK_DEFAULT_SERVER", mName.c_str(), 1);
    }

private:
    std::string mName;
    std::string mPid;
    std::string mWhy;
    bool mMadeDefault = false;
    bool mHadDefault = false;
    std::string mFormerDefault;
};

}  // namespace quillfen::testing
