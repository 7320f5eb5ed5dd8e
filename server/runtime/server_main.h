// The entry point of lm_server: command line, configuration, trading calendar, the process log
// file and its "process start" record, then the database initialisation (--init) or the server.
#pragma once

#include <string>
#include <vector>

namespace lm {

// The version the program reports.
inline constexpr char kServerVersion[] = "08ff71a";
// What replaces a secret in the "process start" record and the init prompt.
inline constexpr char kSecretMask[] = "******";
// Environment variables that may carry the administrator of --init (instead of the command
// line, which every local user can read).
inline constexpr char kAdminIdEnv[] = "LM_ADMIN_ID";
inline constexpr char kAdminPasswordEnv[] = "LM_ADMIN_PASSWORD";

// The "cmd" text of the "process start" record: every argument followed by a blank, the value
// of adminpwd (separate or joined with "=") replaced by the mask.
std::string MaskedCommandLine(const std::vector<std::string>& args);

// Set from the command-line option "log_replay": the admin API may replay journals.
extern bool g_log_replay;

// The offset in seconds a test clock file holds (one integer, surrounding blanks allowed);
// false when the file cannot be read or holds anything else.
bool ReadTestClockFile(const std::string& path, long* seconds);

// Runs the program; returns its exit status.
int ServerMain(int argc, char** argv);

}  // namespace lm
