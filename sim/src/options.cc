#include "orv/sim/options.h"

#include <charconv>
#include <cmath>

namespace orv::sim {
namespace {

// The whole string must be consumed and the value must lie within [min, max], so "12x", "" and "
// 5" fail. *out is left untouched on any failure.
template <typename T>
bool ParseInt(const std::string& s, T* out, T min, T max) {
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v < min || v > max) {
    return false;
  }
  *out = v;
  return true;
}

// Also used for plain fractions such as jitter and fault rate, not only seconds. NaN and infinity
// are refused even when from_chars accepts them.
bool ParseSeconds(const std::string& s, double* out, double min, double max) {
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v) || v < min ||
      v > max) {
    return false;
  }
  *out = v;
  return true;
}

// Expects exactly three comma-separated 32-bit integers. The third runs to the end of the string,
// so "1,2,3,4" fails because "3,4" is not an integer. For example, "7919,3,104729" gives {7919, 3,
// 104729}.
bool ParseHandshake(const std::string& s, Handshake* out) {
  std::int32_t v[3] = {};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = i < 2 ? s.find(',', start) : s.size();
    if (comma == std::string::npos) return false;
    if (!ParseInt<std::int32_t>(s.substr(start, comma - start), &v[i], INT32_MIN, INT32_MAX)) {
      return false;
    }
    start = comma + 1;
  }
  // A middle constant of zero is refused.
  if (v[1] == 0) return false;
  *out = {v[0], v[1], v[2]};
  return true;
}

}  // namespace

const char* const kUsage =
    "usage: fleetsim [options]\n"
    "  --size N                  terminals (default 20)\n"
    "  --models MIX              type codes with shares, e.g. 10:3,32:1 (default: every model)\n"
    "  --seed N                  the same seed gives the same fleet (default 1)\n"
    "  --first-address A         first terminal's loopback address (default 127.16.0.1)\n"
    "  --portal-url URL          dockportal (default http://127.0.0.1:8080)\n"
    "  --ca-file FILE            certificates to verify an https portal with\n"
    "  --interval S              seconds between check-ins (default 60)\n"
    "  --jitter F                share by which each interval varies (default 0.2)\n"
    "  --workers N               concurrent portal clients (default 4)\n"
    "  --enroll-secret-file FILE enroll each terminal with the site secret\n"
    "  --login-file FILE         one account for every terminal: user line, password line\n"
    "  --login-stdin             the same two lines from standard input\n"
    "  --prompt-password-file F  KX prompt password (default lanternfish)\n"
    "  --rsh-password-file FILE  remote-shell password (default none)\n"
    "  --handshake O,D,A         PC handshake constants (default 7919,3,104729)\n"
    "  --fault-rate P            share of slow or dropped answers and check-ins (default 0)\n"
    "  --reboot-seconds S        quiet time after a reboot (default 30)\n"
    "  --idle-seconds S          agent connections idle this long are closed (default 30)\n"
    "  --max-agent-terminals K   serve agents only for the first K terminals\n"
    "  --agents-only | --checkins-only\n"
    "  --duration S              stop after S seconds (default: at SIGINT/SIGTERM)\n"
    "  --ready-file FILE         written once the agents listen\n"
    "  --list                    print the fleet and end\n"
    "  --storm N                 N terminals check in as fast as taken, a reader pages\n"
    "                            through tidewater; a table at the end (default 10 s)\n"
    "  --rate R                  storm check-ins per second in all (default: no limit)\n"
    "  --page-size N             terminals per page the reader asks for (default 50)\n"
    "  --tidewater-pid P, --portal-pid P   whose memory the table shows\n";

std::variant<Options, OptionsError> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next word as this flag's value and advances i past it. It returns false when
    // the flag is the last word, which becomes a "bad or missing value" error.
    const auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    bool ok = true;
    if (a == "--size") {
      ok = value(&v) && ParseInt<std::size_t>(v, &o.fleet.size, 1, 1000000);
    } else if (a == "--models") {
      // A missing value and an unparsable mix both end up as nullopt, so both fail the same way.
      const auto mix = value(&v) ? ParseModelMix(v) : std::nullopt;
      ok = mix.has_value();
      if (ok) o.fleet.mix = *mix;
    } else if (a == "--seed") {
      ok = value(&v) && ParseInt<std::uint64_t>(v, &o.fleet.seed, 0, UINT64_MAX);
    } else if (a == "--first-address") {
      const auto addr = value(&v) ? ParseDottedQuad(v) : std::nullopt;
      // Only addresses whose first octet is 127 are accepted.
      ok = addr && (*addr >> 24) == 127;
      if (ok) o.fleet.first_address = *addr;
    } else if (a == "--portal-url") {
      // Only the scheme prefix is checked; the rest of the URL is taken as given.
      ok = value(&o.portal_url) &&
           (o.portal_url.rfind("http://", 0) == 0 || o.portal_url.rfind("https://", 0) == 0);
    } else if (a == "--ca-file") {
      ok = value(&o.ca_file);
    } else if (a == "--interval") {
      ok = value(&v) && ParseSeconds(v, &o.interval_seconds, 0.001, 86400);
    } else if (a == "--jitter") {
      ok = value(&v) && ParseSeconds(v, &o.jitter, 0, 0.9);
    } else if (a == "--workers") {
      ok = value(&v) && ParseInt<int>(v, &o.workers, 1, 64);
    } else if (a == "--enroll-secret-file") {
      ok = value(&o.enroll_secret_file);
    } else if (a == "--login-file") {
      ok = value(&o.login_file);
    } else if (a == "--login-stdin") {
      o.login_stdin = true;
    } else if (a == "--prompt-password-file") {
      ok = value(&o.prompt_password_file);
    } else if (a == "--rsh-password-file") {
      ok = value(&o.rsh_password_file);
    } else if (a == "--handshake") {
      ok = value(&v) && ParseHandshake(v, &o.handshake);
    } else if (a == "--fault-rate") {
      ok = value(&v) && ParseSeconds(v, &o.fault_rate, 0, 1);
    } else if (a == "--reboot-seconds") {
      ok = value(&v) && ParseSeconds(v, &o.reboot_seconds, 0, 86400);
    } else if (a == "--idle-seconds") {
      ok = value(&v) && ParseSeconds(v, &o.idle_seconds, 0.1, 86400);
    } else if (a == "--max-agent-terminals") {
      ok = value(&v) && ParseInt<std::size_t>(v, &o.max_agent_terminals, 0, 1000000);
    } else if (a == "--agents-only") {
      o.checkins = false;
    } else if (a == "--checkins-only") {
      o.agents = false;
    } else if (a == "--duration") {
      ok = value(&v) && ParseSeconds(v, &o.duration_seconds, 0, 1e7);
    } else if (a == "--ready-file") {
      ok = value(&o.ready_file);
    } else if (a == "--storm") {
      ok = value(&v) && ParseInt<std::size_t>(v, &o.storm, 1, 1000000);
    } else if (a == "--rate") {
      ok = value(&v) && ParseSeconds(v, &o.rate, 0.001, 1e6);
    } else if (a == "--page-size") {
      ok = value(&v) && ParseInt<int>(v, &o.page_size, 1, 10000);
    } else if (a == "--tidewater-pid") {
      ok = value(&v) && ParseInt<int>(v, &o.tidewater_pid, 1, INT32_MAX);
    } else if (a == "--portal-pid") {
      ok = value(&v) && ParseInt<int>(v, &o.portal_pid, 1, INT32_MAX);
    } else if (a == "--list") {
      o.list = true;
    } else {
      return OptionsError{"unknown option: " + a};
    }
    if (!ok) return OptionsError{"bad or missing value for " + a};
  }
  // At most one of enrollment secret file, login file or --login-stdin may be given. Giving none
  // is allowed.
  const int logins = (o.enroll_secret_file.empty() ? 0 : 1) + (o.login_file.empty() ? 0 : 1) +
                     (o.login_stdin ? 1 : 0);
  if (logins > 1) return OptionsError{"choose one login: enrollment, login file or stdin"};
  // --agents-only clears checkins and --checkins-only clears agents, so passing both leaves
  // nothing to run.
  if (!o.checkins && !o.agents) return OptionsError{"nothing to run"};
  if (o.rate > 0 && o.storm == 0) return OptionsError{"--rate belongs to --storm"};
  // A storm needs at least as many terminals as it checks in, so a larger --storm raises the fleet
  // size.
  if (o.storm > o.fleet.size) o.fleet.size = o.storm;
  const std::uint64_t last = std::uint64_t{o.fleet.first_address} + o.fleet.size * 256 / 254 + 2;
  if (last > 0x7FFFFFFEULL) return OptionsError{"the fleet does not fit in 127.0.0.0/8"};
  return o;
}

}  // namespace orv::sim
