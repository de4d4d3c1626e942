#pragma once
// The program's outside endpoints and the addresses built from them: the maker's web site (guide,
// launch page, store, help topics), the community site (net-services pages, user profiles and
// icons, the broadcast page) and the collaboration tracker (link port, drum server). Every name,
// slug, action and data value put into an address is percent-encoded, so none can add query
// items or change the path. Pages open through OpenURL (core/DOpenURL.h).
//
// Developer configuration: a meta file "qfl_dev_config.nfo" in the program's folder may point
// the endpoints elsewhere ("hostname", "gigmeadow", "tracker", "linkport", "airsongerport"). It is
// read only while the preference "developerconfig" is 1, and its use is logged, so an ordinary
// installation can never be redirected by a file dropped beside the program.
//
// User icon references come in three forms: the node path ".net.path.usericon.<user>", an icon
// address ("http://" with "slug=&action=user.icon&data=<user>" or "user=<user>" after its "?"),
// and anything else.
//
// Threads: any.

#include <cstdint>

#include "core/DString.h"

namespace quillfen {

class DAppUser;

inline constexpr char kDeveloperConfigName[] = "qfl_dev_config.nfo";
inline constexpr char kDeveloperConfigSetting[] = "developerconfig";
inline constexpr char kUserIconNodePrefix[] = ".net.path.usericon.";
inline constexpr uint16_t kDefaultTrackerPort = 9942;
inline constexpr int32_t kDefaultAirsongerPort = 55001;

// Percent-encoding of everything but the unreserved bytes (letters, digits, "-", ".", "_", "~").
DString PercentEncode(const DString& text);
DString PercentDecode(const DString& text);

// Tests point the configuration at a file of their own and decide whether it is honoured; an
// empty path goes back to the program folder's file and the preference.
void SetDeveloperConfigOverride(const DString& path, bool enabled);
void ClearDeveloperConfigOverride();

// The user name that the links put in place of an empty one; the tracker client keeps it.
void SetLinkUserName(const DString& name);
DString LinkUserName();

DString WebHostName();
DString WebSiteURL();
DString GuideURL();
DString LaunchPageURL();
DString StoreURL();
DString CreatorURL();
DString DrummersURL();
DString AmpsURL();
DString PasswordResetURL();
DString HelpTopicURL(int topic);
DString CommunityHost();
DString CommunityURL();
// Part of the site's address interface; nothing in the program opens that page.
DString AirsongPageURL();
DString UserIconURL(const DString& userName);
DString UserProfileURL(const DString& userName, const DString& slug);
// The net-services page address for an action; NetServicesURL opens it.
DString NetServicesPageURL(const DString& action, const DString& data, const DString& slug);
void NetServicesURL(const DString& action, const DString& data, const DString& slug);
DString TrackerHost();
uint16_t TrackerPort();
DString TrackerURL();
// Part of the collaboration interface; the drum streaming, below this library, builds the same
// addresses from its configured server.
DString DrumSearchURL();
DString DrumGetURL();
int32_t AirsongerPort();

DString UserIconURLFrom(const DString& reference);
// Part of the icon interface; the layers, below this library, store their icons in this form
// through their own code.
DString UserIconNodePath(const DString& reference);
DString IconReferenceUserName(const DString& reference);

// Whether the machine has a network interface up besides loopback.
bool IsOnline();
// Opens the web site's front page when the machine is online.
void OpenWebSiteIfOnline();

// Asks the user (null: the program's user, CurrentAppUser) a Yes/No question captioned "Launch
// Browser" with the text, and opens the address on Yes. True when the page was handed to the
// browser. An address that OpenURL would refuse is never offered; when the browser cannot be
// started, the user is told to open the address by hand.
bool ShowLaunchBrowserDialog(const DString& text, const DString& url, DAppUser* user = nullptr);

}  // namespace quillfen
