// A small VST host for the plug-in's tests: answers the callbacks a host must answer and
// records the automation it is told about, from whichever thread tells it.
#pragma once

#include "platform/vst/VstInterface.h"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace EmberampTest {

class TestHost {
public:
    static TestHost& instance() {
        static TestHost host;
        return host;
    }
    static Vst::IntPtr callback(Vst::AEffect* effect, Vst::Int32 opcode, Vst::Int32 index,
                                Vst::IntPtr value, void* ptr, float opt) {
        return instance().answer(effect, opcode, index, value, ptr, opt);
    }
    // A host that answers 0 to everything, its interface version included.
    static Vst::IntPtr refusingCallback(Vst::AEffect*, Vst::Int32, Vst::Int32, Vst::IntPtr, void*,
                                        float) {
        return 0;
    }

    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        automation_.clear();
        automationThreads_.clear();
    }
    std::vector<std::pair<int, float>> automation() {
        std::lock_guard<std::mutex> lock(mutex_);
        return automation_;
    }
    // The thread each automation callback came on, in order.
    std::vector<std::thread::id> automationThreads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return automationThreads_;
    }

private:
    Vst::IntPtr answer(Vst::AEffect*, Vst::Int32 opcode, Vst::Int32 index, Vst::IntPtr, void*,
                       float opt) {
        switch (opcode) {
            case Vst::audioMasterVersion:
                return 2400;
            case Vst::audioMasterAutomate: {
                std::lock_guard<std::mutex> lock(mutex_);
                automation_.emplace_back(index, opt);
                automationThreads_.push_back(std::this_thread::get_id());
                return 0;
            }
            default:
                return 0;
        }
    }
    std::mutex mutex_;
    std::vector<std::pair<int, float>> automation_;
    std::vector<std::thread::id> automationThreads_;
};

}  // namespace EmberampTest
