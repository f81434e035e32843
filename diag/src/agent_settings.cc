/*
 * Loads the agent's settings from the current user's settings key and the ping settings from the
 * local settings, turning stored values into integers or runtime errors. Load stores a failing
 * handshake constant as an error inside its result instead of failing the whole load, so the
 * prompt password read before it is kept.
 */
#include "orv/diag/agent_settings.h"

#include "orv/support/local_settings.h"
#include "orv/support/reg_man.h"

namespace orv::diag {
namespace {

// Overflow becomes error 6; every other conversion failure becomes error 13 (type mismatch).
RuntimeError FromConversion(support::ConversionError error) {
  return error == support::ConversionError::kOverflow ? OverflowError() : TypeMismatchError();
}

template <typename T>
std::variant<int, RuntimeError> ToInt(const support::Converted<T>& c) {
  if (!c.ok()) return FromConversion(c.error);
  return static_cast<int>(c.value);
}

// A constant: the default when missing or empty, an error when not a number.
std::variant<std::int32_t, RuntimeError> Constant(support::CRegMan& reg, std::string_view name,
                                                  std::int32_t fallback) {
  const support::Variant v = reg.Value(name);
  if (v.is_empty()) return fallback;
  if (const std::string* t = v.text(); t != nullptr && t->empty()) return fallback;
  // Any other value must convert to a 32-bit integer; a failure is mapped through FromConversion.
  const auto n = v.ToInt32();
  if (!n.ok()) return FromConversion(n.error);
  return n.value;
}

}  // namespace

AgentSettings AgentSettings::Load() {
  AgentSettings out;
  support::CRegMan reg;
  reg.Root(support::kHkeyCurrentUser);
  reg.key(support::kSettingsKey);
  // A password that fails to convert or is empty leaves prompt_password as the default-constructed
  // AgentSettings has it.
  const auto password = reg.Value(kPromptPasswordValue).ToText();
  if (password.ok() && !password.value.empty()) out.prompt_password = password.value;

  const auto offset = Constant(reg, kHandshakeOffsetValue, kDefaultHandshake.offset);
  const auto divisor = Constant(reg, kHandshakeDivisorValue, kDefaultHandshake.divisor);
  const auto addend = Constant(reg, kHandshakeAddendValue, kDefaultHandshake.addend);
  // Checked in the order offset, divisor, addend: the first error found becomes the handshake and
  // ends the load, so a later bad constant is not reported.
  for (const auto* c : {&offset, &divisor, &addend}) {
    if (const auto* e = std::get_if<RuntimeError>(c)) {
      out.handshake = *e;
      return out;
    }
  }
  out.handshake =
      HandshakeConstants{std::get<std::int32_t>(offset), std::get<std::int32_t>(divisor),
                         std::get<std::int32_t>(addend)};
  return out;
}

RawPingSettings ReadPingSettings() {
  const support::CLocalSettings settings;
  // TTL and retry count each carry their own value or error; neither is range-checked here.
  return {ToInt(settings.PingTTL()), ToInt(settings.PingRetryCount())};
}

}  // namespace orv::diag
