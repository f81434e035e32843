/*
 * Load test of the portal and the registry. When an enrollment secret is set, it first enrolls
 * each storm terminal to get its login. Worker threads then post check-ins round robin over those
 * terminals, optionally paced to a fixed total rate. Meanwhile one thread reads random pages over
 * D-Bus. After the duration it samples memory of the two given processes from /proc, stops and
 * joins every thread, and prints a Markdown table of latency percentiles and counts. The exit code
 * is 0 only if at least one check-in succeeded.
 */
#include "orv/sim/storm.h"

#include <httplib.h>

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "orv/core/bus_choice.h"
#include "orv/sim/random.h"

namespace orv::sim {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A non-positive pid skips the read. An unreadable status file yields empty text, so both fields
// parse as -1.
Memory ReadMemory(int pid) {
  if (pid <= 0) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::ostringstream s;
  s << in.rdbuf();
  return ParseProcStatus(s.str());
}

// A negative value means unknown and prints as -; otherwise kB are floored to MiB, so 3000 kB
// gives 2 MiB.
std::string Kb(long kb) { return kb < 0 ? "-" : std::to_string(kb / 1024) + " MiB"; }

}  // namespace

// Taken by value, so sorting leaves the caller's vector as it was.
Percentiles Summarise(std::vector<double> samples) {
  Percentiles p;
  p.count = samples.size();
  if (samples.empty()) return p;
  std::sort(samples.begin(), samples.end());
  const auto rank = [&samples](double q) {
    const auto n = static_cast<double>(samples.size());
    // Nearest rank: with 10 samples, q 0.99 gives ceil(9.9) = 10 and index 9, and q 0.5 gives 5
    // and index 4.
    const auto i = static_cast<std::size_t>(std::ceil(q * n));
    return samples[std::min(samples.size() - 1, i == 0 ? 0 : i - 1)];
  };
  p.p50_ms = rank(0.50);
  p.p99_ms = rank(0.99);
  return p;
}

Memory ParseProcStatus(std::string_view status) {
  Memory m;
  const auto field = [status](std::string_view name) -> long {
    std::size_t at = 0;
    // Only a match at the start of a line counts, so the name inside another line is skipped.
    while ((at = status.find(name, at)) != std::string_view::npos) {
      if (at == 0 || status[at - 1] == '\n') break;
      at += name.size();
    }
    if (at == std::string_view::npos) return -1;
    std::string_view rest = status.substr(at + name.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    long v = 0;
    // from_chars stops at the unit that follows the number, and a missing number gives -1.
    const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc() || p == rest.data()) return -1;
    return v;
  };
  m.rss_kb = field("VmRSS:");
  m.hwm_kb = field("VmHWM:");
  return m;
}

std::string StormTable(const StormFigures& f) {
  char buf[1024];
  // The rate is zero when no time has elapsed, which avoids dividing by zero.
  const double rate = f.seconds > 0 ? static_cast<double>(f.checkins) / f.seconds : 0;
  std::snprintf(buf, sizeof buf,
                "| figure | value |\n"
                "|---|---|\n"
                "| seconds | %.1f |\n"
                "| check-ins (failed) | %llu (%llu) |\n"
                "| check-ins per second | %.1f |\n"
                "| check-in latency p50 / p99 | %.2f / %.2f ms |\n"
                "| pages read (errors) | %zu (%llu) |\n"
                "| page latency p50 / p99 | %.2f / %.2f ms |\n",
                f.seconds, static_cast<unsigned long long>(f.checkins),
                static_cast<unsigned long long>(f.failed), rate, f.checkin.p50_ms, f.checkin.p99_ms,
                f.page.count, static_cast<unsigned long long>(f.page_errors), f.page.p50_ms,
                f.page.p99_ms);
  std::string out = buf;
  out += "| tidewater VmRSS / VmHWM | " + Kb(f.tidewater.rss_kb) + " / " + Kb(f.tidewater.hwm_kb) +
         " |\n";
  out +=
      "| dockportal VmRSS / VmHWM | " + Kb(f.portal.rss_kb) + " / " + Kb(f.portal.hwm_kb) + " |\n";
  return out;
}

int RunStorm(const Options& o, const Secrets& secrets, const std::atomic<bool>& stop,
             std::ostream& out, std::ostream& log) {
  std::vector<Terminal> fleet = GenerateFleet(o.fleet);
  // Only the first o.storm terminals of the generated fleet take part.
  fleet.resize(o.storm);
  // A factory, because each thread needs its own client.
  const auto client = [&o] {
    auto c = std::make_unique<httplib::Client>(o.portal_url);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_connection_timeout(5, 0);
    c->set_read_timeout(30, 0);
    if (!o.ca_file.empty()) c->set_ca_cert_path(o.ca_file.c_str());
    return c;
  };

  // Logins first, outside the figures: enrollment costs a password hash.
  std::vector<std::pair<std::string, std::string>> logins(fleet.size(),
                                                          {secrets.user, secrets.password});
  if (!secrets.enroll_secret.empty()) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> refused{0};
    std::vector<std::thread> threads;
    // At most four threads enroll.
    for (int w = 0; w < std::min(o.workers, 4); ++w) {
      threads.emplace_back([&] {
        auto http = client();
        // next++ hands each index to exactly one thread, so every slot of logins has a single
        // writer and needs no lock.
        for (std::size_t i = next++; i < fleet.size() && !stop; i = next++) {
          http->set_basic_auth(fleet[i].key.c_str(), secrets.enroll_secret.c_str());
          const auto res =
              http->Post(("/terminal/enroll?id=" + fleet[i].key).c_str(), "", "text/plain");
          // A terminal that fails to enroll keeps the shared login.
          if (!res || res->status != 200) {
            ++refused;
            continue;
          }
          std::string key = res->body;
          while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
          logins[i] = {fleet[i].key, key};
        }
      });
    }
    for (auto& t : threads) t.join();
    if (refused > 0) {
      log << "fleetsim: " << refused << " terminals could not enroll (enrolled already?)\n";
    }
  }

  std::atomic<bool> done{false};
  std::mutex mu;
  std::vector<double> checkin_ms;
  std::vector<double> page_ms;
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> page_errors{0};
  std::atomic<std::uint64_t> sent{0};
  const auto start = Clock::now();

  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(o.workers));
  for (int w = 0; w < o.workers; ++w) {
    workers.emplace_back([&, w] {
      auto http = client();
      std::vector<double> mine;
      // Worker w visits w, w+workers and so on, modulo the fleet size. With 3 workers and 5
      // terminals, worker 1 visits 1, 4, 2, 0, 3.
      for (std::size_t i = static_cast<std::size_t>(w) % fleet.size(); !done && !stop;
           i = (i + static_cast<std::size_t>(o.workers)) % fleet.size()) {
        if (o.rate > 0) {
          // Check-in k goes out at start + k / rate, whoever sends it.
          const auto k = static_cast<double>(sent++);
          const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(k / o.rate));
          while (Clock::now() < at && !done && !stop) {
            // Sleeps in steps of at most 50 ms so that done or stop ends the wait promptly.
            std::this_thread::sleep_for(
                std::min<Clock::duration>(at - Clock::now(), std::chrono::milliseconds(50)));
          }
        }
        if (!logins[i].first.empty()) {
          http->set_basic_auth(logins[i].first.c_str(), logins[i].second.c_str());
        }
        const auto t0 = Clock::now();
        const auto res =
            http->Post("/terminal/checkin", CheckinRecord(fleet[i]), "application/xml");
        if (res && res->status == 204) {
          // Only successes are timed; failures are only counted.
          mine.push_back(MsSince(t0));
        } else {
          ++failed;
        }
      }
      // Each worker merges its samples once, under mu, after it stops.
      std::lock_guard lock(mu);
      checkin_ms.insert(checkin_ms.end(), mine.begin(), mine.end());
    });
  }

  std::thread reader([&] {
    try {
      // Connects to the session or system bus, whichever ChosenBus names.
      auto conn = core::ChosenBus() == core::Bus::kSession ? sdbus::createSessionBusConnection()
                                                           : sdbus::createSystemBusConnection();
      auto proxy = sdbus::createProxy(*conn, "org.orv.Tidewater", "/org/orv/Tidewater/OrvXmlReg");
      Random rng(o.fleet.seed);
      std::vector<double> mine;
      for (int n = 0; !done && !stop; ++n) {
        // Each request starts at a random row and covers page_size rows, alternating between the
        // two methods.
        const auto first = static_cast<std::int32_t>(rng.Below(fleet.size()));
        const char* method = n % 2 == 0 ? "ORVGetTermXml" : "ORVGetTermTableXml";
        const auto t0 = Clock::now();
        try {
          std::string page;
          proxy->callMethod(method)
              .onInterface("org.orv.Tidewater.IOrvXmlReg")
              .withArguments(std::int32_t{-1}, first, first + o.page_size - 1)
              .storeResultsTo(page);
          mine.push_back(MsSince(t0));
        } catch (const sdbus::Error&) {
          ++page_errors;
          // Backs off 100 ms after an error so a failing bus is not called in a tight loop.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
      std::lock_guard lock(mu);
      page_ms = std::move(mine);
    } catch (const sdbus::Error& e) {
      log << "fleetsim: no reader: " << e.getName() << "\n";
    }
  });

  // Runs for 10 s when no duration is set.
  const double seconds = o.duration_seconds > 0 ? o.duration_seconds : 10;
  while (!stop && MsSince(start) < seconds * 1000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  StormFigures f;
  // Memory is read before done is set, so it reflects the processes while still under load.
  f.tidewater = ReadMemory(o.tidewater_pid);
  f.portal = ReadMemory(o.portal_pid);
  done = true;
  for (auto& t : workers) t.join();
  reader.join();
  // The elapsed time includes joining the threads, which slightly lowers the reported rate.
  f.seconds = MsSince(start) / 1000;
  f.checkins = checkin_ms.size();
  f.failed = failed;
  f.checkin = Summarise(checkin_ms);
  f.page = Summarise(page_ms);
  f.page_errors = page_errors;
  out << StormTable(f);
  return f.checkins > 0 ? 0 : 1;
}

}  // namespace orv::sim
