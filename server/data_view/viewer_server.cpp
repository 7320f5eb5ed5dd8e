/*
 * Answers a table viewer's JSON messages over a WebSocket and tells it when a table changes. A
 * message goes from the transport's handler to ProcessCommand, which reads the command name and
 * id; Dispatch then reads the same document again as that command's own record and picks the
 * handler, whose string is the reply. The shared state is three collections: tables, views and
 * listeners. HostTable has to name a table before a "view" command can use it, and later commands
 * find the view by its name. Changes take the other path: the subscription made in HostTable calls
 * OnDataFrameUpdated, which writes to the listeners that "on_update" added.
 */
#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>

#include <rapidjson/document.h>

#include "data_view/data_service.h"
#include "data_view/data_view_definition.h"
#include "data_view/expression_rewrite.h"
#include "data_view/view_bounds.h"
#include "data_view/viewer_server_impl.h"
#include "data_view/viewer_messages_json.h"
#include "live_table/live_table.h"
#include "serialize/json_guard.h"

namespace lm::ptdb {

namespace {

// An array rather than a pointer, so that sizeof gives its length: 6 with the terminating zero,
// and Listen cuts off 6 - 1 = 5 characters.
constexpr const char kUnixPrefix[] = "unix:";
// Row-data replies grow large; their documents take memory in big chunks.
constexpr size_t kReplyChunkBytes = 65536;

using Document = rapidjson::Document;

// Reply documents: {"id": id} with "data" added by the caller.
Document NewReply(int id) {
  Document reply;
  // A new Document is null, and AddMember needs an object.
  reply.SetObject();
  reply.AddMember("id", id, reply.GetAllocator());
  return reply;
}

// Data must come from reply's allocator or live until this returns, because AddMember takes the
// value over without copying it. The document is turned into text here, so nothing may be added to
// it afterwards.
std::string Finish(Document& reply, rapidjson::Value data) {
  reply.AddMember("data", data, reply.GetAllocator());
  return JsonObjToString(reply);
}

// {"id":id,"data":<the record as the serializer writes it>}.
template <typename Record>
std::string RecordReply(int id, Record& record) {
  PerspectiveSerializer serializer;
  serializer.FromVar(record);
  Document reply = NewReply(id);
  // The record was written into the serializer's own document, which has another allocator, so it
  // is deep-copied into the reply's.
  rapidjson::Value data(*serializer.doc, reply.GetAllocator());
  return Finish(reply, std::move(data));
}

std::string IntReply(int id, int64_t value) {
  Document reply = NewReply(id);
  return Finish(reply, rapidjson::Value(value));
}

// Reads a record from the parsed message; the house rule keeps what was read before a
// mismatching member, so a failed read still dispatches.
template <typename Record>
Record ReadRecord(Document* doc) {
  // A message that is not an object yields the record with its defaults.
  Record record;
  if (doc->IsObject()) {
    PerspectiveSerializer serializer(doc);
    serializer.ToVar(record);
  }
  return record;
}

// A window that leaves out "end_row" or "end_col" reaches to the view's last row or column,
// as the viewer's own API documents; the record alone reads a missing bound as 0.
PerspectiveCommandViewMethodToColumns ReadWindowCommand(Document* doc) {
  // The record cannot tell a missing bound from a written 0, so the raw JSON is looked at again.
  // With {"start_row":10} on a view of 40 rows, end_row is set to -1 here and MakeWindow makes it
  // 40; a written "end_row":0 stays 0.
  auto command = ReadRecord<PerspectiveCommandViewMethodToColumns>(doc);
  // The front() calls below need at least one window in the record, whatever the JSON holds.
  if (command.args.empty() || !doc->IsObject()) return command;
  auto args = doc->FindMember("args");
  if (args == doc->MemberEnd() || !args->value.IsArray() || args->value.Empty() || !args->value[0].IsObject()) {
    return command;
  }
  const rapidjson::Value& window = args->value[0];
  if (!window.HasMember("end_row")) command.args.front().end_row = -1;
  if (!window.HasMember("end_col")) command.args.front().end_col = -1;
  return command;
}

// Saturates instead of wrapping: where long has 64 bits, 3000000000 becomes 2147483647.
int32_t Clamp32(long value) {
  return static_cast<int32_t>(std::clamp<long>(value, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
}

// The first window of "args" bounded by the view (no window: everything); the bounds then
// fit int32.
ToColumnsArg MakeWindow(const PerspectiveView& view, const PerspectiveCommandViewMethodToColumns& command) {
  // The -1 ends stand for "to the last" and are resolved below, so a command without a window
  // covers the whole view.
  ToColumnsArg window{0, 0, -1, -1, false, false};
  if (!command.args.empty()) window = command.args.front();
  const long rows = view.RowCount();
  // A view with Sides() above zero takes one column index more than it counts: with 5 columns the
  // largest end_col is 6, without sides it is 5.
  const long limit = view.Sides() > 0 ? view.ColumnCount() + 1L : view.ColumnCount();
  // Starts are raised to 0 but not lowered to the end: start_row 50 on 40 rows gives the window 50
  // to 40.
  window.start_row = Clamp32(std::max(window.start_row, 0L));
  window.start_col = Clamp32(std::max(window.start_col, 0L));
  // A negative end and one past the view both become the view's own bound, so on 40 rows -1 and
  // 500 each give 40.
  window.end_row = window.end_row < 0 || window.end_row > rows ? rows : window.end_row;
  window.end_col = window.end_col < 0 || window.end_col > limit ? limit : window.end_col;
  return window;
}

// Refusal of a window that holds too many cells, or "" when it may be written.
std::string WindowTooLarge(const ToColumnsArg& w) {
  // Takes a window that MakeWindow has already resolved; with an end still at -1 the differences
  // would not be cell counts.
  return ReplyCellsTooMany(w.end_row - w.start_row, w.end_col - w.start_col);
}

// "to_json" (an array of rows) or "to_columns" (an object of columns), filled in place.
std::string RowDataReply(const PerspectiveView& view, const PerspectiveCommandViewMethodToColumns& command,
                         bool columns) {
  const ToColumnsArg w = MakeWindow(view, command);
  // Refused before a document is made, so a window that is too big costs no memory for its cells.
  if (std::string refusal = WindowTooLarge(w); !refusal.empty()) return MakeErrorResponse(command.id, refusal);
  // The document only borrows this pool. It is declared first so that it is destroyed last, after
  // the document that points into it.
  rapidjson::MemoryPoolAllocator<> pool(kReplyChunkBytes);
  Document reply(&pool);
  reply.SetObject();
  // Both members are in place before the fill, which gets a pointer to the "data" value; adding a
  // member to reply later could move the members and leave that pointer stale.
  reply.AddMember("id", command.id, reply.GetAllocator());
  reply.AddMember("data", rapidjson::Value(columns ? rapidjson::kObjectType : rapidjson::kArrayType),
                  reply.GetAllocator());
  // The two fill methods take the same arguments, so one call serves both formats. The empty
  // "data" made above has to match the choice: an object for ToColumns, an array for ToJson.
  const auto fill = columns ? &PerspectiveView::ToColumns : &PerspectiveView::ToJson;
  (view.*fill)(&reply, &reply["data"], Clamp32(w.start_row), Clamp32(w.end_row), Clamp32(w.start_col),
               Clamp32(w.end_col), w.id, w.leaves_only);
  std::string text = JsonObjToString(reply);
  // The cell bound limits how many values there are, not how long they are, so the size can be
  // judged only on the finished text.
  if (text.size() > kMaxReplyBytes) return MakeErrorResponse(command.id, ReplyTooLarge());
  return text;
}

// Compares the sessions and not the weak references. Two expired references both lock to null and
// so count as the same session, which lets the end of one expired session clear the listeners of
// others that have expired too.
bool SameSession(const std::weak_ptr<hwlib::WebsocketSession>& a, const std::weak_ptr<hwlib::WebsocketSession>& b) {
  return a.lock() == b.lock();
}

void PrintMessage(const std::string& text) {
  // Written by length, so a zero byte in the text does not cut it short; the flush makes the line
  // appear at once even when stdout is a pipe or a file.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

std::string MakeResponse(int id, const std::vector<std::string>& texts) {
  Document reply = NewReply(id);
  rapidjson::Value data(rapidjson::kArrayType);
  for (const std::string& text : texts) {
    // Each text is copied into the reply by its length, so zero bytes inside it survive. An empty
    // list gives "data":[].
    data.PushBack(rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), reply.GetAllocator()),
                  reply.GetAllocator());
  }
  return Finish(reply, std::move(data));
}

std::string MakeErrorResponse(int id, const std::string& message) {
  Document reply = NewReply(id);
  // An error reply has "error" in place of "data", which is why it does not go through Finish.
  reply.AddMember("error",
                  rapidjson::Value(message.data(), static_cast<rapidjson::SizeType>(message.size()),
                                   reply.GetAllocator()),
                  reply.GetAllocator());
  return JsonObjToString(reply);
}

std::shared_ptr<PerspectiveServer> PerspectiveServer::Create(boost::asio::io_context* io, const std::string& address,
                                                             const std::string& port, jotlog::Logger* logger,
                                                             std::string* err) {
  jotlog::Logger fallback;
  // The server has to be owned by a shared_ptr: HostTable calls weak_from_this, which gives an
  // empty reference for an object that is not, and no notice would then be sent.
  auto server = std::make_shared<PerspectiveServerImpl>(io, logger != nullptr ? *logger : fallback);
  if (!server->Listen(address, port, err)) return nullptr;
  return server;
}

PerspectiveServerImpl::PerspectiveServerImpl(boost::asio::io_context* io, jotlog::Logger& logger)
    : io_context(io), ws_server(hwlib::WebsocketServer::Create(io, logger)) {
  // The transport is released with this object and calls no handler after, so the plain
  // pointer cannot dangle.
  ws_server->SetMessageHandler([this](std::weak_ptr<hwlib::WebsocketSession> session, const std::string& text) {
    // The locked pointer keeps the session alive while the command runs and its reply is sent. A
    // session that is already gone has its message dropped without being run.
    auto locked = session.lock();
    if (!locked) return;
    std::string reply = ProcessCommand(session, text);
    if (!reply.empty()) locked->SendText(reply);
  });
  ws_server->SetCloseHandler([this](std::weak_ptr<hwlib::WebsocketSession> session) { OnWsSessionEnd(session); });
}

bool PerspectiveServerImpl::Listen(const std::string& address, const std::string& port, std::string* err) {
  // rfind with position 0 tests only the start of the string. "unix:/tmp/v" loses its first 5
  // characters and listens on "/tmp/v".
  if (address.rfind(kUnixPrefix, 0) == 0) return ws_server->ListenLocal(address.substr(sizeof(kUnixPrefix) - 1), err);
  return ws_server->Listen(address.empty() ? kViewerDefaultAddress : address, port, err);
}

void PerspectiveServerImpl::HostTable(std::shared_ptr<DataFrame> frame, const std::string& name) {
  auto table = std::dynamic_pointer_cast<DataFrameImpl>(frame);
  if (!table) return;
  // Only the name is rebound. Views and listeners of an earlier table under this name stay as they
  // are, and since listeners are matched by table and not by name, they still follow the earlier
  // one.
  tables[name] = table;
  // A weak reference: the table may outlive this server and keep calling.
  std::weak_ptr<PerspectiveServerImpl> self = weak_from_this();
  // The callback is handed to the table itself; a shared_ptr captured in it could keep the table
  // alive through its own subscription.
  std::weak_ptr<DataFrameImpl> weak_table = table;
  table->SubscribeUpdate("SERVER", [self, weak_table] {
    auto server = self.lock();
    auto changed = weak_table.lock();
    if (server && changed) server->OnDataFrameUpdated(changed);
  });
}

void PerspectiveServerImpl::OnDataFrameUpdated(const std::shared_ptr<DataFrameImpl>& table) {
  // Sending can close a session (outbound cap) and so run the close handler, which edits
  // the listeners: walk a copy.
  const std::vector<UpdateListener> current = listeners;
  for (const UpdateListener& listener : current) {
    // Compares pointers, so a table hosted under two names is still one table here.
    if (listener.table != table) continue;
    auto session = listener.session.lock();
    if (!session) continue;
    // The notice carries the id of the "on_update" request and not its callback_id: a request with
    // id 7 gets {"id":7,"data":{"port_id":0}} on each change.
    Document notice = NewReply(listener.id);
    rapidjson::Value data(rapidjson::kObjectType);
    data.AddMember("port_id", 0, notice.GetAllocator());
    session->SendText(Finish(notice, std::move(data)));
  }
}

void PerspectiveServerImpl::OnWsSessionEnd(std::weak_ptr<hwlib::WebsocketSession> session) {
  // Only listeners go. Views belong to no session and stay under their names for other connections
  // and later ones.
  std::erase_if(listeners, [&](const UpdateListener& l) { return SameSession(l.session, session); });
}

std::string PerspectiveServerImpl::ProcessCommand(std::weak_ptr<hwlib::WebsocketSession> session,
                                                  const std::string& text) {
  // Tested before parsing, because the bare word ping is not JSON.
  if (text == "ping") return "pong";
  Document doc;
  PerspectiveCommand envelope;
  std::string why;
  // The flag lets NaN and Inf through as numbers. Replies to refused text carry id 0, since no id
  // could be read from it.
  if (!brisk_serialize::ParseGuarded<rapidjson::kParseNanAndInfFlag>(text, &doc, &why)) {
    // Nesting, bytes that are not UTF-8 and zero bytes are refused aloud; other text that
    // is not JSON is only printed, as it always was.
    if (why.rfind("not one JSON value", 0) != 0) return MakeErrorResponse(0, why);
  }
  // A message that parses but is not an object, such as an array, is printed and left unanswered
  // as well. The envelope is read outside the try block, so its id is there for the error reply.
  if (doc.IsObject()) {
    PerspectiveSerializer serializer(&doc);
    serializer.ToVar(envelope);
  } else {
    PrintMessage(text);
    return std::string();
  }
  try {
    // An exception from a handler ends this one command with an error reply and does not reach the
    // transport's callback.
    return Dispatch(session, text, &doc, envelope.cmd, envelope.id);
  } catch (const std::exception& e) {
    return MakeErrorResponse(envelope.id, e.what());
  }
}

std::string PerspectiveServerImpl::Dispatch(const std::weak_ptr<hwlib::WebsocketSession>& session,
                                            const std::string& text, rapidjson::Document* message,
                                            const std::string& cmd, int32_t id) {
  Document& doc = *message;
  // The viewer gets {"id":1,"data":["wait_for_response"]} for an "init" with id 1.
  if (cmd == "init") return MakeResponse(id, {"wait_for_response"});
  if (cmd == "view") return ProcessView(ReadRecord<PerspectiveCommandView>(&doc));
  if (cmd == "table_method") {
    // The record gives the table's name and the method. A method with arguments of its own reads
    // the message once more, as its own record type.
    auto command = ReadRecord<PerspectiveCommandTableMethod>(&doc);
    auto it = tables.find(command.name);
    if (it == tables.end()) return std::string();
    const std::shared_ptr<DataFrameImpl>& table = it->second;
    const std::string& method = command.method;
    if (method == "columns") return MakeResponse(id, table->GetColumnNameList());
    if (method == "schema") return ProcessTableMethodSchema(table, command);
    if (method == "make_port") return ProcessTableMethodMakePort(table, command);
    if (method == "size") return ProcessTableMethodSize(table, command);
    if (method == "validate_expressions") {
      return ProcessTableMethodValidateExpression(
          table, ReadRecord<PerspectiveCommandTableMethodValidateExpressions>(&doc));
    }
    PrintMessage(text);
    // An unknown method is both printed and answered, whereas the unknown table name above ends in
    // silence.
    return MakeErrorResponse(id, "table method \"" + method + "\" is not supported");
  }
  if (cmd == "view_method") {
    auto command = ReadRecord<PerspectiveCommandViewMethod>(&doc);
    auto it = views.find(command.name);
    if (it == views.end()) return std::string();
    // A copy and not a reference into the map: "delete" erases the entry while the view is still
    // in use by this call.
    std::shared_ptr<PerspectiveView> view = it->second;
    const std::string method = command.method;
    if (method == "schema") return ProcessViewMethodSchema(view, command);
    if (method == "expression_schema") return ProcessViewMethodExpressionSchema(view, command);
    if (method == "num_columns") return ProcessViewMethodNumColumns(view, command);
    if (method == "num_rows") return ProcessViewMethodNumRows(view, command);
    if (method == "get_config") return ProcessViewMethodGetConfig(view, command);
    if (method == "get_min_max") {
      return ProcessViewMethodGetMinMax(view, ReadRecord<PerspectiveCommandViewMethodGetMinMax>(&doc));
    }
    if (method == "on_update") {
      // The session goes along because a listener belongs to the connection that asked for it.
      return ProcessViewMethodOnUpdate(session, view, ReadRecord<PerspectiveCommandViewMethodUpdate>(&doc));
    }
    if (method == "remove_update") {
      return ProcessViewMethodRemoveUpdate(session, view, ReadRecord<PerspectiveCommandViewMethodUpdate>(&doc));
    }
    if (method == "delete") return ProcessViewMethodDelete(view, command);
    if (method == "to_json") return ProcessViewMethodToJson(view, ReadWindowCommand(&doc));
    if (method == "to_csv") return ProcessViewMethodToCsv(view, ReadWindowCommand(&doc));
    if (method == "to_columns") {
      return ProcessViewMethodToColumns(view, ReadWindowCommand(&doc));
    }
    if (method == "column_paths") return MakeResponse(id, view->GetColumnPaths());
    PrintMessage(text);
    return MakeErrorResponse(id, "view method \"" + method + "\" is not supported");
  }
  PrintMessage(text);
  return MakeErrorResponse(id, "command \"" + cmd + "\" is not supported");
}

namespace {

// Refusal of a view configuration above the bounds, or "".
std::string ConfigTooLarge(const ViewConfigInput& input) {
  // The ptdb:: qualifier is needed: the plain name would find this one-argument function, which
  // hides the outer one. Expressions are not counted here; ExpressionsTooMany bounds them.
  return ptdb::ConfigTooLarge({{"group_by", input.group_by.size()}, {"split_by", input.split_by.size()}},
                              {{"columns", input.columns.size()},
                               {"aggregates", input.aggregates.size()},
                               {"sort", input.sort.size()},
                               {"filter", input.filter.size()}});
}

// Refusal of an expression list above the bounds (more expressions than a view may have, or
// one longer than the language takes), or "". The rewrite would leave such ones out silently.
std::string ExpressionsTooMany(const std::vector<std::string>& expressions) {
  // Both limits are inclusive: exactly kMaxExpressions expressions pass, and so does one of
  // exactly kMaxExpressionLength bytes. Length is in bytes, so a character outside ASCII counts
  // more than once in UTF-8.
  if (expressions.size() > kMaxExpressions) {
    return "more than " + std::to_string(kMaxExpressions) + " expressions";
  }
  for (const std::string& text : expressions) {
    if (text.size() > kMaxExpressionLength) {
      return "an expression is longer than " + std::to_string(kMaxExpressionLength) + " bytes";
    }
  }
  return std::string();
}

// The computed columns of a viewer's expressions, through the viewer's rewrite.
std::vector<live_table::ComputedColumnDef> ComputedColumns(const std::vector<std::string>& expressions) {
  std::vector<live_table::ComputedColumnDef> defs;
  // The parts are moved out of the list ParseExpression returns, which lives until the loop ends.
  // Callers run ExpressionsTooMany first, so that an oversized list is refused instead of coming
  // back shorter.
  for (auto& [alias, expression, parsed, column_ids] : ParseExpression(expressions)) {
    defs.push_back({std::move(alias), std::move(expression), std::move(parsed), std::move(column_ids)});
  }
  return defs;
}

}  // namespace

std::string PerspectiveServerImpl::ProcessView(PerspectiveCommandView command) {
  auto it = tables.find(command.table_name);
  if (it == tables.end()) return MakeErrorResponse(command.id, "no table \"" + command.table_name + "\"");
  std::shared_ptr<DataFrameImpl> table = it->second;
  const ViewConfigInput& input = command.config;
  // The checks from here to the filters come before DropView, so a refused configuration leaves an
  // earlier view of the same name working.
  if (std::string refusal = ConfigTooLarge(input); !refusal.empty()) return MakeErrorResponse(command.id, refusal);
  if (std::string refusal = ExpressionsTooMany(input.expressions); !refusal.empty()) {
    return MakeErrorResponse(command.id, refusal);
  }
  auto config = std::make_shared<live_table::ViewConfig>();
  // Computed columns come first: the filters below may name them.
  config->expressions = ComputedColumns(input.expressions);
  // A copy, since the computed columns are added to it below and the table's own schema must not
  // gain them.
  live_table::Schema schema = table->schema;
  const std::vector<live_table::ExpressionCheck> checks = live_table::CheckExpressions(*table->table, config->expressions);
  for (size_t i = 0; i < checks.size(); ++i) {
    const live_table::ComputedColumnDef& def = config->expressions[i];
    // One bad expression refuses the whole view, and the first in order is the one reported.
    // checks[i] belongs to expressions[i].
    if (!checks[i].error.empty()) {
      return MakeErrorResponse(command.id, "expression \"" + def.alias + "\": " + checks[i].error);
    }
    // With its type in the schema, a filter can name the alias like any table column.
    schema.push_back({def.alias, checks[i].type});
  }
  config->columns = input.columns;
  // No columns means all of them: table columns a and b with an expression c give a, b, c, in that
  // order.
  if (config->columns.empty()) {
    config->columns = table->GetColumnNameList();
    for (const live_table::ComputedColumnDef& def : config->expressions) config->columns.push_back(def.alias);
  }
  for (const std::string& column : config->columns) {
    // Aggregates follow the order of the shown columns; one given for a column that is not shown
    // is left out.
    auto agg = input.aggregates.find(column);
    if (agg != input.aggregates.end()) config->aggregates.push_back({column, {agg->second}});
  }
  config->row_pivots = input.group_by;
  config->column_pivots = input.split_by;
  // A split without a group still gets a row pivot, on the key column. column_only marks that it
  // was added here and not asked for.
  if (config->row_pivots.empty() && !config->column_pivots.empty()) {
    config->row_pivots.push_back(live_table::kKeyColumn);
    config->column_only = true;
  }
  // Filters are typed by their column as the view definitions are; one that does not fit
  // refuses the view rather than showing unfiltered rows as if filtered.
  DataViewSpecification filters;
  for (const InputFilter& f : input.filter) {
    filters.filter_fields.push_back({f.column_name, f.filter_op_str, f.filter_term});
  }
  std::string error;
  if (!GetFilterField(filters, schema, &config->filters, &error)) return MakeErrorResponse(command.id, error);
  config->sorts = input.sort;
  config->filter_op = "and";
  config->max_cells = kMaxViewCells;
  // The earlier view of the name goes first, with its listeners, as "delete" would.
  DropView(command.view_name);
  // The right side of an assignment is evaluated first, so if CreateView throws, no null entry is
  // left under the name for Dispatch to find.
  views[command.view_name] = CreateView(table, config, command.view_name);
  Document reply = NewReply(command.id);
  rapidjson::Value name(command.view_name.data(), static_cast<rapidjson::SizeType>(command.view_name.size()),
                        reply.GetAllocator());
  return Finish(reply, std::move(name));
}

std::string PerspectiveServerImpl::ProcessTableMethodSchema(std::shared_ptr<DataFrameImpl> table,
                                                            PerspectiveCommandTableMethod command) {
  Document reply = NewReply(command.id);
  rapidjson::Value data(rapidjson::kObjectType);
  const std::vector<std::string> names = table->GetColumnNameList();
  const std::vector<live_table::Type> types = table->GetColumnTypeList();
  // Names and types are two lists paired by index; the second test stops at the shorter one.
  // Members keep the table's column order.
  for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
    data.AddMember(rapidjson::Value(names[i].c_str(), reply.GetAllocator()),
                   rapidjson::Value(live_table::TypeName(types[i]), reply.GetAllocator()), reply.GetAllocator());
  }
  return Finish(reply, std::move(data));
}

std::string PerspectiveServerImpl::ProcessTableMethodMakePort(std::shared_ptr<DataFrameImpl>,
                                                              PerspectiveCommandTableMethod command) {
  // No port is made: the answer is the constant 1, and the notices carry port_id 0 whatever the
  // viewer does with it.
  return IntReply(command.id, 1);
}

std::string PerspectiveServerImpl::ProcessTableMethodSize(std::shared_ptr<DataFrameImpl> table,
                                                          PerspectiveCommandTableMethod command) {
  return IntReply(command.id, Clamp32(static_cast<long>(table->Size())));
}

std::string PerspectiveServerImpl::ProcessTableMethodValidateExpression(
    std::shared_ptr<DataFrameImpl> table, PerspectiveCommandTableMethodValidateExpressions command) {
  ValidateExpressions result;
  // A request without a list gets the empty record as its answer, not an error.
  if (command.args.empty()) return RecordReply(command.id, result);
  // Only the first list in args is looked at.
  const std::vector<std::string>& expressions = command.args.front();
  if (std::string refusal = ExpressionsTooMany(expressions); !refusal.empty()) {
    return MakeErrorResponse(command.id, refusal);
  }
  const std::vector<live_table::ComputedColumnDef> defs = ComputedColumns(expressions);
  const std::vector<live_table::ExpressionCheck> checks = live_table::CheckExpressions(*table->table, defs);
  // A later expression of an alias replaces what an earlier one said.
  for (size_t i = 0; i < defs.size(); ++i) {
    const std::string& alias = defs[i].alias;
    result.expression_alias[alias] = defs[i].expression;
    // Both maps are cleared first so that an alias ends up in just one of them. If "x" comes first
    // with an error and then valid, its error goes and its type stays. Unlike ProcessView, a bad
    // expression is recorded and the rest are still checked.
    result.expression_schema.erase(alias);
    result.errors.erase(alias);
    if (checks[i].error.empty()) {
      result.expression_schema[alias] = live_table::TypeName(checks[i].type);
    } else {
      result.errors[alias] = ExpressionError{checks[i].error, checks[i].line, checks[i].column};
    }
  }
  return RecordReply(command.id, result);
}

namespace {

std::string NameTypeReply(int id, const std::map<std::string, std::string>& schema) {
  Document reply = NewReply(id);
  rapidjson::Value data(rapidjson::kObjectType);
  // The map is sorted, so view schemas list names in that order and not in the order of the view's
  // columns.
  for (const auto& [name, type] : schema) {
    data.AddMember(rapidjson::Value(name.c_str(), reply.GetAllocator()),
                   rapidjson::Value(type.c_str(), reply.GetAllocator()), reply.GetAllocator());
  }
  return Finish(reply, std::move(data));
}

}  // namespace

std::string PerspectiveServerImpl::ProcessViewMethodSchema(std::shared_ptr<PerspectiveView> view,
                                                           PerspectiveCommandViewMethod command) {
  return NameTypeReply(command.id, view->GetSchema());
}

std::string PerspectiveServerImpl::ProcessViewMethodExpressionSchema(std::shared_ptr<PerspectiveView> view,
                                                                     PerspectiveCommandViewMethod command) {
  return NameTypeReply(command.id, view->ExpressionSchema());
}

std::string PerspectiveServerImpl::ProcessViewMethodNumColumns(std::shared_ptr<PerspectiveView> view,
                                                               PerspectiveCommandViewMethod command) {
  // This is the plain count, without the extra index MakeWindow allows when Sides() is above zero:
  // such a view can answer 5 here and still take end_col 6.
  return IntReply(command.id, view->ColumnCount());
}

std::string PerspectiveServerImpl::ProcessViewMethodNumRows(std::shared_ptr<PerspectiveView> view,
                                                            PerspectiveCommandViewMethod command) {
  return IntReply(command.id, view->RowCount());
}

std::string PerspectiveServerImpl::ProcessViewMethodGetConfig(std::shared_ptr<PerspectiveView> view,
                                                              PerspectiveCommandViewMethod command) {
  ViewConfig config;
  config.config = view->GetConfig();
  // The reply carries the expressions as a list of their own, built from the configuration's
  // computed columns.
  for (const live_table::ComputedColumnDef& def : config.config->expressions) {
    config.expressions.push_back({def.alias, def.expression, def.parsed_expression, def.column_ids});
  }
  return RecordReply(command.id, config);
}

std::string PerspectiveServerImpl::ProcessViewMethodGetMinMax(std::shared_ptr<PerspectiveView> view,
                                                              PerspectiveCommandViewMethodGetMinMax command) {
  const auto [min, max] = view->GetMinMax(command.column_name);
  PerspectiveSerializer serializer;
  // Built in the serializer's own document instead of through NewReply, so anything ScalarValue
  // allocates there needs no copy into a second one. The data is an array of two, the minimum
  // first.
  Document& reply = *serializer.doc;
  reply.SetObject();
  reply.AddMember("id", command.id, reply.GetAllocator());
  rapidjson::Value data(rapidjson::kArrayType);
  data.PushBack(serializer.ScalarValue(min), reply.GetAllocator());
  data.PushBack(serializer.ScalarValue(max), reply.GetAllocator());
  return Finish(reply, std::move(data));
}

std::string PerspectiveServerImpl::ProcessViewMethodOnUpdate(std::weak_ptr<hwlib::WebsocketSession> session,
                                                             std::shared_ptr<PerspectiveView> view,
                                                             PerspectiveCommandViewMethodUpdate command) {
  // The listener shares ownership of the view and its table, keeping both alive until it is
  // removed. Nothing checks for duplicates, so registering twice brings two notices per change.
  listeners.push_back({std::move(session), view->DataFrame(), view, command.callback_id, command.id});
  return std::string();
}

std::string PerspectiveServerImpl::ProcessViewMethodRemoveUpdate(std::weak_ptr<hwlib::WebsocketSession> session,
                                                                 std::shared_ptr<PerspectiveView>,
                                                                 PerspectiveCommandViewMethodUpdate command) {
  std::erase_if(listeners, [&](const UpdateListener& l) {
    // The session is compared too, so two connections may use the same callback_id. The view is
    // not, so a match is removed whichever view it was registered on.
    return l.callback_id == command.callback_id && SameSession(l.session, session);
  });
  return std::string();
}

std::string PerspectiveServerImpl::ProcessViewMethodDelete(std::shared_ptr<PerspectiveView>,
                                                           PerspectiveCommandViewMethod command) {
  DropView(command.name);
  return std::string();
}

void PerspectiveServerImpl::DropView(const std::string& name) {
  auto it = views.find(name);
  // An unknown name is fine: ProcessView calls this for names that are new.
  if (it == views.end()) return;
  // Listeners go first because the test reads it->second, which is invalid once the entry is
  // erased. A listener left behind would keep the view alive and go on getting notices.
  std::erase_if(listeners, [&](const UpdateListener& l) { return l.view == it->second; });
  views.erase(it);
}

std::string PerspectiveServerImpl::ProcessViewMethodToJson(std::shared_ptr<PerspectiveView> view,
                                                           PerspectiveCommandViewMethodToColumns command) {
  // False selects an array of rows; ProcessViewMethodToColumns passes true for an object of
  // columns.
  return RowDataReply(*view, command, false);
}

std::string PerspectiveServerImpl::ProcessViewMethodToColumns(std::shared_ptr<PerspectiveView> view,
                                                              PerspectiveCommandViewMethodToColumns command) {
  return RowDataReply(*view, command, true);
}

std::string PerspectiveServerImpl::ProcessViewMethodToCsv(std::shared_ptr<PerspectiveView> view,
                                                          PerspectiveCommandViewMethodToColumns command) {
  const ToColumnsArg w = MakeWindow(*view, command);
  if (std::string refusal = WindowTooLarge(w); !refusal.empty()) return MakeErrorResponse(command.id, refusal);
  // The CSV uses only the window's four bounds; its id and leaves_only settings have no effect
  // here.
  const std::string csv = view->ToCsv(Clamp32(w.start_row), Clamp32(w.end_row), Clamp32(w.start_col), Clamp32(w.end_col));
  // Tested before the text is copied into a reply document, so an oversized CSV is not held twice.
  if (csv.size() > kMaxReplyBytes) return MakeErrorResponse(command.id, ReplyTooLarge());
  Document reply = NewReply(command.id);
  rapidjson::Value data(csv.data(), static_cast<rapidjson::SizeType>(csv.size()), reply.GetAllocator());
  return Finish(reply, std::move(data));
}

}  // namespace lm::ptdb
