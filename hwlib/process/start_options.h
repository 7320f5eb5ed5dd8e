// Start options of the gateway child process: one JSON object, base64url-encoded,
// passed as the third command-line argument.
//
// The command line is readable by every local user, so the access token never
// travels there: the parent puts it into the child's environment under
// kAccessTokenEnv (the environment of a process is readable by its owner only) and
// the child takes it from there. An "access_token" key found in the JSON is
// type-checked like the others but its value is ignored.
#pragma once

#include <string>

namespace hwlib::future {

struct FutureServiceOptions {
  bool enable_sync_position_volume = true;
  bool position_comb_auto = false;
  bool auto_settlement_confirm = false;
  bool enable_position_details = false;
  std::string log_directory;
  std::string run_directory;
  std::string config_directory;
  std::string version = "1.0.0";
  bool zedo_api_test_mode = false;
  bool log_compression = true;
  std::string access_token;
  std::string agent;
  std::string watchdog_address;
  std::string watchdog_name;
  std::string user_info;
};

// Environment variable through which the parent hands the access token to the gateway.
inline constexpr const char kAccessTokenEnv[] = "HWLIB_KDP_ACCESS_TOKEN";

}  // namespace hwlib::future

namespace hwlib {

// Reads the option keys of FutureServiceOptions from JSON text into *options (fields
// whose key is missing or null keep their values). A leading UTF-8 byte-order mark is
// skipped. Text that is not a JSON object leaves every field alone. A key of the wrong
// type stops the reading there: *error receives "type dismatch, expected: boolean" or
// "type dismatch, expected: string", the keys before it keep what they read, and the
// result is false. Returns true otherwise.
class ProcessJsonSerializer {
 public:
  static bool ReadStartOptions(const std::string& json, future::FutureServiceOptions* options,
                               std::string* error);
};

// Decodes the base64url argument and reads it as above; false with *error when the
// argument is not base64url (the options then keep their defaults). A wrong key type
// is not an error here: the options keep what was read before it.
bool DecodeStartOptions(const std::string& argument, future::FutureServiceOptions* options,
                        std::string* error);

// Takes the access token from the environment (kAccessTokenEnv) into
// options->access_token and removes the variable, so that processes started later by
// the gateway do not inherit it. Returns false when the variable is not set.
bool TakeAccessTokenFromEnvironment(future::FutureServiceOptions* options);

// The parent's side: the base64url argument for the options, without the access token.
std::string EncodeStartOptions(const future::FutureServiceOptions& options);

}  // namespace hwlib
