// Small record types for the node database's tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nodedb/node_db.h"

namespace nodedb_test {

struct Item {
  std::string id;
  int value = 0;
  std::string group;
  std::string GetKey() const { return id; }
};

struct Note {
  std::string id;
  std::string text;
  std::string GetKey() const { return id; }
};

using TestDb = hwlib::NodeDb<Item, Note>;
using ItemNode = hwlib::ContentNode<Item>;
using ItemNodePtr = std::shared_ptr<ItemNode>;

inline std::shared_ptr<const Item> MakeItem(std::string id, int value, std::string group = "") {
  return std::make_shared<const Item>(Item{std::move(id), value, std::move(group)});
}

inline std::shared_ptr<const Note> MakeNote(std::string id, std::string text = "") {
  return std::make_shared<const Note>(Note{std::move(id), std::move(text)});
}

// Keys of a node collection, in its order.
template <typename Nodes>
std::vector<std::string> KeysOf(const Nodes& nodes) {
  std::vector<std::string> keys;
  for (const auto& node : nodes) keys.push_back(node->key);
  return keys;
}

// Keys of a node map (or index), in its order.
template <typename Map>
std::vector<std::string> MapKeys(const Map& map) {
  std::vector<std::string> keys;
  for (const auto& [key, node] : map) keys.emplace_back(key);
  return keys;
}

}  // namespace nodedb_test

// Compiled once, in nodedb_test_records.cpp.
extern template class hwlib::NodeDb<nodedb_test::Item, nodedb_test::Note>;
HWLIB_NODEDB_VIEWS(extern, nodedb_test::Item);
HWLIB_NODEDB_VIEWS(extern, nodedb_test::Note);
HWLIB_NODEDB_RECORD(extern, nodedb_test::TestDb, nodedb_test::Item);
HWLIB_NODEDB_RECORD(extern, nodedb_test::TestDb, nodedb_test::Note);
