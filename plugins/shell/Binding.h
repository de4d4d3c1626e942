#pragma once
// How the shell finds and binds the amp engine library: the base name of its own file names the
// installation key ("Voskware\<base name>" of the registry store), whose "SPM2Path" value is the
// engine library's absolute path and "VstID" the plug-in's code. The key is looked up in the
// per-user layer first (a user's own installation, made without root), then in the machine-wide
// layer; the layer whose key holds "SPM2Path" is the installation.
//
// The shell runs inside any host, so nothing it loads may be planted by another user: the
// library path must be absolute, and the library, its folder and the store file holding the key
// must be owned by root or by the user running the host and not writable by group or others.
// Any failure is reported once as the install error through the dialogs service (logged, never a
// window that blocks the host), and the log names what failed.
//
// Threads: binding and unbinding run on the host's thread that creates or deletes the effect;
// the host table's tempo entry runs on the audio thread and the automate entry on whichever
// thread changed the parameter.

#include <string>

#include "engine/module/interface/SPM2.h"
#include "platform/SharedLibrary.h"

namespace Vosk::SPM2 {

// The shell file's base name: after the last "\", else the last "/", without the last extension.
std::string BaseNameOf(const std::string& path);
// The base name of the file holding this code.
std::string OwnBaseName();

// A REG_SZ value under "Voskware\<key>", per-user layer first; false when missing.
bool RegistryReadString(const std::string& key, const std::string& valueName, std::string& out);
// The unique ID from a "VstID" text: its first four characters as a four-character code, or
// 'none' for a shorter text.
int UniqueIdOf(const std::string& text);
// Why an installed engine path cannot be trusted, or the empty text when it can.
std::string UntrustedReason(const std::string& key, const std::string& path);

void ShowInstallError();

// The host side of the module interface: the engine's plug-in table, the three-entry table the
// engine calls back through, and the loaded library.
class Host {
public:
    Host();
    virtual ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    virtual double GetTempo() = 0;
    virtual void Automate(int index, float value, float normalized) = 0;

    // Binds the engine named by the key; false (after one install-error report) when it cannot.
    bool LoadModule(const std::string& baseName);
    void UnloadModule();

    Table PlugIn() const { return plugIn_; }
    Table HostTable() const { return table_.entries; }

private:
    struct CallbackTable {
        Entry entries[kHostEntries];
        Host* owner;
    };
    bool Fail(const std::string& why);

    Table plugIn_ = nullptr;
    CallbackTable table_;
    quillfen::platform::SharedLibrary module_;
};

}  // namespace Vosk::SPM2
