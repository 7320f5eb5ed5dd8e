// The broker list: brokers, their seats and the seats' endpoints, built from the operator's
// private list, the public encrypted list and the kdp gateway's list (the runtime builds it
// once per process and hands it to the back end).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/config.h"

namespace lm {

class BrokerConfig {
 public:
  // A list built from config now (blocking downloads).
  static std::shared_ptr<BrokerConfig> Build(const CConfig& config);

  // Brokers in order private, public, kdp; every seat and endpoint points to its owner.
  const std::vector<Broker>& GetBrokerList() const { return brokers_; }
  // How many brokers at the front came from the private list.
  std::size_t PrivateCount() const { return private_count_; }

  // Parses broker-list JSON (an array; a leading UTF-8 byte-order mark skipped) and appends
  // the brokers to *out. A value of a wrong type stops the conversion at that broker (the
  // earlier ones stay) and returns false. *hide_public (when given) is set when a broker
  // carries "hide_public_seats": true.
  static bool ParseBrokerList(const std::string& text, std::vector<Broker>* out, bool* hide_public = nullptr);
  // Whether url may be downloaded: https://, file://, or http:// to a loopback host.
  static bool IsAllowedUrl(const std::string& url);

 private:
  explicit BrokerConfig(const CConfig& config) : config_(config) {}
  void Init();
  bool LoadPrivateBrokerList(const std::string& user_id, bool* hide_public);
  void LoadPublicBrokerList();
  void LoadKdpBrokerList();
  bool Download(const std::string& name, std::string* body) const;
  void LoadRemoteBroker(const std::string& name, std::vector<Broker>* out, bool* hide_public);
  void SetOwners();

  CConfig config_;
  std::vector<Broker> brokers_;
  std::size_t private_count_ = 0;
};

}  // namespace lm
