// Names of the views that components open on the front core's node database.
#pragma once

#include <string>

namespace lm::LmViewKey {

extern const std::string kAliveOrder;     // "lm_alive_order"
extern const std::string kLmOrder;        // "lm_order"
extern const std::string kLmExecOrder;    // "lm_exec_order"
extern const std::string kLmTrade;        // "lm_trade"
extern const std::string kLmPosition;     // "lm_position"
extern const std::string kLmAccount;      // "lm_account"
extern const std::string kLmBackAccount;  // "lm_back_account"
extern const std::string kLmFrontAccount; // "lm_front_account"
extern const std::string kLmNotice;       // "lm_notice"
extern const std::string LmBank;          // "lm_bank" (no k prefix, as every user spells it)
extern const std::string kLmTransferLog;  // "lm_transfer_log"

}  // namespace lm::LmViewKey
