/*
 * Text helpers for the diagnostic tool. CleanRshOutput normalises remote-shell output into CRLF
 * lines, and RshArguments turns a command into separate argument words. IsRemoteShellHost accepts
 * only host text that cannot start with an option character. ConsoleMirror receives successive
 * full snapshots of a growing text and returns only what must be written to a console to match the
 * newest one, keeping a held-back CR and the line-start state between calls. ResultText holds a
 * text and passes each change to its observers, together with the appended piece when there is
 * one.
 */
#include "orv/diag/text_util.h"

namespace orv::diag {

// Every input line, including a last one with no '\n', comes out ended by "\r\n", so "  a\tb\nc"
// becomes "ab\r\nc\r\n"; empty input gives empty output.
std::string CleanRshOutput(std::string_view content) {
  std::string out;
  // The extra sixteenth leaves room for the CR added to each line without a reallocation for
  // typical line lengths.
  out.reserve(content.size() + content.size() / 16);
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(line.size());
    for (char c : line) {
      if (c != '\t') cleaned += c;
    }
    // Only leading spaces are dropped; trailing spaces stay, and a line of spaces alone becomes an
    // empty line.
    const std::size_t first = cleaned.find_first_not_of(' ');
    if (first != std::string::npos) out.append(cleaned, first, std::string::npos);
    out += "\r\n";
    pos = next;
  }
  return out;
}

// Words are split on runs of spaces and tabs with no quoting or escapes, and each word becomes its
// own argument after the client and the host.
std::vector<std::string> RshArguments(std::string_view client, std::string_view host,
                                      std::string_view command) {
  std::vector<std::string> args{std::string(client), std::string(host)};
  std::size_t pos = 0;
  while (pos < command.size()) {
    const std::size_t start = command.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = command.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = command.size();
    args.emplace_back(command.substr(start, end - start));
    pos = end;
  }
  return args;
}

// The first character must be a letter or digit, so a host can never start with '-' or '.'; after
// that only letters, digits, '.' and '-' are allowed, up to 253 characters.
bool IsRemoteShellHost(std::string_view host) {
  constexpr std::size_t kMaxHostName = 253;
  if (host.empty() || host.size() > kMaxHostName) return false;
  const auto alnum = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!alnum(host.front())) return false;
  for (const char c : host) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

// A CR is held back until the next character is known: CR LF becomes LF, and a CR followed by
// anything else is written as CR. A trailing CR stays pending into the next call.
std::string ConsoleMirror::Convert(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 1);
  for (char c : raw) {
    if (pending_cr_) {
      pending_cr_ = false;
      if (c == '\n') {
        out += '\n';
        continue;
      }
      out += '\r';
    }
    if (c == '\r') {
      pending_cr_ = true;
    } else {
      out += c;
    }
  }
  if (!out.empty()) at_line_start_ = out.back() == '\n';
  return out;
}

// When the new text extends what was shown, only the added suffix is converted. For example, with
// "Pinging x\r" shown, the text "Pinging x\r\nReply" writes "\nReply", because the pending CR
// joins the new LF.
std::string ConsoleMirror::Update(const std::string& text) {
  if (text.size() >= shown_.size() && text.compare(0, shown_.size(), shown_) == 0) {
    // After a cleared window the new text starts on a line of its own.
    std::string out = shown_.empty() && !text.empty() && !at_line_start_ ? "\n" : "";
    out += Convert(std::string_view(text).substr(shown_.size()));
    shown_ = text;
    return out;
  }
  // Replaced: the held-back CR belonged to the old text; start a new line.
  std::string out;
  if (pending_cr_) {
    pending_cr_ = false;
    out += '\n';
    at_line_start_ = true;
  }
  shown_.clear();
  if (text.empty()) return out;
  // Replacement text always starts on a fresh line, so "new" followed by "other" writes "\nother".
  if (!at_line_start_) out += '\n';
  out += Convert(text);
  shown_ = text;
  return out;
}

// Ends the output at a line start. A pending CR counts as that line end, so a second call returns
// "".
std::string ConsoleMirror::Finish() {
  std::string out;
  if (pending_cr_) {
    pending_cr_ = false;
    out += '\n';
    at_line_start_ = true;
  }
  if (!at_line_start_) {
    out += '\n';
    at_line_start_ = true;
  }
  return out;
}

void ResultText::Set(std::string text) {
  text_ = std::move(text);
  Notify(nullptr);
}

void ResultText::Append(std::string_view more) {
  text_.append(more);
  const std::string added(more);
  Notify(&added);
}

// Observers receive the whole text and the appended piece, or nullptr when Set replaced the text.
void ResultText::Notify(const std::string* appended) {
  for (const Observer& o : observers_) o(text_, appended);
}

}  // namespace orv::diag
