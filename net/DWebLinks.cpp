/*
 * Builds the addresses of the web site, the community pages and the tracker, and hands pages to
 * the browser. Page addresses are composed from a few host functions, which prefer a developer
 * configuration over the built-in hosts when one is enabled and present. That configuration is
 * looked up again on each request, so a change shows in the next address built. One process-wide
 * settings object, guarded by its own lock, holds the configuration override and the local user
 * name that stands in for an empty one. The icon functions also work backwards, recovering a user
 * name from an existing address.
 */
#include "net/DWebLinks.h"

#include <mutex>

#include "core/DAppUser.h"
#include "core/DMessage.h"
#include "core/DOpenURL.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "platform/Socket.h"

namespace quillfen {

namespace {

constexpr char kWebHost[] = "www.lutemill.com";
constexpr char kCommunityHost[] = "www.gigmeadow.com";
constexpr char kTrackerHost[] = "jamtether.lutemill.com";
constexpr char kNetServices[] = "/net.services.lutemill/";
constexpr char kIconQuery[] = "slug=&action=user.icon&data=";
constexpr char kIconQueryShort[] = "user=";

// The lock guards all the other fields. Functions copy out what they need and release it before
// touching preferences or files.
struct Settings {
    std::mutex lock;
    bool overridden = false;
    DString path;
    bool enabled = false;
    DString loggedPath;  // the file whose use was last logged
    DString localUser;
};

Settings& TheSettings() {
    // Never deleted, so links can still be built while other static objects are being destroyed.
    // The language makes the first initialisation thread-safe.
    static auto* settings = new Settings();
    return *settings;
}

// The developer configuration, or null when it is not honoured or not there.
DMessagePtr DeveloperConfig() {
    Settings& s = TheSettings();
    DString path;
    bool enabled = false;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.overridden) {
            path = s.path;
            enabled = s.enabled;
        }
    }
    if (path.empty()) {
        path = DPath::ApplicationPath() + kDeveloperConfigName;
        if (DPreferences* preferences = DPreferences::Get()) {
            int64_t on = 0;
            DMessagePtr settings = preferences->GetMessage();
            // Only a stored value of exactly 1 turns the file on; a missing setting leaves it off.
            enabled = settings && settings->FindInt64Item(kDeveloperConfigSetting, on) && on == 1;
        }
    }
    if (!enabled || !DPath::IsFile(path)) return nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Every host or port lookup comes through here, so the use is logged only when the path
        // differs from the last one logged.
        if (s.loggedPath != path) {
            s.loggedPath = path;
            Log("Web links: the developer configuration %s points the endpoints\n", path.CStr());
        }
    }
    // Parsed afresh for each lookup, so edits to the file take effect without a restart.
    return DPath::MessageFromPath(path);
}

DString ConfiguredHost(const char* key, const char* fallback) {
    DString host;
    if (DMessagePtr config = DeveloperConfig()) {
        // An empty entry counts as absent; otherwise addresses would be built with no host in
        // them.
        if (config->FindStringItem(key, host) && !host.empty()) return host;
    }
    return fallback;
}

DString NameOrLocal(const DString& userName) {
    return userName.empty() ? LinkUserName() : userName;
}

// The user name of an icon address, or false when it is not one.
bool IconAddressUser(const DString& reference, DString& user) {
    if (!reference.StartsWith("http://")) return false;
    DStringList pieces;
    reference.Tokenize('?', pieces);
    if (pieces.size() < 2) return false;
    const DString& query = pieces[1];
    if (query.StartsWith(kIconQuery)) {
        // sizeof includes the terminating zero, hence the minus one. Everything after the prefix
        // is taken as the name, so the name must come last in the query.
        user = PercentDecode(query.substr(sizeof kIconQuery - 1));
        return true;
    }
    if (query.StartsWith(kIconQueryShort)) {
        user = PercentDecode(query.substr(sizeof kIconQueryShort - 1));
        return true;
    }
    return false;
}

}  // namespace

// Works byte by byte and leaves only letters, digits and "-._~" as they are: a space becomes
// "%20", and the two bytes C3 A9 become "%C3%A9". The loop variable is unsigned so that c >> 4
// stays within the 16 hex digits for bytes above 127.
DString PercentEncode(const DString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    DString out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// Decodes a single time and never fails: "%41" gives 4 * 16 + 1 = 65, the letter A, while a cut or
// malformed escape such as "%4" or "%zz" is copied unchanged. A plus sign stays a plus sign.
DString PercentDecode(const DString& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    DString out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 &&
            digit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

void SetDeveloperConfigOverride(const DString& path, bool enabled) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.overridden = true;
    s.path = path;
    s.enabled = enabled;
}

// Lookups go back to the application's own configuration path and the preference that enables it.
void ClearDeveloperConfigOverride() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.overridden = false;
    s.path.Clear();
    s.enabled = false;
}

void SetLinkUserName(const DString& name) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    s.localUser = name;
}

// Returns a copy made under the lock, so a later SetLinkUserName cannot change it in the caller's
// hands.
DString LinkUserName() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.localUser;
}

DString WebHostName() { return ConfiguredHost("hostname", kWebHost); }
DString WebSiteURL() { return "http://" + WebHostName(); }
DString GuideURL() { return WebSiteURL() + "/guide/index.php"; }
DString LaunchPageURL() { return WebSiteURL() + "/LutemillLaunch/"; }
DString StoreURL() { return WebSiteURL() + "/store"; }
DString CreatorURL() { return StoreURL() + "/creator"; }
DString DrummersURL() { return StoreURL() + "/drummers"; }
DString AmpsURL() { return StoreURL() + "/amps"; }
DString PasswordResetURL() { return StoreURL() + "/index.php?main_page=password_forgotten"; }

DString HelpTopicURL(int topic) {
    static const char* const kTopics[] = {
        nullptr,
        "/Lutemill",
        "/Lutemill/QuickStart",
        "/Lutemill/AudioSetup",
        "/Lutemill/RiffsAndSongs",
        "/Effects",
        "/Airsonger",
        "/Jamtether",
        "/Lutemill/SongLayers",
        "/Support",
        "/Lutemill/About",
        "/Lutemill/About",
    };
    DString url = GuideURL();
    // The bounds must follow the table: entry 0 is null and must not be appended. Topic 5 adds
    // "/Effects"; a number outside 1 to 11 yields the plain guide address.
    if (topic >= 1 && topic <= 11) url.append(kTopics[topic]);
    return url;
}

DString CommunityHost() { return ConfiguredHost("gigmeadow", kCommunityHost); }
DString CommunityURL() { return "http://" + CommunityHost(); }
DString AirsongPageURL() { return CommunityHost() + "/airsonger"; }

DString UserIconURL(const DString& userName) {
    // Uses the same query prefix that IconAddressUser looks for, so the two must change together.
    // Encoding the name keeps a "?" or "&" in it from being read as part of the address.
    return CommunityURL() + kNetServices + "?" + kIconQuery + PercentEncode(NameOrLocal(userName));
}

DString UserProfileURL(const DString& userName, const DString& slug) {
    return CommunityURL() + kNetServices + "?slug=" + PercentEncode(slug) +
           "&action=user.profile&data=" + PercentEncode(NameOrLocal(userName));
}

DString NetServicesPageURL(const DString& action, const DString& data, const DString& slug) {
    return CommunityURL() + kNetServices + "?slug=" + PercentEncode(slug) +
           "&action=" + PercentEncode(action) + "&data=" + PercentEncode(data);
}

void NetServicesURL(const DString& action, const DString& data, const DString& slug) {
    OpenURL(NetServicesPageURL(action, data, slug));
}

DString TrackerHost() { return ConfiguredHost("tracker", kTrackerHost); }

// Falls back to the default port both without a configuration and when the configuration has no
// "linkport" entry.
uint16_t TrackerPort() {
    if (DMessagePtr config = DeveloperConfig()) {
        int32_t port = 0;
        if (config->FindInt("linkport", port)) return static_cast<uint16_t>(port);
    }
    return kDefaultTrackerPort;
}

DString TrackerURL() { return "http://" + TrackerHost(); }
DString DrumSearchURL() { return TrackerURL() + "/drumserver/search"; }
DString DrumGetURL() { return TrackerURL() + "/drumserver/get"; }

int32_t AirsongerPort() {
    if (DMessagePtr config = DeveloperConfig()) {
        int64_t port = 0;
        if (config->FindInt64("airsongerport", port)) return static_cast<int32_t>(port);
    }
    return kDefaultAirsongerPort;
}

// Turns a node path or a recognised icon address into one on the current community host, keeping
// only the user name. Other references come back unchanged.
DString UserIconURLFrom(const DString& reference) {
    if (reference.StartsWith(kUserIconNodePrefix))
        return UserIconURL(reference.Replace(kUserIconNodePrefix, ""));
    DString user;
    if (IconAddressUser(reference, user)) return UserIconURL(user);
    return reference;
}

// The reverse direction: the path carries the decoded name, and a reference that names no user
// maps to "none", so callers always get a path with the prefix.
DString UserIconNodePath(const DString& reference) {
    if (reference.StartsWith(kUserIconNodePrefix)) return reference;
    DString user;
    if (IconAddressUser(reference, user)) return kUserIconNodePrefix + user;
    return DString(kUserIconNodePrefix) + "none";
}

DString IconReferenceUserName(const DString& reference) {
    if (reference.StartsWith(kUserIconNodePrefix))
        return reference.Replace(kUserIconNodePrefix, "");
    DString user;
    if (IconAddressUser(reference, user)) return user;
    return "none";
}

// Tells whether the machine has a network interface, not whether any server can be reached.
bool IsOnline() { return platform::HasNetworkInterface(); }

// The web site's address with its scheme: the opener takes nothing but http and https links.
void OpenWebSiteIfOnline() {
    if (IsOnline()) OpenURL(WebSiteURL());
}

// Returns true only when the user agreed and the opener accepted the address; a refusal, a missing
// user object and a failed opening all give false. After a failed opening the address is shown, so
// that it can be typed by hand.
bool ShowLaunchBrowserDialog(const DString& text, const DString& url, DAppUser* user) {
    if (!user) user = CurrentAppUser();
    if (!user) return false;
    // Offering a page that will not be opened would only make the user's Yes do nothing.
    if (!IsBrowsableURL(url)) {
        Log("ShowLaunchBrowserDialog: an address that is not a web page was not offered\n");
        return false;
    }
    if (user->Ask(kDialogYesNo, "Launch Browser", text) != kAnswerYes) return false;
    if (OpenURL(url)) return true;
    user->Ask(kDialogInformation, "Launch Browser",
              "If the browser didn't open, please manually open " + url);
    return false;
}

}  // namespace quillfen
