/*
 * Serves a method table over D-Bus and keeps all bus work on the thread that calls Run. Each
 * interface has a class object at a fixed path, and every connection that calls it gets its own
 * lazily made instance. The factory makes numbered instances owned by their creating connection,
 * which end on Release or when that connection leaves. Inline methods are answered during
 * dispatch. Other calls go as jobs to worker threads, whose replies return through done_ and
 * done_event_ and are sent from pending_ by the loop. Start must succeed before Run, and Shutdown
 * ends the workers before tearing the objects down.
 */
#include "orv/service/bus_server.h"

#include <poll.h>

#include <sdbus-c++/sdbus-c++.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "orv/core/bus_choice.h"
#include "orv/service/diag.h"
#include "orv/service/text.h"

namespace orv::service {

// The bus comes from core::ChosenBus(). TIDEWATER_WORKERS is read as base 10 and kept only within
// 1..64. For example, "8" gives 8 workers, while "0", "100" or "abc" (which strtol reads as 0)
// leave the default in place.
BusServerOptions BusServerOptions::FromEnvironment() {
  BusServerOptions options;
  options.session_bus = core::ChosenBus() == core::Bus::kSession;
  if (const char* workers = std::getenv("TIDEWATER_WORKERS")) {
    const long n = std::strtol(workers, nullptr, 10);
    if (n >= 1 && n <= 64) options.workers = static_cast<unsigned>(n);
  }
  return options;
}

// Owns the connection, the exported objects, the state touched only by the loop thread and the
// worker pool with the queues it shares.
class BusServer::Impl {
 public:
  Impl(const MethodTable& table, BusServerOptions options) : table_(table), options_(options) {}
  ~Impl() { Shutdown(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool Start(std::string* error);
  void Run(const base::Event& stop);
  [[nodiscard]] std::size_t InstanceCount() const { return instance_count_.load(); }

 private:
  // Finds the instance a call from `sender` works on; nullptr refuses it.
  using Resolver = std::function<std::shared_ptr<Instance>(const std::string& sender)>;

  // One call handed to a worker. The shared instance keeps the object alive while the worker runs,
  // even if its connection leaves meanwhile; spec points into the table's interface specs.
  struct Job {
    std::uint64_t id = 0;
    Interface iface = Interface::kXmlReg;
    const MethodSpec* spec = nullptr;
    std::shared_ptr<Instance> instance;
    std::vector<Value> args;
    std::string sender;
    Caller caller;
  };
  // A worker's reply, matched back to the held call in pending_ by id.
  struct Done {
    std::uint64_t id = 0;
    Reply reply;
  };
  // A factory-made instance: owner is the creator's unique name, and object is its exported D-Bus
  // object.
  struct MadeInstance {
    std::string owner;
    std::shared_ptr<Instance> instance;
    std::unique_ptr<sdbus::IObject> object;
  };

  void ExportInterface(sdbus::IObject& object, Interface iface, const Resolver& resolve);
  void Handle(sdbus::MethodCall call, Interface iface, const MethodSpec& spec,
              const Resolver& resolve);
  static void SendReply(const sdbus::MethodCall& call, const Reply& reply);
  Caller CallerOf(const std::string& sender);
  void RefuseUnprivileged(const std::string& sender, std::string_view what);
  std::shared_ptr<Instance> ConnectionInstance(const std::string& sender, Interface iface);
  sdbus::ObjectPath CreateInstance(const std::string& sender, const std::string& prog_id);
  void Release(const std::string& path, const std::string& sender);
  void ConnectionLeft(const std::string& name);
  void WorkerLoop();
  void DrainDone();
  void Shutdown();

  // Held by reference, so the table must outlive the server.
  const MethodTable& table_;
  BusServerOptions options_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::vector<std::unique_ptr<sdbus::IObject>> class_objects_;
  std::unique_ptr<sdbus::IObject> factory_;
  // Reports NameOwnerChanged, through which departed connections are cleaned up.
  sdbus::Slot name_watch_;
  sdbus::Slot property_watch_;
  std::string property_sender_;  // sender of the Properties call being dispatched
  std::unique_ptr<sdbus::IProxy> bus_driver_;

  // Loop-thread state.
  std::map<std::string, std::array<std::shared_ptr<Instance>, kInterfaceCount>> per_connection_;
  std::map<std::string, MadeInstance> made_;  // by object path
  std::map<std::string, Caller> callers_;     // by unique name, while connected
  // Objects removed while possibly dispatching their own call; Run destroys them only after
  // processPendingRequest has returned.
  std::vector<std::unique_ptr<sdbus::IObject>> doomed_;
  // Never reused within a run: the first factory instance ends in /1, the next in /2.
  std::uint64_t next_instance_number_ = 1;
  // Calls waiting on a worker, keyed by job id; only the loop thread reads or changes this map.
  std::map<std::uint64_t, sdbus::MethodCall> pending_;
  std::uint64_t next_job_ = 1;
  // Atomic because InstanceCount may be read from threads other than the loop.
  std::atomic<std::size_t> instance_count_{0};

  // Shared with the workers.
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Job> queue_;
  std::deque<Done> done_;
  // Once set, workers still empty the queue before exiting.
  bool stopping_ = false;
  // Its descriptor is polled by Run, and it is set whenever a worker adds to done_.
  base::Event done_event_;
  std::vector<std::thread> workers_;
};

// Setup order: connection, bus driver proxy, watches, class objects, factory, workers, and last
// the well-known name. Any sdbus::Error gives "name: message" and false; workers already started
// are joined by Shutdown from the destructor.
bool BusServer::Impl::Start(std::string* error) {
  try {
    connection_ = options_.session_bus ? sdbus::createSessionBusConnection()
                                       : sdbus::createSystemBusConnection();
    bus_driver_ = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    name_watch_ = connection_->addMatch(
        "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
        "interface='org.freedesktop.DBus',member='NameOwnerChanged'",
        [this](sdbus::Message& msg) {
          std::string name, old_owner, new_owner;
          msg >> name >> old_owner >> new_owner;
          // Only a unique name (leading ':') that loses its owner means a connection has left.
          // Well-known names changing owner are ignored. For example, (":1.42", ":1.42", "") calls
          // ConnectionLeft(":1.42").
          if (new_owner.empty() && !name.empty() && name[0] == ':') ConnectionLeft(name);
        });

    // Property callbacks do not see their message; a match runs before the
    // object dispatch on this same thread and records who is asking.
    property_watch_ =
        connection_->addMatch("type='method_call',interface='org.freedesktop.DBus.Properties'",
                              [this](sdbus::Message& msg) { property_sender_ = msg.getSender(); });

    // One class object per interface; its resolver gives each calling connection its own instance
    // of that interface.
    for (const auto& spec : AllInterfaces()) {
      auto object = sdbus::createObject(*connection_, ClassObjectPath(spec.id));
      const Interface iface = spec.id;
      ExportInterface(*object, iface, [this, iface](const std::string& sender) {
        return ConnectionInstance(sender, iface);
      });
      object->finishRegistration();
      class_objects_.push_back(std::move(object));
    }

    factory_ = sdbus::createObject(*connection_, std::string(kRootPath));
    using Create = api::Factory::CreateInstance;
    factory_->registerMethod(std::string(kFactoryInterface), std::string(Create::kName),
                             std::string(Create::kInSignature),
                             {std::string(Create::kInNames[Create::Arg::progId])},
                             std::string(Create::kOutSignature), {std::string(Create::kOutName)},
                             [this](sdbus::MethodCall call) {
                               // Throws before the argument is read, and sdbus turns the throw
                               // into the error reply.
                               RefuseUnprivileged(call.getSender(), "Factory.CreateInstance");
                               std::string prog_id;
                               call >> prog_id;
                               auto path = CreateInstance(call.getSender(), prog_id);
                               auto reply = call.createReply();
                               reply << path;
                               reply.send();
                             });
    factory_->finishRegistration();

    // Workers exist before the name is requested, so queued calls can be served as soon as clients
    // can reach the service.
    for (unsigned i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    connection_->requestName(std::string(kBusName));
  } catch (const sdbus::Error& e) {
    *error = e.getName() + ": " + e.getMessage();
    return false;
  }
  return true;
}

void BusServer::Impl::ExportInterface(sdbus::IObject& object, Interface iface,
                                      const Resolver& resolve) {
  // Every property is exported as a string ("s") and converted through ToWire and FromWire;
  // methods keep their own signatures.
  const InterfaceSpec& spec = SpecOf(iface);
  const std::string dbus_name(spec.dbus_name);
  for (const MethodSpec& m : spec.methods) {
    std::vector<std::string> in_names;
    // One name per signature character, so each argument is taken to have a one-character type.
    for (std::size_t i = 0; i < m.in_signature.size(); ++i) in_names.emplace_back(m.in_names[i]);
    std::vector<std::string> out_names;
    // At most one output, and only when the method has an output signature.
    if (!m.out_signature.empty()) out_names.emplace_back(m.out_name);
    object.registerMethod(dbus_name, std::string(m.name), std::string(m.in_signature), in_names,
                          std::string(m.out_signature), out_names,
                          [this, iface, spec_ptr = &m, resolve](sdbus::MethodCall call) {
                            Handle(std::move(call), iface, *spec_ptr, resolve);
                          });
  }
  for (const PropertySpec& p : spec.properties) {
    const std::string name(p.name);
    // Property callbacks learn their caller only from property_sender_, which the match set just
    // before. An empty sender resolves to no instance and gets AccessDenied. The privilege check
    // runs before the resolver, so refused callers never get an instance made.
    auto instance_of_caller = [this, resolve, name]() {
      if (!property_sender_.empty()) RefuseUnprivileged(property_sender_, name);
      auto instance = property_sender_.empty() ? nullptr : resolve(property_sender_);
      if (!instance) throw sdbus::Error(std::string(kErrorAccessDenied), "not your instance");
      return instance;
    };
    object.registerProperty(
        dbus_name, name, "s",
        [this, iface, name, instance_of_caller](sdbus::PropertyGetReply& reply) {
          auto instance = instance_of_caller();
          // The binding is looked up on each access; with no binding the access fails with Fail.
          const auto* binding = table_.FindProperty(iface, name);
          if (binding == nullptr) throw sdbus::Error(std::string(kErrorFail), "not implemented");
          reply << ToWire(binding->get(*instance));
        },
        [this, iface, name, instance_of_caller](sdbus::PropertySetCall& call) {
          auto instance = instance_of_caller();
          std::string value;
          call >> value;
          const auto* binding = table_.FindProperty(iface, name);
          if (binding == nullptr) throw sdbus::Error(std::string(kErrorFail), "not implemented");
          binding->set(*instance, FromWire(value));
        });
  }
}

void BusServer::Impl::Handle(sdbus::MethodCall call, Interface iface, const MethodSpec& spec,
                             const Resolver& resolve) {
  // A bad_alloc while resolving, such as when making a new instance, becomes the OutOfMemory error
  // name instead of a generic failure.
  const std::string sender = call.getSender();
  std::shared_ptr<Instance> instance;
  try {
    instance = resolve(sender);
  } catch (const std::bad_alloc&) {
    throw sdbus::Error(std::string(kErrorOutOfMemory), "out of memory");
  }
  // Null comes from a factory instance's resolver when the caller is not its creator, or when the
  // instance no longer exists.
  if (!instance) throw sdbus::Error(std::string(kErrorAccessDenied), "not your instance");
  const Caller caller = CallerOf(sender);
  std::vector<Value> args;
  args.reserve(spec.in_signature.size());
  // Arguments are decoded in signature order: 's' passes through FromWire, and any other character
  // is read as int32. For example, "si" gives [text, number].
  for (const char type : spec.in_signature) {
    if (type == 's') {
      std::string text;
      call >> text;
      args.emplace_back(FromWire(text));
    } else {
      std::int32_t number = 0;
      call >> number;
      args.emplace_back(number);
    }
  }
  const MethodTable::Binding* binding = table_.Find(iface, spec.name);
  // With no binding, or with inline dispatch, the method runs here on the loop thread and is
  // answered before returning. Otherwise the call is queued for a worker.
  if (binding == nullptr || binding->dispatch == Dispatch::kInline) {
    SendReply(call, table_.Invoke(iface, spec.name, *instance, std::move(args), sender, caller));
    return;
  }
  // The call is moved into pending_ so its reply can be sent later; the id ties the worker's Done
  // back to it.
  const std::uint64_t id = next_job_++;
  pending_.emplace(id, std::move(call));
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Job{id, iface, &spec, std::move(instance), std::move(args), sender, caller});
  }
  // Notified after the lock is released, so the woken worker does not block on the mutex.
  work_ready_.notify_one();
}

// On kOk the reply carries the string (through ToWire), the int32, or nothing when out holds
// neither. Other statuses map to OutOfMemory, AccessDenied or Fail, with the message passed
// through ToWire.
void BusServer::Impl::SendReply(const sdbus::MethodCall& call, const Reply& reply) {
  try {
    if (reply.status == ReplyStatus::kOk) {
      auto message = call.createReply();
      if (const auto* text = std::get_if<std::string>(&reply.out)) {
        message << ToWire(*text);
      } else if (const auto* number = std::get_if<std::int32_t>(&reply.out)) {
        message << *number;
      }
      message.send();
    } else {
      const std::string_view name = reply.status == ReplyStatus::kOutOfMemory ? kErrorOutOfMemory
                                    : reply.status == ReplyStatus::kAccessDenied
                                        ? kErrorAccessDenied
                                        : kErrorFail;
      call.createErrorReply(sdbus::Error(std::string(name), ToWire(reply.message))).send();
    }
  } catch (const sdbus::Error& e) {
    // The caller may have left the bus meanwhile.
    LogLine("reply not sent: %s", e.getMessage().c_str());
  }
}

// The bus daemon's word for the connection's user (what it checked its
// policy against), asked once per connection: unique names are never reused.
Caller BusServer::Impl::CallerOf(const std::string& sender) {
  if (const auto it = callers_.find(sender); it != callers_.end()) return it->second;
  try {
    std::uint32_t uid = 0;
    bus_driver_->callMethod("GetConnectionUnixUser")
        .onInterface("org.freedesktop.DBus")
        .withArguments(sender)
        .storeResultsTo(uid);
    // Cached until ConnectionLeft erases the name, so later calls skip the round trip to the bus
    // daemon.
    return callers_.emplace(sender, Caller::OfUid(uid)).first->second;
  } catch (const sdbus::Error& e) {
    // Gone already, or the bus will not say: the narrowest rules.
    NoticeLine("Cannot tell the user of %s: %s", sender.c_str(), e.getName().c_str());
    // Not cached, so the next call from this sender asks the bus daemon again.
    return Caller::Unknown();
  }
}

// Properties and the factory are for privileged callers only.
void BusServer::Impl::RefuseUnprivileged(const std::string& sender, std::string_view what) {
  // what appears only in the log line; the error sent back is the same for every case.
  const Caller caller = CallerOf(sender);
  if (caller.privileged) return;
  NoticeLine("Refused %.*s to uid %u: not open to unprivileged callers",
             static_cast<int>(what.size()), what.data(), caller.uid);
  throw sdbus::Error(std::string(kErrorAccessDenied), "not open to unprivileged callers");
}

std::shared_ptr<Instance> BusServer::Impl::ConnectionInstance(const std::string& sender,
                                                              Interface iface) {
  // operator[] adds an empty array on a sender's first call, with one slot per interface. Only the
  // first call to a given interface makes an instance and counts it.
  auto& slot = per_connection_[sender][static_cast<std::size_t>(iface)];
  if (!slot) {
    slot = table_.NewInstance(iface);
    ++instance_count_;
  }
  return slot;
}

sdbus::ObjectPath BusServer::Impl::CreateInstance(const std::string& sender,
                                                  const std::string& prog_id) {
  // Unknown names fail with Fail; the tests show both ProgIDs and CLSIDs are accepted.
  const auto iface = InterfaceFromProgId(prog_id);
  if (!iface) throw sdbus::Error(std::string(kErrorFail), "unknown ProgID or CLSID: " + prog_id);
  try {
    // The number is used up even if a later step throws, so paths can skip numbers.
    const std::string path =
        ClassObjectPath(*iface) + "/" + std::to_string(next_instance_number_++);
    MadeInstance made{sender, table_.NewInstance(*iface), sdbus::createObject(*connection_, path)};
    // The resolver holds only a weak reference, and it answers only the creating connection. Every
    // other caller gets null, and so AccessDenied.
    std::weak_ptr<Instance> weak = made.instance;
    auto resolve = [weak, owner = sender](const std::string& caller) -> std::shared_ptr<Instance> {
      if (caller != owner) return nullptr;
      return weak.lock();
    };
    ExportInterface(*made.object, *iface, resolve);
    made.object->registerMethod(std::string(kInstanceInterface),
                                std::string(api::Instance::Release::kName), "", {}, "", {},
                                [this, path](sdbus::MethodCall call) {
                                  // A throwing Release skips the reply below, and sdbus sends the
                                  // error in its place.
                                  Release(path, call.getSender());
                                  call.createReply().send();
                                });
    made.object->finishRegistration();
    made_.emplace(path, std::move(made));
    ++instance_count_;
    return path;
  } catch (const std::bad_alloc&) {
    throw sdbus::Error(std::string(kErrorOutOfMemory), "out of memory");
  }
}

// Unknown path gives Fail, and another connection gives AccessDenied. The object is parked in
// doomed_, not destroyed, because it is dispatching this very call.
void BusServer::Impl::Release(const std::string& path, const std::string& sender) {
  const auto it = made_.find(path);
  if (it == made_.end()) throw sdbus::Error(std::string(kErrorFail), "no such instance");
  if (it->second.owner != sender) {
    throw sdbus::Error(std::string(kErrorAccessDenied), "not your instance");
  }
  // The object is in the middle of dispatching this call: end it afterwards.
  doomed_.push_back(std::move(it->second.object));
  made_.erase(it);
  --instance_count_;
}

// Drops the cached caller, subtracts one for each filled per-connection slot, and dooms every
// factory instance the connection owned.
void BusServer::Impl::ConnectionLeft(const std::string& name) {
  callers_.erase(name);
  if (const auto it = per_connection_.find(name); it != per_connection_.end()) {
    for (const auto& instance : it->second) {
      if (instance) --instance_count_;
    }
    per_connection_.erase(it);
  }
  for (auto it = made_.begin(); it != made_.end();) {
    if (it->second.owner == name) {
      doomed_.push_back(std::move(it->second.object));
      it = made_.erase(it);
      --instance_count_;
    } else {
      ++it;
    }
  }
}

// Returns only when the queue is empty, so after stopping_ is set the jobs already queued still
// run and get replies.
void BusServer::Impl::WorkerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    Reply reply = table_.Invoke(job.iface, job.spec->name, *job.instance, std::move(job.args),
                                job.sender, job.caller);
    // The worker drops its reference before publishing the reply, instead of when job goes out of
    // scope after the Set.
    job.instance.reset();
    {
      const std::lock_guard lock(mutex_);
      done_.push_back(Done{job.id, std::move(reply)});
    }
    // Set after the lock is released; this wakes the poll in Run.
    done_event_.Set();
  }
}

void BusServer::Impl::DrainDone() {
  // Reset comes before the swap, so a Set from a worker finishing after the swap stays set for the
  // next poll.
  done_event_.Reset();
  std::deque<Done> done;
  {
    const std::lock_guard lock(mutex_);
    done.swap(done_);
  }
  for (auto& d : done) {
    const auto it = pending_.find(d.id);
    // An id with no waiting call is dropped without a reply.
    if (it == pending_.end()) continue;
    SendReply(it->second, d.reply);
    pending_.erase(it);
  }
}

void BusServer::Impl::Run(const base::Event& stop) {
  while (!stop.IsSet()) {
    try {
      // Dispatches every message already queued on the connection before polling again.
      while (connection_->processPendingRequest()) {
      }
    } catch (const sdbus::Error& e) {
      LogLine("bus error: %s", e.getMessage().c_str());
    }
    // Safe to destroy now, because no dispatch of these objects is on the stack.
    doomed_.clear();
    const auto poll_data = connection_->getEventLoopPollData();
    // Waits on the bus, on finished jobs, and on stop, using the timeout sdbus asks for.
    pollfd fds[3] = {
        {poll_data.fd, poll_data.events, 0}, {done_event_.fd(), POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int rc = ::poll(fds, 3, poll_data.getPollTimeout());
    // EINTR simply loops again; any other poll error ends the loop and shuts down.
    if (rc < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) DrainDone();
  }
  Shutdown();
}

// Called by Run and again by the destructor. The second call returns early, since stopping_ is set
// and no workers remain. Workers are joined before DrainDone, so the replies of every job they
// finished are still sent.
void BusServer::Impl::Shutdown() {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  // Start failed before a connection existed; there is nothing more to tear down.
  if (!connection_) return;
  DrainDone();
  try {
    connection_->releaseName(std::string(kBusName));
  } catch (const sdbus::Error&) {
    // Not owned (start failed half-way) or the bus is gone.
  }
  // The exported objects and watches go before the connection, which is released with the Impl.
  made_.clear();
  doomed_.clear();
  factory_.reset();
  class_objects_.clear();
  per_connection_.clear();
  callers_.clear();
  bus_driver_.reset();
  pending_.clear();
  name_watch_.reset();
  property_watch_.reset();
  instance_count_ = 0;
}

BusServer::BusServer(const MethodTable& table, BusServerOptions options)
    : impl_(std::make_unique<Impl>(table, options)) {}
BusServer::~BusServer() = default;
bool BusServer::Start(std::string* error) { return impl_->Start(error); }
void BusServer::Run(const base::Event& stop) { impl_->Run(stop); }
std::size_t BusServer::InstanceCount() const { return impl_->InstanceCount(); }

}  // namespace orv::service
