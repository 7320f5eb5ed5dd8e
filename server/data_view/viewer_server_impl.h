// The viewer-protocol server's implementation, open to tests that drive ProcessCommand
// without a connection.
//
// Replies are compact {"id":<id>,"data":<value>}. Failures are replies too,
// {"id":<id>,"error":"<reason>"}, which the viewer shows instead of waiting for an answer:
// a view of a table that is not hosted, a filter, sort, column or expression the engine
// cannot apply, a method this server does not know. "on_update",
// "remove_update" and "delete" are never answered; a method on a table or view name that
// does not exist gets no reply; a text that is neither "ping" nor a JSON object is written
// to standard output and not answered.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/fwd.h>

#include "data_view/data_frame.h"
#include "data_view/viewer_server.h"
#include "data_view/typed_view.h"
#include "data_view/viewer_messages.h"
#include "websocket/websocket_server.h"

namespace lm::ptdb {

class PerspectiveServerImpl : public PerspectiveServer, public std::enable_shared_from_this<PerspectiveServerImpl> {
 public:
  struct UpdateListener {
    std::weak_ptr<hwlib::WebsocketSession> session;
    std::shared_ptr<DataFrameImpl> table;
    std::shared_ptr<PerspectiveView> view;
    int32_t callback_id = 0;
    int32_t id = 0;
  };

  // Sets the transport's handlers; Listen starts accepting.
  PerspectiveServerImpl(boost::asio::io_context* io, jotlog::Logger& logger);
  // Binds as PerspectiveServer::Create describes; false with the reason in *err.
  bool Listen(const std::string& address, const std::string& port, std::string* err);

  // A frame that is not a DataFrameImpl is ignored like a null one.
  void HostTable(std::shared_ptr<DataFrame> frame, const std::string& name) override;

  // The reply to one message, empty when nothing is to be sent.
  std::string ProcessCommand(std::weak_ptr<hwlib::WebsocketSession> session, const std::string& text);
  // Sends the notices of one change of a hosted table to the listeners of that table.
  void OnDataFrameUpdated(const std::shared_ptr<DataFrameImpl>& table);
  // Drops the listeners of an ended session.
  void OnWsSessionEnd(std::weak_ptr<hwlib::WebsocketSession> session);

  // Handlers of the commands and methods; each returns the reply ("" for none) and may throw
  // (ProcessCommand turns exceptions into error replies).
  std::string ProcessView(PerspectiveCommandView command);
  std::string ProcessTableMethodSchema(std::shared_ptr<DataFrameImpl> table, PerspectiveCommandTableMethod command);
  std::string ProcessTableMethodMakePort(std::shared_ptr<DataFrameImpl> table, PerspectiveCommandTableMethod command);
  std::string ProcessTableMethodSize(std::shared_ptr<DataFrameImpl> table, PerspectiveCommandTableMethod command);
  std::string ProcessTableMethodValidateExpression(std::shared_ptr<DataFrameImpl> table,
                                                   PerspectiveCommandTableMethodValidateExpressions command);
  std::string ProcessViewMethodSchema(std::shared_ptr<PerspectiveView> view, PerspectiveCommandViewMethod command);
  std::string ProcessViewMethodExpressionSchema(std::shared_ptr<PerspectiveView> view,
                                                PerspectiveCommandViewMethod command);
  std::string ProcessViewMethodNumColumns(std::shared_ptr<PerspectiveView> view, PerspectiveCommandViewMethod command);
  std::string ProcessViewMethodNumRows(std::shared_ptr<PerspectiveView> view, PerspectiveCommandViewMethod command);
  std::string ProcessViewMethodGetConfig(std::shared_ptr<PerspectiveView> view, PerspectiveCommandViewMethod command);
  std::string ProcessViewMethodGetMinMax(std::shared_ptr<PerspectiveView> view,
                                         PerspectiveCommandViewMethodGetMinMax command);
  std::string ProcessViewMethodOnUpdate(std::weak_ptr<hwlib::WebsocketSession> session,
                                        std::shared_ptr<PerspectiveView> view,
                                        PerspectiveCommandViewMethodUpdate command);
  std::string ProcessViewMethodRemoveUpdate(std::weak_ptr<hwlib::WebsocketSession> session,
                                            std::shared_ptr<PerspectiveView> view,
                                            PerspectiveCommandViewMethodUpdate command);
  std::string ProcessViewMethodDelete(std::shared_ptr<PerspectiveView> view, PerspectiveCommandViewMethod command);
  std::string ProcessViewMethodToJson(std::shared_ptr<PerspectiveView> view,
                                      PerspectiveCommandViewMethodToColumns command);
  std::string ProcessViewMethodToCsv(std::shared_ptr<PerspectiveView> view,
                                     PerspectiveCommandViewMethodToColumns command);
  std::string ProcessViewMethodToColumns(std::shared_ptr<PerspectiveView> view,
                                         PerspectiveCommandViewMethodToColumns command);

  boost::asio::io_context* io_context = nullptr;
  std::shared_ptr<hwlib::WebsocketServer> ws_server;
  std::vector<UpdateListener> listeners;
  std::map<std::string, std::shared_ptr<PerspectiveView>> views;
  std::map<std::string, std::shared_ptr<DataFrameImpl>> tables;

 private:
  // Runs the command of one parsed message (text is what gets printed).
  std::string Dispatch(const std::weak_ptr<hwlib::WebsocketSession>& session, const std::string& text,
                       rapidjson::Document* message, const std::string& cmd, int32_t id);
  // Removes the listeners of the view, then the view.
  void DropView(const std::string& name);
};

// {"id":id,"data":[the texts in order]}.
std::string MakeResponse(int id, const std::vector<std::string>& texts);
// {"id":id,"error":message}.
std::string MakeErrorResponse(int id, const std::string& message);

}  // namespace lm::ptdb
