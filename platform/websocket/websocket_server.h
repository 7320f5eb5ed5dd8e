// WebSocket server over TCP or a unix stream socket.
//
// The server accepts connections, runs the handshake and hands each connection to its
// owner as a WebsocketSession through three handlers. Every call into the server and its
// sessions must come from the thread that runs the io_context given to Create, and by
// default the handlers run there too. With socket threads (Create's io_threads) the
// sockets, the framing and the writes run on threads of the server's own: the handlers are
// posted to the io_context (or, with HandlerThread::kSocket, run on the socket thread of
// their connection, one at a time per connection, and the owner hands the work on itself),
// and a session's SendText, Close and SetMaxMessageBytes are handed to its socket thread,
// in call order. For each connection:
//   - the open handler runs once, after the handshake and before any message;
//   - the message handler runs once per complete text message, in arrival order;
//   - the close handler runs exactly once for every opened connection, while the
//     session object is still alive; after it no handler runs for that connection.
// A connection whose handshake fails never reaches any handler.
//
// Transport rules: inbound messages are limited in size (larger ones close the
// connection), TCP connections per peer address are capped (those over the cap are
// closed before their handshake), the outbound queue of a session is capped (a session over the cap is
// closed with a warning, so a client that does not read cannot grow our memory), the
// handshake must finish in time, idle connections are pinged, and binary messages are
// ignored with a warning.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jotlog/jotlog.h"

namespace boost::asio {
class io_context;
}

namespace hwlib {

// One accepted connection. Handed out as a weak pointer; the server owns it.
class WebsocketSession {
 public:
  virtual ~WebsocketSession() = default;

  // The peer as "a.b.c.d:port" (IPv4, also for IPv4-mapped IPv6 peers),
  // "[v6 address]:port" (IPv6) or "local:0" (unix socket).
  virtual const std::string& RemoteEndpoint() const = 0;
  // The handshake request's headers. Known header names are in their usual spelling
  // ("User-Agent") whatever case the client used; repeated headers are joined by ", ".
  virtual const std::map<std::string, std::string>& RequestHeaders() const = 0;
  // Queues one text message. Ignored once the session is closing. When the bytes queued
  // and not yet written would pass the outbound cap, the session is closed at once
  // (queued messages dropped) and a warning is logged.
  virtual void SendText(const std::string& text) = 0;
  // Queues several text messages, in order, as SendText does each (with socket threads,
  // in one hand-over).
  virtual void SendTexts(std::vector<std::string> texts) {
    for (const auto& text : texts) SendText(text);
  }
  // Starts closing: the messages already queued are sent, then the close frame. The
  // close handler runs when the connection has ended (at the latest after the handshake
  // time-out). Inbound messages that arrive meanwhile are dropped. Safe to call twice.
  virtual void Close() = 0;
  // Replaces the size limit of the messages read from now on (larger ones close the
  // connection, as the server's own limit does).
  virtual void SetMaxMessageBytes(size_t /*bytes*/) {}
};

class WebsocketServer {
 public:
  using OpenHandler = std::function<void(std::weak_ptr<WebsocketSession>)>;
  using CloseHandler = std::function<void(std::weak_ptr<WebsocketSession>)>;
  using MessageHandler = std::function<void(std::weak_ptr<WebsocketSession>, const std::string&)>;

  struct Limits {
    size_t max_message_bytes = 4u << 20;   // largest inbound message
    size_t max_queued_bytes = 64u << 20;   // outbound bytes a session may have queued
    std::chrono::milliseconds handshake_timeout{30000};  // also bounds the close handshake
    // Without inbound data for half of this a ping is sent; for all of it, closed.
    std::chrono::milliseconds idle_timeout{60000};
    // Open TCP connections from one peer address (0: no cap). Unix-socket peers are not
    // counted: the socket file admits only this user.
    size_t max_connections_per_address = 0;
  };

  // Where the handlers run when the sockets have threads of their own: posted to io, or on
  // the socket thread of their connection (a connection's handlers never run at once).
  enum class HandlerThread { kIo, kSocket };

  // A server whose handlers run on io; logs through a clone of logger. Its sockets run on
  // io as well with io_threads 0, else on that many threads of its own (and its handlers
  // where handlers says). Nothing is accepted before Listen or ListenLocal.
  static std::shared_ptr<WebsocketServer> Create(boost::asio::io_context* io, jotlog::Logger& logger,
                                                 int io_threads = 0, HandlerThread handlers = HandlerThread::kIo);

  // Releasing the server (on io's thread) stops listening and its socket threads (waiting
  // for a handler running there), removes its unix socket files and drops every connection
  // without calling any handler (also none already posted to io).
  virtual ~WebsocketServer() = default;

  // Handlers; an empty one is not called. Set them before listening.
  virtual void SetOpenHandler(OpenHandler handler) = 0;
  virtual void SetCloseHandler(CloseHandler handler) = 0;
  virtual void SetMessageHandler(MessageHandler handler) = 0;
  // Replaces the limits; connections accepted afterwards use them.
  virtual void SetLimits(const Limits& limits) = 0;

  // Listens on host (a name or address; empty for every address) and numeric port
  // ("0" picks a free port, see LocalPort). False, with the reason in *err and in the
  // log, when the address cannot be resolved or bound.
  virtual bool Listen(const std::string& host, const std::string& port, std::string* err = nullptr) = 0;
  // Listens on a unix stream socket at path, created with mode 0600. A socket file left
  // at path by an earlier run is replaced; anything else there, or a socket another
  // process still listens on, makes it fail with the reason in *err and in the log.
  virtual bool ListenLocal(const std::string& path, std::string* err = nullptr) = 0;
  // The port of the first TCP listener; 0 when there is none.
  virtual uint16_t LocalPort() const = 0;
  // Connections accepted and not yet ended (those still in their handshake included).
  virtual size_t SessionCount() const = 0;
};

}  // namespace hwlib
