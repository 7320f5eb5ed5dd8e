// Type byte of a message on the process queues: a command's aid (1, 3-15, 17-33, 35,
// 41-47), a data record (below) or the parent's exit request.
#pragma once

#include <cstdint>

namespace hwlib::future {

inline constexpr uint8_t QUOTE_TYPE_ID = 0xF1;
inline constexpr uint8_t SELF_CLOSE_TYPE_ID = 0xF2;
inline constexpr uint8_t EXEC_ORDER_TYPE_ID = 0xF3;
inline constexpr uint8_t NOTICE_TYPE_ID = 0xF4;
inline constexpr uint8_t BANK_BALANCE_TYPE_ID = 0xF5;
inline constexpr uint8_t TRANSFER_TYPE_ID = 0xF6;
inline constexpr uint8_t BANK_TYPE_ID = 0xF7;
inline constexpr uint8_t RATE_TYPE_ID = 0xF8;
inline constexpr uint8_t TRADE_TYPE_ID = 0xF9;
inline constexpr uint8_t ORDER_TYPE_ID = 0xFA;
inline constexpr uint8_t POSITION_DETAIL_TYPE_ID = 0xFB;
inline constexpr uint8_t POSITION_TYPE_ID = 0xFC;
inline constexpr uint8_t ACCOUNT_TYPE_ID = 0xFD;
inline constexpr uint8_t LOGIN_TYPE_ID = 0xFE;
// The parent asks the gateway to end; the receiver looks at nothing but this byte.
inline constexpr uint8_t EXIT_TYPE_ID = 0xFF;

}  // namespace hwlib::future
