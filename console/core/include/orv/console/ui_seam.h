#pragma once

// What the console's logic needs from a user interface: message boxes,
// starting programs, and telling how far long work has got. The window
// implements these with Qt; tests answer them from a script.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::console {

enum class Buttons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class Icon { kNone, kExclamation, kQuestion, kInformation, kCritical };
enum class Answer { kOk, kCancel, kYes, kNo };

struct Message {
  std::string text;
  std::string title;  // empty: the program's name
  Buttons buttons = Buttons::kOk;
  Icon icon = Icon::kNone;
  friend bool operator==(const Message&, const Message&) = default;
};

// The answer of a box closed without a button (Escape, the title bar): its
// "don't" button, or OK when that is the only one.
constexpr Answer DismissAnswer(Buttons buttons) {
  switch (buttons) {
    case Buttons::kOk:
      return Answer::kOk;
    case Buttons::kYesNo:
      return Answer::kNo;
    case Buttons::kOkCancel:
    case Buttons::kYesNoCancel:
      return Answer::kCancel;
  }
  return Answer::kCancel;
}

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Answer Show(const Message& message) = 0;
};

// A program to start detached, never through a shell.
struct LaunchCommand {
  std::string program;            // "fathom", or a full path
  std::vector<std::string> args;  // without argv[0]
  // Extra environment for the child only (secrets go here, never in args).
  std::vector<std::pair<std::string, std::string>> env;
  // The command line as the administrator would read it, secrets left out.
  std::string display;
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The started process's id, or -1 when it could not be started.
  virtual long Start(const LaunchCommand& command) = 0;
};

class Progress {
 public:
  virtual ~Progress() = default;
  // `step` names the work ("Loading terminals"); total 0 when unknown.
  virtual void Report(std::string_view step, std::size_t done, std::size_t total) = 0;
};

}  // namespace orv::console
