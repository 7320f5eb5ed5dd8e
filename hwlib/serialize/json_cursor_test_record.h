// For tests: a record with a field of every kind the one-pass reader takes, and the
// comparison of that reader with the document path it stands in for (the unit test and the fuzz
// target share them).
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "serialize/json_cursor.h"
#include "serialize/serializer.h"

namespace brisk_serialize::testing {

enum class Side { kNone, kBuy, kSell };

struct Lot {
  int volume = 0;
  double price = 0;
  std::string id;
};

struct Rec {
  bool flag = false;
  int count = 7;
  long stamp = 0;
  double price = 1.5;
  std::string name = "n";
  char code = 'x';
  std::optional<long> maybe;
  Side side = Side::kNone;
  Side lenient = Side::kNone;
  std::vector<Lot> lots;
  std::list<std::shared_ptr<Lot>> shared_lots;
  std::set<std::string> tags;
  Lot lot;
  std::shared_ptr<Lot> extra_lot;
};

class TextSerializer : public brisk_serialize::Serializer<TextSerializer> {
 public:
  static constexpr bool kReadsTextInOnePass = true;
  static const std::map<Side, const char*>& Sides() {
    static const std::map<Side, const char*> sides = {{Side::kNone, "NONE"}, {Side::kBuy, "BUY"}, {Side::kSell, "SELL"}};
    return sides;
  }
  const std::map<Side, const char*>& DefineEnum(const Side&) { return Sides(); }
  void DefineStruct(Lot& l) {
    AddItem(l.volume, "volume");
    AddItem(l.price, "price");
    AddItem(l.id, "id");
  }
  void DefineStruct(Rec& r) {
    AddItem(r.flag, "flag");
    AddItem(r.count, "count");
    AddItem(r.stamp, "stamp");
    AddItem(r.price, "price");
    AddItem(r.name, "name");
    AddItem(r.code, "code");
    AddItem(r.maybe, "maybe");
    AddItemEnum(r.side, "side", Sides());
    AddItem(r.lenient, "lenient");
    AddItem(r.lots, "lots");
    AddItem(r.shared_lots, "shared_lots");
    AddItem(r.tags, "tags");
    AddItem(r.lot, "lot");
    AddItem(r.extra_lot, "extra_lot");
  }
};

struct Outcome {
  bool quick = false;     // the one-pass reader took the text
  bool document = false;  // the guarded in-place parse and ToVar took it
  std::string quick_form;
  std::string document_form;
};

// text read both ways, each into a default record; the forms written back to compare.
inline Outcome ReadBoth(const std::string& text) {
  TextSerializer s;
  Outcome out;
  Rec quick;
  JsonCursor c(text.data(), text.size());
  out.quick = s.ReadText(c, quick) && c.AtEnd();
  std::string buffer = text;
  rapidjson::Document doc;
  std::string err;
  Rec document;
  out.document = brisk_serialize::ParseGuardedInsitu<rapidjson::kParseNanAndInfFlag>(buffer.data(), &doc, &err) &&
                 s.ToVar(document, &doc);
  s.WriteString(quick, &out.quick_form);
  s.WriteString(document, &out.document_form);
  return out;
}

}  // namespace brisk_serialize::testing
