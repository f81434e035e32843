// ridgeview: the administration console. One window; the portal client is
// bound from the WSDL beside the program at every login.

#include <QApplication>

#include <cstdio>
#include <string_view>

#include "orv/console/gui/portal_client.h"
#include "orv/console/gui/qt_seams.h"
#include "orv/console/soap_portal.h"
#include "orv/console/version.h"
#include "orv/support/reg_man.h"

namespace {

constexpr const char* kUsage =
    "usage: ridgeview [--version] [Qt options such as -platform NAME]\n"
    "The administration console. Log in to a management portal from its window.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any display is needed.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("%s\n", orv::console::kVersionText);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ridgeview"));
  QApplication::setApplicationDisplayName(QStringLiteral("Larkspur Ridgeview"));
  QApplication::setApplicationVersion(QString::fromLatin1(orv::console::kVersionText));
  // Qt took its own options; anything left is not ours either.
  if (QApplication::arguments().size() > 1) {
    std::fprintf(stderr, "ridgeview: unknown argument %s\n%s",
                 QApplication::arguments().at(1).toLocal8Bit().constData(), kUsage);
    return 2;
  }

  orv::console::gui::QtDialogs dialogs;
  // The settings store's complaints are shown as warnings.
  orv::support::SetMessageHook([&dialogs](std::string_view title, std::string_view message) {
    dialogs.Show({std::string(message), std::string(title), orv::console::Buttons::kOk,
                  orv::console::Icon::kExclamation});
  });

  orv::console::gui::frmPortalClient::Options options;
  options.connect = orv::console::SoapPortalConnector();
  options.dialogs = &dialogs;
  orv::console::gui::frmPortalClient window(std::move(options));
  dialogs.set_parent(&window);
  window.show();
  const int code = QApplication::exec();
  orv::support::SetMessageHook({});
  return code;
}
