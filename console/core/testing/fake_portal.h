#pragma once

// An in-process portal for the console's tests: an in-memory management
// store (keys compared ignoring case like the real store, values kept as
// text, subkeys in the order they were made), the portal-side jobs as
// settable answers, a log of every call in order, and failure injection.
// Header-only so every test target of the console can use it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include "orv/base/text.h"

#include "orv/console/portal_remote.h"
#include "orv/support/variant.h"

namespace orv::console {

class FakePortal : public PortalRemote {
 public:
  // One call as the portal saw it. `args` are the arguments as text without
  // the root; `data` is writeValue's data as sent.
  struct Call {
    std::string op;
    std::vector<std::string> args;
    std::int32_t root = 0;
    support::Variant data;
    [[nodiscard]] std::string Text() const {
      std::string out = op + "(";
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out += ", ";
        out += args[i];
      }
      return out + ")";
    }
  };

  // What a value of the store holds: its text and the kind it was written as.
  struct Stored {
    std::string text;
    support::VariantKind kind = support::VariantKind::kText;
  };

  FakePortal() : root_(std::make_unique<Node>()) {}
  explicit FakePortal(std::string version_text) : FakePortal() {
    version = std::move(version_text);
  }

  // ---- portal-side answers -------------------------------------------------

  std::string version;               // GetVersion
  std::set<std::string> configured;  // CheckForConfig: "model\group" with a configuration
  bool restore_answer = true;        // restoreGroups
  // GetTerminalData / GetSoftware: these arrays when set, else derived from
  // the store (see DerivedTerminalData, DerivedSoftware).
  std::optional<std::vector<std::string>> terminal_data;
  std::optional<std::vector<std::string>> software_data;
  // Some SOAP clients cannot enumerate a key without subkeys: with
  // this set, ReadAllKeys of such a key fails instead of answering [].
  bool no_subkeys_is_error = false;
  // Runs after a call is logged and before it is answered (not for failed
  // ones), e.g. to let restoreGroups change the store.
  std::function<void(FakePortal&, const Call&)> on_call;

  // ---- the store -----------------------------------------------------------

  void AddKey(std::string_view key) { Make(key); }
  void SetValue(std::string_view key, std::string_view name, std::string_view text) {
    Put(Make(key), name, Stored{std::string(text), support::VariantKind::kText});
  }
  [[nodiscard]] bool HasKey(std::string_view key) const { return Find(key) != nullptr; }
  [[nodiscard]] std::optional<std::string> Value(std::string_view key,
                                                 std::string_view name) const {
    auto s = StoredValue(key, name);
    if (!s) return std::nullopt;
    return s->text;
  }
  [[nodiscard]] std::optional<Stored> StoredValue(std::string_view key,
                                                  std::string_view name) const {
    const Node* n = Find(key);
    if (n == nullptr) return std::nullopt;
    for (const auto& [vn, v] : n->values) {
      if (EqualsIgnoreCase(vn, name)) return v;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::vector<std::string> Subkeys(std::string_view key) const {
    std::vector<std::string> out;
    if (const Node* n = Find(key)) {
      for (const auto& c : n->children) out.push_back(c->name);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> ValueNames(std::string_view key) const {
    std::vector<std::string> out;
    if (const Node* n = Find(key)) {
      for (const auto& v : n->values) out.push_back(v.first);
    }
    return out;
  }
  // True when something was removed.
  bool RemoveKey(std::string_view key) {
    auto parts = Split(key);
    if (parts.empty()) return false;
    const std::string last = parts.back();
    parts.pop_back();
    Node* parent = FindParts(parts);
    if (parent == nullptr) return false;
    auto found = parent->index.find(Folded(last));
    if (found == parent->index.end()) return false;
    const Node* gone = found->second;
    parent->index.erase(found);
    auto& c = parent->children;
    c.erase(
        std::find_if(c.begin(), c.end(), [&](const auto& child) { return child.get() == gone; }));
    return true;
  }

  // The whole store below `key` as text, one line per key and value, in
  // order: for comparing the store before and after.
  [[nodiscard]] std::string Dump(std::string_view key = "") const {
    std::string out;
    if (const Node* n = Find(key)) DumpNode(*n, std::string(key), &out);
    return out;
  }

  // 11 texts per terminal below "Managed Terminals", as the portal gives them:
  // key, "Configuration Group" when "Portal Group" is absent (else
  // "UNASSIGNED"), "Terminal Name", "IP addr", "Model", "ContactTime",
  // "Serial Number", "OS", "Subnet Mask", "SWVersionCD", "Portal Group".
  [[nodiscard]] std::vector<std::string> DerivedTerminalData() const {
    const std::string base = std::string(kManagementKey) + "\\Managed Terminals";
    std::vector<std::string> out;
    for (const auto& mac : Subkeys(base)) {
      const std::string k = base + "\\" + mac;
      auto v = [&](std::string_view name) { return Value(k, name).value_or(""); };
      const auto portal_group = Value(k, "Portal Group");
      std::string own = "UNASSIGNED";
      if (!portal_group && !v("Configuration Group").empty()) own = v("Configuration Group");
      for (std::string e : {mac, own, v("Terminal Name"), v("IP addr"), v("Model"),
                            v("ContactTime"), v("Serial Number"), v("OS"), v("Subnet Mask"),
                            v("SWVersionCD"), portal_group.value_or("")}) {
        out.push_back(std::move(e));
      }
    }
    return out;
  }
  // 5 texts per module below "Managed Software" that names a model: key,
  // "Version", "Model", "Upgrade Policy" ("-1" when absent), "Size" ("0").
  [[nodiscard]] std::vector<std::string> DerivedSoftware() const {
    const std::string base = std::string(kManagementKey) + "\\Managed Software";
    std::vector<std::string> out;
    for (const auto& name : Subkeys(base)) {
      const std::string k = base + "\\" + name;
      const auto model = Value(k, "Model");
      if (!model) continue;
      for (std::string e :
           {name, Value(k, "Version").value_or(""), *model,
            Value(k, "Upgrade Policy").value_or("-1"), Value(k, "Size").value_or("0")}) {
        out.push_back(std::move(e));
      }
    }
    return out;
  }

  // ---- the call log --------------------------------------------------------

  [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
  [[nodiscard]] std::vector<std::string> Log() const {
    std::vector<std::string> out;
    out.reserve(calls_.size());
    for (const auto& c : calls_) out.push_back(c.Text());
    return out;
  }
  // The log of the calls of one operation only.
  [[nodiscard]] std::vector<std::string> Log(std::string_view op) const {
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (c.op == op) out.push_back(c.Text());
    }
    return out;
  }
  [[nodiscard]] std::vector<Call> CallsOf(std::string_view op) const {
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
  [[nodiscard]] std::size_t Count(std::string_view op) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.op == op; }));
  }
  void ClearLog() {
    calls_.clear();
    for (auto& r : rules_) r.seen = 0;
  }

  // ---- failure injection ---------------------------------------------------

  static PortalError DefaultError() { return {-2147024891, "DOCKremote", "Injected failure"}; }

  // The nth call (1-based, counted from now) of `op` fails.
  void FailNth(std::string_view op, int n, PortalError error = DefaultError()) {
    AddRule(op, n, nullptr, std::move(error), Effect::kFail);
  }
  // Every call of `op` fails.
  void FailAll(std::string_view op, PortalError error = DefaultError()) {
    AddRule(op, 0, nullptr, std::move(error), Effect::kFail);
  }
  // Every call of `op` (of every operation when `op` is empty) whose first
  // argument (key, "model\group" or backup name) is `key` fails; keys are
  // compared ignoring case and a trailing backslash.
  void FailKey(std::string_view op, std::string_view key, PortalError error = DefaultError()) {
    AddRule(op, 0, KeyIs(key), std::move(error), Effect::kFail);
  }
  // Every call of `op` for which `match` holds fails.
  void FailWhen(std::string_view op, std::function<bool(const Call&)> match,
                PortalError error = DefaultError()) {
    AddRule(op, 0, std::move(match), std::move(error), Effect::kFail);
  }
  // The nth writeValue (1-based, counted from now) answers False.
  void RefuseNthWrite(int n) { AddRule("writeValue", n, nullptr, {}, Effect::kRefuse); }
  // Every writeValue to `key` (and `value_name`, when not empty) answers False.
  void RefuseWrites(std::string_view key, std::string_view value_name = "") {
    auto key_is = KeyIs(key);
    std::string vn(value_name);
    AddRule(
        "writeValue", 0,
        [key_is, vn](const Call& c) {
          return key_is(c) &&
                 (vn.empty() || (c.args.size() > 1 && EqualsIgnoreCase(c.args[1], vn)));
        },
        {}, Effect::kRefuse);
  }
  void ClearFailures() { rules_.clear(); }

  // ---- PortalRemote --------------------------------------------------------

  PortalResult<std::string> GetVersion() override {
    if (auto e = Begin(MakeCall("GetVersion", {}))) return PortalResult<std::string>::Fail(*e);
    return PortalResult<std::string>::Ok(version);
  }

  PortalResult<bool> writeValue(std::int32_t root, std::string_view key,
                                std::string_view value_name,
                                const support::Variant& data) override {
    Call c =
        MakeCall("writeValue", {std::string(key), std::string(value_name), DataText(data)}, root);
    c.data = data;
    bool refused = false;
    if (auto e = Begin(std::move(c), &refused)) return PortalResult<bool>::Fail(*e);
    if (auto e = CheckRoot(root)) return PortalResult<bool>::Fail(*e);
    if (refused) return PortalResult<bool>::Ok(false);
    auto text = data.ToText();
    if (!text.ok()) return PortalResult<bool>::Fail({13, "DOCKremote", "Type mismatch"});
    Put(Make(key), value_name, Stored{text.value, data.kind()});
    return PortalResult<bool>::Ok(true);
  }

  PortalResult<std::string> ReadValue(std::int32_t root, std::string_view key,
                                      std::string_view value_name) override {
    if (auto e = Begin(MakeCall("ReadValue", {std::string(key), std::string(value_name)}, root))) {
      return PortalResult<std::string>::Fail(*e);
    }
    if (auto e = CheckRoot(root)) return PortalResult<std::string>::Fail(*e);
    return PortalResult<std::string>::Ok(Value(key, value_name).value_or(""));
  }

  PortalResult<std::vector<std::string>> ReadAllKeys(std::int32_t root,
                                                     std::string_view key) override {
    using R = PortalResult<std::vector<std::string>>;
    if (auto e = Begin(MakeCall("ReadAllKeys", {std::string(key)}, root))) return R::Fail(*e);
    if (auto e = CheckRoot(root)) return R::Fail(*e);
    auto keys = Subkeys(key);
    if (keys.empty() && no_subkeys_is_error) {
      return R::Fail({13, "DOCKremote", "Type mismatch"});
    }
    return R::Ok(std::move(keys));
  }

  PortalResult<bool> removekey(std::int32_t root, std::string_view key) override {
    if (auto e = Begin(MakeCall("removekey", {std::string(key)}, root)))
      return PortalResult<bool>::Fail(*e);
    if (auto e = CheckRoot(root)) return PortalResult<bool>::Fail(*e);
    RemoveKey(key);
    return PortalResult<bool>::Ok(true);
  }

  PortalResult<std::vector<std::string>> GetSoftware(std::int32_t root) override {
    using R = PortalResult<std::vector<std::string>>;
    if (auto e = Begin(MakeCall("GetSoftware", {}, root))) return R::Fail(*e);
    if (auto e = CheckRoot(root)) return R::Fail(*e);
    return R::Ok(software_data ? *software_data : DerivedSoftware());
  }

  PortalResult<std::vector<std::string>> GetTerminalData(std::int32_t root) override {
    using R = PortalResult<std::vector<std::string>>;
    if (auto e = Begin(MakeCall("GetTerminalData", {}, root))) return R::Fail(*e);
    if (auto e = CheckRoot(root)) return R::Fail(*e);
    return R::Ok(terminal_data ? *terminal_data : DerivedTerminalData());
  }

  PortalResult<bool> CheckForConfig(std::string_view model_and_group) override {
    if (auto e = Begin(MakeCall("CheckForConfig", {std::string(model_and_group)}))) {
      return PortalResult<bool>::Fail(*e);
    }
    return PortalResult<bool>::Ok(configured.count(std::string(model_and_group)) != 0);
  }

  PortalResult<Unit> BackupGroups(std::string_view backup_name) override {
    return Job("BackupGroups", backup_name);
  }
  PortalResult<Unit> UpdateSWVersionCode() override {
    if (auto e = Begin(MakeCall("UpdateSWVersionCode", {}))) return PortalResult<Unit>::Fail(*e);
    return PortalResult<Unit>::Ok({});
  }
  PortalResult<Unit> ClearGroup(std::string_view model_and_group) override {
    return Job("ClearGroup", model_and_group);
  }
  PortalResult<Unit> WriteGroup(std::string_view model_and_group) override {
    return Job("WriteGroup", model_and_group);
  }
  PortalResult<bool> restoreGroups(std::string_view backup_name) override {
    if (auto e = Begin(MakeCall("restoreGroups", {std::string(backup_name)}))) {
      return PortalResult<bool>::Fail(*e);
    }
    return PortalResult<bool>::Ok(restore_answer);
  }
  PortalResult<Unit> shellprogram(std::string_view command, std::int16_t window_style) override {
    if (auto e =
            Begin(MakeCall("shellprogram", {std::string(command), std::to_string(window_style)}))) {
      return PortalResult<Unit>::Fail(*e);
    }
    return PortalResult<Unit>::Ok({});
  }

  static bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return base::EqualsIgnoreCase(a, b);
  }

  // writeValue's data in the log: texts as they are, other kinds tagged.
  static std::string DataText(const support::Variant& data) {
    auto text = data.ToText();
    const std::string t = text.ok() ? text.value : std::string("?");
    switch (data.kind()) {
      case support::VariantKind::kText:
        return t;
      case support::VariantKind::kInt16:
        return "int16:" + t;
      case support::VariantKind::kInt32:
        return "int32:" + t;
      case support::VariantKind::kDate:
        return "date:" + t;
      case support::VariantKind::kBool:
        return "bool:" + t;
      default:
        return "variant:" + t;
    }
  }

 private:
  struct Node {
    std::string name;
    std::vector<std::pair<std::string, Stored>> values;
    std::vector<std::unique_ptr<Node>> children;   // in the order they were made
    std::unordered_map<std::string, Node*> index;  // folded name -> child
  };

  static std::string Folded(std::string_view name) { return base::AsciiLowered(name); }
  enum class Effect { kFail, kRefuse };
  struct Rule {
    std::string op;  // empty: every operation
    int nth = 0;     // 0: every matching call
    std::function<bool(const Call&)> match;
    PortalError error;
    Effect effect = Effect::kFail;
    int seen = 0;
  };

  static void DumpNode(const Node& n, const std::string& path, std::string* out) {
    *out += "[" + path + "]\n";
    for (const auto& [name, v] : n.values) *out += "  " + name + "=" + v.text + "\n";
    for (const auto& c : n.children) {
      DumpNode(*c, path.empty() ? c->name : path + "\\" + c->name, out);
    }
  }

  static std::vector<std::string> Split(std::string_view key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= key.size()) {
      const std::size_t end = std::min(key.find('\\', start), key.size());
      if (end > start) parts.emplace_back(key.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  }

  static std::function<bool(const Call&)> KeyIs(std::string_view key) {
    const auto want = Split(key);
    return [want](const Call& c) {
      if (c.args.empty()) return false;
      const auto got = Split(c.args[0]);
      return got.size() == want.size() &&
             std::equal(
                 got.begin(), got.end(), want.begin(),
                 [](const std::string& a, const std::string& b) { return EqualsIgnoreCase(a, b); });
    };
  }

  [[nodiscard]] const Node* FindParts(const std::vector<std::string>& parts) const {
    const Node* n = root_.get();
    for (const auto& p : parts) {
      auto it = n->index.find(Folded(p));
      if (it == n->index.end()) return nullptr;
      n = it->second;
    }
    return n;
  }
  Node* FindParts(const std::vector<std::string>& parts) {
    return const_cast<Node*>(std::as_const(*this).FindParts(parts));
  }
  [[nodiscard]] const Node* Find(std::string_view key) const { return FindParts(Split(key)); }

  Node* Make(std::string_view key) {
    Node* n = root_.get();
    for (const auto& p : Split(key)) {
      Node*& next = n->index[Folded(p)];
      if (next == nullptr) {
        n->children.push_back(std::make_unique<Node>());
        next = n->children.back().get();
        next->name = p;
      }
      n = next;
    }
    return n;
  }

  static void Put(Node* n, std::string_view name, Stored value) {
    for (auto& [vn, v] : n->values) {
      if (EqualsIgnoreCase(vn, name)) {
        v = std::move(value);
        return;
      }
    }
    n->values.emplace_back(std::string(name), std::move(value));
  }

  static std::optional<PortalError> CheckRoot(std::int32_t root) {
    if (root == kRoot) return std::nullopt;
    return PortalError{5, "DOCKremote", "Only the local-machine root is served"};
  }

  void AddRule(std::string_view op, int nth, std::function<bool(const Call&)> match,
               PortalError error, Effect effect) {
    rules_.push_back({std::string(op), nth, std::move(match), std::move(error), effect, 0});
  }

  static Call MakeCall(std::string op, std::vector<std::string> args, std::int32_t root = 0) {
    Call c;
    c.op = std::move(op);
    c.args = std::move(args);
    c.root = root;
    return c;
  }

  // Logs the call and applies the rules: an error to answer with, or none
  // (and *refused set when a write is to answer False).
  std::optional<PortalError> Begin(Call call, bool* refused = nullptr) {
    calls_.push_back(std::move(call));
    const Call& c = calls_.back();
    std::optional<PortalError> error;
    for (auto& r : rules_) {
      if (!r.op.empty() && r.op != c.op) continue;
      if (r.match && !r.match(c)) continue;
      ++r.seen;
      if (r.nth != 0 && r.seen != r.nth) continue;
      if (r.effect == Effect::kFail) {
        if (!error) error = r.error;
      } else if (refused != nullptr) {
        *refused = true;
      }
    }
    if (!error && on_call) {
      const Call copy = c;  // the hook may call again and grow the log
      on_call(*this, copy);
    }
    return error;
  }

  PortalResult<Unit> Job(const char* op, std::string_view arg) {
    if (auto e = Begin(MakeCall(op, {std::string(arg)}))) return PortalResult<Unit>::Fail(*e);
    return PortalResult<Unit>::Ok({});
  }

  std::unique_ptr<Node> root_;
  std::vector<Call> calls_;
  std::vector<Rule> rules_;
};

}  // namespace orv::console
