// The envelopes of the messages the server sends a client: a reply named by its "aid", the
// notice inside "rtn_data" and the session pack. Their members are written in a fixed order
// and every text is JSON-escaped, so any value gives valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hwlib::future::kdp {

// A reply {"aid":"<aid>",...} whose members follow in the order they are added, written
// compact (no blanks).
class AidReply {
 public:
  // Starts the reply named aid.
  explicit AidReply(std::string_view aid);

  // Adds key with a value that is already one complete JSON text (a record, array or string
  // written by a serialiser); the text is taken as it is.
  AidReply& Raw(std::string_view key, std::string_view json);
  // Adds key with a whole number.
  AidReply& Int(std::string_view key, int64_t value);
  // Adds key with a string value.
  AidReply& String(std::string_view key, std::string_view value);

  // The reply's text; the reply may still be extended after.
  std::string Text() const;

 private:
  void Key(std::string_view key);

  std::string text_;
};

// One notice as the client sees it, under "rtn_data" / "notify" / "<id>".
struct NoticeFields {
  std::string_view id;  // "N" and the session's notice counter
  std::string_view type;
  std::string_view level;
  std::string_view broker_id;
  std::string_view account_id;
  int64_t session_id = 0;
  int32_t error_code = 0;  // the code as the server raised it
  int32_t code = 0;        // the code the client is shown
  std::string_view content;
  // The order the notice is about, named by a member of its own (e.g. "order_id": its id), so
  // that a reader need not read it out of the content; left out when either is empty.
  std::string_view named_key;
  std::string_view named_id;
  // A record attached under its own key (e.g. "order", "trade"), as JSON object text; left
  // out when either is empty.
  std::string_view record_key;
  std::string_view record_json;
};

// {"aid":"rtn_data","data":[{"notify":{"<id>":{"type":...,"level":...,"broker_id":...,
// "account_id":...,"session_id":...,"error_code":...,"code":...,"content":...[,"<named_key>":<named_id>]
// [,"<record_key>":<record_json>]}}}]}
std::string MakeNotice(const NoticeFields& notice);

// The session pack sent right after a successful login:
// {"aid": "rtn_data","data" : [{"trade":{"<user>":{"session":{"user_id" : "<user>",
// "trading_day" : "<day>","backend" : "LM"}}}}]}. Both values are JSON-escaped, so every user
// key gives valid JSON; the text has no length limit.
std::string MakeSessionPack(std::string_view user_key, std::string_view trading_day);

}  // namespace hwlib::future::kdp
