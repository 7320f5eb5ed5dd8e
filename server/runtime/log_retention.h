// Removal of old day folders (yyyymmdd) under the log directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace jotlog {
class Logger;
}  // namespace jotlog

namespace lm {

// Removes every folder of log_dir named by a calendar date (exactly eight digits) lying more than
// retention_days before trading_day, except today's folder (today_yyyymmdd), own_folder (the one
// this process logs and journals into, however old) and the folder holding the journal run that
// a restart on trading_day would replay. That folder is journal_folder when the caller knows it
// (an empty path: a restart replays no journal), else found by reading the journals. Names that
// are not a calendar date and plain files are left alone, the former with a warning. Nothing
// happens when trading_day is 0 or not a date, or when the journals cannot be read. Failures are
// logged; nothing is reported to the caller.
void RollLogFolders(const std::string& log_dir, int trading_day, int retention_days, int today_yyyymmdd,
                    jotlog::Logger& logger, const std::filesystem::path& own_folder = {},
                    const std::optional<std::filesystem::path>& journal_folder = std::nullopt);

}  // namespace lm
