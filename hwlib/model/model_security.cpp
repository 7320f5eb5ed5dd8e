/*
 * Builds the identity strings of the securities records and the cash effect of a trade. The GetKey
 * methods here join user_key with the record's own identifier, and Position reuses Symbol for that
 * part. Nothing is cached, so a key changes as soon as a field it is built from changes.
 */
#include "model/model_security.h"

namespace hwlib::security {

namespace {

std::string Join(std::string_view a, std::string_view b) {
  std::string key;
  key.reserve(a.size() + 1 + b.size());
  key.append(a).append("|").append(b);
  return key;
}

std::string SymbolOf(const NString& exchange_id, const NString& instrument_id) {
  std::string symbol(exchange_id);
  symbol.append(".").append(std::string_view(instrument_id));
  return symbol;
}

// The 64-bit sum has eleven digits for every n from 0 to the int32_t maximum, so those serials
// sort as text in number order: 7 gives 10000000007.
std::string Serial(int32_t n) { return std::to_string(10000000000LL + static_cast<int64_t>(n)); }

}  // namespace

std::string Order::Symbol() const { return SymbolOf(exchange_id, instrument_id); }
std::string Order::GetKey() const { return Join(user_key, order_id); }

std::string Trade::Symbol() const { return SymbolOf(exchange_id, instrument_id); }
std::string Trade::GetKey() const {
  return Join(user_key, trade_key_b.empty() ? trade_key_a : trade_key_b);
}
double Trade::balance() const {
  if (direction == Direction::INVALID) return std::numeric_limits<double>::quiet_NaN();
  // volume is converted to double before the multiplication, so the product cannot overflow
  // int32_t.
  double amount = volume * price;
  return direction == Direction::BUY ? amount + fee : amount - fee;
}

std::string Position::Symbol() const { return SymbolOf(exchange_id, instrument_id); }
std::string Position::GetKey() const { return Join(user_key, Symbol()); }

std::string Account::GetKey() const { return Join(user_key, currency); }

std::string Bank::GetKey() const { return Join(user_key, bank_key_b.empty() ? bank_key_a : bank_key_b); }

std::string TransferLog::GetKey() const {
  if (transfer_seq >= 0) return Join(user_key, Serial(transfer_seq));
  return Join(Join(user_key, Serial(transfer_serial)), transfer_text);
}

std::string Notice::GetKey() const { return Join(user_key, notice_id); }

}  // namespace hwlib::security
