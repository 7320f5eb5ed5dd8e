/*
 * Turns an instrument name as written into an exchange-qualified symbol. GetSymbol passes dotted
 * names through, handles two Chinese markers on their own, and otherwise finds the exchange first
 * and then lets Spell rewrite the body in that exchange's letter case and digit style. The
 * exchange of a plain name comes from the product records; that of a combination is mostly read
 * off the shape of its second leg. An exchange that is not found travels up as an empty string.
 */
#include "market/md_symbol.h"

#include <algorithm>
#include <cctype>

#include "foundation/key_prefix.h"
#include "trading_client/trading_node_db.h"

namespace lm {
namespace {

// std::isdigit is undefined for negative values, and the bytes of Chinese text are negative where
// char is signed, hence the cast.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void EraseFirstDigit(std::string& text) {
  auto it = std::find_if(text.begin(), text.end(), IsDigit);
  if (it != text.end()) text.erase(it);
}

using ProductNode = std::shared_ptr<hwlib::ContentNode<hwlib::md::Product>>;

// The first product record whose id is product; keys are product "." exchange, so the
// candidates are contiguous from product ".".
ProductNode FindProduct(const std::shared_ptr<hwlib::TradingNodeDb>& db, const std::string& product) {
  const auto& map = db->GetReader(0)->GetNodeMap<hwlib::md::Product>();
  ProductNode found;
  // The dot in the prefix keeps product "m" from also matching the keys of "ma". The callback
  // cannot stop the walk, so the !found test is what keeps the first record.
  ForEachWithPrefix(map, product + ".", [&](const auto& node) {
    if (!found && node->content && node->content->ProductID() == product) found = node;
  });
  return found;
}

std::string ExchangeOfCombination(const std::shared_ptr<hwlib::TradingNodeDb>& db, const std::string& name) {
  const std::string leg2 = name.substr(name.find('&') + 1);
  if (leg2.find('-') != std::string::npos) return "DCE";
  if (leg2.size() > 6) return "CZCE";
  // Six characters fit both "rb2510" and "SR2509", so the length decides nothing and the product
  // records are asked.
  if (leg2.size() == 6) return GetProductExchangeID(db, TextBeforeDigit(leg2));
  auto digit = std::find_if(leg2.begin(), leg2.end(), IsDigit);
  // "SR509" has three characters from its first digit on and goes to CZCE; "m2509" has four and
  // goes to DCE.
  return leg2.end() - digit == 3 ? "CZCE" : "DCE";
}

// The body in the exchange's spelling.
std::string Spell(const std::string& exchange, const std::string& name, bool combination) {
  std::string body = name;
  if (exchange == "DCE") {
    body = Lower(body);
    // Lower has also lowered the option mark, which is raised again here: "M2509-C-3000" ends as
    // "m2509-C-3000".
    StringReplace(body, "-p-", "-P-");
    StringReplace(body, "-c-", "-C-");
    if (combination) {
      std::size_t space = body.find(' ');
      if (space != std::string::npos) body = Upper(body.substr(0, space)) + body.substr(space);
    }
  } else if (exchange == "SHFE" || exchange == "INE") {
    body = Lower(body);
    // "CU2509C80000" becomes "cu2509C80000": the first five characters stay lower and the rest is
    // raised. A six-character name such as "rb2510" stays in lower case.
    if (body.size() > 6) body = body.substr(0, 5) + Upper(body.substr(5));
  } else if (exchange == "CFFEX") {
    body = Upper(body);
  } else if (exchange == "CZCE") {
    body = Upper(body);
    if (!combination) {
      // "SR2509" has a digit at index 5 and becomes "SR509"; "SR509C5000" has a letter there, so
      // its year is already one digit.
      if (body.size() > 5 && IsDigit(body[5])) EraseFirstDigit(body);
    } else {
      // GetSymbol turns away combinations without a space, so one is found here. "SPD
      // SR2509&SR2601" becomes "SPD SR509&SR601".
      std::size_t space = body.find(' ');
      std::size_t amp = body.find('&');
      std::string prefix = body.substr(0, space + 1);
      std::string leg1 = body.substr(space + 1, amp - space - 1);
      std::string leg2 = body.substr(amp + 1);
      if (leg1.size() > 5) EraseFirstDigit(leg1);
      if (leg2.size() > 5) EraseFirstDigit(leg2);
      body = prefix + leg1 + "&" + leg2;
    }
  }
  return body;
}

}  // namespace

std::string TextBeforeDigit(const std::string& name) {
  return std::string(name.begin(), std::find_if(name.begin(), name.end(), IsDigit));
}

void StringReplace(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains from is not
  // replaced again and the loop ends.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string GetProductExchangeID(const std::shared_ptr<hwlib::TradingNodeDb>& db, const std::string& product) {
  const std::string upper = Upper(product);
  if (upper == "IO" || upper == "HO") return "CFFEX";
  if (auto node = FindProduct(db, upper)) return node->content->ExchangeID();
  if (auto node = FindProduct(db, Lower(product))) return node->content->ExchangeID();
  return "";
}

// Takes the letters as written, unlike GetProductExchangeID, which tries both cases: "RB2510" does
// not find a record "rb".
ProductNode GetProductNode(const std::string& name, const std::shared_ptr<hwlib::TradingNodeDb>& db) {
  return FindProduct(db, TextBeforeDigit(name));
}

std::string GetSymbol(const std::string& name, const std::shared_ptr<hwlib::TradingNodeDb>& db) {
  if (name.find('.') != std::string::npos) return name;
  for (const auto& [marker, prefix] : {std::pair<const char*, const char*>{"指数", "LT.i@"}, {"主连", "LT.m@"}}) {
    std::size_t at = name.find(marker);
    if (at != std::string::npos) {
      const std::string product = name.substr(0, at);
      return prefix + GetProductExchangeID(db, product) + "." + product;
    }
  }
  const bool combination = name.find('&') != std::string::npos;
  std::string exchange;
  if (combination) {
    if (name.find(' ') == std::string::npos) return "";
    exchange = ExchangeOfCombination(db, name);
  } else {
    exchange = GetProductExchangeID(db, TextBeforeDigit(name));
  }
  if (exchange.empty()) return "";
  return exchange + "." + Spell(exchange, name, combination);
}

}  // namespace lm
