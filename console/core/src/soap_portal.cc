/*
 * Wraps a SOAP service loaded from a WSDL file as a portal remote. Each single operation is sent
 * over connection 0, and the As* helpers check its answer into a typed PortalResult. ReadValues
 * and writeValues handle many items at once: Chunks cuts the items into ranges, Spread hands the
 * ranges to worker threads that each have their own client, and Run sends one batch call per
 * range, splitting a failing range in halves down to single calls. The shared Batch flags say
 * whether batch calls are used, and a run can switch them off for later calls. A failure that
 * EndsTheRun gives every remaining item of that run the same error, and Spread drops every
 * connection but the first when it finishes.
 */
#include "orv/console/soap_portal.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "orv/base/text.h"

namespace orv::console {

namespace fs = std::filesystem;
using support::Variant;

namespace {

// Moves the SOAP error's number, source and description into a PortalError, field for field.
PortalError ToPortal(soap::Error e) {
  return {e.number, std::move(e.source), std::move(e.description)};
}

// Error for an answer that arrived with the wrong type; its source is kServiceName, a dot and the
// operation, so "ReadValues" gives the service name followed by ".ReadValues".
PortalError WrongShape(std::string_view operation, std::string_view what) {
  return {static_cast<int>(soap::ErrorCode::kUnexpectedAnswer),
          std::string(kServiceName) + "." + std::string(operation),
          "the portal answered " + std::string(what)};
}

// A failed call passes its error through; a success must hold a text, and anything else becomes a
// WrongShape error naming `op`.
PortalResult<std::string> AsText(soap::Result<Variant> r, std::string_view op) {
  if (!r.ok()) return PortalResult<std::string>::Fail(ToPortal(std::move(r.error)));
  if (const auto* text = r.value->text()) return PortalResult<std::string>::Ok(*text);
  return PortalResult<std::string>::Fail(WrongShape(op, "something other than a text"));
}

PortalResult<bool> AsBool(soap::Result<Variant> r, std::string_view op) {
  if (!r.ok()) return PortalResult<bool>::Fail(ToPortal(std::move(r.error)));
  // Only an answer equal to Variant(true) or Variant(false) is accepted; every other value is a
  // wrong shape.
  if (*r.value == Variant(true)) return PortalResult<bool>::Ok(true);
  if (*r.value == Variant(false)) return PortalResult<bool>::Ok(false);
  return PortalResult<bool>::Fail(WrongShape(op, "something other than a Boolean"));
}

PortalResult<std::vector<std::string>> AsTexts(soap::Result<Variant> r, std::string_view op) {
  using R = PortalResult<std::vector<std::string>>;
  if (!r.ok()) return R::Fail(ToPortal(std::move(r.error)));
  // An empty result from TextsOf means the answer is not an array of texts.
  if (auto texts = soap::TextsOf(*r.value)) return R::Ok(std::move(*texts));
  return R::Fail(WrongShape(op, "something other than an array of texts"));
}

// For operations whose answer is not used: only the call's failure matters, and any value that
// comes back is dropped.
PortalResult<Unit> AsUnit(soap::Result<Variant> r) {
  if (!r.ok()) return PortalResult<Unit>::Fail(ToPortal(std::move(r.error)));
  return PortalResult<Unit>::Ok(Unit{});
}

// Failures after which every further call would fail the same way (or wait
// as long): the rest of a run gets the same error without being sent.
bool EndsTheRun(int number) {
  using C = soap::ErrorCode;
  // Connection, timeout, TLS and authorization failures count; any other number, including one
  // that is no ErrorCode value, gives false.
  switch (static_cast<C>(number)) {
    case C::kBadEndpoint:
    case C::kConnectFailed:
    case C::kTimeout:
    case C::kTlsFailure:
    case C::kUnauthorized:
    case C::kForbidden:
      return true;
    default:
      return false;
  }
}

// Half-open span [begin, end) of item indices; size() relies on end never being below begin.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  [[nodiscard]] std::size_t size() const { return end - begin; }
};

// Consecutive ranges of at most `max_items` and, where an item allows,
// `max_bytes`, aiming at one range per worker.
std::vector<Range> Chunks(const std::vector<std::size_t>& sizes, std::size_t max_items,
                          std::size_t max_bytes, std::size_t workers) {
  // Keeps ranges from getting tiny when few items are spread over many workers.
  constexpr std::size_t kMinItems = 64;
  const std::size_t n = sizes.size();
  // Items per worker, rounded up, so 100 items on 3 workers gives 34.
  const std::size_t per_worker = (n + workers - 1) / std::max<std::size_t>(workers, 1);
  // For example, with 1000 items, 4 workers and max_items 200, per_worker 250 is capped to a
  // target of 200. With 100 items and 4 workers, per_worker 25 is raised to 64, so only two ranges
  // result.
  const std::size_t target =
      std::max<std::size_t>(1, std::min(max_items, std::max(kMinItems, per_worker)));
  std::vector<Range> out;
  Range r;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A range closes when it reaches target or when the next item would push its bytes past
    // max_bytes; the r.size() > 0 test gives an item larger than max_bytes a range of its own
    // instead of an empty one.
    if (r.size() > 0 && (r.size() >= target || bytes + sizes[i] > max_bytes)) {
      out.push_back(r);
      r = {i, i};
      bytes = 0;
    }
    r.end = i + 1;
    bytes += sizes[i];
  }
  // Adds the last, partly filled range; with no sizes the result is empty.
  if (r.size() > 0) out.push_back(r);
  return out;
}

// Rough size of an array item on the wire: its text and the markup.
constexpr std::size_t kItemMarkup = 48;

// A text counts its length, and any other variant is estimated at 32 bytes; both add kItemMarkup.
std::size_t WireSize(const Variant& v) {
  const auto* text = v.text();
  return (text != nullptr ? text->size() : 32) + kItemMarkup;
}

}  // namespace

// ---------------------------------------------------------------- WSDL ----

fs::path WsdlLocation(const fs::path& program_dir) {
  // Errors from is_regular_file land in ec and count as "not there" instead of throwing.
  std::error_code ec;
  auto beside = program_dir / kWsdlFileName;
  if (fs::is_regular_file(beside, ec)) return beside;
  // Installed layout: the program in <prefix>/bin and the WSDL in <prefix>/share/orv.
  auto installed = program_dir.parent_path() / "share" / "orv" / kWsdlFileName;
  if (fs::is_regular_file(installed, ec)) return installed;
  // When neither file exists, the path beside the program is still the answer.
  return beside;
}

// Starts from the running executable's folder, read through the /proc/self/exe link; if the link
// cannot be read, the current directory is used instead.
fs::path WsdlLocation() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return WsdlLocation(ec ? fs::current_path(ec) : exe.parent_path());
}

// ----------------------------------------------------------- SoapPortal ----

struct SoapPortal::Batch {
  // Atomic because a run's worker threads read these and Run::Do may turn one off while others are
  // reading; reads and writes are tracked apart.
  std::atomic<bool> reads{false};
  std::atomic<bool> writes{false};
};

// If loading or binding the WSDL fails, no portal is made and the load error comes back as a
// PortalError.
PortalResult<std::unique_ptr<SoapPortal>> SoapPortal::Open(const fs::path& wsdl,
                                                           const EndPoint& end_point,
                                                           SoapPortalOptions options) {
  using R = PortalResult<std::unique_ptr<SoapPortal>>;
  auto service = soap::LoadWsdl(wsdl, kServiceName, kPortName);
  if (!service.ok()) return R::Fail(ToPortal(std::move(service.error)));
  // The service is shared as const, so every Client that Connection creates uses the same one.
  return R::Ok(std::make_unique<SoapPortal>(
      std::make_shared<const soap::Service>(std::move(*service.value)),
      soap::Endpoint{end_point.url, end_point.user, end_point.password}, std::move(options)));
}

SoapPortal::SoapPortal(std::shared_ptr<const soap::Service> service, soap::Endpoint end_point,
                       SoapPortalOptions options)
    : service_(std::move(service)),
      end_point_(std::move(end_point)),
      options_(std::move(options)),
      batch_(std::make_unique<Batch>()) {
  // Zero connections or batch items would mean no workers or empty chunks, so both are raised to
  // at least 1.
  options_.connections = std::max<std::size_t>(1, options_.connections);
  options_.batch_items = std::max<std::size_t>(1, options_.batch_items);
  // Batching is on only when the options ask for it and the service has the batch operation under
  // exactly this spelling.
  batch_->reads = options_.use_batches && service_->Find("ReadValues") != nullptr;
  batch_->writes = options_.use_batches && service_->Find("writeValues") != nullptr;
}

SoapPortal::~SoapPortal() = default;

bool SoapPortal::batch_reads() const { return batch_->reads; }
bool SoapPortal::batch_writes() const { return batch_->writes; }

// Counts requests over the portal's life: those of connections already dropped by Spread plus
// those of the clients still open.
std::size_t SoapPortal::requests_sent() {
  std::lock_guard lock(connections_mutex_);
  std::size_t n = requests_of_closed_;
  for (const auto& c : connections_) {
    if (c) n += c->requests();
  }
  return n;
}

// Creates client `index` on first use, growing the vector with empty slots. The lock covers only
// the lookup, and the returned reference survives later resizes because the client lives behind a
// unique_ptr.
soap::Client& SoapPortal::Connection(std::size_t index) {
  std::lock_guard lock(connections_mutex_);
  if (connections_.size() <= index) connections_.resize(index + 1);
  auto& c = connections_[index];
  if (!c) c = std::make_unique<soap::Client>(service_, end_point_, options_.client);
  return *c;
}

template <typename Work>
void SoapPortal::Spread(std::size_t n, std::size_t workers, Work&& work) {
  // Capped by n and by options_.connections, with a floor of 1, so n == 0 still runs one worker
  // whose loop does nothing.
  workers = std::max<std::size_t>(1, std::min({workers, n, options_.connections}));
  std::vector<soap::Client*> clients;
  // Every client is fetched before any thread starts, so the workers never touch connections_
  // themselves.
  for (std::size_t w = 0; w < workers; ++w) clients.push_back(&Connection(w));
  std::atomic<std::size_t> next{0};
  // Each worker claims the next unclaimed index from the shared counter, so every index runs
  // exactly once and faster workers take more of them.
  const auto run = [&](soap::Client* client) {
    for (std::size_t i = next++; i < n; i = next++) work(*client, i);
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(run, clients[w]);
    } catch (const std::system_error&) {
      break;  // fewer threads; this one still does the rest
    }
  }
  // The calling thread is worker 0 and uses connection 0.
  run(clients[0]);
  for (auto& t : threads) t.join();
  // A portal gives every open connection a worker of its own: only the
  // first stays open between runs, as one client's would.
  std::lock_guard lock(connections_mutex_);
  for (std::size_t i = 1; i < connections_.size(); ++i) {
    if (connections_[i]) requests_of_closed_ += connections_[i]->requests();
  }
  // Shrinking destroys the extra clients only after their request counts have been saved above.
  if (connections_.size() > 1) connections_.resize(1);
}

// -------------------------------------------------------- single calls ----

PortalResult<std::string> SoapPortal::GetVersion() {
  // Single calls always use connection 0, the one Spread keeps open.
  return AsText(Connection(0).Call("GetVersion", {}), "GetVersion");
}

PortalResult<bool> SoapPortal::writeValue(std::int32_t root, std::string_view key,
                                          std::string_view value_name,
                                          const support::Variant& data) {
  // True or false comes only from a Boolean answer; any other answer fails as a wrong shape.
  return AsBool(Connection(0).Call("writeValue", {Variant(root), key, value_name, data}),
                "writeValue");
}

PortalResult<std::string> SoapPortal::ReadValue(std::int32_t root, std::string_view key,
                                                std::string_view value_name) {
  return AsText(Connection(0).Call("ReadValue", {Variant(root), key, value_name}), "ReadValue");
}

PortalResult<std::vector<std::string>> SoapPortal::ReadAllKeys(std::int32_t root,
                                                               std::string_view key) {
  return AsTexts(Connection(0).Call("ReadAllKeys", {Variant(root), key}), "ReadAllKeys");
}

PortalResult<bool> SoapPortal::removekey(std::int32_t root, std::string_view key) {
  return AsBool(Connection(0).Call("removekey", {Variant(root), key}), "removekey");
}

PortalResult<std::vector<std::string>> SoapPortal::GetSoftware(std::int32_t root) {
  return AsTexts(Connection(0).Call("GetSoftware", {Variant(root)}), "GetSoftware");
}

PortalResult<std::vector<std::string>> SoapPortal::GetTerminalData(std::int32_t root) {
  return AsTexts(Connection(0).Call("GetTerminalData", {Variant(root)}), "GetTerminalData");
}

PortalResult<bool> SoapPortal::CheckForConfig(std::string_view model_and_group) {
  return AsBool(Connection(0).Call("CheckForConfig", {model_and_group}), "CheckForConfig");
}

PortalResult<Unit> SoapPortal::BackupGroups(std::string_view backup_name) {
  return AsUnit(Connection(0).Call("BackupGroups", {backup_name}));
}

PortalResult<Unit> SoapPortal::UpdateSWVersionCode() {
  return AsUnit(Connection(0).Call("UpdateSWVersionCode", {}));
}

PortalResult<Unit> SoapPortal::ClearGroup(std::string_view model_and_group) {
  return AsUnit(Connection(0).Call("ClearGroup", {model_and_group}));
}

PortalResult<Unit> SoapPortal::WriteGroup(std::string_view model_and_group) {
  return AsUnit(Connection(0).Call("WriteGroup", {model_and_group}));
}

PortalResult<bool> SoapPortal::restoreGroups(std::string_view backup_name) {
  return AsBool(Connection(0).Call("restoreGroups", {backup_name}), "restoreGroups");
}

PortalResult<Unit> SoapPortal::shellprogram(std::string_view command, std::int16_t window_style) {
  // window_style is sent as a 16-bit integer Variant, and the answer is ignored unless the call
  // fails.
  return AsUnit(Connection(0).Call("shellprogram", {command, Variant(window_style)}));
}

// ----------------------------------------------------------- batches ----

namespace {

// One run of many reads or writes: the batch call for a range of items,
// the single call for one item, and how a batch answer's item reads.
template <typename T>
struct Run {
  // Results indexed like the input; ranges never overlap, so each slot is written by one worker
  // only.
  std::vector<PortalResult<T>>* out = nullptr;
  // Points at the portal's Batch flag, so turning batching off here also holds for later runs.
  std::atomic<bool>* batch_on = nullptr;
  std::string_view batch_op;
  std::function<soap::Result<Variant>(soap::Client&, Range)> batch;
  std::function<PortalResult<T>(soap::Client&, std::size_t)> single;
  std::function<std::optional<T>(const std::string&)> item;

  // Once set, every range and item not yet sent is filled with stop_error instead of being sent.
  std::atomic<bool> stopped{false};
  std::mutex stop_mutex;
  PortalError stop_error;

  // Only the first stopping error is kept, so every skipped item reports the same one.
  void Stop(const PortalError& e) {
    std::lock_guard lock(stop_mutex);
    if (!stopped) stop_error = e;
    stopped = true;
  }
  PortalError StopError() {
    std::lock_guard lock(stop_mutex);
    return stop_error;
  }

  // True when every call succeeded.
  bool Singles(soap::Client& c, Range r) {
    bool all_ok = true;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      // Checked before each item, so a stop raised by another worker takes effect in the middle of
      // a range.
      if (stopped) {
        (*out)[i] = PortalResult<T>::Fail(StopError());
        all_ok = false;
        continue;
      }
      (*out)[i] = single(c, i);
      if (!(*out)[i].ok()) {
        all_ok = false;
        // A run-ending failure stops the other workers too, while this item keeps its own error.
        if (EndsTheRun((*out)[i].error.number)) Stop((*out)[i].error);
      }
    }
    return all_ok;
  }

  void Fill(Range r, const PortalError& e) {
    for (std::size_t i = r.begin; i < r.end; ++i) (*out)[i] = PortalResult<T>::Fail(e);
  }

  void Do(soap::Client& c, Range r) {
    // A stopped run fills the whole range without sending anything.
    if (stopped) return Fill(r, StopError());
    if (!*batch_on) {
      Singles(c, r);
      return;
    }
    auto got = batch(c, r);
    if (got.ok()) {
      const auto texts = soap::TextsOf(*got.value);
      // The answer must be an array of texts with exactly one entry per item sent; otherwise the
      // whole range gets one WrongShape error and is not retried.
      if (!texts || texts->size() != r.size()) {
        return Fill(r, WrongShape(batch_op, "a different number of items than it was sent"));
      }
      for (std::size_t i = r.begin; i < r.end; ++i) {
        // Entry i - r.begin answers input item i, and `item` decides whether its text is a valid
        // value.
        auto v = item((*texts)[i - r.begin]);
        (*out)[i] = v ? PortalResult<T>::Ok(std::move(*v))
                      : PortalResult<T>::Fail(WrongShape(batch_op, "an item of the wrong kind"));
      }
      return;
    }
    const auto& e = got.error;
    // Run-ending failures are not split up: this range and every later one get the same error.
    if (EndsTheRun(e.number)) {
      Stop(ToPortal(e));
      return Fill(r, StopError());
    }
    // A refused item refuses the whole batch: halves find it, and its
    // single call gives it its own answer.
    if (r.size() > 1) {
      // For example, a failing range [0,8) is retried as [0,4) and [4,8), and so on until a
      // one-item range remains.
      const std::size_t mid = r.begin + r.size() / 2;
      Do(c, {r.begin, mid});
      Do(c, {mid, r.end});
      return;
    }
    // When the single call succeeds where a batch of that one item failed,
    // the batch operation itself is what fails (a portal that does not
    // serve it): single calls from now on.
    if (Singles(c, r)) *batch_on = false;
  }
};

}  // namespace

// Results match the keys one for one; an empty key list returns before anything is sent.
std::vector<PortalResult<std::string>> SoapPortal::ReadValues(std::int32_t root,
                                                              const std::vector<std::string>& keys,
                                                              std::string_view value_name) {
  std::vector<PortalResult<std::string>> out(keys.size());
  if (keys.empty()) return out;
  // Copied once so every call builds its Variant from the same string.
  const std::string name(value_name);
  Run<std::string> run;
  run.out = &out;
  run.batch_on = &batch_->reads;
  run.batch_op = "ReadValues";
  // The lambdas capture the arguments by reference, which holds because Spread joins every thread
  // before ReadValues returns.
  run.batch = [&](soap::Client& c, Range r) {
    std::vector<std::string> part(keys.begin() + static_cast<std::ptrdiff_t>(r.begin),
                                  keys.begin() + static_cast<std::ptrdiff_t>(r.end));
    return c.Call("ReadValues", {Variant(root), Variant::Texts(part), Variant(name)});
  };
  run.single = [&](soap::Client& c, std::size_t i) {
    return AsText(c.Call("ReadValue", {Variant(root), Variant(keys[i]), Variant(name)}),
                  "ReadValue");
  };
  // A read answer is accepted as it is: any text is a valid item.
  run.item = [](const std::string& text) { return std::optional<std::string>(text); };

  if (batch_->reads) {
    std::vector<std::size_t> sizes;
    sizes.reserve(keys.size());
    // Each key counts its length plus kItemMarkup toward batch_bytes.
    for (const auto& k : keys) sizes.push_back(k.size() + kItemMarkup);
    const auto chunks =
        Chunks(sizes, options_.batch_items, options_.batch_bytes, options_.connections);
    Spread(chunks.size(), options_.connections,
           [&](soap::Client& c, std::size_t i) { run.Do(c, chunks[i]); });
  } else {
    // Without batching, each key is its own task and goes through Singles, which still honours a
    // stop.
    Spread(keys.size(), options_.connections, [&](soap::Client& c, std::size_t i) {
      run.Singles(c, {i, i + 1});
    });
  }
  return out;
}

std::vector<PortalResult<bool>> SoapPortal::writeValues(std::int32_t root,
                                                        const std::vector<Write>& writes) {
  std::vector<PortalResult<bool>> out(writes.size());
  if (writes.empty()) return out;
  Run<bool> run;
  run.out = &out;
  run.batch_on = &batch_->writes;
  run.batch_op = "writeValues";
  // The batch call sends parallel arrays of keys, value names and data, in input order for the
  // range.
  run.batch = [&](soap::Client& c, Range r) {
    std::vector<std::string> keys;
    std::vector<std::string> names;
    support::VariantArray data;
    keys.reserve(r.size());
    names.reserve(r.size());
    data.reserve(r.size());
    for (std::size_t i = r.begin; i < r.end; ++i) {
      keys.push_back(writes[i].key);
      names.push_back(writes[i].value_name);
      data.push_back(writes[i].data);
    }
    return c.Call("writeValues", {Variant(root), Variant::Texts(keys), Variant::Texts(names),
                                  Variant(std::move(data))});
  };
  run.single = [&](soap::Client& c, std::size_t i) {
    const auto& w = writes[i];
    return AsBool(
        c.Call("writeValue", {Variant(root), Variant(w.key), Variant(w.value_name), w.data}),
        "writeValue");
  };
  // Only the exact texts "true" and "false" are accepted; anything else is an item of the wrong
  // kind.
  run.item = [](const std::string& text) -> std::optional<bool> {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
  };

  // Writes of one value twice must land in order: then one connection
  // takes them all, in order.
  std::size_t workers = options_.connections;
  {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& w : writes) {
      // Keys compare ignoring ASCII case and trailing backslashes, and names ignoring case, so
      // `Soft\A\` with name `X` and `soft\a` with name `x` count as the same value.
      std::string key = base::AsciiLowered(w.key);
      while (!key.empty() && key.back() == '\\') key.pop_back();
      std::string name = base::AsciiLowered(w.value_name);
      if (!seen.emplace(std::move(key), std::move(name)).second) {
        // One duplicate is enough, so the scan stops there.
        workers = 1;
        break;
      }
    }
  }
  if (batch_->writes) {
    std::vector<std::size_t> sizes;
    sizes.reserve(writes.size());
    for (const auto& w : writes) {
      // The key and the name each add kItemMarkup, and WireSize adds it once more for the data.
      sizes.push_back(w.key.size() + w.value_name.size() + 2 * kItemMarkup + WireSize(w.data));
    }
    // When workers is 1, Chunks aims at a single range, capped by batch_items and batch_bytes.
    // Spread then runs the ranges in index order on connection 0, and the halving in Run::Do keeps
    // that order.
    const auto chunks = Chunks(sizes, options_.batch_items, options_.batch_bytes, workers);
    Spread(chunks.size(), workers, [&](soap::Client& c, std::size_t i) { run.Do(c, chunks[i]); });
  } else {
    // Single writes also run in index order when workers is 1.
    Spread(writes.size(), workers, [&](soap::Client& c, std::size_t i) {
      run.Singles(c, {i, i + 1});
    });
  }
  return out;
}

// Each call of the connector opens a new portal from the WSDL found for the running program, using
// its own copy of `options`.
PortalConnector SoapPortalConnector(SoapPortalOptions options) {
  return [options](const EndPoint& end_point) {
    using R = PortalResult<std::unique_ptr<PortalRemote>>;
    auto portal = SoapPortal::Open(WsdlLocation(), end_point, options);
    if (!portal.ok()) return R::Fail(std::move(portal.error));
    return R::Ok(std::move(*portal.value));
  };
}

}  // namespace orv::console
