#pragma once

// Message boxes answered from a script and progress recorded, for the
// console's tests.

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orv/console/ui_seam.h"

namespace orv::console {

class DialogScript : public Dialogs {
 public:
  DialogScript() = default;
  DialogScript(std::initializer_list<Answer> script) : answers(script) {}

  // The next answers, in order. When none is left, an OK box answers OK
  // and a question answers its "don't" button (No, or Cancel).
  std::deque<Answer> answers;
  std::vector<Message> shown;

  Answer Show(const Message& message) override {
    shown.push_back(message);
    if (!answers.empty()) {
      const Answer a = answers.front();
      answers.pop_front();
      return a;
    }
    return DismissAnswer(message.buttons);
  }

  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    out.reserve(shown.size());
    for (const auto& m : shown) out.push_back(m.text);
    return out;
  }
};

class ProgressLog : public Progress {
 public:
  struct Step {
    std::string step;
    std::size_t done = 0;
    std::size_t total = 0;
  };
  std::vector<Step> steps;
  void Report(std::string_view step, std::size_t done, std::size_t total) override {
    steps.push_back({std::string(step), done, total});
  }
};

}  // namespace orv::console
