// What a statement builder hands to the adaptor besides the statement text.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "db/db_codec.h"
#include "db/db_field.h"

namespace lm {

struct StatementNotes {
  // Texts to replace by "***" in error texts: the literals of secret columns and, for
  // text values, the plain text.
  std::vector<std::string> secrets;
  // Set when a value had no literal; the statement must not run.
  bool missing_literal = false;
  std::string missing_column;

  // Appends the literal of one value to `sql` and its logged form to `log`.
  template <class C, class Tag>
  void Add(const char* column, const C& value, const std::string& literal, std::string* sql, std::string* log) {
    if (literal.empty() && !missing_literal) {
      missing_literal = true;
      missing_column = column;
    }
    *sql += literal;
    if constexpr (IsSecretTag<Tag>::value) {
      *log += "'***'";
      AddSecret(literal);
      if constexpr (std::is_constructible_v<std::string, const C&>) AddSecret(db_detail::TextOf(value));
    } else {
      *log += literal;
    }
  }

  void AddSecret(const std::string& text) {
    if (!text.empty()) secrets.push_back(text);
  }

  // The message of a statement that was not run for want of a literal.
  std::string MissingMessage() const {
    return "value of column " + missing_column + " cannot be written as an SQL literal";
  }
};

// Replaces every occurrence of each secret in `text` by "***".
void MaskSecrets(const std::vector<std::string>& secrets, std::string* text);

}  // namespace lm
