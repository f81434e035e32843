#pragma once

// Text helpers of the result window: the remote-shell output cleaning, the
// remote-shell command words, and the mirror of the window's text on
// standard output in console mode.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::diag {

// Every line without its tab characters and leading blanks, each followed by
// CR LF. Lines end at LF (a CR before it is dropped); a last line without
// LF counts as a line.
std::string CleanRshOutput(std::string_view content);

// The client's argument vector: the client, the host, then the command
// split into its blank-separated words (empty words dropped).
std::vector<std::string> RshArguments(std::string_view client, std::string_view host,
                                      std::string_view command);

// Whether `host` may be handed to the remote-shell client: a dotted IPv4
// address or a host name (letters, digits, "." and "-", beginning with a
// letter or digit), so the client can never take it for an option.
bool IsRemoteShellHost(std::string_view host);

// Follows the window's text and returns what to write to standard output so
// that the output shows it as it grows. CR LF is written as LF. A text that
// no longer begins with what was written (it was replaced) is written in
// full, on a new line.
class ConsoleMirror {
 public:
  std::string Update(const std::string& text);
  // What is still held back (a CR that may be the start of CR LF), and a
  // final line break when the output does not end with one.
  std::string Finish();

 private:
  std::string Convert(std::string_view raw);

  std::string shown_;          // the window text covered by the output so far
  bool pending_cr_ = false;    // a CR at the end of shown_ not yet written
  bool at_line_start_ = true;  // the output so far ends with a line break (or is empty)
};

// The result window's text: what the routes read, set and append to. Lines
// are separated by CR LF. Observers see each change.
class ResultText {
 public:
  // `appended` is the added part for an append, null for a replacement.
  using Observer = std::function<void(const std::string& text, const std::string* appended)>;

  [[nodiscard]] const std::string& text() const { return text_; }
  void Set(std::string text);
  void Append(std::string_view more);
  void Observe(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  void Notify(const std::string* appended);

  std::string text_;
  std::vector<Observer> observers_;
};

}  // namespace orv::diag
