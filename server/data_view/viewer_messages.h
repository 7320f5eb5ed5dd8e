// Records of the viewer protocol: the commands a table viewer sends (one JSON object per
// frame, besides the text "ping") and the replies of "get_config" and "validate_expressions".
// Their JSON mapping is PerspectiveSerializer (viewer_messages_json.h).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "live_table/live_view.h"

namespace lm::ptdb {

// "id" and "cmd" ("init", "table_method", "view", "view_method") of every command.
struct PerspectiveCommand {
  int id = 0;
  std::string cmd;
};

// "columns", "schema", "make_port", "size" of a hosted table.
struct PerspectiveCommandTableMethod {
  int id = 0;
  std::string cmd;
  std::string name;
  std::string method;
  bool subscribe = false;
};

struct PerspectiveCommandTableMethodValidateExpressions : PerspectiveCommandTableMethod {
  std::vector<std::vector<std::string>> args;  // the first list holds the expressions
};

struct PerspectiveCommandViewMethod {
  int id = 0;
  std::string cmd;
  std::string name;
  std::string method;
};

// "on_update" and "remove_update".
struct PerspectiveCommandViewMethodUpdate : PerspectiveCommandViewMethod {
  int callback_id = 0;
};

// "get_min_max": the column is the first element of "args".
struct PerspectiveCommandViewMethodGetMinMax : PerspectiveCommandViewMethod {
  std::string column_name;
};

struct ToColumnsArg {
  long start_row = 0;
  long start_col = 0;
  long end_row = 0;
  long end_col = 0;
  bool id = false;
  bool leaves_only = false;
};

// "to_json", "to_csv", "to_columns": the first argument is the window.
struct PerspectiveCommandViewMethodToColumns : PerspectiveCommandViewMethod {
  std::vector<ToColumnsArg> args;
};

// One filter, in JSON the array [column, operator, term?].
struct InputFilter {
  std::string column_name;
  std::string filter_op_str;
  std::variant<std::monostate, std::string, bool, double, std::vector<std::string>> filter_term;
};

struct ViewConfigInput {
  std::vector<std::string> columns;
  std::vector<std::string> group_by;
  std::vector<std::string> split_by;
  std::map<std::string, std::string> aggregates;
  std::vector<std::vector<std::string>> sort;
  std::vector<InputFilter> filter;
  std::vector<std::string> expressions;
};

// "view": makes the view view_name of the table table_name.
struct PerspectiveCommandView {
  int id = 0;
  std::string cmd;
  std::string table_name;
  std::string view_name;
  ViewConfigInput config;
};

// Reply data of "get_config" (written only).
struct ViewConfig {
  struct Expression {
    std::string alias;
    std::string expression;
    std::string parsed_expression;
    std::vector<std::pair<std::string, std::string>> column_ids;
  };
  std::shared_ptr<live_table::ViewConfig> config;
  std::vector<Expression> expressions;
};

struct ExpressionError {
  std::string error_message;
  long line = 0;
  long column = 0;
};

// Reply data of "validate_expressions".
struct ValidateExpressions {
  std::map<std::string, std::string> expression_alias;
  std::map<std::string, std::string> expression_schema;
  std::map<std::string, ExpressionError> errors;
};

}  // namespace lm::ptdb
