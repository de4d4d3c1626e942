/*
 * Serves three process-wide needs: platform start-up, the crash report and the identification of
 * the processor. Start-up sets a flag and turns off the fatal broken-pipe signal. Installing the
 * crash handler stores a context and hands the platform layer a callback, which later writes the
 * outcome to the log. Processor queries read the CPUID registers, decode them into a record, probe
 * the reported extensions and look the model name up in a table.
 */
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/DCPUInfo.h"
#include "core/DCrashHandler.h"
#include "core/DLog.h"
#include "core/DPlatform.h"
#include "platform/cpu/Cpu.h"
#include "platform/CrashHandler.h"
#include "platform/Process.h"

namespace quillfen {

// ---- start-up

namespace {
std::atomic<bool> gPlatformStarted{false};
}

uintptr_t InitPlatform() {
    gPlatformStarted.store(true);
    // By default a write to a pipe or socket whose reader has gone ends the process. Failing to
    // change that is only logged, and start-up goes on.
    if (!platform::IgnoreBrokenPipeSignal())
        DebugPrint("InitPlatform - a broken pipe stays fatal\n");
    return 1;
}

// Releases nothing and leaves the started flag set, so IsPlatformStarted() stays true afterwards.
void ShutdownGdiplus(uintptr_t) {}

bool IsPlatformStarted() { return gPlatformStarted.load(); }

// ---- crash handler

namespace {
// Guards the flag and the context below. AnnounceInLog touches neither, because waiting for a
// mutex in a signal handler could deadlock.
std::mutex gCrashLock;
DCrashContext gCrashContext;
bool gCrashInstalled = false;

void PutLog(const char* text) { platform::WriteText(LogFileDescriptor(), text); }

// Signal context: write(2) only.
void AnnounceInLog(bool saved, const char* path) {
    PutLog("crash : Lutemill Error: Unhandled exception\n");
    if (saved) {
        PutLog(
            "crash : Mini-Dump: Dump file saved successfully. To report the error to Technical "
            "Support, \n"
            "attach the saved dump file to an email with a description of the problem. \n"
            "Be as detailed as possible and include system hardware and version information.\n");
        // The line goes out in three writes, since joining the pieces into one string could
        // allocate memory, which a signal handler must not do.
        PutLog("crash : ");
        PutLog(path);
        PutLog("\n");
    } else {
        PutLog("crash : Mini-Dump: Failed to save dump file.\n");
    }
}
}  // namespace

bool InstallCrashHandler(const DCrashContext& context) {
    std::lock_guard<std::mutex> guard(gCrashLock);
    if (gCrashInstalled) return false;
    // Flag and context are set under one lock, so of two threads calling at once only the first
    // installs its context.
    gCrashInstalled = true;
    gCrashContext = context;
    platform::InstallCrashHandler(context.reportFolder, context.programName, &AnnounceInLog);
    return true;
}

DCrashContext CrashHandlerContext() {
    std::lock_guard<std::mutex> guard(gCrashLock);
    return gCrashContext;
}

// ---- processor

bool HasCPUID() { return platform::HasCpuid(); }

// Expects a terminated vendor string and the family as GetCPUInfo computes it. A combination
// without a row falls through to the last return: AMD family 5 model 5 gives "Unknown".
const char* CPUModelName(const char* vendor, int32_t family, int32_t model) {
    auto is = [&](const char* v) { return std::strcmp(vendor, v) == 0; };
    if (is("AuthenticAMD")) {
        if (family == 4) return "AMD Am486";
        if (family == 5) {
            if (model >= 0 && model <= 3) return "AMD K5";
            if (model == 6 || model == 7) return "AMD K6";
            if (model == 8) return "AMD K6-2";
            if (model >= 9 && model <= 15) return "AMD K6-3";
        }
        if (family == 6) return "AMD ATHLON";
    } else if (is("GenuineIntel")) {
        if (family == 4) {
            switch (model) {
                case 0:
                case 1:
                    return "INTEL 486DX";
                case 2:
                    return "INTEL 486SX";
                case 3:
                    return "INTEL 486DX2";
                case 4:
                    return "INTEL 486SL";
                case 5:
                    return "INTEL 486SX2";
                case 7:
                    return "INTEL 486DX2E";
                case 8:
                    return "INTEL 486DX4";
                default:
                    break;
            }
        } else if (family == 5) {
            if (model >= 1 && model <= 3) return "INTEL Pentium";
            if (model == 4) return "INTEL Pentium-MMX";
        } else if (family == 6) {
            switch (model) {
                case 1:
                    return "INTEL Pentium-Pro";
                case 3:
                case 5:
                    return "INTEL Pentium-II";
                case 6:
                    return "INTEL Celeron";
                case 7:
                case 8:
                case 10:
                    return "INTEL Pentium-III";
                default:
                    break;
            }
        } else if (family == 15 && model == 0) {
            return "INTEL Pentium-4";
        }
    } else if (is("CyrixInstead")) {
        return "Cyrix";
    } else if (is("CentaurHauls")) {
        return "Centaur";
    }
    return "Unknown";
}

int32_t GetCPUInfo(DCPUInfo* record) {
    if (!HasCPUID()) {
        if (record) {
            // Without CPUID the vendor stays empty and the numbers zero, but the name and the
            // known features are still filled in.
            std::memset(record, 0, sizeof *record);
            std::strcpy(record->modelName, "Unknown");
            record->knownFeatures = kCPUKnownFeatures;
        }
        return 0;
    }
    platform::CpuidRegisters leaf0, leaf1, extended, extended1;
    platform::Cpuid(0, leaf0);
    platform::Cpuid(1, leaf1);
    platform::Cpuid(0x80000000u, extended);
    int32_t features = 0;
    if (leaf1.edx & (1u << 23)) features |= kCPUFeatureMMX;
    if (leaf1.edx & (1u << 25)) features |= kCPUFeatureSSE;
    if (leaf1.edx & (1u << 26)) features |= kCPUFeatureSSE2;
    if (leaf1.edx & (1u << 28)) features |= kCPUFeatureHyperThreading;
    // Leaf 0x80000000 reports the highest extended leaf in eax. It is checked first because a
    // processor may answer a leaf beyond its range with unrelated data.
    if (extended.eax >= 0x80000001u && platform::Cpuid(0x80000001u, extended1) &&
        (extended1.edx & (1u << 31)))
        features |= kCPUFeature3DNow;
    // A caller wanting only the reported bits leaves here, before any probe instruction is run.
    if (!record) return features;

    std::memset(record, 0, sizeof *record);
    // The vendor text lies in the order ebx, edx, ecx: "Genu", "ineI", "ntel". The cleared
    // thirteenth byte ends the string.
    std::memcpy(record->vendor, &leaf0.ebx, 4);
    std::memcpy(record->vendor + 4, &leaf0.edx, 4);
    std::memcpy(record->vendor + 8, &leaf0.ecx, 4);
    // An eax of 0x673 gives family 6, model 7 and stepping 3, which the table names "INTEL
    // Pentium-III".
    int32_t family = static_cast<int32_t>((leaf1.eax >> 8) & 0xf);
    // The usual reading: the extended family adds to the base family 15.
    if (family == 15) family += static_cast<int32_t>((leaf1.eax >> 20) & 0xff);
    record->family = family;
    record->model = static_cast<int32_t>((leaf1.eax >> 4) & 0xf);
    record->stepping = static_cast<int32_t>(leaf1.eax & 0xf);
    record->features = features;
    // A reported extension can still fault when the operating system has not enabled its
    // registers, as with SSE, so each one is tried. Hyper-threading has no probe and never appears
    // among the usable bits.
    int32_t usable = 0;
    if ((features & kCPUFeatureMMX) && platform::ProbeCpuExtension(platform::CpuExtension::Mmx))
        usable |= kCPUFeatureMMX;
    if ((features & kCPUFeatureSSE) && platform::ProbeCpuExtension(platform::CpuExtension::Sse))
        usable |= kCPUFeatureSSE;
    if ((features & kCPUFeatureSSE2) && platform::ProbeCpuExtension(platform::CpuExtension::Sse2))
        usable |= kCPUFeatureSSE2;
    if ((features & kCPUFeature3DNow) && platform::ProbeCpuExtension(platform::CpuExtension::Now3D))
        usable |= kCPUFeature3DNow;
    record->usableFeatures = usable;
    record->knownFeatures = kCPUKnownFeatures;
    // Copying at most 30 characters leaves the last byte zero from the memset, so the name is
    // terminated even if cut.
    std::strncpy(record->modelName, CPUModelName(record->vendor, record->family, record->model),
                 sizeof record->modelName - 1);
    return features;
}

}  // namespace quillfen
