/*
 * Translates a notice code through one switch; a code without a case, such as
 * CHANGE_PASSWORD_FAILED (1021), comes back unchanged.
 */
#include "trade_core/front_session_base.h"

namespace lm {

int32_t ReservedErrorCode(int32_t code) {
  switch (code) {
    case LOGIN_SUCCESS: return 324;
    case LOGIN_RESERVED_1012:
    case LOGIN_RESERVED_1013: return 140;
    case LOGIN_WRONG_PASSWORD: return 345;
    case CHANGE_PASSWORD_SUCCESS: return 326;
    case TRADE_NOTICE: return 331;
    case TRADE_RESERVED_3030: return 325;
    default: return code;
  }
}

}  // namespace lm
