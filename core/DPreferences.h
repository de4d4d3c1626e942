#pragma once
// The one store of user settings: a node named "preferences" whose values live in the registry
// under the current user's key "Software\<maker>\<product>" (on Linux the per-user file store of
// platform/Registry.h: ~/.config/<maker>/<product>.reg). Settings are read as one cached message
// of float, 64-bit integer and string items keyed by value name, and written by handing Save a
// message holding only the settings to change.
//
// Value mapping: a float item is stored as 4 binary bytes, a 64-bit integer as a double word of
// its low 32 bits (read back zero-extended; a value outside 0..4294967295 is logged when it is
// cut), a string as its bytes (read back up to the first zero byte). Reading offers a name of at
// most 254 bytes and data of at most 2048 bytes: a larger value is skipped and logged, and the
// values after it are still read.
//
// Threads: GetMessage and Save may be called from any thread; the cache is guarded.

#include <memory>
#include <mutex>

#include "core/DMessage.h"
#include "core/DNode.h"

namespace quillfen {

namespace platform {
class RegistryKey;
}

class DPreferences : public DNode {
public:
    static constexpr size_t kNameBufferSize = 255;
    static constexpr size_t kDataBufferSize = 2048;

    // Makes the store unless one exists (a second call changes nothing); answers the store.
    static DPreferences* Create(const DString& maker, const DString& product);
    static DPreferences* Get();

    // The cached settings, read from the store on first use after creation or after a save.
    DMessagePtr GetMessage();
    // Writes the float, 64-bit integer and string items and drops the cache.
    void Save(const DMessage& message);
    void Save(const DMessagePtr& message) {
        if (message) Save(*message);
    }

    // "Software\<maker>\<product>"
    DString KeyPath() const;
    std::unique_ptr<platform::RegistryKey> OpenKey(bool forWriting) const;
    // One item per value of the key (null reads as no values).
    static void ReadRegistry(DMessage& message, const platform::RegistryKey* key);
    // Floats first, then strings, then 64-bit integers, each in key order.
    static void WriteRegistry(const DMessage& message, platform::RegistryKey* key);

    const DString& Maker() const { return mMaker; }
    const DString& Product() const { return mProduct; }

private:
    DPreferences(const DString& maker, const DString& product);

    std::mutex mCacheLock;
    DMessagePtr mCache;
    DString mMaker;
    DString mProduct;
};

}  // namespace quillfen
