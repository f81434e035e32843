#include "orv/console/session.h"

#include <ctime>
#include <utility>

#include "orv/base/text.h"
#include "orv/console/loaders.h"
#include "orv/console/version.h"
#include "orv/support/local_settings.h"

namespace orv::console {
namespace {

using base::StartsWithIgnoreCase;

std::string_view TrimBlanks(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void ReplaceAll(std::string* text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text->find(what); at != std::string::npos;
       at = text->find(what, at + with.size())) {
    text->replace(at, what.size(), with);
  }
}

// A portal or transport error may quote the address it was given; the
// password never reaches a text the console shows.
PortalError WithoutPassword(PortalError error, std::string_view password) {
  if (password.empty()) return error;
  const std::string encoded = PercentEncode(password);
  for (std::string* text : {&error.source, &error.description}) {
    ReplaceAll(text, encoded, "********");
    ReplaceAll(text, password, "********");
  }
  return error;
}

}  // namespace

std::string OfflineStatusText() {
  return "Status: OFFLINE\r\n"
         "Please enter the address, username and password for the Management Portal you wish to "
         "administer and press the login button to connect.\r\n"
         "Click on the Fernway banner above if you need assistance.";
}

std::string ConnectedStatusText(std::string_view address, std::string_view user) {
  return "Status: Connected to " + std::string(address) + " as " + std::string(user);
}

std::string ConnectedStatusText(std::string_view address, std::string_view user,
                                const PortalData& data) {
  std::string text = ConnectedStatusText(address, user);
  if (!data.complete()) text += "\r\n" + IncompleteWarning(data);
  return text;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

EndPoint BuildEndPoint(std::string_view address, std::string_view user, std::string_view password) {
  std::string_view rest = TrimBlanks(address);
  std::string scheme = "http://";
  if (StartsWithIgnoreCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (StartsWithIgnoreCase(rest, "https://")) {
    scheme = "https://";
    rest.remove_prefix(8);
  }
  std::string path(rest);
  if (path.find('/') == std::string::npos) path += "/Portal";
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += "/DOCKremote.wsdl";

  EndPoint ep;
  ep.url = scheme + path;
  ep.user = std::string(user);
  ep.password = std::string(password);
  ep.display = scheme + (user.empty() ? std::string() : PercentEncode(user) + "@") + path;
  return ep;
}

std::string EndPoint::UrlWithCredentials() const {
  const auto at = url.find("://");
  if (at == std::string::npos) return url;
  std::string userinfo = PercentEncode(user);
  if (!password.empty()) userinfo += ":" + PercentEncode(password);
  return url.substr(0, at + 3) + userinfo + "@" + url.substr(at + 3);
}

std::string VersionMismatchDescription(std::string_view portal_version) {
  return "The Larkspur Management Portal that you are connecting to only supports version " +
         std::string(portal_version) + " of Ridgeview.  You are using version " +
         std::string(kVersionText) + " Please use the correct version of Larkspur Ridgeview.";
}

LoginResult Login(const PortalConnector& connect, std::string_view address, std::string_view user,
                  std::string_view password, PortalData* data, Dialogs& dialogs,
                  Progress* progress) {
  LoginResult result;
  if (TrimBlanks(address).empty()) {
    dialogs.Show({std::string(kEnterAddressMessage), "", Buttons::kOk, Icon::kExclamation});
    result.focus_address = true;
    return result;
  }
  auto fail = [&](const PortalError& error) {
    result.status = ErrorReport(kLoginErrorPrefix, WithoutPassword(error, password));
    result.focus_address = true;
    result.logged_in = false;
    return std::move(result);
  };

  auto made = connect(BuildEndPoint(address, user, password));
  if (!made.ok() || *made.value == nullptr) {
    PortalError error = made.error;
    if (made.ok()) error = {0, "Login", "The portal client could not be created."};
    return fail(error);
  }
  result.portal = std::move(*made.value);
  PortalRemote& portal = *result.portal;

  auto version = portal.GetVersion();
  if (!version.ok()) return fail(version.error);
  if (*version.value != kVersionText) {
    return fail({1, "Login", VersionMismatchDescription(*version.value)});
  }

  auto confirmed =
      portal.writeValue(kRoot, kManagementKey, "ActiveConnection", support::Variant("Yes"));
  if (!confirmed.ok()) return fail(confirmed.error);
  result.connection_confirmed = *confirmed.value;

  // A full load: whatever failed before is loaded again.
  data->incomplete.clear();
  GetManagedModels(portal, data, progress);
  GetSoftware(portal, data, progress);
  GetTerminals(portal, data, /*keep_groups=*/false, progress);
  GetGroups(portal, data, progress);
  GetBackupData(portal, data, progress);
  GetRefTerm(portal, data, progress);
  GetConfig(portal, data, progress);
  result.data_loaded = true;

  // The local settings are the workstation's: a store that cannot be
  // written there does not undo a login.
  const support::CLocalSettings settings;
  (void)settings.LastGoodPortalAddress(address);
  if (!user.empty()) (void)settings.LastGoodUsername(user);

  result.logged_in = result.connection_confirmed;
  if (result.logged_in) result.status = ConnectedStatusText(address, user, *data);
  return result;
}

void RefreshData(PortalRemote& portal, PortalData* data, Progress* progress) {
  GetTerminals(portal, data, /*keep_groups=*/true, progress);
  GetBackupData(portal, data, progress);
  GetRefTerm(portal, data, progress);
  GetConfig(portal, data, progress);
}

LocalTime LocalNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  using namespace std::chrono;
  const local_days date{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                        day{static_cast<unsigned>(tm.tm_mday)}};
  return date + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

support::Date DateValue(LocalTime now) {
  using namespace std::chrono;
  return support::Date{floor<days>(now).time_since_epoch()};
}

support::Date TimeValue(LocalTime now) {
  using namespace std::chrono;
  constexpr sys_days kZeroDate{year{1899} / December / 30};
  return support::Date{kZeroDate + (now - floor<days>(now))};
}

bool AskSaveBeforeLeaving(PortalRemote& portal, PortalData* data, Dialogs& dialogs, LocalTime now,
                          Progress* progress) {
  const Answer answer = dialogs.Show({std::string(kSaveQuestion), std::string(kSaveTitle),
                                      Buttons::kYesNoCancel, Icon::kQuestion});
  if (answer == Answer::kYes) {
    SaveConfiguration(portal, data, "", "", dialogs, now, progress);
    return true;
  }
  return answer == Answer::kNo;
}

bool Logout(PortalRemote& portal, PortalData* data, Dialogs& dialogs, LocalTime now,
            Progress* progress) {
  if (!AskSaveBeforeLeaving(portal, data, dialogs, now, progress)) return false;
  ClearPortalData(data);
  return true;
}

}  // namespace orv::console
