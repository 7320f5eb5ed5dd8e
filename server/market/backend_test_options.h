// Test-only back-end options: a broker file written into the test's folder and the test key.
#pragma once

#include <filesystem>
#include <fstream>

#include "foundation/config.h"
#include "market/backend.h"
#include "market/broker_config.h"

namespace lm::testing {

// Writes `brokers_json` to "<dir>/brokers.json" and returns back-end options whose brokers are
// built from it, with the test secret key; the rest stays default.
inline BackendOptions TestBackendOptions(const std::filesystem::path& dir, const char* brokers_json) {
  std::ofstream(dir / "brokers.json") << brokers_json;
  CConfig broker_config;
  broker_config.user_id = "u";
  broker_config.broker_file = (dir / "brokers.json").string();
  BackendOptions options;
  options.brokers = BrokerConfig::Build(broker_config);
  options.secret_key = "0123456789abcdef";
  return options;
}

}  // namespace lm::testing
