// The program's user folders, the run's temporary-items and drum-pack folders (both adjustable by
// preference), temporary and export files, and the named search paths.
//
// On this system the shell folders map to the user's XDG folders: documents and music from the
// XDG user folders (environment first, then user-dirs.dirs, then $HOME/Documents and $HOME/Music),
// user application data to $XDG_CONFIG_HOME (~/.config) and the common application data to
// $XDG_DATA_HOME (~/.local/share), since the program runs for one user. $LM_APPLICATION_PATH
// overrides the program's own folder (tests run from the build tree).
//
// Remembered folders are process-wide and guarded by one recursive lock: computing the maker
// documents folder may ask for the drum-pack folder, which may ask for the maker documents folder.

#include <cstdlib>
#include <mutex>

#include "core/DException.h"
#include "core/DGlobals.h"
#include "core/DLog.h"
#include "core/DPath.h"
#include "core/DPreferences.h"
#include "core/DSearchPath.h"
#include "core/DUUID.h"
#include "platform/PlatformFiles.h"

namespace quillfen::DPath {

namespace pf = platform;

namespace {

const char* const kMaker = "Quillfen Labs";
const char* const kDrumPacksName = "Groovecrates";

// An empty folder string means "not worked out yet". Once filled, the string answers later calls
// until ForgetRememberedFolders clears it, so a changed environment variable or preference does
// not move a folder already in use.
struct Remembered {
    std::recursive_mutex lock;
    DString application;
    DString makerDocuments;
    DString temporaryItems;
    DString drumPacks;
    PreferenceStore store;
};

// Made on first use and never destroyed, so code that still asks for a folder while static objects
// are being torn down at exit finds a live lock and live strings.
Remembered& Folders() {
    static Remembered* remembered = new Remembered;
    return *remembered;
}

// A plain file with this name answers false, so callers do not mistake it for a usable folder.
bool FolderExists(const DString& path) {
    pf::PathInfo info = pf::StatPath(ToNative(path));
    return info.exists && info.isFolder;
}

// Creates the last level when missing; answers whether the folder exists afterwards.
bool EnsureFolder(const DString& path) {
    if (FolderExists(path)) return true;
    // The answer of CreateFolder is ignored on purpose: another process may create the folder
    // between the test and this call, and what counts is whether it is there afterwards.
    CreateFolder(path);
    return FolderExists(path);
}

// Creates every missing level, as the shell does for its own folders.
bool EnsureFolders(const DString& path) {
    DStringList pieces;
    path.Tokenize('/', pieces);
    // The walk keeps the path relative or absolute as given and grows by one level per piece:
    // "a/b" tests and creates "a/" and then "a/b/". A level that fails does not stop the loop; the
    // final test gives the verdict.
    DString walk = path.StartsWith("/") ? DString("/") : DString();
    for (const DString& piece : pieces) {
        walk += piece + "/";
        if (!FolderExists(walk)) CreateFolder(walk);
    }
    return FolderExists(path);
}

DString Folder(const std::string& native) { return WithTrailingSlash(FromNative(native)); }

// The installed store when there is one (tests), else the preferences node.
bool HasPreferences() { return Folders().store.get || DPreferences::Get(); }

bool GetPreference(const char* key, DString& value) {
    Remembered& r = Folders();
    // An installed getter has the last word: when it answers false, the preferences node is not
    // asked.
    if (r.store.get) return r.store.get(key, value);
    DPreferences* preferences = DPreferences::Get();
    if (!preferences) return false;
    DMessagePtr message = preferences->GetMessage();
    return message && message->FindString(key, value);
}

void SetPreference(const char* key, const DString& value) {
    Remembered& r = Folders();
    // The setter is chosen independently of the getter, so a store that installs only 'get' still
    // lets writes through to the real preferences node.
    if (r.store.set) {
        r.store.set(key, value);
        return;
    }
    if (DPreferences* preferences = DPreferences::Get()) {
        // The message carries just this one value. Save writes the items it is given and leaves
        // the other stored settings alone, so the rest need not be loaded first.
        auto message = DMessage::Make(8);
        message->AddString(key, value);
        preferences->Save(*message);
    }
}

// Private folders hold the run's temporary files: 0700, owned by this user, not a link.
bool EnsurePrivate(const DString& path) { return pf::EnsurePrivateFolder(ToNative(path)); }

}  // namespace

void SetPreferenceStore(const PreferenceStore& store) {
    std::lock_guard<std::recursive_mutex> guard(Folders().lock);
    // Installing a default PreferenceStore, with both pointers null, hands control back to the
    // preferences node.
    Folders().store = store;
}

// Clears the remembered strings only: folders on disk, saved preferences and an installed store
// stay as they are.
void ForgetRememberedFolders() {
    Remembered& r = Folders();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    r.application.clear();
    r.makerDocuments.clear();
    r.temporaryItems.clear();
    r.drumPacks.clear();
}

DString ApplicationPath() {
    Remembered& r = Folders();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    if (r.application.empty()) {
        // An unset variable and an empty one are treated alike: both fall through to the folder of
        // the executable. The variable is read only while nothing is remembered.
        if (const char* v = std::getenv("LM_APPLICATION_PATH"); v && *v)
            r.application = WithTrailingSlash(v);
        else
            r.application = ParentFolder(FromNative(pf::ExecutablePath()));
    }
    return r.application;
}

DString ApplicationFileName() { return LeafName(FromNative(pf::ExecutablePath())); }

DString ResourcesPath() { return ApplicationPath() + "resources/"; }

DString EnsureResourcesPath() {
    try {
        DString path = ResourcesPath();
        EnsureFolder(path);
        return path;
    } catch (const DException&) {
        return MakerDocumentsPath();
    }
}

DString BuiltInDrummersPath() { return ResourcesPath() + "drummers/"; }

DString ProgramFilesPath() { return ApplicationPath(); }

DString UserProfilePath() { return Folder(pf::UserFolderPath(pf::UserFolder::Profile)); }

// Falls back to the profile folder when the music folder cannot be made, whereas the documents and
// application data folders below raise instead.
DString MusicPath() {
    DString path = Folder(pf::UserFolderPath(pf::UserFolder::Music));
    return EnsureFolders(path) ? path : UserProfilePath();
}

DString DocumentsPath() {
    DString path = Folder(pf::UserFolderPath(pf::UserFolder::Documents));
    // Callers rely on this exception: TemporaryItemsPath catches it and moves on to the system
    // temporary folder.
    if (!EnsureFolders(path)) DTHROW("SHGetFolderPath CSIDL_PERSONAL failed");
    return path;
}

DString UserAppDataPath() {
    DString path = Folder(pf::UserFolderPath(pf::UserFolder::Config));
    if (!EnsureFolders(path)) DTHROW("SHGetFolderPath CSIDL_APPDATA failed");
    return path;
}

DString CommonAppDataPath() {
    DString path = Folder(pf::UserFolderPath(pf::UserFolder::Data));
    if (!EnsureFolders(path)) DTHROW("SHGetFolderPath CSIDL_COMMON_APPDATA failed");
    return path;
}

// For user id 1000 the folder name is kTempDataFolderName followed by "-1000", so two users never
// compete for one folder. On failure the result is the text kNoSuchPath, not an empty string.
DString TempDataPath() {
    // The system temporary folder is shared by every user: the folder carries the user's id and
    // must be private to them, else nothing is used.
    DString path = Folder(pf::SystemTempFolder()) + kTempDataFolderName + "-" +
                   DString(static_cast<unsigned long>(pf::CurrentUser())) + "/";
    if (!EnsurePrivate(path)) return kNoSuchPath;
    return path;
}

DString SharedMakerPath() {
    // A non-empty ALLUSERSPROFILE takes precedence over the common data folder. Only the maker
    // level is created below it, so the folder it names must already exist.
    if (const char* v = std::getenv("ALLUSERSPROFILE"); v && *v) {
        DString path = WithTrailingSlash(FromNative(v)) + kMaker + "/";
        EnsureFolder(path);
        return path;
    }
    try {
        DString path = CommonAppDataPath() + kMaker + "/";
        EnsureFolder(path);
        return path;
    } catch (const DException&) {
        // Reached when the common data folder raises. This is one of the ways DrumPacksPath can
        // lead back into MakerDocumentsPath.
        return MakerDocumentsPath();
    }
}

bool EnsureSharedMakerPath(const DString&) {
    SharedMakerPath();
    return true;
}

// Unlike SharedMakerPath, this neither creates the maker folder nor falls back to another one; an
// exception from CommonAppDataPath reaches the caller.
DString CommonMakerPath() { return CommonAppDataPath() + kMaker + "/"; }

DString PersonalizedMakerPath() {
    DString path = UserAppDataPath() + kMaker + "/";
    if (!EnsureFolder(path)) DTHROW("Unable to create PersonalizedQFLApplicationPath!");
    return path;
}

// Answers the maker folder inside the documents folder, or the documents folder itself when the
// maker folder cannot be created. An exception from DocumentsPath is passed on.
DString MakerDocumentsPath() {
    Remembered& r = Folders();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    if (!r.makerDocuments.empty()) {
        EnsureFolder(r.makerDocuments);
        return r.makerDocuments;
    }
    DString documents = DocumentsPath();
    DString path = documents + kMaker + "/";
    // A folder that already exists is returned without being remembered and without a new link:
    // the drum-pack link is made only on the call that creates the folder.
    if (FolderExists(path)) return path;
    if (EnsureFolder(path)) {
        // Must be set before DrumPacksPath is called. That call can come back here through
        // SharedMakerPath or TemporaryItemsPath, and the nested call then finds its answer at
        // once.
        r.makerDocuments = path;
        DString drums = DrumPacksPath();
        CreateShortcut(drums, path, ItemName(drums));
        return path;
    }
    // From now on the documents folder stands in for the maker folder, so product folders such as
    // "Lutemill/" are placed directly in it.
    r.makerDocuments = documents;
    return documents;
}

DString ProductDocumentsPath() {
    DString path = MakerDocumentsPath() + "Lutemill/";
    EnsureFolder(path);
    return path;
}

namespace {
// Returns the path even when the folder could not be created, so a failure shows only when the
// caller uses the path.
DString Below(const DString& parent, const char* name) {
    DString path = parent + name + "/";
    EnsureFolder(path);
    return path;
}
// Falls back to the parent, so the caller gets a folder one level up instead of a path that does
// not exist.
DString BelowOrParent(const DString& parent, const char* name) {
    DString path = parent + name + "/";
    return EnsureFolder(path) ? path : parent;
}
}  // namespace

// EnsureFolder makes a single level, so each of these functions goes through its parent's
// function: ExportPath first makes "EffectPresets/" and then "Export/" inside it.
DString SongsPath() { return Below(ProductDocumentsPath(), "Songs"); }
DString RiffsPath() { return Below(ProductDocumentsPath(), "Riffs"); }
DString BackupPresetsPath() { return Below(ProductDocumentsPath(), "BackupPresets"); }
DString EffectPresetsPath() { return Below(MakerDocumentsPath(), "EffectPresets"); }
DString ExportPath() { return Below(EffectPresetsPath(), "Export"); }
DString LogsPath() { return Below(MakerDocumentsPath(), "Logs"); }
DString VSTPluginSettingsPath() { return BelowOrParent(MakerDocumentsPath(), "VSTPluginSettings"); }
DString AUPluginSettingsPath() { return BelowOrParent(MakerDocumentsPath(), "AUPluginSettings"); }

// 'found' tells the two kinds of result apart: true with a folder, false with kNoSuchPath. Nothing
// is remembered on a false answer, so TemporaryItemsPath is free to choose its default.
DString TempPathPreference(bool& found) {
    found = false;
    Remembered& r = Folders();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    // The remembered folder may be the default chosen by TemporaryItemsPath, so 'found' here means
    // that the run has a folder, not that the preference named it.
    if (!r.temporaryItems.empty()) {
        found = true;
        EnsurePrivate(r.temporaryItems);
        return r.temporaryItems;
    }
    DString value;
    if (!GetPreference("TempPath", value)) return kNoSuchPath;
    value = FromNative(value);
    // The length test refuses an empty value, which is what ClearTempPathPreference stores, and
    // also the bare root "/".
    if (value.size() <= 1 || !FolderExists(value)) return kNoSuchPath;
    value = WithTrailingSlash(value);
    // A value that names an ordinary folder gets a subfolder of our own, and the longer path is
    // saved back. The next run then finds the name in the value and does not append it again.
    if (value.Find(kTempDataFolderName) == std::string::npos) {
        value += DString(kTempDataFolderName) + "/";
        if (!EnsurePrivate(value)) return kNoSuchPath;
        SetPreference("TempPath", value);
    } else if (!EnsurePrivate(value)) {
        return kNoSuchPath;
    }
    if (!IsWritableFolder(value)) return kNoSuchPath;
    found = true;
    r.temporaryItems = value;
    Log("CurrentSessionTemporyItemsPath = %s\n", value.CStr());
    return value;
}

// The order is the remembered folder, the preference, "TemporaryItems/" in the maker documents,
// and last the system temporary folder. The outcome is remembered so that one run keeps to one
// place.
DString TemporaryItemsPath() {
    Remembered& r = Folders();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    if (!r.temporaryItems.empty()) {
        // Done on each call because the folder may have been removed while the program runs.
        EnsurePrivate(r.temporaryItems);
        return r.temporaryItems;
    }
    bool found = false;
    DString preferred = TempPathPreference(found);
    if (found) return preferred;
    DString chosen;
    try {
        chosen = MakerDocumentsPath() + "TemporaryItems/";
        // The default must be private to this user as well; when it cannot be made so, the
        // per-user system folder replaces it.
        if (!EnsurePrivate(chosen)) chosen = TempDataPath();
    } catch (const DException&) {
        chosen = TempDataPath();
    }
    r.temporaryItems = chosen;
    Log("CurrentSessionTemporyItemsPath = %s\n", chosen.CStr());
    return chosen;
}

DString DrumPacksPreferencePath(bool& found) {
    found = false;
    Remembered& r = Folders();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    if (!r.drumPacks.empty()) {
        found = true;
        EnsureFolder(r.drumPacks);
        return r.drumPacks;
    }
    if (!HasPreferences()) return kNoSuchPath;
    DString value;
    if (!GetPreference("IDPath", value)) return kNoSuchPath;
    value = FromNative(value);
    if (value.size() <= 1 || !FolderExists(value)) return kNoSuchPath;
    value = WithTrailingSlash(value);
    // Nothing is appended here, unlike for the temporary folder: the saved value must already
    // contain the drum-pack folder name, as SelectDrumPacksPath stores it.
    if (value.Find(kDrumPacksName) == std::string::npos) return kNoSuchPath;
    if (!IsWritableFolder(value)) return kNoSuchPath;
    found = true;
    r.drumPacks = value;
    return value;
}

// Tries the remembered folder, the preference and the shared maker folder in turn. Holding the
// lock throughout keeps another thread from settling on a different folder meanwhile.
DString DrumPacksPath() {
    Remembered& r = Folders();
    std::lock_guard<std::recursive_mutex> guard(r.lock);
    if (!r.drumPacks.empty()) {
        EnsureFolder(r.drumPacks);
        return r.drumPacks;
    }
    bool found = false;
    DString preferred = DrumPacksPreferencePath(found);
    if (found) return preferred;
    DString path = SharedMakerPath() + kDrumPacksName + "/";
    if (EnsureFolder(path)) {
        EnsureSharedMakerPath(path);
        r.drumPacks = path;
    } else {
        // Last resort when the shared folder cannot be made. Packs then share the run's
        // temporary-items folder.
        r.drumPacks = TemporaryItemsPath();
    }
    return r.drumPacks;
}

// Clearing stores an empty value instead of removing the key; the length tests in the two
// preference readers treat that as no preference.
void ClearTempPathPreference() { SetPreference("TempPath", DString()); }
void ClearDrumPacksPreference() { SetPreference("IDPath", DString()); }

// Saves a new preference but leaves the remembered folder alone, so a run that has already chosen
// its folder keeps it. 'cleared' can be true only together with a false result.
bool SelectTempPath(const DString& path, bool& cleared) {
    cleared = false;
    DString candidate = WithTrailingSlash(FromNative(path));
    if (candidate.size() <= 1) return false;
    DString makerDocuments = MakerDocumentsPath();
    DString defaultFolder = makerDocuments + "TemporaryItems/";
    DString shared = SharedMakerPath();
    // Both sides end with "/", so the prefix test respects folder names: "/x/DocsOld/" does not
    // count as lying below "/x/Docs/".
    if (candidate.StartsWith(defaultFolder) || candidate.StartsWith(makerDocuments) ||
        candidate.StartsWith(shared)) {
        // Picking a place within the maker documents is taken as a return to the default, so the
        // preference is cleared. A place below the shared folder is only refused.
        if (candidate.StartsWith(makerDocuments)) {
            ClearTempPathPreference();
            cleared = true;
        }
        return false;
    }
    // Refused because the folder name is appended below; accepting it would nest one such folder
    // in another.
    if (candidate.Find(kTempDataFolderName) != std::string::npos) return false;
    if (!IsWritableFolder(candidate)) return false;
    candidate += DString(kTempDataFolderName) + "/";
    // The private folder must exist before the preference is saved, so a failed choice leaves the
    // former preference in force.
    if (!EnsurePrivate(candidate)) return false;
    SetPreference("TempPath", candidate);
    return true;
}

// Mirrors SelectTempPath with the roles swapped: the default lies in the shared maker folder, so a
// choice there clears the preference, while one in the maker documents is only refused.
bool SelectDrumPacksPath(const DString& path, bool& cleared) {
    cleared = false;
    DString candidate = WithTrailingSlash(FromNative(path));
    if (candidate.size() <= 1) return false;
    DString shared = SharedMakerPath();
    DString defaultFolder = shared + kDrumPacksName + "/";
    DString makerDocuments = MakerDocumentsPath();
    if (candidate.StartsWith(defaultFolder) || candidate.StartsWith(makerDocuments) ||
        candidate.StartsWith(shared)) {
        if (candidate.StartsWith(shared)) {
            ClearDrumPacksPreference();
            cleared = true;
        }
        return false;
    }
    if (candidate.Find(kDrumPacksName) != std::string::npos) return false;
    if (!IsWritableFolder(candidate)) return false;
    candidate += DString(kDrumPacksName) + "/";
    // An ordinary folder is enough here, since packs are not private to the run. "/data/" is saved
    // as "/data/Groovecrates/".
    if (!EnsureFolder(candidate)) return false;
    SetPreference("IDPath", candidate);
    return true;
}

// ---- Temporary files and exports ----------------------------------------------------------

DString NewTemporaryFilePath() {
    // Only this cache folder is created; the path returned is a fresh name with no file behind it
    // yet. Use NewTemporaryFile when the name must be claimed.
    DString folder = TemporaryItemsPath() + "com.lutemill.caches.svd";
    EnsurePrivate(folder);
    return folder + "/" + ".com.lutemill.temporary." + CreateUUIDString();
}

DString NewTemporaryFile() {
    // A name clash is the one error worth another try, as every attempt draws a new UUID. Any
    // other error raises at once, and eight clashes in a row end the search.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DString path = NewTemporaryFilePath();
        int error = 0;
        int fd = pf::CreateExclusiveFile(ToNative(path), error);
        if (fd >= 0) {
            // The exclusive creation has claimed the name, so the descriptor can go; the empty
            // file stays for the caller to open by path.
            pf::CloseFile(fd, error);
            return path;
        }
        if (error != pf::kErrorFileExists) {
            DTHROW(DString("Error creating file: ") + ToNative(path) +
                   " - error code: " + DString(error));
        }
    }
    DTHROW("Error creating file: no unused temporary name");
}

namespace {
// A name that stays inside its folder: no separators, not "." or "..".
bool IsPlainName(const DString& name) {
    // The backslash is refused too, although it is not a separator in internal paths.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}
}  // namespace

DString NewExportFile(const DString& name, const DString& subfolder) {
    // Name and subfolder are checked before any folder is made, so a refused request leaves
    // nothing on disk. The subfolder is checked piece by piece: "a/../b" fails at "..".
    if (!IsPlainName(name)) return DString();
    DStringList pieces;
    subfolder.Tokenize('/', pieces);
    for (const DString& piece : pieces) {
        if (!IsPlainName(piece)) return DString();
    }
    DString folder = ExportPath() + subfolder + "/";
    // The subfolder may hold several levels, which EnsureFolder alone would not create.
    EnsureFolders(folder);
    DString path = folder + name;
    CreateEmptyFile(path);
    return path;
}

DString NewLogFile(const DString& name) {
    if (!IsPlainName(name)) return DString();
    DString path = LogsPath() + name + ".log";
    CreateEmptyFile(path);
    return path;
}

// ---- Search paths -------------------------------------------------------------------------

void InitSearchPaths() {
    // Call this after the preferences exist if a saved drum-pack folder is to count, because
    // DrumPacksPath remembers its first answer.
    DSearchPath& drums = DSearchPath::Get("Groovecrates");
    drums.AddFolder(BuiltInDrummersPath());
    drums.AddFolder(DrumPacksPath());
    try {
        DString common = CommonMakerPath();
        // This folder is optional: it is added only if already present, and an exception while
        // locating it is swallowed so the metronome path below is still set up.
        if (FolderExists(common) && FolderExists(common + "drummers/"))
            drums.AddFolder(common + "drummers/");
    } catch (const DException&) {}
    // The trailing "?" names the root of the archive, so metronomes are looked up as entries
    // inside "metronomes.dat".
    DSearchPath::Get("Metronomes").AddFolder(ResourcesPath() + "metronomes.dat" + "?");
}

void AddGroovecrateFolder(const DString& folder) {
    // A folder that does not exist is passed over without any report.
    if (Exists(folder)) DSearchPath::Get("Groovecrates").AddFolder(folder);
}

void AddMetronomeFolder(const DString& folder) {
    if (Exists(folder)) DSearchPath::Get("Metronomes").AddFolder(folder);
}

bool FindDrumPack(const DString& name, DString& path) {
    // 'path' is overwritten even when the answer is false, so use it only after true. The URL test
    // comes first, which keeps Exists from being asked about a URL.
    path = DSearchPath::Get("Groovecrates").Find(name + ".qfd");
    return !IsURL(path) && Exists(path);
}

bool FindMetronome(const DString& name, DString& path) {
    path = DSearchPath::Get("Metronomes").Find(name + ".pdp");
    return !IsURL(path) && Exists(path);
}

// Appends to 'names' without clearing it. The answer tells whether this call added a name, not
// whether the list holds any.
bool ListMetronomes(DStringList& names) {
    DStringList files;
    DSearchPath::Get("Metronomes").ListFiles("*.pdp", files);
    bool any = false;
    for (const DString& f : files) {
        DString base = BaseName(f);
        if (!base.empty()) {
            names.push_back(base);
            any = true;
        }
    }
    return any;
}

}  // namespace quillfen::DPath
