/*
 * Keeps the program's settings in a per-user registry key and offers them as a message. GetMessage
 * reads the key once and answers from a cache until Save writes new values and drops that cache,
 * so the next read shows what was really stored. One instance serves the whole process: Create
 * makes it, and Get answers null before that. One lock guards the instance, another the cache and
 * the registry access.
 */
#include "core/DPreferences.h"

#include <cinttypes>
#include <cstring>

#include "core/DLog.h"
#include "platform/Registry.h"

namespace quillfen {

namespace {
std::mutex gCreateLock;
std::unique_ptr<DPreferences> gPreferences;
}  // namespace

DPreferences::DPreferences(const DString& maker, const DString& product)
    : DNode("preferences", "DNode"), mMaker(maker), mProduct(product) {}

// Only the first call's maker and product count; later calls get the existing instance whatever
// they pass. The instance stays owned here, so callers must not delete it.
DPreferences* DPreferences::Create(const DString& maker, const DString& product) {
    std::lock_guard<std::mutex> guard(gCreateLock);
    if (!gPreferences) gPreferences.reset(new DPreferences(maker, product));
    return gPreferences.get();
}

DPreferences* DPreferences::Get() {
    std::lock_guard<std::mutex> guard(gCreateLock);
    return gPreferences.get();
}

DString DPreferences::KeyPath() const { return "Software\\" + mMaker + "\\" + mProduct; }

std::unique_ptr<platform::RegistryKey> DPreferences::OpenKey(bool forWriting) const {
    return platform::RegistryKey::Open(platform::RegistryRoot::CurrentUser, KeyPath(), forWriting);
}

DMessagePtr DPreferences::GetMessage() {
    std::lock_guard<std::mutex> guard(mCacheLock);
    if (!mCache) {
        auto message = DMessage::Make(0);
        auto key = OpenKey(false);
        // Without a key nothing is added, and the empty message is cached like any other until the
        // next Save.
        ReadRegistry(*message, key.get());
        mCache = message;
    }
    return mCache;
}

void DPreferences::Save(const DMessage& message) {
    std::lock_guard<std::mutex> guard(mCacheLock);
    auto key = OpenKey(true);
    // Values absent from the message are not touched in the key, so a caller may save a single
    // setting.
    WriteRegistry(message, key.get());
    if (key && !key->Flush()) Log("DPreferences::Save - could not write %s\n", key->FilePath().c_str());
    // Dropped even if the flush failed, so the next GetMessage reads the key again.
    mCache.reset();
}

void DPreferences::ReadRegistry(DMessage& message, const platform::RegistryKey* key) {
    if (!key) return;
    platform::RegistryValue value;
    for (size_t index = 0; key->EnumValue(index, value); ++index) {
        if (value.name.size() >= kNameBufferSize || value.data.size() > kDataBufferSize) {
            // Too large for the buffers every reader offers: skipped, the rest still read.
            Log("DPreferences::ReadRegistry - value %.64s (%zu bytes) is too large and was skipped\n", value.name.c_str(),
                value.data.size());
            continue;
        }
        switch (value.kind) {
            case platform::RegistryBinary: {
                unsigned char bytes[4] = {};
                // Data shorter than a float is padded with zero bytes and longer data is cut to
                // four, so the copy never reads past the value.
                std::memcpy(bytes, value.data.data(), std::min<size_t>(4, value.data.size()));
                float f;
                std::memcpy(&f, bytes, sizeof f);
                message.AddFloat(value.name, f);
                break;
            }
            case platform::RegistryDword: {
                uint32_t v = 0;
                // The lowest byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513. The result is
                // unsigned, so it never comes back negative.
                for (size_t i = 0; i < 4 && i < value.data.size(); ++i)
                    v |= static_cast<uint32_t>(static_cast<unsigned char>(value.data[i])) << (8 * i);
                message.AddInt64(value.name, static_cast<int64_t>(v));
                break;
            }
            case platform::RegistryString: {
                // Text ends at the first zero byte; without one the whole value is taken.
                size_t end = value.data.find('\0');
                message.AddString(value.name, DString(value.data.substr(0, end)));
                break;
            }
            default: break;
        }
    }
}

void DPreferences::WriteRegistry(const DMessage& message, platform::RegistryKey* key) {
    if (!key) return;
    // One pass per kind: floats, strings, then integers. Items of other kinds are not stored.
    for (const auto& [name, item] : message.Items()) {
        auto* f = dynamic_cast<const DMsgTemplateItem<float>*>(item.get());
        if (item->Code() != kItemFloat || !f) continue;
        float value = f->Value();
        key->SetValue(name, platform::RegistryBinary, &value, sizeof value);
    }
    for (const auto& [name, item] : message.Items()) {
        auto* s = dynamic_cast<const DMsgTemplateItem<DString>*>(item.get());
        if (item->Code() != kItemString || !s) continue;
        if (s->Value().size() > kDataBufferSize)
            Log("DPreferences::WriteRegistry - %s holds %zu bytes; settings longer than %zu bytes are not read back\n",
                name.CStr(), s->Value().size(), kDataBufferSize);
        key->SetString(name, s->Value());
    }
    for (const auto& [name, item] : message.Items()) {
        int64_t value;
        if (item->Code() != kItemInt64 || !message.FindInt64Item(name, value)) continue;
        // A stored integer has 32 bits, so 4294967301 is kept as 5, and -1 is read back as
        // 4294967295.
        uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(value));
        if (value < 0 || value > static_cast<int64_t>(UINT32_MAX))
            Log("DPreferences::WriteRegistry - %s = %" PRId64 " is kept as its low 32 bits (%u)\n", name.CStr(), value, low);
        key->SetDword(name, low);
    }
}

}  // namespace quillfen
