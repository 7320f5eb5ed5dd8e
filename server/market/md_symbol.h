// Instrument names: every spelling a broker or user writes brought to the one key form,
// exchange id "." instrument id, and the exchange of a product.
#pragma once

#include <memory>
#include <string>

#include "trading_client/jr_api.h"

namespace lm {

// The normalised symbol of name, or "" when it cannot be placed on an exchange.
std::string GetSymbol(const std::string& name, const std::shared_ptr<hwlib::TradingNodeDb>& db);

// The exchange of a product in db's product records (upper case first, then lower case;
// "IO" and "HO" are CFFEX), or "".
std::string GetProductExchangeID(const std::shared_ptr<hwlib::TradingNodeDb>& db, const std::string& product);

// Replaces, left to right, every occurrence of from in text by to; an empty from changes nothing.
void StringReplace(std::string& text, const std::string& from, const std::string& to);

// The product node whose product id is name's text before its first digit, or null.
std::shared_ptr<hwlib::ContentNode<hwlib::md::Product>> GetProductNode(
    const std::string& name, const std::shared_ptr<hwlib::TradingNodeDb>& db);

// Text of name before its first digit (all of it without a digit).
std::string TextBeforeDigit(const std::string& name);

}  // namespace lm
