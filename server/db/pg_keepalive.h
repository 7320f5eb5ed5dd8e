// The TCP keepalive of every PostgreSQL connection of the process, on both of its sides: a peer
// that went without a word (a partition, a machine gone, a NAT that forgot the connection) is
// found, and its session ended by PostgreSQL, after idle + interval * count seconds of silence at
// the earliest. The hold's connection and every session's share them, so that PostgreSQL ends
// all of a silent peer's sessions within the one bound.
#pragma once

#include <chrono>

namespace lm::db_detail {

inline constexpr int kKeepaliveIdle = 20;
inline constexpr int kKeepaliveInterval = 5;
inline constexpr int kKeepaliveCount = 4;
inline constexpr std::chrono::seconds kSilenceEndsSession{kKeepaliveIdle + kKeepaliveInterval * kKeepaliveCount};
// Data a side sent that goes unacknowledged this long ends its connection: while an answer is on
// its way to a peer gone without a word, TCP retransmits (for a quarter of an hour) instead of
// probing, and only this bounds it.
inline constexpr std::chrono::milliseconds kUserTimeout = kSilenceEndsSession;

// PostgreSQL's side of them: settings of a session (PostgreSQL passes over them on a Unix socket).
struct PgSessionSetting {
  const char* name;
  long long value;
};
inline constexpr PgSessionSetting kPgServerKeepalive[] = {{"tcp_keepalives_idle", kKeepaliveIdle},
                                                           {"tcp_keepalives_interval", kKeepaliveInterval},
                                                           {"tcp_keepalives_count", kKeepaliveCount},
                                                           {"tcp_user_timeout", kUserTimeout.count()}};

}  // namespace lm::db_detail
