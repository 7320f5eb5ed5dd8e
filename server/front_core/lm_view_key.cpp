/*
 * Defines each view name once, as a std::string built during static initialization, so another
 * source file's static initializers cannot count on these strings being constructed yet.
 */
#include "front_core/lm_view_key.h"

namespace lm::LmViewKey {

const std::string kAliveOrder = "lm_alive_order";
const std::string kLmOrder = "lm_order";
const std::string kLmExecOrder = "lm_exec_order";
const std::string kLmTrade = "lm_trade";
const std::string kLmPosition = "lm_position";
const std::string kLmAccount = "lm_account";
const std::string kLmBackAccount = "lm_back_account";
const std::string kLmFrontAccount = "lm_front_account";
const std::string kLmNotice = "lm_notice";
const std::string LmBank = "lm_bank";
const std::string kLmTransferLog = "lm_transfer_log";

}  // namespace lm::LmViewKey
