/*
 * Ties account and login rows to their database tables. Each struct pairs a TABLENAME with a
 * serialize template that hands a visitor one Col per column, so a single list serves whatever the
 * visitor does, in the order of the chain. The id is a plain member that starts at -1 and stays
 * out of the lists. Rows point at each other by number, as with group_id and role_id, and nothing
 * here checks that the target exists. The words for the two enums come from the GetEnumStringMap
 * specializations declared at the end.
 */
#pragma once
// Records of users, groups, roles, traders and login records, with their
// table names and column lists.

#include <map>
#include <string>

#include "db_tables/column.h"
#include "serialize/enum_string_map.h"

namespace lm {

// BACKEND is 0, so a zeroed value reads as a real type; Trader therefore starts from INVALID
// explicitly.
enum class TraderType : int { BACKEND = 0, FRONT = 1, INVALID = 2 };
// FAILED is also the default in UserLoginRecord, so a record that is never marked counts as a
// failed login.
enum class UserLoginResultType : int { FAILED = 0, SUCCEEDED = 1 };

struct Role {
  static constexpr const char* TABLENAME = "Role";
  long id = -1;
  std::string role_name;
  std::string role_description;
  long permission = 0;
  bool deleted = false;

  // V needs an operator& that takes a Col and returns something that accepts the next one. The
  // method is not const, so a const row cannot be passed through it.
  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("role_name", role_name) & Col<Text>("role_description", role_description) &
        Col<Integer>("permission", permission) & Col<Boolean>("deleted", deleted);
  }
};

struct Group {
  // GROUP is a reserved word in SQL, so a statement that uses this name has to quote it.
  static constexpr const char* TABLENAME = "Group";
  long id = -1;
  // Starts at 0, while User and Trader start in group 1; a fresh group is not placed under their
  // default group.
  long parent_group_id = 0;
  std::string group_name;
  bool deleted = false;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Integer>("parent_group_id", parent_group_id) & Col<Text>("group_name", group_name) &
        Col<Boolean>("deleted", deleted);
  }
};

struct User {
  static constexpr const char* TABLENAME = "User";
  long id = -1;
  std::string user_name;
  std::string password;  // bcrypt hash, never the password itself
  std::string alias_name;
  // A user saved with the defaults lands in group 1 with role 1.
  long group_id = 1;
  long role_id = 1;
  long permission_mask = 0;
  bool deleted = false;
  // Rises when the password is reset and when a deleted name is taken again: admin tokens
  // carry it, so one issued before is refused. Last column: older databases get it appended.
  long credential_epoch = 0;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    // Secret sets the password apart by type from the ordinary text columns; keep the wrapper when
    // editing the list.
    v & Col<Text>("user_name", user_name) & Col<Secret<Text>>("password", password) &
        Col<Text>("alias_name", alias_name) & Col<Integer>("group_id", group_id) &
        Col<Integer>("role_id", role_id) & Col<Integer>("permission_mask", permission_mask) &
        Col<Boolean>("deleted", deleted) & Col<Integer>("credential_epoch", credential_epoch);
  }
};

struct Trader {
  static constexpr const char* TABLENAME = "Trader";
  long id = -1;
  std::string trader_name;
  std::string password;  // bcrypt hash
  std::string alias_name;
  TraderType trader_type = TraderType::INVALID;
  long group_id = 1;
  long server_id = -1;
  bool deleted = false;
  int status = 0;
  std::string status_msg;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<Text>("trader_name", trader_name) & Col<Secret<Text>>("password", password) &
        Col<Text>("alias_name", alias_name) & Col<Enum>("trader_type", trader_type) &
        Col<Integer>("group_id", group_id) & Col<Integer>("server_id", server_id) &
        Col<Boolean>("deleted", deleted) & Col<Integer>("status", status) &
        Col<Text>("status_msg", status_msg);
  }
};

struct UserLoginRecord {
  // The table name is plural while the struct is singular, so one cannot be derived from the
  // other.
  static constexpr const char* TABLENAME = "UserLoginRecords";
  long id = -1;
  std::string login_user;
  long login_time = 0;
  UserLoginResultType login_result = UserLoginResultType::FAILED;
  std::string login_ip;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    // login_time is a plain long in memory but goes out as a TimeStamp column, not as an Integer.
    v & Col<Text>("login_user", login_user) & Col<TimeStamp>("login_time", login_time) &
        Col<Enum>("login_result", login_result) & Col<Text>("login_ip", login_ip);
  }
};

// Members stand in their own order; the column list binds the table.
struct TraderLoginRecords {
  static constexpr const char* TABLENAME = "TraderLoginRecords";
  long id = -1;
  std::string user_key;
  long backend_id = 0;
  long timestamp = 0;
  std::string client_ip;
  int client_port = 0;
  std::string client_app_id;
  std::string client_mac_address;
  std::string client_system_info;

  template <class V>
  void serialize(V& v) {
    using lm::db::Col;
    v & Col<TimeStamp>("timestamp", timestamp) & Col<Text>("user_key", user_key) &
        Col<Integer>("backend_id", backend_id) & Col<Text>("client_ip", client_ip) &
        Col<Integer>("client_port", client_port) & Col<Text>("client_app_id", client_app_id) &
        Col<Text>("client_mac_address", client_mac_address) &
        Col<Text>("client_system_info", client_system_info);
  }
};

}  // namespace lm

// Database words of the enumerations above (enum_words.cpp).
template <>
const std::map<lm::TraderType, const char*>& GetEnumStringMap<lm::TraderType>();
// A specialization must be declared before code instantiates the primary template for the same
// enum, hence its place beside the enum.
template <>
const std::map<lm::UserLoginResultType, const char*>& GetEnumStringMap<lm::UserLoginResultType>();
