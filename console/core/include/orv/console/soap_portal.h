#pragma once

// The portal's remote interface over SOAP: the service "DOCKremote", port
// "DOCKregistrySoapPort", bound from the WSDL file at run time, each
// operation called by its name.
//
// Many reads or writes of one kind (ReadValues, writeValues) go out as the
// portal's batch operations when the WSDL offers them, in chunks spread
// over a few keep-alive connections; against a portal with only the single
// operations they are single calls spread the same way. Either way each
// result is what the single call would give.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orv/console/portal_remote.h"
#include "orv/console/session.h"
#include "orv/soap/client.h"

namespace orv::console {

inline constexpr const char* kWsdlFileName = "DOCKremote.wsdl";
inline constexpr const char* kServiceName = "DOCKremote";
inline constexpr const char* kPortName = "DOCKregistrySoapPort";

// Where the console finds its WSDL: beside the program, else in
// <prefix>/share/orv when the program is <prefix>/bin/ridgeview. When
// neither exists, the place beside the program (a load then names it).
std::filesystem::path WsdlLocation(const std::filesystem::path& program_dir);
// The same for the running program (/proc/self/exe).
std::filesystem::path WsdlLocation();

struct SoapPortalOptions {
  // Use the portal's batch operations when the WSDL offers them.
  bool use_batches = true;
  // Most items, and the request size aimed at, per batch call. The portal
  // takes 10 000 items and, by default, bodies up to 1 MiB.
  std::size_t batch_items = 2000;
  std::size_t batch_bytes = 512 * 1024;
  // Keep-alive connections that many reads or writes are spread over; all
  // but one close when the run ends.
  std::size_t connections = 4;
  soap::ClientOptions client;
};

class SoapPortal : public PortalRemote {
 public:
  // Loads the WSDL and binds the service; the end point is the URL without
  // credentials, which travel as HTTP Basic only.
  static PortalResult<std::unique_ptr<SoapPortal>> Open(const std::filesystem::path& wsdl,
                                                        const EndPoint& end_point,
                                                        SoapPortalOptions options = {});
  SoapPortal(std::shared_ptr<const soap::Service> service, soap::Endpoint end_point,
             SoapPortalOptions options = {});
  ~SoapPortal() override;
  SoapPortal(const SoapPortal&) = delete;
  SoapPortal& operator=(const SoapPortal&) = delete;

  // The batch operations are in use (offered, allowed, and not found
  // missing on the portal).
  [[nodiscard]] bool batch_reads() const;
  [[nodiscard]] bool batch_writes() const;
  // HTTP requests sent so far over all connections.
  [[nodiscard]] std::size_t requests_sent();

  PortalResult<std::string> GetVersion() override;
  PortalResult<bool> writeValue(std::int32_t root, std::string_view key,
                                std::string_view value_name, const support::Variant& data) override;
  PortalResult<std::string> ReadValue(std::int32_t root, std::string_view key,
                                      std::string_view value_name) override;
  PortalResult<std::vector<std::string>> ReadAllKeys(std::int32_t root,
                                                     std::string_view key) override;
  PortalResult<bool> removekey(std::int32_t root, std::string_view key) override;
  PortalResult<std::vector<std::string>> GetSoftware(std::int32_t root) override;
  PortalResult<std::vector<std::string>> GetTerminalData(std::int32_t root) override;
  PortalResult<bool> CheckForConfig(std::string_view model_and_group) override;
  PortalResult<Unit> BackupGroups(std::string_view backup_name) override;
  PortalResult<Unit> UpdateSWVersionCode() override;
  PortalResult<Unit> ClearGroup(std::string_view model_and_group) override;
  PortalResult<Unit> WriteGroup(std::string_view model_and_group) override;
  PortalResult<bool> restoreGroups(std::string_view backup_name) override;
  PortalResult<Unit> shellprogram(std::string_view command, std::int16_t window_style) override;

  std::vector<PortalResult<std::string>> ReadValues(std::int32_t root,
                                                    const std::vector<std::string>& keys,
                                                    std::string_view value_name) override;
  std::vector<PortalResult<bool>> writeValues(std::int32_t root,
                                              const std::vector<Write>& writes) override;

 private:
  struct Batch;
  soap::Client& Connection(std::size_t index);
  // Runs work(connection, i) for i in [0, n) over up to `workers`
  // connections; the first is this thread's.
  template <typename Work>
  void Spread(std::size_t n, std::size_t workers, Work&& work);

  std::shared_ptr<const soap::Service> service_;
  soap::Endpoint end_point_;
  SoapPortalOptions options_;
  std::mutex connections_mutex_;
  std::vector<std::unique_ptr<soap::Client>> connections_;
  std::size_t requests_of_closed_ = 0;
  std::unique_ptr<Batch> batch_;
};

// Makes a SoapPortal per login from the WSDL at WsdlLocation().
PortalConnector SoapPortalConnector(SoapPortalOptions options = {});

}  // namespace orv::console
